// Reading the ACPI power-management timer and busy-waiting on it.
#include "AcpiTimerLibInternal.h"

#include <Library/DebugLib.h>
#include <Library/MachineLib.h>
#include <Library/TimerLib.h>

UINT16 mAcpiTimerPort;

namespace {

// The longest wait of one chunk: half of the window in which bit 23 of
// (deadline - now) tells whether the deadline has passed.
constexpr UINT32 kChunkTicks = 1u << 22;
constexpr UINT32 kPassedBit = 1u << 23;

// Waits until the timer has passed now + Ticks.
VOID WaitTicks(UINT32 Ticks) {
  UINT32 Deadline = ReadPmTimer() + Ticks;
  do {
    MachinePause();
  } while (((Deadline - ReadPmTimer()) & kPassedBit) == 0);
}

}  // namespace

const ACPI_TIMER_HOST_BRIDGE *AcpiTimerFindHostBridge(UINT16 HostBridgeDevId) {
  for (const ACPI_TIMER_HOST_BRIDGE &Row : mAcpiTimerHostBridges) {
    if (Row.HostBridgeDevId == HostBridgeDevId) {
      return &Row;
    }
  }
  DEBUG ((DEBUG_ERROR, "%a: Unknown Host Bridge Device ID: 0x%04x\n", "AcpiTimerLibConstructor",
          (UINT32)HostBridgeDevId));
  ASSERT (((BOOLEAN)(0==1)));
  return nullptr;
}

EFIAPI UINT32 ReadPmTimer() {
  if (mAcpiTimerPort == 0) {
    return 0;
  }
  return ReadPort32(mAcpiTimerPort);
}

EFIAPI UINTN StallMicroseconds(UINTN MicroSeconds) {
  if (mAcpiTimerPort == 0) {
    return MicroSeconds;
  }
  UINT32 Ticks = (UINT32)((UINT64)MicroSeconds * ACPI_TIMER_FREQUENCY / 1000000u);
  WaitTicks(Ticks % kChunkTicks);
  for (UINT32 Chunks = Ticks >> 22; Chunks > 0; Chunks--) {
    WaitTicks(kChunkTicks);
  }
  return MicroSeconds;
}
