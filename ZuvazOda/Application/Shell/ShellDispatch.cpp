// The road of one command line: comments, expansion, the first word's
// kind, redirection, and the call of a built-in, dynamic command, script or
// image, with "lasterror" and the error lines.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ShellDynamicCommand.h>

#include "CommandLineExpansion.h"
#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellRedirection.h"
#include "ShellScratchText.h"
#include "ShellStrings.h"

namespace {

// A first word up to this length is taken inside the frame.
constexpr UINTN kWordCharacters = 64;

// The words that only a script may run.
constexpr CONST CHAR16 *kScriptOnlyWords[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};

template <typename... Args>
VOID PrintShellString(EFI_STRING_ID Id, Args... Arguments) {
  ShellPrintStringIdAt(-1, -1, nullptr, Id, ShellInfoObject.HiiHandle, Arguments...);
}

CHAR16 *CopyText(CONST CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// Removes every '^' that stands before a '#' (in place).
VOID UnescapeHashes(CHAR16 *Text) {
  UINTN Out = 0;
  for (UINTN Index = 0; Text[Index] != 0; Index++) {
    if (Text[Index] == u'^' && Text[Index + 1] == u'#') {
      continue;
    }
    Text[Out++] = Text[Index];
  }
  Text[Out] = 0;
}

// The registered built-in named Word (ignoring case), or NULL.
SHELL_COMMAND_ENTRY *FindBuiltin(CONST CHAR16 *Word) {
  if (EFI_ERROR(ShellCommandLibEnsureCollation())) {
    return nullptr;
  }
  return ShellCommandFindBuiltin(Word);
}

// Runs a built-in or dynamic command with Line as its arguments. Line is
// the dispatch's own copy of the command line, which nothing reads after
// the command: its escaped '#' signs are taken out in place.
EFI_STATUS RunInternal(CONST CHAR16 *Word, CHAR16 *Line, UINT64 *CommandStatus) {
  UnescapeHashes(Line);
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  Parameters->Argv = nullptr;
  Parameters->Argc = 0;
  EFI_STATUS Status = ShellSplitArguments(Line, TRUE, &Parameters->Argv, &Parameters->Argc);
  bool ScriptOnly = ShellWordNeedsScript(Word);
  if (!EFI_ERROR(Status)) {
    SHELL_COMMAND_ENTRY *Entry = FindBuiltin(Word);
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = Entry == nullptr ? ShellCommandFindDynamic(Word) : nullptr;
    if (Entry == nullptr && Dynamic == nullptr) {
      Status = EFI_NOT_FOUND;
    } else {
      UINT32 Code;
      BOOLEAN AffectsLastError;
      if (Entry != nullptr) {
        AffectsLastError = Entry->AffectsLastError;
        Code = (UINT32)Entry->Handler(nullptr, gST);
      } else {
        // A dynamic command has no registry entry; its code goes to
        // "lasterror" as an image's does.
        AffectsLastError = TRUE;
        Code = (UINT32)Dynamic->Handler(Dynamic, gST, mShellParameters, mShellProtocol);
      }
      if (CommandStatus != nullptr) {
        *CommandStatus = Code == 0 ? 0 : (MAX_BIT | Code);
      }
      if (AffectsLastError) {
        ShellStoreLastError(Code);
      }
      if (mExitState.ExitRequested) {
        Status = (EFI_STATUS)Code;
      } else if (Code != 0 && ScriptOnly) {
        Status = EFI_ABORTED;
      } else if (Code == SHELL_ABORTED && ShellCommandCurrentScript() != nullptr) {
        Status = EFI_ABORTED;
      } else {
        Status = EFI_SUCCESS;
      }
    }
  }
  ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
  // A failing ordinary command never stops a script.
  if (ShellCommandCurrentScript() != nullptr && !ScriptOnly && Status != EFI_ABORTED) {
    Status = EFI_SUCCESS;
  }
  return Status;
}

// The path of the script or image Word names; a new pool string or NULL.
CHAR16 *ExecutablePath(CONST CHAR16 *Word) {
  if (StrStr(Word, u":") != nullptr && !EFI_ERROR(ShellPathIsFile(Word))) {
    return CopyText(Word);
  }
  return ShellLocateExecutable(Word);
}

// Runs the script or image that Word names, Line being the whole command
// line; Found is the path the classification found for Word, or NULL to
// look again (the redirection may have made a file on the way). The path
// found names a file that has just opened (a directory never counts as
// found), so it needs no second look before the script runs or the image
// loads; a script found is still open in Opened, which the run takes over.
EFI_STATUS RunScriptOrImage(SHELL_COMMAND_KIND Kind, CONST CHAR16 *Word, CONST CHAR16 *Line, UINT64 *CommandStatus,
                            CHAR16 *Found, ShellFile *Opened) {
  PoolPointer<CHAR16> Path(Found != nullptr ? Found : ExecutablePath(Word));
  if (Kind == CommandKindScript) {
    if (!Path) {
      return EFI_INVALID_PARAMETER;
    }
    return ShellExecuteScript(Path.Get(), Line, ShellInfoObject.NewShellParametersProtocol, Opened->Release());
  }
  if (!Path) {
    return EFI_NOT_FOUND;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = ShellInfoObject.NewEfiShellProtocol->GetDevicePathFromFilePath(Path.Get());
  if (DevicePath == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS StartStatus = EFI_SUCCESS;
  EFI_STATUS Status = ShellRunImage(&gImageHandle, DevicePath, Line, nullptr, &StartStatus);
  ReleasePool(DevicePath);
  UINT32 Code = EFI_ERROR(Status) ? (UINT32)Status : (UINT32)StartStatus;
  if (CommandStatus != nullptr) {
    *CommandStatus = Code;
  }
  ShellStoreLastError(Code);
  return Status;
}

// ShellClassifyCommand, handing the path of a script or an image found in
// *Path, and a script found still open in *Opened when that is given.
SHELL_COMMAND_KIND ClassifyCommand(const CHAR16 *Word, PoolPointer<CHAR16> *Path, ShellFile *Opened = nullptr) {
  if (ShellCommandIsKnown(Word)) {
    return CommandKindInternal;
  }
  UINTN Length = StrLen(Word);
  if (Length > 0 && Word[Length - 1] == u':') {
    bool Blank = false;
    UINTN FirstColon = Length;
    for (UINTN Index = 0; Index < Length; Index++) {
      Blank = Blank || Word[Index] == u' ';
      if (Word[Index] == u':' && FirstColon == Length) {
        FirstColon = Index;
      }
    }
    return (!Blank && FirstColon == Length - 1) ? CommandKindFileSystemChange : CommandKindInvalid;
  }
  Path->Reset(ShellLocateExecutableOpen(Word, Opened != nullptr ? Opened->Out() : nullptr));
  if (!*Path) {
    return CommandKindInvalid;
  }
  UINTN PathLength = StrLen(Path->Get());
  if (PathLength > 4 && ShellNamesEqualNoCase(Path->Get() + PathLength - 4, u".NSH")) {
    return CommandKindScript;
  }
  // An image loads through its device path, not through this handle.
  if (Opened != nullptr) {
    Opened->Close();
  }
  return CommandKindImage;
}

}  // namespace

BOOLEAN ShellWordNeedsScript(const CHAR16 *Word) {
  for (CONST CHAR16 *Each : kScriptOnlyWords) {
    if (ShellNamesEqualNoCase(Word, Each)) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS ShellStoreLastError(UINT32 Code) {
  CHAR16 Text[19];
  StrFormat(Text, sizeof(Text), u"0x%Lx", (UINT64)Code);
  ShellEnvStore(u"debuglasterror", Text, TRUE);
  ShellEnvStore(u"lasterror", Text, TRUE);
  return EFI_SUCCESS;
}

SHELL_COMMAND_KIND ShellClassifyCommand(const CHAR16 *Word) {
  PoolPointer<CHAR16> Path;
  return ClassifyCommand(Word, &Path);
}

EFI_STATUS ShellRunCommandLine(const CHAR16 *CmdLine, UINT64 *CommandStatus) {
  if (CmdLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*CmdLine == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *Text = CopyText(CmdLine);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return ShellRunOwnedCommandLine(Text, CommandStatus);
}

EFI_STATUS ShellRunOwnedCommandLine(CHAR16 *Text, UINT64 *CommandStatus) {
  ShellTrimBlanks(Text);
  ShellStripComment(Text);
  ShellTrimBlanks(Text);
  if (*Text == 0) {
    ReleasePool(Text);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = ShellExpandCommandLine(&Text);
  if (EFI_ERROR(Status)) {
    if (Text != nullptr) {
      ReleasePool(Text);
    }
    return Status;
  }
  PoolPointer<CHAR16> Line(Text);
  if (ShellLineHasPipe(Line.Get())) {
    return ShellRunPipedLine(Line.Get());
  }

  UINTN WordSize = StrSize(Line.Get());
  ShellScratchText<kWordCharacters> Word(WordSize / sizeof(CHAR16));
  if (!Word) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Walker = Line.Get();
  if (EFI_ERROR(ShellNextArgument(&Walker, Word.Get(), WordSize, TRUE))) {
    PrintShellString(STRING_TOKEN(STR_SHELL_NOT_FOUND), u"");
    ShellStoreLastError(SHELL_NOT_FOUND);
    return EFI_SUCCESS;
  }
  // A built-in needs no search of the registry's every other source.
  PoolPointer<CHAR16> Found;
  ShellFile Opened;  // a script the classification left open for its run
  SHELL_COMMAND_KIND Kind =
      FindBuiltin(Word.Get()) != nullptr ? CommandKindInternal : ClassifyCommand(Word.Get(), &Found, &Opened);
  if (Kind == CommandKindInvalid) {
    PrintShellString(STRING_TOKEN(STR_SHELL_NOT_FOUND), Word.Get());
    ShellStoreLastError(SHELL_NOT_FOUND);
    return EFI_SUCCESS;
  }
  if (Kind == CommandKindFileSystemChange) {
    Status = ShellInfoObject.NewEfiShellProtocol->SetCurDir(nullptr, Word.Get());
    if (EFI_ERROR(Status)) {
      PrintShellString(STRING_TOKEN(STR_SHELL_INVALID_MAPPING), Word.Get());
    }
    return Status;
  }

  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  SHELL_REDIRECTION_SAVED Saved = {};
  // Only a redirection can change the file system before the command
  // runs: without one the path the classification found still holds.
  if (*ShellFindFirstOf(Line.Get(), u"<>", 0) != 0) {
    Found.Reset(nullptr);
    Opened.Close();
  }
  Status = ShellSetupRedirection(Line.Get(), Parameters, &Saved);
  if (EFI_ERROR(Status)) {
    // The command does not run; a script that tests lasterror sees why.
    ShellStoreLastError((UINT32)(Status & ~MAX_BIT));
  } else {
    ShellTrimBlanks(Line.Get());
    if (Kind == CommandKindInternal) {
      Status = RunInternal(Word.Get(), Line.Get(), CommandStatus);
    } else {
      Status = RunScriptOrImage(Kind, Word.Get(), Line.Get(), CommandStatus, Found.Release(), &Opened);
    }
  }
  if (EFI_ERROR(Status)) {
    SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
    if (Script != nullptr && Script->CurrentLine != nullptr) {
      PrintShellString(STRING_TOKEN(STR_SHELL_ERROR_SCRIPT), Status, Script->CurrentLine->LineNumber);
    } else {
      PrintShellString(STRING_TOKEN(STR_SHELL_ERROR), Status);
    }
  }
  ShellRestoreRedirection(Parameters, &Saved, ShellInnermostSplit());
  return Status;
}
