// The current PEI services table, kept in the 8 bytes below the IDT base so
// that every PEI image (and every processor that shares the IDT) finds it.
#pragma once

#include <PiPei.h>

// Writes Services at IDT base - 8.
EFIAPI VOID StorePeiServicesPointer(const EFI_PEI_SERVICES **Services);
// The pointer at IDT base - 8; a null pointer is an assertion.
EFIAPI const EFI_PEI_SERVICES **LoadPeiServicesPointer();
