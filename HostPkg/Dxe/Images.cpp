// The image services: load from a buffer or a device path, start with the
// UEFI calling convention, exit by unwinding to StartImage, unload.
#include <HostImages.h>
#include <HostMachineException.h>
#include <HostUtf8.h>

#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

#include <cstring>

namespace host {
namespace {

ImageServices *gLive = nullptr;

// PE32+ subsystems of UEFI images.
constexpr uint16_t kSubsystemApplication = 10;
constexpr uint16_t kSubsystemBootServiceDriver = 11;
constexpr uint16_t kSubsystemRuntimeDriver = 12;

uint16_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<uint16_t>(Node->Length[0] | Node->Length[1] << 8);
}

// The code and data types of an image of a subsystem; false when UEFI has no
// such image. A host module built without a subsystem runs as an application.
// Writes a line of the platform's own to the debug port, beside the images'
// debug text.
void DebugLine(const HOST_MACHINE_OPS *Ops, const std::string &Text) {
  for (char Byte : "hostvm: " + Text + "\n") {
    Ops->IoWrite(Ops->Context, 0x402, 1, static_cast<uint8_t>(Byte));
  }
}

// The file names of a device path's file-path nodes, joined: what an image
// is called in the reports of its faults. Empty when there are none.
std::string FileNameOf(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Size) {
  std::string Name;
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  for (size_t At = 0; Path != nullptr && Size - At >= sizeof(EFI_DEVICE_PATH_PROTOCOL);) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + At);
    const uint16_t Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Size - At) {
      break;
    }
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_FILEPATH_DP) {
      if (!Name.empty() && Name.back() != '\\') {
        Name += '\\';
      }
      for (size_t Char = At + 4; Char + 1 < At + Length; Char += 2) {
        const char16_t Unit = static_cast<char16_t>(Bytes[Char] | Bytes[Char + 1] << 8);
        if (Unit == 0) {
          break;
        }
        AppendUtf8(Name, Unit);
      }
    }
    At += Length;
  }
  return Name;
}

bool MemoryTypes(uint16_t Subsystem, EFI_MEMORY_TYPE &Code, EFI_MEMORY_TYPE &Data) {
  switch (Subsystem) {
    case 0:
    case kSubsystemApplication:
      Code = EfiLoaderCode, Data = EfiLoaderData;
      return true;
    case kSubsystemBootServiceDriver:
      Code = EfiBootServicesCode, Data = EfiBootServicesData;
      return true;
    case kSubsystemRuntimeDriver:
      Code = EfiRuntimeServicesCode, Data = EfiRuntimeServicesData;
      return true;
    default:
      return false;
  }
}

EFI_STATUS EFIAPI LoadImageEntry(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                 EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                 EFI_HANDLE *ImageHandle) {
  constexpr const char *kService = "LoadImage";
  // The path must lie in readable memory (a malformed one is the loader's
  // to refuse), and so must the whole source buffer.
  std::vector<uint8_t> Path;
  if (DevicePath != nullptr) {
    ReadCallerDevicePath(kService, DevicePath, 64 * 1024, Path);
  }
  if (SourceBuffer != nullptr) {
    RequireReadable(kService, SourceBuffer, SourceSize);
  }
  CallerSlot<EFI_HANDLE> Slot(kService, ImageHandle);
  return gLive->LoadImage(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, Slot.Get());
}

EFI_STATUS EFIAPI StartImageEntry(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  CallerSlot<UINTN> Size("StartImage", ExitDataSize);
  CallerSlot<CHAR16 *> Data("StartImage", ExitData);
  return gLive->StartImage(ImageHandle, Size.Get(), Data.Get());
}

EFI_STATUS EFIAPI ExitEntry(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  if (ExitData != nullptr) {
    RequireReadable("Exit", ExitData, ExitDataSize);
  }
  return gLive->Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}

EFI_STATUS EFIAPI UnloadImageEntry(EFI_HANDLE ImageHandle) { return gLive->UnloadImage(ImageHandle); }

EFI_STATUS EFIAPI ExitBootServicesEntry(EFI_HANDLE ImageHandle, UINTN MapKey) {
  return gLive->ExitBootServices(ImageHandle, MapKey);
}

// The largest image file read from a file system.
constexpr uint64_t kLargestImageFile = 256u << 20;

// Closes a file of a file system when it goes out of scope.
struct FileGuard {
  EFI_FILE_PROTOCOL *File = nullptr;
  ~FileGuard() {
    if (File != nullptr) {
      File->Close(File);
    }
  }
};

