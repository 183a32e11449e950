// The pci command end to end: hostvm runs the Shell with the functions of
// configuration-space dump files on its PCI bus, and the transcripts are
// compared with expected/; the values shown are checked against what
// "lspci -F FILE -vvv -n" reads from the same files.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing.
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::Capture;
using scenario::ReadText;
using scenario::RunResult;

const fs::path kFolder = fs::path(SCENARIOS) / "pci";


// lspci's reading of a dump file, one block of text per function, by
// "BB:DD.F".
std::map<std::string, std::string> Lspci(const fs::path &Dump) {
  std::map<std::string, std::string> Out;
  std::istringstream Text(Capture("lspci -F '" + Dump.string() + "' -vvv -n 2>&1"));
  std::string Line, Current;
  while (std::getline(Text, Line)) {
    if (Line.size() > 7 && Line[2] == ':' && Line[5] == '.') {
      Current = Line.substr(0, 7);
    }
    if (!Current.empty()) {
      Out[Current] += Line + "\n";
    }
  }
  return Out;
}

std::string Upper(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::toupper(C); });
  return Text;
}

// The first submatch of Pattern in Text, or "".
std::string Find(const std::string &Text, const std::string &Pattern) {
  std::smatch Match;
  return std::regex_search(Text, Match, std::regex(Pattern)) ? Match[1].str() : "";
}

class PciScenario : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    Image = GetParam();
    if (*Image != 0 && !fs::exists(Image)) {
      GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
    }
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Work = scenario::FreshScenarioFolder("pci-scenario", Info->name(), kFolder);
  }
  void TearDown() override {
    if (!Work.empty()) {
      fs::remove_all(Work);
    }
  }

  RunResult Run(const std::string &Script) {
    std::vector<std::string> Arguments = {"shell",         "--virtual-clock", "--fs", (Work / "fs0").string(),
                                          "--pci",         (kFolder / "devices.txt").string(),
                                          "--pci",         (kFolder / "malformed.txt").string()};
    if (*Image != 0) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + Script});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  // The transcript must equal expected/<Name>.txt, with the exit status
  // given and no assertion report.
  std::string Expect(const char *Name, const RunResult &Result, int Status = 0) {
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / (std::string(Name) + ".txt");
    scenario::ExpectRun(Result, Result.Output, Expected, Status, *Image == 0);
    return Result.Output;
  }

  const char *Image = "";
  fs::path Work;
};

// The list shows every function of the files that lspci reads, with the
// same vendor, device and programming interface, except the function of a
// single-function device beyond function 0; the argument errors.
TEST_P(PciScenario, ListsFunctionsAndRefusesBadArguments) {
  const std::string Output = Expect("pci-list", Run("pci-list.nsh"), 2);
  for (const auto &[Address, Text] : Lspci(kFolder / "devices.txt")) {
    const std::string Bus = Upper(Address.substr(0, 2)), Device = Upper(Address.substr(3, 2)),
                      Function = "0" + Address.substr(6, 1);
    const std::string Entry = "    00   " + Bus + "   " + Device + "    " + Function + " ==> ";
    const size_t At = Output.find(Entry);
    if (Address == "00:04.1") {
      EXPECT_EQ(At, std::string::npos) << "function 1 of a single-function device is listed";
      continue;
    }
    ASSERT_NE(At, std::string::npos) << Address;
    const std::string Ids = Find(Text, "^\\S+ \\S+: ([0-9a-f]{4}:[0-9a-f]{4})");
    std::string ProgIf = Find(Text, "prog-if ([0-9a-f]{2})");
    if (ProgIf.empty()) {
      ProgIf = "0";
    } else if (ProgIf[0] == '0') {
      ProgIf = ProgIf.substr(1);
    }
    const std::string Expected = "Vendor " + Upper(Ids.substr(0, 4)) + " Device " + Upper(Ids.substr(5, 4)) +
                                 " Prog Interface " + Upper(ProgIf);
    EXPECT_NE(Output.find(Expected, At), std::string::npos) << Address << ": " << Expected;
  }
}

// Text as a pattern that matches it literally.
std::string Escaped(const std::string &Text) {
  std::string Out;
  for (char Each : Text) {
    if (std::string("()[].*+?#/\\").find(Each) != std::string::npos) {
      Out += '\\';
    }
    Out += Each;
  }
  return Out;
}

