// bcfg end to end: a script run by "hostvm shell" on a variable store that
// the test seeds, its transcript compared with expected/, and the store file
// read back after the run: the option records, the order lists and the hot
// key byte for byte. Each scenario runs with the host flavour's Shell and
// with the firmware flavour's Shell.efi.
#include "HostvmProcess.h"
#include "VariableStoreFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::Bytes;
using scenario::GlobalVariables;
using scenario::Ucs2;

constexpr uint32_t kNvBsRt = 7;

// PciRoot(0x0)/Pci(0x1F,0x2) and the end of the path.
const Bytes kSeedPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                         0x01, 0x01, 0x06, 0x00, 0x02, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

Bytes Order(const std::vector<uint16_t> &Numbers) {
  Bytes Out;
  for (uint16_t Number : Numbers) {
    scenario::PutU16(Out, Number);
  }
  return Out;
}

// An EFI_LOAD_OPTION with the path length given.
Bytes LoadOption(uint32_t Attributes, size_t PathLength, const Bytes &Description, const Bytes &Path,
                 const Bytes &Optional = {}) {
  Bytes Out;
  scenario::PutU32(Out, Attributes);
  scenario::PutU16(Out, static_cast<uint16_t>(PathLength));
  Out.insert(Out.end(), Description.begin(), Description.end());
  Out.insert(Out.end(), Path.begin(), Path.end());
  Out.insert(Out.end(), Optional.begin(), Optional.end());
  return Out;
}
Bytes LoadOption(uint32_t Attributes, const std::u16string &Description, const Bytes &Path,
                 const Bytes &Optional = {}) {
  return LoadOption(Attributes, Path.size(), Ucs2(Description), Path, Optional);
}

// The device path inside an option record (empty when the record is too
// short to hold one).
Bytes PathOf(const Bytes &Option) {
  size_t Offset = 6;
  while (Offset + 1 < Option.size() && (Option[Offset] != 0 || Option[Offset + 1] != 0)) {
    Offset += 2;
  }
  Offset += 2;
  const size_t Length = Option.size() >= 6 ? Option[4] | Option[5] << 8 : 0;
  return Offset + Length <= Option.size() ? Bytes(Option.begin() + Offset, Option.begin() + Offset + Length)
                                          : Bytes();
}

// The nodes of a device path as (type, sub-type, node bytes after the header).
struct Node {
  uint8_t Type;
  uint8_t SubType;
  Bytes Body;
};
std::vector<Node> Nodes(const Bytes &Path) {
  std::vector<Node> Out;
  for (size_t Offset = 0; Offset + 4 <= Path.size();) {
    const size_t Length = Path[Offset + 2] | Path[Offset + 3] << 8;
    if (Length < 4 || Offset + Length > Path.size()) {
      break;
    }
    Out.push_back({Path[Offset], Path[Offset + 1], Bytes(Path.begin() + Offset + 4, Path.begin() + Offset + Length)});
    Offset += Length;
  }
  return Out;
}

struct Scenario {
  const char *Name;    // the script (Name.nsh) and the expected transcript (bcfg-Name.txt)
  GlobalVariables (*Seed)();
  void (*CheckStore)(const GlobalVariables &After);
};

void PrintTo(const Scenario &S, std::ostream *Out) { *Out << S.Name; }

// Two listed options, one option that no order lists, nothing else.
GlobalVariables SeedAdd() {
  return {
      {u"BootOrder", {kNvBsRt, Order({3, 1})}},
      {u"Boot0003", {kNvBsRt, LoadOption(0x101, u"Three", kSeedPath, {0xDE, 0xAD})}},
      {u"Boot0001", {kNvBsRt, LoadOption(1, u"One", kSeedPath)}},
      {u"Boot0000", {kNvBsRt, LoadOption(1, u"Orphan", kSeedPath)}},
  };
}

void CheckAdd(const GlobalVariables &After) {
  const Bytes App = After.count(u"Boot0002") != 0 ? After.at(u"Boot0002").Data : Bytes();
  const Bytes Path = PathOf(App);
  // The file's path ends with its file node and the end node.
  const auto PathNodes = Nodes(Path);
  ASSERT_GE(PathNodes.size(), 2u);
  const Node &File = PathNodes[PathNodes.size() - 2];
  EXPECT_EQ(File.Type, 4);
  EXPECT_EQ(File.SubType, 4);
  EXPECT_EQ(File.Body, Ucs2(u"\\efi\\app.efi"));
  EXPECT_EQ(PathNodes.back().Type, 0x7F);
  EXPECT_EQ(PathNodes.back().SubType, 0xFF);

  // add past the end appended; add at 0 inserted first; mv 0 2; rm 1.
  EXPECT_EQ(After.at(u"BootOrder").Data, Order({3, 4, 2}));
  EXPECT_EQ(App, LoadOption(1, u"App", Path));
  // The orphan kept its number and its record; the removed option is gone.
  EXPECT_EQ(After.at(u"Boot0000").Data, LoadOption(1, u"Orphan", kSeedPath));
  EXPECT_EQ(After.count(u"Boot0001"), 0u);
  // mod changed the description only; -opt replaced the optional data.
  EXPECT_EQ(After.at(u"Boot0003").Data, LoadOption(0x101, u"Renamed", kSeedPath, {0xDE, 0xAD}));
  EXPECT_EQ(After.at(u"Boot0004").Data, LoadOption(1, u"First", Path, Ucs2(u"Hi")));
  // The hot key: one key with Ctrl, the option's CRC-32, its number, the key.
  Bytes Key;
  scenario::PutU32(Key, 0x40000200);
  scenario::PutU32(Key, scenario::Crc32(App));
  scenario::PutU16(Key, 0x0002);
  scenario::PutU16(Key, 0x0000);
  scenario::PutU16(Key, 0x0042);
  EXPECT_EQ(After.at(u"Key0000").Data, Key);
  EXPECT_EQ(After.at(u"DriverOrder").Data, Order({1, 0}));
  EXPECT_EQ(After.at(u"Driver0000").Data, LoadOption(1, u"Drv", Path));
  EXPECT_EQ(After.at(u"Driver0001").Data, LoadOption(1, u"Drv2", Path));
  for (const auto &[Name, Variable] : After) {
    EXPECT_EQ(Variable.Attributes, kNvBsRt) << std::string(Name.begin(), Name.end());
  }
}

