// The machine's processors: each with its own MSRs (APIC base, MTRRs,
// feature control), control and descriptor-table registers, CPUID table and
// local APIC, reachable by MMIO at the APIC base in xAPIC mode and by the
// x2APIC MSRs. The machine model shows one processor's state at a time (the
// current one); Switch saves it and shows another's. Interrupt commands are
// delivered here: INIT and start-up interrupts reach OnInit and OnStartup.
#pragma once

#include <HostMachine.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace host {

// The local APIC of one processor: its registers by MMIO offset.
class LocalApic {
 public:
  explicit LocalApic(uint32_t ApicId);
  // x2APIC mode changes what the ID register holds (all 32 bits).
  uint32_t Read(uint32_t Offset, bool X2Apic);
  // Returns true when the write was an interrupt command (ICR low).
  bool Write(uint32_t Offset, uint32_t Value);

  uint32_t Id;
  std::map<uint32_t, uint32_t> Registers;
  // The delivery-status bit reads set once after a command.
  bool DeliveryPending = false;
};

class Processors {
 public:
  // One processor per APIC ID; the first is the boot processor. The machine's
  // present state becomes the boot processor's, the others start as copies
  // of it with their own IDs.
  // ReportedCount: the processor count CPUID's topology leaf reports (0:
  // all of them), which a platform may take as the limit.
  Processors(Machine &Vm, std::vector<uint32_t> ApicIds, uint32_t ReportedCount = 0);
  ~Processors();
  Processors(const Processors &) = delete;
  Processors &operator=(const Processors &) = delete;

  // APIC IDs 0, 1, ..., Count - 1.
  static std::vector<uint32_t> SequentialIds(uint32_t Count);

  uint32_t Count() const { return static_cast<uint32_t>(Cpus_.size()); }
  uint32_t Current() const { return Current_; }
  uint32_t ApicId(uint32_t Cpu) const { return Apics_[Cpu].Id; }
  LocalApic &Apic(uint32_t Cpu) { return Apics_[Cpu]; }
  // Shows processor Cpu's state in the machine model.
  void Switch(uint32_t Cpu);
  // An MSR of processor Cpu, whichever is current.
  uint64_t &Msr(uint32_t Cpu, uint32_t Index);

  // Every interrupt command sent, in order.
  struct Command {
    uint32_t From;
    uint32_t IcrLow;
    uint32_t Destination;
  };
  std::vector<Command> Commands;
  // Delivery of INIT and start-up interrupts to processor Cpu.
  std::function<void(uint32_t Cpu)> OnInit;
  std::function<void(uint32_t Cpu, uint32_t Vector)> OnStartup;

 private:
  struct State {
    bool InterruptFlag = false;
    std::array<uint64_t, 5> ControlRegisters{};
    uint16_t IdtLimit = 0, GdtLimit = 0;
    uint64_t IdtBase = 0, GdtBase = 0;
    std::map<uint32_t, uint64_t> Msrs;
    std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> CpuidTable;
  };
  void Save(State &To) const;
  void Load(const State &From);
  bool X2Apic() const;
  bool XApicEnabled() const;
  void Deliver(uint32_t IcrLow, uint32_t Destination);

  Machine &Vm_;
  std::vector<State> Cpus_;
  std::vector<LocalApic> Apics_;
  uint32_t Current_ = 0;
  std::vector<uint32_t> SavedSubleaves_;
};

}  // namespace host
