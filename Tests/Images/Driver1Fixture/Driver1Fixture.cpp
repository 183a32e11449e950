// Driver1Fixture: a driver image for the Shell's driver-model commands. Its
// entry makes three controllers and installs three drivers, each bound to
// one controller:
//
//   0 "Fixture Bus Driver" (on the image handle): two children; driver
//     diagnostics in both forms that pass;
//   1 "Fixture Failing Driver": no children; diagnostics in both forms that
//     fail;
//   2 "Fixture Config Driver": one child with HII configuration access and
//     a package list (the HII database adds the child's device path
//     package); diagnostics in the RFC 4646 form only, which pass; driver
//     configuration 2, whose ForceDefaults asks for the action of its
//     default type (0 none, 1 stop, 2 restart, 3 restart the platform, any
//     other value as it is) and fails for type 4, and whose OptionsValid
//     fails for a child.
//
// Its unload function stops the drivers and takes everything away again.
#include <Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration2.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

namespace {

// Boot services and protocol members take GUIDs through non-const pointers, so this drops the
// const of the constants below. The objects stay read-only: pass the result only where the callee
// just reads it, or where it is handed back as an output, as Diagnose does.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The protocol every fixture controller carries; its interface is the
// controller's record.
constexpr EFI_GUID kControllerProtocol = {0x5C7E2A10, 0x93B4, 0x4F1D, {0x8E, 0x6A, 0x21, 0xD0, 0x4B, 0x7C, 0x39, 0xF1}};
// The vendor of the controllers' device paths.
constexpr EFI_GUID kVendor = {0x5C7E2A11, 0x93B4, 0x4F1D, {0x8E, 0x6A, 0x21, 0xD0, 0x4B, 0x7C, 0x39, 0xF1}};
// The package list of the configurable child, and the error type of a
// failed diagnosis.
constexpr EFI_GUID kPackageList = {0x5C7E2A12, 0x93B4, 0x4F1D, {0x8E, 0x6A, 0x21, 0xD0, 0x4B, 0x7C, 0x39, 0xF1}};
constexpr EFI_GUID kDiagnosisError = {0x5C7E2A13, 0x93B4, 0x4F1D, {0x8E, 0x6A, 0x21, 0xD0, 0x4B, 0x7C, 0x39, 0xF1}};

// Driver, controller and kind share one index: driver N reads kKinds[N] and manages
// mControllers[N] only. Both name writers turn an index into a single digit, so this must stay at
// 10 or below.
constexpr UINTN kDrivers = 3;
// Upper bound for DriverKind::Children. Start indexes Controller::Children by that count without a
// check, so a kind with more children needs this raised first.
constexpr UINTN kMostChildren = 2;

#pragma pack(push, 1)
// VenHw(kVendor, index), then for a child Ctrl(number).
struct ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  // Vendor data of the node before it. Device path nodes are walked by their byte lengths, so
  // packing must keep this byte directly behind Vendor and End directly behind this byte.
  UINT8 Index;
  EFI_DEVICE_PATH_PROTOCOL End;
};
struct ChildPath {
  VENDOR_DEVICE_PATH Vendor;
  UINT8 Index;
  CONTROLLER_DEVICE_PATH Controller;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// A slot is in use while Handle is not null. Path is itself the installed interface, so the slot
// must stay at its address until RemoveChild has uninstalled it.
struct Child {
  EFI_HANDLE Handle;
  ChildPath Path;
  EFI_HII_HANDLE Hii;
};

struct Controller {
  UINTN Index;
  EFI_HANDLE Handle;
  ControllerPath Path;
  // Set by Start and cleared by Stop when it is called with no children. Managed depends on it, so
  // names, diagnostics and defaults are refused while the driver is not running.
  bool Started;
  Child Children[kMostChildren];
};

// The protocol structures are embedded, so the address a caller passes as This identifies the
// driver; DriverOf does that lookup. Moving or copying a Driver after its protocols are installed
// would break it.
struct Driver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;
  EFI_COMPONENT_NAME2_PROTOCOL Name;
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL Diagnostics2;
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL Diagnostics;
  EFI_DRIVER_CONFIGURATION2_PROTOCOL Configuration;
  // The handle that carries the driver's protocols, also used as the agent handle for each open
  // and close of the controller protocol. Null means that Driver1FixtureUnload has nothing to
  // remove for this driver.
  EFI_HANDLE Handle;
  UINTN Index;
};

