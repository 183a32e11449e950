// The machine model's application processors: host threads that take turns
// with the boot processor, and the long-mode steps of the start-up code.
#include <HostApplicationProcessors.h>

#include <cstring>

namespace host {
namespace {

constexpr uint64_t kExchangeOffset = 0x191;

// The exchange record's fields by offset.
template <typename T>
T Field(uint64_t Record, uint64_t Offset) {
  T Value;
  std::memcpy(&Value, reinterpret_cast<const void *>(Record + Offset), sizeof Value);
  return Value;
}

template <typename T>
void SetField(uint64_t Record, uint64_t Offset, T Value) {
  std::memcpy(reinterpret_cast<void *>(Record + Offset), &Value, sizeof Value);
}

}  // namespace
}  // namespace host

// The AP procedure's type exactly as the firmware declares it (the record
// is the start-up code's exchange record), so that the call is of its own
// type.
struct AP_STARTUP_EXCHANGE;

namespace host {
namespace {

using FpuInit = void(__attribute__((ms_abi)) *)();
using ApProcedure = void(__attribute__((ms_abi)) *)(AP_STARTUP_EXCHANGE *Exchange, uint64_t Index);

}  // namespace

ApplicationProcessors::ApplicationProcessors(Machine &Vm, Processors &Cpus) : Vm_(Vm), Cpus_(Cpus) {
  Bist.assign(Cpus.Count(), 0);
  Starts.assign(Cpus.Count(), 0);
  for (uint32_t Cpu = 0; Cpu < Cpus.Count(); Cpu++) {
    Aps_.push_back(std::make_unique<Ap>());
  }
  PreviousOnPause_ = Vm_.OnPause;
  PreviousOnHalt_ = Vm_.OnHalt;
  Vm_.OnPause = [this] { OnPause(); };
  Vm_.OnHalt = [this] { OnHalt(); };
  Cpus_.OnInit = [this](uint32_t Cpu) {
    if (Cpu != 0) {
      Aps_[Cpu]->InitPending = true;
      Aps_[Cpu]->State = Run::WaitForSipi;
    }
  };
  Cpus_.OnStartup = [this](uint32_t Cpu, uint32_t Vector) {
    Ap &Target = *Aps_[Cpu];
    // A start-up interrupt reaches only a processor that waits for one.
    if (Cpu == 0 || Target.State != Run::WaitForSipi) {
      return;
    }
    Target.Vector = Vector;
    Target.State = Run::Running;
    if (!Target.Thread.joinable()) {
      Target.Thread = std::thread([this, Cpu] { ThreadMain(Cpu); });
    }
  };
}

ApplicationProcessors::~ApplicationProcessors() {
  {
    std::lock_guard<std::mutex> Lock(Mutex_);
    Shutdown_ = true;
  }
  Turned_.notify_all();
  for (auto &Each : Aps_) {
    if (Each->Thread.joinable()) {
      Each->Thread.join();
    }
  }
  Cpus_.OnInit = nullptr;
  Cpus_.OnStartup = nullptr;
  Vm_.OnPause = PreviousOnPause_;
  Vm_.OnHalt = PreviousOnHalt_;
}

void ApplicationProcessors::OnPause() {
  const uint32_t Cpu = Cpus_.Current();
  if (Cpu != 0) {
    Yield(Cpu);
    return;
  }
  if (PreviousOnPause_) {
    PreviousOnPause_();
  }
  RunOthers();
}

void ApplicationProcessors::OnHalt() {
  const uint32_t Cpu = Cpus_.Current();
  if (Cpu == 0) {
    // The boot processor's halt: the APs have their turn first, then the
    // halt is the boot processor's own.
    RunOthers();
    if (PreviousOnHalt_) {
      PreviousOnHalt_();
    }
    return;
  }
  Aps_[Cpu]->State = Run::Halted;
  for (;;) {
    Yield(Cpu);
  }
}

void ApplicationProcessors::RunOthers() {
  if (Running_) {
    return;
  }
  Running_ = true;
  for (uint32_t Cpu = 1; Cpu < Aps_.size(); Cpu++) {
    Ap &Each = *Aps_[Cpu];
    if (!Each.Thread.joinable() || (Each.State != Run::Running && !Each.InitPending)) {
      continue;
    }
    std::unique_lock<std::mutex> Lock(Mutex_);
    Cpus_.Switch(Cpu);
    Turn_ = Cpu;
    Turned_.notify_all();
    Turned_.wait(Lock, [this] { return Turn_ == 0; });
  }
  Running_ = false;
}

void ApplicationProcessors::Yield(uint32_t Cpu) {
  {
    std::unique_lock<std::mutex> Lock(Mutex_);
    Cpus_.Switch(0);
    Turn_ = 0;
    Turned_.notify_all();
    Turned_.wait(Lock, [this, Cpu] { return Turn_ == Cpu || Shutdown_; });
  }
  Ap &Self = *Aps_[Cpu];
  // A reset takes effect at this instruction boundary.
  if (Shutdown_ || Self.InitPending) {
    std::longjmp(Self.Reset, 1);
  }
}

void ApplicationProcessors::ThreadMain(uint32_t Cpu) {
  Ap &Self = *Aps_[Cpu];
  {
    std::unique_lock<std::mutex> Lock(Mutex_);
    Turned_.wait(Lock, [this, Cpu] { return Turn_ == Cpu || Shutdown_; });
  }
  // Every reset comes back here.
  setjmp(Self.Reset);
  for (;;) {
    if (Shutdown_) {
      return;
    }
    Self.InitPending = false;
    if (Self.State == Run::Running) {
      StartPath(Cpu);
      // The start-up code loops on itself when the procedure returns.
      Self.State = Run::Halted;
    }
    std::unique_lock<std::mutex> Lock(Mutex_);
    Cpus_.Switch(0);
    Turn_ = 0;
    Turned_.notify_all();
    Turned_.wait(Lock, [this, Cpu] { return Turn_ == Cpu || Shutdown_; });
  }
}

// The long-mode part of the start-up code, through the exchange record.
void ApplicationProcessors::StartPath(uint32_t Cpu) {
  Starts[Cpu]++;
  const uint64_t Page = static_cast<uint64_t>(Aps_[Cpu]->Vector) << 12;
  const uint64_t Record = Page + kExchangeOffset;
  uint64_t Index = 0;
  uint64_t StackTop = 0;
  // What the real-mode part leaves: the BSP's descriptor tables and page
  // tables, paging on in long mode.
  Vm_.GdtLimit = Field<uint16_t>(Record, 0x20);
  Vm_.GdtBase = Field<uint64_t>(Record, 0x22);
  Vm_.IdtLimit = Field<uint16_t>(Record, 0x2A);
  Vm_.IdtBase = Field<uint64_t>(Record, 0x2C);
  Vm_.ControlRegisters[3] = Field<uint64_t>(Record, 0x64) & 0xFFFFFFFF;
  Vm_.ControlRegisters[4] |= 0x20;
  Vm_.ControlRegisters[0] |= 0x80000003;
  const uint32_t Limit = Field<uint32_t>(Record, 0x14);
  if (Field<uint64_t>(Record, 0x6C) == 1) {
    // The start lock: held by another processor, this one waits its turn.
    while (Field<uint32_t>(Record, 0x00) == 0xFF) {
      Yield(Cpu);
    }
    SetField<uint32_t>(Record, 0x00, 0xFF);
    Index = Field<uint32_t>(Record, 0x44) + 1;
    SetField<uint32_t>(Record, 0x44, static_cast<uint32_t>(Index));
    SetField<uint32_t>(Record, 0x00, 0);
    if (Limit != 0 && Index >= Limit) {
      return;  // beyond the limit: parked before touching memory
    }
    StackTop = Field<uint64_t>(Record, 0x08) + (Index + 1) * Field<uint32_t>(Record, 0x10);
  } else {
    auto Leaf0 = Vm_.Cpuid(0, 0);
    auto LeafB = Vm_.Cpuid(0xB, 0);
    uint32_t Id = Leaf0[0] >= 0xB && (LeafB[1] & 0xFFFF) != 0 ? LeafB[3] : Vm_.Cpuid(1, 0)[1] >> 24;
    const uint64_t Table = Field<uint64_t>(Record, 0x74);
    for (Index = 0; Index < Limit && Field<uint32_t>(Table, 20 * Index) != Id; Index++) {
    }
    if (Index == Limit) {
      return;
    }
    StackTop = Field<uint64_t>(Table, 20 * Index + 12);
  }
  SetField<uint64_t>(StackTop, -8, Bist[Cpu]);  // push rbp: the BIST
  SetField<uint64_t>(StackTop, -16, 0);         // push 0
  reinterpret_cast<FpuInit>(Field<uint64_t>(Record, 0x84))();
  reinterpret_cast<ApProcedure>(Field<uint64_t>(Record, 0x18))(reinterpret_cast<AP_STARTUP_EXCHANGE *>(Record),
                                                                Index);
}

}  // namespace host
