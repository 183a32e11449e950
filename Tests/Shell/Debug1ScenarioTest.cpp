// The debug-1 commands end to end: scripts run by "hostvm shell" on a copy
// of the debug1 folder, with a variable store file, transcripts compared
// with expected/, and what the commands left behind (the variable store, the
// files they wrote) checked on the host side. Every scenario runs with the
// host flavour's Shell and, with --image, with the firmware flavour's
// Shell.efi.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing.
#include "HostvmProcess.h"

#include <HostCrc32.h>
#include <HostVariableStore.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::ReadText;
using scenario::RunResult;

// C0FFEE00-1234-4A5B-9C6D-00112233AABB, the test vendor of the scripts.
constexpr GUID kTestVendor = {0xC0FFEE00, 0x1234, 0x4A5B, {0x9C, 0x6D, 0x00, 0x11, 0x22, 0x33, 0xAA, 0xBB}};

void WriteBytes(const fs::path &Path, const std::string &Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

void PutU32(std::string &Out, size_t At, uint32_t Value) {
  for (int Byte = 0; Byte < 4; Byte++) {
    Out[At + Byte] = static_cast<char>(Value >> (8 * Byte));
  }
}

uint32_t GetU32(const std::string &In, size_t At) {
  uint32_t Value = 0;
  for (int Byte = 3; Byte >= 0; Byte--) {
    Value = Value << 8 | static_cast<uint8_t>(In[At + Byte]);
  }
  return Value;
}

// The variable of the test vendor in a store file, by name: attributes and
// data.
using VendorVariables = std::map<std::u16string, std::pair<uint32_t, std::vector<uint8_t>>>;

VendorVariables ReadStore(const fs::path &Path) {
  std::string Error;
  auto Store = host::FileVariableStore::Open(Path.string(), Error);
  EXPECT_NE(Store, nullptr) << Error;
  VendorVariables Out;
  if (Store != nullptr) {
    for (const auto &Each : Store->Load()) {
      if (std::memcmp(&Each.VendorGuid, &kTestVendor, sizeof(GUID)) == 0) {
        Out[Each.Name] = {Each.Attributes, Each.Data};
      }
    }
  }
  return Out;
}

class Debug1Scenario : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    Image = GetParam();
    if (*Image != 0 && !fs::exists(Image)) {
      GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
    }
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Work = scenario::FreshScenarioFolder("debug1-scenario", Info->name(), fs::path(SCENARIOS) / "debug1");
  }
  void TearDown() override {
    if (!Work.empty()) {
      fs::remove_all(Work);
    }
  }

  // Runs a script of the folder with the store Work/vars and the keys given.
  RunResult Run(const std::string &Script, const std::string &Keys = "", std::vector<std::string> Extra = {}) {
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string(), "--vars",
                                          (Work / "vars").string()};
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    if (*Image != 0) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    if (!Keys.empty()) {
      WriteBytes(Work / "keys", Keys);
      Arguments.insert(Arguments.end(), {"--keys", (Work / "keys").string()});
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + Script});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  // The transcript must equal expected/<Name>.txt, with the exit status
  // given and no assertion report.
  void Expect(const char *Name, const RunResult &Result, int Status) {
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / (std::string(Name) + ".txt");
    scenario::ExpectRun(Result, Result.Output, Expected, Status, *Image == 0);
  }

  const char *Image = "";
  fs::path Work;
};

