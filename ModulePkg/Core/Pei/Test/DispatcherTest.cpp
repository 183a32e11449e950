// The dispatcher on test volumes: the a-priori file's order, dependency
// expressions and a second pass, dispatch notifications between modules,
// volume image files opened as new volumes, and the status codes around
// each module. The modules are functions of this test, found by a load-file
// PPI of the test's own that the foundation tries after its own one.
#include "PeiFixture.h"

#include <FvWriter.h>

#include <Guid/AprioriFileName.h>
#include <Library/PeiHobLib.h>
#include <Guid/FirmwareFileSystem2.h>
#include <Pi/PiDependency.h>
#include <Ppi/CpuIo.h>
#include <Ppi/FirmwareVolumeInfo.h>
#include <Ppi/StatusCode.h>

#include <string>
#include <vector>

namespace kindra_test {
namespace {

// What the modules did, in order.
std::string gLog;
const EFI_PEI_SERVICES **gServices;
EFI_GUID gSignal = TestGuid(0x50);

EFI_PEI_PPI_DESCRIPTOR gSignalPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gSignal,
                                     nullptr};

EFIAPI EFI_STATUS OnSignal(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  gLog += "[signal]";
  return EFI_SUCCESS;
}
EFI_PEI_NOTIFY_DESCRIPTOR gSignalNotify = {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH |
                                               EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                           &gSignal, OnSignal};

// A security PPI that holds back the module whose letter is D.
EFIAPI EFI_STATUS DeferD(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_SECURITY2_PPI *, UINT32,
                         EFI_PEI_FV_HANDLE, EFI_PEI_FILE_HANDLE File, BOOLEAN *DeferExecution) {
  VOID *Data = nullptr;
  (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_RAW, File, &Data);
  *DeferExecution = *static_cast<UINT8 *>(Data) == 'D';
  return EFI_SUCCESS;
}
EFI_PEI_SECURITY2_PPI gSecurity = {DeferD};
EFI_PEI_PPI_DESCRIPTOR gSecurityPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gEfiPeiSecurity2PpiGuid, &gSecurity};

// Volumes that modules report: one through the volume-information PPI
// twice, one of a format whose volume PPI a later module installs.
std::vector<UINT8> gReported, gPending;
EFI_GUID gPendingFormat = TestGuid(0x60);
EFI_PEI_FIRMWARE_VOLUME_INFO_PPI gReportedInfo, gPendingInfo;
EFI_PEI_PPI_DESCRIPTOR gReportedPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                       &gEfiPeiFirmwareVolumeInfoPpiGuid, &gReportedInfo};
EFI_PEI_PPI_DESCRIPTOR gPendingPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                      &gEfiPeiFirmwareVolumeInfoPpiGuid, &gPendingInfo};
EFI_PEI_PPI_DESCRIPTOR gPendingFormatPpi = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gPendingFormat, &gPeiFfs2FwVol.Ppi};

// More volumes than the foundation keeps: six of a known format (the boot
// volume is the first of six records), six of a format without a volume PPI
// (five may wait).
constexpr UINTN kMany = 6;
std::vector<UINT8> gManyKnown[kMany], gManyPending[kMany];
EFI_PEI_FIRMWARE_VOLUME_INFO_PPI gManyInfo[2 * kMany];
EFI_PEI_PPI_DESCRIPTOR gManyPpi[2 * kMany];

