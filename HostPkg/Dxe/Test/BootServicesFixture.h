// A boot services instance on virtual time for tests, handles made to order,
// and a driver-binding driver whose answers a test sets and whose calls it
// reads back.
#pragma once

#include <HostBootServices.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host::test {

// GUIDs of protocols that only tests install.
inline constexpr EFI_GUID kProtocolA = {0x1A1A1A1A, 0x0001, 0x0001, {1, 1, 1, 1, 1, 1, 1, 1}};
// A TestDriver by default consumes kProtocolA and produces this one, so a second driver set to
// consume it binds to the first one's children.
inline constexpr EFI_GUID kProtocolB = {0x2B2B2B2B, 0x0002, 0x0002, {2, 2, 2, 2, 2, 2, 2, 2}};
inline constexpr EFI_GUID kProtocolC = {0x3C3C3C3C, 0x0003, 0x0003, {3, 3, 3, 3, 3, 3, 3, 3}};

// The services take GUIDs by non-const pointer, as the standard declares.
inline EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

class BootServicesTest : public ::testing::Test {
 protected:
  BootServicesTest() {
    // Time moves only as the services advance it, so tests can compare exact nanoseconds and stall
    // for seconds without waiting.
    Bs.UseVirtualTime();
    Bs.OnStuck = [this] { Stuck++; };
  }
  // The body runs before the members are destroyed, so Bs can still report. A derived fixture's
  // own members are already gone by then. A test that leaves something behind on purpose clears
  // CheckLeaks.
  ~BootServicesTest() override {
    if (CheckLeaks) {
      EXPECT_EQ("", Bs.LeakReport());
    }
  }

  // A new handle carrying Interface as Guid.
  EFI_HANDLE NewHandle(const EFI_GUID &Guid = kProtocolC, VOID *Interface = nullptr) {
    // A null handle asks the service to create one.
    EFI_HANDLE Handle = nullptr;
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After a
    // failure the caller gets the handle as it stands.
    EXPECT_EQ(EFI_SUCCESS, Bt->InstallProtocolInterface(&Handle, G(Guid),
                                                        EFI_NATIVE_INTERFACE, Interface));
    return Handle;
  }

  BootServices Bs;
  // Taken from Bs, so it must stay declared after it: members are initialized in order of
  // declaration.
  EFI_BOOT_SERVICES *Bt = Bs.Table();
  int Stuck = 0;
  bool CheckLeaks = true;
};

// A driver that manages controllers carrying ConsumesGuid: Supported and
// Start answer as set; Start opens the protocol BY_DRIVER and, for a bus
// driver, makes ChildCount children (each with ProducesGuid and a device
// path node under the parent's), which Stop destroys.
struct TestDriver;

// The binding with a way back to its driver.
struct BindingRecord {
  // Must stay the first member: Of() casts the address of the binding to that of the record.
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  TestDriver *Owner;
};

struct TestDriver {
  BindingRecord Record;
  EFI_DRIVER_BINDING_PROTOCOL &Binding = Record.Binding;
  std::string Name;
  // Shared between drivers, so that one list shows the order of calls across all of them.
  std::vector<std::string> *Log;
  EFI_BOOT_SERVICES *Bt;
  EFI_GUID ConsumesGuid = kProtocolA;
  EFI_GUID ProducesGuid = kProtocolB;
  int ChildCount = 0;
  // An error here makes Stop return before it closes or uninstalls anything, so a later disconnect
  // can still succeed once it is set back.
  EFI_STATUS StopStatus = EFI_SUCCESS;
  // When false, Start does not claim the controller, so several drivers of the same protocol can
  // start on it.
  bool OpenOnStart = true;
  // Runs parallel to ChildPaths. A stopped child becomes null and is not erased, which keeps the
  // indexes matched.
  std::vector<EFI_HANDLE> Children;
  // The services hold the address of each inner buffer. Growth of the outer vector moves the inner
  // vectors but leaves their buffers in place.
  std::vector<std::vector<UINT8>> ChildPaths;
  UINT32 ProducedInterface = 0;

  TestDriver(std::string DriverName, UINT32 Version, std::vector<std::string> &CallLog, EFI_BOOT_SERVICES *Table)
      : Record{{}, this}, Name(std::move(DriverName)), Log(&CallLog), Bt(Table) {
    Binding.Supported = SupportedEntry;
    Binding.Start = StartEntry;
    Binding.Stop = StopEntry;
    Binding.Version = Version;
    Binding.ImageHandle = nullptr;
    Binding.DriverBindingHandle = nullptr;
  }

  // Installs the binding on a new handle (the driver's image handle).
  void Install() {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(EFI_SUCCESS, Bt->InstallProtocolInterface(&Handle, G(gEfiDriverBindingProtocolGuid),
                                                        EFI_NATIVE_INTERFACE, &Binding));
    // Known only after the install. Supported, Start and Stop name this handle as their agent, so
    // Install must come before a connect.
    Binding.ImageHandle = Handle;
    Binding.DriverBindingHandle = Handle;
  }

