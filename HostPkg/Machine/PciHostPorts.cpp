// PCI configuration through the address and data ports 0xCF8/0xCFC.
#include <HostMachine.h>
#include <HostPci.h>

namespace host {
namespace {

// Gives the guest indirect configuration access: a 32-bit write to the address port is latched in
// Address_, and the data port then reads or writes the bus location the latch selects. With bit 31
// of the latch clear, data reads give all ones and data writes are dropped. The port handlers
// capture this, so the destructor has to release both port ranges.
constexpr uint32_t kEnable = 0x80000000u;

}  // namespace

PciHostPorts::PciHostPorts(Machine &Vm, PciBus &Bus) : Vm_(Vm), Bus_(Bus) {
  Vm_.MapPorts(
      kAddressPort, 4,
      [this](uint16_t Port, uint8_t Width) -> uint32_t {
        if (Port != kAddressPort || Width != 4) {
          Vm_.Fault("PCI address register read that is not 32 bits at 0xCF8");
          return Width == 1 ? 0xFF : Width == 2 ? 0xFFFF : 0xFFFFFFFF;
        }
        return Address_;
      },
      [this](uint16_t Port, uint8_t Width, uint32_t Value) {
        if (Port != kAddressPort || Width != 4) {
          Vm_.Fault("PCI address register write that is not 32 bits at 0xCF8");
          return;
        }
        Address_ = Value;
        AddressWrites_.push_back(Value);
      });
  Vm_.MapPorts(
      kDataPort, 4, [this](uint16_t Port, uint8_t Width) { return ReadData(Port, Width); },
      [this](uint16_t Port, uint8_t Width, uint32_t Value) { WriteData(Port, Width, Value); });
}

PciHostPorts::~PciHostPorts() {
  Vm_.UnmapPorts(kAddressPort, 4);
  Vm_.UnmapPorts(kDataPort, 4);
}

// Without the enable bit the data window reaches no function.
uint32_t PciHostPorts::ReadData(uint16_t Port, uint8_t Width) {
  if ((Address_ & kEnable) == 0) {
    // Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined.
    return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
  }
  // The port supplies the low two bits of the register: with 0x80000040 latched, an access at
  // 0xCFE reaches offset 0x42.
  uint16_t Offset = static_cast<uint16_t>((Address_ & 0xFC) + (Port - kDataPort));
  return Bus_.Read(static_cast<uint8_t>(Address_ >> 16), (Address_ >> 11) & 0x1F, (Address_ >> 8) & 0x7, Offset,
                   Width);
}

void PciHostPorts::WriteData(uint16_t Port, uint8_t Width, uint32_t Value) {
  if ((Address_ & kEnable) == 0) {
    return;
  }
  uint16_t Offset = static_cast<uint16_t>((Address_ & 0xFC) + (Port - kDataPort));
  Bus_.Write(static_cast<uint8_t>(Address_ >> 16), (Address_ >> 11) & 0x1F, (Address_ >> 8) & 0x7, Offset, Width,
             Value);
}

}  // namespace host
