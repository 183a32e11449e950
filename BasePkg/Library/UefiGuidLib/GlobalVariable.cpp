// The GUIDs that <Guid/GlobalVariable.h> declares.
#include <Guid/GlobalVariable.h>

constinit const EFI_GUID gEfiGlobalVariableGuid = EFI_GLOBAL_VARIABLE;
