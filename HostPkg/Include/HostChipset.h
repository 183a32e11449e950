// The chipset of the machine model's two machine types, told apart by the
// host bridge's device ID:
//  - 0x1237: the host bridge at 00:00.0, and at device 1 a multi-function
//    ISA bridge (00:01.0) whose function 3 (00:01.3) is the power-management
//    function;
//  - 0x29C0: the host bridge at 00:00.0 with the PCI Express configuration
//    window register, and the LPC bridge at 00:1F.0, which is also the power-
//    management function.
// The power-management function's base register (0x40) places the ACPI I/O
// block whose offset 8 is the PM timer; the timer decodes while the
// function's enable bit is set.
#pragma once

#include <HostPci.h>
#include <HostPmTimer.h>

#include <cstdint>
#include <memory>

namespace host {

class VirtualClock;

// A host bridge: the identity registers, and on 0x29C0 the PCI Express
// window base register at 0x60 (64 bits: bit 0 enable, bits 2-1 length
// 256/128/64 MiB, base address from bit 26 up to bit 35).
class HostBridge : public PciFunction {
 public:
  static constexpr uint16_t kPciExpressWindowRegister = 0x60;

  // Window is the PCI Express window this bridge controls, or none.
  HostBridge(uint16_t DeviceId, PciExpressWindow *Window);

 protected:
  void Written(uint16_t Offset, uint8_t Width) override;

 private:
  PciExpressWindow *Window_;
};

// The function that holds the power-management I/O block's base register and
// its enable bit.
class PmFunction : public PciFunction {
 public:
  static constexpr uint16_t kBaseRegister = 0x40;

  struct Layout {
    uint16_t DeviceId;
    uint32_t ClassCode;
    uint8_t HeaderType;
    uint32_t BaseWritable;  // the base register's address bits
    uint16_t EnableRegister;
    uint8_t EnableBit;
  };
  // 00:01.3 of the 0x1237 machine: base bits 15-6, enable register 0x80 bit 0.
  static constexpr Layout k1237Layout = {0x7113, 0x068000, 0x00, 0x0000FFC0, 0x80, 0x01};
  // 00:1F.0 of the 0x29C0 machine: base bits 15-7, enable register 0x44 bit 7.
  static constexpr Layout k29C0Layout = {0x2918, 0x060100, kMultiFunction, 0x0000FF80, 0x44, 0x80};

  PmFunction(const Layout &Registers, PmTimer &Timer);

  // The I/O block's base as the base register gives it.
  uint16_t Block() const;
  bool Enabled() const;
  const Layout &Registers() const { return Registers_; }

 protected:
  void Written(uint16_t Offset, uint8_t Width) override;

 private:
  void Update();

  Layout Registers_;
  PmTimer &Timer_;
};

// The chipset of one machine type attached to a machine: configuration ports,
// PCI functions, PM timer and, on 0x29C0, the PCI Express window. A host
// bridge ID other than 0x1237 and 0x29C0 gives a machine with only that host
// bridge (what firmware meets on a machine it does not know).
class Chipset {
 public:
  Chipset(Machine &Vm, VirtualClock &Clock, uint16_t HostBridgeDeviceId);
  ~Chipset();
  Chipset(const Chipset &) = delete;
  Chipset &operator=(const Chipset &) = delete;

  PciBus &Bus() { return Bus_; }
  PciHostPorts &Ports() { return *Ports_; }
  HostBridge &Bridge() { return *Bridge_; }
  // The power-management function, or none on an unknown machine.
  PmFunction *Pm() { return Pm_.get(); }
  PmTimer &Timer() { return *Timer_; }
  // The PCI Express window, or none on the 0x1237 machine.
  PciExpressWindow *Window() { return Window_.get(); }

  // The state the PEI phase leaves: the PM block at Block and enabled, and on
  // 0x29C0 the PCI Express window at 0x80000000. Written through the
  // registers, as firmware would.
  void SetUpAsFirmware(uint16_t Block);

 private:
  PciBus Bus_;
  std::unique_ptr<PciHostPorts> Ports_;
  std::unique_ptr<PciExpressWindow> Window_;
  std::unique_ptr<HostBridge> Bridge_;
  std::unique_ptr<PmTimer> Timer_;
  std::unique_ptr<PciFunction> IsaBridge_;
  std::unique_ptr<PmFunction> Pm_;
};

}  // namespace host
