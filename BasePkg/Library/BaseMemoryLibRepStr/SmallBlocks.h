// Short blocks handled in the wrappers themselves, with a few word moves and
// no call: the string instructions and the C library both take longer to
// start than such a block takes to copy, fill or compare.
#pragma once

#include <Base.h>

namespace memlib {

// Blocks up to this length take the paths below.
constexpr UINTN kSmallBlock = 64;

template <typename T> inline T Load(const UINT8 *Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

template <typename T> inline void Store(UINT8 *Address, T Value) { __builtin_memcpy(Address, &Value, sizeof(T)); }

// Copies 1 to kSmallBlock bytes as a first and a last unit, which overlap
// when the length is not twice the unit: every load comes before the first
// store, so the ranges may overlap either way.
inline void CopySmall(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  if (Length >= 32) {
    const UINT8 *Last = Source + Length - 32;
    UINT64 A = Load<UINT64>(Source), B = Load<UINT64>(Source + 8), C = Load<UINT64>(Source + 16),
           D = Load<UINT64>(Source + 24);
    UINT64 E = Load<UINT64>(Last), F = Load<UINT64>(Last + 8), G = Load<UINT64>(Last + 16),
           H = Load<UINT64>(Last + 24);
    UINT8 *To = Destination + Length - 32;
    Store(Destination, A);
    Store(Destination + 8, B);
    Store(Destination + 16, C);
    Store(Destination + 24, D);
    Store(To, E);
    Store(To + 8, F);
    Store(To + 16, G);
    Store(To + 24, H);
  } else if (Length >= 16) {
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
// bytes, as a first and a last unit.
inline void FillSmall(UINT8 *Buffer, UINTN Length, UINT64 Pattern) {
  if (Length >= 16) {
    if (Length >= 32) {
      for (UINTN Offset = 0; Offset < 32; Offset += 8) {
        Store(Buffer + Offset, Pattern);
        Store(Buffer + Length - 32 + Offset, Pattern);
      }
      return;
    }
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

// The difference of the first differing bytes of Count words of each side,
// in order, or 0: one test for the whole span when it is equal.
template <typename T, UINTN Count> inline INTN CompareWords(const T (&Left)[Count], const T (&Right)[Count]) {
  T Differ = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Differ |= (T)(Left[Index] ^ Right[Index]);
  }
  if (Differ == 0) {
    return 0;
  }
  for (UINTN Index = 0; Index + 1 < Count; Index++) {
    if (Left[Index] != Right[Index]) {
      return WordDifference(Left[Index], Right[Index]);
    }
  }
  return WordDifference(Left[Count - 1], Right[Count - 1]);
}

// Compares 2 * sizeof(T) bytes or fewer (at least sizeof(T)) as a first and
// a last unit: where they overlap, the bytes of both are the same ones, so
// the first difference is still the one found first.
template <typename T> inline INTN CompareEnds(const UINT8 *Left, const UINT8 *Right, UINTN Length) {
  const T A[2] = {Load<T>(Left), Load<T>(Left + Length - sizeof(T))};
  const T B[2] = {Load<T>(Right), Load<T>(Right + Length - sizeof(T))};
  return CompareWords(A, B);
}

// Compares 32 bytes at each side as four words.
inline INTN CompareQuad(const UINT8 *Left, const UINT8 *Right) {
  const UINT64 A[4] = {Load<UINT64>(Left), Load<UINT64>(Left + 8), Load<UINT64>(Left + 16), Load<UINT64>(Left + 24)};
  const UINT64 B[4] = {Load<UINT64>(Right), Load<UINT64>(Right + 8), Load<UINT64>(Right + 16),
                       Load<UINT64>(Right + 24)};
  return CompareWords(A, B);
}

// Compares 1 to kSmallBlock bytes; the result is that of the byte-wise
// compare: the first differing pair, left minus right, or 0.
inline INTN CompareSmall(const UINT8 *Left, const UINT8 *Right, UINTN Length) {
  if (Length >= 32) {
    INTN Head = CompareQuad(Left, Right);
    return Head != 0 ? Head : CompareQuad(Left + Length - 32, Right + Length - 32);
  }
  if (Length >= 16) {
    const UINT64 A[4] = {Load<UINT64>(Left), Load<UINT64>(Left + 8), Load<UINT64>(Left + Length - 16),
                         Load<UINT64>(Left + Length - 8)};
    const UINT64 B[4] = {Load<UINT64>(Right), Load<UINT64>(Right + 8), Load<UINT64>(Right + Length - 16),
                         Load<UINT64>(Right + Length - 8)};
    return CompareWords(A, B);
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
