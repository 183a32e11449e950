// The image checker refuses spoilt images with a clear reason and accepts
// the firmware build's own.
#include "PeBuilder.h"

#include <ImageCheck.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>

namespace {

using host::test::PeBuilder;

// An application with code, read-only data, and a pointer in data that its
// relocations cover.
PeBuilder GoodImage() {
  // Builds PE images in memory, passes their bytes to CheckImage and looks at the problems it
  // returns. GoodImage is the common starting point, with .text, .rdata and .data at 0x1000,
  // 0x2000 and 0x3000 and .reloc after them; the addresses and file offsets in the expected
  // messages follow from that layout, so a change to its sections changes them too. One table
  // alters the good image in ways that must stay acceptable, the other spoils it and looks for a
  // given message. The last test runs the checker over the images listed by a firmware build.
  PeBuilder B;
  B.Add(".text", host::test::kCode, {0x31, 0xC0, 0xC3});
  // Section index 2 is .data, which is added further down; its address is needed for the
  // relocation of the pointer that .data holds.
  uint32_t Data = B.RvaOf(2);
  B.Add(".rdata", host::test::kReadOnly, {'t', 'e', 'x', 't', 0});
  std::vector<uint8_t> Pointer(8);
  // The pointer's value is the loaded address of .rdata, ImageBase + 0x2000, so it falls within
  // the image and counts as an absolute address.
  uint64_t Value = B.ImageBase + B.RvaOf(1);
  std::memcpy(Pointer.data(), &Value, 8);
  B.Add(".data", host::test::kWritable, Pointer);
  B.AddRelocations({Data});
  return B;
}

// Joins the problems into one text, both for failure messages and so that a single substring
// search covers all of them.
std::string Describe(const std::vector<std::string> &Problems) {
  std::string All;
  for (const auto &Problem : Problems) {
    All += Problem + "\n";
  }
  return All;
}

TEST(ImageCheckTest, AcceptsSoundImages) {
  const struct {
    const char *Name;
    std::function<void(PeBuilder &)> Change;
    uint16_t Subsystem;
  } kCases[] = {
      {"with relocations", [](PeBuilder &) {}, 0},
      {"the expected subsystem", [](PeBuilder &B) { B.Subsystem = 11; }, 11},
      {"a runtime driver", [](PeBuilder &B) { B.Subsystem = 12; }, 0},
      {"no absolute addresses and no relocations",
       [](PeBuilder &B) {
         // Keeps .text and .rdata. The pointer goes with .data, so nothing is left to relocate,
         // and the directories are cleared because .reloc is gone as well.
         B.Sections.resize(2);
         B.Directories.clear();
       },
       0},
      {"relocations stripped",
       [](PeBuilder &B) {
         // Here the pointer in .data stays while .reloc goes. The image passes because bit 0 of
         // the characteristics, the PE flag for stripped relocations, says so openly; the refusing
         // table has the same image without the flag.
         B.Sections.pop_back();
         B.Directories.clear();
         B.FileCharacteristics |= 1;
       },
       0},
      {"file alignment of a page", [](PeBuilder &B) { B.FileAlignment = 0x1000; }, 0},
  };
  for (const auto &Case : kCases) {
    // Each case starts from a fresh builder, so one case's change cannot leak into the next.
    PeBuilder B = GoodImage();
    Case.Change(B);
    auto Problems = imagecheck::CheckImage(B.Build(), {Case.Subsystem});
    EXPECT_TRUE(Problems.empty()) << Case.Name << ": " << Describe(Problems);
  }
}

TEST(ImageCheckTest, RefusesSpoiltImages) {
  const struct {
    const char *Name;
    std::function<void(PeBuilder &, std::vector<uint8_t> &)> Spoil;
    const char *Expected;
    uint16_t Subsystem = 0;
  } kCases[] = {
      {"an import", [](PeBuilder &B, auto &) { B.Directories[1] = {B.RvaOf(1), 20}; },
       "has an import directory (at 0x2000, 0x14 bytes): a UEFI image cannot import from other images"},
      {"a delay import", [](PeBuilder &B, auto &) { B.Directories[13] = {B.RvaOf(1), 4}; },
       "has a delay-import directory"},
      {"no relocations for a pointer",
       [](PeBuilder &B, auto &) {
         B.Sections.pop_back();
         B.Directories.clear();
       },
       "has no base relocations but holds what look like absolute addresses within the image (1, the first at "
       "0x3000): link it with relocations"},
      {"an absolute address in code",
       [](PeBuilder &B, auto &) {
         B.Sections.resize(1);
         B.Directories.clear();
         // movabs rax, ImageBase + 0x1000; ret
         B.Sections[0].Data = {0x48, 0xB8, 0x00, 0x10, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0xC3};
       },
       "the first at 0x1002"},
      {"section alignment", [](PeBuilder &B, auto &) { B.SectionAlignment = 0x2000; },
       "section alignment 0x2000, expected 0x1000"},
      {"small section alignment",
       [](PeBuilder &B, auto &) {
         // Starts again from an empty builder, so that no address worked out with the former
         // alignment stays in the image.
         B = PeBuilder{};
         B.SectionAlignment = 0x200;
         B.Add(".text", host::test::kCode, {0xC3});
       },
       "section alignment 0x200, expected 0x1000"},
      {"file alignment", [](PeBuilder &B, auto &) { B.FileAlignment = 0x100; },
       "file alignment 0x100 is outside 0x200 to the section alignment"},
      {"subsystem", [](PeBuilder &B, auto &) { B.Subsystem = 3; }, "subsystem 3 is not a UEFI one"},
      {"unexpected subsystem", [](PeBuilder &, auto &) {}, "subsystem 10, expected 11", 11},
      {"machine", [](PeBuilder &B, auto &) { B.Machine = 0x14C; }, "machine 0x14C is not AMD64 (0x8664)"},
      {"PE32", [](PeBuilder &B, auto &) { B.Magic = 0x10B; }, "optional header magic 0x10B is not PE32+ (0x20B)"},
      {"relocation type", [](PeBuilder &B, auto &) { B.AddRelocations({B.RvaOf(2)}, 3); },
       "unsupported base relocation type 3 at 0x3000"},
      {"truncated PE header", [](PeBuilder &B, auto &File) { File = B.Build(); File.resize(0x50); },
       "truncated headers: the PE header offset 0x40 lies past the end of the file"},
      {"truncated optional header", [](PeBuilder &B, auto &File) { File = B.Build(); File.resize(0x100); },
       "truncated headers: the optional header does not fit in the file"},
      {"headers cut short", [](PeBuilder &B, auto &File) { File = B.Build(); File.resize(0x180); },
       "truncated headers: header size 0x400 exceeds the file (0x180 bytes) or the image"},
      {"section outside the file",
       [](PeBuilder &B, auto &File) {
         // The full file is 0xC00 bytes: 0x400 of headers and four sections of 0x200. Cutting
         // 0x200 leaves 0xA00, exactly where the raw data of .reloc would begin.
         File = B.Build();
         File.resize(File.size() - 0x200);
       },
       "section 4 (.reloc) raw data at file offset 0xA00 size 0x200 lies outside the file (0xA00 bytes)"},
      {"entry point in data", [](PeBuilder &B, auto &) { B.EntryRva = B.RvaOf(1); },
       "entry point 0x2000 is not inside a code section"},
      {"no MZ",
       [](PeBuilder &B, auto &File) {
         File = B.Build();
         File[0] = 'X';
       },
       "not a PE image: no MZ header"},
  };
  for (const auto &Case : kCases) {
    // A case spoils the builder, or builds and then spoils the file.
    PeBuilder B = GoodImage();
    std::vector<uint8_t> File;
    Case.Spoil(B, File);
    // An empty File means that the case changed the builder alone; a case that fills File has
    // already built it and cut or patched the bytes.
    if (File.empty()) {
      File = B.Build();
    }
    auto Problems = imagecheck::CheckImage(File, {Case.Subsystem});
    // A substring is enough, because one spoilt field may bring further problems and their order
    // does not matter here.
    EXPECT_NE(Describe(Problems).find(Case.Expected), std::string::npos)
        << Case.Name << ": " << Describe(Problems);
  }
}

TEST(ImageCheckTest, AcceptsTheFirmwareBuildsImages) {
  std::ifstream List(std::filesystem::path(FIRMWARE_BUILD_DIR) / "images.txt");
  if (!List) {
    GTEST_SKIP() << "no firmware build in " FIRMWARE_BUILD_DIR
                 << " (cmake --preset firmware && cmake --build build/firmware, or set FIRMWARE_BUILD_DIR)";
  }
  // One image a line: its path, then the subsystem it must have.
  std::string Line;
  int Checked = 0;
  while (std::getline(List, Line)) {
    std::istringstream Fields(Line);
    std::string Path;
    unsigned Subsystem = 0;
    if (!(Fields >> Path)) {
      continue;
    }
    // A line without a number leaves Subsystem at 0, which accepts any UEFI subsystem.
    Fields >> Subsystem;
    std::ifstream Stream(Path, std::ios::binary);
    ASSERT_TRUE(Stream) << Path << " is listed but missing: build the firmware flavour";
    std::vector<uint8_t> File((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    auto Problems = imagecheck::CheckImage(File, {static_cast<uint16_t>(Subsystem)});
    EXPECT_TRUE(Problems.empty()) << Path << ": " << Describe(Problems);
    Checked++;
  }
  // Without this an empty list would pass without having checked anything.
  EXPECT_GT(Checked, 0) << "images.txt lists no image";
}

}  // namespace
