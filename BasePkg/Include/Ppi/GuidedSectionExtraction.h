// Opens a GUID-defined section: installed under the section's definition
// GUID by whoever knows its encoding.
#pragma once

#include <Pi/PiPeiCis.h>

typedef struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI;

// InputSection is the whole section, header included; the output is pool
// memory of the caller's phase.
typedef EFI_STATUS(EFIAPI *EFI_PEI_EXTRACT_GUIDED_SECTION)(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This,
                                                           const VOID *InputSection, VOID **OutputBuffer,
                                                           UINTN *OutputSize, UINT32 *AuthenticationStatus);

struct _EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI {
  EFI_PEI_EXTRACT_GUIDED_SECTION ExtractSection;
};
