// hostvm run, end to end: the self-test image allocates, installs and opens
// protocols, polls and waits for timers, counts its runs in a variable and
// starts a child twice; the run's exit status is what the image returned.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
  int Status = -1;
  std::string Errors;
};

std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class HostvmRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("hostvm-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // Runs hostvm with Arguments; standard error is collected.
  Result Hostvm(const std::vector<std::string> &Arguments) {
    const auto ErrorFile = Folder / "stderr";
    pid_t Child = ::fork();
    if (Child == 0) {
      int Fd = ::open(ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(Fd, 2);
      std::vector<char *> Argv{const_cast<char *>(HOSTVM)};
      for (const auto &Each : Arguments) {
        Argv.push_back(const_cast<char *>(Each.c_str()));
      }
      Argv.push_back(nullptr);
      ::execv(HOSTVM, Argv.data());
      ::_exit(127);
    }
    int Raw = 0;
    ::waitpid(Child, &Raw, 0);
    Result Out;
    Out.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : 128 + WTERMSIG(Raw);
    Out.Errors = ReadText(ErrorFile);
    return Out;
  }

  std::filesystem::path Folder;
};

TEST_F(HostvmRun, TheSelfTestPassesAndItsStatusIsTheRunsExitStatus) {
  struct Case {
    std::vector<std::string> Extra;
  } Cases[] = {
      {{}},
      {{"--virtual-clock"}},
      {{"--clock", "2017-05-03T14:07:00"}},
  };
  for (const auto &Case : Cases) {
    std::vector<std::string> Arguments = {"run", SELF_TEST};
    Arguments.insert(Arguments.end(), Case.Extra.begin(), Case.Extra.end());
    Arguments.insert(Arguments.end(), {"--", "PlatformSelfTestChild.so"});
    const Result Run = Hostvm(Arguments);
    EXPECT_EQ(Run.Status, 1) << Run.Errors;
    EXPECT_NE(Run.Errors.find("PlatformSelfTest: run 1 passed\n"), std::string::npos) << Run.Errors;
  }
}

TEST_F(HostvmRun, TheVariableStoreCarriesTheRunCountFromRunToRun) {
  const std::string Store = (Folder / "vars").string();
  for (int Expected = 1; Expected <= 3; Expected++) {
    const Result Run = Hostvm({"run", SELF_TEST, "--vars", Store, "--", "PlatformSelfTestChild.so"});
    EXPECT_EQ(Run.Status, Expected) << Run.Errors;
  }
  // A crash in the middle of the last write: that write is lost, the ones
  // before it are not, and the run says what it ignored and where the file
  // as it was is kept.
  std::filesystem::resize_file(Store, std::filesystem::file_size(Store) - 3);
  const Result Torn = Hostvm({"run", SELF_TEST, "--vars", Store, "--", "PlatformSelfTestChild.so"});
  EXPECT_EQ(Torn.Status, 3) << Torn.Errors;
  EXPECT_NE(Torn.Errors.find("hostvm: the variable store " + Store + ": a record cut short at the end of the file, "),
            std::string::npos)
      << Torn.Errors;
  EXPECT_NE(Torn.Errors.find("kept as " + Store + ".damaged\n"), std::string::npos) << Torn.Errors;
  EXPECT_EQ(Hostvm({"run", SELF_TEST, "--vars", Store, "--", "PlatformSelfTestChild.so"}).Status, 4);
  // Without the store, a fresh one in memory.
  EXPECT_EQ(Hostvm({"run", SELF_TEST, "--", "PlatformSelfTestChild.so"}).Status, 1);
}

TEST_F(HostvmRun, ExitAndResetEndTheRun) {
  const Result Exited = Hostvm({"run", SELF_TEST, "--", "PlatformSelfTestChild.so", "exit"});
  EXPECT_EQ(Exited.Status, 1) << Exited.Errors;
  const Result Reset = Hostvm({"run", SELF_TEST, "--", "PlatformSelfTestChild.so", "reset"});
  EXPECT_EQ(Reset.Status, 106) << Reset.Errors;
  EXPECT_NE(Reset.Errors.find("hostvm: shutdown reset requested, status 0x7 (\"bye\")\n"), std::string::npos)
      << Reset.Errors;
}

// An image that exits boot services has taken the machine: the run ends with
// its own status and says what was handed over.
TEST_F(HostvmRun, ExitingBootServicesEndsTheRunAsATakeOver) {
  const Result Run = Hostvm({"run", SELF_TEST, "--", "PlatformSelfTestChild.so", "takeover"});
  EXPECT_EQ(Run.Status, 107) << Run.Errors;
  EXPECT_NE(Run.Errors.find("PlatformSelfTest.so exited boot services and took over the machine: a memory map of "),
            std::string::npos)
      << Run.Errors;
  EXPECT_NE(Run.Errors.find(" MiB of conventional memory, the runtime services and "), std::string::npos) << Run.Errors;
}

TEST_F(HostvmRun, TheDebugLogTakesThePortText) {
  const auto Log = Folder / "debug.log";
  const Result Run = Hostvm({"run", SELF_TEST, "--debug-log", Log.string(), "--", "PlatformSelfTestChild.so"});
  EXPECT_EQ(Run.Status, 1) << Run.Errors;
  EXPECT_EQ(Run.Errors, "");
  EXPECT_EQ(ReadText(Log), "PlatformSelfTest: run 1 passed\n");
}

TEST_F(HostvmRun, FailuresAreReportedInOneLine) {
  std::ofstream(Folder / "not-a-store") << "something else";
  std::ofstream(Folder / "not-an-image") << "neither ELF nor PE";
  std::ofstream(Folder / "keys") << "<F13>";
  struct Case {
    std::vector<std::string> Arguments;
    int Status;
    std::string Message;
  } Cases[] = {
      {{"run"}, 100, "hostvm: 'run' needs an image file\n"},
      {{"run", (Folder / "missing.so").string()}, 101, "hostvm: cannot read the image "},
      {{"run", (Folder / "not-an-image").string()}, 101, "hostvm: cannot load the image "},
      {{"run", SELF_TEST, "--vars", (Folder / "not-a-store").string()}, 101, "not a variable store file\n"},
      {{"run", SELF_TEST, "--keys", (Folder / "keys").string()}, 100, "line 1: unknown key <F13>\n"},
      // No child named: the image's own first check fails.
      {{"run", SELF_TEST}, 190, ""},
      // A child that is not there.
      {{"run", SELF_TEST, "--", "Missing.so"}, 152, ""},
  };
  for (const auto &Case : Cases) {
    const Result Run = Hostvm(Case.Arguments);
    EXPECT_EQ(Run.Status, Case.Status) << Case.Arguments[1] << ": " << Run.Errors;
    EXPECT_NE(Run.Errors.find(Case.Message), std::string::npos) << Run.Errors;
  }
}

TEST_F(HostvmRun, APe32PlusImageOfTheFirmwareFlavourRuns) {
  if (!std::filesystem::exists(FIRMWARE_SELF_TEST)) {
    GTEST_SKIP() << "no firmware build: " << FIRMWARE_SELF_TEST
                 << " is missing (cmake --preset firmware && cmake --build build/firmware)";
  }
  const Result Run = Hostvm({"run", FIRMWARE_SELF_TEST, "--virtual-clock", "--", "PlatformSelfTestChild.efi"});
  EXPECT_EQ(Run.Status, 1) << Run.Errors;
  EXPECT_NE(Run.Errors.find("PlatformSelfTest: run 1 passed\n"), std::string::npos) << Run.Errors;
}

// A fault in a PE32+ image's own code is a machine exception of that image,
// reported with the image's name, the offset of the instruction, the kind
// and the address, and ends the run with its status (105); what the loader can tell
// from the file is refused before anything runs (status 101 and the reason).
TEST_F(HostvmRun, MutatedPe32PlusImagesEndWithAReportNotACrash) {
  if (!std::filesystem::exists(FIRMWARE_SELF_TEST)) {
    GTEST_SKIP() << "no firmware build: " << FIRMWARE_SELF_TEST << " is missing";
  }
  const std::string Original = ReadText(FIRMWARE_SELF_TEST);
  const auto U16 = [&](size_t At) { return uint32_t(uint8_t(Original[At])) | uint32_t(uint8_t(Original[At + 1])) << 8; };
  const auto U32 = [&](size_t At) { return U16(At) | U16(At + 2) << 16; };
  const size_t Pe = U32(0x3C);
  const size_t Optional = Pe + 24;
  const size_t Sections = Optional + U16(Pe + 20);
  const uint32_t Entry = U32(Optional + 16);
  size_t EntryInFile = 0;
  for (uint32_t Index = 0; Index < U16(Pe + 6); Index++) {
    const size_t Header = Sections + 40 * Index;
    const uint32_t Address = U32(Header + 12);
    if (Entry >= Address && Entry - Address < U32(Header + 16)) {
      EntryInFile = U32(Header + 20) + (Entry - Address);
    }
  }
  ASSERT_NE(EntryInFile, 0u);
  const auto Hex = [](uint64_t Value) {
    std::ostringstream Text;
    Text << "0x" << std::uppercase << std::hex << Value;
    return Text.str();
  };
  struct Case {
    const char *What;
    size_t At;  // where in the file the bytes go
    std::string Bytes;
    int Status;
    std::string Says;
  };
  const std::string Code = "mutated.efi at offset ";
  const Case Cases[] = {
      {"undefined instruction", EntryInFile, "\x0F\x0B", 105, Code + Hex(Entry) + ": invalid opcode (#UD) at address 0x"},
      {"breakpoint", EntryInFile, "\xCC", 105, Code + Hex(Entry) + ": breakpoint (#BP) at address 0x"},
      {"read through a null pointer", EntryInFile, std::string("\x48\x8B\x04\x25\0\0\0\0", 8), 105,
       Code + Hex(Entry) + ": page fault (#PF) at address 0x0\n"},
      {"division by zero", EntryInFile, "\x31\xC9\xF7\xF1", 105, Code + Hex(Entry + 2) + ": divide error (#DE)"},
      {"non-canonical address", EntryInFile, std::string("\x48\xB8\0\0\0\0\0\0\0\x80\x48\x8B\x00", 13), 105,
       Code + Hex(Entry + 10) + ": general protection fault (#GP)\n"},
      {"image size past the limit", Optional + 56, "\xFF\xFF\xFF\x7F", 101, "image size 0x7FFFFFFF"},
      {"section data outside the file", Sections + 20, std::string("\0\0\xF0\x7F", 4), 101, "lies outside the file"},
      {"relocations outside the image", Optional + 112 + 5 * 8, std::string("\0\0\xF0\x7F", 4), 101, "lies outside the image"},
  };
  for (const Case &One : Cases) {
    SCOPED_TRACE(One.What);
    std::string Mutated = Original;
    Mutated.replace(One.At, One.Bytes.size(), One.Bytes);
    const auto Path = Folder / "mutated.efi";
    std::ofstream(Path, std::ios::binary) << Mutated;
    const Result Run = Hostvm({"run", Path.string(), "--virtual-clock"});
    EXPECT_EQ(Run.Status, One.Status) << Run.Errors;
    EXPECT_NE(Run.Errors.find(One.Says), std::string::npos) << Run.Errors;
    EXPECT_EQ(Run.Errors.find("AddressSanitizer"), std::string::npos) << Run.Errors;
  }
}

// A link base that does not match the image (every address its relocations
// fix lies elsewhere) is refused before any of its code runs.
TEST_F(HostvmRun, AMovedLinkBaseIsRefusedBeforeTheImageRuns) {
  if (!std::filesystem::exists(FIRMWARE_SHELL)) {
    GTEST_SKIP() << "no firmware build: " << FIRMWARE_SHELL << " is missing";
  }
  std::string Image = ReadText(FIRMWARE_SHELL);
  const size_t Pe = uint8_t(Image[0x3C]) | uint8_t(Image[0x3D]) << 8;
  Image[Pe + 24 + 24 + 2] = static_cast<char>(Image[Pe + 24 + 24 + 2] ^ 0x40);  // ImageBase += 4 MiB or so
  const auto Path = Folder / "moved.efi";
  std::ofstream(Path, std::ios::binary) << Image;
  const Result Run = Hostvm({"run", Path.string(), "--virtual-clock"});
  EXPECT_EQ(Run.Status, 101) << Run.Errors;
  EXPECT_NE(Run.Errors.find("fixes lies outside the image at its link base"), std::string::npos) << Run.Errors;
}

}  // namespace
