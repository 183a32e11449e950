// Resource descriptor and memory allocation HOBs.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiResourcePublicationLib.h>

// Appends a HOB through AddHob and then fills in its fields from the arguments. Neither function
// returns a status: when AddHob gives null the record is left out silently.
EFIAPI VOID AddResourceDescriptorHob(EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                     EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 ResourceLength) {
  auto *Hob = (EFI_HOB_RESOURCE_DESCRIPTOR *)AddHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                                                    sizeof(EFI_HOB_RESOURCE_DESCRIPTOR));
  if (Hob == nullptr) {
    return;
  }
  ZeroBytes(&Hob->Owner, sizeof Hob->Owner);
  Hob->ResourceType = ResourceType;
  Hob->ResourceAttribute = ResourceAttribute;
  Hob->PhysicalStart = PhysicalStart;
  Hob->ResourceLength = ResourceLength;
}

EFIAPI VOID AddMemoryAllocationHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, EFI_MEMORY_TYPE MemoryType) {
  // Both values must be multiples of 4 KB: a Base of 0x81003000 passes, 0x81003010 does not.
  ASSERT(((Base & (SIZE_4KB - 1)) == 0) && ((Length & (SIZE_4KB - 1)) == 0));
  auto *Hob = (EFI_HOB_MEMORY_ALLOCATION *)AddHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION));
  if (Hob == nullptr) {
    return;
  }
  // No argument supplies Name or Reserved, so both are zeroed here rather than left to what AddHob
  // put there.
  ZeroBytes(&Hob->AllocDescriptor.Name, sizeof(EFI_GUID));
  Hob->AllocDescriptor.MemoryBaseAddress = Base;
  Hob->AllocDescriptor.MemoryLength = Length;
  Hob->AllocDescriptor.MemoryType = MemoryType;
  ZeroBytes(Hob->AllocDescriptor.Reserved, sizeof Hob->AllocDescriptor.Reserved);
}
