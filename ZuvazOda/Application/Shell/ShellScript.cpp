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

// The two line buffers: 8000 characters each, a line keeps at most 7999.
constexpr UINTN kLineBufferSize = 16000;
constexpr UINTN kLineCharacters = kLineBufferSize / sizeof(CHAR16);
// Script parameters %0 to %9.
constexpr UINTN kScriptParameters = 10;
// How deep scripts may start scripts. Each level holds the stack frames of a
// whole command line; a script that starts itself for ever must end with an
// error, not with the stack overrun.
constexpr UINTN kMaxScriptDepth = 32;

// The number of scripts on the script stack.
UINTN ScriptDepth() {
  UINTN Depth = 0;
  for (LIST_LINK *Node = GetFirstNode(&mScriptStack); !IsListEnd(&mScriptStack, Node);
       Node = GetNodeAfter(&mScriptStack, Node)) {
    Depth++;
  }
  return Depth;
}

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

// Replaces Find by Replace in *Source, through *Other; the buffers swap
// when something was replaced.
VOID Substitute(CHAR16 **Source, CHAR16 **Other, CONST CHAR16 *Find, CONST CHAR16 *Replace) {
  if (StrStr(*Source, Find) == nullptr) {
    return;
  }
  ShellSubstituteText(*Source, *Other, kLineBufferSize, Find, Replace, FALSE);
  CHAR16 *Swap = *Source;
  *Source = *Other;
  *Other = Swap;
}

// Puts the script's parameters into the line in *A (B the other buffer);
// the result ends in *A.
VOID SubstituteParameters(SHELL_SCRIPT_RECORD *Script, CHAR16 **A, CHAR16 **B) {
  CHAR16 Target[3] = {u'%', 0, 0};
  if (Script->Argv != nullptr) {
    UINTN Count = Script->Argc < kScriptParameters ? Script->Argc : kScriptParameters;
    for (UINTN Digit = Count; Digit-- > 0;) {
      // A slot past the arguments that were kept stays for the next pass.
      if (Script->Argv[Digit] != nullptr) {
        Target[1] = (CHAR16)(u'0' + Digit);
        Substitute(A, B, Target, Script->Argv[Digit]);
      }
    }
  }
  for (UINTN Digit = 1; Digit < kScriptParameters; Digit++) {
    Target[1] = (CHAR16)(u'0' + Digit);
    Substitute(A, B, Target, u"\"\"");
  }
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

// Runs the lines of the script on top of the stack.
VOID RunLines(SHELL_SCRIPT_RECORD *Script, CHAR16 *BufferA, CHAR16 *BufferB) {
  while (Script->CurrentLine != nullptr) {
    SHELL_SCRIPT_LINE *Line = Script->CurrentLine;
    CHAR16 *A = BufferA;
    CHAR16 *B = BufferB;
    StrCopyNS(A, kLineCharacters, Line->Text, kLineCharacters - 1);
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
    CleanLine(A);
    if (*A != 0) {
      SubstituteParameters(Script, &A, &B);
      CHAR16 *Start = A;
      while (*Start == u' ') {
        Start++;
      }
      if (*Start == u':' && !EscapedColon) {
        // A label: not run.
      } else {
        if (*Start == u'@') {
          BOOLEAN EchoBefore = mEchoOn;
          mEchoOn = FALSE;
          Status = ShellRunCommandLine(Start + 1, nullptr);
          if (StrCompare(Start, u"@echo -off") != 0 && StrCompare(Start, u"@echo -on") != 0) {
            mEchoOn = EchoBefore;
          }
        } else if (*Start != 0) {
          if (mEchoOn) {
            EchoLine(A);
          }
          Status = ShellRunCommandLine(Start, nullptr);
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

EFI_STATUS ShellExecuteScript(const CHAR16 *ScriptPath, const CHAR16 *CmdLine,
                              EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  if (ScriptPath == nullptr || Parameters == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ScriptDepth() >= kMaxScriptDepth) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  Parameters->Argv = nullptr;
  Parameters->Argc = 0;
  EFI_STATUS Status = ShellSplitArguments(CmdLine, FALSE, &Parameters->Argv, &Parameters->Argc);
  if (EFI_ERROR(Status)) {
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return Status;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  Status = ShellOpenNamedFile(ScriptPath, &Handle, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status) || Handle == nullptr) {
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  BOOLEAN EchoBefore = mEchoOn;
  SHELL_SCRIPT_RECORD *Record = ReadScript(ScriptPath, Parameters, Handle);
  PoolPointer<CHAR16> BufferA(static_cast<CHAR16 *>(AllocateClearedPool(kLineBufferSize)));
  PoolPointer<CHAR16> BufferB(static_cast<CHAR16 *>(AllocateClearedPool(kLineBufferSize)));
  if (Record == nullptr || !BufferA || !BufferB || ShellCommandPushPopScript(Record) == nullptr) {
    if (Record != nullptr) {
      FreeRecord(Record);
    }
    ShellReleaseFile(&Handle);
    ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
    return EFI_OUT_OF_RESOURCES;
  }
  Record->CurrentLine =
      IsListEmpty(&Record->Lines) ? nullptr : reinterpret_cast<SHELL_SCRIPT_LINE *>(GetFirstNode(&Record->Lines));
  RunLines(Record, BufferA.Get(), BufferB.Get());
  ShellCommandPushPopScript(nullptr);
  if (ShellCommandCurrentScript() == nullptr) {
    mEchoOn = EchoBefore;
  }
  ShellReleaseFile(&Handle);
  ShellRestoreArguments(Parameters, &SavedArgv, &SavedArgc);
  return EFI_SUCCESS;
}
