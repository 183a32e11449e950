// The formatter against the C library's snprintf on the same formats and
// values (the block operations have their own benchmark, MemoryBench).
//
// Each format times the two sides in short alternating windows
// (HostPairedBench.h), pinned to one processor, and reports the median
// nanoseconds a call of each and the median ratio ours over snprintf
// (below 1: ours is faster). Five repetitions; medians shown.
#include <HostPairedBench.h>
#include <benchmark/benchmark.h>

#include <Library/PrintLib.h>

#include <cstdio>
#include <vector>

namespace {

const char kText[] = "The quick brown fox jumps over the lazy dog";

// The nanoseconds of one side's window: long against the clock's cost and
// its resolution, short against the load's changes.
constexpr double kWindowNanoseconds = 10000;

// One format on the same values through both formatters. Every call ends in
// a barrier over memory and reads the format afresh: the optimiser would
// otherwise fold a C-library call on a constant format into a copy.
#define FORMAT_PAIR(Name, Ours, Reference, ...)                                                         \
  void BM_##Name(benchmark::State &State) {                                                             \
    char Buffer[256];                                                                                   \
    const char *OursFormat = Ours;                                                                      \
    const char *ReferenceFormat = Reference;                                                            \
    host::PairedWindows(                                                                                \
        State,                                                                                          \
        [&] {                                                                                           \
          benchmark::DoNotOptimize(OursFormat);                                                         \
          benchmark::DoNotOptimize(AsciiFormat(Buffer, sizeof(Buffer), OursFormat, __VA_ARGS__));       \
          benchmark::ClobberMemory();                                                                   \
        },                                                                                              \
        [&] {                                                                                           \
          benchmark::DoNotOptimize(ReferenceFormat);                                                    \
          benchmark::DoNotOptimize(std::snprintf(Buffer, sizeof(Buffer), ReferenceFormat, __VA_ARGS__)); \
          benchmark::ClobberMemory();                                                                   \
        },                                                                                              \
        kWindowNanoseconds);                                                                            \
  }                                                                                                     \
  BENCHMARK(BM_##Name);

FORMAT_PAIR(Decimal, "%d", "%d", 1234567)
FORMAT_PAIR(Negative64, "%Ld", "%lld", (long long)-9223372036854775807LL)
FORMAT_PAIR(Hex, "%08X", "%08X", 0xDEADBEEFu)
FORMAT_PAIR(Hex64, "%016LX", "%016llX", 0x0123456789ABCDEFULL)
FORMAT_PAIR(Text, "%a", "%s", kText)
FORMAT_PAIR(PaddedText, "%-50a|", "%-50s|", kText)
FORMAT_PAIR(Mixed, "Image %a at %p: %d pages, status %X\n", "Image %s at %p: %d pages, status %X\n", "Shell",
            (void *)0x7F000000, 42, 0x80000000u)
FORMAT_PAIR(Plain, "A line of plain text without any conversion at all: %d",
            "A line of plain text without any conversion at all: %d", 1)

}  // namespace

// Five repetitions of each, medians reported, each run a fifth of a second.
// Options given on the command line come after these and win.
int main(int argc, char **argv) {
  host::PinToCurrentProcessor();
  std::vector<char *> Arguments(argv, argv + argc);
  char Repetitions[] = "--benchmark_repetitions=5";
  char Aggregates[] = "--benchmark_report_aggregates_only=true";
  char MinTime[] = "--benchmark_min_time=0.2";
  Arguments.insert(Arguments.begin() + 1, {Repetitions, Aggregates, MinTime});
  int Count = (int)Arguments.size();
  benchmark::Initialize(&Count, Arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
