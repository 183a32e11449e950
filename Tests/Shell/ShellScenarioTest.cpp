// The Shell end to end: each scenario is a script (or a start-up folder
// with scripted keys) run by "hostvm shell" on a copy of the scenario
// folder; the console transcript must equal the expected file and hostvm's
// exit status the script's exit code. Every scenario runs with the host
// flavour's Shell and, with --image, with the firmware flavour's Shell.efi.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing (for reviewing a change by its diff).
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Scenario {
  const char *Name;     // the expected transcript's name
  const char *Folder;   // the folder copied as fs0:
  std::vector<std::string> ShellOptions;
  const char *Keys;     // keystrokes, "" for none
  // hostvm's exit status: the code of exit, else that of the script's last
  // command that reports one ("lasterror").
  int Status;
  // A text hostvm's standard error must hold ("" for none).
  const char *Reports = "";
  // The Shell image under test is also put in the folder, as Shell.efi.
  bool CopyShell = false;
  // Empty folders made in the copy before the run (git keeps none); each
  // must still be a folder afterwards.
  std::vector<std::string> Folders = {};
  // Names in the copy that must not exist after the run.
  std::vector<std::string> Absent = {};
};

void PrintTo(const Scenario &S, std::ostream *Out) { *Out << S.Name; }

// Options of a script run: no mappings listed, no banner, end after it.
std::vector<std::string> RunScript(const std::string &Script, const std::vector<std::string> &Arguments = {}) {
  std::vector<std::string> Options = {"-nomap", "-noversion", "-exit", "fs0:\\" + Script};
  Options.insert(Options.end(), Arguments.begin(), Arguments.end());
  return Options;
}

const Scenario kScenarios[] = {
    {"params", "fs", RunScript("params.nsh", {"a", "b c", "d"}), "", 0},
    {"variables", "fs", RunScript("variables.nsh"), "", 0},
    {"unknown", "fs", RunScript("unknown.nsh"), "", 14},
    {"comments", "fs", RunScript("comments.nsh"), "", 14},
    {"goto", "fs", RunScript("goto.nsh"), "", 0},
    {"for", "fs", RunScript("for.nsh"), "", 0},
    {"if", "fs", RunScript("if.nsh"), "", 14},
    {"nested", "fs", RunScript("nested.nsh", {"first"}), "", 5},
    {"echo", "fs", RunScript("echo.nsh"), "", 0},
    // Its last line has a side that names no command: SHELL_NOT_FOUND.
    {"references", "fs", RunScript("references.nsh"), "", 14},
    // Its last line holds one pipe more than may run at once.
    {"pipes", "fs", RunScript("pipes.nsh"), "", 0},
    // Its last line touches a missing file: SHELL_NOT_FOUND.
    {"commands", "fs", RunScript("commands.nsh"), "", 14},
    {"alias", "fs", RunScript("alias.nsh"), "", 0},
    {"pause", "fs", RunScript("pause.nsh"), "xq", 0},
    {"reset", "fs", RunScript("reset.nsh"), "", 106, "hostvm: shutdown reset requested, status 0x0 (\"bye\")"},
    {"exitcode", "fs", RunScript("exitcode.nsh"), "", 7},
    {"recurse", "fs", RunScript("recurse.nsh", {"x"}), "", 0},
    {"nestshell", "fs", RunScript("nestshell.nsh"), "", 0, "", true},
    // Its last Shell cannot start one more: EFI_OUT_OF_RESOURCES.
    {"nestbound", "fs", RunScript("nestbound.nsh"), "", 9, "", true},
    // Redirections that fail leave the folder as it was and say why in
    // lasterror.
    {"redirect-fail", "fs", {"-nomap", "-noversion", "-nostartup"},
     "ver > fs0:\\adir<ENTER>echo %lasterror%<ENTER>ver >> fs0:\\adir<ENTER>"
     "echo x > fs0:\\..\\..\\etc\\f<ENTER>echo %lasterror%<ENTER>echo x > fs0:\\a/b/c.txt<ENTER>"
     "echo x > fs0:\\m\\n\\*.txt<ENTER>echo %lasterror%<ENTER>echo kept > fs0:\\made\\ok.txt<ENTER>"
     "type fs0:\\made\\ok.txt<ENTER>exit<ENTER>",
     0, "", false, {"adir"}, {"etc", "a", "m"}},
    // A damaged image: the Shell says only "Load Error", the debug log why.
    {"load-error", "fs", {"-nomap", "-noversion", "-nostartup"}, "fs0:\\damaged.efi<ENTER>exit<ENTER>", 0,
     "hostvm: LoadImage \\damaged.efi: not a PE image"},
    // The commands as their manual pages and messages say: map's synopsis,
    // touch and type of a missing file (an error) and of a pattern that
    // matches nothing (no error), touch -r before any current directory,
    // a relative path with "..", and a UCS-2 script without its mark.
    {"fidelity", "fs", {"-nomap", "-noversion", "-nostartup"},
     "touch -r fs0:\\data<ENTER>echo %lasterror%<ENTER>fs0:<ENTER>help map -section SYNOPSIS<ENTER>"
     "touch nosuch.txt data\\ascii.txt<ENTER>echo %lasterror%<ENTER>touch *.zz<ENTER>echo %lasterror%<ENTER>"
     "type nosuch.txt data\\ascii.txt<ENTER>echo %lasterror%<ENTER>type *.zz<ENTER>echo %lasterror%<ENTER>"
     "type data\\..\\data\\lf.txt<ENTER>nomark.nsh<ENTER>exit<ENTER>",
     0},
    {"startup-esc", "startup", {"-nomap", "-noversion", "-exit"}, "<ESC>", 0},
    {"startup-key", "startup", {"-nomap", "-noversion", "-exit"}, "x", 0},
    {"startup-delay", "startup", {"-nomap", "-noversion", "-exit", "-delay", ":2"}, "", 0},
    {"prompt", "fs", {"-nomap", "-noversion", "-nostartup"}, "echo typed^ at the prompt<ENTER>pause<ENTER>for %a in x y<ENTER>goto x<ENTER>"
     "type<ENTER>echo %lasterror%<ENTER>exit 0x3<ENTER>",
     3},
};

