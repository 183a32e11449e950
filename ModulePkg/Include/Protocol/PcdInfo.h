// The configuration database's own info protocol: the same three members as
// its PEI counterpart.
#pragma once

#include <Ppi/PcdInfo.h>
#include <Uefi.h>

#define GET_PCD_INFO_PROTOCOL_GUID \
  { 0x5BE40F57, 0xFA68, 0x4610, { 0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65 } }

inline constexpr EFI_GUID gGetPcdInfoProtocolGuid = GET_PCD_INFO_PROTOCOL_GUID;

typedef GET_PCD_INFO_PPI GET_PCD_INFO_PROTOCOL;
