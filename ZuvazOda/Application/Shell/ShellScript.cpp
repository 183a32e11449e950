// Running a script: its lines read into a record on the script stack, the
// parameters %0 to %9, labels, '@' and the echo of lines, and the rules that
// stop it.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellStrings.h"

namespace {

// A line is copied into a buffer as large as it is, and grows with the
// parameters put into it, up to the longest text the string functions take:
// a line that reaches it is not run.
constexpr UINTN kLongestLine = _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength - 1;
// Script parameters %0 to %9.
constexpr UINTN kScriptParameters = 10;
// How deep scripts may start scripts, those of the Shells around this one
// counted. Each level holds the stack frames of a whole command line (about
// 830 bytes in the firmware image); a script that starts itself for ever
// must end with an error, not with the stack overrun.
constexpr UINTN kMaxScriptDepth = 32;

CHAR16 *CopyText(CONST CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// Frees a record that was never pushed.
VOID FreeRecord(SHELL_SCRIPT_RECORD *Record) { ShellCommandFreeScript(Record); }

// A cleared record for the script at Path with the arguments of
// Parameters and the lines of Handle; NULL when memory runs out.
SHELL_SCRIPT_RECORD *ReadScript(CONST CHAR16 *Path, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                SHELL_FILE_HANDLE Handle) {
  auto *Record = static_cast<SHELL_SCRIPT_RECORD *>(AllocateClearedPool(sizeof(SHELL_SCRIPT_RECORD)));
  if (Record == nullptr) {
    return nullptr;
  }
  InitListHead(&Record->Lines);
  InitListHead(&Record->ForVariables);
  Record->ScriptName = CopyText(Path);
  Record->Argc = Parameters->Argc;
  if (Record->ScriptName == nullptr) {
    FreeRecord(Record);
    return nullptr;
  }
  if (Record->Argc != 0) {
    Record->Argv = static_cast<CHAR16 **>(AllocateClearedPool(Record->Argc * sizeof(CHAR16 *)));
    if (Record->Argv == nullptr) {
      Record->Argc = 0;
      FreeRecord(Record);
      return nullptr;
    }
    for (UINTN Index = 0; Index < Record->Argc && Index < kScriptParameters; Index++) {
      Record->Argv[Index] = CopyText(Parameters->Argv[Index]);
      if (Record->Argv[Index] == nullptr) {
        FreeRecord(Record);
        return nullptr;
      }
    }
  }
  BOOLEAN Ascii = FALSE;
  UINTN LineNumber = 0;
  while (!ShellFileHandleAtEnd(Handle)) {
    CHAR16 *Text = ShellFileHandleReadLineAlloc(Handle, &Ascii);
    if (Text == nullptr) {
      break;  // nothing more can be read
    }
    LineNumber++;
    if (Text[0] == 0 || Text[0] == u'#') {
      ReleasePool(Text);
      continue;
    }
    auto *Line = static_cast<SHELL_SCRIPT_LINE *>(AllocateClearedPool(sizeof(SHELL_SCRIPT_LINE)));
    if (Line == nullptr) {
      ReleasePool(Text);
      FreeRecord(Record);
      return nullptr;
    }
    Line->LineNumber = LineNumber;
    Line->Text = Text;
    InsertListTail(&Record->Lines, &Line->Link);
  }
  return Record;
}

// TRUE when the file begins with a character and a zero byte: UCS-2 text
// without its byte-order mark, which would be read as ASCII (every second
// character a NUL) and run as nothing. The file is left at its start.
BOOLEAN LooksLikeUcs2WithoutMark(SHELL_FILE_HANDLE Handle) {
  UINT8 Start[2] = {0, 0};
  UINTN Size = sizeof Start;
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  if (EFI_ERROR(Shell->ReadFile(Handle, &Size, Start))) {
    Size = 0;
  }
  Shell->SetFilePosition(Handle, 0);
  return Size == sizeof Start && Start[0] != 0 && Start[1] == 0;
}

// The line after Line in Script, NULL at the end.
SHELL_SCRIPT_LINE *LineAfter(SHELL_SCRIPT_RECORD *Script, SHELL_SCRIPT_LINE *Line) {
  LIST_LINK *Node = Line->Link.ForwardLink;
  return Node == &Script->Lines ? nullptr : reinterpret_cast<SHELL_SCRIPT_LINE *>(Node);
}

// Cuts the line at its first '#' that no '^' escapes, and turns "^:" into
// ":" (so that such a line is no label).
VOID CleanLine(CHAR16 *Text) {
  UINTN Out = 0;
  for (UINTN Index = 0; Text[Index] != 0; Index++) {
    CHAR16 Char = Text[Index];
    if (Char == u'^' && Text[Index + 1] == u':') {
      continue;
    }
    if (Char == u'^' && Text[Index + 1] == u'#') {
      Text[Out++] = Char;
      Text[Out++] = Text[++Index];
      continue;
    }
    if (Char == u'#') {
      break;
    }
    Text[Out++] = Char;
  }
  Text[Out] = 0;
}

// Whether Find (not empty) occurs in Text: a plain scan, as each line is
// searched for every parameter.
bool Holds(CONST CHAR16 *Text, CONST CHAR16 *Find) {
  for (; *Text != 0; Text++) {
    if (ShellStartsWith(Text, Find)) {
      return true;
    }
  }
  return false;
}

// The length of Text once every Find in it is replaced by Replace, as
// ShellSubstituteText replaces them (left to right, without overlaps).
UINTN SubstitutedLength(CONST CHAR16 *Text, CONST CHAR16 *Find, UINTN ReplaceLength) {
  UINTN FindLength = StrLen(Find);
  UINTN Length = 0;
  for (UINTN Index = 0; Text[Index] != 0;) {
    if (ShellStartsWith(Text + Index, Find)) {
      Length += ReplaceLength;
      Index += FindLength;
    } else {
      Length++;
      Index++;
    }
  }
  return Length;
}

// Replaces Find by Replace in the pool text *Line, in a new buffer of the
// size the result needs. FALSE when the result would be longer than a line
// may be (*Line is then left as it was) or memory runs out.
BOOLEAN Substitute(PoolPointer<CHAR16> &Line, CONST CHAR16 *Find, CONST CHAR16 *Replace) {
  if (!Holds(Line.Get(), Find)) {
    return TRUE;
  }
  UINTN Length = SubstitutedLength(Line.Get(), Find, StrLen(Replace));
  if (Length > kLongestLine) {
    return FALSE;
  }
  UINTN Size = (Length + 1) * sizeof(CHAR16);
  PoolPointer<CHAR16> Result(static_cast<CHAR16 *>(AllocateClearedPool(Size)));
  if (!Result || EFI_ERROR(ShellSubstituteText(Line.Get(), Result.Get(), Size, Find, Replace, FALSE))) {
    return FALSE;
  }
  Line.Reset(Result.Release());
  return TRUE;
}

// Puts the script's parameters into Line; FALSE when the line would grow
// too long (or memory runs out).
BOOLEAN SubstituteParameters(SHELL_SCRIPT_RECORD *Script, PoolPointer<CHAR16> &Line) {
  // Every parameter is written as '%' and a digit: a line without one is
  // not searched for each (no replacement could happen on it).
  CONST CHAR16 *Walk = Line.Get();
  while (*Walk != 0 && !(Walk[0] == u'%' && Walk[1] >= u'0' && Walk[1] <= u'9')) {
    Walk++;
  }
  if (*Walk == 0) {
    return TRUE;
  }
  CHAR16 Target[3] = {u'%', 0, 0};
  if (Script->Argv != nullptr) {
    UINTN Count = Script->Argc < kScriptParameters ? Script->Argc : kScriptParameters;
    for (UINTN Digit = Count; Digit-- > 0;) {
      // A slot past the arguments that were kept stays for the next pass.
      if (Script->Argv[Digit] != nullptr) {
        Target[1] = (CHAR16)(u'0' + Digit);
        if (!Substitute(Line, Target, Script->Argv[Digit])) {
          return FALSE;
        }
      }
    }
  }
  for (UINTN Digit = 1; Digit < kScriptParameters; Digit++) {
    Target[1] = (CHAR16)(u'0' + Digit);
    if (!Substitute(Line, Target, u"\"\"")) {
      return FALSE;
    }
  }
  return TRUE;
}

// Prints the prompt and the line, as the echo of a script line.
VOID EchoLine(CONST CHAR16 *Line) {
  CONST CHAR16 *Cwd = ShellInfoObject.NewEfiShellProtocol->GetEnv(u"cwd");
  if (Cwd != nullptr && StrLen(Cwd) > 1) {
    ShellPrintStringIdAt(-1, -1, nullptr, STRING_TOKEN(STR_SHELL_CURDIR), ShellInfoObject.HiiHandle, Cwd);
  } else {
    ShellPrintStringIdAt(-1, -1, nullptr, STRING_TOKEN(STR_SHELL_SHELL), ShellInfoObject.HiiHandle);
  }
  ShellPrintFormatAt(-1, -1, u"%s\r\n", Line);
}

// Reports a line that is not run because it is, or would grow, longer than
// a line may be; the script stops there.
EFI_STATUS RefuseLongLine(SHELL_SCRIPT_LINE *Line) {
  ShellPrintStringIdAt(-1, -1, nullptr, STRING_TOKEN(STR_SHELL_LINE_TOO_LONG), ShellInfoObject.HiiHandle,
                       (UINTN)kLongestLine);
  ShellPrintStringIdAt(-1, -1, nullptr, STRING_TOKEN(STR_SHELL_ERROR_SCRIPT), ShellInfoObject.HiiHandle,
                       EFI_BAD_BUFFER_SIZE, Line->LineNumber);
  return EFI_BAD_BUFFER_SIZE;
}

// Runs the lines of the script on top of the stack.
VOID RunLines(SHELL_SCRIPT_RECORD *Script) {
  while (Script->CurrentLine != nullptr) {
    SHELL_SCRIPT_LINE *Line = Script->CurrentLine;
    PoolPointer<CHAR16> Text;
    UINTN Length = StrnLenS(Line->Text, kLongestLine + 1);
    if (Length <= kLongestLine) {
      Text.Reset(static_cast<CHAR16 *>(AllocatePoolCopy((Length + 1) * sizeof(CHAR16), Line->Text)));
    }
    LIST_LINK Saved = ShellInfoObject.BufferToFreeList;
    InitListHead(&ShellInfoObject.BufferToFreeList);
    EFI_STATUS Status = EFI_SUCCESS;
    bool Stop = false;
    // A line that begins with "^:" runs from its ':' on: no label.
    CONST CHAR16 *First = Line->Text;
    while (*First == u' ') {
      First++;
    }
    bool EscapedColon = First[0] == u'^' && First[1] == u':';
    if (!Text) {
      Status = Length > kLongestLine ? RefuseLongLine(Line) : EFI_OUT_OF_RESOURCES;
      Stop = true;
    } else {
      CleanLine(Text.Get());
    }
    if (!Stop && *Text.Get() != 0 && !SubstituteParameters(Script, Text)) {
      Status = RefuseLongLine(Line);
      Stop = true;
    }
    if (!Stop && *Text.Get() != 0) {
      CHAR16 *A = Text.Get();
      CHAR16 *Start = A;
      while (*Start == u' ') {
        Start++;
      }
      if (*Start == u':' && !EscapedColon) {
        // A label: not run.
      } else {
        // The line's copy goes to the dispatch as it is (which trims it
        // itself), without the '@' of a line that is not echoed.
        if (*Start == u'@') {
          BOOLEAN EchoBefore = mEchoOn;
          bool SwitchesEcho = StrCompare(Start, u"@echo -off") == 0 || StrCompare(Start, u"@echo -on") == 0;
          mEchoOn = FALSE;
          CopyBytes(A, Start + 1, StrSize(Start + 1));
          Status = *A != 0 ? ShellRunOwnedCommandLine(Text.Release(), nullptr) : EFI_SUCCESS;
          if (!SwitchesEcho) {
            mEchoOn = EchoBefore;
          }
        } else if (*Start != 0) {
          if (mEchoOn) {
            EchoLine(A);
          }
          Status = ShellRunOwnedCommandLine(Text.Release(), nullptr);
        }
        if (ShellCommandGetScriptExit()) {
          CHAR16 Code[50];
          StrFormat(Code, sizeof(Code), u"0x%Lx", mExitState.ExitCode);
          ShellEnvStore(u"lasterror", Code, TRUE);
          ShellEnvStore(u"debuglasterror", Code, TRUE);
          ShellCommandRequestExit(FALSE, 0);
          Stop = true;
        } else if (ShellBreakRequested() || EFI_ERROR(Status) || mExitState.ExitRequested) {
          Stop = true;
        }
      }
    }
    if (!Stop && Script->CurrentLine == Line) {
      Script->CurrentLine = LineAfter(Script, Line);
      if (Script->CurrentLine != nullptr) {
        Script->CurrentLine->ReachedInOrder = TRUE;
      }
    }
    ShellEndCommandBuffers(&Saved);
    if (Stop) {
      return;
    }
  }
}

}  // namespace

UINTN ShellRunningScripts() {
  UINTN Depth = ShellNestingAround.Scripts;
  for (LIST_LINK *Node = GetFirstNode(&mScriptStack); !IsListEnd(&mScriptStack, Node);
       Node = GetNodeAfter(&mScriptStack, Node)) {
    Depth++;
  }
  return Depth;
}

EFI_STATUS ShellExecuteScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, SHELL_FILE_HANDLE Opened) {
  SHELL_FILE_HANDLE Handle = Opened;
  EFI_STATUS Status = ScriptPath == nullptr || Parameters == nullptr ? EFI_INVALID_PARAMETER
                      : ShellRunningScripts() >= kMaxScriptDepth    ? EFI_OUT_OF_RESOURCES
                                                                    : EFI_SUCCESS;
  if (EFI_ERROR(Status)) {
    if (Handle != nullptr) {
      ShellReleaseFile(&Handle);
    }
    return Status;
  }
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  Parameters->Argv = nullptr;
  Parameters->Argc = 0;
  Status = ShellSplitArguments(CmdLine, FALSE, &Parameters->Argv, &Parameters->Argc);
  if (EFI_ERROR(Status)) {
    if (Handle != nullptr) {
      ShellReleaseFile(&Handle);
    }
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return Status;
  }
  if (Handle == nullptr) {
    Status = ShellOpenNamedFile(ScriptPath, &Handle, EFI_FILE_MODE_READ, 0);
  }
  if (EFI_ERROR(Status) || Handle == nullptr) {
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  if (LooksLikeUcs2WithoutMark(Handle)) {
    ShellPrintStringIdAt(-1, -1, nullptr, STRING_TOKEN(STR_SHELL_SCRIPT_NO_MARK), ShellInfoObject.HiiHandle, ScriptPath);
    ShellReleaseFile(&Handle);
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return EFI_UNSUPPORTED;
  }
  BOOLEAN EchoBefore = mEchoOn;
  SHELL_SCRIPT_RECORD *Record = ReadScript(ScriptPath, Parameters, Handle);
  if (Record == nullptr || ShellCommandPushPopScript(Record) == nullptr) {
    if (Record != nullptr) {
      FreeRecord(Record);
    }
    ShellReleaseFile(&Handle);
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->CurrentLine =
      IsListEmpty(&Record->Lines) ? nullptr : reinterpret_cast<SHELL_SCRIPT_LINE *>(GetFirstNode(&Record->Lines));
  RunLines(Record);
  ShellCommandPushPopScript(nullptr);
  if (ShellCommandCurrentScript() == nullptr) {
    mEchoOn = EchoBefore;
  }
  ShellReleaseFile(&Handle);
  ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
  return EFI_SUCCESS;
}
