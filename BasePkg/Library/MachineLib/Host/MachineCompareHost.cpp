// The host flavour's block compare, one of four chosen on the first call by
// what the processor has and kept: the 512-bit extensions' masked compares
// (MachineCompareEvex.cpp), 32-byte vector compares in assembly
// (MachineCompareAvx2.cpp) or in C++, or the 16-byte ones every x86-64
// processor has. Blocks of up to 256 bytes are read as a few overlapping
// vectors and no loop. In the sanitizer builds the choice keeps to the two
// written here, whose loads stay inside both ranges and are checked by the
// address sanitizer, so that a caller's compare past a block's end is
// reported; the ones in assembly are for the optimised builds.
#include <HostMachineOps.h>
#include <Library/MachineLib.h>
#include <Library/MemoryBlocks.h>

#include <immintrin.h>
// The C library's feature header is written for C, whose _Bool C++ spells
// bool (g++ takes either; clang++ only the latter).
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool

#if defined(__SANITIZE_ADDRESS__)
#define HOST_COMPARE_CHECKED_LOADS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_COMPARE_CHECKED_LOADS 1
#endif
#endif

extern "C" __attribute__((visibility("hidden"))) INTN MachineCompareEvex(const VOID *Destination,
                                                                          const VOID *Source, UINTN Length);
extern "C" __attribute__((visibility("hidden"))) INTN MachineCompareAvx2(const VOID *Destination,
                                                                          const VOID *Source, UINTN Length);

extern "C" {
// What the first compare, medium copy or medium fill found: 0 before it, 2
// where they go on into their 512-bit vector versions (MachineCompareEvex.cpp,
// MachineBlocksEvex.cpp), 3 into their 32-byte vector versions
// (MachineCompareAvx2.cpp, MachineBlocksAvx2.cpp), 1 where the compare goes
// through the pointer below and the copy and fill to the image's memmove and
// memset.
__attribute__((visibility("hidden"))) UINT8 mMachineBlocksChoice;
__attribute__((visibility("hidden"))) extern INTN (*mMachineCompare8)(const VOID *Destination, const VOID *Source,
                                                                      UINTN Length);
__attribute__((visibility("hidden"))) VOID *MachineCopyMediumEvex(VOID *Destination, const VOID *Source,
                                                                  UINTN Length);
__attribute__((visibility("hidden"))) VOID *MachineFillMediumEvex(VOID *Buffer, UINTN Length, UINT8 Value);
__attribute__((visibility("hidden"))) VOID *MachineCopyMediumAvx2(VOID *Destination, const VOID *Source,
                                                                  UINTN Length);
__attribute__((visibility("hidden"))) VOID *MachineFillMediumAvx2(VOID *Buffer, UINTN Length, UINT8 Value);
}

namespace {

// The difference of the bytes at Index, as unsigned values.
inline INTN ByteDifference(const UINT8 *D, const UINT8 *S, UINTN Index) { return (INTN)D[Index] - (INTN)S[Index]; }

// One bit for each differing byte of the 16-byte blocks at D and S.
inline UINT32 Differ16(const UINT8 *D, const UINT8 *S) {
  __m128i Equal = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)D), _mm_loadu_si128((const __m128i *)S));
  return (UINT32)_mm_movemask_epi8(Equal) ^ 0xFFFFu;
}

// 16 to 32 bytes: the first 16 and the last 16, in one mask whose bit N
// stands for byte N (the last block's bits shifted up to where it starts;
// where the two overlap, both have the same bits, for the same bytes).
inline INTN Compare16To32(const UINT8 *D, const UINT8 *S, UINTN Length) {
  UINTN Last = Length - 16;
  UINT32 Mask = Differ16(D, S) | Differ16(D + Last, S + Last) << Last;
  if (Mask == 0) [[likely]] {
    return 0;
  }
  return ByteDifference(D, S, (UINTN)__builtin_ctz(Mask));
}

// Over 32 bytes without the 32-byte compares: 16 at a time, the last 16
// overlapping bytes found equal.
INTN CompareLongSse2(const UINT8 *D, const UINT8 *S, UINTN Length) {
  UINTN Index = 0;
  for (; Length - Index > 16; Index += 16) {
    UINT32 Mask = Differ16(D + Index, S + Index);
    if (Mask != 0) {
      return ByteDifference(D, S, Index + (UINTN)__builtin_ctz(Mask));
    }
  }
  return Compare16To32(D + Index - 16, S + Index - 16, Length - Index + 16);
}

__attribute__((target("avx2"))) inline __m256i Equal32(const UINT8 *D, const UINT8 *S) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)D), _mm256_loadu_si256((const __m256i *)S));
}

