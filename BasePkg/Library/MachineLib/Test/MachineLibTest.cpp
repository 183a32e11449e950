// The host flavour's machine layer reaches the model it is bound to.
#include <HostMachineTest.h>

#include <Library/MachineLib.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

class MachineLayer : public host::MachineTest {};

TEST_F(MachineLayer, DebugPortBytesReachTheModel) {
  MachineIoWrite(0x402, 1, 'o');
  MachineIoWrite(0x402, 1, 'k');
  EXPECT_EQ(Vm.DebugOutput(), "ok");
}

TEST_F(MachineLayer, StringWritesReachEachDeviceInOrder) {
  // The debug console takes the string whole, after what came before.
  MachineIoWrite(0x402, 1, '<');
  MachineIoWriteFifo(0x402, 1, 3, "abc");
  EXPECT_EQ(Vm.DebugOutput(), "<abc");
  // A device without a string path gets one write per value.
  const UINT16 Words[] = {0x6564, 0x0A66};
  std::vector<uint32_t> Seen;
  Vm.MapPorts(
      0x510, 2, [](uint16_t, uint8_t) -> uint32_t { return 0; },
      [&](uint16_t, uint8_t Width, uint32_t Value) { Seen.push_back(Value | Width << 24); });
  MachineIoWriteFifo(0x510, 2, 2, Words);
  EXPECT_EQ(Seen, (std::vector<uint32_t>{0x02006564, 0x02000A66}));
  // An unclaimed port is noted for each value, as single writes are.
  MachineIoWriteFifo(0x1234, 1, 2, "xy");
  EXPECT_EQ(Vm.Faults().size(), 2u);
  Vm.ClearFaults();
}

TEST_F(MachineLayer, UnclaimedPortIsAFault) {
  EXPECT_EQ(MachineIoRead(0x1234, 2), 0xFFFFu);
  ASSERT_EQ(Vm.Faults().size(), 1u);
  Vm.ClearFaults();
}

TEST_F(MachineLayer, CpuidComesFromTheModelsTable) {
  Vm.CpuidTable[{0x40000000, 0}] = {1, 2, 3, 4};
  UINT32 A, B, C, D;
  MachineCpuid(0x40000000, 7, &A, &B, &C, &D);
  EXPECT_EQ(A, 1u);
  EXPECT_EQ(D, 4u);
}

TEST_F(MachineLayer, InterruptFlagAndDescriptorTables) {
  MachineEnableInterrupts();
  EXPECT_TRUE(MachineGetInterruptState());
  MachineDisableInterrupts();
  EXPECT_FALSE(MachineGetInterruptState());
  IA32_DESCRIPTOR Idtr = {0x0FFF, 0x12345678};
  MachineWriteIdtr(&Idtr);
  IA32_DESCRIPTOR Back = {};
  MachineReadIdtr(&Back);
  // The record is packed: copy its fields out before comparing.
  UINT16 Limit = Back.Limit;
  UINT64 Base = Back.Base;
  EXPECT_EQ(Limit, 0x0FFF);
  EXPECT_EQ(Base, 0x12345678u);
}

