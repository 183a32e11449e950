// The host platform's boot manager end to end: "hostvm boot-manager" over
// folder volumes and a variable store file that outlives each run. The
// store is read back on the host side after every run: the boot options
// made for the volumes (twins numbered, stale ones deleted once their
// volume is taken away), BootOrder, BootNext used once; the transcript and
// the debug log show what was booted: a real UEFI application from the
// distribution, the option after one whose file is no image, the Shell
// when nothing boots, and the driver health repair loop.
#include "../Shell/HostvmProcess.h"
#include "../Shell/VariableStoreFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::Bytes;
using scenario::GlobalVariables;

constexpr const char *kHelloWorld = "/usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi";
constexpr uint32_t kNvBsRt = 7;

// The marker the boot manager library puts in the options it makes.
const Bytes kMarker = {0x4E, 0xAC, 0x08, 0x81, 0x11, 0x9F, 0x59, 0x4D,
                       0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2};

Bytes Order(const std::vector<uint16_t> &Numbers) {
  Bytes Out;
  for (uint16_t Number : Numbers) {
    scenario::PutU16(Out, Number);
  }
  return Out;
}

// An option's parts as the library writes them.
struct Option {
  uint32_t Attributes = 0;
  std::u16string Description;
  Bytes Path, Optional;
};
Option Parse(const Bytes &Data) {
  Option Out;
  if (Data.size() < 6) {
    return Out;
  }
  Out.Attributes = scenario::GetU32(Data.data());
  const size_t PathLength = Data[4] | Data[5] << 8;
  size_t Offset = 6;
  while (Offset + 1 < Data.size() && (Data[Offset] != 0 || Data[Offset + 1] != 0)) {
    Out.Description.push_back(static_cast<char16_t>(Data[Offset] | Data[Offset + 1] << 8));
    Offset += 2;
  }
  Offset += 2;
  if (Offset + PathLength <= Data.size()) {
    Out.Path.assign(Data.begin() + Offset, Data.begin() + Offset + PathLength);
    Out.Optional.assign(Data.begin() + Offset + PathLength, Data.end());
  }
  return Out;
}

// The SATA port in an option's path (the folder's place on the command
// line), or -1.
int SataPort(const Bytes &Path) {
  for (size_t Offset = 0; Offset + 4 <= Path.size();) {
    const size_t Length = Path[Offset + 2] | Path[Offset + 3] << 8;
    if (Length < 4) {
      break;
    }
    if (Path[Offset] == 3 && Path[Offset + 1] == 0x12 && Length >= 6) {
      return Path[Offset + 4] | Path[Offset + 5] << 8;
    }
    Offset += Length;
  }
  return -1;
}

class BootManagerScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() /
           ("boot-manager-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Work);
    fs::create_directories(Work);
    Store = Work / "vars";
  }
  void TearDown() override { fs::remove_all(Work); }

  // A folder volume; with a loader, the file as \EFI\BOOT\BOOTX64.EFI.
  std::string Volume(const std::string &Name, const fs::path &Loader = {}, const std::string &Text = {}) {
    const fs::path Folder = Work / Name;
    fs::create_directories(Folder / "EFI" / "BOOT");
    if (!Loader.empty()) {
      fs::copy_file(Loader, Folder / "EFI" / "BOOT" / "BOOTX64.EFI");
    } else if (!Text.empty()) {
      std::ofstream(Folder / "EFI" / "BOOT" / "BOOTX64.EFI") << Text;
    }
    return Folder.string();
  }
  // A folder volume whose loader is the Shell, with a startup script beside
  // it.
  std::string ShellVolume(const std::string &Name, const std::string &Script) {
    const std::string Folder = Volume(Name, SHELL_IMAGE);
    std::ofstream(fs::path(Folder) / "EFI" / "BOOT" / "startup.nsh") << Script;
    return Folder;
  }
  scenario::RunResult Boot(const std::vector<std::string> &Volumes, const std::string &Keys,
                           std::vector<std::string> More = {}) {
    std::ofstream(Work / "keys") << Keys;
    std::vector<std::string> Arguments = {"boot-manager", "--vars", Store.string(), "--virtual-clock",
                                          "--keys", (Work / "keys").string(), "--debug-log",
                                          (Work / "debug.log").string()};
    for (const std::string &Each : Volumes) {
      Arguments.push_back("--fs");
      Arguments.push_back(Each);
    }
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    return scenario::RunHostvm(HOSTVM, Arguments, Work);
  }
  // The debug log with its line ends as "\n".
  std::string DebugLog() {
    std::string Text = scenario::ReadText(Work / "debug.log");
    Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
    return Text;
  }
  GlobalVariables Variables() {
    GlobalVariables Out;
    EXPECT_TRUE(scenario::ReadStore(Store, Out));
    return Out;
  }

  fs::path Work, Store;
};

