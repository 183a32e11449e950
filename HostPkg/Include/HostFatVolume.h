// A FAT file system (FAT12, FAT16 and FAT32, with long names) over the bytes
// of a disk or partition: the simple file system protocol and the file
// protocol, reading and writing the volume in place.
//
//  - The FAT type follows from the count of clusters, as the FAT
//    specification reckons it; a boot sector whose fields do not hold
//    together (sizes, counts, a FAT too small for the clusters, a volume
//    larger than the device) is refused with a one-line reason.
//  - Names compare without regard to case. A name that fits 8.3 in one case
//    is stored as a short name only (lower case through the case bits that
//    other systems set); any other gets long-name entries and a generated
//    short name ("BASIS~1.EXT").
//  - A cluster chain that loops, leaves the volume or ends before the file's
//    size does makes the call fail with EFI_VOLUME_CORRUPTED; nothing is
//    written in that case.
//  - Every change is written through: the FAT entries to every copy of the
//    FAT, the directory entries, and on FAT32 the free count of the
//    information sector, so a check of the image after the run finds it
//    consistent.
#pragma once

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Uefi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The bytes a FAT volume lives on.
struct FatDevice {
  // Reads or writes Size bytes at a byte offset of the volume; false on an
  // error of the device.
  std::function<bool(uint64_t Offset, void *Buffer, size_t Size)> Read;
  std::function<bool(uint64_t Offset, const void *Buffer, size_t Size)> Write;
  // Makes what was written durable; may be empty.
  std::function<bool()> Flush;
  uint64_t Size = 0;
  bool ReadOnly = false;
  // The time a file gets when it is made or written; none leaves it 0.
  std::function<std::optional<EFI_TIME>()> Clock;
};

class FatVolume {
 public:
  enum class Kind { Fat12, Fat16, Fat32 };

