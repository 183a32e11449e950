// The move from temporary RAM to permanent memory: measure the stack and
// heap, place a new stack at the bottom of the installed memory and the heap
// above it, copy, and continue on the new stack.
#include "PeiMain.h"

#include <Guid/MemoryAllocationHob.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/TemporaryRamSupport.h>

namespace {

constexpr UINT32 kStackPattern = 0x5AA55AA5;
constexpr UINT64 kMaxNewStack = 0x20000;

// |To - From| and its direction.
VOID Distance(UINT64 To, UINT64 From, UINTN *Offset, BOOLEAN *Up) {
  *Up = To >= From;
  *Offset = (UINTN)(*Up ? To - From : From - To);
}

template <typename T>
T *Moved(T *Pointer, UINTN Offset, BOOLEAN Up) {
  return (T *)(Up ? (UINTN)Pointer + Offset : (UINTN)Pointer - Offset);
}

// Copies the temporary stack as it is, byte by byte: its live frames carry
// the checking tools' guard areas of the host flavour, which no checked copy
// may read.
__attribute__((no_sanitize("address"))) VOID CopyStack(UINT64 Destination, UINT64 Source, UINT64 Length) {
  auto *To = (volatile UINT8 *)(UINTN)Destination;
  auto *From = (const volatile UINT8 *)(UINTN)Source;
  for (UINT64 Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
}

EFIAPI VOID ContinueOnNewStack(VOID *Context1, VOID *Context2) {
  PeiFoundationMain((const EFI_SEC_PEI_HAND_OFF *)Context1, nullptr, (PEI_FOUNDATION_INSTANCE *)Context2);
  ASSERT(FALSE);
}

}  // namespace

UINT64 PermanentStackSize(UINT64 InstalledMemoryLength) {
  UINT64 Size = ALIGN_VALUE(InstalledMemoryLength / 2 + (InstalledMemoryLength & 1), (UINT64)EFI_PAGE_SIZE);
  return Size > kMaxNewStack ? kMaxNewStack : Size;
}

VOID MigrateToPermanentMemory(const EFI_SEC_PEI_HAND_OFF *SecCoreData, PEI_FOUNDATION_INSTANCE *Private) {
  if (!Private->MigrationPending) {
    return;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Handoff = Private->HobList.HandoffInformationTable;
  UINT64 StackBase = (UINTN)SecCoreData->StackBase;
  UINT64 StackTop = StackBase + SecCoreData->StackSize;

  // How deep the stack went: the first word that no longer holds the
  // pattern the reset-vector stage filled it with.
  UINT64 Unused = StackBase;
  while (Unused < StackTop && *(volatile UINT32 *)(UINTN)Unused == kStackPattern) {
    Unused += sizeof(UINT32);
  }
  DEBUG((DEBUG_INFO, "Temp Stack : BaseAddress=0x%p Length=0x%X\n", SecCoreData->StackBase, SecCoreData->StackSize));
  DEBUG((DEBUG_INFO, "Temp Heap  : BaseAddress=0x%p Length=0x%X\n", (VOID *)Handoff,
         (UINTN)(Handoff->EfiFreeMemoryTop - (UINTN)Handoff)));
  DEBUG((DEBUG_INFO, "Total temporary memory:    %d bytes.\n", SecCoreData->TemporaryRamSize));
  DEBUG((DEBUG_INFO, "  temporary memory stack ever used: %d bytes.\n", (UINTN)(StackTop - Unused)));
  DEBUG((DEBUG_INFO, "  temporary memory heap used:       %d bytes.\n",
         (UINTN)(Handoff->EfiFreeMemoryBottom - (UINTN)Handoff)));

  UINT64 NewStackSize = PermanentStackSize(Private->InstalledMemoryLength);
  DEBUG((DEBUG_INFO, "Old Stack size %d, New stack size %d\n", SecCoreData->StackSize, (UINTN)NewStackSize));
  // A stack that does not fit its new place would be copied below the
  // installed memory: the move cannot go on.
  if (!ASSERT_HOLDS(NewStackSize >= SecCoreData->StackSize)) {
    for (;;) {
      HaltCpu();
    }
  }
  UINT64 TopOfNewStack = Private->InstalledMemoryBegin + NewStackSize;
  Distance(TopOfNewStack, StackTop, &Private->StackOffset, &Private->StackMovesUp);

  DEBUG((DEBUG_INFO, "Stack Hob: BaseAddress=0x%lX Length=0x%lX\n", Private->InstalledMemoryBegin, NewStackSize));
  ASSERT(((Private->InstalledMemoryBegin | NewStackSize) & EFI_PAGE_MASK) == 0);
  EFI_HOB_MEMORY_ALLOCATION *StackHob = nullptr;
  if (!EFI_ERROR(PeiCreateHob(ServicesOf(Private), EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION),
                              (VOID **)&StackHob))) {
    StoreGuid(&StackHob->AllocDescriptor.Name, &gEfiHobMemoryAllocStackGuid);
    StackHob->AllocDescriptor.MemoryBaseAddress = Private->InstalledMemoryBegin;
    StackHob->AllocDescriptor.MemoryLength = NewStackSize;
    StackHob->AllocDescriptor.MemoryType = EfiBootServicesData;
    ZeroBytes(StackHob->AllocDescriptor.Reserved, sizeof StackHob->AllocDescriptor.Reserved);
  }

  UINT64 HeapBase = (UINTN)SecCoreData->PeiTemporaryRamBase;
  EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI *TemporaryRamSupport = nullptr;
  if (!EFI_ERROR(PeiLocatePpiService(ServicesOf(Private), &gEfiTemporaryRamSupportPpiGuid, 0, nullptr,
                                     (VOID **)&TemporaryRamSupport))) {
    // The reset-vector stage copies temporary RAM and returns on the moved
    // stack; the hand-off record and the instance moved with it.
    Distance(TopOfNewStack, HeapBase, &Private->HeapOffset, &Private->HeapMovesUp);
    DEBUG((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64)Private->HeapOffset,
           (UINT64)Private->StackOffset));
    auto *NewSecCoreData = Moved(SecCoreData, Private->StackOffset, Private->StackMovesUp);
    auto *NewPrivate = Moved(Private, Private->StackOffset, Private->StackMovesUp);
    TemporaryRamSupport->TemporaryRamMigration(ServicesOf(Private), (UINTN)SecCoreData->TemporaryRamBase,
                                               TopOfNewStack - SecCoreData->StackSize,
                                               SecCoreData->TemporaryRamSize);
    PeiFoundationMain(NewSecCoreData, nullptr, NewPrivate);
    ASSERT(FALSE);
    return;
  }

