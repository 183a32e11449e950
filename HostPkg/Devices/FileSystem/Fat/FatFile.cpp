// The file protocol of a FAT volume: opening by name, reading and writing
// files, listing folders, information records, rename, delete and flush.
#include "FatInternal.h"
#include "../FileSystemInternal.h"

#include <HostLiveInstances.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

using File = FatVolume::File;
using Node = FatVolume::Node;

// The record of GetInfo for a short entry's fields and a name.
std::vector<uint8_t> EntryInfoRecord(const uint8_t *Raw, bool Root, uint32_t ClusterBytes, const std::u16string &Name) {
  // The offsets into Raw are those of a FAT short entry: 11 attributes, 13 to 17 creation, 18
  // access date, 22 to 25 write time and date, 28 size. The root has no such entry, so its size
  // and attributes come from the Root flag instead.
  EFI_FILE_INFO Fixed{};
  const bool Folder = Root || (Raw[11] & kDirectoryAttribute) != 0;
  Fixed.FileSize = Folder ? 0 : Le32(Raw + 28);
  // A file's size is rounded up to whole clusters: 5000 bytes in 4096-byte clusters give (5000 +
  // 4095) / 4096 = 2 clusters, so 8192, and an empty file gives 0. A folder is reported as one
  // cluster whatever its real length.
  Fixed.PhysicalSize = Folder ? (Root ? 0 : ClusterBytes) : (Fixed.FileSize + ClusterBytes - 1) / ClusterBytes * ClusterBytes;
  Fixed.CreateTime = TimeOfFat(Le16(Raw + 16), Le16(Raw + 14), Raw[13]);
  // FAT keeps a date but no time of day for the last access.
  Fixed.LastAccessTime = TimeOfFat(Le16(Raw + 18), 0, 0);
  Fixed.ModificationTime = TimeOfFat(Le16(Raw + 24), Le16(Raw + 22), 0);
  Fixed.Attribute = Root ? EFI_FILE_DIRECTORY : (Raw[11] & EFI_FILE_VALID_ATTR);
  return InfoRecord(Fixed, Name);
}

