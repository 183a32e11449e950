// Tessary through hostvm. The probe application's transcript: the RAM disk
// protocol's refusals, block I/O over a disk, unregistering by range and
// type, a partition on a disk, and the NFIT as disks in reserved memory come
// and go around ready-to-boot. Every ACPI table installed on the way is
// checked with the distribution's iasl -d. The page, from the front page's
// device manager, makes a raw disk and removes it.
// TESSARY_WRITE_EXPECTED=1 writes the expected transcript instead.
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class TessaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("tessary-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Work);
    fs::create_directories(Work / "acpi");
  }
  void TearDown() override { fs::remove_all(Work); }

  scenario::RunResult Run(std::vector<std::string> Arguments) {
    // After the command and, with run, the image.
    Arguments.insert(Arguments.begin() + (Arguments[0] == "run" ? 2 : 1), {"--driver", TESSARY, "--fv", VOLUME, "--acpi", (Work / "acpi").string(),
                                             "--virtual-clock", "--debug-log", (Work / "log").string()});
    return scenario::RunHostvm(HOSTVM, Arguments, Work);
  }

  fs::path Work;
};

// iasl -d's text of a table file, or empty when it fails.
std::string Disassemble(const fs::path &Table, const fs::path &Work) {
  const fs::path Out = Work / (Table.stem().string() + ".dsl");
  const std::string Command = "iasl -p " + (Work / Table.stem()).string() + " -d " + Table.string() + " > " +
                              (Work / "iasl.log").string() + " 2>&1";
  if (std::system(Command.c_str()) != 0) {
    return {};
  }
  return scenario::ReadText(Out);
}

