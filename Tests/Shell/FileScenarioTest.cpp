// The Shell's file, directory and clock commands end to end: each scenario
// is a script run by "hostvm shell" on a fixed clock, on a copy of the
// folder files/ as fs0: (every entry stamped with one fixed time) and on the
// further folders the scenario asks for, with their sizes and read-only
// settings. The transcript must equal the expected file, and the files the
// commands made, kept or removed must be as the scenario says, byte by byte.
// Every scenario runs with the host flavour's Shell and, with --image, with
// the firmware flavour's Shell.efi.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing (for reviewing a change by its diff).
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A further folder: its name beside fs0 and what follows it after --fs
// (",size=...", ",ro").
struct Folder {
  const char *Name;
  const char *Settings;
};

// A file after the run: its path below the work folder and its bytes, or
// none when it must not exist.
using FileAfter = std::pair<const char *, std::optional<std::string>>;

struct Scenario {
  const char *Name;  // the script (NAME.nsh on fs0) and the expected transcript
  std::vector<Folder> Folders;
  const char *Keys;  // keystrokes, "" for none
  std::vector<FileAfter> Files;
  int Status = 0;  // hostvm's exit status
  const char *Fs0Settings = "";
};

void PrintTo(const Scenario &S, std::ostream *Out) { *Out << S.Name; }

const std::string kAlpha = "alpha\r\n";
const std::string kNote = "a note two levels down\r\n";

const Scenario kScenarios[] = {
    // cd, mkdir, rm (with the subtree question answered y, then n, which
    // ends the script as aborted), attrib and vol on fs0, a small fs1 and a
    // read-only fs2.
    {"dirs",
     {{"fs1", ",size=1M,free=512K"}, {"fs2", ",ro"}},
     "yn",
     {{"fs0/a.txt", kAlpha},
      {"fs0/made/inner", ""},
      {"fs0/one", ""},
      {"fs0/two", std::nullopt},
      {"fs0/docs", std::nullopt},
      {"fs0/tools/ro.txt", "kept\r\n"},
      {"fs2/keep.txt", "read only\r\n"}},
     0x15},
    // ls in every form: the listing, patterns, -r, -a filters and -sfo read
    // back with parse.
    {"listing", {}, "", {}, 2},
};

using scenario::ReadText;

// Every entry below Root gets the same access and modification time:
// 2017-05-03 12:00:00 UTC.
void StampTree(const fs::path &Root) {
  const timespec Times[2] = {{1493812800, 0}, {1493812800, 0}};
  for (const auto &Entry : fs::recursive_directory_iterator(Root)) {
    ::utimensat(AT_FDCWD, Entry.path().c_str(), Times, AT_SYMLINK_NOFOLLOW);
  }
  ::utimensat(AT_FDCWD, Root.c_str(), Times, AT_SYMLINK_NOFOLLOW);
}

class FileScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("shell-files-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::copy(fs::path(SCENARIOS) / "files", Work / "fs0", fs::copy_options::recursive);
    // A file of seven digits' size, made here rather than kept in the tree.
    std::ofstream(Work / "fs0" / "tools" / "big.bin", std::ios::binary) << std::string(1234567, 'b');
    fs::create_directories(Work / "fs1");
    fs::create_directories(Work / "fs2");
    std::ofstream(Work / "fs2" / "keep.txt", std::ios::binary) << "read only\r\n";
    for (const char *Name : {"fs0", "fs1", "fs2"}) {
      StampTree(Work / Name);
    }
  }
  void TearDown() override { fs::remove_all(Work); }

  scenario::RunResult Hostvm(const std::string &Image) {
    const Scenario &S = GetParam();
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--clock", "2017-05-03T14:07:00",
                                          "--fs", (Work / "fs0").string() + S.Fs0Settings};
    for (const Folder &Each : S.Folders) {
      Arguments.insert(Arguments.end(), {"--fs", (Work / Each.Name).string() + Each.Settings});
    }
    if (!Image.empty()) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    if (*S.Keys != 0) {
      std::ofstream(Work / "keys") << S.Keys;
      Arguments.insert(Arguments.end(), {"--keys", (Work / "keys").string()});
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + std::string(S.Name) + ".nsh"});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  void Check(const scenario::RunResult &Result) {
    const Scenario &S = GetParam();
    for (const FileAfter &File : S.Files) {
      const fs::path Path = Work / File.first;
      if (!File.second) {
        EXPECT_FALSE(fs::exists(Path)) << File.first;
        continue;
      }
      EXPECT_TRUE(fs::exists(Path)) << File.first;
      if (fs::is_directory(Path)) {
        EXPECT_EQ(*File.second, "") << File.first << " is a folder";
      } else {
        EXPECT_EQ(ReadText(Path), *File.second) << File.first;
      }
    }
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / (std::string(S.Name) + ".txt");
    const char *Update = std::getenv("SHELL_SCENARIO_UPDATE");
    if (Update != nullptr && std::string(Update) == "1") {
      std::ofstream(Expected, std::ios::binary) << Result.Output;
      return;
    }
    EXPECT_EQ(Result.Output, ReadText(Expected)) << Result.Errors;
    EXPECT_EQ(Result.Status, S.Status) << Result.Errors;
    EXPECT_EQ(Result.Errors.find("ASSERT"), std::string::npos) << Result.Errors;
  }

  fs::path Work;
};

TEST_P(FileScenario, HostShell) { Check(Hostvm("")); }

TEST_P(FileScenario, FirmwareShell) {
  if (!fs::exists(FIRMWARE_SHELL)) {
    GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
  }
  Check(Hostvm(FIRMWARE_SHELL));
}

INSTANTIATE_TEST_SUITE_P(Scripts, FileScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
