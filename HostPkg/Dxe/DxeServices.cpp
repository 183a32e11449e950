// The DXE services table: the memory and I/O space maps and the dispatcher,
// with the services that change the maps answering EFI_UNSUPPORTED.
#include <HostCrc32.h>
#include <HostDxeServices.h>
#include <HostMachineException.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// Builds a DXE services table whose plain C entry points forward the space-map queries to a
// DxeServices object through gLive. No memory map is cached: each query rebuilds it from the boot
// services' GetMemoryMap, sorts it and fills the holes, so the answer follows the current
// allocations. A descriptor lookup searches that same list, while a map request copies it into a
// pool buffer. I/O space is one fixed descriptor. gLive is the shared state: the constructor
// points it at the newest object and the destructor puts the previous one back, so a query through
// the table needs a live object.
DxeServices *gLive = nullptr;

constexpr uint64_t kPageSize = 4096;
// Ports 0 to 0xFFFF, the whole x86 I/O port range.
constexpr uint64_t kIoSpaceSize = 0x10000;

// How a memory-map entry's type shows in the memory space map.
EFI_GCD_MEMORY_TYPE GcdType(UINT32 Type) {
  switch (Type) {
    case EfiReservedMemoryType:
    case EfiUnusableMemory:
    case EfiPalCode:
      return EfiGcdMemoryTypeReserved;
    case EfiMemoryMappedIO:
    case EfiMemoryMappedIOPortSpace:
      return EfiGcdMemoryTypeMemoryMappedIo;
    case EfiPersistentMemory:
      return EfiGcdMemoryTypePersistent;
    case EfiUnacceptedMemoryType:
      return EfiGcdMemoryTypeUnaccepted;
    // Loader, boot services, runtime, ACPI and free memory all end here, as does any type value
    // not named above.
    default:
      return EfiGcdMemoryTypeSystemMemory;
  }
}

// Copies Count descriptors into a pool buffer for the caller.
template <typename Descriptor>
EFI_STATUS ReturnMap(const char *Service, EFI_BOOT_SERVICES *BootServices, const std::vector<Descriptor> &Map,
                     UINTN *Count, Descriptor **Out) {
  VOID *Buffer = nullptr;
  // The buffer becomes the caller's, to be released with FreePool. Callers pass at least one
  // descriptor, so the size is never zero.
  EFI_STATUS Status = BootServices->AllocatePool(EfiBootServicesData, Map.size() * sizeof(Descriptor), &Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Map.data(), Map.size() * sizeof(Descriptor));
  // Both outputs are written only once the copy is complete; when the allocation fails they keep
  // their old values.
  WriteToCaller<UINTN>(Service, Count, Map.size());
  WriteToCaller(Service, Out, static_cast<Descriptor *>(Buffer));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AddMemorySpace(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
// Returns without touching the in/out base address, so the caller must go by the status.
EFI_STATUS EFIAPI AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                      EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RemoveMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                  EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI FreeIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RemoveIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }

// The table holds plain function pointers with no object argument, hence these forwarders through
// gLive.
EFI_STATUS EFIAPI GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                           EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) {
  return gLive->GetMemorySpaceDescriptor(BaseAddress, Descriptor);
}
EFI_STATUS EFIAPI GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map) {
  return gLive->GetMemorySpaceMap(NumberOfDescriptors, Map);
}
EFI_STATUS EFIAPI GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress, EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) {
  return gLive->GetIoSpaceDescriptor(BaseAddress, Descriptor);
}
EFI_STATUS EFIAPI GetIoSpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **Map) {
  return gLive->GetIoSpaceMap(NumberOfDescriptors, Map);
}