TEST_F(MachineLayer, BlockPrimitivesCopyBothWays) {
  UINT8 Buffer[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  MachineCopyBackward(Buffer + 1, Buffer, 10);
  EXPECT_EQ(Buffer[1], 0);
  EXPECT_EQ(Buffer[10], 9);
  EXPECT_EQ(MachineCompare8("ab\x80", "ab\x7f", 3), 1);
  EXPECT_EQ(MachineCompare8("abc", "abc", 3), 0);
}

// Every compare this processor can run, and the one in use.
std::vector<HOST_BLOCK_COMPARE> Compares() {
  std::vector<HOST_BLOCK_COMPARE> All = {MachineCompare8};
  for (unsigned Index = 0; Index <= 3; Index++) {
    if (HOST_BLOCK_COMPARE Compare = HostMachineCompareVariant(Index)) {
      All.push_back(Compare);
    }
  }
  return All;
}

// Each compare against the byte loop's answer: every length to 300 and some
// longer, a difference at every place (beyond 300 near the ends of each
// 32-byte block and of the range), alone and with a later one of the other
// sign behind it, both ways round, with the blocks at several alignments
// apart, in blocks that end where their heap blocks end.
TEST_F(MachineLayer, EveryCompareGivesTheFirstDifference) {
  std::vector<UINTN> Lengths;
  for (UINTN Length = 0; Length <= 300; Length++) {
    Lengths.push_back(Length);
  }
  for (UINTN Length : {383, 384, 385, 512, 1000, 4099}) {
    Lengths.push_back(Length);
  }
  for (UINTN Length : Lengths) {
    for (UINTN Align : {0, 1, 17, 31}) {
      std::vector<UINT8> LeftBlock(Length + Align), RightBlock(Length + 32 - Align);
      UINT8 *Left = LeftBlock.data() + Align, *Right = RightBlock.data() + 32 - Align;
      for (UINTN Index = 0; Index < Length; Index++) {
        Left[Index] = Right[Index] = (UINT8)(Index * 29 + 1);
      }
      std::vector<UINTN> Places;
      for (UINTN Place = 0; Place < Length; Place++) {
        UINTN FromBlock = Place % 32, FromEnd = Length - 1 - Place;
        if (Length <= 300 || FromBlock <= 1 || FromBlock >= 30 || FromEnd <= 33) {
          Places.push_back(Place);
        }
      }
      for (HOST_BLOCK_COMPARE Compare : Compares()) {
        ASSERT_EQ(Compare(Left, Right, Length), 0) << Length;
        for (UINTN Place : Places) {
          for (bool Later : {false, true}) {
            Left[Place] = 0x80;
            Right[Place] = 0x7F;
            if (Later && Place + 1 < Length) {
              Right[Length - 1] = (UINT8)(Left[Length - 1] + 1);
            }
            ASSERT_EQ(Compare(Left, Right, Length), 1) << "length " << Length << " place " << Place;
            ASSERT_EQ(Compare(Right, Left, Length), -1) << "length " << Length << " place " << Place;
            Left[Place] = Right[Place] = (UINT8)(Place * 29 + 1);
            Right[Length - 1] = Left[Length - 1];
          }
        }
      }
    }
  }
}

// The medium copies and fills, the entry and the vector versions the
// processor has, against memmove and memset: every length they take, at
// several alignments, copies overlapping either way by a little and by more
// than a vector, with the bytes around each range left as they were.
TEST_F(MachineLayer, MediumCopiesAndFillsMatchTheCLibrary) {
  std::vector<HOST_BLOCK_COPY> Copies = {MachineCopyMedium};
  std::vector<HOST_BLOCK_FILL> Fills = {MachineFillMedium};
  for (unsigned Index : {2, 3}) {
    if (HostMachineCopyMediumVariant(Index) != nullptr) {
      Copies.push_back(HostMachineCopyMediumVariant(Index));
      Fills.push_back(HostMachineFillMediumVariant(Index));
    }
  }
  std::vector<UINT8> Buffer(2400), Expected;
  auto Reset = [&Buffer] {
    for (UINTN Index = 0; Index < Buffer.size(); Index++) {
      Buffer[Index] = (UINT8)(Index * 37 + 11);
    }
  };
  for (UINTN Length = kMachineMediumCopy; Length <= kMachineMediumBlock; Length++) {
    for (UINTN Align : {0, 1, 31, 63}) {
      UINT8 *Source = Buffer.data() + 800 + Align;
      for (INTN Shift : {-700, -65, -64, -63, -1, 1, 63, 64, 65, 700}) {
        for (HOST_BLOCK_COPY Copy : Copies) {
          Reset();
          Expected = Buffer;
          std::memmove(Expected.data() + 800 + Align + Shift, Expected.data() + 800 + Align, Length);
          ASSERT_EQ(Copy(Source + Shift, Source, Length), Source + Shift);
          ASSERT_EQ(Buffer, Expected) << "length " << Length << " alignment " << Align << " shift " << Shift;
        }
      }
      for (HOST_BLOCK_FILL Fill : Fills) {
        if (Length < 65) {
          continue;
        }
        for (UINT8 Value : {0x00, 0x5C, 0xFF}) {
          Reset();
          Expected = Buffer;
          std::memset(Expected.data() + 800 + Align, Value, Length);
          ASSERT_EQ(Fill(Source, Length, Value), Source);
          ASSERT_EQ(Buffer, Expected) << "length " << Length << " alignment " << Align << " value " << (int)Value;
        }
      }
    }
  }
}

// Blocks that begin and end at a page no access may reach: a compare that
// reads before or past either range faults, whatever the sanitizers see of
// its loads.
TEST_F(MachineLayer, EveryCompareReadsOnlyItsRanges) {
  const size_t Page = (size_t)sysconf(_SC_PAGESIZE);
  auto Guarded = [Page] {
    auto *Pages = (UINT8 *)mmap(nullptr, 3 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(Pages, MAP_FAILED);
    mprotect(Pages, Page, PROT_NONE);
    mprotect(Pages + 2 * Page, Page, PROT_NONE);
    return Pages;
  };
  UINT8 *Left = Guarded(), *Right = Guarded();
  for (UINTN Index = 0; Index < Page; Index++) {
    Left[Page + Index] = Right[Page + Index] = (UINT8)(Index * 31 + 5);
  }
  std::vector<UINTN> Lengths;
  for (UINTN Length = 0; Length <= 300; Length++) {
    Lengths.push_back(Length);
  }
  Lengths.push_back(1000);
  Lengths.push_back(Page);
  for (HOST_BLOCK_COMPARE Compare : Compares()) {
    for (UINTN Length : Lengths) {
      const UINT8 *LeftEnd = Left + 2 * Page - Length, *RightStart = Right + Page;
      ASSERT_EQ(Compare(LeftEnd, Right + 2 * Page - Length, Length), 0) << Length;
      ASSERT_EQ(Compare(Left + Page, RightStart, Length), 0) << Length;
      // The end of one page against the start of the other: mostly unequal.
      INTN Expected = 0;
      for (UINTN Index = 0; Index < Length && Expected == 0; Index++) {
        Expected = (INTN)LeftEnd[Index] - (INTN)RightStart[Index];
      }
      ASSERT_EQ(Compare(LeftEnd, RightStart, Length), Expected) << Length;
    }
  }
  munmap(Left, 3 * Page);
  munmap(Right, 3 * Page);
}

}  // namespace
