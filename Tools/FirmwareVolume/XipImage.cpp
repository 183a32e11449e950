// The PE32+ post-processor (see XipImage.h).
#include "XipImage.h"

#include <cstdio>
#include <cstring>

namespace fvwriter {

namespace {

// These helpers do not check bounds: callers must have compared the offset with the size of the
// data first.
uint16_t Get16(std::span<const uint8_t> D, uint64_t At) { return uint16_t(D[At] | D[At + 1] << 8); }
uint32_t Get32(std::span<const uint8_t> D, uint64_t At) { return Get16(D, At) | uint32_t(Get16(D, At + 2)) << 16; }
uint64_t Get64(std::span<const uint8_t> D, uint64_t At) { return Get32(D, At) | uint64_t(Get32(D, At + 4)) << 32; }
void Set16(Bytes &D, uint64_t At, uint16_t V) { D[At] = uint8_t(V), D[At + 1] = uint8_t(V >> 8); }
void Set32(Bytes &D, uint64_t At, uint32_t V) { Set16(D, At, uint16_t(V)), Set16(D, At + 2, uint16_t(V >> 16)); }
void Set64(Bytes &D, uint64_t At, uint64_t V) { Set32(D, At, uint32_t(V)), Set32(D, At + 4, uint32_t(V >> 32)); }

// 24 characters are enough for 0x, 16 digits and the terminator, 19 in all.
std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

constexpr uint16_t kMachineX64 = 0x8664;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kRelocsStripped = 0x0001;
// Indices into the data directories. One may be used only when DirectoryCount is greater than it,
// as an image may have fewer than 16.
constexpr unsigned kDirectoryCertificate = 4, kDirectoryRelocation = 5, kDirectoryDebug = 6;
constexpr uint32_t kTeHeaderSize = 40;

// Where the parts of a PE32+ image's headers lie, checked against the file.
struct PeLayout {
  uint64_t Coff;       // the COFF file header
  uint64_t Optional;   // the optional header
  // Also the number of header bytes that MakeXipTe strips, since a TE file keeps everything from
  // the section table on.
  uint64_t Sections;   // the section table
  uint16_t SectionCount;
  uint32_t SectionAlignment;
  uint32_t SizeOfImage;
  uint32_t DirectoryCount;
};

// The checks are ordered so that each field is read only after the file is known to reach that
// far. MakeXipPe and MakeXipTe rely on the result and do not repeat these checks.
PeLayout ReadLayout(std::span<const uint8_t> Pe) {
  if (Pe.size() < 0x40 || Pe[0] != 'M' || Pe[1] != 'Z') {
    throw Error("not a PE image: no MZ header");
  }
  PeLayout L{};
  uint32_t NewHeader = Get32(Pe, 0x3C);
  // The sum is taken in 64 bits so that a header offset near 4 GiB cannot wrap to a small number.
  // The 24 bytes are the signature and the COFF header.
  if (uint64_t(NewHeader) + 24 > Pe.size() || std::memcmp(&Pe[NewHeader], "PE\0\0", 4) != 0) {
    throw Error("not a PE image: no PE signature");
  }
  L.Coff = NewHeader + 4;
  if (Get16(Pe, L.Coff) != kMachineX64) {
    throw Error("not an x64 image");
  }
  L.SectionCount = Get16(Pe, L.Coff + 2);
  uint16_t OptionalSize = Get16(Pe, L.Coff + 16);
  L.Optional = L.Coff + 20;
  L.Sections = L.Optional + OptionalSize;
  // 112 bytes is the fixed part of a PE32+ optional header, before its directories; having it
  // covers every fixed field read later.
  if (OptionalSize < 112 || L.Sections + uint64_t(L.SectionCount) * 40 > Pe.size()) {
    throw Error("the optional header or the section table runs past the file");
  }
  if (Get16(Pe, L.Optional) != kPe32PlusMagic) {
    throw Error("not a PE32+ image");
  }
  L.SectionAlignment = Get32(Pe, L.Optional + 32);
  L.SizeOfImage = Get32(Pe, L.Optional + 56);
  L.DirectoryCount = Get32(Pe, L.Optional + 108);
  // All 16 directories need 112 + 16 * 8 = 240 bytes.
  if (L.DirectoryCount > 16 || 112 + uint64_t(L.DirectoryCount) * 8 > OptionalSize) {
    throw Error("the data directories run past the optional header");
  }
  // MakeXipPe rounds sizes up with a bit mask, which works only for a power of two.
  if (L.SectionAlignment < 32 || (L.SectionAlignment & (L.SectionAlignment - 1)) != 0) {
    throw Error("section alignment " + std::to_string(L.SectionAlignment) + " is not a power of two of at least 32");
  }
  // The limit of 1 GiB bounds the buffer that MakeXipPe allocates from this field.
  if (L.SizeOfImage == 0 || L.SizeOfImage % L.SectionAlignment != 0 || L.SizeOfImage > (1u << 30)) {
    throw Error("image size " + std::to_string(L.SizeOfImage) + " is not a whole number of sections");
  }
  return L;
}

// Index must be below L.DirectoryCount. Index 5 lies 152 bytes into the optional header; the RVA
// comes first, the size 4 bytes later.
uint64_t DirectoryAt(const PeLayout &L, unsigned Index) { return L.Optional + 112 + uint64_t(Index) * 8; }

}  // namespace

// Everything is checked and copied first, then patched in the copy: after the sections are in
// place an RVA is also an offset into Out, and the debug and relocation steps depend on that.
Bytes MakeXipPe(std::span<const uint8_t> Pe, uint64_t Address) {
  PeLayout L = ReadLayout(Pe);
  if (Address % L.SectionAlignment != 0) {
    throw Error("address " + Hex(Address) + " is not a multiple of the section alignment " +
                std::to_string(L.SectionAlignment));
  }
  if (Get16(Pe, L.Coff + 18) & kRelocsStripped) {
    throw Error("the image's relocations were stripped, so it cannot be rebased or moved again");
  }
  if (L.DirectoryCount > kDirectoryCertificate && Get32(Pe, DirectoryAt(L, kDirectoryCertificate) + 4) != 0) {
    throw Error("a signed image would lose its signature: its certificate table lies outside the memory image");
  }

  // Headers, then each section's raw data at its virtual address; the rest
  // of each section stays zero.
  uint32_t SizeOfHeaders = Get32(Pe, L.Optional + 60);
  // Starting from the image size lets an image without sections pass the header check below.
  uint64_t FirstSection = L.SizeOfImage;
  for (unsigned I = 0; I < L.SectionCount; ++I) {
    FirstSection = std::min<uint64_t>(FirstSection, Get32(Pe, L.Sections + I * 40 + 12));
  }
  // Headers that reached into the first section would be overwritten by its data, and the section
  // table is still patched in the loop below.
  if (SizeOfHeaders > Pe.size() || SizeOfHeaders > FirstSection || L.Sections + L.SectionCount * 40u > FirstSection) {
    throw Error("the headers overlap the first section");
  }
  Bytes Out(L.SizeOfImage, 0);
  std::memcpy(Out.data(), Pe.data(), SizeOfHeaders);
  for (unsigned I = 0; I < L.SectionCount; ++I) {
    uint64_t Header = L.Sections + I * 40;
    uint32_t VirtualSize = Get32(Pe, Header + 8), VirtualAddress = Get32(Pe, Header + 12);
    uint32_t RawSize = Get32(Pe, Header + 16), RawPointer = Get32(Pe, Header + 20);
    // A virtual size of 0 means that the raw size counts.
    uint64_t Span = VirtualSize ? VirtualSize : RawSize;
    // File padding past the virtual size is dropped. With virtual size 0x1234 and raw size 0x1400,
    // 0x1234 bytes are copied, and at alignment 0x1000 the recorded size becomes 0x2000.
    uint64_t Copy = std::min<uint64_t>(Span, RawSize);
    if (VirtualAddress % L.SectionAlignment != 0 || uint64_t(VirtualAddress) + Span > L.SizeOfImage ||
        uint64_t(RawPointer) + Copy > Pe.size()) {
      throw Error("section " + std::to_string(I + 1) + " lies outside the image or the file");
    }
    std::memcpy(Out.data() + VirtualAddress, Pe.data() + RawPointer, Copy);
    // Rounding up cannot pass the end of the image, because the section's address and SizeOfImage
    // are both multiples of the alignment.
    uint64_t Aligned = (Span + L.SectionAlignment - 1) & ~uint64_t(L.SectionAlignment - 1);
    Set32(Out, Header + 16, uint32_t(Aligned));
    // Every section lies at its address in the laid-out image, zero-filled
    // past its file bytes (a section of zeros only, too, so that the loader
    // finds it in place).
    Set32(Out, Header + 20, VirtualAddress);
    Set32(Out, Header + 24, 0);  // no COFF relocations or line numbers in an image
    Set32(Out, Header + 28, 0);
  }
  Set32(Out, L.Optional + 36, L.SectionAlignment);  // file alignment = section alignment
  Set32(Out, L.Optional + 60, uint32_t(FirstSection));
  Set32(Out, L.Optional + 64, 0);                   // the checksum no longer describes the file
  Set32(Out, L.Coff + 8, 0);                        // no symbol table
  Set32(Out, L.Coff + 12, 0);

  // Debug directory entries point at their data by file offset too.
  if (L.DirectoryCount > kDirectoryDebug) {
    uint32_t Rva = Get32(Out, DirectoryAt(L, kDirectoryDebug)), Size = Get32(Out, DirectoryAt(L, kDirectoryDebug) + 4);
    if (uint64_t(Rva) + Size > L.SizeOfImage) {
      throw Error("the debug directory lies outside the image");
    }
    for (uint64_t Entry = Rva; Entry + 28 <= uint64_t(Rva) + Size; Entry += 28) {
      // Byte 20 of an entry is the data's RVA and byte 24 its file offset, which are now the same
      // number.
      Set32(Out, Entry + 24, Get32(Out, Entry + 20));
    }
  }

  // Rebase: every absolute address moves by the distance to Address.
  uint64_t OldBase = Get64(Out, L.Optional + 24);
  // Unsigned arithmetic wraps, so a move to a lower address works as well: adding the wrapped
  // Delta subtracts the distance.
  uint64_t Delta = Address - OldBase;
  if (L.DirectoryCount > kDirectoryRelocation) {
    uint32_t Rva = Get32(Out, DirectoryAt(L, kDirectoryRelocation));
    uint32_t Size = Get32(Out, DirectoryAt(L, kDirectoryRelocation) + 4);
    if (uint64_t(Rva) + Size > L.SizeOfImage) {
      throw Error("the relocation directory lies outside the image");
    }
    for (uint64_t Block = Rva; Block < uint64_t(Rva) + Size;) {
      if (Block + 8 > uint64_t(Rva) + Size) {
        throw Error("a relocation block header runs past the directory");
      }
      uint32_t Page = Get32(Out, Block), BlockSize = Get32(Out, Block + 4);
      // A size below 8 could leave Block where it is, and an odd one would split the last 2-byte
      // entry.
      if (BlockSize < 8 || BlockSize % 2 != 0 || Block + BlockSize > uint64_t(Rva) + Size) {
        throw Error("relocation block at " + Hex(Block) + " has size " + std::to_string(BlockSize));
      }
      for (uint64_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
        uint16_t Value = Get16(Out, Entry);
        uint64_t Target = uint64_t(Page) + (Value & 0xFFF);
        switch (Value >> 12) {
          case 0:  // padding
            break;
          case 3:  // HIGHLOW
            if (Target + 4 > L.SizeOfImage) {
              throw Error("a relocation points outside the image");
            }
            // Only the low 32 bits of the sum are kept, as the field is 4 bytes wide.
            Set32(Out, Target, uint32_t(Get32(Out, Target) + Delta));
            break;
          case 10:  // DIR64
            if (Target + 8 > L.SizeOfImage) {
              throw Error("a relocation points outside the image");
            }
            Set64(Out, Target, Get64(Out, Target) + Delta);
            break;
          default:
            throw Error("relocation type " + std::to_string(Value >> 12) + " cannot be applied");
        }
      }
      Block += BlockSize;
    }
  }
  // With the new base recorded, a further MakeXipPe on the result measures its distance from here.
  Set64(Out, L.Optional + 24, Address);
  return Out;
}

TePlacement TePlacementOf(std::span<const uint8_t> Pe) {
  PeLayout L = ReadLayout(Pe);
  // The TE header's first byte stands where the original file's byte at
  // (stripped size - 40) stood, and the image base must keep its alignment.
  uint64_t Stripped = L.Sections;
  // With the section table at 384 and alignment 4096, Offset is 344. The subtraction cannot go
  // below zero, since ReadLayout demands at least 136 bytes before the section table.
  return TePlacement{L.SectionAlignment, uint32_t((Stripped - kTeHeaderSize) % L.SectionAlignment)};
}

Bytes MakeXipTe(std::span<const uint8_t> Pe, uint64_t Address) {
  PeLayout L = ReadLayout(Pe);
  uint64_t Stripped = L.Sections;
  // The TE header keeps the stripped size in 16 bits.
  if (Stripped > 0xFFFF) {
    throw Error("the headers are too large for a TE image");
  }
  TePlacement Place = TePlacementOf(Pe);
  if (Address % Place.Alignment != Place.Offset) {
    throw Error("a TE image of this image must start at an address that is " + std::to_string(Place.Offset) +
                " modulo " + std::to_string(Place.Alignment));
  }
  // The address RVA 0 would have if the headers were still there. The check above makes it a
  // multiple of the section alignment, as MakeXipPe requires: 0x825158 - 344 = 0x825000.
  uint64_t Base = Address - (Stripped - kTeHeaderSize);
  Bytes Xip = MakeXipPe(Pe, Base);
  uint16_t Subsystem = Get16(Xip, L.Optional + 68);
  // Both values get a single byte in the TE header.
  if (L.SectionCount > 0xFF || Subsystem > 0xFF) {
    throw Error("the image has too many sections or a subsystem a TE header cannot hold");
  }
  Bytes Out(kTeHeaderSize, 0);
  Set16(Out, 0, 0x5A56);  // "VZ"
  Set16(Out, 2, kMachineX64);
  Out[4] = uint8_t(L.SectionCount);
  Out[5] = uint8_t(Subsystem);
  // Readers need this to find anything: RVA R lies at file offset R - Stripped + 40.
  Set16(Out, 6, uint16_t(Stripped));
  Set32(Out, 8, Get32(Xip, L.Optional + 16));   // entry point
  Set32(Out, 12, Get32(Xip, L.Optional + 20));  // base of code
  Set64(Out, 16, Base);
  // The TE header has room for two directories, relocation at byte 24 and debug at 32. One that
  // the image lacks stays zero.
  for (unsigned I = 0; I < 2; ++I) {
    unsigned Directory = I == 0 ? kDirectoryRelocation : kDirectoryDebug;
    if (L.DirectoryCount > Directory) {
      Set32(Out, 24 + I * 8, Get32(Xip, DirectoryAt(L, Directory)));
      Set32(Out, 28 + I * 8, Get32(Xip, DirectoryAt(L, Directory) + 4));
    }
  }
  // The copy starts at the section table, so the section headers directly follow the 40-byte TE
  // header. Their raw pointers are left as offsets in the unstripped image.
  Out.insert(Out.end(), Xip.begin() + std::ptrdiff_t(Stripped), Xip.end());
  return Out;
}

}  // namespace fvwriter
