// The standard compression of compression sections, with the firmware's
// encoder and decoder (BasePkg/Library/BaseUefiCompressLib) compiled into
// the writers.
#include "FvWriter.h"

#include <Library/UefiCompressLib.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace fvwriter {

Bytes StandardCompress(std::span<const uint8_t> Data) {
  if (Data.size() > 0xFFFFFFFFu) {
    throw Error("standard compression takes less than 4 GiB, not " + std::to_string(Data.size()) + " bytes");
  }
  // The encoder says how much it needs when the first guess is short.
  UINT64 Size = Data.size() + Data.size() / 8 + 64;
  Bytes Packed(Size);
  RETURN_STATUS Status = CompressBuffer(Data.data(), Data.size(), Packed.data(), &Size);
  if (Status == RETURN_BUFFER_TOO_SMALL) {
    Packed.resize(Size);
    Status = CompressBuffer(Data.data(), Data.size(), Packed.data(), &Size);
  }
  if (RETURN_ERROR(Status)) {
    char Text[32];
    std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Status));
    throw Error(std::string("the encoder failed with status ") + Text);
  }
  Packed.resize(Size);

  UINT32 Original = 0, ScratchSize = 0;
  Status = UefiDecompressGetInfo(Packed.data(), UINT32(Packed.size()), &Original, &ScratchSize);
  Bytes Decoded(Original), Scratch(ScratchSize);
  if (!RETURN_ERROR(Status)) {
    Status = UefiDecompress(Packed.data(), UINT32(Packed.size()), Decoded.data(), UINT32(Decoded.size()),
                            Scratch.data(), UINT32(Scratch.size()));
  }
  if (RETURN_ERROR(Status) || Decoded.size() != Data.size() ||
      !std::equal(Decoded.begin(), Decoded.end(), Data.begin())) {
    throw Error("the compressed data does not decode to what was compressed");
  }
  return Packed;
}

}  // namespace fvwriter
