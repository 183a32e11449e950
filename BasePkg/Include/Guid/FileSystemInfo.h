// The information record of a whole file system (any open file's GetInfo
// and SetInfo with this GUID): its size, free space and volume label.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FILE_SYSTEM_INFO_ID \
  { 0x09576E93, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

extern const EFI_GUID gEfiFileSystemInfoGuid;

typedef struct {
  UINT64  Size;         // the record's bytes, the label and its terminator included
  BOOLEAN ReadOnly;
  UINT64  VolumeSize;   // bytes
  UINT64  FreeSpace;    // bytes
  UINT32  BlockSize;    // bytes per allocation unit
  CHAR16  VolumeLabel[1];  // terminated
} EFI_FILE_SYSTEM_INFO;

// The fixed part of the record, before the label.
#define SIZE_OF_EFI_FILE_SYSTEM_INFO OFFSET_OF(EFI_FILE_SYSTEM_INFO, VolumeLabel)

static_assert(SIZE_OF_EFI_FILE_SYSTEM_INFO == 36, "file system information record layout");
