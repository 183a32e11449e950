// What the PEI and DXE forms of the ACPI timer library share: the timer port
// and the host bridges they know.
#pragma once

#include <Base.h>
#include <Library/IoLib.h>

// The port of the ACPI PM timer; 0 until the constructor found it.
extern UINT16 mAcpiTimerPort;

// Where a host bridge's machine keeps its power-management I/O block.
struct ACPI_TIMER_HOST_BRIDGE {
  UINT16 HostBridgeDevId;
  UINTN PmBaseRegister;    // PCI address of the block's base register
  UINT32 PmBase;           // the base that the PEI phase programs
  UINT32 PmBaseKeepMask;   // the base register's bits that programming keeps
  UINTN PmEnableRegister;  // PCI address of the enable register
  UINT8 PmEnableBit;
};

constexpr ACPI_TIMER_HOST_BRIDGE mAcpiTimerHostBridges[] = {
    {0x1237, PCI_CONFIG_ADDRESS(0, 1, 3, 0x40), 0xB000, 0xFFFF003F, PCI_CONFIG_ADDRESS(0, 1, 3, 0x80), 0x01},
    {0x29C0, PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x40), 0x600, 0xFFFF007F, PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x44), 0x80},
};

// The row of a host bridge, or NULL after the "unknown host bridge" message
// and its assertion.
const ACPI_TIMER_HOST_BRIDGE *AcpiTimerFindHostBridge(UINT16 HostBridgeDevId);

// The timer port from the block's base register value.
inline UINT16 AcpiTimerPortFromBase(UINT32 PmBaseRegisterValue) {
  return (UINT16)((PmBaseRegisterValue & 0xFFFFFFFE) + 8);
}
