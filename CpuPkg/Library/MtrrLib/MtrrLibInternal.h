// The MTRR library's range map and the variable MTRR cover computed from it;
// declared here so that the unit tests can drive the pieces one by one.
#pragma once

#include <Library/MtrrLib.h>

namespace mtrr {

// One range of the map of effective types.
struct MEMORY_RANGE {
  UINT64 BaseAddress;
  UINT64 Length;
  UINT32 Type;
};

// A variable MTRR as decoded from a register pair or as computed.
struct VARIABLE_MTRR {
  UINT64  BaseAddress;
  UINT64  Length;
  UINT64  Type;
  UINT32  Msr;
  BOOLEAN Valid;
  BOOLEAN Used;
};

// The address masks of this processor's physical address width.
struct ADDRESS_MASKS {
  UINT64 ValidBitsMask;     // 2^width - 1
  UINT64 ValidAddressMask;  // ValidBitsMask without the low 12 bits
};

ADDRESS_MASKS InitializeMtrrMasks();

// TRUE when an address that MTRRs of both types cover gets Left's type.
BOOLEAN MtrrLibTypeLeftPrecedeRight(UINT32 Left, UINT32 Right);

// The alignment of Address: its lowest set bit, or for 0 the top alignment.
UINT64 Alignment(UINT64 Address, UINT64 TopAlignment);

// Sets [BaseAddress, + Length) to Type in the map of *Count ranges (at most
// Capacity); EFI_OUT_OF_RESOURCES, with the map unchanged, when it would not
// fit, EFI_UNSUPPORTED when the range does not lie inside the map.
RETURN_STATUS ApplyRangeType(MEMORY_RANGE *Ranges, UINTN Capacity, UINTN *Count, UINT64 BaseAddress,
                             UINT64 Length, UINT32 Type);

// The number of MTRRs of a plain cover of [BaseAddress, + Length).
UINT32 CountPositiveMtrrs(UINT64 BaseAddress, UINT64 Length, UINT64 TopAlignment);

// Adds to Mtrrs (*MtrrCount of Capacity) the cheapest cover of the range by
// MTRRs of Type, extended where the map's own types win over Type.
RETURN_STATUS CoverRangeWithMtrrs(const MEMORY_RANGE *Ranges, UINTN RangeCount, VARIABLE_MTRR *Mtrrs,
                                  UINT32 Capacity, UINT32 *MtrrCount, UINT64 BaseAddress, UINT64 Length,
                                  UINT32 Type, UINT64 TopAlignment);

}  // namespace mtrr
