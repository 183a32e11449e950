// A file system over a host folder: the simple file system protocol and the
// file protocol with the semantics a FAT volume has as the Shell sees them.
//
//  - Names compare without regard to case and keep the case they were made
//    with; '\' separates them; trailing blanks and dots of a name do not
//    count; a name holds none of  " * / : < > ? \ |  nor control characters,
//    and at most 255 characters.
//  - "." and ".." are entries of subfolders only (listed first); ".." of the
//    root does not exist. A folder lists its entries in name order.
//  - Attributes (read-only, hidden, system, archive) and the volume label are
//    kept in a file beside the folder (the host cannot store them); a file
//    gets the archive bit when it is made or written. A read-only file or
//    folder cannot be opened for writing.
//  - The volume has a size and free space (writes beyond it fail with
//    EFI_VOLUME_FULL) and may be read-only (EFI_WRITE_PROTECTED).
//  - Times are the host files' times read as UTC, so they do not depend on
//    the host's time zone; a folder keeps its own times when entries are
//    made in it, taken from it or moved, as a FAT folder does.
//  - Positions: all ones is the end of the file; a folder takes only 0.
//  - Nothing outside the folder can be reached: names are matched against
//    the folder's own entries, symbolic links and special files are not
//    entries, and every step is taken inside the folder without following
//    links.
#pragma once

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Uefi.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct stat;

namespace host {

struct FolderVolumeOptions {
  // The host folder the volume shows.
  std::string Folder;
  // Bytes of the volume; 0 for 256 MiB, or a multiple of it when the folder
  // holds more than 192 MiB (at least 64 MiB stay free).
  uint64_t VolumeSize = 0;
  // Bytes free at the start; none for the volume size less what is used.
  std::optional<uint64_t> FreeSpace;
  bool ReadOnly = false;
  // Bytes per allocation unit: file sizes on the volume are multiples.
  uint32_t BlockSize = 4096;
  // Where attributes and the label are kept; empty for a hidden file beside
  // the folder (".NAME.volume" for a folder NAME).
  std::string MetadataFile;
  // The time a file gets when it is made or written; none for the host's.
  std::function<std::optional<EFI_TIME>()> Clock;
};

// Reads a volume setting as hostvm's --fs gives it: the folder, then any of
// ",size=N" (the volume's bytes), ",free=N" (bytes free at the start), with N
// in bytes or with a K, M or G suffix, and ",ro" (read-only). A folder name
// may hold commas itself. False with a one-line reason for a bad size.
bool ParseFolderVolumeSpec(const std::string &Text, FolderVolumeOptions &Options, std::string &Error);

class FolderVolume {
 public:
  // Opens a volume over a folder; null with a one-line reason in Error when
  // it is not a folder or its metadata file is unreadable.
  static std::unique_ptr<FolderVolume> Open(const FolderVolumeOptions &Options, std::string &Error);
  // Files still open stay valid handles whose members answer EFI_NO_MEDIA,
  // until they are closed.
  ~FolderVolume();
  FolderVolume(const FolderVolume &) = delete;
  FolderVolume &operator=(const FolderVolume &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  const FolderVolumeOptions &Options() const { return Options_; }
  // Bytes of the volume in use, and free.
  uint64_t Used() const { return Used_; }
  uint64_t Free() const;
  size_t OpenFiles() const { return Files_.size(); }

  static FolderVolume *From(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This);
  // The simple file system's member: a new handle on the root folder.
  EFI_STATUS OpenRoot(EFI_FILE_PROTOCOL **Root);

  // A path on the volume: the host names of its folders and file, from the
  // root.
  using HostPath = std::vector<std::string>;
  class File;

 private:
  friend class File;
  struct Instance {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    FolderVolume *Owner;
  };
  struct Metadata {
    std::u16string Label;
    // Attribute bits by path ("a/b"), where they differ from the default.
    std::map<std::string, uint64_t> Attributes;
  };

  FolderVolume(const FolderVolumeOptions &Options, int RootFd);

  File *NewFile(HostPath Path, bool Directory, uint64_t Mode, int Fd);
  void CloseFile(File *Handle);
  bool LoadMetadata(std::string &Error);
  void SaveMetadata();
  // The allocation units' bytes that Size bytes take.
  uint64_t Rounded(uint64_t Size) const;
  // Everything in use under the root.
  uint64_t MeasureUse();
  // The attributes of an entry: those kept, else the default (archive for a
  // file), with the directory bit, and read-only when the host refuses
  // writes.
  uint64_t AttributesOf(const HostPath &Path, bool Directory, bool HostWritable) const;
  // Keeps an entry's read-only, hidden, system and archive bits.
  void KeepAttributes(const HostPath &Path, bool Directory, uint64_t Attributes);
  // An entry (and what is below it) moved or went away.
  void MoveMetadata(const HostPath &From, const HostPath &To);
  void ForgetMetadata(const HostPath &Path);
  // The information record of an entry (its host status when known).
  EFI_FILE_INFO InfoOf(const HostPath &Path, const struct stat *Known = nullptr) const;
  EFI_STATUS SetLabel(const std::u16string &Label);

  FolderVolumeOptions Options_;
  int RootFd_;
  Instance Instance_;
  Metadata Meta_;
  std::string MetaPath_;
  uint64_t Used_ = 0;
  uint64_t Capacity_ = 0;
  std::map<File *, std::unique_ptr<File>> Files_;
};

}  // namespace host
