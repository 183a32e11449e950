// The fault handler that lets PE32+ images on the host use ports: in user
// mode IN, OUT, INS, OUTS, CLI, STI and HLT raise a general-protection fault,
// which arrives as SIGSEGV. When the faulting instruction lies in a loaded
// PE32+ image, the handler decodes it, performs it on that image's machine
// model and resumes after it. The same goes for a load or store whose page
// fault falls on MMIO a device of the model claims (the PCI Express window,
// for one): it reaches the device. Any other fault of an image's own code (a bad
// pointer, an undefined instruction, a breakpoint, a division by zero) is a
// machine exception of that image: reported with the image's name, the
// offset of the instruction, the exception and the address, and the run ends
// with its own status. Faults outside the images go to the handler that was
// installed before (the sanitizers' report) or to the default crash.
#include "LoaderInternal.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace host::detail {
namespace {

struct TrappedRange {
  std::atomic<uintptr_t> Base{0};
  std::atomic<size_t> Size{0};
  std::atomic<const HOST_MACHINE_OPS *> Ops{nullptr};
  // The image's name for exception reports; written before the image runs.
  char Name[96] = {};
};

// The signals of faults in code, each with the handler it had before.
constexpr int kFaultSignals[] = {SIGSEGV, SIGILL, SIGTRAP, SIGFPE, SIGBUS};
constexpr int kFaultSignalCount = sizeof(kFaultSignals) / sizeof(kFaultSignals[0]);

// A fixed table: the handler reads it without locks, loads write it under
// mTableLock.
constexpr int kSlots = 1024;
TrappedRange mRanges[kSlots];
// Slots at and above this one were never used; the handler looks below it.
std::atomic<int> mSlotsInUse{0};
std::mutex mTableLock;
struct sigaction mPrevious[kFaultSignalCount];

// The slot of the image that holds Address, or null.
TrappedRange *FindRange(uintptr_t Address) {
  int Used = mSlotsInUse.load(std::memory_order_acquire);
  for (int Slot = 0; Slot < Used; Slot++) {
    TrappedRange &Range = mRanges[Slot];
    uintptr_t Base = Range.Base.load(std::memory_order_acquire);
    size_t Size = Range.Size.load(std::memory_order_acquire);
    if (Base != 0 && Address >= Base && Address - Base < Size) {
      return &Range;
    }
  }
  return nullptr;
}

// Text for the fault handler, which may not allocate: appended to a fixed
// buffer.
struct Line {
  char Text[256];
  size_t Used = 0;
  void Add(const char *Part) {
    while (*Part != 0 && Used < sizeof Text) {
      Text[Used++] = *Part++;
    }
  }
  void Hex(uint64_t Value) {
    char Digits[19] = {'0', 'x'};
    int Count = 0;
    char Reversed[16];
    do {
      Reversed[Count++] = "0123456789ABCDEF"[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    for (int Index = 0; Index < Count; Index++) {
      Digits[2 + Index] = Reversed[Count - 1 - Index];
    }
    Digits[2 + Count] = 0;
    Add(Digits);
  }
};

// The exception a fault stands for, as the processor would name it.
const char *ExceptionName(int Signal, int Code) {
  switch (Signal) {
    case SIGSEGV:
      return Code == SI_KERNEL ? "general protection fault (#GP)" : "page fault (#PF)";
    case SIGILL:
      return "invalid opcode (#UD)";
    case SIGTRAP:
      return "breakpoint (#BP)";
    case SIGFPE:
      return "divide error (#DE)";
    default:
      return "alignment check or bus error (#AC)";
  }
}

// Reports a fault of an image's own code and ends the run, as a machine
// shows an exception and stops.
[[noreturn]] void MachineException(int Signal, siginfo_t *Info, greg_t *Registers, TrappedRange &Range) {
  uintptr_t Rip = static_cast<uintptr_t>(Registers[REG_RIP]);
  uintptr_t Base = Range.Base.load(std::memory_order_acquire);
  // A breakpoint trap stops after its instruction.
  if (Signal == SIGTRAP && Info->si_code == SI_KERNEL && Rip > Base) {
    Rip--;
  }
  Line Report;
  Report.Add("hostvm: machine exception in ");
  Report.Add(Range.Name[0] != 0 ? Range.Name : "a PE32+ image");
  Report.Add(" at offset ");
  Report.Hex(Rip - Base);
  Report.Add(": ");
  Report.Add(ExceptionName(Signal, Info->si_code));
  if (Signal == SIGSEGV || Signal == SIGBUS) {
    // A general-protection fault gives no address (a non-canonical one, or
    // a privileged instruction).
    if (Info->si_code != SI_KERNEL) {
      Report.Add(" at address ");
      Report.Hex(reinterpret_cast<uintptr_t>(Info->si_addr));
    }
  } else {
    Report.Add(" at address ");
    Report.Hex(Rip);
  }
  Report.Add("\n");
  EndWithMachineException(Report.Text, Report.Used);
}

// The general registers in the order instructions number them.
constexpr int kNumberedRegisters[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                        REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

uint64_t LowBytes(uint64_t Value, uint8_t Width) { return Width == 8 ? Value : Value & ((1ULL << (8 * Width)) - 1); }

// Register Number's low Width bytes; without a REX prefix the byte registers
// 4-7 are AH, CH, DH and BH.
uint64_t ReadRegister(const greg_t *Registers, unsigned Number, uint8_t Width, bool Rex) {
  if (Width == 1 && !Rex && Number >= 4 && Number < 8) {
    return (static_cast<uint64_t>(Registers[kNumberedRegisters[Number - 4]]) >> 8) & 0xFF;
  }
  return LowBytes(static_cast<uint64_t>(Registers[kNumberedRegisters[Number]]), Width);
}

// Writes Width bytes of Value into register Number as the processor does: a
// byte or a word keeps the register's other bits, a doubleword clears the
// upper half.
void WriteRegister(greg_t *Registers, unsigned Number, uint8_t Width, bool Rex, uint64_t Value) {
  if (Width == 1 && !Rex && Number >= 4 && Number < 8) {
    greg_t &High = Registers[kNumberedRegisters[Number - 4]];
    High = static_cast<greg_t>((static_cast<uint64_t>(High) & ~0xFF00ULL) | (Value & 0xFF) << 8);
    return;
  }
  greg_t &Register = Registers[kNumberedRegisters[Number]];
  uint64_t Kept = Width >= 4 ? 0 : static_cast<uint64_t>(Register) & ~LowBytes(~0ULL, Width);
  Register = static_cast<greg_t>(Kept | LowBytes(Value, Width));
}

uint32_t Truncate(uint64_t Value, uint8_t Width) {
  return Width == 4 ? static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value & ((1u << (8 * Width)) - 1));
}

// INS and OUTS, with or without REP, in either direction.
void StringIo(const HOST_MACHINE_OPS &Ops, greg_t *Registers, bool In, uint8_t Width, bool Repeat) {
  uint16_t Port = static_cast<uint16_t>(Registers[REG_RDX]);
  bool Down = (Registers[REG_EFL] & 0x400) != 0;
  int64_t Step = Down ? -static_cast<int64_t>(Width) : Width;
  uint64_t Count = Repeat ? static_cast<uint64_t>(Registers[REG_RCX]) : 1;
  for (; Count != 0; Count--) {
    if (In) {
      uint32_t Value = Ops.IoRead(Ops.Context, Port, Width);
      std::memcpy(reinterpret_cast<void *>(Registers[REG_RDI]), &Value, Width);
      Registers[REG_RDI] += Step;
    } else {
      uint32_t Value = 0;
      std::memcpy(&Value, reinterpret_cast<const void *>(Registers[REG_RSI]), Width);
      Ops.IoWrite(Ops.Context, Port, Width, Value);
      Registers[REG_RSI] += Step;
    }
    if (Repeat) {
      Registers[REG_RCX]--;
    }
  }
}

// The instruction at RIP, read byte by byte no further than the end of its
// image and the longest instruction there is.
class Instruction {
 public:
  Instruction(const greg_t *Registers, uintptr_t End)
      : Code_(reinterpret_cast<const uint8_t *>(Registers[REG_RIP])),
        Available_(End - reinterpret_cast<uintptr_t>(Code_)) {}

  bool Next(uint8_t *Byte) {
    if (Length_ >= Available_ || Length_ >= 15) {
      return false;
    }
    *Byte = Code_[Length_++];
    return true;
  }
  // Reads the prefixes and the opcode byte after them.
  bool Opcode(uint8_t *Opcode) {
    for (;;) {
      if (!Next(Opcode)) {
        return false;
      }
      if (*Opcode == 0x66) {
        OperandSize = true;
      } else if (*Opcode == 0xF3) {
        Repeat = true;
      } else if (*Opcode == 0x2E || *Opcode == 0x3E || *Opcode == 0x26 || *Opcode == 0x36) {
        // Segment overrides other than FS and GS mean nothing in 64-bit mode.
      } else if ((*Opcode & 0xF0) == 0x40) {
        // REX comes last, just before the opcode.
        Rex = *Opcode;
        return Next(Opcode);
      } else {
        return true;
      }
    }
  }
  size_t Length() const { return Length_; }

  bool OperandSize = false;
  bool Repeat = false;
  uint8_t Rex = 0;

 private:
  const uint8_t *Code_;
  size_t Available_;
  size_t Length_ = 0;
};

// Decodes and performs the instruction at RIP; returns false for anything it
// does not know, which is then left to crash.
bool Emulate(const HOST_MACHINE_OPS &Ops, greg_t *Registers, uintptr_t End) {
  // REX changes nothing for these instructions.
  Instruction Code(Registers, End);
  uint8_t Opcode;
  if (!Code.Opcode(&Opcode)) {
    return false;
  }
  uint8_t Wide = Code.OperandSize ? 2 : 4;
  uint8_t Width = (Opcode & 1) != 0 ? Wide : 1;
  uint8_t Immediate = 0;
  switch (Opcode) {
    case 0xE4:
    case 0xE5:
    case 0xE6:
    case 0xE7:
      if (!Code.Next(&Immediate)) {
        return false;
      }
      break;
    default:
      break;
  }
  uint16_t DxPort = static_cast<uint16_t>(Registers[REG_RDX]);
  switch (Opcode) {
    case 0xE4:
    case 0xE5:
      WriteRegister(Registers, 0, Width, false, Ops.IoRead(Ops.Context, Immediate, Width));
      break;
    case 0xEC:
    case 0xED:
      WriteRegister(Registers, 0, Width, false, Ops.IoRead(Ops.Context, DxPort, Width));
      break;
    case 0xE6:
    case 0xE7:
      Ops.IoWrite(Ops.Context, Immediate, Width, Truncate(static_cast<uint64_t>(Registers[REG_RAX]), Width));
      break;
    case 0xEE:
    case 0xEF:
      Ops.IoWrite(Ops.Context, DxPort, Width, Truncate(static_cast<uint64_t>(Registers[REG_RAX]), Width));
      break;
    case 0x6C:
    case 0x6D:
      StringIo(Ops, Registers, true, Width, Code.Repeat);
      break;
    case 0x6E:
    case 0x6F:
      StringIo(Ops, Registers, false, Width, Code.Repeat);
      break;
    case 0xFA:
      Ops.SetInterruptFlag(Ops.Context, false);
      break;
    case 0xFB:
      Ops.SetInterruptFlag(Ops.Context, true);
      break;
    case 0xF4:
      Ops.Halt(Ops.Context);
      break;
    default:
      return false;
  }
  Registers[REG_RIP] += static_cast<greg_t>(Code.Length());
  return true;
}

// Performs on the device the load or store at RIP whose page fault fell on
// Address, when a device claims it: the MOV forms compilers make of volatile
// accesses (88, 89, 8A, 8B, C6, C7, and MOVZX 0F B6 and 0F B7), from or to
// any register, through any memory operand. The processor reports the first
// byte the access touched, so only an aligned access is taken (one that
// crosses into a page from the one before is not MMIO of ours). False for
// anything else, which is then a machine exception.
bool EmulateMmio(const HOST_MACHINE_OPS &Ops, greg_t *Registers, uintptr_t End, uint64_t Address) {
  if (Ops.MmioClaimed == nullptr) {
    return false;
  }
  Instruction Code(Registers, End);
  uint8_t Opcode;
  if (!Code.Opcode(&Opcode)) {
    return false;
  }
  const uint8_t Rex = Code.Rex;
  const uint8_t Wide = (Rex & 0x08) != 0 ? 8 : Code.OperandSize ? 2 : 4;
  enum Kind { kLoad, kStore, kStoreImmediate };
  struct {
    Kind What;
    uint8_t Width;          // of the memory access
    uint8_t RegisterWidth;  // of a load's destination
  } Form;
  switch (Opcode) {
    case 0x8A: Form = {kLoad, 1, 1}; break;
    case 0x8B: Form = {kLoad, Wide, Wide}; break;
    case 0x88: Form = {kStore, 1, 0}; break;
    case 0x89: Form = {kStore, Wide, 0}; break;
    case 0xC6: Form = {kStoreImmediate, 1, 0}; break;
    case 0xC7: Form = {kStoreImmediate, Wide, 0}; break;
    case 0x0F:
      if (!Code.Next(&Opcode) || (Opcode != 0xB6 && Opcode != 0xB7)) {
        return false;
      }
      Form = {kLoad, static_cast<uint8_t>(Opcode == 0xB6 ? 1 : 2), Wide};
      break;
    default:
      return false;
  }
  const uint8_t Width = Form.Width;
  uint8_t ModRm;
  if (!Code.Next(&ModRm)) {
    return false;
  }
  const unsigned Mod = ModRm >> 6, Field = (ModRm >> 3) & 7, Rm = ModRm & 7;
  // A register operand touches no memory; C6 and C7 are moves only as /0.
  if (Mod == 3 || (Form.What == kStoreImmediate && Field != 0)) {
    return false;
  }
  size_t Displacement = Mod == 1 ? 1 : Mod == 2 ? 4 : 0;
  if (Rm == 4) {
    uint8_t Sib;
    if (!Code.Next(&Sib)) {
      return false;
    }
    if (Mod == 0 && (Sib & 7) == 5) {
      Displacement = 4;
    }
  } else if (Mod == 0 && Rm == 5) {
    Displacement = 4;
  }
  uint8_t Byte;
  for (size_t Index = 0; Index < Displacement; Index++) {
    if (!Code.Next(&Byte)) {
      return false;
    }
  }
  uint64_t Immediate = 0;
  if (Form.What == kStoreImmediate) {
    const uint8_t Bytes = Width < 4 ? Width : 4;
    for (uint8_t Index = 0; Index < Bytes; Index++) {
      if (!Code.Next(&Byte)) {
        return false;
      }
      Immediate |= static_cast<uint64_t>(Byte) << (8 * Index);
    }
    // A quadword store's immediate is a sign-extended doubleword.
    if (Width == 8) {
      Immediate = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(Immediate)));
    }
  }
  if ((Address & (Width - 1)) != 0 || !Ops.MmioClaimed(Ops.Context, Address, Width)) {
    return false;
  }
  const unsigned Register = Field | ((Rex & 0x04) != 0 ? 8 : 0);
  switch (Form.What) {
    case kLoad:
      WriteRegister(Registers, Register, Form.RegisterWidth, Rex != 0,
                    LowBytes(Ops.MmioRead(Ops.Context, Address, Width), Width));
      break;
    case kStore:
      Ops.MmioWrite(Ops.Context, Address, Width, ReadRegister(Registers, Register, Width, Rex != 0));
      break;
    case kStoreImmediate:
      Ops.MmioWrite(Ops.Context, Address, Width, LowBytes(Immediate, Width));
      break;
  }
  Registers[REG_RIP] += static_cast<greg_t>(Code.Length());
  return true;
}

// Hands a fault on to whoever had it before; with no one, the default action
// is restored and the signal raised again, so the process ends as it would
// have without this handler.
void Chain(int Signal, siginfo_t *Info, void *Context) {
  const struct sigaction *Previous = nullptr;
  for (int Index = 0; Index < kFaultSignalCount; Index++) {
    if (kFaultSignals[Index] == Signal) {
      Previous = &mPrevious[Index];
    }
  }
  if (Previous != nullptr && (Previous->sa_flags & SA_SIGINFO) != 0 && Previous->sa_sigaction != nullptr) {
    Previous->sa_sigaction(Signal, Info, Context);
    return;
  }
  if (Previous != nullptr && Previous->sa_handler != SIG_DFL && Previous->sa_handler != SIG_IGN) {
    Previous->sa_handler(Signal);
    return;
  }
  signal(Signal, SIG_DFL);
  raise(Signal);
}

void OnFault(int Signal, siginfo_t *Info, void *Raw) {
  auto *Context = static_cast<ucontext_t *>(Raw);
  greg_t *Registers = Context->uc_mcontext.gregs;
  uintptr_t Rip = static_cast<uintptr_t>(Registers[REG_RIP]);
  TrappedRange *Range = FindRange(Rip);
  // A breakpoint trap stops after its instruction, maybe just past the end.
  if (Range == nullptr && Signal == SIGTRAP) {
    Range = FindRange(Rip - 1);
  }
  // A raised signal (kill, raise) is no fault of the code that was running.
  if (Range == nullptr || Info->si_code <= 0) {
    Chain(Signal, Info, Raw);
    return;
  }
  // A general-protection fault comes with SI_KERNEL; page faults never do.
  const HOST_MACHINE_OPS *Ops = Range->Ops.load(std::memory_order_acquire);
  const uintptr_t End = Range->Base.load(std::memory_order_acquire) + Range->Size.load(std::memory_order_acquire);
  if (Signal == SIGSEGV && Info->si_code == SI_KERNEL && Ops != nullptr && Emulate(*Ops, Registers, End)) {
    return;
  }
  if (Signal == SIGSEGV && (Info->si_code == SEGV_MAPERR || Info->si_code == SEGV_ACCERR) && Ops != nullptr &&
      EmulateMmio(*Ops, Registers, End, reinterpret_cast<uintptr_t>(Info->si_addr))) {
    return;
  }
  MachineException(Signal, Info, Registers, *Range);
}

void InstallHandler() {
  struct sigaction Action = {};
  Action.sa_sigaction = OnFault;
  // On the alternate stack when there is one (so that the sanitizers still
  // report stack overflows), and open to a nested fault in a device model.
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&Action.sa_mask);
  for (int Index = 0; Index < kFaultSignalCount; Index++) {
    sigaction(kFaultSignals[Index], &Action, &mPrevious[Index]);
  }
}

}  // namespace

