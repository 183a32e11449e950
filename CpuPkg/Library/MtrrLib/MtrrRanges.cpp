// The range map of effective types and the variable MTRRs that reproduce it.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MtrrLibInternal.h"

namespace mtrr {

BOOLEAN MtrrLibTypeLeftPrecedeRight(UINT32 Left, UINT32 Right) {
  return Left == CacheUncacheable || (Left == CacheWriteThrough && Right == CacheWriteBack);
}

UINT64 Alignment(UINT64 Address, UINT64 TopAlignment) {
  return Address == 0 ? TopAlignment : Address & (~Address + 1);
}

namespace {

// The largest power of two not above Value (Value > 0).
UINT64 PowerOfTwoBelow(UINT64 Value) { return 1ull << (63 - __builtin_clzll(Value)); }

// The index of the range that holds Address, or Count.
UINTN FindRange(const MEMORY_RANGE *Ranges, UINTN Count, UINT64 Address) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Address >= Ranges[Index].BaseAddress && Address - Ranges[Index].BaseAddress < Ranges[Index].Length) {
      return Index;
    }
  }
  return Count;
}

// TRUE when every range of the map met in [SubBase, + SubLength) has a type
// that wins over Type, so that an MTRR of Type may cover it too.
BOOLEAN IsSubtractable(const MEMORY_RANGE *Ranges, UINTN Count, UINT32 Type, UINT64 SubBase, UINT64 SubLength) {
  UINTN Index = FindRange(Ranges, Count, SubBase);
  if (Index == Count) {
    ASSERT(((BOOLEAN)(0 == 1)));
    return FALSE;
  }
  for (; Index < Count && Ranges[Index].BaseAddress < SubBase + SubLength; Index++) {
    if (!MtrrLibTypeLeftPrecedeRight(Ranges[Index].Type, Type)) {
      return FALSE;
    }
  }
  return TRUE;
}

// The MTRRs of the cover are found again by base and length.
BOOLEAN HasMtrr(const VARIABLE_MTRR *Mtrrs, UINT32 Count, UINT64 BaseAddress, UINT64 Length) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Mtrrs[Index].BaseAddress == BaseAddress && Mtrrs[Index].Length == Length) {
      return TRUE;
    }
  }
  return FALSE;
}

// Covers made for the pieces of an extension are covers of smaller pieces
// of types that win over the one before; a chain deeper than the number of
// types cannot occur, and a map that would make one is refused.
constexpr UINTN kMaxCoverDepth = 8;

constexpr UINT64 kFixedRegionEnd = 0x100000;

RETURN_STATUS Cover(const MEMORY_RANGE *Ranges, UINTN RangeCount, VARIABLE_MTRR *Mtrrs, UINT32 Capacity,
                    UINT32 *MtrrCount, UINT64 BaseAddress, UINT64 Length, UINT32 Type, UINT64 TopAlignment,
                    UINTN Depth);

