// The reset-vector stage's stand-in: the machine's low memory mapped at its
// physical addresses, the boot firmware volume at 0x820000, temporary RAM
// filled with the stack pattern, an IDT with its 8 free bytes below it, and
// the PEI foundation entered on the temporary stack. The foundation's stack
// is a context of its own, announced to the address sanitizer; the run
// comes back when the DXE loader stand-in is called or the processor halts.
#include "HostPeiInternal.h"

#include <HostApplicationProcessors.h>
#include <HostBoard.h>
#include <HostClock.h>
#include <HostProcessors.h>
#include <HostUart.h>

#include <sys/mman.h>
#include <ucontext.h>

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_PEI_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_PEI_ASAN 1
#endif
#endif

#if defined(HOST_PEI_ASAN)
extern "C" void __sanitizer_start_switch_fiber(void **FakeStackSave, const void *Bottom, size_t Size);
extern "C" void __sanitizer_finish_switch_fiber(void *FakeStackSave, const void **BottomOld, size_t *SizeOld);
#endif

namespace host {
namespace {

constexpr uint32_t kStackPattern = 0x5AA55AA5;
constexpr uint16_t kIdtLimit = 0x0FFF;

// Room at the top of the temporary stack for the hand-off record, which
// lies on the stack as a reset-vector stage's own frame would hold it (so
// that it moves with the stack when temporary RAM is moved).
constexpr uint64_t kHandOffSpace = 0x80;
static_assert(sizeof(EFI_SEC_PEI_HAND_OFF) <= kHandOffSpace);

// The one boot in progress: its contexts and how it ended.
struct BootRun {
  Machine *Vm = nullptr;
  ucontext_t Runner;
  ucontext_t Pei;
  const EFI_SEC_PEI_HAND_OFF *HandOff = nullptr;
  const EFI_PEI_PPI_DESCRIPTOR *PpiList = nullptr;
  EFI_PEI_CORE_ENTRY_POINT Entry = nullptr;
  PeiBootOutcome Outcome;
  const void *RunnerStack = nullptr;
  size_t RunnerStackSize = 0;
  void *FakeStack = nullptr;
  uint64_t MemoryTop = 0;
  const void *S3HobList = nullptr;
  // The HOB list the DXE loader stand-in was given.
  const void *Hobs = nullptr;
  // Whether the configuration values are kept at the hand-off.
  bool ConfigurationValues = false;
};
BootRun *gRun;

// Switches from the foundation's context back to the runner's for good.
[[noreturn]] void ReturnToRunner() {
#if defined(HOST_PEI_ASAN)
  // The foundation's context ends here: its fake stack goes with it.
  __sanitizer_start_switch_fiber(nullptr, gRun->RunnerStack, gRun->RunnerStackSize);
#endif
  setcontext(&gRun->Runner);
  __builtin_trap();
}

void RunFoundation() {
#if defined(HOST_PEI_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &gRun->RunnerStack, &gRun->RunnerStackSize);
#endif
  gRun->Entry(gRun->HandOff, gRun->PpiList);
  // The foundation never returns; if it did, that is a halt.
  gRun->Outcome.How = PeiBootOutcome::Ending::Halted;
  ReturnToRunner();
}

// Each poll of the code moves the machine's clock on by 100 microseconds.
constexpr uint64_t kPollStepNanoseconds = 100'000;

}  // namespace

bool MachineRam::Map(uint64_t Top, bool XenPage, std::string &Error) {
  if (!Ranges_.empty()) {
    return true;  // the machine's RAM is there from an earlier boot
  }
  Top_ = Top > kPeiLowMemoryBase + kPeiLowMemorySize ? Top : kPeiLowMemoryBase + kPeiLowMemorySize;
  if (!MapRange(kPeiRamMapBase, Top_ - kPeiRamMapBase)) {
    char Text[160];
    std::snprintf(Text, sizeof Text,
                  "cannot map the machine's memory at 0x100000-0x%llx (this process cannot hold RAM that "
                  "high below 4 GiB)",
                  static_cast<unsigned long long>(Top_));
    Error = Text;
    return false;
  }
  if (!MapRange(kPeiConventionalMemoryBase, kPeiConventionalMemorySize)) {
    Error = "cannot map the machine's conventional memory at 0x80000-0xA0000";
    return false;
  }
  if (XenPage && !MapRange(kXenInfoPage, 0x1000)) {
    Error = "cannot map the Xen information page at 0x1000";
    return false;
  }
  return true;
}

bool MachineRam::Holds(uint64_t Address, uint64_t Length) const {
  for (const auto &[Base, Size] : Ranges_) {
    if (Address >= Base && Length <= Size && Address - Base <= Size - Length) {
      return true;
    }
  }
  return false;
}

void MachineRam::Clear() {
  // Private anonymous pages that are given back read as zeros again.
  for (const auto &[Base, Size] : Ranges_) {
    madvise(reinterpret_cast<void *>(Base), Size, MADV_DONTNEED);
  }
}

MachineRam::~MachineRam() {
  for (const auto &[Base, Size] : Ranges_) {
    munmap(reinterpret_cast<void *>(Base), Size);
  }
}

bool MachineRam::MapRange(uint64_t Base, uint64_t Size) {
  void *At = mmap(reinterpret_cast<void *>(Base), Size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (At != reinterpret_cast<void *>(Base)) {
    if (At != MAP_FAILED) {
      munmap(At, Size);
    }
    return false;
  }
  Ranges_.emplace_back(Base, Size);
  return true;
}

[[noreturn]] void EndPeiRun(PeiBootOutcome::Ending How, std::string HobList, const void *Hobs) {
  gRun->Outcome.How = How;
  gRun->Outcome.HobList = std::move(HobList);
  gRun->Hobs = Hobs;
  ReturnToRunner();
}


[[noreturn]] void EndPeiRunByReset(ResetRequest Request) {
  gRun->Outcome.How = PeiBootOutcome::Ending::Reset;
  gRun->Outcome.Reset = std::move(Request);
  ReturnToRunner();
}

void KeepPeiHobList(const void *HobList) { gRun->S3HobList = HobList; }

void KeepPeiConfigurationValues(const EFI_PEI_SERVICES **PeiServices) {
  if (gRun->ConfigurationValues) {
    gRun->Outcome.ConfigurationValues = FormatConfigurationValues(PeiServices);
  }
}

Machine &PeiMachine() { return *gRun->Vm; }

uint64_t PeiMemoryTop() { return gRun->MemoryTop; }

void *AllocatePeiOutput(UINTN Size) {
  // The services table of the moment, from below the IDT, as a PEI module
  // finds it.
  const EFI_PEI_SERVICES **PeiServices = nullptr;
  Machine &Vm = PeiMachine();
  if (!Vm.MemoryRead(Vm.IdtBase - sizeof PeiServices, &PeiServices, sizeof PeiServices) || PeiServices == nullptr) {
    return nullptr;
  }
  if (Size == 0) {
    Size = 1;
  }
  void *Buffer = nullptr;
  if (Size <= 0xFFF0) {
    return EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, Size, &Buffer)) ? nullptr : Buffer;
  }
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (EFI_ERROR((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, EFI_SIZE_TO_PAGES(Size), &Pages))) {
    return nullptr;
  }
  return reinterpret_cast<void *>(static_cast<uintptr_t>(Pages));
}

