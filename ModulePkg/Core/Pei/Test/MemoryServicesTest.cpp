// Memory services: HOBs at the bottom of the free range, pool as HOBs, pages
// from the top once permanent memory is known.
#include "PeiFixture.h"

namespace kindra_test {
namespace {

// Drives the foundation's memory calls through the services table and then checks the handoff HOB
// that Phit() returns, since its end-of-list and free-memory fields are the state these calls
// share. HOBs and pool extend the list upward. Page requests are refused until InstallPeiMemory
// has run, so the page test makes that call between its first request and the later ones.
class MemoryServices : public PeiFixture {
 protected:
  EFI_STATUS Pages(EFI_MEMORY_TYPE Type, UINTN Count, EFI_PHYSICAL_ADDRESS *Memory) {
    return (*Services())->AllocatePages(Services(), Type, Count, Memory);
  }
};

TEST_F(MemoryServices, HobsAreRoundedAndTheListStaysClosed) {
  EXPECT_EQ(EFI_HOB_TYPE_HANDOFF, Phit()->Header.HobType);
  EXPECT_EQ(56u, Phit()->Header.HobLength);
  EXPECT_EQ(9u, Phit()->Version);
  // Taken before the call, because CreateHob puts the new HOB where the end marker stood and moves
  // this field on.
  UINT64 End = Phit()->EfiEndOfHobList;
  VOID *Hob = nullptr;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->CreateHob(Services(), 0x8000, 10, &Hob));
  EXPECT_EQ(End, reinterpret_cast<UINT64>(Hob));
  auto *Header = static_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
  // The length is rounded up to a multiple of 8, so 10 becomes 16 and the next header stays
  // aligned.
  EXPECT_EQ(16u, Header->HobLength);
  EXPECT_EQ(End + 16, Phit()->EfiEndOfHobList);
  EXPECT_EQ(EFI_HOB_TYPE_END_OF_HOB_LIST, reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(End + 16)->HobType);
  // The end marker is itself an 8-byte header, so free memory starts 8 bytes past it.
  EXPECT_EQ(Phit()->EfiEndOfHobList + 8, Phit()->EfiFreeMemoryBottom);
  // A HOB that could never be stepped over is refused.
  EXPECT_EQ(EFI_INVALID_PARAMETER, (*Services())->CreateHob(Services(), 0x8000, 0, &Hob));
  // HobLength has 16 bits: 0xFFF9 rounded up to 8 would be 0x10000, which no longer fits.
  EXPECT_EQ(EFI_INVALID_PARAMETER, (*Services())->CreateHob(Services(), 0x8000, 0xFFF9, &Hob));
}

TEST_F(MemoryServices, PoolIsLimitedToOneHob) {
  VOID *Buffer = nullptr;
  // 65520 bytes plus the 8-byte header make 0xFFF8, the largest multiple of 8 a HOB length can
  // hold; one byte more fails below.
  EXPECT_EQ(EFI_SUCCESS, (*Services())->AllocatePool(Services(), 65520, &Buffer));
  EXPECT_EQ(EFI_HOB_TYPE_MEMORY_POOL, (static_cast<EFI_HOB_GENERIC_HEADER *>(Buffer) - 1)->HobType);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, (*Services())->AllocatePool(Services(), 65521, &Buffer));
}

TEST_F(MemoryServices, AFullHobListIsReported) {
  VOID *Buffer = nullptr;
  // Half of the temporary RAM is the heap: two full pools do not fit in it
  // together with the PPI database.
  ASSERT_EQ(EFI_SUCCESS, (*Services())->AllocatePool(Services(), 65520, &Buffer));
  ASSERT_EQ(EFI_OUT_OF_RESOURCES, (*Services())->AllocatePool(Services(), 65520, &Buffer));
  EXPECT_NE(std::string::npos, Debug().find("PeiCreateHob fail: Length - 0x0000FFF8\n"));
  EXPECT_EQ(1u, Vm.DebuggerWaits);
}

TEST_F(MemoryServices, PagesComeFromInstalledMemoryOnly) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EXPECT_EQ(EFI_NOT_AVAILABLE_YET, Pages(EfiBootServicesData, 1, &Memory));

  // 16 pages of permanent memory (from the test's RAM, upper half).
  EFI_PHYSICAL_ADDRESS Begin = reinterpret_cast<UINT64>(Ram) + 0x20000;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPeiMemory(Services(), Begin, 0x10000));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Pages(EfiConventionalMemory, 1, &Memory));
  // 16 pages less room for the allocation HOB: 15 can be had.
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Pages(EfiBootServicesData, 16, &Memory));
  EXPECT_NE(std::string::npos, Debug().find("AllocatePages failed: No 0x10 Pages is available.\n"
                                            "There is only left 0xF pages memory resource to be allocated.\n"));
  ASSERT_EQ(EFI_SUCCESS, Pages(EfiBootServicesData, 15, &Memory));
  // Pages are cut from the top: Begin + 0x10000 less 15 * 0x1000 leaves Begin + 0x1000.
  EXPECT_EQ(Begin + 0x1000, Memory);
  // The allocation is recorded in a 48-byte HOB, the last one before the end marker.
  auto *Hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION *>(Phit()->EfiEndOfHobList - 48);
  EXPECT_EQ(EFI_HOB_TYPE_MEMORY_ALLOCATION, Hob->Header.HobType);
  EXPECT_EQ(Memory, Hob->AllocDescriptor.MemoryBaseAddress);
  EXPECT_EQ(15u * 4096, Hob->AllocDescriptor.MemoryLength);
  EXPECT_EQ(EfiBootServicesData, Hob->AllocDescriptor.MemoryType);
}

TEST_F(MemoryServices, PermanentMemoryIsInstalledOnce) {
  EFI_PHYSICAL_ADDRESS Begin = reinterpret_cast<UINT64>(Ram) + 0x20000;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPeiMemory(Services(), Begin, 0x10000));
  // Zero here ties the single wait counted below to the second call.
  EXPECT_EQ(0u, Vm.DebuggerWaits);
  EXPECT_NE(EFI_SUCCESS, (*Services())->InstallPeiMemory(Services(), Begin, 0x10000));
  EXPECT_NE(std::string::npos, Debug().find("ERROR: PeiInstallPeiMemory is called more than once!\n"));
  EXPECT_EQ(1u, Vm.DebuggerWaits);
  EXPECT_EQ(0x10000u, Private.InstalledMemoryLength);
}

TEST_F(MemoryServices, BootModeLivesInThePhit) {
  // Starts at a value other than the expected mode, so the check passes only if the service wrote
  // to it.
  EFI_BOOT_MODE Mode = 0xFF;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->GetBootMode(Services(), &Mode));
  EXPECT_EQ(BOOT_WITH_FULL_CONFIGURATION, Mode);
  ASSERT_EQ(EFI_SUCCESS, (*Services())->SetBootMode(Services(), BOOT_ON_S3_RESUME));
  EXPECT_EQ(BOOT_ON_S3_RESUME, Phit()->BootMode);
  EXPECT_EQ(EFI_INVALID_PARAMETER, (*Services())->GetBootMode(Services(), nullptr));
}

}  // namespace
}  // namespace kindra_test
