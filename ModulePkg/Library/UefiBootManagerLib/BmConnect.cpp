// Connecting devices and consoles: the drivers along one device path, the
// USB host controllers for short-form USB paths, every controller, and the
// devices of "ConIn", "ConOut" and "ErrOut" with the system table's console
// pairs pointed at them. Also the multi-instance path helpers that the
// console pages and the hard-drive path cache share.
#include "BmInternal.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Protocol/PciIo.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace bm {

// The result is a pool buffer that the caller owns; the callers here wrap it in a PathPointer.
// nullptr stands both for a variable that could not be read and for one whose data fails the
// bounds check, so a caller cannot tell the two apart.
EFI_DEVICE_PATH_PROTOCOL *ReadPathVariable(const CHAR16 *Name, const EFI_GUID &Guid, UINTN *Size) {
  VOID *Data = nullptr;
  UINTN DataSize = 0;
  if (EFI_ERROR(ReadVariableAlloc(Name, &Guid, &Data, &DataSize))) {
    return nullptr;
  }
  // The variable comes from the store: nothing is walked that does not lie
  // inside it.
  if (!DevicePathFitsIn(Data, DataSize)) {
    DEBUG((DEBUG_WARN, "[Bds] %s is not a device path\n", Name));
    ReleasePool(Data);
    return nullptr;
  }
  // Size is optional and written only on success, so it keeps its old value when nullptr is
  // returned.
  if (Size != nullptr) {
    *Size = DataSize;
  }
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Data);
}

// Counts the bytes up to the first end node of either kind and leaves that node out: an ACPI node
// of 12 bytes and a PCI node of 6 give 18. The walk has no bound of its own, so the path must
// already be known to be well formed, which ReadPathVariable checks for stored ones.
UINTN InstanceLength(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = Instance;
  while (!HasEndNodeType(Node)) {
    Node = AdvanceDevicePathNode(Node);
  }
  return (UINTN)((const UINT8 *)Node - (const UINT8 *)Instance);
}

const EFI_DEVICE_PATH_PROTOCOL *NextInstance(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  const EFI_DEVICE_PATH_PROTOCOL *End =
      (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Instance + InstanceLength(Instance));
  // The kind of end node decides: an end-of-path node means there is no further instance, while an
  // end-of-instance node is stepped over to reach the next one.
  return IsDevicePathEnd(End) ? nullptr : AdvanceDevicePathNode(End);
}

UINTN InstanceCount(const EFI_DEVICE_PATH_PROTOCOL *Multi) {
  UINTN Count = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *At = Multi; At != nullptr; At = NextInstance(At)) {
    Count++;
  }
  return Count;
}

EFI_DEVICE_PATH_PROTOCOL *CopyInstance(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Length) {
  // The end node is not part of Length, so room for it is added: 18 bytes of nodes take 22.
  // Closing with an end-of-path node makes the copy a path of its own, even when the source
  // instance was followed by others. The caller frees it.
  auto *Copy = (EFI_DEVICE_PATH_PROTOCOL *)AllocateBootPool(Length + END_DEVICE_PATH_LENGTH);
  if (Copy != nullptr) {
    CopyBytes(Copy, Path, Length);
    WriteEndEntireNode((UINT8 *)Copy + Length);
  }
  return Copy;
}

EFI_DEVICE_PATH_PROTOCOL *JoinAfterFirstNode(const EFI_DEVICE_PATH_PROTOCOL *Base,
                                             const EFI_DEVICE_PATH_PROTOCOL *Rest) {
  // Base takes the place of the first node of Rest. Rest must not begin with its end node, or the
  // step would leave the path.
  return JoinDevicePaths(Base, AdvanceDevicePathNode(Rest));
}

BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  const UINTN Size = DevicePathTotalSize(First);
  // Sizes are compared before bytes so that the comparison cannot run past the shorter path. A
  // size of 0 never counts as a match, not even against another 0.
  return Size != 0 && Size == DevicePathTotalSize(Second) && CompareBytes(First, Second, Size) == 0;
}

}  // namespace bm

using namespace bm;

namespace {

// Indexed by CONSOLE_VARIABLE in ConnectConsoleVariable, so the order must follow the values of
// that enumeration.
constexpr const CHAR16 *kConsoleNames[] = {u"ConIn", u"ConOut", u"ErrOut"};

// Only the node passed in is tested. A full path that has such a node further down is not
// short-form and goes through the ordinary connect.
BOOLEAN IsUsbShortFormNode(const VOID *Node) {
  return IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) || IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
}

