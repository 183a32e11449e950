// The PPIs from outside the system that a host boot hands the foundation:
// the load-file PPI for host images, the DXE loader stand-in, and those of
// the outside PPIs the options ask for.
#include "HostPeiInternal.h"

#include <Ppi/S3Resume2.h>

namespace host {
namespace {

// A line of the stand-in's own on the debug port.
void DebugText(const char *Text) {
  for (; *Text != 0; Text++) {
    PeiMachine().IoWrite(Machine::kDebugPort, 1, static_cast<uint8_t>(*Text));
  }
}

// The end of PEI: the HOB list is taken, and the run ends. On a resume from
// S3 the DXE phase is not started: the S3 resume PPI is called in its place
// and leaves for the waking vector; without that PPI the processor halts.
EFIAPI EFI_STATUS DxeLoaderEntry(const EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **PeiServices,
                                 EFI_PEI_HOB_POINTERS HobList) {
  if (HobList.HandoffInformationTable->BootMode != BOOT_ON_S3_RESUME) {
    KeepPeiConfigurationValues((const EFI_PEI_SERVICES **)PeiServices);
    EndPeiRun(PeiBootOutcome::Ending::HandedOff, FormatHobList(HobList.Raw), HobList.Raw);
  }
  KeepPeiHobList(HobList.Raw);
  EFI_PEI_S3_RESUME2_PPI *S3Resume = nullptr;
  const EFI_GUID S3ResumeGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
  if (EFI_ERROR((*PeiServices)->LocatePpi((const EFI_PEI_SERVICES **)PeiServices, &S3ResumeGuid, 0, nullptr,
                                          reinterpret_cast<VOID **>(&S3Resume)))) {
    DebugText("DXE loader: S3 resume without the S3 resume PPI\n");
  } else {
    S3Resume->S3RestoreConfig2(S3Resume);
    DebugText("DXE loader: the S3 resume PPI came back\n");
  }
  EndPeiRun(PeiBootOutcome::Ending::Halted, FormatHobList(HobList.Raw));
}

EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};
constexpr EFI_GUID kLayoutPpiGuid = HOST_PLATFORM_LAYOUT_PPI_GUID;

}  // namespace

const EFI_PEI_PPI_DESCRIPTOR *OutsidePpis::List(PeiLoadFile &Loader) {
  Descriptors_.clear();
  Descriptors_.push_back(*Loader.Descriptor());
  if (Options_.DxeLoader) {
    Descriptors_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiDxeIplPpiGuid, &gDxeLoader});
  }
  if (Options_.Reset) {
    AddResetPpis(Descriptors_);
  }
  if (Options_.Decompress) {
    AddDecompressPpi(Descriptors_);
    AddTestSectionExtractionPpi(Descriptors_);
  }
  if (Options_.TemporaryRamSupport) {
    AddTemporaryRamPpis(Descriptors_);
  }
  if (Options_.Layout) {
    Layout_ = *Options_.Layout;
    Descriptors_.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&kLayoutPpiGuid), &Layout_});
  }
  if (Options_.Vars != nullptr) {
    Variables_ = std::make_unique<ReadOnlyVariablePpi>(*Options_.Vars);
    Descriptors_.push_back(Variables_->Descriptor());
  }
  Descriptors_.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  return Descriptors_.data();
}

}  // namespace host
