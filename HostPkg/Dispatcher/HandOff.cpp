// The DXE phase's hand-off: what the HOB list that the PEI phase built says
// about the machine's memory and volumes, read within the memory the machine
// has, each HOB within its own length.
#include <HostDxePhase.h>

#include <Pi/PiHob.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

using Range = std::pair<uint64_t, uint64_t>;  // [first, second)

// A list longer than this is taken to be broken.
constexpr size_t kMaxHobs = 100000;

// The block must fit in one range; two adjacent ranges are not joined. Comparing differences
// instead of Address + Size keeps a huge Size from wrapping round. For [0x1000, 0x3000), address
// 0x2000 with size 0x1000 passes, as 0x1000 <= 0x2000 - 0x1000.
bool Inside(const std::vector<Range> &Mapped, uint64_t Address, uint64_t Size) {
  return std::any_of(Mapped.begin(), Mapped.end(), [&](const Range &R) {
    return Address >= R.first && Size <= R.second - R.first && Address - R.first <= R.second - R.first - Size;
  });
}

// The parts of [Base, End) that none of Taken covers.
std::vector<Range> Subtract(uint64_t Base, uint64_t End, const std::vector<PlatformOptions::MemoryRange> &Taken) {
  std::vector<Range> Parts{{Base, End}};
  for (const auto &T : Taken) {
    std::vector<Range> Next;
    for (const Range &P : Parts) {
      const uint64_t TEnd = T.Base + T.Size;
      if (TEnd <= P.first || T.Base >= P.second) {
        Next.push_back(P);
        continue;
      }
      // Both tests can hold, which splits the part: [0x1000, 0x5000) less [0x2000, 0x3000) leaves
      // [0x1000, 0x2000) and [0x3000, 0x5000). When neither holds, the part is covered and
      // vanishes.
      if (T.Base > P.first) {
        Next.push_back({P.first, T.Base});
      }
      if (TEnd < P.second) {
        Next.push_back({TEnd, P.second});
      }
    }
    Parts = std::move(Next);
  }
  return Parts;
}

// Takes [Base, Base + Size), whole pages, inside the RAM, where nothing
// taken before lies, as Type.
void Take(DxeHandOff &HandOff, uint64_t Base, uint64_t Size, EFI_MEMORY_TYPE Type) {
  if (Size == 0 || Base + Size < Base) {
    return;
  }
  // Rounds outwards, so a page used only in part is taken whole: base 0x1800 with size 0x1000
  // becomes [0x1000, 0x3000).
  const uint64_t First = Base & ~uint64_t(EFI_PAGE_MASK);
  const uint64_t End = (Base + Size + EFI_PAGE_MASK) & ~uint64_t(EFI_PAGE_MASK);
  for (const auto &Ram : HandOff.Ram) {
    const uint64_t From = std::max(First, Ram.Base), To = std::min(End, Ram.Base + Ram.Size);
    if (From >= To) {
      continue;
    }
    // Pages already taken keep their first type, so the order of the calls to Take decides.
    // Subtract returns a list of its own, which lets the loop append to Taken.
    for (const Range &Part : Subtract(From, To, HandOff.Taken)) {
      HandOff.Taken.push_back({Part.first, Part.second - Part.first, Type});
    }
  }
}

}  // namespace