// dmpstore lists the test vendor's variables and saves them over a longer
// old file, which is replaced whole; the file holds one checksummed record
// per variable, the last one enumerated first. After deleting them, damaged
// copies of the file (a changed data byte, a cut last record, a record whose
// sizes run past the file, a name without its terminator) set nothing, and
// the good file sets back exactly what was saved.
TEST_P(Debug1Scenario, DmpstoreSavesDeletesAndLoadsBack) {
  WriteBytes(Work / "fs0" / "save.bin", std::string(4096, 'x'));
  fs::create_directories(Work / "fs0" / "folder");
  Expect("debug1-dmpstore-save", Run("dmpstore-save.nsh"), 0);
  const VendorVariables Before = ReadStore(Work / "vars");
  ASSERT_EQ(Before.size(), 3u);  // Other is volatile: saved, but not kept

  // The save file: exactly the records, newest variable first.
  const std::string Saved = ReadText(Work / "fs0" / "save.bin");
  std::vector<std::u16string> Names;
  size_t At = 0;
  while (At + 8 <= Saved.size()) {
    const uint32_t NameSize = GetU32(Saved, At);
    const uint32_t DataSize = GetU32(Saved, At + 4);
    const size_t Size = NameSize + DataSize + 32;
    ASSERT_LE(At + Size, Saved.size());
    EXPECT_EQ(host::Crc32(Saved.data() + At, Size - 4), GetU32(Saved, At + Size - 4));
    std::u16string Name(NameSize / 2 - 1, u'\0');
    std::memcpy(Name.data(), Saved.data() + At + 8, NameSize - 2);
    Names.push_back(Name);
    At += Size;
  }
  EXPECT_EQ(At, Saved.size());
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Other", u"Gamma", u"Beta", u"Alpha"}));

  // Damaged copies.
  std::string Flipped = Saved;
  Flipped[Saved.size() - 5] ^= 0x01;  // the data byte of the last record
  WriteBytes(Work / "fs0" / "flipped.bin", Flipped);
  WriteBytes(Work / "fs0" / "short.bin", Saved.substr(0, Saved.size() - 3));
  std::string Huge = Saved;
  PutU32(Huge, 4, 0xFFFFFFF0u);  // a data size far past the file
  WriteBytes(Work / "fs0" / "huge.bin", Huge);
  // A record with a good checksum whose name has no terminator.
  const uint32_t NameSize = GetU32(Saved, 0);
  const size_t FirstSize = NameSize + GetU32(Saved, 4) + 32;
  std::string Unterminated = Saved.substr(0, FirstSize);
  Unterminated[8 + NameSize - 2] = 'z';
  PutU32(Unterminated, FirstSize - 4, host::Crc32(Unterminated.data(), FirstSize - 4));
  WriteBytes(Work / "fs0" / "unterminated.bin", Unterminated);

  Expect("debug1-dmpstore-load", Run("dmpstore-load.nsh"), 0);
  EXPECT_EQ(ReadStore(Work / "vars"), Before);
}

// setvar's data items: numbers of 1, 2, 4 and 8 bytes, byte strings, ASCII
// and UCS-2 text, device paths, an empty item; an existing variable keeps
// its attributes; bad items and GUIDs are refused before anything is set.
TEST_P(Debug1Scenario, SetvarDataItems) {
  Expect("debug1-setvar", Run("setvar.nsh"), 2);
  EXPECT_TRUE(ReadStore(Work / "vars").empty());
}

// The bytes of an LZH archive (header level 0, method -lh5-) holding the
// bit stream of a compressed buffer as one file whose contents are Original.
std::string LzhArchive(const std::string &Compressed, const std::string &Original) {
  uint16_t Crc = 0;
  for (unsigned char Byte : Original) {
    Crc ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Crc = (Crc & 1) != 0 ? (Crc >> 1) ^ 0xA001 : Crc >> 1;
    }
  }
  const std::string Stream = Compressed.substr(8, GetU32(Compressed, 0));
  std::string Header = "-lh5-" + std::string(8, '\0') + std::string(4, '\0') + "\x20" + std::string(1, '\0') +
                       "\x05" + "f.bin" + std::string(2, '\0');
  PutU32(Header, 5, static_cast<uint32_t>(Stream.size()));
  PutU32(Header, 9, static_cast<uint32_t>(Original.size()));
  Header[Header.size() - 2] = static_cast<char>(Crc);
  Header[Header.size() - 1] = static_cast<char>(Crc >> 8);
  uint8_t Sum = 0;
  for (unsigned char Byte : Header) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  return std::string(1, static_cast<char>(Header.size())) + std::string(1, static_cast<char>(Sum)) + Header + Stream +
         std::string(1, '\0');
}

