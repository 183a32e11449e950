// The whole boot end to end: "hostvm boot" of the build's firmware image
// (the boot volume and the DXE volume) with a folder volume and a variable
// store file. The runs go from the reset vector through the PEI foundation
// and its modules, the DXE phase's dispatch of the DXE volume and the boot
// manager to the Shell or the front page; the debug log shows every phase in
// order, and the store is read back on the host side after each run.
#include "../Shell/HostvmProcess.h"
#include "../Shell/VariableStoreFile.h"

#include <Depex.h>
#include <FvWriter.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::Bytes;
using scenario::GlobalVariables;

constexpr uint32_t kNvBsRt = 7;

// The DXE volume's name (ZoltPkg/Volumes.layout) and the Shell's file in it
// (the GUID the build derives from the image's name).
const Bytes kDxeVolumeName = {0xBA, 0x2B, 0xF2, 0x10, 0x0E, 0x82, 0xB5, 0x4C,
                              0x8E, 0xC0, 0xBE, 0x0D, 0x38, 0xF3, 0x95, 0x8D};
const Bytes kShellFile = {0x40, 0x89, 0x77, 0x25, 0x95, 0x97, 0x18, 0x52,
                          0xAE, 0x5A, 0x36, 0x59, 0x42, 0xEA, 0xA8, 0x69};
// The front page's file (the boot menu application's GUID).
const Bytes kFrontPageFile = {0x21, 0xAA, 0x2C, 0x46, 0x14, 0x76, 0x03, 0x45,
                              0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31};

// A boot option: active (and hidden from menus with kActiveHidden), its
// description, the firmware volume file path.
constexpr uint32_t kActive = 1, kActiveHidden = 9;
Bytes FirmwareVolumeOption(const std::u16string &Description, const Bytes &File, uint32_t Attributes = kActive) {
  Bytes Path = {0x04, 0x07, 20, 0};
  Path.insert(Path.end(), kDxeVolumeName.begin(), kDxeVolumeName.end());
  Path.insert(Path.end(), {0x04, 0x06, 20, 0});
  Path.insert(Path.end(), File.begin(), File.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 4, 0});
  Bytes Out;
  scenario::PutU32(Out, Attributes);
  scenario::PutU16(Out, static_cast<uint16_t>(Path.size()));
  const Bytes Name = scenario::Ucs2(Description);
  Out.insert(Out.end(), Name.begin(), Name.end());
  Out.insert(Out.end(), Path.begin(), Path.end());
  return Out;
}

// A file's bytes; none when it cannot be read.
Bytes FileBytes(const fs::path &Path) {
  const std::string Text = scenario::ReadText(Path);
  return Bytes(Text.begin(), Text.end());
}

Bytes Order(const std::vector<uint16_t> &Numbers) {
  Bytes Out;
  for (uint16_t Number : Numbers) {
    scenario::PutU16(Out, Number);
  }
  return Out;
}

class BootScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("whole-boot-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Work);
    fs::create_directories(Work / "volume");
    Store = Work / "vars";
  }
  void TearDown() override { fs::remove_all(Work); }

  scenario::RunResult Boot(const std::string &Keys, std::vector<std::string> More = {}) {
    std::vector<std::string> Arguments = {"boot",  Image,          "--vars",      Store.string(), "--virtual-clock",
                                          "--fs", (Work / "volume").string(), "--debug-log", (Work / "debug.log").string()};
    scenario::AddKeys(Arguments, Work, Keys);
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    return scenario::RunHostvm(HOSTVM, Arguments, Work);
  }
  std::string DebugLog() {
    std::string Text = scenario::ReadText(Work / "debug.log");
    Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
    return Text;
  }
  // Each line of the expected file appears in the debug log, in that order.
  void ExpectPhasesInOrder(const std::string &ExpectedFile) {
    const std::string Log = DebugLog();
    std::istringstream Lines(scenario::ReadText(fs::path(EXPECTED_DIR) / ExpectedFile));
    size_t From = 0;
    for (std::string Line; std::getline(Lines, Line);) {
      const size_t At = Log.find(Line + "\n", From);
      ASSERT_NE(At, std::string::npos) << "not found after offset " << From << ": " << Line << "\n" << Log;
      From = At + Line.size();
    }
  }
  GlobalVariables Variables() {
    GlobalVariables Out;
    EXPECT_TRUE(scenario::ReadStore(Store, Out));
    return Out;
  }
  void Write(const fs::path &Name, const std::string &Text) { std::ofstream(Work / "volume" / Name) << Text; }

  fs::path Work, Store;
  // The firmware image booted.
  std::string Image = FIRMWARE_IMAGE;
};