// Our label as a pattern, followed by the blanks before its value.
std::string Label(const std::string &Text) { return Escaped(Text) + " *"; }

// One value that both readings show: lspci's pattern (in its block of the
// function), ours (in our explanation), and how lspci's value reads in ours.
enum class Kind { Same, Flag, Number, HexNumber };
struct Agreement {
  const char *Lspci;
  const char *Ours;
  const char *Value;  // our value's pattern
  Kind How;
};

constexpr Agreement kAgreements[] = {
    // The common header.
    {"Control: I/O([+-])", "(00)I/O space access enabled:", "([01])", Kind::Flag},
    {"Control:.*Mem([+-])", "(01)Memory space access enabled:", "([01])", Kind::Flag},
    {"Control:.*BusMaster([+-])", "(02)Behave as bus master:", "([01])", Kind::Flag},
    {"Control:.*SERR([+-])", "(08)SERR# driver enabled:", "([01])", Kind::Flag},
    {"Status: Cap([+-])", "(04)New Capabilities linked list:", "([01])", Kind::Flag},
    {"Status:.*66MHz([+-])", "(05)66MHz Capable:", "([01])", Kind::Flag},
    {"Status:.*DEVSEL=(\\w+)", "(09)DEVSEL timing:", "(\\w+)", Kind::Same},
    // The PCI Express capability.
    {"Express \\(v(\\d+)\\)", "Capability Version(3:0):", "0x([0-9A-F]+)", Kind::HexNumber},
    {"DevCap:\\s+MaxPayload (\\d+) bytes", "Max_Payload_Size Supported(2:0):", "(\\d+) bytes", Kind::Number},
    {"DevCap:[\\s\\S]*?RBE([+-])", "Role-based Error Reporting(15):", "([01])", Kind::Flag},
    {"DevCtl:[\\s\\S]*?CorrErr([+-])", "Correctable Error Reporting Enable(0):", "([01])", Kind::Flag},
    {"DevCtl:[\\s\\S]*?RlxdOrd([+-])", "Enable Relaxed Ordering(4):", "([01])", Kind::Flag},
    {"DevCtl:[\\s\\S]*?NoSnoop([+-])", "Enable No Snoop(11):", "([01])", Kind::Flag},
    {"DevCtl:[\\s\\S]*?MaxPayload (\\d+) bytes", "Max_Payload_Size(7:5):", "(\\d+) bytes", Kind::Number},
    {"MaxReadReq (\\d+) bytes", "Max_Read_Request_Size(14:12):", "(\\d+) bytes", Kind::Number},
    {"DevSta:[\\s\\S]*?AuxPwr([+-])", "AUX Power Detected(4):", "([01])", Kind::Flag},
    {"LnkCap:\\s+Port #(\\d+)", "Port Number(31:24):", "0x([0-9A-F]+)", Kind::HexNumber},
    {"LnkCap:[^\\n]*Speed ([\\d.]+)GT/s", "Maximum Link Speed(3:0):", "([\\d.]+) GT/s", Kind::Number},
    {"LnkCap:[^\\n]*Width x(\\d+)", "Maximum Link Width(9:4):", "x(\\d+)", Kind::Number},
    {"LnkCap:[\\s\\S]*?ClockPM([+-])", "Clock Power Management(18):", "([01])", Kind::Flag},
    {"LnkCap:[\\s\\S]*?LLActRep([+-])", "Data Link Layer Link Active Reporting Capable(20):", "([01])", Kind::Flag},
    {"LnkCap:[\\s\\S]*?BwNot([+-])", "Link Bandwidth Notification Capability(21):", "([01])", Kind::Flag},
    {"LnkCtl:[\\s\\S]*?CommClk([+-])", "Common Clock Configuration(6):", "([01])", Kind::Flag},
    {"LnkSta:\\s+Speed ([\\d.]+)GT/s", "Current Link Speed(3:0):", "([\\d.]+) GT/s", Kind::Number},
    {"LnkSta:[^\\n]*Width x(\\d+)", "Negotiated Link Width(9:4):", "x(\\d+)", Kind::Number},
    {"LnkSta:[\\s\\S]*?SlotClk([+-])", "Slot Clock Configuration(12):", "([01])", Kind::Flag},
    {"LnkSta:[\\s\\S]*?DLActive([+-])", "Data Link Layer Link Active(13):", "([01])", Kind::Flag},
    {"SltCap:[\\s\\S]*?HotPlug([+-])", "Hot-Plug Capable(6):", "([01])", Kind::Flag},
    {"SltCap:[\\s\\S]*?Surprise([+-])", "Hot-Plug Surprise(5):", "([01])", Kind::Flag},
    {"SltCap:[\\s\\S]*?Slot #(\\d+)", "Physical Slot Number(31:19):", "(\\d+)", Kind::Number},
    {"RootCap: CRSVisible([+-])", "CRS Software Visibility(0):", "([01])", Kind::Flag},
    {"DevCap:[\\s\\S]*?FLReset([+-])", "Function Level Reset Capability(28):", "([01])", Kind::Flag},
};

