// PEI boots of the test volumes on the host platform: the foundation from
// the volume's PEI core file dispatches the test modules (by dependency, in
// a second pass, in the a-priori file's order), runs their notifications,
// moves to permanent memory by itself or through the reset-vector stage,
// continues in place on an S3 resume, meets its pool, page and PPI limits,
// and hands the HOB list to the DXE loader stand-in; without a DXE loader it
// halts, and a reset PPI ends the boot. The debug port's text and the HOB
// list are compared with the expected files beside this test (written anew
// with PEI_BOOT_UPDATE=1).
#include <HostAssertReports.h>
#include <HostPei.h>
#include <HostVariableStore.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

size_t Occurrences(const std::string &Text, const std::string &Line) {
  size_t Count = 0;
  for (size_t At = Text.find(Line); At != std::string::npos; At = Text.find(Line, At + Line.size())) {
    Count++;
  }
  return Count;
}

void ExpectFile(const std::string &Name, const std::string &Actual) {
  std::string Path = std::string(EXPECTED_DIR) + "/" + Name;
  if (std::getenv("PEI_BOOT_UPDATE") != nullptr) {
    std::ofstream(Path, std::ios::binary) << Actual;
  }
  EXPECT_EQ(ReadText(Path), Actual) << "compared with " << Path;
}

// The notifications are asked for before the PPI is installed: the
// callback runs inside the first probe's InstallPpi, the dispatch
// notification once that probe has returned.
TEST(PeiBoot, TheProbesRunInDependencyOrderWithTheirNotificationsAndTheHobListIsHandedOver) {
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

// The second probe runs first, without its dependency looked at; a name
// that no file of the volume has is passed over; notifications asked for
// after their PPI: the callback at once, the dispatch notification after the
// module.
TEST(PeiBoot, TheAprioriFileOrdersTheDispatch) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiBootApriori.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  ExpectFile("PeiBootApriori.debug", Normalised(Vm.DebugOutput()));
}

// A module sets the boot mode of an S3 resume before permanent memory is
// published: the foundation continues in place, without its copy, and the
// module that asked to be run again is not. The DXE loader finds no S3
// resume PPI to call in place of the DXE phase, and the processor halts.
TEST(PeiBoot, OnAnS3ResumeTheFoundationContinuesInPlace) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiBootResume.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::Halted, Outcome.How) << Outcome.Error;
  ExpectFile("PeiBootResume.debug", Normalised(Vm.DebugOutput()));
  ExpectFile("PeiBootResume.hobs", Outcome.HobList);
  EXPECT_EQ(std::string::npos, Vm.DebugOutput().find("run again from permanent memory"));
}

// From permanent memory: the largest pool block and one byte more, every
// free page and one more, and PPIs until the database is full.
TEST(PeiBoot, PoolPagesAndPpiDatabaseMeetTheirLimits) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiBootLimits.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  ExpectFile("PeiBootLimits.debug", Normalised(Vm.DebugOutput()));
  ExpectFile("PeiBootLimits.hobs", Outcome.HobList);
}

