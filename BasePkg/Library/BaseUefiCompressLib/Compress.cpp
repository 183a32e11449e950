// The encoder of the UEFI compression format: a matcher over hash chains of
// the last 8 KiB with one-step lazy evaluation, and block-wise canonical
// Huffman codes limited to 16 bits.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiCompressLib.h>

namespace {

// The format's fixed parameters.
constexpr UINT32 kWindowSize = 1u << 13;   // matches reach back at most this far
constexpr UINT32 kMinMatch = 3;
constexpr UINT32 kMaxMatch = 256;
constexpr UINT32 kCharSymbols = 256 + kMaxMatch - kMinMatch + 1;  // 510: bytes, then lengths
constexpr UINT32 kPositionSymbols = 14;   // the bit lengths of distances 0 .. 8191
constexpr UINT32 kLengthSymbols = 19;     // code-length alphabet: 3 run codes, lengths 1-16
constexpr UINT32 kCharCountBits = 9;
constexpr UINT32 kPositionCountBits = 4;
constexpr UINT32 kLengthCountBits = 5;
constexpr UINT32 kMaxCodeLength = 16;
constexpr UINT32 kHeaderSize = 8;

// How long the matcher follows a hash chain, and the match length that ends
// the search at once.
constexpr UINT32 kMaxChain = 32;
constexpr UINT32 kNiceLength = 128;
constexpr UINT32 kHashBits = 15;
constexpr UINT32 kHashSize = 1u << kHashBits;

// A block is sent when its symbols would fill this much of the buffered
// form: a byte per literal, three per match, a flag byte per eight symbols.
constexpr UINT32 kBlockBufferSize = 16 * 1024 - 24;
constexpr UINT32 kMaxBlockSymbols = 16 * 1024;

struct Symbol {
  UINT16 Code;      // a byte, or 253 + match length
  UINT16 Distance;  // match only: distance - 1
};

struct HuffmanCode {
  UINT8 Length[kCharSymbols];
  UINT16 Code[kCharSymbols];
};

struct EncoderState {
  // Hash chains: the latest position of each hash, and for each position of
  // the window the earlier one with the same hash (+1; 0 is none).
  UINT32 Head[kHashSize];
  UINT32 Previous[kWindowSize];
  // The block being gathered.
  Symbol Block[kMaxBlockSymbols];
  UINT32 BlockSymbols;
  UINT32 BlockBytes;
  UINT32 CharFrequency[kCharSymbols];
  UINT32 PositionFrequency[kPositionSymbols];
  // Output.
  UINT8 *Out;
  UINT64 OutCapacity;
  UINT64 OutPosition;  // bytes produced, also past the capacity
  UINT64 BitBuffer;
  UINT32 BitCount;
  // Huffman working tables.
  HuffmanCode Char;
  HuffmanCode Length;
  HuffmanCode Position;
};

VOID PutByte(EncoderState &S, UINT8 Byte) {
  if (S.OutPosition < S.OutCapacity) {
    S.Out[S.OutPosition] = Byte;
  }
  S.OutPosition++;
}

// Appends the low Count bits of Value, most significant first.
VOID PutBits(EncoderState &S, UINT32 Count, UINT32 Value) {
  if (Count == 0) {
    return;
  }
  S.BitBuffer = S.BitBuffer << Count | (Value & ((1u << Count) - 1));
  S.BitCount += Count;
  while (S.BitCount >= 8) {
    S.BitCount -= 8;
    PutByte(S, (UINT8)(S.BitBuffer >> S.BitCount));
  }
}

UINT32 BitLength(UINT32 Value) {
  UINT32 Bits = 0;
  while (Value != 0) {
    Bits++;
    Value >>= 1;
  }
  return Bits;
}

// Code lengths of a Huffman code for Frequency[0 .. Count), none longer
// than kMaxCodeLength; symbols of frequency 0 get length 0. The number of
// symbols that occur.
UINT32 BuildLengths(const UINT32 *Frequency, UINT32 Count, UINT8 *Lengths) {
  // Leaves sorted by frequency, then the two-queue construction of the tree.
  UINT16 Order[kCharSymbols];
  UINT32 Used = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    Lengths[Index] = 0;
    if (Frequency[Index] != 0) {
      Order[Used++] = (UINT16)Index;
    }
  }
  if (Used <= 1) {
    return Used;
  }
  // Shell sort by frequency, then symbol (so that the order is one order):
  // at most 510 symbols.
  auto Before = [&](UINT16 A, UINT16 B) {
    return Frequency[A] < Frequency[B] || (Frequency[A] == Frequency[B] && A < B);
  };
  constexpr UINT32 kGaps[] = {109, 41, 19, 5, 1};
  for (UINT32 Gap : kGaps) {
    for (UINT32 Index = Gap; Index < Used; Index++) {
      UINT16 Item = Order[Index];
      UINT32 At = Index;
      while (At >= Gap && Before(Item, Order[At - Gap])) {
        Order[At] = Order[At - Gap];
        At -= Gap;
      }
      Order[At] = Item;
    }
  }
  // Nodes 0 .. Used-1 are the leaves in that order; Used .. 2*Used-2 the
  // inner nodes in the order they are made.
  UINT64 Weight[2 * kCharSymbols];
  UINT16 Parent[2 * kCharSymbols];
  for (UINT32 Index = 0; Index < Used; Index++) {
    Weight[Index] = Frequency[Order[Index]];
  }
  UINT32 NextLeaf = 0;
  UINT32 NextInner = Used;
  UINT32 Made = Used;
  auto TakeSmallest = [&]() -> UINT32 {
    if (NextLeaf < Used && (NextInner >= Made || Weight[NextLeaf] <= Weight[NextInner])) {
      return NextLeaf++;
    }
    return NextInner++;
  };
  while (Made < 2 * Used - 1) {
    UINT32 First = TakeSmallest();
    UINT32 Second = TakeSmallest();
    Weight[Made] = Weight[First] + Weight[Second];
    Parent[First] = (UINT16)Made;
    Parent[Second] = (UINT16)Made;
    Made++;
  }
  // Depths, from the root down.
  UINT8 Depth[2 * kCharSymbols];
  Depth[Made - 1] = 0;
  UINT32 LengthCount[64] = {};
  for (UINT32 Node = Made - 1; Node-- > 0;) {
    Depth[Node] = (UINT8)(Depth[Parent[Node]] + 1);
  }
  UINT32 Longest = 0;
  for (UINT32 Leaf = 0; Leaf < Used; Leaf++) {
    LengthCount[Depth[Leaf]]++;
    if (Depth[Leaf] > Longest) {
      Longest = Depth[Leaf];
    }
  }
  // Fold lengths beyond the limit back into it, keeping the code complete:
  // each leaf moved up from below the limit is paid for by splitting a
  // shorter leaf.
  if (Longest > kMaxCodeLength) {
    UINT32 Overflow = 0;
    for (UINT32 Length = kMaxCodeLength + 1; Length <= Longest; Length++) {
      Overflow += LengthCount[Length];
      LengthCount[kMaxCodeLength] += LengthCount[Length];
      LengthCount[Length] = 0;
    }
    // Kraft sum in units of 2^-16.
    UINT64 Kraft = 0;
    for (UINT32 Length = 1; Length <= kMaxCodeLength; Length++) {
      Kraft += (UINT64)LengthCount[Length] << (kMaxCodeLength - Length);
    }
    while (Kraft > (1u << kMaxCodeLength)) {
      UINT32 Length = kMaxCodeLength - 1;
      while (LengthCount[Length] == 0) {
        Length--;
      }
      // One leaf of Length becomes two of Length + 1; one leaf of the
      // limit goes to fill the second place.
      LengthCount[Length]--;
      LengthCount[Length + 1] += 2;
      LengthCount[kMaxCodeLength]--;
      Kraft -= 1;
    }
    (void)Overflow;
  }
  // The most frequent symbols get the shortest codes.
  UINT32 Leaf = Used;
  for (UINT32 Length = 1; Length <= kMaxCodeLength; Length++) {
    for (UINT32 Each = 0; Each < LengthCount[Length]; Each++) {
      Lengths[Order[--Leaf]] = (UINT8)Length;
    }
  }
  return Used;
}

