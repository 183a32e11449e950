// Writers of sections, files and volumes (see FvWriter.h).
#include "FvWriter.h"

#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Guid/AprioriFileName.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace fvwriter {

namespace {

// Builds firmware volumes from the inside out: sections are encoded and joined into the data of a
// file, files get their headers, and the volume lays them out in order. A Section carries its
// encoded bytes along with the alignment its data asks for, and JoinSections pads so that this
// holds relative to the start of the file's data. SectionFile hands the largest such alignment to
// the file, and BuildVolume pads between files so that the data lands on it within the volume.
// Checksums come after the bytes they cover. Input that breaks a size or alignment rule throws
// Error.
constexpr EFI_GUID kAprioriEfi = PEI_APRIORI_FILE_NAME_GUID;

// The largest value of a 24-bit size field; 0xFFFFFF itself marks an
// extended section header, so a short header holds at most 0xFFFFFE.
constexpr uint64_t kMaxSize24 = 0xFFFFFF;

// Zero is excluded explicitly, because the bit test alone would accept it.
bool IsPowerOfTwo(uint64_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Alignment must be a power of two for the mask to work: 13 aligned to 8 is (13 + 7) with the low
// three bits cleared, 16.
uint64_t AlignUp(uint64_t Value, uint64_t Alignment) { return (Value + Alignment - 1) & ~(Alignment - 1); }

// Rounds down, which is exact for powers of two: 4096 gives 12. Both 0 and 1 give 0.
unsigned Log2(uint64_t Value) {
  unsigned Bits = 0;
  while (Value > 1) {
    Value >>= 1;
    ++Bits;
  }
  return Bits;
}

void Put16(uint8_t *Out, uint16_t Value) {
  Out[0] = uint8_t(Value);
  Out[1] = uint8_t(Value >> 8);
}

// Drops the top byte of Value, so callers have to check the range first.
void Put24(uint8_t *Out, uint32_t Value) {
  Out[0] = uint8_t(Value);
  Out[1] = uint8_t(Value >> 8);
  Out[2] = uint8_t(Value >> 16);
}

void Put32(uint8_t *Out, uint32_t Value) {
  Put16(Out, uint16_t(Value));
  Put16(Out + 2, uint16_t(Value >> 16));
}

void Put64(uint8_t *Out, uint64_t Value) {
  Put32(Out, uint32_t(Value));
  Put32(Out + 4, uint32_t(Value >> 32));
}

void Append(Bytes &Out, std::span<const uint8_t> Data) { Out.insert(Out.end(), Data.begin(), Data.end()); }

// A section header (4 bytes, or 8 with ExtendedSize when TotalSize needs it)
// followed by Fixed header fields and Body.
Section MakeSection(uint8_t Type, std::span<const uint8_t> Fixed, std::span<const uint8_t> Body,
                    uint32_t DataAlignment) {
  uint64_t Short = 4 + Fixed.size() + Body.size();
  // With no fixed fields, a body of 0xFFFFFB bytes makes Short exactly 0xFFFFFF. That value is the
  // marker, so the section takes the 8-byte header and Total becomes 0x1000003.
  bool Extended = Short >= kMaxSize24;
  uint64_t Total = Short + (Extended ? 4 : 0);
  if (Total > 0xFFFFFFFFu) {
    throw Error("a section of " + std::to_string(Total) + " bytes does not fit its 32-bit size");
  }
  Section S;
  S.Encoded.resize(Extended ? 8 : 4);
  Put24(S.Encoded.data(), Extended ? 0xFFFFFF : uint32_t(Total));
  S.Encoded[3] = Type;
  if (Extended) {
    Put32(S.Encoded.data() + 4, uint32_t(Total));
  }
  Append(S.Encoded, Fixed);
  Append(S.Encoded, Body);
  // Counts the fixed fields as header too: a short version section has 4 + 2 = 6 bytes.
  S.HeaderSize = uint32_t(S.Encoded.size() - Body.size());
  if (!IsPowerOfTwo(DataAlignment)) {
    throw Error("a section's data alignment must be a power of two, not " + std::to_string(DataAlignment));
  }
  // JoinSections starts every section on a multiple of 4 anyway, so smaller wishes are raised to
  // that.
  S.DataAlignment = std::max<uint32_t>(DataAlignment, 4);
  return S;
}

// The returned span views Storage, including the closing NUL, so Storage must stay alive and
// unchanged while the span is in use.
std::span<const uint8_t> Ucs2Bytes(std::u16string_view Text, Bytes &Storage) {
  Storage.clear();
  for (char16_t C : Text) {
    Storage.push_back(uint8_t(C));
    Storage.push_back(uint8_t(C >> 8));
  }
  Storage.push_back(0);
  Storage.push_back(0);
  return Storage;
}

}  // namespace


//
// GUIDs.
//
bool Guid::TryParse(std::string_view Text, Guid &Out) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  // 32 digits and 4 hyphens. With the length fixed here, the reads below need no bounds check of
  // their own.
  if (Text.size() != 36) {
    return false;
  }
  // Filled apart from Out, so that text that fails to parse leaves Out untouched.
  uint8_t Raw[16];
  size_t Position = 0;
  int Index = 0;
  for (int Group = 0; Group < 5; ++Group) {
    if (Group > 0 && Text[Position++] != '-') {
      return false;
    }
    for (int Digit = 0; Digit < kGroups[Group]; Digit += 2) {
      unsigned Value = 0;
      for (int Half = 0; Half < 2; ++Half) {
        char C = Text[Position++];
        unsigned Nibble;
        if (C >= '0' && C <= '9') {
          Nibble = unsigned(C - '0');
        } else if (C >= 'a' && C <= 'f') {
          Nibble = unsigned(C - 'a' + 10);
        } else if (C >= 'A' && C <= 'F') {
          Nibble = unsigned(C - 'A' + 10);
        } else {
          return false;
        }
        Value = Value * 16 + Nibble;
      }
      Raw[Index++] = uint8_t(Value);
    }
  }
  // The text is big-endian; the first three fields are stored little-endian.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // The text "8BE4DF61" is read as 8B E4 DF 61 and stored as 61 DF E4 8B.
  for (int I = 0; I < 16; ++I) {
    Out.Bytes[size_t(I)] = Raw[kOrder[I]];
  }
  return true;
}

