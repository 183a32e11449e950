// The writers of sections, files, volumes and dependency expressions, read
// back by the tests' own reader and by the distribution's UEFIExtract.
#include "Depex.h"
#include "ExpectRefusal.h"
#include "FvReader.h"
#include "FvWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

using namespace fvwriter;

namespace {

// These names are all different, so FindFile can pick out one file of a volume by its name and an
// outline tells which entry differs.
const Guid kPeimName = Guid::Parse("A1A1A1A1-0000-4000-8000-000000000001");
const Guid kAligned16 = Guid::Parse("A1A1A1A1-0000-4000-8000-000000000002");
const Guid kAligned64K = Guid::Parse("A1A1A1A1-0000-4000-8000-000000000003");
const Guid kEncapsulated = Guid::Parse("A1A1A1A1-0000-4000-8000-000000000004");
const Guid kNestedFile = Guid::Parse("A1A1A1A1-0000-4000-8000-000000000005");
const Guid kInnerRaw = Guid::Parse("A1A1A1A1-0000-4000-8000-000000000006");
const Guid kFixedNoChecksum = Guid::Parse("A1A1A1A1-0000-4000-8000-000000000007");
const Guid kOuterName = Guid::Parse("B2B2B2B2-0000-4000-8000-000000000001");
const Guid kInnerName = Guid::Parse("B2B2B2B2-0000-4000-8000-000000000002");
const Guid kTestCodec = Guid::Parse("C3C3C3C3-0000-4000-8000-000000000001");
const Guid kSomePpi = Guid::Parse("D4D4D4D4-0000-4000-8000-000000000001");

Bytes Pattern(size_t Size, uint8_t Seed) {
  Bytes Out(Size);
  for (size_t I = 0; I < Size; ++I) {
    Out[I] = uint8_t(Seed + I * 7 + (I >> 8));
  }
  return Out;
}

// The headers of a PE32+ image (no sections) in Size bytes: enough for a
// reader that looks at an image section's contents.
Bytes MinimalPe(size_t Size) {
  // Size must be at least 197, because the last field written lies at 0x58 + 108 = 196 and nothing
  // here checks the bound.
  Bytes Out(Size, 0);
  Out[0] = 'M';
  Out[1] = 'Z';
  // The offset of the PE signature. From it follow the other places: the file header at 0x44, and
  // 20 bytes later the optional header at 0x58.
  Out[0x3C] = 0x40;
  std::memcpy(&Out[0x40], "PE\0\0", 4);
  Out[0x44] = 0x64;  // machine 0x8664
  Out[0x45] = 0x86;
  // 0xF0 is 240: the 112 fixed bytes of a PE32+ optional header and 16 data directories of 8 bytes
  // each, so it must agree with the directory count set below.
  Out[0x54] = 0xF0;  // size of the optional header
  Out[0x56] = 0x22;  // executable, large addresses
  Out[0x58] = 0x0B;  // PE32+
  Out[0x59] = 0x02;
  Out[0x58 + 108] = 16;  // data directories
  return Out;
}

// A volume with every kind of content the writers make: an a-priori file,
// a module with depex, PE32, name and version sections, files aligned to 16
// bytes and 64 KiB, compressed and GUID-defined sections, a nested volume,
// and a fixed file without a data checksum.
Volume SampleVolume(bool ErasePolarity, const Guid &FileSystem) {
  // The nested volume takes the file system and erase polarity of the outer one, so each flavour
  // is tested at both levels.
  Volume Inner{.FileSystem = FileSystem, .Size = 0x2000, .ErasePolarity = ErasePolarity, .Name = kInnerName};
  Inner.Files.push_back(File{.Name = kInnerRaw, .Type = EFI_FV_FILETYPE_RAW, .Data = Pattern(100, 9)});

  // One opcode, 16 GUID bytes and END make 18 bytes: a program that leaves a single value on the
  // stack.
  Bytes Depex = {EFI_DEP_PUSH};
  Depex.insert(Depex.end(), kSomePpi.Bytes.begin(), kSomePpi.Bytes.end());
  Depex.push_back(EFI_DEP_END);

  Volume V{.FileSystem = FileSystem, .Size = 0x40000, .ErasePolarity = ErasePolarity, .Name = kOuterName};
  V.Files.push_back(AprioriFile({kPeimName}));
  // The tests find the name and version sections by counting from the end of this file, so they
  // must stay the last two, in this order.
  V.Files.push_back(SectionFile(kPeimName, EFI_FV_FILETYPE_PEIM,
                                {PeiDepexSection(Depex), Pe32Section(MinimalPe(0x1800), 4096),
                                 UserInterfaceSection(u"SamplePeim"), VersionSection(7, u"1.0")}));
  // push_back copies the file, so the alignment has to be set on the local object before it is
  // added. The same holds for the two other files changed this way below.
  File Aligned16 = SectionFile(kAligned16, EFI_FV_FILETYPE_FREEFORM, {RawSection(Pattern(5, 2))});
  Aligned16.Alignment = 16;
  V.Files.push_back(Aligned16);
  File Aligned64K = SectionFile(kAligned64K, EFI_FV_FILETYPE_FREEFORM, {RawSection(Pattern(33, 3))});
  Aligned64K.Alignment = 65536;
  V.Files.push_back(Aligned64K);
  // The compressed section has to stay first, since the read-back test takes Sections[0] for it.
  V.Files.push_back(SectionFile(
      kEncapsulated, EFI_FV_FILETYPE_FREEFORM,
      {CompressionSection({RawSection(Pattern(77, 4)), UserInterfaceSection(u"Inside")}, EFI_STANDARD_COMPRESSION),
       GuidDefinedSection(kTestCodec, 0, JoinSections({RawSection(Pattern(11, 5))})),
       GuidDefinedSection(kTestCodec, EFI_GUIDED_SECTION_AUTH_STATUS_VALID,
                          JoinSections({UserInterfaceSection(u"Guided")}))}));
  // The inner volume is encoded here, before the outer one is built, and goes in as the finished
  // bytes of a section.
  V.Files.push_back(SectionFile(kNestedFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                {FirmwareVolumeImageSection(BuildVolume(Inner))}));
  File Fixed = SectionFile(kFixedNoChecksum, EFI_FV_FILETYPE_FREEFORM, {RawSection(Pattern(3, 7))});
  Fixed.Fixed = true;
  Fixed.Checksum = false;
  V.Files.push_back(Fixed);
  return V;
}

// One line per volume, file and section, indented by depth: the common
// ground of the reader's tree and UEFIExtract's report.
void Outline(const fvreader::VolumeInfo &V, int Depth, std::vector<std::string> &Out);

// These words must equal the subtype column of UEFIExtract's report, because the two outlines are
// compared as text. A sample with a further section type needs its own case here.
std::string SectionKind(uint8_t Type) {
  switch (Type) {
    case 0x01: return "Compressed";
    case 0x02: return "GUID defined";
    case 0x10: return "PE32 image";
    case 0x14: return "Version";
    case 0x15: return "UI";
    case 0x17: return "Volume image";
    case 0x19: return "Raw";
    case 0x1B: return "PEI dependency";
    default: return "type " + std::to_string(Type);
  }
}

// Walks depth first: a section's line comes before those of its children, and these before the
// lines of a volume it holds, the order in which the report lists them. Only GUID-defined sections
// carry a GUID, so the others end with their kind.
void OutlineSections(const std::vector<fvreader::SectionInfo> &Sections, int Depth, std::vector<std::string> &Out) {
  for (const auto &S : Sections) {
    Out.push_back(std::string(size_t(Depth), '-') + " Section " + SectionKind(S.Type) +
                  (S.Guid.empty() ? "" : " " + S.Guid));
    OutlineSections(S.Children, Depth + 1, Out);
    for (const auto &Nested : S.Volume) {
      Outline(Nested, Depth + 1, Out);
    }
  }
}

// A volume at Depth 0 has no dashes, its files have one and their sections two. RunUefiExtract
// brings the report to the same depths, so a change of the format here needs the same change
// there.
void Outline(const fvreader::VolumeInfo &V, int Depth, std::vector<std::string> &Out) {
  // An unnamed volume goes by its file system.
  std::string Name = V.Name.empty() ? (V.FileSystem == "FFS3" ? kFfs3 : kFfs2).ToString() : V.Name;
  Out.push_back(std::string(size_t(Depth), '-') + " Volume " + Name);
  for (const auto &F : V.Files) {
    // Pad files show as "Pad" in both outlines, whatever name their header holds.
    Out.push_back(std::string(size_t(Depth + 1), '-') + " File " + (F.Type == 0xF0 ? "Pad" : F.Name));
    OutlineSections(F.Sections, Depth + 2, Out);
  }
}

// Strips spaces only, not tabs or line ends. Text that is empty or all spaces gives an empty
// string, which spares substr a begin of npos.
std::string Trim(const std::string &Text) {
  size_t Begin = Text.find_first_not_of(' '), End = Text.find_last_not_of(' ');
  return Begin == std::string::npos ? "" : Text.substr(Begin, End - Begin + 1);
}

// Runs UEFIExtract's report on Image: its outline, and what it printed
// besides (its complaints).
struct Reference {
  // Lines in the same form as those of Outline, so the two lists compare directly.
  std::vector<std::string> Outline;
  // One line for each message that is not expected, each ending in a newline; empty when there is
  // none.
  std::string Complaints;
};

// Writes Image to a folder of its own, runs the program there, filters its messages and turns its
// report into outline lines. A failed run is recorded but does not stop the function, since a
// fatal gtest assertion needs a function that returns void. Without a report the outline stays
// empty, so the caller's comparison fails as well.
Reference RunUefiExtract(const Bytes &Image, const std::string &Tag, bool ErasePolarity) {
  Reference Out;
  auto Folder = std::filesystem::temp_directory_path() / ("FvWriterTest-" + std::to_string(getpid()) + "-" + Tag);
  // Process numbers come round again, so a folder left by an earlier run could otherwise supply a
  // stale report.
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  auto Path = Folder / "volume.fv";
  // The stream is a temporary that closes at the end of this statement, so the whole image is on
  // disk before the command reads it.
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Image.data()), std::streamsize(Image.size()));
  // The program puts its report beside its input, hence the change of folder. Both output streams
  // go to messages.txt, so complaints on either are seen.
  std::string Command = "cd '" + Folder.string() + "' && UEFIExtract volume.fv report > messages.txt 2>&1";
  int Status = std::system(Command.c_str());
  EXPECT_EQ(0, Status) << "UEFIExtract (package uefitool-cli) must be installed: Tools/install-deps.sh";
  std::ifstream Messages(Folder / "messages.txt");
  for (std::string Line; std::getline(Messages, Line);) {
    // A lone volume is no flash image, so it has no reset vector's file.
    bool NoTopFile = Line.find("not a single Volume Top File is found") != std::string::npos;
    // UEFIExtract takes the zeroed free space of an erase-polarity-0 volume
    // for a file header of size 0 (its free-space check comes after the size
    // check); the outline still ends where the files end.
    // It also expects the bodies of pad files to hold 0xFF under either
    // polarity; ours hold the erase byte, as free space does.
    bool ZeroedFreeSpace = !ErasePolarity && (Line == "parseVolumeBody: file header parsing failed with invalid size" ||
                                              Line == "parsePadFileBody: non-UEFI data found in padding file");
    // The second exception holds for erase polarity 0 only and matches whole lines: the same
    // message under polarity 1 counts as a complaint.
    if (!NoTopFile && !ZeroedFreeSpace) {
      Out.Complaints += Line + "\n";
    }
  }
  std::ifstream Report(Folder / "volume.fv.report.txt");
  std::string Line;
  std::getline(Report, Line);  // column titles
  while (std::getline(Report, Line)) {
    std::vector<std::string> Columns;
    std::stringstream Stream(Line);
    for (std::string Column; std::getline(Stream, Column, '|');) {
      Columns.push_back(Trim(Column));
    }
    // Column 5 is read below, so a shorter row, such as an empty line, must be dropped first.
    if (Columns.size() < 6) {
      continue;
    }
    const std::string &Type = Columns[0], &Subtype = Columns[1], &Name = Columns[5];
    // The index of the first character that is not a dash is also the number of leading dashes. It
    // is npos for a name that is empty or all dashes.
    size_t Dashes = Name.find_first_not_of('-');
    if (Type == "Image" || Type == "Free space" || Dashes == std::string::npos) {
      continue;
    }
    std::string Depth = Name.substr(0, Dashes);
    std::string Rest = Trim(Name.substr(Dashes));
    // The first word of the name. If there is no space, find returns npos and substr takes the
    // whole text.
    std::string Guid = Rest.substr(0, Rest.find(' '));
    // With this a volume directly in the image goes from one dash to none, and its files from two
    // to one, as Outline writes them. The row must have at least one dash here; the image's own
    // row was skipped above.
    Depth.resize(Depth.size() - 1);  // UEFIExtract puts the volume one level below the image
    // Rows of a type not named here add no line.
    if (Type == "Volume") {
      Out.Outline.push_back(Depth + " Volume " + Guid);
    } else if (Type == "File") {
      Out.Outline.push_back(Depth + " File " + (Subtype == "Pad" ? "Pad" : Guid));
    } else if (Type == "Section") {
      Out.Outline.push_back(Depth + " Section " + Subtype + (Subtype == "GUID defined" ? " " + Guid : ""));
    }
  }
  std::filesystem::remove_all(Folder);
  return Out;
}

