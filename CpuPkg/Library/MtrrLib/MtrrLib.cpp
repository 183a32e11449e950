// The MTRR registers: presence, snapshots, the change protocol (interrupts
// and caching off while they change) and the setting of one range's type.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

#include "MtrrLibInternal.h"

using namespace mtrr;

namespace {

// The fixed MTRRs below 1 MiB, in snapshot order.
struct FIXED_MTRR {
  UINT32 Msr;
  // Start of the span; one register holds eight type bytes and so covers 8 * Length bytes, as
  // 0x80000 + 8 * 0x4000 = 0xA0000.
  UINT32 BaseAddress;
  UINT32 Length;  // bytes per type byte
};

// Entries ascend without gaps, each starting where the one before ends, up to 0x100000. The
// forward-only search in SetRangeMemoryType and the run printing in PrintMtrrSettings depend on
// this. An entry's index is also its place in a snapshot's Fixed.Mtrr.
constexpr FIXED_MTRR kFixedMtrrTable[MTRR_NUMBER_OF_FIXED_MTRR] = {
    {MSR_IA32_MTRR_FIX64K_00000, 0x00000, 0x10000}, {MSR_IA32_MTRR_FIX16K_80000, 0x80000, 0x4000},
    {MSR_IA32_MTRR_FIX16K_A0000, 0xA0000, 0x4000},  {MSR_IA32_MTRR_FIX4K_C0000 + 0, 0xC0000, 0x1000},
    {MSR_IA32_MTRR_FIX4K_C0000 + 1, 0xC8000, 0x1000}, {MSR_IA32_MTRR_FIX4K_C0000 + 2, 0xD0000, 0x1000},
    {MSR_IA32_MTRR_FIX4K_C0000 + 3, 0xD8000, 0x1000}, {MSR_IA32_MTRR_FIX4K_C0000 + 4, 0xE0000, 0x1000},
    {MSR_IA32_MTRR_FIX4K_C0000 + 5, 0xE8000, 0x1000}, {MSR_IA32_MTRR_FIX4K_C0000 + 6, 0xF0000, 0x1000},
    {MSR_IA32_MTRR_FIX4K_C0000 + 7, 0xF8000, 0x1000},
};

// Must equal the end of the last table entry, and the constant of the same name in MtrrRanges.cpp,
// where the cover treats pieces below it as free.
constexpr UINT64 kFixedRegionEnd = 0x100000;

// Indexed by the type's encoding; callers mask the index with 7, so a reserved or out-of-range
// value still finds a string.
const CHAR8 *const kTypeNames[8] = {"UC", "WC", "R*", "R*", "WT", "WP", "WB", "R*"};

BOOLEAN IsMemoryType(UINT32 Type) {
  return Type == CacheUncacheable || Type == CacheWriteCombining || Type == CacheWriteThrough ||
         Type == CacheWriteProtected || Type == CacheWriteBack;
}

// What BeginMtrrChange saved.
struct MTRR_CONTEXT {
  // The whole register as it was before the global-page bit was cleared, so restoring it also
  // brings back a bit that was already off.
  UINTN   Cr4;
  BOOLEAN InterruptState;
};

// Translations marked global survive a CR3 reload, so this bit has to be off for FlushTlbByCr3 to
// drop them all.
constexpr UINTN kCr4PageGlobalEnable = BIT7;

// Writing CR3 back unchanged is enough: the write itself discards the non-global TLB entries.
void FlushTlbByCr3() { MachineWriteCr3(MachineReadCr3()); }

// Interrupts and caching off, global pages off, MTRRs off.
void BeginMtrrChange(MTRR_CONTEXT *Context) {
  // First, so that no interrupt handler runs while caching and the MTRRs are off. The former state
  // is kept because the caller may already have had interrupts disabled.
  Context->InterruptState = SaveInterruptStateAndDisable();
  DisableCaching();
  Context->Cr4 = MachineReadCr4();
  MachineWriteCr4(Context->Cr4 & ~kCr4PageGlobalEnable);
  // Needed even after the CR4 write: when the global-page bit was already clear, that write
  // changes nothing and flushes nothing.
  FlushTlbByCr3();
  // Only the enable bit goes; the default type and the fixed enable stay in the register. While it
  // is off, a half-written base and mask pair has no effect.
  MachineWriteMsr(MSR_IA32_MTRR_DEF_TYPE, MachineReadMsr(MSR_IA32_MTRR_DEF_TYPE) & ~(UINT64)MTRR_DEF_TYPE_E);
}

// The reverse of BeginMtrrChange; the caller has switched the MTRRs back on.
void EndMtrrChange(const MTRR_CONTEXT *Context) {
  // Drops translations made during the change, with global pages still off. Caching, CR4 and
  // interrupts then return in that order, interrupts last, so that a handler meets only the
  // finished state.
  FlushTlbByCr3();
  EnableCaching();
  MachineWriteCr4(Context->Cr4);
  RestoreInterruptState(Context->InterruptState);
}

struct MTRR_CAP {
  struct {
    UINT32 VCNT;
  } Bits;
};

UINT32 ReadVariableMtrrCount() {
  // The count is the low field of the capability register; the other capability bits are masked
  // away.
  MTRR_CAP MtrrCap = {{(UINT32)(MachineReadMsr(MSR_IA32_MTRRCAP) & MTRR_CAP_VCNT_MASK)}};
  ASSERT(MtrrCap.Bits.VCNT <= 32);
  // A count the snapshot cannot hold is cut to what it can.
  return MtrrCap.Bits.VCNT <= MTRR_NUMBER_OF_VARIABLE_MTRR ? MtrrCap.Bits.VCNT : MTRR_NUMBER_OF_VARIABLE_MTRR;
}

// The variable MTRRs the firmware may use: all but two.
UINT32 FirmwareMtrrCount(UINT32 Count) { return Count < 2 ? 0 : Count - 2; }

void ReadVariableMtrrPairs(MTRR_VARIABLE_SETTINGS *Settings, UINT32 Count) {
  for (UINT32 Index = 0; Index < Count; Index++) {
    // Base and mask registers alternate, hence the stride of two. Entries from Count on are left
    // as they were, so readers of Settings must stop at the same Count.
    Settings->Mtrr[Index].Base = MachineReadMsr(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index);
    Settings->Mtrr[Index].Mask = MachineReadMsr(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index);
  }
}

void DecodeVariableMtrrs(const MTRR_VARIABLE_SETTINGS *Settings, UINT32 Count, const ADDRESS_MASKS &Masks,
                         VARIABLE_MTRR *Mtrrs) {
  // Clears the full array, not just Count entries, so slots that are skipped or lie past Count
  // read as not valid.
  ZeroBytes(Mtrrs, sizeof(VARIABLE_MTRR) * MTRR_NUMBER_OF_VARIABLE_MTRR);
  for (UINT32 Index = 0; Index < Count; Index++) {
    const MTRR_VARIABLE_SETTING &Pair = Settings->Mtrr[Index];
    if ((Pair.Mask & MTRR_PHYSMASK_VALID) == 0) {
      continue;
    }
    Mtrrs[Index].BaseAddress = Pair.Base & Masks.ValidAddressMask;
    // The mask has ones where address bits must match, so its complement within the address width
    // is the length less one. With 36 bits, mask 0xFFFC00000 gives 0x3FFFFF + 1 = 0x400000, 4 MiB.
    // This presumes a mask whose ones are contiguous.
    Mtrrs[Index].Length = (~(Pair.Mask & Masks.ValidAddressMask) & Masks.ValidBitsMask) + 1;
    Mtrrs[Index].Type = Pair.Base & 0xFF;
    Mtrrs[Index].Msr = Index;
    Mtrrs[Index].Valid = TRUE;
    Mtrrs[Index].Used = TRUE;
  }
}

BOOLEAN SameMtrr(const VARIABLE_MTRR &Left, const VARIABLE_MTRR &Right) {
  // Msr is left out on purpose: a computed MTRR has no slot yet and may match a register pair in
  // any slot.
  return Left.BaseAddress == Right.BaseAddress && Left.Length == Right.Length && Left.Type == Right.Type;
}

// The whole algorithm: the fixed part below 1 MiB, the range map of the
// variable MTRRs with the request applied, the fewest MTRRs that give it,
// placed into the slots with as few changes as possible, then written.
RETURN_STATUS SetRangeMemoryType(UINT64 BaseAddress, UINT64 Length, UINT32 Type) {
  const ADDRESS_MASKS Masks = InitializeMtrrMasks();
  if (Length == 0 || !IsMemoryType(Type)) {
    return RETURN_INVALID_PARAMETER;
  }
  // Both values must be multiples of 4 KiB within the address width. The end is tested by
  // subtraction, which cannot wrap because the base has already been checked.
  if ((BaseAddress & ~Masks.ValidAddressMask) != 0 || (Length & ~Masks.ValidAddressMask) != 0 ||
      Length > Masks.ValidBitsMask + 1 - BaseAddress) {
    return RETURN_UNSUPPORTED;
  }

  // Fixed part: every byte of the request below 1 MiB, whole units only.
  UINT64 FixedValues[MTRR_NUMBER_OF_FIXED_MTRR] = {};
  // New values are only collected here and written at the end, so an error return on the way
  // leaves the registers untouched.
  BOOLEAN FixedChanged[MTRR_NUMBER_OF_FIXED_MTRR] = {};
  UINT32 FixedIndex = 0;
  // Each turn uses up the part of the request that one fixed MTRR covers. For base 0xF0000 and
  // length 0x20000, two turns take 0x8000 each, and base 0x100000 with length 0x10000 is left for
  // the variable MTRRs.
  while (BaseAddress < kFixedRegionEnd && Length > 0) {
    while (FixedIndex < MTRR_NUMBER_OF_FIXED_MTRR &&
           BaseAddress >= kFixedMtrrTable[FixedIndex].BaseAddress + 8ull * kFixedMtrrTable[FixedIndex].Length) {
      FixedIndex++;
    }
    if (FixedIndex == MTRR_NUMBER_OF_FIXED_MTRR) {
      return RETURN_UNSUPPORTED;
    }
    const FIXED_MTRR &Fixed = kFixedMtrrTable[FixedIndex];
    // A start inside a unit would give its type to bytes before the range.
    if ((BaseAddress - Fixed.BaseAddress) % Fixed.Length != 0) {
      return RETURN_UNSUPPORTED;
    }
    // For base 0x84000 and length 0x8000 the entry at 0x80000 has 0x4000-byte units: LeftByte is
    // 1, SpanLeft is 0x1C000 and RightByte becomes 8 - 1 - 2 = 5, so bytes 1 and 2 are changed.
    UINT32 LeftByte = (UINT32)((BaseAddress - Fixed.BaseAddress) / Fixed.Length);
    UINT64 SpanLeft = (8ull - LeftByte) * Fixed.Length;
    UINT32 RightByte = 0;
    UINT64 Taken = SpanLeft;
    if (Length < SpanLeft) {
      if (Length % Fixed.Length != 0) {
        return RETURN_UNSUPPORTED;
      }
      RightByte = 8 - LeftByte - (UINT32)(Length / Fixed.Length);
      Taken = Length;
    }
    UINT64 Value = MachineReadMsr(Fixed.Msr);
    UINT64 NewValue = Value;
    for (UINT32 Byte = LeftByte; Byte <= 7 - RightByte; Byte++) {
      NewValue = (NewValue & ~(0xFFull << (8 * Byte))) | ((UINT64)Type << (8 * Byte));
    }
    FixedValues[FixedIndex] = NewValue;
    // A register that already holds the wanted types is not rewritten; if nothing differs at all,
    // caching is never switched off.
    FixedChanged[FixedIndex] = NewValue != Value ? TRUE : FALSE;
    BaseAddress += Taken;
    Length -= Taken;
    FixedIndex++;
  }

  // Stays 0 when the request ends below 1 MiB, so the write loop further down skips the variable
  // MTRRs and never reads the unfilled Existing.
  UINT32 VariableCount = 0;
  VARIABLE_MTRR Existing[MTRR_NUMBER_OF_VARIABLE_MTRR];
  BOOLEAN VariableChanged[MTRR_NUMBER_OF_VARIABLE_MTRR] = {};
  UINT64 DefaultType = MachineReadMsr(MSR_IA32_MTRR_DEF_TYPE) & MTRR_DEF_TYPE_MASK;
  if (Length > 0) {
    // The map the variable MTRRs give now.
    VariableCount = ReadVariableMtrrCount();
    const UINT32 FirmwareVariableMtrrCount = FirmwareMtrrCount(VariableCount);
    MTRR_VARIABLE_SETTINGS Settings;
    ReadVariableMtrrPairs(&Settings, VariableCount);
    DecodeVariableMtrrs(&Settings, VariableCount, Masks, Existing);

    MEMORY_RANGE Ranges[2 * MTRR_NUMBER_OF_VARIABLE_MTRR + 1];
    const UINTN Capacity = 2 * VariableCount + 1;
    UINTN RangeCount = 1;
    // The map starts as one range over the whole address space, so a lookup of any valid address
    // finds an entry.
    Ranges[0] = {0, Masks.ValidBitsMask + 1, (UINT32)DefaultType};
    // Write-back first, UC last: a later pass wins, as the hardware's
    // precedence does.
    for (UINT32 Pass = 0; Pass < 3; Pass++) {
      for (UINT32 Index = 0; Index < VariableCount; Index++) {
        if (!Existing[Index].Valid) {
          continue;
        }
        UINT64 MtrrType = Existing[Index].Type;
        BOOLEAN InPass = Pass == 0   ? MtrrType == CacheWriteBack
                         : Pass == 1 ? MtrrType != CacheWriteBack && MtrrType != CacheUncacheable
                                     : MtrrType == CacheUncacheable;
        if (InPass) {
          RETURN_STATUS Status = ApplyRangeType(Ranges, Capacity, &RangeCount, Existing[Index].BaseAddress,
                                                Existing[Index].Length, (UINT32)MtrrType);
          ASSERT(Status == 0);
        }
      }
    }
    // Applying a range adds at most two entries, and two more ranges follow. With 10 variable
    // MTRRs, 2 * 8 + 1 = 17 entries plus 4 just fill the capacity of 21.
    ASSERT(RangeCount <= 2 * FirmwareVariableMtrrCount + 1);

    // Below 1 MiB the fixed MTRRs rule; UC there lets the variable ones
    // ignore it.
    RETURN_STATUS Status = ApplyRangeType(Ranges, Capacity, &RangeCount, 0, kFixedRegionEnd, CacheUncacheable);
    ASSERT(Status == 0);
    Status = ApplyRangeType(Ranges, Capacity, &RangeCount, BaseAddress, Length, Type);
    if (RETURN_ERROR(Status)) {
      return Status;
    }

    // The fewest variable MTRRs that give the map.
    VARIABLE_MTRR Working[MTRR_NUMBER_OF_VARIABLE_MTRR];
    UINT32 WorkingCount = 0;
    // Address 0 has no lowest set bit, so it is given the largest possible block as its alignment:
    // 1 << 35 for a 36-bit width.
    const UINT64 TopAlignment = 1ull << HighestSetBit64(Masks.ValidAddressMask);
    for (UINTN Index = 0; Index < RangeCount; Index++) {
      // Addresses that no variable MTRR covers get the default type anyway.
      if (Ranges[Index].Type == DefaultType) {
        continue;
      }
      // One place more than the firmware may use is allowed, because the block over the fixed
      // region is dropped afterwards. Working grows across the ranges, so a later cover can reuse
      // blocks that an earlier one added.
      Status = CoverRangeWithMtrrs(Ranges, RangeCount, Working, FirmwareVariableMtrrCount + 1, &WorkingCount,
                                   Ranges[Index].BaseAddress, Ranges[Index].Length, Ranges[Index].Type,
                                   TopAlignment);
      if (RETURN_ERROR(Status)) {
        return Status;
      }
    }
    // The cover of the fixed region itself is not needed: the fixed MTRRs
    // rule there.
    for (UINT32 Index = 0; Index < WorkingCount; Index++) {
      // Only a block of exactly the first 1 MiB may go. If the request is UC from 1 MiB to 2 MiB,
      // the map merges both parts and a single 2 MiB block covers them; that one has to stay.
      if (Working[Index].BaseAddress == 0 && Working[Index].Length == kFixedRegionEnd) {
        ASSERT(Working[Index].Type == CacheUncacheable);
        // Lowered before the copy so that WorkingCount - Index is the number of entries behind the
        // removed one.
        WorkingCount--;
        CopyBytes(&Working[Index], &Working[Index + 1], (WorkingCount - Index) * sizeof(VARIABLE_MTRR));
        break;
      }
    }
    // The extra place may still be in use if no block was dropped, so the real limit is checked
    // here.
    if (WorkingCount > FirmwareVariableMtrrCount) {
      return RETURN_OUT_OF_RESOURCES;
    }

    // Keep what is already in place; clear the rest; fill the free slots.
    BOOLEAN Placed[MTRR_NUMBER_OF_VARIABLE_MTRR] = {};
    for (UINT32 Slot = 0; Slot < VariableCount; Slot++) {
      if (!Existing[Slot].Valid) {
        continue;
      }
      UINT32 Match = 0;
      // Placed lets a computed MTRR be claimed once only; a second register pair with the same
      // content finds no match and is cleared.
      while (Match < WorkingCount && (Placed[Match] || !SameMtrr(Existing[Slot], Working[Match]))) {
        Match++;
      }
      if (Match < WorkingCount) {
        Placed[Match] = TRUE;
      } else {
        Existing[Slot].Valid = FALSE;
        VariableChanged[Slot] = TRUE;
      }
    }
    UINT32 Slot = 0;
    for (UINT32 Index = 0; Index < WorkingCount; Index++) {
      if (Placed[Index]) {
        continue;
      }
      // Slot never has to go back, since the slots behind it are valid or have just been filled.
      while (Slot < VariableCount && Existing[Slot].Valid) {
        Slot++;
      }
      ASSERT(Slot < VariableCount);
      Existing[Slot] = Working[Index];
      Existing[Slot].Msr = Slot;
      VariableChanged[Slot] = TRUE;
    }
    const UINT32 OriginalVariableMtrrCount = VariableCount;
    UINT32 FreeVariableMtrrCount = 0;
    for (UINT32 Index = 0; Index < VariableCount; Index++) {
      FreeVariableMtrrCount += Existing[Index].Valid ? 0 : 1;
    }
    // No more MTRRs are in use than there are slots below the top two, so the move that follows
    // finds a free low slot for each one it has to bring down.
    ASSERT(OriginalVariableMtrrCount - FreeVariableMtrrCount <= FirmwareVariableMtrrCount);
    // The top two slots end free.
    for (UINT32 High = FirmwareVariableMtrrCount; High < VariableCount; High++) {
      if (!Existing[High].Valid) {
        continue;
      }
      for (UINT32 Low = 0; Low < FirmwareVariableMtrrCount; Low++) {
        if (!Existing[Low].Valid) {
          Existing[Low] = Existing[High];
          Existing[Low].Msr = Low;
          Existing[High].Valid = FALSE;
          VariableChanged[Low] = TRUE;
          VariableChanged[High] = TRUE;
          break;
        }
      }
    }
  }

  // Write what changed, fixed MTRRs first.
  MTRR_CONTEXT Context;
  // Tells whether Context is filled; the change protocol starts at the first register that really
  // differs and must then be ended.
  BOOLEAN Started = FALSE;
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    if (FixedChanged[Index]) {
      if (!Started) {
        BeginMtrrChange(&Context);
        Started = TRUE;
      }
      MachineWriteMsr(kFixedMtrrTable[Index].Msr, FixedValues[Index]);
    }
  }
  for (UINT32 Index = 0; Index < VariableCount; Index++) {
    if (!VariableChanged[Index]) {
      continue;
    }
    if (!Started) {
      BeginMtrrChange(&Context);
      Started = TRUE;
    }
    // A cleared slot is written as two zeros, which also takes away the valid bit in its mask.
    UINT64 Base = 0;
    UINT64 Mask = 0;
    if (Existing[Index].Valid) {
      Base = (Existing[Index].BaseAddress & Masks.ValidAddressMask) | Existing[Index].Type;
      // The inverse of the decoding: with 36 bits, a length of 0x400000 gives 0xFFFC00000, and the
      // valid bit makes it 0xFFFC00800.
      Mask = ((~(Existing[Index].Length - 1)) & Masks.ValidAddressMask) | MTRR_PHYSMASK_VALID;
    }
    MachineWriteMsr(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Base);
    MachineWriteMsr(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Mask);
  }
  if (Started) {
    // BeginMtrrChange cleared the enable bit, so it is set here before caching returns. The fixed
    // enable is set too, as the fixed values would otherwise have no effect; the default type is
    // kept.
    MachineWriteMsr(MSR_IA32_MTRR_DEF_TYPE,
                    MachineReadMsr(MSR_IA32_MTRR_DEF_TYPE) | MTRR_DEF_TYPE_FE | MTRR_DEF_TYPE_E);
    EndMtrrChange(&Context);
  }
  return RETURN_SUCCESS;
}

