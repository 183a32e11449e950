/*
 * Lays out a ROM image that ends at 4 GiB, with the reset-vector block in its last 4 KiB and the
 * firmware volumes packed downwards below it. BuildImage checks its input, trims the erased end of
 * each volume, and fills in the table inside the block, from which the reset code learns what to
 * copy to RAM and where to jump. The jump target comes from FoundationEntry, which walks the first
 * volume's files and sections to the PEI core and has ImageEntry compute its address. BareImage
 * places a block alone and leaves its table as it is. Malformed input ends in an Error.
 */
#include "QemuImage.h"

#include <algorithm>
#include <cstring>

namespace qemuimage {
namespace {

uint32_t Read(std::span<const uint8_t> Data, uint64_t Offset, unsigned Width, const char *What) {
  // Comparing the remaining length avoids the overflow that Offset + Width could have. With 100
  // bytes, offset 98 and width 4, 2 < 4 throws.
  if (Offset > Data.size() || Data.size() - Offset < Width) {
    throw Error(std::string(What) + " lies outside the volume");
  }
  uint32_t Value = 0;
  for (unsigned I = 0; I < Width; I++) {
    Value |= uint32_t(Data[Offset + I]) << (8 * I);
  }
  return Value;
}

uint64_t Read64(std::span<const uint8_t> Data, uint64_t Offset, const char *What) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  return Read(Data, Offset, 4, What) | uint64_t(Read(Data, Offset + 4, 4, What)) << 32;
}

// Little-endian, with no bounds check: the caller must keep Offset + Width within Data.
void Write(Bytes &Data, uint64_t Offset, uint64_t Value, unsigned Width) {
  for (unsigned I = 0; I < Width; I++) {
    Data[Offset + I] = uint8_t(Value >> (8 * I));
  }
}

constexpr uint64_t Align(uint64_t Value, uint64_t To) { return (Value + To - 1) / To * To; }

// A volume's erased free space at its end is not stored: the reset code
// writes it as it copies the rest (in whole units of its copy loop).
constexpr uint8_t kErasedByte = 0xFF;
constexpr uint64_t kStoredUnit = 64;

// The bytes of Volume the image holds: all but the erased bytes at its end.
uint64_t StoredSize(const Bytes &Volume) {
  // For 200 bytes whose last byte other than 0xFF is at index 99, Size drops to 100 and rounds up
  // to 128, leaving 72 to be filled. The minimum matters when little is trimmed: 200 would round
  // to 256, past the data. A fully erased volume stores nothing.
  uint64_t Size = Volume.size();
  while (Size > 0 && Volume[Size - 1] == kErasedByte) {
    Size--;
  }
  return std::min<uint64_t>(Align(Size, kStoredUnit), Volume.size());
}

constexpr uint8_t kPeiCoreFile = 0x04;
constexpr uint8_t kPe32Section = 0x10;
constexpr uint8_t kTeSection = 0x12;
constexpr uint8_t kLargeFile = 0x01;
constexpr uint64_t kTeHeaderSize = 40;

// The entry point of the PE32+ or TE image at Offset of the volume.
uint64_t ImageEntry(std::span<const uint8_t> Fv, uint64_t Offset, uint8_t SectionType, uint64_t Address) {
  if (SectionType == kTeSection) {
    if (Read(Fv, Offset, 2, "the TE header") != 0x5A56) {
      throw Error("the PEI core's TE section holds no TE image");
    }
    uint64_t Stripped = Read(Fv, Offset + 6, 2, "the TE header");
    uint64_t EntryRva = Read(Fv, Offset + 8, 4, "the TE header");
    uint64_t Base = Read64(Fv, Offset + 16, "the TE header");
    // A TE image has its first Stripped bytes replaced by a 40-byte header, while its addresses
    // still count from the original start. With the header at 0x820100 and 0x200 bytes stripped,
    // Base must be 0x820100 + 0x28 - 0x200 = 0x81FF28.
    if (Base + Stripped - kTeHeaderSize != Address + Offset) {
      throw Error("the PEI core is not rebased to where it lies in the volume");
    }
    return Base + EntryRva;
  }
  if (Read(Fv, Offset, 2, "the DOS header") != 0x5A4D) {
    throw Error("the PEI core's PE32 section holds no PE image");
  }
  uint64_t Pe = Offset + Read(Fv, Offset + 0x3C, 4, "the DOS header");
  // The optional header follows the 4-byte signature and the 20-byte file header, hence Pe + 24;
  // 0x20B marks PE32+.
  if (Read(Fv, Pe, 4, "the PE header") != 0x00004550 || Read(Fv, Pe + 24, 2, "the optional header") != 0x20B) {
    throw Error("the PEI core is not a PE32+ image");
  }
  uint64_t EntryRva = Read(Fv, Pe + 24 + 16, 4, "the optional header");
  uint64_t Base = Read64(Fv, Pe + 24 + 24, "the optional header");
  if (Base != Address + Offset) {
    throw Error("the PEI core is not rebased to where it lies in the volume");
  }
  return Base + EntryRva;
}

}  // namespace

