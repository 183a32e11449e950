// memmap: the UEFI memory map, a line per descriptor, and the pages of each
// memory type.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Fetches the firmware's memory map, prints its descriptors and adds up their pages by type on the
// way, then prints the sums and a total. Types below kNamedTypes are summed in an array, larger
// ones in a sorted list that AddOther builds and the command frees at its end. The -sfo option
// switches both listings to the other output form.
constexpr CONST CHAR16 *kCommand = u"memmap";
constexpr SHELL_OPTION_ROW kOptions[] = {{u"-sfo", OptFlag}, {nullptr, OptEnd}};

constexpr UINT32 kNamedTypes = 15;

struct TypeNames {
  CONST CHAR16 *Short;
  CONST CHAR16 *Long;
};

// Indexed directly by the UEFI memory type, so the order must follow EFI_MEMORY_TYPE and the count
// must match kNamedTypes.
constexpr TypeNames kNames[kNamedTypes] = {
    {u"Reserved", u"Reserved"},       {u"LoaderCode", u"LoaderCode"},
    {u"LoaderData", u"LoaderData"},   {u"BS_Code", u"BootServiceCode"},
    {u"BS_Data", u"BootServiceData"}, {u"RT_Code", u"RuntimeCode"},
    {u"RT_Data", u"RuntimeData"},     {u"Available", u"Available"},
    {u"Unusable", u"UnusableMemory"}, {u"ACPI_Recl", u"ACPIReclaimMemory"},
    {u"ACPI_NVS", u"ACPIMemoryNVS"},  {u"MMIO", u"MemoryMappedIO"},
    {u"MMIO_Port", u"MemoryMappedIOPortSpace"}, {u"PalCode", u"PalCode"},
    {u"Persistent", u"Persistent"},
};

// The pages of one memory type above the named ones; a list kept in type
// order.
struct OtherMemoryTypeTotal {
  LIST_LINK Link;
  UINT32 Type;
  UINT64 Pages;
};

// Adds to the node of this type or inserts a new one. FALSE means that no memory was left, and the
// list is then unchanged.
BOOLEAN AddOther(LIST_LINK *List, UINT32 Type, UINT64 Pages) {
  LIST_LINK *Link = GetFirstNode(List);
  for (; !IsListEnd(List, Link); Link = GetNodeAfter(List, Link)) {
    auto *Node = BASE_CR(Link, OtherMemoryTypeTotal, Link);
    if (Node->Type == Type) {
      Node->Pages += Pages;
      return TRUE;
    }
    // The first larger type marks the place to insert: with 20 and 40 in the list, 30 stops at 40
    // and goes before it.
    if (Node->Type > Type) {
      break;
    }
  }
  auto *Node = (OtherMemoryTypeTotal *)AllocateClearedPool(sizeof(OtherMemoryTypeTotal));
  if (Node == nullptr) {
    return FALSE;
  }
  Node->Type = Type;
  Node->Pages = Pages;
  // Before the first node of a larger type (or at the end).
  Node->Link.ForwardLink = Link;
  // Link->BackLink is needed here and in the next step, so it is overwritten last. At the end of
  // the list Link is the head, whose BackLink is the last node, and the same steps append.
  Node->Link.BackLink = Link->BackLink;
  Link->BackLink->ForwardLink = &Node->Link;
  Link->BackLink = &Node->Link;
  return TRUE;
}

}  // namespace

