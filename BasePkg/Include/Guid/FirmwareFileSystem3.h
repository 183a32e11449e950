// The file system GUID of FFS3 volumes: FFS2 with large files and extended
// section headers.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FIRMWARE_FILE_SYSTEM3_GUID \
  { 0x5473C07A, 0x3DCB, 0x4DCA, { 0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A } }

extern const EFI_GUID gEfiFirmwareFileSystem3Guid;
