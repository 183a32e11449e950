// Short blocks handled in the wrappers themselves, with a few word moves and
// no call: the string instructions and the C library both take longer to
// start than such a block takes to copy, fill or compare.
#pragma once

#include <Base.h>

namespace memlib {

// Blocks up to this length take the paths below.
constexpr UINTN kSmallBlock = 32;

template <typename T> inline T Load(const UINT8 *Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

template <typename T> inline void Store(UINT8 *Address, T Value) { __builtin_memcpy(Address, &Value, sizeof(T)); }

// Copies 1 to kSmallBlock bytes: every load comes before the first store, so
// the ranges may overlap either way. The first and last units overlap when the
// length is not a multiple of the unit.
inline void CopySmall(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  if (Length >= 16) {
    UINT64 A = Load<UINT64>(Source), B = Load<UINT64>(Source + 8);
    UINT64 C = Load<UINT64>(Source + Length - 16), D = Load<UINT64>(Source + Length - 8);
    Store(Destination, A);
    Store(Destination + 8, B);
    Store(Destination + Length - 16, C);
    Store(Destination + Length - 8, D);
  } else if (Length >= 8) {
    UINT64 A = Load<UINT64>(Source), B = Load<UINT64>(Source + Length - 8);
    Store(Destination, A);
    Store(Destination + Length - 8, B);
  } else if (Length >= 4) {
    UINT32 A = Load<UINT32>(Source), B = Load<UINT32>(Source + Length - 4);
    Store(Destination, A);
    Store(Destination + Length - 4, B);
  } else if (Length >= 2) {
    UINT16 A = Load<UINT16>(Source), B = Load<UINT16>(Source + Length - 2);
    Store(Destination, A);
    Store(Destination + Length - 2, B);
  } else {
    Destination[0] = Source[0];
  }
}

// Stores the byte of Pattern (repeated in all eight) into 1 to kSmallBlock
// bytes.
inline void FillSmall(UINT8 *Buffer, UINTN Length, UINT64 Pattern) {
  if (Length >= 16) {
    Store(Buffer, Pattern);
    Store(Buffer + 8, Pattern);
    Store(Buffer + Length - 16, Pattern);
    Store(Buffer + Length - 8, Pattern);
  } else if (Length >= 8) {
    Store(Buffer, Pattern);
    Store(Buffer + Length - 8, Pattern);
  } else if (Length >= 4) {
    Store(Buffer, (UINT32)Pattern);
    Store(Buffer + Length - 4, (UINT32)Pattern);
  } else if (Length >= 2) {
    Store(Buffer, (UINT16)Pattern);
    Store(Buffer + Length - 2, (UINT16)Pattern);
  } else {
    Buffer[0] = (UINT8)Pattern;
  }
}

// The difference of the first differing bytes of two little-endian words
// known to differ.
template <typename T> inline INTN WordDifference(T Left, T Right) {
  unsigned Shift = (unsigned)__builtin_ctzll((UINT64)(Left ^ Right)) & ~7u;
  return (INTN)(UINT8)((UINT64)Left >> Shift) - (INTN)(UINT8)((UINT64)Right >> Shift);
}

// Compares the first and the last unit of 2 * sizeof(T) bytes or fewer (at
// least sizeof(T)): the last unit overlaps the first, where both are already
// known to be equal.
template <typename T> inline INTN CompareEnds(const UINT8 *Left, const UINT8 *Right, UINTN Length) {
  T A = Load<T>(Left), B = Load<T>(Right);
  if (A != B) {
    return WordDifference(A, B);
  }
  A = Load<T>(Left + Length - sizeof(T));
  B = Load<T>(Right + Length - sizeof(T));
  return A != B ? WordDifference(A, B) : 0;
}

// Compares 1 to kSmallBlock bytes; the result is that of the byte-wise
// compare: the first differing pair, left minus right, or 0.
inline INTN CompareSmall(const UINT8 *Left, const UINT8 *Right, UINTN Length) {
  if (Length >= 16) {
    INTN Head = CompareEnds<UINT64>(Left, Right, 16);
    return Head != 0 ? Head : CompareEnds<UINT64>(Left + Length - 16, Right + Length - 16, 16);
  }
  if (Length >= 8) {
    return CompareEnds<UINT64>(Left, Right, Length);
  }
  if (Length >= 4) {
    return CompareEnds<UINT32>(Left, Right, Length);
  }
  if (Length >= 2) {
    return CompareEnds<UINT16>(Left, Right, Length);
  }
  return (INTN)Left[0] - (INTN)Right[0];
}

}  // namespace memlib
