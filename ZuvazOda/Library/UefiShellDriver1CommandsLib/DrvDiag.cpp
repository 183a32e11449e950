// drvdiag: lists or runs the diagnostics of drivers on the controllers and
// children they manage.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverDiagnostics.h>

namespace {

// Takes up to three handles, read as driver, controller and child, and walks drivers, then their
// controllers, then children. With a mode flag each combination goes through RunOne and its status
// is printed; with none the combinations are only listed. Options are parsed and checked before
// any handle is looked up, and missing handles are filled in from the handle database. A failed
// run does not stop the walk, but it decides the command's final status.
constexpr SHELL_OPTION_ROW kDrvDiagOptions[] = {{u"-c", OptFlag}, {u"-s", OptFlag}, {u"-e", OptFlag},
                                                {u"-m", OptFlag}, {u"-l", OptValue}, {nullptr, OptEnd}};

// The first three values are cast unchanged to EFI_DRIVER_DIAGNOSTIC_TYPE, so they must keep
// matching its 0, 1 and 2. List exists only for this command and must never reach RunOne, where
// the cast would hand the driver a 3.
enum class DiagnosticMode : UINT32 { Standard = 0, Extended = 1, Manufacturing = 2, List = 3, Invalid = 4 };

// Runs the diagnostics of Driver on Controller (and Child) in the protocol
// that the language selects; the status of the run, or of the open that
// failed.
EFI_STATUS RunOne(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, DiagnosticMode Mode,
                  CONST CHAR8 *Language) {
  // An RFC 4646 code ("en-US") has '-' third; any other text is ISO 639-2.
  const bool Rfc = Language != nullptr && Language[0] != 0 && Language[1] != 0 && Language[2] == '-';
  // A null language allows both protocols, newer first. "en-US" allows only the newer and "eng"
  // only the older, so at least one open always happens.
  const bool TryNewer = Language == nullptr || Rfc;
  const bool TryOlder = Language == nullptr || !Rfc;
  VOID *Interface = nullptr;
  bool Newer = false;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (TryNewer) {
    Status = gBS->OpenProtocol(Driver, const_cast<EFI_GUID *>(&gEfiDriverDiagnostics2ProtocolGuid), &Interface,
                               gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    Newer = !EFI_ERROR(Status);
  }
  // This open overwrites the first status, so when both fail the caller sees the older protocol's
  // error.
  if (!Newer && TryOlder) {
    Status = gBS->OpenProtocol(Driver, const_cast<EFI_GUID *>(&gEfiDriverDiagnosticsProtocolGuid), &Interface,
                               gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The null start matters because a driver may fail without setting its outputs, and the release
  // below tests Buffer.
  EFI_GUID *ErrorType = nullptr;
  UINTN BufferSize = 0;
  CHAR16 *Buffer = nullptr;
  // Each form is called through its own table type.
  if (Newer) {
    auto *Diagnostics = static_cast<EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *>(Interface);
    // Chosen has to stay in scope until RunDiagnostics returns, because the driver reads the
    // language during the call.
    PoolPointer<CHAR8> Chosen(PickDriverLanguage(Diagnostics->SupportedLanguages, Language));
    Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child, (EFI_DRIVER_DIAGNOSTIC_TYPE)Mode,
                                         Chosen.Get(), &ErrorType, &BufferSize, &Buffer);
  } else {
    auto *Diagnostics = static_cast<EFI_DRIVER_DIAGNOSTICS_PROTOCOL *>(Interface);
    PoolPointer<CHAR8> Chosen(PickDriverLanguage(Diagnostics->SupportedLanguages, Language));
    Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child, (EFI_DRIVER_DIAGNOSTIC_TYPE)Mode,
                                         Chosen.Get(), &ErrorType, &BufferSize, &Buffer);
  }
  // The text is the caller's to free; the error type belongs to the driver.
  if (Buffer != nullptr) {
    ReleasePool(Buffer);
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI DrvDiagCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kDrvDiagOptions, u"drvdiag", &ParseStatus, &Done);
  if (Done) {
    return Result;
  }
  if (!Options.Parsed()) {
    return ShellStatusOfDriverCall(ParseStatus);
  }
  const UINTN Modes = (Options.Has(u"-s") ? 1 : 0) + (Options.Has(u"-e") ? 1 : 0) + (Options.Has(u"-m") ? 1 : 0);
  // Handles sit at positions 1 to 3, so a count of 4 covers them and position 0. Giving both -s
  // and -e makes Modes 2, which is refused.
  if (Options.Count() > 4 || Modes > 1) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"drvdiag");
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.ValueMissing(u"-l", u"drvdiag")) {
    return SHELL_INVALID_PARAMETER;
  }
  const DiagnosticMode Mode = Options.Has(u"-s")   ? DiagnosticMode::Standard
                              : Options.Has(u"-e") ? DiagnosticMode::Extended
                              : Options.Has(u"-m") ? DiagnosticMode::Manufacturing
                                                   : DiagnosticMode::List;
  PoolPointer<CHAR8> Language(AsciiLanguageOf(Options.Value(u"-l")));
  // A text that is no number or names no handle counts as not given.
  EFI_HANDLE Given[3];
  UINT64 Number;
  // Given starts uninitialized and later code compares its entries with null, so every slot has to
  // be written here. Number is only needed for the call.
  for (UINTN Index = 0; Index < 3; Index++) {
    ReadHandleArgument(Options.Positional(Index + 1), &Given[Index], &Number);
  }
  const BOOLEAN AllChildren = Options.Has(u"-c");
  // A named child and -c are two competing ways to choose children.
  if (Given[2] != nullptr && AllChildren) {
    return SHELL_INVALID_PARAMETER;
  }

