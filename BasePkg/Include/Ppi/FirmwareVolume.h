// Reads one firmware file system format: the PPI is installed under the
// format's GUID (a volume header's FileSystemGuid).
#pragma once

#include <Pi/PiPeiCis.h>

typedef struct _EFI_PEI_FIRMWARE_VOLUME_PPI EFI_PEI_FIRMWARE_VOLUME_PPI;

// Packed with 'P' in the low byte, giving 0x50564650, so the letters read in order in memory.
#define EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE SIGNATURE_32('P', 'F', 'V', 'P')
#define EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION  0x00010030u

// Comes first: it turns a volume already in memory at Buffer into the FvHandle that the searches
// and GetVolumeInfo take. Those handles belong to this format's PPI and should go back to the same
// one.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_PROCESS_FV)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, VOID *Buffer,
                                                  UINTN BufferSize, EFI_PEI_FV_HANDLE *FvHandle);
// *FileHandle in: NULL or the file after which to search.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_FILE_TYPE)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
// *FvHandle in: the volume to search, or NULL for every known volume.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_FILE_NAME)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      const EFI_GUID *FileName, EFI_PEI_FV_HANDLE *FvHandle,
                                                      EFI_PEI_FILE_HANDLE *FileHandle);
// The file handle alone is enough to find the file; no volume is passed.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_FILE_INFO)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo);
// Needs the larger-content record EFI_FV_FILE_INFO2, which adds the authentication status.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_FILE_INFO2)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                      EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_GET_INFO)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO *VolumeInfo);
// Takes no instance number, so sections of the same type after the first need the next variant.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_SECTION)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                    EFI_SECTION_TYPE SearchType, EFI_PEI_FILE_HANDLE FileHandle,
                                                    VOID **SectionData);
// SearchInstance counts from 0: a value of 1 asks for the second section of SearchType in the
// file.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FV_FIND_SECTION2)(const EFI_PEI_FIRMWARE_VOLUME_PPI *This,
                                                     EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                                     EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                                     UINT32 *AuthenticationStatus);

struct _EFI_PEI_FIRMWARE_VOLUME_PPI {
  EFI_PEI_FV_PROCESS_FV     ProcessVolume;
  EFI_PEI_FV_FIND_FILE_TYPE FindFileByType;
  EFI_PEI_FV_FIND_FILE_NAME FindFileByName;
  EFI_PEI_FV_GET_FILE_INFO  GetFileInfo;
  EFI_PEI_FV_GET_INFO       GetVolumeInfo;
  EFI_PEI_FV_FIND_SECTION   FindSectionByType;
  EFI_PEI_FV_GET_FILE_INFO2 GetFileInfo2;
  EFI_PEI_FV_FIND_SECTION2  FindSectionByType2;
  // Follows the eight functions at offset 64. A caller can compare it and Revision with the
  // constants above before relying on GetFileInfo2 and FindSectionByType2.
  UINT32                    Signature;
  UINT32                    Revision;
};

// Eight pointers and two UINT32 fields: 64 + 8 = 72 bytes, with no padding.
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 8 * 8 + 8, "volume PPI");
static_assert(OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_PPI, Signature) == 64, "volume PPI member order");
