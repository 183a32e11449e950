// The machine's processors, their local APICs and the delivery of interrupt
// commands between them.
#include <HostProcessors.h>

#include <algorithm>
#include <string>

namespace host {
namespace {

// Models several processors on a machine that holds the live state of one at a time. The
// constructor builds a State and a LocalApic for each APIC ID and loads the first; Switch
// exchanges the live state with a parked one. The current processor's APIC is reached through an
// MMIO page in xAPIC mode or through MSRs from 0x800 in x2APIC mode, as its APIC base MSR selects.
// A write to the low interrupt command register ends in Deliver, which records the command and
// calls the INIT or startup callback for each processor addressed.
constexpr uint64_t kApicBase = 0xFEE00000;
constexpr uint32_t kApicBaseMsr = 0x1B;
constexpr uint64_t kApicBaseBsp = 1u << 8;
constexpr uint64_t kApicBaseExtd = 1u << 10;
constexpr uint64_t kApicBaseEn = 1u << 11;
constexpr uint32_t kIcrLow = 0x300, kIcrHigh = 0x310;

// The MSRs every processor of the model has, with their reset values.
void AddProcessorMsrs(std::map<uint32_t, uint64_t> &Msrs) {
  // try_emplace keeps an entry that already exists, so values put into the machine beforehand win
  // over these defaults.
  Msrs.try_emplace(0x3A, 0);       // feature control
  Msrs.try_emplace(0xFE, 0x508);   // MTRR capability: 8 variable, fixed, WC
  Msrs.try_emplace(0x2FF, 0);      // MTRR default type
  for (uint32_t Msr : {0x250u, 0x258u, 0x259u}) {
    Msrs.try_emplace(Msr, 0);
  }
  for (uint32_t Msr = 0x268; Msr <= 0x26F; Msr++) {
    Msrs.try_emplace(Msr, 0);
  }
  // Sixteen MSRs: a base and a mask for each of the eight variable ranges that the capability
  // value announces.
  for (uint32_t Msr = 0x200; Msr < 0x210; Msr++) {
    Msrs.try_emplace(Msr, 0);
  }
  Msrs.try_emplace(0xC0000080, 0x500);  // EFER: long mode on
}

bool ApIdsMulti(const std::vector<uint32_t> &ApicIds) { return ApicIds.size() > 1; }

}  // namespace

LocalApic::LocalApic(uint32_t ApicId) : Id(ApicId) {
  Registers[0x030] = 0x00050014;  // version: 6 LVT entries
  Registers[0x080] = 0;           // task priority
  Registers[0x0D0] = 0;
  Registers[0x0E0] = 0xFFFFFFFF;  // destination format
  Registers[0x0F0] = 0x000000FF;  // spurious vector, software disabled
  Registers[kIcrLow] = 0;
  Registers[kIcrHigh] = 0;
  for (uint32_t Lvt : {0x320u, 0x330u, 0x340u, 0x350u, 0x360u, 0x370u}) {
    Registers[Lvt] = 0x00010000;  // masked
  }
  Registers[0x380] = 0;
  Registers[0x390] = 0;
  Registers[0x3E0] = 0;
}

uint32_t LocalApic::Read(uint32_t Offset, bool X2Apic) {
  if (Offset == 0x020) {
    // xAPIC mode keeps the ID in the top byte, so ID 3 reads as 0x03000000; x2APIC mode returns it
    // whole.
    return X2Apic ? Id : Id << 24;
  }
  if (Offset == kIcrLow) {
    uint32_t Value = Registers[kIcrLow] & ~(1u << 12);
    // Bit 12 is the delivery status. It reads as set once after a command stored through Write and
    // clear from then on, so a polling loop sees a busy state and still ends.
    if (DeliveryPending) {
      DeliveryPending = false;
      Value |= 1u << 12;
    }
    return Value;
  }
  if (Offset == 0x390) {
    return Registers[0x380];  // no time passes for the timer
  }
  auto It = Registers.find(Offset);
  return It == Registers.end() ? 0 : It->second;
}

// Returns true only for the low command register, which tells the caller to deliver the command.
// The caller takes the destination from the high register at that moment, so software must write
// the high one first.
bool LocalApic::Write(uint32_t Offset, uint32_t Value) {
  if (Offset == 0x020 || Offset == 0x030 || Offset == 0x390) {
    return false;  // read-only here
  }
  Registers[Offset] = Value;
  if (Offset == kIcrLow) {
    DeliveryPending = true;
    return true;
  }
  return false;
}

std::vector<uint32_t> Processors::SequentialIds(uint32_t Count) {
  std::vector<uint32_t> Ids(Count);
  for (uint32_t Index = 0; Index < Count; Index++) {
    Ids[Index] = Index;
  }
  return Ids;
}

Processors::Processors(Machine &Vm, std::vector<uint32_t> ApicIds, uint32_t ReportedCount) : Vm_(Vm) {
  if (ApicIds.empty()) {
    ApicIds.push_back(0);
  }
  AddProcessorMsrs(Vm_.Msrs);
  Vm_.Msrs[kApicBaseMsr] = kApicBase | kApicBaseEn | kApicBaseBsp;
  if (std::find(Vm_.LeavesWithSubleaves.begin(), Vm_.LeavesWithSubleaves.end(), 0xBu) ==
      Vm_.LeavesWithSubleaves.end()) {
    Vm_.LeavesWithSubleaves.push_back(0xB);
  }
  State Template;
  // The MSRs and the leaf list had to be set in the machine before this, because every processor
  // starts as a copy of this template.
  Save(Template);
  for (uint32_t Index = 0; Index < ApicIds.size(); Index++) {
    const uint32_t Id = ApicIds[Index];
    State Cpu = Template;
    if (Index != 0) {
      // Only the first processor keeps the bootstrap flag that the template carries.
      Cpu.Msrs[kApicBaseMsr] = kApicBase | kApicBaseEn;
    }
    // CPUID: the 8-bit initial ID in leaf 1, the 32-bit one in leaf 0xB
    // (one thread per core, as many cores as processors).
    auto &Leaf1 = Cpu.CpuidTable[{1, 0}];
    // An ID too large for the 8-bit field is capped: 300 is stored as 0xFF, while leaf 0xB below
    // carries it in full.
    Leaf1[1] = (Leaf1[1] & 0x00FFFFFF) | (std::min<uint32_t>(Id, 0xFF) << 24);
    Leaf1[1] = (Leaf1[1] & 0xFF00FFFF) | (std::min<uint32_t>(static_cast<uint32_t>(ApicIds.size()), 0xFF) << 16);
    if (ApIdsMulti(ApicIds)) {
      Leaf1[3] |= 1u << 28;  // more than one logical processor
    }
    Cpu.CpuidTable[{0xB, 0}] = {0, 1, 0x100, Id};
    // A nonzero ReportedCount changes only what leaf 0xB says; leaf 1 and the number of processors
    // built still follow the ID list.
    const uint32_t Reported = ReportedCount != 0 ? ReportedCount : static_cast<uint32_t>(ApicIds.size());
    Cpu.CpuidTable[{0xB, 1}] = {8, Reported, 0x201, Id};
    Cpu.CpuidTable[{0xB, 2}] = {0, 0, 2, Id};
    Cpus_.push_back(std::move(Cpu));
    Apics_.emplace_back(Id);
  }
  Load(Cpus_[0]);

  Vm_.MapMmio(
      kApicBase, 0x1000,
      [this](uint64_t Address, uint8_t Width) -> uint64_t {
        if (Width != 4 || (Address & 0xF) != 0 || !XApicEnabled()) {
          Vm_.Fault("local APIC read at 0x" + std::to_string(Address) + " outside xAPIC mode or not a dword");
          return 0;
        }
        // Current_ is looked up on each access, so after a Switch the same address reaches another
        // processor's APIC.
        return Apics_[Current_].Read(static_cast<uint32_t>(Address - kApicBase), false);
      },
      [this](uint64_t Address, uint8_t Width, uint64_t Value) {
        if (Width != 4 || (Address & 0xF) != 0 || !XApicEnabled()) {
          Vm_.Fault("local APIC write at 0x" + std::to_string(Address) + " outside xAPIC mode or not a dword");
          return;
        }
        LocalApic &Apic = Apics_[Current_];
        if (Apic.Write(static_cast<uint32_t>(Address - kApicBase), static_cast<uint32_t>(Value))) {
          // In xAPIC mode the destination is the top byte of the high register.
          Deliver(static_cast<uint32_t>(Value), Apic.Registers[kIcrHigh] >> 24);
        }
      });
  Vm_.MapMsrs(
      0x800, 0x100,
      [this](uint32_t Index) -> uint64_t {
        // Each MSR stands for a 16-byte register step: MSR 0x830 maps to offset 0x300.
        const uint32_t Offset = (Index - 0x800) << 4;
        // These two offsets have no MSR of their own in x2APIC mode; the high command half is part
        // of the 64-bit MSR for the low one.
        if (!X2Apic() || Offset == 0x0E0 || Offset == kIcrHigh) {
          Vm_.Fault("read of x2APIC MSR " + std::to_string(Index) + " outside x2APIC mode or not a register");
          return 0;
        }
        if (Offset == kIcrLow) {
          return (static_cast<uint64_t>(Apics_[Current_].Registers[kIcrHigh]) << 32) |
                 Apics_[Current_].Read(kIcrLow, true);
        }
        return Apics_[Current_].Read(Offset, true);
      },
      [this](uint32_t Index, uint64_t Value) {
        const uint32_t Offset = (Index - 0x800) << 4;
        if (!X2Apic() || Offset == 0x0E0 || Offset == kIcrHigh) {
          Vm_.Fault("write of x2APIC MSR " + std::to_string(Index) + " outside x2APIC mode or not a register");
          return;
        }
        LocalApic &Apic = Apics_[Current_];
        if (Offset == kIcrLow) {
          // One write: the destination in the high half, delivered at once.
          Apic.Registers[kIcrHigh] = static_cast<uint32_t>(Value >> 32);
          // Stored directly instead of through Write, so DeliveryPending is not set: x2APIC mode
          // has no delivery status to poll.
          Apic.Registers[kIcrLow] = static_cast<uint32_t>(Value);
          Deliver(static_cast<uint32_t>(Value), static_cast<uint32_t>(Value >> 32));
          return;
        }
        Apic.Write(Offset, static_cast<uint32_t>(Value));
      });
}

Processors::~Processors() {
  Vm_.UnmapMsrs(0x800, 0x100);
  Vm_.UnmapMmio(kApicBase, 0x1000);
}

bool Processors::X2Apic() const {
  auto It = Vm_.Msrs.find(kApicBaseMsr);
  // Both the enable and the extended bit are needed. XApicEnabled wants the first without the
  // second, so the two modes exclude each other, and with the APIC disabled neither holds.
  return It != Vm_.Msrs.end() && (It->second & (kApicBaseEn | kApicBaseExtd)) == (kApicBaseEn | kApicBaseExtd);
}

bool Processors::XApicEnabled() const {
  auto It = Vm_.Msrs.find(kApicBaseMsr);
  return It != Vm_.Msrs.end() && (It->second & (kApicBaseEn | kApicBaseExtd)) == kApicBaseEn;
}

void Processors::Save(State &To) const {
  To.InterruptFlag = Vm_.InterruptFlag;
  To.ControlRegisters = Vm_.ControlRegisters;
  To.IdtLimit = Vm_.IdtLimit;
  To.IdtBase = Vm_.IdtBase;
  To.GdtLimit = Vm_.GdtLimit;
  To.GdtBase = Vm_.GdtBase;
  To.Msrs = Vm_.Msrs;
  To.CpuidTable = Vm_.CpuidTable;
}

void Processors::Load(const State &From) {
  Vm_.InterruptFlag = From.InterruptFlag;
  Vm_.ControlRegisters = From.ControlRegisters;
  Vm_.IdtLimit = From.IdtLimit;
  Vm_.IdtBase = From.IdtBase;
  Vm_.GdtLimit = From.GdtLimit;
  Vm_.GdtBase = From.GdtBase;
  Vm_.Msrs = From.Msrs;
  Vm_.CpuidTable = From.CpuidTable;
}

// The tables are swapped rather than copied: a switch costs the same however
// many MSRs and CPUID leaves a processor has.
void Processors::Switch(uint32_t Cpu) {
  if (Cpu == Current_ || Cpu >= Cpus_.size()) {
    return;
  }
  auto Exchange = [this](State &Cpu) {
    std::swap(Cpu.InterruptFlag, Vm_.InterruptFlag);
    std::swap(Cpu.ControlRegisters, Vm_.ControlRegisters);
    std::swap(Cpu.IdtLimit, Vm_.IdtLimit);
    std::swap(Cpu.IdtBase, Vm_.IdtBase);
    std::swap(Cpu.GdtLimit, Vm_.GdtLimit);
    std::swap(Cpu.GdtBase, Vm_.GdtBase);
    std::swap(Cpu.Msrs, Vm_.Msrs);
    std::swap(Cpu.CpuidTable, Vm_.CpuidTable);
  };
  // The order matters. Going from 0 to 2, this step parks the live state in slot 0 and brings slot
  // 0's stale contents into the machine; the next moves those into slot 2 and makes slot 2's state
  // live. The other way round, the stale contents would end up live.
  Exchange(Cpus_[Current_]);  // the current state goes to its own slot
  Exchange(Cpus_[Cpu]);       // and the other's comes in
  Current_ = Cpu;
}

// The current processor's slot is stale while it runs, so its MSRs are taken from the machine. An
// MSR that does not exist yet is created as zero, and Cpu must be a valid index.
uint64_t &Processors::Msr(uint32_t Cpu, uint32_t Index) {
  return Cpu == Current_ ? Vm_.Msrs[Index] : Cpus_[Cpu].Msrs[Index];
}

// Fixed delivery by physical destination, or the all-but-self shorthand.
void Processors::Deliver(uint32_t IcrLow, uint32_t Destination) {
  // Recorded before mode and target are examined, so commands that trigger no callback are listed
  // too.
  Commands.push_back({Current_, IcrLow, Destination});
  const uint32_t Mode = (IcrLow >> 8) & 7;
  const uint32_t Shorthand = (IcrLow >> 18) & 3;
  for (uint32_t Cpu = 0; Cpu < Cpus_.size(); Cpu++) {
    // 0x000C4500 has shorthand 3 and mode 5: INIT to all processors but the current one. Without a
    // shorthand the destination is compared with the APIC ID, not with the processor's index.
    bool Target = Shorthand == 3   ? Cpu != Current_
                  : Shorthand == 2 ? true
                  : Shorthand == 1 ? Cpu == Current_
                                   : Apics_[Cpu].Id == Destination;
    if (!Target) {
      continue;
    }
    if (Mode == 5 && OnInit) {
      OnInit(Cpu);
    } else if (Mode == 6 && OnStartup) {
      // The low byte is the startup vector: 0x000C4608 passes 8.
      OnStartup(Cpu, IcrLow & 0xFF);
    }
  }
}

}  // namespace host