// Canonical codes for the lengths: shorter codes first, in symbol order
// within a length.
VOID AssignCodes(HuffmanCode &Code, UINT32 Count) {
  UINT32 LengthCount[kMaxCodeLength + 1] = {};
  for (UINT32 Index = 0; Index < Count; Index++) {
    LengthCount[Code.Length[Index]]++;
  }
  LengthCount[0] = 0;
  UINT32 Next[kMaxCodeLength + 2] = {};
  UINT32 Value = 0;
  for (UINT32 Length = 1; Length <= kMaxCodeLength; Length++) {
    Value = (Value + LengthCount[Length - 1]) << 1;
    Next[Length] = Value;
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Code.Length[Index] != 0) {
      Code.Code[Index] = (UINT16)Next[Code.Length[Index]]++;
    }
  }
}

// The single symbol of an alphabet that has at most one.
UINT32 OnlySymbol(const UINT32 *Frequency, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Frequency[Index] != 0) {
      return Index;
    }
  }
  return 0;
}

// Writes code lengths of the length and position alphabets: a count, then
// each length in 3 bits, or for 7 and more "111" and a unary rest; with
// Special 3, a 2-bit count of zero lengths follows the third.
VOID PutSmallLengths(EncoderState &S, const UINT8 *Lengths, UINT32 Count, UINT32 CountBits, UINT32 Special) {
  while (Count > 0 && Lengths[Count - 1] == 0) {
    Count--;
  }
  PutBits(S, CountBits, Count);
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = Lengths[Index++];
    if (Length <= 6) {
      PutBits(S, 3, Length);
    } else {
      // "111", then Length - 7 ones and a zero.
      PutBits(S, Length - 3, (1u << (Length - 3)) - 2);
    }
    if (Index == Special) {
      UINT32 Zeros = 0;
      while (Zeros < 3 && Index + Zeros < Count && Lengths[Index + Zeros] == 0) {
        Zeros++;
      }
      PutBits(S, 2, Zeros);
      Index += Zeros;
    }
  }
}

