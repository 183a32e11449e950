// PCI configuration space of the machine model: the functions' register
// files, the bus that holds them, and the two ways software reaches them (the
// address and data ports 0xCF8/0xCFC, and the PCI Express memory window).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace host {

class Machine;

// One function's configuration space: 4 KiB of register bytes, the bits that
// software may change, and a hook for registers with side effects.
class PciFunction {
 public:
  static constexpr uint16_t kSpaceSize = 4096;
  // Register offsets of the common header.
  static constexpr uint16_t kVendorId = 0x00, kDeviceId = 0x02, kCommand = 0x04, kRevision = 0x08,
                            kClassCode = 0x09, kHeaderType = 0x0E;
  // The vendor ID of every function of the model: no code relies on its
  // value, only on it not being the all-ones of an absent function.
  static constexpr uint16_t kModelVendorId = 0x0A0A;
  // Header type bit of a device with more than one function.
  static constexpr uint8_t kMultiFunction = 0x80;

  // A function with these identity registers; the command register's I/O,
  // memory and bus-master enables are writable, all else read-only.
  PciFunction(uint16_t DeviceId, uint32_t ClassCode, uint8_t HeaderType);
  virtual ~PciFunction() = default;
  PciFunction(const PciFunction &) = delete;
  PciFunction &operator=(const PciFunction &) = delete;

  // A software read or write of Width bytes (1, 2 or 4) at Offset, little-
  // endian; a write changes only writable bits and then calls Written.
  uint32_t Read(uint16_t Offset, uint8_t Width) const;
  void Write(uint16_t Offset, uint8_t Width, uint32_t Value);

  // The model's own view: a register's stored value and its writable bits.
  uint32_t Get(uint16_t Offset, uint8_t Width) const;
  void Set(uint16_t Offset, uint8_t Width, uint32_t Value);
  void SetWritable(uint16_t Offset, uint8_t Width, uint32_t Mask);

 protected:
  // Runs after a software write that touched [Offset, Offset + Width).
  virtual void Written(uint16_t Offset, uint8_t Width) {}

 private:
  std::array<uint8_t, kSpaceSize> Space_{};
  std::array<uint8_t, kSpaceSize> Writable_{};
};

// The functions by bus, device and function number.
class PciBus {
 public:
  // Puts a function at bus:device.function (the bus does not own it).
  void Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciFunction &Target);
  // Takes a function away again (a device that goes away before the bus).
  void Detach(uint8_t Bus, uint8_t Device, uint8_t Function);
  PciFunction *Find(uint8_t Bus, uint8_t Device, uint8_t Function) const;
  // A configuration read: all ones for an absent function.
  uint32_t Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) const;
  // A configuration write: nothing happens for an absent function.
  void Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width, uint32_t Value);

 private:
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, PciFunction *> Functions_;
};

// Configuration through the I/O ports: the 32-bit address register at 0xCF8
// (bit 31 enable, bus 23-16, device 15-11, function 10-8, register 7-2) and
// the data window 0xCFC-0xCFF, where each byte lane is the register byte at
// that offset, for 8-, 16- and 32-bit accesses.
class PciHostPorts {
 public:
  static constexpr uint16_t kAddressPort = 0xCF8, kDataPort = 0xCFC;

  PciHostPorts(Machine &Vm, PciBus &Bus);
  ~PciHostPorts();
  PciHostPorts(const PciHostPorts &) = delete;
  PciHostPorts &operator=(const PciHostPorts &) = delete;

  // The address register as software last wrote it.
  uint32_t Address() const { return Address_; }
  // Every value written to the address register, in order.
  const std::vector<uint32_t> &AddressWrites() const { return AddressWrites_; }

 private:
  uint32_t ReadData(uint16_t Port, uint8_t Width);
  void WriteData(uint16_t Port, uint8_t Width, uint32_t Value);

  Machine &Vm_;
  PciBus &Bus_;
  uint32_t Address_ = 0;
  std::vector<uint32_t> AddressWrites_;
};

// The PCI Express configuration window: an MMIO range in which bus, device,
// function and register are the offset's bits 27-20, 19-15, 14-12 and 11-0.
// Accesses are 1, 2 or 4 bytes wide and naturally aligned.
class PciExpressWindow {
 public:
  PciExpressWindow(Machine &Vm, PciBus &Bus);
  ~PciExpressWindow();
  PciExpressWindow(const PciExpressWindow &) = delete;
  PciExpressWindow &operator=(const PciExpressWindow &) = delete;

  // Decodes Size bytes (a multiple of 1 MiB, one per bus) from Base, in place
  // of any earlier range.
  void Map(uint64_t Base, uint64_t Size);
  void Unmap();
  bool Mapped() const { return Size_ != 0; }
  uint64_t Base() const { return Base_; }
  uint64_t Size() const { return Size_; }

 private:
  Machine &Vm_;
  PciBus &Bus_;
  uint64_t Base_ = 0;
  uint64_t Size_ = 0;
};

// The functions of a configuration-space dump file in the text form that
// "lspci -x" (up to "-xxxx") writes: a line "BB:DD.F ..." (a "SSSS:" segment
// in front is allowed and must be 0) starts a function, and lines
// "OOO: xx xx ..." give its bytes from offset OOO; bytes not given read as 0.
// Every register is read-only.
struct PciDumpFunction {
  uint8_t Bus, Device, Function;
  std::unique_ptr<PciFunction> Space;
};
// The functions of the file in file order; false with a one-line reason for
// a file that cannot be read, a malformed line, bytes past 4 KiB, or a
// function given twice.
bool LoadPciDump(const std::string &Path, std::vector<PciDumpFunction> &Out, std::string &Error);

}  // namespace host