// The Shell of the firmware volume, the first boot option, runs the volume's
// startup.nsh and the script it calls; every phase leaves its lines in the
// debug log, in order.
TEST_F(BootScenario, TheFirmwareVolumesShellRunsAScript) {
  scenario::WriteStore(Store, {{u"Boot0000", {kNvBsRt, FirmwareVolumeOption(u"UEFI Shell", kShellFile)}},
                               {u"BootOrder", {kNvBsRt, Order({0})}}});
  Write("startup.nsh", "echo -off\r\nfs0:\r\nhello.nsh whole\r\nexit 5\r\n");
  Write("hello.nsh", "echo Hello from %1 boot\r\n");
  const auto Run = Boot("");
  EXPECT_EQ(Run.Status, 5) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Output.find("Hello from whole boot"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Errors.find("ASSERT"), std::string::npos) << Run.Errors;
  ExpectPhasesInOrder("ShellBoot.debug");
  // The boot manager made no option of its own for the Shell's: the order
  // stands.
  const Bytes Order0 = Variables()[u"BootOrder"].Data;
  ASSERT_GE(Order0.size(), 2u);
  EXPECT_EQ(Bytes(Order0.begin(), Order0.begin() + 2), Order({0}));
}

// A folder volume's \EFI\BOOT\BOOTX64.EFI is a boot option the boot manager
// finds by itself: the Shell there runs its startup.nsh.
TEST_F(BootScenario, AFolderVolumesLoaderBoots) {
  fs::create_directories(Work / "volume" / "EFI" / "BOOT");
  fs::copy_file(SHELL_IMAGE, Work / "volume" / "EFI" / "BOOT" / "BOOTX64.EFI");
  Write("EFI/BOOT/startup.nsh", "echo -off\r\necho loaded from the volume\r\nexit 3\r\n");
  const auto Run = Boot("");
  EXPECT_EQ(Run.Status, 3) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Output.find("loaded from the volume"), std::string::npos) << Run.Output;
  EXPECT_NE(DebugLog().find("[Bds]Booting UEFI Non-Block Boot Device\n"), std::string::npos) << DebugLog();
  // The folder's option first, then the firmware volume's Shell, which the
  // boot manager makes an option as a platform does its built-in Shell.
  GlobalVariables After = Variables();
  EXPECT_EQ(After[u"BootOrder"].Data, Order({0, 1}));
  EXPECT_EQ(After[u"Boot0001"].Data, FirmwareVolumeOption(u"UEFI Shell", kShellFile));
}

// The Shell's reset boots the machine again from the reset vector, with the
// variable store as it was and the volume's files as the first boot left
// them; --resets bounds how often.
TEST_F(BootScenario, AResetBootsTheMachineAgain) {
  const GlobalVariables Before = {{u"Boot0000", {kNvBsRt, FirmwareVolumeOption(u"UEFI Shell", kShellFile)}},
                                  {u"BootOrder", {kNvBsRt, Order({0})}}};
  scenario::WriteStore(Store, Before);
  Write("startup.nsh",
        "echo -off\r\nif exist fs0:\\again then\r\n  echo booted again\r\n  exit 4\r\nendif\r\n"
        "echo first > fs0:\\again\r\nreset -w\r\n");
  auto Run = Boot("", {"--resets", "0"});
  EXPECT_EQ(Run.Status, 106) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Errors.find("the machine reset 0 times, as many as --resets allows"), std::string::npos)
      << Run.Errors;
  fs::remove(Work / "volume" / "again");

  Run = Boot("");
  EXPECT_EQ(Run.Status, 4) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Output.find("booted again"), std::string::npos) << Run.Output;
  ExpectPhasesInOrder("ResetBoot.debug");
  // The option booted stays first; the folder volume got an option of its
  // own behind it.
  GlobalVariables After = Variables();
  EXPECT_EQ(After[u"BootOrder"].Data, Order({0, 1}));
  EXPECT_EQ(After[u"Boot0000"].Data, Before.at(u"Boot0000").Data);
}

