// The information record that holds only a file system's volume label.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FILE_SYSTEM_VOLUME_LABEL_ID \
  { 0xDB47D7D3, 0xFE81, 0x11D3, { 0x9A, 0x35, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

extern const EFI_GUID gEfiFileSystemVolumeLabelInfoIdGuid;

typedef struct {
  CHAR16 VolumeLabel[1];  // terminated
} EFI_FILE_SYSTEM_VOLUME_LABEL;

#define SIZE_OF_EFI_FILE_SYSTEM_VOLUME_LABEL OFFSET_OF(EFI_FILE_SYSTEM_VOLUME_LABEL, VolumeLabel)