// Writes a console variable back: deleted when nothing is left of it.
VOID StoreConsoleVariable(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *Value) {
  // Attributes without any access bit make SetVariable delete the variable, which is how a null
  // Value removes it.
  gRT->SetVariable(const_cast<CHAR16 *>(Name), G(gEfiGlobalVariableGuid), Value != nullptr ? kNvBsRt : 0,
                   DevicePathTotalSize(Value), P(Value));
}

// Where a console instance names a display output: the first ACPI ADR node,
// or a controller node right before one; NULL when there is none.
const EFI_DEVICE_PATH_PROTOCOL *DisplayOutputNode(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Instance; !HasEndNodeType(Node); Node = AdvanceDevicePathNode(Node)) {
    if (IsNode(Node, ACPI_DEVICE_PATH, ACPI_ADR_DP)) {
      return Node;
    }
    // A controller node is not an end node, so at least one more node follows it and looking one
    // ahead stays inside the path.
    if (IsNode(Node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP) &&
        IsNode(AdvanceDevicePathNode(Node), ACPI_DEVICE_PATH, ACPI_ADR_DP)) {
      return Node;
    }
  }
  return nullptr;
}

// Connects one instance of a console variable; TRUE when it connected.
BOOLEAN ConnectConsoleInstance(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // Without a display node the instance is connected as it stands. With one, the path is cut right
  // before it: PciRoot/Pci/AcpiAdr becomes PciRoot/Pci, the graphics controller itself.
  const EFI_DEVICE_PATH_PROTOCOL *Display = DisplayOutputNode(Instance);
  if (Display == nullptr) {
    return !EFI_ERROR(ConnectDevicePath(Instance, nullptr));
  }
  // Every output of the graphics controller, not only the one named.
  PathPointer Controller(CopyInstance(Instance, (UINTN)((const UINT8 *)Display - (const UINT8 *)Instance)));
  if (!Controller) {
    return FALSE;
  }
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(ConnectDevicePath(Controller.Get(), &Handle))) {
    return FALSE;
  }
  // ConnectDevicePath connects one level at a time, so this recursive call without a remaining
  // path is what starts all children. Its status is ignored: reaching the controller already
  // counts as connected.
  gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  return TRUE;
}

}  // namespace

EFIAPI EFI_STATUS ConnectDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *MatchingHandle) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Boot services have no call that just reads the task priority level; raising it returns the old
  // one, which is restored at once.
  const EFI_TPL CurrentTpl = gBS->RaiseTPL(TPL_HIGH_LEVEL);
  gBS->RestoreTPL(CurrentTpl);

  EFI_HANDLE Previous = nullptr;
  EFI_STATUS Status;
  const EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  do {
    EFI_HANDLE Handle = nullptr;
    // Finds the handle closest to the end of the path and sets Remaining to the nodes after it.
    // Each connect below should create a handle further along, so for PciRoot/Pci/Sata the rounds
    // reach the root, then the PCI device, then the disk.
    Status = LocateOnPath(gEfiDevicePathProtocolGuid, DevicePath, &Handle, &Remaining);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Handle == Previous) {
      // No driver took the next step: one may still wait to be dispatched,
      // which only the application level may do.
      if (CurrentTpl != TPL_APPLICATION) {
        Status = EFI_NOT_FOUND;
        break;
      }
      // Dispatch reports an error when it started no driver, which ends the loop instead of trying
      // the same handle for ever. If it did start one, the same handle is connected again below.
      Status = gDS->Dispatch();
      if (EFI_ERROR(Status)) {
        break;
      }
    }
    Previous = Handle;
    Status = gBS->ConnectController(Handle, nullptr, P(Remaining), FALSE);
    // No driver taking the handle is not yet a failure: the next round shows whether the path got
    // any further. The last handle, with nothing remaining, may well need no driver.
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
    // Written in every round, so after an error it may hold a handle part of the way along the
    // path. It is the device itself only when the status is success.
    if (MatchingHandle != nullptr) {
      *MatchingHandle = Handle;
    }
  } while (!EFI_ERROR(Status) && !IsDevicePathEnd(Remaining));
  return Status;
}

