// The configuration device's library against the machine model's device:
// the probe with and without DMA and without the device, file lookup and
// reads through both interfaces, boolean files, and a DMA transfer that the
// device refuses.
#include <HostAssertReports.h>
#include <HostBoard.h>
#include <HostMachineTest.h>

#include <Library/QemuFwCfgLib.h>

#include <memory>
#include <string>

namespace {

class FwCfgLib : public host::MachineTest {
 protected:
  std::unique_ptr<host::FwCfg> Device;
  // A device with three files, the last one named in the middle.
  void Attach(bool Dma) {
    Device.reset();
    Device = std::make_unique<host::FwCfg>(Vm, Dma);
    Device->SetItem(host::FwCfg::kCpuCount, {4, 0});
    Device->AddFile("opt/b", {'1', '\n'});
    Device->AddFile("etc/e820", std::vector<uint8_t>(40, 0xE8));
    Device->AddFile("opt/a", {'y'});
    Vm.WritableMemory = [](uint64_t, uint64_t) { return true; };
  }
  void TearDown() override {
    Device.reset();
    MachineTest::TearDown();
  }
};

TEST_F(FwCfgLib, ProbeFindsTheDeviceAndItsInterface) {
  struct Case {
    bool Present, Dma;
    const char *Line;
  };
  for (const Case &C : {Case{true, true, "QemuFwCfg interface (DMA) is supported.\n"},
                        Case{true, false, "QemuFwCfg interface (IO Port) is supported.\n"},
                        Case{false, false, "QemuFwCfg interface not supported.\n"}}) {
    Device.reset();
    Vm.ClearDebugOutput();
    Vm.QuietPorts = !C.Present;
    if (C.Present) {
      Attach(C.Dma);
    }
    FwCfgProbe();
    EXPECT_EQ(FwCfgSupported, C.Present);
    EXPECT_EQ(FwCfgDmaSupported, C.Dma);
    const std::string Signature = C.Present ? "FW CFG Signature: 0x554D4551\n" : "FW CFG Signature: 0xFFFFFFFF\n";
    std::string Text = Vm.DebugOutput();
    std::erase(Text, '\r');
    EXPECT_EQ(Text, "Select Item: 0x0\n" + Signature + "Select Item: 0x1\nFW CFG Revision: 0x" +
                                    (C.Present ? (C.Dma ? "3" : "1") : "FFFFFFFF") + "\n" + C.Line);
  }
}

// Without the device every lookup is unsupported and every item reads as
// zeros (so the processor count is 0).
TEST_F(FwCfgLib, WithoutTheDeviceItemsReadAsZeros) {
  Vm.QuietPorts = true;
  FwCfgProbe();
  UINT16 Item = 0x1234;
  UINTN Size = 99;
  EXPECT_EQ(FwCfgLookupFile("etc/e820", &Item, &Size), EFI_UNSUPPORTED);
  BOOLEAN Value = TRUE;
  EXPECT_EQ(FwCfgReadBoolFile("opt/a", &Value), EFI_UNSUPPORTED);
  FwCfgSelectItem(FW_CFG_ITEM_CPU_COUNT);
  UINT8 Count[2] = {0xAA, 0xAA};
  FwCfgReadData(sizeof Count, Count);
  EXPECT_EQ(Count[0] | Count[1], 0);
}

// The same lookups and reads through the ports alone and through DMA; the
// port-only device has no DMA register, so any use of it would be a fault.
TEST_F(FwCfgLib, FilesAreFoundAndReadThroughEitherInterface) {
  for (bool Dma : {false, true}) {
    Attach(Dma);
    FwCfgProbe();
    UINT16 Item = 0;
    UINTN Size = 0;
    ASSERT_EQ(FwCfgLookupFile("etc/e820", &Item, &Size), EFI_SUCCESS);
    EXPECT_EQ(Item, 0x20);  // the first name in order
    EXPECT_EQ(Size, 40u);
    UINT8 Bytes[41] = {};
    FwCfgSelectItem(Item);
    FwCfgReadData(40, Bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(Bytes), 40), std::string(40, '\xE8'));
    EXPECT_EQ(Bytes[40], 0);
    FwCfgSelectItem(FW_CFG_ITEM_CPU_COUNT);
    EXPECT_EQ(FwCfgReadU32() & 0xFFFF, 4u);
    ASSERT_EQ(FwCfgLookupFile("opt/b", &Item, &Size), EFI_SUCCESS);
    EXPECT_EQ(Item, 0x22);
    EXPECT_EQ(Device->DmaTransfers() != 0, Dma);
  }
}

