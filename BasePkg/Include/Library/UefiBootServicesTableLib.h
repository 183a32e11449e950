// The image's handle, the system table and the boot services table, set by
// this library's constructor at image entry and relied on by all later code.
#pragma once

#include <Uefi.h>

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;

// Keeps the entry point's image handle and system table and the system
// table's boot services; each one missing is an assertion. Returns
// EFI_INVALID_PARAMETER when one is missing, else EFI_SUCCESS.
EFIAPI EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
