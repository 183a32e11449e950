// Memory services and the HOB list: pages from the top of the free range,
// HOBs (pool among them) appended at its bottom, both described by the PHIT.
#include "PeiMain.h"

#include <Library/PeiServicesTablePointerLib.h>

namespace {

// Manages one range of memory from both ends, with the PHIT at its base as the shared record of
// where each end stands. New HOBs replace the end marker and write it again behind themselves, so
// the list is complete after each call; pool blocks and page allocation records both go through
// that one path. Installing permanent memory just notes the range and raises a flag, and until the
// move is made pages come from that new range while HOBs still go into temporary RAM. Before any
// memory is installed page requests are refused, though pool already works.
EFI_HOB_HANDOFF_INFO_TABLE *Phit(PEI_FOUNDATION_INSTANCE *Private) { return Private->HobList.HandoffInformationTable; }

// The caller must have room for the 8-byte header at Address; nothing is checked here.
VOID WriteEndOfList(EFI_PHYSICAL_ADDRESS Address) {
  auto *End = (EFI_HOB_GENERIC_HEADER *)(UINTN)Address;
  End->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End->HobLength = sizeof(EFI_HOB_GENERIC_HEADER);
  End->Reserved = 0;
}

}  // namespace

VOID InitializeHobList(PEI_FOUNDATION_INSTANCE *Private, const EFI_SEC_PEI_HAND_OFF *SecCoreData) {
  EFI_PHYSICAL_ADDRESS Base = (UINTN)SecCoreData->PeiTemporaryRamBase;
  auto *Handoff = (EFI_HOB_HANDOFF_INFO_TABLE *)(UINTN)Base;
  Handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  Handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->Header.Reserved = 0;
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  Handoff->EfiMemoryTop = Base + SecCoreData->PeiTemporaryRamSize;
  Handoff->EfiMemoryBottom = Base;
  Handoff->EfiFreeMemoryTop = Handoff->EfiMemoryTop;
  // The PHIT takes 56 bytes and the end marker 8, so with Base at 0x80000 the list ends at 0x80038
  // and free memory starts at 0x80040. The marker is thus already paid for when PeiCreateHob
  // measures the free space.
  Handoff->EfiEndOfHobList = Base + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  WriteEndOfList(Handoff->EfiEndOfHobList);
  Private->HobList.Raw = (UINT8 *)Handoff;
}

EFIAPI EFI_STATUS PeiGetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BootMode = Phit(InstanceFromServices(PeiServices))->BootMode;
  return EFI_SUCCESS;
}

// The mode is stored unchecked. Image placement and the dispatcher's shadowing read it from the
// PHIT at each use, so a change takes effect from the next module on.
EFIAPI EFI_STATUS PeiSetBootMode(const EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode) {
  Phit(InstanceFromServices(PeiServices))->BootMode = BootMode;
  return EFI_SUCCESS;
}