// The second configuration: the same boot volume, then the firmware
// flavour's DXE volume, whose drivers, front page and Shell are PE32+ images
// that the DXE phase runs through the loader's trap.
class Pe32BootScenario : public BootScenario {
 protected:
  void SetUp() override {
    if (!fs::exists(FIRMWARE_PE32_IMAGE)) {
      GTEST_SKIP() << "no " << FIRMWARE_PE32_IMAGE << " (build the firmware flavour, then the host flavour)";
    }
    BootScenario::SetUp();
    Image = FIRMWARE_PE32_IMAGE;
  }
};

// The firmware flavour's Shell, booted from the firmware volume, runs a
// script whose bcfg puts a boot option first; every PE32+ driver is
// dispatched in order, Tessary's own debug text reaches the log through the
// trapped port, and the store holds what the Shell wrote.
TEST_F(Pe32BootScenario, TheFirmwareFlavoursShellRunsAScript) {
  scenario::WriteStore(Store, {{u"Boot0000", {kNvBsRt, FirmwareVolumeOption(u"UEFI Shell", kShellFile)}},
                               {u"BootOrder", {kNvBsRt, Order({0})}}});
  Write("startup.nsh", "echo -off\r\nfs0:\r\nhello.nsh PE32+\r\nbcfg boot add 0 fs0:\\hello.nsh \"Scripted\"\r\nexit 5\r\n");
  Write("hello.nsh", "echo Hello from the %1 boot\r\n");
  const auto Run = Boot("");
  EXPECT_EQ(Run.Status, 5) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Output.find("Hello from the PE32+ boot"), std::string::npos) << Run.Output;
  EXPECT_EQ(Run.Errors.find("ASSERT"), std::string::npos) << Run.Errors;
  ExpectPhasesInOrder("Pe32ShellBoot.debug");
  GlobalVariables After = Variables();
  EXPECT_EQ(After[u"Boot0000"].Data, FirmwareVolumeOption(u"UEFI Shell", kShellFile));
  // bcfg's option went first, before the Shell's and the folder volume's.
  EXPECT_EQ(After[u"BootOrder"].Data, Order({2, 0, 1}));
  const Bytes Added = After[u"Boot0002"].Data;
  const Bytes Name = scenario::Ucs2(u"Scripted");
  ASSERT_GE(Added.size(), 6 + Name.size());
  EXPECT_EQ(Bytes(Added.begin() + 6, Added.begin() + 6 + static_cast<long>(Name.size())), Name);
}

// The firmware flavour's front page, drawn by its Scrivel, boots the Shell
// from its Boot Manager page; the Shell's bcfg makes itself the first boot
// option and resets the machine from inside the front page's callback. The
// machine boots again from the reset vector straight into the Shell.
TEST_F(Pe32BootScenario, TheFrontPageBootsTheShellWhichReordersAndResets) {
  scenario::WriteStore(Store,
                       {{u"Boot0000", {kNvBsRt, FirmwareVolumeOption(u"Boot Manager Menu", kFrontPageFile, kActiveHidden)}},
                        {u"Boot0001", {kNvBsRt, FirmwareVolumeOption(u"UEFI Shell", kShellFile)}},
                        {u"BootOrder", {kNvBsRt, Order({0, 1})}}});
  Write("startup.nsh",
        "echo -off\r\nif exist fs0:\\again then\r\n  echo booted again\r\n  exit 4\r\nendif\r\n"
        "echo first > fs0:\\again\r\nbcfg boot mv 1 0\r\nreset -w\r\n");
  // The front page's third link opens the Boot Manager page, whose first
  // entry (the hidden front page left out) is the Shell.
  const auto Run = Boot("<DOWN><DOWN><ENTER><ENTER>");
  EXPECT_EQ(Run.Status, 4) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Output.find("Boot Maintenance Manager"), std::string::npos) << Run.Output;
  EXPECT_NE(Run.Output.find("booted again"), std::string::npos) << Run.Output;
  ExpectPhasesInOrder("Pe32FrontPageReset.debug");
  GlobalVariables After = Variables();
  EXPECT_EQ(After[u"BootOrder"].Data, Order({1, 0, 2}));
  EXPECT_EQ(After[u"Boot0000"].Data, FirmwareVolumeOption(u"Boot Manager Menu", kFrontPageFile, kActiveHidden));
}

