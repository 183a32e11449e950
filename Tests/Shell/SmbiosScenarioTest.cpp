// The smbiosview command end to end: hostvm runs the Shell with the SMBIOS
// tables of dump files in the configuration table, and the transcripts are
// compared with expected/ (the tables' addresses masked); the values shown
// are checked against what "dmidecode --from-dump FILE" reads from the same
// files.
//
// SHELL_SCENARIO_UPDATE=1 writes the transcripts into the expected files
// instead of comparing.
#include "HostvmProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::Capture;
using scenario::ReadText;
using scenario::RunResult;

const fs::path kFolder = fs::path(SCENARIOS) / "smbios";


// The transcript with the tables' addresses, which differ between runs, and
// the entry points' checksums, which cover them, replaced by marks.
std::string Masked(const std::string &Text) {
  const std::string Addresses =
      std::regex_replace(Text, std::regex("(Addr=0x|Table Address:        0x)[0-9A-F]+"), "$1ADDRESS");
  return std::regex_replace(Addresses, std::regex("((EPS|Inter) Checksum: +0x)[0-9A-F]+"), "$1SUM");
}

class SmbiosScenario : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    Image = GetParam();
    if (*Image != 0 && !fs::exists(Image)) {
      GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
    }
    const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
    Work = scenario::FreshScenarioFolder("smbios-scenario", Info->name(), kFolder);
  }
  void TearDown() override {
    if (!Work.empty()) {
      fs::remove_all(Work);
    }
  }

  RunResult Run(const std::string &Script, const std::vector<std::string> &Tables) {
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string()};
    for (const std::string &Table : Tables) {
      Arguments.insert(Arguments.end(), {"--smbios", (kFolder / Table).string()});
    }
    if (*Image != 0) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    Arguments.insert(Arguments.end(), {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + Script});
    return scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);
  }

  std::string Expect(const char *Name, const RunResult &Result, int Status) {
    const fs::path Expected = fs::path(SCENARIOS) / "expected" / (std::string(Name) + ".txt");
    const std::string Output = Masked(Result.Output);
    scenario::ExpectRun(Result, Output, Expected, Status, *Image == 0);
    return Output;
  }

  const char *Image = "";
  fs::path Work;
};

