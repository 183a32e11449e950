// Time from the ACPI power-management timer: a free-running 24-bit counter at
// 3,579,545 Hz. An image's constructor list finds the timer's port first
// (AcpiTimerLibConstructor, in the form for its phase).
#pragma once

#include <Base.h>

#define ACPI_TIMER_FREQUENCY 3579545u

// The 32-bit read of the timer port (the count is in bits 0-23); 0 while the
// library knows no timer port.
EFIAPI UINT32 ReadPmTimer();
// Busy-waits at least MicroSeconds on the timer; returns MicroSeconds. Without
// a timer port there is no time to wait on and it returns at once.
EFIAPI UINTN StallMicroseconds(UINTN MicroSeconds);
