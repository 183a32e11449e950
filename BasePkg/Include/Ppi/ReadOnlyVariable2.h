// Reads UEFI variables in the PEI phase.
#pragma once

#include <Pi/PiPeiCis.h>

#define EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID \
  { 0x2AB86EF5, 0xECB5, 0x4134, { 0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4 } }

extern const EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid;

typedef struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI EFI_PEI_READ_ONLY_VARIABLE2_PPI;

// Attributes is optional; *DataSize in: the bytes of Data, out: the
// variable's size (EFI_BUFFER_TOO_SMALL when it does not fit).
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  const CHAR16 *VariableName, const EFI_GUID *VariableGuid,
                                                  UINT32 *Attributes, UINTN *DataSize, VOID *Data);
// The variable after the one named (an empty name: the first).
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                            UINTN *VariableNameSize, CHAR16 *VariableName,
                                                            EFI_GUID *VariableGuid);

struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2           GetVariable;
  EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};