// eficompress writes files that the distribution's independent LZH decoder
// (lhasa, given the stream in its container) restores to the same bytes,
// and efidecompress restores every one of them; both cut an older, longer
// output file to what they wrote. A file that is not compressed, or is the
// compressed form of nothing, leaves no output behind.
TEST_P(Debug1Scenario, CompressedFilesComeBackAndAnOutsideDecoderReadsThem) {
  const fs::path Fs = Work / "fs0";
  std::string Text;
  for (int Line = 0; Text.size() < 300000; Line++) {
    Text += "line " + std::to_string(Line % 977) + ": firmware volumes hold files, files hold sections\r\n";
  }
  WriteBytes(Fs / "text.txt", Text);
  fs::copy_file(fs::exists(FIRMWARE_SHELL) ? FIRMWARE_SHELL : SHELL_IMAGE, Fs / "image.efi");
  std::string Noise(70000, '\0');
  uint32_t Seed = 12345;
  for (char &Byte : Noise) {
    Seed = Seed * 1103515245u + 12345u;
    Byte = static_cast<char>(Seed >> 16);
  }
  WriteBytes(Fs / "noise.bin", Noise);
  WriteBytes(Fs / "run.bin", std::string(1000, 'z'));
  WriteBytes(Fs / "empty.bin", "");
  // Older and longer outputs.
  WriteBytes(Fs / "text.z", std::string(1 << 20, 'o'));
  WriteBytes(Fs / "noise.back", std::string(200000, 'o'));
  fs::create_directories(Fs / "folder");
  Expect("debug1-compress", Run("compress.nsh"), 2);

  const std::pair<std::string, std::string> Files[] = {
      {"text", "text.txt"}, {"image", "image.efi"}, {"noise", "noise.bin"}, {"run", "run.bin"}};
  for (const auto &[Name, File] : Files) {
    const std::string Source = ReadText(Fs / File);
    const std::string Compressed = ReadText(Fs / (Name + ".z"));
    ASSERT_GE(Compressed.size(), 8u) << Name;
    EXPECT_EQ(GetU32(Compressed, 0) + 8u, Compressed.size()) << Name;
    EXPECT_EQ(ReadText(Fs / (Name + ".back")), Source) << Name;
    if (!fs::exists("/usr/bin/lhasa")) {
      continue;
    }
    WriteBytes(Work / "archive.lzh", LzhArchive(Compressed, Source));
    const std::string Command = "cd " + Work.string() + " && /usr/bin/lhasa -pq archive.lzh > lhasa.out 2> lhasa.err";
    EXPECT_EQ(std::system(Command.c_str()), 0) << Name << ReadText(Work / "lhasa.err");
    EXPECT_EQ(ReadText(Work / "lhasa.out"), Source) << Name;
  }
  if (!fs::exists("/usr/bin/lhasa")) {
    ADD_FAILURE() << "lhasa is not installed (Tools/install-deps.sh installs it)";
  }
  EXPECT_FALSE(fs::exists(Fs / "empty.back"));
  EXPECT_FALSE(fs::exists(Fs / "plain.back"));
}

// comp reports each difference with its position and both sides, finds
// where the files agree again, marks the end of the shorter file, and
// honours -n and -s; with -n all, 300 differences are all reported and
// numbered without the counter wrapping.
TEST_P(Debug1Scenario, CompReportsDifferences) {
  const fs::path Fs = Work / "fs0";
  const std::string Same = "the same text in both files\r\n";
  WriteBytes(Fs / "same1.txt", Same);
  WriteBytes(Fs / "same2.txt", Same);
  std::string Diff1 = "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  std::string Diff2 = Diff1;
  Diff2[5] = 'X';
  Diff2[20] = 'Y';
  Diff2[21] = 'Z';
  Diff2[40] = '\x01';
  WriteBytes(Fs / "diff1.bin", Diff1);
  WriteBytes(Fs / "diff2.bin", Diff2);
  WriteBytes(Fs / "first1.bin", "Abcdefgh");
  WriteBytes(Fs / "first2.bin", "bbcdefgh");
  WriteBytes(Fs / "long.bin", "prefix and more");
  WriteBytes(Fs / "prefix.bin", "prefix");
  WriteBytes(Fs / "zeros.bin", std::string("prefix") + std::string(3, '\0'));
  WriteBytes(Fs / "empty.bin", "");
  std::string Many1(3000, 'm');
  std::string Many2 = Many1;
  for (size_t At = 5; At < Many2.size(); At += 10) {
    Many2[At] = 'n';
  }
  WriteBytes(Fs / "many1.bin", Many1);
  WriteBytes(Fs / "many2.bin", Many2);
  Expect("debug1-comp", Run("comp.nsh"), 2);

  const RunResult All = Run("comp-all.nsh");
  EXPECT_EQ(All.Status, 0) << All.Errors;
  size_t Count = 0;
  for (size_t At = All.Output.find("Difference #"); At != std::string::npos;
       At = All.Output.find("Difference #", At + 1)) {
    Count++;
  }
  EXPECT_EQ(Count, 300u);
  EXPECT_NE(All.Output.find("Difference # 300:"), std::string::npos);
  EXPECT_NE(All.Output.find("  00000BB4: 6E 6D 6D 6D"), std::string::npos);  // the last, at byte 2996
}