// Reads the file that the file-path nodes at Path name, from the root of a
// simple file system.
EFI_STATUS ReadFromVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume, const EFI_DEVICE_PATH_PROTOCOL *Path,
                          std::vector<uint8_t> &Bytes) {
  FileGuard Current;
  EFI_STATUS Status = Volume->OpenVolume(Volume, &Current.File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *Node = reinterpret_cast<const uint8_t *>(Path);
  bool Named = false;
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    const uint16_t Length = NodeLength(Header);
    if (Header->Type == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Header->Type != MEDIA_DEVICE_PATH || Header->SubType != MEDIA_FILEPATH_DP ||
        Length < SIZE_OF_FILEPATH_DEVICE_PATH + 2) {
      return EFI_NOT_FOUND;
    }
    // The name may sit unaligned inside the packed path: copy it out.
    std::u16string Name((Length - SIZE_OF_FILEPATH_DEVICE_PATH) / 2, u'\0');
    std::memcpy(Name.data(), Node + SIZE_OF_FILEPATH_DEVICE_PATH, Name.size() * 2);
    Name.resize(std::char_traits<char16_t>::length(Name.c_str()));
    FileGuard Next;
    Status = Current.File->Open(Current.File, &Next.File, Name.data(), EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    std::swap(Current.File, Next.File);
    Named = true;
    Node += Length;
  }
  if (!Named) {
    return EFI_NOT_FOUND;
  }
  std::vector<uint64_t> Info(64);
  UINTN InfoSize = Info.size() * sizeof(uint64_t);
  EFI_GUID InfoGuid = gEfiFileInfoGuid;
  Status = Current.File->GetInfo(Current.File, &InfoGuid, &InfoSize, Info.data());
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info.resize(InfoSize / sizeof(uint64_t) + 1);
    Status = Current.File->GetInfo(Current.File, &InfoGuid, &InfoSize, Info.data());
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const auto *File = reinterpret_cast<const EFI_FILE_INFO *>(Info.data());
  if ((File->Attribute & EFI_FILE_DIRECTORY) != 0) {
    return EFI_NOT_FOUND;
  }
  if (File->FileSize > kLargestImageFile) {
    return EFI_OUT_OF_RESOURCES;
  }
  Bytes.resize(File->FileSize);
  UINTN Done = 0;
  while (Done < Bytes.size()) {
    UINTN Chunk = Bytes.size() - Done;
    Status = Current.File->Read(Current.File, &Chunk, Bytes.data() + Done);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Chunk == 0) {
      break;
    }
    Done += Chunk;
  }
  Bytes.resize(Done);
  return EFI_SUCCESS;
}

}  // namespace

size_t DevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit) {
  if (Path == nullptr) {
    return 0;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Size = 0;
  for (;;) {
    if (Limit - Size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Size);
    const uint16_t Length = NodeLength(Node);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Limit - Size) {
      return 0;
    }
    Size += Length;
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Size;
    }
  }
}

std::vector<uint8_t> FileDevicePath(std::u16string_view Name) {
  const size_t Length = SIZE_OF_FILEPATH_DEVICE_PATH + (Name.size() + 1) * 2;
  std::vector<uint8_t> Path(Length + END_DEVICE_PATH_LENGTH, 0);
  Path[0] = MEDIA_DEVICE_PATH;
  Path[1] = MEDIA_FILEPATH_DP;
  Path[2] = static_cast<uint8_t>(Length);
  Path[3] = static_cast<uint8_t>(Length >> 8);
  std::memcpy(Path.data() + SIZE_OF_FILEPATH_DEVICE_PATH, Name.data(), Name.size() * 2);
  Path[Length] = END_DEVICE_PATH_TYPE;
  Path[Length + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Path[Length + 2] = END_DEVICE_PATH_LENGTH;
  return Path;
}

ImageServices::ImageServices(BootServices &Boot, Machine &Vm, EFI_SYSTEM_TABLE *SystemTable)
    : Boot_(Boot), Vm_(Vm), SystemTable_(SystemTable) {
  Previous_ = gLive;
  gLive = this;
  // The firmware itself is an image: the parent of the first images and the
  // agent of the platform's own opens.
  auto Firmware = std::make_unique<Record>();
  Firmware->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Firmware->Info.SystemTable = SystemTable_;
  Firmware->Info.ImageCodeType = EfiBootServicesCode;
  Firmware->Info.ImageDataType = EfiBootServicesData;
  Firmware->Started = true;
  EFI_HANDLE Handle = nullptr;
  Boot_.InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Firmware->Info);
  Firmware->Handle = Handle;
  FirmwareHandle_ = Handle;
  Images_[Handle] = std::move(Firmware);
  Boot_.SetFirmwareAgent(FirmwareHandle_);

  BootServices::ImageServices Entries;
  Entries.LoadImage = LoadImageEntry;
  Entries.StartImage = StartImageEntry;
  Entries.Exit = ExitEntry;
  Entries.UnloadImage = UnloadImageEntry;
  Entries.ExitBootServices = ExitBootServicesEntry;
  Boot_.SetImageServices(Entries);
  // A service that is handed memory nothing backs names the innermost
  // running image.
  NameCallingImage([this] { return RunningImageName(); });
}