// The extended capabilities by lspci's name and ours.
constexpr std::pair<const char *, const char *> kExtendedNames[] = {
    {"Advanced Error Reporting", "Advanced Error Reporting"},
    {"Access Control Services", "ACS"},
    {"Device Serial Number", "Serial Number"},
    {"Alternative Routing-ID Interpretation (ARI)", "ARI"},
};

bool Agree(const std::string &Theirs, const std::string &Ours, Kind How) {
  switch (How) {
    case Kind::Flag:
      return (Theirs == "+") == (Ours == "1");
    case Kind::Number:
      return std::stod(Theirs) == std::stod(Ours);
    case Kind::HexNumber:
      return std::stoul(Theirs) == std::stoul(Ours, nullptr, 16);
    default:
      return Theirs.size() == Ours.size() &&
             std::equal(Theirs.begin(), Theirs.end(), Ours.begin(),
                        [](char A, char B) { return std::tolower(A) == std::tolower(B); });
  }
}

// Each function's explanation agrees value by value with lspci's reading:
// the common header, the PCI Express registers and the extended
// capabilities at their offsets. Values that one function lacks (no slot on
// an endpoint, no FLR on a root port) are skipped where lspci shows none.
TEST_P(PciScenario, ExplainsFunctionsAsLspciReadsThem) {
  const std::string Output = Expect("pci-explain", Run("pci-explain.nsh"));
  const auto Functions = Lspci(kFolder / "devices.txt");
  for (const char *Address : {"00:02.0", "00:1c.0", "01:00.0"}) {
    const std::string Bus = Upper(std::string(Address).substr(0, 2)), Device = Upper(std::string(Address).substr(3, 2));
    const std::string Title = "PCI Segment 00 Bus " + Bus + " Device " + Device + " Func 00";
    const size_t Start = Output.find(Title);
    ASSERT_NE(Start, std::string::npos) << Address;
    const std::string Ours = Output.substr(Start, Output.find("PCI Segment", Start + 1) - Start);
    const std::string &Theirs = Functions.at(Address);
    unsigned Compared = 0;
    for (const Agreement &Each : kAgreements) {
      const std::string Value = Find(Theirs, Each.Lspci);
      if (Value.empty()) {
        continue;
      }
      const std::string Mine = Find(Ours, Label(Each.Ours) + Each.Value);
      ASSERT_FALSE(Mine.empty()) << Address << ": no " << Each.Ours;
      EXPECT_TRUE(Agree(Value, Mine, Each.How)) << Address << ": " << Each.Ours << " " << Mine << ", lspci " << Value;
      Compared++;
    }
    EXPECT_GE(Compared, 7u) << Address;
    for (const auto &[TheirName, OurName] : kExtendedNames) {
      const std::string Offset = Find(Theirs, "Capabilities: \\[([0-9a-f]{3}) v\\d\\] " + Escaped(TheirName));
      if (Offset.empty()) {
        continue;
      }
      const std::string Row = "00000" + Upper(Offset) + ":";
      const size_t At = Ours.find("  " + std::string(OurName) + "\n");
      ASSERT_NE(At, std::string::npos) << Address << ": no " << OurName;
      EXPECT_NE(Ours.find(Row, At), std::string::npos) << Address << ": " << OurName << " not dumped at " << Row;
    }
  }
}

// Capability lists that loop, start unaligned or run past the space are
// shown without reading outside it.
TEST_P(PciScenario, WalksMalformedCapabilityListsSafely) { Expect("pci-malformed", Run("pci-malformed.nsh")); }

INSTANTIATE_TEST_SUITE_P(Shells, PciScenario, ::testing::Values("", FIRMWARE_SHELL),
                         [](const auto &Info) { return Info.index == 0 ? "Host" : "Firmware"; });

}  // namespace
