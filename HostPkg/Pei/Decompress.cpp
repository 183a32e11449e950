// The decompression PPI: a compression section's sections, decoded with the
// firmware's decoder of the UEFI compression format (or copied when stored
// uncompressed), in memory of the PEI phase.
#include "HostPeiInternal.h"

#include <Library/UefiCompressLib.h>
#include <Ppi/Decompress.h>

#include <cstring>

namespace host {
namespace {

// Opens a compression section for the foundation: it checks the section's fields, finds how the
// data is stored, takes output memory from the PEI phase and fills it by a plain copy or by the
// UEFI decoder. AddDecompressPpi appends the descriptor that leads here through gDecompress.
// OutputBuffer and OutputSize are written only on success, so a caller's values stay as they were
// after an error.
EFIAPI EFI_STATUS Decompress(const EFI_PEI_DECOMPRESS_PPI *This, const EFI_COMPRESSION_SECTION *InputSection,
                             VOID **OutputBuffer, UINTN *OutputSize) {
  if (This == nullptr || InputSection == nullptr || OutputBuffer == nullptr || OutputSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The section as the foundation found it: its size bounds every read.
  const auto *Section = reinterpret_cast<const uint8_t *>(InputSection);
  uint64_t SectionSize;
  uint32_t HeaderSize;
  SectionExtent(Section, SectionSize, HeaderSize);
  // The length and type fields follow the header unpadded, so the data starts at 4 + 4 + 1 = 9, or
  // at 8 + 4 + 1 = 13 with the extended header.
  const uint32_t FieldsEnd = HeaderSize + sizeof(UINT32) + sizeof(UINT8);
  // The lower bound keeps SectionSize - FieldsEnd from wrapping; the upper one lets DataSize be
  // narrowed to the 32 bits that the decoder takes.
  if (Section[3] != EFI_SECTION_COMPRESSION || SectionSize < FieldsEnd || SectionSize > 0xFFFFFFFFu) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Length;
  std::memcpy(&Length, Section + HeaderSize, sizeof Length);
  const UINT8 Type = Section[HeaderSize + sizeof(UINT32)];
  const uint8_t *Data = Section + FieldsEnd;
  const auto DataSize = static_cast<UINT32>(SectionSize - FieldsEnd);

  std::vector<uint8_t> Scratch;
  if (Type == EFI_STANDARD_COMPRESSION) {
    UINT32 Original = 0, ScratchSize = 0;
    // The original size in the stream's own header must agree with the section's field, because
    // Length sizes the buffer that the decoder fills.
    if (RETURN_ERROR(UefiDecompressGetInfo(Data, DataSize, &Original, &ScratchSize)) || Original != Length) {
      return EFI_VOLUME_CORRUPTED;
    }
    Scratch.resize(ScratchSize);
  } else if (Type == EFI_NOT_COMPRESSED) {
    if (Length != DataSize) {
      return EFI_VOLUME_CORRUPTED;
    }
  } else {
    return EFI_UNSUPPORTED;
  }
  void *Output = AllocatePeiOutput(Length);
  if (Output == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Type == EFI_NOT_COMPRESSED) {
    std::memcpy(Output, Data, Length);
  } else if (RETURN_ERROR(UefiDecompress(Data, DataSize, Output, Length, Scratch.data(),
                                         static_cast<UINT32>(Scratch.size())))) {
    return EFI_VOLUME_CORRUPTED;
  }
  *OutputBuffer = Output;
  *OutputSize = Length;
  return EFI_SUCCESS;
}

EFI_PEI_DECOMPRESS_PPI gDecompress = {Decompress};

}  // namespace

void AddDecompressPpi(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List) {
  List.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiDecompressPpiGuid, &gDecompress});
}

}  // namespace host