// One bit for each differing byte of an equality vector.
__attribute__((target("avx2"))) inline UINT32 Differing(__m256i Equal) {
  return ~(UINT32)_mm256_movemask_epi8(Equal);
}

__attribute__((target("avx2"))) inline UINT32 Differ32(const UINT8 *D, const UINT8 *S) {
  return Differing(Equal32(D, S));
}

// The bytes of the 32-byte blocks at Offsets that are equal in all of them.
template <UINTN Count>
__attribute__((target("avx2"))) inline __m256i EqualInAll(const UINT8 *D, const UINT8 *S,
                                                          const UINTN (&Offsets)[Count]) {
  __m256i Equal = Equal32(D + Offsets[0], S + Offsets[0]);
  for (UINTN Block = 1; Block < Count; Block++) {
    Equal = _mm256_and_si256(Equal, Equal32(D + Offsets[Block], S + Offsets[Block]));
  }
  return Equal;
}

// One bit for each differing byte of the 64 bytes from Offset.
__attribute__((target("avx2"))) inline UINT64 Differ64(const UINT8 *D, const UINT8 *S, UINTN Offset) {
  return (UINT64)Differ32(D + Offset, S + Offset) | (UINT64)Differ32(D + Offset + 32, S + Offset + 32) << 32;
}

// The first difference in bytes From to To (at least 64 apart), which
// differ somewhere: 64 at a time, the last 64 ending at To. Out of line, as
// only a compare that has found a difference comes here, once.
__attribute__((target("avx2"), noinline)) INTN FirstDifferenceIn(const UINT8 *D, const UINT8 *S, UINTN From,
                                                                  UINTN To) {
  for (UINTN Offset = From;; Offset += 64) {
    Offset = Offset < To - 64 ? Offset : To - 64;
    UINT64 Mask = Differ64(D, S, Offset);
    if (Mask != 0 || Offset == To - 64) {
      return ByteDifference(D, S, Offset + (UINTN)__builtin_ctzll(Mask));
    }
  }
}

// Over 32 bytes with the 32-byte compares. The first 32 are looked at alone,
// as blocks that differ mostly differ early. Then overlapping blocks with one
// test for each group of them: up to 256 bytes the rest at once, beyond that
// 128 bytes at a time from where the destination side is 32-byte aligned,
// and the last 128 ending at the end. Where blocks overlap, the bytes were
// found equal before. A group that differs is searched 64 bytes at a time.
__attribute__((target("avx2"))) INTN CompareLongAvx2(const UINT8 *D, const UINT8 *S, UINTN Length) {
  UINT32 First = Differ32(D, S);
  if (First != 0) [[unlikely]] {
    return ByteDifference(D, S, (UINTN)__builtin_ctz(First));
  }
  if (Length <= 64) {
    UINTN Last = Length - 32;
    UINT32 Mask = Differ32(D + Last, S + Last);
    if (Mask == 0) [[likely]] {
      return 0;
    }
    return ByteDifference(D, S, Last + (UINTN)__builtin_ctz(Mask));
  }
  if (Length <= 128) {
    const UINTN Offsets[] = {32, Length - 64, Length - 32};
    if (Differing(EqualInAll(D, S, Offsets)) == 0) [[likely]] {
      return 0;
    }
    UINT32 Mask = Differ32(D + 32, S + 32);
    if (Mask != 0) {
      return ByteDifference(D, S, 32 + (UINTN)__builtin_ctz(Mask));
    }
    return FirstDifferenceIn(D, S, Length - 64, Length);
  }
  if (Length <= 256) {
    const UINTN Offsets[] = {32, 64, 96, Length - 128, Length - 96, Length - 64, Length - 32};
    if (Differing(EqualInAll(D, S, Offsets)) == 0) [[likely]] {
      return 0;
    }
    return FirstDifferenceIn(D, S, 32, Length);
  }
  for (UINTN Index = 32 - ((UINTN)D & 31), End = Length - 128; Index < End; Index += 128) {
    const UINTN Offsets[] = {Index, Index + 32, Index + 64, Index + 96};
    if (Differing(EqualInAll(D, S, Offsets)) != 0) [[unlikely]] {
      return FirstDifferenceIn(D, S, Index, Index + 128);
    }
  }
  const UINTN Offsets[] = {Length - 128, Length - 96, Length - 64, Length - 32};
  if (Differing(EqualInAll(D, S, Offsets)) == 0) [[likely]] {
    return 0;
  }
  return FirstDifferenceIn(D, S, Length - 128, Length);
}

