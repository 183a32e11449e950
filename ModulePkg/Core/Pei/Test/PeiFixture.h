// A PEI foundation instance over temporary RAM of the test's own, with the
// services pointer below an IDT of the machine model, as the foundation sets
// it up on its first entry.
#pragma once

#include "../PeiMain.h"

#include <HostMachineTest.h>
#include <Library/PeiServicesTablePointerLib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kindra_test {

class PeiFixture : public host::MachineTest {
 protected:
  static constexpr UINTN kTemporaryRamSize = 0x40000;

  void SetUp() override {
    host::MachineTest::SetUp();
    Ram = static_cast<UINT8 *>(std::aligned_alloc(0x1000, kTemporaryRamSize));
    std::memset(Ram, 0, kTemporaryRamSize);
    // The IDT with its 8 free bytes below it.
    std::memset(Idt, 0, sizeof Idt);
    Vm.IdtBase = reinterpret_cast<uint64_t>(Idt + 8);
    Vm.IdtLimit = sizeof Idt - 8 - 1;

    SecCoreData.DataSize = sizeof SecCoreData;
    SecCoreData.TemporaryRamBase = Ram;
    SecCoreData.TemporaryRamSize = kTemporaryRamSize;
    SecCoreData.PeiTemporaryRamBase = Ram;
    SecCoreData.PeiTemporaryRamSize = kTemporaryRamSize / 2;
    SecCoreData.StackBase = Ram + kTemporaryRamSize / 2;
    SecCoreData.StackSize = kTemporaryRamSize / 2;

    std::memset(&Private, 0, sizeof Private);
    Private.Signature = PEI_FOUNDATION_SIGNATURE;
    Private.ServicesPointer = &Private.Services;
    Private.Services = ServicesTable();
    StorePeiServicesPointer(Services());
    InitializeHobList(&Private, &SecCoreData);
    Private.PpiData.PpiListPtrs =
        static_cast<EFI_PEI_DESCRIPTOR **>(AllocateFoundationPool(&Private, sizeof(VOID *) * kMaxPpi));
    ASSERT_NE(Private.PpiData.PpiListPtrs, nullptr);
    InitializePpiDatabase(&Private);
    Private.Fv = static_cast<PEI_FOUNDATION_FV_RECORD *>(
        AllocateFoundationPool(&Private, sizeof(PEI_FOUNDATION_FV_RECORD) * kMaxFv));
    ASSERT_NE(Private.Fv, nullptr);
    Vm.ClearDebugOutput();
  }

  void TearDown() override {
    std::free(Ram);
    host::MachineTest::TearDown();
  }

  // The services the parts under test serve.
  static EFI_PEI_SERVICES ServicesTable() {
    EFI_PEI_SERVICES Table = {};
    Table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
    Table.InstallPpi = PeiInstallPpi;
    Table.ReInstallPpi = PeiReInstallPpi;
    Table.LocatePpi = PeiLocatePpiService;
    Table.NotifyPpi = PeiNotifyPpi;
    Table.GetBootMode = PeiGetBootMode;
    Table.SetBootMode = PeiSetBootMode;
    Table.GetHobList = PeiGetHobList;
    Table.CreateHob = PeiCreateHob;
    Table.InstallPeiMemory = PeiInstallPeiMemory;
    Table.AllocatePages = PeiAllocatePages;
    Table.AllocatePool = PeiAllocatePool;
    Table.ReportStatusCode = PeiReportStatusCode;
    Table.ResetSystem = PeiResetSystem;
    Table.ResetSystem2 = PeiResetSystem2;
    Table.RegisterForShadow = PeiRegisterForShadow;
    Table.FfsFindNextVolume = PeiFfsFindNextVolume;
    Table.FfsFindNextFile = PeiFfsFindNextFile;
    Table.FfsFindSectionData = PeiFfsFindSectionData;
    Table.FfsFindFileByName = PeiFfsFindFileByName;
    Table.FfsGetFileInfo = PeiFfsGetFileInfo;
    Table.FfsGetVolumeInfo = PeiFfsGetVolumeInfo;
    Table.FindSectionData3 = PeiFfsFindSectionData3;
    Table.FfsGetFileInfo2 = PeiFfsGetFileInfo2;
    return Table;
  }

  const EFI_PEI_SERVICES **Services() { return ServicesOf(&Private); }

  // Makes a volume known as the foundation's next record, read through the
  // volume PPI of its format.
  EFI_FIRMWARE_VOLUME_HEADER *AddVolume(std::vector<uint8_t> &Volume) {
    auto *Header = reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER *>(Volume.data());
    PEI_FOUNDATION_FV_RECORD &Record = Private.Fv[Private.FvCount++];
    Record.VolumeHeader = Header;
    Record.VolumePpi = IsFfs3Volume(Header) ? &gPeiFfs3FwVol.Ppi : &gPeiFfs2FwVol.Ppi;
    Record.FvHandle = Header;
    return Header;
  }
  EFI_HOB_HANDOFF_INFO_TABLE *Phit() { return Private.HobList.HandoffInformationTable; }
  // The debug port's text with its line ends as "\n" (the port gets "\r\n").
  std::string Debug() const {
    std::string Text = Vm.DebugOutput();
    std::erase(Text, '\r');
    return Text;
  }

  alignas(16) UINT8 Idt[8 + 256];
  UINT8 *Ram = nullptr;
  EFI_SEC_PEI_HAND_OFF SecCoreData = {};
  PEI_FOUNDATION_INSTANCE Private;
};

// A GUID that differs from the others of a test in its first byte.
inline EFI_GUID TestGuid(UINT8 Number) { return {0xA0000000u | Number, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, Number}}; }

}  // namespace kindra_test
