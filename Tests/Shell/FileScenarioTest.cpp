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
  // The script (NAME.nsh on fs0) and the expected transcript; with AtPrompt
  // the keys are typed at the prompt instead.
  const char *Name;
  std::vector<Folder> Folders;
  const char *Keys;  // keystrokes, "" for none
  std::vector<FileAfter> Files;
  int Status = 0;  // hostvm's exit status
  bool AtPrompt = false;
};

void PrintTo(const Scenario &S, std::ostream *Out) { *Out << S.Name; }

const std::string kAlpha = "alpha\r\n";
const std::string kNote = "a note two levels down\r\n";
// A file of seven digits' size and one of exactly one copy chunk, made by
// the test rather than kept in the tree.
const std::string kBig = [] {
  std::string Bytes(1234567, '\0');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    Bytes[Index] = static_cast<char>(Index * 131 % 251);
  }
  return Bytes;
}();
const std::string kPage(4096, 'p');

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
    // date, time and timezone on the fixed clock.
    {"clock", {}, "", {}, 2},
    // ls in every form: the listing, patterns, -r, -a filters and -sfo read
    // back with parse.
    {"listing", {}, "", {}, 2},
    // cp in a script (quiet): trees, wildcards, one argument, the refusals,
    // a read-only source volume, and a copy that does not fit, refused
    // before the old target is touched.
    {"copy",
     {{"fs1", ",size=1M,free=512K"}, {"fs2", ",ro"}},
     "",
     {{"fs1/tree/docs/deep/note.txt", kNote},
      {"fs1/tree/readme.txt", "read me\r\n"},
      {"fs1/tree/ro.txt", "kept\r\n"},
      {"fs1/keep.txt", "read only\r\n"},
      {"fs1/a.txt", kAlpha},
      {"fs1/big.bin", kAlpha},
      {"fs1/page.bin", kPage},
      {"fs0/big2.bin", kBig},
      {"fs0/tools/ro.txt", "kept\r\n"},
      {"fs0/docs/deep/docs", std::nullopt}}},
    // The overwrite question at the prompt, answered with each key.
    {"overwrite",
     {{"fs1", ""}},
     "fs0:<ENTER>"
     "cp a.txt tools\\ro.txt<ENTER>n"
     "cp a.txt tools\\readme.txt<ENTER>y"
     "cp tools\\r*.txt fs1:\\<ENTER>"
     "cp tools\\r*.txt fs1:\\<ENTER>a"
     "cp tools\\r*.txt fs1:\\<ENTER>c"
     "echo %lasterror%<ENTER>"
     "cp -q tools\\r*.txt fs1:\\<ENTER>"
     "exit<ENTER>",
     {{"fs0/tools/ro.txt", "kept\r\n"},
      {"fs0/tools/readme.txt", kAlpha},
      {"fs1/readme.txt", kAlpha},
      {"fs1/ro.txt", "kept\r\n"}},
     0,
     true},
    // mv within a volume (renames) and from one folder volume to another
    // (copies, then deletes), its refusals, and the overwrite question,
    // which mv asks in scripts too: y to a move that does not fit (refused,
    // the old target kept), y, then n.
    {"move",
     {{"fs1", ",size=1M,free=512K"}},
     "yyn",
     {{"fs0/a.txt", std::nullopt},
      {"fs0/docs/b.txt", std::nullopt},
      {"fs1/b.txt", kAlpha},
      {"fs1/deep/note.txt", kNote},
      {"fs0/docs/deep", std::nullopt},
      {"fs1/over.txt", "echo go\r\n"},
      {"fs0/tools/go.NSH", std::nullopt},
      {"fs0/tools/big.bin", kBig},
      {"fs0/tools/ro.txt", "kept\r\n"},
      {"fs0/tools/page.bin", kPage},
      {"fs0/renamed.txt", "read me\r\n"},
      {"fs1/run.efi", "MZ"}}},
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
    std::ofstream(Work / "fs0" / "tools" / "big.bin", std::ios::binary) << kBig;
    std::ofstream(Work / "fs0" / "tools" / "page.bin", std::ios::binary) << kPage;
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
                                          "--fs", (Work / "fs0").string()};
    for (const Folder &Each : S.Folders) {
      Arguments.insert(Arguments.end(), {"--fs", (Work / Each.Name).string() + Each.Settings});
    }
    if (!Image.empty()) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    if (*S.Keys != 0) {
      scenario::AddKeys(Arguments, Work, S.Keys);
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion"});
    if (S.AtPrompt) {
      Arguments.push_back("-nostartup");
    } else {
      Arguments.insert(Arguments.end(), {"-exit", "fs0:\\" + std::string(S.Name) + ".nsh"});
    }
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
    scenario::ExpectRun(Result, Result.Output, Expected, S.Status);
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
