// The host platform: builds the machine and the services, joins their
// tables, and runs images from host folders.
#include <HostPlatform.h>
#include <HostUtf8.h>

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {
namespace {

// The vendor node of a folder device: this GUID, then the folder's number.
constexpr EFI_GUID kImageFolderGuid = {0x6B3A1C52, 0x8E0F, 0x4D7A, {0x9C, 0x21, 0x5E, 0x47, 0xB0, 0x3D, 0x18, 0xA6}};
// Where the chipset's power-management block sits, as the PEI phase leaves it.
constexpr uint16_t kPmBlock = 0x600;

std::u16string Utf16(std::string_view Text) {
  std::u16string Out;
  for (size_t Index = 0; Index < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[Index]);
    const size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
    if (Length == 0 || Index + Length > Text.size()) {
      Out.push_back(u'\xFFFD');
      Index++;
      continue;
    }
    uint32_t Value = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : (Lead & 0x0F);
    for (size_t Step = 1; Step < Length; Step++) {
      Value = Value << 6 | (static_cast<unsigned char>(Text[Index + Step]) & 0x3F);
    }
    Out.push_back(static_cast<char16_t>(Value));
    Index += Length;
  }
  return Out;
}

// A store that the platform uses but does not own.
class SharedVariableStore final : public VariableStore {
 public:
  explicit SharedVariableStore(VariableStore &Inner) : Inner_(Inner) {}
  std::vector<StoredVariable> Load() override { return Inner_.Load(); }
  bool Write(const StoredVariable &Variable) override { return Inner_.Write(Variable); }
  bool Erase(const GUID &VendorGuid, const std::u16string &Name) override { return Inner_.Erase(VendorGuid, Name); }

 private:
  VariableStore &Inner_;
};

}  // namespace

// Timers on the machine's virtual clock: waiting moves that clock.
class Platform::MachineTime final : public TimeSource {
 public:
  explicit MachineTime(VirtualClock &Clock) : Clock_(Clock) {}
  uint64_t Now() override { return Clock_.Nanoseconds(); }
  void PassUntil(uint64_t Deadline) override {
    if (Deadline > Clock_.Nanoseconds()) {
      Clock_.Advance(Deadline - Clock_.Nanoseconds());
    }
  }
  bool Virtual() const override { return true; }

 private:
  VirtualClock &Clock_;
};

std::unique_ptr<Platform> Platform::Create(const PlatformOptions &Options, std::string &Error) {
  std::unique_ptr<VariableStore> Store;
  std::vector<std::string> Notes;
  if (Options.VariablesFile.empty() && Options.SharedStore != nullptr) {
    Store = std::make_unique<SharedVariableStore>(*Options.SharedStore);
  } else if (Options.VariablesFile.empty()) {
    Store = std::make_unique<MemoryVariableStore>();
  } else {
    auto File = FileVariableStore::Open(Options.VariablesFile, Error);
    if (File == nullptr) {
      return nullptr;
    }
    if (File->IgnoredBytes() != 0) {
      Notes.push_back("the variable store " + Options.VariablesFile + ": " + File->DamageReport());
    }
    Store = std::move(File);
  }
  std::unique_ptr<Platform> Made(new Platform(Options, std::move(Store)));
  Made->Notes_ = std::move(Notes);
  return Made;
}

