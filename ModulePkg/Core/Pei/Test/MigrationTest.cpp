// The parts of the move to permanent memory that can be checked without
// leaving the test's stack: the new stack's size, and the PPI database's
// pointers found again in the moved heap and stack.
#include "PeiFixture.h"

#include <memory>

namespace kindra_test {
namespace {

TEST(Migration, TheNewStackIsHalfTheMemoryUpTo128KiB) {
  const struct {
    UINT64 Installed, Stack;
  } Cases[] = {{0x10000, 0x8000}, {0x40000000, 0x20000}, {0x9000, 0x5000}, {0x1000, 0x1000}};
  for (const auto &Case : Cases) {
    EXPECT_EQ(Case.Stack, PermanentStackSize(Case.Installed)) << Case.Installed;
  }
}

using PpiPointers = PeiFixture;

EFIAPI EFI_STATUS Ignore(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) { return EFI_SUCCESS; }

TEST_F(PpiPointers, DescriptorsInTheHeapAndOnTheStackAreFoundAgain) {
  // Two regions standing for the temporary heap and stack, and where they
  // move; a third descriptor lies in an image and stays.
  constexpr UINTN kRegion = 0x1000;
  auto OldHeap = std::make_unique<UINT8[]>(kRegion), NewHeap = std::make_unique<UINT8[]>(kRegion);
  auto OldStack = std::make_unique<UINT8[]>(kRegion), NewStack = std::make_unique<UINT8[]>(kRegion);
  static EFI_GUID ImageGuid = TestGuid(3);
  static EFI_PEI_PPI_DESCRIPTOR InImage = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           &ImageGuid, nullptr};

  auto *HeapGuid = reinterpret_cast<EFI_GUID *>(OldHeap.get());
  *HeapGuid = TestGuid(1);
  auto *InHeap = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(OldHeap.get() + 64);
  *InHeap = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, HeapGuid, OldHeap.get() + 128};
  auto *StackGuid = reinterpret_cast<EFI_GUID *>(OldStack.get());
  *StackGuid = TestGuid(2);
  auto *OnStack = reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(OldStack.get() + 64);
  *OnStack = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, StackGuid, Ignore};
  ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPpi(Services(), InHeap));
  ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPpi(Services(), &InImage));
  ASSERT_EQ(EFI_SUCCESS, (*Services())->NotifyPpi(Services(), OnStack));

  std::memcpy(NewHeap.get(), OldHeap.get(), kRegion);
  std::memcpy(NewStack.get(), OldStack.get(), kRegion);
  auto Offset = [](const UINT8 *To, const UINT8 *From, BOOLEAN *Up) {
    *Up = To >= From;
    return static_cast<UINTN>(*Up ? To - From : From - To);
  };
  BOOLEAN HeapUp, StackUp;
  UINTN HeapOffset = Offset(NewHeap.get(), OldHeap.get(), &HeapUp);
  UINTN StackOffset = Offset(NewStack.get(), OldStack.get(), &StackUp);
  ConvertPpiPointers(&Private, reinterpret_cast<UINTN>(OldHeap.get()), kRegion, HeapOffset, HeapUp);
  ConvertPpiPointers(&Private, reinterpret_cast<UINTN>(OldStack.get()), kRegion, StackOffset, StackUp);

  EFI_PEI_DESCRIPTOR **Slots = Private.PpiData.PpiListPtrs;
  auto *MovedHeap = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(NewHeap.get() + 64);
  EXPECT_EQ(reinterpret_cast<EFI_PEI_DESCRIPTOR *>(MovedHeap), Slots[0]);
  EXPECT_EQ(reinterpret_cast<EFI_GUID *>(NewHeap.get()), MovedHeap->Guid);
  EXPECT_EQ(NewHeap.get() + 128, MovedHeap->Ppi);
  EXPECT_EQ(reinterpret_cast<EFI_PEI_DESCRIPTOR *>(&InImage), Slots[1]);
  EXPECT_EQ(&ImageGuid, InImage.Guid);
  auto *MovedStack = reinterpret_cast<EFI_PEI_NOTIFY_DESCRIPTOR *>(NewStack.get() + 64);
  EXPECT_EQ(reinterpret_cast<EFI_PEI_DESCRIPTOR *>(MovedStack), Slots[63]);
  EXPECT_EQ(reinterpret_cast<EFI_GUID *>(NewStack.get()), MovedStack->Guid);
  // The old copies were not written.
  EXPECT_EQ(HeapGuid, InHeap->Guid);
}

}  // namespace
}  // namespace kindra_test