// Up to 32 bytes in 16-byte vectors or words, beyond in Long.
template <INTN (*Long)(const UINT8 *D, const UINT8 *S, UINTN Length)>
INTN CompareWith(const VOID *Destination, const VOID *Source, UINTN Length) {
  const UINT8 *D = (const UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  if (Length <= 32) [[likely]] {
    if (Length > memlib::kSmallCompare) {
      return Compare16To32(D, S, Length);
    }
    return memlib::CompareSmall(D, S, Length);
  }
  return Long(D, S, Length);
}

// Whether the processor has the masked byte compares on 32-byte vectors, as
// the C library found when it started (no cpuid here: a cpuid traps to the
// hypervisor in a virtual machine). The C library counts a feature as
// active only where the system saves its registers.
bool HasEvexCompare() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512VL) &&
         CPU_FEATURE_ACTIVE(BMI2);
}

// The compares in the order they are preferred; the last one every
// processor has.
#if defined(HOST_COMPARE_CHECKED_LOADS)
constexpr unsigned kPreferredCompares[] = {1, 0};
#else
constexpr unsigned kPreferredCompares[] = {2, 3, 1, 0};
#endif

__attribute__((cold, noinline)) void ChooseBlockOperations() {
  for (unsigned Index : kPreferredCompares) {
    if (HOST_BLOCK_COMPARE Compare = HostMachineCompareVariant(Index)) {
      mMachineCompare8 = Compare;
      mMachineBlocksChoice = Index >= 2 ? (UINT8)Index : 1;
      return;
    }
  }
}

__attribute__((cold)) INTN ChooseCompare(const VOID *Destination, const VOID *Source, UINTN Length) {
  ChooseBlockOperations();
  return mMachineCompare8(Destination, Source, Length);
}

}  // namespace

// The compare in use when it is not the masked one, which takes every length
// itself; the first call picks it.
INTN (*mMachineCompare8)(const VOID *Destination, const VOID *Source, UINTN Length) = ChooseCompare;

// Where MachineCopyMedium and MachineFillMedium go while the choice is not 2.
extern "C" __attribute__((visibility("hidden"))) VOID *MachineCopyMediumOther(VOID *Destination, const VOID *Source,
                                                                              UINTN Length) {
  if (mMachineBlocksChoice == 0) {
    ChooseBlockOperations();
  }
  if (mMachineBlocksChoice == 2) {
    return MachineCopyMediumEvex(Destination, Source, Length);
  }
  if (mMachineBlocksChoice == 3) {
    return MachineCopyMediumAvx2(Destination, Source, Length);
  }
  if (Length <= memlib::kSmallBlock) {
    memlib::CopySmall((UINT8 *)Destination, (const UINT8 *)Source, Length);
    return Destination;
  }
  if constexpr (kMachineChecksMoves) {
    return MachineMoveChecked(Destination, Source, Length);
  }
  return __builtin_memmove(Destination, Source, Length);
}

extern "C" __attribute__((visibility("hidden"))) VOID *MachineFillMediumOther(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (mMachineBlocksChoice == 0) {
    ChooseBlockOperations();
  }
  if (mMachineBlocksChoice == 2) {
    return MachineFillMediumEvex(Buffer, Length, Value);
  }
  if (mMachineBlocksChoice == 3) {
    return MachineFillMediumAvx2(Buffer, Length, Value);
  }
  return __builtin_memset(Buffer, Value, Length);
}

HOST_BLOCK_COPY HostMachineCopyMediumVariant(unsigned Index) {
  if (HostMachineCompareVariant(Index) == nullptr) {
    return nullptr;
  }
  return Index == 2 ? MachineCopyMediumEvex : Index == 3 ? MachineCopyMediumAvx2 : nullptr;
}

HOST_BLOCK_FILL HostMachineFillMediumVariant(unsigned Index) {
  if (HostMachineCompareVariant(Index) == nullptr) {
    return nullptr;
  }
  return Index == 2 ? MachineFillMediumEvex : Index == 3 ? MachineFillMediumAvx2 : nullptr;
}

HOST_BLOCK_COMPARE HostMachineCompareVariant(unsigned Index) {
  switch (Index) {
    case 0:
      return CompareWith<CompareLongSse2>;
    case 1:
      return CPU_FEATURE_ACTIVE(AVX2) ? CompareWith<CompareLongAvx2> : nullptr;
    case 2:
      return CPU_FEATURE_ACTIVE(AVX2) && HasEvexCompare() ? MachineCompareEvex : nullptr;
    case 3:
      return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI2) ? MachineCompareAvx2 : nullptr;
    default:
      return nullptr;
  }
}
