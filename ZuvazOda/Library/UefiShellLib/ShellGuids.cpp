// The GUIDs of the Shell's protocols and of the older shell's interfaces.
#include <Protocol/Shell.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/ShellEnvironment2.h>
#include <Protocol/ShellParameters.h>

// Defines six protocol GUIDs, each filled from the initializer macro of the same protocol. Because
// of constinit the compiler rejects an initializer that would need run-time code, so the values
// are in place before any code runs.
constinit const EFI_GUID gEfiShellProtocolGuid = EFI_SHELL_PROTOCOL_GUID;
constinit const EFI_GUID gEfiShellParametersProtocolGuid = EFI_SHELL_PARAMETERS_PROTOCOL_GUID;
constinit const EFI_GUID gEfiShellDynamicCommandProtocolGuid = EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID;
constinit const EFI_GUID gShellEnvironment2ProtocolGuid = SHELL_ENVIRONMENT2_PROTOCOL_GUID;
constinit const EFI_GUID gShellEnvironment2IdentityGuid = SHELL_ENVIRONMENT2_IDENTITY_GUID;
constinit const EFI_GUID gShellInterfaceProtocolGuid = SHELL_INTERFACE_PROTOCOL_GUID;
