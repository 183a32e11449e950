// Memory services: pool from the host heap, pages from anonymous mappings,
// both by memory type; the memory map of the page allocations; refusal of
// double frees and foreign pointers; the leak report.
#include "BootServicesInternal.h"

#include <HostMachineException.h>

#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace host {

namespace {

// The memory map's descriptor stride: larger than the structure, as the
// standard allows, so that code which assumes sizeof(EFI_MEMORY_DESCRIPTOR)
// instead of DescriptorSize is caught.
constexpr UINTN kDescriptorSize = sizeof(EFI_MEMORY_DESCRIPTOR) + sizeof(UINT64);

// How far below a maximum address AllocateMaxAddress looks, and in what steps.
constexpr uint64_t kMaxAddressProbeStep = 1ULL << 20;
constexpr int kMaxAddressProbes = 4096;

// How many of the latest pool frees FreePool remembers to name a double free.
constexpr size_t kRecentFrees = 4096;

// Pool blocks of at least this size are known to the caller-memory checks
// by their whole range, so that a pointer into one (a fill taken from the
// middle of a line of blanks) needs no question to the kernel; the others
// are known by their start, which is what most callers hand a service.
constexpr UINTN kKnownRangeSize = 1024;

const char *MemoryTypeName(UINT32 Type) {
  static const char *const Names[] = {
      "EfiReservedMemoryType", "EfiLoaderCode",          "EfiLoaderData",
      "EfiBootServicesCode",   "EfiBootServicesData",    "EfiRuntimeServicesCode",
      "EfiRuntimeServicesData", "EfiConventionalMemory", "EfiUnusableMemory",
      "EfiACPIReclaimMemory",  "EfiACPIMemoryNVS",       "EfiMemoryMappedIO",
      "EfiMemoryMappedIOPortSpace", "EfiPalCode",        "EfiPersistentMemory",
      "EfiUnacceptedMemoryType"};
  if (Type < sizeof(Names) / sizeof(Names[0])) {
    return Names[Type];
  }
  return Type >= MEMORY_TYPE_OS_RESERVED_MIN ? "OS-defined type" : "OEM-defined type";
}

// Whether pool or pages may be of this type.
bool AllocatableType(UINT32 Type) {
  if (Type >= EfiMaxMemoryType && Type < MEMORY_TYPE_OEM_RESERVED_MIN) {
    return false;
  }
  return Type != EfiConventionalMemory && Type != EfiPersistentMemory && Type != EfiUnacceptedMemoryType;
}

// The end of the live block of the active pool from the heap that begins at
// Start, or 0: the caller-memory checks need not ask the kernel about it
// (strings and buffers a caller hands the services are mostly pool).
uintptr_t PoolBlockEnd(uintptr_t Start) {
  BootServices *Active = BootServices::ActiveOrNull();
  return Active != nullptr ? Active->PoolBlockEnd(Start) : 0;
}

bool CodeType(UINT32 Type) {
  return Type == EfiLoaderCode || Type == EfiBootServicesCode || Type == EfiRuntimeServicesCode;
}

UINT64 AttributesOf(UINT32 Type) {
  UINT64 Attributes = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;
  if (Type == EfiRuntimeServicesCode || Type == EfiRuntimeServicesData) {
    Attributes |= EFI_MEMORY_RUNTIME;
  }
  return Attributes;
}

// Maps Size bytes at exactly Address; false when that range is taken.
bool MapAt(uint64_t Address, uint64_t Size, int Protection) {
  void *Want = reinterpret_cast<void *>(static_cast<uintptr_t>(Address));
  void *Got = mmap(Want, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (Got == MAP_FAILED) {
    return false;
  }
  if (Got != Want) {  // a kernel that takes the flag as a hint
    munmap(Got, Size);
    return false;
  }
  return true;
}

// Puts pages of the RAM reservation in use with the given access, as fresh
// zero pages.
// Pages of RAM that the phase before mapped (Adopted) are the machine's and
// keep what they hold; only their protection changes.
bool CommitRam(uint64_t Address, uint64_t Size, int Protection, bool Adopted) {
  void *Want = reinterpret_cast<void *>(static_cast<uintptr_t>(Address));
  if (Adopted) {
    return mprotect(Want, Size, Protection) == 0;
  }
  return mmap(Want, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == Want;
}

// Gives pages back to the RAM reservation: their contents go, the range
// stays reserved.
void ReleaseRam(uint64_t Address, uint64_t Size) {
  void *At = reinterpret_cast<void *>(static_cast<uintptr_t>(Address));
  mmap(At, Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
}

// The free runs of one RAM range (what no allocation takes), in address
// order.
std::vector<std::pair<uint64_t, uint64_t>> FreeRunsOf(const std::map<uint64_t, PageBlock> &Pages, uint64_t Base,
                                                      uint64_t Size) {
  std::vector<std::pair<uint64_t, uint64_t>> Free;
  const uint64_t End = Base + Size;
  uint64_t Next = Base;
  for (auto It = Pages.upper_bound(Base); It != Pages.begin();) {
    --It;  // an allocation that starts below the RAM and reaches into it
    Next = std::max(Next, std::min(End, It->first + (It->second.Pages << EFI_PAGE_SHIFT)));
    break;
  }
  for (auto It = Pages.lower_bound(Base); It != Pages.end() && It->first < End; ++It) {
    if (It->first > Next) {
      Free.emplace_back(Next, It->first - Next);
    }
    Next = std::max(Next, std::min(End, It->first + (It->second.Pages << EFI_PAGE_SHIFT)));
  }
  if (Next < End) {
    Free.emplace_back(Next, End - Next);
  }
  return Free;
}

EFI_STATUS EFIAPI EntryAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                     EFI_PHYSICAL_ADDRESS *Memory) {
  return BootServices::Active().AllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI EntryFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return BootServices::Active().FreePages(Memory, Pages);
}
EFI_STATUS EFIAPI EntryGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                    UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  return BootServices::Active().GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}
EFI_STATUS EFIAPI EntryAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  CallerSlot<VOID *> Slot("AllocatePool", Buffer);
  return BootServices::Active().AllocatePool(PoolType, Size, Slot.Get());
}
EFI_STATUS EFIAPI EntryFreePool(VOID *Buffer) { return BootServices::Active().FreePool(Buffer); }

}  // namespace

