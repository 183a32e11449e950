// The GUIDs that <Guid/MemoryAllocationHob.h> declares.
#include <Guid/MemoryAllocationHob.h>

constinit const EFI_GUID gEfiHobMemoryAllocStackGuid = EFI_HOB_MEMORY_ALLOC_STACK_GUID;
