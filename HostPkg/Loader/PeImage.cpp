// Reading and checking the headers and base relocations of PE32+ images.
#include "PeImage.h"

#include <cstdio>
#include <cstring>

namespace host::pe {
namespace {

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kFileHeaderSize = 20;
// The data directories start at this offset, right behind their four-byte count at offset 108.
constexpr size_t kOptionalHeaderFixedSize = 112;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kMaxDirectories = 16;
constexpr uint16_t kMaxSections = 96;

// Copies the bytes because a field may lie at an unaligned offset. Nothing is checked here: the
// caller must already know that Offset + sizeof(T) lies within Bytes.
template <typename T>
T Read(std::span<const uint8_t> Bytes, size_t Offset) {
  T Value;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
  return Value;
}

bool Fail(std::string *Error, std::string Text) {
  if (Error != nullptr) {
    *Error = std::move(Text);
  }
  return false;
}

// Value - 1 flips the lowest set bit and those below it, so only a single-bit value gives zero:
// 0x1000 & 0xFFF is 0, while 0x1800 & 0x17FF is 0x1000. Zero needs its own test.
bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// Offset + Size <= Limit, without overflow.
bool Fits(uint64_t Offset, uint64_t Size, uint64_t Limit) { return Offset <= Limit && Size <= Limit - Offset; }

// Reads Count section headers without checking the table's range, which ParseHeaders has done
// before the call. On failure the sections accepted so far stay in Out.
bool ParseSections(std::span<const uint8_t> File, size_t TableOffset, uint16_t Count, Headers *Out,
                   std::string *Error) {
  // Starting at the header size keeps the first section off the headers, which LayOutInto copies
  // to the front of the image.
  uint64_t End = Out->SizeOfHeaders;
  for (uint16_t Index = 0; Index < Count; Index++) {
    size_t At = TableOffset + Index * kSectionHeaderSize;
    Section S;
    // A name that fills all eight bytes has no terminator in the file; the ninth byte supplies it.
    char Name[9] = {};
    std::memcpy(Name, File.data() + At, 8);
    S.Name = Name;
    S.VirtualSize = Read<uint32_t>(File, At + 8);
    S.VirtualAddress = Read<uint32_t>(File, At + 12);
    S.RawSize = Read<uint32_t>(File, At + 16);
    S.RawOffset = Read<uint32_t>(File, At + 20);
    S.Characteristics = Read<uint32_t>(File, At + 36);
    std::string Which = "section " + std::to_string(Index + 1) + " (" + S.Name + ")";
    // Firmware loaders take a section at an address that is no multiple of
    // the section alignment (toolchains that append a section put it there),
    // as long as the sections ascend without overlapping.
    if (S.VirtualAddress < End) {
      return Fail(Error, Which + " at " + Hex(S.VirtualAddress) + " overlaps the headers or the section before it");
    }
    if (!Fits(S.VirtualAddress, S.Extent(), Out->SizeOfImage)) {
      return Fail(Error, Which + " ends past the image size " + Hex(Out->SizeOfImage));
    }
    // A section without raw data may carry any file offset.
    if (S.RawSize != 0 && !Fits(S.RawOffset, S.RawSize, File.size())) {
      return Fail(Error, Which + " raw data at file offset " + Hex(S.RawOffset) + " size " + Hex(S.RawSize) +
                             " lies outside the file (" + Hex(File.size()) + " bytes)");
    }
    // Gaps between sections are accepted, overlaps are not: a section at 0x1000 with an extent of
    // 0x234 lets the next one start at 0x1234 or later.
    End = static_cast<uint64_t>(S.VirtualAddress) + S.Extent();
    Out->Sections.push_back(std::move(S));
  }
  return true;
}

// Checks only where the directories lie, not what they contain. An empty one is skipped whatever
// its address.
bool CheckDirectories(std::span<const uint8_t> File, const Headers &Image, std::string *Error) {
  for (unsigned Index = 0; Index < Image.Directories.size(); Index++) {
    const Directory &D = Image.Directories[Index];
    if (D.Size == 0) {
      continue;
    }
    // The certificate table is the one directory addressed by file offset.
    uint64_t Limit = Index == kDirectoryCertificate ? File.size() : Image.SizeOfImage;
    if (!Fits(D.Rva, D.Size, Limit)) {
      return Fail(Error, "data directory " + std::to_string(Index) + " at " + Hex(D.Rva) + " size " + Hex(D.Size) +
                             " lies outside the " + (Index == kDirectoryCertificate ? "file" : "image"));
    }
  }
  return true;
}

// Either flag, execute or code, makes a section eligible. The address is compared before the
// subtraction, which would otherwise wrap for an entry point below the section. Entry point 0 is
// refused too, since every section starts behind the headers.
bool CheckEntryPoint(const Headers &Image, std::string *Error) {
  for (const Section &S : Image.Sections) {
    if ((S.Characteristics & (kSectionExecute | kSectionCode)) != 0 && Image.EntryPoint >= S.VirtualAddress &&
        Image.EntryPoint - S.VirtualAddress < S.Extent()) {
      return true;
    }
  }
  return Fail(Error, "entry point " + Hex(Image.EntryPoint) + " is not inside a code section");
}

}  // namespace

// The longest result takes 19 bytes: "0x", 16 digits and the terminator.
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// Each group of fields is read only after a check that the file holds it, so the order of the
// steps matters. Out is reset first and may be partly filled after a failure; use it only when
// this returns true. LayOutInto relies on the ranges checked here.
bool ParseHeaders(std::span<const uint8_t> File, Headers *Out, std::string *Error) {
  *Out = Headers{};
  if (File.size() < kDosHeaderSize || File[0] != 'M' || File[1] != 'Z') {
    return Fail(Error, "not a PE image: no MZ header");
  }
  uint32_t PeOffset = Read<uint32_t>(File, 0x3C);
  // The signature and the file header take 24 bytes: in a file of 200 bytes offset 176 still
  // passes and 177 fails.
  if (!Fits(PeOffset, 4 + kFileHeaderSize, File.size())) {
    return Fail(Error, "truncated headers: the PE header offset " + Hex(PeOffset) + " lies past the end of the file");
  }
  if (std::memcmp(File.data() + PeOffset, "PE\0\0", 4) != 0) {
    return Fail(Error, "not a PE image: no PE signature at " + Hex(PeOffset));
  }
  size_t Coff = PeOffset + 4;
  Out->Machine = Read<uint16_t>(File, Coff);
  uint16_t SectionCount = Read<uint16_t>(File, Coff + 2);
  uint16_t OptionalSize = Read<uint16_t>(File, Coff + 16);
  Out->FileCharacteristics = Read<uint16_t>(File, Coff + 18);
  if (Out->Machine != kMachineAmd64) {
    return Fail(Error, "machine " + Hex(Out->Machine) + " is not AMD64 (0x8664)");
  }
  size_t Optional = Coff + kFileHeaderSize;
  // Two bytes are enough for the magic, which is judged before the full length, so that a PE32
  // image with its shorter header is refused for its format and not as truncated.
  if (OptionalSize < 2 || !Fits(Optional, OptionalSize, File.size())) {
    return Fail(Error, "truncated headers: the optional header does not fit in the file");
  }
  uint16_t Magic = Read<uint16_t>(File, Optional);
  if (Magic != kMagicPe32Plus) {
    return Fail(Error, "optional header magic " + Hex(Magic) + " is not PE32+ (0x20B)");
  }
  // From here on the fixed fields, up to the directory count, can be read.
  if (OptionalSize < kOptionalHeaderFixedSize) {
    return Fail(Error, "truncated headers: optional header of " + std::to_string(OptionalSize) + " bytes");
  }
  Out->EntryPoint = Read<uint32_t>(File, Optional + 16);
  Out->ImageBase = Read<uint64_t>(File, Optional + 24);
  Out->SectionAlignment = Read<uint32_t>(File, Optional + 32);
  Out->FileAlignment = Read<uint32_t>(File, Optional + 36);
  Out->SizeOfImage = Read<uint32_t>(File, Optional + 56);
  Out->SizeOfHeaders = Read<uint32_t>(File, Optional + 60);
  Out->Subsystem = Read<uint16_t>(File, Optional + 68);
  Out->DllCharacteristics = Read<uint16_t>(File, Optional + 70);
  uint32_t DirectoryCount = Read<uint32_t>(File, Optional + 108);
  // The count is limited first because 8 * DirectoryCount is a 32-bit product: 0x20000000 would
  // wrap to 0 and pass. The full 16 directories need an optional header of 112 + 128 = 240 bytes.
  if (DirectoryCount > kMaxDirectories || kOptionalHeaderFixedSize + 8 * DirectoryCount > OptionalSize) {
    return Fail(Error, std::to_string(DirectoryCount) + " data directories do not fit in an optional header of " +
                           std::to_string(OptionalSize) + " bytes");
  }
  for (uint32_t Index = 0; Index < DirectoryCount; Index++) {
    size_t At = Optional + kOptionalHeaderFixedSize + 8 * Index;
    Out->Directories.push_back({Read<uint32_t>(File, At), Read<uint32_t>(File, At + 4)});
  }
  if (!IsPowerOfTwo(Out->SectionAlignment) || !IsPowerOfTwo(Out->FileAlignment) ||
      Out->FileAlignment > Out->SectionAlignment) {
    return Fail(Error, "section alignment " + Hex(Out->SectionAlignment) + " and file alignment " +
                           Hex(Out->FileAlignment) + " are not powers of two with file <= section");
  }
  // The upper limit also bounds the memory that LayOut allocates.
  if (Out->SizeOfImage == 0 || Out->SizeOfImage > kMaxImageSize) {
    return Fail(Error, "image size " + Hex(Out->SizeOfImage) + " is zero or larger than " + Hex(kMaxImageSize));
  }
  // LayOutInto copies this many bytes out of the file and into the image, so both must hold them.
  if (Out->SizeOfHeaders > File.size() || Out->SizeOfHeaders > Out->SizeOfImage) {
    return Fail(Error, "truncated headers: header size " + Hex(Out->SizeOfHeaders) + " exceeds the file (" +
                           Hex(File.size()) + " bytes) or the image");
  }
  if (SectionCount == 0 || SectionCount > kMaxSections) {
    return Fail(Error, std::to_string(SectionCount) + " sections (1 to 96 expected)");
  }
  // The table follows the optional header at its stated size, which may be larger than the fields
  // read above.
  size_t Table = Optional + OptionalSize;
  // The header size is already known to lie within the file, so this also keeps the reads of
  // ParseSections inside it.
  if (!Fits(Table, static_cast<size_t>(SectionCount) * kSectionHeaderSize, Out->SizeOfHeaders)) {
    return Fail(Error, "truncated headers: the section table ends past the header size " + Hex(Out->SizeOfHeaders));
  }
  // The sections must be parsed first: CheckEntryPoint searches the list that ParseSections fills.
  return ParseSections(File, Table, SectionCount, Out, Error) && CheckDirectories(File, *Out, Error) &&
         CheckEntryPoint(*Out, Error);
}

// Image must come from a successful ParseHeaders of the same File, and Memory must have room for
// SizeOfImage bytes. Bytes that no header or raw data covers are left as they are, so the caller
// provides them zeroed.
void LayOutInto(std::span<const uint8_t> File, const Headers &Image, uint8_t *Memory) {
  std::memcpy(Memory, File.data(), Image.SizeOfHeaders);
  for (const Section &S : Image.Sections) {
    if (S.LoadedRawSize() != 0) {
      std::memcpy(Memory + S.VirtualAddress, File.data() + S.RawOffset, S.LoadedRawSize());
    }
  }
}

std::vector<uint8_t> LayOut(std::span<const uint8_t> File, const Headers &Image) {
  std::vector<uint8_t> Memory(Image.SizeOfImage, 0);
  LayOutInto(File, Image, Memory.data());
  return Memory;
}

// Image is the laid-out image, not the file, since the directory is found by its address in
// memory. Visit is called while the blocks are still being checked, so a failure may come after
// earlier entries were visited. An empty directory within the image succeeds without a call.
bool ForEachRelocation(std::span<const uint8_t> Image, const Headers &Headers,
                       const std::function<void(uint32_t Rva)> &Visit, std::string *Error) {
  Directory D = Headers.DirectoryAt(kDirectoryBaseRelocation);
  if (!Fits(D.Rva, D.Size, Image.size())) {
    return Fail(Error, "base relocation directory at " + Hex(D.Rva) + " lies outside the image");
  }
  uint64_t At = D.Rva;
  uint64_t End = static_cast<uint64_t>(D.Rva) + D.Size;
  while (At < End) {
    // A block starts with eight bytes, its page address and its size, which must be there before
    // they are read.
    if (End - At < 8) {
      return Fail(Error, "base relocation block at " + Hex(At) + " is cut short by the end of the directory");
    }
    uint32_t Page = Read<uint32_t>(Image, At);
    uint32_t BlockSize = Read<uint32_t>(Image, At + 4);
    // The minimum of 8 also makes the loop advance; a size of 0 would repeat the same block
    // forever. An even size leaves only whole two-byte entries.
    if (BlockSize < 8 || BlockSize % 2 != 0 || BlockSize > End - At) {
      return Fail(Error, "base relocation block at " + Hex(At) + " has a bad size " + Hex(BlockSize));
    }
    for (uint64_t Entry = At + 8; Entry < At + BlockSize; Entry += 2) {
      // The upper four bits are the type and the lower twelve the offset in the page: 0xA018 in
      // the block of page 0x2000 is type 10 at 0x2018. The sum is 64 bits wide so that a page near
      // 4 GiB cannot wrap.
      uint16_t Value = Read<uint16_t>(Image, Entry);
      uint16_t Type = Value >> 12;
      uint64_t Rva = static_cast<uint64_t>(Page) + (Value & 0xFFF);
      // Entries of this type only pad a block and name no place to change.
      if (Type == kRelocationAbsolute) {
        continue;
      }
      if (Type != kRelocationDir64) {
        return Fail(Error, "unsupported base relocation type " + std::to_string(Type) + " at " + Hex(Rva));
      }
      // The whole eight-byte field must lie in the image: with a size of 0x3000, 0x2FF8 passes and
      // 0x2FF9 fails. The address need not be aligned, so Visit must allow for that.
      if (!Fits(Rva, 8, Headers.SizeOfImage)) {
        return Fail(Error, "base relocation at " + Hex(Rva) + " reaches past the image size " +
                               Hex(Headers.SizeOfImage));
      }
      Visit(static_cast<uint32_t>(Rva));
    }
    At += BlockSize;
  }
  return true;
}

}  // namespace host::pe
