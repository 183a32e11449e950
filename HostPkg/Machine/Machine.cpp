// The machine model's port bus, MMIO map and processor state.
#include <HostMachine.h>

#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace host {
namespace {

// Simulates the processor and the buses that hosted code runs on. Ops_ is a table of callbacks
// whose context is the machine, and they come back to its members through this function. Port,
// MMIO and MSR accesses look for the newest matching range and run its handler; an access that
// nothing claims is normally recorded as a fault and answered with a default, and the run goes on.
// Ops_ and the debug port's handler hold the machine's address, so the object must not move while
// they are in use.
Machine &Self(void *Context) { return *static_cast<Machine *>(Context); }

std::string Hex(uint64_t Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace

Machine::Machine() {
  Ops_.Context = this;
  Ops_.IoRead = [](void *C, uint16_t Port, uint8_t Width) { return Self(C).IoRead(Port, Width); };
  Ops_.IoWrite = [](void *C, uint16_t Port, uint8_t Width, uint32_t Value) { Self(C).IoWrite(Port, Width, Value); };
  Ops_.IoWriteFifo = [](void *C, uint16_t Port, uint8_t Width, uint64_t Count, const void *Buffer) {
    Self(C).IoWriteFifo(Port, Width, Count, static_cast<const uint8_t *>(Buffer));
  };
  Ops_.MmioRead = [](void *C, uint64_t Address, uint8_t Width) { return Self(C).MmioReadAt(Address, Width); };
  Ops_.MmioWrite = [](void *C, uint64_t Address, uint8_t Width, uint64_t Value) {
    Self(C).MmioWriteAt(Address, Width, Value);
  };
  // Tells whether a device covers the whole access, without running its handler or recording a
  // fault.
  Ops_.MmioClaimed = [](void *C, uint64_t Address, uint8_t Width) {
    return Self(C).FindMmio(Address, Width) != nullptr;
  };
  Ops_.Cpuid = [](void *C, uint32_t Leaf, uint32_t SubLeaf, uint32_t Registers[4]) {
    auto Result = Self(C).Cpuid(Leaf, SubLeaf);
    std::memcpy(Registers, Result.data(), sizeof(uint32_t) * 4);
  };
  Ops_.ReadMsr = [](void *C, uint32_t Index) -> uint64_t {
    auto &M = Self(C);
    if (const MsrRange *Range = M.FindMsr(Index)) {
      // Copied before the call, because a handler that maps or unmaps MSRs can move or destroy the
      // vector entry Range points to.
      MsrRead Read = Range->Read;
      return Read(Index);
    }
    auto It = M.Msrs.find(Index);
    if (It == M.Msrs.end()) {
      M.Fault("read of unknown MSR " + Hex(Index));
      return 0;
    }
    return It->second;
  };
  Ops_.WriteMsr = [](void *C, uint32_t Index, uint64_t Value) {
    auto &M = Self(C);
    if (const MsrRange *Range = M.FindMsr(Index)) {
      MsrWrite Write = Range->Write;
      Write(Index, Value);
      return;
    }
    // A guest write can change a plain MSR but not create one: the index must already be in the
    // table.
    if (M.Msrs.find(Index) == M.Msrs.end()) {
      M.Fault("write of unknown MSR " + Hex(Index));
      return;
    }
    M.Msrs[Index] = Value;
  };
  Ops_.ReadCr = [](void *C, uint8_t Number) -> uint64_t {
    auto &M = Self(C);
    // Only CR0, CR2, CR3 and CR4 are modelled. Any other number, CR8 included, is a fault and
    // reads as 0.
    if (Number == 1 || Number > 4) {
      M.Fault("read of CR" + std::to_string(Number));
      return 0;
    }
    return M.ControlRegisters[Number];
  };
  Ops_.WriteCr = [](void *C, uint8_t Number, uint64_t Value) {
    auto &M = Self(C);
    if (Number == 1 || Number > 4) {
      M.Fault("write of CR" + std::to_string(Number));
      return;
    }
    M.ControlRegisters[Number] = Value;
  };
  // 'I' selects the IDT registers; any other letter means the GDT.
  Ops_.ReadDescriptor = [](void *C, char Which, uint16_t *Limit, uint64_t *Base) {
    auto &M = Self(C);
    *Limit = Which == 'I' ? M.IdtLimit : M.GdtLimit;
    *Base = Which == 'I' ? M.IdtBase : M.GdtBase;
  };
  Ops_.WriteDescriptor = [](void *C, char Which, uint16_t Limit, uint64_t Base) {
    auto &M = Self(C);
    (Which == 'I' ? M.IdtLimit : M.GdtLimit) = Limit;
    (Which == 'I' ? M.IdtBase : M.GdtBase) = Base;
  };
  Ops_.GetInterruptFlag = [](void *C) { return Self(C).InterruptFlag; };
  Ops_.SetInterruptFlag = [](void *C, bool Enabled) { Self(C).InterruptFlag = Enabled; };
  // The counter moves by one for each read and not with real time, so a loop that waits 1000 ticks
  // ends after about 1000 reads.
  Ops_.ReadTsc = [](void *C) { return Self(C).Tsc++; };
  Ops_.CacheOperation = [](void *C, char Operation) { Self(C).CacheOperations.push_back(Operation); };
  Ops_.Halt = [](void *C) {
    auto &M = Self(C);
    // Counted before the hook runs, so the hook already sees its own halt in the count. With no
    // hook the halt returns at once.
    M.Halts++;
    if (M.OnHalt) {
      M.OnHalt();
    }
  };
  Ops_.Pause = [](void *C) {
    auto &M = Self(C);
    if (M.OnPause) {
      M.OnPause();
    }
  };
  Ops_.Breakpoint = [](void *C) {
    auto &M = Self(C);
    M.Breakpoints++;
    if (M.OnBreakpoint) {
      M.OnBreakpoint();
    }
  };
  Ops_.WaitForDebugger = [](void *C) {
    auto &M = Self(C);
    M.DebuggerWaits++;
    if (M.OnWaitForDebugger) {
      M.OnWaitForDebugger();
    }
  };
  // A hook that takes the jump must not return: if it does, the fault below is recorded just as it
  // is with no hook set.
  Ops_.WakingVector = [](void *C, uint64_t Vector, uint8_t Mode) {
    auto &M = Self(C);
    if (M.OnWakingVector) {
      M.OnWakingVector(Vector, Mode);
    }
    char Line[96];
    std::snprintf(Line, sizeof Line, "a jump to the %u-bit waking vector 0x%llX with no one to take it", Mode,
                  static_cast<unsigned long long>(Vector));
    M.Fault(Line);
  };

  Ops_.MemoryRead = [](void *C, uint64_t Address, void *Buffer, uint64_t Length) {
    return Self(C).MemoryRead(Address, Buffer, Length);
  };
  Ops_.MemoryWrite = [](void *C, uint64_t Address, const void *Buffer, uint64_t Length) {
    return Self(C).MemoryWrite(Address, Buffer, Length);
  };

  // The debug console: every byte is kept, and echoed when asked; a string
  // write's bytes in one piece.
  MapPorts(
      kDebugPort, 1, [](uint16_t, uint8_t) -> uint32_t { return 0xE9; },
      [this](uint16_t, uint8_t Width, uint32_t Value) {
        for (uint8_t Index = 0; Index < Width; Index++) {
          char Byte = static_cast<char>(Value >> (8 * Index));
          DebugOutput_.push_back(Byte);
          if (DebugEcho_ != nullptr) {
            std::fputc(Byte, DebugEcho_);
          }
        }
      },
      [this](uint16_t, uint8_t Width, uint64_t Count, const uint8_t *Bytes) {
        DebugOutput_.append(reinterpret_cast<const char *>(Bytes), Count * Width);
        if (DebugEcho_ != nullptr) {
          std::fwrite(Bytes, Width, Count, DebugEcho_);
        }
      });

  // A plain 64-bit processor of the model's own: long mode with paging on.
  ControlRegisters[0] = 0x80000011;  // PG, ET, PE
  ControlRegisters[4] = 0x00000620;  // PAE, OSFXSR, OSXMMEXCPT
  static const char kVendor[] = "HostModelCPU";
  uint32_t Vendor[3];
  std::memcpy(Vendor, kVendor, 12);
  // The table holds EAX, EBX, ECX, EDX, but CPUID spells the vendor text in the order EBX, EDX,
  // ECX, hence index 2 before index 1.
  CpuidTable[{0, 0}] = {0x0000000D, Vendor[0], Vendor[2], Vendor[1]};
  CpuidTable[{1, 0}] = {0x000306A9, 0x00010800, 0x80200000, 0x078BFBFF};
  CpuidTable[{0x80000000, 0}] = {0x80000008, 0, 0, 0};
  CpuidTable[{0x80000001, 0}] = {0, 0, 0x00000001, 0x20100800};
  CpuidTable[{0x80000008, 0}] = {0x00003028, 0, 0, 0};
  Msrs[0x1B] = 0xFEE00900;  // IA32_APIC_BASE: enabled, boot processor
}

// Only records the text. Callers still have to return a value of their own or drop the access.
void Machine::Fault(std::string Text) { Faults_.push_back(std::move(Text)); }

void Machine::UnclaimedPort(uint16_t Port, std::string Access) {
  if (!QuietPorts) {
    Fault(std::move(Access));
    return;
  }
  // The insert is evaluated first, so a port counts as noted even while there is no echo stream,
  // and giving a stream later does not report it afresh.
  if (QuietlyNoted_.insert(Port).second && DebugEcho_ != nullptr) {
    std::fprintf(DebugEcho_, "hostvm: no device at port %s (%s; further accesses not shown)\n", Hex(Port).c_str(),
                 Access.c_str());
  }
}

// Ranges may overlap, since lookups start from the back. WriteFifo may be empty; string writes are
// then handed to Write item by item.
void Machine::MapPorts(uint16_t First, uint16_t Count, PortRead Read, PortWrite Write, PortWriteFifo WriteFifo) {
  Ports_.push_back({First, Count, std::move(Read), std::move(Write), std::move(WriteFifo)});
}

void Machine::MapMmio(uint64_t Base, uint64_t Size, MmioRead Read, MmioWrite Write) {
  Mmio_.push_back({Base, Size, std::move(Read), std::move(Write)});
}

void Machine::MapMsrs(uint32_t First, uint32_t Count, MsrRead Read, MsrWrite Write) {
  MsrRanges_.push_back({First, Count, std::move(Read), std::move(Write)});
}

// Removes every range with exactly these bounds, including an older one underneath. A range cannot
// be unmapped in part; ports and MMIO follow the same rule.
void Machine::UnmapMsrs(uint32_t First, uint32_t Count) {
  std::erase_if(MsrRanges_, [&](const MsrRange &Range) { return Range.First == First && Range.Count == Count; });
}

const Machine::MsrRange *Machine::FindMsr(uint32_t Index) const {
  for (auto It = MsrRanges_.rbegin(); It != MsrRanges_.rend(); ++It) {
    // The first test keeps the subtraction from wrapping, and comparing the offset avoids First +
    // Count, which would overflow for a range that ends at 0xFFFFFFFF.
    if (Index >= It->First && Index - It->First < It->Count) {
      return &*It;
    }
  }
  return nullptr;
}

void Machine::UnmapPorts(uint16_t First, uint16_t Count) {
  std::erase_if(Ports_, [&](const PortRange &Range) { return Range.First == First && Range.Count == Count; });
}

void Machine::UnmapMmio(uint64_t Base, uint64_t Size) {
  std::erase_if(Mmio_, [&](const MmioRange &Range) { return Range.Base == Base && Range.Size == Size; });
}

// The newest mapping wins, so a test can put a device over a default one.
const Machine::PortRange *Machine::FindPort(uint16_t Port, uint8_t Width) const {
  for (auto It = Ports_.rbegin(); It != Ports_.rend(); ++It) {
    // The whole access has to fit. One that straddles two ranges matches neither, and the search
    // goes on to an older range that may cover it. The sum is wider than 16 bits, so port 0xFFFF
    // with width 2 ends at 0x10001 and does not wrap to 1.
    if (Port >= It->First && static_cast<uint32_t>(Port) + Width <= static_cast<uint32_t>(It->First) + It->Count) {
      return &*It;
    }
  }
  return nullptr;
}

const Machine::MmioRange *Machine::FindMmio(uint64_t Address, uint8_t Width) const {
  for (auto It = Mmio_.rbegin(); It != Mmio_.rend(); ++It) {
    // Offsets are compared because Base + Size would wrap to 0 for a range that ends at the top of
    // the address space. With size 0x10, width 4 fits at offset 0x0C (12 + 4 = 16) but not at
    // 0x0D.
    if (Address >= It->Base && Address - It->Base + Width <= It->Size) {
      return &*It;
    }
  }
  return nullptr;
}

uint32_t Machine::IoRead(uint16_t Port, uint8_t Width) {
  if (const PortRange *Range = FindPort(Port, Width)) {
    // A copy: the device may remap ranges while it runs.
    PortRead Read = Range->Read;
    return Read(Port, Width);
  }
  UnclaimedPort(Port, "read of unknown port " + Hex(Port) + " width " + std::to_string(Width));
  // A port without a device reads as all ones in the access width.
  return Width == 1 ? 0xFF : Width == 2 ? 0xFFFF : 0xFFFFFFFF;
}

void Machine::IoWrite(uint16_t Port, uint8_t Width, uint32_t Value) {
  if (const PortRange *Range = FindPort(Port, Width)) {
    PortWrite Write = Range->Write;
    Write(Port, Width, Value);
    return;
  }
  UnclaimedPort(Port, "write of unknown port " + Hex(Port) + " width " + std::to_string(Width) + " value " + Hex(Value));
}

// Sends Count items of Width bytes each to one port. A device with a string handler gets the whole
// buffer in one call; otherwise the items are passed on in order, one write each.
void Machine::IoWriteFifo(uint16_t Port, uint8_t Width, uint64_t Count, const uint8_t *Bytes) {
  const auto Value = [&](uint64_t Index) {
    uint32_t Result = 0;
    for (uint8_t Shift = 0; Shift < Width; Shift++) {
      // Items are little-endian whatever the host's order: the bytes 34 12 at width 2 give 0x1234.
      Result |= static_cast<uint32_t>(Bytes[Index * Width + Shift]) << (8 * Shift);
    }
    return Result;
  };
  const PortRange *Range = FindPort(Port, Width);
  if (Range == nullptr) {
    // With no device, each item takes the ordinary write path, so it is reported as a single write
    // would be.
    for (uint64_t Index = 0; Index < Count; Index++) {
      IoWrite(Port, Width, Value(Index));
    }
    return;
  }
  if (Range->WriteFifo) {
    PortWriteFifo WriteFifo = Range->WriteFifo;
    WriteFifo(Port, Width, Count, Bytes);
    return;
  }
  // One copy serves the whole string: if the handler remaps the port halfway, the remaining items
  // still go to the handler found at the start.
  PortWrite Write = Range->Write;
  for (uint64_t Index = 0; Index < Count; Index++) {
    Write(Port, Width, Value(Index));
  }
}

uint64_t Machine::MmioReadAt(uint64_t Address, uint8_t Width) {
  if (const MmioRange *Range = FindMmio(Address, Width)) {
    MmioRead Read = Range->Read;
    return Read(Address, Width);
  }
  Fault("read of unmapped MMIO " + Hex(Address) + " width " + std::to_string(Width));
  // All ones cut to the access width: width 2 shifts by 48 and leaves 0xFFFF. Width must be 1 to
  // 8, since a shift by 64 is undefined.
  return ~0ULL >> (64 - 8 * Width);
}

void Machine::MmioWriteAt(uint64_t Address, uint8_t Width, uint64_t Value) {
  if (const MmioRange *Range = FindMmio(Address, Width)) {
    MmioWrite Write = Range->Write;
    Write(Address, Width, Value);
    return;
  }
  Fault("write of unmapped MMIO " + Hex(Address) + " width " + std::to_string(Width) + " value " + Hex(Value));
}

// The sub-leaf counts only for leaves listed in LeavesWithSubleaves. For the others it is taken as
// 0, so their entries must be stored under sub-leaf 0. An unknown leaf gives four zeros and no
// fault.
std::array<uint32_t, 4> Machine::Cpuid(uint32_t Leaf, uint32_t SubLeaf) const {
  bool HasSubleaves = false;
  for (uint32_t L : LeavesWithSubleaves) {
    HasSubleaves |= L == Leaf;
  }
  auto It = CpuidTable.find({Leaf, HasSubleaves ? SubLeaf : 0});
  if (It == CpuidTable.end()) {
    return {0, 0, 0, 0};
  }
  return It->second;
}

}  // namespace host

namespace host {

// The kernel copies for the process itself, so that an address without
// memory is an error code and never a fault.
bool Machine::MemoryRead(uint64_t Address, void *Buffer, uint64_t Length) {
  if (Length == 0) {
    return true;
  }
  // Refuses a range that wraps: 0xFFFFFFFFFFFFF000 plus 0x2000 is 0x1000, which is below the
  // start.
  if (Address + Length < Address) {
    return false;
  }
  iovec Local = {Buffer, static_cast<size_t>(Length)};
  iovec Remote = {reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), static_cast<size_t>(Length)};
  // A short count fails just as -1 does, so the buffer's contents must not be relied on after
  // false.
  return process_vm_readv(getpid(), &Local, 1, &Remote, 1, 0) == static_cast<ssize_t>(Length);
}

bool Machine::MemoryWrite(uint64_t Address, const void *Buffer, uint64_t Length) {
  if (Length == 0) {
    return true;
  }
  // WritableMemory has to approve the range before anything is copied. While it is unset, every
  // write fails except one of length 0, which has already succeeded above.
  if (Address + Length < Address || !WritableMemory || !WritableMemory(Address, Length)) {
    return false;
  }
  iovec Local = {const_cast<void *>(Buffer), static_cast<size_t>(Length)};
  iovec Remote = {reinterpret_cast<void *>(static_cast<uintptr_t>(Address)), static_cast<size_t>(Length)};
  return process_vm_writev(getpid(), &Local, 1, &Remote, 1, 0) == static_cast<ssize_t>(Length);
}

}  // namespace host
