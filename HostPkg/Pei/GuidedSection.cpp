// The GUID-defined section extraction PPI of the host platform's test
// encoding (HOST_PEI_TEST_SECTION_GUID): the section's data as it stands,
// marked as needing processing, so that only this PPI opens it. A module
// names the encoding in a GUID HOB, as the foundation asks of every
// extraction PPI it uses.
#include "HostPeiInternal.h"

#include <Ppi/GuidedSectionExtraction.h>

#include <cstring>

namespace host {
namespace {

constexpr EFI_GUID kTestSectionGuid = HOST_PEI_TEST_SECTION_GUID;

EFIAPI EFI_STATUS ExtractSection(const EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *This, const VOID *InputSection,
                                 VOID **OutputBuffer, UINTN *OutputSize, UINT32 *AuthenticationStatus) {
  if (This == nullptr || InputSection == nullptr || OutputBuffer == nullptr || OutputSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The section as the foundation found it: its size bounds every read.
  const auto *Section = static_cast<const uint8_t *>(InputSection);
  uint64_t SectionSize;
  uint32_t HeaderSize;
  SectionExtent(Section, SectionSize, HeaderSize);
  const uint32_t FieldsEnd = HeaderSize + sizeof(EFI_GUID) + 2 * sizeof(UINT16);
  if (Section[3] != EFI_SECTION_GUID_DEFINED || SectionSize < FieldsEnd) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID Definition;
  UINT16 DataOffset;
  std::memcpy(&Definition, Section + HeaderSize, sizeof Definition);
  std::memcpy(&DataOffset, Section + HeaderSize + sizeof(EFI_GUID), sizeof DataOffset);
  if (std::memcmp(&Definition, &kTestSectionGuid, sizeof Definition) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (DataOffset < FieldsEnd || DataOffset > SectionSize) {
    return EFI_VOLUME_CORRUPTED;
  }
  const auto Length = static_cast<UINTN>(SectionSize - DataOffset);
  void *Output = AllocatePeiOutput(Length);
  if (Output == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Output, Section + DataOffset, Length);
  *OutputBuffer = Output;
  *OutputSize = Length;
  *AuthenticationStatus = 0;
  return EFI_SUCCESS;
}

EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI gExtraction = {ExtractSection};

}  // namespace

void AddTestSectionExtractionPpi(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List) {
  List.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, &kTestSectionGuid, &gExtraction});
}

}  // namespace host
