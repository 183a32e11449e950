// The Authenticode digest of a large image against OpenSSL's SHA-256 over
// the same bytes in the same process: the digest hashes the file in a few
// ranges, so it should keep at least 0.8 of the plain digest's speed. The
// image is built here (headers, four sections, data after the last one) to
// 64 MiB; the ratio is reported, not asserted.
#include "../ImageHash.h"
#include "../Test/PoolPlatform.h"

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kImageSize = 64u << 20;

const std::vector<uint8_t> &LargeImage() {
  static const std::vector<uint8_t> File = [] {
    std::vector<uint8_t> F(kImageSize);
    for (size_t Index = 0; Index < F.size(); ++Index) {
      F[Index] = (uint8_t)(Index * 2654435761u >> 13);
    }
    auto Put16 = [&](size_t At, uint16_t V) { std::memcpy(&F[At], &V, 2); };
    auto Put32 = [&](size_t At, uint32_t V) { std::memcpy(&F[At], &V, 4); };
    std::memset(F.data(), 0, 0x1000);
    const uint32_t Pe = 0x80;
    Put16(0, 0x5A4D);
    Put32(0x3C, Pe);
    Put32(Pe, 0x00004550);
    Put16(Pe + 4, 0x8664);
    Put16(Pe + 6, 4);
    Put16(Pe + 0x14, 0xF0);
    Put16(Pe + 0x18, 0x20B);
    Put32(Pe + 0x18 + 32, 0x1000);
    Put32(Pe + 0x50, (uint32_t)kImageSize + 0x10000);
    Put32(Pe + 0x54, 0x1000);
    Put32(Pe + 0x18 + 108, 16);
    const uint32_t Quarter = (kImageSize - 0x1000 - 0x10000) / 4 / 0x1000 * 0x1000;
    for (uint32_t Index = 0; Index < 4; ++Index) {
      size_t At = Pe + 0x18 + 0xF0 + 40 * Index;
      Put32(At + 8, Quarter);
      Put32(At + 12, 0x1000 + Index * Quarter);
      Put32(At + 16, Quarter);
      Put32(At + 20, 0x1000 + Index * Quarter);
    }
    return F;
  }();
  return File;
}

void AuthenticodeDigest(benchmark::State &State) {
  PoolPlatformSetUp();
  const std::vector<uint8_t> &File = LargeImage();
  PE_IMAGE_LAYOUT Layout;
  if (ReadPeImageLayout(File.data(), File.size(), &Layout) != EFI_SUCCESS) {
    State.SkipWithError("the image was refused");
    return;
  }
  for (auto _ : State) {
    LoadImageForHashing(File.data(), File.size(), &Layout);
    benchmark::DoNotOptimize(HashPeImageSha256());
  }
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)File.size());
}

void OpenSslSha256(benchmark::State &State) {
  const std::vector<uint8_t> &File = LargeImage();
  uint8_t Digest[32];
  for (auto _ : State) {
    SHA256(File.data(), File.size(), Digest);
    benchmark::DoNotOptimize(Digest);
  }
  State.SetBytesProcessed((int64_t)State.iterations() * (int64_t)File.size());
}

}  // namespace

BENCHMARK(OpenSslSha256)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(AuthenticodeDigest)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
