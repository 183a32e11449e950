// The memory type range registers (MTRRs): a test that they exist, a snapshot
// of all of them read and written as a whole, and the type of one physical
// range set with the fewest variable MTRRs, leaving two of them for the
// operating system and writing only the registers that change.
#pragma once

#include <Base.h>

#define MTRR_NUMBER_OF_FIXED_MTRR    11
#define MTRR_NUMBER_OF_VARIABLE_MTRR 32

// The model-specific registers.
#define MSR_IA32_MTRRCAP          0xFE
#define MSR_IA32_MTRR_DEF_TYPE    0x2FF
#define MSR_IA32_MTRR_PHYSBASE0   0x200
#define MSR_IA32_MTRR_PHYSMASK0   0x201
#define MSR_IA32_MTRR_FIX64K_00000 0x250
#define MSR_IA32_MTRR_FIX16K_80000 0x258
#define MSR_IA32_MTRR_FIX16K_A0000 0x259
#define MSR_IA32_MTRR_FIX4K_C0000  0x268

// MTRRCAP: variable MTRR count in bits 0-7, fixed MTRRs present in bit 8.
#define MTRR_CAP_VCNT_MASK   0xFFull
#define MTRR_CAP_FIXED       BIT8
// MTRRdefType: the default type in bits 0-2, fixed MTRRs on, MTRRs on.
#define MTRR_DEF_TYPE_MASK   0x7ull
#define MTRR_DEF_TYPE_FE     BIT10
#define MTRR_DEF_TYPE_E      BIT11
// A variable mask's valid bit.
#define MTRR_PHYSMASK_VALID  BIT11

// The memory types; CacheInvalid is no type (inside the library: the types
// the range map already holds there).
typedef enum {
  CacheUncacheable    = 0,
  CacheWriteCombining = 1,
  CacheWriteThrough   = 4,
  CacheWriteProtected = 5,
  CacheWriteBack      = 6,
  CacheInvalid        = 7
} MTRR_MEMORY_CACHE_TYPE;

struct MTRR_FIXED_SETTINGS {
  UINT64 Mtrr[MTRR_NUMBER_OF_FIXED_MTRR];
};

struct MTRR_VARIABLE_SETTING {
  UINT64 Base;
  UINT64 Mask;
};

struct MTRR_VARIABLE_SETTINGS {
  MTRR_VARIABLE_SETTING Mtrr[MTRR_NUMBER_OF_VARIABLE_MTRR];
};

// Every MTRR of one processor.
struct MTRR_SNAPSHOT {
  MTRR_FIXED_SETTINGS    Fixed;
  MTRR_VARIABLE_SETTINGS Variables;
  UINT64                 MtrrDefType;
};
static_assert(sizeof(MTRR_SNAPSHOT) == 8 * (11 + 64 + 1), "snapshot: fixed, variable pairs, default type");

// TRUE when the processor has MTRRs: CPUID says so, and MTRRCAP reports fixed
// MTRRs and at least one variable MTRR.
EFIAPI BOOLEAN MtrrsSupported();
// The number of variable MTRRs (MTRRCAP's count, at most 32).
EFIAPI UINT32 VariableMtrrCount();
// Reads every MTRR into Snapshot (left as it was without MTRRs); returns it.
EFIAPI MTRR_SNAPSHOT *ReadAllMtrrs(MTRR_SNAPSHOT *Snapshot);
// Writes every MTRR from Snapshot, the default type register last, with
// caching off meanwhile; returns Snapshot.
EFIAPI MTRR_SNAPSHOT *WriteAllMtrrs(const MTRR_SNAPSHOT *Snapshot);
// Gives [BaseAddress, BaseAddress + Length) the type Type, recomputing the
// fixed and variable MTRRs. EFI_INVALID_PARAMETER for a length of 0 or no
// memory type, EFI_UNSUPPORTED without MTRRs or for a range that is not 4 KiB
// aligned, lies beyond the address width or does not fill whole units of the
// fixed MTRRs, EFI_OUT_OF_RESOURCES when the variable MTRRs do not suffice;
// on every error no register has changed.
EFIAPI RETURN_STATUS MtrrSetMemoryAttribute(UINT64 BaseAddress, UINT64 Length, MTRR_MEMORY_CACHE_TYPE Type);
// The MTRRs and the map they give, as cache-level debug text.
EFIAPI VOID PrintMtrrSettings();
