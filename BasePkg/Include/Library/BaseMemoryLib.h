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
VOID *CopyBytes(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
// Sets Length bytes to Value. Returns Buffer.
VOID *FillBytes(VOID *Buffer, UINTN Length, UINT8 Value);
// Stores Value into each of the Length / 2 16-bit words of a 2-byte aligned
// Buffer. Returns Buffer.
VOID *FillWords16(VOID *Buffer, UINTN Length, UINT16 Value);
// Clears Length bytes. Returns Buffer.
VOID *ZeroBytes(VOID *Buffer, UINTN Length);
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

// CompareBytes for a call whose arguments fail the one-compare check: reports
// the first failed assertion (none for a zero length or identical pointers);
// returns 0.
INTN CompareBytesRejected(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

// Inline, so that a compare of valid ranges costs its caller one test and
// one call, straight into the machine's compare.
inline INTN CompareBytes(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (!memlib::RangesAreValid(DestinationBuffer, SourceBuffer, Length)) [[unlikely]] {
    return CompareBytesRejected(DestinationBuffer, SourceBuffer, Length);
  }
  return MachineCompare8(DestinationBuffer, SourceBuffer, Length);
}
