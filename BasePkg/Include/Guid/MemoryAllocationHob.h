// Names of memory allocation HOBs with a special meaning.
#pragma once

#include <Uefi/UefiBaseType.h>

// The stack that the PEI phase runs on after it moved to permanent memory.
#define EFI_HOB_MEMORY_ALLOC_STACK_GUID \
  { 0x4ED4BF27, 0x4092, 0x42E9, { 0x80, 0x7D, 0x52, 0x7B, 0x1D, 0x00, 0xC9, 0xBD } }

extern const EFI_GUID gEfiHobMemoryAllocStackGuid;
