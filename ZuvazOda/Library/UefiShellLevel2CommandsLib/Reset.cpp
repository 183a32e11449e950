// reset: warm, cold or shutdown through the runtime services, optionally
// asking the firmware for its setup pages on the next boot.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/GlobalVariable.h>

namespace {

// Turns at most one reset kind, with its optional reason text, into a single ResetSystem call. The
// options are parsed into a guarded package, the firmware-setup request is stored if asked for,
// and then the kinds are tested in the order warm, shutdown, cold. The reason strings are looked
// up in the package, so the guard keeps it until the command returns. The setup request has to
// come before the reset, because a successful ResetSystem does not come back.
constexpr SHELL_OPTION_ROW kResetOptions[] = {
    {u"-w", OptValue}, {u"-s", OptValue}, {u"-c", OptValue}, {u"-fwui", OptFlag}, {nullptr, OptEnd}};

// The same bit serves both variables: in OsIndicationsSupported it says the firmware can do this,
// in OsIndications it asks for it.
constexpr UINT64 kBootToFirmwareUi = 0x1;

// Level2ParseOptions writes straight into Package, so each return after it frees the package; a
// null pointer means there is nothing to free.
struct PackageGuard {
  SHELL_OPTION_PACKAGE *Package = nullptr;
  ~PackageGuard() {
    if (Package != nullptr) {
      ShellFreeOptionPackage(Package);
    }
  }
};

// Asks the firmware to show its user interface on the next boot, where it
// can. SHELL_SUCCESS, or SHELL_UNSUPPORTED when the variables cannot be
// read or written.
SHELL_STATUS RequestFirmwareUi() {
  UINT64 Supported = 0;
  UINTN Size = sizeof(Supported);
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndicationsSupported"),
                                       const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Size, &Supported);
  if (EFI_ERROR(Status)) {
    return SHELL_UNSUPPORTED;
  }
  // Firmware that does not offer the feature is no error: nothing is written and the reset goes
  // ahead as usual.
  if ((Supported & kBootToFirmwareUi) == 0) {
    return SHELL_SUCCESS;
  }
  UINT64 Indications = 0;
  // GetVariable uses Size for both input and output, so it is set again before the second read.
  Size = sizeof(Indications);
  Status = gRT->GetVariable(const_cast<CHAR16 *>(u"OsIndications"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                            nullptr, &Size, &Indications);
  // Other requests already pending are kept: 0x4 becomes 0x5. If the variable cannot be read, for
  // example because it does not exist yet, the value starts as 0x1 alone.
  Indications = EFI_ERROR(Status) ? kBootToFirmwareUi : (Indications | kBootToFirmwareUi);
  Status = gRT->SetVariable(const_cast<CHAR16 *>(u"OsIndications"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                EFI_VARIABLE_RUNTIME_ACCESS,
                            sizeof(Indications), &Indications);
  return EFI_ERROR(Status) ? SHELL_UNSUPPORTED : SHELL_SUCCESS;
}

// The reason text's size in bytes with its terminator, 0 without one.
UINTN ReasonSize(CONST CHAR16 *Reason) { return Reason != nullptr ? StrSize(Reason) : 0; }

}  // namespace

SHELL_STATUS EFIAPI ResetCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  PackageGuard Guard;
  SHELL_STATUS Result = Level2ParseOptions(kResetOptions, u"reset", &Guard.Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  SHELL_OPTION_PACKAGE *Package = Guard.Package;
  if (ShellGetPositional(Package, 1) != nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"reset");
    return SHELL_INVALID_PARAMETER;
  }
  if (ShellHasOption(Package, u"-fwui")) {
    Result = RequestFirmwareUi();
    // A request that could not be stored ends the command here, so the machine is not reset
    // without the setup pages the user asked for.
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  BOOLEAN Warm = ShellHasOption(Package, u"-w");
  BOOLEAN Shutdown = ShellHasOption(Package, u"-s");
  BOOLEAN Cold = ShellHasOption(Package, u"-c");
  if (Warm) {
    // Warm is checked against both other kinds, so the shutdown branch below needs to check only
    // against cold.
    if (Shutdown || Cold) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"reset");
      return SHELL_INVALID_PARAMETER;
    }
    CONST CHAR16 *Reason = ShellGetOptionValue(Package, u"-w");
    // The size is in bytes and counts the terminator: the reason "ab" is passed as 6 bytes, and no
    // reason as a null pointer with size 0.
    gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, ReasonSize(Reason), const_cast<CHAR16 *>(Reason));
    return SHELL_SUCCESS;
  }
  if (Shutdown) {
    if (Cold) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"reset");
      return SHELL_INVALID_PARAMETER;
    }
    CONST CHAR16 *Reason = ShellGetOptionValue(Package, u"-s");
    LEVEL2_PRINT(STRING_TOKEN(STR_RESET_SHUTDOWN), Reason != nullptr ? Reason : u"", ReasonSize(Reason));
    gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, ReasonSize(Reason), const_cast<CHAR16 *>(Reason));
    return SHELL_SUCCESS;
  }
  // Both -c and no kind at all arrive here, which makes cold the default.
  CONST CHAR16 *Reason = ShellGetOptionValue(Package, u"-c");
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, ReasonSize(Reason), const_cast<CHAR16 *>(Reason));
  return SHELL_SUCCESS;
}
