// The PI configuration-value protocol: values by token space and number.
#pragma once

#include <Pi/PiPcd.h>
#include <Uefi.h>

#define EFI_PCD_PROTOCOL_GUID \
  { 0x13A3F0F6, 0x264A, 0x3EF0, { 0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34 } }

inline constexpr EFI_GUID gEfiPcdProtocolGuid = EFI_PCD_PROTOCOL_GUID;

typedef EFI_PCD_MEMBERS EFI_PCD_PROTOCOL;
