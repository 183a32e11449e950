// The file protocol of a folder volume: opening by name, reading and writing
// files, listing folders, information records, rename, delete and flush.
#include "FileSystemInternal.h"
#include <HostLiveInstances.h>

#include <HostUnicodeCollation.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <stdio.h>
#include <unistd.h>

namespace host {
namespace {

using File = FolderVolume::File;
using HostPath = FolderVolume::HostPath;

// Closes a descriptor when it goes out of scope.
struct FdGuard {
  // -1 means that nothing is held. OpenFolderAt gives -1 when it fails, so its result can be
  // wrapped first and tested afterwards.
  int Fd;
  ~FdGuard() {
    if (Fd >= 0) {
      close(Fd);
    }
  }
};

// A folder keeps its times while entries are made in it, taken from it or
// moved, as on a FAT volume, where only an entry's own changes stamp it.
struct FolderTimesKept {
  // The times are taken here and put back by the destructor. A descriptor of -1 makes both do
  // nothing.
  explicit FolderTimesKept(int Fd) : Fd_(Fd), Known_(Fd >= 0 && fstat(Fd, &Before_) == 0) {}
  ~FolderTimesKept() {
    if (Known_) {
      const timespec Times[2] = {Before_.st_atim, Before_.st_mtim};
      futimens(Fd_, Times);
    }
  }
  int Fd_;
  struct stat Before_{};
  // Must stay declared after Before_: members are set up in this order, and the fstat that sets
  // Known_ also fills Before_, which would otherwise be zeroed afterwards.
  bool Known_;
};

// The status of a host error.
EFI_STATUS StatusOf(int Error) {
  // EEXIST comes from making or moving onto a taken name, ENOTEMPTY from removing a folder with
  // entries. ELOOP is what O_NOFOLLOW gives for a link, so a link reads as an entry that is not
  // there.
  switch (Error) {
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY:
    case EINVAL:
      return EFI_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return EFI_VOLUME_FULL;
    case EROFS:
      return EFI_WRITE_PROTECTED;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return EFI_NOT_FOUND;
    default:
      return EFI_DEVICE_ERROR;
  }
}

}  // namespace

// The new object owns Fd and closes it in its destructor. Its protocol's address goes into the
// live set, which is how From later knows a handle.
File::File(FolderVolume *Volume, HostPath Path, bool Directory, uint64_t Mode, int Fd)
    : Volume_(Volume), Path_(std::move(Path)), Directory_(Directory), Mode_(Mode), Fd_(Fd) {
  Instance_.Protocol = FileProtocolMembers<File>::Protocol();
  Instance_.Owner = this;
  LiveInstances<File>().insert(&Instance_.Protocol);
}

File::~File() {
  LiveInstances<File>().erase(&Instance_.Protocol);
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

// The pointer is looked up by value before it is followed, so a closed handle that is out of the
// set, or a null one, gives nullptr without being read. The cast holds because Protocol is the
// first member of Instance.
File *File::From(EFI_FILE_PROTOCOL *This) {
  return LiveInstances<File>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

//
// Helpers of the members.
//
namespace {

// The host status of the entry at Path (the root for an empty path).
bool StatusAt(int RootFd, const HostPath &Path, struct stat &Status) {
  if (Path.empty()) {
    return fstat(RootFd, &Status) == 0;
  }
  const HostPath Parent(Path.begin(), Path.end() - 1);
  FdGuard Folder{OpenFolderAt(RootFd, Parent)};
  // Anything but a regular file or a folder counts as missing, and a link is judged as itself, not
  // as what it points to.
  return Folder.Fd >= 0 && fstatat(Folder.Fd, Path.back().c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 &&
         (S_ISREG(Status.st_mode) || S_ISDIR(Status.st_mode));
}

}  // namespace

//
// Open.
//
EFI_STATUS File::Open(EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (const EFI_STATUS Refused = CheckOpenArguments(NewHandle, FileName, OpenMode, Attributes); Refused != EFI_SUCCESS) {
    return Refused;
  }
  const bool Writing = (OpenMode & EFI_FILE_MODE_WRITE) != 0, Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Writing && Volume_->Options_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Deleted_) {
    return EFI_DEVICE_ERROR;
  }
  // The name, split at '\'; a leading '\' starts at the root, else at this
  // folder (a file has nothing below it).
  std::u16string_view Name(FileName);
  if (Name.size() > 32 * 1024) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Absolute = !Name.empty() && Name[0] == u'\\';
  if (!Absolute && !Directory_) {
    return EFI_NOT_FOUND;
  }
  std::vector<std::u16string_view> Parts;
  // Empty parts are dropped, so doubled, leading and trailing separators do no harm. For the five
  // characters \a\\b the parts found are "a" at 1 and "b" at 4; Start then becomes 6, past the
  // size of 5, and the loop ends.
  for (size_t Start = 0; Start <= Name.size();) {
    const size_t End = std::min(Name.find(u'\\', Start), Name.size());
    if (End > Start) {
      Parts.push_back(Name.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  // Holds host names as they are spelled on the host, gathered part by part below, not the
  // spelling that the caller used.
  HostPath Current = Absolute ? HostPath{} : Path_;
  std::optional<VolumeEntry> Found;  // the last part, when it names an entry
  std::u16string NewName;            // the last part, when it is to be made
  // The folder the name's last part was looked up in, kept open for the
  // opening or making below.
  FdGuard Folder{-1};
  for (size_t Index = 0; Index < Parts.size(); Index++) {
    const bool Last = Index + 1 == Parts.size();
    const std::u16string_view Part = Parts[Index];
    // "." and ".." are handled before CanonicalName, which strips trailing dots and would leave
    // nothing of them.
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      if (Current.empty()) {
        return EFI_NOT_FOUND;  // the root has no parent
      }
      Current.pop_back();
      continue;
    }
    const auto Canonical = CanonicalName(Part);
    if (!Canonical) {
      // A name that cannot exist is a bad argument only when it is to be made; when it is merely
      // looked up, it is not found.
      return Create && Last ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
    }
    FdGuard Step{OpenFolderAt(Volume_->RootFd_, Current)};
    if (Step.Fd < 0) {
      return EFI_NOT_FOUND;
    }
    auto Entry = FindEntry(Step.Fd, *Canonical);
    // Folders on the way must exist already: creating makes the last part only.
    if (!Last) {
      if (!Entry || !S_ISDIR(Entry->Status.st_mode)) {
        return EFI_NOT_FOUND;
      }
      Current.push_back(Entry->HostName);
      continue;
    }
    if (Entry) {
      Found = std::move(Entry);
    } else if (!Create) {
      return EFI_NOT_FOUND;
    } else {
      NewName = *Canonical;
    }
    // Only the last part gets here. The swap hands its folder's descriptor to Folder and leaves -1
    // in Step, so that the end of this pass does not close it.
    std::swap(Folder.Fd, Step.Fd);
  }
  // A name that ends in ".", ".." or nothing leaves its folder to open.
  if (Folder.Fd < 0) {
    // With "a\." the loop has put "a" into Current and skipped the dot, so no folder is open yet.
    // Opening it here also shows that it still exists.
    Folder.Fd = OpenFolderAt(Volume_->RootFd_, Current);
  }
  if (Folder.Fd < 0) {
    return EFI_NOT_FOUND;
  }
  // NewName is filled only when an entry is to be made, so with both empty there was no last name
  // to look up.
  if (!Found && NewName.empty()) {
    // The name ends at a folder: ".", "..", "\" or nothing at all.
    *NewHandle = Volume_->NewFile(Current, true, OpenMode & kReadWrite, -1)->Protocol();
    return EFI_SUCCESS;
  }
  if (Found) {
    HostPath Target = Current;
    Target.push_back(Found->HostName);
    const bool IsFolder = S_ISDIR(Found->Status.st_mode);
    const bool HostWritable = (Found->Status.st_mode & 0222) != 0;
    // This holds for folders too, so a read-only folder cannot be opened for writing.
    if (Writing && (Volume_->AttributesOf(Target, IsFolder, HostWritable) & EFI_FILE_READ_ONLY) != 0) {
      return EFI_ACCESS_DENIED;
    }
    // A folder's handle keeps no descriptor. It is found again by its path each time, which is why
    // MoveTo must correct the path of every open file it affects.
    int Fd = -1;
    if (!IsFolder) {
      // Not following links, and not waiting should a pipe have taken the
      // file's place since it was listed.
      Fd = openat(Folder.Fd, Found->HostName.c_str(),
                  (Writing ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat Status;
      if (Fd < 0) {
        return StatusOf(errno);
      }
      // The descriptor itself is asked, since the listing may be out of date by now. A pipe that
      // the open above let through is turned away here.
      if (fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
        close(Fd);
        return EFI_NOT_FOUND;
      }
      fcntl(Fd, F_SETFL, 0);  // back to blocking: no other status flag was asked for
    }
    *NewHandle = Volume_->NewFile(std::move(Target), IsFolder, OpenMode & kReadWrite, Fd)->Protocol();
    return EFI_SUCCESS;
  }

  // Making a new file or folder.
  const bool MakeFolder = (Attributes & EFI_FILE_DIRECTORY) != 0;
  // A new folder takes one block of the volume's space at once; a new file takes none until it
  // grows. Delete gives back the same block for a folder.
  if (MakeFolder && Volume_->Free() < Volume_->Options_.BlockSize) {
    return EFI_VOLUME_FULL;
  }
  const std::string HostName = HostNameOf(NewName);
  int Fd = -1;
  // Declared after Folder, so it is destroyed first and can still put the times back before the
  // descriptor is closed.
  FolderTimesKept Kept{Folder.Fd};
  if (MakeFolder) {
    if (mkdirat(Folder.Fd, HostName.c_str(), 0755) != 0) {
      return StatusOf(errno);
    }
  } else {
    // An entry the volume does not show (a link, say) keeps the name taken.
    Fd = openat(Folder.Fd, HostName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (Fd < 0) {
      return StatusOf(errno);
    }
  }
  HostPath Target = Current;
  Target.push_back(HostName);
  Volume_->Used_ += MakeFolder ? Volume_->Options_.BlockSize : 0;
  // The folder bit is taken out because the kind is passed on its own. With Attributes of 0, a new
  // file is kept with just the archive bit and a new folder with none.
  Volume_->KeepAttributes(Target, MakeFolder, (Attributes & ~EFI_FILE_DIRECTORY) | (MakeFolder ? 0 : EFI_FILE_ARCHIVE));
  File *Made = Volume_->NewFile(std::move(Target), MakeFolder, OpenMode & kReadWrite, Fd);
  Made->Touch();
  *NewHandle = Made->Protocol();
  return EFI_SUCCESS;
}

// Gives the entry the volume's time, when the volume has a clock.
void File::Touch() {
  // Without a volume, a clock or a time from the clock, the stamps that the host gave stay as they
  // are.
  if (Volume_ == nullptr || !Volume_->Options_.Clock) {
    return;
  }
  const auto Now = Volume_->Options_.Clock();
  if (!Now) {
    return;
  }
  const timespec Times[2] = {HostTimeOf(*Now), HostTimeOf(*Now)};
  // A file is stamped through its descriptor, a folder through its parent since it has none. The
  // root has no parent here and is left alone.
  if (Fd_ >= 0) {
    futimens(Fd_, Times);
  } else if (!Path_.empty()) {
    FdGuard Folder{OpenFolderAt(Volume_->RootFd_, HostPath(Path_.begin(), Path_.end() - 1))};
    if (Folder.Fd >= 0) {
      utimensat(Folder.Fd, Path_.back().c_str(), Times, AT_SYMLINK_NOFOLLOW);
    }
  }
}

EFI_STATUS File::Close() {
  if (Volume_ != nullptr) {
    Volume_->CloseFile(this);
  } else {
    // Erasing the entry destroys its unique_ptr and so this object; no member may be used after
    // it.
    OrphanFiles().erase(this);
  }
  return EFI_SUCCESS;
}

// Deletes an empty folder or a file opened for writing; the handle is
// closed either way.
EFI_STATUS File::Delete() {
  // Kept in a local because Close may end this object before the status is returned.
  bool Deleted = false;
  if (Volume_ != nullptr && (Mode_ & EFI_FILE_MODE_WRITE) != 0 && !Path_.empty() && !Deleted_ &&
      !Volume_->Options_.ReadOnly) {
    const HostPath Parent(Path_.begin(), Path_.end() - 1);
    FdGuard Folder{OpenFolderAt(Volume_->RootFd_, Parent)};
    FolderTimesKept Kept{Folder.Fd};
    struct stat Status;
    // The entry must still be of the kind that was opened. Its status is read before it is
    // removed, as the size is needed afterwards to work out the space given back.
    if (Folder.Fd >= 0 && fstatat(Folder.Fd, Path_.back().c_str(), &Status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(Status.st_mode) == Directory_ &&
        unlinkat(Folder.Fd, Path_.back().c_str(), Directory_ ? AT_REMOVEDIR : 0) == 0) {
      Deleted = true;
      const uint64_t Freed = Directory_ ? Volume_->Options_.BlockSize : Volume_->Rounded(Status.st_size);
      // Capped so that the unsigned count cannot wrap: with 4096 in use and 8192 freed, 4096 is
      // taken off and 0 remains.
      Volume_->Used_ -= std::min(Volume_->Used_, Freed);
      Volume_->ForgetMetadata(Path_);
      // Other handles on the entry, whose descriptors would still work on the host, answer reads
      // and writes with EFI_DEVICE_ERROR from now on.
      for (auto &[Other, Owned] : Volume_->Files_) {
        if (Other->Path_ == Path_) {
          Other->Deleted_ = true;
        }
      }
    }
  }
  Close();
  return Deleted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

//
// Reading and writing.
//
EFI_STATUS File::Read(UINTN *BufferSize, VOID *Buffer) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  // A folder may be read without a buffer to ask for the size: Deliver compares sizes first and
  // answers EFI_BUFFER_TOO_SMALL with the size needed.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr && !Directory_)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Deleted_) {
    return EFI_DEVICE_ERROR;
  }
  if (Directory_) {
    // The entries: "." and ".." first in a subfolder, then the folder's own.
    FdGuard Folder{OpenFolderAt(Volume_->RootFd_, Path_)};
    if (Folder.Fd < 0) {
      return EFI_DEVICE_ERROR;
    }
    struct stat Changed;
    if (fstat(Folder.Fd, &Changed) != 0) {
      return EFI_DEVICE_ERROR;
    }
    if (!Listed_ || Position_ == 0 || Changed.st_mtim.tv_sec != ListedAt_.tv_sec ||
        Changed.st_mtim.tv_nsec != ListedAt_.tv_nsec) {
      Listing_ = ListFolder(Folder.Fd);
      ListedAt_ = Changed.st_mtim;
      Listed_ = true;
    }
    const std::vector<VolumeEntry> &Entries = Listing_;
    // For a folder, Position_ counts entries, not bytes. In a subfolder 0 is ".", 1 is ".." and 2
    // is the first listed entry; in the root 0 is already the first listed entry.
    const uint64_t Extra = Path_.empty() ? 0 : 2;
    if (Position_ >= Extra + Entries.size()) {
      *BufferSize = 0;
      return EFI_SUCCESS;
    }
    std::vector<uint8_t> Record;
    if (Position_ < Extra) {
      // For a folder directly below the root, the parent's path is empty, which InfoOf takes as
      // the root.
      const HostPath Of = Position_ == 0 ? Path_ : HostPath(Path_.begin(), Path_.end() - 1);
      Record = InfoRecord(Volume_->InfoOf(Of), Position_ == 0 ? u"." : u"..");
    } else {
      const VolumeEntry &Entry = Entries[Position_ - Extra];
      HostPath Of = Path_;
      Of.push_back(Entry.HostName);
      Record = InfoRecord(Volume_->InfoOf(Of, &Entry.Status), Entry.Name);
    }
    const EFI_STATUS Status = Deliver(Record, BufferSize, Buffer);
    // The position moves only when the record was delivered, so a caller whose buffer was too
    // small can try again and get the same entry.
    if (Status == EFI_SUCCESS) {
      Position_++;
    }
    return Status;
  }
  struct stat Status;
  if (fstat(Fd_, &Status) != 0) {
    return EFI_DEVICE_ERROR;
  }
  const uint64_t Size = static_cast<uint64_t>(Status.st_size);
  // Standing exactly at the end is not an error. In a file of 10 bytes, a read at 10 succeeds with
  // 0 bytes and a read at 11 fails.
  if (Position_ > Size) {
    return EFI_DEVICE_ERROR;
  }
  const uint64_t Wanted = std::min<uint64_t>(*BufferSize, Size - Position_);
  uint64_t Done = 0;
  // One pread may give less than was asked for, so it is repeated from where it stopped. A count
  // of 0 means that the file became shorter since fstat, and what was read so far is returned. The
  // descriptor's own offset is not used; Position_ alone counts.
  while (Done < Wanted) {
    const ssize_t Count = pread(Fd_, static_cast<uint8_t *>(Buffer) + Done, Wanted - Done, Position_ + Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count < 0) {
      return EFI_DEVICE_ERROR;
    }
    if (Count == 0) {
      break;
    }
    Done += static_cast<uint64_t>(Count);
  }
  Position_ += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
}

EFI_STATUS File::Write(UINTN *BufferSize, VOID *Buffer) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Directory_) {
    return EFI_UNSUPPORTED;
  }
  if (Volume_->Options_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if ((Mode_ & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (Deleted_) {
    return EFI_DEVICE_ERROR;
  }
  struct stat Status;
  if (fstat(Fd_, &Status) != 0) {
    return EFI_DEVICE_ERROR;
  }
  const uint64_t Size = static_cast<uint64_t>(Status.st_size);
  const uint64_t Length = *BufferSize;
  // The first test keeps the sum in the second from wrapping; the second keeps the end within what
  // a signed 64-bit file offset can hold.
  if (Position_ > UINT64_MAX - Length || Position_ + Length > static_cast<uint64_t>(INT64_MAX)) {
    return EFI_DEVICE_ERROR;
  }
  const uint64_t End = std::max(Size, Position_ + Length);
  // Only growth is charged. Writing 500 bytes at 1000 into a file of 5000 leaves End at 5000, so
  // Growth is 0 and the write goes through even on a full volume.
  const uint64_t Growth = Volume_->Rounded(End) - Volume_->Rounded(Size);
  if (Growth > Volume_->Free()) {
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  uint64_t Done = 0;
  while (Done < Length) {
    const ssize_t Count = pwrite(Fd_, static_cast<const uint8_t *>(Buffer) + Done, Length - Done, Position_ + Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    // A count of 0 is a failure as well, because trying again might loop without end.
    if (Count <= 0) {
      const EFI_STATUS Failure = Count < 0 ? StatusOf(errno) : EFI_DEVICE_ERROR;
      *BufferSize = Done;
      Position_ += Done;
      // Of the host's errors only a full volume is told apart here; the others that StatusOf knows
      // become EFI_DEVICE_ERROR.
      return Failure == EFI_VOLUME_FULL ? EFI_VOLUME_FULL : EFI_DEVICE_ERROR;
    }
    Done += static_cast<uint64_t>(Count);
  }
  Position_ += Done;
  Volume_->Used_ += Growth;
  Touch();
  MarkChanged();
  return EFI_SUCCESS;
}

// A written file gets the archive bit.
void File::MarkChanged() {
  struct stat Status;
  if (fstat(Fd_, &Status) == 0) {
    const uint64_t Bits = Volume_->AttributesOf(Path_, false, true);
    // Attributes are kept anew only when the bit is missing, so a run of writes does not store
    // them each time.
    if ((Bits & EFI_FILE_ARCHIVE) == 0) {
      Volume_->KeepAttributes(Path_, false, Bits | EFI_FILE_ARCHIVE);
    }
  }
}

EFI_STATUS File::GetPosition(UINT64 *Position) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Directory_) {
    return EFI_UNSUPPORTED;
  }
  if (Deleted_) {
    return EFI_DEVICE_ERROR;
  }
  *Position = Position_;
  return EFI_SUCCESS;
}

EFI_STATUS File::SetPosition(UINT64 Position) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Deleted_) {
    return EFI_DEVICE_ERROR;
  }
  // A folder can only be wound back to its start; the next Read then lists it afresh, because
  // Position_ is 0.
  if (Directory_) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    Position_ = 0;
    return EFI_SUCCESS;
  }
  // The highest value stands for the end of the file. Any other is taken as it is, even past the
  // end: Read then fails, while Write makes the file longer, starting there.
  if (Position == UINT64_MAX) {
    struct stat Status;
    if (fstat(Fd_, &Status) != 0) {
      return EFI_DEVICE_ERROR;
    }
    Position = static_cast<uint64_t>(Status.st_size);
  }
  Position_ = Position;
  return EFI_SUCCESS;
}

EFI_STATUS File::Flush() {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Deleted_) {
    return EFI_DEVICE_ERROR;
  }
  // A folder has no descriptor to sync, so there is nothing to do.
  if (Directory_) {
    return EFI_SUCCESS;
  }
  if ((Mode_ & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  return fsync(Fd_) == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

//
// Information.
//
EFI_FILE_INFO FolderVolume::InfoOf(const HostPath &Path, const struct stat *Known) const {
  // This cannot fail. Callers that already hold a status pass it as Known, which saves the lookup
  // by path.
  struct stat Status{};
  if (Known != nullptr) {
    Status = *Known;
  } else if (!StatusAt(RootFd_, Path, Status)) {
    // A failed lookup may have filled Status all the same, for a link say, so it is cleared again.
    // The entry then shows as a folder without times or size.
    Status = {};
    Status.st_mode = S_IFDIR;
  }
  EFI_FILE_INFO Info{};
  const bool Folder = S_ISDIR(Status.st_mode);
  Info.FileSize = Folder ? 0 : static_cast<uint64_t>(Status.st_size);
  // A subfolder shows the one block it was charged when made; the root shows none.
  Info.PhysicalSize = Folder ? (Path.empty() ? 0 : Options_.BlockSize) : Rounded(Info.FileSize);
  Info.ModificationTime = TimeOf(Status.st_mtim);
  Info.LastAccessTime = TimeOf(Status.st_atim);
  // The host's struct stat has no creation time, so the modification time stands in for it.
  Info.CreateTime = Info.ModificationTime;
  Info.Attribute = AttributesOf(Path, Folder, (Status.st_mode & 0222) != 0);
  if (Path.empty()) {
    Info.Attribute = EFI_FILE_DIRECTORY;
  }
  return Info;
}

EFI_STATUS File::GetInfo(const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Type == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SameGuid(Type, gEfiFileInfoGuid)) {
    if (Deleted_) {
      return EFI_DEVICE_ERROR;
    }
    struct stat Status;
    // A file is asked through its descriptor, which gives its present size without a lookup by
    // path. A folder has none and is looked up by InfoOf.
    const bool Known = Fd_ >= 0 && fstat(Fd_, &Status) == 0;
    const std::u16string Name = Path_.empty() ? u"" : VolumeNameOf(Path_.back()).value_or(u"");
    return Deliver(InfoRecord(Volume_->InfoOf(Path_, Known ? &Status : nullptr), Name), BufferSize, Buffer);
  }
  // The records from here on concern the volume, not the entry, so they are served even through a
  // handle whose entry was deleted.
  const std::u16string &Label = Volume_->Meta_.Label;
  if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    EFI_FILE_SYSTEM_INFO Fixed{};
    Fixed.Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * sizeof(char16_t);
    Fixed.ReadOnly = Volume_->Options_.ReadOnly ? TRUE : FALSE;
    Fixed.VolumeSize = Volume_->Capacity_;
    Fixed.FreeSpace = Volume_->Free();
    Fixed.BlockSize = Volume_->Options_.BlockSize;
    std::vector<uint8_t> Record(Fixed.Size, 0);
    std::memcpy(Record.data(), &Fixed, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.c_str(), Label.size() * sizeof(char16_t));
    return Deliver(Record, BufferSize, Buffer);
  }
  if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    // For a label of four characters this is (4 + 1) * 2 = 10 bytes; the last two stay zero and
    // end the text.
    std::vector<uint8_t> Record((Label.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(Record.data(), Label.c_str(), Label.size() * sizeof(char16_t));
    return Deliver(Record, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

// A label as a FAT volume keeps it: upper case, at most 11 characters of
// those a short name may hold (and blanks).
EFI_STATUS FolderVolume::SetLabel(const std::u16string &Label) {
  if (Options_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Label.size() > 11) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Upper;
  // The whole label is checked before Meta_ is touched, so a refused one leaves the old label in
  // place. An empty label passes and clears it.
  for (char16_t Char : Label) {
    if (Char < 0x20 || Char == 0x7F || std::u16string_view(u"\"*+,/:;<=>?[\\]|").find(Char) != std::u16string_view::npos ||
        Char > 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
    Upper += CollationUpper(Char);
  }
  Meta_.Label = Upper;
  SaveMetadata();
  return EFI_SUCCESS;
}

EFI_STATUS File::SetInfo(const EFI_GUID *Type, UINTN BufferSize, VOID *Buffer) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Type == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    // Room for the fixed part and at least the terminator of an empty label. Only the label is
    // taken from the record; sizes and flags in it are ignored.
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + 2) {
      return EFI_BAD_BUFFER_SIZE;
    }
    const auto Label = TextAt(Bytes + SIZE_OF_EFI_FILE_SYSTEM_INFO, BufferSize - SIZE_OF_EFI_FILE_SYSTEM_INFO);
    return Label ? Volume_->SetLabel(*Label) : EFI_INVALID_PARAMETER;
  }
  if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    const auto Label = TextAt(Bytes, BufferSize);
    return Label ? Volume_->SetLabel(*Label) : EFI_INVALID_PARAMETER;
  }
  if (!SameGuid(Type, gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  EFI_FILE_INFO New;
  std::u16string NewName;
  // The record is checked in full before anything is changed.
  if (const EFI_STATUS Refused = ReadNewFileInfo(Buffer, BufferSize, New, NewName); Refused != EFI_SUCCESS) {
    return Refused;
  }
  if (Volume_->Options_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Deleted_) {
    return EFI_DEVICE_ERROR;
  }
  // The folder bit must agree with what the entry is: it cannot turn a file into a folder or back.
  if (((New.Attribute & EFI_FILE_DIRECTORY) != 0) != Directory_) {
    return EFI_ACCESS_DENIED;
  }
  struct stat Status;
  if (Fd_ >= 0 ? fstat(Fd_, &Status) != 0 : !StatusAt(Volume_->RootFd_, Path_, Status)) {
    return EFI_DEVICE_ERROR;
  }
  const uint64_t Size = Directory_ ? 0 : static_cast<uint64_t>(Status.st_size);
  const uint64_t Current = Volume_->AttributesOf(Path_, Directory_, (Status.st_mode & 0222) != 0);
  const std::u16string CurrentName = Path_.empty() ? u"" : VolumeNameOf(Path_.back()).value_or(u"");
  const bool Resize = !Directory_ && New.FileSize != Size;
  // The names are compared exactly, so a change of case alone is a rename. For the root, "\" and
  // an empty name both count as the name it has.
  const bool Rename = NewName != CurrentName && !(Path_.empty() && (NewName == u"\\" || NewName.empty()));
  if (Path_.empty()) {
    // The root keeps its name, size and attributes.
    return Rename || (New.Attribute & ~EFI_FILE_DIRECTORY) != 0 ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  }
  // From here on Path_ has at least one part, which Path_.back() and Path_.end() - 1 below rely
  // on.
  if (Directory_ && New.FileSize != 0) {
    return EFI_ACCESS_DENIED;
  }
  // Attributes and times may be changed through a handle opened for reading; size and name need
  // one opened for writing.
  if ((Resize || Rename) && (Mode_ & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  // Refused only when the file is read-only and is to stay so. A call that clears the bit may also
  // resize: the bit is then missing from New.Attribute and the result is 0.
  if (Resize && (Current & New.Attribute & EFI_FILE_READ_ONLY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  if (Resize) {
    // Growth is 0 when the file shrinks, as the unsigned difference would wrap.
    const uint64_t Growth = New.FileSize > Size ? Volume_->Rounded(New.FileSize) - Volume_->Rounded(Size) : 0;
    if (Growth > Volume_->Free() || New.FileSize > static_cast<uint64_t>(INT64_MAX)) {
      return EFI_VOLUME_FULL;
    }
    if (ftruncate(Fd_, static_cast<off_t>(New.FileSize)) != 0) {
      return StatusOf(errno);
    }
    Volume_->Used_ = Volume_->Used_ + Growth - (New.FileSize < Size ? Volume_->Rounded(Size) - Volume_->Rounded(New.FileSize) : 0);
    MarkChanged();
  }
  if (Rename) {
    const EFI_STATUS Moved = MoveTo(NewName);
    if (Moved != EFI_SUCCESS) {
      return Moved;
    }
  }
  // Comes after the rename because MoveTo has changed Path_ by then, and both the attributes and
  // the times below belong to the new path.
  Volume_->KeepAttributes(Path_, Directory_, New.Attribute & ~EFI_FILE_DIRECTORY);
  if (!ZeroTime(New.ModificationTime) || !ZeroTime(New.LastAccessTime)) {
    // A zero time in the record means "leave it", which UTIME_OMIT tells the host. CreateTime is
    // not stored, since InfoOf shows the modification time in its place.
    timespec Times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (!ZeroTime(New.LastAccessTime)) {
      Times[0] = HostTimeOf(New.LastAccessTime);
    }
    if (!ZeroTime(New.ModificationTime)) {
      Times[1] = HostTimeOf(New.ModificationTime);
    }
    FdGuard Folder{OpenFolderAt(Volume_->RootFd_, HostPath(Path_.begin(), Path_.end() - 1))};
    if (Folder.Fd < 0 || utimensat(Folder.Fd, Path_.back().c_str(), Times, AT_SYMLINK_NOFOLLOW) != 0) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

// Renames or moves the entry: a name with a leading '\' is a path from the
// root, any other a path from the entry's folder; the last part is the new
// name. An entry of that name, or a folder moved below itself, is refused.
EFI_STATUS File::MoveTo(const std::u16string &NewPath) {
  std::vector<std::u16string_view> Parts;
  const std::u16string_view Text(NewPath);
  // Unlike in Open, empty parts are kept, so Parts has at least one element and Parts.back() is
  // valid. "\a" gives "" and "a", which is why an absolute path starts at index 1 below. "a\" ends
  // in an empty part, which is refused as a name.
  for (size_t Start = 0; Start <= Text.size();) {
    const size_t End = std::min(Text.find(u'\\', Start), Text.size());
    Parts.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  const bool Absolute = !Text.empty() && Text[0] == u'\\';
  HostPath Folder = Absolute ? HostPath{} : HostPath(Path_.begin(), Path_.end() - 1);
  for (size_t Index = Absolute ? 1 : 0; Index + 1 < Parts.size(); Index++) {
    const std::u16string_view Part = Parts[Index];
    if (Part.empty() || Part == u".") {
      continue;
    }
    if (Part == u"..") {
      if (Folder.empty()) {
        return EFI_NOT_FOUND;
      }
      Folder.pop_back();
      continue;
    }
    const auto Canonical = CanonicalName(Part);
    FdGuard Step{OpenFolderAt(Volume_->RootFd_, Folder)};
    auto Entry = Canonical && Step.Fd >= 0 ? FindEntry(Step.Fd, *Canonical) : std::nullopt;
    if (!Entry || !S_ISDIR(Entry->Status.st_mode)) {
      return EFI_NOT_FOUND;
    }
    Folder.push_back(Entry->HostName);
  }
  const auto Canonical = CanonicalName(Parts.back());
  if (!Canonical) {
    return EFI_INVALID_PARAMETER;
  }
  const std::string HostName = HostNameOf(*Canonical);
  HostPath Target = Folder;
  Target.push_back(HostName);
  // The cleaned name may be the one the entry has already, as when only a trailing dot was added.
  if (Target == Path_) {
    return EFI_SUCCESS;
  }
  // Moving {a} into {a, b} is refused, as the target folder begins with the whole path of the
  // entry. Moving {a, b} into {a} is not, as the target folder is the shorter path.
  if (Directory_ && Folder.size() >= Path_.size() && std::equal(Path_.begin(), Path_.end(), Folder.begin())) {
    return EFI_ACCESS_DENIED;  // a folder into itself
  }
  FdGuard To{OpenFolderAt(Volume_->RootFd_, Folder)};
  FdGuard From{OpenFolderAt(Volume_->RootFd_, HostPath(Path_.begin(), Path_.end() - 1))};
  if (To.Fd < 0 || From.Fd < 0) {
    return EFI_NOT_FOUND;
  }
  // Another entry of that name (in any case) is in the way; the entry
  // itself only changes the case of its name.
  if (auto Existing = FindEntry(To.Fd, *Canonical)) {
    // Changing "readme" to "README" finds "readme" itself: the same folder and the same host name,
    // so it is not in the way.
    const bool Itself = Folder.size() + 1 == Path_.size() &&
                        std::equal(Folder.begin(), Folder.end(), Path_.begin()) && Existing->HostName == Path_.back();
    if (!Itself) {
      return EFI_ACCESS_DENIED;
    }
  }
  // Both folders lose or gain an entry. When they are the same folder, the same times are simply
  // put back twice.
  FolderTimesKept KeptTo{To.Fd}, KeptFrom{From.Fd};
  // RENAME_NOREPLACE makes the host refuse a taken name as well. That covers entries which the
  // volume does not show, and any made since FindEntry looked.
  if (renameat2(From.Fd, Path_.back().c_str(), To.Fd, HostName.c_str(), RENAME_NOREPLACE) != 0) {
    return StatusOf(errno);
  }
  Volume_->MoveMetadata(Path_, Target);
  // A copy, because the loop may rewrite this file's own Path_ while the old path is still needed
  // for comparing the others.
  const HostPath Old = Path_;
  for (auto &[Other, Owned] : Volume_->Files_) {
    // Open files below a moved folder follow it. With Old {a} and Target {x, b}, a file at {a, c}
    // becomes {x, b, c}. Whole parts are compared, so one at {ab} is left alone.
    if (Other->Path_.size() >= Old.size() && std::equal(Old.begin(), Old.end(), Other->Path_.begin())) {
      HostPath Moved = Target;
      Moved.insert(Moved.end(), Other->Path_.begin() + static_cast<std::ptrdiff_t>(Old.size()), Other->Path_.end());
      Other->Path_ = std::move(Moved);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace host
