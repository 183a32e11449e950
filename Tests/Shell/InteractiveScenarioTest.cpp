// The Shell's redirection, pipes, line editor, console logger, help and map
// end to end: each scenario is a script or a session of scripted keys run by
// "hostvm shell" on copies of the scenario folders (and on disk images that
// the test makes); the console transcript must equal the expected file,
// hostvm's exit status the scenario's, and, where a scenario says so, files
// the Shell wrote must hold exactly the bytes given. Every scenario runs
// with the host flavour's Shell and, with --image, with Shell.efi.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing (for reviewing a change by its diff).
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file the Shell must have written: its path below the first folder and
// its bytes.
using FileBytes = std::pair<const char *, std::string>;

struct Scenario {
  const char *Name;                       // the expected transcript's name
  std::vector<std::string> ShellOptions;  // after "--"
  const char *Keys;                       // keystrokes, "" for none
  int Status;                             // hostvm's exit status
  bool Devices = false;                   // a second folder and two disks
  std::vector<FileBytes> Files = {};
  bool Screen = false;                    // the final screen, not a transcript
};

// UCS-2 bytes of ASCII text, with the byte-order mark first.
std::string Ucs2(const std::string &Text) {
  std::string Bytes = "\xFF\xFE";
  for (char Char : Text) {
    Bytes.push_back(Char);
    Bytes.push_back('\0');
  }
  return Bytes;
}

std::vector<std::string> RunScript(const std::string &Script) {
  return {"-nomap", "-noversion", "-exit", "fs0:\\" + Script};
}

const std::vector<std::string> kPrompt = {"-nomap", "-noversion", "-nostartup"};

const Scenario kScenarios[] = {
    {"redirect-script",
     RunScript("redirect.nsh"),
     "",
     // The last line's redirection failed: lasterror holds its status.
     2,
     false,
     {{"out.txt", Ucs2("first\r\nsecond\r\n")},
      {"ascii.txt", "plain\r\nmore\r\n"},
      {"my file.txt", Ucs2("into a quoted name\r\n")},
      {"err.txt", Ucs2("")},
      // The error lines of the failed redirection went to the file.
      {"failed.txt", Ucs2("Unable to redirect file.\r\nScript Error Status: Invalid Parameter (line number 21)\r\n")}}},
    {"redirect-prompt",
     kPrompt,
     "fs0:<ENTER>"
     "echo x > a.txt > b.txt<ENTER>"
     "echo x > a.txt 1> b.txt<ENTER>"
     "echo x >> plain.txt<ENTER>"
     "echo x >>a ucs2.txt<ENTER>"
     "set kept 1<ENTER>"
     "echo x >v kept<ENTER>"
     "echo x >v v 2>v V<ENTER>"
     "echo x > a.txt >v v<ENTER>"
     "echo x > same.txt 2> SAME.txt<ENTER>"
     "echo x < missing.txt<ENTER>"
     "echo appended to plain >>a plain.txt<ENTER>"
     "exit<ENTER>",
     0,
     false,
     {{"plain.txt", "plain text\r\nappended to plain\r\n"}, {"ucs2.txt", Ucs2("wide text\r\n")}}},
    {"pipe", RunScript("pipe.nsh"), "", 0},
    {"keys-history",
     kPrompt,
     "echo one<ENTER>echo two<ENTER>echo three<ENTER>"
     "<UP><UP><ENTER>"
     "<DOWN><ENTER>"
     "echo typed then cleared<ESC>echo edited<LEFT><LEFT><LEFT><LEFT><LEFT><LEFT><DEL>E<ENTER>"
     "<F7>"
     "exit<ENTER>",
     0,
     false,
     {},
     true},
    {"keys-history-32",
     kPrompt,
     "echo l01<ENTER>echo l02<ENTER>echo l03<ENTER>echo l04<ENTER>echo l05<ENTER>echo l06<ENTER>echo l07<ENTER>"
     "echo l08<ENTER>echo l09<ENTER>echo l10<ENTER>echo l11<ENTER>echo l12<ENTER>echo l13<ENTER>echo l14<ENTER>"
     "echo l15<ENTER>echo l16<ENTER>echo l17<ENTER>echo l18<ENTER>echo l19<ENTER>echo l20<ENTER>echo l21<ENTER>"
     "echo l22<ENTER>echo l23<ENTER>echo l24<ENTER>echo l25<ENTER>echo l26<ENTER>echo l27<ENTER>echo l28<ENTER>"
     "echo l29<ENTER>echo l30<ENTER>echo l31<ENTER>echo l32<ENTER>echo l33<ENTER>"
     "<F7><ENTER>"
     "exit<ENTER>",
     0},
    {"keys-tab",
     kPrompt,
     "fs0:<ENTER>"
     "type sub\\e<TAB><ENTER>"
     "type sub\\deeper\\i<TAB><ENTER>"
     "type \\sub\\e<TAB><ENTER>"
     "type sub\\tw<TAB><ENTER>"
     "exit<ENTER>",
     0,
     false,
     {},
     true},
    // A page break answered once with a blank and then with q.
    {"keys-pagebreak", kPrompt, "fs0:<ENTER>type -b long.txt<ENTER> qecho lasterror %lasterror%<ENTER>exit<ENTER>", 0},
    // Ctrl-S holds the output (here the next prompt) until a key, which is
    // used up: x never reaches the line.
    {"keys-halt", kPrompt, "echo before<ENTER><CTRL-s>xecho after<ENTER>exit<ENTER>", 0},
    {"help", RunScript("help.nsh"), "", 0},
    // The script's last line fails: -exit ends with its code.
    {"map", RunScript("map.nsh"), "", 2, true},
};

