// Pool and pages by memory type, the memory map, refused frees and the leak
// report.
#include "BootServicesFixture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace host::test {
namespace {

using MemoryServices = BootServicesTest;

TEST_F(MemoryServices, PoolTypesAreCheckedAndBuffersUsable) {
  struct Case {
    UINT32 Type;
    EFI_STATUS Expected;
  } const Cases[] = {
      {EfiBootServicesData, EFI_SUCCESS},       {EfiRuntimeServicesData, EFI_SUCCESS},
      {EfiLoaderData, EFI_SUCCESS},             {EfiACPIReclaimMemory, EFI_SUCCESS},
      {MEMORY_TYPE_OEM_RESERVED_MIN, EFI_SUCCESS}, {MEMORY_TYPE_OS_RESERVED_MIN, EFI_SUCCESS},
      {EfiConventionalMemory, EFI_INVALID_PARAMETER}, {EfiPersistentMemory, EFI_INVALID_PARAMETER},
      {EfiMaxMemoryType, EFI_INVALID_PARAMETER}, {0x6FFFFFFF, EFI_INVALID_PARAMETER},
  };
  for (const Case &C : Cases) {
    VOID *Buffer = reinterpret_cast<VOID *>(1);
    EXPECT_EQ(C.Expected, Bt->AllocatePool(static_cast<EFI_MEMORY_TYPE>(C.Type), 24, &Buffer)) << C.Type;
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(Buffer) % 8);
      std::memset(Buffer, 0xA5, 24);
      EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Buffer));
    }
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->AllocatePool(EfiBootServicesData, 8, nullptr));
}

TEST_F(MemoryServices, DoubleFreesAndForeignPointersAreRefused) {
  VOID *Buffer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 32, &Buffer));
  int OnStack = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(&OnStack));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(static_cast<UINT8 *>(Buffer) + 8));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Buffer));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(Buffer));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(nullptr));
  ASSERT_EQ(3u, Bs.Faults().size());
  EXPECT_NE(std::string::npos, Bs.Faults()[2].find("freed before"));
  EXPECT_NE(std::string::npos, Bs.Faults()[0].find("did not return"));

  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePages(Pages + 1, 1));
  EXPECT_EQ(EFI_NOT_FOUND, Bt->FreePages(Pages, 3));
  EXPECT_EQ(EFI_NOT_FOUND, Bt->FreePages(reinterpret_cast<uintptr_t>(&OnStack) & ~0xFFFull, 1));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Pages, 2));
  EXPECT_EQ(EFI_NOT_FOUND, Bt->FreePages(Pages, 2));
}

// The memory map of a machine: the RAM that is free as conventional memory,
// the allocations carved from it, described ranges as they are; pages at an
// address or below a maximum come from the RAM or are refused.
TEST_F(MemoryServices, PagesAreCarvedFromTheMachinesRamAndTheMapCoversIt) {
  constexpr uint64_t kRam = 64ULL << 20;
  const uint64_t Base = Bs.UseMachineRam(0x20000000, kRam);
  ASSERT_NE(Base, 0u);
  Bs.DescribeMemory(EfiReservedMemoryType, 0x80000000, 0x10000, EFI_MEMORY_UC);
  struct Entry {
    UINT32 Type;
    uint64_t Start, Pages;
    bool operator==(const Entry &) const = default;
  };
  const auto Map = [&] {
    std::vector<uint8_t> Buffer(64 * 64);
    UINTN Size = Buffer.size(), Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    EXPECT_EQ(EFI_SUCCESS, Bt->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.data()), &Key,
                                            &DescriptorSize, &Version));
    std::vector<Entry> Entries;
    for (UINTN At = 0; At < Size; At += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR D;
      std::memcpy(&D, Buffer.data() + At, sizeof D);
      if (D.Type != EfiReservedMemoryType || D.PhysicalStart == 0x80000000) {
        Entries.push_back({D.Type, D.PhysicalStart, D.NumberOfPages});
      }
    }
    return Entries;
  };
  const uint64_t RamPages = kRam >> EFI_PAGE_SHIFT;
  const Entry Reserved = {EfiReservedMemoryType, 0x80000000, 0x10000};
  const auto Sorted = [](std::vector<Entry> Entries) {
    std::sort(Entries.begin(), Entries.end(), [](const Entry &L, const Entry &R) { return L.Start < R.Start; });
    return Entries;
  };
  EXPECT_EQ(Map(), Sorted({{EfiConventionalMemory, Base, RamPages}, Reserved}));

  // At an address: inside the RAM and free, else refused.
  EFI_PHYSICAL_ADDRESS At = Base + 0x100000;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAddress, EfiLoaderData, 4, &At));
  EXPECT_EQ(At, Base + 0x100000);
  std::memset(reinterpret_cast<void *>(At), 0x5A, 4 * EFI_PAGE_SIZE);
  struct Refused {
    EFI_PHYSICAL_ADDRESS Address;
    UINTN Pages;
    EFI_STATUS Expected;
  } const Refusals[] = {
      {Base + 0x100000, 1, EFI_NOT_FOUND},          // taken
      {Base + 0xFF000, 2, EFI_NOT_FOUND},           // runs into what is taken
      {Base + kRam - 0x1000, 2, EFI_NOT_FOUND},     // runs past the RAM
      {Base - 0x1000, 1, EFI_NOT_FOUND},            // below the RAM
      {Base + 0x100800, 1, EFI_INVALID_PARAMETER},  // not page-aligned
  };
  for (const Refused &R : Refusals) {
    EFI_PHYSICAL_ADDRESS Address = R.Address;
    EXPECT_EQ(R.Expected, Bt->AllocatePages(AllocateAddress, EfiLoaderData, R.Pages, &Address)) << std::hex << R.Address;
  }
  EXPECT_EQ(Map(), Sorted({{EfiConventionalMemory, Base, 0x100},
                           {EfiLoaderData, Base + 0x100000, 4},
                           {EfiConventionalMemory, Base + 0x104000, RamPages - 0x104},
                           Reserved}));

  // Below a maximum: the highest free pages that end at or below it.
  EFI_PHYSICAL_ADDRESS Below = Base + 0x1FFFFF;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &Below));
  EXPECT_EQ(Below, Base + 0x1FE000);
  EFI_PHYSICAL_ADDRESS TooLow = Base + 0x1000;
  EXPECT_EQ(EFI_NOT_FOUND, Bt->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 2, &TooLow));
  // Anywhere: the top of the RAM, as firmware allocates.
  EFI_PHYSICAL_ADDRESS Any = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAnyPages, EfiBootServicesCode, 3, &Any));
  EXPECT_EQ(Any, Base + kRam - 3 * EFI_PAGE_SIZE);
  EFI_PHYSICAL_ADDRESS Huge = 0;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Bt->AllocatePages(AllocateAnyPages, EfiBootServicesData, RamPages, &Huge));

  // Freed pages are conventional memory again, and fresh when taken again.
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Below, 2));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Any, 3));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(At, 4));
  EXPECT_EQ(Map(), Sorted({{EfiConventionalMemory, Base, RamPages}, Reserved}));
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAddress, EfiLoaderData, 1, &At));
  EXPECT_EQ(0, *reinterpret_cast<volatile uint8_t *>(At));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(At, 1));
}

