// The port-level 16550 UART of the machine model.
#include <HostUart.h>

namespace host {
namespace {

constexpr uint8_t kLineControlDlab = 0x80;
constexpr uint8_t kLineStatusIdle = 0x60;  // transmitter holding and shift registers empty

}  // namespace

// Both handlers capture this object, so it must stay at its address until the destructor unmaps
// the ports.
Uart16550::Uart16550(Machine &Vm, uint16_t Base) : Vm_(Vm), Base_(Base) {
  Registers_[3] = 0x03;  // 8 data bits
  Vm_.MapPorts(
      Base_, 8,
      [this](uint16_t Port, uint8_t) -> uint32_t {
        const uint16_t Offset = Port - Base_;
        // Line status is constant, so code that polls for an empty transmitter never waits.
        if (Offset == 5) {
          return kLineStatusIdle;
        }
        if (Offset == 0 && (Registers_[3] & kLineControlDlab) == 0) {
          return 0;  // nothing received
        }
        return Registers_[Offset];
      },
      [this](uint16_t Port, uint8_t Width, uint32_t Value) {
        // A wide write is split low byte first over consecutive registers and cut off after the
        // eighth. With the divisor latch off, writing 0x4241 with width 2 at offset 0 outputs 0x41
        // and stores 0x42 in register 1.
        for (uint8_t Index = 0; Index < Width && Port - Base_ + Index < 8; Index++) {
          const uint16_t Offset = Port - Base_ + Index;
          const uint8_t Byte = static_cast<uint8_t>(Value >> (8 * Index));
          if (Offset == 0 && (Registers_[3] & kLineControlDlab) == 0) {
            Output_.push_back(static_cast<char>(Byte));
            if (Echo_ != nullptr) {
              std::fputc(Byte, Echo_);
            }
          } else if (Offset != 5) {
            Registers_[Offset] = Byte;
          }
        }
      });
}

Uart16550::~Uart16550() { Vm_.UnmapPorts(Base_, 8); }

}  // namespace host
