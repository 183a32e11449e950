// The configuration database's PEI interface: the same 31 members, in the
// same slot order, as the DXE protocol.
#pragma once

#include <PiPei.h>
#include <Protocol/PcdToken.h>

#define PCD_TOKEN_PPI_GUID \
  { 0x06E81C58, 0x4AD7, 0x44BC, { 0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80 } }

inline constexpr EFI_GUID gPcdPpiGuid = PCD_TOKEN_PPI_GUID;

typedef PCD_TOKEN_PROTOCOL PCD_TOKEN_PPI;