// The parts of a path, split at '\' (empty parts dropped).
std::vector<std::u16string_view> PartsOf(std::u16string_view Name) {
  // The views point into the text behind Name, so that text must outlive the result.
  std::vector<std::u16string_view> Parts;
  // Running up to and including Name.size() ends the loop cleanly after a trailing separator. For
  // "\a\\b" the starts are 0, 1, 3 and 4; those at 0 and 3 find a separator at once and are
  // dropped, leaving "a" and "b".
  for (size_t Start = 0; Start <= Name.size();) {
    const size_t End = std::min(Name.find(u'\\', Start), Name.size());
    if (End > Start) {
      Parts.push_back(Name.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  return Parts;
}

}  // namespace

// The protocol's address is registered as live here and taken out again in the destructor; From
// relies on the two staying paired.
File::File(FatVolume *Volume, std::shared_ptr<Node> Target, uint64_t Mode)
    : Volume_(Volume), Node_(std::move(Target)), Mode_(Mode) {
  Instance_.Protocol = FileProtocolMembers<File>::Protocol();
  Instance_.Owner = this;
  LiveInstances<File>().insert(&Instance_.Protocol);
}

File::~File() { LiveInstances<File>().erase(&Instance_.Protocol); }

// The pointer is looked up before it is used, so a closed or foreign handle yields null without
// being read. The cast needs Protocol to lie at the very start of Instance.
File *File::From(EFI_FILE_PROTOCOL *This) {
  return LiveInstances<File>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

// Makes the cluster list of Target ready and leaves the calling method with the error if that
// fails. It has to come before a method uses Clusters. The do/while form lets it stand as one
// statement.
#define CHAIN_OR_RETURN(Target)                              \
  do {                                                       \
    const EFI_STATUS Chained = Volume_->LoadChain(Target);   \
    if (Chained != EFI_SUCCESS) {                            \
      return Chained;                                        \
    }                                                        \
  } while (0)

//
// Open.
//
EFI_STATUS File::Open(EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes) {
  // A null Volume_ means the handle has outlived its volume. The other methods test for it first
  // too, since nearly everything else goes through that pointer.
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (const EFI_STATUS Refused = CheckOpenArguments(NewHandle, FileName, OpenMode, Attributes); Refused != EFI_SUCCESS) {
    return Refused;
  }
  const bool Writing = (OpenMode & EFI_FILE_MODE_WRITE) != 0, Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (Writing && Volume_->Device_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Node_->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  std::u16string_view Name(FileName);
  if (Name.size() > 32 * 1024) {
    return EFI_INVALID_PARAMETER;
  }
  // A leading separator starts the walk at the root, otherwise it starts at this handle's folder.
  // An empty relative name has no parts and so opens this folder again, and "\" alone opens the
  // root.
  const bool Absolute = !Name.empty() && Name[0] == u'\\';
  if (!Absolute && !Node_->Directory) {
    return EFI_NOT_FOUND;
  }
  const std::vector<std::u16string_view> Parts = PartsOf(Name);
  std::shared_ptr<Node> Current = Absolute ? Volume_->Root_ : Node_;
  for (size_t Index = 0; Index < Parts.size(); Index++) {
    const bool Last = Index + 1 == Parts.size();
    const std::u16string_view Part = Parts[Index];
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      if (Current->Parent == nullptr) {
        return EFI_NOT_FOUND;  // the root has no parent
      }
      Current = Current->Parent;
      continue;
    }
    // A name that cannot exist is simply not found, except where it was to be the name of a new
    // entry; then the argument itself is at fault.
    const auto Canonical = CanonicalName(Part);
    if (!Canonical) {
      return Create && Last ? EFI_INVALID_PARAMETER : EFI_NOT_FOUND;
    }
    std::optional<FatVolume::Entry> Found;
    EFI_STATUS Status = Volume_->Lookup(*Current, *Canonical, Found);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    // Folders on the way must already exist. Create applies to the last part alone.
    if (!Last) {
      if (!Found || !Found->Directory()) {
        return EFI_NOT_FOUND;
      }
      Current = Volume_->NodeOf(Current, *Found);
      continue;
    }
    // An existing entry is opened even when Create is set, and its own attributes decide whether
    // writing is allowed.
    if (Found) {
      if (Writing && (Found->Attributes() & EFI_FILE_READ_ONLY) != 0) {
        return EFI_ACCESS_DENIED;
      }
      Current = Volume_->NodeOf(Current, *Found);
      break;
    }
    if (!Create) {
      return EFI_NOT_FOUND;
    }
    // Making a new file or folder; a folder gets its first cluster with
    // "." and ".." in it.
    const bool MakeFolder = (Attributes & EFI_FILE_DIRECTORY) != 0;
    // First cluster 0 means that no cluster is held. A new file starts that way and gets its first
    // one in Write or Resize.
    uint32_t First = 0;
    std::vector<uint32_t> Taken;
    // The folder's cluster is written before its entry is added, so a failed write leaves no entry
    // pointing at an unprepared cluster. The zeros after ".." mark the end of the listing.
    if (MakeFolder) {
      Status = Volume_->Allocate(0, 1, Taken);
      if (Status != EFI_SUCCESS) {
        return Status;
      }
      First = Taken[0];
      auto Dot = Volume_->NewShortEntry(kDirectoryAttribute, First);
      std::memcpy(Dot.data(), ".          ", 11);
      // FAT wants 0 in ".." when the parent is the root, even where the root has a cluster number
      // of its own.
      const uint32_t Above = Current->Parent == nullptr ? 0 : Current->FirstCluster();
      auto DotDot = Volume_->NewShortEntry(kDirectoryAttribute, Above);
      std::memcpy(DotDot.data(), "..         ", 11);
      std::vector<uint8_t> Cluster(Volume_->ClusterBytes_, 0);
      std::memcpy(Cluster.data(), Dot.data(), kSlotBytes);
      std::memcpy(Cluster.data() + kSlotBytes, DotDot.data(), kSlotBytes);
      if (!Volume_->Device_.Write(Volume_->ClusterOffset(First), Cluster.data(), Cluster.size())) {
        Volume_->FreeChain(Taken, 0);
        return EFI_DEVICE_ERROR;
      }
    }
    // The folder bit arrives through Attributes. A new file gets the archive bit whether or not
    // the caller asked for it.
    const uint8_t Bits = uint8_t((Attributes & EFI_FILE_VALID_ATTR) | (MakeFolder ? 0 : EFI_FILE_ARCHIVE));
    const auto Template = Volume_->NewShortEntry(Bits, First);
    uint64_t Offset = 0;
    Status = Volume_->AddEntry(*Current, *Canonical, Template.data(), Offset);
    if (Status == EFI_SUCCESS) {
      // The new entry is looked up again so that the node is built from the entry as stored, with
      // its slots and generated short name, and not from the template.
      Status = Volume_->Lookup(*Current, *Canonical, Found);
      Status = Status == EFI_SUCCESS && !Found ? EFI_DEVICE_ERROR : Status;
    }
    if (Status != EFI_SUCCESS) {
      if (!Taken.empty()) {
        Volume_->FreeChain(Taken, 0);
      }
      return Status;
    }
    Current = Volume_->NodeOf(Current, *Found);
  }
  *NewHandle = Volume_->NewFile(Current, OpenMode & kReadWrite)->Protocol();
  return EFI_SUCCESS;
}

// A handle whose volume is gone is held in the orphan set, so it is released there. The object
// must not be used after this call.
EFI_STATUS File::Close() {
  if (Volume_ != nullptr) {
    Volume_->CloseFile(this);
  } else {
    OrphanFatFiles().erase(this);
  }
  return EFI_SUCCESS;
}

// Deletes an empty folder or a file opened for writing; the handle is
// closed either way.
EFI_STATUS File::Delete() {
  bool Deleted = false;
  // The root has no parent and cannot be deleted. A failed condition here ends in the delete
  // warning and not in an error code, and the handle still closes.
  if (Volume_ != nullptr && (Mode_ & EFI_FILE_MODE_WRITE) != 0 && Node_->Parent != nullptr && !Node_->Deleted &&
      !Volume_->Device_.ReadOnly) {
    // A file counts as empty. A folder does when its listing succeeds and holds nothing but "."
    // and "..".
    bool Empty = true;
    if (Node_->Directory) {
      std::vector<FatVolume::Entry> Entries;
      Empty = Volume_->ListDirectory(*Node_, Entries) == EFI_SUCCESS &&
              std::all_of(Entries.begin(), Entries.end(),
                          [](const FatVolume::Entry &Each) { return Each.Name == u"." || Each.Name == u".."; });
    }
    // The chain is loaded while the entry still exists, because FreeChain needs the cluster list
    // afterwards. The entry goes before its clusters are freed, so a failure to remove it leaves
    // the contents allocated.
    if (Empty && Volume_->LoadChain(*Node_) == EFI_SUCCESS &&
        Volume_->RemoveEntry(*Node_) == EFI_SUCCESS) {
      Volume_->FreeChain(Node_->Clusters, 0);
      Node_->Clusters.clear();
      // The flag sits on the node, so other handles sharing that node see it and report a device
      // error.
      Node_->Deleted = true;
      Deleted = true;
    }
  }
  // The outcome is held in a local variable because this object may no longer exist once Close
  // returns.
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
  // A null Buffer is let through for a folder, where Deliver handles the buffer and its size.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr && !Node_->Directory)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Node_->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  if (Node_->Directory) {
    return ReadFolder(BufferSize, Buffer);
  }
  CHAIN_OR_RETURN(*Node_);
  const uint64_t Size = Node_->Size();
  // Reading exactly at the end succeeds with 0 bytes; a position past the end is an error.
  if (Position_ > Size) {
    return EFI_DEVICE_ERROR;
  }
  const uint64_t Wanted = std::min<uint64_t>(*BufferSize, Size - Position_);
  const uint32_t ClusterBytes = Volume_->ClusterBytes_;
  uint64_t Done = 0;
  while (Done < Wanted) {
    const uint64_t At = Position_ + Done;
    // A piece stops at a cluster's edge because the next cluster may lie elsewhere. With 4096-byte
    // clusters, reading 4000 bytes from 5000 takes 3192 bytes from Clusters[1] at offset 904, then
    // 808 from the start of Clusters[2].
    const uint64_t Piece = std::min<uint64_t>(Wanted - Done, ClusterBytes - At % ClusterBytes);
    const uint64_t Offset = Volume_->ClusterOffset(Node_->Clusters[At / ClusterBytes]) + At % ClusterBytes;
    if (!Volume_->Device_.Read(Offset, static_cast<uint8_t *>(Buffer) + Done, Piece)) {
      return EFI_DEVICE_ERROR;
    }
    Done += Piece;
  }
  // The position moves after the whole read has succeeded, so a failed read can be repeated from
  // the same place.
  Position_ += Done;
  *BufferSize = Done;
  return EFI_SUCCESS;
}

// The next entry of a folder from the slot the position names.
EFI_STATUS File::ReadFolder(UINTN *BufferSize, VOID *Buffer) {
  // For a folder, Position_ counts directory slots and not bytes. The folder is listed anew on
  // each call, so entries added or removed between calls are taken into account.
  std::vector<FatVolume::Entry> Entries;
  const EFI_STATUS Status = Volume_->ListDirectory(*Node_, Entries);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Entries before the position were delivered earlier. After the entry at slot 5 the position is
  // 6, and the next entry at or after slot 6 follows. When none is left, a size of 0 tells the
  // caller that the listing has ended.
  for (const FatVolume::Entry &Each : Entries) {
    if (Each.ShortSlot < Position_) {
      continue;
    }
    const EFI_STATUS Delivered =
        Deliver(EntryInfoRecord(Each.Raw.data(), false, Volume_->ClusterBytes_, Each.Name), BufferSize, Buffer);
    // If delivery fails, for instance because the buffer is too small, the position stays and the
    // next call offers the same entry.
    if (Delivered == EFI_SUCCESS) {
      Position_ = Each.ShortSlot + 1;
    }
    return Delivered;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}

EFI_STATUS File::Write(UINTN *BufferSize, VOID *Buffer) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Node_->Directory) {
    return EFI_UNSUPPORTED;
  }
  if (Volume_->Device_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if ((Mode_ & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  if (Node_->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  CHAIN_OR_RETURN(*Node_);
  const uint64_t Length = *BufferSize;
  const uint64_t Size = Node_->Size();
  // Length is compared with the room left, because the sum of both could wrap. At position
  // 4294967290 there is room for 5 bytes, so a length of 10 is refused.
  if (Position_ > UINT32_MAX || Length > UINT32_MAX - Position_) {
    *BufferSize = 0;
    return EFI_DEVICE_ERROR;  // beyond the 4 GiB a FAT file can hold
  }
  const uint64_t End = Position_ + Length;
  const uint32_t ClusterBytes = Volume_->ClusterBytes_;
  // Space is checked for the gap and the data together before anything changes, so a full volume
  // leaves the file as it was.
  const uint64_t Needed = (std::max(End, Size) + ClusterBytes - 1) / ClusterBytes;
  if (Needed > Node_->Clusters.size() && Needed - Node_->Clusters.size() > Volume_->Free_) {
    *BufferSize = 0;
    return EFI_VOLUME_FULL;
  }
  // The gap between the end and the position reads as zeros.
  EFI_STATUS Status = Resize(std::max(Size, Position_));
  // Resize may have added clusters for the gap, so their number is read afresh. With 4096-byte
  // clusters, a 1000-byte file written at 5000 with 4000 bytes needs 3: Resize adds the second and
  // this step the third. Clusters taken here are not zeroed, since the size will cover written
  // bytes alone.
  if (Status == EFI_SUCCESS && End > Node_->Size()) {
    std::vector<uint32_t> Taken;
    const uint64_t Have = Node_->Clusters.size();
    if (Needed > Have) {
      // The current last cluster is passed so that the chain continues from it; 0 starts a new
      // chain, whose first cluster must then be put in the entry.
      Status = Volume_->Allocate(Have == 0 ? 0 : Node_->Clusters.back(), uint32_t(Needed - Have), Taken);
      if (Status == EFI_SUCCESS && Have == 0) {
        Node_->SetFirstCluster(Taken[0]);
      }
      Node_->Clusters.insert(Node_->Clusters.end(), Taken.begin(), Taken.end());
    }
  }
  if (Status != EFI_SUCCESS) {
    *BufferSize = 0;
    return Status;
  }
  uint64_t Done = 0;
  while (Done < Length) {
    const uint64_t At = Position_ + Done;
    const uint64_t Piece = std::min<uint64_t>(Length - Done, ClusterBytes - At % ClusterBytes);
    const uint64_t Offset = Volume_->ClusterOffset(Node_->Clusters[At / ClusterBytes]) + At % ClusterBytes;
    if (!Volume_->Device_.Write(Offset, static_cast<const uint8_t *>(Buffer) + Done, Piece)) {
      break;
    }
    Done += Piece;
  }
  // After a device failure the position and the reported size cover the bytes that were written.
  Position_ += Done;
  *BufferSize = Done;
  // Overwriting inside the file leaves its size alone.
  if (Position_ > Node_->Size()) {
    Node_->SetSize(uint32_t(Position_));
  }
  Stamp();
  return Done == Length && Volume_->WriteEntry(*Node_) == EFI_SUCCESS ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Grows (with zeros) or shrinks the file to Size bytes.
EFI_STATUS File::Resize(uint64_t Size) {
  CHAIN_OR_RETURN(*Node_);
  // The equal-size case returns before anything is stamped or written, which lets Write call this
  // even when there is no gap.
  const uint64_t Old = Node_->Size();
  if (Size == Old) {
    return EFI_SUCCESS;
  }
  if (Size > UINT32_MAX) {
    return EFI_DEVICE_ERROR;
  }
  const uint32_t ClusterBytes = Volume_->ClusterBytes_;
  const uint64_t Needed = (Size + ClusterBytes - 1) / ClusterBytes;
  const uint64_t Have = Node_->Clusters.size();
  if (Needed > Have) {
    std::vector<uint32_t> Taken;
    const EFI_STATUS Status =
        Volume_->Allocate(Have == 0 ? 0 : Node_->Clusters.back(), uint32_t(Needed - Have), Taken);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    if (Have == 0) {
      Node_->SetFirstCluster(Taken[0]);
    }
    Node_->Clusters.insert(Node_->Clusters.end(), Taken.begin(), Taken.end());
  } else if (Needed < Have) {
    // FreeChain gets the index of the first cluster to give up and needs the full list, so the
    // list is cut afterwards. At size 0 the entry must also stop naming a first cluster.
    Volume_->FreeChain(Node_->Clusters, Needed);
    Node_->Clusters.resize(Needed);
    if (Needed == 0) {
      Node_->SetFirstCluster(0);
    }
  }
  // Bytes beyond the old end are zero.
  for (uint64_t At = Old; At < Size;) {
    // Zeroing begins inside the old last cluster, whose tail may hold stale data. Growing from
    // 1000 to 5000 with 4096-byte clusters writes 3096 zeros to Clusters[0] and 904 to
    // Clusters[1]. When shrinking, the loop does not run.
    const uint64_t Piece = std::min<uint64_t>(Size - At, ClusterBytes - At % ClusterBytes);
    const std::vector<uint8_t> Zeros(Piece, 0);
    if (!Volume_->Device_.Write(Volume_->ClusterOffset(Node_->Clusters[At / ClusterBytes]) + At % ClusterBytes,
                                Zeros.data(), Piece)) {
      return EFI_DEVICE_ERROR;
    }
    At += Piece;
  }
  // The size is raised after the zeros are on the volume, so a failed write does not expose old
  // cluster contents through this node.
  Node_->SetSize(uint32_t(Size));
  Stamp();
  return Volume_->WriteEntry(*Node_);
}

// Stamps a written file: the archive bit, the write time and the access
// date.
void File::Stamp() {
  // This changes the entry in memory; the caller has to follow with WriteEntry to store it.
  Node_->Raw[11] |= EFI_FILE_ARCHIVE;
  const auto Now = Volume_->Now();
  // Without a clock the earlier dates stay and the archive bit alone is set.
  if (!Now) {
    return;
  }
  uint16_t Date, Time;
  uint8_t Hundredths;
  // Hundredths has no use here, because FAT stores that finer part for the creation time alone.
  FatOfTime(*Now, Date, Time, Hundredths);
  Put16(&Node_->Raw[18], Date);
  Put16(&Node_->Raw[22], Time);
  Put16(&Node_->Raw[24], Date);
}

EFI_STATUS File::GetPosition(UINT64 *Position) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A folder's position is a slot number, which has no meaning to the caller as a byte offset.
  if (Node_->Directory) {
    return EFI_UNSUPPORTED;
  }
  if (Node_->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  *Position = Position_;
  return EFI_SUCCESS;
}

EFI_STATUS File::SetPosition(UINT64 Position) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Node_->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  // The one move a folder allows is back to 0, which restarts its listing.
  if (Node_->Directory) {
    if (Position != 0) {
      return EFI_UNSUPPORTED;
    }
    Position_ = 0;
    return EFI_SUCCESS;
  }
  // The largest value stands for the end of the file. Other values may lie past the end: Read then
  // fails, while Write fills the gap with zeros.
  Position_ = Position == UINT64_MAX ? Node_->Size() : Position;
  return EFI_SUCCESS;
}

EFI_STATUS File::Flush() {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Node_->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  // A folder can be flushed through a handle without write mode, a file cannot.
  if (!Node_->Directory && (Mode_ & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  // The device's flush function is optional; a device without one counts as flushed.
  return !Volume_->Device_.Flush || Volume_->Device_.Flush() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

//
// Information.
//
EFI_STATUS File::GetInfo(const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Type == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SameGuid(Type, gEfiFileInfoGuid)) {
    if (Node_->Deleted) {
      return EFI_DEVICE_ERROR;
    }
    const bool Root = Node_->Parent == nullptr;
    return Deliver(EntryInfoRecord(Node_->Raw.data(), Root, Volume_->ClusterBytes_, Root ? u"" : Node_->Name), BufferSize,
                   Buffer);
  }
  const std::u16string &Label = Volume_->Label_;
  if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    EFI_FILE_SYSTEM_INFO Fixed{};
    // The size includes the label's closing null: a label of 4 characters adds 10 bytes. The
    // terminator is not copied but comes from the record being filled with zeros.
    Fixed.Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + (Label.size() + 1) * sizeof(char16_t);
    Fixed.ReadOnly = Volume_->Device_.ReadOnly ? TRUE : FALSE;
    // The count is widened before multiplying, since the product can pass 32 bits: 2000000
    // clusters of 4096 bytes are 8192000000 bytes.
    Fixed.VolumeSize = uint64_t(Volume_->Clusters_) * Volume_->ClusterBytes_;
    Fixed.FreeSpace = uint64_t(Volume_->Free_) * Volume_->ClusterBytes_;
    Fixed.BlockSize = Volume_->ClusterBytes_;
    std::vector<uint8_t> Record(Fixed.Size, 0);
    std::memcpy(Record.data(), &Fixed, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    std::memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.c_str(), Label.size() * sizeof(char16_t));
    return Deliver(Record, BufferSize, Buffer);
  }
  if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    std::vector<uint8_t> Record((Label.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(Record.data(), Label.c_str(), Label.size() * sizeof(char16_t));
    return Deliver(Record, BufferSize, Buffer);
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS File::SetInfo(const EFI_GUID *Type, UINTN BufferSize, VOID *Buffer) {
  if (Volume_ == nullptr) {
    return EFI_NO_MEDIA;
  }
  if (Type == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Of the volume's information only the label can change.
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  if (SameGuid(Type, gEfiFileSystemInfoGuid)) {
    if (BufferSize < SIZE_OF_EFI_FILE_SYSTEM_INFO + 2) {
      return EFI_BAD_BUFFER_SIZE;
    }
    EFI_FILE_SYSTEM_INFO Fixed;
    std::memcpy(&Fixed, Bytes, SIZE_OF_EFI_FILE_SYSTEM_INFO);
    // Size comes from the caller. The lower bound keeps the subtraction below from wrapping, the
    // upper one keeps the label inside the buffer.
    if (Fixed.Size < SIZE_OF_EFI_FILE_SYSTEM_INFO + 2 || Fixed.Size > BufferSize) {
      return EFI_BAD_BUFFER_SIZE;
    }
    const auto Label = TextAt(Bytes + SIZE_OF_EFI_FILE_SYSTEM_INFO, Fixed.Size - SIZE_OF_EFI_FILE_SYSTEM_INFO);
    return Label ? Volume_->SetLabel(*Label) : EFI_BAD_BUFFER_SIZE;
  }
  if (SameGuid(Type, gEfiFileSystemVolumeLabelInfoIdGuid)) {
    const auto Label = TextAt(Bytes, BufferSize);
    return Label ? Volume_->SetLabel(*Label) : EFI_BAD_BUFFER_SIZE;
  }
  if (!SameGuid(Type, gEfiFileInfoGuid)) {
    return EFI_UNSUPPORTED;
  }
  EFI_FILE_INFO New;
  std::u16string NewName;
  if (const EFI_STATUS Refused = ReadNewFileInfo(Buffer, BufferSize, New, NewName); Refused != EFI_SUCCESS) {
    return Refused;
  }
  if (Volume_->Device_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Node_->Deleted) {
    return EFI_DEVICE_ERROR;
  }
  const bool Directory = Node_->Directory;
  // A file cannot be turned into a folder or back by changing its attributes.
  if (((New.Attribute & EFI_FILE_DIRECTORY) != 0) != Directory) {
    return EFI_ACCESS_DENIED;
  }
  const bool Root = Node_->Parent == nullptr;
  const bool Rename = !Root && NewName != Node_->Name;
  // The root has no entry to change, so a request that would alter nothing succeeds and a new name
  // or attribute is refused.
  if (Root) {
    const bool SameName = NewName.empty() || NewName == u"\\";
    return !SameName || (New.Attribute & ~EFI_FILE_DIRECTORY) != 0 ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  }
  if (Directory && New.FileSize != 0) {
    return EFI_ACCESS_DENIED;
  }
  const bool Resized = !Directory && New.FileSize != Node_->Size();
  if ((Resized || Rename) && (Mode_ & EFI_FILE_MODE_WRITE) == 0) {
    return EFI_ACCESS_DENIED;
  }
  // The read-only bit blocks a resize when it is set now and stays set. A call that clears the bit
  // may change the size at once.
  if (Resized && (Node_->Raw[11] & New.Attribute & EFI_FILE_READ_ONLY) != 0) {
    return EFI_ACCESS_DENIED;
  }
  if (Resized) {
    CHAIN_OR_RETURN(*Node_);
    // This repeats the limits of Resize ahead of time so that a size too large for FAT or for the
    // free space is reported as a full volume.
    const uint64_t Needed = (New.FileSize + Volume_->ClusterBytes_ - 1) / Volume_->ClusterBytes_;
    if (New.FileSize > UINT32_MAX ||
        (Needed > Node_->Clusters.size() && Needed - Node_->Clusters.size() > Volume_->Free_)) {
      return EFI_VOLUME_FULL;
    }
    const EFI_STATUS Status = Resize(New.FileSize);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
  // The rename follows the resize because MoveTo copies the entry in memory to its new place,
  // taking the new size and first cluster along.
  if (Rename) {
    const EFI_STATUS Moved = MoveTo(NewName);
    if (Moved != EFI_SUCCESS) {
      return Moved;
    }
  }
  // Attributes and times are set after the rename, since MoveTo replaces Raw with the entry it
  // finds on the volume. The folder bit is taken from the node and not from the caller.
  Node_->Raw[11] = uint8_t((New.Attribute & (EFI_FILE_VALID_ATTR & ~EFI_FILE_DIRECTORY)) |
                           (Directory ? kDirectoryAttribute : 0));
  uint16_t Date, Time;
  uint8_t Hundredths;
  // A time of all zeros means that the stored one is to be kept; this holds for each of the three
  // times.
  if (!ZeroTime(New.CreateTime)) {
    FatOfTime(New.CreateTime, Date, Time, Hundredths);
    Node_->Raw[13] = Hundredths;
    Put16(&Node_->Raw[14], Time);
    Put16(&Node_->Raw[16], Date);
  }
  if (!ZeroTime(New.LastAccessTime)) {
    FatOfTime(New.LastAccessTime, Date, Time, Hundredths);
    Put16(&Node_->Raw[18], Date);
  }
  if (!ZeroTime(New.ModificationTime)) {
    FatOfTime(New.ModificationTime, Date, Time, Hundredths);
    Put16(&Node_->Raw[22], Time);
    Put16(&Node_->Raw[24], Date);
  }
  return Volume_->WriteEntry(*Node_);
}

// Renames or moves the entry: a name with a leading '\' is a path from the
// root, any other a path from the entry's folder; the last part is the new
// name. Another entry of that name, or a folder moved below itself, is
// refused.
EFI_STATUS File::MoveTo(const std::u16string &NewPath) {
  const bool Absolute = !NewPath.empty() && NewPath[0] == u'\\';
  std::vector<std::u16string_view> Parts = PartsOf(NewPath);
  if (Parts.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  // Parent is not null here, because SetInfo answers for the root before it gets this far.
  std::shared_ptr<Node> Folder = Absolute ? Volume_->Root_ : Node_->Parent;
  for (size_t Index = 0; Index + 1 < Parts.size(); Index++) {
    const std::u16string_view Part = Parts[Index];
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      if (Folder->Parent == nullptr) {
        return EFI_NOT_FOUND;
      }
      Folder = Folder->Parent;
      continue;
    }
    const auto Canonical = CanonicalName(Part);
    std::optional<FatVolume::Entry> Found;
    if (!Canonical || Volume_->Lookup(*Folder, *Canonical, Found) != EFI_SUCCESS || !Found || !Found->Directory()) {
      return EFI_NOT_FOUND;
    }
    Folder = Volume_->NodeOf(Folder, *Found);
  }
  const auto Canonical = CanonicalName(Parts.back());
  if (!Canonical) {
    return EFI_INVALID_PARAMETER;
  }
  // Walks from the target folder up to the root. Finding the moved node there would put the folder
  // below itself and cut it off from the tree. Nodes are compared by address, so an entry must be
  // represented by one shared node.
  for (Node *Above = Folder.get(); Above != nullptr; Above = Above->Parent.get()) {
    if (Above == Node_.get()) {
      return EFI_ACCESS_DENIED;  // a folder into itself
    }
  }
  std::optional<FatVolume::Entry> Existing;
  EFI_STATUS Status = Volume_->Lookup(*Folder, *Canonical, Existing);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // The same folder and the same short slot mean the name found is this entry itself, as when
  // "readme.txt" becomes "README.TXT".
  const bool Itself = Existing && Folder == Node_->Parent && Existing->ShortSlot == Node_->ShortSlot;
  if (Existing && !Itself) {
    return EFI_ACCESS_DENIED;
  }
  const std::shared_ptr<Node> OldParent = Node_->Parent;
  // The new entry first, then the old one given up, so that a failure
  // leaves the file where it was; a new case of the same name takes the
  // entry's own slots, which come back should the new entry not fit.
  std::vector<uint8_t> Before;
  if (Itself && !Volume_->SaveSlots(*Node_, Before)) {
    return EFI_DEVICE_ERROR;
  }
  if (Itself && (Status = Volume_->RemoveEntry(*Node_)) != EFI_SUCCESS) {
    return Status;
  }
  uint64_t Offset = 0;
  // The entry in memory serves as the template, which carries size, first cluster, attributes and
  // times over to the new name.
  Status = Volume_->AddEntry(*Folder, *Canonical, Node_->Raw.data(), Offset);
  if (Status != EFI_SUCCESS) {
    if (Itself) {
      Volume_->RestoreSlots(*Node_, Before);
      // Puts the node back under its old offset, so that later lookups through the table share it
      // again.
      Volume_->Nodes_[Node_->EntryOffset] = Node_;
    }
    return Status;
  }
  // RemoveEntry works from the node, so it has to run before the node takes on the new slots and
  // offset below.
  if (!Itself) {
    Volume_->RemoveEntry(*Node_);
  }
  // Reads back the slots, the stored name and the short name that AddEntry chose.
  std::optional<FatVolume::Entry> Moved;
  Status = Volume_->Lookup(*Folder, *Canonical, Moved);
  if (Status != EFI_SUCCESS || !Moved) {
    return Status != EFI_SUCCESS ? Status : EFI_DEVICE_ERROR;
  }
  // The node is updated in place, so open handles that share it follow the file to its new name.
  Node_->Parent = Folder;
  Node_->Name = Moved->Name;
  Node_->Raw = Moved->Raw;
  Node_->FirstSlot = Moved->FirstSlot;
  Node_->ShortSlot = Moved->ShortSlot;
  Node_->EntryOffset = Offset;
  Volume_->Nodes_[Offset] = Node_;
  // A folder moved to another folder names its new parent in "..".
  if (Node_->Directory && Folder != OldParent) {
    CHAIN_OR_RETURN(*Node_);
    if (!Node_->Clusters.empty()) {
      uint8_t Cluster[4];
      // FAT splits the cluster number: the high half lies at byte 20 of the entry and the low half
      // at 26. Cluster 0x00012345 gives 0x0001 and 0x2345. A parent that is the root is written as
      // 0, as in Open.
      const uint32_t Above = Folder->Parent == nullptr ? 0 : Folder->FirstCluster();
      Put16(Cluster, uint16_t(Above >> 16));
      Put16(Cluster + 2, uint16_t(Above));
      // ".." is the second slot of the folder's first cluster, one slot after ".".
      const uint64_t DotDot = Volume_->ClusterOffset(Node_->Clusters[0]) + kSlotBytes;
      Volume_->Device_.Write(DotDot + 20, Cluster, 2);
      Volume_->Device_.Write(DotDot + 26, Cluster + 2, 2);
    }
  }
  return EFI_SUCCESS;
}

}  // namespace host
