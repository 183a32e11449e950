// CMOS RAM and the real-time clock's registers at ports 0x70 and 0x71.
#include <HostBoard.h>

namespace host {
namespace {

// Models CMOS as a byte array behind an index port and a data port. A write to the index port
// picks the cell that later data accesses use, while SetTime and SetMemory fill the same array
// from the host's side. Nothing here advances the clock: the time stays as last stored.
constexpr uint8_t kIndexMask = 0x7F;  // bit 7 of the index masks NMIs
constexpr uint8_t kRegisterA = 0x0A, kRegisterB = 0x0B, kRegisterC = 0x0C, kRegisterD = 0x0D, kCentury = 0x32;

// Packs the last two decimal digits, one to a nibble: 59 becomes 0x59.
uint8_t Bcd(unsigned Value) { return static_cast<uint8_t>(((Value / 10) % 10) << 4 | (Value % 10)); }

}  // namespace

Cmos::Cmos(Machine &Vm) : Vm_(Vm) {
  Bytes_[kRegisterA] = 0x26;  // 32.768 kHz time base, 1024 Hz rate
  Bytes_[kRegisterB] = 0x02;  // 24-hour mode, BCD
  Bytes_[kRegisterD] = 0x80;  // valid RAM and time
  SetTime(2026, 1, 1, 0, 0, 0);
  Vm_.MapPorts(
      kIndexPort, 2,
      [this](uint16_t Port, uint8_t Width) -> uint32_t {
        if (Width != 1) {
          Vm_.Fault("CMOS access that is not one byte wide");
          return 0xFFFFFFFF;
        }
        // The index register cannot be read back.
        return Port == kIndexPort ? 0xFF : Bytes_[Index_];
      },
      [this](uint16_t Port, uint8_t Width, uint32_t Value) {
        if (Width != 1) {
          Vm_.Fault("CMOS access that is not one byte wide");
          return;
        }
        if (Port == kIndexPort) {
          Index_ = Value & kIndexMask;
        } else if (Index_ != kRegisterC && Index_ != kRegisterD) {
          // Registers C and D drop guest writes.
          Bytes_[Index_] = static_cast<uint8_t>(Value);
        }
      });
}

Cmos::~Cmos() { Vm_.UnmapPorts(kIndexPort, 2); }

void Cmos::SetTime(unsigned Year, unsigned Month, unsigned Day, unsigned Hour, unsigned Minute, unsigned Second) {
  Bytes_[0x00] = Bcd(Second);
  Bytes_[0x02] = Bcd(Minute);
  Bytes_[0x04] = Bcd(Hour);
  Bytes_[0x07] = Bcd(Day);
  Bytes_[0x08] = Bcd(Month);
  Bytes_[0x09] = Bcd(Year % 100);
  Bytes_[kCentury] = Bcd(Year / 100);
}

void Cmos::SetMemory(uint64_t Below4G, uint64_t Above4G, uint32_t Cpus) {
  constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;
  uint64_t Value = Below4G / KiB < 640 ? Below4G / KiB : 640;
  Bytes_[0x15] = static_cast<uint8_t>(Value);
  Bytes_[0x16] = static_cast<uint8_t>(Value >> 8);
  // KiB above 1 MiB, held at 0xFFFF because two bytes would otherwise wrap round.
  Value = Below4G > MiB ? (Below4G - MiB) / KiB : 0;
  Value = Value > 0xFFFF ? 0xFFFF : Value;
  Bytes_[0x17] = Bytes_[0x30] = static_cast<uint8_t>(Value);
  Bytes_[0x18] = Bytes_[0x31] = static_cast<uint8_t>(Value >> 8);
  // Units of 64 KiB above 16 MiB: with 2 GiB, (2048 - 16) * 16 = 32512, stored as 0x7F00.
  Value = Below4G > 16 * MiB ? (Below4G - 16 * MiB) / (64 * KiB) : 0;
  Value = Value > 0xFFFF ? 0xFFFF : Value;
  Bytes_[0x34] = static_cast<uint8_t>(Value);
  Bytes_[0x35] = static_cast<uint8_t>(Value >> 8);
  Value = Above4G / (64 * KiB);
  Bytes_[0x5B] = static_cast<uint8_t>(Value);
  Bytes_[0x5C] = static_cast<uint8_t>(Value >> 8);
  Bytes_[0x5D] = static_cast<uint8_t>(Value >> 16);
  // Stored as the count less one, so Cpus must be at least 1.
  Bytes_[0x5F] = static_cast<uint8_t>(Cpus - 1);
}

}  // namespace host