void FillMemoryEntries(EFI_BOOT_SERVICES &Table) {
  Table.AllocatePages = EntryAllocatePages;
  Table.FreePages = EntryFreePages;
  Table.GetMemoryMap = EntryGetMemoryMap;
  Table.AllocatePool = EntryAllocatePool;
  Table.FreePool = EntryFreePool;
  SetKnownMemorySource(PoolBlockEnd);
}

// Allocates pool of PoolType, 8-byte aligned (the heap gives 16).
EFI_STATUS BootServices::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  State &S = *S_;
  if (Buffer == nullptr || !AllocatableType(PoolType)) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  if (S.Tpl > TPL_NOTIFY) {
    S.Fault("AllocatePool called at TPL " + std::to_string(S.Tpl) + ", above TPL_NOTIFY");
    return EFI_UNSUPPORTED;
  }
  if (PoolType == EfiReservedMemoryType && !S.Ram.empty()) {
    // Reserved memory outlives the firmware: it is taken from the machine's
    // pages, where the memory map shows it and it stays put.
    const uint64_t Pages = EFI_SIZE_TO_PAGES(Size == 0 ? 1 : Size);
    EFI_PHYSICAL_ADDRESS Address = 0;
    const EFI_STATUS Status = AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Address);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    S.Pool.Put(Address, PoolBlock{Size, PoolType, S.NextSequence++, Pages});
    *Buffer = reinterpret_cast<VOID *>(Address);
    return EFI_SUCCESS;
  }
  if (Size > S.MemoryLimit - S.BytesInUse || S.BytesInUse > S.MemoryLimit) {
    return EFI_OUT_OF_RESOURCES;
  }
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  uintptr_t Key = reinterpret_cast<uintptr_t>(Block);
  S.Pool.Put(Key, PoolBlock{Size, PoolType, S.NextSequence++});
  if (Size >= kKnownRangeSize) {
    AddKnownMemory(Block, Size, true);
  }
  S.BytesInUse += Size;
  S.MapKey++;
  *Buffer = Block;
  return EFI_SUCCESS;
}

