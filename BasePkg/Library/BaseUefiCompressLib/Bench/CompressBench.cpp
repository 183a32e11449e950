// The encoder and decoder of the UEFI compression format on a corpus of
// firmware-like files: the PE32+ images of this build's firmware flavour,
// text of the tree, and a binary table (a memory map of 4096 descriptors).
// Measured in one run, side by side: our compressed size, that of gzip -9,
// and that of an outside encoder of the same class (8 KiB window, block
// Huffman coding: the -lh5- method of jlha-utils, when it is installed);
// our compression time against gzip -6; our decompression speed. The aims
// (size within 5% of -lh5-, compression at least as fast as gzip -6) are
// reported as ratios, not asserted.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiCompressLib.h>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The encoder's working memory, from the C library as in a build tool.
EFIAPI VOID *AllocateClearedPool(UINTN AllocationSize) { return std::calloc(1, AllocationSize); }
EFIAPI VOID ReleasePool(VOID *Buffer) { std::free(Buffer); }

namespace {

namespace fs = std::filesystem;

struct CorpusFile {
  std::string Name;
  std::string Bytes;
};

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Out;
  Out << In.rdbuf();
  return Out.str();
}

const std::vector<CorpusFile> &Corpus() {
  static std::vector<CorpusFile> Files = [] {
    std::vector<CorpusFile> Out;
    const fs::path Firmware = FIRMWARE_BUILD;
    if (fs::exists(Firmware)) {
      for (const auto &Entry : fs::recursive_directory_iterator(Firmware)) {
        if (Entry.is_regular_file() && Entry.path().extension() == ".efi") {
          Out.push_back({Entry.path().filename().string(), ReadFile(Entry.path())});
        }
      }
    }
    const fs::path Tree = SOURCE_TREE;
    for (const char *Text : {"README.md", "ZuvazOda/Library/UefiShellDebug1CommandsLib/UefiShellDebug1CommandsLib.strings",
                             "ZuvazOda/Library/UefiShellDebug1CommandsLib/Mm.cpp",
                             "HostPkg/Dxe/Memory.cpp"}) {
      if (fs::exists(Tree / Text)) {
        Out.push_back({Text, ReadFile(Tree / Text)});
      }
    }
    // A memory map: descriptors of 40 bytes with growing addresses.
    std::string Table;
    for (uint64_t Index = 0; Index < 4096; Index++) {
      uint64_t Fields[5] = {Index % 15, 0x100000 + Index * 0x3000, 0, 3 + Index % 5, 0xF};
      Table.append(reinterpret_cast<const char *>(Fields), sizeof(Fields));
    }
    Out.push_back({"memory-map.bin", Table});
    return Out;
  }();
  return Files;
}

size_t CorpusBytes() {
  size_t Total = 0;
  for (const auto &File : Corpus()) {
    Total += File.Bytes.size();
  }
  return Total;
}

std::vector<std::string> CompressAll() {
  std::vector<std::string> Out;
  for (const auto &File : Corpus()) {
    UINT64 Size = 0;
    CompressBuffer(File.Bytes.data(), File.Bytes.size(), nullptr, &Size);
    std::string Packed(Size, '\0');
    CompressBuffer(File.Bytes.data(), File.Bytes.size(), Packed.data(), &Size);
    Out.push_back(std::move(Packed));
  }
  return Out;
}

// Runs a shell command; its wall-clock seconds, or a negative value when it
// failed.
double TimeCommand(const std::string &Command) {
  const auto Start = std::chrono::steady_clock::now();
  int Raw = std::system(Command.c_str());
  const auto End = std::chrono::steady_clock::now();
  if (!WIFEXITED(Raw) || WEXITSTATUS(Raw) != 0) {
    return -1;
  }
  return std::chrono::duration<double>(End - Start).count();
}

