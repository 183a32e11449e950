// The firmware volume 2 protocol of the PI specification: the files of a
// firmware volume and their sections, read by file name GUID.
#pragma once

#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Uefi/UefiBaseType.h>

#define EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID \
  { 0x220E73B6, 0x6BDB, 0x4413, { 0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A } }

// As an inline constexpr variable, this header is its whole definition: each source file may
// include it and no separate definition is needed.
inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;

// Declared ahead of its body because the function types below take a pointer to it, while the body
// in turn holds those function types.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

typedef UINT64 EFI_FV_ATTRIBUTES;
typedef UINT32 EFI_FV_WRITE_POLICY;

// One element of the array handed to WriteFile. BufferSize is 32 bits wide here, while the read
// calls report sizes as UINTN, so a size passed from one to the other narrows.
typedef struct {
  EFI_GUID               *NameGuid;
  EFI_FV_FILETYPE        Type;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  VOID                   *Buffer;
  UINT32                 BufferSize;
} EFI_FV_WRITE_FILE_DATA;

typedef EFI_STATUS(EFIAPI *EFI_FV_GET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// FvAttributes works both ways: it carries the requested settings in and, on success, the volume's
// resulting settings out.
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_ATTRIBUTES)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This,
                                                  EFI_FV_ATTRIBUTES *FvAttributes);
// The whole file's data (its sections), into *Buffer: with *Buffer NULL the
// volume allocates pool that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                             VOID **Buffer, UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                             EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
// The contents of the SectionInstance-th section of SectionType of a file,
// allocated the same way.
typedef EFI_STATUS(EFIAPI *EFI_FV_READ_SECTION)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                                UINTN *BufferSize, UINT32 *AuthenticationStatus);
// NumberOfFiles is the element count of the FileData array. An element whose BufferSize is 0 asks
// for the named file to be deleted.
typedef EFI_STATUS(EFIAPI *EFI_FV_WRITE_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, UINT32 NumberOfFiles,
                                              EFI_FV_WRITE_POLICY WritePolicy, EFI_FV_WRITE_FILE_DATA *FileData);
// One step of a walk over the files. The caller zeroes Key before the first call and passes it
// back untouched, since the volume keeps its position there. *FileType is a filter on input and
// the found file's type on output, so it must be set again before each call. EFI_NOT_FOUND ends
// the walk.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_NEXT_FILE)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key,
                                                 EFI_FV_FILETYPE *FileType, EFI_GUID *NameGuid,
                                                 EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
// BufferSize is a pointer because the call reports a size back through it; SetInfo takes the size
// by value.
typedef EFI_STATUS(EFIAPI *EFI_FV_GET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                            UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FV_SET_INFO)(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *InformationType,
                                            UINTN BufferSize, const VOID *Buffer);

// Callers reach members by their offset, so reordering or inserting one breaks separately built
// images.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  EFI_FV_SET_ATTRIBUTES SetVolumeAttributes;
  EFI_FV_READ_FILE      ReadFile;
  EFI_FV_READ_SECTION   ReadSection;
  EFI_FV_WRITE_FILE     WriteFile;
  EFI_FV_GET_NEXT_FILE  GetNextFile;
  // The bytes a caller must allocate for GetNextFile's Key.
  UINT32                KeySize;
  EFI_HANDLE            ParentHandle;
  EFI_FV_GET_INFO       GetInfo;
  EFI_FV_SET_INFO       SetInfo;
};
