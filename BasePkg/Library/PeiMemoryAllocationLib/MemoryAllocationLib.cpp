// Pool and pages through the AllocatePool and AllocatePages services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiMemoryAllocationLib.h>
#include <Library/PeiResourcePublicationLib.h>
#include <Library/PeiServicesLib.h>

// Gives PEI modules pool memory and aligned pages, with null as the answer to a failure. The
// zeroing and duplicating forms build on the plain pool call and touch the buffer once it is known
// to exist. Aligned pages come from asking for more pages than wanted and then rewriting the
// allocation's HOB, so that the HOB list shows the aligned part under the requested type and the
// slack as conventional memory.
EFIAPI VOID *AllocatePeiPool(UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(PeiCallAllocatePool(Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

EFIAPI VOID *AllocateZeroedPeiPool(UINTN Size) {
  VOID *Buffer = AllocatePeiPool(Size);
  if (Buffer != nullptr) {
    ZeroBytes(Buffer, Size);
  }
  return Buffer;
}

EFIAPI VOID *DuplicatePeiPool(const VOID *Source, UINTN Size) {
  ASSERT(Source != ((void *) 0));
  // The right side is the number of bytes from Source to the top of the address space. A Source 16
  // bytes below the top allows a Size of at most 16.
  ASSERT(Size <= ((UINTN)~0 - (UINTN)Source + 1));
  if (Source == nullptr || Size > (UINTN)~0 - (UINTN)Source + 1) {
    return nullptr;
  }
  VOID *Buffer = AllocatePeiPool(Size);
  if (Buffer != nullptr) {
    CopyBytes(Buffer, Source, Size);
  }
  return Buffer;
}

EFIAPI VOID *AllocateAlignedPeiPages(EFI_MEMORY_TYPE MemoryType, UINTN Pages, UINTN Alignment) {
  // Zero passes this power-of-two test and is later raised to the page size.
  ASSERT((Alignment & (Alignment - 1)) == 0);
  if ((Alignment & (Alignment - 1)) != 0 || Pages == 0) {
    return nullptr;
  }
  UINTN RealPages = Pages;
  if (Alignment > EFI_PAGE_SIZE) {
    // The service may start at any page, so one alignment's worth is added. Pages = 4 with
    // Alignment = 0x10000 asks for 4 + 16 = 20 pages.
    RealPages += EFI_SIZE_TO_PAGES(Alignment);
    // The sum must not wrap.
    if (RealPages < Pages) {
      return nullptr;
    }
  } else {
    Alignment = EFI_PAGE_SIZE;
  }
  EFI_PHYSICAL_ADDRESS Memory = 0;
  if (EFI_ERROR(PeiCallAllocatePages(MemoryType, RealPages, &Memory))) {
    DEBUG((DEBUG_ERROR, "Out of memory resource! \n"));
    return nullptr;
  }
  DEBUG((DEBUG_INFO, "Allocated Memory unaligned: Address = 0x%LX, Pages = 0x%X, Type = %d \n", Memory,
         RealPages, MemoryType));
  // Rounds up to the boundary: 0x81003000 with Alignment 0x10000 becomes 0x81010000, and an
  // address already on the boundary stays.
  EFI_PHYSICAL_ADDRESS AlignedMemory = (Memory + Alignment - 1) & ~((EFI_PHYSICAL_ADDRESS)Alignment - 1);
  DEBUG((DEBUG_INFO, "After aligning to 0x%X bytes: Address = 0x%LX, Pages = 0x%X \n", Alignment, AlignedMemory,
         Pages));

  // The allocation's own HOB, which is split to describe the aligned pages
  // and the slack around them.
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)FetchHobList();
  while ((Hob.Raw = (UINT8 *)FindHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob.Raw)) != nullptr) {
    // Base and length together pick out the HOB of this allocation. The length is that of
    // RealPages, as the HOB has not been cut yet.
    if (Hob.MemoryAllocation->AllocDescriptor.MemoryBaseAddress == Memory &&
        Hob.MemoryAllocation->AllocDescriptor.MemoryLength == EFI_PAGES_TO_SIZE(RealPages)) {
      break;
    }
    Hob.Raw = (UINT8 *)GET_NEXT_HOB(Hob);
  }
  ASSERT(Hob.Raw != ((void *) 0));
  if (Hob.Raw == nullptr) {
    return nullptr;
  }
  EFI_HOB_MEMORY_ALLOCATION_HEADER *Descriptor = &Hob.MemoryAllocation->AllocDescriptor;
  UINT64 Requested = EFI_PAGES_TO_SIZE(Pages);
  if (AlignedMemory == Memory) {
    Descriptor->MemoryLength = Requested;
    DEBUG((DEBUG_INFO, "Updated aligned-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
           Descriptor->MemoryBaseAddress, Descriptor->MemoryLength, Descriptor->MemoryType));
  } else {
    // The existing HOB becomes the slack in front, 0xD000 bytes in the example, and the aligned
    // pages get a HOB of their own.
    Descriptor->MemoryLength = AlignedMemory - Memory;
    Descriptor->MemoryType = EfiConventionalMemory;
    DEBUG((DEBUG_INFO, "Updated before-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
           Descriptor->MemoryBaseAddress, Descriptor->MemoryLength, Descriptor->MemoryType));
    AddMemoryAllocationHob(AlignedMemory, Requested, MemoryType);
    DEBUG((DEBUG_INFO, "Created aligned-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
           AlignedMemory, Requested, MemoryType));
  }
  EFI_PHYSICAL_ADDRESS End = Memory + EFI_PAGES_TO_SIZE(RealPages);
  // The strict comparison avoids a HOB of length zero. In the example the pages end at 0x81014000
  // and the allocation at 0x81017000, which leaves 0x3000 bytes.
  if (AlignedMemory + Requested < End) {
    AddMemoryAllocationHob(AlignedMemory + Requested, End - AlignedMemory - Requested, EfiConventionalMemory);
    DEBUG((DEBUG_INFO, "Created after-mem HOB with BaseAddress = %LX, Length = %LX, MemoryType = %d \n",
           AlignedMemory + Requested, End - AlignedMemory - Requested, EfiConventionalMemory));
  }
  return (VOID *)(UINTN)AlignedMemory;
}