// One pairing of erase polarity and file system; Tag names it in failure messages and in the
// temporary folder.
struct Flavour {
  bool ErasePolarity;
  Guid FileSystem;
  std::string Tag;
};

const Flavour kFlavours[] = {
    {true, kFfs2, "ffs2-polarity1"},
    {false, kFfs2, "ffs2-polarity0"},
    {true, kFfs3, "ffs3-polarity1"},
    {false, kFfs3, "ffs3-polarity0"},
};

// Names are compared as text, so the writers' ToString and the reader's GUID text must agree in
// letter case and form. The result points into V.Files and holds only while that vector is
// unchanged; it is null when no file has the name.
const fvreader::FileInfo *FindFile(const fvreader::VolumeInfo &V, const Guid &Name) {
  for (const auto &F : V.Files) {
    if (F.Name == Name.ToString()) {
      return &F;
    }
  }
  return nullptr;
}

// Each flavour is built once and checked in three ways: single facts from the reader's tree, raw
// bytes of the image at the offsets the reader gives, and the whole outline against UEFIExtract's.
TEST(FvWriter, SampleVolumeReadsBackTheSameInBothReadersUnderEveryFlavour) {
  for (const Flavour &F : kFlavours) {
    SCOPED_TRACE(F.Tag);
    Bytes Image = BuildVolume(SampleVolume(F.ErasePolarity, F.FileSystem));
    fvreader::VolumeInfo V;
    fvreader::Result R = fvreader::ReadVolume(Image, V);
    ASSERT_TRUE(R) << R.Message;
    EXPECT_EQ(F.FileSystem == kFfs3 ? "FFS3" : "FFS2", V.FileSystem);
    EXPECT_EQ(F.ErasePolarity, V.ErasePolarity);
    EXPECT_EQ(kOuterName.ToString(), V.Name);
    // The volume's alignment is its largest file's: 64 KiB.
    EXPECT_EQ(16u, (V.Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);

    const auto *Peim = FindFile(V, kPeimName);
    ASSERT_NE(nullptr, Peim);
    // The reader reports states after polarity, so the same value is expected under both.
    EXPECT_EQ(EFI_FILE_DATA_VALID, Peim->State);
    EXPECT_EQ(4096u, Peim->DataAlignment);
    const fvreader::SectionInfo *Pe32 = nullptr;
    // Found by type and not by index, because aligning the image can put a filler section before
    // it.
    for (const auto &S : Peim->Sections) {
      if (S.Type == EFI_SECTION_PE32) {
        Pe32 = &S;
      }
    }
    ASSERT_NE(nullptr, Pe32);
    // What is aligned is the data after the section header, not the header itself. Offsets count
    // from the start of the image, so the result is the alignment inside the volume.
    EXPECT_EQ(0u, (Pe32->Offset + Pe32->HeaderSize) % 4096) << "the image lies at its section alignment";
    EXPECT_EQ(u"SamplePeim", Peim->Sections[Peim->Sections.size() - 2].Text);
    EXPECT_EQ(u"1.0", Peim->Sections.back().Text);

    const auto *Aligned = FindFile(V, kAligned64K);
    ASSERT_NE(nullptr, Aligned);
    EXPECT_EQ(0u, (Aligned->Offset + Aligned->HeaderSize) % 65536);
    const auto *Fixed = FindFile(V, kFixedNoChecksum);
    ASSERT_NE(nullptr, Fixed);
    EXPECT_FALSE(Fixed->Checksummed);

    // The a-priori file lists the module.
    const auto *Apriori = FindFile(V, Guid::Parse("1B45CC0A-156A-428A-AF62-49864DA0E6E6"));
    ASSERT_NE(nullptr, Apriori);
    ASSERT_EQ(1u, Apriori->Sections.size());
    // A 4-byte section header and one GUID of 16 bytes. The comparison below skips those 4 bytes
    // to reach the GUID.
    EXPECT_EQ(20u, Apriori->Sections[0].Size);
    EXPECT_EQ(0, std::memcmp(&Image[Apriori->Sections[0].Offset + 4], kPeimName.Bytes.data(), 16));

    // The standard-compressed section decodes to the two sections it was made of.
    const auto *Encapsulated = FindFile(V, kEncapsulated);
    ASSERT_NE(nullptr, Encapsulated);
    const fvreader::SectionInfo &Compressed = Encapsulated->Sections[0];
    ASSERT_EQ(EFI_SECTION_COMPRESSION, Compressed.Type);
    // The type follows the 4-byte section header and the 4-byte uncompressed length, so it is the
    // byte at offset 8.
    EXPECT_EQ(EFI_STANDARD_COMPRESSION, Image[Compressed.Offset + 8]);
    ASSERT_EQ(2u, Compressed.Children.size());
    // 77 bytes of data and a 4-byte header. Offsets of these children lie in the decoded data, so
    // they must not be used to index Image.
    EXPECT_EQ(77u + 4, Compressed.Children[0].Size);
    EXPECT_EQ(u"Inside", Compressed.Children[1].Text);

    // The nested volume's data lies at its own alignment, so it can be used where it lies.
    const auto *Nested = FindFile(V, kNestedFile);
    ASSERT_NE(nullptr, Nested);
    // The volume section is taken from the end, which stays right if a filler section precedes it
    // to align the volume.
    const fvreader::SectionInfo &FvSection = Nested->Sections.back();
    ASSERT_EQ(1u, FvSection.Volume.size());
    EXPECT_EQ(kInnerName.ToString(), FvSection.Volume[0].Name);
    EXPECT_EQ(0u, FvSection.Volume[0].Offset % 8);

    std::vector<std::string> Ours;
    Outline(V, 0, Ours);
    Reference Theirs = RunUefiExtract(Image, F.Tag, F.ErasePolarity);
    EXPECT_EQ("", Theirs.Complaints);
    EXPECT_EQ(Ours, Theirs.Outline);
  }
}

TEST(FvWriter, LargeFilesAndExtendedSectionsInFfs3OnlyAndReadBackByBoth) {
  // A section over 16 MiB takes the extended header, its file the large one.
  File Big = SectionFile(kAligned16, EFI_FV_FILETYPE_FREEFORM, {RawSection(Pattern(0x1000000, 1))});
  for (bool Polarity : {true, false}) {
    Volume V{.FileSystem = kFfs3, .Size = 0x1100000, .ErasePolarity = Polarity, .Files = {Big}};
    Bytes Image = BuildVolume(V);
    fvreader::VolumeInfo Read;
    fvreader::Result R = fvreader::ReadVolume(Image, Read);
    ASSERT_TRUE(R) << R.Message;
    ASSERT_EQ(1u, Read.Files.size());
    EXPECT_EQ(32u, Read.Files[0].HeaderSize);
    // The data, 8 bytes of extended section header and 32 bytes of large file header: 0x1000028 in
    // all.
    EXPECT_EQ(0x1000000u + 8 + 32, Read.Files[0].Size);
    ASSERT_EQ(1u, Read.Files[0].Sections.size());
    EXPECT_EQ(8u, Read.Files[0].Sections[0].HeaderSize);

    std::vector<std::string> Ours;
    Outline(Read, 0, Ours);
    Reference Theirs = RunUefiExtract(Image, Polarity ? "large1" : "large0", Polarity);
    EXPECT_EQ("", Theirs.Complaints);
    EXPECT_EQ(Ours, Theirs.Outline);
  }
  Volume Ffs2{.FileSystem = kFfs2, .Size = 0x1100000, .Files = {Big}};
  // The same file was accepted by SectionFile above, which knows no file system; the refusal comes
  // when a volume of FFS2 has to take it.
  EXPECT_THROW(BuildVolume(Ffs2), Error);
}

TEST(FvWriter, FileHeaderChecksumsAndStateUnderBothPolarities) {
  // State is the logical value given to the writer; StoredState and FileChecksum are the bytes
  // expected at offsets 23 and 17 of the encoded file.
  struct Case {
    bool Polarity;
    bool Checksum;
    uint8_t State;
    uint8_t StoredState;
    uint8_t FileChecksum;
  };
  // The data 1, 2, 3 sums to 6, so its checksum is 0x100 - 6 = 0xFA, which brings the sum to 0
  // modulo 256. Without a checksum the byte is the fixed 0xAA. A valid state is 0x07, stored as it
  // is under polarity 0 and inverted to 0xF8 under polarity 1; with the deleted bit it is 0x17,
  // inverted to 0xE8.
  const Case Cases[] = {
      {false, true, kStateValid, 0x07, uint8_t(0x100 - 6)},
      {true, true, kStateValid, 0xF8, uint8_t(0x100 - 6)},
      {true, false, kStateValid, 0xF8, 0xAA},
      {true, true, kStateValid | EFI_FILE_DELETED, 0xE8, uint8_t(0x100 - 6)},
  };
  for (const Case &C : Cases) {
    File F{.Name = kPeimName, .Type = EFI_FV_FILETYPE_RAW, .Data = {1, 2, 3}, .Checksum = C.Checksum, .State = C.State};
    Bytes Encoded = EncodeFile(F, C.Polarity, false);
    ASSERT_EQ(27u, Encoded.size());
    // The size is three bytes, lowest first, and counts the header: 24 + 3 = 27.
    EXPECT_EQ(27, Encoded[20] | Encoded[21] << 8 | Encoded[22] << 16);
    EXPECT_EQ(C.StoredState, Encoded[23]);
    EXPECT_EQ(C.FileChecksum, Encoded[17]);
    uint8_t HeaderSum = 0;
    for (int I = 0; I < 24; ++I) {
      HeaderSum = uint8_t(HeaderSum + Encoded[I]);
    }
    // The header checksum is computed as if bytes 17 and 23 were 0, so a sum over all 24 bytes
    // leaves just those two. In the first case that is 0xFA + 0x07 = 0x101, cut to 0x01.
    EXPECT_EQ(uint8_t(Encoded[17] + Encoded[23]), HeaderSum) << "header sums to 0 without its state and checksum";
  }
}

TEST(FvWriter, ImpossibleRequestsAreRefusedWithAReason) {
  // Each pair holds words the refusal must give and a request that breaks one rule. The first asks
  // for 0x1000 bytes of data in a volume of 0x1000, which leaves no room for headers; the second
  // wants data at a multiple of 32768 in a volume of 4096 bytes; 0x20000 is 128 KiB, twice the
  // largest alignment.
  const std::pair<const char *, std::function<void()>> Cases[] = {
      {"volume full", [] { BuildVolume(Volume{.Size = 0x1000, .Files = {File{.Data = Bytes(0x1000)}}}); }},
      {"the pad file that aligns file 1 does not fit",
       [] { BuildVolume(Volume{.Size = 0x1000, .Files = {File{.Data = Bytes(8), .Alignment = 32768}}}); }},
      {"64 KiB", [] { FileAlignment(0x20000); }},
      {"whole number", [] { BuildVolume(Volume{.Size = 0x1800}); }},
      {"neither FFS2 nor FFS3", [] { BuildVolume(Volume{.FileSystem = kTestCodec, .Size = 0x1000}); }},
      {"other erase polarity",
       [] { BuildVolume(Volume{.Size = 0x1000}, {EncodeFile(File{.Data = {1}}, false, false)}); }},
      {"needs a volume", [] { FirmwareVolumeImageSection(Bytes(10)); }},
      {"compression type 2 is not a PI compression type", [] { CompressionSection({RawSection(Bytes(4))}, 2); }},
      {"not a GUID", [] { Guid::Parse("1234"); }},
  };
  for (const auto &[Reason, Request] : Cases) {
    ExpectRefused(Request, Reason);
  }
}

// A small good volume, and the same with one fault at a time.
TEST(FvReader, MalformedVolumesAreRefusedWithTheirStatus) {
  Volume V{.Size = 0x1000, .ErasePolarity = true,
           .Files = {SectionFile(kPeimName, EFI_FV_FILETYPE_FREEFORM, {RawSection(Pattern(8, 1))})}};
  const Bytes Good = BuildVolume(V);
  fvreader::VolumeInfo Info;
  // Every case below is this image with one change, so the unchanged image must read well for a
  // refusal to mean anything.
  ASSERT_TRUE(fvreader::ReadVolume(Good, Info));
  // The volume has no name and so no extended header: its file starts right after the 72-byte
  // volume header. The file is 24 bytes of header, 4 of section header and 8 of data, so it ends
  // at File + 36.
  constexpr size_t File = 72, Section = File + 24;
  // Restores the file's data checksum after a change to its data.
  auto Resum = [](Bytes &Image) {
    uint8_t Sum = 0;
    for (size_t I = Section; I < File + 36; ++I) {
      Sum = uint8_t(Sum + Image[I]);
    }
    Image[File + 17] = uint8_t(0x100 - Sum);
  };
  // A change to the file header that must get past its checksum lowers byte 16 by as much as it
  // raises another byte. Size byte 22 set to 1 turns 36 into 65572, adds 1 to the sum, and byte 16
  // gives it back. The section is 12 bytes long, so 0x40 runs past the file. The first case leaves
  // the volume's checksum wrong too and still expects Truncated: the length is checked before the
  // checksum.
  const std::pair<fvreader::Status, std::function<void(Bytes &)>> Cases[] = {
      {fvreader::Status::Truncated, [](Bytes &I) { I[32 + 2] = 0x01; }},  // FvLength past the buffer
      {fvreader::Status::BadChecksum, [](Bytes &I) { I[50] ^= 1; }},
      {fvreader::Status::Truncated, [](Bytes &I) { I[File + 22] = 0x01; I[File + 16] -= 1; }},  // file longer than the volume
      {fvreader::Status::BadChecksum, [](Bytes &I) { I[File + 16] ^= 1; }},
      {fvreader::Status::BadChecksum, [](Bytes &I) { I[Section + 4] ^= 1; }},
      {fvreader::Status::BadSize, [&](Bytes &I) { I[Section] = 0; Resum(I); }},                  // zero-length section
      {fvreader::Status::Truncated, [&](Bytes &I) { I[Section] = 0x40; Resum(I); }},             // section past its file
      {fvreader::Status::NotErased, [](Bytes &I) { I[0x800] = 0x12; }},
      {fvreader::Status::NotSupported, [](Bytes &I) { I[File + 19] |= 1; I[File + 16] -= 1; }},  // large file in FFS2
  };
  for (const auto &[Expected, Break] : Cases) {
    Bytes Image = Good;
    Break(Image);
    fvreader::VolumeInfo Broken;
    fvreader::Result R = fvreader::ReadVolume(Image, Broken);
    // The casts make a mismatch print as two plain numbers.
    EXPECT_EQ(int(Expected), int(R.Code)) << R.Message;
  }
}

// A standard-compressed section whose data is damaged, whose length is not
// what its data decodes to, or whose compression type is unknown.
TEST(FvReader, CompressedSectionsThatDoNotDecodeAreRefused) {
  // The bare section is enough here, since ReadSections takes a sequence of sections without a
  // file around it.
  const Bytes Good =
      CompressionSection({RawSection(Pattern(300, 6)), UserInterfaceSection(u"Packed")}, EFI_STANDARD_COMPRESSION)
          .Encoded;
  std::vector<fvreader::SectionInfo> Sections;
  ASSERT_TRUE(fvreader::ReadSections(Good, false, Sections, 0, 0));
  ASSERT_EQ(1u, Sections.size());
  ASSERT_EQ(2u, Sections[0].Children.size());
  EXPECT_EQ(u"Packed", Sections[0].Children[1].Text);

  // The uncompressed length is at 4 and the type at 8. The compressed data begins at 9 with two
  // 4-byte sizes of its own, so the coded bits start at 17.
  constexpr size_t Length = 4, Kind = 8, Stream = 9 + 8;  // after the section header and the fields
  // The first case keeps two bytes of the coded bits and writes the new size, 19, into the section
  // header; otherwise the section would be refused as longer than its buffer before any decoding.
  // The second keeps all sizes and spoils the bits. The third leaves good data whose stated length
  // is off by one.
  const std::pair<fvreader::Status, std::function<void(Bytes &)>> Cases[] = {
      {fvreader::Status::BadCompression, [](Bytes &S) { S.resize(Stream + 2); S[0] = uint8_t(S.size()); S[1] = 0; }},
      {fvreader::Status::BadCompression, [](Bytes &S) { std::fill(S.begin() + Stream, S.end(), 0xFF); }},
      {fvreader::Status::BadSize, [](Bytes &S) { S[Length] ^= 1; }},
      {fvreader::Status::NotSupported, [](Bytes &S) { S[Kind] = 2; }},
  };
  for (const auto &[Expected, Break] : Cases) {
    Bytes Broken = Good;
    Break(Broken);
    std::vector<fvreader::SectionInfo> Read;
    fvreader::Result R = fvreader::ReadSections(Broken, false, Read, 0, 0);
    EXPECT_EQ(int(Expected), int(R.Code)) << R.Message;
  }
}

//
// Dependency expressions.
//
GuidNames TestNames() {
  // Covers a macro continued on a second line, a macro on one line, and a constant defined through
  // a macro. FIRST_PPI_GUID and gFirstPpiGuid therefore stand for the same GUID.
  GuidNames Names;
  Names.ScanText(
      "#define FIRST_PPI_GUID \\\n  { 0x11111111, 0x2222, 0x3333, { 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55 } }\n"
      "#define SECOND_PPI_GUID { 0x66666666, 0x7777, 0x8888, { 0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA } }\n"
      "constinit const EFI_GUID gFirstPpiGuid = FIRST_PPI_GUID;\n");
  return Names;
}

// Each source is compiled and then decoded by the separate reader, so the expected text checks the
// opcodes, their order and the operands together.
TEST(Depex, ReadableSourcesCompileToPostfixPrograms) {
  const std::string A = "11111111-2222-3333-4444-555555555555", B = "66666666-7777-8888-9999-AAAAAAAAAAAA";
  struct Case {
    const char *Source;
    DepexKind Kind;
    std::string Postfix;
  };
  // NOT binds tighter than AND, and AND tighter than OR: NOT x OR y AND TRUE is (NOT x) OR (y AND
  // TRUE), giving x NOT y TRUE AND OR. An empty source means TRUE. A GUID written in small letters
  // comes back in capitals, and BEFORE carries its GUID itself, without a PUSH.
  const Case Cases[] = {
      {"", DepexKind::Pei, "TRUE END"},
      {"# nothing but a comment\n", DepexKind::Pei, "TRUE END"},
      {"gFirstPpiGuid", DepexKind::Pei, "PUSH " + A + " END"},
      {"FIRST_PPI_GUID AND SECOND_PPI_GUID", DepexKind::Pei, "PUSH " + A + " PUSH " + B + " AND END"},
      {"NOT gFirstPpiGuid OR SECOND_PPI_GUID AND TRUE", DepexKind::Pei,
       "PUSH " + A + " NOT PUSH " + B + " TRUE AND OR END"},
      {"NOT (gFirstPpiGuid OR 66666666-7777-8888-9999-aaaaaaaaaaaa)", DepexKind::Pei,
       "PUSH " + A + " PUSH " + B + " OR NOT END"},
      {"SOR gFirstPpiGuid", DepexKind::Dxe, "SOR PUSH " + A + " END"},
      {"BEFORE SECOND_PPI_GUID", DepexKind::Dxe, "BEFORE " + B + " END"},
  };
  GuidNames Names = TestNames();
  for (const Case &C : Cases) {
    Bytes Code = CompileDepex(C.Source, C.Kind, Names);
    std::string Text;
    fvreader::Result R = fvreader::ReadDepex(Code, C.Kind == DepexKind::Dxe, Text);
    EXPECT_TRUE(R) << C.Source << ": " << R.Message;
    EXPECT_EQ(C.Postfix, Text) << C.Source;
  }
}

TEST(Depex, FaultySourcesAreRefusedWithTheirPlace) {
  std::string Deep;
  // Each open group keeps the GUID before it on the stack until its AND, which comes after the
  // closing bracket. With 65 of them and the final TRUE, 66 values wait at once, more than the 64
  // allowed.
  for (int I = 0; I < 65; ++I) {
    Deep += "gFirstPpiGuid AND (";
  }
  Deep += "TRUE" + std::string(65, ')');
  // Places are line:column, both from 1. In the second source the last line has 7 characters, so
  // its end is 2:8; in the third the second name starts after 13 letters and a space, at 1:15.
  const std::pair<std::string, std::string> Cases[] = {
      {"gUnknownPpiGuid", "1:1: unknown GUID name"},
      {"gFirstPpiGuid AND\n  (TRUE", "2:8: expected \")\" (at the end)"},
      {"gFirstPpiGuid gFirstPpiGuid", "1:15: expected AND, OR or the end"},
      {"SOR gFirstPpiGuid", "1:1: BEFORE, AFTER and SOR belong to DXE expressions only"},
      {"TRUE OR $", "1:9: a character that no expression holds"},
      {"AND TRUE", "1:1: expected a GUID, TRUE, FALSE, NOT or \"(\""},
      {Deep, "the PEI evaluator holds 64"},
  };
  GuidNames Names = TestNames();
  for (const auto &Case : Cases) {
    ExpectRefused([&] { CompileDepex(Case.first, DepexKind::Pei, Names); }, Case.second);
  }
}

// Scans the real tree, so it also shows that the writers' own file system GUIDs equal those of the
// headers, under the constant's name as well as the macro's.
TEST(Depex, NamesComeFromTheTreesHeadersAndGuidSources) {
  GuidNames Names = GuidNames::Scan({std::filesystem::path(SOURCE_ROOT) / "BasePkg"});
  const Guid *Ffs2 = Names.Find("gEfiFirmwareFileSystem2Guid");
  ASSERT_NE(nullptr, Ffs2);
  EXPECT_EQ(kFfs2, *Ffs2);
  ASSERT_NE(nullptr, Names.Find("EFI_FIRMWARE_FILE_SYSTEM3_GUID"));
  EXPECT_EQ(kFfs3, *Names.Find("EFI_FIRMWARE_FILE_SYSTEM3_GUID"));
}

//
// FvTool, the command-line program.
//
struct ToolRun {
  // The exit status, or -1 if the program did not end by exiting, for example when a signal
  // stopped it.
  int Status;
  std::string Output;
};

// The shell sees Arguments as they stand, so paths in them must hold no spaces or other characters
// special to it. Standard error is joined to the output, which lets the tests compare messages.
ToolRun Tool(const std::string &Arguments) {
  std::string Command = std::string(FV_TOOL) + " " + Arguments + " 2>&1";
  ToolRun Run{};
  FILE *Pipe = popen(Command.c_str(), "r");
  char Buffer[512];
  // Reads until the pipe is at its end before closing it, so a long output cannot block the
  // program on a full pipe.
  while (size_t Got = fread(Buffer, 1, sizeof Buffer, Pipe)) {
    Run.Output.append(Buffer, Got);
  }
  int Status = pclose(Pipe);
  Run.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Run;
}

// Takes the bytes as they are, with no skipping of white space. A file that cannot be opened gives
// an empty result.
Bytes Slurp(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

TEST(FvTool, BuildsAVolumeStepByStepAndRefusesWhatDoesNotFit) {
  auto Folder = std::filesystem::temp_directory_path() / ("FvToolTest-" + std::to_string(getpid()));
  std::filesystem::create_directories(Folder);
  std::string D = Folder.string() + "/";
  std::ofstream(D + "image.bin", std::ios::binary) << std::string(3000, 'x');
  std::ofstream(D + "module.depex") << "# runs when the PPI is there\nEFI_FIRMWARE_FILE_SYSTEM2_GUID AND NOT FALSE\n";
  std::string Module = "A1A1A1A1-0000-4000-8000-000000000001";
  // The order matters: each step reads files that earlier ones wrote. The user interface section
  // is first made alone, then packed into the compressed one, and "@4096" after a section's path
  // asks for the alignment of its data.
  const std::string Steps[] = {
      "depex --kind pei --guids " + std::string(SOURCE_ROOT) + "/BasePkg/Include -o " + D + "module.dpx " + D +
          "module.depex",
      "section pei-depex -o " + D + "depex.sec " + D + "module.dpx",
      "section pe32 -o " + D + "pe32.sec " + D + "image.bin",
      "section ui --text Module -o " + D + "ui.sec",
      "section compression --compression standard -o " + D + "packed.sec " + D + "ui.sec",
      "file --name " + Module + " --type peim -o " + D + "module.ffs " + D + "depex.sec " + D + "pe32.sec@4096 " + D +
          "packed.sec",
      "apriori -o " + D + "apriori.ffs " + Module,
      "volume --size 0x8000 --name " + kOuterName.ToString() + " -o " + D + "volume.fv " + D + "apriori.ffs " + D +
          "module.ffs",
  };
  // A failed step ends the test at once, as the later ones would only fail for want of its output.
  for (const std::string &Step : Steps) {
    ToolRun Run = Tool(Step);
    ASSERT_EQ(0, Run.Status) << Step << "\n" << Run.Output;
  }
  Bytes Image = Slurp(D + "volume.fv");
  fvreader::VolumeInfo V;
  fvreader::Result R = fvreader::ReadVolume(Image, V);
  ASSERT_TRUE(R) << R.Message;
  ASSERT_EQ(3u, V.Files.size());  // a-priori file, the pad that aligns the image, the module
  EXPECT_EQ(Module, V.Files[2].Name);
  EXPECT_EQ(EFI_SECTION_PEI_DEPEX, V.Files[2].Sections[0].Type);
  std::string Depex;
  // Skips the 4-byte section header and takes exactly the program: 16 GUID bytes and five opcodes,
  // PUSH, FALSE, NOT, AND and END, 21 in all. Bytes beyond END would not belong to a well-formed
  // expression.
  ASSERT_TRUE(fvreader::ReadDepex(std::span(Image).subspan(V.Files[2].Sections[0].Offset + 4, 16 + 1 + 1 + 1 + 1 + 1),
                                  false, Depex));
  EXPECT_EQ("PUSH " + kFfs2.ToString() + " FALSE NOT AND END", Depex);
  // The image is the second section given but has index 2, because a filler section before it
  // moves its data to a multiple of 4096.
  EXPECT_EQ(0u, (V.Files[2].Sections[2].Offset + 4) % 4096);
  const fvreader::SectionInfo &Packed = V.Files[2].Sections.back();
  ASSERT_EQ(EFI_SECTION_COMPRESSION, Packed.Type);
  EXPECT_EQ(EFI_STANDARD_COMPRESSION, Image[Packed.Offset + 8]);
  ASSERT_EQ(1u, Packed.Children.size());
  EXPECT_EQ(u"Module", Packed.Children[0].Text);

  ToolRun Unknown = Tool("section compression --compression lzma -o " + D + "unknown.sec " + D + "ui.sec");
  EXPECT_EQ(1, Unknown.Status);
  EXPECT_EQ("FvTool: unknown compression \"lzma\": none or standard\n", Unknown.Output);
  EXPECT_FALSE(std::filesystem::exists(D + "unknown.sec"));

  // A refusal is one line and exit status 1, and leaves no output behind.
  ToolRun Full = Tool("volume --size 0x1000 -o " + D + "small.fv " + D + "module.ffs");
  EXPECT_EQ(1, Full.Status);
  // rfind with position 0 matches only at the start, so this tests for a prefix.
  EXPECT_EQ(0u, Full.Output.rfind("FvTool: volume full", 0)) << Full.Output;
  // Neither the output nor its partial form may remain, so a later build step cannot take up a
  // broken volume.
  EXPECT_FALSE(std::filesystem::exists(D + "small.fv"));
  EXPECT_FALSE(std::filesystem::exists(D + "small.fv.partial"));
  // module.ffs was encoded with the default polarity, the one the volume above accepted, so its
  // state byte does not suit a volume of polarity 0.
  ToolRun Polarity = Tool("volume --size 0x8000 --erase-polarity 0 -o " + D + "p0.fv " + D + "module.ffs");
  EXPECT_EQ(1, Polarity.Status);
  EXPECT_NE(std::string::npos, Polarity.Output.find("other erase polarity")) << Polarity.Output;
  std::filesystem::remove_all(Folder);
}

}  // namespace