// The type a variable MTRR setting gives Address above 1 MiB, combined by
// precedence; *Conflict when two types neither of which wins meet there.
UINT32 VariableTypeAt(const VARIABLE_MTRR *Mtrrs, UINT32 Count, UINT64 Address, UINT32 DefaultType) {
  UINT32 Type = CacheInvalid;
  for (UINT32 Index = 0; Index < Count; Index++) {
    // The distance from the base is compared, not the end address, so the sum cannot overflow.
    if (!Mtrrs[Index].Valid || Address < Mtrrs[Index].BaseAddress ||
        Address - Mtrrs[Index].BaseAddress >= Mtrrs[Index].Length) {
      continue;
    }
    UINT32 MtrrType = (UINT32)Mtrrs[Index].Type;
    if (Type == CacheInvalid || Type == MtrrType) {
      Type = MtrrType;
      continue;
    }
    ASSERT(MtrrLibTypeLeftPrecedeRight(MtrrType, Type) || MtrrLibTypeLeftPrecedeRight(Type, MtrrType));
    // Of two types that meet, UC wins over the others and write-through wins over write-back.
    if (MtrrLibTypeLeftPrecedeRight(MtrrType, Type)) {
      Type = MtrrType;
    }
  }
  return Type == CacheInvalid ? DefaultType : Type;
}

}  // namespace