// No firmware volumes, so never a driver to dispatch, schedule or trust.
EFI_STATUS EFIAPI Dispatch() { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Schedule(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI Trust(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI ProcessFirmwareVolume(CONST VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }

}  // namespace

DxeServices::DxeServices(EFI_BOOT_SERVICES *BootServices) : BootServices_(BootServices) {
  Table_.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  Table_.Hdr.Revision = DXE_SERVICES_REVISION;
  Table_.Hdr.HeaderSize = sizeof Table_;
  Table_.AddMemorySpace = AddMemorySpace;
  Table_.AllocateMemorySpace = AllocateMemorySpace;
  Table_.FreeMemorySpace = FreeMemorySpace;
  Table_.RemoveMemorySpace = RemoveMemorySpace;
  // The qualified name picks the free function: inside the constructor the bare name would find
  // the member of the same name, which does not fit a plain function pointer. The other three
  // getters need the same.
  Table_.GetMemorySpaceDescriptor = ::host::GetMemorySpaceDescriptor;
  Table_.SetMemorySpaceAttributes = SetMemorySpaceAttributes;
  Table_.GetMemorySpaceMap = ::host::GetMemorySpaceMap;
  Table_.AddIoSpace = AddIoSpace;
  Table_.AllocateIoSpace = AllocateIoSpace;
  Table_.FreeIoSpace = FreeIoSpace;
  Table_.RemoveIoSpace = RemoveIoSpace;
  Table_.GetIoSpaceDescriptor = ::host::GetIoSpaceDescriptor;
  Table_.GetIoSpaceMap = ::host::GetIoSpaceMap;
  Table_.Dispatch = Dispatch;
  Table_.Schedule = Schedule;
  Table_.Trust = Trust;
  Table_.ProcessFirmwareVolume = ProcessFirmwareVolume;
  Table_.SetMemorySpaceCapabilities = SetMemorySpaceCapabilities;
  // Comes after all other table fields are set, because the checksum covers them; a later change
  // to any field would make it stale.
  Table_.Hdr.CRC32 = Crc32(&Table_, sizeof Table_);
  Previous_ = gLive;
  gLive = this;
}

// Objects nest: with A built and then B, destroying B makes A answer again. An object that is not
// the current one leaves gLive alone.
DxeServices::~DxeServices() {
  if (gLive == this) {
    gLive = Previous_;
  }
}

// Fills Map with descriptors that cover the address space from 0 to the limit in order, without
// holes or overlaps. Returns false, with Map untouched, when the memory map can't be read.
bool DxeServices::MemorySpace(std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> &Map) const {
  // Read the memory map, growing the buffer until it fits.
  std::vector<uint8_t> Buffer;
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EFI_STATUS Status;
  do {
    // The first pass offers room for four descriptors. A too-small answer puts the needed size in
    // Size, and the next pass adds four more as slack in case the map grows between calls.
    Buffer.resize(Size + 4 * sizeof(EFI_MEMORY_DESCRIPTOR));
    Size = Buffer.size();
    Status = BootServices_->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key,
                                         &DescriptorSize, &Version);
  } while (Status == EFI_BUFFER_TOO_SMALL);
  // A smaller stride would make the copies below read into the next entry, and a zero one would
  // divide by zero.
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return false;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Entries(Size / DescriptorSize);
  for (size_t Index = 0; Index < Entries.size(); Index++) {
    // Steps by the reported DescriptorSize, which may be larger than the structure; the extra
    // bytes of each entry are dropped.
    std::memcpy(&Entries[Index], Buffer.data() + Index * DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  }
  // GetMemoryMap promises no address order, and the walk below only moves forward: a low entry met
  // after a higher one would be taken as overlapped and lost.
  std::sort(Entries.begin(), Entries.end(), [](const auto &Left, const auto &Right) {
    return Left.PhysicalStart < Right.PhysicalStart;
  });
  // Entries in address order, the gaps between them non-existent.
  const uint64_t Limit = uint64_t(1) << kMemoryAddressBits;
  uint64_t Next = 0;
  Map.clear();
  for (const auto &Entry : Entries) {
    // Next is the end of what is already covered, so an overlap goes to the earlier entry. With
    // two pages at 0x1000 and two at 0x2000, the first covers 0x1000 to 0x3000, and the second
    // starts at 0x3000 and keeps only its last page.
    const uint64_t Start = std::max<uint64_t>(Entry.PhysicalStart, Next);
    const uint64_t End = std::min<uint64_t>(Entry.PhysicalStart + Entry.NumberOfPages * kPageSize, Limit);
    if (Start >= End) {
      continue;  // Overlapped by an earlier entry, or beyond the space.
    }
    if (Start > Next) {
      Map.push_back({Next, Start - Next, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr});
    }
    // The entry's attributes serve as capabilities in full and as current attributes without the
    // runtime bit. Neighbours of the same type are not merged.
    Map.push_back({Start, End - Start, Entry.Attribute, Entry.Attribute & ~EFI_MEMORY_RUNTIME,
                   GcdType(Entry.Type), nullptr, nullptr});
    Next = End;
  }
  // Closes the space up to the limit; with no entries at all this single descriptor spans
  // everything.
  if (Next < Limit) {
    Map.push_back({Next, Limit - Next, 0, 0, EfiGcdMemoryTypeNonExistent, nullptr, nullptr});
  }
  return true;
}

EFI_STATUS DxeServices::GetMemorySpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **Map) const {
  if (NumberOfDescriptors == nullptr || Map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Space;
  if (!MemorySpace(Space)) {
    return EFI_DEVICE_ERROR;
  }
  return ReturnMap("GetMemorySpaceMap", BootServices_, Space, NumberOfDescriptors, Map);
}

EFI_STATUS DxeServices::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                                 EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Descriptor) const {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Space;
  if (!MemorySpace(Space)) {
    return EFI_DEVICE_ERROR;
  }
  for (const auto &Each : Space) {
    // The first test keeps the unsigned subtraction from wrapping, and comparing the offset with
    // the length avoids computing an end address that could overflow.
    if (BaseAddress >= Each.BaseAddress && BaseAddress - Each.BaseAddress < Each.Length) {
      WriteToCaller("GetMemorySpaceDescriptor", Descriptor, Each);
      return EFI_SUCCESS;
    }
  }
  // Reached only for addresses at or above the limit, since the map covers everything below; a
  // hole is found as a non-existent descriptor with EFI_SUCCESS.
  return EFI_NOT_FOUND;
}

EFI_STATUS DxeServices::GetIoSpaceMap(UINTN *NumberOfDescriptors, EFI_GCD_IO_SPACE_DESCRIPTOR **Map) const {
  if (NumberOfDescriptors == nullptr || Map == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // One descriptor for all ports with no owner, since nothing here can allocate or split I/O
  // space.
  const std::vector<EFI_GCD_IO_SPACE_DESCRIPTOR> Space = {{0, kIoSpaceSize, EfiGcdIoTypeIo, nullptr, nullptr}};
  return ReturnMap("GetIoSpaceMap", BootServices_, Space, NumberOfDescriptors, Map);
}

EFI_STATUS DxeServices::GetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS BaseAddress,
                                             EFI_GCD_IO_SPACE_DESCRIPTOR *Descriptor) const {
  if (Descriptor == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Port 0xFFFF still gets the descriptor; 0x10000 is the first address not found.
  if (BaseAddress >= kIoSpaceSize) {
    return EFI_NOT_FOUND;
  }
  WriteToCaller("GetIoSpaceDescriptor", Descriptor, EFI_GCD_IO_SPACE_DESCRIPTOR{0, kIoSpaceSize, EfiGcdIoTypeIo, nullptr, nullptr});
  return EFI_SUCCESS;
}

}  // namespace host
