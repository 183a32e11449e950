// The constructors of the ACPI timer library, one per phase; an image's
// constructor list calls the one of the form it links, before anything reads
// the timer (Library/TimerLib.h).
#pragma once

#include <Uefi.h>

// PEI form: reads the host bridge's device ID, programs and enables the
// power-management I/O block if it is off, and finds the timer port.
// RETURN_UNSUPPORTED for an unknown host bridge (the port stays unset).
EFIAPI RETURN_STATUS AcpiTimerLibConstructor();

// DXE form: takes the host bridge's device ID from the configuration
// database's protocol, found through SystemTable's boot services, and reads
// the timer port from the power-management block. EFI_UNSUPPORTED for an
// unknown host bridge; the protocol's absence is reported and returned.
EFIAPI EFI_STATUS AcpiTimerLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