// Both tables are shown, the 32-bit one first; each structure's handle,
// type and formatted length, and the strings and values of the decoded
// types, agree with dmidecode's reading of the same file.
TEST_P(SmbiosScenario, ShowsBothTablesAsDmidecodeReadsThem) {
  const std::string Output = Expect("smbios", Run("smbios.nsh", {"table32.bin", "table64.bin"}), 0);
  const std::string Theirs = Capture("dmidecode --from-dump '" + (kFolder / "table32.bin").string() + "' 2>&1");
  std::smatch Match;
  ASSERT_TRUE(std::regex_search(Theirs, Match, std::regex("SMBIOS (\\d+)\\.(\\d+) present")));
  EXPECT_NE(Output.find("Version:              " + Match[1].str() + "." + Match[2].str()), std::string::npos);
  ASSERT_TRUE(std::regex_search(Theirs, Match, std::regex("(\\d+) structures occupying (\\d+) bytes")));
  EXPECT_NE(Output.find("Number of Structures: " + Match[1].str() + "\n"), std::string::npos);
  EXPECT_NE(Output.find("Table Length:         " + Match[2].str() + "\n"), std::string::npos);

  // Every structure: handle, type and formatted length, in table order, in
  // the statistics of both tables and in the structure's own lines.
  const std::regex Header("Handle 0x([0-9A-F]{4}), DMI type (\\d+), (\\d+) bytes");
  unsigned Index = 1;
  for (auto It = std::sregex_iterator(Theirs.begin(), Theirs.end(), Header); It != std::sregex_iterator(); ++It) {
    const auto &Each = *It;
    char Row[96];
    std::snprintf(Row, sizeof(Row), "Index=%04u   Type=%03d   Handle=0x%s", Index++, std::stoi(Each[2].str()),
                  Each[1].str().c_str());
    const size_t First = Output.find(Row);
    ASSERT_NE(First, std::string::npos) << Row;
    EXPECT_NE(Output.find(Row, First + 1), std::string::npos) << "the 64-bit table's statistics lack " << Row;
    if (Each[2].str() != "127") {
      EXPECT_NE(Output.find("Format part Len : " + Each[3].str() + "\nStructure Handle: " +
                            std::to_string(std::stoul(Each[1].str(), nullptr, 16)) + "\n"),
                std::string::npos)
          << Each[0].str();
    }
  }

  // Strings and decoded values: dmidecode's name and ours.
  const std::pair<const char *, const char *> Values[] = {
      {"Vendor", "Vendor"},
      {"Version", "BiosVersion"},
      {"Release Date", "BiosReleaseDate"},
      {"Manufacturer", "Manufacturer"},
      {"Product Name", "ProductName"},
      {"Serial Number", "SerialNumber"},
      {"SKU Number", "SKUNumber"},
      {"Family", "Family"},
      {"Wake-up Type", "System Wakeup Type"},
      {"Asset Tag", "AssetTag"},
      {"Location In Chassis", "LocationInChassis"},
      {"Type", "Base Board Board Type"},
  };
  for (const auto &[TheirName, OurName] : Values) {
    ASSERT_TRUE(std::regex_search(Theirs, Match, std::regex(std::string("\n\t") + TheirName + ": ([^\n]+)")))
        << TheirName;
    EXPECT_NE(Output.find(std::string(OurName) + ": " + Match[1].str() + "\n"), std::string::npos)
        << OurName << ": " << Match[1].str();
  }
  ASSERT_TRUE(std::regex_search(Theirs, Match, std::regex("Address: 0x([0-9A-F]+)0\n")));
  EXPECT_NE(Output.find("BiosSegment: 0x" + Match[1].str() + "\n"), std::string::npos);
  ASSERT_TRUE(std::regex_search(Theirs, Match, std::regex("ROM Size: (\\d+) kB")));
  EXPECT_NE(Output.find("BiosSize:  " + Match[1].str() + " KB"), std::string::npos);
  ASSERT_TRUE(std::regex_search(Theirs, Match, std::regex("BIOS Revision: (\\d+)\\.(\\d+)")));
  EXPECT_NE(Output.find("SystemBiosMajorRelease: " + Match[1].str() + "\nSystemBiosMinorRelease: " + Match[2].str()),
            std::string::npos);
  // The UUID's bytes as stored (dmidecode shows its first three fields
  // byte-swapped, as the SMBIOS specification orders them).
  ASSERT_TRUE(std::regex_search(Theirs, Match, std::regex("UUID: ([0-9a-f]{8})")));
  const std::string Swapped = Match[1].str();
  std::string Stored;
  for (int Byte = 3; Byte >= 0; Byte--) {
    Stored += Swapped.substr(Byte * 2, 2) + " ";
  }
  std::transform(Stored.begin(), Stored.end(), Stored.begin(), ::toupper);
  EXPECT_NE(Output.find("size=16:\n00000000: " + Stored), std::string::npos) << Stored;
}

// The part of dmidecode's reading, or of our transcript, that shows the
// structure with Handle.
std::string TheirStructure(const std::string &Theirs, const std::string &Handle) {
  const size_t First = Theirs.find("Handle 0x" + Handle + ",");
  return First == std::string::npos ? "" : Theirs.substr(First, Theirs.find("\n\n", First) - First);
}
std::string OurStructure(const std::string &Ours, const std::string &Handle) {
  char Line[32];
  std::snprintf(Line, sizeof(Line), "Handle=0x%lX\n", std::stoul(Handle, nullptr, 16));
  const size_t First = Ours.find(Line);
  return First == std::string::npos ? "" : Ours.substr(First, Ours.find("=====", First) - First);
}