// The modules: each logs its letter; some do more.
EFIAPI EFI_STATUS Module(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES **PeiServices) {
  // The module's letter is its raw section's one byte.
  VOID *Data = nullptr;
  (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_RAW, File, &Data);
  char Letter = static_cast<char>(*static_cast<UINT8 *>(Data));
  gLog += Letter;
  if (Letter == 'S') {
    (*PeiServices)->InstallPpi(PeiServices, &gSignalPpi);
  }
  if (Letter == 'N') {
    (*PeiServices)->NotifyPpi(PeiServices, &gSignalNotify);
  }
  if (Letter == 'P') {
    (*PeiServices)->InstallPpi(PeiServices, &gSecurityPpi);
  }
  if (Letter == 'R') {
    // Only the module being dispatched may register, and only once.
    gLog += (*PeiServices)->RegisterForShadow(File) == EFI_SUCCESS ? "+" : "?";
    gLog += (*PeiServices)->RegisterForShadow(File) == EFI_ALREADY_STARTED ? "+" : "?";
    gLog += (*PeiServices)->RegisterForShadow(static_cast<UINT8 *>(File) + 8) == EFI_NOT_FOUND ? "+" : "?";
  }
  if (Letter == 'V') {
    (*PeiServices)->InstallPpi(PeiServices, &gReportedPpi);
    (*PeiServices)->InstallPpi(PeiServices, &gReportedPpi);
  }
  if (Letter == 'U') {
    (*PeiServices)->InstallPpi(PeiServices, &gPendingPpi);
  }
  if (Letter == 'W') {
    (*PeiServices)->InstallPpi(PeiServices, &gPendingFormatPpi);
  }
  if (Letter == 'M') {
    for (EFI_PEI_PPI_DESCRIPTOR &Report : gManyPpi) {
      (*PeiServices)->InstallPpi(PeiServices, &Report);
    }
  }
  if (Letter == 'C') {
    // The CPU I/O stub in force before a platform module replaces it.
    EFI_PEI_CPU_IO_PPI *CpuIo = (*PeiServices)->CpuIo;
    gLog += CpuIo->IoRead8(PeiServices, CpuIo, 0x70) == 0 ? "0" : "?";
  }
  return EFI_SUCCESS;
}

// A PE header with nothing else: what the test's load-file PPI reports as
// the image, so that the machine-type check sees an x64 image.
const UINT8 *ImageHeader() {
  static UINT8 Header[0x100];
  Header[0] = 'M';
  Header[1] = 'Z';
  Header[0x3C] = 0x40;
  std::memcpy(&Header[0x40], "PE\0\0\x64\x86", 6);
  return Header;
}

EFIAPI EFI_STATUS LoadTestModule(const EFI_PEI_LOAD_FILE_PPI *, EFI_PEI_FILE_HANDLE File,
                                 EFI_PHYSICAL_ADDRESS *ImageAddress, UINT64 *ImageSize,
                                 EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState) {
  VOID *Data = nullptr;
  if (EFI_ERROR((*gServices)->FfsFindSectionData(gServices, EFI_SECTION_RAW, File, &Data))) {
    return EFI_NOT_FOUND;
  }
  *ImageAddress = reinterpret_cast<UINTN>(ImageHeader());
  *ImageSize = 0x100;
  *EntryPoint = reinterpret_cast<UINTN>(Module);
  *AuthenticationState = 0;
  return EFI_SUCCESS;
}
EFI_PEI_LOAD_FILE_PPI gTestLoadFile = {LoadTestModule};
EFI_PEI_PPI_DESCRIPTOR gTestLoadFileDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                                  &gEfiPeiLoadFilePpiGuid, &gTestLoadFile};

struct ReportedCode {
  EFI_STATUS_CODE_VALUE Value;
  UINT64 Data;
};
std::vector<ReportedCode> gCodes;
EFIAPI EFI_STATUS RecordCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE, EFI_STATUS_CODE_VALUE Value, UINT32,
                             const EFI_GUID *, const EFI_STATUS_CODE_DATA *Data) {
  UINT64 Handle = 0;
  if (Data != nullptr) std::memcpy(&Handle, reinterpret_cast<const UINT8 *>(Data) + Data->HeaderSize, 8);
  gCodes.push_back({Value, Handle});
  return EFI_SUCCESS;
}
EFI_PEI_PROGRESS_CODE_PPI gRouter = {RecordCode};
EFI_PEI_PPI_DESCRIPTOR gRouterDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                            &gEfiPeiStatusCodePpiGuid, &gRouter};

using Bytes = fvwriter::Bytes;
fvwriter::Guid Name(UINT8 Number) { return fvwriter::Guid::FromEfi(TestGuid(Number)); }

// A module file written by the build tools' writer: its letter in a raw
// section, after a dependency expression when one is given.
fvwriter::File ModuleFile(char Letter, const Bytes &Depex = {}) {
  std::vector<fvwriter::Section> Sections;
  if (!Depex.empty()) {
    Sections.push_back(fvwriter::PeiDepexSection(Depex));
  }
  Bytes Body = {static_cast<uint8_t>(Letter)};
  Sections.push_back(fvwriter::RawSection(Body));
  return fvwriter::SectionFile(Name(static_cast<UINT8>(Letter)), EFI_FV_FILETYPE_PEIM, Sections);
}