  // A copy would keep pointing at the original: Record.Owner and Binding refer into this object,
  // and Install publishes the binding's address.
  TestDriver(const TestDriver &) = delete;
  TestDriver &operator=(const TestDriver &) = delete;

  static TestDriver *Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<BindingRecord *>(This)->Owner; }

  static EFI_STATUS EFIAPI SupportedEntry(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver *Driver = Of(This);
    // TEST_PROTOCOL only asks whether the protocol is there, so it needs no interface and leaves
    // no open behind. A controller this driver already manages still passes here; the BY_DRIVER
    // open in Start refuses it.
    return Driver->Bt->OpenProtocol(Controller, &Driver->ConsumesGuid, nullptr, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
  }

  static EFI_STATUS EFIAPI StartEntry(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver *Driver = Of(This);
    // Logged before the open, so a refused start shows as well: connecting a managed bus again
    // logs "bus start" although nothing starts.
    Driver->Log->push_back(Driver->Name + " start");
    VOID *Interface = nullptr;
    if (Driver->OpenOnStart) {
      EFI_STATUS Status = Driver->Bt->OpenProtocol(Controller, &Driver->ConsumesGuid, &Interface,
                                                   This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
    for (int Index = 0; Index < Driver->ChildCount; Index++) {
      Driver->MakeChild(Controller, static_cast<UINT8>(Index));
    }
    return EFI_SUCCESS;
  }

  void MakeChild(EFI_HANDLE Controller, UINT8 Number) {
    // A path of the parent's nodes (if any) plus one vendor-less node.
    std::vector<UINT8> Path;
    VOID *ParentPath = nullptr;
    // Without a device path on the parent, Path stays empty and the child's path begins with its
    // own node.
    if (Bt->HandleProtocol(Controller, G(gEfiDevicePathProtocolGuid), &ParentPath) == EFI_SUCCESS) {
      const auto *Bytes = static_cast<const UINT8 *>(ParentPath);
      while (Bytes[0] != END_DEVICE_PATH_TYPE) {
        // The length is little-endian and includes the four header bytes: 8, 0 gives 8, and 4, 1
        // gives 260. It must not be 0, or the walk would not advance.
        size_t Length = Bytes[2] | (Bytes[3] << 8);
        Path.insert(Path.end(), Bytes, Bytes + Length);
        Bytes += Length;
      }
    }
    // Four header bytes and a four-byte controller number make the length 8. Number keeps the
    // paths of siblings apart, as two handles may not carry the same device path. Under a parent
    // without a path, the whole path takes 8 + 4 = 12 bytes.
    Path.insert(Path.end(), {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, Number, 0, 0, 0});
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    ChildPaths.push_back(Path);
    EFI_HANDLE Child = nullptr;
    // Installs the stored copy, since Path itself ends with this call.
    ASSERT_EQ(EFI_SUCCESS, Bt->InstallMultipleProtocolInterfaces(&Child, &gEfiDevicePathProtocolGuid,
                                                                 ChildPaths.back().data(), &ProducesGuid,
                                                                 &ProducedInterface, nullptr));
    VOID *Interface = nullptr;
    // This open records the child under the controller, which is how connect and disconnect find
    // it. It names the child's handle, so the child has to exist first.
    ASSERT_EQ(EFI_SUCCESS, Bt->OpenProtocol(Controller, &ConsumesGuid, &Interface, Binding.DriverBindingHandle,
                                            Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
    Children.push_back(Child);
  }

  static EFI_STATUS EFIAPI StopEntry(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     UINTN NumberOfChildren, EFI_HANDLE *ChildHandleBuffer) {
    TestDriver *Driver = Of(This);
    Driver->Log->push_back(Driver->Name + " stop " + std::to_string(NumberOfChildren));
    if (EFI_ERROR(Driver->StopStatus)) {
      return Driver->StopStatus;
    }
    // A bus driver is stopped in two steps: first with its children, then with none, which gives
    // up the BY_DRIVER open from Start.
    if (NumberOfChildren == 0) {
      return Driver->Bt->CloseProtocol(Controller, &Driver->ConsumesGuid, This->DriverBindingHandle, Controller);
    }
    for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
      EFI_HANDLE Child = ChildHandleBuffer[Index];
      // Undoes the BY_CHILD_CONTROLLER open of MakeChild, with the same agent and child.
      Driver->Bt->CloseProtocol(Controller, &Driver->ConsumesGuid, This->DriverBindingHandle, Child);
      for (size_t Which = 0; Which < Driver->Children.size(); Which++) {
        if (Driver->Children[Which] == Child) {
          // The interface pointers must be the very ones MakeChild installed. A driver that
          // manages the child is stopped within this call, and the handle goes with its last
          // protocol.
          EFI_STATUS Status = Driver->Bt->UninstallMultipleProtocolInterfaces(
              Child, &gEfiDevicePathProtocolGuid, Driver->ChildPaths[Which].data(), &Driver->ProducesGuid,
              &Driver->ProducedInterface, nullptr);
          if (EFI_ERROR(Status)) {
            return Status;
          }
          Driver->Children[Which] = nullptr;
        }
      }
    }
    return EFI_SUCCESS;
  }
};

}  // namespace host::test
