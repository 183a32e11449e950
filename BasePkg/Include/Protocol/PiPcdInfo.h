// The PI configuration-value info protocol: a token's type, size and name.
#pragma once

#include <Pi/PiPcd.h>
#include <Uefi.h>

#define EFI_GET_PCD_INFO_PROTOCOL_GUID \
  { 0xFD0F4478, 0x0EFD, 0x461D, { 0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E } }

inline constexpr EFI_GUID gEfiGetPcdInfoProtocolGuid = EFI_GET_PCD_INFO_PROTOCOL_GUID;

typedef EFI_GET_PCD_INFO_MEMBERS EFI_GET_PCD_INFO_PROTOCOL;
