// The formatter against the C library's snprintf on the same formats and
// values, and the block copy and compare against memmove and memcmp.
#include <benchmark/benchmark.h>

#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>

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

// Buffers for the block operations, apart by more than a page and a cache
// line so that neither 4 KiB aliasing nor a shared line favours either side.
struct Blocks {
  explicit Blocks(size_t Size) : Storage(2 * Size + 8192), A(Storage.data()), B(Storage.data() + Size + 4096 + 64) {
    std::memset(Storage.data(), 'x', Storage.size());
  }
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

// Block operations over Size bytes.
void BM_CopyBytes(benchmark::State &State) {
  Blocks Memory(State.range(0));
  for (auto _ : State) {
    CopyBytes(Memory.B, Memory.A, State.range(0));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_Memmove(benchmark::State &State) {
  Blocks Memory(State.range(0));
  for (auto _ : State) {
    std::memmove(Memory.B, Memory.A, State.range(0));
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_CompareBytes(benchmark::State &State) {
  Blocks Memory(State.range(0));
  for (auto _ : State) {
    benchmark::DoNotOptimize(CompareBytes(Memory.B, Memory.A, State.range(0)));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void BM_Memcmp(benchmark::State &State) {
  Blocks Memory(State.range(0));
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::memcmp(Memory.B, Memory.A, State.range(0)));
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

BENCHMARK(BM_CopyBytes)->Arg(16)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Memmove)->Arg(16)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_CompareBytes)->Arg(16)->Arg(4 << 10)->Arg(1 << 20);
BENCHMARK(BM_Memcmp)->Arg(16)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