// Frees pool; a pointer that AllocatePool did not return, or returned and
// saw freed, is refused with EFI_INVALID_PARAMETER.
EFI_STATUS BootServices::FreePool(VOID *Buffer) {
  State &S = *S_;
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  uintptr_t Key = reinterpret_cast<uintptr_t>(Buffer);
  const PoolBlock *Found = S.Pool.Find(Key);
  if (Found == nullptr) {
    char Text[96];
    std::snprintf(Text, sizeof Text, "FreePool of %p, %s", Buffer,
                  std::find(S.RecentFrees.begin(), S.RecentFrees.end(), Key) != S.RecentFrees.end()
                      ? "which was freed before"
                      : "which AllocatePool did not return");
    S.Fault(Text);
    return EFI_INVALID_PARAMETER;
  }
  if (S.Tpl > TPL_NOTIFY) {
    S.Fault("FreePool called at TPL " + std::to_string(S.Tpl) + ", above TPL_NOTIFY");
    return EFI_UNSUPPORTED;
  }
  const uint64_t Pages = Found->Pages;
  if (Pages == 0) {
    S.BytesInUse -= Found->Size;
    if (Found->Size >= kKnownRangeSize) {
      ForgetKnownMemory(Buffer, Found->Size);
    }
  }
  S.Pool.Remove(Key);
  if (S.RecentFrees.size() < kRecentFrees) {
    S.RecentFrees.push_back(Key);
  } else {
    S.RecentFrees[S.NextRecentFree] = Key;
    S.NextRecentFree = (S.NextRecentFree + 1) % kRecentFrees;
  }
  S.MapKey++;
  if (Pages != 0) {
    return FreePages(Key, Pages);
  }
  std::free(Buffer);
  return EFI_SUCCESS;
}