// The corpus files in a folder, for the outside programs.
fs::path CorpusFolder() {
  static fs::path Folder = [] {
    fs::path Made = fs::temp_directory_path() / ("compress-bench-" + std::to_string(::getpid()));
    fs::create_directories(Made);
    int Index = 0;
    for (const auto &File : Corpus()) {
      std::ofstream(Made / ("f" + std::to_string(Index++)), std::ios::binary) << File.Bytes;
    }
    return Made;
  }();
  return Folder;
}

// The corpus as one file, for timing gzip without a process a file.
fs::path WholeCorpus() {
  static fs::path Whole = [] {
    fs::path Made = CorpusFolder() / "whole";
    std::ofstream Out(Made, std::ios::binary);
    for (const auto &File : Corpus()) {
      Out << File.Bytes;
    }
    return Made;
  }();
  return Whole;
}

// The bytes an outside encoder makes of every corpus file, one run per file.
double OutsideSize(const std::string &Encoder) {
  double Total = 0;
  for (size_t Index = 0; Index < Corpus().size(); Index++) {
    const fs::path In = CorpusFolder() / ("f" + std::to_string(Index));
    const fs::path Out = CorpusFolder() / "out";
    if (TimeCommand(Encoder + " " + In.string() + " " + Out.string() + " > /dev/null 2>&1") < 0) {
      return -1;
    }
    Total += static_cast<double>(fs::file_size(Out));
    fs::remove(Out);
  }
  return Total;
}

void BM_Compress(benchmark::State &State) {
  size_t Packed = 0;
  for (auto _ : State) {
    std::vector<std::string> Out = CompressAll();
    Packed = 0;
    for (const auto &Each : Out) {
      Packed += Each.size();
    }
    benchmark::DoNotOptimize(Out);
  }
  const double Bytes = static_cast<double>(CorpusBytes());
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * CorpusBytes()));
  State.counters["corpus_bytes"] = Bytes;
  State.counters["compressed_bytes"] = static_cast<double>(Packed);
  const double Gzip9 = OutsideSize("sh -c 'gzip -9 -c \"$0\" > \"$1\"'");
  State.counters["gzip9_bytes"] = Gzip9;
  // jlha-utils' -lh5-: an archive of one file; its header is small beside
  // the files.
  const double Lh5 = OutsideSize(
      "sh -c 'cd \"$(dirname \"$0\")\" && rm -f x.lzh && jlha cq0o5 x.lzh \"$(basename \"$0\")\" && mv x.lzh \"$1\"'");
  State.counters["lh5_bytes"] = Lh5;
  if (Lh5 > 0) {
    State.counters["size_vs_lh5"] = static_cast<double>(Packed) / Lh5;
  }
  State.counters["gzip6_seconds"] = TimeCommand("gzip -6 -c " + WholeCorpus().string() + " > /dev/null");
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Decompress(benchmark::State &State) {
  const std::vector<std::string> Packed = CompressAll();
  std::vector<std::string> Out(Packed.size());
  std::vector<uint8_t> Scratch;
  for (auto _ : State) {
    for (size_t Index = 0; Index < Packed.size(); Index++) {
      UINT32 Size = 0;
      UINT32 ScratchSize = 0;
      UefiDecompressGetInfo(Packed[Index].data(), (UINT32)Packed[Index].size(), &Size, &ScratchSize);
      Out[Index].resize(Size);
      Scratch.resize(ScratchSize);
      UefiDecompress(Packed[Index].data(), (UINT32)Packed[Index].size(), Out[Index].data(), Size, Scratch.data(),
                     ScratchSize);
    }
    benchmark::DoNotOptimize(Out);
  }
  for (size_t Index = 0; Index < Packed.size(); Index++) {
    if (Out[Index] != Corpus()[Index].Bytes) {
      State.SkipWithError("a file did not come back byte for byte");
    }
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * CorpusBytes()));
}
BENCHMARK(BM_Decompress)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// gzip -6 of the whole corpus in one process, as its own row beside ours.
void BM_Gzip6(benchmark::State &State) {
  for (auto _ : State) {
    TimeCommand("gzip -6 -c " + WholeCorpus().string() + " > /dev/null");
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * CorpusBytes()));
}
BENCHMARK(BM_Gzip6)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
