// PEI boots of the test volume on the host platform: the foundation from
// the volume's PEI core file dispatches the two probes (the second by its
// dependency, in the second pass) and hands the HOB list to the DXE loader
// stand-in; without a DXE loader it halts. The debug port's text and the
// HOB list are compared with the expected files beside this test (written
// anew with PEI_BOOT_UPDATE=1).
#include <HostPei.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

std::vector<uint8_t> Volume(const char *Name = "PeiBoot.fv") {
  std::string Bytes = ReadText(std::string(VOLUME_DIR) + "/" + Name);
  return {Bytes.begin(), Bytes.end()};
}

// The debug text with "\n" line ends, and with what differs from build to
// build masked: the addresses of functions in the loaded images (they move
// from run to run) and the depth of stack the compiler's code used.
std::string Normalised(std::string Text) {
  std::erase(Text, '\r');
  Text = std::regex_replace(Text, std::regex("entry point: [0-9A-Fa-fx]+"), "entry point: ADDRESS");
  return std::regex_replace(Text, std::regex("stack ever used: [0-9]+ bytes"), "stack ever used: N bytes");
}

void ExpectFile(const std::string &Name, const std::string &Actual) {
  std::string Path = std::string(EXPECTED_DIR) + "/" + Name;
  if (std::getenv("PEI_BOOT_UPDATE") != nullptr) {
    std::ofstream(Path, std::ios::binary) << Actual;
  }
  EXPECT_EQ(ReadText(Path), Actual) << "compared with " << Path;
}

TEST(PeiBoot, TheProbesRunInDependencyOrderAndTheHobListIsHandedOver) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume(), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  ExpectFile("PeiBoot.debug", Normalised(Vm.DebugOutput()));
  ExpectFile("PeiBoot.hobs", Outcome.HobList);
}

TEST(PeiBoot, WithoutADxeLoaderTheFoundationHalts) {
  host::Machine Vm;
  host::PeiBootOptions Options;
  Options.DxeLoader = false;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume(), Options);
  EXPECT_EQ(host::PeiBootOutcome::Ending::Halted, Outcome.How) << Outcome.Error;
  EXPECT_EQ(1u, Vm.Halts);
  EXPECT_NE(std::string::npos, Vm.DebugOutput().find("PeiBootProbeB: the probe PPI is there"));
  EXPECT_EQ(std::string::npos, Vm.DebugOutput().find("DXE IPL Entry"));
}

TEST(PeiBoot, TheFoundationMovesToPermanentMemoryAndContinuesFromItsCopy) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiBootMemory.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  ExpectFile("PeiBootMemory.debug", Normalised(Vm.DebugOutput()));
  ExpectFile("PeiBootMemory.hobs", Outcome.HobList);
  // The IDT moved with the services pointer below it.
  EXPECT_NE(0x807008u, Vm.IdtBase);
}

TEST(PeiBoot, AnImageThatIsNoVolumeIsRefused) {
  host::Machine Vm;
  std::vector<uint8_t> Junk(0x1000, 0x5A);
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Junk, {});
  EXPECT_EQ(host::PeiBootOutcome::Ending::NotStarted, Outcome.How);
  EXPECT_EQ("the firmware image does not begin with a firmware volume header", Outcome.Error);
}

}  // namespace
