// Handle numbers (stable, never reused, read back in hexadecimal) and the
// roles of handles around a bus driver that the host platform's driver
// model connects.
#include "ShellLibFixture.h"

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

namespace test {
namespace {

// Checks handle numbering, handle roles, protocol handle lists and the shortening of device path
// texts against a live handle database. For the roles, Connect installs a controller and a small
// bus driver, and ConnectController then calls Supported and Start, which open the protocols that
// link driver, controller and children. Those callbacks get no test context, so they reach the
// fixture's driver through gDriver. Interfaces are installed by address, so their storage belongs
// to the fixture or to the test body.
constexpr EFI_GUID kConsumed = {0x6A11C0DE, 0x0001, 0x4000, {0x81, 1, 2, 3, 4, 5, 6, 7}};
constexpr EFI_GUID kOther1 = {0x6A11C0DE, 0x0002, 0x4000, {0x81, 1, 2, 3, 4, 5, 6, 8}};
constexpr EFI_GUID kOther2 = {0x6A11C0DE, 0x0003, 0x4000, {0x81, 1, 2, 3, 4, 5, 6, 9}};

// Builds 12 bytes: a controller node of length 8, whose last four bytes hold the number low byte
// first, then the 4-byte end node.
std::vector<UINT8> ControllerPath(UINT8 Number) {
  return {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, Number, 0, 0, 0,
          END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
}

// A bus driver that makes two children under each controller it starts.
struct BusDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding{};
  EFI_COMPONENT_NAME2_PROTOCOL Name{};
  EFI_LOADED_IMAGE_PROTOCOL Image{};
  EFI_HANDLE Handle = nullptr;
  std::vector<EFI_HANDLE> Children;
  // The inner buffers are installed as device path interfaces. Growing the outer vector moves the
  // inner vectors, but their buffers stay where they are.
  std::vector<std::vector<UINT8>> Paths;
  UINT32 Interface = 0;
};
// Set only while a HandleRelations fixture exists; Start relies on it.
BusDriver *gDriver = nullptr;

// TEST_PROTOCOL only asks whether the controller carries kConsumed; it leaves no open record to
// close.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  return gBS->OpenProtocol(Controller, const_cast<EFI_GUID *>(&kConsumed), nullptr, This->DriverBindingHandle,
                           Controller, EFI_OPEN_PROTOCOL_TEST_PROTOCOL);
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Interface = nullptr;
  // Opening BY_DRIVER records this driver as managing the controller, which is what makes it a
  // device driver in the role test.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, const_cast<EFI_GUID *>(&kConsumed), &Interface,
                                        This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINT8 Number = 0; Number < 2; Number++) {
    gDriver->Paths.push_back(ControllerPath(0x40 + Number));
    // A null handle makes InstallProtocolInterface create a new one, so each pass yields a
    // separate child.
    EFI_HANDLE Child = nullptr;
    gBS->InstallProtocolInterface(&Child, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE,
                                  gDriver->Paths.back().data());
    // This open record ties the child to the controller; without it the child would be an
    // unrelated handle with a device path.
    gBS->OpenProtocol(Controller, const_cast<EFI_GUID *>(&kConsumed), &Interface, This->DriverBindingHandle, Child,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    gDriver->Children.push_back(Child);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI DriverName(EFI_COMPONENT_NAME2_PROTOCOL *, CHAR8 *Language, CHAR16 **Name) {
  // Only en-US has a name, although Connect also advertises fr-FR.
  if (std::string(Language) != "en-US") {
    return EFI_UNSUPPORTED;
  }
  *Name = const_cast<CHAR16 *>(u"Bus Driver");
  return EFI_SUCCESS;
}

class HandleRelations : public ShellLibTest {
 protected:
  HandleRelations() { gDriver = &Driver; }
  ~HandleRelations() override { gDriver = nullptr; }

  // The handles in database order.
  std::vector<EFI_HANDLE> Database() {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    EXPECT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Buffer), EFI_SUCCESS);
    // The handles are copied out so that the pool buffer can be released at once.
    std::vector<EFI_HANDLE> Handles(Buffer, Buffer + Count);
    ReleasePool(Buffer);
    return Handles;
  }

  // A controller, the driver installed and connected to it.
  void Connect() {
    ControllerPathBytes = ControllerPath(1);
    // Without a handle argument Install makes a new handle; the calls that pass one add a protocol
    // to it.
    Controller = Install(kConsumed, &Driver.Interface);
    Install(gEfiDevicePathProtocolGuid, ControllerPathBytes.data(), Controller);
    Driver.Binding = {Supported, Start, Stop, 0x10, nullptr, nullptr};
    Driver.Name.GetDriverName = DriverName;
    Driver.Name.SupportedLanguages = const_cast<CHAR8 *>("en-US;fr-FR");
    Driver.Handle = Install(gEfiDriverBindingProtocolGuid, &Driver.Binding);
    Install(gEfiComponentName2ProtocolGuid, &Driver.Name, Driver.Handle);
    Install(gEfiLoadedImageProtocolGuid, &Driver.Image, Driver.Handle);
    // The driver's handle exists only after its binding is installed, so both fields start null
    // and are filled here. This must precede ConnectController, because Supported and Start open
    // protocols in the name of DriverBindingHandle.
    Driver.Binding.ImageHandle = Driver.Handle;
    Driver.Binding.DriverBindingHandle = Driver.Handle;
    ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
    // Two children show that Start ran to its end exactly once. A failed ASSERT here leaves only
    // Connect, not the test that called it.
    ASSERT_EQ(Driver.Children.size(), 2u);
  }

  BusDriver Driver;
  EFI_HANDLE Controller = nullptr;
  // A member rather than a local of Connect, since its bytes stay installed as the controller's
  // device path.
  std::vector<UINT8> ControllerPathBytes;
};

