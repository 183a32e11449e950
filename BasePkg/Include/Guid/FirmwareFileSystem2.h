// The file system GUID of FFS2 volumes, and the name of the file that must
// end a volume (the reset vector's file in a boot volume).
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FIRMWARE_FILE_SYSTEM2_GUID \
  { 0x8C8CE578, 0x8A3D, 0x4F1C, { 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3 } }

#define EFI_FFS_VOLUME_TOP_FILE_GUID \
  { 0x1BA0062E, 0xC779, 0x4582, { 0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09 } }

extern const EFI_GUID gEfiFirmwareFileSystem2Guid;
extern const EFI_GUID gEfiFirmwareVolumeTopFileGuid;
