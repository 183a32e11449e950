// A test PEI module that uses the MP services PPI the way platform code
// does: it counts and describes the processors, runs procedures on the
// application processors (all at once, one by one, on one, with time limits
// that pass), disables and enables one, reads the BIST record the CPU module
// republished, and reports every status on the debug port.
#include <PiPei.h>

#include <Library/DebugLib.h>
#include <Library/MachineLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/MpServices.h>
#include <Ppi/SecPlatformInformation.h>

namespace {

// Bounds the rows of RUN_LOG, which processor numbers index directly, and sizes the BIST buffer.
constexpr UINTN kMaxCpus = 64;

// The MTRRs compared: the default type, the fixed ones and 8 variable pairs.
constexpr UINT32 kMtrrMsrs[] = {0x2FF, 0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D,
                                0x26E, 0x26F, 0x200, 0x201, 0x202, 0x203, 0x204, 0x205, 0x206, 0x207,
                                0x208, 0x209, 0x20A, 0x20B, 0x20C, 0x20D, 0x20E, 0x20F};
// One default type, 11 fixed registers and 16 variable ones make 28.
constexpr UINTN kMtrrCount = sizeof kMtrrMsrs / sizeof kMtrrMsrs[0];

// One log is shared by all processors as the procedures' single argument, so it also carries the
// PPI through which they learn their own number. Mtrrs and FeatureControl have a row per
// processor, written by that processor alone; Order is filled through Count.
struct RUN_LOG {
  EFI_PEI_MP_SERVICES_PPI *Mp;
  UINT64 Mtrrs[kMaxCpus][kMtrrCount];
  UINT32 Order[kMaxCpus * 4];
  volatile UINT32 Count;
  UINT64 FeatureControl[kMaxCpus];
};

// Processors that run at once take their places in the log by a locked
// increment.
EFIAPI VOID RecordRun(VOID *Argument) {
  auto *Log = (RUN_LOG *)Argument;
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  UINTN Self = 0;
  Log->Mp->WhoAmI(PeiServices, Log->Mp, &Self);
  const UINT32 Place = __atomic_fetch_add(&Log->Count, 1, __ATOMIC_SEQ_CST);
  // Count goes on past the 256 places while nothing more is stored, so PrintOrder has to limit it
  // again.
  if (Place < sizeof(RUN_LOG::Order) / sizeof(UINT32)) {
    Log->Order[Place] = (UINT32)Self;
  }
}

// Each processor must run this itself, as an MSR access reaches the registers of the processor
// that executes it. The value logged is the one read back, not the one written.
EFIAPI VOID WriteFeatureControl(VOID *Argument) {
  auto *Log = (RUN_LOG *)Argument;
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  UINTN Self = 0;
  Log->Mp->WhoAmI(PeiServices, Log->Mp, &Self);
  MachineWriteMsr(0x3A, 0x5);
  Log->FeatureControl[Self] = MachineReadMsr(0x3A);
}

EFIAPI VOID ReadMtrrs(VOID *Argument) {
  auto *Log = (RUN_LOG *)Argument;
  const EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  UINTN Self = 0;
  Log->Mp->WhoAmI(PeiServices, Log->Mp, &Self);
  for (UINTN Index = 0; Index < kMtrrCount; Index++) {
    Log->Mtrrs[Self][Index] = MachineReadMsr(kMtrrMsrs[Index]);
  }
}

// Never returns by itself: the time limit ends it.
EFIAPI VOID SpinForever(VOID *) {
  for (;;) {
    MachinePause();
  }
}

// The processors that ran, in the order they ran; with InAnyOrder (they ran
// at once) sorted, as real processors run in whatever order they come.
VOID PrintOrder(const char *What, EFI_STATUS Status, RUN_LOG *Log, BOOLEAN InAnyOrder = FALSE) {
  constexpr UINT32 kPlaces = sizeof(RUN_LOG::Order) / sizeof(UINT32);
  const UINT32 Count = Log->Count < kPlaces ? Log->Count : kPlaces;
  if (InAnyOrder) {
    // Insertion sort within the log itself: 3, 1, 2 becomes 1, 3, 2 and then 1, 2, 3.
    for (UINT32 Index = 1; Index < Count; Index++) {
      for (UINT32 Other = Index; Other > 0 && Log->Order[Other - 1] > Log->Order[Other]; Other--) {
        const UINT32 Value = Log->Order[Other];
        Log->Order[Other] = Log->Order[Other - 1];
        Log->Order[Other - 1] = Value;
      }
    }
  }
  CHAR8 Line[256];
  UINTN Length = 0;
  // A pass adds at most three characters, and the margin of 4 leaves room for the closing zero; a
  // list too long for the line is cut.
  for (UINT32 Index = 0; Index < Count && Length + 4 < sizeof Line; Index++) {
    Line[Length++] = ' ';
    UINT32 Value = Log->Order[Index];
    if (Value >= 10) {
      Line[Length++] = (CHAR8)('0' + Value / 10);
    }
    Line[Length++] = (CHAR8)('0' + Value % 10);
  }
  Line[Length] = 0;
  DEBUG((DEBUG_INFO, "MpProbe: %a: %r, ran on%a\n", What, Status, Line));
  // Lets the next run start at place 0. This run is over by now, because callers pass the blocking
  // start call as an argument, evaluated before this body.
  Log->Count = 0;
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_MP_SERVICES_PPI *Mp = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiMpServicesPpiGuid, 0, nullptr, (VOID **)&Mp);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Static, as its more than 15 KiB would weigh on the PEI stack; it also starts zeroed, so Count
  // begins at 0.
  static RUN_LOG Log;
  Log.Mp = Mp;
  UINTN Count = 0, Enabled = 0, Bsp = 0;
  Status = Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
  DEBUG((DEBUG_INFO, "MpProbe: %r, %d processors, %d enabled\n", Status, (UINT32)Count, (UINT32)Enabled));
  Status = Mp->WhoAmI(PeiServices, Mp, &Bsp);
  DEBUG((DEBUG_INFO, "MpProbe: who am I: %r, processor %d\n", Status, (UINT32)Bsp));
  // Goes one number past the last on purpose, to report the status for a processor that does not
  // exist. Info is cleared each time, so a query that writes nothing prints zeros.
  for (UINTN Index = 0; Index <= Count; Index++) {
    EFI_PROCESSOR_INFORMATION Info = {};
    Status = Mp->GetProcessorInfo(PeiServices, Mp, Index, &Info);
    DEBUG((DEBUG_INFO, "MpProbe: processor %d: %r, APIC ID %d, flags %x, package %d core %d thread %d\n",
           (UINT32)Index, Status, (UINT32)Info.ProcessorId, Info.StatusFlag, Info.Location.Package,
           Info.Location.Core, Info.Location.Thread));
  }

