// Finding and building HOBs in the PEI phase, through the HOB services.
#pragma once

#include <PiPei.h>

// The start of the HOB list (the PHIT); a failure is an assertion.
EFIAPI VOID *FetchHobList();
// The first HOB of Type at or after HobStart, or NULL at the end of the
// list. A search goes on from the HOB after a hit.
EFIAPI VOID *FindHobOfType(UINT16 Type, const VOID *HobStart);
// The first GUID HOB named Guid at or after HobStart, or NULL.
EFIAPI VOID *FindGuidHob(const EFI_GUID *Guid, const VOID *HobStart);
// A new HOB of Type and Length bytes (rounded up to 8), body not cleared;
// NULL (and an assertion) when the list is full.
EFIAPI VOID *AddHob(UINT16 Type, UINT16 Length);
// A GUID HOB with DataLength bytes of data (at most 0xFFE0); returns the
// data area, NULL on failure.
EFIAPI VOID *AddGuidHob(const EFI_GUID *Guid, UINTN DataLength);
// The same, with Data copied in.
EFIAPI VOID *AddGuidHobWithData(const EFI_GUID *Guid, const VOID *Data, UINTN DataLength);