Guid Guid::Parse(std::string_view Text) {
  Guid Out;
  if (!TryParse(Text, Out)) {
    throw Error("\"" + std::string(Text) + "\" is not a GUID (8-4-4-4-12 hexadecimal digits)");
  }
  return Out;
}

// The reverse of TryParse: the same reordering of the first three fields, printed in capitals
// whatever case was parsed.
std::string Guid::ToString() const {
  const uint8_t *B = Bytes.data();
  char Text[37];
  std::snprintf(Text, sizeof Text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", B[3], B[2],
                B[1], B[0], B[5], B[4], B[7], B[6], B[8], B[9], B[10], B[11], B[12], B[13], B[14], B[15]);
  return Text;
}

//
// Sums and text.
//
uint8_t Sum8(std::span<const uint8_t> Data) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Data) {
    Sum = uint8_t(Sum + Byte);
  }
  return Sum;
}

// Adds little-endian 16-bit words and lets the sum wrap. A last odd byte is not counted; the
// volume header summed with it has an even length.
uint16_t Sum16(std::span<const uint8_t> Data) {
  uint16_t Sum = 0;
  for (size_t I = 0; I + 1 < Data.size(); I += 2) {
    Sum = uint16_t(Sum + (Data[I] | (Data[I + 1] << 8)));
  }
  return Sum;
}

uint64_t ParseNumber(std::string_view Text, const std::string &What) {
  std::string Copy(Text);
  size_t Used = 0;
  uint64_t Value = 0;
  try {
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal 8 and "10" is 10. A
    // value beyond 64 bits throws, and is then reported like any other bad text.
    Value = std::stoull(Copy, &Used, 0);
  } catch (const std::exception &) {
    Used = 0;
  }
  // stoull itself accepts leading blanks and signs, and would wrap "-1" to the largest value.
  // Comparing Used with the length turns away trailing text such as "12k".
  if (Copy.empty() || Used != Copy.size() || Copy[0] == '-' || Copy[0] == '+' || std::isspace(uint8_t(Copy[0]))) {
    throw Error(What + " \"" + Copy + "\" is not a number");
  }
  return Value;
}

