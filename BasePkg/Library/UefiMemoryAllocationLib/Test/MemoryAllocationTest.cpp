// Pool and pages through the boot services.
#include "SupportLibFixture.h"

#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <vector>

namespace {

// Checks the pool and page helpers against the boot services' own record of live allocations.
// TypeOf looks a buffer up among the allocations made since the fixture's mark, which shows both
// the memory type used and whether a buffer has been freed. Memory limits force allocations to
// fail, and the assertion texts show which checks fired.
class MemoryAllocation : public test::SupportLibTest {
 protected:
  // The type of the live allocation at Buffer.
  EFI_MEMORY_TYPE TypeOf(VOID *Buffer) {
    for (const host::MemoryAllocation &Each : Boot.Outstanding(Mark)) {
      if (Each.Address == (uint64_t)(UINTN)Buffer) {
        return Each.Type;
      }
    }
    // No live allocation starts at Buffer. This value lies past the standard memory types, so it
    // can stand for "freed".
    return EfiMaxMemoryType;
  }
};

TEST_F(MemoryAllocation, PoolIsBootServicesData) {
  VOID *Plain = AllocateBootPool(24);
  VOID *Cleared = AllocateClearedPool(24);
  VOID *Typed = AllocatePoolOfType(EfiRuntimeServicesData, 24);
  ASSERT_NE(Plain, nullptr);
  EXPECT_EQ(TypeOf(Plain), EfiBootServicesData);
  EXPECT_EQ(TypeOf(Cleared), EfiBootServicesData);
  EXPECT_EQ(TypeOf(Typed), EfiRuntimeServicesData);
  EXPECT_EQ(std::vector<UINT8>((UINT8 *)Cleared, (UINT8 *)Cleared + 24), std::vector<UINT8>(24, 0));
  for (VOID *Each : {Plain, Cleared, Typed}) {
    ReleasePool(Each);
  }
}

TEST_F(MemoryAllocation, RefusedPoolIsNullWithoutAMessage) {
  Boot.SetMemoryLimit(0);
  EXPECT_EQ(AllocateBootPool(16), nullptr);
  EXPECT_EQ(AllocateClearedPool(16), nullptr);
  // Four bytes take in the terminator of "abc".
  EXPECT_EQ(AllocatePoolCopy(4, "abc"), nullptr);
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_F(MemoryAllocation, ResizeCopiesWhatFitsAndClearsTheRest) {
  struct Case {
    UINTN OldSize;
    UINTN NewSize;
  } Cases[] = {{8, 16}, {16, 8}, {8, 8}, {8, 0}};
  for (const Case &C : Cases) {
    UINT8 *Old = (UINT8 *)AllocateBootPool(C.OldSize);
    for (UINTN Index = 0; Index < C.OldSize; Index++) {
      // The pattern has no zero bytes, so copied bytes can be told from cleared ones.
      Old[Index] = (UINT8)(0xA0 + Index);
    }
    UINT8 *New = (UINT8 *)ResizePool(C.OldSize, C.NewSize, Old);
    ASSERT_NE(New, nullptr);
    for (UINTN Index = 0; Index < C.NewSize; Index++) {
      EXPECT_EQ(New[Index], Index < C.OldSize ? 0xA0 + Index : 0) << C.OldSize << "->" << C.NewSize;
    }
    // Old is used just as an address here. New cannot have taken that address, because it was
    // allocated while Old was still live.
    EXPECT_EQ(TypeOf(Old), EfiMaxMemoryType) << "the old buffer is freed";
    ReleasePool(New);
  }
  // No old buffer: a cleared one.
  UINT8 *Fresh = (UINT8 *)ResizePool(0, 12, nullptr);
  ASSERT_NE(Fresh, nullptr);
  EXPECT_EQ(std::vector<UINT8>(Fresh, Fresh + 12), std::vector<UINT8>(12, 0));
  ReleasePool(Fresh);
}

TEST_F(MemoryAllocation, FailedResizeKeepsTheOldBuffer) {
  UINT8 *Old = (UINT8 *)AllocatePoolCopy(4, "xyz");
  // Low enough to refuse the 64 bytes that the resize asks for.
  Boot.SetMemoryLimit(8);
  EXPECT_EQ(ResizePool(4, 64, Old), nullptr);
  EXPECT_EQ(TypeOf(Old), EfiBootServicesData);
  EXPECT_STREQ((const char *)Old, "xyz");
  Boot.SetMemoryLimit(UINT64_MAX);
  ReleasePool(Old);
}

TEST_F(MemoryAllocation, CopyChecksItsSource) {
  EXPECT_EQ(AllocatePoolCopy(4, nullptr), nullptr);
  EXPECT_EQ(AllocatePoolCopy(0x20, (const VOID *)(UINTN)0xFFFFFFFFFFFFFFF0ULL), nullptr);
  // (For a NULL source the range check's sum wraps to 0 and fails too.)
  const std::string Range = "AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1)";
  // The null source fails both checks and the wrapping range just the second, which makes three
  // texts from two calls.
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"Buffer != ((void *) 0)", Range, Range}));
}

TEST_F(MemoryAllocation, FailingFreesAreAssertions) {
  UINT8 Local[8];
  // A stack address never came from the pool, so the free is refused. That is the one boot
  // services fault announced at the end of the test.
  ReleasePool(Local);
  EFI_PHYSICAL_ADDRESS Pages = 0;
  ASSERT_EQ(Boot.Table()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Pages), EFI_SUCCESS);
  // A count of 0 returns before the boot services are called, so the two pages are still allocated
  // and the next call can free them.
  ReleasePages((VOID *)(UINTN)Pages, 0);
  ReleasePages((VOID *)(UINTN)Pages, 2);
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"!EFI_ERROR (Status)", "Pages != 0"}));
  ExpectedBootFaults = 1;
}

}  // namespace
