// The HOB list that the PEI phase handed over, found in the system
// configuration table.
#pragma once

#include <Uefi.h>

// The start of the HOB list, once found.
extern VOID *mHobList;

// The start of the HOB list: found in the configuration table on first use
// and kept; its absence is an assertion (and the result NULL).
EFIAPI VOID *GetHobListPointer();

// Finds the HOB list at image entry (for images that use it at start-up);
// its absence is an assertion and its status is returned.
EFIAPI EFI_STATUS DxeHobLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