  // A limit of 0 means no time limit. The processors race for their places here, hence the
  // sorting; the next call runs them one at a time and prints the true order.
  PrintOrder("all at once", Mp->StartupAllAPs(PeiServices, Mp, RecordRun, FALSE, 0, &Log), &Log, TRUE);
  PrintOrder("one by one", Mp->StartupAllAPs(PeiServices, Mp, RecordRun, TRUE, 100000, &Log), &Log);
  // With one processor this is 0, the boot processor itself, and the calls on Last then report a
  // refusal.
  const UINTN Last = Count - 1;
  PrintOrder("the last one", Mp->StartupThisAP(PeiServices, Mp, RecordRun, Last, 0, &Log), &Log);
  // The limit is 2000 microseconds; the run after it shows whether the same processor takes work
  // again. The next pair does this for all.
  DEBUG((DEBUG_INFO, "MpProbe: one that does not return: %r\n",
         Mp->StartupThisAP(PeiServices, Mp, SpinForever, Last, 2000, nullptr)));
  PrintOrder("the same one again", Mp->StartupThisAP(PeiServices, Mp, RecordRun, Last, 0, &Log), &Log);
  DEBUG((DEBUG_INFO, "MpProbe: all that do not return: %r\n",
         Mp->StartupAllAPs(PeiServices, Mp, SpinForever, FALSE, 3000, nullptr)));
  PrintOrder("all again", Mp->StartupAllAPs(PeiServices, Mp, RecordRun, FALSE, 0, &Log), &Log, TRUE);

