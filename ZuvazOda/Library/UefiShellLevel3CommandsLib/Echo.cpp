// echo: prints its words or the echo state, or switches the echo of script
// lines.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Switches the shared flag mEchoOn, prints the given words on one line, or with no words reports
// the flag. The switches are tested first, so words beside them are not printed, and -on wins over
// -off.
constexpr SHELL_OPTION_ROW kEchoOptions[] = {{u"-on", OptFlag}, {u"-off", OptFlag}, {nullptr, OptEnd}};

}  // namespace

SHELL_STATUS EFIAPI EchoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kEchoOptions, u"echo", FALSE, TRUE, &Done);
  if (Done) {
    return Result;
  }
  if (Options.Has(u"-on")) {
    mEchoOn = TRUE;
    return SHELL_SUCCESS;
  }
  if (Options.Has(u"-off")) {
    mEchoOn = FALSE;
    return SHELL_SUCCESS;
  }
  UINTN Count = Options.Count();
  if (Count > 1) {
    CHAR16 *Line = nullptr;
    UINTN Size = 0;
    for (UINTN Index = 1; Index < Count; Index++) {
      // A space goes in front of each word but the first, so the line has no trailing blank.
      if ((Index > 1 && GrowAndAppendStr(&Line, &Size, u" ", 0) == nullptr) ||
          GrowAndAppendStr(&Line, &Size, Options.Positional(Index), 0) == nullptr) {
        if (Line != nullptr) {
          ReleasePool(Line);
        }
        return SHELL_OUT_OF_RESOURCES;
      }
    }
    // The words go in as an argument, so a percent sign in them is not read as a format.
    ShellPrintFormatAt(-1, -1, u"%s\r\n", Line);
    ReleasePool(Line);
    return SHELL_SUCCESS;
  }
  LEVEL3_PRINT(mEchoOn ? STRING_TOKEN(STR_ECHO_ON) : STRING_TOKEN(STR_ECHO_OFF));
  return SHELL_SUCCESS;
}
