// Images laid out to run where they lie: every absolute address that the
// image's relocations name points inside the image at its new address, the
// sections lie at their virtual addresses in the file, and the bytes are the
// original's. Checked by a walk of the test's own, on the firmware build's
// images.
#include "ExpectRefusal.h"
#include "FvReader.h"
#include "FvWriter.h"
#include "Layout.h"
#include "XipImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace fvwriter;

namespace {

// Bytes are little-endian: 4D 5A reads as 0x5A4D. The at() calls throw on an offset past the end,
// so a malformed image ends the test with an exception instead of reading stray memory.
uint32_t U16(const Bytes &D, size_t At) { return uint32_t(D.at(At) | D.at(At + 1) << 8); }
uint32_t U32(const Bytes &D, size_t At) { return U16(D, At) | U16(D, At + 2) << 16; }
// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
uint64_t U64(const Bytes &D, size_t At) { return U32(D, At) | uint64_t(U32(D, At + 4)) << 32; }

// A file that cannot be opened gives empty Bytes, which REQUIRE_IMAGE turns into a skip.
Bytes Load(const std::string &Relative) {
  std::ifstream In(std::filesystem::path(FIRMWARE_BUILD_DIR) / Relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on with an empty image.
#define REQUIRE_IMAGE(Image)                                                                       \
  if ((Image).empty()) {                                                                           \
    GTEST_SKIP() << "firmware images not built in " FIRMWARE_BUILD_DIR " (cmake --preset firmware " \
                    "&& cmake --build --preset firmware)";                                         \
  }

// A section of an image: where it lies in memory (RVA) and where its bytes
// are in the file.
struct Piece {
  uint32_t Rva, VirtualSize, RawPointer, RawSize;
};

// The facts of a PE32+ or TE file that the checks need, read independently
// of the post-processor. Adjust maps a file offset for an RVA (R + Adjust).
struct Facts {
  uint64_t Base = 0;     // the address of RVA 0
  uint32_t SizeOfImage = 0;
  uint32_t RelocRva = 0, RelocSize = 0;
  int64_t Adjust = 0;    // file offset of RVA R is R + Adjust (XIP layouts)
  std::vector<Piece> Pieces;
};

// Adjust stays 0, which is right only for a laid-out image, where file offset and RVA agree.
// Offsets into an original file must go through OriginalOffset instead.
Facts ReadPe(const Bytes &D) {
  Facts F;
  // The 24 bytes skipped are the 4-byte PE signature and the 20-byte COFF header.
  size_t Pe = U32(D, 0x3C), Optional = Pe + 24;
  size_t Sections = Optional + U16(D, Pe + 20);
  F.Base = U64(D, Optional + 24);
  F.SizeOfImage = U32(D, Optional + 56);
  // The data directories of a PE32+ optional header start at byte 112 and take 8 bytes each; index
  // 5 is the base relocation directory, so its RVA is at 152 and its size at 156.
  F.RelocRva = U32(D, Optional + 112 + 5 * 8);
  F.RelocSize = U32(D, Optional + 112 + 5 * 8 + 4);
  for (unsigned I = 0; I < U16(D, Pe + 6); ++I) {
    size_t H = Sections + I * 40;
    // A section header stores the virtual size before the address and the raw size before the raw
    // pointer, so the reads are swapped to match the field order of Piece.
    F.Pieces.push_back({U32(D, H + 12), U32(D, H + 8), U32(D, H + 20), U32(D, H + 16)});
  }
  return F;
}

Facts ReadTe(const Bytes &D) {
  Facts F;
  // An EXPECT, because the ASSERT macros need a function that returns void.
  EXPECT_EQ(0x5A56u, U16(D, 0));
  uint32_t Stripped = U16(D, 6);
  // The TE header's 40 bytes replace the stripped ones. With 384 bytes stripped, Adjust is -344
  // and RVA 0x1000 is found at file offset 3752.
  F.Adjust = 40 - int64_t(Stripped);
  F.Base = U64(D, 16);
  F.RelocRva = U32(D, 24);
  F.RelocSize = U32(D, 28);
  for (unsigned I = 0; I < D[4]; ++I) {
    size_t H = 40 + I * 40;
    F.Pieces.push_back({U32(D, H + 12), U32(D, H + 8), U32(D, H + 20), U32(D, H + 16)});
    // A TE header has no image size, so the end of the furthest section stands in for it, not
    // rounded up to the section alignment.
    F.SizeOfImage = std::max(F.SizeOfImage, F.Pieces.back().Rva + F.Pieces.back().VirtualSize);
  }
  return F;
}

// Walks the relocations of an image laid out for execution in place and
// checks every target against [Low, High). Returns the RVAs of the DIR64
// words.
std::set<uint64_t> CheckRelocations(const Bytes &File, const Facts &F, uint64_t Low, uint64_t High) {
  std::set<uint64_t> Targets;
  // Block and Entry are RVAs throughout; Adjust is added only at the moment of reading, so one
  // walk serves both PE and TE files. A directory of size 0 gives an empty set, which the callers
  // count as a failure.
  for (uint64_t Block = F.RelocRva; Block < uint64_t(F.RelocRva) + F.RelocSize;) {
    uint32_t Page = U32(File, size_t(int64_t(Block) + F.Adjust));
    uint32_t Size = U32(File, size_t(int64_t(Block) + F.Adjust + 4));
    // The size includes the 8-byte block header. A size of 0 would keep the loop on the same block
    // for ever, so the walk gives up here.
    if (Size < 8) {
      ADD_FAILURE() << "relocation block of size " << Size;
      return Targets;
    }
    // Each 2-byte entry holds the type in its top 4 bits and the offset within the page in the low
    // 12. For page 0x2000, entry 0xA018 is type 10 at RVA 0x2018.
    for (uint64_t Entry = Block + 8; Entry < Block + Size; Entry += 2) {
      uint32_t Value = U16(File, size_t(int64_t(Entry) + F.Adjust));
      // Type 0 only pads a block and names no address.
      if ((Value >> 12) == 0) {
        continue;
      }
      EXPECT_EQ(10u, Value >> 12) << "an x64 image's relocations are DIR64";
      uint64_t Rva = uint64_t(Page) + (Value & 0xFFF);
      uint64_t Target = U64(File, size_t(int64_t(Rva) + F.Adjust));
      EXPECT_GE(Target, Low);
      EXPECT_LT(Target, High);
      // The set's order matters later: ExpectSameSections searches it for the nearest target at or
      // below an RVA.
      Targets.insert(Rva);
    }
    Block += Size;
  }
  return Targets;
}

// The original's file offset of an RVA inside its sections' raw data.
size_t OriginalOffset(const Facts &Before, uint64_t Rva) {
  for (const Piece &P : Before.Pieces) {
    if (Rva >= P.Rva && Rva < uint64_t(P.Rva) + std::min(P.VirtualSize, P.RawSize)) {
      return size_t(P.RawPointer + (Rva - P.Rva));
    }
  }
  ADD_FAILURE() << "RVA " << Rva << " has no raw data in the original";
  return 0;
}

// Every section lies at its RVA in the file and holds the original's bytes,
// except the relocated words, which point at the same RVA as before.
void ExpectSameSections(const Bytes &Original, const Bytes &Laid, const Facts &Before, const Facts &After,
                        const std::set<uint64_t> &Targets) {
  // Both lists are indexed together below, so a differing count has to stop the comparison here.
  ASSERT_EQ(Before.Pieces.size(), After.Pieces.size());
  for (size_t I = 0; I < Before.Pieces.size(); ++I) {
    const Piece &B = Before.Pieces[I], &A = After.Pieces[I];
    EXPECT_EQ(A.Rva, B.Rva);
    // This holds for TE files too: their section table is copied from the laid-out PE, so raw
    // pointers still count the stripped headers, and Adjust makes up the difference.
    EXPECT_EQ(A.RawPointer, A.Rva) << "file offset = memory offset";
    uint64_t Length = std::min(B.VirtualSize, B.RawSize);
    // The byte loop indexes Laid without a bounds check and relies on this assertion.
    ASSERT_LE(uint64_t(int64_t(A.Rva) + After.Adjust) + Length, Laid.size());
    for (uint64_t Rva = B.Rva; Rva < B.Rva + Length; ++Rva) {
      // upper_bound finds the first target beyond Rva, so the one before it is the last at or
      // below. A target at 0x2018 covers bytes 0x2018 to 0x201F; 0x2020 is compared again.
      auto Word = Targets.upper_bound(Rva);
      bool Relocated = Word != Targets.begin() && Rva < *std::prev(Word) + 8;
      if (!Relocated && Original[B.RawPointer + (Rva - B.Rva)] != Laid[size_t(int64_t(Rva) + After.Adjust)]) {
        ADD_FAILURE() << "byte at RVA " << Rva << " changed";
        // One changed byte is enough; going on could report thousands.
        return;
      }
    }
  }
  for (uint64_t Rva : Targets) {
    // Subtracting each image's own base leaves the RVA pointed at. A word 0x13010 with base
    // 0x10000 and a word 0x826010 with base 0x823000 both give 0x3010.
    EXPECT_EQ(U64(Original, OriginalOffset(Before, Rva)) - Before.Base,
              U64(Laid, size_t(int64_t(Rva) + After.Adjust)) - After.Base);
  }
}

// Paths are relative to FIRMWARE_BUILD_DIR. The TE and refusal tests take the entry at index 1, so
// the order counts.
const char *const kImages[] = {
    "ZuvazOda/Application/Shell/Shell.efi",
    "Tests/Images/GlobalsProbe/GlobalsProbe.efi",
};

TEST(XipImage, RebasedImagesPointOnlyInsideThemselvesAtTheirNewAddress) {
  for (const char *Name : kImages) {
    SCOPED_TRACE(Name);
    Bytes Original = Load(Name);
    REQUIRE_IMAGE(Original);
    Facts Before = ReadPe(Original);
    const uint64_t Address = 0x820000 + 0x3000;
    Bytes Laid = MakeXipPe(Original, Address);
    // With file offsets equal to RVAs, the file is exactly as long as the image in memory.
    ASSERT_EQ(Before.SizeOfImage, Laid.size());
    Facts After = ReadPe(Laid);
    EXPECT_EQ(Address, After.Base);
    std::set<uint64_t> Targets = CheckRelocations(Laid, After, Address, Address + After.SizeOfImage);
    // Without any target the range checks above would have passed without checking anything.
    EXPECT_FALSE(Targets.empty());
    ExpectSameSections(Original, Laid, Before, After, Targets);

    // The distribution's PE reader takes the result without a warning.
    auto Path = std::filesystem::temp_directory_path() / ("XipImageTest-" + std::to_string(getpid()) + ".efi");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command below opens the file.
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Laid.data()), std::streamsize(Laid.size()));
    std::string Command = "llvm-readobj --file-headers --sections --coff-basereloc '" + Path.string() + "' 2>&1 | grep -ci 'warning\\|error' > /dev/null";
    // The pipeline's status is that of grep, which is non-zero when no line mentions a warning or
    // an error.
    EXPECT_NE(0, std::system(Command.c_str())) << "llvm-readobj warns about " << Name;
    std::filesystem::remove(Path);
    // Offsets 36 and 32 of the optional header are the file and section alignments, which
    // MakeXipPe makes equal.
    EXPECT_EQ(U32(Laid, U32(Laid, 0x3C) + 24 + 36), U32(Laid, U32(Laid, 0x3C) + 24 + 32)) << "file alignment";

    // Rebasing again moves every target by the same distance.
    Bytes Again = MakeXipPe(Laid, 0x900000);
    CheckRelocations(Again, ReadPe(Again), 0x900000, 0x900000 + After.SizeOfImage);
  }
}

TEST(XipImage, TeImagesLieAtTheirAddressWithTheirSectionsAligned) {
  Bytes Original = Load(kImages[1]);
  REQUIRE_IMAGE(Original);
  TePlacement Place = TePlacementOf(Original);
  EXPECT_EQ(4096u, Place.Alignment);
  // If Offset is 344, the TE header goes to 0x825158 and the image base comes out at 0x825000.
  uint64_t Address = 0x820000 + 0x5000 + Place.Offset;
  Bytes Te = MakeXipTe(Original, Address);
  Facts After = ReadTe(Te);
  uint64_t Base = After.Base;
  EXPECT_EQ(0u, Base % 4096) << "sections keep their alignment in memory";
  // Bytes 6 and 7 hold the stripped size; the header starts that many bytes, less its own 40,
  // above the base.
  EXPECT_EQ(Address, Base + U16(Te, 6) - 40) << "the TE header lies at the address asked for";
  // The range starts at the base rather than at the TE header, because addresses in the image
  // count from RVA 0 even though the bytes there were stripped.
  std::set<uint64_t> Targets = CheckRelocations(Te, After, Base, Base + After.SizeOfImage);
  EXPECT_FALSE(Targets.empty());
  ExpectSameSections(Original, Te, ReadPe(Original), After, Targets);

  // In a volume, the TE section's data lands where the placement asks.
  Volume V{.Size = 0x10000,
           .Files = {SectionFile(Guid::Parse("E5E5E5E5-0000-4000-8000-000000000001"), EFI_FV_FILETYPE_PEIM,
                                 {TeSection(Te, Place.Alignment, Place.Offset)})}};
  std::vector<uint64_t> DataOffsets;
  Bytes Image = BuildVolume(V, &DataOffsets);
  fvreader::VolumeInfo Read;
  ASSERT_TRUE(fvreader::ReadVolume(Image, Read));
  const auto &Section = Read.Files.back().Sections.back();
  EXPECT_EQ(EFI_SECTION_TE, Section.Type);
  // Offsets count from the start of the volume, so the data is aligned in memory only if the
  // volume itself lies at a multiple of the alignment.
  EXPECT_EQ(Place.Offset, (Section.Offset + Section.HeaderSize) % Place.Alignment);
}

TEST(XipImage, ImagesThatCannotRunInPlaceAreRefused) {
  Bytes Original = Load(kImages[1]);
  REQUIRE_IMAGE(Original);
  // Each text is a piece of the message thrown. The 100 zero bytes are long enough to pass the
  // size check, so it is the missing MZ that refuses them.
  const std::pair<const char *, std::function<void()>> Cases[] = {
      {"not a multiple of the section alignment", [&] { MakeXipPe(Original, 0x820010); }},
      {"modulo 4096", [&] { MakeXipTe(Original, 0x820000 + TePlacementOf(Original).Offset + 4); }},
      {"no MZ header", [&] { MakeXipPe(Bytes(100), 0x820000); }},
      {"relocations were stripped",
       [&] {
         Bytes Stripped = Original;
         // Byte 22 after the PE signature's start is the low byte of the COFF characteristics; bit
         // 0 marks stripped relocations. Only the copy is changed, as the other cases use
         // Original.
         Stripped[U32(Original, 0x3C) + 22] |= 1;
         MakeXipPe(Stripped, 0x820000);
       }},
  };
  for (const auto &[Reason, Request] : Cases) {
    ExpectRefused(Request, Reason);
  }
}

}  // namespace

