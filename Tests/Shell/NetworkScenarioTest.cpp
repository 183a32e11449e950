// ping and ifconfig end to end: hostvm runs the Shell on the simulated
// network (on the virtual clock, so timeouts take no time), and the
// transcripts are compared with expected/. The simulated peers check every
// echo request they answer (type, code, checksum, identifier, sequence) and
// say so in the debug log when one is wrong: a run leaves no such line.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing.
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::RunResult;

const fs::path kFolder = fs::path(SCENARIOS) / "network";

class NetworkScenario : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    Image = GetParam();
    if (*Image != 0 && !fs::exists(Image)) {
      GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
    }
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Work = scenario::FreshScenarioFolder("network-scenario", Info->name(), kFolder);
  }
  void TearDown() override {
    if (!Work.empty()) {
      fs::remove_all(Work);
    }
  }

  RunResult Run(const std::string &Script, const std::string &Network) {
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--network", Network,
                                          "--fs", (Work / "fs0").string()};
    if (*Image != 0) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + Script});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  void Expect(const char *Name, const RunResult &Result) {
    scenario::ExpectRun(Result, Result.Output, fs::path(SCENARIOS) / "expected" / (std::string(Name) + ".txt"), 0,
                        *Image == 0);
    EXPECT_EQ(Result.Errors.find("network: "), std::string::npos) << Result.Errors;
  }

  const char *Image = "";
  fs::path Work;
};

// Replies, late replies, a silent peer (three timeouts, 100% loss, no
// round-trip line), replies of the wrong length or from the wrong address
// (not taken: their requests time out), the source option, the argument
// errors, a link-local target without a source, and IPv6 once the
// router's prefix has given an address.
TEST_P(NetworkScenario, Ping) { Expect("network-ping", Run("netping.nsh", "sim")); }

// The listing, the refusals, a static address with its gateway and DNS
// servers (and the skipped conflicting word), the mask of 0.0.0.0 that
// skips the gateway test, an address another host defends (no address
// after five seconds), and the way back to DHCP.
TEST_P(NetworkScenario, IfConfig) { Expect("network-ifconfig", Run("netifconfig.nsh", "sim")); }

// Two interfaces, the first unplugged: both listed, the one with media
// chosen by ping, a static address set on the one without a link.
TEST_P(NetworkScenario, TwoInterfaces) {
  Expect("network-twocards", Run("twocards.nsh", "sim,cards=2,unplugged=0"));
}

INSTANTIATE_TEST_SUITE_P(Shells, NetworkScenario, ::testing::Values("", FIRMWARE_SHELL),
                         [](const auto &Info) { return Info.index == 0 ? "Host" : "Firmware"; });

}  // namespace
