// ConnectController and DisconnectController over driver-binding drivers:
// the order drivers are offered a controller, children and recursion, the
// remaining device path's end node, and children stopped before their
// parent's driver.
#include "BootServicesFixture.h"

namespace host::test {
namespace {

class DriverModel : public BootServicesTest {
 protected:
  DriverModel() { Controller = NewHandle(kProtocolA, &Interface); }

  UINT32 Interface = 0;
  EFI_HANDLE Controller = nullptr;
  std::vector<std::string> Log;
};

TEST_F(DriverModel, DriversAreOfferedTheCallersListFirstThenByVersion) {
  TestDriver Low("low", 0x10, Log, Bt);
  TestDriver High("high", 0x30, Log, Bt);
  TestDriver Middle("middle", 0x20, Log, Bt);
  TestDriver Other("other", 0x40, Log, Bt);
  Other.ConsumesGuid = kProtocolC;  // declines the controller
  for (TestDriver *Driver : {&Low, &High, &Middle, &Other}) {
    Driver->OpenOnStart = false;  // all of them may start
    Driver->Install();
  }
  struct Case {
    std::vector<EFI_HANDLE> List;
    std::vector<std::string> Expected;
  } const Cases[] = {
      {{}, {"high start", "middle start", "low start"}},
      {{Low.Binding.ImageHandle}, {"low start", "high start", "middle start"}},
      {{Middle.Binding.ImageHandle, Low.Binding.ImageHandle}, {"middle start", "low start", "high start"}},
  };
  for (const Case &C : Cases) {
    Log.clear();
    std::vector<EFI_HANDLE> List = C.List;
    List.push_back(nullptr);
    EXPECT_EQ(EFI_SUCCESS, Bt->ConnectController(Controller, C.List.empty() ? nullptr : List.data(), nullptr, FALSE));
    EXPECT_EQ(C.Expected, Log);
  }
}

TEST_F(DriverModel, NothingStartedIsNotFoundUnlessNothingWasToBeMade) {
  EXPECT_EQ(EFI_NOT_FOUND, Bt->ConnectController(Controller, nullptr, nullptr, FALSE));  // no drivers at all
  TestDriver Declines("declines", 1, Log, Bt);
  Declines.ConsumesGuid = kProtocolC;
  Declines.Install();
  EXPECT_EQ(EFI_NOT_FOUND, Bt->ConnectController(Controller, nullptr, nullptr, FALSE));
  UINT8 End[] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  EXPECT_EQ(EFI_SUCCESS, Bt->ConnectController(Controller, nullptr,
                                               reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(End), FALSE));
  int NotAHandle = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->ConnectController(&NotAHandle, nullptr, nullptr, FALSE));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->DisconnectController(&NotAHandle, nullptr, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->DisconnectController(Controller, &NotAHandle, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->DisconnectController(Controller, nullptr, &NotAHandle));
  EXPECT_EQ(EFI_SUCCESS, Bt->DisconnectController(Controller, nullptr, nullptr));  // nobody manages it
  EXPECT_TRUE(Log.empty());
}

class BusTree : public DriverModel {
 protected:
  BusTree() {
    Bus.ChildCount = 2;
    Device.ConsumesGuid = kProtocolB;  // binds to the bus's children
    Device.ProducesGuid = kProtocolC;
    Bus.Install();
    Device.Install();
  }
  TestDriver Bus{"bus", 0x10, Log, Bt};
  TestDriver Device{"device", 0x10, Log, Bt};
};

TEST_F(BusTree, RecursiveConnectReachesTheChildren) {
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Controller, nullptr, nullptr, FALSE));
  EXPECT_EQ(std::vector<std::string>{"bus start"}, Log);
  ASSERT_EQ(2u, Bus.Children.size());

  // Connecting again starts no new driver on the controller (not found),
  // but now reaches the children.
  Log.clear();
  ASSERT_EQ(EFI_NOT_FOUND, Bt->ConnectController(Controller, nullptr, nullptr, TRUE));
  EXPECT_EQ((std::vector<std::string>{"bus start", "device start", "device start"}), Log);
  EFI_GUID GuidB = kProtocolB;
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(EFI_SUCCESS, Bt->OpenProtocolInformation(Bus.Children[1], &GuidB, &Entries, &Count));
  ASSERT_EQ(1u, Count);
  EXPECT_EQ(Device.Binding.DriverBindingHandle, Entries[0].AgentHandle);
  EXPECT_EQ(EFI_OPEN_PROTOCOL_BY_DRIVER, Entries[0].Attributes);
  Bt->FreePool(Entries);
}

TEST_F(BusTree, DisconnectStopsChildrenBeforeTheirParentsDriver) {
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Controller, nullptr, nullptr, TRUE));
  Log.clear();
  ASSERT_EQ(EFI_SUCCESS, Bt->DisconnectController(Controller, nullptr, nullptr));
  // The bus's Stop of its children uninstalls them, which stops the device
  // driver on each; then the bus driver itself stops.
  EXPECT_EQ((std::vector<std::string>{"bus stop 2", "device stop 0", "device stop 0", "bus stop 0"}), Log);
  EXPECT_FALSE(Bs.IsHandle(Bus.Children[0]));
  EXPECT_FALSE(Bs.IsHandle(Bus.Children[1]));
}

TEST_F(BusTree, DisconnectingOneChildLeavesTheBusRunning) {
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Controller, nullptr, nullptr, FALSE));
  EFI_HANDLE First = Bus.Children[0];
  EFI_HANDLE Second = Bus.Children[1];
  Log.clear();
  ASSERT_EQ(EFI_SUCCESS, Bt->DisconnectController(Controller, nullptr, First));
  EXPECT_EQ(std::vector<std::string>{"bus stop 1"}, Log);
  EXPECT_FALSE(Bs.IsHandle(First));
  // The last child goes with its driver.
  Log.clear();
  ASSERT_EQ(EFI_SUCCESS, Bt->DisconnectController(Controller, Bus.Binding.DriverBindingHandle, Second));
  EXPECT_EQ((std::vector<std::string>{"bus stop 1", "bus stop 0"}), Log);
  // A driver that does not manage the controller has nothing to stop.
  Log.clear();
  EXPECT_EQ(EFI_SUCCESS, Bt->DisconnectController(Controller, Device.Binding.DriverBindingHandle, nullptr));
  EXPECT_TRUE(Log.empty());
}

TEST_F(BusTree, AFailingStopIsADeviceError) {
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Controller, nullptr, nullptr, TRUE));
  Bus.StopStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(EFI_DEVICE_ERROR, Bt->DisconnectController(Controller, nullptr, nullptr));
  Bus.StopStatus = EFI_SUCCESS;
  EXPECT_EQ(EFI_SUCCESS, Bt->DisconnectController(Controller, nullptr, nullptr));
}

}  // namespace
}  // namespace host::test