// Adds the aligned block [BaseAddress, + Length) of Type, or for CacheInvalid
// covers it with the map's own types there.
RETURN_STATUS AddVariableMtrr(const MEMORY_RANGE *Ranges, UINTN RangeCount, VARIABLE_MTRR *Mtrrs,
                              UINT32 Capacity, UINT32 *MtrrCount, UINT64 BaseAddress, UINT64 Length,
                              UINT32 Type, UINT64 TopAlignment, UINTN Depth) {
  ASSERT((BaseAddress & ~(Length - 1)) == BaseAddress);
  if (Type == CacheInvalid) {
    ASSERT(Ranges != ((void *) 0));
    UINT64 Address = BaseAddress;
    const UINT64 End = BaseAddress + Length;
    while (Address < End) {
      UINTN Index = FindRange(Ranges, RangeCount, Address);
      if (Index == RangeCount) {
        ASSERT(((BOOLEAN)(0 == 1)));
        return RETURN_DEVICE_ERROR;
      }
      UINT64 RangeEnd = Ranges[Index].BaseAddress + Ranges[Index].Length;
      UINT64 PartEnd = RangeEnd < End ? RangeEnd : End;
      RETURN_STATUS Status = Cover(Ranges, RangeCount, Mtrrs, Capacity, MtrrCount, Address, PartEnd - Address,
                                   Ranges[Index].Type, TopAlignment, Depth + 1);
      if (RETURN_ERROR(Status)) {
        return Status;
      }
      Address = PartEnd;
    }
    return RETURN_SUCCESS;
  }
  for (UINT32 Index = 0; Index < *MtrrCount; Index++) {
    if (Mtrrs[Index].BaseAddress == BaseAddress && Mtrrs[Index].Length == Length) {
      ASSERT(Mtrrs[Index].Type == Type);
      return RETURN_SUCCESS;
    }
  }
  if (*MtrrCount == Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  Mtrrs[*MtrrCount] = {BaseAddress, Length, Type, 0, TRUE, TRUE};
  (*MtrrCount)++;
  return RETURN_SUCCESS;
}

RETURN_STATUS Cover(const MEMORY_RANGE *Ranges, UINTN RangeCount, VARIABLE_MTRR *Mtrrs, UINT32 Capacity,
                    UINT32 *MtrrCount, UINT64 BaseAddress, UINT64 Length, UINT32 Type, UINT64 TopAlignment,
                    UINTN Depth) {
  if (Depth > kMaxCoverDepth) {
    return RETURN_OUT_OF_RESOURCES;
  }
  // Left: move the start down over pieces whose own types win over Type,
  // while the cover gets no dearer (a tie goes to the longer extension).
  UINT32 LeftSteps = 0;
  UINT32 LeftExtra = 0;
  if (BaseAddress > 0) {
    UINT32 Best = CountPositiveMtrrs(BaseAddress, Length, TopAlignment);
    UINT64 Start = BaseAddress;
    UINT64 ExtendedLength = Length;
    UINT32 Extra = 0;
    for (UINT32 Step = 1; Start > 0; Step++) {
      UINT64 Piece = Alignment(Start, TopAlignment);
      if (!IsSubtractable(Ranges, RangeCount, Type, Start - Piece, Piece)) {
        break;
      }
      // A piece inside the fixed region costs nothing: the cover there
      // is UC, which the fixed MTRRs override and which is dropped.
      if (!HasMtrr(Mtrrs, *MtrrCount, Start - Piece, Piece) && Start > kFixedRegionEnd) {
        Extra++;
      }
      Start -= Piece;
      ExtendedLength += Piece;
      UINT32 Cost = CountPositiveMtrrs(Start, ExtendedLength, TopAlignment) + Extra;
      if (Cost <= Best) {
        Best = Cost;
        LeftSteps = Step;
        LeftExtra = Extra;
      }
    }
  }
  UINT64 CoverBase = BaseAddress;
  UINT64 CoverLength = Length;
  for (UINT32 Step = 0; Step < LeftSteps; Step++) {
    UINT64 Piece = Alignment(CoverBase, TopAlignment);
    CoverBase -= Piece;
    CoverLength += Piece;
  }

  // Right: the blocks that fit from the bottom up, then the rest may grow
  // over pieces whose own types win, up to the alignment of its start.
  UINT64 Base = CoverBase;
  UINT64 Rest = CoverLength;
  UINT32 BottomUp = 0;
  while (Rest > 0 && Alignment(Base, TopAlignment) <= Rest) {
    Rest -= Alignment(Base, TopAlignment);
    Base += Alignment(Base, TopAlignment);
    BottomUp++;
  }
  UINT32 RightSteps = 0;
  UINT32 Total = BottomUp + LeftExtra;
  if (Rest > 0) {
    const UINT64 Limit = Alignment(Base, TopAlignment);
    UINT32 Best = CountPositiveMtrrs(Base, Rest, TopAlignment);
    UINT64 Grown = Rest;
    for (UINT32 Step = 1; Grown < Limit; Step++) {
      UINT64 End = Base + Grown;
      UINT64 Piece = Alignment(End, TopAlignment);
      if (!IsSubtractable(Ranges, RangeCount, Type, End, Piece)) {
        break;
      }
      Grown += Piece;
      UINT32 Cost = CountPositiveMtrrs(Base, Grown, TopAlignment) + Step;
      if (Cost <= Best) {
        Best = Cost;
        RightSteps = Step;
      }
    }
    Total += Best;
  }
  if (Total + *MtrrCount > Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }

  // The pieces of the left extension, with the map's own types.
  RETURN_STATUS Status;
  UINT64 Start = BaseAddress;
  for (UINT32 Step = 0; Step < LeftSteps; Step++) {
    UINT64 Piece = Alignment(Start, TopAlignment);
    Start -= Piece;
    Status = AddVariableMtrr(Ranges, RangeCount, Mtrrs, Capacity, MtrrCount, Start, Piece, CacheInvalid,
                             TopAlignment, Depth);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
  }
  // The blocks of Type from the bottom up while they fit.
  Base = CoverBase;
  Rest = CoverLength;
  while (Rest > 0 && Alignment(Base, TopAlignment) <= Rest) {
    UINT64 Block = Alignment(Base, TopAlignment);
    Status = AddVariableMtrr(Ranges, RangeCount, Mtrrs, Capacity, MtrrCount, Base, Block, Type, TopAlignment,
                             Depth);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    Base += Block;
    Rest -= Block;
  }
  // The pieces of the right extension, with the map's own types.
  for (UINT32 Step = 0; Step < RightSteps; Step++) {
    UINT64 End = Base + Rest;
    UINT64 Piece = Alignment(End, TopAlignment);
    Status = AddVariableMtrr(Ranges, RangeCount, Mtrrs, Capacity, MtrrCount, End, Piece, CacheInvalid,
                             TopAlignment, Depth);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    Rest += Piece;
  }
  // The rest: bottom up while the blocks fit, then top down.
  while (Rest > 0) {
    UINT64 Block = Alignment(Base, TopAlignment);
    if (Block > Rest) {
      Block = PowerOfTwoBelow(Rest);
    }
    Status = AddVariableMtrr(Ranges, RangeCount, Mtrrs, Capacity, MtrrCount, Base, Block, Type, TopAlignment,
                             Depth);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    Base += Block;
    Rest -= Block;
  }
  return RETURN_SUCCESS;
}

}  // namespace