PeiBootOutcome BootPei(Machine &Vm, const std::vector<uint8_t> &Image, const PeiBootOptions &Options) {
  PeiBootOutcome Failed;
  if (gRun != nullptr) {
    Failed.Error = "a boot is already running";
    return Failed;
  }
  // The image is the boot firmware volume, a whole volume that fits its
  // place below the DXE volume, and may go on with a DXE volume.
  if (Image.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    Failed.Error = "the firmware image is not a boot firmware volume of at most 16 MiB";
    return Failed;
  }
  EFI_FIRMWARE_VOLUME_HEADER Header;
  std::memcpy(&Header, Image.data(), sizeof Header);
  if (Header.Signature != EFI_FVH_SIGNATURE || Header.FvLength > Image.size() ||
      Header.FvLength < Header.HeaderLength) {
    Failed.Error = "the firmware image does not begin with a firmware volume header";
    return Failed;
  }
  const uint64_t BootSize = Image.size() == Header.FvLength ? Image.size() : Header.FvLength;
  if (BootSize > kBootVolumeMaxSize) {
    Failed.Error = "the firmware image is not a boot firmware volume of at most 16 MiB";
    return Failed;
  }
  const uint64_t DxeSize = Image.size() - BootSize;
  if (DxeSize != 0) {
    EFI_FIRMWARE_VOLUME_HEADER Dxe;
    if (DxeSize < sizeof Dxe || DxeSize > kDxeVolumeMaxSize) {
      Failed.Error = "the firmware image's second volume is not a DXE volume of at most 32 MiB";
      return Failed;
    }
    std::memcpy(&Dxe, Image.data() + BootSize, sizeof Dxe);
    if (Dxe.Signature != EFI_FVH_SIGNATURE || Dxe.FvLength != DxeSize || Dxe.FvLength < Dxe.HeaderLength) {
      Failed.Error = "the firmware image's second volume has no firmware volume header of its length";
      return Failed;
    }
  }
  BoardConfig Config = Options.Machine;
  Config.Cpus = Options.ApicIds.empty() ? 1 : static_cast<uint32_t>(Options.ApicIds.size());
  // The machine's RAM: the caller's, which lasts across its boots, or this
  // boot's own.
  MachineRam Own;
  MachineRam &Memory = Options.Ram != nullptr ? *Options.Ram : Own;
  if (!Memory.Map(Config.Below4G(), Config.Xen, Failed.Error)) {
    return Failed;
  }
  auto *Volume = reinterpret_cast<uint8_t *>(kBootVolumeBase);
  std::memcpy(Volume, Image.data(), BootSize);
  PeiBootOptions WithLayout = Options;
  if (DxeSize != 0 && Memory.Top() < kBootMinimumTop) {
    Failed.Error = "a whole boot needs at least 80 MiB of RAM below 4 GiB";
    return Failed;
  }
  if (DxeSize != 0) {
    std::memcpy(reinterpret_cast<void *>(kDxeVolumeBase), Image.data() + BootSize, DxeSize);
    WithLayout.Layout = HOST_PLATFORM_LAYOUT_PPI{0,
                                                 kPeiConventionalMemoryBase + kPeiConventionalMemorySize,
                                                 kBootRamBase,
                                                 Memory.Top() - kBootRamBase,
                                                 kBootPeiMemoryBase,
                                                 Memory.Top() - kBootPeiMemoryBase,
                                                 kBootVolumeBase,
                                                 BootSize,
                                                 kDxeVolumeBase,
                                                 DxeSize};
  }

  PeiLoadFile Loader(Vm);
  std::unique_ptr<LoadedImage> Foundation = Loader.LoadFoundation(Volume, BootSize, Failed.Error);
  if (Foundation == nullptr) {
    return Failed;
  }

  // Temporary RAM as the QEMU image's reset code lays it out: the heap
  // below, the stack above it, filled with the pattern by which the
  // foundation measures the stack it used; at the stack's top the hand-off
  // record and below it the IDT, with the 8 bytes below the IDT's base that
  // hold the PEI services pointer.
  auto *Ram = reinterpret_cast<uint8_t *>(kTemporaryRamBase);
  const uint64_t HandOffOffset = kTemporaryRamSize - kHandOffSpace;
  const uint64_t IdtOffset = HandOffOffset - (kIdtLimit + 1);
  const uint64_t ServicesSlotOffset = IdtOffset - 8;
  for (uint64_t Offset = kTemporaryHeapSize; Offset < ServicesSlotOffset; Offset += 4) {
    std::memcpy(Ram + Offset, &kStackPattern, 4);
  }
  std::memset(Ram + ServicesSlotOffset, 0, HandOffOffset - ServicesSlotOffset);
  Vm.IdtBase = kTemporaryRamBase + IdtOffset;
  Vm.IdtLimit = kIdtLimit;

  auto &HandOff = *new (Ram + HandOffOffset) EFI_SEC_PEI_HAND_OFF{};
  HandOff.DataSize = sizeof HandOff;
  HandOff.BootFirmwareVolumeBase = Volume;
  HandOff.BootFirmwareVolumeSize = BootSize;
  HandOff.TemporaryRamBase = Ram;
  HandOff.TemporaryRamSize = kTemporaryRamSize;
  HandOff.PeiTemporaryRamBase = Ram;
  HandOff.PeiTemporaryRamSize = kTemporaryHeapSize;
  HandOff.StackBase = Ram + kTemporaryHeapSize;
  HandOff.StackSize = kTemporaryRamSize - kTemporaryHeapSize;

  OutsidePpis Outside(WithLayout);
  BootRun Run;
  Run.Vm = &Vm;
  Run.ConfigurationValues = Options.ConfigurationValues;
  Run.HandOff = &HandOff;
  Run.PpiList = Outside.List(Loader);
  Run.Entry = reinterpret_cast<EFI_PEI_CORE_ENTRY_POINT>(Foundation->EntryPoint());
  gRun = &Run;
  // The board (the machine type's chipset with its power-management timer,
  // CMOS, the configuration device), the serial port of exception dumps, and
  // the processors.
  VirtualClock Clock(Vm);
  Board Machine(Vm, Clock, Config);
  if (!Machine.SetUpError().empty()) {
    gRun = nullptr;
    Failed.Error = Machine.SetUpError();
    return Failed;
  }
  if (Config.Xen) {
    const std::vector<uint8_t> Page = Machine.XenPage();
    std::memcpy(reinterpret_cast<void *>(kXenInfoPage), Page.data(), Page.size());
  }
  // Resuming from S3: the sleep state the hypervisor leaves in CMOS.
  if (Options.S3Resume) {
    Machine.Rtc().Set(0x0F, 0xFE);
  }
  // The configuration device's DMA writes into the machine's memory only.
  auto PreviousWritable = Vm.WritableMemory;
  if (!Vm.WritableMemory) {
    Vm.WritableMemory = [&Memory](uint64_t Address, uint64_t Length) { return Memory.Holds(Address, Length); };
  }
  Run.MemoryTop = Memory.Top();
  Clock.Run(kPollStepNanoseconds);
  Uart16550 Serial(Vm);
  Serial.Echo(Options.Serial);
  Processors Cpus(Vm, Options.ApicIds.empty() ? std::vector<uint32_t>{0} : Options.ApicIds, Options.ReportedCpus);
  auto PreviousHalt = Vm.OnHalt;
  // A halt on the S3 resume path keeps the HOB list of the resume.
  Vm.OnHalt = [] {
    EndPeiRun(PeiBootOutcome::Ending::Halted, gRun->S3HobList != nullptr ? FormatHobList(gRun->S3HobList) : "");
  };
  // Control leaves the firmware at an S3 resume's waking vector.
  auto PreviousWakingVector = Vm.OnWakingVector;
  Vm.OnWakingVector = [](uint64_t Vector, uint8_t Mode) {
    gRun->Outcome.WakingVector = Vector;
    gRun->Outcome.WakingVectorMode = Mode;
    EndPeiRun(PeiBootOutcome::Ending::WakingVector,
              gRun->S3HobList != nullptr ? FormatHobList(gRun->S3HobList) : "");
  };
  auto Aps = std::make_unique<ApplicationProcessors>(Vm, Cpus);
  for (size_t Cpu = 0; Cpu < Options.Bist.size() && Cpu < Aps->Bist.size(); Cpu++) {
    Aps->Bist[Cpu] = Options.Bist[Cpu];
  }

  getcontext(&Run.Pei);
  Run.Pei.uc_stack.ss_sp = HandOff.StackBase;
  // The stack's top lies 16-byte aligned below the services pointer.
  Run.Pei.uc_stack.ss_size = ServicesSlotOffset - 8 - kTemporaryHeapSize;
  Run.Pei.uc_link = nullptr;
  makecontext(&Run.Pei, RunFoundation, 0);
#if defined(HOST_PEI_ASAN)
  __sanitizer_start_switch_fiber(&Run.FakeStack, HandOff.StackBase, HandOff.StackSize);
#endif
  swapcontext(&Run.Runner, &Run.Pei);
#if defined(HOST_PEI_ASAN)
  __sanitizer_finish_switch_fiber(Run.FakeStack, nullptr, nullptr);
#endif

  Aps.reset();
  Vm.OnHalt = PreviousHalt;
  Vm.WritableMemory = PreviousWritable;
  Vm.OnWakingVector = PreviousWakingVector;
  gRun = nullptr;
  // The DXE phase runs while the machine's memory is still there.
  if (Run.Outcome.How == PeiBootOutcome::Ending::HandedOff && Options.Dxe) {
    Options.Dxe(Run.Hobs, Memory.Ranges(), Run.Outcome.ConfigurationValues);
  }
  return Run.Outcome;
}

}  // namespace host