using scenario::ReadText;

using scenario::RunResult;

class ShellScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("shell-scenario-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::copy(fs::path(SCENARIOS) / GetParam().Folder, Work / "fs0", fs::copy_options::recursive);
    for (const auto &Folder : GetParam().Folders) {
      fs::create_directories(Work / "fs0" / Folder);
    }
  }
  void TearDown() override { fs::remove_all(Work); }

  // Runs hostvm shell with the scenario, the Shell image given by Image
  // (empty: hostvm's own).
  RunResult Hostvm(const std::string &Image) {
    const Scenario &S = GetParam();
    if (S.CopyShell) {
      fs::copy_file(Image.empty() ? SHELL_IMAGE : Image, Work / "fs0" / "Shell.efi",
                    fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string()};
    if (!Image.empty()) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    if (*S.Keys != 0) {
      scenario::AddKeys(Arguments, Work, S.Keys);
    }
    Arguments.push_back("--");
    Arguments.insert(Arguments.end(), S.ShellOptions.begin(), S.ShellOptions.end());
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  void Check(const RunResult &Result) {
    const Scenario &S = GetParam();
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / (std::string(S.Name) + ".txt");
    scenario::ExpectRun(Result, Result.Output, Expected, S.Status);
    EXPECT_NE(Result.Errors.find(S.Reports), std::string::npos) << Result.Errors;
    for (const auto &Folder : S.Folders) {
      EXPECT_TRUE(fs::is_directory(Work / "fs0" / Folder)) << Folder;
    }
    for (const auto &Name : S.Absent) {
      EXPECT_FALSE(fs::exists(Work / "fs0" / Name)) << Name;
    }
  }

  fs::path Work;
};

TEST_P(ShellScenario, HostShell) { Check(Hostvm("")); }

TEST_P(ShellScenario, FirmwareShell) {
  if (!fs::exists(FIRMWARE_SHELL)) {
    GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
  }
  Check(Hostvm(FIRMWARE_SHELL));
}

// A UEFI application that this project did not build (the distribution's
// efitools HelloWorld.efi, a pop-up that waits for Enter) starts from the
// Shell's prompt; its text appears and the Shell takes the next line.
TEST(ShellImages, AnApplicationOfTheDistributionRunsFromThePrompt) {
  const fs::path Application = "/usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi";
  if (!fs::exists(Application)) {
    GTEST_SKIP() << "efitools is not installed (Tools/install-deps.sh installs it)";
  }
  const fs::path Work = fs::temp_directory_path() / ("shell-image-" + std::to_string(::getpid()));
  fs::remove_all(Work);
  fs::create_directories(Work / "fs0");
  fs::copy_file(Application, Work / "fs0" / "HelloWorld.efi");
  std::ofstream(Work / "keys") << "fs0:\\HelloWorld.efi<ENTER><ENTER>echo back at the prompt<ENTER>exit 4<ENTER>";
  const fs::path Out = Work / "stdout";
  const std::string Command = std::string(HOSTVM) + " shell --virtual-clock --fs " + (Work / "fs0").string() +
                              " --keys " + (Work / "keys").string() + " -- -nomap -noversion -nostartup > " +
                              Out.string() + " 2>&1 < /dev/null";
  const int Raw = std::system(Command.c_str());
  const std::string Output = ReadText(Out);
  fs::remove_all(Work);
  EXPECT_NE(Output.find("HelloWorld"), std::string::npos) << Output;
  EXPECT_NE(Output.find("This file is used to prove you have managed"), std::string::npos) << Output;
  EXPECT_NE(Output.find("back at the prompt\n"), std::string::npos) << Output;
  EXPECT_TRUE(WIFEXITED(Raw) && WEXITSTATUS(Raw) == 4) << Output;
}

// The start-up options may also come from the variable "ShellOpt": a run
// that stores it non-volatile changes how the next run of the same variable
// store starts (no banner, no mapping table).
TEST(ShellStartup, ShellOptHoldsOptionsForTheNextStart) {
  const fs::path Work = fs::temp_directory_path() / ("shell-opt-" + std::to_string(::getpid()));
  fs::remove_all(Work);
  fs::create_directories(Work);
  const auto Start = [&](const std::string &Keys) {
    std::ofstream(Work / "keys") << Keys;
    const std::string Command = std::string(HOSTVM) + " shell --virtual-clock --vars " + (Work / "vars").string() +
                                " --keys " + (Work / "keys").string() + " -- -nostartup > " +
                                (Work / "out").string() + " 2>&1 < /dev/null";
    std::system(Command.c_str());
    return ReadText(Work / "out");
  };
  const std::string First = Start("set ShellOpt \"^^-noversion -nomap\"<ENTER>exit<ENTER>");
  const std::string Second = Start("exit<ENTER>");
  fs::remove_all(Work);
  EXPECT_NE(First.find("UEFI Interactive Shell"), std::string::npos) << First;
  EXPECT_EQ(Second, "Shell> exit\n");
}

// A script's path is looked for again after the line's redirection made
// its file: "tool > tool" is classified by tool.nsh, then makes an empty
// "tool", which the search finds first and runs (nothing), so tool.nsh's
// text reaches no file; a line without redirection runs what its word was
// found as.
TEST(ShellDispatch, AScriptIsLookedForAfterTheRedirectionMadeItsFile) {
  const fs::path Work = fs::temp_directory_path() / ("shell-found-" + std::to_string(::getpid()));
  fs::remove_all(Work);
  fs::create_directories(Work / "fs0");
  std::ofstream(Work / "fs0" / "tool.nsh", std::ios::binary) << "echo from tool.nsh\r\n";
  std::ofstream(Work / "fs0" / "run.nsh", std::ios::binary) << "@echo -off\r\nfs0:\r\ntool > tool\r\ntype tool\r\ntool.nsh\r\n";
  std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string(), "--"};
  for (const std::string &Option : RunScript("run.nsh")) {
    Arguments.push_back(Option);
  }
  const RunResult Run = scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  // type shows the empty file as an empty line; only the last line runs
  // tool.nsh.
  EXPECT_EQ(Run.Output, "\nfrom tool.nsh\n") << Run.Errors;
  EXPECT_EQ(fs::file_size(Work / "fs0" / "tool"), 2u);  // its byte-order mark only
  fs::remove_all(Work);
}