// Decodes UTF-8 sequences of one to three bytes, each into one 16-bit unit. Four-byte sequences
// encode characters above 0xFFFF, which UCS-2 cannot hold, so their lead bytes throw.
std::u16string ToUcs2(std::string_view Text) {
  std::u16string Out;
  for (size_t I = 0; I < Text.size();) {
    unsigned char C = static_cast<unsigned char>(Text[I]);
    uint32_t Code;
    size_t Length;
    if (C < 0x80) {
      Code = C;
      Length = 1;
    } else if ((C & 0xE0) == 0xC0) {
      Code = C & 0x1F;
      Length = 2;
    } else if ((C & 0xF0) == 0xE0) {
      Code = C & 0x0F;
      Length = 3;
    } else {
      throw Error("text \"" + std::string(Text) + "\" has a character outside UCS-2 or is not UTF-8");
    }
    if (I + Length > Text.size()) {
      throw Error("text \"" + std::string(Text) + "\" ends inside a UTF-8 sequence");
    }
    for (size_t K = 1; K < Length; ++K) {
      unsigned char Next = static_cast<unsigned char>(Text[I + K]);
      if ((Next & 0xC0) != 0x80) {
        throw Error("text \"" + std::string(Text) + "\" is not UTF-8");
      }
      // Each following byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      Code = (Code << 6) | (Next & 0x3F);
    }
    Out.push_back(char16_t(Code));
    I += Length;
  }
  return Out;
}

//
// Sections.
//
Section LeafSection(uint8_t Type, std::span<const uint8_t> Body, uint32_t DataAlignment) {
  return MakeSection(Type, {}, Body, DataAlignment);
}

Section Pe32Section(std::span<const uint8_t> Image, uint32_t DataAlignment) {
  return LeafSection(EFI_SECTION_PE32, Image, DataAlignment);
}

Section TeSection(std::span<const uint8_t> Image, uint32_t DataAlignment, uint32_t DataOffset) {
  Section S = LeafSection(EFI_SECTION_TE, Image, DataAlignment);
  // DataOffset is the position within an alignment unit where JoinSections puts the start of the
  // image, so it has to lie below the alignment. As a multiple of 4 it can be reached with padding
  // sections.
  if (DataOffset % 4 != 0 || DataOffset >= S.DataAlignment) {
    throw Error("a TE section's data offset " + std::to_string(DataOffset) +
                " is not a multiple of 4 below its alignment");
  }
  S.DataOffset = DataOffset;
  return S;
}

Section RawSection(std::span<const uint8_t> Data, uint32_t DataAlignment) {
  return LeafSection(EFI_SECTION_RAW, Data, DataAlignment);
}

Section PeiDepexSection(std::span<const uint8_t> Expression) { return LeafSection(EFI_SECTION_PEI_DEPEX, Expression); }

Section DxeDepexSection(std::span<const uint8_t> Expression) { return LeafSection(EFI_SECTION_DXE_DEPEX, Expression); }

Section VersionSection(uint16_t BuildNumber, std::u16string_view Text) {
  uint8_t Fixed[2];
  Put16(Fixed, BuildNumber);
  Bytes Storage;
  return MakeSection(EFI_SECTION_VERSION, Fixed, Ucs2Bytes(Text, Storage), 4);
}

Section UserInterfaceSection(std::u16string_view Name) {
  Bytes Storage;
  return MakeSection(EFI_SECTION_USER_INTERFACE, {}, Ucs2Bytes(Name, Storage), 4);
}

Section FreeformSubtypeSection(const Guid &SubType, std::span<const uint8_t> Data) {
  return MakeSection(EFI_SECTION_FREEFORM_SUBTYPE_GUID, SubType.Bytes, Data, 4);
}