uint64_t FoundationEntry(std::span<const uint8_t> Fv, uint64_t Address) {
  if (Read(Fv, 40, 4, "the volume header") != 0x4856465F) {  // "_FVH"
    throw Error("the boot volume has no firmware volume header");
  }
  uint64_t Length = Read64(Fv, 32, "the volume header");
  if (Length > Fv.size()) {
    throw Error("the boot volume is shorter than its header says");
  }
  // From here on each read is bounded by the length in the header, so data after the volume is not
  // taken for files.
  Fv = Fv.first(Length);
  uint64_t Offset = Read(Fv, 48, 2, "the volume header");
  if (uint64_t Ext = Read(Fv, 52, 2, "the volume header"); Ext != 0) {
    // Files start after the extended header if there is one: at 0x60 with size 0x14 it ends at
    // 0x74, and the first file is at 0x78.
    Offset = Ext + Read(Fv, Ext + 16, 4, "the extended header");
  }
  for (Offset = Align(Offset, 8); Offset + 24 <= Fv.size();) {
    // Free space: erased bytes, all ones or all zeros by the erase polarity.
    bool Erased = true;
    for (uint64_t I = 1; I < 24 && Erased; I++) {
      Erased = Fv[Offset + I] == Fv[Offset];
    }
    if (Erased && (Fv[Offset] == 0xFF || Fv[Offset] == 0x00)) {
      break;
    }
    uint64_t Size = Read(Fv, Offset + 20, 3, "a file header");
    uint64_t HeaderSize = 24;
    if (Read(Fv, Offset + 19, 1, "a file header") & kLargeFile) {
      // A large file keeps its size in an 8-byte field after the usual 24-byte header.
      Size = Read64(Fv, Offset + 24, "a file header");
      HeaderSize = 32;
    }
    // The lower bound also guarantees progress: a size of zero would keep the walk at the same
    // offset forever.
    if (Size < HeaderSize || Size > Fv.size() - Offset) {
      throw Error("a file of the boot volume runs past its end");
    }
    if (Read(Fv, Offset + 18, 1, "a file header") == kPeiCoreFile) {
      for (uint64_t Section = Align(Offset + HeaderSize, 4); Section + 4 <= Offset + Size;) {
        uint64_t SectionSize = Read(Fv, Section, 3, "a section header");
        uint64_t SectionHeader = 4;
        // All ones in the 3-byte size means that the real size follows in four bytes.
        if (SectionSize == 0xFFFFFF) {
          SectionSize = Read(Fv, Section + 4, 4, "a section header");
          SectionHeader = 8;
        }
        if (SectionSize < SectionHeader || SectionSize > Offset + Size - Section) {
          throw Error("a section of the PEI core runs past its file");
        }
        uint8_t Type = uint8_t(Read(Fv, Section + 3, 1, "a section header"));
        if (Type == kPe32Section || Type == kTeSection) {
          // The first PE32 or TE section decides; sections of other types are stepped over, not
          // searched inside.
          return ImageEntry(Fv, Section + SectionHeader, Type, Address);
        }
        Section = Align(Section + SectionSize, 4);
      }
      throw Error("the PEI core file has no PE32 or TE section");
    }
    Offset = Align(Offset + Size, 8);
  }
  throw Error("the boot volume has no PEI core file");
}

