// A 16550 UART on the machine's port bus (COM1 at 0x3F8 by default): what is
// written to its transmit register is kept (and echoed to a stream when
// asked); its line status always reports the transmitter empty; nothing is
// ever received.
#pragma once

#include <HostMachine.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

class Uart16550 {
 public:
  explicit Uart16550(Machine &Vm, uint16_t Base = 0x3F8);
  ~Uart16550();
  Uart16550(const Uart16550 &) = delete;
  Uart16550 &operator=(const Uart16550 &) = delete;

  const std::string &Output() const { return Output_; }
  void ClearOutput() { Output_.clear(); }
  void Echo(std::FILE *Stream) { Echo_ = Stream; }

 private:
  Machine &Vm_;
  uint16_t Base_;
  uint8_t Registers_[8] = {};
  std::string Output_;
  std::FILE *Echo_ = nullptr;
};

}  // namespace host
