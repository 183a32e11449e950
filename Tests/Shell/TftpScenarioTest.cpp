// tftp end to end against a real TFTP server: each test starts tftpd-hpa
// (in.tftpd) on a free UDP port of 127.0.0.1 with a root folder of its own,
// hostvm runs the Shell on the loopback network, and the server is stopped
// by its process id afterwards. Every file the Shell wrote is compared byte
// for byte with the server's; the transcripts (the port masked) are
// compared with expected/, and one run's final screen shows the progress
// bar.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing.
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::ReadText;
using scenario::RunResult;

const fs::path kFolder = fs::path(SCENARIOS) / "tftp";
const char *const kServer = "/usr/sbin/in.tftpd";

// A free UDP port of 127.0.0.1 (bound and given back).
int FreePort() {
  const int Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof(Address);
  ::bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address));
  ::getsockname(Socket, reinterpret_cast<sockaddr *>(&Address), &Size);
  ::close(Socket);
  return ntohs(Address.sin_port);
}

// Whether something holds Port on 127.0.0.1.
bool PortTaken(int Port) {
  const int Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  const bool Taken = ::bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) != 0;
  ::close(Socket);
  return Taken;
}

// tftpd-hpa in the foreground on 127.0.0.1:Port serving Root, stopped by
// its process id when the object goes.
class TftpServer {
 public:
  TftpServer(const fs::path &Root, std::vector<std::string> Extra = {}) : Port_(FreePort()) {
    // As root the server changes its root to the folder (and runs as the
    // package's own user); otherwise it serves names relative to the folder
    // it is started in.
    std::vector<std::string> Arguments = {kServer, "--foreground", "--listen", "--address",
                                          "127.0.0.1:" + std::to_string(Port_)};
    if (::geteuid() == 0) {
      Arguments.push_back("--secure");
    }
    Arguments.insert(Arguments.end(), Extra.begin(), Extra.end());
    Arguments.push_back(Root.string());
    Pid_ = ::fork();
    if (Pid_ == 0) {
      if (::chdir(Root.c_str()) != 0) {
        ::_exit(126);
      }
      std::vector<char *> Argv;
      for (auto &Each : Arguments) {
        Argv.push_back(Each.data());
      }
      Argv.push_back(nullptr);
      ::execv(kServer, Argv.data());
      ::_exit(127);
    }
    for (int Try = 0; Try < 200 && !PortTaken(Port_); Try++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TftpServer() {
    if (Pid_ > 0) {
      ::kill(Pid_, SIGTERM);
      ::waitpid(Pid_, nullptr, 0);
    }
  }
  int Port() const { return Port_; }
  bool Listening() const { return PortTaken(Port_); }

 private:
  int Port_;
  pid_t Pid_ = -1;
};

std::string Pattern(size_t Size, unsigned Seed) {
  std::string Bytes(Size, '\0');
  unsigned Value = Seed;
  for (char &Byte : Bytes) {
    Value = Value * 1103515245 + 12345;
    Byte = static_cast<char>(Value >> 16);
  }
  return Bytes;
}

class TftpScenario : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    if (!fs::exists(kServer)) {
      GTEST_SKIP() << "tftpd-hpa is not installed (Tools/install-deps.sh installs it)";
    }
    Image = GetParam();
    if (*Image != 0 && !fs::exists(Image)) {
      GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
    }
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Work = scenario::FreshScenarioFolder("tftp-scenario", Info->name(), kFolder);
    // The server's files: sizes around the block boundaries and a file of
    // many blocks in a sub-folder.
    Root = Work / "root";
    fs::create_directories(Root / "dir");
    Files = {{"small.txt", "A small text file served by TFTP.\n"},
             {"block.bin", Pattern(512, 1)},
             {"empty.bin", ""},
             {"dir/large.bin", Pattern(200000, 2)}};
    for (const auto &[Name, Bytes] : Files) {
      std::ofstream(Root / Name, std::ios::binary) << Bytes;
    }
    std::ofstream(Work / "fs0" / "old.txt", std::ios::binary) << std::string(300, 'x');
  }
  void TearDown() override {
    if (!Work.empty()) {
      fs::remove_all(Work);
    }
  }

