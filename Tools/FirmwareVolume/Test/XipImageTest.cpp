// Images laid out to run where they lie: every absolute address that the
// image's relocations name points inside the image at its new address, the
// sections lie at their virtual addresses in the file, and the bytes are the
// original's. Checked by a walk of the test's own, on the firmware build's
// images.
#include "FvReader.h"
#include "FvWriter.h"
#include "XipImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <unistd.h>

using namespace fvwriter;

namespace {

uint32_t U16(const Bytes &D, size_t At) { return uint32_t(D.at(At) | D.at(At + 1) << 8); }
uint32_t U32(const Bytes &D, size_t At) { return U16(D, At) | U16(D, At + 2) << 16; }
uint64_t U64(const Bytes &D, size_t At) { return U32(D, At) | uint64_t(U32(D, At + 4)) << 32; }

Bytes Load(const std::string &Relative) {
  std::ifstream In(std::filesystem::path(FIRMWARE_BUILD_DIR) / Relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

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

Facts ReadPe(const Bytes &D) {
  Facts F;
  size_t Pe = U32(D, 0x3C), Optional = Pe + 24;
  size_t Sections = Optional + U16(D, Pe + 20);
  F.Base = U64(D, Optional + 24);
  F.SizeOfImage = U32(D, Optional + 56);
  F.RelocRva = U32(D, Optional + 112 + 5 * 8);
  F.RelocSize = U32(D, Optional + 112 + 5 * 8 + 4);
  for (unsigned I = 0; I < U16(D, Pe + 6); ++I) {
    size_t H = Sections + I * 40;
    F.Pieces.push_back({U32(D, H + 12), U32(D, H + 8), U32(D, H + 20), U32(D, H + 16)});
  }
  return F;
}

Facts ReadTe(const Bytes &D) {
  Facts F;
  EXPECT_EQ(0x5A56u, U16(D, 0));
  uint32_t Stripped = U16(D, 6);
  F.Adjust = 40 - int64_t(Stripped);
  F.Base = U64(D, 16);
  F.RelocRva = U32(D, 24);
  F.RelocSize = U32(D, 28);
  for (unsigned I = 0; I < D[4]; ++I) {
    size_t H = 40 + I * 40;
    F.Pieces.push_back({U32(D, H + 12), U32(D, H + 8), U32(D, H + 20), U32(D, H + 16)});
    F.SizeOfImage = std::max(F.SizeOfImage, F.Pieces.back().Rva + F.Pieces.back().VirtualSize);
  }
  return F;
}

// Walks the relocations of an image laid out for execution in place and
// checks every target against [Low, High). Returns the RVAs of the DIR64
// words.
std::set<uint64_t> CheckRelocations(const Bytes &File, const Facts &F, uint64_t Low, uint64_t High) {
  std::set<uint64_t> Targets;
  for (uint64_t Block = F.RelocRva; Block < uint64_t(F.RelocRva) + F.RelocSize;) {
    uint32_t Page = U32(File, size_t(int64_t(Block) + F.Adjust));
    uint32_t Size = U32(File, size_t(int64_t(Block) + F.Adjust + 4));
    if (Size < 8) {
      ADD_FAILURE() << "relocation block of size " << Size;
      return Targets;
    }
    for (uint64_t Entry = Block + 8; Entry < Block + Size; Entry += 2) {
      uint32_t Value = U16(File, size_t(int64_t(Entry) + F.Adjust));
      if ((Value >> 12) == 0) {
        continue;
      }
      EXPECT_EQ(10u, Value >> 12) << "an x64 image's relocations are DIR64";
      uint64_t Rva = uint64_t(Page) + (Value & 0xFFF);
      uint64_t Target = U64(File, size_t(int64_t(Rva) + F.Adjust));
      EXPECT_GE(Target, Low);
      EXPECT_LT(Target, High);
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
  ASSERT_EQ(Before.Pieces.size(), After.Pieces.size());
  for (size_t I = 0; I < Before.Pieces.size(); ++I) {
    const Piece &B = Before.Pieces[I], &A = After.Pieces[I];
    EXPECT_EQ(A.Rva, B.Rva);
    EXPECT_EQ(A.RawPointer, A.Rva) << "file offset = memory offset";
    uint64_t Length = std::min(B.VirtualSize, B.RawSize);
    ASSERT_LE(uint64_t(int64_t(A.Rva) + After.Adjust) + Length, Laid.size());
    for (uint64_t Rva = B.Rva; Rva < B.Rva + Length; ++Rva) {
      auto Word = Targets.upper_bound(Rva);
      bool Relocated = Word != Targets.begin() && Rva < *std::prev(Word) + 8;
      if (!Relocated && Original[B.RawPointer + (Rva - B.Rva)] != Laid[size_t(int64_t(Rva) + After.Adjust)]) {
        ADD_FAILURE() << "byte at RVA " << Rva << " changed";
        return;
      }
    }
  }
  for (uint64_t Rva : Targets) {
    EXPECT_EQ(U64(Original, OriginalOffset(Before, Rva)) - Before.Base,
              U64(Laid, size_t(int64_t(Rva) + After.Adjust)) - After.Base);
  }
}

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
    ASSERT_EQ(Before.SizeOfImage, Laid.size());
    Facts After = ReadPe(Laid);
    EXPECT_EQ(Address, After.Base);
    std::set<uint64_t> Targets = CheckRelocations(Laid, After, Address, Address + After.SizeOfImage);
    EXPECT_FALSE(Targets.empty());
    ExpectSameSections(Original, Laid, Before, After, Targets);

    // The distribution's PE reader takes the result without a warning.
    auto Path = std::filesystem::temp_directory_path() / ("XipImageTest-" + std::to_string(getpid()) + ".efi");
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Laid.data()), std::streamsize(Laid.size()));
    std::string Command = "llvm-readobj --file-headers --sections --coff-basereloc '" + Path.string() + "' 2>&1 | grep -ci 'warning\\|error' > /dev/null";
    EXPECT_NE(0, std::system(Command.c_str())) << "llvm-readobj warns about " << Name;
    std::filesystem::remove(Path);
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
  uint64_t Address = 0x820000 + 0x5000 + Place.Offset;
  Bytes Te = MakeXipTe(Original, Address);
  Facts After = ReadTe(Te);
  uint64_t Base = After.Base;
  EXPECT_EQ(0u, Base % 4096) << "sections keep their alignment in memory";
  EXPECT_EQ(Address, Base + U16(Te, 6) - 40) << "the TE header lies at the address asked for";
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
  EXPECT_EQ(Place.Offset, (Section.Offset + Section.HeaderSize) % Place.Alignment);
}

TEST(XipImage, ImagesThatCannotRunInPlaceAreRefused) {
  Bytes Original = Load(kImages[1]);
  REQUIRE_IMAGE(Original);
  const std::pair<const char *, std::function<void()>> Cases[] = {
      {"not a multiple of the section alignment", [&] { MakeXipPe(Original, 0x820010); }},
      {"modulo 4096", [&] { MakeXipTe(Original, 0x820000 + TePlacementOf(Original).Offset + 4); }},
      {"no MZ header", [&] { MakeXipPe(Bytes(100), 0x820000); }},
      {"relocations were stripped",
       [&] {
         Bytes Stripped = Original;
         Stripped[U32(Original, 0x3C) + 22] |= 1;
         MakeXipPe(Stripped, 0x820000);
       }},
  };
  for (const auto &[Reason, Request] : Cases) {
    try {
      Request();
      ADD_FAILURE() << "accepted: " << Reason;
    } catch (const Error &E) {
      EXPECT_NE(std::string::npos, std::string(E.what()).find(Reason)) << E.what();
    }
  }
}

}  // namespace