namespace mtrr {

ADDRESS_MASKS InitializeMtrrMasks() {
  UINT32 MaxExtendedLeaf = 0;
  // Used when the processor does not report the extended leaf that holds its address width.
  UINT32 Width = 36;
  ReadCpuid(0x80000000, &MaxExtendedLeaf, nullptr, nullptr, nullptr);
  if (MaxExtendedLeaf >= 0x80000008) {
    UINT32 Sizes = 0;
    ReadCpuid(0x80000008, &Sizes, nullptr, nullptr, nullptr);
    Width = Sizes & 0xFF;
  }
  // A width the registers cannot have is taken as the architectural one.
  if (Width < 32 || Width > 52) {
    Width = 36;
  }
  ADDRESS_MASKS Masks;
  // For a width of 36 the masks are 0xFFFFFFFFF and 0xFFFFFF000.
  Masks.ValidBitsMask = (1ull << Width) - 1;
  Masks.ValidAddressMask = Masks.ValidBitsMask & ~0xFFFull;
  return Masks;
}

}  // namespace mtrr

EFIAPI BOOLEAN MtrrsSupported() {
  UINT32 Edx = 0;
  ReadCpuid(1, nullptr, nullptr, nullptr, &Edx);
  // Must come before the capability register is read, since reading an MSR that the processor
  // lacks raises a fault.
  if ((Edx & BIT12) == 0) {
    return FALSE;
  }
  UINT64 Cap = MachineReadMsr(MSR_IA32_MTRRCAP);
  // Fixed and variable MTRRs are both required, as the functions here use both kinds without
  // asking again.
  return (Cap & MTRR_CAP_FIXED) != 0 && (Cap & MTRR_CAP_VCNT_MASK) != 0 ? TRUE : FALSE;
}

