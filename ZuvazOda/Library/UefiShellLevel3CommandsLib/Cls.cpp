// cls: clears the screen, optionally in new colours, or reports the colours
// in standard format.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Clears the console, sets new colours before clearing, or with -sfo only reports the current
// colours. ClsCommand reads the console's current attribute first, because both the report and the
// default foreground come from it. Colour arguments pass through ReadColour, and both are checked
// before the console is touched, so a bad one leaves the screen as it was.
constexpr SHELL_OPTION_ROW kClsOptions[] = {{u"-sfo", OptFlag}, {nullptr, OptEnd}};

// A colour number of at most MaxLength characters beginning with a decimal
// digit and no greater than Max; false when Text is not one.
bool ReadColour(CONST CHAR16 *Text, UINTN MaxLength, UINTN Max, UINTN *Value) {
  // The first character must be a digit, so text such as "x" is refused before the conversion.
  if (StrLen(Text) > MaxLength || Text[0] < u'0' || Text[0] > u'9') {
    return false;
  }
  *Value = ShellAutoStrToUintn(Text);
  return *Value <= Max;
}

}  // namespace

SHELL_STATUS EFIAPI ClsCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kClsOptions, u"cls", FALSE, FALSE, &Done);
  if (Done) {
    return Result;
  }
  UINTN Attribute = (UINTN)gST->ConOut->Mode->Attribute;
  if (Options.Has(u"-sfo")) {
    if (Options.Positional(1) != nullptr) {
      LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"cls");
      return SHELL_INVALID_PARAMETER;
    }
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_SFO_HEADER), u"cls");
    // The low four bits are the foreground and the next three the background: 0x1F is reported as
    // 15 and 1.
    LEVEL3_PRINT(STRING_TOKEN(STR_CLS_OUTPUT_SFO), Attribute, Attribute & 0x0F, (Attribute >> 4) & 0x07);
    return SHELL_SUCCESS;
  }
  UINTN Count = Options.Count();
  if (Count == 1) {
    gST->ConOut->ClearScreen(gST->ConOut);
    return SHELL_SUCCESS;
  }
  if (Count > 3) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"cls");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Background = 0;
  CONST CHAR16 *BackgroundText = Options.Positional(1);
  if (!ReadColour(BackgroundText, 1, 7, &Background)) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"cls", BackgroundText);
    return SHELL_INVALID_PARAMETER;
  }
  // With one colour given, the foreground stays as it is.
  UINTN Foreground = Attribute & 0x0F;
  CONST CHAR16 *ForegroundText = Options.Positional(2);
  if (ForegroundText != nullptr && !ReadColour(ForegroundText, 2, 15, &Foreground)) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"cls", ForegroundText);
    return SHELL_INVALID_PARAMETER;
  }
  // "cls 1 14" gives 14 | (1 << 4), which is 0x1E. The attribute is set before the clear because
  // ClearScreen fills the screen with the current background.
  EFI_STATUS Status = gST->ConOut->SetAttribute(gST->ConOut, Foreground | (Background << 4));
  ASSERT_EFI_ERROR(Status);
  Status = gST->ConOut->ClearScreen(gST->ConOut);
  ASSERT_EFI_ERROR(Status);
  return SHELL_SUCCESS;
}
