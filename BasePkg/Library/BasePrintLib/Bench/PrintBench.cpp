// The formatter against the C library's snprintf on the same formats and
// values, and the block copy and compare against memmove and memcmp.
#include <benchmark/benchmark.h>

#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Buffers for the block operations: both start on a cache line, at the same
// place in every run (the heap's own alignment would vary between runs and
// sides, and the block operations' speed with it), and apart by more than a
// page and a line so that neither 4 KiB aliasing nor a shared line favours
// either side.
struct Blocks {
  explicit Blocks(size_t Size)
      : Storage(2 * Size + 8192 + 64), A(Aligned(Storage.data())), B(A + (Size + 63) / 64 * 64 + 4096 + 64) {
    std::memset(Storage.data(), 'x', Storage.size());
  }
  static char *Aligned(char *Address) { return Address + (64 - (uintptr_t)Address % 64) % 64; }
  std::vector<char> Storage;
  char *A;
  char *B;
};

FORMAT_PAIR(Decimal, "%d", "%d", 1234567)
FORMAT_PAIR(Negative64, "%Ld", "%lld", (long long)-9223372036854775807LL)
FORMAT_PAIR(Hex, "%08X", "%08X", 0xDEADBEEFu)
FORMAT_PAIR(Hex64, "%016LX", "%016llX", 0x0123456789ABCDEFULL)
FORMAT_PAIR(Text, "%a", "%s", kText)
FORMAT_PAIR(PaddedText, "%-50a|", "%-50s|", kText)
FORMAT_PAIR(Mixed, "Image %a at %p: %d pages, status %X\n", "Image %s at %p: %d pages, status %X\n", "Shell",
            (void *)0x7F000000, 42, 0x80000000u)
FORMAT_PAIR(Plain, "A line of plain text without any conversion at all: %d", "A line of plain text without any conversion at all: %d", 1)

// Block operations over Size bytes, each beside the C library's. The blocks
// are equal, so the compares run to the end.
#define BLOCK_BENCH(Name, Call)                                     \
  void BM_##Name(benchmark::State &State) {                         \
    Blocks Memory(State.range(0));                                  \
    size_t Size = State.range(0);                                   \
    for (auto _ : State) {                                          \
      benchmark::DoNotOptimize(Call);                               \
      benchmark::ClobberMemory();                                   \
    }                                                               \
    State.SetBytesProcessed(State.iterations() * State.range(0));   \
  }                                                                 \
  BENCHMARK(BM_##Name)->RangeMultiplier(4)->Range(16, 1 << 20)->Arg(24)->Arg(48)->Arg(100)->Arg(200);

BLOCK_BENCH(CopyBytes, CopyBytes(Memory.B, Memory.A, Size))
BLOCK_BENCH(Memmove, std::memmove(Memory.B, Memory.A, Size))
BLOCK_BENCH(CompareBytes, CompareBytes(Memory.B, Memory.A, Size))
BLOCK_BENCH(Memcmp, std::memcmp(Memory.B, Memory.A, Size))
BLOCK_BENCH(FillBytes, FillBytes(Memory.B, Size, 0x5C))
BLOCK_BENCH(MemsetFill, std::memset(Memory.B, 0x5C, Size))
BLOCK_BENCH(ZeroBytes, ZeroBytes(Memory.B, Size))
BLOCK_BENCH(MemsetZero, std::memset(Memory.B, 0, Size))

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
