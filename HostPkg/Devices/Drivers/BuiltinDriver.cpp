// A driver of the host platform as a loaded image: its entry, its driver
// binding and component names, and its unload function.
#include <HostDrivers.h>
#include <HostLiveInstances.h>
#include <Protocol/LoadedImage.h>

#include <cstring>
#include <set>

namespace host {
namespace {

// Lets a C++ driver object be started, bound to controllers, named and unloaded through the
// ordinary UEFI image and driver interfaces. Load registers an image, leaves the object in
// gStarting and calls StartImage; EntryPoint picks it up there, and Entry publishes the protocols
// held in Record_ on the image handle. Later calls arrive as plain functions with a protocol
// pointer, which is turned back into a driver through the set of live records before a method
// runs. Unload takes the reverse path: it disconnects the controllers, then withdraws the
// protocols and the image map entry.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The driver whose image is being started, for its entry point.
BuiltinDriver *gStarting = nullptr;
// The drivers by image handle, for their unload functions.
std::map<EFI_HANDLE, BuiltinDriver *> &ByImage() {
  // A function-local static is built on first use, so the map is ready whatever order the static
  // objects of the program are initialised in.
  static std::map<EFI_HANDLE, BuiltinDriver *> Drivers;
  return Drivers;
}

// The code of a built-in driver as the image services see it.
class BuiltinCode : public LoadedImage {
 public:
  explicit BuiltinCode(ImageEntryPoint Entry) {
    Kind_ = ImageKind::HostSharedObject;
    EntryPoint_ = Entry;
    Subsystem_ = 11;  // a boot-service driver: it stays loaded after its entry
  }
};

// Uses the Microsoft calling convention that UEFI code has on x64. The arguments carry no driver
// object, so it comes from gStarting; a start that does not go through Load finds null there and
// fails with EFI_LOAD_ERROR.
uint64_t __attribute__((ms_abi)) EntryPoint(void *ImageHandle, void *) {
  BuiltinDriver *Driver = gStarting;
  return Driver == nullptr ? EFI_LOAD_ERROR : Driver->Entry(ImageHandle);
}

// Handles whose Entry did not complete, or whose driver is already unloaded, are not in the map
// and get EFI_INVALID_PARAMETER. Unload erases the map entry on success, so Found must not be used
// after that call.
EFI_STATUS EFIAPI UnloadEntry(EFI_HANDLE ImageHandle) {
  const auto Found = ByImage().find(ImageHandle);
  return Found == ByImage().end() ? EFI_INVALID_PARAMETER : Found->second->Unload();
}

EFI_STATUS EFIAPI SupportedEntry(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  BuiltinDriver *Driver = BuiltinDriver::FromBinding(This);
  return Driver == nullptr || Controller == nullptr ? EFI_INVALID_PARAMETER : Driver->Supported(Controller, Remaining);
}
EFI_STATUS EFIAPI StartEntry(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                             EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  BuiltinDriver *Driver = BuiltinDriver::FromBinding(This);
  return Driver == nullptr || Controller == nullptr ? EFI_INVALID_PARAMETER : Driver->Start(Controller, Remaining);
}
EFI_STATUS EFIAPI StopEntry(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                            EFI_HANDLE *Children) {
  BuiltinDriver *Driver = BuiltinDriver::FromBinding(This);
  // Count 0 with null Children is valid: it is the call that stops the controller itself once its
  // children are gone. A null array is refused just when it would be read.
  return Driver == nullptr || Controller == nullptr || (Count != 0 && Children == nullptr)
             ? EFI_INVALID_PARAMETER
             : Driver->Stop(Controller, Count, Children);
}

// Whether Language is one of a ";"-separated list of codes.
bool Offered(const CHAR8 *Language, const char *Codes) {
  if (Language == nullptr) {
    return false;
  }
  const std::string Wanted(Language);
  std::string List(Codes);
  // Steps from code to code. With the list "en;fr" and "fr" wanted, the first pass compares [0,2),
  // the next starts at 3 and ends at 5, the list's end, and matches. A code must match whole and
  // in case, so "en-US" does not match "en".
  for (size_t Start = 0; Start <= List.size();) {
    const size_t End = std::min(List.find(';', Start), List.size());
    if (List.compare(Start, End - Start, Wanted) == 0 && End - Start == Wanted.size()) {
      return true;
    }
    Start = End + 1;
  }
  return false;
}

CHAR8 mLanguages2[] = "en";
CHAR8 mLanguages[] = "eng";

// The two component-name forms answer alike in their own language codes.
template <typename Protocol, BuiltinDriver *(*Find)(Protocol *), const char *Codes>
EFI_STATUS EFIAPI GetDriverName(Protocol *This, CHAR8 *Language, CHAR16 **DriverName) {
  BuiltinDriver *Driver = Find(This);
  // Bad arguments are sorted out before the language is looked at, so a stale protocol pointer
  // gives EFI_INVALID_PARAMETER even with an unknown language.
  if (Driver == nullptr || Language == nullptr || DriverName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Offered(Language, Codes)) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = const_cast<CHAR16 *>(Driver->Name().c_str());
  return EFI_SUCCESS;
}

// Offered compares against these codes, while the protocols advertise mLanguages2 and mLanguages.
// Each pair must stay equal, or a caller could be refused a language it was just offered.
constexpr char kCodes2[] = "en";
constexpr char kCodes[] = "eng";

}  // namespace

BuiltinDriver::BuiltinDriver(BootServices &Boot, std::u16string Name, UINT32 Version, const EFI_GUID &FileGuid)
    : Boot_(Boot), Bt_(Boot.Table()), Name_(std::move(Name)), Version_(Version), FileGuid_(FileGuid) {
  // The record is found again by its address, so the driver object must stay where it was built.
  // It is registered here, before Entry fills in the protocols.
  Record_.Owner = this;
  LiveInstances<BuiltinDriver>().insert(&Record_);
}

// Once the record has left the set, calls through an old protocol pointer resolve to null instead
// of a dead driver. The image map is searched by value and also drops an entry that a refused or
// skipped Unload left behind.
BuiltinDriver::~BuiltinDriver() {
  LiveInstances<BuiltinDriver>().erase(&Record_);
  std::erase_if(ByImage(), [this](const auto &Entry) { return Entry.second == this; });
}

// Relies on Binding lying at the very start of Record, so the cast needs no offset. The set is
// asked before the record is read, so a foreign or stale pointer yields null without being
// dereferenced.
BuiltinDriver *BuiltinDriver::FromBinding(EFI_DRIVER_BINDING_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BuiltinDriver::Record *>(This);
  return LiveInstances<BuiltinDriver>().count(Record) != 0 ? Record->Owner : nullptr;
}

// Steps back from the member to the record around it: were Name2 at offset 48, a pointer of 0x1030
// would give a record at 0x1000. As in FromBinding, the result is looked up before it is read.
BuiltinDriver *BuiltinDriver::FromName2(EFI_COMPONENT_NAME2_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BuiltinDriver::Record *>(reinterpret_cast<uint8_t *>(This) -
                                                           offsetof(BuiltinDriver::Record, Name2));
  return LiveInstances<BuiltinDriver>().count(Record) != 0 ? Record->Owner : nullptr;
}

BuiltinDriver *BuiltinDriver::FromName(EFI_COMPONENT_NAME_PROTOCOL *This) {
  auto *Record = reinterpret_cast<BuiltinDriver::Record *>(reinterpret_cast<uint8_t *>(This) -
                                                           offsetof(BuiltinDriver::Record, Name));
  return LiveInstances<BuiltinDriver>().count(Record) != 0 ? Record->Owner : nullptr;
}

namespace {

// Declared ahead because Entry takes its address, while the body further down needs Names.
template <typename Protocol, BuiltinDriver *(*Find)(Protocol *), const char *Codes>
EFI_STATUS EFIAPI GetControllerName(Protocol *This, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR8 *Language,
                                    CHAR16 **ControllerName);

}  // namespace

EFI_STATUS BuiltinDriver::Load(ImageServices &Images, EFI_HANDLE Parent) {
  // The image's device path is a single firmware file node holding FileGuid_, followed by the end
  // node. It is what tells the images of the drivers apart.
  const DevicePathBytes Path = AppendToPath(EndDevicePath(), DeviceNode(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP,
                                                                        {reinterpret_cast<const uint8_t *>(&FileGuid_),
                                                                         sizeof(EFI_GUID)}));
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = Images.LoadBuiltinImage(std::make_unique<BuiltinCode>(EntryPoint), Parent,
                                              reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Path.data())),
                                              &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Set just around StartImage, since EntryPoint has no other way to learn which object it belongs
  // to. One slot means one driver starts at a time; clearing it makes a later stray start fail.
  gStarting = this;
  Status = Bt_->StartImage(Handle, nullptr, nullptr);
  gStarting = nullptr;
  return Status;
}