// One good option and five that are missing or malformed.
GlobalVariables SeedDamaged() {
  return {
      {u"BootOrder", {kNvBsRt, Order({0, 1, 2, 3, 4, 5})}},
      {u"DriverOrder", {kNvBsRt, Order({7})}},
      {u"Boot0000", {kNvBsRt, LoadOption(1, u"Good", kSeedPath, {1, 2, 3})}},
      {u"Boot0002", {kNvBsRt, {1, 0, 0, 0, 4}}},
      {u"Boot0003", {kNvBsRt, LoadOption(1, 4, Ucs2(u"Abc", false), {})}},
      {u"Boot0004", {kNvBsRt, LoadOption(1, 0x100, Ucs2(u"X"), kSeedPath)}},
      {u"Boot0005", {kNvBsRt, LoadOption(1, 6, Ucs2(u"NoEnd"), {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F})}},
  };
}

void CheckDamaged(const GlobalVariables &After) {
  // Nothing that was refused changed.
  const GlobalVariables Before = SeedDamaged();
  for (const char16_t *Name : {u"Boot0002", u"Boot0003", u"Boot0004", u"Boot0005", u"DriverOrder"}) {
    EXPECT_EQ(After.at(Name).Data, Before.at(Name).Data) << std::string(Name, Name + 8);
  }
  EXPECT_EQ(After.count(u"Key0000"), 0u);
  // rm of an entry whose option is missing takes the entry out; addp then
  // appends, under the number that became free, an option whose path
  // starts at the hard-drive node; modf gave it the whole path and -opt
  // (index 5 written 0x5) its optional data.
  EXPECT_EQ(After.at(u"BootOrder").Data, Order({0, 2, 3, 4, 5, 1}));
  ASSERT_EQ(After.count(u"Boot0001"), 1u);
  const Bytes WholePath = PathOf(After.at(u"Boot0001").Data);
  const auto WholeNodes = Nodes(WholePath);
  ASSERT_GE(WholeNodes.size(), 3u);
  EXPECT_NE(WholeNodes[0].Type, 4);
  EXPECT_EQ(WholeNodes[WholeNodes.size() - 2].Body, Ucs2(u"\\efi\\app.efi"));
  EXPECT_EQ(After.at(u"Boot0001").Data, LoadOption(1, u"Partition", WholePath, Ucs2(u"x")));
  // modp changed only the path of the good option: from its hard-drive
  // node on, to the other file.
  const Bytes PartPath = PathOf(After.at(u"Boot0000").Data);
  const auto PartNodes = Nodes(PartPath);
  ASSERT_EQ(PartNodes.size(), 3u);
  EXPECT_EQ(PartNodes[0].Type, 4);
  EXPECT_EQ(PartNodes[0].SubType, 1);
  EXPECT_EQ(PartNodes[1].Body, Ucs2(u"\\efi\\other.efi"));
  EXPECT_EQ(After.at(u"Boot0000").Data, LoadOption(1, u"Good", PartPath, {1, 2, 3}));
}

const Scenario kScenarios[] = {
    {"add", SeedAdd, CheckAdd},
    {"damaged", SeedDamaged, CheckDamaged},
};

class BcfgScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("bcfg-scenario-" + std::to_string(::getpid()) + "-" + GetParam().Name);
    fs::remove_all(Work);
    fs::create_directories(Work);
    fs::copy(fs::path(SCENARIOS) / "bcfg", Work / "fs0", fs::copy_options::recursive);
    scenario::WriteStore(Work / "vars", GetParam().Seed());
  }
  void TearDown() override { fs::remove_all(Work); }

  void Run(const std::string &Image) {
    const Scenario &S = GetParam();
    std::vector<std::string> Arguments = {"shell", "--virtual-clock", "--fs", (Work / "fs0").string(),
                                          "--vars", (Work / "vars").string()};
    if (!Image.empty()) {
      Arguments.insert(Arguments.end(), {"--image", Image});
    }
    Arguments.insert(Arguments.end(),
                     {"--", "-nomap", "-noversion", "-exit", "fs0:\\" + std::string(S.Name) + ".nsh"});
    const scenario::RunResult Result = scenario::RunHostvm(HOSTVM, std::move(Arguments), Work);

    const fs::path Expected = fs::path(SCENARIOS) / "expected" / ("bcfg-" + std::string(S.Name) + ".txt");
    scenario::ExpectRun(Result, Result.Output, Expected, 0);
    GlobalVariables After;
    ASSERT_TRUE(scenario::ReadStore(Work / "vars", After));
    S.CheckStore(After);
  }

  fs::path Work;
};

TEST_P(BcfgScenario, HostShell) { Run(""); }

TEST_P(BcfgScenario, FirmwareShell) {
  if (!fs::exists(FIRMWARE_SHELL)) {
    GTEST_SKIP() << "the firmware flavour's Shell.efi is not built";
  }
  Run(FIRMWARE_SHELL);
}

INSTANTIATE_TEST_SUITE_P(Scripts, BcfgScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
