// The PI DXE services table, found in the system configuration table by this
// library's constructor at image entry.
#pragma once

#include <Pi/PiDxeCis.h>

extern EFI_DXE_SERVICES *gDS;

// Finds the DXE services table's configuration-table entry; its absence is
// an assertion and its status is returned.
EFIAPI EFI_STATUS DxeServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
