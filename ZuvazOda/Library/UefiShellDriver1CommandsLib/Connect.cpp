// connect, disconnect and reconnect: drivers bound to and taken from
// devices through the boot services' ConnectController and
// DisconnectController.
#include "UefiShellDriver1CommandsLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

namespace {

// Each table ends at its OptEnd row. Reconnect hands no arguments on: the disconnect and connect
// commands it calls parse the command line again with their own tables, so an option reconnect
// takes, such as -r, has to stand in all three.
constexpr SHELL_OPTION_ROW kConnectOptions[] = {{u"-c", OptFlag}, {u"-r", OptFlag}, {nullptr, OptEnd}};
constexpr SHELL_OPTION_ROW kDisconnectOptions[] = {{u"-r", OptFlag}, {u"-nc", OptFlag}, {nullptr, OptEnd}};
constexpr SHELL_OPTION_ROW kReconnectOptions[] = {{u"-r", OptFlag}, {nullptr, OptEnd}};

// The console variables, in the order they are connected.
constexpr CONST CHAR16 *kConsoleVariables[] = {u"ConInDev", u"ConOutDev", u"ErrOutDev",
                                               u"ErrOut",   u"ConIn",     u"ConOut"};

// Set while reconnect runs: connect then takes a third handle argument.
bool InReconnect = false;

// Connects the USB host controllers (PCI class 0C, sub-class 03) with a USB
// class or WWID node as the path that remains; true when one connected.
EFI_STATUS ConnectUsbHostControllers(EFI_DEVICE_PATH_PROTOCOL *Instance, bool *Connected) {
  UINTN Count = 0;
  EFI_HANDLE *Roots = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid),
                                              nullptr, &Count, &Roots);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // The PCI handles searched below exist only once a bus driver has started on the root bridge.
    // One level is enough, so the call is not recursive, and its status is ignored because a
    // bridge may be connected already.
    gBS->ConnectController(Roots[Index], nullptr, nullptr, FALSE);
  }
  ReleasePool(Roots);
  EFI_HANDLE *Functions = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiPciIoProtocolGuid), nullptr, &Count,
                                        &Functions))) {
    // Without any PCI function there is no host controller to try; that is no failure, and
    // Connected keeps the value the caller gave it.
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_PCI_IO_PROTOCOL *Io = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Functions[Index], const_cast<EFI_GUID *>(&gEfiPciIoProtocolGuid),
                                      reinterpret_cast<VOID **>(&Io)))) {
      continue;
    }
    // Configuration bytes 0x09 to 0x0B hold the interface, the sub-class and the base class in
    // that order, so the base class lands in Class[2]. An xHCI controller reads as 30 03 0C and
    // passes the test below.
    UINT8 Class[3] = {};
    if (EFI_ERROR(Io->Pci.Read(Io, EfiPciIoWidthUint8, 0x09, 3, Class))) {
      continue;
    }
    // The loop goes on after a success: a USB class or WWID node does not say which controller its
    // device hangs on, so each one is offered the path.
    if (Class[2] == 0x0C && Class[1] == 0x03 &&
        !EFI_ERROR(gBS->ConnectController(Functions[Index], nullptr, Instance, FALSE))) {
      *Connected = true;
    }
  }
  ReleasePool(Functions);
  return EFI_SUCCESS;
}

// Connects the whole of one path instance, a node further each round.
void ConnectWholePath(EFI_DEVICE_PATH_PROTOCOL *Instance, bool *Connected) {
  // The handle of the round before. Finding it again means that connecting it produced no handle
  // deeper in the path, and without this check the loop would not end.
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    // LocateDevicePath moves Rest past the part that the found handle covers, so every round
    // starts again from the whole instance. For a root bridge, PCI device and disk path, the first
    // round may find the bridge with two nodes left, the next the PCI device with one left, and
    // the last the disk with only the end node left.
    EFI_DEVICE_PATH_PROTOCOL *Rest = Instance;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Rest, &Handle)) ||
        Handle == Previous) {
      return;
    }
    Previous = Handle;
    if (EFI_ERROR(gBS->ConnectController(Handle, nullptr, Rest, FALSE))) {
      return;
    }
    if (IsDevicePathEnd(Rest)) {
      *Connected = true;
      return;
    }
  }
}

