// The formats of status code extended data named by the record's header.
#pragma once

#include <Uefi/UefiBaseType.h>

// Data whose meaning the status code value itself gives.
#define EFI_STATUS_CODE_SPECIFIC_DATA_GUID \
  { 0xF6EE6DBB, 0xD67F, 0x4EA0, { 0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD } }

extern const EFI_GUID gEfiStatusCodeSpecificDataGuid;