ImageServices::~ImageServices() {
  NameCallingImage(nullptr);
  Running_.clear();
  // The newest first, so that children go before their parents.
  while (Images_.size() > 1) {
    Record *Newest = nullptr;
    for (auto &[Handle, Image] : Images_) {
      if (Handle != FirmwareHandle_ && (Newest == nullptr || Image->Sequence > Newest->Sequence)) {
        Newest = Image.get();
      }
    }
    Unload(*Newest);
  }
  Boot_.UninstallProtocolInterface(FirmwareHandle_, &gEfiLoadedImageProtocolGuid, &Images_[FirmwareHandle_]->Info);
  Boot_.SetImageServices({});
  Boot_.SetFirmwareAgent(nullptr);
  if (gLive == this) {
    gLive = Previous_;
  }
}

ImageServices::Record *ImageServices::Find(EFI_HANDLE Handle) {
  auto It = Images_.find(Handle);
  return It == Images_.end() ? nullptr : It->second.get();
}

void ImageServices::AbandonRunning() {
  for (Record *Image : Running_) {
    Image->Running = false;
  }
  Running_.clear();
}

// Loads an image and gives it a handle with its loaded-image protocols.
EFI_STATUS ImageServices::LoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                    EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer, UINTN SourceSize,
                                    EFI_HANDLE *ImageHandle) {
  LastLoadError_.clear();
  if (ImageHandle == nullptr || Find(ParentImageHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SourceBuffer == nullptr && DevicePath == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Split the path into the device it names and the file on it.
  const size_t PathSize = DevicePathSize(DevicePath);
  if (DevicePath != nullptr && PathSize == 0) {
    LastLoadError_ = "malformed device path";
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *File = DevicePath;
  if (DevicePath != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
    EFI_HANDLE Found = nullptr;
    if (Boot_.LocateDevicePath(&gEfiDevicePathProtocolGuid, &Rest, &Found) == EFI_SUCCESS) {
      Device = Found;
      File = Rest;
    }
  }

  std::vector<uint8_t> Read;
  std::string HostFile;
  const uint8_t *Bytes = static_cast<const uint8_t *>(SourceBuffer);
  size_t Size = SourceSize;
  if (Bytes == nullptr) {
    // A file on a simple file system, else on a device the platform reads.
    EFI_STATUS Status = EFI_NOT_FOUND;
    EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
    EFI_HANDLE Volume = nullptr;
    VOID *Interface = nullptr;
    if (Boot_.LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Rest, &Volume) == EFI_SUCCESS &&
        Boot_.HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, &Interface) == EFI_SUCCESS) {
      Status = ReadFromVolume(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface), Rest, Read);
      if (!EFI_ERROR(Status)) {
        Device = Volume;
        File = Rest;
      }
    } else if (ReadFile) {
      Status = ReadFile(Device, File, Read, HostFile);
    }
    if (EFI_ERROR(Status)) {
      LastLoadError_ = Status == EFI_NOT_FOUND       ? "no image file at that device path"
                       : Status == EFI_ACCESS_DENIED ? "the image file cannot be opened"
                                                     : "the image file cannot be read";
      return Status;
    }
    Bytes = Read.data();
    Size = Read.size();
  }
  if (Size == 0 && HostFile.empty()) {
    LastLoadError_ = "the image is empty";
    return EFI_LOAD_ERROR;
  }

  std::unique_ptr<LoadedImage> Code = HostFile.empty() ? LoadImageFromBuffer(Bytes, Size, Vm_.Ops(), &LastLoadError_)
                                                       : LoadHostImageFile(HostFile, Vm_.Ops(), &LastLoadError_);
  const std::string Name = FileNameOf(File, File == DevicePath ? PathSize : DevicePathSize(File));
  if (Code == nullptr) {
    // The caller sees only EFI_LOAD_ERROR; the debug log says why.
    DebugLine(Vm_.Ops(), "LoadImage " + (Name.empty() ? std::string("of a buffer") : Name) + ": " + LastLoadError_);
    return EFI_LOAD_ERROR;
  }
  const std::string Shown = Name.empty() ? "an image loaded from a buffer" : Name;
  Code->SetName(Shown);
  return Register(std::move(Code), Shown, ParentImageHandle, DevicePath, Device, File, ImageHandle);
}