// The entry: the protocols on the image handle, and the unload function.
EFI_STATUS BuiltinDriver::Entry(EFI_HANDLE ImageHandle) {
  // Comes first because the installs below, and later every open and close the driver makes, use
  // Image_ as handle or agent.
  Image_ = ImageHandle;
  // The image handle serves both as the image and as the handle the binding is installed on.
  // ConnectController tries bindings with a higher Version_ first.
  Record_.Binding = {SupportedEntry, StartEntry, StopEntry, Version_, ImageHandle, ImageHandle};
  Record_.Name2 = {GetDriverName<EFI_COMPONENT_NAME2_PROTOCOL, FromName2, kCodes2>,
                   GetControllerName<EFI_COMPONENT_NAME2_PROTOCOL, FromName2, kCodes2>, mLanguages2};
  Record_.Name = {GetDriverName<EFI_COMPONENT_NAME_PROTOCOL, FromName, kCodes>,
                  GetControllerName<EFI_COMPONENT_NAME_PROTOCOL, FromName, kCodes>, mLanguages};
  EFI_STATUS Status = Bt_->InstallProtocolInterface(&Image_, G(gEfiDriverBindingProtocolGuid), EFI_NATIVE_INTERFACE,
                                                    &Record_.Binding);
  if (!EFI_ERROR(Status)) {
    Status = Bt_->InstallProtocolInterface(&Image_, G(gEfiComponentName2ProtocolGuid), EFI_NATIVE_INTERFACE,
                                           &Record_.Name2);
  }
  if (!EFI_ERROR(Status)) {
    Status = Bt_->InstallProtocolInterface(&Image_, G(gEfiComponentNameProtocolGuid), EFI_NATIVE_INTERFACE,
                                           &Record_.Name);
  }
  // Fetching the loaded image is the last step that can fail, so it comes before the unload
  // function and the map entry are set and needs no undoing of those.
  VOID *Info = nullptr;
  if (!EFI_ERROR(Status)) {
    Status = Bt_->HandleProtocol(Image_, G(gEfiLoadedImageProtocolGuid), &Info);
  }
  // Takes back the protocols in reverse order without tracking how far the installs got:
  // uninstalling one that was not installed merely returns an error, which is ignored.
  if (EFI_ERROR(Status)) {
    Bt_->UninstallProtocolInterface(Image_, G(gEfiComponentNameProtocolGuid), &Record_.Name);
    Bt_->UninstallProtocolInterface(Image_, G(gEfiComponentName2ProtocolGuid), &Record_.Name2);
    Bt_->UninstallProtocolInterface(Image_, G(gEfiDriverBindingProtocolGuid), &Record_.Binding);
    return Status;
  }
  // From here on nothing can fail. Both this pointer and the map entry are needed, as UnloadEntry
  // finds the driver through the map.
  static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Info)->Unload = UnloadEntry;
  ByImage()[Image_] = this;
  Loaded_ = true;
  return EFI_SUCCESS;
}

