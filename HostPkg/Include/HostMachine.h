// The host platform's machine model: the virtual machine's ports, MMIO,
// processor state and CPUID as seen by host images through their machine
// layer. Devices attach to the port bus and the MMIO map; accesses that no
// device claims are recorded as faults, which tests treat as failures.
#pragma once

#include <HostMachineOps.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace host {

class Machine {
 public:
  using PortRead = std::function<uint32_t(uint16_t Port, uint8_t Width)>;
  using PortWrite = std::function<void(uint16_t Port, uint8_t Width, uint32_t Value)>;
  // Count values of Width bytes, little-endian one after the other at Bytes,
  // written to one port (rep outs).
  using PortWriteFifo = std::function<void(uint16_t Port, uint8_t Width, uint64_t Count, const uint8_t *Bytes)>;
  using MmioRead = std::function<uint64_t(uint64_t Address, uint8_t Width)>;
  using MmioWrite = std::function<void(uint64_t Address, uint8_t Width, uint64_t Value)>;
  using MsrRead = std::function<uint64_t(uint32_t Index)>;
  using MsrWrite = std::function<void(uint32_t Index, uint64_t Value)>;

  // The debug console port that receives debug and assertion text.
  static constexpr uint16_t kDebugPort = 0x402;

  Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // The table to bind into images (HostMachineBind).
  const HOST_MACHINE_OPS *Ops() const { return &Ops_; }

  // Claims Count ports from First for a device; WriteFifo, when given, takes
  // a string write whole (else each value goes to Write).
  void MapPorts(uint16_t First, uint16_t Count, PortRead Read, PortWrite Write, PortWriteFifo WriteFifo = nullptr);
  // Claims an MMIO range for a device.
  void MapMmio(uint64_t Base, uint64_t Size, MmioRead Read, MmioWrite Write);
  // Claims Count MSRs from First for a device (registers whose values are
  // computed, such as the local APIC's); the others live in Msrs.
  void MapMsrs(uint32_t First, uint32_t Count, MsrRead Read, MsrWrite Write);
  // Gives back a range claimed with exactly these bounds (a device that
  // moves, stops decoding or goes away).
  void UnmapPorts(uint16_t First, uint16_t Count);
  void UnmapMmio(uint64_t Base, uint64_t Size);
  void UnmapMsrs(uint32_t First, uint32_t Count);

  // Everything written to the debug port so far, byte for byte.
  const std::string &DebugOutput() const { return DebugOutput_; }
  void ClearDebugOutput() { DebugOutput_.clear(); }
  // Also copies debug-port bytes to a stream (standard error, or a log file).
  void EchoDebugOutput(std::FILE *Stream) { DebugEcho_ = Stream; }

  // Quiet ports: a port no device claims reads all ones and is noted once
  // per port on the debug output's stream instead of being recorded as a
  // fault (hostvm run and shell; tests and --strict-ports keep it a fault).
  bool QuietPorts = false;

  // Accesses that no device claimed, and other misuse, as readable lines.
  const std::vector<std::string> &Faults() const { return Faults_; }
  void ClearFaults() { Faults_.clear(); }
  void Fault(std::string Text);

  // Processor state.
  bool InterruptFlag = false;
  std::array<uint64_t, 5> ControlRegisters{};
  uint16_t IdtLimit = 0, GdtLimit = 0;
  uint64_t IdtBase = 0, GdtBase = 0;
  std::map<uint32_t, uint64_t> Msrs;
  uint64_t Tsc = 0;
  // CPUID results by (leaf, sub-leaf); leaves without sub-leaves are stored
  // under sub-leaf 0 and answer every sub-leaf. The model's own table, never
  // the host's processor.
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> CpuidTable;
  std::vector<uint32_t> LeavesWithSubleaves;
  // Cache operations seen ('W' write-back and invalidate, 'I' invalidate).
  std::string CacheOperations;

  // What follows a failed assertion: counted, then the hook runs (when set)
  // and the image goes on, as after a debugger let it continue.
  unsigned Breakpoints = 0;
  unsigned DebuggerWaits = 0;
  std::function<void()> OnBreakpoint;
  std::function<void()> OnWaitForDebugger;
  // Runs on every spin-wait hint and halt, so a virtual clock can advance.
  std::function<void()> OnPause;
  std::function<void()> OnHalt;
  unsigned Halts = 0;
  // An S3 resume jumps to the operating system's waking vector (Mode 32 or
  // 16): the hook must not return (it ends the run); without it the jump is
  // a fault and the image stops.
  std::function<void(uint64_t Vector, uint8_t Mode)> OnWakingVector;

  // Direct accesses, as an image's machine layer makes them.
  uint32_t IoRead(uint16_t Port, uint8_t Width);
  void IoWrite(uint16_t Port, uint8_t Width, uint32_t Value);
  // Count values to one port: its device is looked up once for them all.
  void IoWriteFifo(uint16_t Port, uint8_t Width, uint64_t Count, const uint8_t *Bytes);
  uint64_t MmioReadAt(uint64_t Address, uint8_t Width);
  void MmioWriteAt(uint64_t Address, uint8_t Width, uint64_t Value);
  std::array<uint32_t, 4> Cpuid(uint32_t Leaf, uint32_t SubLeaf) const;

  // Memory at physical addresses (which are the process's addresses): read
  // wherever the process has readable memory, written only where
  // WritableMemory agrees (memory the platform handed out); false, with
  // nothing copied, elsewhere. Never a crash of the runner.
  bool MemoryRead(uint64_t Address, void *Buffer, uint64_t Length);
  bool MemoryWrite(uint64_t Address, const void *Buffer, uint64_t Length);
  std::function<bool(uint64_t Address, uint64_t Length)> WritableMemory;

 private:
  struct PortRange {
    uint16_t First;
    uint16_t Count;
    PortRead Read;
    PortWrite Write;
    PortWriteFifo WriteFifo;
  };
  struct MmioRange {
    uint64_t Base;
    uint64_t Size;
    MmioRead Read;
    MmioWrite Write;
  };
  struct MsrRange {
    uint32_t First;
    uint32_t Count;
    MsrRead Read;
    MsrWrite Write;
  };
  const MsrRange *FindMsr(uint32_t Index) const;
  const PortRange *FindPort(uint16_t Port, uint8_t Width) const;
  const MmioRange *FindMmio(uint64_t Address, uint8_t Width) const;

  HOST_MACHINE_OPS Ops_;
  std::vector<PortRange> Ports_;
  std::vector<MmioRange> Mmio_;
  std::vector<MsrRange> MsrRanges_;
  std::string DebugOutput_;
  std::FILE *DebugEcho_ = nullptr;
  std::vector<std::string> Faults_;
  // The unclaimed ports already noted in quiet mode.
  std::set<uint16_t> QuietlyNoted_;
  // Notes an access to an unclaimed port: a fault, or in quiet mode one
  // line for the port's first access.
  void UnclaimedPort(uint16_t Port, std::string Access);
};

}  // namespace host