  RunResult Run(const std::string &Script, int Port, const std::string &Network = "loopback",
                bool Screen = false) {
    std::vector<std::string> Arguments = {"shell", "--network", Network, "--fs", (Work / "fs0").string()};
    if (Screen) {
      Arguments.push_back("--screen");
    }
    if (*Image != 0) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    Arguments.insert(Arguments.end(),
                     {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + Script, std::to_string(Port)});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  // The transcript with the port replaced by PORT, and the run's status
  // (the last tftp's).
  void Expect(const char *Name, const RunResult &Result, int Port, int Status) {
    const std::string Output = std::regex_replace(Result.Output, std::regex(std::to_string(Port)), "PORT");
    scenario::ExpectRun(Result, Output, fs::path(SCENARIOS) / "expected" / (std::string(Name) + ".txt"), Status,
                        *Image == 0);
  }

  // The file the Shell wrote, byte for byte the server's.
  void ExpectSame(const std::string &Local, const std::string &Served) {
    ASSERT_TRUE(fs::exists(Work / "fs0" / Local)) << Local;
    EXPECT_EQ(ReadText(Work / "fs0" / Local), ReadText(Root / Served)) << Local;
  }

  const char *Image = "";
  fs::path Work, Root;
  std::vector<std::pair<std::string, std::string>> Files;
};

// Downloads of several sizes with the default and larger block sizes, an
// existing file replaced, a missing file, the argument errors and an
// interface name that matches none.
TEST_P(TftpScenario, DownloadsFromTftpdHpa) {
  TftpServer Server(Root);
  ASSERT_TRUE(Server.Listening());
  Expect("tftp", Run("nettftp.nsh", Server.Port()), Server.Port(), 14);
  ExpectSame("small.txt", "small.txt");
  ExpectSame("block.bin", "block.bin");
  ExpectSame("empty.bin", "empty.bin");
  ExpectSame("large.bin", "dir/large.bin");
  ExpectSame("large1468.bin", "dir/large.bin");
  ExpectSame("large8192.bin", "dir/large.bin");
  ExpectSame("old.txt", "small.txt");
  EXPECT_FALSE(fs::exists(Work / "fs0" / "nosuch.bin"));
}

// The final screen of a download of many blocks: the bar at its full 40
// steps and the kilobytes received.
TEST_P(TftpScenario, ProgressBarOnTheFinalScreen) {
  TftpServer Server(Root);
  ASSERT_TRUE(Server.Listening());
  const RunResult Result = Run("progress.nsh", Server.Port(), "loopback", true);
  EXPECT_NE(Result.Output.find("\n[=======================================>]     195 Kb"), std::string::npos)
      << Result.Output;
  EXPECT_EQ(Result.Status, 0) << Result.Errors;
  ExpectSame("large.bin", "dir/large.bin");
}

// A server that does not answer (nothing on the port) times out; a
// destination other than 127.0.0.1 is refused by the loopback network.
TEST_P(TftpScenario, SilentServerAndRefusedDestination) {
  const int Port = FreePort();
  const RunResult Result = Run("silent.nsh", Port);
  Expect("tftp-silent", Result, Port, 14);
  EXPECT_NE(Result.Errors.find("network: refused a datagram to 10.1.2.3"), std::string::npos) << Result.Errors;
}

// A server that refuses the transfer-size option: the size cannot be had,
// and nothing is written.
TEST_P(TftpScenario, ServerWithoutTheSizeOption) {
  TftpServer Server(Root, {"--refuse", "tsize"});
  ASSERT_TRUE(Server.Listening());
  Expect("tftp-notsize", Run("notsize.nsh", Server.Port()), Server.Port(), 14);
  EXPECT_FALSE(fs::exists(Work / "fs0" / "small.txt"));
}

// Two interfaces, the first unplugged: it fails with its own line and the
// second downloads.
TEST_P(TftpScenario, FirstInterfaceWithoutLink) {
  TftpServer Server(Root);
  ASSERT_TRUE(Server.Listening());
  Expect("tftp-twocards", Run("tftptwo.nsh", Server.Port(), "loopback,cards=2,unplugged=0"), Server.Port(), 0);
  ExpectSame("block.bin", "block.bin");
}

INSTANTIATE_TEST_SUITE_P(Shells, TftpScenario, ::testing::Values("", FIRMWARE_SHELL),
                         [](const auto &Info) { return Info.index == 0 ? "Host" : "Firmware"; });

}  // namespace
