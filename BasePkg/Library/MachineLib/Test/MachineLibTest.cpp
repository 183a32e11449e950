// The host flavour's machine layer reaches the model it is bound to.
#include <HostMachineTest.h>

#include <Library/MachineLib.h>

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

// The compare with and without the 32-byte vector compares, against a byte
// loop: every length to 300 and some longer, a difference at each place near
// the ends of its blocks (alone, and with a later one of the other sign
// behind it), both ways round, in blocks that end where their heap blocks
// end.
TEST_F(MachineLayer, CompareGivesTheFirstDifferenceWithAndWithoutWideVectors) {
  std::vector<UINTN> Lengths;
  for (UINTN Length = 0; Length <= 300; Length++) {
    Lengths.push_back(Length);
  }
  for (UINTN Length : {383, 384, 385, 512, 1000, 4099}) {
    Lengths.push_back(Length);
  }
  for (UINTN Length : Lengths) {
    std::vector<UINT8> Left(Length), Right(Length);
    for (UINTN Index = 0; Index < Length; Index++) {
      Left[Index] = Right[Index] = (UINT8)(Index * 29 + 1);
    }
    std::vector<UINTN> Places;
    for (UINTN Place = 0; Place < Length; Place++) {
      UINTN FromBlock = Place % 32, FromEnd = Length - 1 - Place;
      if (FromBlock <= 1 || FromBlock >= 30 || FromEnd <= 33 || Length <= 64) {
        Places.push_back(Place);
      }
    }
    for (UINTN Place : Places) {
      for (bool Later : {false, true}) {
        Left[Place] = 0x80;
        Right[Place] = 0x7F;
        if (Later && Place + 1 < Length) {
          Right[Length - 1] = (UINT8)(Left[Length - 1] + 1);
        }
        for (int Way = 0; Way < 2; Way++) {
          const UINT8 *D = Way == 0 ? Left.data() : Right.data(), *S = Way == 0 ? Right.data() : Left.data();
          INTN Expected = Way == 0 ? 1 : -1;
          ASSERT_EQ(MachineCompare8(D, S, Length), Expected) << "length " << Length << " place " << Place;
          ASSERT_EQ(HostMachineCompareBaseline(D, S, Length), Expected) << "length " << Length << " place " << Place;
        }
        Left[Place] = Right[Place] = (UINT8)(Place * 29 + 1);
        Right[Length - 1] = Left[Length - 1];
      }
    }
    if (Length > 0) {
      ASSERT_EQ(MachineCompare8(Left.data(), Right.data(), Length), 0) << Length;
      ASSERT_EQ(HostMachineCompareBaseline(Left.data(), Right.data(), Length), 0) << Length;
    }
  }
}

}  // namespace