  DEBUG((DEBUG_INFO, "MpProbe: disable the last: %r\n", Mp->EnableDisableAP(PeiServices, Mp, Last, FALSE, nullptr)));
  Mp->GetNumberOfProcessors(PeiServices, Mp, &Count, &Enabled);
  DEBUG((DEBUG_INFO, "MpProbe: %d processors, %d enabled\n", (UINT32)Count, (UINT32)Enabled));
  PrintOrder("all but the disabled", Mp->StartupAllAPs(PeiServices, Mp, RecordRun, FALSE, 0, &Log), &Log, TRUE);
  DEBUG((DEBUG_INFO, "MpProbe: the disabled one: %r\n",
         Mp->StartupThisAP(PeiServices, Mp, RecordRun, Last, 0, &Log)));
  // The processor is marked healthy as it is enabled. It has to be back before the register
  // checks, since StartupAllAPs passes over a disabled one and its row would stay zero.
  UINT32 Health = PROCESSOR_HEALTH_STATUS_BIT;
  DEBUG((DEBUG_INFO, "MpProbe: enable it again: %r\n", Mp->EnableDisableAP(PeiServices, Mp, Last, TRUE, &Health)));

  // In order: disabling the boot processor, starting a procedure on it, a number one past the
  // last, a null procedure and a null result pointer.
  DEBUG((DEBUG_INFO, "MpProbe: refusals: %r, %r, %r, %r, %r\n",
         Mp->EnableDisableAP(PeiServices, Mp, Bsp, FALSE, nullptr),
         Mp->StartupThisAP(PeiServices, Mp, RecordRun, Bsp, 0, &Log),
         Mp->StartupThisAP(PeiServices, Mp, RecordRun, Count, 0, &Log),
         Mp->StartupAllAPs(PeiServices, Mp, nullptr, FALSE, 0, &Log), Mp->WhoAmI(PeiServices, Mp, nullptr)));

  // The feature-control write of the platform module, on every processor.
  Status = Mp->StartupAllAPs(PeiServices, Mp, WriteFeatureControl, FALSE, 0, &Log);
  // StartupAllAPs leaves out the boot processor, which therefore calls the procedure itself to
  // fill its row.
  WriteFeatureControl(&Log);
  for (UINTN Index = 0; Index < Count; Index++) {
    DEBUG((DEBUG_INFO, "MpProbe: %r, feature control of processor %d: 0x%lx\n", Status, (UINT32)Index,
           Log.FeatureControl[Index]));
  }

  // Every processor got the boot processor's MTRRs.
  Status = Mp->StartupAllAPs(PeiServices, Mp, ReadMtrrs, FALSE, 0, &Log);
  // This fills the row that the others are compared with; a full match counts 28.
  ReadMtrrs(&Log);
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN Same = 0;
    for (UINTN Msr = 0; Msr < kMtrrCount; Msr++) {
      Same += Log.Mtrrs[Index][Msr] == Log.Mtrrs[Bsp][Msr] ? 1 : 0;
    }
    DEBUG((DEBUG_INFO, "MpProbe: %r, processor %d has %d of the boot processor's %d MTRRs (default 0x%lx)\n", Status,
           (UINT32)Index, (UINT32)Same, (UINT32)kMtrrCount, Log.Mtrrs[Index][0]));
  }

  // The BIST record: its size first, then the record.
  EFI_SEC_PLATFORM_INFORMATION2_PPI *Info2 = nullptr;
  if (!EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &gEfiSecPlatformInformation2PpiGuid, 0, nullptr,
                                           (VOID **)&Info2))) {
    UINT64 Size = 0;
    Status = Info2->PlatformInformation2(PeiServices, &Size, nullptr);
    DEBUG((DEBUG_INFO, "MpProbe: BIST record: %r, %ld bytes\n", Status, Size));
    // Room for 64 processors: 64 * 65 + 8 = 4168 bytes, equal to the CPU module's 64 * 64 + 72. It
    // starts zeroed, so the loop prints nothing if the second read fails without writing.
    static UINT8 Buffer[64 * (kMaxCpus + 1) + 8];
    if (Size <= sizeof Buffer) {
      auto *Record = (EFI_SEC_PLATFORM_INFORMATION_RECORD2 *)Buffer;
      Status = Info2->PlatformInformation2(PeiServices, &Size, Record);
      for (UINT32 Index = 0; Index < Record->NumberOfCpus; Index++) {
        DEBUG((DEBUG_INFO, "MpProbe: BIST of APIC ID %d: 0x%x\n", Record->CpuInstance[Index].CpuLocation,
               Record->CpuInstance[Index].InfoRecord.Bist));
      }
    }
  }
  return EFI_SUCCESS;
}
