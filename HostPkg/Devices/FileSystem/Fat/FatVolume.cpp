// The FAT volume: the boot sector, the FAT and its cluster chains, and the
// entries of folders.
#include <HostMachineException.h>
#include "FatInternal.h"
#include "../FileSystemInternal.h"

#include <HostLiveInstances.h>
#include <HostUnicodeCollation.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

// The function in the protocol table that firmware callers reach. From looks This up among the
// live volumes first, so a pointer to a volume already destroyed gives EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI EntryOpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root) {
  FatVolume *Volume = FatVolume::From(This);
  if (Volume == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<EFI_FILE_PROTOCOL *> Slot("OpenVolume", Root);
  return Volume->OpenRoot(Slot.Get());
}

// Taking one away and masking clears the lowest set bit, so only a power of two leaves zero: 8 & 7
// is 0, but 6 & 5 is 4. Zero itself would pass that test and is ruled out first.
bool PowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// The label of a boot sector's extended block ("NO NAME" is none).
std::u16string LabelText(const uint8_t *Bytes) {
  // Each byte becomes one character. The field is padded with blanks to 11 bytes, so they must go
  // before the comparison with "NO NAME" can match.
  std::u16string Text(Bytes, Bytes + 11);
  while (!Text.empty() && Text.back() == u' ') {
    Text.pop_back();
  }
  return Text == u"NO NAME" ? u"" : Text;
}

}  // namespace

uint32_t FatVolume::Entry::FirstCluster() const { return uint32_t(Le16(&Raw[20])) << 16 | Le16(&Raw[26]); }
uint32_t FatVolume::Entry::Size() const { return Le32(&Raw[28]); }
uint32_t FatVolume::Node::FirstCluster() const { return uint32_t(Le16(&Raw[20])) << 16 | Le16(&Raw[26]); }
void FatVolume::Node::SetFirstCluster(uint32_t Cluster) {
  Put16(&Raw[20], uint16_t(Cluster >> 16));
  Put16(&Raw[26], uint16_t(Cluster));
}
// A folder answers 0 whatever its entry holds, which also lets a folder of any length pass the
// size check in LoadChain.
uint32_t FatVolume::Node::Size() const { return Directory ? 0 : Le32(&Raw[28]); }
void FatVolume::Node::SetSize(uint32_t Size) { Put32(&Raw[28], Size); }

FatVolume::FatVolume(FatDevice Device) : Device_(std::move(Device)) {
  Instance_.Protocol = {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION, EntryOpenVolume};
  Instance_.Owner = this;
  // Registered by the address of the protocol that callers hold; From accepts no other pointer,
  // and the destructor takes it out again.
  LiveInstances<FatVolume>().insert(&Instance_.Protocol);
}

// Handles still open outlive the volume: each is told first that its volume is gone, then its
// ownership moves to the orphan map, so a caller can still close it. The loop only empties the
// owning pointers and removes nothing from Files_, so the iteration stays valid.
FatVolume::~FatVolume() {
  LiveInstances<FatVolume>().erase(&Instance_.Protocol);
  for (auto &[Handle, Owned] : Files_) {
    Handle->Orphan();
    OrphanFatFiles()[Handle] = std::move(Owned);
  }
  if (Device_.Flush) {
    Device_.Flush();
  }
}