Platform::Platform(const PlatformOptions &Options, std::unique_ptr<VariableStore> Store)
    : Clock_(Vm_),
      Chipset_(Vm_, Clock_, Options.HostBridgeDeviceId),
      Store_(std::move(Store)),
      Vars_(*Store_, Options.Limits),
      RealTime_(Options.FixedClock ? RealTimeClock(*Options.FixedClock) : RealTimeClock()),
      Runtime_(Vars_, RealTime_),
      System_(Runtime_.Table()),
      Hobs_(Options.BootMode),
      Dxe_(Boot_.Table()) {
  Vm_.EchoDebugOutput(Options.DebugLog);
  Vars_.OnFull = [](bool NonVolatile, uint64_t Storage) {
    std::fprintf(stderr, "hostvm: the variable store is full: the %s variables' %" PRIu64
                 " bytes are taken, so writes that need more room are refused\n",
                 NonVolatile ? "non-volatile" : "volatile", Storage);
  };
  // The Secure Boot state a key tool reads first, there from the start: setup
  // mode and Secure Boot off until a platform key is enrolled.
  Vars_.StartSecureBoot();
  // Busy-waits on the PM timer end after the steps they wait for.
  Clock_.Run();
  Chipset_.SetUpAsFirmware(kPmBlock);
  if (Options.VirtualClock) {
    MachineTime_ = std::make_unique<MachineTime>(Clock_);
    Boot_.UseTimeSource(*MachineTime_);
  } else {
    Boot_.UseRealTime();
  }
  Runtime_.HighCounter = [this] { return Boot_.NextHighMonotonicCount(); };
  // A machine of 1 GiB of RAM from 1 MiB up, or the RAM the phase before
  // left; the PCI Express window reserved in its map as firmware reserves it.
  if (Options.Ram.empty()) {
    if (const uint64_t Ram = Boot_.UseMachineRam(kRamBase, kRamSize); Ram != 0) {
      RamCode_.push_back(std::make_unique<MachineCodeRange>(Ram, kRamSize, Vm_.Ops(), "code in the machine's RAM"));
    }
  }
  for (const auto &Range : Options.Ram) {
    if (Boot_.AdoptMachineRam(Range.Base, Range.Size)) {
      RamCode_.push_back(
          std::make_unique<MachineCodeRange>(Range.Base, Range.Size, Vm_.Ops(), "code in the machine's RAM"));
    }
  }
  for (const auto &Range : Options.Taken) {
    Boot_.TakeMachinePages(Range.Base, Range.Size >> EFI_PAGE_SHIFT, Range.Type);
  }
  Boot_.DescribeMemory(EfiReservedMemoryType, kPciExpressWindow, kPciExpressWindowSize >> EFI_PAGE_SHIFT,
                       EFI_MEMORY_UC);
  MachineMemory_ = kMachineMemoryBase;
  if (EFI_ERROR(Boot_.AllocatePages(AllocateAddress, EfiReservedMemoryType, kMachineMemorySize >> EFI_PAGE_SHIFT,
                                    &MachineMemory_))) {
    MachineMemory_ = 0;
  }
  // Images may change only memory that the platform handed out.
  Vm_.WritableMemory = [this](uint64_t Address, uint64_t Length) { return Boot_.OwnsMemory(Address, Length); };
  System_.SetBootServices(Boot_.Table());
  Boot_.AttachSystemTable(System_.Table());
  Boot_.InstallConfigurationTable(&gEfiHobListGuid,
                                  Options.HobList != nullptr ? const_cast<void *>(Options.HobList) : Hobs_.Address());
  Boot_.InstallConfigurationTable(&gEfiDxeServicesTableGuid, Dxe_.Table());

  Images_ = std::make_unique<ImageServices>(Boot_, Vm_, System_.Table());
  Images_->ReadFile = [this](EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL *File, std::vector<uint8_t> &Bytes,
                             std::string &HostFile) { return ReadFolderFile(Device, File, Bytes, HostFile); };
  Images_->OnExitBootServices = [this] {
    Runtime_.EnterRuntime();
    System_.EndBootServices();
    if (OnTakenOver) {
      OnTakenOver();
    }
  };
}

Platform::~Platform() {
  for (auto &Each : Folders_) {
    Boot_.UninstallProtocolInterface(Each->Handle, &gEfiDevicePathProtocolGuid, Each->DevicePath.data());
  }
  Folders_.clear();
  Images_.reset();
  Vm_.WritableMemory = nullptr;
  if (MachineMemory_ != 0) {
    Boot_.FreePages(MachineMemory_, kMachineMemorySize >> EFI_PAGE_SHIFT);
  }
}

EFI_HANDLE Platform::ImageFolder(const std::string &Path) {
  const std::string Canonical = CanonicalPath(Path).string();
  for (const auto &Each : Folders_) {
    if (Each->Path == Canonical) {
      return Each->Handle;
    }
  }
  auto Made = std::make_unique<Folder>();
  Made->Path = Canonical;
  // Vendor node (the GUID and the folder's number), then the end node.
  const uint32_t Number = static_cast<uint32_t>(Folders_.size());
  const uint16_t Length = sizeof(VENDOR_DEVICE_PATH) + sizeof Number;
  Made->DevicePath.resize(Length + END_DEVICE_PATH_LENGTH);
  uint8_t *Bytes = Made->DevicePath.data();
  Bytes[0] = HARDWARE_DEVICE_PATH;
  Bytes[1] = HW_VENDOR_DP;
  Bytes[2] = static_cast<uint8_t>(Length);
  Bytes[3] = static_cast<uint8_t>(Length >> 8);
  std::memcpy(Bytes + 4, &kImageFolderGuid, sizeof kImageFolderGuid);
  std::memcpy(Bytes + sizeof(VENDOR_DEVICE_PATH), &Number, sizeof Number);
  Bytes[Length] = END_DEVICE_PATH_TYPE;
  Bytes[Length + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Bytes[Length + 2] = END_DEVICE_PATH_LENGTH;
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Boot_.InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                               Made->DevicePath.data()))) {
    return nullptr;
  }
  Made->Handle = Handle;
  Folders_.push_back(std::move(Made));
  return Handle;
}

