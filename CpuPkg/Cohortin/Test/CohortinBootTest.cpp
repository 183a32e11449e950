// The CPU module booted on the host platform's machine: with 1, 4 and 16
// processors the debug text (counting, BIST records, every MP service and
// its statuses) is compared with the expected files beside this test
// (written anew with COHORTIN_BOOT_UPDATE=1); processors that arrive out of
// APIC ID order keep their own health; an APIC ID of 255 or more forces
// x2APIC mode; hostvm boot takes the processor count.
#include <HostPei.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

std::string ReadText(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

std::vector<uint8_t> Volume(const char *Path = VOLUME) {
  std::string Bytes = ReadText(Path);
  return {Bytes.begin(), Bytes.end()};
}

std::string Normalised(std::string Text) {
  std::erase(Text, '\r');
  Text = std::regex_replace(Text, std::regex("entry point: [0-9A-Fa-fx]+"), "entry point: ADDRESS");
  return std::regex_replace(Text, std::regex("stack ever used: [0-9]+ bytes"), "stack ever used: N bytes");
}

// The probe's and the CPU module's lines only.
std::string CpuLines(const std::string &Text) {
  std::string Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    End = End == std::string::npos ? Text.size() : End + 1;
    std::string Line = Text.substr(Start, End - Start);
    if (Line.rfind("MpProbe:", 0) == 0 || Line.rfind("  APICID", 0) == 0 || Line.find("APIC MODE") == 0 ||
        Line.rfind("MpInitLib:", 0) == 0 || Line.rfind("Force x2APIC", 0) == 0 || Line.rfind("ASSERT", 0) == 0) {
      Lines += Line;
    }
    Start = End;
  }
  return Lines;
}

host::PeiBootOutcome Boot(host::Machine &Vm, std::vector<uint32_t> ApicIds, std::vector<uint32_t> Bist = {}) {
  host::PeiBootOptions Options;
  Options.ApicIds = std::move(ApicIds);
  Options.Bist = std::move(Bist);
  return host::BootPei(Vm, Volume(), Options);
}

class CohortinBoot : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CohortinBoot, CountsTheProcessorsAndServesEveryMpService) {
  host::Machine Vm;
  std::vector<uint32_t> Ids;
  for (uint32_t Id = 0; Id < GetParam(); Id++) {
    Ids.push_back(Id);
  }
  host::PeiBootOutcome Outcome = Boot(Vm, Ids);
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error << Vm.DebugOutput();
  const std::string Path = std::string(EXPECTED_DIR) + "/CpuBoot" + std::to_string(GetParam()) + ".debug";
  const std::string Actual = Normalised(Vm.DebugOutput());
  if (std::getenv("COHORTIN_BOOT_UPDATE") != nullptr) {
    std::ofstream(Path, std::ios::binary) << Actual;
  }
  EXPECT_EQ(ReadText(Path), Actual) << "compared with " << Path;
  for (const auto &Fault : Vm.Faults()) {
    ADD_FAILURE() << "machine fault: " << Fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Processors, CohortinBoot, ::testing::Values(1u, 4u, 16u));

// APIC IDs 6 (the boot processor), 0, 4 and 2 end sorted, the boot
// processor found at its place, and the failed self-test stays with the
// processor of APIC ID 4.
TEST(CohortinBootOrder, ProcessorsSortedByApicIdKeepTheirOwnHealthAndBist) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = Boot(Vm, {6, 0, 4, 2}, {0, 0, 0x10, 0});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  const std::string Lines = CpuLines(Normalised(Vm.DebugOutput()));
  EXPECT_NE(Lines.find("MpProbe: who am I: Success, processor 3\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: processor 0: Success, APIC ID 0, flags 6,"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: processor 1: Success, APIC ID 2, flags 6,"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: processor 2: Success, APIC ID 4, flags 2,"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: processor 3: Success, APIC ID 6, flags 7,"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("  APICID - 0x00000004, BIST - 0x00000010\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: BIST of APIC ID 4: 0x10\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: BIST of APIC ID 2: 0x0\n"), std::string::npos) << Lines;
}

TEST(CohortinBootOrder, AnApicIdOf255OrMoreForcesX2ApicOnAll) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = Boot(Vm, {0, 1, 300});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  const std::string Lines = CpuLines(Normalised(Vm.DebugOutput()));
  EXPECT_NE(Lines.find("Force x2APIC mode!\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("APIC MODE is 2\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: processor 2: Success, APIC ID 300, flags 6,"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: the last one: Success, ran on 2\n"), std::string::npos) << Lines;
}

// Four processors where the platform allows two: the two that arrive beyond
// the limit park before they touch the MP buffer, and two are counted.
TEST(CohortinBootOrder, ApsBeyondTheProcessorLimitParkUntouched) {
  host::Machine Vm;
  host::PeiBootOptions Options;
  Options.ApicIds = {0, 1, 2, 3};
  Options.ReportedCpus = 2;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume(), Options);
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  const std::string Lines = CpuLines(Normalised(Vm.DebugOutput()));
  EXPECT_NE(Lines.find("MpInitLib: Find 2 processors in system.\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: Success, 2 processors, 2 enabled\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: all at once: Success, ran on 1\n"), std::string::npos) << Lines;
  EXPECT_EQ(Lines.find("ASSERT"), std::string::npos) << Lines;
  EXPECT_TRUE(Vm.Faults().empty());
}

// The SEC phase reports one processor with BIST 0x10: the boot processor
// keeps that result and is unhealthy, and the CPU module's record of all
// four replaces the SEC phase's PPI.
TEST(CohortinBootOrder, TheSecPhasesBistIsKeptAndItsShorterRecordReplaced) {
  host::Machine Vm;
  host::PeiBootOptions Options;
  Options.ApicIds = {0, 1, 2, 3};
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume(SEC_VOLUME), Options);
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  const std::string Text = Normalised(Vm.DebugOutput());
  const std::string Lines = CpuLines(Text);
  EXPECT_NE(Text.find("Reinstall PPI: 9E9F374B-8F16-4230-9824-5846EE766A97"), std::string::npos) << Text;
  EXPECT_NE(Lines.find("  APICID - 0x00000000, BIST - 0x00000010\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: BIST record: Buffer Too Small, 328 bytes\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: BIST of APIC ID 0: 0x10\n"), std::string::npos) << Lines;
  EXPECT_NE(Lines.find("MpProbe: BIST of APIC ID 3: 0x0\n"), std::string::npos) << Lines;
}

TEST(CohortinBootOrder, HostvmBootTakesTheProcessorCount) {
  const std::string Log = testing::TempDir() + "/cohortin-boot.log";
  const std::string Command = std::string(HOSTVM) + " boot " + VOLUME + " --cpus 4 --debug-log " + Log;
  EXPECT_EQ(std::system(Command.c_str()), 0);
  EXPECT_NE(ReadText(Log).find("MpProbe: Success, 4 processors, 4 enabled"), std::string::npos);
}

}  // namespace
