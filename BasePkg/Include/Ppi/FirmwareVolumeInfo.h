// Reports a firmware volume to the PEI foundation, which then dispatches
// its modules.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID \
  { 0x49EDB1C1, 0xBF21, 0x4761, { 0xBB, 0x12, 0xEB, 0x00, 0x31, 0xAA, 0xBB, 0x39 } }

extern const EFI_GUID gEfiPeiFirmwareVolumeInfoPpiGuid;

// ParentFvName and ParentFileName are optional: the volume and file that
// held this volume as a file.
typedef struct {
  EFI_GUID  FvFormat;
  VOID     *FvInfo;
  UINT32    FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
} EFI_PEI_FIRMWARE_VOLUME_INFO_PPI;

static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI) == 48, "volume information PPI");