//
// The volumes of the layout file, as the build wrote them in both flavours.
//
namespace {

// One line of volumes.map; the words stand in the order in which ReadMap extracts them.
struct MapLine {
  std::string Volume, Image, Kind, FileGuid;
  // Address of the image's first byte, after the section header, not of the file or section around
  // it.
  uint64_t Address;
  bool InPlace;
};

// A missing map gives an empty list, which the caller asserts against.
std::vector<MapLine> ReadMap(const std::filesystem::path &Path) {
  std::vector<MapLine> Lines;
  std::ifstream In(Path);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.empty() || Line[0] == '#') {
      continue;
    }
    std::istringstream Words(Line);
    MapLine M;
    std::string Address, InPlace;
    Words >> M.Volume >> M.Image >> M.Kind >> M.FileGuid >> Address >> InPlace;
    // Base 16 accepts the digits with or without 0x. A line too short to have an address makes
    // stoull throw.
    M.Address = std::stoull(Address, nullptr, 16);
    M.InPlace = InPlace == "yes";
    Lines.push_back(M);
  }
  return Lines;
}

// The ASSERT macros leave only this function, so a failure in one flavour does not by itself keep
// the test from going on to the other.
void CheckBuiltVolumes(const std::filesystem::path &Folder, bool Firmware) {
  auto Boot = std::ifstream(Folder / "BOOT.fv", std::ios::binary);
  Bytes BootImage(std::istreambuf_iterator<char>(Boot), {});
  // A volume that could not be read is empty and fails here. The firmware's boot volume at
  // 0x820000 ends at 0x820000 + 0xE0000 = 0x900000, where the DXE volume begins.
  ASSERT_EQ(Firmware ? 0xE0000u : 0x1000000u, BootImage.size());
  std::ifstream DxeIn(Folder / "DXE.fv", std::ios::binary);
  Bytes DxeImage(std::istreambuf_iterator<char>(DxeIn), {});
  ASSERT_EQ(Firmware ? 0xA00000u : 0x2000000u, DxeImage.size());
  std::map<std::string, fvreader::VolumeInfo> Read;
  // The pairs hold pointers so that the volumes, megabytes in size, are not copied.
  for (auto &[Name, Image] : {std::pair<std::string, Bytes *>{"BOOT", &BootImage}, {"DXE", &DxeImage}}) {
    fvreader::Result R = fvreader::ReadVolume(*Image, Read[Name]);
    ASSERT_TRUE(R) << Name << ": " << R.Message;
  }
  std::vector<MapLine> Map = ReadMap(Folder / "volumes.map");
  ASSERT_FALSE(Map.empty());
  for (const MapLine &M : Map) {
    SCOPED_TRACE(M.Volume + " " + M.Image);
    // A map line naming a volume other than BOOT or DXE makes at() throw.
    const fvreader::VolumeInfo &V = Read.at(M.Volume);
    const Bytes &Image = M.Volume == "BOOT" ? BootImage : DxeImage;
    uint64_t VolumeAddress = M.Volume == "BOOT" ? 0x820000 : 0x900000;
    const fvreader::FileInfo *File = nullptr;
    for (const auto &F : V.Files) {
      File = F.Name == M.FileGuid ? &F : File;
    }
    ASSERT_NE(nullptr, File);
    // The image lies in its file's image section (PE32 for firmware, raw for host).
    const fvreader::SectionInfo *Section = nullptr;
    for (const auto &S : File->Sections) {
      if (S.Type == (Firmware ? EFI_SECTION_PE32 : EFI_SECTION_RAW)) {
        Section = &S;
      }
    }
    ASSERT_NE(nullptr, Section);
    EXPECT_EQ(M.Address, VolumeAddress + Section->Offset + Section->HeaderSize);
    // Characters are widened one by one, which suits ASCII names. The file's last section is
    // expected to carry the name as text.
    EXPECT_EQ(u"" + std::u16string(M.Image.begin(), M.Image.end()), File->Sections.back().Text);
    bool Pei = M.Kind == "peim" || M.Kind == "pei-core";
    // Only PEI modules of the firmware flavour run in place; the map must say no for everything
    // else.
    EXPECT_EQ(Firmware && Pei, M.InPlace);
    if (M.InPlace) {
      // The image is cut out so that its offsets start at 0, as ReadPe and CheckRelocations need.
      // Section->Size includes the section header, hence the same start for both ends.
      Bytes Pe(Image.begin() + std::ptrdiff_t(Section->Offset + Section->HeaderSize),
               Image.begin() + std::ptrdiff_t(Section->Offset + Section->Size));
      Facts F = ReadPe(Pe);
      EXPECT_EQ(M.Address, F.Base) << "rebased to where it lies";
      EXPECT_EQ(0u, M.Address % 4096);
      EXPECT_FALSE(CheckRelocations(Pe, F, M.Address, M.Address + F.SizeOfImage).empty());
    }
  }
  // The a-priori file of the boot volume names the layout's first module.
  const auto &Apriori = Read.at("BOOT").Files.front();
  EXPECT_EQ("1B45CC0A-156A-428A-AF62-49864DA0E6E6", Apriori.Name);
  // The distribution's reader agrees that both are well formed.
  for (const char *Name : {"BOOT", "DXE"}) {
    // The process id keeps parallel runs apart; both volumes use the folder in turn, and it is
    // removed after each.
    auto Work = std::filesystem::temp_directory_path() / ("XipVolumes-" + std::to_string(getpid()));
    std::filesystem::create_directories(Work);
    std::filesystem::copy_file(Folder / (std::string(Name) + ".fv"), Work / "volume.fv",
                               std::filesystem::copy_options::overwrite_existing);
    // Whatever the tool prints besides the filtered lines counts as a complaint, its error stream
    // included.
    std::string Command = "cd '" + Work.string() + "' && UEFIExtract volume.fv report 2>&1 | grep -v 'Volume Top File'";
    FILE *Pipe = popen(Command.c_str(), "r");
    std::string Complaints;
    char Buffer[256];
    while (size_t Got = fread(Buffer, 1, sizeof Buffer, Pipe)) {
      Complaints.append(Buffer, Got);
    }
    pclose(Pipe);
    EXPECT_EQ("", Complaints) << Name;
    std::filesystem::remove_all(Work);
  }
}

