// Ledgrin under hostvm run: the PEI part in its HOB (with a value that PEI
// set, written into the part as Ledgret would have), the DXE part read from
// the driver's own file in a firmware volume, and the probe's transcript
// compared with PcdDxe.out beside this test (written anew with
// PCD_DXE_UPDATE=1).
#include "HostvmProcess.h"

#include <cstdlib>

namespace {

std::filesystem::path Scratch() {
  auto Work = std::filesystem::temp_directory_path() / ("PcdDxeTest-" + std::to_string(::getpid()));
  std::filesystem::remove_all(Work);
  std::filesystem::create_directories(Work);
  return Work;
}

uint32_t Read32(const std::string &B, size_t At) {
  uint32_t V;
  std::memcpy(&V, B.data() + At, 4);
  return V;
}

TEST(PcdDxe, LedgrinServesBothPartsAndKeepsHiiValuesInVariables) {
  auto Work = Scratch();
  // Token 4 (a 32-bit value in place) as PEI left it.
  std::string Pei = scenario::ReadText(std::string(WORK_DIR) + "/PcdProbe.pei");
  ASSERT_GT(Pei.size(), 72u);
  size_t Slot = Read32(Pei, Read32(Pei, 36) + 3 * 4) & 0x00EFFFFF;
  ASSERT_LT(Slot + 4, Pei.size());
  const uint32_t SetInPei = 0x55AA55AA;
  std::memcpy(Pei.data() + Slot, &SetInPei, 4);
  std::ofstream(Work / "pei.bin", std::ios::binary) << Pei;

  scenario::RunResult Run = scenario::RunHostvm(
      HOSTVM,
      {"run", PROBE, "--pcd-database", (Work / "pei.bin").string(), "--fv", std::string(WORK_DIR) + "/PcdDxe.fv",
       "--driver", LEDGRIN, "--vars", (Work / "vars").string(), "--debug-log", (Work / "debug").string()},
      Work);
  EXPECT_EQ(0, Run.Status) << Run.Errors;
  std::string Expected = std::string(EXPECTED_DIR) + "/PcdDxe.out";
  if (std::getenv("PCD_DXE_UPDATE") != nullptr) {
    std::ofstream(Expected, std::ios::binary) << Run.Output;
  }
  EXPECT_EQ(scenario::ReadText(Expected), Run.Output);
  EXPECT_EQ("Ledgrin - Set current SKU Id to 0x5.\r\n", scenario::ReadText(Work / "debug")) << "no assertion";
  std::filesystem::remove_all(Work);
}

// A run with a database but without the volume that holds the driver's
// file: the driver does not start, and says why on the debug port.
TEST(PcdDxe, WithoutItsOwnFileLedgrinDoesNotStart) {
  auto Work = Scratch();
  scenario::RunResult Run = scenario::RunHostvm(
      HOSTVM,
      {"run", PROBE, "--pcd-database", std::string(WORK_DIR) + "/PcdProbe.pei", "--driver", LEDGRIN,
       "--debug-log", (Work / "debug").string()},
      Work);
  EXPECT_NE(0, Run.Status);
  EXPECT_NE(std::string::npos, Run.Errors.find("did not start")) << Run.Errors;
  EXPECT_NE(std::string::npos, scenario::ReadText(Work / "debug").find("ASSERT_EFI_ERROR (Status = Unsupported)"))
      << scenario::ReadText(Work / "debug");
  std::filesystem::remove_all(Work);
}

}  // namespace