  // Mounts the volume on Device; null with a one-line reason in Error when
  // its boot sector is not that of a FAT volume that fits the device.
  static std::unique_ptr<FatVolume> Mount(FatDevice Device, std::string &Error);
  // Whether the first 512 bytes of a device carry the marks of a FAT boot
  // sector (the jump and the signature), so that it is worth mounting.
  static bool BootSectorMarked(const uint8_t *Sector);
  // Files still open stay valid handles whose members answer EFI_NO_MEDIA,
  // until they are closed.
  ~FatVolume();
  FatVolume(const FatVolume &) = delete;
  FatVolume &operator=(const FatVolume &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static FatVolume *From(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This);
  EFI_STATUS OpenRoot(EFI_FILE_PROTOCOL **Root);

  Kind Type() const { return Type_; }
  uint32_t ClusterBytes() const { return ClusterBytes_; }
  uint32_t Clusters() const { return Clusters_; }
  uint32_t FreeClusters() const { return Free_; }
  size_t OpenFiles() const { return Files_.size(); }

  class File;
  struct Node;
  struct Entry;

 private:
  friend class File;
  struct Instance {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    FatVolume *Owner;
  };

  explicit FatVolume(FatDevice Device);
  bool Load(std::string &Error);

  // The FAT.
  uint32_t Next(uint32_t Cluster) const;
  bool SetNext(uint32_t Cluster, uint32_t Value);
  bool IsEnd(uint32_t Value) const;
  bool InRange(uint32_t Cluster) const { return Cluster >= 2 && Cluster < Clusters_ + 2; }
  // The clusters of the chain from First (none for 0); false when the chain
  // loops, leaves the volume or runs into a free or bad cluster.
  bool Chain(uint32_t First, std::vector<uint32_t> &Out) const;
  // Takes Count free clusters and links them behind Tail (or as a new
  // chain when Tail is 0); EFI_VOLUME_FULL, with nothing taken, when fewer
  // are free.
  EFI_STATUS Allocate(uint32_t Tail, uint32_t Count, std::vector<uint32_t> &Taken);
  bool FreeChain(const std::vector<uint32_t> &Clusters, size_t From);
  void WriteFreeCount();
  uint64_t ClusterOffset(uint32_t Cluster) const { return DataStart_ + uint64_t(Cluster - 2) * ClusterBytes_; }
  bool ZeroCluster(uint32_t Cluster);

  // Directories.
  EFI_STATUS ReadDirectory(Node &Folder, std::vector<uint8_t> &Bytes);
  EFI_STATUS ListDirectory(Node &Folder, std::vector<Entry> &Entries);
  // An entry as a walk of its folder meets it; the views last until the
  // walk's next step.
  struct EntryView;
  // Calls Visit(const EntryView &) for each entry of a folder, in order, as
  // ListDirectory lists them, until Visit returns true; the folder is read
  // a piece at a time, only as far as the walk goes.
  template <typename Visit>
  EFI_STATUS WalkDirectory(Node &Folder, Visit &&Each);
  // The disk offset of slot Index (32 bytes each) of a folder.
  uint64_t SlotOffset(const Node &Folder, size_t Index) const;
  // Writes an entry for Name whose short entry takes the fields of
  // Template (32 bytes: attributes, times, first cluster, size).
  EFI_STATUS AddEntry(Node &Folder, const std::u16string &Name, const uint8_t *Template, uint64_t &ShortOffset);
  // A short entry's fields for a new entry, stamped with the clock's time.
  std::array<uint8_t, 32> NewShortEntry(uint8_t Attributes, uint32_t FirstCluster) const;
  EFI_STATUS RemoveEntry(Node &Target);
  // Gives the volume a new label (empty: none) in the root folder's label
  // entry and in the boot sector's label field (and its backup);
  // EFI_INVALID_PARAMETER for a label a FAT volume cannot hold (more than
  // 11 characters, or one that a short name cannot hold).
  EFI_STATUS SetLabel(const std::u16string &Text);
  // The bytes of a node's slots, and writing them back.
  bool SaveSlots(const Node &Target, std::vector<uint8_t> &Bytes);
  bool RestoreSlots(Node &Target, const std::vector<uint8_t> &Bytes);
  // Reads a node's cluster chain when it is first needed; a chain that is
  // broken or too short for the file's size is a corrupted volume.
  EFI_STATUS LoadChain(Node &Target);
  EFI_STATUS WriteEntry(Node &Target);
  std::shared_ptr<Node> NodeOf(const std::shared_ptr<Node> &Parent, const Entry &Found);
  EFI_STATUS Lookup(Node &Folder, std::u16string_view Name, std::optional<Entry> &Found);

  File *NewFile(std::shared_ptr<Node> Target, uint64_t Mode);
  void CloseFile(File *Handle);
  std::optional<EFI_TIME> Now() const { return Device_.Clock ? Device_.Clock() : std::nullopt; }

  FatDevice Device_;
  Instance Instance_;
  Kind Type_ = Kind::Fat12;
  uint32_t SectorBytes_ = 512;
  uint32_t ClusterBytes_ = 0;
  uint32_t Clusters_ = 0;
  uint32_t Free_ = 0;
  uint32_t NextFree_ = 2;
  uint32_t FatCount_ = 0;
  uint64_t FatStart_ = 0;
  uint64_t FatBytes_ = 0;
  uint64_t RootStart_ = 0;   // FAT12/16: the fixed root folder
  uint32_t RootSlots_ = 0;
  uint32_t RootCluster_ = 0;  // FAT32
  uint64_t DataStart_ = 0;
  uint64_t InfoSector_ = 0;  // FAT32: the information sector's offset, 0 when none
  std::u16string Label_;
  uint32_t LabelField_ = 0;   // the boot sector's label field, 0 when it has none
  uint64_t BackupBoot_ = 0;   // FAT32: the backup boot sector's offset, 0 when none
  std::vector<uint8_t> Fat_;  // the first FAT, as on the disk
  std::shared_ptr<Node> Root_;
  std::map<uint64_t, std::weak_ptr<Node>> Nodes_;  // by the offset of their short entry
  std::map<File *, std::unique_ptr<File>> Files_;
};

}  // namespace host
