// ver: the Shell's, the supplier's and the firmware's versions.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/UefiBootServicesTableLib.h>

namespace {

// Prints versions in one of three shapes: the Shell's numbers alone for -s, the Shell line alone
// for -t or -terse, and otherwise that line followed by the supplier and the firmware. The -_pa
// line comes on top of whichever was chosen, even after -s has been refused together with a terse
// option.
constexpr SHELL_OPTION_ROW kVerOptions[] = {
    {u"-s", OptFlag}, {u"-terse", OptFlag}, {u"-t", OptFlag}, {u"-_pa", OptFlag}, {nullptr, OptEnd}};

// The cursor's current row, for texts printed at column 0 of it.
INT32 CursorRow() { return gST->ConOut != nullptr ? gST->ConOut->Mode->CursorRow : 0; }

}  // namespace

SHELL_STATUS EFIAPI VerCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kVerOptions, u"ver", TRUE, FALSE, &Done);
  // Parsing has already settled the outcome here, so its status is passed on and nothing is
  // printed.
  if (Done) {
    return Result;
  }
  if (Options.Positional(1) != nullptr) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"ver");
    return SHELL_INVALID_PARAMETER;
  }
  // With no Shell protocol bound, as under an older shell, the version reported is 2.2.
  UINT32 Major = mShellProtocol != nullptr ? mShellProtocol->MajorVersion : 2;
  UINT32 Minor = mShellProtocol != nullptr ? mShellProtocol->MinorVersion : 2;
  BOOLEAN Terse = Options.Has(u"-terse") || Options.Has(u"-t");
  Result = SHELL_SUCCESS;
  if (Options.Has(u"-s")) {
    if (Terse) {
      LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PARAM_CON), u"ver", u"-t or -terse", u"-s");
      Result = SHELL_INVALID_PARAMETER;
    } else {
      ShellPrintStringIdAt(0, CursorRow(), nullptr, STRING_TOKEN(STR_VER_OUTPUT_SIMPLE), gShellLevel3HiiHandle,
                           Major, Minor);
    }
  } else {
    ShellPrintStringIdAt(0, CursorRow(), nullptr, STRING_TOKEN(STR_VER_OUTPUT_SHELL), gShellLevel3HiiHandle,
                         u"Interactive", Major, Minor);
    if (!Terse) {
      LEVEL3_PRINT(STRING_TOKEN(STR_VER_OUTPUT_SUPPLIER), u"Drovane");
      // The table revision holds the major number in its high 16 bits and the minor in its low 16:
      // 0x00020046 gives 2 and 70.
      LEVEL3_PRINT(STRING_TOKEN(STR_VER_OUTPUT_UEFI), gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF,
                   gST->FirmwareVendor, gST->FirmwareRevision);
    }
  }
  if (Options.Has(u"-_pa")) {
    LEVEL3_PRINT(STRING_TOKEN(STR_VER_EXTRA), 64);
  }
  return Result;
}