using scenario::ReadText;

using scenario::MakeDisk;

using Outcome = scenario::RunResult;

class InteractiveScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("shell-interactive-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::copy(fs::path(SCENARIOS) / "interactive", Work / "fs0", fs::copy_options::recursive);
    std::ofstream(Work / "fs0" / "plain.txt", std::ios::binary) << "plain text\r\n";
    std::ofstream(Work / "fs0" / "ucs2.txt", std::ios::binary) << Ucs2("wide text\r\n");
    if (GetParam().Devices) {
      fs::copy(fs::path(SCENARIOS) / "second", Work / "fs1", fs::copy_options::recursive);
      MakeDisk(Work / "disk1.img", 0x11111111);
      MakeDisk(Work / "disk2.img", 0x22222222);
    }
  }
  void TearDown() override { fs::remove_all(Work); }

  // Runs hostvm shell with the scenario and the Shell image Image (empty:
  // hostvm's own).
  Outcome Hostvm(const std::string &Image) {
    const Scenario &S = GetParam();
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string()};
    if (S.Devices) {
      Arguments.insert(Arguments.end(), {"--fs", (Work / "fs1").string(), "--disk", (Work / "disk1.img").string(),
                                         "--disk", (Work / "disk2.img").string()});
    }
    if (!Image.empty()) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    if (S.Screen) {
      Arguments.push_back("--screen");
    }
    if (*S.Keys != 0) {
      scenario::AddKeys(Arguments, Work, S.Keys);
    }
    Arguments.push_back("--");
    Arguments.insert(Arguments.end(), S.ShellOptions.begin(), S.ShellOptions.end());
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  void Check(const Outcome &Result) {
    const Scenario &S = GetParam();
    for (const FileBytes &File : S.Files) {
      EXPECT_EQ(ReadText(Work / "fs0" / File.first), File.second) << File.first;
    }
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / (std::string(S.Name) + ".txt");
    scenario::ExpectRun(Result, Result.Output, Expected, S.Status);
  }

  fs::path Work;
};

TEST_P(InteractiveScenario, HostShell) { Check(Hostvm("")); }

TEST_P(InteractiveScenario, FirmwareShell) {
  if (!fs::exists(FIRMWARE_SHELL)) {
    GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
  }
  Check(Hostvm(FIRMWARE_SHELL));
}

INSTANTIATE_TEST_SUITE_P(Sessions, InteractiveScenario, ::testing::ValuesIn(kScenarios), [](const auto &Info) {
  std::string Name = Info.param.Name;
  for (char &C : Name) {
    if (C == '-') {
      C = '_';
    }
  }
  return Name;
});

}  // namespace
