// The two machine types' chipsets put together.
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachine.h>

namespace host {

// Builds one of two chipsets, chosen by the host bridge's device id, and can then program its
// registers as firmware would. Parts are made in order of dependency: the window before the bridge
// that holds its pointer, and the timer before the power management function that refers to it.
// The bus is only lent the functions; this object owns them.
Chipset::Chipset(Machine &Vm, VirtualClock &Clock, uint16_t HostBridgeDeviceId) {
  Ports_ = std::make_unique<PciHostPorts>(Vm, Bus_);
  Timer_ = std::make_unique<PmTimer>(Vm, Clock);
  if (HostBridgeDeviceId == 0x29C0) {
    Window_ = std::make_unique<PciExpressWindow>(Vm, Bus_);
  }
  Bridge_ = std::make_unique<HostBridge>(HostBridgeDeviceId, Window_.get());
  Bus_.Attach(0, 0, 0, *Bridge_);
  if (HostBridgeDeviceId == 0x1237) {
    IsaBridge_ = std::make_unique<PciFunction>(0x7000, 0x060100, PciFunction::kMultiFunction);
    Bus_.Attach(0, 1, 0, *IsaBridge_);
    Pm_ = std::make_unique<PmFunction>(PmFunction::k1237Layout, *Timer_);
    Bus_.Attach(0, 1, 3, *Pm_);
  } else if (HostBridgeDeviceId == 0x29C0) {
    Pm_ = std::make_unique<PmFunction>(PmFunction::k29C0Layout, *Timer_);
    // The root complex base register, which firmware points at 0xFED1C000.
    Pm_->SetWritable(0xF0, 4, 0xFFFFC001);
    Bus_.Attach(0, 0x1F, 0, *Pm_);
  }
}

Chipset::~Chipset() = default;

void Chipset::SetUpAsFirmware(uint16_t Block) {
  if (Pm_ != nullptr) {
    const PmFunction::Layout &Registers = Pm_->Registers();
    Pm_->Write(PmFunction::kBaseRegister, 4, Block);
    Pm_->Write(Registers.EnableRegister, 1, Registers.EnableBit);
  }
  if (Window_ != nullptr) {
    // The high half goes first, so the enable bit in the low half takes effect with the whole base
    // in place: 256 MiB at 0x80000000.
    Bridge_->Write(HostBridge::kPciExpressWindowRegister + 4, 4, 0);
    Bridge_->Write(HostBridge::kPciExpressWindowRegister, 4, 0x80000001);
  }
}

}  // namespace host