TEST_F(BootManagerScenario, OptionsFollowTheVolumesAndBootNextIsUsedOnce) {
  if (!fs::exists(kHelloWorld)) {
    GTEST_SKIP() << "efitools is not installed";
  }
  const std::string NoImage = Volume("a", {}, "not an image");
  const std::string Hello = Volume("b", kHelloWorld);
  const std::string Empty = Volume("c");
  // The first option's file is no image: it is passed over for the next.
  auto Run = Boot({NoImage, Hello, Empty}, "<ENTER>");
  EXPECT_EQ(Run.Status, 0) << Run.Errors;
  EXPECT_NE(Run.Output.find("HelloWorld"), std::string::npos);
  std::string Log = DebugLog();
  const size_t First = Log.find("[Bds]Booting UEFI Non-Block Boot Device\n");
  const size_t Second = Log.find("[Bds]Booting UEFI Non-Block Boot Device 2\n");
  EXPECT_NE(First, std::string::npos) << Log;
  EXPECT_NE(Second, std::string::npos) << Log;
  EXPECT_LT(First, Second);
  EXPECT_EQ(Log.find("[Bds]Booting UEFI Non-Block Boot Device 3"), std::string::npos);

  GlobalVariables After = Variables();
  EXPECT_EQ(After[u"BootOrder"].Data, Order({0, 1, 2}));
  const std::u16string Names[] = {u"UEFI Non-Block Boot Device", u"UEFI Non-Block Boot Device 2",
                                  u"UEFI Non-Block Boot Device 3"};
  for (int Number = 0; Number < 3; Number++) {
    const std::u16string Name = u"Boot000" + std::u16string(1, char16_t(u'0' + Number));
    ASSERT_EQ(After.count(Name), 1u);
    const Option Made = Parse(After[Name].Data);
    EXPECT_EQ(After[Name].Attributes, kNvBsRt);
    EXPECT_EQ(Made.Attributes, 1u);
    EXPECT_EQ(Made.Description, Names[Number]);
    EXPECT_EQ(SataPort(Made.Path), Number);
    EXPECT_EQ(Made.Optional, kMarker);
  }

  // The same store after a restart without the third volume, and with
  // BootNext naming the second option: it boots first and is deleted; the
  // third option is gone with its volume.
  After[u"BootNext"] = {kNvBsRt, Order({1})};
  scenario::WriteStore(Store, After);
  Run = Boot({NoImage, Hello}, "<ENTER>");
  EXPECT_EQ(Run.Status, 0) << Run.Errors;
  Log = DebugLog();
  EXPECT_EQ(Log.find("[Bds]Booting UEFI Non-Block Boot Device\n"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[Bds]Booting UEFI Non-Block Boot Device 2\n"), std::string::npos) << Log;
  After = Variables();
  EXPECT_EQ(After.count(u"BootNext"), 0u);
  EXPECT_EQ(After.count(u"Boot0002"), 0u);
  EXPECT_EQ(After[u"BootOrder"].Data, Order({0, 1}));

  // A hot key: Key0000 names the second option with the key 'h' (one key,
  // no shift state) and the option's CRC-32; pressed at start, it boots
  // that option before BootOrder's first.
  Bytes Key;
  scenario::PutU32(Key, 0x40000000);
  scenario::PutU32(Key, scenario::Crc32(After[u"Boot0001"].Data));
  scenario::PutU16(Key, 1);
  scenario::PutU16(Key, 0);
  scenario::PutU16(Key, u'h');
  After[u"Key0000"] = {kNvBsRt, Key};
  scenario::WriteStore(Store, After);
  Run = Boot({NoImage, Hello}, "h<ENTER>");
  EXPECT_EQ(Run.Status, 0) << Run.Errors;
  Log = DebugLog();
  EXPECT_NE(Log.find("[Bds] Hot key Key0000 boots Boot0001\n"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("[Bds]Booting UEFI Non-Block Boot Device\n"), std::string::npos) << Log;
}

TEST_F(BootManagerScenario, TheFirmwaresApplicationStartsWhenNothingBoots) {
  auto Run = Boot({Volume("a")}, "<ESC>exit 7<ENTER>");
  const std::string Log = DebugLog();
  EXPECT_NE(Log.find("[Bds]Booting UEFI Non-Block Boot Device\n"), std::string::npos) << Log;
  GlobalVariables After = Variables();
  EXPECT_EQ(After[u"BootOrder"].Data, Order({0}));
#ifdef FRONT_PAGE_BUILT
  // The front page application, from the firmware volume: the boot manager
  // menu, which stops the hot keys instead of signalling ready-to-boot.
  EXPECT_NE(Log.find("[Bds] Booting Boot Manager Menu.\n[Bds]Stop Hotkey Service!\n"), std::string::npos) << Log;
  EXPECT_EQ(Parse(After[u"Boot0001"].Data).Description, u"Boot Manager Menu");
#else
  EXPECT_EQ(Run.Status, 7) << Run.Errors;
  EXPECT_NE(Run.Output.find("Shell> exit 7"), std::string::npos) << Run.Output;
  EXPECT_NE(Log.find("[Bds]Booting UEFI Shell\n"), std::string::npos) << Log;
  EXPECT_EQ(Parse(After[u"Boot0001"].Data).Description, u"UEFI Shell");
#endif
  // The fallback got a temporary option that BootOrder does not list.
  EXPECT_EQ(After.count(u"Boot0001"), 1u);
}

TEST_F(BootManagerScenario, TheBootedShellSeesBootCurrent) {
  auto Run = Boot({ShellVolume("a", "dmpstore BootCurrent\r\nexit 3\r\n")}, "");
  EXPECT_EQ(Run.Status, 3) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Output.find("BootCurrent"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("00000000: 00 00"), std::string::npos) << Run.Output;
  // BootCurrent lasts only while the option runs.
  EXPECT_EQ(Variables().count(u"BootCurrent"), 0u);
}

TEST_F(BootManagerScenario, DriverHealthIsRepairedBeforeTheBoot) {
  auto Run = Boot({ShellVolume("a", "exit\r\n")}, "", {"--driver", REPAIR_DRIVER});
  EXPECT_EQ(Run.Status, 0) << Run.Errors;
  EXPECT_NE(Run.Output.find("[BDS]RepairNotify: 1/2"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("[BDS]RepairNotify: 2/2"), std::string::npos) << Run.Output;
  const std::string Log = DebugLog();
  // Repaired, the driver is healthy as a whole: one entry, of no controller.
  EXPECT_NE(Log.find("\n00:  - Healthy\n"), std::string::npos) << Log;
  EXPECT_LT(Log.find("[BDS]RepairNotify: 2/2"), Log.find("Image Return Status"));
}

TEST_F(BootManagerScenario, ADriverAskingForARebootResetsThePlatform) {
  auto Run = Boot({Volume("a")}, "", {"--driver", REBOOT_DRIVER});
  EXPECT_NE(Run.Errors.find("reset requested"), std::string::npos) << Run.Errors;
  const std::string Log = DebugLog();
  EXPECT_NE(Log.find("- Reboot Required"), std::string::npos) << Log;
  EXPECT_NE(Log.find("[BDS] One of the Driver Health instances requires rebooting."), std::string::npos) << Log;
}

}  // namespace