// Calls Emit (symbol, extra bit count, extra bits) for the run-coded code
// lengths of the character/length alphabet.
template <typename EmitFn>
VOID WalkCharLengths(const UINT8 *Lengths, UINT32 Count, EmitFn Emit) {
  UINT32 Index = 0;
  while (Index < Count) {
    UINT32 Length = Lengths[Index++];
    if (Length != 0) {
      Emit(Length + 2, 0, 0);
      continue;
    }
    UINT32 Zeros = 1;
    while (Index < Count && Lengths[Index] == 0) {
      Index++;
      Zeros++;
    }
    if (Zeros <= 2) {
      for (UINT32 Each = 0; Each < Zeros; Each++) {
        Emit(0, 0, 0);
      }
    } else if (Zeros <= 18) {
      Emit(1, 4, Zeros - 3);
    } else if (Zeros == 19) {
      Emit(0, 0, 0);
      Emit(1, 4, 15);
    } else {
      Emit(2, kCharCountBits, Zeros - 20);
    }
  }
}

VOID SendBlock(EncoderState &S) {
  UINT32 CharCount = kCharSymbols;
  UINT32 CharUsed = BuildLengths(S.CharFrequency, kCharSymbols, S.Char.Length);
  PutBits(S, 16, S.BlockSymbols);
  if (CharUsed <= 1) {
    PutBits(S, kLengthCountBits, 0);
    PutBits(S, kLengthCountBits, 0);
    PutBits(S, kCharCountBits, 0);
    PutBits(S, kCharCountBits, OnlySymbol(S.CharFrequency, kCharSymbols));
  } else {
    AssignCodes(S.Char, kCharSymbols);
    while (CharCount > 0 && S.Char.Length[CharCount - 1] == 0) {
      CharCount--;
    }
    UINT32 LengthFrequency[kLengthSymbols] = {};
    WalkCharLengths(S.Char.Length, CharCount, [&](UINT32 Symbol, UINT32, UINT32) { LengthFrequency[Symbol]++; });
    UINT32 LengthUsed = BuildLengths(LengthFrequency, kLengthSymbols, S.Length.Length);
    if (LengthUsed <= 1) {
      UINT32 Only = OnlySymbol(LengthFrequency, kLengthSymbols);
      PutBits(S, kLengthCountBits, 0);
      PutBits(S, kLengthCountBits, Only);
      S.Length.Length[Only] = 0;  // a single code takes no bits
      S.Length.Code[Only] = 0;
    } else {
      AssignCodes(S.Length, kLengthSymbols);
      PutSmallLengths(S, S.Length.Length, kLengthSymbols, kLengthCountBits, 3);
    }
    PutBits(S, kCharCountBits, CharCount);
    WalkCharLengths(S.Char.Length, CharCount, [&](UINT32 Symbol, UINT32 ExtraBits, UINT32 Extra) {
      PutBits(S, S.Length.Length[Symbol], S.Length.Code[Symbol]);
      PutBits(S, ExtraBits, Extra);
    });
  }
  UINT32 PositionUsed = BuildLengths(S.PositionFrequency, kPositionSymbols, S.Position.Length);
  if (PositionUsed <= 1) {
    UINT32 Only = OnlySymbol(S.PositionFrequency, kPositionSymbols);
    PutBits(S, kPositionCountBits, 0);
    PutBits(S, kPositionCountBits, Only);
    S.Position.Length[Only] = 0;
    S.Position.Code[Only] = 0;
  } else {
    AssignCodes(S.Position, kPositionSymbols);
    PutSmallLengths(S, S.Position.Length, kPositionSymbols, kPositionCountBits, 0xFFFFFFFF);
  }
  if (CharUsed <= 1) {
    // A single character symbol takes no bits.
    ZeroBytes(S.Char.Length, sizeof(S.Char.Length));
  }
  for (UINT32 Index = 0; Index < S.BlockSymbols; Index++) {
    const Symbol &Each = S.Block[Index];
    PutBits(S, S.Char.Length[Each.Code], S.Char.Code[Each.Code]);
    if (Each.Code >= 256) {
      UINT32 Bits = BitLength(Each.Distance);
      PutBits(S, S.Position.Length[Bits], S.Position.Code[Bits]);
      if (Bits > 1) {
        PutBits(S, Bits - 1, Each.Distance);
      }
    }
  }
  S.BlockSymbols = 0;
  S.BlockBytes = 0;
  ZeroBytes(S.CharFrequency, sizeof(S.CharFrequency));
  ZeroBytes(S.PositionFrequency, sizeof(S.PositionFrequency));
}