void CheckBlock(std::span<const uint8_t> ResetBlock) {
  // The length is tested first, so a short block gets this message and not the one from Read.
  if (ResetBlock.size() != kResetBlockSize || Read(ResetBlock, kTableOffset, 4, "the table") != kTableSignature) {
    throw Error("the reset-vector block is not 4 KiB with its volume table at 0xF80");
  }
}

Bytes BareImage(std::span<const uint8_t> ResetBlock) {
  CheckBlock(ResetBlock);
  Bytes Image(0x10000, 0xFF);
  std::memcpy(Image.data() + Image.size() - kResetBlockSize, ResetBlock.data(), ResetBlock.size());
  return Image;
}

Bytes BuildImage(const std::vector<Volume> &Volumes, std::span<const uint8_t> ResetBlock) {
  CheckBlock(ResetBlock);
  if (Volumes.empty() || Volumes.size() > kMaxCopies) {
    throw Error("the image takes one to four volumes");
  }
  uint64_t Total = kResetBlockSize;
  std::vector<uint64_t> Stored;
  for (const Volume &V : Volumes) {
    if (V.Data.empty() || V.Data.size() % 8 != 0) {
      throw Error("a volume's size is not a multiple of 8 bytes");
    }
    // The end may be exactly 4 GiB. The subtraction cannot wrap after the first test, and the
    // address is known to fit the table's 32-bit field.
    if (V.Address >= 0x100000000 || 0x100000000 - V.Address < V.Data.size()) {
      throw Error("a volume's RAM address does not lie below 4 GiB");
    }
    Stored.push_back(StoredSize(V.Data));
    Total += Stored.back();
  }
  // QEMU takes a -bios image in multiples of 64 KiB. A stored volume of 0x21000 plus the block
  // gives 0x22000, rounded to 0x30000; the slack stays 0xFF at the bottom.
  Total = Align(Total, 0x10000);
  // QEMU maps the image below 4 GiB; keep clear of the local APIC and the
  // I/O APIC below 0xFEC00000.
  if (Total > 0x1000000) {
    throw Error("the image is larger than 16 MiB");
  }
  const uint64_t FlashBase = 0x100000000 - Total;
  Bytes Image(Total, 0xFF);
  uint64_t Offset = Total - kResetBlockSize;
  std::memcpy(Image.data() + Offset, ResetBlock.data(), ResetBlock.size());
  const uint64_t Table = Offset + kTableOffset;
  Write(Image, Table + 4, Volumes.size(), 4);
  // The first volume alone is parsed, so the boot volume has to lead the list.
  Write(Image, Table + 8, FoundationEntry(Volumes[0].Data, Volumes[0].Address), 8);
  // The boot volume right below the block, the others below it in turn.
  for (size_t I = 0; I < Volumes.size(); I++) {
    const Volume &V = Volumes[I];
    // Continuing that example, the block is at 0x2F000 and the volume at 0xE000, which the
    // processor sees at 0xFFFD0000 + 0xE000 = 0xFFFDE000.
    Offset -= Stored[I];
    std::memcpy(Image.data() + Offset, V.Data.data(), Stored[I]);
    uint64_t Copy = Table + 16 + 16 * I;
    Write(Image, Copy, FlashBase + Offset, 4);
    Write(Image, Copy + 4, V.Address, 4);
    Write(Image, Copy + 8, Stored[I], 4);
    // The number of erased bytes the reset code writes after the stored ones to restore the full
    // volume.
    Write(Image, Copy + 12, V.Data.size() - Stored[I], 4);
  }
  return Image;
}

}  // namespace qemuimage
