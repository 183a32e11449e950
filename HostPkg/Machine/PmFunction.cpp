// The power-management function: base register and enable bit of the ACPI
// I/O block, which place the PM timer.
#include <HostChipset.h>

namespace host {

PmFunction::PmFunction(const Layout &Registers, PmTimer &Timer)
    : PciFunction(Registers.DeviceId, Registers.ClassCode, Registers.HeaderType), Registers_(Registers), Timer_(Timer) {
  // Bit 0 of the base register reads 1: the block is in I/O space.
  Set(kBaseRegister, 4, 0x00000001);
  SetWritable(kBaseRegister, 4, Registers_.BaseWritable);
  SetWritable(Registers_.EnableRegister, 1, Registers_.EnableBit);
}

uint16_t PmFunction::Block() const {
  return static_cast<uint16_t>(Get(kBaseRegister, 4) & Registers_.BaseWritable);
}

bool PmFunction::Enabled() const { return (Get(Registers_.EnableRegister, 1) & Registers_.EnableBit) != 0; }

void PmFunction::Written(uint16_t Offset, uint8_t Width) { Update(); }

void PmFunction::Update() {
  if (Enabled()) {
    Timer_.Decode(Block());
  } else {
    Timer_.Decode(std::nullopt);
  }
}

}  // namespace host
