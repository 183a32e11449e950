// The PEI form of the ACPI timer library's constructor: finds the host
// bridge itself, and programs and enables the power-management I/O block
// when the phase before left it off.
#include "AcpiTimerLibInternal.h"

#include <Library/AcpiTimerLib.h>
#include <Library/IoLib.h>

EFIAPI RETURN_STATUS AcpiTimerLibConstructor() {
  UINT16 HostBridgeDevId = ReadPciConfig16(PCI_CONFIG_ADDRESS(0, 0, 0, 0x02));
  const ACPI_TIMER_HOST_BRIDGE *Bridge = AcpiTimerFindHostBridge(HostBridgeDevId);
  if (Bridge == nullptr) {
    return RETURN_UNSUPPORTED;
  }
  if ((ReadPciConfig8(Bridge->PmEnableRegister) & Bridge->PmEnableBit) == 0) {
    UINT32 Base = ReadPciConfig32(Bridge->PmBaseRegister);
    WritePciConfig32(Bridge->PmBaseRegister, (Base & Bridge->PmBaseKeepMask) | Bridge->PmBase);
    OrPciConfig8(Bridge->PmEnableRegister, Bridge->PmEnableBit);
  }
  mAcpiTimerPort = AcpiTimerPortFromBase(ReadPciConfig32(Bridge->PmBaseRegister));
  return RETURN_SUCCESS;
}