Bytes DependsOnSignal() {
  Bytes Depex = {EFI_DEP_PUSH};
  Depex.resize(17);
  std::memcpy(&Depex[1], &gSignal, 16);
  Depex.push_back(EFI_DEP_END);
  return Depex;
}

const Bytes kNever = {EFI_DEP_FALSE, EFI_DEP_END};

class Dispatcher : public PeiFixture {
 protected:
  void SetUp() override {
    PeiFixture::SetUp();
    gLog.clear();
    gCodes.clear();
  }
  // Starts the foundation on a boot volume holding Files and runs the
  // dispatcher to its end (no permanent memory is installed).
  void Dispatch(std::vector<fvwriter::File> Files, uint64_t Size = 0x8000) {
    fvwriter::Volume Volume;
    Volume.Size = Size;
    Volume.Files = std::move(Files);
    BootVolume = fvwriter::BuildVolume(Volume);
    SecCoreData.BootFirmwareVolumeBase = BootVolume.data();
    SecCoreData.BootFirmwareVolumeSize = BootVolume.size();
    std::memset(Ram, 0, kTemporaryRamSize);
    InitializeFoundation(&Private, &SecCoreData);
    gServices = Services();
    ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPpi(Services(), &gTestLoadFileDescriptor));
    ASSERT_EQ(EFI_SUCCESS, (*Services())->InstallPpi(Services(), &gRouterDescriptor));
    PeiDispatcher(&SecCoreData, &Private);
  }
  Bytes BootVolume;
};

TEST_F(Dispatcher, TheAprioriFileComesFirstWithoutItsDependencies) {
  // B then A, with a name between them that no file has.
  Dispatch({ModuleFile('A', kNever), ModuleFile('B', DependsOnSignal()), ModuleFile('E'),
            fvwriter::AprioriFile({Name('B'), Name(0x77), Name('A')})});
  EXPECT_EQ("BAE", gLog);
  EXPECT_EQ(2u, Private.AprioriPlaced);
}

TEST_F(Dispatcher, AModuleWaitsForAPpiOfALaterModule) {
  Dispatch({ModuleFile('X', DependsOnSignal()), ModuleFile('S'), ModuleFile('Y', kNever)});
  EXPECT_EQ("SX", gLog);
  EXPECT_EQ(PEIM_STATE_DISPATCHED, Private.Fv[0].PeimState[0]);
  EXPECT_EQ(PEIM_STATE_NOT_DISPATCHED, Private.Fv[0].PeimState[2]);
}

TEST_F(Dispatcher, DispatchNotificationsRunBetweenModules) {
  Dispatch({ModuleFile('N'), ModuleFile('S'), ModuleFile('Z')});
  EXPECT_EQ("NS[signal]Z", gLog);
}

TEST_F(Dispatcher, EachModuleIsFramedByProgressCodes) {
  Dispatch({ModuleFile('A'), ModuleFile('B')});
  ASSERT_EQ(4u, gCodes.size());
  UINT64 First = reinterpret_cast<UINT64>(Private.Fv[0].FvFileHandles[0]);
  EXPECT_EQ(0x03020002u, gCodes[0].Value);
  EXPECT_EQ(First, gCodes[0].Data);
  EXPECT_EQ(0x03020003u, gCodes[1].Value);
  EXPECT_EQ(First, gCodes[1].Data);
  EXPECT_EQ(0x03020002u, gCodes[2].Value);
}

TEST_F(Dispatcher, AVolumeImageFileBecomesAVolumeDispatchedInTheSamePass) {
  fvwriter::Volume Inner;
  Inner.Size = 0x1000;
  Inner.Name = Name(0x33);
  Inner.Files = {ModuleFile('I')};
  Bytes InnerBytes = fvwriter::BuildVolume(Inner);
  fvwriter::File Image = fvwriter::SectionFile(Name(0x0B), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                               {fvwriter::FirmwareVolumeImageSection(InnerBytes)});
  Dispatch({ModuleFile('A'), Image, ModuleFile('Z')});
  EXPECT_EQ("AZI", gLog);
  EXPECT_EQ(2u, Private.FvCount);
  auto *Fv2 = static_cast<EFI_HOB_FIRMWARE_VOLUME2 *>(FindHobOfType(EFI_HOB_TYPE_FV2, Private.HobList.Raw));
  ASSERT_NE(nullptr, Fv2);
  EXPECT_EQ(reinterpret_cast<UINT64>(Private.Fv[1].VolumeHeader), Fv2->BaseAddress);
  EFI_GUID FileName = TestGuid(0x0B);
  EXPECT_TRUE(CompareGuid(&FileName, &Fv2->FileName));
}