// What a reset keeps: a warm one the machine's memory (a byte the Shell
// wrote into the platform's memory at 0x10000000, RAM on a machine of
// 512 MiB), a cold one none of it; non-volatile variables outlive both,
// volatile ones neither; both boot again in the boot mode of a full
// configuration, and the debug log names the kind of reset.
TEST_F(BootScenario, AWarmResetKeepsTheMemoryAndAColdOneClearsIt) {
  struct Case {
    const char *Command;
    const char *Logged;
    const char *Byte;
  } Cases[] = {
      {"reset -w", "hostvm: warm reset: the machine boots again with its memory as it was\n", "0x5A"},
      {"reset -c", "hostvm: cold reset: the machine boots again with its memory cleared\n", "0x00"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Command);
    fs::remove(Work / "volume" / "again");
    scenario::WriteStore(Store, {{u"Boot0000", {kNvBsRt, FirmwareVolumeOption(u"UEFI Shell", kShellFile)}},
                                 {u"BootOrder", {kNvBsRt, Order({0})}}});
    Write("startup.nsh", std::string("echo -off\r\nif exist fs0:\\again then\r\n  mm 0x10000000 -w 1 -n\r\n"
                                     "  echo [%volatile%] [%nonvolatile%]\r\n  exit 4\r\nendif\r\n"
                                     "echo first > fs0:\\again\r\nmm 0x10000000 0x5A -w 1 -n\r\n"
                                     "set -v volatile gone\r\nset nonvolatile kept\r\n") +
                             C.Command + "\r\n");
    const auto Run = Boot("", {"--memory", "512M", "--hobs"});
    EXPECT_EQ(Run.Status, 4) << Run.Errors << Run.Output;
    EXPECT_NE(Run.Output.find(std::string(C.Byte) + "\n[] [kept]"), std::string::npos) << Run.Output;
    size_t Handoffs = 0;
    for (size_t At = 0; (At = Run.Output.find("handoff: version 9, boot mode 0x0,", At)) != std::string::npos; At++) {
      Handoffs++;
    }
    EXPECT_EQ(Handoffs, 2u) << Run.Output;
    EXPECT_NE(DebugLog().find(C.Logged), std::string::npos) << DebugLog();
  }
}

// The DXE phase sees the HOB list that the PEI phase handed over, HOB for
// HOB at the same addresses, and the configuration values PEI left: a probe
// booted from the folder volume writes what DXE sees in the lines that
// --hobs prints at the end of PEI. Past PEI's tokens DXE has only its own.
TEST_F(BootScenario, TheDxePhaseSeesTheHobListAndTheValuesThePeiPhaseLeft) {
  fs::create_directories(Work / "volume" / "EFI" / "BOOT");
  fs::copy_file(HANDOFF_PROBE, Work / "volume" / "EFI" / "BOOT" / "BOOTX64.EFI");
  const auto Run = Boot("", {"--hobs"});
  ASSERT_EQ(Run.Status, 0) << Run.Errors << Run.Output;
  const std::string Log = DebugLog();
  const std::string Begin = "HandOffProbe: what the DXE phase sees\nHOB list:\n";
  const size_t From = Log.find(Begin), To = Log.find("HandOffProbe: done\n");
  ASSERT_TRUE(From != std::string::npos && To != std::string::npos && From < To) << Log;
  const std::string Dxe = Log.substr(From + Begin.size(), To - From - Begin.size());
  const std::string &Pei = Run.Output;
  const size_t PeiValues = Pei.find("configuration values:\n"), DxeValues = Dxe.find("configuration values:\n");
  ASSERT_NE(PeiValues, std::string::npos) << Pei;
  ASSERT_NE(DxeValues, std::string::npos) << Dxe;
  EXPECT_EQ(Dxe.substr(0, DxeValues), Pei.substr(0, PeiValues));
  EXPECT_NE(Pei.find(" resource: type 0 "), std::string::npos) << Pei;
  EXPECT_EQ(Dxe.substr(DxeValues, Pei.size() - PeiValues), Pei.substr(PeiValues));
  // One that the platform module sets: the host bridge of the q35 machine.
  EXPECT_NE(Pei.find("\n  2: 0x29C0 (2 bytes)\n"), std::string::npos) << Pei;
}

