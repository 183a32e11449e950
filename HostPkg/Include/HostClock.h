// The machine model's virtual clock. Devices that count time (the power-
// management timer and later others) read it instead of the host's clock, so
// that a test decides how time moves:
//  - held: time moves only when the test advances it;
//  - running: every poll of the code under test (a spin-wait hint or a halt)
//    moves time on, by default to the next instant at which one of the
//    counters that run on the clock changes, so a busy-wait ends after exactly
//    the counter steps it waits for, at once and the same on every run.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

namespace host {

class Machine;

class VirtualClock {
 public:
  static constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
  // A held clock that the code polls this often in a row would keep a wait
  // from ever ending: the clock reports a fault and starts running.
  static constexpr uint64_t kHeldPollLimit = 1'000'000;

  // Attaches to the machine's spin-wait and halt hooks (keeping any hook that
  // was there, which still runs); the clock starts held at time 0.
  explicit VirtualClock(Machine &Vm);
  ~VirtualClock();
  VirtualClock(const VirtualClock &) = delete;
  VirtualClock &operator=(const VirtualClock &) = delete;

  // Nanoseconds since the machine started.
  uint64_t Nanoseconds() const { return Now_; }
  // Moves time on by Nanoseconds.
  void Advance(uint64_t Nanoseconds);

  // Declares a counter of Hertz steps per second that runs on this clock.
  void AddCounter(uint64_t Hertz);
  // Steps a counter of Hertz has made since time 0.
  uint64_t CountAt(uint64_t Hertz) const;

  // Lets time run: each poll moves to the next counter step (or by 1 us when
  // no counter is declared).
  void Run();
  // Lets time run by a fixed step per poll (coarse waits in few polls).
  void Run(uint64_t StepNanoseconds);
  // Stops time; only Advance moves it.
  void Hold();
  bool Running() const { return Running_; }

  // One poll of the code under test; the machine's hooks call it.
  void Poll();
  uint64_t Polls() const { return Polls_; }

 private:
  uint64_t NextStep() const;

  Machine &Vm_;
  std::function<void()> PreviousOnPause_;
  std::function<void()> PreviousOnHalt_;
  std::set<uint64_t> Counters_;
  uint64_t Now_ = 0;
  uint64_t Step_ = 0;
  uint64_t Polls_ = 0;
  uint64_t HeldPolls_ = 0;
  bool Running_ = false;
};

}  // namespace host
