// Decompresses a compression section: the sections it holds, in pool memory.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_DECOMPRESS_PPI_GUID \
  { 0x1A36E4E7, 0xFAB6, 0x476A, { 0x8E, 0x75, 0x69, 0x5A, 0x05, 0x76, 0xFD, 0xD7 } }

extern const EFI_GUID gEfiPeiDecompressPpiGuid;

typedef struct _EFI_PEI_DECOMPRESS_PPI EFI_PEI_DECOMPRESS_PPI;

// No input length is passed, so the size must come from the header InputSection points at. The
// callee provides the buffer and returns its address and size through the last two parameters.
typedef EFI_STATUS(EFIAPI *EFI_PEI_DECOMPRESS_DECOMPRESS)(const EFI_PEI_DECOMPRESS_PPI *This,
                                                          const EFI_COMPRESSION_SECTION *InputSection,
                                                          VOID **OutputBuffer, UINTN *OutputSize);

struct _EFI_PEI_DECOMPRESS_PPI {
  EFI_PEI_DECOMPRESS_DECOMPRESS Decompress;
};
