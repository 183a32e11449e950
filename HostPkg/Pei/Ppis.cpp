// The PPIs from outside the system that a host boot hands the foundation:
// the load-file PPI for host images, the DXE loader stand-in, and those of
// the outside PPIs the options ask for.
#include "HostPeiInternal.h"

namespace host {
namespace {

// The end of PEI: the HOB list is taken, and the run ends.
EFIAPI EFI_STATUS DxeLoaderEntry(const EFI_DXE_IPL_PPI *, EFI_PEI_SERVICES **, EFI_PEI_HOB_POINTERS HobList) {
  EndPeiRun(PeiBootOutcome::Ending::HandedOff, FormatHobList(HobList.Raw));
}

EFI_DXE_IPL_PPI gDxeLoader = {DxeLoaderEntry};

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
  if (Options_.Vars != nullptr) {
    Variables_ = std::make_unique<ReadOnlyVariablePpi>(*Options_.Vars);
    Descriptors_.push_back(Variables_->Descriptor());
  }
  Descriptors_.back().Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  return Descriptors_.data();
}

}  // namespace host
