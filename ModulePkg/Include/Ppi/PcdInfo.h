// The configuration database's own info PPI: a token's type, size and name
// by number or by token space, and the SKU in force.
#pragma once

#include <Pi/PiPcd.h>
#include <PiPei.h>

#define GET_PCD_INFO_PPI_GUID \
  { 0x4D8B155B, 0xC059, 0x4C8F, { 0x89, 0x26, 0x06, 0xFD, 0x43, 0x31, 0xDB, 0x8A } }

inline constexpr EFI_GUID gGetPcdInfoPpiGuid = GET_PCD_INFO_PPI_GUID;

typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_BY_NUMBER)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);

typedef struct {
  GET_PCD_INFO_BY_NUMBER GetInfo;
  EFI_GET_PCD_INFO_EX GetInfoEx;
  EFI_GET_PCD_SKU GetSku;
} GET_PCD_INFO_PPI;
