// The name of a PEI volume's a-priori file: a raw section of file name GUIDs
// that the PEI foundation dispatches first, in that order.
#pragma once

#include <Uefi/UefiBaseType.h>

#define PEI_APRIORI_FILE_NAME_GUID \
  { 0x1B45CC0A, 0x156A, 0x428A, { 0xAF, 0x62, 0x49, 0x86, 0x4D, 0xA0, 0xE6, 0xE6 } }

extern const EFI_GUID gPeiAprioriFileNameGuid;
