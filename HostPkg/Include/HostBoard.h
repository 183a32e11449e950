// The machine model's board for hostvm boot: the chipset of one of the two
// machine types, CMOS RAM with the memory sizes, the hypervisor's firmware
// configuration device, System Control Port A (0x92), and the Xen variant's
// CPUID leaves and information page. Each piece follows what the hypervisor
// presents to firmware, so that a boot on the model and in a real virtual
// machine read the same inputs.
#pragma once

#include <HostChipset.h>
#include <HostMachine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

class VirtualClock;

// CMOS RAM behind the index port 0x70 (bit 7 masks NMIs) and the data port
// 0x71: 128 bytes, of which 0x00-0x0D are the real-time clock's. The clock
// stands still at the time it was given; register C reads 0 (no interrupt
// flags), D reads 0x80 (valid RAM and time) and neither takes writes.
class Cmos {
 public:
  static constexpr uint16_t kIndexPort = 0x70, kDataPort = 0x71;
  static constexpr uint8_t kSize = 128;

  explicit Cmos(Machine &Vm);
  ~Cmos();
  Cmos(const Cmos &) = delete;
  Cmos &operator=(const Cmos &) = delete;

  uint8_t Get(uint8_t Index) const { return Bytes_[Index % kSize]; }
  void Set(uint8_t Index, uint8_t Value) { Bytes_[Index % kSize] = Value; }
  // The clock's registers (BCD, 24-hour mode) and the century byte 0x32.
  void SetTime(unsigned Year, unsigned Month, unsigned Day, unsigned Hour, unsigned Minute, unsigned Second);
  // The memory bytes as the hypervisor fills them: base memory (0x15/0x16),
  // extended memory (0x17/0x18 and 0x30/0x31), 64 KiB units from 16 MiB up
  // to the top of RAM below 4 GiB (0x34/0x35), 64 KiB units above 4 GiB
  // (0x5B-0x5D), and the processor count less one (0x5F).
  void SetMemory(uint64_t Below4G, uint64_t Above4G, uint32_t Cpus);

 private:
  Machine &Vm_;
  uint8_t Index_ = 0;
  uint8_t Bytes_[kSize] = {};
};

// The firmware configuration device: a 16-bit selector write at 0x510, byte
// reads of the selected item at 0x511 (either port), and, when DMA is on, the
// big-endian DMA address register at 0x514 (high half) and 0x518 (low half,
// whose write runs the transfer; the register reads "QEMU CFG"). Items 0x00
// signature, 0x01 feature bits (1 the port interface, 2 DMA), 0x02 UUID,
// 0x03 RAM size, 0x05 boot processors, 0x0F most processors, 0x19 the file
// directory; files have selectors from 0x20 in name order. Reads past an
// item's end, and of an item that does not exist, give 0.
class FwCfg {
 public:
  static constexpr uint16_t kSelectorPort = 0x510, kDmaPort = 0x514;
  static constexpr uint16_t kSignature = 0x00, kFeatures = 0x01, kUuid = 0x02, kRamSize = 0x03, kCpuCount = 0x05,
                            kMaxCpus = 0x0F, kFileDirectory = 0x19, kFirstFile = 0x20;
  // Control bits of a DMA access record.
  static constexpr uint32_t kDmaError = 0x01, kDmaRead = 0x02, kDmaSkip = 0x04, kDmaSelect = 0x08,
                            kDmaWrite = 0x10;

  FwCfg(Machine &Vm, bool Dma);
  ~FwCfg();
  FwCfg(const FwCfg &) = delete;
  FwCfg &operator=(const FwCfg &) = delete;

  void SetItem(uint16_t Key, std::vector<uint8_t> Bytes);
  // Adds a named file (at most 55 characters); false when the name is taken
  // or too long.
  bool AddFile(const std::string &Name, std::vector<uint8_t> Bytes);
  bool HasFile(const std::string &Name) const { return Files_.count(Name) != 0; }

  // The selected item and the offset of the next byte read.
  uint16_t Selected() const { return Selected_; }
  uint32_t Offset() const { return Offset_; }
  // DMA transfers run so far.
  unsigned DmaTransfers() const { return DmaTransfers_; }

 private:
  void Select(uint16_t Key);
  const std::vector<uint8_t> *Item() const;
  uint8_t ReadByte();
  void RunDma(uint64_t RecordAddress);
  void Rebuild();

