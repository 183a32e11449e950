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

// A value of one structure as dmidecode names it and as we do. Their
// value is found after our field's name: as it stands (letter case aside)
// for strings and names of values, as a number for numbers with units, as
// a hex number for handles, tokens and offsets.
enum Kind { Text, Number, Hex };
struct DmidecodeValue {
  const char *Handle, *TheirName, *OurName;
  Kind As;
};

template <size_t N>
void ExpectDmidecodeValues(const std::string &Output, const std::string &Theirs, const DmidecodeValue (&Values)[N]) {
  for (const DmidecodeValue &Each : Values) {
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

// One structure of each type from 3 to 17, 19, 20 and 32: the strings, numbers and
// decoded values agree with dmidecode's reading of the same file.
TEST_P(SmbiosScenario, ShowsHardwareTypesAsDmidecodeReadsThem) {
  const std::string Output = Expect("smbios-hardware", Run("hardware.nsh", {"hardware32.bin"}), 0);
  const std::string Theirs = Capture("dmidecode --from-dump '" + (kFolder / "hardware32.bin").string() + "' 2>&1");
  const DmidecodeValue Values[] = {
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
  ExpectDmidecodeValues(Output, Theirs, Values);
}

// One structure of each type 18, 21 to 31, 33 to 43 and 126 agrees with
// dmidecode's reading of the same file; then the edges of their decoding:
// reserved bits, device and entry lists that claim more than their
// structure holds (not shown past it), a memory device of length 0x22.
TEST_P(SmbiosScenario, ShowsTheOtherTypesAsDmidecodeReadsThem) {
  const std::string Output = Expect("smbios-more", Run("hardware.nsh", {"more32.bin"}), 0);
  const std::string Theirs = Capture("dmidecode --from-dump '" + (kFolder / "more32.bin").string() + "' 2>&1");
  const DmidecodeValue Values[] = {
      {"1200", "Type", "32-bit Memory Error Information - Type: ", Text},
      {"1200", "Granularity", "Memory Error - Error granularity: ", Text},
      {"1200", "Operation", "Memory Error - Error Operation: ", Text},
      {"1200", "Vendor Syndrome", "VendorSyndrome: ", Hex},
      {"1200", "Device Address", "DeviceErrorAddress: ", Hex},
      {"1200", "Resolution", "ErrorResolution: ", Hex},
      {"1500", "Type", "Pointing Device - Type: ", Text},
      {"1500", "Interface", "Pointing Device - Interface:", Text},
      {"1500", "Buttons", "NumberOfButtons: ", Number},
      {"1600", "Location", "Location: ", Text},
      {"1600", "Manufacturer", "Manufacturer: ", Text},
      {"1600", "Name", "DeviceName: ", Text},
      {"1600", "Design Capacity", "DeviceCapacity: 0x", Number},
      {"1600", "Design Voltage", "DesignVoltage: 0x", Number},
      {"1600", "SBDS Version", "SBDSVersionNumber: ", Text},
      {"1600", "Maximum Error", "MaximumErrorInBatteryData: 0x", Number},
      {"1600", "SBDS Serial Number", "SBDSSerialNumber: ", Hex},
      {"1700", "Reset Count", "ResetCount: 0x", Number},
      {"1700", "Reset Limit", "ResetLimit: 0x", Number},
      {"1700", "Timer Interval", "TimerInterval: 0x", Number},
      {"1700", "Timeout", "Timeout: 0x", Number},
      {"1800", "Power-On Password Status", "Power-on Password Status: ", Text},
      {"1800", "Keyboard Password Status", "Keyboard Password Status: ", Text},
      {"1800", "Administrator Password Status", "Administrator Password Status: ", Text},
      {"1800", "Front Panel Reset Status", "Front Panel Reset Status: ", Text},
      {"1A00", "Description", "Description: ", Text},
      {"1A00", "Location", "Voltage Probe - Location:", Text},
      {"1A00", "Status", "Voltage Probe - Status:", Text},
      {"1B00", "Temperature Probe Handle", "TemperatureProbeHandle: ", Hex},
      {"1B00", "Type", "Cooling Device - Type: ", Text},
      {"1B00", "Status", "Cooling Device - Status: ", Text},
      {"1B00", "Cooling Unit Group", "CoolingUnitGroup: 0x", Number},
      {"1B00", "Nominal Speed", "NominalSpeed: 0x", Number},
      {"1B00", "Description", "Description: ", Text},
      {"1C00", "Description", "Description: ", Text},
      {"1C00", "Location", "Voltage Probe - Location:", Text},
      {"1C00", "Status", "Temperature Probe - Status:", Text},
      {"1D00", "Description", "Description: ", Text},
      {"1D00", "Location", "Electrical Current Probe - Location:", Text},
      {"1D00", "Status", "Electrical Current Probe - Status:", Text},
      {"1E00", "Manufacturer Name", "ManufacturerName: ", Text},
      {"2100", "Type", "32-bit Memory Error Information - Type: ", Text},
      {"2100", "Granularity", "Memory Error - Error granularity: ", Text},
      {"2100", "Operation", "Memory Error - Error Operation: ", Text},
      {"2100", "Memory Array Address", "MemoryArrayErrorAddress: ", Hex},
      {"2100", "Device Address", "DeviceErrorAddress: ", Hex},
      {"2100", "Resolution", "ErrorResolution: ", Hex},
      {"2200", "Description", "Description: ", Text},
      {"2200", "Address", "Address: ", Hex},
      {"2200", "Address Type", "Management Device - Address Type:", Text},
      {"2300", "Description", "Description: ", Text},
      {"2300", "Management Device Handle", "ManagementDeviceHandle: ", Hex},
      {"2300", "Component Handle", "ComponentHandle: ", Hex},
      {"2300", "Threshold Handle", "ThresholdHandle: ", Hex},
      {"2400", "Lower Non-critical Threshold", "LowerThresholdNonCritical: 0x", Number},
      {"2400", "Upper Critical Threshold", "UpperThresholdCritical: 0x", Number},
      {"2400", "Upper Non-recoverable Threshold", "UpperThresholdNonRecoverable: 0x", Number},
      {"2500", "Type", "Memory Channel Type:", Text},
      {"2500", "Maximal Load", "MaximumChannelLoad: 0x", Number},
      {"2500", "Devices", "MemoryDeviceCount: 0x", Number},
      {"2700", "Power Unit Group", "PowerUnitGroup: 0x", Number},
      {"2700", "Location", "Location: ", Text},
      {"2700", "Name", "DeviceName: ", Text},
      {"2700", "Manufacturer", "Manufacturer: ", Text},
      {"2700", "Serial Number", "SerialNumber: ", Text},
      {"2700", "Asset Tag", "AssetTagNumber: ", Text},
      {"2700", "Model Part Number", "ModelPartNumber: ", Text},
      {"2700", "Revision", "RevisionLevel: ", Text},
      {"2700", "Max Power Capacity", "MaxPowerCapacity: 0x", Number},
      {"2700", "Type", "Type - ", Text},
      {"2700", "Input Voltage Range Switching", "Input Voltage Range Switching - ", Text},
      {"2700", "Input Voltage Probe Handle", "InputVoltageProbeHandle: ", Hex},
      {"2700", "Cooling Device Handle", "CoolingDeviceHandle: ", Hex},
      {"2700", "Input Current Probe Handle", "InputCurrentProbeHandle: ", Hex},
      {"2800", "Referenced Handle", "Referenced Handle: ", Hex},
      {"2800", "Referenced Offset", "Referenced Offset: ", Hex},
      {"2800", "String", "String: ", Text},
      {"2900", "Reference Designation", "ReferenceDesignation: ", Text},
      {"2900", "Type", "Onboard Device Type: ", Text},
      {"2900", "Type Instance", "DeviceTypeInstance: 0x", Number},
      {"2B00", "Description", "Description: ", Text},
  };
  ExpectDmidecodeValues(Output, Theirs, Values);
  // What dmidecode shows in forms of its own: the SBDS date, the memory
  // channel's devices (dmidecode 3.4 reads them one entry too far on), the
  // TPM's characteristics.
  EXPECT_NE(OurStructure(Output, "1600").find("SBDS Manufacture Date: 15/03/2021\n"), std::string::npos);
  EXPECT_NE(OurStructure(Output, "2500").find("Memory Device 1:\nDevice Load: 0x01,Device Handle: 0x1100\n"
                                              "Memory Device 2:\nDevice Load: 0x02,Device Handle: 0x1101\n"),
            std::string::npos);
  EXPECT_NE(OurStructure(Output, "2B00").find("Family configurable via platform software support\n"), std::string::npos);
}

// System event logs in memory, read at the address their structures give:
// the type 1 header, a record of each data format (a read one of 18 bytes
// stepped over whole, a year of the last century, a year with no century
// ending its record), a log ended by a record of length 0, and one whose
// last record runs past its area (not shown). The expected transcript was
// checked against the fixture's bytes; dmidecode does not read logs from a
// dump.
TEST_P(SmbiosScenario, ReadsEventLogsInMemory) {
  Expect("smbios-eventlog", Run("hardware.nsh", {"eventlog32.bin"}), 0);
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
