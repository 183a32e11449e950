// Lobbet through hostvm: the front page application with the form renderer
// and the setup page fixture started as drivers, the SMBIOS tables of a
// dump the test writes, a variable store file; keys from a script, the
// screen where they ran out compared with the stored one, and the
// variables read back from the store file afterwards.
//
// LOBBET_WRITE_SCREENS=1 writes the screens instead of comparing them.
#include "VariableStoreFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::Bytes;

struct Result {
  int Status = -1;
  std::string Screen, Errors, Log;
};

std::string ReadText(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

void Put(Bytes &Out, uint64_t Value, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

// One structure: its formatted part (type, length, handle and Body), then
// its strings and the double NUL.
void Structure(Bytes &Table, uint8_t Type, uint16_t Handle, const Bytes &Body, std::initializer_list<const char *> Strings) {
  Table.push_back(Type);
  Table.push_back(static_cast<uint8_t>(4 + Body.size()));
  Put(Table, Handle, 2);
  Table.insert(Table.end(), Body.begin(), Body.end());
  for (const char *Text : Strings) {
    Table.insert(Table.end(), Text, Text + std::char_traits<char>::length(Text) + 1);
  }
  if (Strings.size() == 0) {
    Table.push_back(0);
  }
  Table.push_back(0);
}

// A 64-bit SMBIOS dump: BIOS 1.0.7, product "Hostvm Board", a processor
// socket left empty before a populated one at 2666 MHz, and 2 GiB of memory
// in a 32-bit and 2 GiB in an extended memory array address record.
Bytes SmbiosDump() {
  Bytes Table;
  Bytes Bios(0x14, 0);
  Bios[1] = 2;  // version: string 2 (offset 5 of the structure)
  Structure(Table, 0, 0x0000, Bios, {"Maker", "1.0.7"});
  Bytes System(0x17, 0);
  System[1] = 1;  // product name at offset 5
  Structure(Table, 1, 0x0100, System, {"Hostvm Board"});
  for (uint8_t Status : {0x00, 0x41}) {
    Bytes Cpu(0x26, 0);
    Cpu[0x10 - 4] = 1;  // version
    Cpu[0x16 - 4] = 2666 & 0xFF;
    Cpu[0x17 - 4] = 2666 >> 8;
    Cpu[0x18 - 4] = Status;
    Structure(Table, 4, Status == 0 ? 0x0400 : 0x0401, Cpu, {Status == 0 ? "Empty Socket CPU" : "Test CPU 9000"});
  }
  Bytes Low;
  Put(Low, 0, 4);
  Put(Low, 0x1FFFFF, 4);  // KiB: 2 GiB
  Put(Low, 0x1000, 2);
  Low.push_back(1);
  Structure(Table, 19, 0x1300, Low, {});
  Bytes High;
  Put(High, 0xFFFFFFFF, 4);
  Put(High, 0xFFFFFFFF, 4);
  Put(High, 0x1000, 2);
  High.push_back(1);
  Put(High, 0x100000000ull, 8);
  Put(High, 0x17FFFFFFFull, 8);
  Structure(Table, 19, 0x1301, High, {});
  Structure(Table, 127, 0xFEFF, {}, {});
  Bytes Dump = {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 2, 0, 1, 0};
  Put(Dump, Table.size(), 4);
  Put(Dump, 0x18, 8);
  Dump.insert(Dump.end(), Table.begin(), Table.end());
  return Dump;
}

class LobbetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = fs::temp_directory_path() / ("lobbet-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Folder);
    fs::create_directories(Folder / "volume");
    const Bytes Dump = SmbiosDump();
    std::ofstream(Folder / "smbios.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(Dump.data()), static_cast<std::streamsize>(Dump.size()));
  }
  void TearDown() override { fs::remove_all(Folder); }

  Result Run(const std::string &Keys, const std::string &Image = LOBBET, const std::string &Scrivel = SCRIVEL,
             const std::string &Fixture = FIXTURE, const std::string &Devices = "") {
    std::ofstream(Folder / "keys") << Keys;
    const std::string Command = std::string(HOSTVM) + " run " + Image + " --driver " + Scrivel + " --driver " +
                                Fixture + " --smbios " + (Folder / "smbios.bin").string() + " --fs " +
                                (Folder / "volume").string() + " --vars " + (Folder / "vars").string() +
                                " --virtual-clock --screen " + Devices + " --keys " + (Folder / "keys").string() + " --debug-log " +
                                (Folder / "log").string() + " < /dev/null > " + (Folder / "screen").string() +
                                " 2> " + (Folder / "errors").string();
    const int Raw = std::system(Command.c_str());
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadText(Folder / "screen"), ReadText(Folder / "errors"),
            ReadText(Folder / "log")};
  }

  void ExpectScreen(const std::string &Name, const std::string &Screen) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    if (std::getenv("LOBBET_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen;
      return;
    }
    EXPECT_EQ(ReadText(Path), Screen) << Path;
  }

  scenario::GlobalVariables Variables() {
    scenario::GlobalVariables Out;
    EXPECT_TRUE(scenario::ReadStore(Folder / "vars", Out));
    return Out;
  }

  fs::path Folder;
};

// The links of the front page, from the top: the language, the form sets
// of the front-page class, Continue, Reset.
constexpr char kFrontPageLinks[] = "Device Manager";
constexpr char kDown5[] = "<DOWN><DOWN><DOWN><DOWN><DOWN>";

TEST_F(LobbetTest, TheFrontPageShowsTheBannerTheLanguagesAndTheLinks) {
  const Result Out = Run("");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  ExpectScreen("front-page", Out.Screen);
  EXPECT_NE(std::string::npos, Out.Screen.find(kFrontPageLinks)) << Out.Screen;
}

TEST_F(LobbetTest, ContinueLeavesTheFrontPageAndResetResetsTheMachine) {
  // The entries: the language, Fixture Extra Page, Device Manager, Boot
  // Manager, Boot Maintenance Manager, Continue, Reset.
  const Result Continued = Run(std::string(kDown5) + "\n");
  EXPECT_EQ(0, Continued.Status) << Continued.Errors << Continued.Screen;
  const Result Reset = Run(std::string(kDown5) + "<DOWN>\n");
  EXPECT_NE(std::string::npos, Reset.Errors.find("cold reset requested")) << Reset.Errors;
}

TEST_F(LobbetTest, ChoosingALanguageStoresPlatformLang) {
  // The selector offers "en;fr;en-US;fr-FR" (no PlatformLangCodes in the
  // store): fr-FR is the fourth; then Continue.
  const Result Out = Run(std::string("\n<DOWN><DOWN><DOWN>\n") + kDown5 + "\n");
  EXPECT_EQ(0, Out.Status) << Out.Errors << Out.Screen;
  const auto Vars = Variables();
  ASSERT_EQ(1u, Vars.count(u"PlatformLang"));
  EXPECT_EQ(Bytes({'f', 'r', '-', 'F', 'R', 0}), Vars.at(u"PlatformLang").Data);
  EXPECT_EQ(7u, Vars.at(u"PlatformLang").Attributes);
}

TEST_F(LobbetTest, TheDeviceManagerListsSetupPagesAndNetworkDevicesByMacAddress) {
  // Device Manager is the third entry of the front page; on its page the
  // fixture's device settings, the network list (its two form sets share
  // one MAC entry) and the page whose title string is missing.
  struct Case {
    const char *Screen;
    const char *Keys;
  } Cases[] = {
      {"device-manager", "<DOWN><DOWN>\n"},
      {"network-list", "<DOWN><DOWN>\n<DOWN>\n"},
      {"network-device", "<DOWN><DOWN>\n<DOWN>\n\n"},
      {"fixture-page", "<DOWN><DOWN>\n<DOWN>\n\n<DOWN>\n"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Screen);
    const Result Out = Run(C.Keys);
    EXPECT_EQ(102, Out.Status) << Out.Errors;
    ExpectScreen(C.Screen, Out.Screen);
  }
  // Back out of every page with escape, to Device Manager on the front
  // page, then Continue three entries below it.
  const Result Left = Run("<DOWN><DOWN>\n<DOWN>\n\n<DOWN>\n<ESC><ESC><ESC><ESC><DOWN><DOWN><DOWN>\n");
  EXPECT_EQ(0, Left.Status) << Left.Errors << Left.Screen;
}

// Boot maintenance: the fifth entry of the front page; on its main page
// Boot Options, Driver Options, Console Options, Boot From File, Boot Next
// Value, Auto Boot Time-out.
constexpr char kIntoBootMaintenance[] = "<DOWN><DOWN><DOWN><DOWN>\n";
// From the boot maintenance main page back to the front page (at its boot
// maintenance entry), then Continue below it.
constexpr char kLeaveToContinue[] = "<ESC><DOWN>\n";
// The same after a description page committed an option: the main page
// holds the values the commit left, and the browser asks whether to save
// them (after a first key, 'y': they are the committed ones).
constexpr char kLeaveSavingToContinue[] = "<ESC>xy<DOWN>\n";
// Boot Options, Add Boot Option, the volume, shell.efi (after the "new"
// links and the empty line), then the description page three send forms
// deep: the description typed, Commit Changes and Exit.
constexpr char kAddShellOption[] =
    "\n<DOWN>\n\n<DOWN><DOWN><DOWN>\n\nMy Shell\n<DOWN><DOWN>\n<ESC><ESC>";

// The UCS-2 bytes of Text and its terminator.
Bytes Text16(const std::u16string &Text) { return scenario::Ucs2(Text); }

// Whether Data holds Part.
bool Holds(const Bytes &Data, const Bytes &Part) {
  return std::search(Data.begin(), Data.end(), Part.begin(), Part.end()) != Data.end();
}

TEST_F(LobbetTest, ABootOptionIsAddedFromAFileChosenInTheFileExplorer) {
  std::ofstream(Folder / "volume" / "shell.efi") << "x";
  // The description page, reached through the file explorer.
  const Result Page = Run(std::string(kIntoBootMaintenance) + "\n<DOWN>\n\n<DOWN><DOWN><DOWN>\n");
  EXPECT_EQ(102, Page.Status) << Page.Errors;
  ExpectScreen("boot-option-description", Page.Screen);
  const Result Out = Run(std::string(kIntoBootMaintenance) + kAddShellOption + kLeaveSavingToContinue);
  EXPECT_EQ(0, Out.Status) << Out.Errors << Out.Screen;
  const auto Vars = Variables();
  ASSERT_EQ(1u, Vars.count(u"Boot0001")) << "the volume's own option is Boot0000";
  const Bytes &Option = Vars.at(u"Boot0001").Data;
  EXPECT_EQ(Bytes({1, 0, 0, 0}), Bytes(Option.begin(), Option.begin() + 4));  // active
  const Bytes Description = Text16(u"My Shell");
  EXPECT_EQ(Description, Bytes(Option.begin() + 6, Option.begin() + 6 + Description.size()));
  EXPECT_TRUE(Holds(Option, scenario::Ucs2(u"\\shell.efi")));
  EXPECT_EQ(Bytes({0, 0, 1, 0}), Vars.at(u"BootOrder").Data);
}

TEST_F(LobbetTest, ADriverOptionKeepsOrDropsLoadOptionReconnect) {
  std::ofstream(Folder / "volume" / "shell.efi") << "x";
  // Driver Options, Add Driver Option, Add Driver Option Using File, the
  // volume, shell.efi; on the description page the description, then the
  // reconnect checkbox as it is or turned off, and Commit Changes and Exit.
  const std::string Page = std::string(kIntoBootMaintenance) +
                           "<DOWN>\n<DOWN>\n<DOWN>\n\n<DOWN><DOWN><DOWN>\n\nMy Driver\n<DOWN><DOWN>";
  struct Case {
    const char *What;
    const char *Keys;
    uint8_t Attributes;
  } Cases[] = {{"reconnect checked", "<DOWN>\n", 3}, {"reconnect unchecked", " <DOWN>\n", 1}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    fs::remove(Folder / "vars");
    const Result Out = Run(Page + C.Keys + "<ESC><ESC><ESC>" + kLeaveSavingToContinue);
    EXPECT_EQ(0, Out.Status) << Out.Errors << Out.Screen;
    const auto Vars = Variables();
    ASSERT_EQ(1u, Vars.count(u"Driver0000"));
    EXPECT_EQ(C.Attributes, Vars.at(u"Driver0000").Data[0]);
    EXPECT_EQ(Bytes({0, 0}), Vars.at(u"DriverOrder").Data);
  }
}

TEST_F(LobbetTest, BootFromFileStartsTheFileAndStaysInTheFileExplorer) {
  // Boot From File (the fourth entry of the main page), the volume, the
  // probe image: it runs, returns, and the explorer still shows the volume.
  fs::copy_file(PROBE, Folder / "volume" / "probe.efi");
  const Result Out = Run(std::string(kIntoBootMaintenance) + "<DOWN><DOWN><DOWN>\n\n<DOWN><DOWN><DOWN>\n");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  EXPECT_NE(std::string::npos, Out.Log.find("print buffer")) << Out.Log;
  EXPECT_NE(std::string::npos, Out.Screen.find("probe.efi")) << Out.Screen;
}

TEST_F(LobbetTest, TheTimeoutAndBootNextAreCommittedWithTheSaveKey) {
  // Auto Boot Time-out 7; Boot Next Value: up from NONE to the volume's
  // option; F10 saves.
  const std::string Main = kIntoBootMaintenance;
  const Result Set = Run(Main + "<DOWN><DOWN><DOWN><DOWN><DOWN>\n7\n<UP>\n<UP>\n<F10>y" + kLeaveToContinue);
  EXPECT_EQ(0, Set.Status) << Set.Errors << Set.Screen;
  auto Vars = Variables();
  EXPECT_EQ(Bytes({7, 0}), Vars[u"Timeout"].Data);
  EXPECT_EQ(Bytes({0, 0}), Vars[u"BootNext"].Data);
  // NONE again deletes BootNext.
  const Result Cleared = Run(Main + "<DOWN><DOWN><DOWN><DOWN>\n<DOWN>\n<F10>y" + kLeaveToContinue);
  EXPECT_EQ(0, Cleared.Status) << Cleared.Errors << Cleared.Screen;
  Vars = Variables();
  EXPECT_EQ(0u, Vars.count(u"BootNext"));
  EXPECT_EQ(Bytes({7, 0}), Vars[u"Timeout"].Data);
}

TEST_F(LobbetTest, BootOptionsAreDeletedAndReordered) {
  std::ofstream(Folder / "volume" / "shell.efi") << "x";
  ASSERT_EQ(0, Run(std::string(kIntoBootMaintenance) + kAddShellOption + kLeaveSavingToContinue).Status);
  // Two more options on the same file, written into the store.
  auto Vars = Variables();
  const Bytes Shell = Vars.at(u"Boot0001").Data;
  const size_t PathAt = 6 + Text16(u"My Shell").size();
  for (const auto &[Name, Description] : {std::pair{u"Boot0002", u"Second"}, std::pair{u"Boot0003", u"Third"}}) {
    Bytes Option(Shell.begin(), Shell.begin() + 6);
    const Bytes Text = Text16(Description);
    Option.insert(Option.end(), Text.begin(), Text.end());
    Option.insert(Option.end(), Shell.begin() + PathAt, Shell.end());
    Vars[Name] = {7, Option};
  }
  Vars[u"BootOrder"] = {7, {0, 0, 1, 0, 2, 0, 3, 0}};
  scenario::WriteStore(Folder / "vars", Vars);
  // Delete Boot Option: Second (the third checkbox), then Commit.
  const Result Deleted =
      Run(std::string(kIntoBootMaintenance) + "\n<DOWN><DOWN>\n<DOWN><DOWN> <DOWN><DOWN>\n<ESC>" + kLeaveToContinue);
  EXPECT_EQ(0, Deleted.Status) << Deleted.Errors << Deleted.Screen;
  Vars = Variables();
  EXPECT_EQ(0u, Vars.count(u"Boot0002"));
  EXPECT_EQ(Bytes({0, 0, 1, 0, 3, 0}), Vars.at(u"BootOrder").Data);
  // Change Boot Order: Third moved to the top, then Commit.
  const Result Ordered =
      Run(std::string(kIntoBootMaintenance) + "\n<DOWN><DOWN><DOWN>\n\n<DOWN><DOWN>++\n<DOWN>\n<ESC>" +
          kLeaveToContinue);
  EXPECT_EQ(0, Ordered.Status) << Ordered.Errors << Ordered.Screen;
  EXPECT_EQ(Bytes({3, 0, 0, 0, 1, 0}), Variables().at(u"BootOrder").Data);
  // "Discard Changes and Exit" on the order page keeps the order.
  const Result Discarded =
      Run(std::string(kIntoBootMaintenance) + "\n<DOWN><DOWN><DOWN>\n\n<DOWN><DOWN>++\n<DOWN><DOWN>\n<ESC>" +
          kLeaveToContinue);
  EXPECT_EQ(0, Discarded.Status) << Discarded.Errors << Discarded.Screen;
  EXPECT_EQ(Bytes({3, 0, 0, 0, 1, 0}), Variables().at(u"BootOrder").Data);
}

// A load option of Attributes, Description and a BBS node of DeviceType.
scenario::StoreVariable LegacyOption(uint32_t Attributes, const std::u16string &Description, uint16_t DeviceType) {
  const Bytes Path = {0x05, 0x01, 10, 0, static_cast<uint8_t>(DeviceType), static_cast<uint8_t>(DeviceType >> 8),
                      0, 0, 'A', 0, 0x7F, 0xFF, 4, 0};
  Bytes Option;
  Put(Option, Attributes, 4);
  Put(Option, Path.size(), 2);
  const Bytes Text = Text16(Description);
  Option.insert(Option.end(), Text.begin(), Text.end());
  Option.insert(Option.end(), Path.begin(), Path.end());
  return {7, Option};
}

TEST_F(LobbetTest, TheBootManagerGroupsLegacyOptionsAndBootsTheOptionChosen) {
  // Two legacy hard drives apart, a CD-ROM between them, one of a device
  // type past the titled ones (0xFF) and a hidden one; the volume's option
  // (Boot0000) boots the start-up probe image.
  fs::create_directories(Folder / "volume" / "EFI" / "BOOT");
  fs::copy_file(PROBE, Folder / "volume" / "EFI" / "BOOT" / "BOOTX64.EFI");
  scenario::GlobalVariables Vars;
  Vars[u"Boot0001"] = LegacyOption(1, u"Legacy Disk A", 2);
  Vars[u"Boot0002"] = LegacyOption(1, u"Legacy CD", 3);
  Vars[u"Boot0003"] = LegacyOption(1, u"Legacy Disk B", 2);
  Vars[u"Boot0004"] = LegacyOption(1, u"Legacy Odd", 0xFF);
  Vars[u"Boot0005"] = LegacyOption(9, u"Hidden Disk", 2);
  Vars[u"BootOrder"] = {7, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0}};
  scenario::WriteStore(Folder / "vars", Vars);
  const Result Page = Run("<DOWN><DOWN><DOWN>\n");
  EXPECT_EQ(102, Page.Status) << Page.Errors;
  ExpectScreen("boot-manager", Page.Screen);
  // The hard drives moved together, the hidden one with them.
  EXPECT_EQ(Bytes({1, 0, 3, 0, 5, 0, 2, 0, 4, 0, 0, 0}), Variables().at(u"BootOrder").Data);
  // The volume's option, the fifth shown: the probe runs and returns, and
  // the page shows again.
  const Result Booted = Run("<DOWN><DOWN><DOWN>\n<DOWN><DOWN><DOWN><DOWN>\n");
  EXPECT_EQ(102, Booted.Status) << Booted.Errors;
  EXPECT_NE(std::string::npos, Booted.Log.find("print buffer")) << Booted.Log;
  EXPECT_NE(std::string::npos, Booted.Screen.find("Boot Manager Menu")) << Booted.Screen;
}