// The record of frees is bounded: a free from long ago is still refused, and
// a double free just after thousands of other frees is still named one.
TEST_F(MemoryServices, FreesStayRefusedAfterManyOthers) {
  VOID *Old = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 40, &Old));
  ASSERT_EQ(EFI_SUCCESS, Bt->FreePool(Old));
  for (int Round = 0; Round < 10000; Round++) {
    VOID *Buffer = nullptr;
    ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 16 + Round % 64, &Buffer));
    ASSERT_EQ(EFI_SUCCESS, Bt->FreePool(Buffer));
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(Old));
  VOID *Recent = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 24, &Recent));
  ASSERT_EQ(EFI_SUCCESS, Bt->FreePool(Recent));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(Recent));
  ASSERT_EQ(2u, Bs.Faults().size());
  EXPECT_NE(std::string::npos, Bs.Faults()[1].find("freed before"));
}

// Thousands of live blocks, freed in a scrambled order: each is known until
// it is freed and refused after, and the live ones are listed exactly.
TEST_F(MemoryServices, EveryLiveBlockIsKnownUntilFreedInAnyOrder) {
  const uint64_t Mark = Bs.AllocationMark();
  std::vector<VOID *> Blocks(3000);
  for (size_t Index = 0; Index < Blocks.size(); Index++) {
    ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 8 + Index % 40, &Blocks[Index]));
  }
  std::vector<size_t> Order(Blocks.size());
  for (size_t Index = 0; Index < Order.size(); Index++) {
    Order[Index] = (Index * 1237) % Order.size();  // 1237 is prime to 3000: every index once
  }
  for (size_t Step = 0; Step < Order.size(); Step++) {
    if (Step == Order.size() / 2) {
      EXPECT_EQ(Order.size() - Step, Bs.Outstanding(Mark).size());
    }
    VOID *Block = Blocks[Order[Step]];
    EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(static_cast<uint8_t *>(Block) + 8)) << Step;
    ASSERT_EQ(EFI_SUCCESS, Bt->FreePool(Block)) << Step;
    EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->FreePool(Block)) << Step;
  }
  EXPECT_TRUE(Bs.Outstanding(Mark).empty());
}

