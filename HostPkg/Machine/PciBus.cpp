// The PCI functions of the machine model by bus, device and function.
#include <HostPci.h>

namespace host {

// Routes configuration accesses to the function registered at a bus, device and function number.
// The map holds plain pointers, so a target must stay alive while attached, and attaching at a
// taken address replaces the earlier target.
void PciBus::Attach(uint8_t Bus, uint8_t Device, uint8_t Function, PciFunction &Target) {
  Functions_[{Bus, Device, Function}] = &Target;
}

void PciBus::Detach(uint8_t Bus, uint8_t Device, uint8_t Function) { Functions_.erase({Bus, Device, Function}); }

PciFunction *PciBus::Find(uint8_t Bus, uint8_t Device, uint8_t Function) const {
  auto It = Functions_.find({Bus, Device, Function});
  return It == Functions_.end() ? nullptr : It->second;
}

uint32_t PciBus::Read(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width) const {
  if (PciFunction *Target = Find(Bus, Device, Function)) {
    return Target->Read(Offset, Width);
  }
  // An empty address reads as all ones, 0xFFFF for width 2. Width 4 is split off because shifting
  // a 32-bit value by 32 is undefined.
  return Width >= 4 ? 0xFFFFFFFFu : (1u << (8 * Width)) - 1;
}

void PciBus::Write(uint8_t Bus, uint8_t Device, uint8_t Function, uint16_t Offset, uint8_t Width, uint32_t Value) {
  if (PciFunction *Target = Find(Bus, Device, Function)) {
    Target->Write(Offset, Width, Value);
  }
}

}  // namespace host
