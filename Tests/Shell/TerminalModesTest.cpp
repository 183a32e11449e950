// hostvm on a terminal (a pseudo-terminal made by the test): the terminal is
// in raw mode while the Shell reads keys, and gets its settings back on
// every way out: exit, kill, and the terminal's quit key (Ctrl-\), which
// also ends a stall at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

class TerminalModes : public ::testing::Test {
 protected:
  void SetUp() override {
    Master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(Master, 0);
    ASSERT_EQ(::grantpt(Master), 0);
    ASSERT_EQ(::unlockpt(Master), 0);
    SlaveName = ::ptsname(Master);
    Slave = ::open(SlaveName.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(Slave, 0);
    ASSERT_EQ(::tcgetattr(Slave, &Before), 0);
    Folder = std::filesystem::temp_directory_path() / ("hostvm-tty-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    if (Child > 0) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, nullptr, 0);
    }
    ::close(Slave);
    ::close(Master);
    std::filesystem::remove_all(Folder);
  }

  // Starts hostvm shell on the terminal; true once its prompt is shown.
  bool Start() {
    Child = ::fork();
    if (Child == 0) {
      // The quit key's default action would leave a core file behind.
      rlimit NoCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &NoCore);
      ::setsid();
      int Terminal = ::open(SlaveName.c_str(), O_RDWR);
      ::dup2(Terminal, 0);
      ::dup2(Terminal, 1);
      ::dup2(Terminal, 2);
      const std::string Fs = Folder.string();
      ::execl(HOSTVM, HOSTVM, "shell", "--fs", Fs.c_str(), "--", "-nostartup", "-nomap", "-noversion",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
    return ReadUntil("Shell>");
  }
  // Reads the terminal's output until it holds Text (false after 60 s).
  bool ReadUntil(const std::string &Text) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Output.find(Text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > Deadline || !Drain(200)) {
        return false;
      }
    }
    return true;
  }
  // Reads what the terminal has; false when it is closed.
  bool Drain(int WaitMs) {
    pollfd Poll{Master, POLLIN, 0};
    if (::poll(&Poll, 1, WaitMs) > 0) {
      char Buffer[4096];
      ssize_t Count = ::read(Master, Buffer, sizeof Buffer);
      if (Count <= 0) {
        return false;
      }
      Output.append(Buffer, static_cast<size_t>(Count));
    }
    return true;
  }
  // Waits for hostvm to end (60 s at most, reading what it prints) and
  // gives the raw wait status, or -1.
  int Wait() {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < Deadline) {
      int Raw = 0;
      if (::waitpid(Child, &Raw, WNOHANG) == Child) {
        Child = -1;
        return Raw;
      }
      Drain(50);
    }
    return -1;
  }
  void Type(const std::string &Keys) { ASSERT_EQ(::write(Master, Keys.data(), Keys.size()), ssize_t(Keys.size())); }
  // The terminal's line mode and echo, as the test's own opening left them.
  void ExpectRestored() {
    termios After{};
    ASSERT_EQ(::tcgetattr(Slave, &After), 0);
    EXPECT_EQ(After.c_lflag & (ECHO | ICANON | ISIG), Before.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_EQ(After.c_iflag & ICRNL, Before.c_iflag & ICRNL);
    EXPECT_EQ(After.c_cc[VINTR], Before.c_cc[VINTR]);
  }
  void ExpectRaw() {
    termios Now{};
    ASSERT_EQ(::tcgetattr(Slave, &Now), 0);
    EXPECT_EQ(Now.c_lflag & (ECHO | ICANON), 0u);
  }

  int Master = -1, Slave = -1;
  std::string SlaveName;
  termios Before{};
  pid_t Child = -1;
  std::string Output;
  std::filesystem::path Folder;
};

TEST_F(TerminalModes, ExitPutsTheTerminalBack) {
  ASSERT_TRUE(Start()) << Output;
  ExpectRaw();
  Type("exit\r");
  const int Raw = Wait();
  EXPECT_TRUE(WIFEXITED(Raw)) << Output;
  ExpectRestored();
}

TEST_F(TerminalModes, AKillPutsTheTerminalBack) {
  ASSERT_TRUE(Start()) << Output;
  ExpectRaw();
  ::kill(Child, SIGTERM);
  const int Raw = Wait();
  EXPECT_TRUE(WIFSIGNALED(Raw) && WTERMSIG(Raw) == SIGTERM) << Output;
  ExpectRestored();
}

// A stall of the longest time there is; the quit key ends the run at once.
TEST_F(TerminalModes, TheQuitKeyEndsAStallAndPutsTheTerminalBack) {
  ASSERT_TRUE(Start()) << Output;
  Type("stall 0xFFFFFFFFFFFFFFFF\r");
  // The screen is drawn cell by cell: a moment for the line to start.
  for (int Step = 0; Step < 20; Step++) {
    Drain(50);
  }
  Type("\x1c");
  const int Raw = Wait();
  EXPECT_TRUE(WIFSIGNALED(Raw) && WTERMSIG(Raw) == SIGQUIT) << Output;
  ExpectRestored();
}

}  // namespace

namespace {

// An editor on the terminal: its title bar in inverse video, the cursor
// placed where the text is typed, the function keys' sequences taken, and
// the file saved.
TEST_F(TerminalModes, AnEditorDrawsInColourAndPlacesItsCursor) {
  ASSERT_TRUE(Start()) << Output;
  Type("edit fs0:\\t.txt\r");
  ASSERT_TRUE(ReadUntil("EDIT")) << Output;
  Output.clear();
  Type("hi");
  ASSERT_TRUE(ReadUntil("\x1b[2;3H")) << Output;  // row 2, column 3: after "hi"
  Type("\x1bOQ");                                  // F2: the save question
  ASSERT_TRUE(ReadUntil("Save:")) << Output;
  EXPECT_NE(Output.find("\x1b[0;30;47m"), std::string::npos) << Output;  // the bar in inverse video
  Type("\r");
  ASSERT_TRUE(ReadUntil("Wrote")) << Output;
  Type("\x1bOR");  // F3
  ASSERT_TRUE(ReadUntil("Shell>")) << Output;
  Type("exit\r");
  const int Raw = Wait();
  EXPECT_TRUE(WIFEXITED(Raw)) << Output;
  ExpectRestored();
  std::ifstream In(Folder / "t.txt", std::ios::binary);
  const std::string Saved((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Saved, std::string("\xFF\xFE" "h\0i\0", 6));
}

}  // namespace