// Long lines, in both flavours: a script line of any length below the
// string limit runs whole, also when its parameters make it longer; a line
// at the limit, or one that its parameters would take past it, is refused
// with a message and ends the script; a line typed past the prompt's width
// is refused, not cut.
TEST(ShellLongLines, RunWholeOrAreRefusedWithAMessage) {
  const std::string Nine(9000, 'b');
  const std::string Argument(5000, 'p');
  // The redirection at the end of each long line shows that it ran whole.
  const std::string Script = "@echo -off\r\necho " + Nine + " > fs0:\\whole.txt\r\n" +
                             "echo %1%1 > fs0:\\grown.txt\r\n" + "echo " + std::string(1000000, 'a') +
                             "\r\necho not reached\r\n";
  const std::string Growing = "@echo -off\r\necho short\r\necho " + [] {
    std::string Many;
    for (int Copy = 0; Copy < 200; Copy++) {
      Many += "%1";
    }
    return Many;
  }() + "\r\necho not reached\r\n";
  for (const std::string Image : {std::string(), std::string(FIRMWARE_SHELL)}) {
    if (!Image.empty() && !fs::exists(Image)) {
      continue;  // The firmware flavour's Shell.efi is not built.
    }
    SCOPED_TRACE(Image.empty() ? "host Shell" : "firmware Shell");
    const fs::path Work = fs::temp_directory_path() / ("shell-long-" + std::to_string(::getpid()));
    fs::remove_all(Work);
    fs::create_directories(Work / "fs0");
    std::ofstream(Work / "fs0" / "long.nsh", std::ios::binary) << Script;
    std::ofstream(Work / "fs0" / "grow.nsh", std::ios::binary) << Growing;
    std::ofstream(Work / "keys") << "echo " << std::string(2000, 'x') << "<ENTER>echo typed<ENTER>exit<ENTER>";
    const auto Run = [&](std::vector<std::string> Options, bool Keys) {
      std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string()};
      if (!Image.empty()) {
        Arguments.insert(Arguments.end(), {"--image", Image});
      }
      if (Keys) {
        Arguments.insert(Arguments.end(), {"--keys", (Work / "keys").string()});
      }
      Arguments.push_back("--");
      Arguments.insert(Arguments.end(), Options.begin(), Options.end());
      return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
    };
    const RunResult Long = Run(RunScript("long.nsh", {Argument}), false);
    EXPECT_EQ(Long.Output, "The line is longer than 999999 characters: it was not run.\n"
                           "Script Error Status: Bad Buffer Size (line number 4)\n")
        << Long.Errors;
    EXPECT_TRUE(fs::exists(Work / "fs0" / "whole.txt"));
    EXPECT_TRUE(fs::exists(Work / "fs0" / "grown.txt"));
    EXPECT_EQ(Long.Errors.find("ASSERT"), std::string::npos) << Long.Errors;
    EXPECT_EQ(Long.Status, 0) << Long.Errors;
    const RunResult Grow = Run(RunScript("grow.nsh", {Argument}), false);
    EXPECT_EQ(Grow.Output, "short\nThe line is longer than 999999 characters: it was not run.\n"
                           "Script Error Status: Bad Buffer Size (line number 3)\n")
        << Grow.Errors;
    const RunResult Typed = Run({"-nomap", "-noversion", "-nostartup"}, true);
    EXPECT_NE(Typed.Output.find("\nThe line is longer than "), std::string::npos) << Typed.Output;
    EXPECT_EQ(Typed.Output.find("\nxxx"), std::string::npos) << Typed.Output;  // Nothing of it ran.
    EXPECT_NE(Typed.Output.find("Shell> echo typed\ntyped\n"), std::string::npos) << Typed.Output;
    fs::remove_all(Work);
  }
}