// One structure of each type from 3 to 17, 19, 20 and 32: the strings, numbers and
// decoded values agree with dmidecode's reading of the same file. Their
// value is found after our field's name: as it stands (letter case aside)
// for strings and names of values, as a number for numbers with units, as
// a hex number for handles, tokens and offsets.
TEST_P(SmbiosScenario, ShowsHardwareTypesAsDmidecodeReadsThem) {
  const std::string Output = Expect("smbios-hardware", Run("hardware.nsh", {"hardware32.bin"}), 0);
  const std::string Theirs = Capture("dmidecode --from-dump '" + (kFolder / "hardware32.bin").string() + "' 2>&1");
  enum Kind { Text, Number, Hex };
  struct Value {
    const char *Handle, *TheirName, *OurName;
    Kind As;
  };
  const Value Values[] = {
      {"0300", "Manufacturer", "Manufacturer: ", Text},
      {"0300", "Type", "System Enclosure or Chassis Types:", Text},
      {"0300", "Version", "Version: ", Text},
      {"0300", "Serial Number", "SerialNumber: ", Text},
      {"0300", "Asset Tag", "AssetTag: ", Text},
      {"0300", "Boot-up State", "Bootup state System Enclosure or Chassis Status: ", Text},
      {"0300", "Power Supply State", "Power Supply State System Enclosure or Chassis Status: ", Text},
      {"0300", "Thermal State", "Thermal state System Enclosure or Chassis Status: ", Text},
      {"0300", "Security Status", "Security Status System Enclosure or Chassis Security Status: ", Text},
      {"0300", "Height", "Height: ", Number},
      {"0300", "Number Of Power Cords", "NumberofPowerCords: ", Number},
      {"0300", "SKU Number", "SKUNumber: ", Text},
      {"0400", "Socket Designation", "SocketDesignation: ", Text},
      {"0400", "Type", "Processor Type: ", Text},
      {"0400", "Family", "Processor Family: ", Text},
      {"0400", "Manufacturer", "ProcessorManufacture: ", Text},
      {"0400", "Version", "ProcessorVersion: ", Text},
      {"0400", "External Clock", "ExternalClock: ", Number},
      {"0400", "Max Speed", "MaxSpeed: ", Number},
      {"0400", "Current Speed", "CurrentSpeed: ", Number},
      {"0400", "Upgrade", "Processor Upgrade: ", Text},
      {"0400", "L1 Cache Handle", "L1CacheHandle: ", Hex},
      {"0400", "L2 Cache Handle", "L2CacheHandle: ", Hex},
      {"0400", "L3 Cache Handle", "L3CacheHandle: ", Hex},
      {"0400", "Serial Number", "SerialNumber: ", Text},
      {"0400", "Asset Tag", "AssetTag: ", Text},
      {"0400", "Part Number", "PartNumber: ", Text},
      {"0400", "Core Count", "CoreCount: ", Number},
      {"0400", "Core Enabled", "EnabledCoreCount: ", Number},
      {"0400", "Thread Count", "ThreadCount: ", Number},
      {"0500", "Error Detecting Method", "Memory Controller Error DetectMethod:", Text},
      {"0500", "Supported Interleave", "Support Memory Controller Interleave Support:", Text},
      {"0500", "Current Interleave", "Current Memory Controller Interleave Support:", Text},
      {"0500", "Maximum Memory Module Size", "The size of the largest memory module supported (per slot): ", Number},
      {"0500", "Associated Memory Slots", "AssociatedMemorySlotNum: ", Number},
      {"0600", "Socket Designation", "SocketDesignation: ", Text},
      {"0600", "Current Speed", "CurrentSpeed: ", Number},
      {"0700", "Socket Designation", "SocketDesignation: ", Text},
      {"0700", "Operational Mode", "Cache Configuration:\n", Text},
      {"0700", "Error Correction Type", "Cache Error Correcting Type: ", Text},
      {"0700", "System Type", "Cache System Cache Type:", Text},
      {"0700", "Associativity", "Cache Associativity:", Text},
      {"0800", "Internal Reference Designator", "InternalReferenceDesignator: ", Text},
      {"0800", "Internal Connector Type", "Internal Port Connector Type: ", Text},
      {"0800", "External Reference Designator", "ExternalReferenceDesignator: ", Text},
      {"0800", "External Connector Type", "External Port Connector Type: ", Text},
      {"0800", "Port Type", "Port Type: ", Text},
      {"0900", "Designation", "SlotDesignation: ", Text},
      {"0900", "Current Usage", "System Slot Current Usage: ", Text},
      {"0900", "ID", "associated with this slot is: ", Number},
      {"0A00", "Type", "Device Enabled\nOnboard Device Type: ", Text},
      {"0A00", "Description", "Description String: ", Text},
      {"0B00", "String 1", "StringCount: 2\n", Text},
      {"0B00", "String 2", "OEM one\n", Text},
      {"0C00", "Option 1", "StringCount: 1\n", Text},
      {"0D00", "Installable Languages", "InstallableLanguages: ", Number},
      {"0D00", "Currently Installed Language", "CurrentLanguages: ", Text},
      {"0E00", "Name", "GroupName: ", Text},
      {"0F00", "Area Length", "LogAreaLength: 0x", Number},
      {"0F00", "Data Start Offset", "LogDataStartOffset: ", Hex},
      {"0F00", "Change Token", "LogChangeToken: ", Hex},
      {"0F00", "Supported Log Type Descriptors", "NumberOfSupportedLogTypeDescriptors: 0x", Number},
      {"0F00", "Descriptor 1", "Descriptors 1:\nSystem Event Log Type: ", Text},
      {"0F00", "Data Format 1", "Event Log Variable Data Format Types: ", Text},
      {"1000", "Location", "Physical Memory Array Location: ", Text},
      {"1000", "Use", "Physical Memory Array Use: ", Text},
      {"1000", "Error Correction Type", "Physical Memory Array Error Correction Types: ", Text},
      {"1000", "Number Of Devices", "NumberOfMemoryDevices: 0x", Number},
      {"1100", "Array Handle", "MemoryArrayHandle: ", Hex},
      {"1100", "Total Width", "TotalWidth: ", Number},
      {"1100", "Data Width", "DataWidth: ", Number},
      {"1100", "Size", "Size: ", Number},
      {"1100", "Form Factor", "Memory Device - Form Factor: ", Text},
      {"1100", "Locator", "DeviceLocator: ", Text},
      {"1100", "Bank Locator", "BankLocator: ", Text},
      {"1100", "Type", "Memory Device - Type: ", Text},
      {"1100", "Type Detail", "Memory Device - Type Detail: ", Text},
      {"1100", "Manufacturer", "Manufacturer: ", Text},
      {"1100", "Serial Number", "SerialNumber: ", Text},
      {"1100", "Asset Tag", "AssetTag: ", Text},
      {"1100", "Part Number", "PartNumber: ", Text},
      {"1100", "Rank", "Attributes: 0x", Number},
      {"1100", "Configured Memory Speed", "ConfiguredMemoryClockSpeed: ", Number},
      {"1300", "Physical Array Handle", "MemoryArrayHandle: ", Hex},
      {"1300", "Partition Width", "PartitionWidth: 0x", Number},
      {"1400", "Physical Device Handle", "MemoryDeviceHandle: ", Hex},
      {"1400", "Memory Array Mapped Address Handle", "MemoryArrayMappedAddressHandle: ", Hex},
      {"1400", "Partition Row Position", "PartitionRowPosition: 0x", Number},
      {"1400", "Interleave Position", "InterleavePosition: 0x", Number},
      {"1400", "Interleaved Data Depth", "InterleavedDataDepth: 0x", Number},
      {"2000", "Status", "System Boot Status: ", Text},
  };
  for (const Value &Each : Values) {
    const std::string Their = TheirStructure(Theirs, Each.Handle), Our = OurStructure(Output, Each.Handle);
    std::smatch Match;
    ASSERT_TRUE(std::regex_search(Their, Match, std::regex(std::string("\n\t") + Each.TheirName + ": ([^\n]+)")))
        << Each.Handle << " " << Each.TheirName;
    std::string Shown = Match[1].str();
    if (Each.As == Number) {
      // The area length and the descriptor count are shown in hex.
      const unsigned long Read = std::stoul(Shown);
      char Digits[24];
      std::snprintf(Digits, sizeof(Digits), std::string(Each.OurName).ends_with("0x") ? "%lX" : "%lu", Read);
      Shown = Digits;
    } else if (Each.As == Hex) {
      char Digits[24];
      std::snprintf(Digits, sizeof(Digits), "0x%lX", std::stoul(Shown, nullptr, 16));
      Shown = Digits;
    }
    const std::regex Ours(std::regex_replace(std::string(Each.OurName), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              " *" + std::regex_replace(Shown, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "[ \n]",
                          std::regex::icase);
    EXPECT_TRUE(std::regex_search(Our, Ours)) << Each.Handle << " " << Each.TheirName << ": " << Shown;
  }
}

// Structures at the edges of their decoding: reserved status bits, an
// unnamed second processor family, slot IDs in and out of range, a device
// list with a byte to spare, sizes past 32 bits.
TEST_P(SmbiosScenario, ShowsTheEdgesOfEachDecoding) {
  Expect("smbios-edges", Run("hardware.nsh", {"edges32.bin"}), 0);
}

// Damaged tables: a structure whose strings have no end, or whose length
// runs past the table, ends the walk before it; a 64-bit table that passes
// its maximum size is refused without a message; no table at all.
TEST_P(SmbiosScenario, DamagedTablesAreNotReadPastTheirEnd) {
  Expect("smbios-damaged", Run("damaged.nsh", {"damaged32.bin"}), 0);
  Expect("smbios-overlong", Run("damaged.nsh", {"overlong32.bin"}), 0);
  Expect("smbios-oversize", Run("damaged.nsh", {"oversize64.bin"}), 14);
  Expect("smbios-none", Run("damaged.nsh", {}), 14);
}

INSTANTIATE_TEST_SUITE_P(Shells, SmbiosScenario, ::testing::Values("", FIRMWARE_SHELL),
                         [](const auto &Info) { return Info.index == 0 ? "Host" : "Firmware"; });

}  // namespace
