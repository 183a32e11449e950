// The file information record that a file's GetInfo and SetInfo exchange,
// and that reading a directory returns for each entry.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_FILE_INFO_ID \
  { 0x09576E92, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

extern const EFI_GUID gEfiFileInfoGuid;

typedef struct {
  UINT64   Size;          // the record's bytes, the name and its terminator included
  UINT64   FileSize;
  UINT64   PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64   Attribute;     // EFI_FILE_* attribute bits
  CHAR16   FileName[1];   // terminated
} EFI_FILE_INFO;

// The fixed part of the record, before the name.
#define SIZE_OF_EFI_FILE_INFO OFFSET_OF(EFI_FILE_INFO, FileName)

static_assert(SIZE_OF_EFI_FILE_INFO == 80, "file information record layout");