int TrapPrivilegedInstructions(uintptr_t Base, size_t Size, const HOST_MACHINE_OPS *Ops) {
  // Once per process; a local static's guard, unlike std::call_once, makes
  // no system call when nothing waits for it.
  static const bool Installed = (InstallHandler(), true);
  (void)Installed;
  std::lock_guard<std::mutex> Lock(mTableLock);
  for (int Slot = 0; Slot < kSlots; Slot++) {
    TrappedRange &Range = mRanges[Slot];
    if (Range.Base.load(std::memory_order_relaxed) == 0) {
      Range.Ops.store(Ops, std::memory_order_release);
      Range.Size.store(Size, std::memory_order_release);
      Range.Base.store(Base, std::memory_order_release);
      if (Slot >= mSlotsInUse.load(std::memory_order_relaxed)) {
        mSlotsInUse.store(Slot + 1, std::memory_order_release);
      }
      return Slot;
    }
  }
  return -1;
}

void NameTrap(int Slot, const std::string &Name) {
  std::lock_guard<std::mutex> Lock(mTableLock);
  char *Out = mRanges[Slot].Name;
  size_t Length = Name.size() < sizeof mRanges[Slot].Name - 1 ? Name.size() : sizeof mRanges[Slot].Name - 1;
  std::memcpy(Out, Name.data(), Length);
  Out[Length] = 0;
}

void ReleaseTrap(int Slot) {
  std::lock_guard<std::mutex> Lock(mTableLock);
  mRanges[Slot].Name[0] = 0;
  mRanges[Slot].Base.store(0, std::memory_order_release);
  mRanges[Slot].Size.store(0, std::memory_order_release);
  mRanges[Slot].Ops.store(nullptr, std::memory_order_release);
}

}  // namespace host::detail

namespace host {

MachineCodeRange::MachineCodeRange(uintptr_t Base, size_t Size, const HOST_MACHINE_OPS *Ops, const std::string &Name)
    : Slot_(detail::TrapPrivilegedInstructions(Base, Size, Ops)) {
  if (Slot_ >= 0) {
    detail::NameTrap(Slot_, Name);
  }
}

MachineCodeRange::~MachineCodeRange() {
  if (Slot_ >= 0) {
    detail::ReleaseTrap(Slot_);
  }
}

}  // namespace host
