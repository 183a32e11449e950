// The platform module booted on the host platform's machine with the
// configuration database, the CPU module and a probe after them: for both
// machine types, memory below and above 4 GiB, the configuration device
// without DMA and absent, S3 resume and Xen, the debug text (the boot mode,
// the PEI memory, the 64-bit window, the probe's configuration values,
// MTRRs and feature-control registers) and the HOB list are compared with
// the expected files beside this test (written anew with
// FUNDREL_BOOT_UPDATE=1).
#include <HostAssertReports.h>
#include <HostPei.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

constexpr uint64_t MiB = 1ull << 20, GiB = 1ull << 30;

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

std::vector<uint8_t> ReadBytes(const std::string &Path) {
  std::string Bytes = ReadText(Path);
  return {Bytes.begin(), Bytes.end()};
}

// The firmware image of a whole boot: the boot volume, then the DXE volume.
std::vector<uint8_t> WithDxeVolume(std::vector<uint8_t> Image) {
  const std::vector<uint8_t> Dxe = ReadBytes(std::string(FIRMWARE_VOLUMES) + "/DXE.fv");
  Image.insert(Image.end(), Dxe.begin(), Dxe.end());
  return Image;
}

std::string Normalised(std::string Text) {
  std::erase(Text, '\r');
  Text = std::regex_replace(Text, std::regex("entry point: [0-9A-Fa-fx]+"), "entry point: ADDRESS");
  return std::regex_replace(Text, std::regex("stack ever used: [0-9]+ bytes"), "stack ever used: N bytes");
}

void ExpectFile(const std::string &Name, const std::string &Actual) {
  const std::string Path = std::string(EXPECTED_DIR) + "/" + Name;
  if (std::getenv("FUNDREL_BOOT_UPDATE") != nullptr) {
    std::ofstream(Path, std::ios::binary) << Actual;
  }
  EXPECT_EQ(ReadText(Path), Actual) << "compared with " << Path;
}

struct Scenario {
  const char *Name;
  uint16_t Bridge;
  uint64_t Ram, MaxBelow4G;
  uint32_t Cpus;
  std::vector<host::FwCfgFile> Files;
  bool FwCfg = true, Dma = true, S3Resume = false, Xen = false;
};

std::vector<uint8_t> Bytes(std::string Text) { return {Text.begin(), Text.end()}; }
const std::vector<uint8_t> kFeatureControl5 = {5, 0, 0, 0, 0, 0, 0, 0};

const Scenario kScenarios[] = {
    {"Q35Small", 0x29C0, 128 * MiB, 0, 1,
     {{"opt/zolt/X-PciMmio64Mb", Bytes(" \t016384")},
      {"etc/reserved-memory-end", {0, 0, 0, 0, 0x11, 0, 0, 0}}}},
    {"PcFeatureControl", 0x1237, 1 * GiB, 0, 4, {{"etc/msr_feature_control", kFeatureControl5}}},
    {"Q35High", 0x29C0, 6 * GiB, 1 * GiB, 2,
     {{"opt/zolt/X-PciMmio64Mb", Bytes("\t03072")},
      {"opt/zolt/PcdSetNxForStack", Bytes("y\n")},
      {"opt/zolt/PcdPropertiesTableEnable", Bytes("1\r\n")}}},
    {"PcHigh", 0x1237, 2 * GiB, 1536 * MiB, 1,
     {{"opt/zolt/X-PciMmio64Mb", Bytes("0")}, {"etc/reserved-memory-end", {0, 0, 0, 0, 3, 0, 0, 0}}}},
    {"NoDma", 0x1237, 512 * MiB, 0, 2, {{"etc/msr_feature_control", kFeatureControl5}}, true, false},
    {"NoFwCfg", 0x29C0, 256 * MiB, 0, 1, {}, false},
    {"S3Resume", 0x29C0, 128 * MiB, 0, 4, {}, true, true, true},
    {"Xen", 0x1237, 1 * GiB, 0, 1, {}, true, true, false, true},
};

class FundrelBoot : public ::testing::TestWithParam<Scenario> {};

TEST_P(FundrelBoot, DebugTextAndHobsAreAsExpected) {
  const Scenario &S = GetParam();
  host::Machine Vm;
  Vm.QuietPorts = !S.FwCfg;
  host::PeiBootOptions Options;
  for (uint32_t Cpu = 0; Cpu < S.Cpus; Cpu++) {
    Options.ApicIds.push_back(Cpu);
  }
  Options.Machine.HostBridge = S.Bridge;
  Options.Machine.RamSize = S.Ram;
  Options.Machine.MaxRamBelow4G = S.MaxBelow4G;
  Options.Machine.Files = S.Files;
  Options.Machine.FwCfg = S.FwCfg;
  Options.Machine.FwCfgDma = S.Dma;
  Options.Machine.Xen = S.Xen;
  Options.S3Resume = S.S3Resume;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, WithDxeVolume(ReadBytes(VOLUME)), Options);
  // A resume does not start the DXE phase: without the S3 module in this
  // volume the DXE loader stand-in halts after taking the HOB list.
  const auto Ending = S.S3Resume ? host::PeiBootOutcome::Ending::Halted : host::PeiBootOutcome::Ending::HandedOff;
  ASSERT_EQ(Ending, Outcome.How) << Outcome.Error << Vm.DebugOutput();
  ExpectFile(std::string("Fundrel") + S.Name + ".debug", Normalised(Vm.DebugOutput()));
  ExpectFile(std::string("Fundrel") + S.Name + ".hobs", Outcome.HobList);
  EXPECT_EQ(host::AssertTexts(Vm.DebugOutput()), std::vector<std::string>{});
  for (const auto &Fault : Vm.Faults()) {
    ADD_FAILURE() << "machine fault: " << Fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, FundrelBoot, ::testing::ValuesIn(kScenarios),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A machine whose RAM ends below the firmware's own layout has no memory to
// give the PEI phase: the module says so and stops, rather than publishing a
// range that wraps.
TEST(FundrelBootLimits, RamEndingBelowTheDxeVolumeGetsNoPeiMemory) {
  host::Machine Vm;
  host::PeiBootOptions Options;
  Options.Machine.RamSize = 16 * MiB;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, ReadBytes(VOLUME), Options);
  const std::string Text = Normalised(Vm.DebugOutput());
  EXPECT_NE(Text.find("PublishPeiMemory: no memory for the PEI phase between"), std::string::npos) << Text;
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "MemorySize != 0")) << Text;
  EXPECT_EQ(Text.find("PeiInstallPeiMemory MemoryBegin"), std::string::npos) << Text;
  (void)Outcome;
}

}  // namespace