// What tells the drivers apart.
struct DriverKind {
  const CHAR16 *Name;
  UINTN Children;
  bool Diagnostics1;
  bool Passes;
  bool Configuration;
  bool ConfigAccess;
};

// Positional: name, child count, older diagnostics form, whether diagnostics pass, driver
// configuration, configuration access. The position of a row is the driver's index, and also the
// digit in its controller's name and device path.
constexpr DriverKind kKinds[kDrivers] = {
    {u"Fixture Bus Driver", 2, true, true, false, false},
    {u"Fixture Failing Driver", 0, true, false, false, false},
    {u"Fixture Config Driver", 1, false, true, true, true},
};

CHAR8 mNameLanguages[] = "en";
// The two diagnostics forms spell languages differently: RFC 4646 tags are separated by
// semicolons, while the ISO 639-2 list below is three-letter codes run together, so "engfra" is
// eng and fra.
CHAR8 mRfcLanguages[] = "en-US;fr-FR";
CHAR8 mIsoLanguages[] = "engfra";

Driver mDrivers[kDrivers];
Controller mControllers[kDrivers];
EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess;
// Stays null when there is no HII database; RegisterPackages then returns null and the
// configurable child simply has no package list.
EFI_HII_DATABASE_PROTOCOL *mHiiDatabase;

// Compares This with the address of the chosen member in each driver, so one function serves the
// five protocol types. A pointer that belongs to none of the drivers gives null, which callers
// must check before using the result.
template <typename Protocol>
Driver *DriverOf(Protocol *This, Protocol Driver::*Member) {
  for (Driver &Each : mDrivers) {
    if (&(Each.*Member) == This) {
      return &Each;
    }
  }
  return nullptr;
}

// The controller the driver manages, when Handle is it and it is started.
Controller *Managed(const Driver *Owner, EFI_HANDLE Handle) {
  Controller &Mine = mControllers[Owner->Index];
  return Mine.Handle == Handle && Mine.Started ? &Mine : nullptr;
}

// Whether Handle is one of the controller's children.
bool IsChild(const Controller &Parent, EFI_HANDLE Handle) {
  for (const Child &Each : Parent.Children) {
    // Unused slots hold a null handle, so without the null check a null Handle would count as a
    // child.
    if (Handle != nullptr && Each.Handle == Handle) {
      return true;
    }
  }
  return false;
}

// The length is stored low byte first in two separate bytes, as the device path format wants it:
// 21 becomes 0x15, 0x00.
void SetNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = (UINT8)Length;
  Node->Length[1] = (UINT8)(Length >> 8);
}

void SetVendor(VENDOR_DEVICE_PATH *Vendor, UINT8 Index, UINT8 *IndexField) {
  // The length covers the index byte that follows the structure: 20 bytes of header and GUID plus
  // 1 is 21. Without the extra byte a parser would take the index for the start of the next node.
  SetNode(&Vendor->Header, HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH) + 1);
  StoreGuid(&Vendor->Guid, &kVendor);
  *IndexField = Index;
}

