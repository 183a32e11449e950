// The machine model's virtual clock.
#include <HostClock.h>
#include <HostMachine.h>

namespace host {
namespace {

using Wide = unsigned __int128;

// Steps of a counter of Hertz at time Nanoseconds: floor(t * f / 1e9).
uint64_t StepsAt(uint64_t Nanoseconds, uint64_t Hertz) {
  return static_cast<uint64_t>(static_cast<Wide>(Nanoseconds) * Hertz / VirtualClock::kNanosecondsPerSecond);
}

// The first instant at which a counter of Hertz has made Steps steps:
// ceil(Steps * 1e9 / f). The counter then reads exactly Steps, because one
// step lasts more than a nanosecond.
uint64_t InstantOfStep(uint64_t Steps, uint64_t Hertz) {
  Wide Scaled = static_cast<Wide>(Steps) * VirtualClock::kNanosecondsPerSecond;
  return static_cast<uint64_t>((Scaled + Hertz - 1) / Hertz);
}

}  // namespace

VirtualClock::VirtualClock(Machine &Vm) : Vm_(Vm) {
  PreviousOnPause_ = Vm_.OnPause;
  PreviousOnHalt_ = Vm_.OnHalt;
  Vm_.OnPause = [this] {
    Poll();
    if (PreviousOnPause_) {
      PreviousOnPause_();
    }
  };
  Vm_.OnHalt = [this] {
    Poll();
    if (PreviousOnHalt_) {
      PreviousOnHalt_();
    }
  };
}

VirtualClock::~VirtualClock() {
  Vm_.OnPause = PreviousOnPause_;
  Vm_.OnHalt = PreviousOnHalt_;
}

void VirtualClock::Advance(uint64_t Nanoseconds) {
  Now_ += Nanoseconds;
  HeldPolls_ = 0;
}

void VirtualClock::AddCounter(uint64_t Hertz) {
  if (Hertz == 0 || Hertz >= kNanosecondsPerSecond) {
    Vm_.Fault("a counter of " + std::to_string(Hertz) + " Hz cannot run on the nanosecond clock");
    return;
  }
  Counters_.insert(Hertz);
}

uint64_t VirtualClock::CountAt(uint64_t Hertz) const { return StepsAt(Now_, Hertz); }

void VirtualClock::Run() {
  Running_ = true;
  Step_ = 0;
}

void VirtualClock::Run(uint64_t StepNanoseconds) {
  Running_ = true;
  Step_ = StepNanoseconds == 0 ? 1 : StepNanoseconds;
}

void VirtualClock::Hold() { Running_ = false; }

// The next instant at which any declared counter steps.
uint64_t VirtualClock::NextStep() const {
  if (Counters_.empty()) {
    return Now_ + 1000;
  }
  uint64_t Next = UINT64_MAX;
  for (uint64_t Hertz : Counters_) {
    uint64_t At = InstantOfStep(StepsAt(Now_, Hertz) + 1, Hertz);
    Next = At < Next ? At : Next;
  }
  return Next;
}

void VirtualClock::Poll() {
  Polls_++;
  if (!Running_) {
    if (++HeldPolls_ < kHeldPollLimit) {
      return;
    }
    Vm_.Fault("the code kept polling while the test held the clock; the clock now runs");
    Run();
  }
  HeldPolls_ = 0;
  Now_ = Step_ != 0 ? Now_ + Step_ : NextStep();
}

}  // namespace host