EFIAPI EFI_STATUS ConnectUsbShortFormPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr || !IsUsbShortFormNode(DevicePath)) {
    return EFI_INVALID_PARAMETER;
  }
  // Stays so unless at least one USB host controller connects. A success does not prove that the
  // device named by the path was found.
  EFI_STATUS Result = EFI_NOT_FOUND;
  HandleList Pci(&gEfiPciIoProtocolGuid);
  for (UINTN Index = 0; Index < Pci.Count; Index++) {
    auto *PciIo = HandleInterface<EFI_PCI_IO_PROTOCOL>(Pci[Index], gEfiPciIoProtocolGuid);
    UINT8 ClassCode[3] = {};
    // Reads the three class code bytes from offset 9 of the configuration space: programming
    // interface, sub-class, base class. An xHCI controller gives 30 03 0C, hence the index 2 for
    // the base class below.
    if (PciIo == nullptr || EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, ClassCode))) {
      continue;
    }
    // Base class 0x0C (serial bus), sub-class 0x03 (USB).
    if (ClassCode[2] == 0x0C && ClassCode[1] == 0x03 &&
        !EFI_ERROR(gBS->ConnectController(Pci[Index], nullptr, P(DevicePath), FALSE))) {
      Result = EFI_SUCCESS;
    }
  }
  return Result;
}

EFIAPI VOID ConnectAllHandles() {
  // The consoles come up before the long connect of everything else, and again at the end, since
  // handles and drivers that appear in between may make further console instances reachable.
  ConnectAllDefaultConsoles();
  EFI_STATUS Status;
  do {
    // The list is taken anew in each pass so that handles created by the previous pass are
    // connected too. The loop ends when Dispatch starts no further driver.
    HandleList All(nullptr);
    for (UINTN Index = 0; Index < All.Count; Index++) {
      gBS->ConnectController(All[Index], nullptr, nullptr, TRUE);
    }
    Status = gDS->Dispatch();
  } while (!EFI_ERROR(Status));
  ConnectAllDefaultConsoles();
}

