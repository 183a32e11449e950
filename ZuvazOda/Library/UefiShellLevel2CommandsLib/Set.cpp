// set: shows, sets and deletes the Shell's environment variables.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {

// Picks one of four actions from -d and the number of arguments: delete, list all, set or show.
// Changes go through the shell protocol's SetEnv, with -v passed on as its volatile flag. Names
// and values are looked up in the option package, so the guard holds it until the command returns.
constexpr SHELL_OPTION_ROW kSetOptions[] = {{u"-d", OptValue}, {u"-v", OptFlag}, {nullptr, OptEnd}};

// Frees the option package when it goes out of scope.
struct PackageGuard {
  SHELL_OPTION_PACKAGE *Package = nullptr;
  ~PackageGuard() {
    if (Package != nullptr) {
      ShellFreeOptionPackage(Package);
    }
  }
};

VOID PrintVariable(CONST CHAR16 *Name, CONST CHAR16 *Value) {
  LEVEL2_PRINT(STRING_TOKEN(STR_SET_DISP), Name, Value != nullptr ? Value : u"");
}

}  // namespace

SHELL_STATUS EFIAPI SetCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  PackageGuard Guard;
  SHELL_STATUS Result = Level2ParseOptions(kSetOptions, u"set", &Guard.Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  SHELL_OPTION_PACKAGE *Package = Guard.Package;
  BOOLEAN Volatile = ShellHasOption(Package, u"-v");
  CONST CHAR16 *Name = ShellGetPositional(Package, 1);
  CONST CHAR16 *Value = ShellGetPositional(Package, 2);
  BOOLEAN Delete = ShellHasOption(Package, u"-d");
  // The name to delete is the value of -d itself, so in "set -d foo bar" the extra "bar" is one
  // argument too many.
  if (ShellGetPositional(Package, 3) != nullptr || (Name != nullptr && Delete)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"set");
    return SHELL_INVALID_PARAMETER;
  }
  if (Delete) {
    CONST CHAR16 *Target = ShellGetOptionValue(Package, u"-d");
    if (Target == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"set", u"-d");
      return SHELL_INVALID_PARAMETER;
    }
    // A missing shell protocol is reported the same way as a SetEnv that fails.
    if (mShellProtocol == nullptr || EFI_ERROR(mShellProtocol->SetEnv(Target, u"", Volatile))) {
      LEVEL2_PRINT(STRING_TOKEN(STR_SET_ND), u"set", Target);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_SUCCESS;
  }
  if (Name == nullptr) {
    if (mShellProtocol == nullptr) {
      return SHELL_SUCCESS;
    }
    CONST CHAR16 *Names = mShellProtocol->GetEnv(nullptr);
    // GetEnv(nullptr) gives the names one after another, each with its terminator, and an empty
    // name ends them. For "ab" and "c" the pointer moves by 3, then by 2, and then stops.
    for (CONST CHAR16 *Each = Names; Each != nullptr && *Each != 0; Each += StrLen(Each) + 1) {
      PrintVariable(Each, mShellProtocol->GetEnv(Each));
    }
    return SHELL_SUCCESS;
  }
  if (Value != nullptr) {
    // Without the protocol the error path below is taken too, and EFI_UNSUPPORTED loses its top
    // bit to become SHELL_UNSUPPORTED, 3.
    Status = mShellProtocol != nullptr ? mShellProtocol->SetEnv(Name, Value, Volatile) : EFI_UNSUPPORTED;
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STRING_TOKEN(STR_SET_ERROR_SET), u"set", Name);
      return (SHELL_STATUS)(Status & ~MAX_BIT);
    }
    return SHELL_SUCCESS;
  }
  CONST CHAR16 *Current = ShellQueryEnv(Name);
  // An unknown variable gets a message, but the command's status stays success.
  if (Current == nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_SET_NF), u"set", Name);
    return SHELL_SUCCESS;
  }
  PrintVariable(Name, Current);
  return SHELL_SUCCESS;
}