// The set is searched by pointer value before anything is read through This. The cast then relies
// on Protocol standing at the very start of Instance.
FatVolume *FatVolume::From(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This) {
  return LiveInstances<FatVolume>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

std::map<FatVolume::File *, std::unique_ptr<FatVolume::File>> &OrphanFatFiles() {
  static std::map<FatVolume::File *, std::unique_ptr<FatVolume::File>> Files;
  return Files;
}

// The constructor has already registered the volume when Load runs. If Load fails, the unique_ptr
// destroys the volume on return, which takes it out of the live set.
std::unique_ptr<FatVolume> FatVolume::Mount(FatDevice Device, std::string &Error) {
  std::unique_ptr<FatVolume> Volume(new FatVolume(std::move(Device)));
  if (!Volume->Load(Error)) {
    return nullptr;
  }
  return Volume;
}

// Sector must hold at least 512 bytes. The jump opcode is asked for as well, since the 55 AA
// signature also ends boot sectors that are not FAT.
bool FatVolume::BootSectorMarked(const uint8_t *Sector) {
  return Sector[510] == 0x55 && Sector[511] == 0xAA && (Sector[0] == 0xEB || Sector[0] == 0xE9);
}

// Reads the boot sector and the FAT; false with the reason when they do not
// describe a FAT volume on this device.
bool FatVolume::Load(std::string &Error) {
  uint8_t Boot[512];
  if (Device_.Size < sizeof(Boot) || !Device_.Read(0, Boot, sizeof(Boot))) {
    Error = "the boot sector cannot be read";
    return false;
  }
  if (!BootSectorMarked(Boot)) {
    Error = "no FAT boot sector (signature or jump missing)";
    return false;
  }
  SectorBytes_ = Le16(&Boot[11]);
  const uint32_t PerCluster = Boot[13];
  const uint32_t Reserved = Le16(&Boot[14]);
  FatCount_ = Boot[16];
  const uint32_t RootEntries = Le16(&Boot[17]);
  // The 16-bit field counts when it is not zero, else the 32-bit one; the FAT's length on the next
  // line is chosen the same way.
  const uint64_t Sectors = Le16(&Boot[19]) != 0 ? Le16(&Boot[19]) : Le32(&Boot[32]);
  const uint64_t FatSectors = Le16(&Boot[22]) != 0 ? Le16(&Boot[22]) : Le32(&Boot[36]);
  if (SectorBytes_ < 512 || SectorBytes_ > 4096 || !PowerOfTwo(SectorBytes_)) {
    Error = "bad bytes per sector " + std::to_string(SectorBytes_);
    return false;
  }
  // A cluster may be at most 64 KiB: 128 sectors of 512 bytes just pass, 32 sectors of 4096 bytes
  // (128 KiB) do not.
  if (!PowerOfTwo(PerCluster) || uint64_t(PerCluster) * SectorBytes_ > 64 * 1024) {
    Error = "bad sectors per cluster " + std::to_string(PerCluster);
    return false;
  }
  if (Reserved == 0 || FatCount_ == 0 || FatSectors == 0 || Sectors == 0) {
    Error = "no reserved sectors, FATs or sectors";
    return false;
  }
  ClusterBytes_ = PerCluster * SectorBytes_;
  // Rounded up to whole sectors: 512 entries of 32 bytes take 16384 bytes, or 32 sectors of 512.
  // With no root entries, as on FAT32, it is 0.
  const uint64_t RootSectors = (uint64_t(RootEntries) * kSlotBytes + SectorBytes_ - 1) / SectorBytes_;
  const uint64_t Meta = Reserved + FatCount_ * FatSectors + RootSectors;
  // Must come before the count of clusters below, whose unsigned subtraction would wrap around if
  // Meta were larger than Sectors.
  if (Meta >= Sectors) {
    Error = "the FATs and root folder leave no data sectors";
    return false;
  }
  if (Sectors * SectorBytes_ > Device_.Size) {
    Error = "the volume's " + std::to_string(Sectors) + " sectors do not fit the device";
    return false;
  }
  // Sectors left over after the last whole cluster are not used. Clusters are numbered from 2, so
  // the upper limit makes the highest number 0x0FFFFFF6, still below the values from 0x0FFFFFF8 on
  // that end a chain.
  const uint64_t Count = (Sectors - Meta) / PerCluster;
  if (Count == 0 || Count > 0x0FFFFFF5) {
    Error = "bad count of clusters";
    return false;
  }
  Clusters_ = uint32_t(Count);
  // The count of clusters alone decides the type, not any text in the boot sector: 4084 clusters
  // make FAT12, 4085 make FAT16 and 65525 make FAT32.
  Type_ = Count < 4085 ? Kind::Fat12 : Count < 65525 ? Kind::Fat16 : Kind::Fat32;
  const uint64_t Bits = Type_ == Kind::Fat12 ? 12 : Type_ == Kind::Fat16 ? 16 : 32;
  FatStart_ = uint64_t(Reserved) * SectorBytes_;
  FatBytes_ = FatSectors * SectorBytes_;
  // Two entries stand before that of cluster 2, hence Count + 2, and the bits are rounded up to
  // bytes. 101 clusters of FAT12 need 103 * 12 = 1236 bits, or 155 bytes.
  if (((Count + 2) * Bits + 7) / 8 > FatBytes_) {
    Error = "the FAT is too small for the volume's clusters";
    return false;
  }
  // Both places are worked out from the first FAT and the full number of FATs, so this has to
  // happen before the FAT32 branch may change FatStart_ and FatCount_.
  RootStart_ = FatStart_ + FatCount_ * FatBytes_;
  DataStart_ = RootStart_ + RootSectors * SectorBytes_;
  if (Type_ == Kind::Fat32) {
    if (RootEntries != 0 || Le16(&Boot[22]) != 0) {
      Error = "a FAT32 volume with a fixed root folder";
      return false;
    }
    // With mirroring off only the active FAT counts.
    const uint16_t Flags = Le16(&Boot[40]);
    // The low four bits number the active FAT. Moving FatStart_ there and setting the count to 1
    // makes Load read that FAT and SetNext write no other.
    if ((Flags & 0x80) != 0 && (Flags & 0x0F) < FatCount_) {
      FatStart_ += (Flags & 0x0F) * FatBytes_;
      FatCount_ = 1;
    }
    RootCluster_ = Le32(&Boot[44]);
    if (!InRange(RootCluster_)) {
      Error = "the root folder's cluster is outside the volume";
      return false;
    }
    const uint16_t Info = Le16(&Boot[48]);
    uint8_t Sector[512];
    // The sector counts only when it lies in the reserved area and carries both signatures.
    // Otherwise the volume still mounts, and the free count is simply not written back.
    if (Info != 0 && Info != 0xFFFF && Info < Reserved &&
        Device_.Read(uint64_t(Info) * SectorBytes_, Sector, sizeof(Sector)) && Le32(Sector) == 0x41615252 &&
        Le32(Sector + 484) == 0x61417272) {
      InfoSector_ = uint64_t(Info) * SectorBytes_;
    }
    // The byte 0x29 says that the label field is present. LabelField_ is its offset in the boot
    // sector for SetLabel, with 0 for none, since offset 0 holds the jump.
    Label_ = Boot[66] == 0x29 ? LabelText(&Boot[71]) : u"";
    LabelField_ = Boot[66] == 0x29 ? 71 : 0;
    const uint16_t Backup = Le16(&Boot[50]);
    if (Backup != 0 && Backup != 0xFFFF && Backup < Reserved) {
      BackupBoot_ = uint64_t(Backup) * SectorBytes_;
    }
  } else {
    if (RootEntries == 0) {
      Error = "a FAT12 or FAT16 volume without a root folder";
      return false;
    }
    RootSlots_ = RootEntries;
    Label_ = Boot[38] == 0x29 ? LabelText(&Boot[43]) : u"";
    LabelField_ = Boot[38] == 0x29 ? 43 : 0;
  }
  // One FAT is kept in memory, only as far as the clusters need it. The rounding up also keeps the
  // two-byte reads of FAT12 inside: with 101 clusters the last, 102, reads bytes 153 and 154 of
  // 155.
  Fat_.resize(size_t(((Count + 2) * Bits + 7) / 8));
  if (!Device_.Read(FatStart_, Fat_.data(), Fat_.size())) {
    Error = "the FAT cannot be read";
    return false;
  }
  // Counted from the FAT itself rather than taken from the information sector, so a stale count on
  // the disk has no effect. Next reads Fat_, which must be loaded by now.
  Free_ = 0;
  for (uint32_t Cluster = 2; Cluster < Clusters_ + 2; Cluster++) {
    Free_ += Next(Cluster) == 0 ? 1 : 0;
  }
  // The root has no entry in any folder, so its short entry is made up here, with just the
  // attribute and first cluster that the folder code asks for.
  Root_ = std::make_shared<Node>();
  Root_->Directory = true;
  Root_->FixedRoot = Type_ != Kind::Fat32;
  Root_->Raw[11] = kDirectoryAttribute;
  Root_->SetFirstCluster(RootCluster_);
  // The root's label entry names the volume when there is one.
  std::vector<uint8_t> Slots;
  // A root folder that cannot be read does not fail the mount; the boot sector's label then
  // stands.
  if (ReadDirectory(*Root_, Slots) == EFI_SUCCESS) {
    for (size_t Offset = 0; Offset + kSlotBytes <= Slots.size() && Slots[Offset] != 0; Offset += kSlotBytes) {
      // Long-name slots have to be ruled out by their full attribute byte, because 0x0F contains
      // the label bit 0x08 too.
      if (Slots[Offset] != 0xE5 && Slots[Offset + 11] != kLongNameAttributes &&
          (Slots[Offset + 11] & kLabelAttribute) != 0) {
        Label_ = LabelText(&Slots[Offset]);
        break;
      }
    }
  }
  return true;
}

//
// The FAT.
//
uint32_t FatVolume::Next(uint32_t Cluster) const {
  switch (Type_) {
    case Kind::Fat12: {
      // Two FAT12 entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits
      // of the pair; cluster 5 starts at byte 7 and takes the high 12.
      const uint16_t Pair = Le16(&Fat_[Cluster + Cluster / 2]);
      return (Cluster & 1) != 0 ? Pair >> 4 : Pair & 0x0FFF;
    }
    case Kind::Fat16:
      return Le16(&Fat_[Cluster * 2]);
    case Kind::Fat32:
      // Only 28 bits of a FAT32 entry are the cluster number. SetNext keeps the top four as they
      // are on the disk.
      return Le32(&Fat_[Cluster * 4]) & 0x0FFFFFFF;
  }
  return 0;
}

bool FatVolume::IsEnd(uint32_t Value) const {
  return Value >= (Type_ == Kind::Fat12 ? 0xFF8u : Type_ == Kind::Fat16 ? 0xFFF8u : 0x0FFFFFF8u);
}

// Sets a cluster's FAT entry in memory and in every FAT on the disk.
bool FatVolume::SetNext(uint32_t Cluster, uint32_t Value) {
  size_t Offset;
  size_t Width = 2;
  switch (Type_) {
    case Kind::Fat12: {
      Offset = Cluster + Cluster / 2;
      // The pair also holds four bits of a neighbour's entry, which must survive. With a pair of
      // 0x1234 and a value of 0xABC, an odd cluster gives 0xABC4 and an even one 0x1ABC.
      uint16_t Pair = Le16(&Fat_[Offset]);
      Pair = (Cluster & 1) != 0 ? uint16_t((Pair & 0x000F) | (Value & 0x0FFF) << 4)
                                : uint16_t((Pair & 0xF000) | (Value & 0x0FFF));
      Put16(&Fat_[Offset], Pair);
      break;
    }
    case Kind::Fat16:
      Offset = Cluster * 2;
      Put16(&Fat_[Offset], uint16_t(Value));
      break;
    case Kind::Fat32:
      Offset = Cluster * 4;
      Width = 4;
      Put32(&Fat_[Offset], (Le32(&Fat_[Offset]) & 0xF0000000) | (Value & 0x0FFFFFFF));
      break;
  }
  bool Written = true;
  // Only the changed bytes go out, and a failed write does not keep the other copies from being
  // tried. The FAT in memory has the new value even when this returns false.
  for (uint32_t Copy = 0; Copy < FatCount_; Copy++) {
    Written &= Device_.Write(FatStart_ + Copy * FatBytes_ + Offset, &Fat_[Offset], Width);
  }
  return Written;
}

// Follows the FAT in memory from First to an end mark. A First of 0 is an empty file and gives an
// empty chain. After a failure Out still holds the clusters met so far, so the caller must not use
// them.
bool FatVolume::Chain(uint32_t First, std::vector<uint32_t> &Out) const {
  Out.clear();
  if (First == 0) {
    return true;
  }
  for (uint32_t Cluster = First;;) {
    if (!InRange(Cluster) || Out.size() >= Clusters_) {
      return false;  // outside the volume, or longer than the volume: a loop
    }
    Out.push_back(Cluster);
    const uint32_t Value = Next(Cluster);
    if (IsEnd(Value)) {
      return true;
    }
    Cluster = Value;
  }
}

// Takes Count free clusters, chains them in the order found and hangs them on Tail, or starts a
// new chain when Tail is 0. They are gathered before anything is written, so EFI_VOLUME_FULL
// leaves the FAT unchanged. After EFI_DEVICE_ERROR, though, the clusters are taken in memory and
// listed in Taken.
EFI_STATUS FatVolume::Allocate(uint32_t Tail, uint32_t Count, std::vector<uint32_t> &Taken) {
  Taken.clear();
  if (Count > Free_) {
    return EFI_VOLUME_FULL;
  }
  for (uint32_t Step = 0; Step < Clusters_ && Taken.size() < Count; Step++) {
    // The search starts at the hint and wraps around. With 100 clusters (2 to 101) and a hint of
    // 90, step 11 looks at 101 and step 12 at 2.
    const uint32_t Cluster = 2 + (NextFree_ - 2 + Step) % Clusters_;
    if (Next(Cluster) == 0) {
      Taken.push_back(Cluster);
    }
  }
  if (Taken.size() < Count) {
    Taken.clear();
    return EFI_VOLUME_FULL;
  }
  const uint32_t End = Type_ == Kind::Fat12 ? 0xFFF : Type_ == Kind::Fat16 ? 0xFFFF : 0x0FFFFFFF;
  bool Written = true;
  for (size_t Index = 0; Index < Taken.size(); Index++) {
    Written &= SetNext(Taken[Index], Index + 1 < Taken.size() ? Taken[Index + 1] : End);
  }
  // The old chain is joined last, when the new clusters are already linked and ended, so it does
  // not lead into clusters still marked free.
  if (Tail != 0 && !Taken.empty()) {
    Written &= SetNext(Tail, Taken.front());
  }
  Free_ -= Count;
  // The cluster after the last one taken, wrapping at the end: of 100 clusters, 50 gives 51 and
  // 101 gives 2.
  NextFree_ = Taken.empty() ? NextFree_ : 2 + (Taken.back() - 1) % Clusters_;
  WriteFreeCount();
  return Written ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Gives back the clusters of a chain from index From on, ending the chain
// before them.
bool FatVolume::FreeChain(const std::vector<uint32_t> &Clusters, size_t From) {
  bool Written = true;
  // The kept part is ended before the rest is freed, so the chain does not run into free clusters
  // if a later write fails. With From 0 nothing is kept and there is no end to set. The caller's
  // list is not shortened here.
  if (From > 0 && From <= Clusters.size()) {
    Written &= SetNext(Clusters[From - 1], Type_ == Kind::Fat12 ? 0xFFF : Type_ == Kind::Fat16 ? 0xFFFF : 0x0FFFFFFF);
  }
  for (size_t Index = From; Index < Clusters.size(); Index++) {
    Written &= SetNext(Clusters[Index], 0);
    Free_++;
  }
  WriteFreeCount();
  return Written;
}

// FAT32 keeps the free count and a hint for the next free cluster in its
// information sector.
void FatVolume::WriteFreeCount() {
  if (InfoSector_ == 0 || Device_.ReadOnly) {
    return;
  }
  uint8_t Fields[8];
  Put32(Fields, Free_);
  Put32(Fields + 4, NextFree_);
  // The free count is at byte 488 and the hint right after it at 492. A failed write is ignored,
  // as mounting counts the free clusters anew.
  Device_.Write(InfoSector_ + 488, Fields, sizeof(Fields));
}

// New folder clusters need this: a slot whose first byte is 0 ends the folder, whereas old data
// left there would be read as entries.
bool FatVolume::ZeroCluster(uint32_t Cluster) {
  const std::vector<uint8_t> Zeros(ClusterBytes_, 0);
  return Device_.Write(ClusterOffset(Cluster), Zeros.data(), Zeros.size());
}

//
// Folders.
//
EFI_STATUS FatVolume::ReadDirectory(Node &Folder, std::vector<uint8_t> &Bytes) {
  // Gives the folder's raw slots, with those after the end mark included, because AddEntry and
  // SetLabel look for free slots among them.
  if (Folder.FixedRoot) {
    Bytes.resize(size_t(RootSlots_) * kSlotBytes);
    return Device_.Read(RootStart_, Bytes.data(), Bytes.size()) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
  const EFI_STATUS Status = LoadChain(Folder);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Checked before the buffer is sized, so a damaged chain cannot ask for more than 65536 * 32
  // bytes, or 2 MiB.
  if (Folder.Clusters.size() * ClusterBytes_ > kMaxSlots * kSlotBytes) {
    return EFI_VOLUME_CORRUPTED;
  }
  Bytes.resize(Folder.Clusters.size() * ClusterBytes_);
  for (size_t Index = 0; Index < Folder.Clusters.size(); Index++) {
    if (!Device_.Read(ClusterOffset(Folder.Clusters[Index]), &Bytes[Index * ClusterBytes_], ClusterBytes_)) {
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}

// A long name whose slots are out of order or whose checksum does not match
// its short entry is left out, and the short name stands. Label entries are
// not entries.
template <typename Visit>
EFI_STATUS FatVolume::WalkDirectory(Node &Folder, Visit &&Each) {
  // Each gets a view into the buffers of this function, which the following slots overwrite, so a
  // caller that keeps an entry has to Copy it. When Each returns true the walk ends with
  // EFI_SUCCESS.
  uint64_t Bytes = 0;
  if (Folder.FixedRoot) {
    Bytes = uint64_t(RootSlots_) * kSlotBytes;
  } else {
    const EFI_STATUS Status = LoadChain(Folder);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    if (Folder.Clusters.size() * ClusterBytes_ > kMaxSlots * kSlotBytes) {
      return EFI_VOLUME_CORRUPTED;
    }
    Bytes = Folder.Clusters.size() * ClusterBytes_;
  }
  // A piece is a cluster or, of a larger cluster, 4 KiB of it: clusters are
  // powers of two of 512 bytes or more, so pieces never straddle two.
  uint8_t Piece[4096];
  const size_t PieceBytes = std::min<size_t>(ClusterBytes_, sizeof Piece);
  // The order number has five bits, and a first slot clears Order * 13 characters before the limit
  // of 20 is checked, so there must be room for 31 pieces. The state below lives outside the loop
  // because a long name may begin in one piece and end in the next.
  char16_t Long[0x1F * 13];
  size_t LongLength = 0;
  size_t LongFirst = 0;
  int Expected = 0;  // the order number of the next long-name slot, 0 when none is under way
  uint8_t Checksum = 0;
  for (uint64_t At = 0; At < Bytes; At += PieceBytes) {
    const size_t Size = size_t(std::min<uint64_t>(PieceBytes, Bytes - At));
    const uint64_t Offset = Folder.FixedRoot ? RootStart_ + At
                                             : ClusterOffset(Folder.Clusters[At / ClusterBytes_]) + At % ClusterBytes_;
    if (!Device_.Read(Offset, Piece, Size)) {
      return EFI_DEVICE_ERROR;
    }
    for (size_t Within = 0; Within + kSlotBytes <= Size; Within += kSlotBytes) {
      const size_t Slot = size_t((At + Within) / kSlotBytes);
      const uint8_t *Raw = &Piece[Within];
      if (Raw[0] == 0) {
        return EFI_SUCCESS;
      }
      if (Raw[0] == 0xE5) {
        Expected = 0;
        continue;
      }
      if (Raw[11] == kLongNameAttributes) {
        const int Order = Raw[0] & 0x1F;
        // The last part of the name comes first on the disk, marked with 0x40. A name of 30
        // characters has the slots 0x43, 0x02 and 0x01, and Expected goes 3, 2, 1 and then -1. Any
        // other order sets it to 0, and the name is dropped.
        if ((Raw[0] & 0x40) != 0) {
          Expected = Order;
          LongLength = size_t(Order) * 13;
          std::fill_n(Long, LongLength, u'\0');
          LongFirst = Slot;
          Checksum = Raw[13];
        } else if (Expected == 0 || Order != Expected || Raw[13] != Checksum) {
          Expected = 0;
          continue;
        }
        if (Order == 0 || Order > 20) {
          Expected = 0;
          continue;
        }
        for (size_t Index = 0; Index < 13; Index++) {
          // The order number gives the place in the name: piece 3 fills characters 26 to 38.
          Long[size_t(Order - 1) * 13 + Index] = char16_t(Le16(Raw + kLongNamePlaces[Index]));
        }
        Expected = Order - 1;
        if (Expected == 0) {
          Expected = -1;  // complete: the short entry comes next
        }
        continue;
      }
      // The checksum ties the long name to this short entry, as the short entry may have been
      // replaced without its long-name slots. Expected is then cleared for labels too, so the name
      // cannot pass to a later entry.
      const bool LongValid = Expected == -1 && ShortNameChecksum(Raw) == Checksum;
      Expected = 0;
      if ((Raw[11] & kLabelAttribute) != 0) {
        continue;
      }
      char16_t Short[12];
      EntryView View;
      View.ShortText = std::u16string_view(Short, ShortNameChars(Raw, Short));
      View.Name = View.ShortText;
      if (LongValid) {
        // A name that fills its last slot, such as one of 26 characters, has no terminating zero;
        // the search then stops at LongLength.
        const std::u16string_view Name(Long, std::find(Long, Long + LongLength, u'\0') - Long);
        if (!Name.empty()) {
          View.Name = Name;
        }
      }
      View.Raw = Raw;
      // The entry's slots begin with the long name's only when that name was valid. RemoveEntry
      // frees exactly this range.
      View.FirstSlot = LongValid ? LongFirst : Slot;
      View.ShortSlot = Slot;
      if (Each(static_cast<const EntryView &>(View))) {
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_SUCCESS;
}

// The entries of a folder, with "." and ".." where the folder has them.
EFI_STATUS FatVolume::ListDirectory(Node &Folder, std::vector<Entry> &Entries) {
  Entries.clear();
  // Returning false lets the walk go on to the folder's end. After an error the part already
  // gathered is dropped, so callers do not see half a folder.
  const EFI_STATUS Status = WalkDirectory(Folder, [&Entries](const EntryView &View) {
    Entries.push_back(View.Copy());
    return false;
  });
  if (Status != EFI_SUCCESS) {
    Entries.clear();
  }
  return Status;
}

// Index must lie inside the folder, and unless it is the fixed root its chain must have been
// loaded. With clusters of 2048 bytes, slot 70 is byte 2240, which is byte 192 of the second
// cluster.
uint64_t FatVolume::SlotOffset(const Node &Folder, size_t Index) const {
  if (Folder.FixedRoot) {
    return RootStart_ + Index * kSlotBytes;
  }
  const size_t Byte = Index * kSlotBytes;
  return ClusterOffset(Folder.Clusters[Byte / ClusterBytes_]) + Byte % ClusterBytes_;
}

// The first entry whose long or short name is Name, without regard to case
// ("." and ".." are not looked up); Found is empty when none is. The walk
// stops at the entry found.
EFI_STATUS FatVolume::Lookup(Node &Folder, std::u16string_view Name, std::optional<Entry> &Found) {
  Found.reset();
  const EFI_STATUS Status = WalkDirectory(Folder, [&](const EntryView &View) {
    if (View.Name == u"." || View.Name == u".." ||
        (CollationCompare(View.Name, Name) != 0 && CollationCompare(View.ShortText, Name) != 0)) {
      return false;
    }
    Found = View.Copy();
    return true;
  });
  if (Status != EFI_SUCCESS) {
    Found.reset();
  }
  return Status;
}

// The node of an entry: the one already open on it, else a new one.
std::shared_ptr<FatVolume::Node> FatVolume::NodeOf(const std::shared_ptr<Node> &Parent, const Entry &Found) {
  // The place of the short entry on the device identifies a file, so all handles on it share one
  // node, and with it size, clusters and deletion. Nodes_ does not keep nodes alive; a known node
  // is returned as it is, without taking over Found's bytes.
  const uint64_t Offset = SlotOffset(*Parent, Found.ShortSlot);
  if (auto Known = Nodes_[Offset].lock()) {
    return Known;
  }
  auto Made = std::make_shared<Node>();
  // Holding the parent keeps its cluster list alive, which SlotOffset needs to find this entry's
  // slots later.
  Made->Parent = Parent;
  Made->Name = Found.Name;
  Made->Raw = Found.Raw;
  Made->FirstSlot = Found.FirstSlot;
  Made->ShortSlot = Found.ShortSlot;
  Made->EntryOffset = Offset;
  Made->Directory = Found.Directory();
  Nodes_[Offset] = Made;
  return Made;
}

// Writes a new entry for Name into a folder, with long-name slots when the
// name is not a short name itself; the folder grows by a cluster when no run
// of free slots is long enough.
EFI_STATUS FatVolume::AddEntry(Node &Folder, const std::u16string &Name, const uint8_t *Template,
                               uint64_t &ShortOffset) {
  // The raw slots show where there is room, the entries which short names are in use. Reading them
  // also loads the folder's chain for SlotOffset. A long name already present is not refused here,
  // so the caller must have ruled that out.
  std::vector<uint8_t> Bytes;
  EFI_STATUS Status = ReadDirectory(Folder, Bytes);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  std::vector<Entry> Entries;
  Status = ListDirectory(Folder, Entries);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  std::vector<std::array<uint8_t, 11>> Taken;
  for (const Entry &Each : Entries) {
    std::array<uint8_t, 11> Short;
    std::memcpy(Short.data(), Each.Raw.data(), 11);
    Taken.push_back(Short);
  }
  const auto Short = MakeShortName(Name, Taken);
  if (!Short) {
    return EFI_ACCESS_DENIED;
  }
  // Thirteen characters to a slot, rounded up: 13 need one slot and 14 need two. A name that is
  // its own short name needs none, as the case bits keep its lower case.
  const size_t LongSlots = Short->Fits ? 0 : (Name.size() + 12) / 13;
  const size_t Needed = LongSlots + 1;
  // The first run of Needed free slots; every slot from the end mark on is
  // free.
  size_t Slots = Bytes.size() / kSlotBytes, Run = 0, Start = 0;
  bool Ended = false;
  for (size_t Slot = 0; Slot < Slots && Run < Needed; Slot++) {
    Ended |= Bytes[Slot * kSlotBytes] == 0;
    if (Ended || Bytes[Slot * kSlotBytes] == 0xE5) {
      Start = Run == 0 ? Slot : Start;
      Run++;
    } else {
      Run = 0;
    }
  }
  // A used slot sets Run back to 0, so a run still too short here touches the folder's end. New
  // clusters continue it, and only the missing slots have to be added: with 3 needed and a run of
  // 1, that is 64 bytes.
  if (Run < Needed) {
    if (Folder.FixedRoot) {
      return EFI_VOLUME_FULL;
    }
    const size_t Grow = (Needed - Run) * kSlotBytes;
    const uint32_t More = uint32_t((Grow + ClusterBytes_ - 1) / ClusterBytes_);
    if ((Folder.Clusters.size() + More) * ClusterBytes_ > kMaxSlots * kSlotBytes) {
      return EFI_VOLUME_FULL;
    }
    std::vector<uint32_t> Added;
    Status = Allocate(Folder.Clusters.empty() ? 0 : Folder.Clusters.back(), More, Added);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    for (uint32_t Cluster : Added) {
      if (!ZeroCluster(Cluster)) {
        return EFI_DEVICE_ERROR;
      }
      Folder.Clusters.push_back(Cluster);
    }
    // Without a free slot at the end, the entry starts at the first slot of the new clusters;
    // Slots is still the old count here.
    if (Run == 0) {
      Start = Slots;
    }
    Slots = Folder.Clusters.size() * ClusterBytes_ / kSlotBytes;
  }
  // The short entry: the template's fields under the new name.
  uint8_t Raw[kSlotBytes];
  std::memcpy(Raw, Template, kSlotBytes);
  std::memcpy(Raw, Short->Bytes.data(), 11);
  // A first byte of 0xE5 would mark the slot free, so it is stored as 0x05, which ShortNameChars
  // turns back. This comes before the checksum, which must cover the bytes as stored because
  // WalkDirectory checks those.
  if (Raw[0] == 0xE5) {
    Raw[0] = 0x05;
  }
  Raw[12] = Short->CaseBits;
  // The long name's slots, last piece first.
  const uint8_t Checksum = ShortNameChecksum(Raw);
  bool Written = true;
  for (size_t Piece = LongSlots; Piece >= 1; Piece--) {
    uint8_t Slot[kSlotBytes] = {};
    Slot[0] = uint8_t(Piece | (Piece == LongSlots ? 0x40 : 0));
    Slot[11] = kLongNameAttributes;
    Slot[13] = Checksum;
    for (size_t Index = 0; Index < 13; Index++) {
      const size_t At = (Piece - 1) * 13 + Index;
      // The name is followed by one zero and then 0xFFFF. For 15 characters the second slot holds
      // two of them, the zero and ten fillers; 13 characters fill their slot with no zero.
      Put16(Slot + kLongNamePlaces[Index], At < Name.size() ? uint16_t(Name[At]) : At == Name.size() ? 0 : 0xFFFF);
    }
    // The highest piece goes to Start and piece 1 right before the short entry. With three pieces
    // they lie at Start, Start + 1 and Start + 2, and the short entry at Start + 3.
    Written &= Device_.Write(SlotOffset(Folder, Start + LongSlots - Piece), Slot, kSlotBytes);
  }
  ShortOffset = SlotOffset(Folder, Start + LongSlots);
  Written &= Device_.Write(ShortOffset, Raw, kSlotBytes);
  return Written ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS FatVolume::SetLabel(const std::u16string &Text) {
  // Upper case, and only what a short name may hold; no leading blank.
  std::array<uint8_t, 11> Name;
  Name.fill(' ');
  // The text is checked completely before the device is touched, so a refused label changes
  // nothing.
  if (Text.size() > Name.size() || (!Text.empty() && Text[0] == u' ')) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Stored;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    char16_t Char = Text[Index];
    if (Char < 0x20 || Char > 0x7E || std::u16string_view(u"\"*+,./:;<=>?[\\]|").find(Char) != std::u16string_view::npos) {
      return EFI_INVALID_PARAMETER;
    }
    if (Char >= u'a' && Char <= u'z') {
      Char = char16_t(Char - u'a' + u'A');
    }
    Name[Index] = uint8_t(Char);
    Stored += Char;
  }
  while (!Stored.empty() && Stored.back() == u' ') {
    Stored.pop_back();
  }
  if (Device_.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  // The root folder's label entry: changed, taken away, or made in the
  // first free slot.
  std::vector<uint8_t> Slots;
  EFI_STATUS Status = ReadDirectory(*Root_, Slots);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  std::optional<size_t> Existing, Free;
  for (size_t Slot = 0; Slot * kSlotBytes < Slots.size(); Slot++) {
    const uint8_t *Raw = &Slots[Slot * kSlotBytes];
    if (Raw[0] == 0 || Raw[0] == 0xE5) {
      // The first free slot is remembered, but the search goes on past deleted slots, since the
      // label entry may come later. Nothing counts after the end mark.
      Free = Free ? Free : Slot;
      if (Raw[0] == 0) {
        break;
      }
      continue;
    }
    if (Raw[11] != kLongNameAttributes && (Raw[11] & kLabelAttribute) != 0) {
      Existing = Slot;
      break;
    }
  }
  bool Written = true;
  if (Stored.empty()) {
    if (Existing) {
      const uint8_t Gone = 0xE5;
      Written &= Device_.Write(SlotOffset(*Root_, *Existing), &Gone, 1);
    }
  } else {
    // The root folder is not made larger for a label, not even on FAT32, where it could grow.
    if (!Existing && !Free) {
      return EFI_VOLUME_FULL;
    }
    std::array<uint8_t, kSlotBytes> Entry = NewShortEntry(kLabelAttribute, 0);
    std::memcpy(Entry.data(), Name.data(), Name.size());
    Written &= Device_.Write(SlotOffset(*Root_, Existing ? *Existing : *Free), Entry.data(), Entry.size());
  }
  // The boot sector's field says "NO NAME" for a volume without a label.
  if (LabelField_ != 0) {
    const std::array<uint8_t, 11> Field =
        Stored.empty() ? std::array<uint8_t, 11>{'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '} : Name;
    Written &= Device_.Write(LabelField_, Field.data(), Field.size());
    if (BackupBoot_ != 0) {
      Written &= Device_.Write(BackupBoot_ + LabelField_, Field.data(), Field.size());
    }
  }
  if (!Written) {
    return EFI_DEVICE_ERROR;
  }
  // The label in memory changes only after every write has succeeded.
  Label_ = Stored;
  return EFI_SUCCESS;
}

// Marks the slots of a node's entry free.
EFI_STATUS FatVolume::RemoveEntry(Node &Target) {
  // One byte frees a slot; the rest of it stays on the disk. The clusters are not given back here,
  // and the root, which has no parent, must not be passed.
  const uint8_t Free = 0xE5;
  bool Written = true;
  for (size_t Slot = Target.FirstSlot; Slot <= Target.ShortSlot; Slot++) {
    Written &= Device_.Write(SlotOffset(*Target.Parent, Slot), &Free, 1);
  }
  // Without this, NodeOf would hand the removed file's node to a new entry made in the same slot
  // for as long as a handle keeps it alive.
  Nodes_.erase(Target.EntryOffset);
  return Written ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

std::array<uint8_t, kSlotBytes> FatVolume::NewShortEntry(uint8_t Attributes, uint32_t FirstCluster) const {
  // The name and the size stay zero; the caller fills in the name. Without a clock the dates are
  // 0, which TimeOfFat reads as no time.
  std::array<uint8_t, kSlotBytes> Raw{};
  Raw[11] = Attributes;
  uint16_t Date = 0, Time = 0;
  uint8_t Hundredths = 0;
  if (const auto Clock = Now()) {
    FatOfTime(*Clock, Date, Time, Hundredths);
  }
  Raw[13] = Hundredths;
  Put16(&Raw[14], Time);
  Put16(&Raw[16], Date);
  Put16(&Raw[18], Date);
  Put16(&Raw[20], uint16_t(FirstCluster >> 16));
  Put16(&Raw[22], Time);
  Put16(&Raw[24], Date);
  Put16(&Raw[26], uint16_t(FirstCluster));
  return Raw;
}

// Keeps a copy of all the slots of an entry, long name included, for RestoreSlots: slots 4 to 6
// make 96 bytes. When it returns false, Bytes is only partly filled.
bool FatVolume::SaveSlots(const Node &Target, std::vector<uint8_t> &Bytes) {
  Bytes.resize((Target.ShortSlot - Target.FirstSlot + 1) * kSlotBytes);
  for (size_t Slot = Target.FirstSlot; Slot <= Target.ShortSlot; Slot++) {
    if (!Device_.Read(SlotOffset(*Target.Parent, Slot), &Bytes[(Slot - Target.FirstSlot) * kSlotBytes], kSlotBytes)) {
      return false;
    }
  }
  return true;
}

// Bytes must come from SaveSlots with the same FirstSlot and ShortSlot, since they give the index
// into it. This restores only the disk; a node that RemoveEntry took out of Nodes_ is not put
// back.
bool FatVolume::RestoreSlots(Node &Target, const std::vector<uint8_t> &Bytes) {
  bool Written = true;
  for (size_t Slot = Target.FirstSlot; Slot <= Target.ShortSlot; Slot++) {
    Written &= Device_.Write(SlotOffset(*Target.Parent, Slot), &Bytes[(Slot - Target.FirstSlot) * kSlotBytes],
                             kSlotBytes);
  }
  return Written;
}

EFI_STATUS FatVolume::LoadChain(Node &Target) {
  if (Target.ChainRead || Target.FixedRoot) {
    return EFI_SUCCESS;
  }
  // A chain too short for the size means a damaged volume; a longer one is accepted. With clusters
  // of 2048 bytes, a file of 5000 bytes needs three. ChainRead stays false on failure, so the next
  // call reads the chain again.
  if (!Chain(Target.FirstCluster(), Target.Clusters) ||
      uint64_t(Target.Clusters.size()) * ClusterBytes_ < Target.Size()) {
    Target.Clusters.clear();
    return EFI_VOLUME_CORRUPTED;
  }
  Target.ChainRead = true;
  return EFI_SUCCESS;
}

// Writes a node's short entry back (its size, first cluster, attributes and
// times).
EFI_STATUS FatVolume::WriteEntry(Node &Target) {
  // The root has no entry to write, and the slots of a deleted node may already belong to another
  // file, so writing there would damage that one.
  if (Target.Parent == nullptr || Target.Deleted) {
    return EFI_SUCCESS;
  }
  return Device_.Write(Target.EntryOffset, Target.Raw.data(), kSlotBytes) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

//
// Files.
//
EFI_STATUS FatVolume::OpenRoot(EFI_FILE_PROTOCOL **Root) {
  if (Root == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Root = NewFile(Root_, EFI_FILE_MODE_READ | (Device_.ReadOnly ? 0 : EFI_FILE_MODE_WRITE))->Protocol();
  return EFI_SUCCESS;
}

// Files_ owns the handle and the caller gets a plain pointer, good until CloseFile or, once the
// volume is gone, until it leaves the orphan map.
FatVolume::File *FatVolume::NewFile(std::shared_ptr<Node> Target, uint64_t Mode) {
  auto Made = std::make_unique<File>(this, std::move(Target), Mode);
  File *Handle = Made.get();
  Files_[Handle] = std::move(Made);
  return Handle;
}

void FatVolume::CloseFile(File *Handle) {
  if (Device_.Flush) {
    Device_.Flush();
  }
  // This destroys the File, so a member of it that calls CloseFile must not touch the object
  // afterwards. Its node lives on while other handles or open children hold it.
  Files_.erase(Handle);
}

}  // namespace host
