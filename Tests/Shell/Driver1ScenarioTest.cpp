// The driver-model commands end to end: each scenario is a script run by
// "hostvm shell" on a copy of the driver1 folder, with two disk images on
// the SATA controller and the fixture images (a driver and an application)
// in the folder. The transcript must match the expected file line by line,
// where "<hex>" in an expected line stands for a hexadecimal number (handle
// numbers and addresses are the host platform's, not the commands') and
// "<any>" for any text. Every scenario runs with the host flavour's Shell
// and, with --image, with the firmware flavour's Shell.efi (which then loads
// the firmware flavour's fixture images when they are built).
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing (the numbers then have to be turned into patterns
// by hand).
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using scenario::ReadText;
using scenario::RunResult;

struct Scenario {
  const char *Name;    // expected/driver1-<Name>.txt
  const char *Script;  // in the driver1 folder
  const char *Keys;    // keystrokes, "" for none
  int Status;          // hostvm's exit status
  const char *Reports = "";  // a text hostvm's standard error must hold
  // Files the scenario needs in the folder, made before the run.
  std::function<void(const fs::path &Folder)> Prepare = nullptr;
  // Checks of the files the Shell left in the folder.
  std::function<void(const fs::path &Folder)> Files = nullptr;
};

// Little-endian bytes of a value.
template <typename T>
std::string Bytes(T Value) {
  std::string Out(sizeof(T), '\0');
  std::memcpy(Out.data(), &Value, sizeof(T));
  return Out;
}

// A GUID's bytes from its four parts.
std::string GuidBytes(uint32_t Data1, uint16_t Data2, uint16_t Data3, uint64_t Data4BigEndian) {
  std::string Out = Bytes(Data1) + Bytes(Data2) + Bytes(Data3);
  for (int Shift = 56; Shift >= 0; Shift -= 8) {
    Out.push_back(static_cast<char>(Data4BigEndian >> Shift));
  }
  return Out;
}

// The fixture's package list and its devices' vendor (Driver1Fixture.cpp).
const std::string kFixtureList = GuidBytes(0x5C7E2A12, 0x93B4, 0x4F1D, 0x8E6A21D04B7C39F1);
const std::string kFixtureVendor = GuidBytes(0x5C7E2A11, 0x93B4, 0x4F1D, 0x8E6A21D04B7C39F1);

// VenHw(Vendor, Index)/Ctrl(0): the path of a fixture controller's first
// child.
std::string ChildPath(const std::string &Vendor, uint8_t Index) {
  return std::string("\x01\x04\x15\x00", 4) + Vendor + static_cast<char>(Index) +
         std::string("\x01\x05\x08\x00", 4) + Bytes<uint32_t>(0) + std::string("\x7F\xFF\x04\x00", 4);
}

// A package list: its header (with the length given, or the true one), the
// packages, and the end package.
std::string PackageList(const std::string &Guid, const std::string &Packages, int64_t Length = -1) {
  const std::string Body = Packages + Bytes<uint32_t>(0xDF000004);
  const uint32_t Total = Length >= 0 ? static_cast<uint32_t>(Length) : static_cast<uint32_t>(20 + Body.size());
  return Guid + Bytes(Total) + Body;
}

std::string DevicePathPackage(const std::string &Path) {
  return Bytes<uint32_t>(0x08000000u | static_cast<uint32_t>(4 + Path.size())) + Path;
}

// The files drvcfg -i is given: package lists for no device of the
// database, and files whose lengths do not fit (a list of length 0, a list
// longer than the file, a package of length 0, a package longer than its
// list).
void MakeConfigFiles(const fs::path &Folder) {
  const std::string Other = GuidBytes(0x11112222, 0x3333, 0x4444, 0x5555666677778888);
  std::ofstream(Folder / "other.bin", std::ios::binary)
      << PackageList(Other, DevicePathPackage(ChildPath(Other, 7)));
  std::ofstream(Folder / "zerolist.bin", std::ios::binary) << PackageList(Other, "", 0);
  std::ofstream(Folder / "longlist.bin", std::ios::binary) << PackageList(Other, "", 0x10000);
  std::ofstream(Folder / "zeropackage.bin", std::ios::binary) << PackageList(Other, Bytes<uint32_t>(0x08000000));
  std::ofstream(Folder / "longpackage.bin", std::ios::binary) << PackageList(Other, Bytes<uint32_t>(0x08000400));
}

// What drvcfg -o wrote for the configurable child: the fixture's package
// list with the device path package the database added, and the same
// bytes again after they went back in with drvcfg -i.
void CheckExport(const fs::path &Folder) {
  const std::string Expected = PackageList(kFixtureList, DevicePathPackage(ChildPath(kFixtureVendor, 2)));
  EXPECT_EQ(ReadText(Folder / "config.bin"), Expected);
  EXPECT_EQ(ReadText(Folder / "again.bin"), Expected);
}

void PrintTo(const Scenario &S, std::ostream *Out) { *Out << S.Name; }

const Scenario kScenarios[] = {
    {"listing", "listing.nsh", "", 2},
    {"connect", "connect.nsh", "", 2},
    // The unload prompt answered n, then y.
    {"load", "load.nsh", "ny", 2},
    {"drvdiag", "drvdiag.nsh", "", 2},
    // Enter before the stop and before the restart of a controller.
    {"drvcfg", "drvcfg.nsh", "<ENTER><ENTER>", 2, "", MakeConfigFiles, CheckExport},
    // A driver that asks for a restart of the platform ends the run.
    {"drvcfg_reset", "drvcfg-reset.nsh", "<ENTER>", 106, "hostvm: cold reset requested"},
};

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Result.push_back(Line);
  }
  return Result;
}

