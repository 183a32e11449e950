// The DXE form of the ACPI timer library's constructor: the host bridge's
// device ID is a configuration value, and the power-management block, which
// the PEI phase set up, is only read.
#include "AcpiTimerLibInternal.h"

#include <Library/AcpiTimerLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Protocol/PcdToken.h>

namespace {

// The configuration value that holds the host bridge's PCI device ID.
constexpr UINTN kHostBridgeDevIdToken = 2;
// The PCI Express configuration window of the 0x29C0 host bridge.
constexpr UINTN kPciExpressBase = 0x80000000;

}  // namespace

EFIAPI EFI_STATUS AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (!ASSERT_HOLDS (SystemTable != ((void *) 0)) ||
      !ASSERT_HOLDS (SystemTable->BootServices != ((void *) 0))) {
    return EFI_INVALID_PARAMETER;
  }
  PCD_TOKEN_PROTOCOL *Pcd = nullptr;
  EFI_STATUS Status =
      SystemTable->BootServices->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, (VOID **)&Pcd);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (!ASSERT_HOLDS (Pcd != ((void *) 0))) {
    return EFI_NOT_FOUND;
  }

  UINT16 HostBridgeDevId = Pcd->Get16(kHostBridgeDevIdToken);
  const ACPI_TIMER_HOST_BRIDGE *Bridge = AcpiTimerFindHostBridge(HostBridgeDevId);
  if (Bridge == nullptr) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Base = HostBridgeDevId == 0x29C0 ? ReadMmio32(kPciExpressBase + Bridge->PmBaseRegister)
                                          : ReadPciConfig32(Bridge->PmBaseRegister);
  mAcpiTimerPort = AcpiTimerPortFromBase(Base);
  return EFI_SUCCESS;
}