UINT32 CountPositiveMtrrs(UINT64 BaseAddress, UINT64 Length, UINT64 TopAlignment) {
  UINT32 Count = 0;
  while (Length > 0 && Alignment(BaseAddress, TopAlignment) <= Length) {
    UINT64 Block = Alignment(BaseAddress, TopAlignment);
    BaseAddress += Block;
    Length -= Block;
    Count++;
  }
  while (Length > 0) {
    Length -= PowerOfTwoBelow(Length);
    Count++;
  }
  return Count;
}

RETURN_STATUS CoverRangeWithMtrrs(const MEMORY_RANGE *Ranges, UINTN RangeCount, VARIABLE_MTRR *Mtrrs,
                                  UINT32 Capacity, UINT32 *MtrrCount, UINT64 BaseAddress, UINT64 Length,
                                  UINT32 Type, UINT64 TopAlignment) {
  return Cover(Ranges, RangeCount, Mtrrs, Capacity, MtrrCount, BaseAddress, Length, Type, TopAlignment, 0);
}

RETURN_STATUS ApplyRangeType(MEMORY_RANGE *Ranges, UINTN Capacity, UINTN *Count, UINT64 BaseAddress,
                             UINT64 Length, UINT32 Type) {
  if (Length == 0) {
    return RETURN_SUCCESS;
  }
  UINTN StartIndex = FindRange(Ranges, *Count, BaseAddress);
  UINTN EndIndex = FindRange(Ranges, *Count, BaseAddress + Length - 1);
  if (StartIndex == *Count || EndIndex == *Count || BaseAddress + Length < BaseAddress) {
    ASSERT(StartIndex != *Count && EndIndex != *Count);
    return RETURN_UNSUPPORTED;
  }
  if (StartIndex == EndIndex && Ranges[StartIndex].Type == Type) {
    return RETURN_SUCCESS;
  }
  // A range that already has the type, or a neighbour that touches the new
  // range and has it, merges with it, so that the map never holds two
  // neighbours of one type (each would cost MTRRs of its own).
  if (Ranges[StartIndex].Type == Type) {
    Length += BaseAddress - Ranges[StartIndex].BaseAddress;
    BaseAddress = Ranges[StartIndex].BaseAddress;
  }
  if (Ranges[EndIndex].Type == Type) {
    Length = Ranges[EndIndex].BaseAddress + Ranges[EndIndex].Length - BaseAddress;
  }
  UINT64 LengthLeft = BaseAddress - Ranges[StartIndex].BaseAddress;
  UINT64 LengthRight = Ranges[EndIndex].BaseAddress + Ranges[EndIndex].Length - (BaseAddress + Length);
  if (LengthLeft == 0 && StartIndex > 0 && Ranges[StartIndex - 1].Type == Type) {
    StartIndex--;
    BaseAddress = Ranges[StartIndex].BaseAddress;
    Length += Ranges[StartIndex].Length;
  }
  if (LengthRight == 0 && EndIndex + 1 < *Count && Ranges[EndIndex + 1].Type == Type) {
    EndIndex++;
    Length += Ranges[EndIndex].Length;
  }

  // Entries removed; negative when a range is split.
  INTN Removed = (INTN)(EndIndex - StartIndex) - (LengthLeft > 0 ? 1 : 0) - (LengthRight > 0 ? 1 : 0);
  if ((INTN)*Count - Removed > (INTN)Capacity) {
    return RETURN_OUT_OF_RESOURCES;
  }
  const UINT32 EndType = Ranges[EndIndex].Type;
  const UINTN TailFrom = EndIndex + 1;
  const UINTN TailTo = (UINTN)((INTN)TailFrom - Removed);
  if (TailFrom < *Count && TailTo != TailFrom) {
    CopyBytes(&Ranges[TailTo], &Ranges[TailFrom], (*Count - TailFrom) * sizeof(MEMORY_RANGE));
  }
  UINTN Index = StartIndex;
  if (LengthLeft > 0) {
    Ranges[Index].Length = LengthLeft;
    Index++;
  }
  Ranges[Index++] = {BaseAddress, Length, Type};
  if (LengthRight > 0) {
    Ranges[Index] = {BaseAddress + Length, LengthRight, EndType};
  }
  *Count = (UINTN)((INTN)*Count - Removed);
  return RETURN_SUCCESS;
}

}  // namespace mtrr