// The record and handle of an image whose code is loaded: its loaded-image
// protocol (Device and File: where it came from) and loaded-image device
// path.
EFI_STATUS ImageServices::Register(std::unique_ptr<LoadedImage> Code, std::string Name, EFI_HANDLE ParentImageHandle,
                                   const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE Device,
                                   const EFI_DEVICE_PATH_PROTOCOL *File, EFI_HANDLE *ImageHandle) {
  const size_t PathSize = DevicePathSize(DevicePath);
  auto Image = std::make_unique<Record>();
  Image->Image = std::move(Code);
  Image->Name = std::move(Name);
  EFI_LOADED_IMAGE_PROTOCOL &Info = Image->Info;
  if (!MemoryTypes(Image->Image->Subsystem(), Info.ImageCodeType, Info.ImageDataType)) {
    LastLoadError_ = "subsystem " + std::to_string(Image->Image->Subsystem()) + " is not a UEFI image";
    return EFI_UNSUPPORTED;
  }
  if (DevicePath != nullptr) {
    const auto *Start = reinterpret_cast<const uint8_t *>(DevicePath);
    Image->FullPath.assign(Start, Start + PathSize);
    const auto *Rest = reinterpret_cast<const uint8_t *>(File);
    Image->FilePath.assign(Rest, Rest + DevicePathSize(File));
  }
  Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Info.ParentHandle = ParentImageHandle;
  Info.SystemTable = SystemTable_;
  Info.DeviceHandle = Device;
  Info.FilePath =
      Image->FilePath.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Image->FilePath.data());
  Info.ImageBase = Image->Image->ImageBase();
  Info.ImageSize = Image->Image->ImageSize();

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status =
      Boot_.InstallProtocolInterface(&Handle, &gEfiLoadedImageProtocolGuid, EFI_NATIVE_INTERFACE, &Info);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = Boot_.InstallProtocolInterface(&Handle, &gEfiLoadedImageDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          Image->FullPath.empty() ? nullptr : Image->FullPath.data());
  if (EFI_ERROR(Status)) {
    Boot_.UninstallProtocolInterface(Handle, &gEfiLoadedImageProtocolGuid, &Info);
    return Status;
  }
  Image->Handle = Handle;
  Image->Sequence = ++NextSequence_;
  Images_[Handle] = std::move(Image);
  *ImageHandle = Handle;
  return EFI_SUCCESS;
}

