// A key file driving a console application through hostvm: what it read,
// the Ctrl-C notification, the transcript and the screen, and a run whose
// keys run out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Drives KeyEcho through the hostvm command and compares exit status, output and errors with what
// the keys should give. Each test has its own scratch folder: KeyFile writes the script there, and
// Run puts the command line together, redirects the three standard streams to files in that folder
// and reads the results once the shell returns. The status of a run that ends with Esc is
// KeyEcho's own key count, while 100 and 102 come from hostvm.
struct Result {
  int Status = -1;
  std::string Output, Errors;
};

std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  // A file that can't be opened reads as an empty string.
  Text << In.rdbuf();
  return Text.str();
}

class HostvmKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() / ("hostvm-keys-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // Runs hostvm run on Image (the host KeyEcho unless told) with Options;
  // standard input from Input.
  Result Run(const std::string &Options, const std::string &Input = "", const std::string &Image = KEY_ECHO) {
    // The temporary stream closes at the end of this statement, so the input is in the file before
    // the shell opens it.
    std::ofstream(Folder / "stdin") << Input;
    const std::string Command = std::string(HOSTVM) + " run " + Image + " --virtual-clock " + Options + " < " +
                                (Folder / "stdin").string() + " > " + (Folder / "stdout").string() + " 2> " +
                                (Folder / "stderr").string();
    const int Raw = std::system(Command.c_str());
    // A shell that did not exit normally gives -1, which no test expects.
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadText(Folder / "stdout"), ReadText(Folder / "stderr")};
  }
  std::string KeyFile(const std::string &Script) {
    std::ofstream(Folder / "keys") << Script;
    return (Folder / "keys").string();
  }

  std::filesystem::path Folder;
};

TEST_F(HostvmKeys, AKeyFileDrivesTheApplication) {
  const Result Out = Run("--keys " + KeyFile("ab\n<CTRL-C><UP><F1><CTRL-S>x<ESC>"));
  // a, b, Enter, Ctrl-C, Up, F1, Ctrl-S, x and Esc make nine.
  EXPECT_EQ(9, Out.Status) << Out.Errors;  // the keys read, Esc included
  // The break event comes first in KeyEcho's wait list, so "[break]" precedes the "^C" of the same
  // key.
  EXPECT_EQ("ab\n[break]^C<scan 1><scan 11>^Sx\nbye\n", Out.Output);
  EXPECT_EQ("", Out.Errors);
}

TEST_F(HostvmKeys, TheFirmwareBuildOfTheApplicationPrintsThroughTheSameConsole) {
  const std::filesystem::path Image = std::filesystem::path(FIRMWARE_BUILD_DIR) / "Tests/Images/KeyEcho/KeyEcho.efi";
  if (!std::filesystem::exists(Image)) {
    GTEST_SKIP() << "no " << Image << " (cmake --preset firmware && cmake --build build/firmware)";
  }
  const Result Out = Run("--keys " + KeyFile("ab\n<CTRL-C><UP><F1><CTRL-S>x<ESC>"), "", Image.string());
  EXPECT_EQ(9, Out.Status) << Out.Errors;
  EXPECT_EQ("ab\n[break]^C<scan 1><scan 11>^Sx\nbye\n", Out.Output);
  EXPECT_EQ("", Out.Errors);
}

TEST_F(HostvmKeys, KeysThatRunOutEndTheRunWithAStatusOfTheirOwn) {
  const Result Out = Run("--keys " + KeyFile("hi"));
  EXPECT_EQ(102, Out.Status);
  // What was echoed before the keys ran out is still delivered.
  EXPECT_EQ("hi", Out.Output);
  EXPECT_EQ("hostvm: the keys ran out while the system waits for a key\n", Out.Errors);
}

TEST_F(HostvmKeys, StandardInputGivesKeysWhenNoFileDoes) {
  const Result Out = Run("", "ok\n\x1b");
  EXPECT_EQ(4, Out.Status) << Out.Errors;
  // The first line end echoes Enter, the second opens the "\r\nbye\r\n" that Esc writes.
  EXPECT_EQ("ok\n\nbye\n", Out.Output);
}

TEST_F(HostvmKeys, TheScreenIsPrintedAtTheEndInsteadOfTheTranscript) {
  const Result Out = Run("--screen --keys " + KeyFile("one\ntwo<ESC>"));
  // Three letters, Enter, three letters and Esc: eight keys.
  EXPECT_EQ(8, Out.Status) << Out.Errors;
  std::istringstream Lines(Out.Output);
  std::string First, Second, Third, Fourth;
  std::getline(Lines, First);
  std::getline(Lines, Second);
  std::getline(Lines, Third);
  std::getline(Lines, Fourth);
  EXPECT_EQ("one", First);
  EXPECT_EQ("two", Second);
  EXPECT_EQ("bye", Third);
  EXPECT_EQ("", Fourth);
  EXPECT_EQ(25, std::count(Out.Output.begin(), Out.Output.end(), '\n'));  // every row of the 80 x 25 screen
}

TEST_F(HostvmKeys, ABadKeyFileIsRefusedBeforeAnythingRuns) {
  const Result Out = Run("--keys " + KeyFile("<F13>"));
  EXPECT_EQ(100, Out.Status);
  EXPECT_NE(std::string::npos, Out.Errors.find("unknown key <F13>"));
  // The empty output shows that KeyEcho wrote nothing.
  EXPECT_EQ("", Out.Output);
}

}  // namespace
