// The encoder and the decoder against each other and against the format:
// round trips of inputs of every kind, the size query, the exact shapes the
// format prescribes (an empty input, a long run), and streams the decoder
// must refuse.
#include "SupportLibFixture.h"

#include <Library/UefiCompressLib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace test {
namespace {

class UefiCompress : public SupportLibTest {
 protected:
  std::vector<uint8_t> Compress(const std::vector<uint8_t> &Input) {
    UINT64 Size = 0;
    EXPECT_EQ(CompressBuffer(Input.data(), Input.size(), nullptr, &Size), RETURN_BUFFER_TOO_SMALL);
    std::vector<uint8_t> Out(Size);
    UINT64 Filled = Size;
    EXPECT_EQ(CompressBuffer(Input.data(), Input.size(), Out.data(), &Filled), RETURN_SUCCESS);
    EXPECT_EQ(Filled, Size);
    return Out;
  }
  // RETURN_SUCCESS with Out the bytes, or the decoder's refusal.
  RETURN_STATUS Decompress(const std::vector<uint8_t> &Input, std::vector<uint8_t> &Out) {
    UINT32 Size = 0;
    UINT32 Scratch = 0;
    RETURN_STATUS Status = UefiDecompressGetInfo(Input.data(), (UINT32)Input.size(), &Size, &Scratch);
    if (Status != RETURN_SUCCESS) {
      return Status;
    }
    if (Size > 64u << 20) {
      return RETURN_INVALID_PARAMETER;
    }
    Out.assign(Size, 0);
    std::vector<uint8_t> Work(Scratch);
    return UefiDecompress(Input.data(), (UINT32)Input.size(), Out.data(), Size, Work.data(), Scratch);
  }
};

uint32_t Le32(const std::vector<uint8_t> &B, size_t At) {
  return B[At] | B[At + 1] << 8 | B[At + 2] << 16 | uint32_t(B[At + 3]) << 24;
}

std::vector<uint8_t> Text(const std::string &S) { return {S.begin(), S.end()}; }

TEST_F(UefiCompress, EveryKindOfInputComesBackByteForByte) {
  std::mt19937 Random(7);
  std::vector<std::vector<uint8_t>> Inputs;
  Inputs.push_back({});
  Inputs.push_back({0x42});
  Inputs.push_back(Text("abcabcabcabcabcabcabcabc"));
  std::vector<uint8_t> Noise(100000);
  for (auto &Byte : Noise) {
    Byte = uint8_t(Random());
  }
  Inputs.push_back(Noise);
  // Text-like input over 200 KB: many blocks, matches across the window.
  std::string Words;
  const char *Vocabulary[] = {"firmware ", "volume ", "section ", "driver ", "\r\n", "protocol ", "handle "};
  while (Words.size() < 200000) {
    Words += Vocabulary[Random() % 7];
  }
  Inputs.push_back(Text(Words));
  // Skewed symbols, so that codes of the full 16 bits are needed.
  std::vector<uint8_t> Skewed;
  for (int Symbol = 0; Symbol < 20; Symbol++) {
    Skewed.insert(Skewed.end(), size_t(1) << (Symbol < 17 ? Symbol : 17), uint8_t(Symbol * 13));
  }
  std::shuffle(Skewed.begin(), Skewed.end(), Random);
  Inputs.push_back(Skewed);
  // Matches at the longest distance: a block of noise repeated 8192 bytes on.
  std::vector<uint8_t> Far(Noise.begin(), Noise.begin() + 8192);
  Far.insert(Far.end(), Noise.begin(), Noise.begin() + 8192);
  Inputs.push_back(Far);
  for (const auto &Input : Inputs) {
    std::vector<uint8_t> Packed = Compress(Input);
    ASSERT_GE(Packed.size(), 8u);
    EXPECT_EQ(Le32(Packed, 0) + 8u, Packed.size());
    EXPECT_EQ(Le32(Packed, 4), Input.size());
    std::vector<uint8_t> Back;
    EXPECT_EQ(Decompress(Packed, Back), RETURN_SUCCESS) << Input.size();
    EXPECT_EQ(Back, Input) << Input.size();
  }
}

TEST_F(UefiCompress, ShortBufferGetsNothingWrittenPastItsEnd) {
  std::vector<uint8_t> Input = Text("a text that compresses into more than sixteen bytes");
  std::vector<uint8_t> Out(64, 0xEE);
  UINT64 Size = 16;
  EXPECT_EQ(CompressBuffer(Input.data(), Input.size(), Out.data(), &Size), RETURN_BUFFER_TOO_SMALL);
  EXPECT_GT(Size, 16u);
  for (size_t At = 16; At < Out.size(); At++) {
    EXPECT_EQ(Out[At], 0xEE);
  }
}

// 1000 equal bytes: a literal, then matches of at most 256 bytes at
// distance 1, so the stream stays tiny; an empty input is a header, the
// padding and the closing zero byte.
TEST_F(UefiCompress, ShapesOfARunAndOfNothing) {
  std::vector<uint8_t> Run(1000, 'z');
  std::vector<uint8_t> Packed = Compress(Run);
  EXPECT_LT(Packed.size(), 40u);
  std::vector<uint8_t> Empty = Compress({});
  EXPECT_EQ(Empty, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(UefiCompress, DamagedStreamsAreRefused) {
  std::vector<uint8_t> Good = Compress(Text("refuse damaged streams, refuse damaged streams, refuse them all"));
  std::vector<uint8_t> Out;
  // Shorter than its header says, and shorter than a header.
  std::vector<uint8_t> Cut(Good.begin(), Good.end() - 1);
  EXPECT_EQ(Decompress(Cut, Out), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Decompress({1, 2, 3}, Out), RETURN_INVALID_PARAMETER);
  // The header claims more output than the stream holds.
  std::vector<uint8_t> Longer = Good;
  Longer[4] += 40;
  EXPECT_EQ(Decompress(Longer, Out), RETURN_INVALID_PARAMETER);
  // A stream whose first symbol copies from before the start: one block
  // of one symbol; lengths alphabet single; literal alphabet the single
  // symbol 256 (a match of 3); distance alphabet single symbol 0.
  // Bits: 16 (count 1) | 5+5 | 9+9 (256) | 4+4.
  std::vector<uint8_t> Copy = {0, 0, 0, 0, 3, 0, 0, 0};
  std::vector<uint8_t> Bits;
  auto Put = [&](int Count, uint32_t Value) {
    for (int Bit = Count - 1; Bit >= 0; Bit--) {
      Bits.push_back((Value >> Bit) & 1);
    }
  };
  Put(16, 1);
  Put(5, 0);
  Put(5, 0);
  Put(9, 0);
  Put(9, 256);
  Put(4, 0);
  Put(4, 0);
  while (Bits.size() % 8 != 0) {
    Bits.push_back(0);
  }
  for (size_t At = 0; At < Bits.size(); At += 8) {
    uint8_t Byte = 0;
    for (int Bit = 0; Bit < 8; Bit++) {
      Byte = Byte << 1 | Bits[At + Bit];
    }
    Copy.push_back(Byte);
  }
  Copy[0] = uint8_t(Copy.size() - 8);
  EXPECT_EQ(Decompress(Copy, Out), RETURN_INVALID_PARAMETER);
  // A literal alphabet with lengths that do not make a complete code: every
  // byte of the table area set.
  std::vector<uint8_t> Ones = Good;
  for (size_t At = 10; At < 16 && At < Ones.size(); At++) {
    Ones[At] = 0xFF;
  }
  EXPECT_EQ(Decompress(Ones, Out), RETURN_INVALID_PARAMETER);
}

}  // namespace
}  // namespace test