TEST_F(TessaryTest, TheProtocolBlockIoAndTheNfitAsDisksComeAndGo) {
  const auto Out = Run({"run", PROBE});
  const std::string Expected = std::string(EXPECTED_DIR) + "/probe.txt";
  if (std::getenv("TESSARY_WRITE_EXPECTED") != nullptr) {
    std::ofstream(Expected, std::ios::binary) << Out.Output;
  }
  EXPECT_EQ(scenario::ReadText(Expected), Out.Output);
  EXPECT_EQ(0, Out.Status) << Out.Errors;
  EXPECT_EQ(std::string::npos, Out.Errors.find("ASSERT")) << Out.Errors;

  // Every table installed, in order: the SSDT with the first NFIT, the NFIT
  // grown, shrunk; both again for the disk registered after they went.
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Work / "acpi")) {
    Names.push_back(Entry.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  const std::vector<std::string> Installed = {"001-SSDT.aml", "002-NFIT.aml", "003-NFIT.aml",
                                              "004-NFIT.aml", "005-SSDT.aml", "006-NFIT.aml"};
  ASSERT_EQ(Installed, Names);
  if (std::system("command -v iasl > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "iasl (acpica-tools) is not installed";
  }
  fs::create_directories(Work / "dsl");
  const struct {
    const char *File;
    const char *Length;
    int Ranges;
  } Nfits[] = {{"002-NFIT.aml", "00000060", 1}, {"003-NFIT.aml", "00000098", 2}, {"004-NFIT.aml", "00000060", 1},
               {"006-NFIT.aml", "00000060", 1}};
  for (const auto &Nfit : Nfits) {
    SCOPED_TRACE(Nfit.File);
    const std::string Text = Disassemble(Work / "acpi" / Nfit.File, Work / "dsl");
    ASSERT_FALSE(Text.empty()) << scenario::ReadText(Work / "dsl" / "iasl.log");
    EXPECT_NE(std::string::npos, Text.find("Signature : \"NFIT\"")) << Text;
    EXPECT_NE(std::string::npos, Text.find(std::string("Table Length : ") + Nfit.Length)) << Text;
    EXPECT_NE(std::string::npos, Text.find("Oem ID : \"VORAN \"")) << Text;
    EXPECT_NE(std::string::npos, Text.find("Oem Table ID : \"Drovane \"")) << Text;
    // iasl checks the checksum and says so when it is wrong.
    EXPECT_EQ(std::string::npos, Text.find("Incorrect checksum")) << Text;
    int Ranges = 0;
    for (size_t At = Text.find("System Physical Address Range"); At != std::string::npos;
         At = Text.find("System Physical Address Range", At + 1)) {
      Ranges++;
    }
    EXPECT_EQ(Nfit.Ranges, Ranges) << Text;
    EXPECT_NE(std::string::npos, Text.find("Region Type GUID : 77AB535A-45FC-624B-5560-F7B281D1F96E")) << Text;
  }
  const std::string Ssdt = Disassemble(Work / "acpi" / "001-SSDT.aml", Work / "dsl");
  EXPECT_NE(std::string::npos, Ssdt.find("\"ACPI0012\"")) << Ssdt;
  EXPECT_NE(std::string::npos, Ssdt.find("\"RamDisk \"")) << Ssdt;
}

TEST_F(TessaryTest, LoadingTheDriverTwiceInstallsNothingMore) {
  const auto Out = Run({"run", TESSARY});
  EXPECT_EQ(20, Out.Status) << Out.Errors;  // EFI_ALREADY_STARTED
  EXPECT_NE(std::string::npos, scenario::ReadText(Work / "log").find("Driver already started!")) << Out.Errors;
}

// The front page's second link is Device Manager, whose first is the page.
constexpr char kOpenPage[] = "<DOWN>\n\n";

TEST_F(TessaryTest, ThePageMakesARawDiskAndRemovesIt) {
  auto Page = [this](const std::string &Keys) {
    std::vector<std::string> Arguments = {"run", LOBBET, "--driver", SCRIVEL, "--screen"};
    scenario::AddKeys(Arguments, Work, Keys);
    return Run(Arguments);
  };
  // The list line, as the page wraps it beside its check box:
  // "RAM Disk 0: [0xSTART, 0xEND]".
  const std::regex Line(R"(RAM Disk 0:[\s\S]*?\[0x([0-9A-Fa-f]+),\s*0x([0-9A-Fa-f]+)\])");
  // Create raw: the size is 0x1000 already; Create & Exit.
  const auto Made = Page(std::string(kOpenPage) + "<DOWN>\n<DOWN>\n");
  EXPECT_EQ(102, Made.Status) << Made.Errors;
  std::smatch Found;
  ASSERT_TRUE(std::regex_search(Made.Output, Found, Line)) << Made.Output;
  EXPECT_EQ(0xFFFu, std::stoull(Found[2], nullptr, 16) - std::stoull(Found[1], nullptr, 16));
  EXPECT_EQ(std::string::npos, Made.Output.find("RAM Disk 1:")) << Made.Output;
  // Its check box (below "Created RAM disk list:") marked, then removed.
  const auto Removed = Page(std::string(kOpenPage) + "<DOWN>\n<DOWN>\n<DOWN><DOWN><DOWN>\n<DOWN>\n");
  EXPECT_EQ(102, Removed.Status) << Removed.Errors;
  EXPECT_FALSE(std::regex_search(Removed.Output, Found, Line)) << Removed.Output;
  EXPECT_NE(std::string::npos, Removed.Output.find("Created RAM disk list:")) << Removed.Output;
  EXPECT_EQ(std::string::npos, Removed.Errors.find("ASSERT")) << Removed.Errors;
}

// A FAT image made with the distribution's mkfs.fat and mcopy, held by a
// RAM disk: the FAT driver mounts it, and the Shell lists and types its
// file.
TEST_F(TessaryTest, TheShellReadsAFatImageOnARamDisk) {
  if (std::system("command -v mkfs.fat > /dev/null 2>&1 && command -v mcopy > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "dosfstools and mtools are not installed";
  }
  const fs::path Folder = Work / "fs0";
  fs::create_directories(Folder);
  std::ofstream(Work / "hello.txt") << "Hello from a RAM disk\r\n";
  const std::string Make = "mkfs.fat -C -n RAMDISK " + (Folder / "fat.img").string() + " 1024 > /dev/null && mcopy -i " +
                           (Folder / "fat.img").string() + " " + (Work / "hello.txt").string() + " ::/HELLO.TXT";
  ASSERT_EQ(0, std::system(Make.c_str()));
  fs::copy_file(PROBE, Folder / "RamDiskProbe.efi");
  std::ofstream(Folder / "disk.nsh") << "fs0:\\RamDiskProbe.efi keep=fat.img\r\nmap -r > nul\r\n"
                                        "ls fs1:\\\r\ntype fs1:\\HELLO.TXT\r\n";
  const auto Out = Run({"shell", "--fs", Folder.string(), "--", "-nomap", "-noversion", "-exit", "fs0:\\disk.nsh"});
  EXPECT_EQ(0, Out.Status) << Out.Errors;
  EXPECT_NE(std::string::npos, Out.Output.find("a disk of fat.img: Success")) << Out.Output;
  EXPECT_NE(std::string::npos, Out.Output.find("HELLO.TXT")) << Out.Output;
  EXPECT_NE(std::string::npos, Out.Output.find("Hello from a RAM disk")) << Out.Output;
}

}  // namespace
