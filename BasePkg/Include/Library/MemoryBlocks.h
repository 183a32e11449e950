// The memory library's own parts, used by its wrappers and by the ones that
// BaseMemoryLib.h inlines into their callers: the one-compare range check in
// front of their assertions, and short blocks in a few word moves (the string
// instructions and the C library both take longer to start than such a block
// takes to copy, fill or compare). Not for other callers.
#pragma once

#include <Base.h>
#include <Library/DebugLib.h>

namespace memlib {

// Blocks up to this length take the paths below; compares only up to
// kSmallCompare, as the machine's own compare is quicker beyond.
constexpr UINTN kSmallBlock = 64;
constexpr UINTN kSmallCompare = 16;

// TRUE when Buffer is not NULL and the last of Length bytes from it lies at
// or below the top of the address space, in one add (Buffer - 1 is the top
// for NULL, and adding any length to it carries), so that a valid call meets
// no other test and the rest is sorted out on the rare path. A zero length
// passes with any Buffer: the paths behind do nothing for it.
inline bool RangeIsValid(const VOID *Buffer, UINTN Length) {
  UINTN Last;
  return !__builtin_add_overflow((UINTN)Buffer - 1, Length, &Last);
}

// RangeIsValid for both ranges of a copy or compare, in one add: the OR of
// the two starts less one is at least the larger of them. It may refuse
// ranges that are valid but lie near the top of the address space (where
// the larger start passes and the OR does not), which the rare path then
// checks exactly.
inline bool RangesMayBeValid(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  UINTN Last;
  return !__builtin_add_overflow(((UINTN)DestinationBuffer - 1) | ((UINTN)SourceBuffer - 1), Length, &Last);
}

// The exact check for both ranges: Length is not 0, neither pointer is NULL
// and neither range passes the top (the larger of the two wrapped starts
// decides).
inline bool RangesAreValid(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  UINTN Destination = (UINTN)DestinationBuffer - 1, Source = (UINTN)SourceBuffer - 1;
  return (Destination > Source ? Destination : Source) < ~(Length - 1);
}

// Reports the first failing check of an operation on two ranges (the
// pointers, then the ranges). Out of line and cold, so that the paths of
// valid calls need no stack frame.
__attribute__((cold, noinline)) inline void ReportBadPair(const VOID *DestinationBuffer, const VOID *SourceBuffer,
                                                          UINTN Length) {
  (void)(ASSERT_HOLDS (DestinationBuffer != ((void *) 0)) &&
         ASSERT_HOLDS (SourceBuffer != ((void *) 0)) &&
         ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)) &&
         ASSERT_HOLDS ((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)));
}

// Sixteen bytes moved as one: a vector register where the compiler may use
// one, two general registers where not.
struct Unit16 {
  UINT64 Low, High;
};

template <typename T> inline T Load(const UINT8 *Address) {
  T Value;
  __builtin_memcpy(&Value, Address, sizeof(T));
  return Value;
}

template <typename T> inline void Store(UINT8 *Address, T Value) { __builtin_memcpy(Address, &Value, sizeof(T)); }

// Copies 0 to kSmallBlock bytes as a first and a last unit, which overlap
// when the length is not twice the unit: every load comes before the first
// store, so the ranges may overlap either way. Always inlined: a copy out of
// line is one for the whole program, and in the fuzz build the one kept came
// from a file whose comparisons are traced (the machine layer's), so that
// every short copy paid for some forty traced comparisons.
__attribute__((always_inline)) inline void CopySmall(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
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
  } else if (Length == 1) {
    Destination[0] = Source[0];
  }
}

// Stores the byte of Pattern (repeated in all eight) into 0 to kSmallBlock
// bytes, as a first and a last unit.
inline void FillSmall(UINT8 *Buffer, UINTN Length, UINT64 Pattern) {
  if (Length >= 16) {
    // Sixteen bytes a store, the last two ending at the end.
    const Unit16 Unit = {Pattern, Pattern};
    Store(Buffer, Unit);
    if (Length >= 32) {
      Store(Buffer + 16, Unit);
      Store(Buffer + Length - 32, Unit);
    }
    Store(Buffer + Length - 16, Unit);
  } else if (Length >= 8) {
    Store(Buffer, Pattern);
    Store(Buffer + Length - 8, Pattern);
  } else if (Length >= 4) {
    Store(Buffer, (UINT32)Pattern);
    Store(Buffer + Length - 4, (UINT32)Pattern);
  } else if (Length >= 2) {
    Store(Buffer, (UINT16)Pattern);
    Store(Buffer + Length - 2, (UINT16)Pattern);
  } else if (Length == 1) {
    Buffer[0] = (UINT8)Pattern;
  }
}

// The difference of the first differing bytes of two little-endian words
// (of up to eight bytes) known to differ.
inline INTN WordDifference(UINT64 Left, UINT64 Right) {
  unsigned Shift = (unsigned)__builtin_ctzll(Left ^ Right) & ~7u;
  return (INTN)(UINT8)(Left >> Shift) - (INTN)(UINT8)(Right >> Shift);
}

// The first difference in a first and a last word of type T, which overlap
// where the length is not twice the word (the overlapped bytes were found
// equal in the first, so the first difference is still the one found first),
// or 0.
template <typename T> inline INTN CompareFirstAndLastWord(const UINT8 *Left, const UINT8 *Right, UINTN Length) {
  T A = Load<T>(Left), B = Load<T>(Right);
  if (A != B) {
    return WordDifference(A, B);
  }
  A = Load<T>(Left + Length - sizeof(T));
  B = Load<T>(Right + Length - sizeof(T));
  return A != B ? WordDifference(A, B) : 0;
}

// Compares 0 to kSmallCompare bytes; the result is that of the byte-wise
// compare: the first differing pair, left minus right, or 0. Eight or four
// bytes a word, below four bytes byte by byte.
inline INTN CompareSmall(const UINT8 *Left, const UINT8 *Right, UINTN Length) {
  if (Length >= 8) {
    return CompareFirstAndLastWord<UINT64>(Left, Right, Length);
  }
  if (Length >= 4) {
    return CompareFirstAndLastWord<UINT32>(Left, Right, Length);
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}

}  // namespace memlib