Section FirmwareVolumeImageSection(std::span<const uint8_t> VolumeImage) {
  if (VolumeImage.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    throw Error("a volume image section needs a volume, not " + std::to_string(VolumeImage.size()) + " bytes");
  }
  // The attributes of the volume header, at the offset where BuildVolume writes them.
  uint32_t Attributes = uint32_t(VolumeImage[44] | (VolumeImage[45] << 8) | (VolumeImage[46] << 16) |
                                 (uint32_t(VolumeImage[47]) << 24));
  // The field holds the exponent, so 12 means 4096 bytes.
  uint32_t Alignment = 1u << ((Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  return LeafSection(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, VolumeImage, std::max<uint32_t>(Alignment, 8));
}

// Joins the inner sections first, so their alignment padding is part of what gets compressed. The
// stored length is that of the joined bytes before compression, whichever type is used.
Section CompressionSection(const std::vector<Section> &Inner, uint8_t CompressionType) {
  Bytes Plain = JoinSections(Inner);
  if (Plain.size() > 0xFFFFFFFFu) {
    throw Error("the sections of a compression section exceed 4 GiB");
  }
  uint8_t Fixed[5];
  Put32(Fixed, uint32_t(Plain.size()));
  Fixed[4] = CompressionType;
  if (CompressionType == EFI_NOT_COMPRESSED) {
    return MakeSection(EFI_SECTION_COMPRESSION, Fixed, Plain, 4);
  }
  if (CompressionType != EFI_STANDARD_COMPRESSION) {
    throw Error("compression type " + std::to_string(CompressionType) + " is not a PI compression type");
  }
  Bytes Packed = StandardCompress(Plain);
  return MakeSection(EFI_SECTION_COMPRESSION, Fixed, Packed, 4);
}

Section GuidDefinedSection(const Guid &Definition, uint16_t Attributes, std::span<const uint8_t> Data) {
  // The short form's DataOffset is 24; the extended form's 28 (set below).
  uint8_t Fixed[20];
  std::memcpy(Fixed, Definition.Bytes.data(), 16);
  Put16(Fixed + 16, 24);
  Put16(Fixed + 18, Attributes);
  Section S = MakeSection(EFI_SECTION_GUID_DEFINED, Fixed, Data, 4);
  // The extended header adds 4 bytes in front of the fixed fields, which moves them from offset 4
  // to 8. The data offset is the field 16 bytes into them, after the GUID.
  if (S.HeaderSize == 28) {
    Put16(S.Encoded.data() + 8 + 16, 28);
  }
  return S;
}

// Concatenates the sections, each starting on a multiple of 4, with a raw section in front where
// the next one's data would miss its alignment. DataOffsets receives one entry per given section,
// counted from the start of the result; padding gets none.
Bytes JoinSections(const std::vector<Section> &Sections, std::vector<uint64_t> *DataOffsets) {
  Bytes Out;
  for (const Section &S : Sections) {
    Out.resize(AlignUp(Out.size(), 4), 0);
    // Padding moves a section in steps of 4, so a header such as the 6 bytes of a version section
    // could never bring its data onto a larger alignment.
    if (S.DataAlignment > 4 && S.HeaderSize % 4 != 0) {
      throw Error("a section whose header is " + std::to_string(S.HeaderSize) + " bytes cannot align its data");
    }
    // At offset 0 with a 4-byte header, alignment 16 and no data offset, this is 4, so 12 bytes of
    // padding put the data at 16. Adding the alignment before subtracting DataOffset keeps the
    // unsigned sum from going below zero.
    uint64_t Misplaced =
        S.DataAlignment > 4 ? (Out.size() + S.HeaderSize + S.DataAlignment - S.DataOffset) % S.DataAlignment : 0;
    if (Misplaced != 0) {
      // A raw section fills the distance; it is a multiple of 4 and at least 4.
      uint64_t Pad = S.DataAlignment - Misplaced;
      // The padding section's own header takes 4 of the bytes.
      Bytes Zeros(Pad - 4, 0);
      Append(Out, MakeSection(EFI_SECTION_RAW, {}, Zeros, 4).Encoded);
    }
    if (DataOffsets != nullptr) {
      DataOffsets->push_back(Out.size() + S.HeaderSize);
    }
    Append(Out, S.Encoded);
  }
  return Out;
}

uint32_t SectionsAlignment(const std::vector<Section> &Sections) {
  uint32_t Alignment = 4;
  for (const Section &S : Sections) {
    Alignment = std::max(Alignment, S.DataAlignment);
  }
  return Alignment;
}

//
// Files.
//
namespace {

// The data-alignment codes of the file attributes: code N aligns to
// kAlignments[N].
constexpr uint32_t kAlignments[8] = {8, 16, 128, 512, 1024, 4096, 32768, 65536};

// Accepts only the exact table values; FileAlignment rounds a size up to one of them first.
unsigned AlignmentCode(uint32_t Alignment) {
  for (unsigned Code = 0; Code < 8; ++Code) {
    if (kAlignments[Code] == Alignment) {
      return Code;
    }
  }
  throw Error("no file alignment code for " + std::to_string(Alignment));
}

// With erase polarity 1 the state bits are stored inverted, as erased flash reads as ones.
uint8_t StoredState(uint8_t State, bool ErasePolarity) { return ErasePolarity ? uint8_t(~State) : State; }

}  // namespace

// Rounds up to the next size that has a code: 4 becomes 8, and 32 becomes 128 because the table
// has no step between 16 and 128.
uint32_t FileAlignment(uint32_t Alignment) {
  for (uint32_t Candidate : kAlignments) {
    if (Candidate >= Alignment) {
      return Candidate;
    }
  }
  throw Error("a file alignment of " + std::to_string(Alignment) + " bytes is more than the 64 KiB files can ask for");
}

// The sections are placed relative to the start of the file's data, so their alignment holds in
// the volume only if that start has the largest alignment among them.
File SectionFile(const Guid &Name, uint8_t Type, const std::vector<Section> &Sections) {
  File F;
  F.Name = Name;
  F.Type = Type;
  F.Data = JoinSections(Sections);
  F.Alignment = FileAlignment(SectionsAlignment(Sections));
  return F;
}

Bytes EncodeFile(const File &F, bool ErasePolarity, bool Ffs3) {
  uint32_t Alignment = FileAlignment(F.Alignment);
  // Decided with the 24-byte header: 0xFFFFE7 data bytes still fit the 24-bit size, one more needs
  // the large header.
  bool Large = 24 + F.Data.size() > kMaxSize24;
  if (Large && !Ffs3) {
    throw Error("file " + F.Name.ToString() + " is " + std::to_string(24 + F.Data.size()) +
                " bytes: a file over 16 MiB needs the large header of an FFS3 volume");
  }
  size_t HeaderSize = Large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  Bytes Out(HeaderSize, 0);
  std::memcpy(Out.data(), F.Name.Bytes.data(), 16);
  Out[18] = F.Type;
  uint8_t Attributes = uint8_t(AlignmentCode(Alignment) << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT);
  if (F.Fixed) {
    Attributes |= FFS_ATTRIB_FIXED;
  }
  if (F.Checksum) {
    Attributes |= FFS_ATTRIB_CHECKSUM;
  }
  if (Large) {
    Attributes |= FFS_ATTRIB_LARGE_FILE;
    // The large form has its size in the 64-bit field after the common header and leaves the
    // 24-bit size at zero.
    Put64(Out.data() + 24, HeaderSize + F.Data.size());
  } else {
    Put24(Out.data() + 20, uint32_t(HeaderSize + F.Data.size()));
  }
  Out[19] = Attributes;
  // The header checksum counts State and the file checksum as 0.
  Out[16] = uint8_t(0x100 - Sum8(Out));
  Out[17] = F.Checksum ? uint8_t(0x100 - Sum8(F.Data)) : FFS_FIXED_CHECKSUM;
  // State and the file checksum are filled in only after the header sum, which must see them as
  // zero. The data follows later still, because that sum runs over all of Out.
  Out[23] = StoredState(F.State, ErasePolarity);
  Append(Out, F.Data);
  return Out;
}

// The list is the GUIDs back to back in one raw section, in the order given, with no count or end
// mark.
File AprioriFile(const std::vector<Guid> &Names) {
  Bytes List;
  for (const Guid &Name : Names) {
    Append(List, Name.Bytes);
  }
  File F = SectionFile(Guid::FromEfi(kAprioriEfi), EFI_FV_FILETYPE_FREEFORM, {RawSection(List)});
  return F;
}

//
// Volumes.
//
namespace {

// What the volume needs to know of an encoded file.
struct EncodedFileInfo {
  uint64_t Size;
  uint32_t HeaderSize;
  uint32_t Alignment;
};

// Takes apart a file that is already encoded and checks it before BuildVolume places it. Index
// counts from 0 and is shown from 1 in messages.
EncodedFileInfo ReadEncodedFile(const Bytes &Encoded, bool ErasePolarity, size_t Index) {
  std::string Which = "file " + std::to_string(Index + 1);
  if (Encoded.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    throw Error(Which + " is shorter than a file header");
  }
  EncodedFileInfo Info;
  uint8_t Attributes = Encoded[19];
  bool Large = (Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  Info.HeaderSize = Large ? 32 : 24;
  if (Encoded.size() < Info.HeaderSize) {
    throw Error(Which + " is shorter than its large file header");
  }
  Info.Size = Large ? (uint64_t(Encoded[24]) | uint64_t(Encoded[25]) << 8 | uint64_t(Encoded[26]) << 16 |
                       uint64_t(Encoded[27]) << 24 | uint64_t(Encoded[28]) << 32 | uint64_t(Encoded[29]) << 40 |
                       uint64_t(Encoded[30]) << 48 | uint64_t(Encoded[31]) << 56)
                    : (uint64_t(Encoded[20]) | uint64_t(Encoded[21]) << 8 | uint64_t(Encoded[22]) << 16);
  // The placement relies on the size in the header. Were it different from the real length, a
  // reader walking the volume would look for the next file at the wrong offset.
  if (Info.Size != Encoded.size()) {
    throw Error(Which + " says it is " + std::to_string(Info.Size) + " bytes but is " +
                std::to_string(Encoded.size()));
  }
  Info.Alignment = kAlignments[(Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT];
  // Written for the other polarity, the state would read as its complement.
  uint8_t State = ErasePolarity ? uint8_t(~Encoded[23]) : Encoded[23];
  if ((State & EFI_FILE_HEADER_CONSTRUCTION) == 0) {
    throw Error(Which + " was written for the other erase polarity");
  }
  return Info;
}

// A pad file of Size bytes (at least a header) filled with the erase byte;
// with Contents, those bytes first.
Bytes PadFile(uint64_t Size, bool ErasePolarity, std::span<const uint8_t> Contents = {}) {
  File Pad;
  Pad.Name.Bytes.fill(0xFF);
  Pad.Type = EFI_FV_FILETYPE_FFS_PAD;
  Pad.Checksum = false;
  // Size includes the header and must not be less than it, or the subtraction wraps. Contents must
  // fit into what remains.
  Pad.Data.assign(Size - sizeof(EFI_FFS_FILE_HEADER), ErasePolarity ? 0xFF : 0x00);
  std::copy(Contents.begin(), Contents.end(), Pad.Data.begin());
  return EncodeFile(Pad, ErasePolarity, false);
}

}  // namespace

// Encodes the files with the volume's polarity and file system, then leaves the layout and the
// remaining checks to the overload below.
Bytes BuildVolume(const Volume &V, std::vector<uint64_t> *FileDataOffsets) {
  bool Ffs3 = V.FileSystem == kFfs3;
  std::vector<Bytes> Encoded;
  Encoded.reserve(V.Files.size());
  for (const File &F : V.Files) {
    Encoded.push_back(EncodeFile(F, V.ErasePolarity, Ffs3));
  }
  return BuildVolume(V, Encoded, FileDataOffsets);
}

// Uses only EncodedFiles, not V.Files, for the contents. All files are examined before the header
// is written, because the volume's alignment depends on them.
Bytes BuildVolume(const Volume &V, const std::vector<Bytes> &EncodedFiles, std::vector<uint64_t> *FileDataOffsets) {
  if (V.FileSystem != kFfs2 && V.FileSystem != kFfs3) {
    throw Error("file system " + V.FileSystem.ToString() + " is neither FFS2 nor FFS3");
  }
  bool Ffs3 = V.FileSystem == kFfs3;
  // The block count must also fit the 32-bit field of the block map. BlockSize is tested first, so
  // the divisions never see zero.
  if (V.BlockSize == 0 || V.Size == 0 || V.Size % V.BlockSize != 0 || V.Size / V.BlockSize > 0xFFFFFFFFu) {
    throw Error("a volume of " + std::to_string(V.Size) + " bytes is not a whole number of " +
                std::to_string(V.BlockSize) + "-byte blocks");
  }
  if (!IsPowerOfTwo(V.Alignment) || V.Alignment > (1u << 31)) {
    throw Error("a volume alignment must be a power of two, not " + std::to_string(V.Alignment));
  }
  uint8_t Erase = V.ErasePolarity ? 0xFF : 0x00;

  std::vector<EncodedFileInfo> Infos;
  uint64_t Alignment = std::max<uint64_t>(V.Alignment, 8);
  for (size_t I = 0; I < EncodedFiles.size(); ++I) {
    Infos.push_back(ReadEncodedFile(EncodedFiles[I], V.ErasePolarity, I));
    if (Infos.back().HeaderSize == 32 && !Ffs3) {
      throw Error("file " + std::to_string(I + 1) + " has a large header, which only an FFS3 volume holds");
    }
    // File data is aligned relative to the start of the volume, so the volume itself has to be
    // aligned at least as strictly as its most demanding file.
    Alignment = std::max<uint64_t>(Alignment, Infos.back().Alignment);
  }

  // Header and block map: one run of blocks and the closing zero entry.
  constexpr size_t kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY);
  Bytes Image;
  Image.reserve(V.Size);
  Image.resize(kHeaderLength, 0);
  std::memcpy(Image.data() + 16, V.FileSystem.Bytes.data(), 16);
  Put64(Image.data() + 32, V.Size);
  Put32(Image.data() + 40, EFI_FVH_SIGNATURE);
  // The caller's alignment and polarity bits are replaced, so they cannot disagree with the values
  // used for the layout.
  uint32_t Attributes = V.Attributes & ~(EFI_FVB2_ALIGNMENT | EFI_FVB2_ERASE_POLARITY);
  Attributes |= uint32_t(Log2(Alignment)) << EFI_FVB2_ALIGNMENT_SHIFT;
  if (V.ErasePolarity) {
    Attributes |= EFI_FVB2_ERASE_POLARITY;
  }
  Put32(Image.data() + 44, Attributes);
  Put16(Image.data() + 48, uint16_t(kHeaderLength));
  Image[55] = EFI_FVH_REVISION;
  Put32(Image.data() + 56, uint32_t(V.Size / V.BlockSize));
  Put32(Image.data() + 60, V.BlockSize);

  // The extended header lies inside a pad file, so that a walk from the end
  // of the header and one from the end of the extended header both work.
  if (V.Name) {
    uint8_t Ext[sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)];
    std::memcpy(Ext, V.Name->Bytes.data(), 16);
    Put32(Ext + 16, sizeof Ext);
    // The extended header starts behind the pad file's own header: with 72 bytes of volume header
    // and 24 of file header the offset is 96.
    Put16(Image.data() + 52, uint16_t(Image.size() + sizeof(EFI_FFS_FILE_HEADER)));
    Append(Image, PadFile(sizeof(EFI_FFS_FILE_HEADER) + sizeof Ext, V.ErasePolarity, Ext));
  }

  for (size_t I = 0; I < EncodedFiles.size(); ++I) {
    const EncodedFileInfo &Info = Infos[I];
    Image.resize(AlignUp(Image.size(), 8), Erase);
    // What gets aligned is the file's data, not its header, so the header size is counted in.
    uint64_t Misplaced = (Image.size() + Info.HeaderSize) % Info.Alignment;
    if (Misplaced != 0) {
      uint64_t Pad = Info.Alignment - Misplaced;
      // A pad file cannot be smaller than its header. At offset 80 with a 24-byte header and
      // alignment 16 the distance is 8, too short, so it grows to 24 and the data lands on 128.
      while (Pad < sizeof(EFI_FFS_FILE_HEADER)) {
        Pad += Info.Alignment;
      }
      if (Image.size() + Pad > V.Size) {
        throw Error("volume full: the pad file that aligns file " + std::to_string(I + 1) +
                    " does not fit the " + std::to_string(V.Size) + "-byte volume");
      }
      Append(Image, PadFile(Pad, V.ErasePolarity));
    }
    if (Image.size() + Info.Size > V.Size) {
      throw Error("volume full: file " + std::to_string(I + 1) + " (" + std::to_string(Info.Size) +
                  " bytes) does not fit the " + std::to_string(V.Size) + "-byte volume at offset " +
                  std::to_string(Image.size()));
    }
    if (FileDataOffsets != nullptr) {
      // Counted from the start of the volume, one entry per file in the order given; pad files are
      // left out.
      FileDataOffsets->push_back(Image.size() + Info.HeaderSize);
    }
    Append(Image, EncodedFiles[I]);
  }
  // The loop checks the files it places, but with no files the header and the name's pad file
  // alone may exceed the volume. The resize below would then cut them off without an error.
  if (Image.size() > V.Size) {
    throw Error("volume full: the files need " + std::to_string(Image.size()) + " of " + std::to_string(V.Size) +
                " bytes");
  }
  Image.resize(V.Size, Erase);
  // The last write to the header, since the sum covers all of it, including the extended header
  // offset set above. The checksum field is still zero here, so afterwards the header's 16-bit
  // words add up to zero.
  Put16(Image.data() + 50, uint16_t(0x10000 - Sum16(std::span(Image).first(kHeaderLength))));
  return Image;
}

}  // namespace fvwriter
