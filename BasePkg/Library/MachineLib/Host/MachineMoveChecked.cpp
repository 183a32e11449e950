// The host flavour's copies of more than 64 bytes in the builds with the
// address sanitizer. The sanitizer's memmove checks both ranges and then
// moves a block that overlaps itself a byte at a time (the console logger
// moves its whole history so on every line once the history is full). Here
// an overlapping move checks both ranges once, the same way, and then moves
// the block in 32-byte pieces that the sanitizer does not check again,
// forward or backward as the overlap needs. Ranges that do not overlap, and
// ranges with any byte the sanitizer has poisoned, go on to its memmove, so
// that what it catches and reports stays the same.
#include <Library/MachineLib.h>

#include <emmintrin.h>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_MOVE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_MOVE_CHECKED 1
#endif
#endif

#if defined(HOST_MOVE_CHECKED)
#include <sanitizer/asan_interface.h>

// The loops below are neither checked by the sanitizer nor traced by the
// fuzzers (they compare only lengths), and are optimised in the builds that
// are not (the host tests' build), where they would otherwise take about as
// long as the byte loop.
#if defined(__clang__)
#define MOVE_UNCHECKED __attribute__((no_sanitize("address", "coverage")))
#else
#define MOVE_UNCHECKED __attribute__((no_sanitize_address, optimize("O2")))
#endif

namespace {

// The 32 bytes at Source, stored at Destination after all are loaded.
MOVE_UNCHECKED __attribute__((always_inline)) inline void MovePiece(UINT8 *Destination, const UINT8 *Source) {
  const __m128i Low = _mm_loadu_si128((const __m128i *)Source);
  const __m128i High = _mm_loadu_si128((const __m128i *)(Source + 16));
  _mm_storeu_si128((__m128i *)Destination, Low);
  _mm_storeu_si128((__m128i *)(Destination + 16), High);
}

// Length (32 or more) bytes moved to a lower address: piece by piece from
// the start, the last 32 bytes loaded before the first store and stored
// last. Each piece is loaded before anything at or above it is stored.
MOVE_UNCHECKED void MoveDown(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  const __m128i LastLow = _mm_loadu_si128((const __m128i *)(Source + Length - 32));
  const __m128i LastHigh = _mm_loadu_si128((const __m128i *)(Source + Length - 16));
  for (UINTN Done = 0; Done + 32 < Length; Done += 32) {
    MovePiece(Destination + Done, Source + Done);
    // Keeps the compiler from making the loop a call to memmove.
    __asm__ volatile("" : : "r"(Destination) : "memory");
  }
  _mm_storeu_si128((__m128i *)(Destination + Length - 32), LastLow);
  _mm_storeu_si128((__m128i *)(Destination + Length - 16), LastHigh);
}

// Length (32 or more) bytes moved to a higher address: the mirror image of
// MoveDown, from the end, the first 32 bytes stored last.
MOVE_UNCHECKED void MoveUp(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  const __m128i FirstLow = _mm_loadu_si128((const __m128i *)Source);
  const __m128i FirstHigh = _mm_loadu_si128((const __m128i *)(Source + 16));
  for (UINTN Left = Length; Left > 32; Left -= 32) {
    MovePiece(Destination + Left - 32, Source + Left - 32);
    __asm__ volatile("" : : "r"(Destination) : "memory");
  }
  _mm_storeu_si128((__m128i *)Destination, FirstLow);
  _mm_storeu_si128((__m128i *)(Destination + 16), FirstHigh);
}

}  // namespace

extern "C" VOID *MachineMoveChecked(VOID *Destination, const VOID *Source, UINTN Length) {
  const UINTN To = (UINTN)Destination, From = (UINTN)Source;
  const bool Overlap = To != From && To < From + Length && From < To + Length;
  // The sanitizer's memmove for all but overlapping moves of valid ranges
  // whose every byte it lets the program reach.
  if (!Overlap || Length < 32 || To + Length < To || From + Length < From ||
      __asan_region_is_poisoned(Destination, Length) != nullptr ||
      __asan_region_is_poisoned(const_cast<VOID *>(Source), Length) != nullptr) {
    return __builtin_memmove(Destination, Source, Length);
  }
  if (To < From) {
    MoveDown((UINT8 *)Destination, (const UINT8 *)Source, Length);
  } else {
    MoveUp((UINT8 *)Destination, (const UINT8 *)Source, Length);
  }
  return Destination;
}

#else

extern "C" VOID *MachineMoveChecked(VOID *Destination, const VOID *Source, UINTN Length) {
  return __builtin_memmove(Destination, Source, Length);
}

#endif
