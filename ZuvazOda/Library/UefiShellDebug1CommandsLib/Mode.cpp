// mode: lists the console output's text modes, or sets the one of a size.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/UefiBootServicesTableLib.h>

namespace {

// Works on the modes that the console output protocol numbers from 0 to MaxMode - 1. Without
// arguments ModeCommand prints each mode it can query and stars the current one; with columns and
// rows it searches the same range for an exact match and sets it.
constexpr CONST CHAR16 *kCommand = u"mode";
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

}  // namespace

SHELL_STATUS EFIAPI ModeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kNoOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  if (Options.Count() > 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  // The count includes the command name, so 2 means columns without rows.
  if (Options.Count() == 2) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Options.Count() == 1) {
    DEBUG1_PRINT(STRING_TOKEN(STR_MODE_LIST_HEAD));
    for (UINTN Mode = 0; Mode < (UINTN)Out->Mode->MaxMode; Mode++) {
      UINTN Columns = 0;
      UINTN Rows = 0;
      // Mode numbers may have gaps, since a console can lack a mode below MaxMode; a failed query
      // just skips that number.
      if (!EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows))) {
        DEBUG1_PRINT(STRING_TOKEN(STR_MODE_LIST_ITEM), (UINT32)Columns, (UINT32)Rows,
                     Mode == (UINTN)Out->Mode->Mode ? u'*' : u' ');
      }
    }
    return SHELL_SUCCESS;
  }
  UINT64 Columns = 0;
  UINT64 Rows = 0;
  BOOLEAN Numbers = TRUE;
  // Both arguments are parsed even if the first is bad, so each bad one gets its own message.
  for (UINTN Index = 1; Index <= 2; Index++) {
    if (!ParseAutoNumber(Options.Positional(Index), Index == 1 ? &Columns : &Rows)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(Index));
      Numbers = FALSE;
    }
  }
  if (Numbers) {
    for (UINTN Mode = 0; Mode < (UINTN)Out->Mode->MaxMode; Mode++) {
      UINTN ModeColumns = 0;
      UINTN ModeRows = 0;
      // Both sizes must match exactly; the nearest mode isn't taken.
      if (!EFI_ERROR(Out->QueryMode(Out, Mode, &ModeColumns, &ModeRows)) && ModeColumns == Columns &&
          ModeRows == Rows) {
        if (!EFI_ERROR(Out->SetMode(Out, Mode))) {
          return SHELL_SUCCESS;
        }
        DEBUG1_PRINT(STRING_TOKEN(STR_MODE_SET_FAIL), kCommand);
        break;
      }
    }
  }
  DEBUG1_PRINT(STRING_TOKEN(STR_MODE_NO_MATCH), kCommand);
  return SHELL_INVALID_PARAMETER;
}