std::vector<uint8_t> Platform::ImageFilePath(EFI_HANDLE FolderHandle, std::u16string_view Name) {
  std::vector<uint8_t> Path;
  for (const auto &Each : Folders_) {
    if (Each->Handle == FolderHandle) {
      Path.assign(Each->DevicePath.begin(), Each->DevicePath.end() - END_DEVICE_PATH_LENGTH);
    }
  }
  const auto File = FileDevicePath(Name);
  Path.insert(Path.end(), File.begin(), File.end());
  return Path;
}

// Reads a file of a folder device: the file-path nodes name it, '\' or '/'
// between the parts, none of which may be "..". A host image is only named
// (HostFile): the loader maps it from its file without a copy.
EFI_STATUS Platform::ReadFolderFile(EFI_HANDLE Device, const EFI_DEVICE_PATH_PROTOCOL *File,
                                    std::vector<uint8_t> &Bytes, std::string &HostFile) {
  const Folder *Base = nullptr;
  for (const auto &Each : Folders_) {
    if (Each->Handle == Device && Device != nullptr) {
      Base = Each.get();
    }
  }
  if (Base == nullptr || File == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::u16string Name;
  const auto *Node = reinterpret_cast<const uint8_t *>(File);
  for (;;) {
    const auto *Header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node);
    const uint16_t Length = static_cast<uint16_t>(Header->Length[0] | Header->Length[1] << 8);
    if (Header->Type == END_DEVICE_PATH_TYPE) {
      break;
    }
    if (Header->Type != MEDIA_DEVICE_PATH || Header->SubType != MEDIA_FILEPATH_DP ||
        Length < SIZE_OF_FILEPATH_DEVICE_PATH + 2) {
      return EFI_NOT_FOUND;
    }
    std::u16string Part((Length - SIZE_OF_FILEPATH_DEVICE_PATH) / 2, u'\0');
    std::memcpy(Part.data(), Node + SIZE_OF_FILEPATH_DEVICE_PATH, Part.size() * 2);
    Part.resize(std::char_traits<char16_t>::length(Part.c_str()));
    Name += u'\\';
    Name += Part;
    Node += Length;
  }
  std::filesystem::path Path = Base->Path;
  bool Any = false;
  size_t Start = 0;
  while (Start <= Name.size()) {
    size_t End = Name.find_first_of(u"\\/", Start);
    if (End == std::u16string::npos) {
      End = Name.size();
    }
    const std::u16string Part = Name.substr(Start, End - Start);
    Start = End + 1;
    if (Part.empty() || Part == u".") {
      continue;
    }
    if (Part == u"..") {
      return EFI_NOT_FOUND;  // Nothing outside the folder.
    }
    Path /= Utf8Of(Part);
    Any = true;
  }
  std::error_code Failed;
  if (!Any || !std::filesystem::is_regular_file(Path, Failed)) {
    return EFI_NOT_FOUND;
  }
  // Read in one go with the system's own calls: byte by byte, an image of
  // megabytes took most of the start-up, and a file stream sets up the C++
  // locale, which no short run needs otherwise.
  // A file that cannot be opened or read to its end is no image at all:
  // never an empty one.
  Bytes.clear();
  const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return EFI_ACCESS_DENIED;
  }
  struct stat Status {};
  char Magic[4] = {};
  EFI_STATUS Result = EFI_DEVICE_ERROR;
  if (fstat(Fd, &Status) == 0 && Status.st_size >= 0) {
    const auto Size = static_cast<size_t>(Status.st_size);
    if (Size > sizeof Magic && pread(Fd, Magic, sizeof Magic, 0) == static_cast<ssize_t>(sizeof Magic) &&
        IsHostImage(Magic, sizeof Magic)) {
      HostFile = std::filesystem::absolute(Path, Failed).string();
      Result = Failed ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    } else {
      Bytes.resize(Size);
      size_t Done = 0;
      while (Done < Size) {
        const ssize_t Got = pread(Fd, Bytes.data() + Done, Size - Done, static_cast<off_t>(Done));
        if (Got < 0 && errno == EINTR) {
          continue;
        }
        if (Got <= 0) {
          break;
        }
        Done += static_cast<size_t>(Got);
      }
      Result = Done == Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
      if (EFI_ERROR(Result)) {
        Bytes.clear();
      }
    }
  }
  close(Fd);
  return Result;
}

