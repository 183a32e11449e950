// The pages of each memory type that the DXE core should reserve: the
// "MemoryTypeInformation" variable, the GUID HOB built from it and the
// configuration table of what this boot reserved share one GUID.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_MEMORY_TYPE_INFORMATION_GUID \
  { 0x4C19049F, 0x4137, 0x4DD3, { 0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA } }

inline constexpr EFI_GUID gEfiMemoryTypeInformationGuid = EFI_MEMORY_TYPE_INFORMATION_GUID;

#define EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME u"MemoryTypeInformation"

// One entry; an array ends with an entry whose type is EfiMaxMemoryType.
typedef struct {
  UINT32 Type;
  UINT32 NumberOfPages;
} EFI_MEMORY_TYPE_INFORMATION;