// The front page of the whole boot (BootNext names it) changes the boot
// order on the boot maintenance pages and resets the machine: the store
// holds the new order, BootNext is gone, and the next boot boots the option
// that is first now, the folder volume's loader.
TEST_F(BootScenario, TheFrontPageChangesTheBootOrderAndTheNewFirstOptionBoots) {
  scenario::WriteStore(Store, {{u"Boot0000", {kNvBsRt, FirmwareVolumeOption(u"UEFI Shell", kShellFile)}},
                               {u"Boot0002", {kNvBsRt, FirmwareVolumeOption(u"Boot Manager Menu", kFrontPageFile, kActiveHidden)}},
                               {u"BootOrder", {kNvBsRt, Order({0})}},
                               {u"BootNext", {kNvBsRt, Order({2})}}});
  fs::create_directories(Work / "volume" / "EFI" / "BOOT");
  fs::copy_file(SHELL_IMAGE, Work / "volume" / "EFI" / "BOOT" / "BOOTX64.EFI");
  Write("EFI/BOOT/startup.nsh", "echo -off\r\necho loaded from the volume\r\nexit 3\r\n");
  // The front page: Boot Maintenance Manager, Boot Options, Change Boot
  // Order; the list's second option (the folder volume's, which the boot
  // manager added) moved up, Commit Changes and Exit; back to the front
  // page and Reset, two entries below Boot Maintenance Manager.
  const std::string Keys =
      "<DOWN><DOWN><DOWN>\n"
      "\n<DOWN><DOWN><DOWN>\n"
      "\n<DOWN>+\n<DOWN>\n"
      "<ESC><ESC><DOWN><DOWN>\n";
  auto Run = Boot(Keys, {"--resets", "0"});
  EXPECT_EQ(Run.Status, 106) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Errors.find("the machine reset 0 times"), std::string::npos) << Run.Errors;
  EXPECT_NE(DebugLog().find("[Bds]Booting Boot Manager Menu\n"), std::string::npos) << DebugLog();
  GlobalVariables Between = Variables();
  EXPECT_EQ(Between[u"BootOrder"].Data, Order({1, 0}));
  EXPECT_EQ(Between.count(u"BootNext"), 0u);
  EXPECT_EQ(Between[u"Boot0000"].Data, FirmwareVolumeOption(u"UEFI Shell", kShellFile));

  Run = Boot("");
  EXPECT_EQ(Run.Status, 3) << Run.Errors << Run.Output;
  EXPECT_NE(Run.Output.find("loaded from the volume"), std::string::npos) << Run.Output;
  const std::string Log = DebugLog();
  EXPECT_NE(Log.find("[Bds]Booting UEFI Non-Block Boot Device\n"), std::string::npos) << Log;
  EXPECT_EQ(Log.find("[Bds]Booting UEFI Shell\n"), std::string::npos) << Log;
  EXPECT_EQ(Variables()[u"BootOrder"].Data, Order({1, 0}));
}

