// System Control Port A at 0x92: the A20 gate and the fast reset bit.
#include <HostBoard.h>

namespace host {

Port92::Port92(Machine &Vm) : Vm_(Vm) {
  Vm_.MapPorts(
      0x92, 1, [this](uint16_t, uint8_t) -> uint32_t { return Value_; },
      [this](uint16_t, uint8_t, uint32_t Value) {
        if ((Value & 0x01) != 0 && (Value_ & 0x01) == 0) {
          Vm_.Fault("reset through port 0x92");
        }
        Value_ = static_cast<uint8_t>(Value);
      });
}

Port92::~Port92() { Vm_.UnmapPorts(0x92, 1); }

}  // namespace host
