// cd: shows or changes the current directory within the current file
// system.
#include "FileCommands.h"

#include <Library/DebugLib.h>

namespace {

constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

// Removes the double quotes of Text in place; the character after a removed
// quote is not looked at again, so of two adjacent quotes the second stays.
VOID RemoveQuotes(CHAR16 *Text) {
  for (CHAR16 *Quote = Text; (Quote = StrStr(Quote, u"\"")) != nullptr; Quote++) {
    CopyBytes(Quote, Quote + 1, StrSize(Quote + 1));
    if (*Quote == 0) {
      break;
    }
  }
}

// The length of the map name before the ':' of Path (all of it without one).
UINTN MapLength(CONST CHAR16 *Path) {
  CONST CHAR16 *Colon = StrStr(Path, u":");
  return Colon != nullptr ? (UINTN)(Colon - Path) : StrLen(Path);
}

}  // namespace

SHELL_STATUS EFIAPI CdCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kNoOptions, u"cd");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Count() > 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"cd");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
  if (Cwd == nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), u"cd");
    return SHELL_NOT_FOUND;
  }
  CONST CHAR16 *Argument = Options.Positional(1);
  if (Argument == nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_CD_PRINT), Cwd);
    return SHELL_SUCCESS;
  }
  // Running out of memory ends the command with that result, never with
  // success: a script must not go on in a directory it did not reach.
  PoolPointer<CHAR16> Text(CopyText(Argument));
  if (!Text) {
    return SHELL_OUT_OF_RESOURCES;
  }
  RemoveQuotes(Text.Get());
  const UINTN CwdMapLength = MapLength(Cwd);
  if (CHAR16 *Colon = StrStr(Text.Get(), u":")) {
    const UINTN Length = (UINTN)(Colon - Text.Get());
    if (Length != CwdMapLength || CompareNoCaseN(Text.Get(), Cwd, Length) != 0) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MAPPING), u"cd");
      return SHELL_SUCCESS;
    }
    if (Colon[1] != u'\\' && Colon[1] != u'/') {
      Text.Reset(ConcatFormat(nullptr, u"%s\\%s", Cwd, Colon + 1));
      if (!Text) {
        return SHELL_OUT_OF_RESOURCES;
      }
    }
  }
  NormalizePath(Text.Get());
  if (Text.Get()[0] == u'\\') {
    Text.Reset(ConcatFormat(nullptr, u"%.*s:%s", CwdMapLength, Cwd, Text.Get()));
  } else if (StrStr(Text.Get(), u":") == nullptr) {
    Text.Reset(ConcatFormat(nullptr, u"%s\\%s", Cwd, Text.Get()));
    if (Text) {
      NormalizePath(Text.Get());
    }
  }
  if (!Text) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Colon = StrStr(Text.Get(), u":");
  if (Colon == nullptr || Colon[1] == 0) {
    return SHELL_SUCCESS;  // nothing after the map name: nothing changes
  }
  if (ShellPathIsDirectory(Text.Get()) != EFI_SUCCESS) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NOT_DIR), u"cd", Text.Get());
    return SHELL_NOT_FOUND;
  }
  PoolPointer<CHAR16> Map(ConcatFormat(nullptr, u"%.*s", (UINTN)(Colon - Text.Get()) + 1, Text.Get()));
  if (!Map) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CONST CHAR16 *Rest = Colon + 1;
  while (*Rest == u'\\') {
    Rest++;
  }
  if (EFI_ERROR(mShellProtocol->SetCurDir(Map.Get(), Rest))) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_DIR_NF), u"cd", Text.Get());
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
