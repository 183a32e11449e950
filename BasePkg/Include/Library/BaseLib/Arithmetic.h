// Arithmetic and memory-word primitives of the base library: 64-bit shifts,
// bit scans, byte swapping, and little-endian loads and stores at any
// alignment.
#pragma once

#include <Base.h>

// Value shifted left or right by Count bits (logical); Count must be below
// 64, and a larger Count gives 0.
EFIAPI UINT64 LShiftU64(UINT64 Value, UINTN Count);
EFIAPI UINT64 RShiftU64(UINT64 Value, UINTN Count);

// The index of the highest set bit (0-63 or 0-31); -1 for 0.
EFIAPI INTN HighestSetBit64(UINT64 Value);
EFIAPI INTN HighestSetBit32(UINT32 Value);

// Value with its four bytes in reverse order.
EFIAPI UINT32 ByteSwap32(UINT32 Value);

// The little-endian word at Buffer, whatever its alignment; 0 for NULL.
EFIAPI UINT16 LoadU16(const VOID *Buffer);
EFIAPI UINT32 LoadU32(const VOID *Buffer);
EFIAPI UINT64 LoadU64(const VOID *Buffer);
// Stores Value little-endian at Buffer, whatever its alignment; returns
// Value (nothing is stored for NULL).
EFIAPI UINT16 StoreU16(VOID *Buffer, UINT16 Value);
EFIAPI UINT32 StoreU32(VOID *Buffer, UINT32 Value);
EFIAPI UINT64 StoreU64(VOID *Buffer, UINT64 Value);