// The address is that of the moment: the list moves with the heap, so a pointer kept across the
// move to permanent memory goes stale.
EFIAPI EFI_STATUS PeiGetHobList(const EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  if (HobList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HobList = InstanceFromServices(PeiServices)->HobList.Raw;
  return EFI_SUCCESS;
}

// Fills in just the HOB's header; the bytes after it keep whatever the memory held, so the caller
// has to set them.
EFIAPI EFI_STATUS PeiCreateHob(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob) {
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = nullptr;
  EFI_STATUS Status = PeiGetHobList(PeiServices, (VOID **)&Handoff);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Hob == nullptr || Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  // Rounding 0xFFF9 up to 8 would give 0x10000, which becomes 0 in the 16-bit length; 0xFFF8 is
  // the largest length that survives.
  if (Length > 0xFFF8) {
    return EFI_INVALID_PARAMETER;
  }
  UINT16 Rounded = (UINT16)ALIGN_VALUE(Length, 8u);
  // A HOB that fits exactly is accepted: the old marker's 8 bytes are reused, so the list grows by
  // Rounded and the free bottom may meet the top.
  if (Handoff->EfiFreeMemoryTop - Handoff->EfiFreeMemoryBottom < Rounded) {
    DEBUG((DEBUG_ERROR, "PeiCreateHob fail: Length - 0x%08x\n", (UINTN)Rounded));
    DEBUG((DEBUG_ERROR, "  FreeMemoryTop    - 0x%08x\n", Handoff->EfiFreeMemoryTop));
    DEBUG((DEBUG_ERROR, "  FreeMemoryBottom - 0x%08x\n", Handoff->EfiFreeMemoryBottom));
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Header = (EFI_HOB_GENERIC_HEADER *)(UINTN)Handoff->EfiEndOfHobList;
  Header->HobType = Type;
  Header->HobLength = Rounded;
  Header->Reserved = 0;
  Handoff->EfiEndOfHobList += Rounded;
  WriteEndOfList(Handoff->EfiEndOfHobList);
  Handoff->EfiFreeMemoryBottom = Handoff->EfiEndOfHobList + sizeof(EFI_HOB_GENERIC_HEADER);
  *Hob = Header;
  return EFI_SUCCESS;
}

// Nothing is moved here, because the calling module still runs on the temporary stack. The
// dispatcher makes the move after the module has returned, when it finds MigrationPending set.
EFIAPI EFI_STATUS PeiInstallPeiMemory(const EFI_PEI_SERVICES **PeiServices, EFI_PHYSICAL_ADDRESS MemoryBegin,
                                      UINT64 MemoryLength) {
  DEBUG((DEBUG_INFO, "PeiInstallPeiMemory MemoryBegin 0x%LX, MemoryLength 0x%LX\n", MemoryBegin, MemoryLength));
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(PeiServices);
  // Permanent memory can be given once; a second call would move the phase
  // a second time.
  if (Private->PeiMemoryInstalled || Private->MigrationPending) {
    DEBUG((DEBUG_ERROR, "ERROR: PeiInstallPeiMemory is called more than once!\n"));
    ASSERT(FALSE);
    return EFI_ALREADY_STARTED;
  }
  Private->InstalledMemoryBegin = MemoryBegin;
  Private->InstalledMemoryLength = MemoryLength;
  Private->FreePhysicalMemoryTop = MemoryBegin + MemoryLength;
  Private->MigrationPending = TRUE;
  return EFI_SUCCESS;
}

namespace {

// The first test covers the types from reserved memory up to runtime data. Types that describe
// memory rather than an allocation, such as conventional memory or memory-mapped I/O, are refused.
bool AllocatableType(EFI_MEMORY_TYPE MemoryType) {
  return MemoryType <= EfiRuntimeServicesData || MemoryType == EfiACPIReclaimMemory ||
         MemoryType == EfiACPIMemoryNVS;
}

}  // namespace

EFIAPI EFI_STATUS PeiAllocatePages(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                   EFI_PHYSICAL_ADDRESS *Memory) {
  if (!AllocatableType(MemoryType) || Memory == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(PeiServices);
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = Phit(Private);
  EFI_PHYSICAL_ADDRESS *Top;
  EFI_PHYSICAL_ADDRESS Bottom;
  if (Private->PeiMemoryInstalled) {
    Top = &Handoff->EfiFreeMemoryTop;
    Bottom = Handoff->EfiFreeMemoryBottom;
  } else if (Private->MigrationPending) {
    // Between InstallPeiMemory and the move: the top of the new memory,
    // which the move leaves alone.
    Top = &Private->FreePhysicalMemoryTop;
    Bottom = Private->InstalledMemoryBegin;
  } else {
    return EFI_NOT_AVAILABLE_YET;
  }

  // The top is rounded down to a page, as 0x7F123 to 0x7F000, and the bytes above it are not used
  // again.
  EFI_PHYSICAL_ADDRESS Padded = *Top & ~(EFI_PHYSICAL_ADDRESS)EFI_PAGE_MASK;
  if (Padded < Bottom) {
    DEBUG((DEBUG_ERROR, "AllocatePages failed: Out of space after padding.\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  *Top = Padded;
  if (Padded - Bottom < sizeof(EFI_HOB_MEMORY_ALLOCATION)) {
    DEBUG((DEBUG_ERROR, "AllocatePages failed: No space to build memory allocation hob.\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  // Room for the 48-byte record is set aside first, since it may come from this same range: 0x3000
  // free bytes give two pages, not three. Comparing page counts also keeps a huge Pages from
  // overflowing in a multiplication.
  UINT64 Available = (Padded - Bottom - sizeof(EFI_HOB_MEMORY_ALLOCATION)) >> EFI_PAGE_SHIFT;
  if (Pages > Available) {
    DEBUG((DEBUG_ERROR, "AllocatePages failed: No 0x%lx Pages is available.\n", (UINT64)Pages));
    DEBUG((DEBUG_ERROR, "There is only left 0x%lx pages memory resource to be allocated.\n", Available));
    return EFI_OUT_OF_RESOURCES;
  }
  *Top = Padded - EFI_PAGES_TO_SIZE((UINT64)Pages);
  *Memory = *Top;

  EFI_HOB_MEMORY_ALLOCATION *Hob = nullptr;
  if (EFI_ERROR(PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION),
                             (VOID **)&Hob))) {
    // Only the HOB list's own free range can be too small here (pages taken
    // before the move come from other memory); the pages are given back.
    *Top = Padded;
    return EFI_OUT_OF_RESOURCES;
  }
  // Clears the name and the reserved bytes, which PeiCreateHob leaves unset.
  ZeroBytes(&Hob->AllocDescriptor, sizeof Hob->AllocDescriptor);
  Hob->AllocDescriptor.MemoryBaseAddress = *Memory;
  Hob->AllocDescriptor.MemoryLength = EFI_PAGES_TO_SIZE((UINT64)Pages);
  Hob->AllocDescriptor.MemoryType = MemoryType;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS PeiAllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The pool header adds 8 bytes, so 0xFFF0 becomes 0xFFF8, the most PeiCreateHob takes. The limit
  // also keeps the cast to 16 bits below from cutting the sum.
  if (Size > 0xFFF0) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HOB_MEMORY_POOL *Hob = nullptr;
  EFI_STATUS Status =
      PeiCreateHob(PeiServices, EFI_HOB_TYPE_MEMORY_POOL, (UINT16)(sizeof(EFI_HOB_MEMORY_POOL) + Size), (VOID **)&Hob);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    *Buffer = nullptr;
    return Status;
  }
  *Buffer = Hob + 1;
  return EFI_SUCCESS;
}

// Returns zeroed memory or null; the dispatcher's handle arrays need the zeroes, as a null handle
// ends a list.
VOID *AllocateFoundationPool(PEI_FOUNDATION_INSTANCE *Private, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(PeiAllocatePool(ServicesOf(Private), Size, &Buffer))) {
    return nullptr;
  }
  ZeroBytes(Buffer, Size);
  return Buffer;
}
