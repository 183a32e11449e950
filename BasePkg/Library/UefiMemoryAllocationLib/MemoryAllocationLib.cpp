// Pool and page memory through boot services.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Wraps the boot services' pool and page calls, turning a failed allocation into a null pointer
// and a failed free into an assertion. The other allocators here end up in this function, with
// boot services data as their memory type.
EFIAPI VOID *AllocatePoolOfType(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize) {
  VOID *Memory = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(PoolType, AllocationSize, &Memory);
  return EFI_ERROR (Status) ? nullptr : Memory;
}

EFIAPI VOID *AllocateBootPool(UINTN AllocationSize) { return AllocatePoolOfType(EfiBootServicesData, AllocationSize); }

EFIAPI VOID *AllocateClearedPool(UINTN AllocationSize) {
  VOID *Memory = AllocateBootPool(AllocationSize);
  if (Memory != nullptr) {
    ZeroBytes(Memory, AllocationSize);
  }
  return Memory;
}

EFIAPI VOID *AllocatePoolCopy(UINTN AllocationSize, const VOID *Buffer) {
  ASSERT (Buffer != ((void *) 0));
  // The range may reach the top of the address space but not wrap: from 0xFFFFFFFFFFFFFFF0 there
  // are 0x10 bytes left, so 0x20 is refused.
  ASSERT (AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1));
  if (Buffer == nullptr || AllocationSize > (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)) {
    return nullptr;
  }
  VOID *Memory = AllocateBootPool(AllocationSize);
  if (Memory != nullptr) {
    CopyBytes(Memory, Buffer, AllocationSize);
  }
  return Memory;
}

// The new buffer is allocated before the old one is touched, so on failure the caller still owns
// OldBuffer; on success it is released here.
EFIAPI VOID *ResizePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = AllocateClearedPool(NewSize);
  if (NewBuffer != nullptr && OldBuffer != nullptr) {
    CopyBytes(NewBuffer, OldBuffer, MIN(OldSize, NewSize));
    ReleasePool(OldBuffer);
  }
  return NewBuffer;
}

EFIAPI VOID ReleasePool(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR (Status);
}

EFIAPI VOID ReleasePages(VOID *Buffer, UINTN Pages) {
  ASSERT (Pages != 0);
  if (Pages == 0) {
    return;
  }
  EFI_STATUS Status = gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  ASSERT_EFI_ERROR (Status);
}
