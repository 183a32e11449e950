// Fundmere through hostvm: the page reached from the front page's device
// manager lists the graphics modes and keeps the choice in
// "PlatformConfig"; at the next start the driver hands the stored choice on
// as the two configuration values, which a probe application reads back
// with the variable's bytes. Screens where the keys ran out are compared
// with the stored ones (FUNDMERE_WRITE_SCREENS=1 writes them instead).
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FundmereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("fundmere-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Work);
    fs::create_directories(Work);
  }
  void TearDown() override { fs::remove_all(Work); }

  // hostvm run IMAGE with the store, the virtual clock and the debug log
  // after the image's name.
  scenario::RunResult Run(std::vector<std::string> Arguments) {
    Arguments.insert(Arguments.begin() + 2, {"--vars", (Work / "vars").string(), "--virtual-clock", "--debug-log",
                                             (Work / "log").string()});
    return scenario::RunHostvm(HOSTVM, Arguments, Work);
  }
  // The probe alone (it writes the variable), or started after Fundmere.
  scenario::RunResult Probe(bool WithDriver, const std::string &Options = "") {
    std::vector<std::string> Arguments = {"run", PROBE};
    if (WithDriver) {
      Arguments.insert(Arguments.end(), {"--driver", FUNDMERE});
    }
    if (!Options.empty()) {
      Arguments.insert(Arguments.end(), {"--", Options});
    }
    return Run(Arguments);
  }
  scenario::RunResult Page(const std::string &Keys) {
    std::vector<std::string> Arguments = {"run", LOBBET, "--driver", SCRIVEL, "--driver", FUNDMERE, "--screen"};
    scenario::AddKeys(Arguments, Work, Keys);
    return Run(Arguments);
  }
  void ExpectScreen(const std::string &Name, const std::string &Screen) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    if (std::getenv("FUNDMERE_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen;
      return;
    }
    EXPECT_EQ(scenario::ReadText(Path), Screen) << Path;
  }

  fs::path Work;
};

TEST_F(FundmereTest, AStoredRecordIsAppliedAtTheNextStart) {
  // The record's size, and what the next start makes of it: a record
  // shorter than 8 bytes holds no resolution; a longer one is read by its
  // first 8 bytes.
  struct Case {
    const char *Size;
    const char *Resolution;
  } Cases[] = {{"6", "800x600"}, {"8", "1280x1024"}, {"12", "1280x1024"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Size);
    fs::remove(Work / "vars");
    const auto Set = Probe(false, std::string("set=") + C.Size);
    ASSERT_EQ(0, Set.Status) << Set.Errors;
    ASSERT_NE(std::string::npos, Set.Output.find("Success")) << Set.Output;
    const auto Next = Probe(true);
    EXPECT_EQ(0, Next.Status) << Next.Errors;
    EXPECT_NE(std::string::npos, Next.Output.find(std::string("video resolution ") + C.Resolution)) << Next.Output;
    EXPECT_EQ(std::string::npos, Next.Errors.find("ASSERT")) << Next.Errors;
  }
  // No variable at all: the values keep their defaults.
  fs::remove(Work / "vars");
  const auto None = Probe(true);
  EXPECT_NE(std::string::npos, None.Output.find("video resolution 800x600\nno PlatformConfig")) << None.Output;
}

// The front page's second link is Device Manager, whose first is this page;
// on it: the stored resolution, the list, commit, discard.
constexpr char kOpenPage[] = "<DOWN>\n\n";

TEST_F(FundmereTest, ThePageListsTheModesAndCommitsTheChoice) {
  const auto Shown = Page(kOpenPage);
  EXPECT_EQ(102, Shown.Status) << Shown.Errors;
  ExpectScreen("unset", Shown.Output);
  // The list's third mode, then commit.
  const auto Chosen = Page(std::string(kOpenPage) + "\n<DOWN><DOWN>\n<DOWN>\n");
  EXPECT_EQ(std::string::npos, Chosen.Errors.find("ASSERT")) << Chosen.Errors;
  const auto Next = Probe(true);
  EXPECT_NE(std::string::npos, Next.Output.find("video resolution 1024x768\nPlatformConfig: 00 04 00 00 00 03 00 00\n"))
      << Next.Output;
  const auto Again = Page(kOpenPage);
  ExpectScreen("chosen", Again.Output);
}

TEST_F(FundmereTest, SavingFromThePageWritesEightBytesOverALongerRecord) {
  ASSERT_EQ(0, Probe(false, "set=12").Status);
  // The stored 1280x1024 is preselected (the fourth mode); choose the first
  // and commit.
  Page(std::string(kOpenPage) + "\n<UP><UP><UP>\n<DOWN>\n");
  const auto Next = Probe(true);
  EXPECT_NE(std::string::npos, Next.Output.find("video resolution 800x600\nPlatformConfig: 20 03 00 00 58 02 00 00\n"))
      << Next.Output;
}

}  // namespace
