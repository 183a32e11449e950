// mkdir: makes directories, strictly in the order named.
#include "FileCommands.h"

#include <Library/DebugLib.h>

namespace {

// Tries to open each name as an existing directory and creates it only when that open fails. The
// first name that exists or cannot be made ends the command, so directories made before it stay
// and later names are not tried.
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

}  // namespace

SHELL_STATUS EFIAPI MkDirCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kNoOptions, u"mkdir");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Count() < 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"mkdir");
    return SHELL_INVALID_PARAMETER;
  }
  // Names start at position 1, so the count of 2 demanded above means one directory to make.
  for (UINTN Index = 1; Index < Options.Count(); Index++) {
    CONST CHAR16 *Name = Options.Positional(Index);
    SHELL_FILE_HANDLE Handle = nullptr;
    if (!EFI_ERROR(ShellOpenNamedFile(Name, &Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, EFI_FILE_DIRECTORY))) {
      ShellReleaseFile(&Handle);
      LEVEL2_PRINT(STRING_TOKEN(STR_MKDIR_EXISTS), Name);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(ShellMakeDirectory(Name, &Handle))) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MKDIR_CREATE_FAIL), Name);
      return SHELL_ACCESS_DENIED;
    }
    if (Handle != nullptr) {
      ShellReleaseFile(&Handle);
    }
  }
  return SHELL_SUCCESS;
}