// The bytes of ConOut for the first serial port as a PC-ANSI terminal at
// Baud: its ACPI and UART nodes, the terminal type's vendor node, the end.
Bytes TerminalConsole(uint64_t Baud) {
  Bytes Path = {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x01, 0x05, 0, 0, 0, 0, 0x03, 0x0E, 19, 0, 0, 0, 0, 0};
  Put(Path, Baud, 8);
  Path.insert(Path.end(), {8, 1, 1, 0x03, 0x0A, 20, 0, 0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C,
                           0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D, 0x7F, 0xFF, 4, 0});
  return Path;
}

TEST_F(LobbetTest, ATerminalJoinsConOutAndItsBaudRateIsRewritten) {
  // Console Options (the third entry of the main page), Console Output
  // Device Select (its third): the two serial ports' checkboxes; the first
  // checked, then Commit Changes and Exit.
  const std::string Console = std::string(kIntoBootMaintenance) + "<DOWN><DOWN>\n";
  const Result Page = Run(Console + "<DOWN><DOWN><DOWN><DOWN><DOWN>\n\n", LOBBET, SCRIVEL, FIXTURE, "--serial");
  EXPECT_EQ(102, Page.Status) << Page.Errors;
  ExpectScreen("com-attributes", Page.Screen);
  const Result Joined =
      Run(Console + "<DOWN><DOWN>\n <DOWN><DOWN>\n<ESC>" + kLeaveToContinue, LOBBET, SCRIVEL, FIXTURE, "--serial");
  EXPECT_EQ(0, Joined.Status) << Joined.Errors << Joined.Screen;
  auto Vars = Variables();
  ASSERT_EQ(1u, Vars.count(u"ConOut"));
  EXPECT_EQ(TerminalConsole(115200), Vars.at(u"ConOut").Data);
  EXPECT_EQ(0u, Vars.count(u"ConIn"));
  // COM Attribute Setup Page (the sixth entry), the first port, its baud
  // rate 9600 (four rows below 115200), then Commit Changes and Exit below
  // the six questions: ConOut is written again with the new rate. (The host
  // platform has no terminal driver: connecting the consoles at start drops
  // the terminal from ConOut, after the pages took their menus from it.)
  const Result Rate = Run(Console + "<DOWN><DOWN><DOWN><DOWN><DOWN>\n\n\n<DOWN><DOWN><DOWN><DOWN>\n" +
                              "<DOWN><DOWN><DOWN><DOWN><DOWN><DOWN>\n<ESC><ESC>" + kLeaveToContinue,
                          LOBBET, SCRIVEL, FIXTURE, "--serial");
  EXPECT_EQ(0, Rate.Status) << Rate.Errors << Rate.Screen;
  EXPECT_EQ(TerminalConsole(9600), Variables().at(u"ConOut").Data);
}

TEST_F(LobbetTest, TheFirmwareImagesShowTheSameFrontPage) {
  const std::string Dir = FIRMWARE_BUILD_DIR;
  const std::string Image = Dir + "/ModulePkg/Application/Lobbet/Lobbet.efi";
  const std::string Scrivel = Dir + "/ModulePkg/Universal/ScrivelDxe/Scrivel.efi";
  const std::string Fixture = Dir + "/Tests/Images/SetupPageFixture/SetupPageFixture.efi";
  if (!std::ifstream(Image) || !std::ifstream(Scrivel) || !std::ifstream(Fixture)) {
    GTEST_SKIP() << "no firmware build at " << FIRMWARE_BUILD_DIR;
  }
  const Result Out = Run("", Image, Scrivel, Fixture);
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  ExpectScreen("front-page", Out.Screen);
}

}  // namespace
