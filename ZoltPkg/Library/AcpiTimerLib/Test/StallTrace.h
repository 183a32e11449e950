// Watches the PM timer port of the machine model during a stall: every read
// that follows another read with no spin-wait hint between them starts a new
// wait, so the trace shows where each chunk of the stall began.
#pragma once

#include <HostChipset.h>
#include <HostMachine.h>

#include <cstdint>
#include <vector>

namespace test {

class StallTrace {
 public:
  StallTrace(host::Machine &Vm, host::Chipset &Board) : Vm_(Vm), Board_(Board), Port_(*Board.Timer().Port()) {
    PreviousPause_ = Vm_.OnPause;
    Vm_.OnPause = [this] {
      PreviousPause_();
      Paused_ = true;
    };
    Vm_.MapPorts(
        Port_, 4,
        [this](uint16_t, uint8_t) -> uint32_t {
          uint32_t Count = Board_.Timer().Count();
          if (!Paused_) {
            Starts.push_back(Count);
          }
          Paused_ = false;
          Last = Count;
          return Count;
        },
        [](uint16_t, uint8_t, uint32_t) {});
  }
  ~StallTrace() {
    Vm_.UnmapPorts(Port_, 4);
    Vm_.OnPause = PreviousPause_;
  }

  // The timer at the start of each wait, and at the last read.
  std::vector<uint32_t> Starts;
  uint32_t Last = 0;

 private:
  host::Machine &Vm_;
  host::Chipset &Board_;
  uint16_t Port_;
  std::function<void()> PreviousPause_;
  bool Paused_ = false;
};

// Ticks from one timer reading to a later one, across the 24-bit wrap.
inline uint32_t TicksBetween(uint32_t From, uint32_t To) { return (To - From) & 0xFFFFFF; }

}  // namespace test