// Stops the driver on every controller it manages, then takes its
// protocols away; a controller that will not let go keeps it loaded.
EFI_STATUS BuiltinDriver::Unload() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // Asks for every handle in the system, because this base class keeps no list of the controllers
  // its driver manages.
  if (Bt_->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles) == EFI_SUCCESS) {
    EFI_STATUS Failure = EFI_SUCCESS;
    for (UINTN Index = 0; Index < Count; Index++) {
      const EFI_STATUS Status = Bt_->DisconnectController(Handles[Index], Image_, nullptr);
      // These two codes are no refusal: the driver may not manage the handle, or the handle may
      // have vanished since the list was taken, as when disconnecting a parent destroyed its
      // children.
      if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND && Status != EFI_INVALID_PARAMETER) {
        // The loop goes on after a failure, so the other controllers are still released; the last
        // failure is the one returned, with the driver's protocols left in place.
        Failure = Status;
      }
    }
    // The buffer belongs to the caller of LocateHandleBuffer and is freed before either way out.
    Bt_->FreePool(Handles);
    if (EFI_ERROR(Failure)) {
      return Failure;
    }
  }
  Bt_->UninstallProtocolInterface(Image_, G(gEfiComponentNameProtocolGuid), &Record_.Name);
  Bt_->UninstallProtocolInterface(Image_, G(gEfiComponentName2ProtocolGuid), &Record_.Name2);
  Bt_->UninstallProtocolInterface(Image_, G(gEfiDriverBindingProtocolGuid), &Record_.Binding);
  ByImage().erase(Image_);
  Loaded_ = false;
  return EFI_SUCCESS;
}