//
// Driver binding.
//
// Opens the fixture protocol of Handle for the driver of This.
EFI_STATUS OpenController(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Handle, Driver **Owner, VOID **Interface) {
  *Owner = DriverOf(This, &Driver::Binding);
  if (*Owner == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Opening by driver makes the handle database record this driver as the manager of Handle, and
  // fails if the protocol is absent or already held that way. After success, the caller has to
  // close it with the same agent and controller handles.
  return gBS->OpenProtocol(Handle, G(kControllerProtocol), Interface, (*Owner)->Handle, Handle,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *) {
  Driver *Owner = nullptr;
  VOID *Interface = nullptr;
  const EFI_STATUS Status = OpenController(This, Handle, &Owner, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The open was only a test. Left in place, it would make the open in Start fail.
  gBS->CloseProtocol(Handle, G(kControllerProtocol), Owner->Handle, Handle);
  // All three controllers carry the same protocol GUID, so a successful open is not enough. The
  // interface is the controller's own record, and its address shows whether it is the one with
  // this driver's index.
  return static_cast<Controller *>(Interface) == &mControllers[Owner->Index] ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// A package list of nothing but its end: the database adds the device path
// package of the child.
EFI_HII_HANDLE RegisterPackages(EFI_HANDLE ChildHandle) {
  struct {
    EFI_HII_PACKAGE_LIST_HEADER Header;
    EFI_HII_PACKAGE_HEADER End;
  } List;
  StoreGuid(&List.Header.PackageListGuid, &kPackageList);
  // The list length counts the list header and the end package; the end package's own length is
  // just its header, as it has no body.
  List.Header.PackageLength = sizeof(List);
  List.End.Length = sizeof(EFI_HII_PACKAGE_HEADER);
  List.End.Type = EFI_HII_PACKAGE_END;
  EFI_HII_HANDLE Hii = nullptr;
  if (mHiiDatabase == nullptr ||
      EFI_ERROR(mHiiDatabase->NewPackageList(mHiiDatabase, &List.Header, ChildHandle, &Hii))) {
    return nullptr;
  }
  return Hii;
}

// Undoes Start for one child, roughly in reverse. The device path goes last because it was the
// protocol that created the handle; once the last protocol is gone the handle no longer exists, so
// the slot is cleared to keep it from being used again.
void RemoveChild(Driver *Owner, Controller &Parent, Child &Made) {
  gBS->CloseProtocol(Parent.Handle, G(kControllerProtocol), Owner->Handle, Made.Handle);
  // A non-null Hii can only come from a successful NewPackageList, so mHiiDatabase is not null
  // here.
  if (Made.Hii != nullptr) {
    mHiiDatabase->RemovePackageList(mHiiDatabase, Made.Hii);
    Made.Hii = nullptr;
  }
  if (kKinds[Owner->Index].ConfigAccess) {
    gBS->UninstallProtocolInterface(Made.Handle, G(gEfiHiiConfigAccessProtocolGuid), &mConfigAccess);
  }
  gBS->UninstallProtocolInterface(Made.Handle, G(gEfiDevicePathProtocolGuid), &Made.Path);
  Made.Handle = nullptr;
}

// On success the open by driver is kept until Stop closes it. The controller is picked by the
// driver's index and not compared with Interface again, so Start relies on Supported having
// accepted Handle first.
EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Handle, EFI_DEVICE_PATH_PROTOCOL *) {
  Driver *Owner = nullptr;
  VOID *Interface = nullptr;
  const EFI_STATUS Status = OpenController(This, Handle, &Owner, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Controller &Mine = mControllers[Owner->Index];
  Mine.Started = true;
  for (UINTN Number = 0; Number < kKinds[Owner->Index].Children; Number++) {
    Child &Made = Mine.Children[Number];
    // Each child repeats its parent's vendor node and adds its number: the second child of
    // controller 0 gets vendor index 0 and controller number 1.
    SetVendor(&Made.Path.Vendor, (UINT8)Owner->Index, &Made.Path.Index);
    SetNode(&Made.Path.Controller.Header, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH));
    Made.Path.Controller.ControllerNumber = (UINT32)Number;
    SetNode(&Made.Path.End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
    // A null handle asks for a new one, which is created with the device path on it. The later
    // installs then add to that same handle.
    Made.Handle = nullptr;
    if (EFI_ERROR(gBS->InstallProtocolInterface(&Made.Handle, G(gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE,
                                                &Made.Path))) {
      Made.Handle = nullptr;
      // A child that gets no handle leaves its slot empty; the others are still made and Start
      // still succeeds.
      continue;
    }
    if (kKinds[Owner->Index].ConfigAccess) {
      gBS->InstallProtocolInterface(&Made.Handle, G(gEfiHiiConfigAccessProtocolGuid), EFI_NATIVE_INTERFACE,
                                    &mConfigAccess);
      // The device path is already installed at this point, as it must be for the database to find
      // it on the child's handle.
      Made.Hii = RegisterPackages(Made.Handle);
    }
    // Records the child as a user of the parent's protocol. This is how the firmware knows the
    // parent's children and can pass them to Stop; RemoveChild closes this open with the same
    // handles.
    gBS->OpenProtocol(Handle, G(kControllerProtocol), &Interface, Owner->Handle, Made.Handle,
                      EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  return EFI_SUCCESS;
}

// Disconnecting a controller with children takes two calls: first one with the child handles, then
// one with Count 0 that releases the controller itself. Removing children therefore leaves Started
// set.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Handle, UINTN Count, EFI_HANDLE *Children) {
  Driver *Owner = DriverOf(This, &Driver::Binding);
  Controller *Mine = Owner == nullptr ? nullptr : Managed(Owner, Handle);
  if (Mine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Count == 0) {
    gBS->CloseProtocol(Handle, G(kControllerProtocol), Owner->Handle, Handle);
    Mine->Started = false;
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    for (Child &Made : Mine->Children) {
      // RemoveChild nulls the handle, so a handle listed twice is removed once. Handles that are
      // not children of this controller are passed over without an error.
      if (Made.Handle != nullptr && Made.Handle == Children[Index]) {
        RemoveChild(Owner, *Mine, Made);
      }
    }
  }
  return EFI_SUCCESS;
}

//
// Names.
//
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *This, CHAR8 *, CHAR16 **Name) {
  Driver *Owner = DriverOf(This, &Driver::Name);
  if (Owner == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = const_cast<CHAR16 *>(kKinds[Owner->Index].Name);
  return EFI_SUCCESS;
}

// 24 characters hold the longest name: "Fixture Controller " is 19, and a digit and the terminator
// make 21. WriteName does not check the size, so a longer stem needs larger arrays.
CHAR16 mControllerNames[kDrivers][24];
CHAR16 mChildNames[kDrivers][kMostChildren][24];

// "Fixture Controller N" and "Fixture Child N.M".
void WriteName(CHAR16 *Out, const CHAR16 *Stem, UINTN Index, UINTN Child, bool WithChild) {
  UINTN At = 0;
  while (*Stem != 0) {
    Out[At++] = *Stem++;
  }
  Out[At++] = (CHAR16)(u'0' + Index);
  if (WithChild) {
    Out[At++] = u'.';
    Out[At++] = (CHAR16)(u'0' + Child);
  }
  Out[At] = 0;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *This, EFI_HANDLE Handle, EFI_HANDLE ChildHandle,
                                    CHAR8 *, CHAR16 **Name) {
  Driver *Owner = DriverOf(This, &Driver::Name);
  Controller *Mine = Owner == nullptr ? nullptr : Managed(Owner, Handle);
  if (Mine == nullptr || Name == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (ChildHandle == nullptr) {
    *Name = mControllerNames[Owner->Index];
    return EFI_SUCCESS;
  }
  for (UINTN Number = 0; Number < kMostChildren; Number++) {
    // ChildHandle is not null here, so an empty slot cannot match.
    if (Mine->Children[Number].Handle == ChildHandle) {
      *Name = mChildNames[Owner->Index][Number];
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

//
// Diagnostics: both forms answer alike.
//
EFI_STATUS Diagnose(Driver *Owner, EFI_HANDLE Handle, EFI_HANDLE ChildHandle, EFI_GUID **ErrorType,
                    UINTN *BufferSize, CHAR16 **Buffer) {
  Controller *Mine = Owner == nullptr ? nullptr : Managed(Owner, Handle);
  if (Mine == nullptr || ErrorType == nullptr || BufferSize == nullptr || Buffer == nullptr ||
      (ChildHandle != nullptr && !IsChild(*Mine, ChildHandle))) {
    return EFI_UNSUPPORTED;
  }
  *ErrorType = nullptr;
  *BufferSize = 0;
  *Buffer = nullptr;
  if (kKinds[Owner->Index].Passes) {
    return EFI_SUCCESS;
  }
  static const CHAR16 kText[] = u"the fixture fails";
  *Buffer = static_cast<CHAR16 *>(AllocatePoolCopy(sizeof(kText), kText));
  *BufferSize = *Buffer != nullptr ? sizeof(kText) : 0;
  *ErrorType = G(kDiagnosisError);
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI RunDiagnostics2(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE Handle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_DIAGNOSTIC_TYPE, CHAR8 *, EFI_GUID **ErrorType, UINTN *BufferSize,
                                  CHAR16 **Buffer) {
  return Diagnose(DriverOf(This, &Driver::Diagnostics2), Handle, ChildHandle, ErrorType, BufferSize, Buffer);
}

EFI_STATUS EFIAPI RunDiagnostics(EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE Handle, EFI_HANDLE ChildHandle,
                                 EFI_DRIVER_DIAGNOSTIC_TYPE, CHAR8 *, EFI_GUID **ErrorType, UINTN *BufferSize,
                                 CHAR16 **Buffer) {
  return Diagnose(DriverOf(This, &Driver::Diagnostics), Handle, ChildHandle, ErrorType, BufferSize, Buffer);
}

//
// Configuration.
//
EFI_STATUS EFIAPI SetOptions(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE Handle, EFI_HANDLE,
                             CHAR8 *, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  Driver *Owner = DriverOf(This, &Driver::Configuration);
  // A null Handle is accepted here and needs no started controller; any other handle must be the
  // controller this driver is running on.
  if (Owner == nullptr || ActionRequired == nullptr || (Handle != nullptr && Managed(Owner, Handle) == nullptr)) {
    return EFI_UNSUPPORTED;
  }
  *ActionRequired = EfiDriverConfigurationActionNone;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OptionsValid(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE Handle, EFI_HANDLE ChildHandle) {
  Driver *Owner = DriverOf(This, &Driver::Configuration);
  if (Owner == nullptr || Managed(Owner, Handle) == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return ChildHandle == nullptr ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI ForceDefaults(EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE Handle, EFI_HANDLE,
                                UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired) {
  Driver *Owner = DriverOf(This, &Driver::Configuration);
  // Unlike SetOptions, this needs a started controller, so a null Handle is refused.
  if (Owner == nullptr || ActionRequired == nullptr || Managed(Owner, Handle) == nullptr) {
    return EFI_UNSUPPORTED;
  }
  if (DefaultType == 4) {
    return EFI_DEVICE_ERROR;
  }
  *ActionRequired = DefaultType;
  return EFI_SUCCESS;
}

//
// HII configuration access: nothing to extract or route.
//
EFI_STATUS EFIAPI ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING, EFI_STRING *Progress,
                                EFI_STRING *) {
  if (Progress != nullptr) {
    *Progress = nullptr;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING, EFI_STRING *Progress) {
  if (Progress != nullptr) {
    *Progress = nullptr;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                           EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

// The protocols of a driver handle, in installation order.
struct Installed {
  const EFI_GUID *Guid;
  VOID *Interface;
};

// Entry and unload both take their list from here, so what is installed and what is removed cannot
// drift apart. Each.Index must be set first. Out needs room for five entries, though each present
// kind fills four, since none has both optional protocols.
UINTN ProtocolsOf(Driver &Each, Installed *Out) {
  const DriverKind &Kind = kKinds[Each.Index];
  UINTN Count = 0;
  Out[Count++] = {&gEfiDriverBindingProtocolGuid, &Each.Binding};
  Out[Count++] = {&gEfiComponentName2ProtocolGuid, &Each.Name};
  Out[Count++] = {&gEfiDriverDiagnostics2ProtocolGuid, &Each.Diagnostics2};
  if (Kind.Diagnostics1) {
    Out[Count++] = {&gEfiDriverDiagnosticsProtocolGuid, &Each.Diagnostics};
  }
  if (Kind.Configuration) {
    Out[Count++] = {&gEfiDriverConfiguration2ProtocolGuid, &Each.Configuration};
  }
  return Count;
}

}  // namespace

// Declared ahead because the entry calls it to take back a partial setup.
EFIAPI EFI_STATUS Driver1FixtureUnload(EFI_HANDLE ImageHandle);

EFIAPI EFI_STATUS Driver1FixtureEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The status is not checked because the database is optional; only the configurable child's
  // package list depends on it.
  gBS->LocateProtocol(G(gEfiHiiDatabaseProtocolGuid), nullptr, reinterpret_cast<VOID **>(&mHiiDatabase));
  mConfigAccess = {ExtractConfig, RouteConfig, Callback};
  for (UINTN Index = 0; Index < kDrivers; Index++) {
    Controller &Mine = mControllers[Index];
    Mine.Index = Index;
    SetVendor(&Mine.Path.Vendor, (UINT8)Index, &Mine.Path.Index);
    SetNode(&Mine.Path.End, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
    WriteName(mControllerNames[Index], u"Fixture Controller ", Index, 0, false);
    for (UINTN Number = 0; Number < kMostChildren; Number++) {
      WriteName(mChildNames[Index][Number], u"Fixture Child ", Index, Number, true);
    }
    Mine.Handle = nullptr;
    EFI_STATUS Status = gBS->InstallProtocolInterface(&Mine.Handle, G(gEfiDevicePathProtocolGuid),
                                                      EFI_NATIVE_INTERFACE, &Mine.Path);
    if (!EFI_ERROR(Status)) {
      // Goes onto the handle that the device path install has just created. The interface is the
      // record itself, which is what Supported compares.
      Status = gBS->InstallProtocolInterface(&Mine.Handle, G(kControllerProtocol), EFI_NATIVE_INTERFACE, &Mine);
    }
    if (EFI_ERROR(Status)) {
      // Undoes the controllers and drivers made so far; those not reached yet have null handles
      // and are skipped. The caller gets the status of the failed install, not that of the
      // cleanup.
      Driver1FixtureUnload(ImageHandle);
      return Status;
    }

    Driver &Each = mDrivers[Index];
    Each.Index = Index;
    // Driver 0 shares the image handle. For the others the first install in the loop below, the
    // driver binding, creates a handle and the rest join it.
    Each.Handle = Index == 0 ? ImageHandle : nullptr;
    Each.Binding = {Supported, Start, Stop, (UINT32)(0x10 + Index), ImageHandle, nullptr};
    Each.Name = {GetDriverName, GetControllerName, mNameLanguages};
    Each.Diagnostics2 = {RunDiagnostics2, mRfcLanguages};
    Each.Diagnostics = {RunDiagnostics, mIsoLanguages};
    Each.Configuration = {SetOptions, OptionsValid, ForceDefaults, mRfcLanguages};
    Installed Protocols[5];
    const UINTN Count = ProtocolsOf(Each, Protocols);
    for (UINTN Protocol = 0; Protocol < Count && !EFI_ERROR(Status); Protocol++) {
      Status = gBS->InstallProtocolInterface(&Each.Handle, G(*Protocols[Protocol].Guid), EFI_NATIVE_INTERFACE,
                                             Protocols[Protocol].Interface);
    }
    // For drivers 1 and 2 the handle is known only after the installs, so the binding, initialised
    // with null, is completed here.
    Each.Binding.DriverBindingHandle = Each.Handle;
    if (EFI_ERROR(Status)) {
      Driver1FixtureUnload(ImageHandle);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// Stops every driver on its controller, then takes the drivers' and the
// controllers' protocols away.
EFIAPI EFI_STATUS Driver1FixtureUnload(EFI_HANDLE ImageHandle) {
  // All drivers are stopped before any protocol is removed, because disconnecting calls Stop
  // through the binding. If one cannot be stopped, the unload ends with every driver and
  // controller protocol still installed; a later attempt skips those already stopped, as Stop has
  // cleared Started.
  for (UINTN Index = 0; Index < kDrivers; Index++) {
    Controller &Mine = mControllers[Index];
    if (Mine.Handle != nullptr && Mine.Started) {
      const EFI_STATUS Status = gBS->DisconnectController(Mine.Handle, mDrivers[Index].Handle, nullptr);
      if (EFI_ERROR(Status)) {
        return Status;
      }
    }
  }
  for (UINTN Index = 0; Index < kDrivers; Index++) {
    Driver &Each = mDrivers[Index];
    if (Each.Handle != nullptr) {
      Installed Protocols[5];
      const UINTN Count = ProtocolsOf(Each, Protocols);
      // Removes in reverse order of installation. The decrement is part of the test because the
      // counter is unsigned: a Count of 4 visits 3, 2, 1 and 0, then ends.
      for (UINTN Protocol = Count; Protocol-- > 0;) {
        gBS->UninstallProtocolInterface(Each.Handle, G(*Protocols[Protocol].Guid), Protocols[Protocol].Interface);
      }
      Each.Handle = nullptr;
    }
    Controller &Mine = mControllers[Index];
    if (Mine.Handle != nullptr) {
      gBS->UninstallProtocolInterface(Mine.Handle, G(kControllerProtocol), &Mine);
      gBS->UninstallProtocolInterface(Mine.Handle, G(gEfiDevicePathProtocolGuid), &Mine.Path);
      // Cleared so that another pass over the same records, for example after a failed entry, does
      // not use a handle that is gone.
      Mine.Handle = nullptr;
    }
  }
  return EFI_SUCCESS;
}
