// The host flavour's block compare. Up to 32 bytes it uses 16-byte vector
// compares, which every x86-64 processor has; beyond, 32-byte ones where the
// processor has them, chosen on the first long compare and kept. Blocks of
// up to 256 bytes are read as a few overlapping vectors and no loop; every
// load stays inside both ranges, so the sanitizers see each byte compared.
#include <HostMachineOps.h>
#include <Library/MachineLib.h>

#include <cpuid.h>
#include <immintrin.h>

namespace {

// The difference of the bytes at Index, as unsigned values.
inline INTN ByteDifference(const UINT8 *D, const UINT8 *S, UINTN Index) { return (INTN)D[Index] - (INTN)S[Index]; }

// Below 16 bytes: eight at a time, the last eight overlapping the ones before
// (equal there) when the length is not a multiple of eight; shorter blocks
// byte by byte.
INTN CompareBelow16(const UINT8 *D, const UINT8 *S, UINTN Length) {
  if (Length >= 8) {
    UINT64 Left, Right;
    __builtin_memcpy(&Left, D, 8);
    __builtin_memcpy(&Right, S, 8);
    UINTN Base = 0;
    if (Left == Right) {
      Base = Length - 8;
      __builtin_memcpy(&Left, D + Base, 8);
      __builtin_memcpy(&Right, S + Base, 8);
      if (Left == Right) {
        return 0;
      }
    }
    return ByteDifference(D, S, Base + (UINTN)(__builtin_ctzll(Left ^ Right) / 8));
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if (D[Index] != S[Index]) {
      return ByteDifference(D, S, Index);
    }
  }
  return 0;
}

// One bit for each differing byte of the 16-byte blocks at D and S.
inline UINT32 Differ16(const UINT8 *D, const UINT8 *S) {
  __m128i Equal = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)D), _mm_loadu_si128((const __m128i *)S));
  return (UINT32)_mm_movemask_epi8(Equal) ^ 0xFFFFu;
}

// 16 to 32 bytes: the first 16 and the last 16, in one mask (the last
// block's bits above the first's; where the two overlap, the first found the
// bytes equal).
inline INTN Compare16To32(const UINT8 *D, const UINT8 *S, UINTN Length) {
  UINTN Last = Length - 16;
  UINT32 Mask = Differ16(D, S) | Differ16(D + Last, S + Last) << 16;
  if (Mask == 0) [[likely]] {
    return 0;
  }
  UINTN Bit = (UINTN)__builtin_ctz(Mask);
  return ByteDifference(D, S, Bit < 16 ? Bit : Bit - 16 + Last);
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

// The first difference in bytes From to To (at least 32 apart), or 0: 32 at
// a time, the last 32 ending at To. Out of line, as only a compare that has
// found a difference comes here, once.
__attribute__((target("avx2"), noinline)) INTN FirstDifferenceIn(const UINT8 *D, const UINT8 *S, UINTN From,
                                                                  UINTN To) {
  for (UINTN Offset = From;; Offset += 32) {
    Offset = Offset < To - 32 ? Offset : To - 32;
    UINT32 Mask = Differ32(D + Offset, S + Offset);
    if (Mask != 0) {
      return ByteDifference(D, S, Offset + (UINTN)__builtin_ctz(Mask));
    }
    if (Offset == To - 32) {
      return 0;
    }
  }
}

// Over 32 bytes with the 32-byte compares. The first 32 are looked at alone,
// as blocks that differ mostly differ early. Then overlapping blocks with one
// test for each group of them: up to 256 bytes the rest at once, beyond that
// 128 bytes at a time from where the destination side is 32-byte aligned,
// and the last 128 ending at the end. Where blocks overlap, the bytes were
// found equal before.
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
    return Differing(EqualInAll(D, S, Offsets)) == 0 ? 0 : FirstDifferenceIn(D, S, 32, Length);
  }
  if (Length <= 256) {
    const UINTN Offsets[] = {32, 64, 96, Length - 128, Length - 96, Length - 64, Length - 32};
    return Differing(EqualInAll(D, S, Offsets)) == 0 ? 0 : FirstDifferenceIn(D, S, 32, Length);
  }
  for (UINTN Index = 32 - ((UINTN)D & 31), End = Length - 128; Index < End; Index += 128) {
    const UINTN Offsets[] = {Index, Index + 32, Index + 64, Index + 96};
    if (Differing(EqualInAll(D, S, Offsets)) != 0) [[unlikely]] {
      return FirstDifferenceIn(D, S, Index, Index + 128);
    }
  }
  const UINTN Offsets[] = {Length - 128, Length - 96, Length - 64, Length - 32};
  return Differing(EqualInAll(D, S, Offsets)) == 0 ? 0 : FirstDifferenceIn(D, S, Length - 128, Length);
}

using LONG_COMPARE = INTN (*)(const UINT8 *D, const UINT8 *S, UINTN Length);

INTN ChooseLongCompare(const UINT8 *D, const UINT8 *S, UINTN Length);

// The compare for blocks over 32 bytes; the first call picks it.
LONG_COMPARE mLongCompare = ChooseLongCompare;

// Whether the processor has AVX2 and the system saves the vector registers
// it needs. Asked here rather than through the compiler's feature check,
// whose library runs a dozen cpuid instructions when each image is loaded,
// and a cpuid traps to the hypervisor in a virtual machine.
bool HasAvx2() {
  unsigned A, B, C, D;
  if (!__get_cpuid(1, &A, &B, &C, &D) || (C & bit_OSXSAVE) == 0 || (C & bit_AVX) == 0) {
    return false;
  }
  unsigned Low, High;
  __asm__("xgetbv" : "=a"(Low), "=d"(High) : "c"(0));
  (void)High;
  if ((Low & 0x6) != 0x6) {
    return false;  // the system does not save the XMM and YMM state
  }
  return __get_cpuid_count(7, 0, &A, &B, &C, &D) && (B & bit_AVX2) != 0;
}

__attribute__((cold)) INTN ChooseLongCompare(const UINT8 *D, const UINT8 *S, UINTN Length) {
  mLongCompare = HasAvx2() ? CompareLongAvx2 : CompareLongSse2;
  return mLongCompare(D, S, Length);
}

}  // namespace

// The last bytes compared are the first differing pair, or equal ones.
INTN MachineCompare8(const VOID *Destination, const VOID *Source, UINTN Length) {
  const UINT8 *D = (const UINT8 *)Destination;
  const UINT8 *S = (const UINT8 *)Source;
  // Laid out for the memory library, which calls with more than 16 bytes:
  // its own short compare takes the rest.
  if (Length <= 32) [[likely]] {
    if (Length >= 16) [[likely]] {
      return Compare16To32(D, S, Length);
    }
    return CompareBelow16(D, S, Length);
  }
  return mLongCompare(D, S, Length);
}

int64_t HostMachineCompareBaseline(const void *Destination, const void *Source, uint64_t Length) {
  if (Length > 32) {
    return CompareLongSse2((const UINT8 *)Destination, (const UINT8 *)Source, Length);
  }
  return MachineCompare8(Destination, Source, Length);
}