TEST_F(HandleRelations, NumbersFollowTheDatabaseAndAreNeverReused) {
  UINT32 Dummy = 0;
  // Sixteen extra handles guarantee that number 0x10, used below, exists.
  for (int Index = 0; Index < 16; Index++) {
    Install(kOther1, &Dummy);
  }
  std::vector<EFI_HANDLE> Handles = Database();
  ASSERT_EQ(BuildHandleNumbering(), EFI_SUCCESS);
  for (size_t Index = 0; Index < Handles.size(); Index++) {
    // Numbers begin at 1, so the handle at index 0 has number 1.
    EXPECT_EQ(LookupNumberOfHandle(Handles[Index]), Index + 1);
    EXPECT_EQ(LookupHandleByNumber(Index + 1), Handles[Index]);
  }
  EXPECT_EQ(LookupNumberOfHandle(Handles[3]), 4u);
  UINTN Last = Handles.size();
  // 0 stands for no handle, in both directions.
  EXPECT_EQ(LookupHandleByNumber(0), nullptr);
  EXPECT_EQ(LookupHandleByNumber(Last + 1), nullptr);
  EXPECT_EQ(LookupNumberOfHandle(nullptr), 0u);

  // Shown in hexadecimal and read back as hexadecimal.
  CHAR16 Text[8];
  StrFormat(Text, sizeof(Text), u"%02x", (UINTN)0x10);
  UINT64 Number = 0;
  // The text "10" must be read as 16, which is index 15; read as decimal it would find index 9.
  ASSERT_EQ(ShellParseNumber(Text, &Number, TRUE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(LookupHandleByNumber(Number), Handles[15]);

  EFI_HANDLE Later = Install(kOther2, &Dummy);
  // The new handle gets the next number without another BuildHandleNumbering.
  EXPECT_EQ(LookupNumberOfHandle(Later), Last + 1);
  EXPECT_EQ(LookupHandleByNumber(Last + 1), Later);
  Uninstall(Later, kOther2, &Dummy);
  EXPECT_EQ(LookupHandleByNumber(Last + 1), nullptr);
  // Asked twice, so that the first failed lookup is shown not to disturb the second.
  EXPECT_EQ(LookupHandleByNumber(Last + 1), nullptr);
  // The removed handle's number is not given back: with 16 handles at first, the later one took 17
  // and the next will be 18.
  EXPECT_EQ(NextHandleNumber, Last + 2);
}

TEST_F(HandleRelations, RolesAroundABusDriver) {
  Connect();
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(SelectRelatedHandles(nullptr, Controller, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER, &Count, &Buffer),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Buffer[0], Driver.Handle);
  // The list has a null entry after the counted handles.
  EXPECT_EQ(Buffer[1], nullptr);
  ReleasePool(Buffer);

  UINTN *Types = nullptr;
  ASSERT_EQ(ClassifyHandles(Driver.Handle, nullptr, &Count, &Buffer, &Types), EFI_SUCCESS);
  // Types runs parallel to Buffer. Handles that the test did not create are passed over.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Buffer[Index] == Controller) {
      EXPECT_EQ(Types[Index], HR_DEVICE_HANDLE | HR_CONTROLLER_HANDLE);
    } else if (Buffer[Index] == Driver.Handle) {
      // The image and component name roles come from the protocols Connect put on this handle, the
      // device and bus driver roles from the two kinds of open in Start.
      EXPECT_EQ(Types[Index], HR_IMAGE_HANDLE | HR_DRIVER_BINDING_HANDLE | HR_COMPONENT_NAME | HR_DEVICE_DRIVER |
                                  HR_BUS_DRIVER);
    } else if (Buffer[Index] == Driver.Children[0] || Buffer[Index] == Driver.Children[1]) {
      EXPECT_EQ(Types[Index], HR_DEVICE_HANDLE | HR_CHILD_HANDLE);
    }
  }
  ReleasePool(Buffer);
  ReleasePool(Types);

  ASSERT_EQ(CollectChildControllers(Controller, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // The children must come back in the order in which Start created them.
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + 2), Driver.Children);
  ReleasePool(Buffer);

  ASSERT_EQ(SelectRelatedHandles(nullptr, Driver.Children[1], HR_PARENT_HANDLE, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Buffer[0], Controller);
  ReleasePool(Buffer);

  // With no buffer argument the call only counts.
  ASSERT_EQ(SelectRelatedHandles(Driver.Handle, Controller, HR_CHILD_HANDLE, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u);
  // The same request without a driver is refused: child handles are selected for a pair of driver
  // and controller.
  EXPECT_EQ(SelectRelatedHandles(nullptr, Controller, HR_CHILD_HANDLE, &Count, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(CollectChildControllers(Driver.Children[0], &Count, &Buffer), EFI_NOT_FOUND);
  // Count and Buffer still hold values from earlier calls, so these lines show that a failure
  // resets both.
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);

  // DriverName accepts only en-US, so a null language must end up asking for that one.
  EXPECT_EQ(Narrow(ComponentNameOfHandle(Driver.Handle, nullptr)), "Bus Driver");
  EXPECT_EQ(ComponentNameOfHandle(Controller, nullptr), nullptr);
}

TEST_F(HandleRelations, HandleListsByProtocol) {
  UINT32 A = 0, B = 0, C = 0;
  EFI_HANDLE Handle = Install(kConsumed, &A);
  Install(kOther1, &B, Handle);
  Install(kOther2, &C, Handle);
  // The list of GUIDs ends with a null pointer.
  const EFI_GUID *Guids[] = {&kConsumed, &kOther1, &kOther2, nullptr};
  EFI_HANDLE *List = CollectHandlesByProtocols(Guids);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List[0], Handle);
  // The handle matches all three GUIDs but may appear only once.
  EXPECT_EQ(List[1], nullptr);
  ReleasePool(List);

  List = CollectHandlesByProtocol(&kOther2);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List[0], Handle);
  EXPECT_EQ(List[1], nullptr);
  ReleasePool(List);
  constexpr EFI_GUID kNobody = {0x6A11C0DE, 0x0009, 0x4000, {0x81, 1, 2, 3, 4, 5, 6, 0}};
  // No match gives null rather than an empty list.
  EXPECT_EQ(CollectHandlesByProtocol(&kNobody), nullptr);
}

// A device path of one file-path node whose text is Name.
std::vector<UINT8> FilePath(const std::u16string &Name) {
  std::vector<UINT8> Path = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0, 0};
  // The added terminator is part of the node, and each character is stored low byte first.
  for (char16_t Char : Name + u'\0') {
    Path.push_back(static_cast<UINT8>(Char));
    Path.push_back(static_cast<UINT8>(Char >> 8));
  }
  // The length is set before the end node is added, as it covers only this node. Only the low byte
  // is written, which limits the node to 255 bytes; 30 characters need 4 + 62 = 66.
  Path[2] = static_cast<UINT8>(Path.size());
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Path;
}

TEST_F(HandleRelations, LongDevicePathTextsAreShortened) {
  // Exactly 30 characters, the longest text shown whole when not verbose.
  const std::u16string Thirty = u"abcdefghijklmnopqrstuvwxyz0123";
  std::vector<UINT8> Exact = FilePath(Thirty);
  std::vector<UINT8> Longer = FilePath(Thirty + u"4");
  auto Text = [](const std::vector<UINT8> &Path, BOOLEAN Verbose) {
    CHAR16 *Shown = ShortDevicePathText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), Verbose);
    std::string Result = Narrow(Shown);
    ReleasePool(Shown);
    return Result;
  };
  EXPECT_EQ(Text(Exact, FALSE), "abcdefghijklmnopqrstuvwxyz0123");
  // The 31 characters become two dots and the last 28, so the result is 30 long again and "abc" is
  // lost.
  EXPECT_EQ(Text(Longer, FALSE), "..defghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(Text(Longer, TRUE), "abcdefghijklmnopqrstuvwxyz01234");
}

}  // namespace
}  // namespace test