// Reads the capability register directly, so it may be called only where MtrrsSupported() holds.
// The two slots kept from the firmware are counted in.
EFIAPI UINT32 VariableMtrrCount() { return ReadVariableMtrrCount(); }

EFIAPI MTRR_SNAPSHOT *ReadAllMtrrs(MTRR_SNAPSHOT *Snapshot) {
  if (!MtrrsSupported()) {
    return Snapshot;
  }
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    Snapshot->Fixed.Mtrr[Index] = MachineReadMsr(kFixedMtrrTable[Index].Msr);
  }
  // Pairs beyond the processor's count keep whatever the caller's buffer held.
  ReadVariableMtrrPairs(&Snapshot->Variables, ReadVariableMtrrCount());
  Snapshot->MtrrDefType = MachineReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  return Snapshot;
}

EFIAPI MTRR_SNAPSHOT *WriteAllMtrrs(const MTRR_SNAPSHOT *Snapshot) {
  if (!MtrrsSupported()) {
    return (MTRR_SNAPSHOT *)Snapshot;
  }
  MTRR_CONTEXT Context;
  BeginMtrrChange(&Context);
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    MachineWriteMsr(kFixedMtrrTable[Index].Msr, Snapshot->Fixed.Mtrr[Index]);
  }
  UINT32 VariableMtrrCount = ReadVariableMtrrCount();
  ASSERT(VariableMtrrCount <= 32);
  for (UINT32 Index = 0; Index < VariableMtrrCount; Index++) {
    MachineWriteMsr(MSR_IA32_MTRR_PHYSBASE0 + 2 * Index, Snapshot->Variables.Mtrr[Index].Base);
    MachineWriteMsr(MSR_IA32_MTRR_PHYSMASK0 + 2 * Index, Snapshot->Variables.Mtrr[Index].Mask);
  }
  // Written last and whole: the saved enable bits switch the MTRRs back on exactly as they were at
  // the snapshot, which EndMtrrChange relies on.
  MachineWriteMsr(MSR_IA32_MTRR_DEF_TYPE, Snapshot->MtrrDefType);
  EndMtrrChange(&Context);
  return (MTRR_SNAPSHOT *)Snapshot;
}

