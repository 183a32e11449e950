// A test PEI module that moves the boot processor's role through the MP
// services on a machine of at least three processors: to the last one with
// the old boot processor disabled, then on to processor 1 with the old one
// kept as an application processor; after each move it checks, by the local
// APIC's own ID register, which processor the code now runs on, and runs work
// on the others. The DXE loader afterwards runs on processor 1.
#include <PiPei.h>

#include <Library/DebugLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/MpServices.h>

namespace {

constexpr UINTN kMaxRuns = 16;
constexpr UINTN kXApicIdRegister = 0xFEE00020;

struct RUN_LOG {
  EFI_PEI_MP_SERVICES_PPI *Mp;
  UINT32 Order[kMaxRuns];
  volatile UINT32 Count;
};

EFIAPI VOID RecordRun(VOID *Argument) {
  auto *Log = (RUN_LOG *)Argument;
  UINTN Self = 0;
  Log->Mp->WhoAmI(LoadPeiServicesPointer(), Log->Mp, &Self);
  if (Log->Count < kMaxRuns) {
    Log->Order[Log->Count] = (UINT32)Self;
    Log->Count = Log->Count + 1;
  }
}

// The APIC ID of the processor this code runs on, from its local APIC.
UINT32 OwnApicId() { return *(volatile UINT32 *)kXApicIdRegister >> 24; }

VOID PrintRuns(const char *What, EFI_STATUS Status, RUN_LOG *Log) {
  CHAR8 Line[4 * kMaxRuns + 1];
  UINTN Length = 0;
  for (UINT32 Index = 0; Index < Log->Count; Index++) {
    Line[Length++] = ' ';
    Line[Length++] = (CHAR8)('0' + Log->Order[Index] % 10);
  }
  Line[Length] = 0;
  DEBUG((DEBUG_INFO, "QemuSwitchProbe: %a: %r, ran on%a\n", What, Status, Line));
  Log->Count = 0;
}

// Who the MP services say the caller is, and whether the local APIC agrees.
VOID PrintBoot(EFI_PEI_MP_SERVICES_PPI *Mp, UINTN Count) {
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  UINTN Self = 0;
  EFI_STATUS Status = Mp->WhoAmI(PeiServices, Mp, &Self);
  EFI_PROCESSOR_INFORMATION Info = {};
  Mp->GetProcessorInfo(PeiServices, Mp, Self, &Info);
  DEBUG((DEBUG_INFO, "QemuSwitchProbe: who am I: %r, processor %d, APIC ID %d, running on APIC ID %d\n", Status,
         (UINT32)Self, (UINT32)Info.ProcessorId, OwnApicId()));
  CHAR8 Flags[8 * 4 + 1];
  UINTN Length = 0;
  for (UINTN Index = 0; Index < Count && Index < 8; Index++) {
    Info = {};
    Mp->GetProcessorInfo(PeiServices, Mp, Index, &Info);
    Flags[Length++] = ' ';
    Flags[Length++] = (CHAR8)('0' + (Info.StatusFlag & 7));
  }
  Flags[Length] = 0;
  UINTN Enabled = 0;
  Status = Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
  DEBUG((DEBUG_INFO, "QemuSwitchProbe: %r, %d enabled, status flags%a\n", Status, (UINT32)Enabled, Flags));
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_MP_SERVICES_PPI *Mp = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **)&Mp);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN Count = 0, Enabled = 0;
  Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
  PrintBoot(Mp, Count);
  if (Count < 3) {
    DEBUG((DEBUG_INFO, "QemuSwitchProbe: too few processors to move the role\n"));
    return EFI_SUCCESS;
  }
  static RUN_LOG Log;
  Log.Mp = Mp;
  const UINTN Last = Count - 1;
  DEBUG((DEBUG_INFO, "QemuSwitchProbe: refusals: %r, %r\n", Mp->SwitchBSP(PeiServices, Mp, 0, TRUE),
         Mp->SwitchBSP(PeiServices, Mp, Count, TRUE)));

  // To the last processor; the old boot processor is disabled, as QEMU
  // would start the first processor at the reset vector on an INIT.
  DEBUG((DEBUG_INFO, "QemuSwitchProbe: to processor %d, the old one disabled: %r\n", (UINT32)Last,
         Mp->SwitchBSP(PeiServices, Mp, Last, FALSE)));
  PrintBoot(Mp, Count);
  PrintRuns("one by one", Mp->StartupAllAPs(PeiServices, Mp, RecordRun, TRUE, 0, &Log), &Log);
  PrintRuns("the old one", Mp->StartupThisAP(PeiServices, Mp, RecordRun, 0, 0, &Log), &Log);

  // On to processor 1; the last one becomes an application processor again.
  DEBUG((DEBUG_INFO, "QemuSwitchProbe: to processor 1, the old one kept: %r\n",
         Mp->SwitchBSP(PeiServices, Mp, 1, TRUE)));
  PrintBoot(Mp, Count);
  PrintRuns("one by one", Mp->StartupAllAPs(PeiServices, Mp, RecordRun, TRUE, 0, &Log), &Log);
  PrintRuns("the last one", Mp->StartupThisAP(PeiServices, Mp, RecordRun, Last, 0, &Log), &Log);
  return EFI_SUCCESS;
}