TEST_F(FwCfgLib, AMissingFileIsNotFoundAfterTheWholeDirectory) {
  Attach(true);
  FwCfgProbe();
  UINT16 Item = 0;
  UINTN Size = 0;
  EXPECT_EQ(FwCfgLookupFile("opt/", &Item, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(FwCfgLookupFile("opt/a/", &Item, &Size), EFI_NOT_FOUND);
  // Exactly the count and its three entries were read.
  EXPECT_EQ(Device->Selected(), 0x19);
  EXPECT_EQ(Device->Offset(), 4u + 3 * 64);
}

TEST_F(FwCfgLib, BooleanFilesTakeOneCharacterAndAnOptionalLineEnd) {
  struct Case {
    std::string Text;
    EFI_STATUS Status;
    BOOLEAN Value;
  };
  const Case Cases[] = {
      {"y\n", EFI_SUCCESS, TRUE},        {"1\r\n", EFI_SUCCESS, TRUE},    {"Y", EFI_SUCCESS, TRUE},
      {"0", EFI_SUCCESS, FALSE},         {"N\n", EFI_SUCCESS, FALSE},     {"n", EFI_SUCCESS, FALSE},
      {"yes", EFI_PROTOCOL_ERROR, 9},    {"1\r\r", EFI_PROTOCOL_ERROR, 9}, {"", EFI_PROTOCOL_ERROR, 9},
      {"t", EFI_PROTOCOL_ERROR, 9},      {"1 ", EFI_PROTOCOL_ERROR, 9},   {"true", EFI_BAD_BUFFER_SIZE, 9},
      {"\n\n", EFI_PROTOCOL_ERROR, 9},
  };
  Device.reset();
  Device = std::make_unique<host::FwCfg>(Vm, true);
  Vm.WritableMemory = [](uint64_t, uint64_t) { return true; };
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    Device->AddFile("opt/case" + std::to_string(Index), {Cases[Index].Text.begin(), Cases[Index].Text.end()});
  }
  FwCfgProbe();
  for (size_t Index = 0; Index < std::size(Cases); Index++) {
    BOOLEAN Value = 9;
    const std::string Name = "opt/case" + std::to_string(Index);
    EXPECT_EQ(FwCfgReadBoolFile(Name.c_str(), &Value), Cases[Index].Status) << '"' << Cases[Index].Text << '"';
    EXPECT_EQ(Value, Cases[Index].Value) << '"' << Cases[Index].Text << '"';
  }
  BOOLEAN Value = 9;
  EXPECT_EQ(FwCfgReadBoolFile("opt/none", &Value), EFI_NOT_FOUND);
}

// A transfer the device cannot serve comes back with the error bit alone:
// the wait ends at once and the boot stops at the assertion.
TEST_F(FwCfgLib, ARefusedDmaTransferEndsAtTheAssertionInsteadOfWaitingForever) {
  Attach(true);
  FwCfgProbe();
  // The record itself can be written back, the buffer cannot.
  UINT8 Buffer[8];
  const auto Refused = reinterpret_cast<uint64_t>(Buffer);
  Vm.WritableMemory = [Refused](uint64_t Address, uint64_t Length) { return Address != Refused; };
  FwCfgSelectItem(0x20);
  FwCfgReadData(sizeof Buffer, Buffer);
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "(Status & 0x00000001) == 0")) << Vm.DebugOutput();
}

}  // namespace