// Connects every device path instance of a console variable: EFI_SUCCESS
// when one connected, EFI_NOT_FOUND when none, else the failure.
EFI_STATUS ConnectFromConsoleVariable(CONST CHAR16 *Name) {
  UINTN Size = 0;
  // Asked with a size of zero, an existing variable answers EFI_BUFFER_TOO_SMALL and stores the
  // size needed. Any other error, such as a missing variable, goes back to the caller as it is.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                       nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Value(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateClearedPool(Size)));
  if (!Value) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr,
                            &Size, Value.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  bool Connected = false;
  EFI_DEVICE_PATH_PROTOCOL *Walk = Value.Get();
  while (Walk != nullptr) {
    UINTN InstanceSize = 0;
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Instance(TakeNextDevicePathInstance(&Walk, &InstanceSize));
    // The end node is written over the last four bytes of the instance, so a shorter one would put
    // the write ahead of the buffer. An instance of 20 bytes gets it at offset 16.
    if (!Instance || InstanceSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return EFI_UNSUPPORTED;
    }
    // The instance ends the whole path from here on.
    WriteEndEntireNode(reinterpret_cast<UINT8 *>(Instance.Get()) + InstanceSize - sizeof(EFI_DEVICE_PATH_PROTOCOL));
    // Only the first node is looked at. A path that begins with a USB class or WWID node names no
    // PCI location, so no handle's device path could match its start and it has to go through the
    // host controllers.
    const UINT8 SubType = DevicePathSubType(Instance.Get());
    if (DevicePathType(Instance.Get()) == MESSAGING_DEVICE_PATH &&
        (SubType == MSG_USB_CLASS_DP || SubType == MSG_USB_WWID_DP)) {
      Status = ConnectUsbHostControllers(Instance.Get(), &Connected);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    } else {
      ConnectWholePath(Instance.Get(), &Connected);
    }
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Connects the six console variables; false when any of them failed.
bool ConnectConsoles() {
  // A failure is remembered but does not stop the loop, so the remaining consoles still get their
  // chance. A variable that does not exist counts as a failure too.
  bool AllConnected = true;
  for (CONST CHAR16 *Name : kConsoleVariables) {
    if (EFI_ERROR(ConnectFromConsoleVariable(Name))) {
      AllConnected = false;
    }
  }
  return AllConnected;
}

}  // namespace

SHELL_STATUS EFIAPI ConnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kConnectOptions, u"connect", &ParseStatus, &Done);
  if (Done || !Options.Parsed()) {
    return Result;
  }
  // Position 0 is not an argument; the handles start at position 1.
  const UINTN Arguments = Options.Count() - 1;
  const BOOLEAN Consoles = Options.Has(u"-c");
  const BOOLEAN Recursive = Options.Has(u"-r");
  // Reconnect's command line may hold a device, a driver and a child, of which only the first two
  // are read here; the third merely has to pass this count.
  if (Arguments > (InReconnect ? 3u : 2u) || (Consoles && Arguments > 0) || (Recursive && Arguments > 1) ||
      (Recursive && Consoles)) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"connect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Consoles) {
    return ConnectConsoles() ? SHELL_SUCCESS : SHELL_DEVICE_ERROR;
  }

  CONST CHAR16 *Text1 = Options.Positional(1);
  CONST CHAR16 *Text2 = Options.Positional(2);
  EFI_HANDLE Handle1, Handle2;
  UINT64 Number1, Number2;
  const HandleArgument Read1 = ReadHandleArgument(Text1, &Handle1, &Number1);
  const HandleArgument Read2 = ReadHandleArgument(Text2, &Handle2, &Number2);
  // Both arguments are checked before returning, so two bad handles give two messages.
  bool Bad = false;
  if (Read1 == HandleArgument::NotANumber || Read1 == HandleArgument::NoSuchHandle) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"connect", Text1);
    Bad = true;
  }
  if (Read2 == HandleArgument::NotANumber || Read2 == HandleArgument::NoSuchHandle) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"connect", Text2);
    Bad = true;
  }
  if (Bad) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Handle2 != nullptr && !HandleHas(Handle2, &gEfiDriverBindingProtocolGuid)) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"connect", Text2);
    return SHELL_INVALID_PARAMETER;
  }
  // Taken before the swap below, so that it tells what the user typed. With a device and a driver
  // both named, the result is printed even on failure; a device alone that fails gets only the
  // closing message.
  const bool BothGiven = Handle1 != nullptr && Handle2 != nullptr;
  if (Handle1 != nullptr && Handle2 == nullptr && HandleHas(Handle1, &gEfiDriverBindingProtocolGuid)) {
    // A driver alone: connected, first of all drivers, to every device.
    Handle2 = Handle1;
    Handle1 = nullptr;
  }
  // ConnectController expects a list ended by a null handle, or no list at all. The list sets
  // which driver is tried first and does not shut out the others, so a success does not prove that
  // this driver was the one bound.
  EFI_HANDLE DriverList[2] = {Handle2, nullptr};
  EFI_HANDLE *Drivers = Handle2 != nullptr ? DriverList : nullptr;

  bool AnyConnected = false;
  if (Handle1 != nullptr) {
    const EFI_STATUS Status = gBS->ConnectController(Handle1, Drivers, nullptr, Recursive);
    AnyConnected = !EFI_ERROR(Status);
    if (AnyConnected || BothGiven) {
      DRIVER1_PRINT(STRING_TOKEN(STR_HANDLE_RESULT), u"Connect", LookupNumberOfHandle(Handle1), Status);
    }
  } else {
    PoolPointer<EFI_HANDLE> Devices(CollectHandlesByProtocol(&gEfiDevicePathProtocolGuid));
    // The list was gathered before the first connect, so handles created during the loop are not
    // visited. Devices that fail are passed over silently, and AnyConnected decides the outcome.
    for (EFI_HANDLE *Walk = Devices.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
      const EFI_STATUS Status = gBS->ConnectController(*Walk, Drivers, nullptr, Recursive);
      if (!EFI_ERROR(Status)) {
        AnyConnected = true;
        DRIVER1_PRINT(STRING_TOKEN(STR_HANDLE_RESULT), u"Connect", LookupNumberOfHandle(*Walk), Status);
      }
    }
  }
  if (!AnyConnected) {
    DRIVER1_PRINT(STRING_TOKEN(STR_CONNECT_NONE));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI DisconnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kDisconnectOptions, u"disconnect", &ParseStatus, &Done);
  if (Done) {
    return Result;
  }
  if (!Options.Parsed()) {
    return ShellStatusOfDriverCall(ParseStatus);
  }
  const UINTN Arguments = Options.Count() - 1;
  if (Options.Has(u"-r")) {
    if (Arguments > 0) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"disconnect");
      return SHELL_INVALID_PARAMETER;
    }
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count; Index++) {
        // The status is ignored: many handles have no driver to stop, and stopping a bus driver
        // may already have removed handles that come later in the list.
        gBS->DisconnectController(Handles[Index], nullptr, nullptr);
      }
      ReleasePool(Handles);
    }
    // The loop above also took the drivers from the console devices, so they are connected again
    // unless -nc asks for them to stay disconnected. The outcome does not change the result.
    if (!Options.Has(u"-nc")) {
      ConnectConsoles();
    }
    return SHELL_SUCCESS;
  }
  // -nc has a meaning only together with -r, so it is refused here even when handles are given.
  if (Options.Has(u"-nc") || Arguments == 0) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  if (Arguments > 3) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"disconnect");
    return SHELL_INVALID_PARAMETER;
  }
  // In order the device, the driver and the child. For DisconnectController, a null driver stands
  // for all drivers managing the device and a null child for all its children.
  EFI_HANDLE Handles[3];
  UINT64 Numbers[3];
  for (UINTN Index = 0; Index < 3; Index++) {
    CONST CHAR16 *Text = Options.Positional(Index + 1);
    const HandleArgument Read = ReadHandleArgument(Text, &Handles[Index], &Numbers[Index]);
    if (Read == HandleArgument::NotANumber || Read == HandleArgument::NoSuchHandle) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"disconnect", Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Handles[1] != nullptr && !HandleHas(Handles[1], &gEfiDriverBindingProtocolGuid)) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_HANDLE_NOT), u"disconnect", (UINTN)Numbers[1], u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = gBS->DisconnectController(Handles[0], Handles[1], Handles[2]);
  DRIVER1_PRINT(STRING_TOKEN(STR_3P_RESULT), u"Disconnect", (UINTN)Numbers[0], (UINTN)Numbers[1], (UINTN)Numbers[2],
                Status);
  return ShellStatusOfDriverCall(Status);
}

SHELL_STATUS EFIAPI ReconnectCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Connect takes the disconnect step's third handle only while this runs.
  struct ReconnectScope {
    // The destructor clears the flag on every way out, including the early returns, so a later
    // plain connect is back to two handles.
    ReconnectScope() { InReconnect = true; }
    ~ReconnectScope() { InReconnect = false; }
  } Scope;
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kReconnectOptions, u"reconnect", &ParseStatus, &Done);
  if (Done || !Options.Parsed()) {
    return Result;
  }
  // For three handles, disconnect uses all of them and connect then the first two. With neither
  // handles nor -r, disconnect reports too few arguments and nothing is connected.
  Result = DisconnectCommand(ImageHandle, SystemTable);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Has(u"-r")) {
    ConnectConsoles();
  }
  return ConnectCommand(ImageHandle, SystemTable);
}
