// The runtime services table, set by this library's constructor at image
// entry.
#pragma once

#include <Uefi.h>

extern EFI_RUNTIME_SERVICES *gRT;

// Keeps the system table's runtime services; a missing table is an
// assertion and gives EFI_INVALID_PARAMETER.
EFIAPI EFI_STATUS UefiRuntimeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