TEST_F(MemoryServices, PagesAreFreedInPartsAndPlacedAsAsked) {
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAnyPages, EfiLoaderData, 4, &Pages));
  EXPECT_EQ(0u, Pages & EFI_PAGE_MASK);
  std::memset(reinterpret_cast<void *>(Pages), 1, 4 * EFI_PAGE_SIZE);
  // The middle two pages, then each end.
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Pages + EFI_PAGE_SIZE, 2));
  EXPECT_EQ(EFI_NOT_FOUND, Bt->FreePages(Pages + EFI_PAGE_SIZE, 1));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Pages + 3 * EFI_PAGE_SIZE, 1));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Pages, 1));

  EFI_PHYSICAL_ADDRESS Below4G = BASE_4GB - 1;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 3, &Below4G));
  EXPECT_LE(Below4G + 3 * EFI_PAGE_SIZE - 1, BASE_4GB - 1);
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Below4G, 3));

  // The address just freed can be had again exactly.
  EFI_PHYSICAL_ADDRESS Exact = Below4G;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &Exact));
  EXPECT_EQ(Below4G, Exact);
  EFI_PHYSICAL_ADDRESS Again = Below4G;
  EXPECT_EQ(EFI_NOT_FOUND, Bt->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &Again));
  EFI_PHYSICAL_ADDRESS Unaligned = Below4G + 12;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->AllocatePages(AllocateAddress, EfiReservedMemoryType, 1, &Unaligned));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Exact, 1));

  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->AllocatePages(MaxAllocateType, EfiLoaderData, 1, &Pages));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->AllocatePages(AllocateAnyPages, EfiConventionalMemory, 1, &Pages));
}

TEST_F(MemoryServices, MemoryMapIsProbedAndListsThePages) {
  EFI_PHYSICAL_ADDRESS Code = 0;
  EFI_PHYSICAL_ADDRESS Data = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAnyPages, EfiRuntimeServicesCode, 2, &Code));
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &Data));

  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(EFI_BUFFER_TOO_SMALL, Bt->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version));
  EXPECT_GE(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  EXPECT_EQ(0u, Size % DescriptorSize);
  EXPECT_EQ(EFI_MEMORY_DESCRIPTOR_VERSION, Version);
  std::vector<UINT8> Map(Size);
  ASSERT_EQ(EFI_SUCCESS, Bt->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key,
                                          &DescriptorSize, &Version));
  bool SawCode = false;
  bool SawData = false;
  for (size_t Offset = 0; Offset < Size; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    std::memcpy(&Descriptor, Map.data() + Offset, sizeof Descriptor);
    if (Descriptor.PhysicalStart == Code) {
      SawCode = Descriptor.Type == EfiRuntimeServicesCode && Descriptor.NumberOfPages == 2 &&
                (Descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0;
    }
    if (Descriptor.PhysicalStart == Data) {
      SawData = Descriptor.Type == EfiBootServicesData && Descriptor.NumberOfPages == 1;
    }
  }
  EXPECT_TRUE(SawCode);
  EXPECT_TRUE(SawData);

  // Any allocation changes the key.
  VOID *Buffer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 1, &Buffer));
  EXPECT_NE(Key, Bs.MapKey());
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Buffer));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Code, 2));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Data, 1));
}

TEST_F(MemoryServices, LeakReportNamesWhatWasNotFreedSinceAMark) {
  VOID *Before = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 10, &Before));
  uint64_t Mark = Bs.AllocationMark();
  VOID *Kept = nullptr;
  VOID *Freed = nullptr;
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiRuntimeServicesData, 100, &Kept));
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 5, &Freed));
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAnyPages, EfiLoaderCode, 1, &Pages));
  ASSERT_EQ(EFI_SUCCESS, Bt->FreePool(Freed));

  std::vector<MemoryAllocation> Leaks = Bs.Outstanding(Mark);
  ASSERT_EQ(2u, Leaks.size());
  EXPECT_EQ(MemoryAllocation::Kind::Pool, Leaks[0].What);
  EXPECT_EQ(100u, Leaks[0].Size);
  EXPECT_EQ(MemoryAllocation::Kind::Pages, Leaks[1].What);
  std::string Report = Bs.LeakReport(Mark);
  EXPECT_NE(std::string::npos, Report.find("pool of 100 bytes of EfiRuntimeServicesData"));
  EXPECT_NE(std::string::npos, Report.find("pages of 4096 bytes of EfiLoaderCode"));
  EXPECT_EQ(3u, Bs.Outstanding().size());

  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Kept));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Pages, 1));
  EXPECT_EQ("", Bs.LeakReport(Mark));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Before));
}

TEST_F(MemoryServices, LimitsAndLevelsRefuseAllocations) {
  Bs.SetMemoryLimit(3 * EFI_PAGE_SIZE);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Bt->AllocatePages(AllocateAnyPages, EfiBootServicesData, 4, &Pages));
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePages(AllocateAnyPages, EfiBootServicesData, 3, &Pages));
  VOID *Buffer = nullptr;
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Bt->AllocatePool(EfiBootServicesData, 1, &Buffer));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePages(Pages, 3));

  EFI_TPL Old = Bt->RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->AllocatePool(EfiBootServicesData, 1, &Buffer));
  Bt->RestoreTPL(Old);
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 1, &Buffer));
  EXPECT_EQ(EFI_SUCCESS, Bt->FreePool(Buffer));
}

}  // namespace
}  // namespace host::test
