// The formatter against the C library's snprintf on the same formats and
// values (the block operations have their own benchmark, MemoryBench).
#include <benchmark/benchmark.h>

#include <Library/PrintLib.h>

#include <cstdio>
#include <vector>

namespace {

const char kText[] = "The quick brown fox jumps over the lazy dog";

// One format on the same values through both formatters.
// The format is hidden from the optimiser, which would otherwise fold a
// C-library call on a constant format into a copy.
#define FORMAT_PAIR(Name, Ours, Reference, ...)                                           \
  void BM_Format_##Name(benchmark::State &State) {                                       \
    char Buffer[256];                                                                     \
    const char *Format = Ours;                                                            \
    for (auto _ : State) {                                                                \
      benchmark::DoNotOptimize(Format);                                                   \
      benchmark::DoNotOptimize(AsciiFormat(Buffer, sizeof(Buffer), Format, __VA_ARGS__)); \
      benchmark::ClobberMemory();                                                         \
    }                                                                                     \
  }                                                                                       \
  void BM_Snprintf_##Name(benchmark::State &State) {                                      \
    char Buffer[256];                                                                     \
    const char *Format = Reference;                                                       \
    for (auto _ : State) {                                                                \
      benchmark::DoNotOptimize(Format);                                                   \
      benchmark::DoNotOptimize(std::snprintf(Buffer, sizeof(Buffer), Format, __VA_ARGS__)); \
      benchmark::ClobberMemory();                                                         \
    }                                                                                     \
  }                                                                                       \
  BENCHMARK(BM_Format_##Name);                                                     \
  BENCHMARK(BM_Snprintf_##Name);

FORMAT_PAIR(Decimal, "%d", "%d", 1234567)
FORMAT_PAIR(Negative64, "%Ld", "%lld", (long long)-9223372036854775807LL)
FORMAT_PAIR(Hex, "%08X", "%08X", 0xDEADBEEFu)
FORMAT_PAIR(Hex64, "%016LX", "%016llX", 0x0123456789ABCDEFULL)
FORMAT_PAIR(Text, "%a", "%s", kText)
FORMAT_PAIR(PaddedText, "%-50a|", "%-50s|", kText)
FORMAT_PAIR(Mixed, "Image %a at %p: %d pages, status %X\n", "Image %s at %p: %d pages, status %X\n", "Shell",
            (void *)0x7F000000, 42, 0x80000000u)
FORMAT_PAIR(Plain, "A line of plain text without any conversion at all: %d", "A line of plain text without any conversion at all: %d", 1)

}  // namespace

// Five repetitions of each, in random order, so that the load of the machine
// falls alike on both sides of a pair; medians reported. Options given on the
// command line come after these and win.
int main(int argc, char **argv) {
  std::vector<char *> Arguments(argv, argv + argc);
  char Repetitions[] = "--benchmark_repetitions=5";
  char Interleave[] = "--benchmark_enable_random_interleaving=true";
  char Aggregates[] = "--benchmark_report_aggregates_only=true";
  Arguments.insert(Arguments.begin() + 1, {Repetitions, Interleave, Aggregates});
  int Count = (int)Arguments.size();
  benchmark::Initialize(&Count, Arguments.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
