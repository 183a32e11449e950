// The read-only variable PPI over the host platform's variables: what a
// later boot's DXE phase would read, the PEI phase reads too.
#include "HostPeiInternal.h"

#include <Ppi/ReadOnlyVariable2.h>

namespace host {
namespace {

// Callers reach the host's variables through two function pointers that refuse a null This and
// otherwise forward their arguments and the resulting status unchanged.
const Variables &VariablesOf(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This) {
  // The cast holds only if Ppi sits at the very start of Record and This points into such a
  // record; a bare copy of the PPI has no Vars behind it.
  return *reinterpret_cast<const ReadOnlyVariablePpi::Record *>(This)->Vars;
}

EFIAPI EFI_STATUS GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, const CHAR16 *VariableName,
                              const EFI_GUID *VariableGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return VariablesOf(This).GetVariable(VariableName, VariableGuid, Attributes, DataSize, Data);
}

EFIAPI EFI_STATUS NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *VariableNameSize,
                                   CHAR16 *VariableName, EFI_GUID *VariableGuid) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return VariablesOf(This).GetNextVariableName(VariableNameSize, VariableName, VariableGuid);
}

}  // namespace

ReadOnlyVariablePpi::ReadOnlyVariablePpi(const Variables &Vars) {
  Record_.Ppi = {GetVariable, NextVariableName};
  // Only the address is kept, so Vars must outlive this object.
  Record_.Vars = &Vars;
}

EFI_PEI_PPI_DESCRIPTOR ReadOnlyVariablePpi::Descriptor() {
  // The descriptor points into this object, which must neither move nor be destroyed while the PPI
  // is installed.
  return {EFI_PEI_PPI_DESCRIPTOR_PPI, &gEfiPeiReadOnlyVariable2PpiGuid, &Record_.Ppi};
}

}  // namespace host
