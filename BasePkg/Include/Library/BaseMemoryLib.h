// Byte-block operations (copy with overlap, fill, 16-bit fill, zero, compare,
// all-zero test) and GUID operations (compare, copy, scan). Each operation
// returns at once for a zero length, checks its arguments by assertion and
// does nothing more when a check fails.
//
// They are linked into every image that calls them and never reached through
// a table, so they use the platform's own calling convention: on the host a
// call into the C library's block operations then needs no register saves.
#pragma once

#include <Base.h>

// Copies Length bytes from SourceBuffer; overlapping ranges are safe.
// Returns DestinationBuffer.
inline VOID *CopyBytes(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
// Sets Length bytes to Value. Returns Buffer.
inline VOID *FillBytes(VOID *Buffer, UINTN Length, UINT8 Value);
// Stores Value into each of the Length / 2 16-bit words of a 2-byte aligned
// Buffer. Returns Buffer.
VOID *FillWords16(VOID *Buffer, UINTN Length, UINT16 Value);
// Clears Length bytes. Returns Buffer.
inline VOID *ZeroBytes(VOID *Buffer, UINTN Length);
// The difference of the first differing pair of bytes as unsigned values,
// DestinationBuffer's minus SourceBuffer's; 0 when the ranges are equal.
inline INTN CompareBytes(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
// TRUE when every one of the Length bytes is 0.
BOOLEAN IsAllZero(const VOID *Buffer, UINTN Length);

// TRUE when the two GUIDs (possibly unaligned) are equal.
BOOLEAN CompareGuid(const GUID *Guid1, const GUID *Guid2);
// Copies the 16 bytes of Source. Returns Destination.
GUID *StoreGuid(GUID *Destination, const GUID *Source);
// The first 16-byte slot of Buffer (offsets 0, 16, 32 ...) that holds Guid,
// or NULL when none does.
VOID *FindGuidInBuffer(const VOID *Buffer, UINTN Length, const GUID *Guid);

// The unchecked primitives behind the wrappers, for callers that have
// already checked their arguments.
// Clears Length bytes. Returns Buffer.
VOID *InternalZeroBytes(VOID *Buffer, UINTN Length);
// Sets Length bytes to Value. Returns Buffer.
VOID *InternalFillBytes(VOID *Buffer, UINTN Length, UINT8 Value);

#include <Library/MachineLib.h>
#include <Library/MemoryBlocks.h>

// The out-of-line halves of the inline wrappers below. ...Rejected: the call
// whose arguments fail the one-add check; reports the first failed
// assertion (none for a zero length, nor for a copy or compare between
// identical pointers) and returns what the wrapper returns, after doing the
// work for valid ranges near the top of the address space that the check of
// two ranges refuses. ...Short: a valid block of up to 64 bytes, in a few
// word moves.
VOID *CopyBytesRejected(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
VOID *CopyBytesShort(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
VOID *FillBytesRejected(VOID *Buffer, UINTN Length);
VOID *FillBytesShort(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroBytesRejected(VOID *Buffer, UINTN Length);
VOID *ZeroBytesShort(VOID *Buffer, UINTN Length);
INTN CompareBytesRejected(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

// The wrappers are inline, so that a valid call costs its caller one range
// test and one call: to the short path, to the machine's copy or fill of
// medium blocks where it has them, to the image's memmove or memset (the C
// library's on the host, the processor's string instructions in firmware),
// or straight into the machine's compare. A zero length takes the short path
// or the compare, which do nothing for it.
static_assert(kMachineMediumBlock == 0 || memlib::kSmallBlock >= 64, "the medium fill takes 65 bytes and more");
static_assert(kMachineMediumBlock == 0 || (kMachineMediumCopy > 0 && kMachineMediumCopy <= memlib::kSmallBlock + 1),
              "the short copy takes what the medium copy does not");

inline VOID *CopyBytes(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (!memlib::RangesMayBeValid(DestinationBuffer, SourceBuffer, Length)) [[unlikely]] {
    return CopyBytesRejected(DestinationBuffer, SourceBuffer, Length);
  }
  if constexpr (kMachineMediumBlock != 0) {
    if (Length < kMachineMediumCopy) {
      return CopyBytesShort(DestinationBuffer, SourceBuffer, Length);
    }
    if (Length <= kMachineMediumBlock) {
      return MachineCopyMedium(DestinationBuffer, SourceBuffer, Length);
    }
  } else if (Length <= memlib::kSmallBlock) {
    return CopyBytesShort(DestinationBuffer, SourceBuffer, Length);
  }
  if constexpr (kMachineChecksMoves) {
    return MachineMoveChecked(DestinationBuffer, SourceBuffer, Length);
  }
  return __builtin_memmove(DestinationBuffer, SourceBuffer, Length);
}

inline VOID *FillBytes(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (!memlib::RangeIsValid(Buffer, Length)) [[unlikely]] {
    return FillBytesRejected(Buffer, Length);
  }
  if (Length <= memlib::kSmallBlock) {
    return FillBytesShort(Buffer, Length, Value);
  }
  if constexpr (kMachineMediumBlock != 0) {
    if (Length <= kMachineMediumBlock) {
      return MachineFillMedium(Buffer, Length, Value);
    }
  }
  return __builtin_memset(Buffer, Value, Length);
}

inline VOID *ZeroBytes(VOID *Buffer, UINTN Length) {
  if (!memlib::RangeIsValid(Buffer, Length)) [[unlikely]] {
    return ZeroBytesRejected(Buffer, Length);
  }
  if (Length <= memlib::kSmallBlock) {
    return ZeroBytesShort(Buffer, Length);
  }
  if constexpr (kMachineMediumBlock != 0) {
    if (Length <= kMachineMediumBlock) {
      return MachineFillMedium(Buffer, Length, 0);
    }
  }
  return __builtin_memset(Buffer, 0, Length);
}

inline INTN CompareBytes(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (!memlib::RangesMayBeValid(DestinationBuffer, SourceBuffer, Length)) [[unlikely]] {
    return CompareBytesRejected(DestinationBuffer, SourceBuffer, Length);
  }
  return MachineCompare8(DestinationBuffer, SourceBuffer, Length);
}
