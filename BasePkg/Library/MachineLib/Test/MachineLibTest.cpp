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

}  // namespace
