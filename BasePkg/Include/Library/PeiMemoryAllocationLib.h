// Memory in the PEI phase: pool from the HOB list, pages from the top of free
// memory, through the memory services.
#pragma once

#include <PiPei.h>

// Pool of Size bytes (at most 0xFFF0), or NULL.
EFIAPI VOID *AllocatePeiPool(UINTN Size);
// The same, filled with zeros.
EFIAPI VOID *AllocateZeroedPeiPool(UINTN Size);
// A pool copy of Size bytes of Source, or NULL.
EFIAPI VOID *DuplicatePeiPool(const VOID *Source, UINTN Size);
// Pages pages of MemoryType aligned to Alignment (a power of two; 0 or up to
// 4 KiB means page alignment), or NULL. The memory allocation HOBs describe
// the pages handed out as MemoryType and the alignment slack as conventional
// memory.
EFIAPI VOID *AllocateAlignedPeiPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment);
