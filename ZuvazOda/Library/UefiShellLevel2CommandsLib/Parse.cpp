// parse: reads one column of a table out of standard-format output, from a
// file or from the input a pipe or redirection supplies.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

constexpr SHELL_OPTION_ROW kParseOptions[] = {{u"-i", OptValue}, {u"-s", OptValue}, {nullptr, OptEnd}};

constexpr CONST CHAR16 *kCommandLine = u"ShellCommand,";

struct PackageGuard {
  SHELL_OPTION_PACKAGE *Package = nullptr;
  ~PackageGuard() {
    if (Package != nullptr) {
      ShellFreeOptionPackage(Package);
    }
  }
};

// Closes a file handle when it goes out of scope.
struct FileGuard {
  SHELL_FILE_HANDLE Handle = nullptr;
  ~FileGuard() {
    if (Handle != nullptr) {
      ShellReleaseFile(&Handle);
    }
  }
};

bool StartsWith(CONST CHAR16 *Text, CONST CHAR16 *Prefix) {
  return StrCompareN(Text, Prefix, StrLen(Prefix)) == 0;
}

// Opens the Shell's input stream when it is something a pipe or a
// redirection supplies and it holds at least one character; the position is
// put back after the probe. The console is never read here: a stream whose
// position cannot be kept is not probed. The handle is the stream itself,
// which its owner closes: it must not be closed here.
SHELL_FILE_HANDLE OpenStreamingInput() {
  if (mShellProtocol == nullptr) {
    return nullptr;
  }
  SHELL_FILE_HANDLE Input = nullptr;
  if (EFI_ERROR(mShellProtocol->OpenFileByName(u">i", &Input, EFI_FILE_MODE_READ)) || Input == nullptr) {
    return nullptr;
  }
  UINT64 Position = 0;
  CHAR16 First = 0;
  UINTN Size = sizeof(First);
  if (EFI_ERROR(mShellProtocol->GetFilePosition(Input, &Position)) ||
      EFI_ERROR(mShellProtocol->ReadFile(Input, &Size, &First)) || Size != sizeof(First) ||
      EFI_ERROR(mShellProtocol->SetFilePosition(Input, Position))) {
    return nullptr;
  }
  return Input;
}

// The next line, NULL at the end of the input.
CHAR16 *NextLine(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  if (ShellFileHandleAtEnd(Handle)) {
    return nullptr;
  }
  return ShellFileHandleReadLineAlloc(Handle, Ascii);
}

// Where column Column (from 1) starts in Line, just after the comma of its
// comma and double-quote pair; NULL when the line has fewer columns. *Last
// is set when Column is exactly one past the last column.
CONST CHAR16 *FindColumn(CONST CHAR16 *Line, UINTN Column, bool *OnePast) {
  *OnePast = false;
  CONST CHAR16 *At = Line;
  for (UINTN Index = 1; Index < Column; Index++) {
    CONST CHAR16 *Next = StrStr(At, u",\"");
    if (Next == nullptr) {
      *OnePast = Index + 1 == Column;
      return nullptr;
    }
    At = Next + 1;
  }
  return At;
}

// Prints the value that starts at Start: up to the next comma and
// double-quote pair, blanks and one pair of quotes removed, the caret
// escapes undone.
VOID PrintValue(CONST CHAR16 *Start) {
  CONST CHAR16 *End = StrStr(Start, u",\"");
  UINTN Length = End != nullptr ? (UINTN)(End - Start) : StrLen(Start);
  while (Length > 0 && *Start == u' ') {
    Start++;
    Length--;
  }
  if (Length > 0 && *Start == u'"') {
    Start++;
    Length--;
  }
  if (Length > 0 && Start[Length - 1] == u'"') {
    Length--;
  }
  PoolPointer<CHAR16> Value(static_cast<CHAR16 *>(AllocateClearedPool((Length + 1) * sizeof(CHAR16))));
  if (!Value) {
    return;
  }
  UINTN Out = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Start[Index] == u'^' && Index + 1 < Length && (Start[Index + 1] == u'^' || Start[Index + 1] == u'"')) {
      Index++;
    }
    Value.Get()[Out++] = Start[Index];
  }
  ShellPrintFormatAt(-1, -1, u"%s\r\n", Value.Get());
}

// Walks the input for the wanted output section and prints the column of
// the table's lines. SHELL_SUCCESS, or SHELL_INVALID_PARAMETER after a
// missing column was reported.
SHELL_STATUS ParseInput(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Table, UINTN Column, UINTN Instance,
                        UINTN Section, bool Streaming) {
  BOOLEAN Ascii = FALSE;
  for (UINTN Seen = 0; Seen < Section;) {
    PoolPointer<CHAR16> Line(NextLine(Handle, &Ascii));
    if (!Line || (Streaming && *Line.Get() == 0)) {
      return SHELL_SUCCESS;
    }
    if (StartsWith(Line.Get(), kCommandLine)) {
      Seen++;
    }
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  UINTN Count = 0;
  for (;;) {
    PoolPointer<CHAR16> Line(NextLine(Handle, &Ascii));
    if (!Line || *Line.Get() == 0 || StartsWith(Line.Get(), kCommandLine)) {
      break;
    }
    if (!StartsWith(Line.Get(), Table)) {
      continue;
    }
    Count++;
    if (Instance != 0 && Count != Instance) {
      continue;
    }
    bool OnePast = false;
    CONST CHAR16 *Start = FindColumn(Line.Get(), Column, &OnePast);
    if (Start == nullptr) {
      if (OnePast) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"parse", u"Column Index");
        Result = SHELL_INVALID_PARAMETER;
      }
      continue;
    }
    PrintValue(Start);
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ParseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  PackageGuard Guard;
  SHELL_STATUS Result = Level2ParseOptions(kParseOptions, u"parse", &Guard.Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  SHELL_OPTION_PACKAGE *Package = Guard.Package;
  SHELL_FILE_HANDLE StreamingInput = OpenStreamingInput();
  bool Streaming = StreamingInput != nullptr;
  UINTN Wanted = Streaming ? 3 : 4;
  UINTN Count = ShellCountPositionals(Package);
  if (Count < Wanted) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"parse");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > Wanted) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"parse");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN First = Streaming ? 1 : 2;
  CONST CHAR16 *FileName = Streaming ? u">i" : ShellGetPositional(Package, 1);
  CONST CHAR16 *Table = ShellGetPositional(Package, First);
  UINTN Column = ShellAutoStrToUintn(ShellGetPositional(Package, First + 1));
  CONST CHAR16 *InstanceText = ShellGetOptionValue(Package, u"-i");
  CONST CHAR16 *SectionText = ShellGetOptionValue(Package, u"-s");
  UINTN Instance = InstanceText != nullptr ? ShellAutoStrToUintn(InstanceText) : 0;
  UINTN Section = SectionText != nullptr ? ShellAutoStrToUintn(SectionText) : 1;

  if (Streaming) {
    return ParseInput(StreamingInput, Table, Column, Instance, Section, true);
  }
  FileGuard Input;
  {
    if (EFI_ERROR(ShellOpenNamedFile(FileName, &Input.Handle, EFI_FILE_MODE_READ, 0)) || Input.Handle == nullptr) {
      Input.Handle = nullptr;
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"parse", FileName);
      return SHELL_NOT_FOUND;
    }
    if (IsFileHandleDirectory(Input.Handle) == EFI_SUCCESS) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NOT_FILE), u"parse", FileName);
      return SHELL_NOT_FOUND;
    }
  }
  return ParseInput(Input.Handle, Table, Column, Instance, Section, false);
}
