// The reset and reset 2 PPIs: the request ends the boot, which reports it
// as the DXE phase's ResetSystem does.
#include "HostPeiInternal.h"

#include <Ppi/Reset.h>
#include <Ppi/Reset2.h>

namespace host {
namespace {

// The older form knows no type: a cold reset.
EFIAPI EFI_STATUS ResetSystem(const EFI_PEI_SERVICES **) {
  EndPeiRunByReset(ResetRequest{});
}

EFIAPI VOID ResetSystem2(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  ResetRequest Request;
  // A type that does not exist resets cold.
  Request.Type = static_cast<uint32_t>(ResetType) <= EfiResetPlatformSpecific ? ResetType : EfiResetCold;
  Request.Status = ResetStatus;
  if (ResetData != nullptr && DataSize != 0) {
    Request.Data.resize(DataSize);
    if (!PeiMachine().MemoryRead(reinterpret_cast<uintptr_t>(ResetData), Request.Data.data(), DataSize)) {
      PeiMachine().Fault("the reset data lies outside memory");
      Request.Data.clear();
    }
  }
  EndPeiRunByReset(std::move(Request));
}

EFI_PEI_RESET_PPI gReset = {ResetSystem};
EFI_PEI_RESET2_PPI gReset2 = {ResetSystem2};

}  // namespace

void AddResetPpis(std::vector<EFI_PEI_PPI_DESCRIPTOR> &List) {
  List.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiResetPpiGuid, &gReset});
  List.push_back({EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiReset2PpiGuid, &gReset2});
}

}  // namespace host