// With the temporary-RAM support PPI the reset-vector stage moves temporary
// RAM and gives it up afterwards (the IDT at the stack's top moves with the
// stack, out of temporary RAM); sections
// decoded before the move are found again from permanent memory, where the
// heap went. Without the decompression and extraction PPIs they cannot be
// opened.
TEST(PeiBoot, TheResetVectorStageMovesTemporaryRamAndCompressedSectionsStayReadable) {
  host::Machine Vm;
  host::PeiBootOptions Options;
  Options.Decompress = true;
  Options.TemporaryRamSupport = true;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiBootPacked.fv"), Options);
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  ExpectFile("PeiBootPacked.debug", Normalised(Vm.DebugOutput()));
  ExpectFile("PeiBootPacked.hobs", Outcome.HobList);
  EXPECT_TRUE(Vm.IdtBase >= host::kTemporaryRamBase + host::kTemporaryRamSize) << std::hex << Vm.IdtBase;

  host::Machine Plain;
  Outcome = host::BootPei(Plain, Volume("PeiBootPacked.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  const std::string Text = Normalised(Plain.DebugOutput());
  EXPECT_EQ(2u, Occurrences(Text, "PeiBootPacked: no packed name: Not Found\n")) << Text;
  EXPECT_EQ(2u, Occurrences(Text, "PeiBootPacked: no guided version: Not Found\n")) << Text;
}

// The reset PPIs end the boot with the request (the test variable, read
// through the read-only variable PPI, picks the older service); without
// them both services come back.
TEST(PeiBoot, ResetsEndTheBootAndWithoutTheirPpisComeBack) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiBootReset.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  ExpectFile("PeiBootReset.debug", Normalised(Vm.DebugOutput()));

  struct Case {
    uint8_t Variable;  // 0: none
    EFI_RESET_TYPE Type;
    EFI_STATUS Status;
    std::string Text;
  };
  const Case Cases[] = {
      {0, EfiResetWarm, EFI_WARN_STALE_DATA, "PeiBootReset"},
      {2, EfiResetWarm, EFI_WARN_STALE_DATA, "PeiBootReset"},
      {1, EfiResetCold, EFI_SUCCESS, ""},
  };
  const EFI_GUID Vendor = {0x6B3F1E2A, 0x9C41, 0x4D7E, {0xA5, 0x0B, 0x2E, 0x8D, 0x61, 0x77, 0x3C, 0x1A}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(int(C.Variable));
    host::MemoryVariableStore Store;
    host::Variables Vars(Store);
    if (C.Variable != 0) {
      ASSERT_EQ(EFI_SUCCESS, Vars.SetVariable(u"PeiBootReset", &Vendor,
                                              EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1,
                                              &C.Variable));
    }
    host::Machine Resetting;
    host::PeiBootOptions Options;
    Options.Reset = true;
    Options.Vars = &Vars;
    Outcome = host::BootPei(Resetting, Volume("PeiBootReset.fv"), Options);
    ASSERT_EQ(host::PeiBootOutcome::Ending::Reset, Outcome.How) << Outcome.Error;
    ASSERT_TRUE(Outcome.Reset.has_value());
    EXPECT_EQ(C.Type, Outcome.Reset->Type);
    EXPECT_EQ(C.Status, Outcome.Reset->Status);
    EXPECT_EQ(C.Text, Outcome.Reset->Text());
    EXPECT_EQ(std::string::npos, Resetting.DebugOutput().find("came back"));
  }
}

// hostvm boot itself: the reset PPIs and the variables of a store file, as
// its options ask; the reset ends the run with its line and status.
TEST(PeiBoot, HostvmOffersTheOutsidePpisItsOptionsName) {
  const std::string Folder = std::string(VOLUME_DIR) + "/HostvmBoot";
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  const std::string StorePath = Folder + "/vars.store";
  {
    std::string Error;
    auto Store = host::FileVariableStore::Open(StorePath, Error);
    ASSERT_NE(nullptr, Store) << Error;
    host::Variables Vars(*Store);
    const EFI_GUID Vendor = {0x6B3F1E2A, 0x9C41, 0x4D7E, {0xA5, 0x0B, 0x2E, 0x8D, 0x61, 0x77, 0x3C, 0x1A}};
    const UINT8 Older = 1;
    ASSERT_EQ(EFI_SUCCESS, Vars.SetVariable(u"PeiBootReset", &Vendor,
                                            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &Older));
  }
  const std::string Command = std::string(HOSTVM) + " boot " + VOLUME_DIR + "/PeiBootReset.fv --reset-ppi --vars " +
                              StorePath + " --debug-log " + Folder + "/debug.log 2>" + Folder + "/stderr.txt";
  int Status = std::system(Command.c_str());
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(106, WEXITSTATUS(Status));
  EXPECT_NE(std::string::npos, ReadText(Folder + "/stderr.txt").find("hostvm: cold reset requested, status 0x0\n"));
  EXPECT_NE(std::string::npos, ReadText(Folder + "/debug.log").find("PeiBootReset: the variable: Success, 1"));
  std::filesystem::remove_all(Folder);
}

// Debug text whose assertion reports name no line: expected files that hold
// reports do not change with every edit of the code that makes them.
std::string WithoutAssertLines(const std::string &Text) {
  return std::regex_replace(Text, std::regex("ASSERT ([^ (]+)\\([0-9]+\\)"), "ASSERT $1(LINE)");
}

// The configuration database's PEI module over the test database: the probe
// module, dispatched once its PPI is there, reports every answer.
TEST(PeiBoot, TheConfigurationDatabaseServesItsPpis) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiPcd.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  // Assertion reports name their line: the expected file holds none.
  std::string Text = WithoutAssertLines(Normalised(Vm.DebugOutput()));
  ExpectFile("PeiPcd.debug", Text);
  ExpectFile("PeiPcd.hobs", Outcome.HobList);
}