TEST(Volumes, TheLayoutsVolumesHoldTheirImagesAtTheirAddressesInBothFlavours) {
  {
    SCOPED_TRACE("host flavour");
    CheckBuiltVolumes(std::filesystem::path(HOST_BUILD_DIR) / "Volumes", false);
  }
  if (!std::filesystem::exists(std::filesystem::path(FIRMWARE_BUILD_DIR) / "Volumes/volumes.map")) {
    GTEST_SKIP() << "firmware volumes not built in " FIRMWARE_BUILD_DIR;
  }
  SCOPED_TRACE("firmware flavour");
  CheckBuiltVolumes(std::filesystem::path(FIRMWARE_BUILD_DIR) / "Volumes", true);
}

TEST(Volumes, FaultyLayoutsAreRefusedWithTheirLine) {
  // These are refused by ParseLayout alone, from the text, before any image is looked at. Line
  // numbers count from 1.
  const std::pair<const char *, const char *> Cases[] = {
      {"peim X\n", "line 1: \"peim\" before the first volume line"},
      {"volume A size 0x1000\n  library X\n", "line 2: unknown file kind \"library\""},
      {"volume A address 0x1000\n", "line 1: volume A needs a size"},
      {"volume A size 0x1000\n  application Shell te\n", "line 2: only PEI images run in place as TE images"},
      {"volume A size 0x1000\n  application Shell depex x.depex\n", "line 2: a application has no dependency"},
      {"volume A size 0x10zz\n", "line 1: size \"0x10zz\" is not a number"},
      {"volume A size 0x1000\nvolume A size 0x1000\n", "line 2: volume A is named twice"},
  };
  for (const auto &Case : Cases) {
    ExpectRefused([&] { ParseLayout(Case.first); }, Case.second);
  }
  // Names the layout uses must be images; a volume too small says so.
  std::map<std::string, LayoutImage> Images = {{"Probe", {std::string(SOURCE_ROOT) + "/ZoltPkg/Volumes.layout", Guid{}}},
                                               {"Gone", {"/nonexistent", Guid{}}},
                                               {"Big", {"/proc/self/exe", Guid{}}}};
  // An unknown or unreadable image shows only once the image table is at hand, so these cases go
  // on to BuildLayout.
  const std::pair<const char *, const char *> BuildCases[] = {
      {"volume A size 0x1000\n  application Missing\n", "line 2: no image named Missing"},
      {"volume A size 0x1000\n  apriori Missing\n", "line 1: the a-priori list names Missing"},
      {"volume A size 0x1000\n  application Probe\n  application Probe\n", "line 3: Probe is in volume A twice"},
      {"volume A size 0x1000\n  application Gone\n", "line 2: Gone: cannot read /nonexistent"},
      {"volume A size 0x1000\n  application Big\n", "line 1: volume A: volume full"},
  };
  for (const auto &Case : BuildCases) {
    ExpectRefused([&] { BuildLayout(ParseLayout(Case.first), Images, Flavour::Firmware, GuidNames{}, "."); },
                  Case.second);
  }
}

}  // namespace
