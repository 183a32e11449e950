// Timing of one operation against a reference in the same benchmark run:
// the two sides in short alternating windows (which goes first changes every
// window), so that the load of the machine falls alike on both; the first
// tenth of the windows warms up and is dropped. Reported per case: "ours"
// and "clib", the median nanoseconds a call over the windows, and "ratio",
// the median of ours over the reference window by window (below 1: ours is
// faster).
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace host {

// The nanoseconds a call of Operation takes, over Calls calls in a row.
template <typename Call> double TimeWindow(size_t Calls, Call &&Operation) {
  auto Start = std::chrono::steady_clock::now();
  for (size_t Index = 0; Index < Calls; Index++) {
    Operation();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count() /
         static_cast<double>(Calls);
}

inline double Median(std::vector<double> Values) {
  if (Values.empty()) {
    return 0;
  }
  std::nth_element(Values.begin(), Values.begin() + static_cast<ptrdiff_t>(Values.size() / 2), Values.end());
  return Values[Values.size() / 2];
}

// Times Ours against Reference in windows of at least WindowNanoseconds of
// Ours, one pair of windows per iteration of State, and sets the counters.
template <typename Ours, typename Reference>
void PairedWindows(benchmark::State &State, Ours &&OursCall, Reference &&ReferenceCall,
                   double WindowNanoseconds = 2000) {
  size_t Calls = 1;
  while (TimeWindow(Calls, OursCall) * static_cast<double>(Calls) < WindowNanoseconds && Calls < (size_t{1} << 20)) {
    Calls *= 2;
  }
  std::vector<double> OursTimes, ReferenceTimes, Ratios;
  bool OursFirst = true;
  for (auto _ : State) {
    double Mine, Theirs;
    if (OursFirst) {
      Mine = TimeWindow(Calls, OursCall);
      Theirs = TimeWindow(Calls, ReferenceCall);
    } else {
      Theirs = TimeWindow(Calls, ReferenceCall);
      Mine = TimeWindow(Calls, OursCall);
    }
    OursFirst = !OursFirst;
    OursTimes.push_back(Mine);
    ReferenceTimes.push_back(Theirs);
    Ratios.push_back(Mine / Theirs);
  }
  const auto WarmUp = static_cast<ptrdiff_t>(OursTimes.size() / 10);
  auto Kept = [WarmUp](const std::vector<double> &Values) {
    return std::vector<double>(Values.begin() + WarmUp, Values.end());
  };
  State.counters["ours"] = Median(Kept(OursTimes));
  State.counters["clib"] = Median(Kept(ReferenceTimes));
  State.counters["ratio"] = Median(Kept(Ratios));
}

// Keeps the process on the processor it runs on now, so that neither side
// of a pair pays for a move to another core's cold caches. Best effort: a
// refusal leaves the process where the scheduler puts it.
inline void PinToCurrentProcessor() {
  const int Processor = sched_getcpu();
  if (Processor < 0) {
    return;
  }
  cpu_set_t Set;
  CPU_ZERO(&Set);
  CPU_SET(Processor, &Set);
  sched_setaffinity(0, sizeof(Set), &Set);
}

}  // namespace host