// setsize empties, creates and grows files, several at once.
TEST_P(Debug1Scenario, SetsizeSetsSizes) {
  const fs::path Fs = Work / "fs0";
  WriteBytes(Fs / "existing.txt", "some bytes");
  WriteBytes(Fs / "grown.txt", "ab");
  WriteBytes(Fs / "first.txt", std::string(50, 'f'));
  Expect("debug1-setsize", Run("setsize.nsh"), 2);
  EXPECT_EQ(ReadText(Fs / "existing.txt"), "");
  EXPECT_TRUE(fs::exists(Fs / "created.txt"));
  EXPECT_EQ(fs::file_size(Fs / "created.txt"), 0u);
  EXPECT_EQ(ReadText(Fs / "grown.txt"), "ab" + std::string(254, '\0'));
  EXPECT_EQ(ReadText(Fs / "first.txt"), std::string(10, 'f'));
  EXPECT_EQ(fs::file_size(Fs / "second.txt"), 10u);
}

// mode lists the console's modes, marks the current one, sets one by its
// size and refuses sizes no mode has.
TEST_P(Debug1Scenario, ModeListsAndSets) { Expect("debug1-mode", Run("mode.nsh"), 2); }

// memmap: one line per descriptor, and a summary whose counts are the sums
// of those lines, in plain and standard-format output.
TEST_P(Debug1Scenario, MemmapTotalsAreTheSumOfItsLines) {
  const RunResult Result = Run("memmap.nsh");
  EXPECT_EQ(Result.Status, 2) << Result.Errors;
  std::istringstream Lines(Result.Output);
  std::string Line;
  std::map<std::string, uint64_t> Pages;
  std::map<std::string, uint64_t> SfoBytes;
  uint64_t TotalPages = 0;
  uint64_t SummaryTotal = 0;
  uint64_t SfoTotal = 0;
  int Descriptors = 0;
  int SfoDescriptors = 0;
  std::string Summary;
  while (std::getline(Lines, Line)) {
    char Type[40];
    unsigned long long Start, End, Count, Attributes;
    if (std::sscanf(Line.c_str(), "%39s %llx-%llx %llx %llx", Type, &Start, &End, &Count, &Attributes) == 5) {
      Descriptors++;
      EXPECT_EQ(End, Start + Count * 4096 - 1) << Line;
      Pages[Type] += Count;
      if (std::string(Type) != "Reserved" && std::string(Type) != "MMIO" && std::string(Type) != "MMIO_Port" &&
          std::string(Type) != "Unusable") {
        TotalPages += Count;
      }
    } else if (Line.rfind("MemoryMap,", 0) == 0) {
      SfoDescriptors++;
    } else if (Line.rfind("Total Memory:", 0) == 0) {
      unsigned long long Mb, Bytes;
      std::string Digits;
      for (char C : Line) {
        if (std::isdigit(static_cast<unsigned char>(C)) || C == ' ' || C == '(') {
          Digits += C == '(' ? ' ' : C;
        }
      }
      ASSERT_EQ(std::sscanf(Digits.c_str(), "%llu %llu", &Mb, &Bytes), 2) << Line;
      SummaryTotal = Bytes;
      EXPECT_EQ(Mb, Bytes / 4096 / 256);
    } else if (Line.rfind("MemoryMapSummary,\"", 0) == 0) {
      SfoTotal = std::stoull(Line.substr(18));
    } else if (Line.rfind("  BS_Data   :", 0) == 0) {
      Summary = Line;
    }
  }
  EXPECT_GT(Descriptors, 0);
  EXPECT_EQ(SfoDescriptors, Descriptors);
  EXPECT_EQ(SummaryTotal, TotalPages * 4096);
  EXPECT_EQ(SfoTotal, TotalPages * 4096);
  // The summary's line of one type carries that type's pages (its digits
  // grouped with commas).
  std::string Digits;
  for (char C : Summary.substr(Summary.find(':') + 1)) {
    if (std::isdigit(static_cast<unsigned char>(C))) {
      Digits += C;
    } else if (C != ',' && C != ' ') {
      break;
    }
  }
  EXPECT_EQ(Digits, std::to_string(Pages["BS_Data"])) << Summary;
  EXPECT_NE(Result.Output.find("memmap: Too many arguments."), std::string::npos);
}