// The firmware's own boot volume: the configuration database and the status
// code router run first, from the a-priori file, and leave their HOBs.
TEST(PeiBoot, TheFirmwaresBootVolumeRunsItsModules) {
  std::ifstream In(std::string(FIRMWARE_VOLUMES) + "/BOOT.fv", std::ios::binary);
  std::vector<uint8_t> Boot{std::istreambuf_iterator<char>(In), {}};
  host::Machine Vm;
  std::ifstream Dxe(std::string(FIRMWARE_VOLUMES) + "/DXE.fv", std::ios::binary);
  Boot.insert(Boot.end(), std::istreambuf_iterator<char>(Dxe), {});
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Boot, {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  EXPECT_NE(std::string::npos, Vm.DebugOutput().find("Install PPI: 06E81C58-4AD7-44BC-8390-F10265F72480"));
  EXPECT_NE(std::string::npos, Outcome.HobList.find("GUID EA296D92-0B69-423C-8C28-33B4E0A91268"));
  EXPECT_NE(std::string::npos, Outcome.HobList.find("GUID 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50, 896 bytes"));
  EXPECT_NE(std::string::npos, Outcome.HobList.find("GUID E701458C-4900-4CA5-B772-3D37949F7927, 520 bytes"));
  EXPECT_NE(std::string::npos, Outcome.HobList.find("status code log: wrapped 0 times"));
  // The platform module published permanent memory and the CPU module ran
  // there: no report.
  EXPECT_NE(std::string::npos, Vm.DebugOutput().find("Platform PEIM Loaded"));
  EXPECT_NE(std::string::npos, Vm.DebugOutput().find("  APICID - 0x00000000, BIST - 0x00000000"));
  EXPECT_EQ(std::vector<std::string>{}, host::AssertTexts(Vm.DebugOutput()));
}

// The status code router and the memory log: every module dispatched after
// the log's handler registered leaves its start and end codes in the log
// (of Sinkwell itself only the end); what came before is not there.
TEST(PeiBoot, TheMemoryLogHoldsTheCodesOfTheModulesAfterIt) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiStatus.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  ExpectFile("PeiStatus.hobs", Outcome.HobList);
}

// The router's handler tables, as the probe drives them, and a log that
// wrapped after 85 records.
TEST(PeiBoot, TheRouterGrowsItsTablesAndTheLogWraps) {
  host::Machine Vm;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Volume("PeiStatusProbe.fv"), {});
  ASSERT_EQ(host::PeiBootOutcome::Ending::HandedOff, Outcome.How) << Outcome.Error;
  std::string Text = WithoutAssertLines(Normalised(Vm.DebugOutput()));
  ExpectFile("PeiStatusProbe.debug", Text);
  ExpectFile("PeiStatusProbe.hobs", Outcome.HobList);
}

// S3 resumes of PeiS3Resume.fv: the probe module saves the lock boxes, the
// ACPI S3 context and the executor's record as the DXE phase would have,
// and the test variable "S3SaveProbe" picks what goes wrong.
host::PeiBootOutcome BootS3Resume(host::Machine &Vm, uint8_t Scenario) {
  host::MemoryVariableStore Store;
  host::Variables Vars(Store);
  const EFI_GUID Vendor = {0x6B3F1E2A, 0x9C41, 0x4D7E, {0xA5, 0x0B, 0x2E, 0x8D, 0x61, 0x77, 0x3C, 0x1A}};
  EXPECT_EQ(EFI_SUCCESS, Vars.SetVariable(u"S3SaveProbe", &Vendor,
                                          EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &Scenario));
  host::PeiBootOptions Options;
  Options.Vars = &Vars;
  return host::BootPei(Vm, Volume("PeiS3Resume.fv"), Options);
}

// The debug text of a resume with what moves from build to build masked
// (the images' code addresses, stack positions), then the resume's status
// codes from the memory log.
std::string S3ResumeText(const host::Machine &Vm, const std::string &HobList) {
  std::string Text = WithoutAssertLines(Normalised(Vm.DebugOutput()));
  for (const char *Field : {"BootScriptExecutorEntrypoint = ", "Resume Entry Point       = ",
                            "Return Entry Point       = ", "Return Stack Pointer     = ", "Stack Base: 0x"}) {
    Text = std::regex_replace(Text, std::regex(std::string("(") + Field + ")[0-9A-Fa-f]+"), "$1ADDRESS");
  }
  Text += "--- S3 status codes in the memory log\n";
  std::smatch Match;
  const std::regex S3Code("type (0x[0-9A-F]+) value (0x0303[0-9A-F]+)");
  for (auto At = HobList.cbegin(); std::regex_search(At, HobList.cend(), Match, S3Code); At = Match.suffix().first) {
    Text += Match[1].str() + " " + Match[2].str() + "\n";
  }
  return Text;
}