// Whether an output line matches an expected line with its patterns.
bool LineMatches(const std::string &Expected, const std::string &Actual) {
  if (Expected.find('<') == std::string::npos) {
    return Expected == Actual;
  }
  std::string Pattern;
  for (size_t At = 0; At < Expected.size();) {
    if (Expected.compare(At, 5, "<hex>") == 0) {
      Pattern += "[0-9A-Fa-f]+";
      At += 5;
    } else if (Expected.compare(At, 5, "<any>") == 0) {
      Pattern += ".*";
      At += 5;
    } else {
      const char C = Expected[At++];
      if (std::string("\\^$.|?*+()[]{}").find(C) != std::string::npos) {
        Pattern += '\\';
      }
      Pattern += C;
    }
  }
  return std::regex_match(Actual, std::regex(Pattern));
}

// The first difference between the expected lines and the output, or "".
std::string Difference(const std::string &Expected, const std::string &Actual) {
  const auto Want = Lines(Expected), Got = Lines(Actual);
  for (size_t Index = 0; Index < std::max(Want.size(), Got.size()); Index++) {
    const std::string W = Index < Want.size() ? Want[Index] : "<end of expected>";
    const std::string G = Index < Got.size() ? Got[Index] : "<end of output>";
    if (Index >= Want.size() || Index >= Got.size() || !LineMatches(W, G)) {
      return "line " + std::to_string(Index + 1) + ":\n  expected: " + W + "\n  actual:   " + G;
    }
  }
  return "";
}


class Driver1Scenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("shell-driver1-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::copy(fs::path(SCENARIOS) / "driver1", Work / "fs0", fs::copy_options::recursive);
    scenario::MakeDisk(Work / "disk1.img", 0x11111111);
    scenario::MakeDisk(Work / "disk2.img", 0x22222222);
    if (GetParam().Prepare) {
      GetParam().Prepare(Work / "fs0");
    }
  }

  // The fixture images of the flavour under test (the host flavour's when
  // the firmware flavour's are not built) as the files the scripts load.
  void CopyImages(bool Firmware) {
    const auto Copy = [&](const fs::path &Host, const fs::path &Pe, const char *Name) {
      const fs::path From = Firmware && fs::exists(Pe) ? Pe : Host;
      fs::copy_file(From, Work / "fs0" / Name, fs::copy_options::overwrite_existing);
    };
    Copy(FIXTURE_DRIVER, fs::path(FIRMWARE_BUILD_DIR) / "Tests/Images/Driver1Fixture/Driver1Fixture.efi",
         "Driver1Fixture.efi");
    Copy(FIXTURE_APPLICATION, fs::path(FIRMWARE_BUILD_DIR) / "Tests/Images/KeyEcho/KeyEcho.efi", "App.efi");
  }
  void TearDown() override { fs::remove_all(Work); }

  // Runs the scenario with the Shell image Image (empty: hostvm's own).
  RunResult Hostvm(const std::string &Image) {
    const Scenario &S = GetParam();
    CopyImages(!Image.empty());
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string(),
                                          "--disk", (Work / "disk1.img").string(),
                                          "--disk", (Work / "disk2.img").string()};
    if (!Image.empty()) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    if (*S.Keys != 0) {
      scenario::AddKeys(Arguments, Work, S.Keys);
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit", std::string("fs0:\\") + S.Script});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  void Check(const RunResult &Result) {
    const Scenario &S = GetParam();
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / ("driver1-" + std::string(S.Name) + ".txt");
    const char *Update = std::getenv("SHELL_SCENARIO_UPDATE");
    if (Update != nullptr && std::string(Update) == "1") {
      std::ofstream(Expected, std::ios::binary) << Result.Output;
      return;
    }
    EXPECT_EQ(Difference(ReadText(Expected), Result.Output), "") << Result.Output << Result.Errors;
    EXPECT_EQ(Result.Status, S.Status) << Result.Errors;
    EXPECT_EQ(Result.Errors.find("ASSERT"), std::string::npos) << Result.Errors;
    EXPECT_NE(Result.Errors.find(S.Reports), std::string::npos) << Result.Errors;
    if (S.Files) {
      S.Files(Work / "fs0");
    }
  }

  fs::path Work;
};

TEST_P(Driver1Scenario, HostShell) { Check(Hostvm("")); }

TEST_P(Driver1Scenario, FirmwareShell) {
  if (!fs::exists(FIRMWARE_SHELL)) {
    GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
  }
  Check(Hostvm(FIRMWARE_SHELL));
}

INSTANTIATE_TEST_SUITE_P(Scripts, Driver1Scenario, ::testing::ValuesIn(kScenarios),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