// mm in a script reads and writes the machine memory, ports, PCI and PCI
// Express configuration space and memory-mapped I/O (through the CPU I/O
// protocol where no root bridge decodes it), printing only the values;
// dmem (and mem) show what mm wrote.
TEST_P(Debug1Scenario, MmAndDmemInAScript) { Expect("debug1-mm", Run("mm.nsh"), 2); }

// mm at the prompt walks forward unit by unit: Enter keeps a value, a
// number is written, a bad one is asked again, "." ends; the I/O walk stops
// at the end of the port space.
TEST_P(Debug1Scenario, MmInteractive) {
  std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string()};
  if (*Image != 0) {
    Arguments.insert(Arguments.end(), {"--image", Image});
  }
  WriteBytes(Work / "keys",
             "mm 10000000 -w 2<ENTER>1234<ENTER><ENTER>zz<ENTER>abcd<ENTER>.<ENTER>"
             "mm 10000000 -w 2 -n<ENTER>dmem 10000000 8<ENTER>"
             "mm FFFC -io -w 2<ENTER><ENTER><ENTER>"
             "exit<ENTER>");
  Arguments.insert(Arguments.end(), {"--keys", (Work / "keys").string(), "--", "-nomap", "-noversion", "-nostartup"});
  Expect("debug1-mm-keys", scenario::RunHostvm(HOSTVM, std::move(Arguments), Work), 0);
}

// Where the machine has no memory, mm and dmem say so and go on. (The host
// flavour's Shell only: a PE32+ image on the host platform reaches memory
// with plain instructions, which the platform cannot refuse.)
TEST_P(Debug1Scenario, UnmappedMemoryIsRefused) {
  if (*Image != 0) {
    GTEST_SKIP() << "the firmware flavour reaches memory directly";
  }
  Expect("debug1-memory-host", Run("memory-host.nsh"), 0);
}

// dblk dumps blocks of a disk by its mapping, at most 16 of them, and
// refuses a mapping without block I/O, a block count of 0 and blocks past the
// end of the disk.
TEST_P(Debug1Scenario, DblkDumpsBlocks) {
  std::string Disk;
  for (int Block = 0; Block < 128; Block++) {
    std::string Bytes = "BLOCK " + std::to_string(Block) + " ";
    while (Bytes.size() < 512) {
      Bytes.push_back(static_cast<char>(Bytes.size()));
    }
    Disk += Bytes;
  }
  WriteBytes(Work / "disk.img", Disk);
  const std::vector<std::string> WithDisk = {"--disk", (Work / "disk.img").string()};
  RunResult Result = Run("dblk.nsh", "", WithDisk);
  // The protocol's address differs from run to run.
  const size_t At = Result.Output.find("BlkIo ");
  ASSERT_NE(At, std::string::npos) << Result.Output;
  Result.Output.replace(At + 6, Result.Output.find('\n', At) - At - 6, "ADDRESS");
  Expect("debug1-dblk", Result, 2);

  const RunResult Sixteen = Run("dblk-16.nsh", "", WithDisk);
  EXPECT_NE(Sixteen.Output.find("LBA 0000000000000000 Size 00002000 bytes"), std::string::npos) << Sixteen.Output;
  EXPECT_NE(Sixteen.Output.find("*BLOCK 15 "), std::string::npos);
  EXPECT_EQ(Sixteen.Output.find("*BLOCK 16 "), std::string::npos);
}

