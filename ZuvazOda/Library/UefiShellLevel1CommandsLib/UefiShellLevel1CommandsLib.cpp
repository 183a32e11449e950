// The level-1 library's start-up and end (its string package and its
// commands in the registry), and the script walks its commands share.
#include "UefiShellLevel1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

EFI_HII_HANDLE gShellLevel1HiiHandle = nullptr;

// DEC5DAA4-6781-4820-9C63-A7B0E4F1DB31
constinit const EFI_GUID gShellLevel1HiiGuid = {
    0xDEC5DAA4, 0x6781, 0x4820, {0x9C, 0x63, 0xA7, 0xB0, 0xE4, 0xF1, 0xDB, 0x31}};

EFIAPI CONST CHAR16 *Level1ManFileName() { return u"ShellCommands"; }

namespace {

// The commands in registration order.
constexpr SHELL_COMMAND_ROW kCommands[] = {
    {u"stall", StallCommand, 24, 1, FALSE}, {u"for", ForCommand, 17, 1, FALSE},
    {u"goto", GotoCommand, 19, 1, FALSE},   {u"if", IfCommand, 21, 1, FALSE},
    {u"shift", ShiftCommand, 22, 1, FALSE}, {u"exit", ExitCommand, 16, 1, TRUE},
    {u"else", ElseCommand, 23, 1, FALSE},   {u"endif", EndIfCommand, 20, 1, FALSE},
    {u"endfor", EndForCommand, 18, 1, FALSE},
};

}  // namespace

// Publishes the string package and registers the commands; a package that
// cannot be published registers nothing.
EFIAPI EFI_STATUS ShellLevel1CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gShellLevel1HiiHandle = ShellCommandLibraryStart(
      &gShellLevel1HiiGuid, ImageHandle, UefiShellLevel1CommandsLibStrings, kCommands, Level1ManFileName, u"");
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellLevel1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryEnd(&gShellLevel1HiiHandle);
  return EFI_SUCCESS;
}

BOOLEAN Level1NamesEqual(CONST CHAR16 *A, CONST CHAR16 *B) {
  if (A == nullptr || B == nullptr || mCollation == nullptr) {
    return FALSE;
  }
  return mCollation->StriColl(mCollation, const_cast<CHAR16 *>(A), const_cast<CHAR16 *>(B)) == 0;
}

UINTN Level1Argc() { return mShellParameters != nullptr ? mShellParameters->Argc : 0; }

CHAR16 *Level1Argv(UINTN Index) {
  if (mShellParameters == nullptr || Index >= mShellParameters->Argc) {
    return nullptr;
  }
  return mShellParameters->Argv[Index];
}

UINTN ScriptCurrentLineNumber(CONST SHELL_SCRIPT_RECORD *Script) {
  return Script != nullptr && Script->CurrentLine != nullptr ? Script->CurrentLine->LineNumber : 0;
}

BOOLEAN ScriptFirstWordIs(CONST CHAR16 *Text, CONST CHAR16 *Word) {
  if (Text == nullptr || Word == nullptr) {
    return FALSE;
  }
  while (*Text == u' ' || *Text == u'\t') {
    Text++;
  }
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != u' ') {
    Length++;
  }
  // Words of different lengths never collate equal: most lines end here,
  // without a copy.
  if (Length != StrLen(Word)) {
    return FALSE;
  }
  CHAR16 Short[64];
  PoolPointer<CHAR16> Long;
  CHAR16 *First = Short;
  if (Length >= sizeof(Short) / sizeof(Short[0])) {
    Long.Reset(static_cast<CHAR16 *>(AllocateClearedPool((Length + 1) * sizeof(CHAR16))));
    if (!Long) {
      return FALSE;
    }
    First = Long.Get();
  }
  CopyBytes(First, Text, Length * sizeof(CHAR16));
  First[Length] = 0;
  return Level1NamesEqual(First, Word);
}

namespace {

// The neighbour of Line in Direction within Script's lines, NULL at the end.
// Walks link by link: loops step through their lines on every pass.
SHELL_SCRIPT_LINE *Neighbour(SHELL_SCRIPT_RECORD *Script, SHELL_SCRIPT_LINE *Line, ScriptDirection Direction) {
  LIST_LINK *Node = Direction == ScriptDirection::Next ? Line->Link.ForwardLink : Line->Link.BackLink;
  if (Node == &Script->Lines) {
    return nullptr;
  }
  return reinterpret_cast<SHELL_SCRIPT_LINE *>(Node);
}

// The first line of Script, NULL when it has none.
SHELL_SCRIPT_LINE *FirstLine(SHELL_SCRIPT_RECORD *Script) {
  if (IsListEmpty(&Script->Lines)) {
    return nullptr;
  }
  return reinterpret_cast<SHELL_SCRIPT_LINE *>(GetFirstNode(&Script->Lines));
}

// Applies one line to the walk's count; TRUE when the line is the one
// sought.
bool LineMatches(SHELL_SCRIPT_LINE *Line, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag,
                 CONST CHAR16 *Label, UINTN &Count) {
  if (ScriptFirstWordIs(Line->Text, IncrementTag)) {
    Count++;
  } else if (ScriptFirstWordIs(Line->Text, DecrementTag)) {
    if (Count > 0) {
      Count--;
    }
  }
  if (Label == nullptr) {
    return Count == 0;
  }
  return Count == 0 && ScriptFirstWordIs(Line->Text, Label);
}

}  // namespace

BOOLEAN ScriptMoveToTag(ScriptDirection Direction, CONST CHAR16 *DecrementTag, CONST CHAR16 *IncrementTag,
                        CONST CHAR16 *Label, SHELL_SCRIPT_RECORD *Script, BOOLEAN MovePast, BOOLEAN FindOnly,
                        BOOLEAN WrapAround) {
  if (Script == nullptr) {
    return FALSE;
  }
  UINTN Count = Label == nullptr ? 1 : 0;
  SHELL_SCRIPT_LINE *Found = nullptr;
  if (Script->CurrentLine != nullptr) {
    for (SHELL_SCRIPT_LINE *Line = Neighbour(Script, Script->CurrentLine, Direction); Line != nullptr;
         Line = Neighbour(Script, Line, Direction)) {
      if (LineMatches(Line, DecrementTag, IncrementTag, Label, Count)) {
        Found = Line;
        break;
      }
    }
  }
  if (Found == nullptr && WrapAround) {
    for (SHELL_SCRIPT_LINE *Line = FirstLine(Script); Line != nullptr && Line != Script->CurrentLine;
         Line = Neighbour(Script, Line, ScriptDirection::Next)) {
      if (LineMatches(Line, DecrementTag, IncrementTag, Label, Count)) {
        Found = Line;
        break;
      }
    }
  }
  if (Found == nullptr) {
    return FALSE;
  }
  if (!FindOnly) {
    Script->CurrentLine = MovePast ? Neighbour(Script, Found, Direction) : Found;
  }
  return TRUE;
}