RunOutcome Platform::Run(const std::string &ImagePath, const std::u16string &CommandLine,
                         std::vector<uint8_t> DevicePath) {
  RunOutcome Outcome;
  std::error_code Failed;
  if (!std::filesystem::is_regular_file(ImagePath, Failed)) {
    Outcome.How = RunOutcome::Ending::NotLoaded;
    Outcome.Error = "cannot read the image " + ImagePath + ": " +
                    (std::filesystem::exists(ImagePath, Failed) ? "not a file" : std::strerror(ENOENT));
    return Outcome;
  }
  if (DevicePath.empty()) {
    const std::filesystem::path Path(ImagePath);
    const EFI_HANDLE Folder = ImageFolder(Path.parent_path().empty() ? "." : Path.parent_path().string());
    DevicePath = ImageFilePath(Folder, Utf16("\\" + Path.filename().string()));
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = Images_->LoadImage(FALSE, Images_->FirmwareHandle(),
                                         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath.data()), nullptr, 0,
                                         &Image);
  if (EFI_ERROR(Status)) {
    Outcome.How = RunOutcome::Ending::NotLoaded;
    Outcome.Status = Status;
    Outcome.Error = "cannot load the image " + ImagePath + ": " + Images_->LastLoadError();
    return Outcome;
  }
  VOID *Interface = nullptr;
  Boot_.HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, &Interface);
  auto *Info = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  LoadOptions_.push_back(CommandLine);
  Info->LoadOptions = LoadOptions_.back().data();
  Info->LoadOptionsSize = static_cast<UINT32>(LoadOptions_.back().size() * sizeof(char16_t));

  Runtime_.OnReset = [this](const ResetRequest &) { std::longjmp(ResetJump_, 1); };
  if (setjmp(ResetJump_) == 0) {
    Outcome.Status = Images_->StartImage(Image, nullptr, nullptr);
  } else {
    Images_->AbandonRunning();
    Outcome.How = RunOutcome::Ending::Reset;
    Outcome.Reset = Runtime_.LastReset();
    Outcome.Status = Outcome.Reset->Status;
  }
  Runtime_.OnReset = nullptr;
  return Outcome;
}

namespace {

// A path that exists and holds no link is its own absolute, lexically
// normal form: the kernel confirms both in one look-up, where the C library
// reads every component's link in turn.
std::optional<std::filesystem::path> CanonicalWithoutLinks(const std::filesystem::path &Path) {
  std::error_code Failed;
  const std::filesystem::path Absolute = std::filesystem::absolute(Path, Failed);
  if (Path.empty() || Failed || Absolute.native().rfind("//", 0) == 0) {
    return std::nullopt;
  }
  open_how How{};
  How.flags = O_PATH | O_CLOEXEC;
  How.resolve = RESOLVE_NO_SYMLINKS;
  const long Fd = syscall(SYS_openat2, AT_FDCWD, Absolute.c_str(), &How, sizeof How);
  if (Fd < 0) {
    return std::nullopt;
  }
  close(static_cast<int>(Fd));
  std::string Normal = Absolute.lexically_normal().native();
  while (Normal.size() > 1 && Normal.back() == '/') {
    Normal.pop_back();
  }
  return Normal;
}

}  // namespace

std::filesystem::path CanonicalPath(const std::filesystem::path &Path) {
  if (std::optional<std::filesystem::path> Plain = CanonicalWithoutLinks(Path)) {
    return *Plain;
  }
  char Resolved[PATH_MAX];
  if (realpath(Path.c_str(), Resolved) != nullptr) {
    return Resolved;
  }
  std::error_code Ignored;
  return std::filesystem::weakly_canonical(Path, Ignored);
}

}  // namespace host