SHELL_STATUS EFIAPI MemMapCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  if (Options.Count() > 1) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // Called with size 0 just to learn the size needed.
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  PoolBuffer<UINT8> Map;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // Allocating the buffer can itself add descriptors to the map, so the second call gets some
    // room to spare.
    Size += 1024;
    Map.Reset((UINT8 *)AllocateClearedPool(Size));
    Status = Map ? gBS->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map.Get(), &Key, &DescriptorSize, &Version)
                 : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_GET_FAILED), kCommand);
    return SHELL_ACCESS_DENIED;
  }
  const BOOLEAN Sfo = Options.Has(u"-sfo");
  if (Sfo) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_SFO_HEADER), kCommand);
  } else {
    DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_HEAD));
  }
  UINT64 Pages[kNamedTypes] = {};
  LIST_LINK Others;
  InitListHead(&Others);
  UINT64 OtherPages = 0;
  // Steps by the size the firmware reports, which may be larger than the structure known here;
  // stepping by sizeof would then read misplaced fields.
  for (UINTN Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    auto *Descriptor = (EFI_MEMORY_DESCRIPTOR *)(Map.Get() + Offset);
    // The end address is inclusive: 2 pages from 0x1000 end at 0x2FFF.
    UINT64 End = Descriptor->PhysicalStart + Descriptor->NumberOfPages * EFI_PAGE_SIZE - 1;
    if (Descriptor->Type < kNamedTypes) {
      if (Sfo) {
        DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_ITEM_SFO), kNames[Descriptor->Type].Long,
                     Descriptor->PhysicalStart, End, Descriptor->NumberOfPages, Descriptor->Attribute);
      } else {
        DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_ITEM), kNames[Descriptor->Type].Short, Descriptor->PhysicalStart,
                     End, Descriptor->NumberOfPages, Descriptor->Attribute);
      }
      Pages[Descriptor->Type] += Descriptor->NumberOfPages;
    } else {
      // With -sfo these descriptors get no line of their own, but their pages still count.
      if (!Sfo) {
        DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_ITEM_OTHER), Descriptor->Type, Descriptor->PhysicalStart, End,
                     Descriptor->NumberOfPages, Descriptor->Attribute);
      }
      OtherPages += Descriptor->NumberOfPages;
      // When the node cannot be made the listing goes on. OtherPages already holds the pages, so
      // the total stays complete.
      if (!AddOther(&Others, Descriptor->Type, Descriptor->NumberOfPages)) {
        Result = SHELL_OUT_OF_RESOURCES;
      }
    }
  }
  UINT64 Total = OtherPages;
  for (UINT32 Type = 0; Type < kNamedTypes; Type++) {
    // Reserved, unusable and memory-mapped ranges are listed but kept out of the total.
    if (Type != EfiReservedMemoryType && Type != EfiUnusableMemory && Type != EfiMemoryMappedIO &&
        Type != EfiMemoryMappedIOPortSpace) {
      Total += Pages[Type];
    }
  }
  auto B = [](UINT64 PageCount) { return PageCount * EFI_PAGE_SIZE; };
  if (!Sfo) {
    // The arguments follow the order of the placeholders in the string, not the type numbers;
    // types 7 and 14 come last.
    DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_SUMM), Pages[0], B(Pages[0]), Pages[1], B(Pages[1]), Pages[2],
                 B(Pages[2]), Pages[3], B(Pages[3]), Pages[4], B(Pages[4]), Pages[5], B(Pages[5]), Pages[6],
                 B(Pages[6]), Pages[9], B(Pages[9]), Pages[10], B(Pages[10]), Pages[11], B(Pages[11]), Pages[12],
                 B(Pages[12]), Pages[13], B(Pages[13]), Pages[7], B(Pages[7]), Pages[14], B(Pages[14]));
    for (LIST_LINK *Link = GetFirstNode(&Others); !IsListEnd(&Others, Link); Link = GetNodeAfter(&Others, Link)) {
      auto *Node = BASE_CR(Link, OtherMemoryTypeTotal, Link);
      DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_SUMM_OTHER), Node->Type, Node->Pages, B(Node->Pages));
    }
    // A page is 4 KB, so 256 pages make 1 MB: 512 pages print as 2.
    DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_SUMM_TOTAL), Total / 256, B(Total));
  } else {
    DEBUG1_PRINT(STRING_TOKEN(STR_MEMMAP_LIST_SUMM_SFO), B(Total), B(Pages[0]), B(Pages[3]), B(Pages[4]),
                 B(Pages[5]), B(Pages[6]), B(Pages[1]), B(Pages[2]), B(Pages[7]), B(Pages[11]), B(Pages[12]),
                 B(Pages[8]), B(Pages[9]), B(Pages[10]), B(Pages[13]), B(Pages[14]));
  }
  // Each node is unlinked before it is freed, so the head never points to released memory.
  while (!IsListEmpty(&Others)) {
    LIST_LINK *Link = GetFirstNode(&Others);
    RemoveListEntry(Link);
    ReleasePool(BASE_CR(Link, OtherMemoryTypeTotal, Link));
  }
  return Result;
}