// Allocates whole pages: anywhere, below a maximum address or at an address.
EFI_STATUS BootServices::AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                       EFI_PHYSICAL_ADDRESS *Memory) {
  State &S = *S_;
  if (Memory == nullptr || static_cast<UINT32>(Type) >= MaxAllocateType || !AllocatableType(MemoryType) ||
      Pages == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (S.Tpl > TPL_NOTIFY) {
    S.Fault("AllocatePages called at TPL " + std::to_string(S.Tpl) + ", above TPL_NOTIFY");
    return EFI_UNSUPPORTED;
  }
  if (Pages > (S.MemoryLimit >> EFI_PAGE_SHIFT)) {
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t Size = static_cast<uint64_t>(Pages) << EFI_PAGE_SHIFT;
  if (Size > S.MemoryLimit - S.BytesInUse || S.BytesInUse > S.MemoryLimit) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Pages of the machine's RAM are writable and executable whatever their
  // type, as firmware without memory protection maps them (loaders run code
  // they put in data pages); elsewhere only code types execute.
  int Protection = PROT_READ | PROT_WRITE | (!S.Ram.empty() || CodeType(MemoryType) ? PROT_EXEC : 0);
  // The caller's address, read once (any alignment).
  const EFI_PHYSICAL_ADDRESS Requested =
      Type == AllocateAnyPages ? 0 : ReadFromCaller<EFI_PHYSICAL_ADDRESS>("AllocatePages", Memory);
  uint64_t Address = 0;
  if (!S.Ram.empty()) {
    // From the machine's RAM: at the address asked for when it is free, else
    // the highest free run that fits (below the maximum address).
    const auto Free = S.FreeRam();
    if (Type == AllocateAddress) {
      if ((Requested & EFI_PAGE_MASK) != 0) {
        return EFI_INVALID_PARAMETER;
      }
      const uint64_t Want = Requested;
      const bool Fits = std::any_of(Free.begin(), Free.end(), [&](const auto &Run) {
        return Want >= Run.first && Want - Run.first <= Run.second && Run.second - (Want - Run.first) >= Size;
      });
      if (!Fits) {
        return EFI_NOT_FOUND;
      }
      Address = Want;
    } else {
      const uint64_t Limit = Type == AllocateMaxAddress ? Requested : MAX_UINT64;
      bool Found = false;
      for (auto Run = Free.rbegin(); Run != Free.rend() && !Found; ++Run) {
        const uint64_t Last = std::min(Run->first + Run->second - 1, Limit);
        if (Last < Run->first || Last - Run->first + 1 < Size) {
          continue;
        }
        Address = (Last + 1 - Size) & ~static_cast<uint64_t>(EFI_PAGE_MASK);
        Found = Address >= Run->first;
      }
      if (!Found) {
        return Type == AllocateMaxAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
      }
    }
    const bool Adopted = std::any_of(S.Ram.begin(), S.Ram.end(), [Address](const State::RamRange &R) {
      return R.Adopted && Address >= R.Base && Address - R.Base < R.Size;
    });
    if (!CommitRam(Address, Size, Protection, Adopted)) {
      return EFI_OUT_OF_RESOURCES;
    }
  } else if (Type == AllocateAddress) {
    if ((Requested & EFI_PAGE_MASK) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    if (Requested == 0 || Requested + Size < Requested || !MapAt(Requested, Size, Protection)) {
      return EFI_NOT_FOUND;
    }
    Address = Requested;
  } else {
    void *Got = mmap(nullptr, Size, Protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Got == MAP_FAILED) {
      return EFI_OUT_OF_RESOURCES;
    }
    Address = reinterpret_cast<uintptr_t>(Got);
    if (Type == AllocateMaxAddress && Address + Size - 1 > Requested) {
      munmap(Got, Size);
      // Look for a free range that ends at or below the maximum, from the
      // top down.
      uint64_t Limit = Requested;
      if (Limit < Size) {
        return EFI_NOT_FOUND;
      }
      uint64_t Candidate = (Limit - Size + 1) & ~static_cast<uint64_t>(EFI_PAGE_MASK);
      Address = 0;
      for (int Probe = 0; Probe < kMaxAddressProbes && Candidate >= kMaxAddressProbeStep; Probe++) {
        if (MapAt(Candidate, Size, Protection)) {
          Address = Candidate;
          break;
        }
        Candidate -= kMaxAddressProbeStep;
      }
      if (Address == 0) {
        return EFI_NOT_FOUND;
      }
    }
  }
  S.Pages[Address] = PageBlock{Pages, MemoryType, S.NextSequence++};
  S.BytesInUse += Size;
  S.MapKey++;
  WriteToCaller<EFI_PHYSICAL_ADDRESS>("AllocatePages", Memory, Address);
  return EFI_SUCCESS;
}

// Frees pages that AllocatePages returned, all of one allocation or a part.
EFI_STATUS BootServices::FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  State &S = *S_;
  if ((Memory & EFI_PAGE_MASK) != 0 || Pages == 0 || Pages > (MAX_UINT64 >> EFI_PAGE_SHIFT)) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t Size = static_cast<uint64_t>(Pages) << EFI_PAGE_SHIFT;
  auto Found = S.Pages.upper_bound(Memory);
  if (Found == S.Pages.begin()) {
    S.Fault("FreePages of pages that AllocatePages did not return");
    return EFI_NOT_FOUND;
  }
  --Found;
  uint64_t Start = Found->first;
  uint64_t End = Start + (Found->second.Pages << EFI_PAGE_SHIFT);
  if (Memory + Size < Memory || Memory + Size > End) {
    S.Fault("FreePages of pages that AllocatePages did not return (or freed before)");
    return EFI_NOT_FOUND;
  }
  if (S.Tpl > TPL_NOTIFY) {
    S.Fault("FreePages called at TPL " + std::to_string(S.Tpl) + ", above TPL_NOTIFY");
    return EFI_UNSUPPORTED;
  }
  PageBlock Block = Found->second;
  S.Pages.erase(Found);
  if (Memory > Start) {
    S.Pages[Start] = PageBlock{(Memory - Start) >> EFI_PAGE_SHIFT, Block.Type, Block.Sequence};
  }
  if (Memory + Size < End) {
    S.Pages[Memory + Size] = PageBlock{(End - Memory - Size) >> EFI_PAGE_SHIFT, Block.Type, Block.Sequence};
  }
  S.GiveBack(Memory, Size);
  S.BytesInUse -= Size;
  S.MapKey++;
  return EFI_SUCCESS;
}

// Copies the memory map: the page allocations, the RAM that is free as
// conventional memory and the described ranges, ordered by address,
// neighbours of one type merged. Pool comes from the host heap and has no
// place in it.
EFI_STATUS BootServices::GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                      UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  constexpr const char *kService = "GetMemoryMap";
  State &S = *S_;
  if (MemoryMapSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_MEMORY_DESCRIPTOR> Entries = S.DescribedRanges;
  for (const auto &[Address, Block] : S.Pages) {
    Entries.push_back(EFI_MEMORY_DESCRIPTOR{static_cast<UINT32>(Block.Type), Address, 0, Block.Pages,
                                            AttributesOf(Block.Type)});
  }
  if (!S.Ram.empty()) {
    for (const auto &[Start, Length] : S.FreeRam()) {
      Entries.push_back(EFI_MEMORY_DESCRIPTOR{EfiConventionalMemory, Start, 0, Length >> EFI_PAGE_SHIFT,
                                              AttributesOf(EfiConventionalMemory)});
    }
  }
  std::sort(Entries.begin(), Entries.end(), [](const EFI_MEMORY_DESCRIPTOR &Left, const EFI_MEMORY_DESCRIPTOR &Right) {
    return Left.PhysicalStart < Right.PhysicalStart;
  });
  std::vector<EFI_MEMORY_DESCRIPTOR> Map;
  for (const EFI_MEMORY_DESCRIPTOR &Entry : Entries) {
    if (!Map.empty()) {
      EFI_MEMORY_DESCRIPTOR &Last = Map.back();
      if (Last.Type == Entry.Type && Last.Attribute == Entry.Attribute &&
          Last.PhysicalStart + (Last.NumberOfPages << EFI_PAGE_SHIFT) == Entry.PhysicalStart) {
        Last.NumberOfPages += Entry.NumberOfPages;
        continue;
      }
    }
    Map.push_back(Entry);
  }
  const UINTN Needed = Map.size() * kDescriptorSize;
  if (DescriptorSize != nullptr) {
    WriteToCaller<UINTN>(kService, DescriptorSize, kDescriptorSize);
  }
  if (DescriptorVersion != nullptr) {
    WriteToCaller<UINT32>(kService, DescriptorVersion, EFI_MEMORY_DESCRIPTOR_VERSION);
  }
  if (ReadFromCaller(kService, MemoryMapSize) < Needed) {
    WriteToCaller(kService, MemoryMapSize, Needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (MemoryMap == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<UINT8> Out(Needed, 0);
  for (size_t Index = 0; Index < Map.size(); Index++) {
    std::memcpy(Out.data() + Index * kDescriptorSize, &Map[Index], sizeof Map[Index]);
  }
  CopyToCaller(kService, MemoryMap, Out.data(), Out.size());
  WriteToCaller(kService, MemoryMapSize, Needed);
  if (MapKey != nullptr) {
    WriteToCaller<UINTN>(kService, MapKey, S.MapKey);
  }
  return EFI_SUCCESS;
}

uint64_t BootServices::AllocationMark() const { return S_->NextSequence; }

UINTN BootServices::MapKey() const { return S_->MapKey; }

void BootServices::SetMemoryLimit(uint64_t Bytes) { S_->MemoryLimit = Bytes; }

// The live allocations made at or after the mark, oldest first.
std::vector<MemoryAllocation> BootServices::Outstanding(uint64_t SinceMark) const {
  std::vector<MemoryAllocation> Result;
  S_->Pool.ForEach([&](uintptr_t Address, const PoolBlock &Block) {
    if (Block.Sequence >= SinceMark && Block.Pages == 0) {  // pool in pages is listed as its pages
      Result.push_back({MemoryAllocation::Kind::Pool, Block.Type, Address, Block.Size, Block.Sequence});
    }
  });
  for (const auto &[Address, Block] : S_->Pages) {
    if (Block.Sequence >= SinceMark) {
      Result.push_back(
          {MemoryAllocation::Kind::Pages, Block.Type, Address, Block.Pages << EFI_PAGE_SHIFT, Block.Sequence});
    }
  }
  std::sort(Result.begin(), Result.end(), [](const MemoryAllocation &Left, const MemoryAllocation &Right) {
    return Left.Sequence != Right.Sequence ? Left.Sequence < Right.Sequence : Left.Address < Right.Address;
  });
  return Result;
}

std::string BootServices::LeakReport(uint64_t SinceMark) const {
  std::string Report;
  for (const MemoryAllocation &Leak : Outstanding(SinceMark)) {
    char Line[160];
    std::snprintf(Line, sizeof Line, "leak: %s of %" PRIu64 " bytes of %s at 0x%" PRIx64 " (allocation #%" PRIu64 ")\n",
                  Leak.What == MemoryAllocation::Kind::Pool ? "pool" : "pages", Leak.Size, MemoryTypeName(Leak.Type),
                  Leak.Address, Leak.Sequence);
    Report += Line;
  }
  return Report;
}

VOID *BootServices::State::AllocateReturnedPool(size_t Size) {
  VOID *Buffer = nullptr;
  if (Self->AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) {
    return nullptr;
  }
  return Buffer;
}

void BootServices::State::ReleaseAllMemory() {
  Pool.ForEach([](uintptr_t Address, const PoolBlock &Block) {
    if (Block.Pages == 0) {  // else in the machine's pages
      if (Block.Size >= kKnownRangeSize) {
        ForgetKnownMemory(reinterpret_cast<void *>(Address), Block.Size);
      }
      std::free(reinterpret_cast<void *>(Address));
    }
  });
  Pool.Clear();
  for (auto &[Address, Block] : Pages) {
    GiveBack(Address, Block.Pages << EFI_PAGE_SHIFT);
  }
  Pages.clear();
  BytesInUse = 0;
  for (const RamRange &Range : Ram) {
    if (!Range.Adopted) {
      munmap(reinterpret_cast<void *>(static_cast<uintptr_t>(Range.Base)), Range.Size);
    }
  }
  Ram.clear();
}

std::vector<std::pair<uint64_t, uint64_t>> BootServices::State::FreeRam() const {
  std::vector<std::pair<uint64_t, uint64_t>> Free;
  for (const RamRange &Range : Ram) {
    const auto Runs = FreeRunsOf(Pages, Range.Base, Range.Size);
    Free.insert(Free.end(), Runs.begin(), Runs.end());
  }
  return Free;
}

void BootServices::State::GiveBack(uint64_t Address, uint64_t Size) {
  for (const RamRange &Range : Ram) {
    if (Address >= Range.Base && Address - Range.Base < Range.Size) {
      // Adopted RAM is the machine's: it stays mapped for its owner and
      // keeps what it holds, as RAM does (a warm reset finds it there).
      if (!Range.Adopted) {
        ReleaseRam(Address, Size);
      }
      return;
    }
  }
  munmap(reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), Size);
}

uint64_t BootServices::UseMachineRam(uint64_t Base, uint64_t Size) {
  State &S = *S_;
  if (!S.Ram.empty() || Size == 0 || ((Base | Size) & EFI_PAGE_MASK) != 0) {
    return S.Ram.empty() ? 0 : S.Ram.front().Base;
  }
  constexpr int kReserve = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  void *Want = reinterpret_cast<void *>(static_cast<uintptr_t>(Base));
  void *Got = mmap(Want, Size, PROT_NONE, kReserve | MAP_FIXED_NOREPLACE, -1, 0);
  if (Got != MAP_FAILED && Got != Want) {
    munmap(Got, Size);
    Got = MAP_FAILED;
  }
  if (Got == MAP_FAILED) {
    // Taken (another machine of this process, say): the RAM lies elsewhere.
    Got = mmap(nullptr, Size, PROT_NONE, kReserve, -1, 0);
  }
  if (Got == MAP_FAILED) {
    return 0;
  }
  S.Ram.push_back({reinterpret_cast<uintptr_t>(Got), Size, false});
  S.MapKey++;
  return S.Ram.front().Base;
}

bool BootServices::AdoptMachineRam(uint64_t Base, uint64_t Size) {
  State &S = *S_;
  if (Size == 0 || ((Base | Size) & EFI_PAGE_MASK) != 0 || Base + Size < Base) {
    return false;
  }
  for (const State::RamRange &Range : S.Ram) {
    if (Base < Range.Base + Range.Size && Range.Base < Base + Size) {
      return false;
    }
  }
  const auto At = std::find_if(S.Ram.begin(), S.Ram.end(), [Base](const State::RamRange &R) { return R.Base > Base; });
  S.Ram.insert(At, {Base, Size, true});
  S.MapKey++;
  return true;
}

bool BootServices::TakeMachinePages(uint64_t Base, uint64_t Pages, EFI_MEMORY_TYPE Type) {
  State &S = *S_;
  const uint64_t Size = Pages << EFI_PAGE_SHIFT;
  if (Pages == 0 || (Base & EFI_PAGE_MASK) != 0 || Pages > (MAX_UINT64 >> EFI_PAGE_SHIFT) || Base + Size < Base) {
    return false;
  }
  const auto Free = S.FreeRam();
  const bool Fits = std::any_of(Free.begin(), Free.end(), [&](const auto &Run) {
    return Base >= Run.first && Base - Run.first <= Run.second && Run.second - (Base - Run.first) >= Size;
  });
  if (!Fits) {
    return false;
  }
  S.Pages[Base] = PageBlock{Pages, Type, S.NextSequence++};
  S.BytesInUse += Size;
  S.MapKey++;
  return true;
}

void BootServices::DescribeMemory(EFI_MEMORY_TYPE Type, uint64_t Base, uint64_t Pages, uint64_t Attributes) {
  S_->DescribedRanges.push_back(EFI_MEMORY_DESCRIPTOR{static_cast<UINT32>(Type), Base, 0, Pages, Attributes});
  S_->MapKey++;
}

uintptr_t BootServices::PoolBlockEnd(uintptr_t Start) const {
  const PoolBlock *Block = S_->Pool.Find(Start);
  return Block != nullptr && Block->Pages == 0 ? Start + Block->Size : 0;
}

bool BootServices::OwnsMemory(uint64_t Address, uint64_t Size) const {
  const State &S = *S_;
  if (Address + Size < Address) {
    return false;
  }
  auto Page = S.Pages.upper_bound(Address);
  if (Page != S.Pages.begin()) {
    --Page;
    if (Address + Size <= Page->first + (Page->second.Pages << EFI_PAGE_SHIFT)) {
      return true;
    }
  }
  bool Inside = false;
  S.Pool.ForEach([&](uintptr_t Start, const PoolBlock &Block) {
    Inside = Inside || (Address >= Start && Address + Size <= Start + Block.Size);
  });
  return Inside;
}

}  // namespace host