// A volume reported twice is taken once; a volume of a format without a
// volume PPI waits for that PPI; both are dispatched in the same pass.
TEST_F(Dispatcher, ReportedVolumesAreTakenOnceAndWaitForTheirFormat) {
  fvwriter::Volume Reported{.Size = 0x1000, .Files = {ModuleFile('I')}};
  fvwriter::Volume Pending{.Size = 0x1000, .Files = {ModuleFile('J')}};
  gReported = fvwriter::BuildVolume(Reported);
  gPending = fvwriter::BuildVolume(Pending);
  gReportedInfo = {gEfiFirmwareFileSystem2Guid, gReported.data(), UINT32(gReported.size()), nullptr, nullptr};
  gPendingInfo = {gPendingFormat, gPending.data(), UINT32(gPending.size()), nullptr, nullptr};
  Dispatch({ModuleFile('V'), ModuleFile('U'), ModuleFile('W'), ModuleFile('Z')});
  EXPECT_EQ("VUWZIJ", gLog);
  ASSERT_EQ(3u, Private.FvCount);
  EXPECT_EQ(gReported.data(), reinterpret_cast<UINT8 *>(Private.Fv[1].VolumeHeader));
  EXPECT_EQ(gPending.data(), reinterpret_cast<UINT8 *>(Private.Fv[2].VolumeHeader));
  EXPECT_EQ(0u, Private.PendingFvCount);
  std::string Text = Debug();
  EXPECT_NE(std::string::npos, Text.find("has already been processed!\n"));
  EXPECT_NE(std::string::npos, Text.find("because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n"));
}

// The seventh volume stops at the record limit with its messages; the
// sixth volume waiting for its format's PPI is dropped.
TEST_F(Dispatcher, ReportedVolumesStopAtTheLimits) {
  for (UINTN Index = 0; Index < kMany; Index++) {
    gManyKnown[Index] = fvwriter::BuildVolume(fvwriter::Volume{.Size = 0x1000});
    gManyPending[Index] = fvwriter::BuildVolume(fvwriter::Volume{.Size = 0x1000});
    gManyInfo[Index] = {gEfiFirmwareFileSystem2Guid, gManyKnown[Index].data(), 0x1000, nullptr, nullptr};
    gManyInfo[kMany + Index] = {gPendingFormat, gManyPending[Index].data(), 0x1000, nullptr, nullptr};
  }
  for (UINTN Index = 0; Index < 2 * kMany; Index++) {
    gManyPpi[Index] = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                       &gEfiPeiFirmwareVolumeInfoPpiGuid, &gManyInfo[Index]};
  }
  Dispatch({ModuleFile('M')});
  EXPECT_EQ("M", gLog);
  EXPECT_EQ(6u, Private.FvCount);
  EXPECT_EQ(gManyKnown[4].data(), reinterpret_cast<UINT8 *>(Private.Fv[5].VolumeHeader));
  EXPECT_EQ(5u, Private.PendingFvCount);
  EXPECT_NE(std::string::npos,
            Debug().find("The number of Fv Images (7) exceed the max supported FVs (6) in Pei"
                         "PcdKindraMaxFvSupported value need be reconfigurated in DSC"));
}

TEST_F(Dispatcher, ModulesUseTheServicesOfTheirDispatch) {
  // The security PPI takes hold after the module that installs it; then it
  // holds back D; R registers for shadowing (no memory here: run once).
  Dispatch({ModuleFile('P'), ModuleFile('D'), ModuleFile('R'), ModuleFile('C')});
  EXPECT_EQ("PR+++C0", gLog);
  EXPECT_EQ(PEIM_STATE_NOT_DISPATCHED, Private.Fv[0].PeimState[1]);
  EXPECT_EQ(PEIM_STATE_REGISTER_FOR_SHADOW, Private.Fv[0].PeimState[2]);
}

}  // namespace
}  // namespace kindra_test
