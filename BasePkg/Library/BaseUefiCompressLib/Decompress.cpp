// The decoder of the UEFI compression format, written from the format
// alone (it shares nothing with the encoder). Every table is checked to be
// a complete prefix code, every copy to start inside what was decoded, and
// the stream must not end early; a stream that breaks any of these is
// refused with RETURN_INVALID_PARAMETER. Nothing outside the caller's
// buffers is read or written.
#include <Library/UefiCompressLib.h>

namespace {

// The decoder links nothing else (the host platform carries it too).
VOID Clear(VOID *Buffer, UINTN Size) {
  auto *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Size; Index++) {
    Bytes[Index] = 0;
  }
}

constexpr UINT32 kHeaderBytes = 8;
constexpr UINT32 kLiteralAndLengthCodes = 510;  // 256 bytes, then lengths 3 .. 256
constexpr UINT32 kDistanceCodes = 14;
constexpr UINT32 kLengthCodes = 19;
constexpr UINT32 kLongestCode = 16;

// A prefix code read from the stream: canonical, or one symbol that takes
// no bits.
struct PrefixCode {
  BOOLEAN Single;
  UINT16 SingleSymbol;
  UINT16 Count[kLongestCode + 1];     // codes of each length
  UINT32 Limit[kLongestCode + 1];     // first code past those of each length
  UINT16 Base[kLongestCode + 1];      // index in Sorted of each length's first code
  UINT16 Sorted[kLiteralAndLengthCodes];  // symbols by length, then value
};

struct DecoderState {
  const UINT8 *Stream;
  UINT64 StreamBits;   // bits in the stream
  UINT64 BitPosition;  // bits consumed
  BOOLEAN Overrun;
  PrefixCode Literal;
  PrefixCode Distance;
  PrefixCode Lengths;
};

// The next Count bits (at most 16) without consuming them; bits past the
// end of the stream read as zero.
UINT32 Peek(const DecoderState &D, UINT32 Count) {
  if (Count == 0) {
    return 0;
  }
  UINT64 Byte = D.BitPosition >> 3;
  UINT64 Bytes = D.StreamBits >> 3;
  UINT32 Window = 0;
  for (UINT32 Each = 0; Each < 3; Each++) {
    Window = Window << 8 | (Byte + Each < Bytes ? D.Stream[Byte + Each] : 0);
  }
  UINT32 Shift = (UINT32)(D.BitPosition & 7);
  return (Window >> (24 - Shift - Count)) & ((1u << Count) - 1);
}

UINT32 Take(DecoderState &D, UINT32 Count) {
  UINT32 Value = Peek(D, Count);
  D.BitPosition += Count;
  if (D.BitPosition > D.StreamBits) {
    D.Overrun = TRUE;
  }
  return Value;
}

// Builds the canonical code of Lengths[0 .. Symbols); FALSE when the
// lengths do not make a complete prefix code.
BOOLEAN BuildCode(PrefixCode &Code, const UINT8 *Lengths, UINT32 Symbols) {
  Clear(&Code, sizeof(Code));
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    if (Lengths[Symbol] > kLongestCode) {
      return FALSE;
    }
    Code.Count[Lengths[Symbol]]++;
  }
  Code.Count[0] = 0;
  UINT32 First = 0;
  UINT32 Index = 0;
  for (UINT32 Length = 1; Length <= kLongestCode; Length++) {
    First <<= 1;
    Code.Base[Length] = (UINT16)Index;
    Code.Limit[Length] = First + Code.Count[Length];
    if (Code.Limit[Length] > (1u << Length)) {
      return FALSE;  // more codes of this length than there is room for
    }
    Index += Code.Count[Length];
    First = Code.Limit[Length];
  }
  if (First != (1u << kLongestCode)) {
    return FALSE;  // not complete
  }
  UINT16 Next[kLongestCode + 1];
  for (UINT32 Length = 1; Length <= kLongestCode; Length++) {
    Next[Length] = Code.Base[Length];
  }
  for (UINT32 Symbol = 0; Symbol < Symbols; Symbol++) {
    if (Lengths[Symbol] != 0) {
      Code.Sorted[Next[Lengths[Symbol]]++] = (UINT16)Symbol;
    }
  }
  return TRUE;
}

VOID MakeSingle(PrefixCode &Code, UINT32 Symbol) {
  Clear(&Code, sizeof(Code));
  Code.Single = TRUE;
  Code.SingleSymbol = (UINT16)Symbol;
}

// The next symbol of Code.
UINT32 Decode(DecoderState &D, const PrefixCode &Code) {
  if (Code.Single) {
    return Code.SingleSymbol;
  }
  UINT32 Bits = Peek(D, kLongestCode);
  UINT32 First = 0;
  for (UINT32 Length = 1; Length <= kLongestCode; Length++) {
    UINT32 Value = Bits >> (kLongestCode - Length);
    if (Value < Code.Limit[Length]) {
      Take(D, Length);
      return Code.Sorted[Code.Base[Length] + (Value - First)];
    }
    First = Code.Limit[Length] << 1;
  }
  // A complete code always ends within 16 bits.
  D.Overrun = TRUE;
  return 0;
}

