// The exception vectors that the reset-vector stage asks later phases to
// keep or chain to, as a list ended by an entry of attribute
// EFI_VECTOR_HANDOFF_LAST_ENTRY.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_VECTOR_HANDOFF_INFO_PPI_GUID \
  { 0x3CD652B4, 0x6D33, 0x4DCE, { 0x89, 0xDB, 0x83, 0xDF, 0x97, 0x66, 0xFC, 0xCA } }

extern const EFI_GUID gEfiVectorHandoffInfoPpiGuid;

#define EFI_VECTOR_HANDOFF_DO_NOT_HOOK 0x00000000u
#define EFI_VECTOR_HANDOFF_HOOK_BEFORE 0x00000001u
#define EFI_VECTOR_HANDOFF_HOOK_AFTER  0x00000002u
#define EFI_VECTOR_HANDOFF_LAST_ENTRY  0x80000000u

typedef struct {
  UINT32   VectorNumber;
  UINT32   Attribute;
  EFI_GUID Owner;
} EFI_VECTOR_HANDOFF_INFO;
static_assert(sizeof(EFI_VECTOR_HANDOFF_INFO) == 24, "hand-off entries are 24 bytes");

typedef struct {
  EFI_VECTOR_HANDOFF_INFO *Info;
} EFI_PEI_VECTOR_HANDOFF_INFO_PPI;