// sermode shows the two serial ports of --serial, sets one and keeps what
// was set; a setting the port cannot make and bad parameters are refused;
// without ports it says there are none.
TEST_P(Debug1Scenario, SermodeShowsAndSets) {
  RunResult Result = Run("sermode.nsh", "", {"--serial"});
  // The handles' addresses differ from run to run (and between builds).
  Result.Output = std::regex_replace(Result.Output, std::regex(R"(\([0-9A-F]{8}\))"), "(HANDLE)");
  Expect("debug1-sermode", Result, 2);
  const RunResult None = Run("sermode-none.nsh");
  EXPECT_NE(None.Output.find("sermode: No serial ports found."), std::string::npos) << None.Output;
}

// The bytes of one option ROM image around a UEFI driver (code type 3) or,
// with Efi false, a legacy image of one block; Last marks the last image.
std::string RomImage(const std::string &Driver, bool Efi, bool Compressed, bool Last) {
  const size_t Header = 0x40;
  size_t Size = (Header + Driver.size() + 511) / 512 * 512;
  std::string Image(Size, '\0');
  Image[0] = '\x55';
  Image[1] = '\xAA';
  Image[2] = static_cast<char>(Size / 512);
  if (Efi) {
    PutU32(Image, 4, 0x0EF1);
    Image[8] = 11;  // boot-service driver
    Image[0x0A] = '\x64';
    Image[0x0B] = '\x86';
    Image[0x0C] = Compressed ? 1 : 0;
    Image[0x16] = static_cast<char>(Header);
    Image.replace(Header, Driver.size(), Driver);
  }
  Image[0x18] = 0x1C;  // the PCI data structure
  PutU32(Image, 0x1C, 0x52494350);
  Image[0x1C + 0x10] = static_cast<char>(Size / 512);
  Image[0x1C + 0x11] = static_cast<char>(Size / 512 >> 8);
  Image[0x1C + 0x14] = Efi ? 3 : 0;
  Image[0x1C + 0x15] = Last ? '\x80' : 0;
  return Image;
}

// loadpcirom starts the UEFI drivers of option ROM files, plain and
// compressed, skipping a legacy image, and refuses a file that is not an
// option ROM.
TEST_P(Debug1Scenario, LoadpciromStartsTheDriversOfRomFiles) {
  if (!fs::exists(FIRMWARE_DRIVER)) {
    GTEST_SKIP() << "the firmware flavour's driver probe is not built";
  }
  const fs::path Fs = Work / "fs0";
  const std::string Driver = ReadText(FIRMWARE_DRIVER);
  WriteBytes(Fs / "probe.efi", Driver);
  Run("rom-compress.nsh");
  const std::string Compressed = ReadText(Fs / "probe.z");
  ASSERT_GT(Compressed.size(), 8u);
  WriteBytes(Fs / "plain.rom", RomImage("", false, false, false) + RomImage(Driver, true, false, true));
  WriteBytes(Fs / "compressed.rom", RomImage(Compressed, true, true, true));
  WriteBytes(Fs / "bad.rom", "XX" + std::string(1022, '\0'));
  Expect("debug1-loadpcirom", Run("loadpcirom.nsh", "", {"--debug-log", (Work / "debug.log").string()}), 2);
  const std::string Log = ReadText(Work / "debug.log");
  size_t Started = 0;
  for (size_t At = Log.find("driver entry"); At != std::string::npos; At = Log.find("driver entry", At + 1)) {
    Started++;
  }
  EXPECT_EQ(Started, 3u) << Log;
}

// bcfg is registered by the debug-1 library under its profile.
TEST_P(Debug1Scenario, BcfgBelongsToTheDebug1Profile) {
  const RunResult Result = Run("profiles.nsh");
  EXPECT_NE(Result.Output.find(";Debug1;"), std::string::npos) << Result.Output;
  EXPECT_EQ(Result.Output.find("Install1"), std::string::npos) << Result.Output;
}

INSTANTIATE_TEST_SUITE_P(Shells, Debug1Scenario, ::testing::Values("", FIRMWARE_SHELL),
                         [](const auto &Info) { return Info.index == 0 ? "HostShell" : "FirmwareShell"; });

}  // namespace
