// The driver health manager through hostvm, over a fixture driver with one
// controller in each health state: the page reached from the front page's
// device manager lists every line and starts the repair, reconnect, reboot
// or configuration form each calls for; the boot manager's repair loop
// opens the health manager form set, which lists only the driver that needs
// configuration. Screens where the keys ran out are compared with the
// stored ones (WELLTIDE_WRITE_SCREENS=1 writes them instead).
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class WelltideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("welltide-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Work);
    fs::create_directories(Work);
  }
  void TearDown() override { fs::remove_all(Work); }

  // The front page with the health manager and the fixture as drivers.
  scenario::RunResult Page(const std::string &Keys) {
    std::vector<std::string> Arguments = {"run", LOBBET, "--driver", SCRIVEL, "--driver", WELLTIDE, "--driver",
                                          FIXTURE, "--virtual-clock", "--screen", "--debug-log",
                                          (Work / "log").string()};
    scenario::AddKeys(Arguments, Work, Keys);
    return scenario::RunHostvm(HOSTVM, Arguments, Work);
  }
  // The boot manager over a volume whose Shell exits at once.
  scenario::RunResult Boot(const std::string &Keys) {
    fs::create_directories(Work / "volume" / "EFI" / "BOOT");
    fs::copy_file(SHELL_IMAGE, Work / "volume" / "EFI" / "BOOT" / "BOOTX64.EFI", fs::copy_options::overwrite_existing);
    std::ofstream(Work / "volume" / "EFI" / "BOOT" / "startup.nsh") << "exit\r\n";
    std::vector<std::string> Arguments = {"boot-manager", "--driver", SCRIVEL, "--driver", WELLTIDE,
                                          "--driver", FIXTURE, "--fs", (Work / "volume").string(),
                                          "--virtual-clock", "--screen", "--debug-log", (Work / "log").string()};
    scenario::AddKeys(Arguments, Work, Keys);
    return scenario::RunHostvm(HOSTVM, Arguments, Work);
  }
  std::string Log() { return scenario::ReadText(Work / "log"); }

  void ExpectScreen(const std::string &Name, const std::string &Screen) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    if (std::getenv("WELLTIDE_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen;
      return;
    }
    EXPECT_EQ(scenario::ReadText(Path), Screen) << Path;
  }

  fs::path Work;
};

// The front page's second link is Device Manager, whose first is the
// health manager's page.
constexpr char kOpenPage[] = "<DOWN>\n\n";

TEST_F(WelltideTest, ThePageListsEveryControllerWithItsState) {
  const auto Out = Page(kOpenPage);
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  EXPECT_EQ(std::string::npos, Out.Errors.find("ASSERT")) << Out.Errors;
  ExpectScreen("page", Out.Output);
  // Left and opened again: the strings the lines added went with the close,
  // so the page looks the same.
  const auto Again = Page(std::string(kOpenPage) + "<ESC>\n");
  EXPECT_EQ(102, Again.Status) << Again.Errors;
  EXPECT_EQ(std::string::npos, Again.Errors.find("ASSERT")) << Again.Errors;
  EXPECT_EQ(Out.Output, Again.Output);
}

TEST_F(WelltideTest, EachLineStartsWhatItsStateCallsFor) {
  struct Case {
    const char *Screen;
    const char *Keys;
  } Cases[] = {
      {"repaired", "\n"},
      {"configuration-form", "<DOWN>\n"},
      {"reconnected", "<DOWN><DOWN><DOWN>\n<DOWN><DOWN><DOWN>"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Screen);
    const auto Out = Page(std::string(kOpenPage) + C.Keys);
    EXPECT_EQ(102, Out.Status) << Out.Errors;
    EXPECT_EQ(std::string::npos, Out.Errors.find("ASSERT")) << Out.Errors;
    ExpectScreen(C.Screen, Out.Output);
  }
  EXPECT_NE(std::string::npos, Page(std::string(kOpenPage) + "\n").Output.find("Healthy"));
  EXPECT_NE(std::string::npos, Log().find("[DriverHealthManagement]RepairNotify: 1/1")) << Log();

  const auto Reboot = Page(std::string(kOpenPage) + "<DOWN><DOWN><DOWN><DOWN>\n");
  EXPECT_EQ(106, Reboot.Status) << Reboot.Errors;
  EXPECT_NE(std::string::npos, Reboot.Errors.find("warm reset")) << Reboot.Errors;
}

TEST_F(WelltideTest, TheRepairLoopOpensTheHealthManagerFormSet) {
  // The repair has run; the page lists only the driver that needs
  // configuration.
  const auto Out = Boot("");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  ExpectScreen("repair-loop", Out.Output);
  // Configured through its own form, the driver is healthy; the loop goes
  // on to the reconnect and ends in the reset that "Disk Reboot" asks for.
  const auto Configured = Boot("\n\n<ESC>");
  EXPECT_EQ(106, Configured.Status) << Configured.Errors;
  const std::string Text = Log();
  EXPECT_NE(std::string::npos, Text.find("Disk Configure - Healthy")) << Text;
  EXPECT_NE(std::string::npos, Text.find("Disk Reconnect - Healthy")) << Text;
  EXPECT_NE(std::string::npos, Text.find("Disk Reboot - Reboot Required")) << Text;
}

}  // namespace
