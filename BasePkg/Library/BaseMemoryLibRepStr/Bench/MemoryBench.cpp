// The block operations against the C library's on the same blocks: copy
// against memmove, compare against memcmp, fill and zero against memset, at
// every size class from 16 bytes to 1 MiB, aligned and unaligned, compares
// equal and differing at the start, the middle and the end.
//
// Each case times the two sides in short alternating windows
// (HostPairedBench.h) and reports the median nanoseconds a call of each and
// the median ratio ours over the C library's (below 1: ours is faster).
// Five repetitions; medians shown.
#include <HostPairedBench.h>
#include <benchmark/benchmark.h>

#include <Library/BaseMemoryLib.h>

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

// A first difference is found in a few nanoseconds at any size: windows of
// two microseconds stay well above the clock's resolution.
template <typename Ours, typename Reference>
void Paired(benchmark::State &State, Ours &&OursCall, Reference &&ReferenceCall) {
  host::PairedWindows(State, OursCall, ReferenceCall, 2000);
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