// Walks the list once to collect RAM, allocations and volumes, and works out the taken pages only
// after the RAM is settled. On false, Error says why and HandOff may be partly filled.
bool ReadDxeHandOff(const void *HobList, const std::vector<Range> &Mapped, DxeHandOff &HandOff, std::string &Error) {
  HandOff = {};
  HandOff.HobList = HobList;
  auto Address = reinterpret_cast<uintptr_t>(HobList);
  EFI_HOB_HANDOFF_INFO_TABLE Phit;
  if (HobList == nullptr || !Inside(Mapped, Address, sizeof Phit)) {
    Error = "the HOB list lies outside the machine's memory";
    return false;
  }
  std::memcpy(&Phit, HobList, sizeof Phit);
  if (Phit.Header.HobType != EFI_HOB_TYPE_HANDOFF || Phit.Header.HobLength < sizeof Phit) {
    Error = "the HOB list does not begin with a phase hand-off HOB";
    return false;
  }
  HandOff.BootMode = Phit.BootMode;
  std::vector<EFI_HOB_MEMORY_ALLOCATION> Allocations;
  bool Ended = false;
  // Each early break leaves Ended false, so a list that is cut off, damaged or too long ends in
  // the same error after the loop.
  for (size_t Count = 0; Count < kMaxHobs; Count++) {
    EFI_HOB_GENERIC_HEADER Header;
    if (!Inside(Mapped, Address, sizeof Header)) {
      break;
    }
    std::memcpy(&Header, reinterpret_cast<const void *>(Address), sizeof Header);
    if (Header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      Ended = true;
      break;
    }
    // A length below the header's, zero included, would keep the walk from reaching a next HOB.
    // Checking the full length here lets the cases below copy their structures after comparing
    // HobLength alone.
    if (Header.HobLength < sizeof Header || !Inside(Mapped, Address, Header.HobLength)) {
      break;
    }
    const auto *At = reinterpret_cast<const void *>(Address);
    switch (Header.HobType) {
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        EFI_HOB_RESOURCE_DESCRIPTOR R;
        // This break leaves only the switch: a HOB too short for its type is skipped and the walk
        // goes on.
        if (Header.HobLength < sizeof R) {
          break;
        }
        std::memcpy(&R, At, sizeof R);
        if (R.ResourceType != EFI_RESOURCE_SYSTEM_MEMORY || R.PhysicalStart + R.ResourceLength < R.PhysicalStart) {
          break;
        }
        // Whole pages of it that the machine has.
        const uint64_t First = (R.PhysicalStart + EFI_PAGE_MASK) & ~uint64_t(EFI_PAGE_MASK);
        // RAM rounds inwards, unlike Take: start 0x1800 with length 0x2000 yields only [0x2000,
        // 0x3000). A piece without a whole page gives End <= First and adds nothing.
        const uint64_t End = (R.PhysicalStart + R.ResourceLength) & ~uint64_t(EFI_PAGE_MASK);
        for (const Range &M : Mapped) {
          const uint64_t From = std::max(First, M.first), To = std::min(End, M.second);
          if (From < To) {
            HandOff.Ram.push_back({From, To - From, EfiConventionalMemory});
          }
        }
        break;
      }
      case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
        EFI_HOB_MEMORY_ALLOCATION A;
        if (Header.HobLength >= sizeof A) {
          std::memcpy(&A, At, sizeof A);
          // Held back because Take claims pages only inside HandOff.Ram, which is not complete
          // until the walk ends.
          Allocations.push_back(A);
        }
        break;
      }
      case EFI_HOB_TYPE_FV: {
        EFI_HOB_FIRMWARE_VOLUME V;
        if (Header.HobLength >= sizeof V) {
          std::memcpy(&V, At, sizeof V);
          HandOff.Volumes.emplace_back(V.BaseAddress, V.Length);
        }
        break;
      }
      default:
        break;
    }
    Address += Header.HobLength;
  }
  if (!Ended) {
    Error = "the HOB list has no end-of-list HOB within the machine's memory";
    return false;
  }
  // The overlap check below looks only at the last range kept, so it depends on this order.
  std::sort(HandOff.Ram.begin(), HandOff.Ram.end(),
            [](const auto &Left, const auto &Right) { return Left.Base < Right.Base; });
  // Overlapping resources would be RAM twice: keep what the first gave.
  std::vector<PlatformOptions::MemoryRange> Ram;
  for (const auto &Each : HandOff.Ram) {
    if (!Ram.empty() && Each.Base < Ram.back().Base + Ram.back().Size) {
      continue;
    }
    Ram.push_back(Each);
  }
  HandOff.Ram = std::move(Ram);
  if (HandOff.Ram.empty()) {
    Error = "the HOB list describes no system memory that the machine has";
    return false;
  }
  // Allocations go first so that their own memory types win over the broad EfiBootServicesData
  // claims that follow.
  for (const auto &A : Allocations) {
    Take(HandOff, A.AllocDescriptor.MemoryBaseAddress, A.AllocDescriptor.MemoryLength,
         A.AllocDescriptor.MemoryType);
  }
  // The PEI phase's own memory: the list with its pool below the free
  // room, what it allocated above.
  Take(HandOff, Phit.EfiMemoryBottom, Phit.EfiFreeMemoryBottom - Phit.EfiMemoryBottom, EfiBootServicesData);
  // The room between EfiFreeMemoryBottom and EfiFreeMemoryTop is not claimed here and stays free
  // unless another HOB takes it.
  Take(HandOff, Phit.EfiFreeMemoryTop, Phit.EfiMemoryTop - Phit.EfiFreeMemoryTop, EfiBootServicesData);
  // A volume that is mapped but lies outside the RAM is accepted; Take then claims nothing for it.
  for (const auto &[Base, Length] : HandOff.Volumes) {
    if (!Inside(Mapped, Base, Length)) {
      Error = "a firmware volume of the HOB list lies outside the machine's memory";
      return false;
    }
    Take(HandOff, Base, Length, EfiBootServicesData);
  }
  if (HandOff.Volumes.empty()) {
    Error = "the HOB list names no firmware volume for the DXE phase";
    return false;
  }
  return true;
}

// Meant for a HandOff that ReadDxeHandOff filled with success. HobList is passed on as a bare
// pointer, so the list's memory must stay mapped while Options is in use. The volumes are not
// copied; they remain in HandOff.
void ApplyDxeHandOff(const DxeHandOff &HandOff, PlatformOptions &Options) {
  Options.Ram = HandOff.Ram;
  Options.Taken = HandOff.Taken;
  Options.HobList = HandOff.HobList;
  Options.BootMode = HandOff.BootMode;
}

}  // namespace host