// The firmware Shell on the stack UEFI promises an application, 128 KiB,
// with 64 KiB more for hostvm's own frames: Shells nested as deep as images
// may run at once, with as many scripts and pipes running between them as
// may run at once; dmpstore over thousands of variables; cp to a path of
// thousands of items. Each prints its last line and does not overrun the
// stack.
TEST(ShellStack, TheDeepestRunsFitTheStackUefiPromises) {
  if (!fs::exists(FIRMWARE_SHELL)) {
    GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
  }
  const auto Times = [](const std::string &Text, int Count) {
    std::string All;
    for (int Index = 0; Index < Count; Index++) {
      All += Text;
    }
    return All;
  };
  // Eight Shells, each started through a pipe from the script of the one
  // before (9 scripts with the first Shell's, 8 pipes); in the last, 23
  // scripts that each start the next through a pipe (32 scripts, 30 pipes);
  // in the last of those, a line of 34 pipes (64). Each is at its bound.
  const std::string Shells = "@echo -off\r\nif %1 == " + Times("x", 9) +
                             " then\r\n  fs0:\\scripts.nsh x\r\n  exit /b 0\r\nendif\r\n"
                             "echo x | fs0:\\Shell.efi -nomap -noversion -exit fs0:\\shells.nsh %1x\r\n";
  const std::string Scripts = "@echo -off\r\nif %1 == " + Times("x", 23) + " then\r\n  " +
                              Times("echo a | ", 34) +
                              "echo deepest\r\n  exit /b 0\r\nendif\r\necho x | fs0:\\scripts.nsh %1x\r\n";
  const std::string Variables =
      "@echo -off\r\nfor %a run (1 3000)\r\n  set -v v%a x\r\nendfor\r\ndmpstore nosuch\r\n";
  const std::string Path = "fs0:\\" + Times("a\\", 3500) + "f.txt";
  struct Case {
    const char *Script;
    std::string Expected;
  } const Cases[] = {
      {"shells.nsh", "deepest\n"},
      {"variables.nsh",
       "dmpstore: No matching variables found. Guid 8BE4DF61-93CA-11D2-AA0D-00E098032B8C, Name nosuch\n"},
      {"copy.nsh", "cp: The specified path does not exist - '" + Path + "'\n"},
  };
  const fs::path Work = fs::temp_directory_path() / ("shell-stack-" + std::to_string(::getpid()));
  fs::remove_all(Work);
  fs::create_directories(Work / "fs0");
  fs::copy_file(FIRMWARE_SHELL, Work / "fs0" / "Shell.efi");
  std::ofstream(Work / "fs0" / "shells.nsh", std::ios::binary) << Shells;
  std::ofstream(Work / "fs0" / "scripts.nsh", std::ios::binary) << Scripts;
  std::ofstream(Work / "fs0" / "variables.nsh", std::ios::binary) << Variables;
  std::ofstream(Work / "fs0" / "copy.nsh", std::ios::binary) << "@echo -off\r\ncp fs0:\\f.txt " + Path + "\r\n";
  std::ofstream(Work / "fs0" / "f.txt", std::ios::binary) << "f\r\n";
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Script);
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string(),
                                          "--image", FIRMWARE_SHELL, "--"};
    for (const std::string &Option : RunScript(Each.Script, {"x"})) {
      Arguments.push_back(Option);
    }
    const RunResult Run = scenario::RunHostvm(HOSTVM, std::move(Arguments), Work, (128 + 64) * 1024);
    EXPECT_EQ(Run.Output, Each.Expected) << Run.Errors;
    EXPECT_EQ(Run.Errors.find("overflow"), std::string::npos) << Run.Errors;
  }
  fs::remove_all(Work);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ShellScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto &Info) {
                           std::string Name = Info.param.Name;
                           for (char &C : Name) {
                             if (C == '-') {
                               C = '_';
                             }
                           }
                           return Name;
                         });

}  // namespace