VOID AddSymbol(EncoderState &S, UINT32 Code, UINT32 Distance, UINT32 Bytes) {
  if ((S.BlockSymbols % 8) == 0 && (S.BlockBytes + 1 + 3 * 8 > kBlockBufferSize || S.BlockSymbols + 8 > kMaxBlockSymbols)) {
    SendBlock(S);
  }
  if ((S.BlockSymbols % 8) == 0) {
    S.BlockBytes++;  // the flag byte
  }
  S.Block[S.BlockSymbols].Code = (UINT16)Code;
  S.Block[S.BlockSymbols].Distance = (UINT16)Distance;
  S.BlockSymbols++;
  S.BlockBytes += Bytes;
  S.CharFrequency[Code]++;
  if (Code >= 256) {
    S.PositionFrequency[BitLength(Distance)]++;
  }
}

VOID AddLiteral(EncoderState &S, UINT8 Byte) { AddSymbol(S, Byte, 0, 1); }

VOID AddMatch(EncoderState &S, UINT32 Length, UINT32 Distance) {
  AddSymbol(S, Length + 256 - kMinMatch, Distance - 1, 3);
}

inline UINT32 Hash(const UINT8 *At) {
  UINT32 Value = (UINT32)At[0] << 16 | (UINT32)At[1] << 8 | At[2];
  return (Value * 2654435761u) >> (32 - kHashBits);
}

// Puts Position into its hash chain (it needs three bytes from there on).
inline VOID Insert(EncoderState &S, const UINT8 *Text, UINT32 Size, UINT32 Position) {
  if (Position + kMinMatch > Size) {
    return;
  }
  UINT32 Key = Hash(Text + Position);
  S.Previous[Position % kWindowSize] = S.Head[Key];
  S.Head[Key] = Position + 1;
}