  PoolPointer<EFI_HANDLE> Drivers;
  if (Given[0] != nullptr) {
    Drivers.Reset(OneHandleList(Given[0]));
    if (!Drivers) {
      return SHELL_OUT_OF_RESOURCES;
    }
  } else {
    // A driver qualifies with either protocol; the null entry ends the list.
    CONST EFI_GUID *Protocols[] = {&gEfiDriverDiagnosticsProtocolGuid, &gEfiDriverDiagnostics2ProtocolGuid, nullptr};
    Drivers.Reset(CollectHandlesByProtocols(Protocols));
  }
  // Catches both a null list and one that holds only its terminator.
  if (!Drivers || Drivers.Get()[0] == nullptr) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_PROTOCOL_NF), u"drvdiag", u"gEfiDriverDiagnosticsProtocolGuid",
                  &gEfiDriverDiagnosticsProtocolGuid);
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_PROTOCOL_NF), u"drvdiag", u"gEfiDriverDiagnostics2ProtocolGuid",
                  &gEfiDriverDiagnostics2ProtocolGuid);
    return SHELL_NOT_FOUND;
  }
  const bool ListOnly = Mode == DiagnosticMode::List;
  if (ListOnly) {
    DRIVER1_PRINT(STRING_TOKEN(STR_DRVDIAG_HEADER));
  }
  // Holds the latest failure. A run that fails followed by one that succeeds still ends the
  // command with the failure.
  EFI_STATUS Remembered = EFI_SUCCESS;
  for (EFI_HANDLE *Driver = Drivers.Get(); *Driver != nullptr; Driver++) {
    const UINTN DriverNumber = LookupNumberOfHandle(*Driver);
    if (ListOnly) {
      DRIVER1_PRINT(STRING_TOKEN(STR_DRVDIAG_DRIVER_HEADER), DriverNumber);
    }
    UINTN ControllerCount = 0;
    PoolPointer<EFI_HANDLE> Controllers;
    // A given controller is used for every driver in the list without checking that the driver
    // manages it.
    if (Given[1] != nullptr) {
      Controllers.Reset(OneHandleList(Given[1]));
      if (!Controllers) {
        return SHELL_OUT_OF_RESOURCES;
      }
      ControllerCount = 1;
    } else {
      SelectRelatedHandles(*Driver, nullptr, HR_CONTROLLER_HANDLE | HR_DEVICE_HANDLE, &ControllerCount,
                           Controllers.Out());
    }
    // A driver without controllers is passed over and leaves Remembered unchanged.
    if (ControllerCount == 0) {
      if (ListOnly) {
        DRIVER1_PRINT(STRING_TOKEN(STR_DRVDIAG_DRIVER_NO_HANDLES));
      }
      continue;
    }
    if (ListOnly) {
      ShellPrintFormatAt(-1, -1, u"\r\n");
    }
    for (UINTN Index = 0; Index < ControllerCount; Index++) {
      const EFI_HANDLE Controller = Controllers.Get()[Index];
      UINTN ChildCount = 0;
      PoolPointer<EFI_HANDLE> Children;
      if (AllChildren) {
        SelectRelatedHandles(*Driver, Controller, HR_CHILD_HANDLE | HR_DEVICE_HANDLE, &ChildCount, Children.Out());
      }
      // Once per child, or once for the controller alone.
      const UINTN Rounds = ChildCount != 0 ? ChildCount : 1;
      for (UINTN Round = 0; Round < Rounds; Round++) {
        const EFI_HANDLE Child = ChildCount != 0 ? Children.Get()[Round] : Given[2];
        // Zero in the output means that no child was involved.
        const UINTN ChildNumber = Child != nullptr ? LookupNumberOfHandle(Child) : 0;
        if (ListOnly) {
          DRIVER1_PRINT(STRING_TOKEN(STR_DRVDIAG_ITEM_LINE), DriverNumber, LookupNumberOfHandle(Controller),
                        ChildNumber);
          // Skipping the rest of the round is what keeps List mode away from RunOne.
          continue;
        }
        const EFI_STATUS Status = RunOne(*Driver, Controller, Child, Mode, Language.Get());
        DRIVER1_PRINT(STRING_TOKEN(STR_3P_RESULT), u"DrvDiag", DriverNumber, LookupNumberOfHandle(Controller),
                      ChildNumber, Status);
        if (EFI_ERROR(Status)) {
          Remembered = Status;
        }
      }
    }
  }
  // Listing never changes Remembered, so it ends with the status for EFI_SUCCESS.
  return ShellStatusOfDriverCall(Remembered);
}
