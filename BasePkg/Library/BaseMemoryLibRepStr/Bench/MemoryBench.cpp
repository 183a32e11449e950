// The block operations against the C library's on the same blocks: copy
// against memmove, compare against memcmp, fill and zero against memset, at
// every size class from 16 bytes to 1 MiB, aligned and unaligned, compares
// equal and differing at the start, the middle and the end.
//
// Each case times the two sides in short alternating windows (which goes
// first changes every window), so that the load of the machine falls alike
// on both; the first tenth of the windows warms up and is dropped. Reported
// per case: "ours" and "clib", the median nanoseconds a call over the
// windows, and "ratio", the median of ours over the C library's window by
// window (below 1: ours is faster). Five repetitions; medians shown.
#include <benchmark/benchmark.h>

#include <Library/BaseMemoryLib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Operation { Copy, Compare, Fill, Zero };

// Where a compare's blocks differ, or that they do not.
enum class Difference { None, First, Middle, Last };

// Where a copy's blocks lie: apart on cache lines, apart at odd addresses, or
// the destination inside the source above its start (a backwards copy).
enum class Placement { Aligned, Unaligned, Overlapping };

struct Case {
  Operation Kind;
  size_t Size;
  Placement Where;
  Difference Differ;
};

// Two blocks, each starting on a cache line (or a few bytes after one) at the
// same place in every run, and apart by more than a page and a line so that
// neither 4 KiB aliasing nor a shared line favours either side.
struct Blocks {
  explicit Blocks(const Case &Of) : Storage(2 * Of.Size + 8192 + 256, 'x') {
    char *Base = Storage.data() + (64 - (uintptr_t)Storage.data() % 64) % 64;
    switch (Of.Where) {
      case Placement::Aligned:
        A = Base;
        B = Base + (Of.Size + 63) / 64 * 64 + 4096 + 64;
        break;
      case Placement::Unaligned:
        A = Base + 3;
        B = Base + (Of.Size + 63) / 64 * 64 + 4096 + 64 + 13;
        break;
      case Placement::Overlapping:
        A = Base;
        B = Base + 5;
        break;
    }
    size_t Offset = Of.Differ == Difference::First    ? 0
                    : Of.Differ == Difference::Middle ? Of.Size / 2
                                                      : Of.Size - 1;
    if (Of.Differ != Difference::None) {
      B[Offset] = 'y';
    }
  }
  std::vector<char> Storage;
  char *A = nullptr;
  char *B = nullptr;
};

template <typename Call> double TimeWindow(size_t Calls, Call &&Operation) {
  auto Start = std::chrono::steady_clock::now();
  for (size_t Index = 0; Index < Calls; Index++) {
    Operation();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count() / Calls;
}

double Median(std::vector<double> Values) {
  if (Values.empty()) {
    return 0;
  }
  std::nth_element(Values.begin(), Values.begin() + Values.size() / 2, Values.end());
  return Values[Values.size() / 2];
}

template <typename Ours, typename Reference>
void Paired(benchmark::State &State, Ours &&OursCall, Reference &&ReferenceCall) {
  // Calls of one side in a window: enough for two microseconds, well above
  // the clock's resolution, as a first difference is found in a few
  // nanoseconds at any size.
  size_t Calls = 1;
  while (TimeWindow(Calls, OursCall) < 2000 && Calls < ((size_t)1 << 20)) {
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
  size_t WarmUp = OursTimes.size() / 10;
  auto Kept = [WarmUp](const std::vector<double> &Values) {
    return std::vector<double>(Values.begin() + (ptrdiff_t)WarmUp, Values.end());
  };
  State.counters["ours"] = Median(Kept(OursTimes));
  State.counters["clib"] = Median(Kept(ReferenceTimes));
  State.counters["ratio"] = Median(Kept(Ratios));
}

void Run(benchmark::State &State, Case Of) {
  Blocks Memory(Of);
  char *A = Memory.A, *B = Memory.B;
  size_t Size = Of.Size;
  // Every call ends in a barrier over memory, so that no call is hoisted out
  // of its window or folded with the next, and the blocks and the size are
  // read afresh.
  auto Hide = [] { benchmark::ClobberMemory(); };
  switch (Of.Kind) {
    case Operation::Copy:
      Paired(
          State, [&] { Hide(); benchmark::DoNotOptimize(CopyBytes(B, A, Size)); },
          [&] { Hide(); benchmark::DoNotOptimize(std::memmove(B, A, Size)); });
      break;
    case Operation::Compare:
      Paired(
          State, [&] { Hide(); benchmark::DoNotOptimize(CompareBytes(B, A, Size)); },
          [&] { Hide(); benchmark::DoNotOptimize(std::memcmp(B, A, Size)); });
      break;
    case Operation::Fill:
      Paired(
          State, [&] { Hide(); benchmark::DoNotOptimize(FillBytes(B, Size, 0x5C)); },
          [&] { Hide(); benchmark::DoNotOptimize(std::memset(B, 0x5C, Size)); });
      break;
    case Operation::Zero:
      Paired(
          State, [&] { Hide(); benchmark::DoNotOptimize(ZeroBytes(B, Size)); },
          [&] { Hide(); benchmark::DoNotOptimize(std::memset(B, 0, Size)); });
      break;
  }
}

// The sizes: each size class of the operations, its first size past the
// class below, and the long blocks.
const size_t kSizes[] = {16,  17,  24,  32,   33,   48,   64,    65,    100,    128,    129,
                         200, 256, 257, 512, 1024, 4096, 16384, 65536, 262144, 1 << 20};

void RegisterCases() {
  const char *PlacementNames[] = {"aligned", "unaligned", "overlapping"};
  const char *DifferenceNames[] = {"equal", "first", "middle", "last"};
  const char *OperationNames[] = {"Copy", "Compare", "Fill", "Zero"};
  for (Operation Kind : {Operation::Copy, Operation::Compare, Operation::Fill, Operation::Zero}) {
    for (Placement Where : {Placement::Aligned, Placement::Unaligned, Placement::Overlapping}) {
      if (Where == Placement::Overlapping && Kind != Operation::Copy) {
        continue;
      }
      for (Difference Differ : {Difference::None, Difference::First, Difference::Middle, Difference::Last}) {
        if (Differ != Difference::None && Kind != Operation::Compare) {
          continue;
        }
        for (size_t Size : kSizes) {
          std::string Name = std::string(OperationNames[(int)Kind]) + "/" + PlacementNames[(int)Where] + "/";
          if (Kind == Operation::Compare) {
            Name += std::string(DifferenceNames[(int)Differ]) + "/";
          }
          Name += std::to_string(Size);
          benchmark::RegisterBenchmark(Name.c_str(), Run, Case{Kind, Size, Where, Differ});
        }
      }
    }
  }
}

}  // namespace

// Five repetitions of each, medians reported, each run a twentieth of a
// second. Options given on the command line come after these and win.
int main(int argc, char **argv) {
  std::vector<char *> Arguments(argv, argv + argc);
  char Repetitions[] = "--benchmark_repetitions=5";
  char Aggregates[] = "--benchmark_report_aggregates_only=true";
  char MinTime[] = "--benchmark_min_time=0.05";
  Arguments.insert(Arguments.begin() + 1, {Repetitions, Aggregates, MinTime});
  int Count = (int)Arguments.size();
  RegisterCases();
  benchmark::Initialize(&Count, Arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