// The dispatcher starts PE32+ drivers of a DXE volume in the order their
// dependency expressions give, whatever their order in the volume: on the
// protocols that others install, AFTER right after its driver, BEFORE right
// before its driver (though it lies behind it), and never one whose
// expression cannot hold.
TEST_F(Pe32BootScenario, TheDriversStartInTheOrderTheirDependenciesGive) {
  const fs::path Firmware = FIRMWARE_BUILD_DIR;
  const std::string Pcd = "13A3F0F6-264A-3EF0-F2E0-DEC512342F34";
  const std::string Renderer = "9BBE29E9-FDA1-41EC-AD52-452213742D2E";
  const std::string Ledgrin = "80CF7257-87AB-47F9-A3FE-D50B76D89541";
  const std::string Welltide = "EBF8ED7C-0DD1-4787-84F1-F48D537DCACF";
  struct Driver {
    std::u16string Name;
    fs::path Image;
    std::string File;
    std::string Depex;
    fs::path Raw;
  };
  // In the volume's order.
  const std::vector<Driver> Drivers = {
      {u"Welltide", "ModulePkg/Universal/Welltide/Welltide.efi", Welltide, Renderer + " AND " + Pcd, {}},
      {u"Fundmere", "ZoltPkg/Fundmere/Fundmere.efi", "D9DCC5DF-4007-435E-9098-8970935504B2", "AFTER " + Ledgrin, {}},
      {u"Gatlow", "SecurePkg/VariableAuthenticated/Gatlow/Gatlow.efi", "2ABA50AD-A487-5290-AFD6-9482E5F34360",
       "BEFORE " + Welltide, {}},
      {u"Scrivel", "ModulePkg/Universal/ScrivelDxe/Scrivel.efi", "7B1E3B60-2B53-5009-8799-AF6BB2AC4B90", Pcd, {}},
      {u"Ledgrin", "ModulePkg/Universal/Ledgrin/Ledgrin.efi", Ledgrin, "", "Pcd/PcdDxeDatabase.bin"},
      {u"Tessary", "ModulePkg/Universal/Disk/Tessary/Tessary.efi", "28A03FF4-12B3-4305-A417-BB1A4F94081E",
       "NOT " + Pcd + " AND TRUE", {}},
  };
  using namespace fvwriter;
  Volume Dxe{.Size = 0x400000, .Name = Guid::Parse("10F22BBA-820E-4CB5-8EC0-BE0D38F3958D")};
  const GuidNames NoNames;
  for (const Driver &Each : Drivers) {
    const Bytes Image = FileBytes(Firmware / Each.Image);
    ASSERT_FALSE(Image.empty()) << Firmware / Each.Image;
    std::vector<Section> Sections;
    if (!Each.Depex.empty()) {
      Sections.push_back(DxeDepexSection(CompileDepex(Each.Depex, DepexKind::Dxe, NoNames)));
    }
    if (!Each.Raw.empty()) {
      const Bytes Raw = FileBytes(Firmware / Each.Raw);
      ASSERT_FALSE(Raw.empty()) << Firmware / Each.Raw;
      Sections.push_back(RawSection(Raw));
    }
    Sections.push_back(Pe32Section(Image, 4096));
    Sections.push_back(UserInterfaceSection(Each.Name));
    Dxe.Files.push_back(SectionFile(Guid::Parse(Each.File), EFI_FV_FILETYPE_DRIVER, Sections));
  }
  Bytes Whole = FileBytes(fs::path(FIRMWARE_IMAGE).parent_path() / "BOOT.fv");
  ASSERT_FALSE(Whole.empty());
  const Bytes Volume = BuildVolume(Dxe);
  Whole.insert(Whole.end(), Volume.begin(), Volume.end());
  Image = (Work / "dispatch.fd").string();
  std::ofstream(Image, std::ios::binary).write(reinterpret_cast<const char *>(Whole.data()),
                                               static_cast<std::streamsize>(Whole.size()));

  // Nothing to boot: the boot manager finds no option and no application.
  const auto Run = Boot("");
  EXPECT_EQ(Run.Status, 14) << Run.Errors << Run.Output;
  EXPECT_EQ(Run.Errors.find("ASSERT"), std::string::npos) << Run.Errors;
  ExpectPhasesInOrder("Pe32Dispatch.debug");
}

}  // namespace