// An image whose code is part of the host platform (one of its drivers):
// loaded like any other, with DevicePath as where it came from.
EFI_STATUS ImageServices::LoadBuiltinImage(std::unique_ptr<LoadedImage> Code, EFI_HANDLE ParentImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HANDLE *ImageHandle) {
  LastLoadError_.clear();
  if (Code == nullptr || ImageHandle == nullptr || Find(ParentImageHandle) == nullptr ||
      (DevicePath != nullptr && DevicePathSize(DevicePath) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Device = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *File = DevicePath;
  if (DevicePath != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Rest = DevicePath;
    if (Boot_.LocateDevicePath(&gEfiDevicePathProtocolGuid, &Rest, &Device) == EFI_SUCCESS) {
      File = Rest;
    }
  }
  const std::string Name = FileNameOf(File, DevicePathSize(File));
  return Register(std::move(Code), Name.empty() ? "a driver of the host platform" : Name, ParentImageHandle,
                  DevicePath, Device, File, ImageHandle);
}

// An image declares its entry point as it likes (VOID pointers or the UEFI
// types); the call through the loader's pointer type is not for the function
// sanitizer to judge.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void ImageServices::Enter(Record &Image) {
  const EFI_STATUS Status = Image.Image->EntryPoint()(Image.Handle, SystemTable_);
  Image.ExitStatus = Status;
  Image.ExitDataSize = 0;
  Image.ExitData = nullptr;
}

// Runs an image's entry point until it returns or calls Exit.
EFI_STATUS ImageServices::StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  Record *const Image = Find(ImageHandle);
  if (Image == nullptr || Image->Image == nullptr || Image->Started) {
    return EFI_INVALID_PARAMETER;
  }
  Image->Started = true;
  Image->Running = true;
  Running_.push_back(Image);
  const EFI_TPL Tpl = Boot_.CurrentTpl();
  // Exit comes back here by a long jump; only the record carries values
  // across it.
  if (setjmp(Image->ExitJump) == 0) {
    Enter(*Image);
  }
  if (!Running_.empty() && Running_.back() == Image) {
    Running_.pop_back();
  }
  Image->Running = false;
  if (Boot_.CurrentTpl() > Tpl) {
    Boot_.RestoreTPL(Tpl);  // An image that exited at a raised level.
  }
  const EFI_STATUS Status = Image->ExitStatus;
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = Image->ExitDataSize;
    *ExitData = Image->ExitData;
  } else if (Image->ExitData != nullptr) {
    Boot_.FreePool(Image->ExitData);
  }
  Image->ExitData = nullptr;
  if (Image->Info.ImageCodeType == EfiLoaderCode || EFI_ERROR(Status)) {
    Unload(*Image);
  }
  return Status;
}

// Ends the running image, back in its StartImage; an image that was loaded
// and not started is unloaded instead.
EFI_STATUS ImageServices::Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  Record *Image = Find(ImageHandle);
  if (Image == nullptr || Image->Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Image->Started) {
    Unload(*Image);
    return EFI_SUCCESS;
  }
  if (Running_.empty() || Running_.back() != Image) {
    return EFI_INVALID_PARAMETER;  // Only the innermost running image may exit.
  }
  Image->ExitStatus = ExitStatus;
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Image->ExitData = ExitDataSize != 0 ? ExitData : nullptr;
  std::longjmp(Image->ExitJump, 1);
}

// Unloads an image that has not started, or a started one through its
// unload function.
EFI_STATUS ImageServices::UnloadImage(EFI_HANDLE ImageHandle) {
  Record *Image = Find(ImageHandle);
  if (Image == nullptr || Image->Image == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->Running) {
    return EFI_UNSUPPORTED;  // Its code is still on the stack.
  }
  if (Image->Started) {
    if (Image->Info.Unload == nullptr) {
      return EFI_UNSUPPORTED;
    }
    const EFI_STATUS Status = Image->Info.Unload(ImageHandle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Image = Find(ImageHandle);
    if (Image == nullptr) {
      return EFI_SUCCESS;
    }
  }
  Unload(*Image);
  return EFI_SUCCESS;
}

void ImageServices::Unload(Record &Image) {
  const EFI_HANDLE Handle = Image.Handle;
  Boot_.CloseProtocolsOpenedBy(Handle);
  const EFI_STATUS PathStatus = Boot_.UninstallProtocolInterface(
      Handle, &gEfiLoadedImageDevicePathProtocolGuid, Image.FullPath.empty() ? nullptr : Image.FullPath.data());
  const EFI_STATUS InfoStatus = Boot_.UninstallProtocolInterface(Handle, &gEfiLoadedImageProtocolGuid, &Image.Info);
  if (EFI_ERROR(PathStatus) || EFI_ERROR(InfoStatus)) {
    // A protocol that could not be taken off still points into the record:
    // keep the record, let the code go.
    Vm_.Fault("an image's loaded-image protocols stayed installed when it was unloaded");
    auto It = Images_.find(Handle);
    It->second->Image.reset();
    Kept_.push_back(std::move(It->second));
    Images_.erase(It);
    return;
  }
  Images_.erase(Handle);
}

// Ends boot services when MapKey is that of the current memory map.
EFI_STATUS ImageServices::ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  Boot_.SignalEventGroup(gEfiEventBeforeExitBootServicesGuid);
  if (MapKey != Boot_.MapKey()) {
    return EFI_INVALID_PARAMETER;
  }
  Boot_.SignalEventGroup(gEfiEventExitBootServicesGuid);
  if (OnExitBootServices) {
    OnExitBootServices();
  }
  return EFI_SUCCESS;
}

}  // namespace host