// Claims the protocol for this driver. If it is already held, by this driver or another, the
// result is null and Status tells which. A successful open needs a matching Close.
void *BuiltinDriver::OpenByDriver(EFI_HANDLE Controller, const EFI_GUID &Protocol, EFI_STATUS &Status) {
  VOID *Interface = nullptr;
  Status = Bt_->OpenProtocol(Controller, G(Protocol), &Interface, Image_, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  return EFI_ERROR(Status) ? nullptr : Interface;
}

// Looks at a protocol without claiming it, so it works while another driver holds it and needs no
// Close.
void *BuiltinDriver::Get(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  const EFI_STATUS Status =
      Bt_->OpenProtocol(Handle, G(Protocol), &Interface, Image_, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  return EFI_ERROR(Status) ? nullptr : Interface;
}

// Undoes OpenByDriver, and so must name the same agent and controller. Opens made on behalf of a
// child name the child instead and are not closed by this.
void BuiltinDriver::Close(EFI_HANDLE Controller, const EFI_GUID &Protocol) {
  Bt_->CloseProtocol(Controller, G(Protocol), Image_, Controller);
}

namespace {

// The names of controllers are kept per controller and child, so that a
// name handed out stays valid while the driver is loaded.
std::map<std::tuple<BuiltinDriver *, EFI_HANDLE, EFI_HANDLE>, std::u16string> &Names() {
  static std::map<std::tuple<BuiltinDriver *, EFI_HANDLE, EFI_HANDLE>, std::u16string> Kept;
  return Kept;
}

template <typename Protocol, BuiltinDriver *(*Find)(Protocol *), const char *Codes>
EFI_STATUS EFIAPI GetControllerName(Protocol *This, EFI_HANDLE Controller, EFI_HANDLE Child, CHAR8 *Language,
                                    CHAR16 **ControllerName) {
  BuiltinDriver *Driver = Find(This);
  if (Driver == nullptr || Controller == nullptr || Language == nullptr || ControllerName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Offered(Language, Codes)) {
    return EFI_UNSUPPORTED;
  }
  std::u16string Name = Driver->ControllerName(Controller, Child);
  // An empty name is how a driver says that it does not manage this controller or child.
  if (Name.empty()) {
    return EFI_UNSUPPORTED;
  }
  // Entries of a std::map stay in place when others are added, so pointers handed out for other
  // controllers survive this insertion.
  std::u16string &Kept = Names()[{Driver, Controller, Child}];
  Kept = std::move(Name);
  *ControllerName = const_cast<CHAR16 *>(Kept.c_str());
  return EFI_SUCCESS;
}

}  // namespace

}  // namespace host