  Machine &Vm_;
  bool Dma_;
  std::map<uint16_t, std::vector<uint8_t>> Items_;
  std::map<std::string, std::vector<uint8_t>> Files_;
  uint16_t Selected_ = 0;
  uint32_t Offset_ = 0;
  uint64_t DmaAddress_ = 0;
  unsigned DmaTransfers_ = 0;
};

// System Control Port A: bit 1 opens the A20 gate; a rising bit 0 asks for a
// reset, which the model notes as a fault.
class Port92 {
 public:
  explicit Port92(Machine &Vm);
  ~Port92();
  Port92(const Port92 &) = delete;
  Port92 &operator=(const Port92 &) = delete;
  uint8_t Value() const { return Value_; }

 private:
  Machine &Vm_;
  uint8_t Value_ = 0;
};

// A named file added to the configuration device from the command line.
struct FwCfgFile {
  std::string Name;
  std::vector<uint8_t> Bytes;
};

// What a board is made of, as hostvm boot's options choose it.
struct BoardConfig {
  // 0x29C0 (q35, the default) or 0x1237 (pc).
  uint16_t HostBridge = 0x29C0;
  // The machine's RAM, and the most of it below 4 GiB (0: the machine type's
  // own limit); the split follows the hypervisor's rules for the type.
  uint64_t RamSize = 128ull << 20;
  uint64_t MaxRamBelow4G = 0;
  uint32_t Cpus = 1;
  // The configuration device, and its DMA interface.
  bool FwCfg = true;
  bool FwCfgDma = true;
  std::vector<FwCfgFile> Files;
  // The Xen variant: its CPUID leaves, its hypercall MSR and its information
  // page with the memory map at 0x1000.
  bool Xen = false;
  // The CPUID base leaf of the Xen signature, and the hypercall pages its
  // third leaf asks for.
  uint32_t XenCpuidBase = 0x40000000;
  uint32_t XenHypercallPages = 1;

  // The RAM below and above 4 GiB.
  uint64_t Below4G() const;
  uint64_t Above4G() const;
};

// Reads "q35" or "pc" into a host bridge ID; false for another name.
bool ParseMachineType(const std::string &Text, uint16_t &HostBridge);
// Reads a size: a number of MiB, or bytes with a K, M or G suffix.
bool ParseMemorySize(const std::string &Text, uint64_t &Bytes);
// Reads "name=NAME,file=PATH" or "name=NAME,string=TEXT" into a file; false
// with a one-line reason.
bool ParseFwCfgFile(const std::string &Text, FwCfgFile &File, std::string &Error);

// The Xen information page's address and signature.
inline constexpr uint64_t kXenInfoPage = 0x1000;
inline constexpr char kXenInfoSignature[] = "XenHVMZOLT";
// The MSR that takes the hypercall pages' addresses, and the version the
// CPUID leaves report (4.16).
inline constexpr uint32_t kXenHypercallMsr = 0x40000000;
inline constexpr uint32_t kXenVersion = 0x00040010;

class Board {
 public:
  // Attaches the board's devices to Vm; the Xen variant's page needs the
  // page at 0x1000 mapped (the caller maps it).
  Board(Machine &Vm, VirtualClock &Clock, const BoardConfig &Config);
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Why the board cannot be built as configured (a file name given twice or
  // too long); empty when it stands.
  const std::string &SetUpError() const { return SetUpError_; }
  const BoardConfig &Config() const { return Config_; }
  Chipset &Chips() { return Chips_; }
  Cmos &Rtc() { return Cmos_; }
  // The configuration device, or none.
  FwCfg *FirmwareConfig() { return FwCfg_.get(); }
  Port92 &ControlPortA() { return Port92_; }
  // The Xen information page's bytes, which belong at 0x1000.
  std::vector<uint8_t> XenPage() const;
  // The hypercall pages' addresses that firmware wrote to the hypercall MSR.
  const std::vector<uint64_t> &HypercallWrites() const { return HypercallWrites_; }

 private:
  BoardConfig Config_;
  Machine &Vm_;
  Chipset Chips_;
  Cmos Cmos_;
  std::unique_ptr<FwCfg> FwCfg_;
  Port92 Port92_;
  std::vector<uint64_t> HypercallWrites_;
  std::string SetUpError_;
};

}  // namespace host
