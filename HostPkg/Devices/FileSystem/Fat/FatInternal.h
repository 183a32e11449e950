// The FAT volume's folders, entries and open files, shared by the volume and
// the file protocol.
#pragma once

#include <HostFatVolume.h>

#include <array>
#include <cstring>
#include <string_view>

namespace host {

// Bytes of one folder slot (a short entry or a piece of a long name).
constexpr size_t kSlotBytes = 32;
// The attribute byte of a long-name slot, and of the volume label.
constexpr uint8_t kLongNameAttributes = 0x0F;
constexpr uint8_t kLabelAttribute = 0x08;
constexpr uint8_t kDirectoryAttribute = 0x10;
// A folder holds at most this many slots.
constexpr size_t kMaxSlots = 65536;
// Where a long-name slot holds its 13 characters.
constexpr size_t kLongNamePlaces[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// One entry of a folder as it was read: its name (the long name when a
// valid one precedes it, else the short name), the short entry's bytes and
// the slots it takes.
struct FatVolume::Entry {
  std::u16string Name;
  std::u16string ShortText;
  std::array<uint8_t, kSlotBytes> Raw{};
  size_t FirstSlot = 0;
  size_t ShortSlot = 0;

  uint8_t Attributes() const { return Raw[11]; }
  bool Directory() const { return (Raw[11] & kDirectoryAttribute) != 0; }
  uint32_t FirstCluster() const;
  uint32_t Size() const;
};

struct FatVolume::EntryView {
  std::u16string_view Name;       // the long name, else the short name
  std::u16string_view ShortText;  // the short name ("NAME.EXT")
  const uint8_t *Raw = nullptr;   // the short entry's 32 bytes
  size_t FirstSlot = 0;
  size_t ShortSlot = 0;

  // The entry as a list holds it.
  Entry Copy() const {
    Entry Made;
    Made.Name = Name;
    Made.ShortText = ShortText;
    std::memcpy(Made.Raw.data(), Raw, kSlotBytes);
    Made.FirstSlot = FirstSlot;
    Made.ShortSlot = ShortSlot;
    return Made;
  }
};

// A file or folder of the volume, shared by every handle open on it.
struct FatVolume::Node {
  std::shared_ptr<Node> Parent;  // null for the root
  std::u16string Name;
  std::array<uint8_t, kSlotBytes> Raw{};  // the short entry; the root has none
  size_t FirstSlot = 0, ShortSlot = 0;    // its slots in the parent
  uint64_t EntryOffset = 0;               // of the short entry; 0 for the root
  bool Directory = false;
  bool FixedRoot = false;  // the root folder of FAT12 and FAT16
  bool Deleted = false;
  // The clusters of the file or folder, read from the FAT when first needed.
  std::vector<uint32_t> Clusters;
  bool ChainRead = false;

  uint32_t FirstCluster() const;
  void SetFirstCluster(uint32_t Cluster);
  uint32_t Size() const;
  void SetSize(uint32_t Size);
};

// An open file or folder.
class FatVolume::File {
 public:
  File(FatVolume *Volume, std::shared_ptr<Node> Target, uint64_t Mode);
  ~File();

  EFI_FILE_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static File *From(EFI_FILE_PROTOCOL *This);

  EFI_STATUS Open(EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS Close();
  EFI_STATUS Delete();
  EFI_STATUS Read(UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS Write(UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS GetPosition(UINT64 *Position);
  EFI_STATUS SetPosition(UINT64 Position);
  EFI_STATUS GetInfo(const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS SetInfo(const EFI_GUID *Type, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS Flush();

  // The volume went away: every member but Close answers EFI_NO_MEDIA.
  void Orphan() { Volume_ = nullptr; }

 private:
  struct Instance {
    EFI_FILE_PROTOCOL Protocol;
    File *Owner;
  };
  EFI_STATUS ReadFolder(UINTN *BufferSize, VOID *Buffer);
  // Makes the file Size bytes long: clusters taken or given back, new bytes
  // zero.
  EFI_STATUS Resize(uint64_t Size);
  EFI_STATUS MoveTo(const std::u16string &NewPath);
  void Stamp();

  Instance Instance_;
  FatVolume *Volume_;
  std::shared_ptr<Node> Node_;
  uint64_t Mode_;
  uint64_t Position_ = 0;  // a folder's: the next slot to look at
};

// Names and times of the on-disk format.
//
// The checksum of a short name that its long-name slots carry.
uint8_t ShortNameChecksum(const uint8_t *ShortName);
// The text of a short entry's name ("NAME.EXT"), in lower case where its
// case bits say so.
std::u16string ShortNameText(const uint8_t *Raw);
// The same text in Text (8 + 1 + 3 characters at most); its length.
size_t ShortNameChars(const uint8_t *Raw, char16_t (&Text)[12]);
// The short name for a name to be made: Fits when the name is that short
// name itself (its case bits set in CaseBits), else a basis with "~N" that
// no name of Taken has.
struct ShortName {
  std::array<uint8_t, 11> Bytes{};
  uint8_t CaseBits = 0;
  bool Fits = false;
};
std::optional<ShortName> MakeShortName(std::u16string_view Name, const std::vector<std::array<uint8_t, 11>> &Taken);
// A FAT date and time as EFI_TIME, and back (the two-second steps and
// hundredths of creation times kept).
EFI_TIME TimeOfFat(uint16_t Date, uint16_t Time, uint8_t Hundredths);
void FatOfTime(const EFI_TIME &Time, uint16_t &Date, uint16_t &Clock, uint8_t &Hundredths);
// Files whose volume went away, until they are closed.
std::map<FatVolume::File *, std::unique_ptr<FatVolume::File>> &OrphanFatFiles();

inline uint16_t Le16(const uint8_t *Bytes) { return uint16_t(Bytes[0] | Bytes[1] << 8); }
inline uint32_t Le32(const uint8_t *Bytes) { return Le16(Bytes) | uint32_t(Le16(Bytes + 2)) << 16; }
inline void Put16(uint8_t *Bytes, uint16_t Value) {
  Bytes[0] = uint8_t(Value);
  Bytes[1] = uint8_t(Value >> 8);
}
inline void Put32(uint8_t *Bytes, uint32_t Value) {
  Put16(Bytes, uint16_t(Value));
  Put16(Bytes + 2, uint16_t(Value >> 16));
}

}  // namespace host