// The whole road: the lock boxes restored (the records put back in place),
// the executor run on its own stack and back into the resume, the boot
// script's and end-of-PEI PPIs, and the jump that the machine model takes
// at the waking vector; and each ending the resume can meet instead.
TEST(PeiBoot, AnS3ResumeRestoresTheLockBoxesRunsTheBootScriptAndWakesTheOs) {
  using Ending = host::PeiBootOutcome::Ending;
  struct Case {
    uint8_t Scenario;
    const char *File;
    Ending How;
    uint64_t Vector;
    uint8_t Mode;
  };
  const Case Cases[] = {
      {0, "PeiS3Resume.debug", Ending::WakingVector, 0x9A000, 32},
      {1, "PeiS3ResumeRealMode.debug", Ending::WakingVector, 0x9B000, 16},
      {2, "PeiS3ResumeScriptFails.debug", Ending::WakingVector, 0x9A000, 32},
      {3, "PeiS3ResumeNoVectors.debug", Ending::Halted, 0, 0},
      {4, "PeiS3ResumeLongMode.debug", Ending::Halted, 0, 0},
      {5, "PeiS3ResumeNoContext.debug", Ending::Halted, 0, 0},
      {6, "PeiS3ResumeNoExecutor.debug", Ending::Halted, 0, 0},
      {7, "PeiS3ResumeNoFacs.debug", Ending::Halted, 0, 0},
      {8, "PeiS3ResumeSmram.debug", Ending::WakingVector, 0x9A000, 32},
      {9, "PeiS3ResumeSmram64.debug", Ending::WakingVector, 0x9A000, 32},
      {10, "PeiS3ResumeNoPool.debug", Ending::Halted, 0, 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.File);
    host::Machine Vm;
    host::PeiBootOutcome Outcome = BootS3Resume(Vm, C.Scenario);
    ASSERT_EQ(C.How, Outcome.How) << Outcome.Error << Vm.DebugOutput();
    EXPECT_EQ(C.Vector, Outcome.WakingVector);
    EXPECT_EQ(C.Mode, Outcome.WakingVectorMode);
    ExpectFile(C.File, S3ResumeText(Vm, Outcome.HobList));
    // SMM's page tables are never loaded by this 64-bit module.
    EXPECT_NE(0x7C000u, Vm.ControlRegisters[3]);
    for (const auto &Fault : Vm.Faults()) {
      ADD_FAILURE() << "machine fault: " << Fault;
    }
  }
}

// The firmware's own boot volume on a machine that wakes from S3 (the
// model's CMOS register 0x0F holds 0xFE): the platform module takes the
// boot mode of a resume from it, the DXE loader calls the resume PPI, and
// with no lock box saved by a DXE phase the resume stops at its assertions.
TEST(PeiBoot, TheFirmwaresBootVolumeTakesTheResumePathFromTheCmos) {
  std::ifstream In(std::string(FIRMWARE_VOLUMES) + "/BOOT.fv", std::ios::binary);
  std::vector<uint8_t> Boot{std::istreambuf_iterator<char>(In), {}};
  host::Machine Vm;
  host::PeiBootOptions Options;
  Options.S3Resume = true;
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Boot, Options);
  ASSERT_EQ(host::PeiBootOutcome::Ending::Halted, Outcome.How) << Outcome.Error;
  EXPECT_NE(std::string::npos, Outcome.HobList.find("boot mode 0x11")) << Outcome.HobList;
  EXPECT_NE(std::string::npos, Vm.DebugOutput().find("Enter S3 PEIM"));
  const std::vector<std::string> Asserts = host::AssertTexts(Vm.DebugOutput());
  EXPECT_NE(Asserts.end(), std::find(Asserts.begin(), Asserts.end(), "AcpiS3Context != ((void *) 0)"));
}

// hostvm boot ends an S3 resume at the waking vector with its own status
// and a line that names the vector.
TEST(PeiBoot, HostvmEndsAnS3ResumeAtTheWakingVector) {
  const std::string Folder = std::string(VOLUME_DIR) + "/HostvmS3";
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  const std::string Command = std::string(HOSTVM) + " boot " + VOLUME_DIR + "/PeiS3Resume.fv --debug-log " + Folder +
                              "/debug.log 2>" + Folder + "/stderr.txt";
  int Status = std::system(Command.c_str());
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(110, WEXITSTATUS(Status));
  EXPECT_NE(std::string::npos,
            ReadText(Folder + "/stderr.txt").find("hostvm: the S3 resume jumped to the 32-bit waking vector 0x9A000\n"));
  EXPECT_NE(std::string::npos, ReadText(Folder + "/debug.log").find("Transfer to 32bit OS waking vector - 9A000"));
  std::filesystem::remove_all(Folder);
}

TEST(PeiBoot, AnImageThatIsNoVolumeIsRefused) {
  host::Machine Vm;
  std::vector<uint8_t> Junk(0x1000, 0x5A);
  host::PeiBootOutcome Outcome = host::BootPei(Vm, Junk, {});
  EXPECT_EQ(host::PeiBootOutcome::Ending::NotStarted, Outcome.How);
  EXPECT_EQ("the firmware image does not begin with a firmware volume header", Outcome.Error);
}

}  // namespace
