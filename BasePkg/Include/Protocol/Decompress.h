// The decompress protocol: the sizes a buffer of the UEFI compression format
// needs, and its decompression.
#pragma once

#include <Uefi/UefiBaseType.h>

// Decompression takes two calls, because the caller supplies the memory. GetInfo looks at the
// compressed data and reports the destination and scratch sizes; the caller then passes buffers of
// those sizes to Decompress.
#define EFI_DECOMPRESS_PROTOCOL_GUID \
  { 0xD8117CFE, 0x94A6, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

extern const EFI_GUID gEfiDecompressProtocolGuid;

struct EFI_DECOMPRESS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_GET_INFO)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source, UINT32 SourceSize,
                                                    UINT32 *DestinationSize, UINT32 *ScratchSize);
// Sizes are UINT32, so neither source nor result can reach 4 GiB.
typedef EFI_STATUS(EFIAPI *EFI_DECOMPRESS_DECOMPRESS)(EFI_DECOMPRESS_PROTOCOL *This, VOID *Source,
                                                      UINT32 SourceSize, VOID *Destination, UINT32 DestinationSize,
                                                      VOID *Scratch, UINT32 ScratchSize);

struct EFI_DECOMPRESS_PROTOCOL {
  EFI_DECOMPRESS_GET_INFO GetInfo;
  EFI_DECOMPRESS_DECOMPRESS Decompress;
};
