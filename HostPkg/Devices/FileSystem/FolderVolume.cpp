// The simple file system over a host folder: the volume, its use of space,
// its metadata file, and the safe walk through the folder.
#include <HostMachineException.h>
#include "FileSystemInternal.h"
#include <HostLiveInstances.h>

#include <HostUnicodeCollation.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/openat2.h>
#include <memory>
#include <set>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace host {
namespace {

EFI_STATUS EFIAPI EntryOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);

// Metadata text: bytes that would break a line or a field are written as
// %XX.
std::string Escape(const std::string &Text) {
  std::string Out;
  for (unsigned char Char : Text) {
    if (Char <= 0x20 || Char == '%' || Char == 0x7F) {
      char Code[4];
      std::snprintf(Code, sizeof(Code), "%%%02X", Char);
      Out += Code;
    } else {
      Out += static_cast<char>(Char);
    }
  }
  return Out;
}

bool Unescape(const std::string &Text, std::string &Out) {
  Out.clear();
  for (size_t Index = 0; Index < Text.size(); Index++) {
    if (Text[Index] != '%') {
      Out += Text[Index];
      continue;
    }
    if (Index + 2 >= Text.size() || !std::isxdigit(static_cast<unsigned char>(Text[Index + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(Text[Index + 2]))) {
      return false;
    }
    Out += static_cast<char>(std::stoi(Text.substr(Index + 1, 2), nullptr, 16));
    Index += 2;
  }
  return true;
}

constexpr uint64_t kDefaultStep = 256ull << 20, kDefaultFree = 64ull << 20;
constexpr uint64_t kKeptAttributes = EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE;

}  // namespace

//
// The walk.
//
bool SafeHostName(std::string_view Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string_view::npos &&
         Name.find('\0') == std::string_view::npos;
}

namespace {

// The folder Names lead to from Fd, one step a call, not following links;
// -1 when a step fails. Fd is closed.
int WalkSteps(int Fd, const std::string *Names, size_t Count) {
  for (size_t Index = 0; Index < Count; Index++) {
    if (Fd < 0) {
      return -1;
    }
    const int Next = SafeHostName(Names[Index])
                         ? openat(Fd, Names[Index].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                         : -1;
    close(Fd);
    Fd = Next;
  }
  return Fd;
}

}  // namespace

// Every open of a handle below the root comes here with the handle's whole
// path, so a step a call would make a walk through a deep tree cost the
// square of its depth in calls. The kernel resolves as many steps as fit in
// one name per call instead, with links refused anywhere on the way as the
// step-by-step walk refuses them; a kernel without that call, or a refusal
// other than a plain missing or wrong step, takes the step-by-step walk.
int OpenFolderAt(int RootFd, const FolderVolume::HostPath &Path) {
  if (Path.empty()) {
    return openat(RootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  constexpr size_t kNameLimit = 4000;  // below the kernel's limit on a name
  int Fd = -1;                         // none yet: the steps start at the root
  size_t Done = 0;
  std::string Joined;
  while (Done < Path.size()) {
    Joined.clear();
    size_t Steps = 0;
    while (Done + Steps < Path.size()) {
      const std::string &Name = Path[Done + Steps];
      if (!SafeHostName(Name)) {
        if (Fd >= 0) {
          close(Fd);
        }
        return -1;
      }
      if (Steps != 0 && Joined.size() + 1 + Name.size() > kNameLimit) {
        break;
      }
      Joined += Steps != 0 ? "/" : "";
      Joined += Name;
      Steps++;
    }
    open_how How{};
    How.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    How.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    const int From = Fd >= 0 ? Fd : RootFd;
    const int Next = static_cast<int>(syscall(SYS_openat2, From, Joined.c_str(), &How, sizeof(How)));
    if (Next < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      const int Start = Fd >= 0 ? Fd : openat(RootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      return WalkSteps(Start, Path.data() + Done, Path.size() - Done);
    }
    if (Fd >= 0) {
      close(Fd);
    }
    if (Next < 0) {
      return -1;
    }
    Fd = Next;
    Done += Steps;
  }
  return Fd;
}

namespace {

// Calls Each with every entry of the folder FolderFd is open on, read from
// its first entry through that descriptor itself (rewound first): no second
// descriptor and no directory stream to set up, four system calls fewer for
// each look-up. False when the folder cannot be read.
template <typename Visit>
bool ForEachEntry(int FolderFd, Visit &&Each) {
  if (lseek(FolderFd, 0, SEEK_SET) != 0) {
    return false;
  }
  constexpr size_t kBufferSize = 32 * 1024;  // what a directory stream reads at a time
  const std::unique_ptr<char[]> Buffer(new char[kBufferSize]);
  for (;;) {
    const ssize_t Got = getdents64(FolderFd, Buffer.get(), kBufferSize);
    if (Got <= 0) {
      return Got == 0;
    }
    for (ssize_t At = 0; At < Got;) {
      const auto *Entry = reinterpret_cast<const dirent64 *>(Buffer.get() + At);
      Each(*Entry);
      At += Entry->d_reclen;
    }
  }
}

// ForEachEntry with each entry's name.
template <typename Visit>
bool ForEachName(int FolderFd, Visit &&Each) {
  return ForEachEntry(FolderFd, [&](const dirent64 &Entry) { Each(std::string(Entry.d_name)); });
}

}  // namespace

std::vector<VolumeEntry> ListFolder(int FolderFd) {
  std::vector<VolumeEntry> Entries;
  ForEachName(FolderFd, [&](const std::string &Name) {
    if (!SafeHostName(Name)) {
      return;
    }
    VolumeEntry Found{Name, {}, {}};
    // Links, devices, pipes and sockets are not entries of the volume.
    if (fstatat(FolderFd, Name.c_str(), &Found.Status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(Found.Status.st_mode) || S_ISDIR(Found.Status.st_mode))) {
      return;
    }
    auto VolumeName = VolumeNameOf(Name);
    if (!VolumeName) {
      return;
    }
    Found.Name = std::move(*VolumeName);
    Entries.push_back(std::move(Found));
  });
  std::sort(Entries.begin(), Entries.end(), [](const VolumeEntry &A, const VolumeEntry &B) {
    const int Order = CollationCompare(A.Name, B.Name);
    return Order != 0 ? Order < 0 : A.HostName < B.HostName;
  });
  return Entries;
}

// The entry the folder's listing would give first among those named Name:
// only the entries whose names match are asked about (several when their
// names differ only in case; the listing orders those by host name).
std::optional<VolumeEntry> FindEntry(int FolderFd, std::u16string_view Name) {
  std::optional<VolumeEntry> Found;
  ForEachName(FolderFd, [&](const std::string &HostName) {
    if (!SafeHostName(HostName) || (Found && Found->HostName < HostName)) {
      return;
    }
    auto VolumeName = VolumeNameOf(HostName);
    if (!VolumeName || CollationCompare(*VolumeName, Name) != 0) {
      return;
    }
    struct stat Status;
    // Links, devices, pipes and sockets are not entries of the volume.
    if (fstatat(FolderFd, HostName.c_str(), &Status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(Status.st_mode) || S_ISDIR(Status.st_mode))) {
      return;
    }
    Found = VolumeEntry{HostName, std::move(*VolumeName), Status};
  });
  return Found;
}

std::map<FolderVolume::File *, std::unique_ptr<FolderVolume::File>> &OrphanFiles() {
  static std::map<FolderVolume::File *, std::unique_ptr<FolderVolume::File>> Files;
  return Files;
}

//
// The setting.
//
namespace {

// A byte count with an optional K, M or G suffix (powers of 1024).
bool ParseBytes(const std::string &Text, uint64_t &Bytes) {
  size_t Digits = 0;
  while (Digits < Text.size() && std::isdigit(static_cast<unsigned char>(Text[Digits]))) {
    Digits++;
  }
  if (Digits == 0 || Digits > 15 || Text.size() > Digits + 1) {
    return false;
  }
  uint64_t Scale = 1;
  if (Text.size() == Digits + 1) {
    const char Unit = static_cast<char>(std::toupper(static_cast<unsigned char>(Text.back())));
    Scale = Unit == 'K' ? 1ull << 10 : Unit == 'M' ? 1ull << 20 : Unit == 'G' ? 1ull << 30 : 0;
  }
  Bytes = std::stoull(Text.substr(0, Digits)) * Scale;
  return Scale != 0;
}

}  // namespace

bool ParseFolderVolumeSpec(const std::string &Text, FolderVolumeOptions &Options, std::string &Error) {
  std::string Folder = Text;
  for (size_t Comma = Folder.rfind(','); Comma != std::string::npos && Comma != 0; Comma = Folder.rfind(',')) {
    const std::string Item = Folder.substr(Comma + 1);
    uint64_t Bytes = 0;
    if (Item == "ro") {
      Options.ReadOnly = true;
    } else if (Item.rfind("size=", 0) == 0 || Item.rfind("free=", 0) == 0) {
      if (!ParseBytes(Item.substr(5), Bytes)) {
        Error = "--fs " + Text + ": '" + Item + "' is not a byte count such as 64M";
        return false;
      }
      if (Item[0] == 's') {
        Options.VolumeSize = Bytes;
      } else {
        Options.FreeSpace = Bytes;
      }
    } else {
      break;  // part of the folder's name
    }
    Folder.resize(Comma);
  }
  Options.Folder = Folder;
  return true;
}

//
// The volume.
//
std::unique_ptr<FolderVolume> FolderVolume::Open(const FolderVolumeOptions &Options, std::string &Error) {
  const int RootFd = open(Options.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (RootFd < 0) {
    const int Why = errno;
    Error = "cannot use " + Options.Folder + " as a file system: " +
            (Why == ENOENT    ? std::string("it does not exist")
             : Why == ENOTDIR ? std::string("it is not a folder")
             : Why == EACCES  ? std::string("it cannot be read (permission denied)")
                              : std::string(std::strerror(Why)));
    return nullptr;
  }
  if (Options.BlockSize == 0) {
    close(RootFd);
    Error = "the allocation unit of " + Options.Folder + " must not be 0";
    return nullptr;
  }
  std::unique_ptr<FolderVolume> Volume(new FolderVolume(Options, RootFd));
  if (!Volume->LoadMetadata(Error)) {
    return nullptr;
  }
  Volume->Used_ = Volume->MeasureUse();
  const uint64_t Measured = Volume->Used_;
  // The default size is a whole number of 256 MiB steps with 64 MiB free at
  // least, so that it (and the device path of a folder shown as a partition)
  // does not change as files come and go.
  const uint64_t Stepped = (Measured + kDefaultFree + kDefaultStep - 1) / kDefaultStep * kDefaultStep;
  Volume->Capacity_ = Options.VolumeSize != 0 ? Options.VolumeSize
                      : Options.FreeSpace   ? Measured + *Options.FreeSpace
                                            : Stepped;
  // A free space smaller than what the size leaves is space in use by
  // something the folder does not show.
  if (Options.FreeSpace && Volume->Capacity_ > Measured + *Options.FreeSpace) {
    Volume->Used_ = Volume->Capacity_ - *Options.FreeSpace;
  }
  return Volume;
}

FolderVolume::FolderVolume(const FolderVolumeOptions &Options, int RootFd) : Options_(Options), RootFd_(RootFd) {
  Instance_ = {{EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, EntryOpenVolume}, this};
  LiveInstances<FolderVolume>().insert(&Instance_.Protocol);
  if (Options_.MetadataFile.empty()) {
    const std::filesystem::path Folder = std::filesystem::absolute(Options_.Folder).lexically_normal();
    const std::string Name = Folder.has_filename() ? Folder.filename().string() : Folder.parent_path().filename().string();
    const std::filesystem::path Parent = Folder.has_filename() ? Folder.parent_path() : Folder.parent_path().parent_path();
    MetaPath_ = (Parent / ("." + Name + ".volume")).string();
  } else {
    MetaPath_ = Options_.MetadataFile;
  }
}

FolderVolume::~FolderVolume() {
  LiveInstances<FolderVolume>().erase(&Instance_.Protocol);
  for (auto &[Handle, Owned] : Files_) {
    Handle->Orphan();
    OrphanFiles()[Handle] = std::move(Owned);
  }
  close(RootFd_);
}

FolderVolume *FolderVolume::From(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This) {
  return LiveInstances<FolderVolume>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

namespace {

EFI_STATUS EFIAPI EntryOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  FolderVolume *Volume = FolderVolume::From(This);
  if (Volume == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<EFI_FILE_PROTOCOL *> Slot("OpenVolume", Root);
  return Volume->OpenRoot(Slot.Get());
}

}  // namespace

uint64_t FolderVolume::Free() const { return Capacity_ > Used_ ? Capacity_ - Used_ : 0; }

uint64_t FolderVolume::Rounded(uint64_t Size) const {
  const uint64_t Unit = Options_.BlockSize;
  return Size / Unit * Unit + (Size % Unit != 0 ? Unit : 0);
}

// Files count their allocation units, folders one unit each (the root
// none). The entries counted are those ListFolder gives, found without its
// names and order: what the folder reports as a link, a device, a pipe or
// a socket is passed over without a look of its own.
uint64_t FolderVolume::MeasureUse() {
  uint64_t Total = 0;
  std::vector<HostPath> Pending = {{}};
  while (!Pending.empty()) {
    HostPath Path = std::move(Pending.back());
    Pending.pop_back();
    const int Fd = OpenFolderAt(RootFd_, Path);
    if (Fd < 0) {
      continue;
    }
    ForEachEntry(Fd, [&](const dirent64 &Entry) {
      const std::string_view Name(Entry.d_name);
      struct stat Status;
      if ((Entry.d_type != DT_REG && Entry.d_type != DT_DIR && Entry.d_type != DT_UNKNOWN) || !SafeHostName(Name) ||
          !IsVolumeName(Name) || fstatat(Fd, Entry.d_name, &Status, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
      }
      if (S_ISDIR(Status.st_mode)) {
        Total += Options_.BlockSize;
        HostPath Child = Path;
        Child.emplace_back(Name);
        Pending.push_back(std::move(Child));
      } else if (S_ISREG(Status.st_mode)) {
        Total += Rounded(static_cast<uint64_t>(Status.st_size));
      }
    });
    close(Fd);
  }
  return Total;
}

EFI_STATUS FolderVolume::OpenRoot(EFI_FILE_PROTOCOL **Root) {
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t Mode = Options_.ReadOnly ? EFI_FILE_MODE_READ : EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  *Root = NewFile({}, true, Mode, -1)->Protocol();
  return EFI_SUCCESS;
}

FolderVolume::File *FolderVolume::NewFile(HostPath Path, bool Directory, uint64_t Mode, int Fd) {
  auto Handle = std::make_unique<File>(this, std::move(Path), Directory, Mode, Fd);
  File *Raw = Handle.get();
  Files_[Raw] = std::move(Handle);
  return Raw;
}

void FolderVolume::CloseFile(File *Handle) { Files_.erase(Handle); }

uint64_t FolderVolume::AttributesOf(const HostPath &Path, bool Directory, bool HostWritable) const {
  const auto Kept = Meta_.Attributes.find(JoinPath(Path));
  uint64_t Bits = Kept != Meta_.Attributes.end() ? Kept->second : Directory ? 0 : EFI_FILE_ARCHIVE;
  if (Directory) {
    Bits |= EFI_FILE_DIRECTORY;
  }
  if (!HostWritable) {
    Bits |= EFI_FILE_READ_ONLY;
  }
  return Bits;
}

void FolderVolume::KeepAttributes(const HostPath &Path, bool Directory, uint64_t Attributes) {
  const uint64_t Bits = Attributes & kKeptAttributes;
  const std::string Key = JoinPath(Path);
  if (Bits == (Directory ? 0 : EFI_FILE_ARCHIVE)) {
    if (Meta_.Attributes.erase(Key) == 0) {
      return;
    }
  } else {
    auto [Place, Added] = Meta_.Attributes.try_emplace(Key, Bits);
    if (!Added && Place->second == Bits) {
      return;
    }
    Place->second = Bits;
  }
  SaveMetadata();
}

void FolderVolume::MoveMetadata(const HostPath &From, const HostPath &To) {
  const std::string Old = JoinPath(From), New = JoinPath(To);
  std::map<std::string, uint64_t> Moved;
  for (auto Entry = Meta_.Attributes.begin(); Entry != Meta_.Attributes.end();) {
    if (Entry->first == Old || Entry->first.compare(0, Old.size() + 1, Old + "/") == 0) {
      Moved[New + Entry->first.substr(Old.size())] = Entry->second;
      Entry = Meta_.Attributes.erase(Entry);
    } else {
      ++Entry;
    }
  }
  if (!Moved.empty()) {
    Meta_.Attributes.merge(Moved);
    SaveMetadata();
  }
}

void FolderVolume::ForgetMetadata(const HostPath &Path) {
  if (Meta_.Attributes.erase(JoinPath(Path)) != 0) {
    SaveMetadata();
  }
}

// Lines "label TEXT" and "attributes HEX PATH", fields escaped.
bool FolderVolume::LoadMetadata(std::string &Error) {
  // Most folders have no metadata: asked first without a file stream, whose
  // set-up of the C++ locale costs more than the rest of a volume's start.
  const int Probe = open(MetaPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (Probe < 0) {
    return true;  // nothing kept yet
  }
  close(Probe);
  std::ifstream In(MetaPath_);
  if (!In) {
    return true;
  }
  std::string Line;
  unsigned Number = 0;
  while (std::getline(In, Line)) {
    Number++;
    std::istringstream Fields(Line);
    std::string Kind, First, Second, Text;
    Fields >> Kind >> First >> Second;
    bool Good = false;
    if (Kind == "label" && Second.empty() && Unescape(First, Text)) {
      auto Label = DecodeUtf8(Text);
      Good = Label.has_value();
      Meta_.Label = Label.value_or(u"");
    } else if (Kind == "attributes" && !Second.empty() && Unescape(Second, Text)) {
      char *End = nullptr;
      const uint64_t Bits = std::strtoull(First.c_str(), &End, 16);
      Good = End != nullptr && *End == 0 && (Bits & ~kKeptAttributes) == 0;
      Meta_.Attributes[Text] = Bits;
    } else if (Kind.empty()) {
      Good = true;
    }
    if (!Good) {
      Error = MetaPath_ + ": line " + std::to_string(Number) + " is not volume metadata";
      return false;
    }
  }
  return true;
}

// Written to a new file that then takes the old one's place, so that a
// crash leaves one or the other.
void FolderVolume::SaveMetadata() {
  if (Options_.ReadOnly) {
    return;
  }
  const std::string Temporary = MetaPath_ + ".new";
  {
    std::ofstream Out(Temporary, std::ios::trunc);
    if (!Out) {
      return;  // kept in memory only
    }
    Out << "label " << Escape(HostNameOf(Meta_.Label)) << "\n";
    for (const auto &[Path, Bits] : Meta_.Attributes) {
      char Hex[20];
      std::snprintf(Hex, sizeof(Hex), "%llx", static_cast<unsigned long long>(Bits));
      Out << "attributes " << Hex << " " << Escape(Path) << "\n";
    }
    if (!Out.flush()) {
      return;
    }
  }
  std::rename(Temporary.c_str(), MetaPath_.c_str());
}

}  // namespace host
