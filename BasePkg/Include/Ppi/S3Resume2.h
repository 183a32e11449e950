// The S3 resume PPI: called by the DXE loader in place of the DXE phase when
// the boot mode says the machine resumes from S3. Its member restores the
// saved configuration and goes on to the operating system's waking vector;
// it does not return.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_S3_RESUME2_PPI_GUID \
  { 0x6D582DBC, 0xDB85, 0x4514, { 0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47 } }

extern const EFI_GUID gEfiPeiS3Resume2PpiGuid;

typedef struct _EFI_PEI_S3_RESUME2_PPI EFI_PEI_S3_RESUME2_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2)(EFI_PEI_S3_RESUME2_PPI *This);

struct _EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_PPI_RESTORE_CONFIG2 S3RestoreConfig2;
};