// Reads the code lengths of the length or distance alphabet: a count of
// CountBits (0: one symbol, which follows), then each length in 3 bits, 7
// and more as "111" and a unary rest; with ZerosAfter 3, a 2-bit count of
// zero lengths follows the third.
BOOLEAN ReadSmallCode(DecoderState &D, PrefixCode &Code, UINT32 Symbols, UINT32 CountBits, UINT32 ZerosAfter) {
  UINT32 Count = Take(D, CountBits);
  if (Count == 0) {
    UINT32 Symbol = Take(D, CountBits);
    if (Symbol >= Symbols) {
      return FALSE;
    }
    MakeSingle(Code, Symbol);
    return TRUE;
  }
  if (Count > Symbols) {
    return FALSE;
  }
  UINT8 Lengths[kLengthCodes] = {};
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = Take(D, 3);
    if (Length == 7) {
      while (Take(D, 1) == 1) {
        if (++Length > kLongestCode) {
          return FALSE;
        }
      }
    }
    Lengths[Index++] = (UINT8)Length;
    if (Index == ZerosAfter) {
      UINT32 Zeros = Take(D, 2);
      if (Index + Zeros > Symbols) {
        return FALSE;
      }
      Index += Zeros;  // already zero
    }
  }
  return !D.Overrun && BuildCode(Code, Lengths, Symbols);
}

// Reads the code lengths of the literal-and-length alphabet, run-coded in
// the length alphabet.
BOOLEAN ReadLiteralCode(DecoderState &D) {
  UINT32 Count = Take(D, 9);
  if (Count == 0) {
    UINT32 Symbol = Take(D, 9);
    if (Symbol >= kLiteralAndLengthCodes) {
      return FALSE;
    }
    MakeSingle(D.Literal, Symbol);
    return TRUE;
  }
  if (Count > kLiteralAndLengthCodes) {
    return FALSE;
  }
  UINT8 Lengths[kLiteralAndLengthCodes] = {};
  UINT32 Index = 0;
  while (Index < Count && !D.Overrun) {
    UINT32 Symbol = Decode(D, D.Lengths);
    if (Symbol >= 3) {
      Lengths[Index++] = (UINT8)(Symbol - 2);
      continue;
    }
    UINT32 Zeros = Symbol == 0 ? 1 : Symbol == 1 ? Take(D, 4) + 3 : Take(D, 9) + 20;
    if (Index + Zeros > Count) {
      return FALSE;
    }
    Index += Zeros;
  }
  return !D.Overrun && BuildCode(D.Literal, Lengths, kLiteralAndLengthCodes);
}

BOOLEAN ReadBlockHeader(DecoderState &D, UINT32 *Symbols) {
  *Symbols = Take(D, 16);
  return *Symbols != 0 && ReadSmallCode(D, D.Lengths, kLengthCodes, 5, 3) && ReadLiteralCode(D) &&
         ReadSmallCode(D, D.Distance, kDistanceCodes, 4, 0xFFFFFFFF) && !D.Overrun;
}

UINT32 ReadLe32(const UINT8 *At) {
  return (UINT32)At[0] | (UINT32)At[1] << 8 | (UINT32)At[2] << 16 | (UINT32)At[3] << 24;
}

}  // namespace

EFIAPI RETURN_STATUS UefiDecompressGetInfo(const VOID *Source, UINT32 SourceSize, UINT32 *DestinationSize,
                                           UINT32 *ScratchSize) {
  if (Source == nullptr || DestinationSize == nullptr || ScratchSize == nullptr || SourceSize < kHeaderBytes) {
    return RETURN_INVALID_PARAMETER;
  }
  UINT32 Compressed = ReadLe32((const UINT8 *)Source);
  if ((UINT64)Compressed + kHeaderBytes > SourceSize) {
    return RETURN_INVALID_PARAMETER;
  }
  *DestinationSize = ReadLe32((const UINT8 *)Source + 4);
  *ScratchSize = sizeof(DecoderState);
  return RETURN_SUCCESS;
}

EFIAPI RETURN_STATUS UefiDecompress(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                                    UINT32 DestinationSize, VOID *Scratch, UINT32 ScratchSize) {
  UINT32 Original = 0;
  UINT32 Needed = 0;
  RETURN_STATUS Status = UefiDecompressGetInfo(Source, SourceSize, &Original, &Needed);
  if (Status != RETURN_SUCCESS) {
    return Status;
  }
  if (Scratch == nullptr || ScratchSize < Needed || DestinationSize < Original ||
      (Destination == nullptr && Original != 0)) {
    return RETURN_INVALID_PARAMETER;
  }
  auto &D = *(DecoderState *)Scratch;
  Clear(&D, sizeof(D));
  D.Stream = (const UINT8 *)Source + kHeaderBytes;
  D.StreamBits = (UINT64)ReadLe32((const UINT8 *)Source) * 8;
  auto *Out = (UINT8 *)Destination;
  UINT32 Written = 0;
  UINT32 BlockLeft = 0;
  while (Written < Original) {
    if (BlockLeft == 0 && !ReadBlockHeader(D, &BlockLeft)) {
      return RETURN_INVALID_PARAMETER;
    }
    BlockLeft--;
    UINT32 Symbol = Decode(D, D.Literal);
    if (Symbol < 256) {
      Out[Written++] = (UINT8)Symbol;
    } else {
      UINT32 Length = Symbol - 253;
      UINT32 Bits = Decode(D, D.Distance);
      UINT32 Back = Bits <= 1 ? Bits : (1u << (Bits - 1)) + Take(D, Bits - 1);
      if (Back >= Written) {
        return RETURN_INVALID_PARAMETER;  // a copy from before the start
      }
      UINT32 From = Written - Back - 1;
      for (; Length > 0 && Written < Original; Length--) {
        Out[Written++] = Out[From++];
      }
    }
    if (D.Overrun) {
      return RETURN_INVALID_PARAMETER;
    }
  }
  return RETURN_SUCCESS;
}
