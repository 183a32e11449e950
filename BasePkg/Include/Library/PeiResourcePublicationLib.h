// Publishing memory and other resources to the DXE phase as HOBs.
#pragma once

#include <PiPei.h>

// A resource descriptor HOB with a zero owner.
EFIAPI VOID AddResourceDescriptorHob(EFI_RESOURCE_TYPE ResourceType, EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute,
                                     EFI_PHYSICAL_ADDRESS PhysicalStart, UINT64 ResourceLength);
// A memory allocation HOB with a zero name; Base and Length are 4 KiB
// multiples (assertion).
EFIAPI VOID AddMemoryAllocationHob(EFI_PHYSICAL_ADDRESS Base, UINT64 Length, EFI_MEMORY_TYPE MemoryType);
