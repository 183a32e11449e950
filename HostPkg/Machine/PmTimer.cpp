// The ACPI power-management timer on the virtual clock.
#include <HostClock.h>
#include <HostMachine.h>
#include <HostPmTimer.h>

namespace host {

// Derives a masked counter from the virtual clock and places it at the I/O port that Decode
// computes. No tick is stored: Count adds Offset_ to the clock's count, and SetCount changes only
// that offset. Port_ is empty while the timer is not decoded.
PmTimer::PmTimer(Machine &Vm, VirtualClock &Clock) : Vm_(Vm), Clock_(Clock) { Clock_.AddCounter(kHertz); }

PmTimer::~PmTimer() { Decode(std::nullopt); }

uint32_t PmTimer::Count() const { return static_cast<uint32_t>(Clock_.CountAt(kHertz) + Offset_) & kMask; }

void PmTimer::SetCount(uint32_t Count) {
  // Unsigned wrap-around is intended: setting 5 at clock count 8 stores 0xFFFFFFFD, and adding 8
  // gives 5 again.
  Offset_ = static_cast<uint32_t>((Count & kMask) - static_cast<uint32_t>(Clock_.CountAt(kHertz)));
}

void PmTimer::Decode(std::optional<uint16_t> Block) {
  std::optional<uint16_t> Port;
  if (Block) {
    Port = static_cast<uint16_t>(*Block + kRegisterOffset);
  }
  if (Port == Port_) {
    return;
  }
  if (Port_) {
    Vm_.UnmapPorts(*Port_, 4);
  }
  Port_ = Port;
  if (!Port_) {
    return;
  }
  uint16_t First = *Port_;
  Vm_.MapPorts(
      First, 4,
      [this, First](uint16_t At, uint8_t Width) -> uint32_t {
        Reads_++;
        uint32_t Value = Count() >> (8 * (At - First));
        return Width >= 4 ? Value : Value & ((1u << (8 * Width)) - 1);
      },
      [this](uint16_t, uint8_t, uint32_t) { Vm_.Fault("write to the read-only PM timer"); });
}

}  // namespace host
