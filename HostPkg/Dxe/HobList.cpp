// The HOB list: hand-off HOB first, GUID HOBs, end-of-list HOB last. The
// hand-off HOB describes the list's own memory: the list from its bottom,
// the free room between its end and the top.
#include <HostHobList.h>

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace host {

// The list's room is mapped rather than taken from the heap and cleared: a
// run uses a few hundred bytes of it, and each page cleared costs a fault.
HobList::HobList(EFI_BOOT_MODE BootMode)
    : Storage_(static_cast<uint64_t *>(
          mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
  if (Storage_ == MAP_FAILED) {
    throw std::bad_alloc();
  }
  auto *HandOff = this->HandOff();
  HandOff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  HandOff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  HandOff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  HandOff->BootMode = BootMode;
  const auto Bottom = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Storage_);
  HandOff->EfiMemoryBottom = Bottom;
  HandOff->EfiMemoryTop = Bottom + kCapacity;
  HandOff->EfiFreeMemoryTop = Bottom + kCapacity;
  Close(sizeof(EFI_HOB_HANDOFF_INFO_TABLE));
}

HobList::~HobList() { munmap(Storage_, kCapacity); }

void HobList::Close(size_t Offset) {
  auto *Bytes = reinterpret_cast<uint8_t *>(Storage_);
  EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(Bytes + Offset, &End, sizeof End);
  EndOffset_ = Offset;
  auto *HandOff = this->HandOff();
  HandOff->EfiEndOfHobList = HandOff->EfiMemoryBottom + Offset;
  HandOff->EfiFreeMemoryBottom = HandOff->EfiEndOfHobList + sizeof End;
}

VOID *HobList::AddGuidHob(const EFI_GUID &Name, const VOID *Data, UINT16 Size) {
  const size_t Length = ALIGN_VALUE(sizeof(EFI_HOB_GUID_TYPE) + Size, 8);
  if (Length > MAX_UINT16 || EndOffset_ + Length + sizeof(EFI_HOB_GENERIC_HEADER) > kCapacity) {
    return nullptr;
  }
  auto *Bytes = reinterpret_cast<uint8_t *>(Storage_) + EndOffset_;
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Bytes);
  Hob->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Hob->Header.HobLength = static_cast<UINT16>(Length);
  Hob->Header.Reserved = 0;
  Hob->Name = Name;
  if (Size != 0) {
    std::memcpy(Bytes + sizeof(EFI_HOB_GUID_TYPE), Data, Size);
  }
  Close(EndOffset_ + Length);
  return Bytes + sizeof(EFI_HOB_GUID_TYPE);
}

}  // namespace host