EFIAPI EFI_STATUS ConnectConsoleVariable(CONSOLE_VARIABLE Console) {
  if (Console > ConsoleErr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = kConsoleNames[Console];
  // A snapshot for the walk. The stored variable may shrink while the loop runs, but the instances
  // visited stay the same.
  PathPointer Value(ReadPathVariable(Name, gEfiGlobalVariableGuid, nullptr));
  if (!Value) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN Found = FALSE;
  for (const EFI_DEVICE_PATH_PROTOCOL *At = Value.Get(); At != nullptr; At = NextInstance(At)) {
    PathPointer Instance(CopyInstance(At, InstanceLength(At)));
    if (!Instance) {
      break;
    }
    if (IsUsbShortFormNode(Instance.Get())) {
      // A short-form path names no fixed device, so it stays in the variable even when nothing
      // connects now.
      Found |= !EFI_ERROR(ConnectUsbShortFormPath(Instance.Get()));
      continue;
    }
    if (ConnectConsoleInstance(Instance.Get())) {
      Found = TRUE;
      continue;
    }
    // A device that cannot be connected is no console any more.
    PathPointer Now(ReadPathVariable(Name, gEfiGlobalVariableGuid, nullptr));
    if (Now) {
      PathPointer Rest(RemoveMatchingInstances(Now.Get(), Instance.Get()));
      StoreConsoleVariable(Name, Rest.Get());
    }
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFIAPI BOOLEAN UpdateSystemTableConsole(CONST CHAR16 *VariableName, CONST EFI_GUID *ProtocolGuid,
                                        EFI_HANDLE *ConsoleHandle, VOID **ProtocolInterface) {
  if (VariableName == nullptr || ProtocolGuid == nullptr || ConsoleHandle == nullptr || ProtocolInterface == nullptr) {
    return FALSE;
  }
  // When the handle still carries the very interface in the system table, the console is in place.
  // FALSE means that nothing was changed, not that there is no console.
  VOID *Current = HandleInterface<VOID>(*ConsoleHandle, *ProtocolGuid);
  if (Current != nullptr && Current == *ProtocolInterface) {
    return FALSE;
  }
  PathPointer Value(ReadPathVariable(VariableName, gEfiGlobalVariableGuid, nullptr));
  for (const EFI_DEVICE_PATH_PROTOCOL *At = Value.Get(); At != nullptr; At = NextInstance(At)) {
    PathPointer Instance(CopyInstance(At, InstanceLength(At)));
    EFI_HANDLE Handle = nullptr;
    // The first instance in variable order that yields an interface wins; the later ones are not
    // looked at.
    if (!Instance || EFI_ERROR(LocateOnPath(*ProtocolGuid, Instance.Get(), &Handle))) {
      continue;
    }
    VOID *Interface = HandleInterface<VOID>(Handle, *ProtocolGuid);
    if (Interface == nullptr) {
      continue;
    }
    if (CompareGuid(ProtocolGuid, &gEfiSimpleTextOutProtocolGuid)) {
      auto *Out = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(Interface);
      // Mode -1 means that no text mode is set yet. Mode 0 is the 80 by 25 mode that text output
      // devices have to support.
      if (Out->Mode != nullptr && Out->Mode->Mode == -1) {
        Out->SetMode(Out, 0);
      }
    }
    *ConsoleHandle = Handle;
    *ProtocolInterface = Interface;
    return TRUE;
  }
  DEBUG((DEBUG_INFO, "[Bds] No valid console instance is found for %s!\n", VariableName));
  return FALSE;
}

EFIAPI EFI_STATUS ConnectAllDefaultConsoles() {
  BOOLEAN Connected = FALSE;
  // Runs through output, input, error: ConsoleOut steps to ConsoleIn, which steps to ConsoleErr,
  // where the break ends the loop.
  for (UINTN Index = ConsoleOut;; Index = Index == ConsoleOut ? ConsoleIn : ConsoleErr) {
    Connected |= !EFI_ERROR(ConnectConsoleVariable((CONSOLE_VARIABLE)Index));
    if (Index == ConsoleErr) {
      break;
    }
  }
  // Changes are gathered with |= and not ||, so each of the three pairs is updated even after one
  // has changed.
  BOOLEAN Changed = UpdateSystemTableConsole(u"ConIn", &gEfiSimpleTextInProtocolGuid, &gST->ConsoleInHandle,
                                             (VOID **)&gST->ConIn);
  Changed |= UpdateSystemTableConsole(u"ConOut", &gEfiSimpleTextOutProtocolGuid, &gST->ConsoleOutHandle,
                                      (VOID **)&gST->ConOut);
  Changed |= UpdateSystemTableConsole(u"ErrOut", &gEfiSimpleTextOutProtocolGuid, &gST->StandardErrorHandle,
                                      (VOID **)&gST->StdErr);
  if (Changed) {
    // The checksum covers its own field, which must be zero while it is calculated.
    gST->Hdr.CRC32 = 0;
    gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);
  }
  // Tells whether some console variable connected; what happened to the system table does not
  // enter into it.
  return Connected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFIAPI BOOLEAN MultiInstancePathContains(CONST EFI_DEVICE_PATH_PROTOCOL *Multi,
                                         CONST EFI_DEVICE_PATH_PROTOCOL *Single) {
  if (Multi == nullptr || Single == nullptr) {
    return FALSE;
  }
  // Equal lengths first: comparing over the instance's length alone would
  // read past the end of a shorter Single.
  const UINTN SingleLength = InstanceLength(Single);
  for (const EFI_DEVICE_PATH_PROTOCOL *At = Multi; At != nullptr; At = NextInstance(At)) {
    // Only a whole instance matches, unlike RemoveMatchingInstances, which also takes prefixes.
    if (InstanceLength(At) == SingleLength && CompareBytes(At, Single, SingleLength) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *RemoveMatchingInstances(CONST EFI_DEVICE_PATH_PROTOCOL *Multi,
                                                         CONST EFI_DEVICE_PATH_PROTOCOL *Single) {
  if (Multi == nullptr || Single == nullptr) {
    return nullptr;
  }
  const UINTN SingleLength = InstanceLength(Single);
  EFI_DEVICE_PATH_PROTOCOL *Result = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *At = Multi; At != nullptr; At = NextInstance(At)) {
    const UINTN Length = InstanceLength(At);
    // Only the shorter length is compared, so an instance goes when it is a prefix of Single or
    // Single is a prefix of it. With a Single of 18 bytes for a controller, a 40-byte instance
    // that starts with those 18 bytes is dropped too.
    if (CompareBytes(At, Single, MIN(Length, SingleLength)) == 0) {
      continue;
    }
    PathPointer Instance(CopyInstance(At, Length));
    if (!Instance) {
      continue;
    }
    // The join makes a new path, so the old Result is released after each step. Result is still
    // null for the first instance kept, and stays null when none is, which makes
    // StoreConsoleVariable delete the variable.
    EFI_DEVICE_PATH_PROTOCOL *Joined = JoinDevicePathInstance(Result, Instance.Get());
    if (Result != nullptr) {
      ReleasePool(Result);
    }
    Result = Joined;
  }
  return Result;
}