EFIAPI RETURN_STATUS MtrrSetMemoryAttribute(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type) {
  if (!MtrrsSupported()) {
    return RETURN_UNSUPPORTED;
  }
  RETURN_STATUS Status = SetRangeMemoryType(BaseAddress, Length, (UINT32)Type);
  // Rejected requests are logged too, so Type may be no real type here and the mask keeps the
  // index inside the table.
  DEBUG((DEBUG_CACHE, "MtrrSetMemoryAttribute() %a: [%016lx, %016lx) - %r\n", kTypeNames[(UINT32)Type & 7],
         BaseAddress, BaseAddress + Length, Status));
  if (!RETURN_ERROR(Status)) {
    PrintMtrrSettings();
  }
  return Status;
}

EFIAPI VOID PrintMtrrSettings() {
  // Leaves before any register is read when the output would not be printed.
  if (!DEBUG_LEVEL_PRINTS(DEBUG_CACHE) || !MtrrsSupported()) {
    return;
  }
  MTRR_SNAPSHOT Snapshot;
  ReadAllMtrrs(&Snapshot);
  const UINT32 Count = ReadVariableMtrrCount();
  DEBUG((DEBUG_CACHE, "MTRR Settings\n"));
  DEBUG((DEBUG_CACHE, "=============\n"));
  DEBUG((DEBUG_CACHE, "MTRR Default Type: %016lx\n", Snapshot.MtrrDefType));
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    DEBUG((DEBUG_CACHE, "Fixed MTRR[%02d]   : %016lx\n", Index, Snapshot.Fixed.Mtrr[Index]));
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    DEBUG((DEBUG_CACHE, "Variable MTRR[%02d]: Base=%016lx Mask=%016lx\n", Index,
           Snapshot.Variables.Mtrr[Index].Base, Snapshot.Variables.Mtrr[Index].Mask));
  }
  DEBUG((DEBUG_CACHE, "\n"));
  DEBUG((DEBUG_CACHE, "MTRR Ranges\n"));
  DEBUG((DEBUG_CACHE, "====================================\n"));

  // Runs of one type: the fixed bytes below 1 MiB, then the variable MTRRs
  // between every pair of neighbouring boundaries.
  const ADDRESS_MASKS Masks = InitializeMtrrMasks();
  const UINT32 DefaultType = (UINT32)(Snapshot.MtrrDefType & MTRR_DEF_TYPE_MASK);
  VARIABLE_MTRR Mtrrs[MTRR_NUMBER_OF_VARIABLE_MTRR];
  DecodeVariableMtrrs(&Snapshot.Variables, Count, Masks, Mtrrs);
  UINT64 RunStart = 0;
  UINT32 RunType = CacheInvalid;
  // Must be called with ascending, adjoining starts. It prints a run only when the type changes,
  // with the last address included, so the final run is still pending after the loops.
  auto Extend = [&](UINT64 Start, UINT32 Type) {
    if (Type != RunType) {
      if (RunType != CacheInvalid) {
        DEBUG((DEBUG_CACHE, "%a:%016lx-%016lx\n", kTypeNames[RunType & 7], RunStart, Start - 1));
      }
      RunStart = Start;
      RunType = Type;
    }
  };
  for (UINT32 Index = 0; Index < MTRR_NUMBER_OF_FIXED_MTRR; Index++) {
    for (UINT32 Byte = 0; Byte < 8; Byte++) {
      Extend(kFixedMtrrTable[Index].BaseAddress + Byte * kFixedMtrrTable[Index].Length,
             (UINT32)(Snapshot.Fixed.Mtrr[Index] >> (8 * Byte)) & 0xFF);
    }
  }
  // The run is carried over from the fixed part, so a type that continues across 1 MiB prints as
  // one line.
  UINT64 Address = kFixedRegionEnd;
  while (Address <= Masks.ValidBitsMask) {
    Extend(Address, VariableTypeAt(Mtrrs, Count, Address, DefaultType));
    // The next boundary of any MTRR above this address.
    UINT64 Next = Masks.ValidBitsMask + 1;
    for (UINT32 Index = 0; Index < Count; Index++) {
      if (!Mtrrs[Index].Valid) {
        continue;
      }
      UINT64 Start = Mtrrs[Index].BaseAddress;
      UINT64 End = Start + Mtrrs[Index].Length;
      if (Start > Address && Start < Next) {
        Next = Start;
      }
      if (End > Address && End < Next) {
        Next = End;
      }
    }
    Address = Next;
  }
  // Prints the run that no further type change closed; it reaches the last physical address.
  DEBUG((DEBUG_CACHE, "%a:%016lx-%016lx\n", kTypeNames[RunType & 7], RunStart, Masks.ValidBitsMask));
}