// The longest earlier match at Position within the window and the input
// (its length, 0 when shorter than three bytes, and distance).
UINT32 FindMatch(EncoderState &S, const UINT8 *Text, UINT32 Size, UINT32 Position, UINT32 *Distance) {
  if (Position + kMinMatch > Size) {
    return 0;
  }
  UINT32 Limit = Size - Position < kMaxMatch ? Size - Position : kMaxMatch;
  UINT32 Best = kMinMatch - 1;
  UINT32 Candidate = S.Head[Hash(Text + Position)];
  const UINT8 *Here = Text + Position;
  for (UINT32 Chain = 0; Candidate != 0 && Chain < kMaxChain; Chain++) {
    UINT32 At = Candidate - 1;
    if (At >= Position || Position - At > kWindowSize) {
      break;
    }
    const UINT8 *There = Text + At;
    if (There[Best] == Here[Best] && There[0] == Here[0] && There[1] == Here[1]) {
      UINT32 Length = 2;
      while (Length < Limit && There[Length] == Here[Length]) {
        Length++;
      }
      if (Length > Best) {
        Best = Length;
        *Distance = Position - At;
        if (Length == Limit || Length >= kNiceLength) {
          break;
        }
      }
    }
    UINT32 Next = S.Previous[At % kWindowSize];
    if (Next == 0 || Next - 1 >= At) {
      break;
    }
    Candidate = Next;
  }
  return Best >= kMinMatch ? Best : 0;
}

VOID Encode(EncoderState &S, const UINT8 *Text, UINT32 Size) {
  UINT32 Position = 0;
  BOOLEAN Pending = FALSE;  // the byte before Position is not yet emitted
  UINT32 PendingLength = 0;
  UINT32 PendingDistance = 0;
  while (Position < Size) {
    UINT32 Distance = 0;
    UINT32 Length = FindMatch(S, Text, Size, Position, &Distance);
    Insert(S, Text, Size, Position);
    if (Pending && PendingLength >= kMinMatch && Length <= PendingLength) {
      // The match of the byte before is at least as long: take it, and
      // step over what it covers.
      AddMatch(S, PendingLength, PendingDistance);
      UINT32 End = Position - 1 + PendingLength;
      for (Position++; Position < End; Position++) {
        Insert(S, Text, Size, Position);
      }
      Pending = FALSE;
      PendingLength = 0;
      continue;
    }
    if (Pending) {
      AddLiteral(S, Text[Position - 1]);
    }
    Pending = TRUE;
    PendingLength = Length;
    PendingDistance = Distance;
    Position++;
  }
  if (Pending) {
    if (PendingLength >= kMinMatch) {
      AddMatch(S, PendingLength, PendingDistance);
    } else {
      AddLiteral(S, Text[Position - 1]);
    }
  }
  if (S.BlockSymbols != 0) {
    SendBlock(S);
  }
}

}  // namespace

EFIAPI RETURN_STATUS CompressBuffer(const VOID *Source, UINT64 SourceSize, VOID *Destination,
                                    UINT64 *DestinationSize) {
  if (DestinationSize == nullptr || (Source == nullptr && SourceSize != 0) ||
      (Destination == nullptr && *DestinationSize != 0)) {
    return RETURN_INVALID_PARAMETER;
  }
  if (SourceSize > 0xFFFFFFFFu) {
    return RETURN_INVALID_PARAMETER;
  }
  auto *S = (EncoderState *)AllocateClearedPool(sizeof(EncoderState));
  if (S == nullptr) {
    return RETURN_OUT_OF_RESOURCES;
  }
  S->Out = (UINT8 *)Destination;
  S->OutCapacity = *DestinationSize;
  for (UINT32 Index = 0; Index < kHeaderSize; Index++) {
    PutByte(*S, 0);
  }
  Encode(*S, (const UINT8 *)Source, (UINT32)SourceSize);
  // Pad the last byte, then one zero byte ends the stream.
  PutBits(*S, 7, 0);
  PutByte(*S, 0);
  UINT64 Total = S->OutPosition;
  if (Total <= *DestinationSize) {
    UINT32 Compressed = (UINT32)(Total - kHeaderSize);
    UINT32 Original = (UINT32)SourceSize;
    for (UINT32 Byte = 0; Byte < 4; Byte++) {
      S->Out[Byte] = (UINT8)(Compressed >> (8 * Byte));
      S->Out[4 + Byte] = (UINT8)(Original >> (8 * Byte));
    }
  }
  ReleasePool(S);
  RETURN_STATUS Status = Total <= *DestinationSize ? RETURN_SUCCESS : RETURN_BUFFER_TOO_SMALL;
  *DestinationSize = Total;
  return Status;
}