  // The IDT and the services pointer below it move to permanent memory.
  IA32_DESCRIPTOR Idtr;
  ReadIdtRegister(&Idtr);
  EFI_PHYSICAL_ADDRESS IdtPages = 0;
  UINTN IdtBytes = Idtr.Limit + 1 + sizeof(UINTN);
  EFI_STATUS Status = PeiAllocatePages(ServicesOf(Private), EfiBootServicesCode,
                                       EFI_SIZE_TO_PAGES(IdtBytes), &IdtPages);
  ASSERT_EFI_ERROR(Status);
  ASSERT(LoadPeiServicesPointer() != ((void *) 0));
  if (!EFI_ERROR(Status)) {
    CopyBytes((VOID *)(UINTN)IdtPages, (VOID *)(Idtr.Base - sizeof(UINTN)), IdtBytes);
    Idtr.Base = (UINTN)IdtPages + sizeof(UINTN);
    MachineWriteIdtr(&Idtr);
  }

  UINT64 HoleSize = SecCoreData->TemporaryRamSize - SecCoreData->StackSize - SecCoreData->PeiTemporaryRamSize;
  UINT64 BaseOfNewHeap = HoleSize == 0 ? TopOfNewStack : ALIGN_VALUE(TopOfNewStack + HoleSize, 8ULL);
  Distance(BaseOfNewHeap, HeapBase, &Private->HeapOffset, &Private->HeapMovesUp);
  DEBUG((DEBUG_INFO, "Heap Offset = 0x%lX Stack Offset = 0x%lX\n", (UINT64)Private->HeapOffset,
         (UINT64)Private->StackOffset));
  UINT64 HeapTemporaryRamSize = Handoff->EfiFreeMemoryBottom - Handoff->EfiMemoryBottom;
  ASSERT(BaseOfNewHeap + HeapTemporaryRamSize <= Private->FreePhysicalMemoryTop);
  CopyBytes((VOID *)(UINTN)BaseOfNewHeap, SecCoreData->PeiTemporaryRamBase, (UINTN)HeapTemporaryRamSize);
  CopyStack(TopOfNewStack - SecCoreData->StackSize, StackBase, SecCoreData->StackSize);

  ZeroBytes(Private->HoleMemory, sizeof Private->HoleMemory);
  if (HoleSize != 0) {
    UINT64 HeapEnd = HeapBase + SecCoreData->PeiTemporaryRamSize;
    UINT64 LowerBase = HeapBase < StackBase ? HeapBase : StackBase;
    UINT64 LowerEnd = HeapBase < StackBase ? HeapEnd : StackTop;
    UINT64 UpperBase = HeapBase < StackBase ? StackBase : HeapBase;
    UINT64 UpperEnd = HeapBase < StackBase ? StackTop : HeapEnd;
    UINT64 RamBase = (UINTN)SecCoreData->TemporaryRamBase;
    UINT64 RamEnd = RamBase + SecCoreData->TemporaryRamSize;
    const UINT64 Bounds[kHoleCount][2] = {{RamBase, LowerBase}, {LowerEnd, UpperBase}, {UpperEnd, RamEnd}};
    UINT64 Destination = TopOfNewStack;
    for (UINTN Hole = 0; Hole < kHoleCount; Hole++) {
      if (Bounds[Hole][1] <= Bounds[Hole][0]) {
        continue;
      }
      PEI_HOLE_MEMORY &Record = Private->HoleMemory[Hole];
      Record.Base = Bounds[Hole][0];
      Record.Size = Bounds[Hole][1] - Bounds[Hole][0];
      CopyBytes((VOID *)(UINTN)Destination, (VOID *)(UINTN)Record.Base, (UINTN)Record.Size);
      Record.OffsetPositive = Destination > Record.Base;
      Record.Offset = Record.OffsetPositive ? Destination - Record.Base : Record.Base - Destination;
      Destination += Record.Size;
    }
  }

  // The new stack's 16-byte aligned top; the re-entry gets the old
  // addresses of the record and the instance, which temporary RAM still
  // holds.
  MachineAnnounceStack((VOID *)(UINTN)Private->InstalledMemoryBegin, (UINTN)NewStackSize);
  SwitchStack(ContinueOnNewStack, (VOID *)SecCoreData, Private, (VOID *)(UINTN)(TopOfNewStack & ~0xFULL));
  ASSERT(FALSE);
}
