// Reports a firmware volume with the authentication status of where it was
// found.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID \
  { 0xEA7CA24B, 0xDED5, 0x4DAD, { 0xA3, 0x89, 0xBF, 0x82, 0x7E, 0x8F, 0x9B, 0x38 } }

extern const EFI_GUID gEfiPeiFirmwareVolumeInfo2PpiGuid;

typedef struct {
  EFI_GUID  FvFormat;
  VOID     *FvInfo;
  UINT32    FvInfoSize;
  EFI_GUID *ParentFvName;
  EFI_GUID *ParentFileName;
  UINT32    AuthenticationStatus;
} EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI;

static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI) == 56, "volume information 2 PPI");
static_assert(OFFSET_OF(EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI, AuthenticationStatus) == 48, "volume information 2 PPI");
