// The ACPI power-management timer of the machine model: a free-running 24-bit
// counter at 3,579,545 Hz on the virtual clock, read as a 32-bit register at
// offset 8 of the power-management I/O block (bits 31-24 read 0).
#pragma once

#include <cstdint>
#include <optional>

namespace host {

class Machine;
class VirtualClock;

class PmTimer {
 public:
  static constexpr uint64_t kHertz = 3'579'545;
  static constexpr uint32_t kMask = 0x00FFFFFF;
  static constexpr uint16_t kRegisterOffset = 8;

  PmTimer(Machine &Vm, VirtualClock &Clock);
  ~PmTimer();
  PmTimer(const PmTimer &) = delete;
  PmTimer &operator=(const PmTimer &) = delete;

  // Decodes the timer register of the I/O block at Block, or no port at all.
  void Decode(std::optional<uint16_t> Block);
  // The timer register's port while it is decoded.
  std::optional<uint16_t> Port() const { return Port_; }

  // The counter's value now.
  uint32_t Count() const;
  // Makes the counter read Count now (a test that wants a wrap soon).
  void SetCount(uint32_t Count);
  // Reads of the register so far.
  uint64_t Reads() const { return Reads_; }

 private:
  Machine &Vm_;
  VirtualClock &Clock_;
  std::optional<uint16_t> Port_;
  uint32_t Offset_ = 0;
  uint64_t Reads_ = 0;
};

}  // namespace host
