// Redirection and pipes: the tokens of a command line, the files and
// variables they name, the two levels of streams they change (the
// parameters instance's and the system table's consoles), and the memory
// files that carry a pipe.
#include "ShellRedirection.h"

#include "CommandLineExpansion.h"
#include "ConsoleWrappers.h"
#include "FileHandleWrappers.h"
#include "Shell.h"
#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellScratchText.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// A line up to this length is searched for its tokens inside the frame.
constexpr UINTN kScratchCharacters = 128;

// The targets a token can set.
enum class Slot : UINT8 { ErrVar, OutVar, OutFile, ErrFile, InFile, InVar, Count };
// What a token does to a stream's flag.
enum class Flag : UINT8 { Keep, Off, On };

struct TOKEN_ROW {
  const CHAR16 *Text;
  Slot Target;
  Flag Append;
  Flag Unicode;
  UINT32 NeedsAbsent;  // bits of earlier rows that must not have been found
};

constexpr UINT32 Row(UINTN Index) { return 1u << Index; }

// The tokens in the order they are searched.
constexpr TOKEN_ROW kTokens[] = {
    {u" 2>>v ", Slot::ErrVar, Flag::On, Flag::Keep, 0},
    {u" 1>>v ", Slot::OutVar, Flag::On, Flag::Keep, 0},
    {u" >>v ", Slot::OutVar, Flag::On, Flag::Keep, Row(1)},
    {u" >v ", Slot::OutVar, Flag::Off, Flag::Keep, Row(1) | Row(2)},
    {u" 1>>a ", Slot::OutFile, Flag::On, Flag::Off, 0},
    {u" 1>> ", Slot::OutFile, Flag::On, Flag::Keep, 0},
    {u" >> ", Slot::OutFile, Flag::On, Flag::Keep, 0},
    {u" >>a ", Slot::OutFile, Flag::On, Flag::Off, 0},
    {u" 1>a ", Slot::OutFile, Flag::Off, Flag::Off, 0},
    {u" >a ", Slot::OutFile, Flag::Off, Flag::Off, 0},
    {u" 2>> ", Slot::ErrFile, Flag::On, Flag::Keep, 0},
    {u" 2>v ", Slot::ErrVar, Flag::Off, Flag::Keep, 0},
    {u" 1>v ", Slot::OutVar, Flag::Off, Flag::Keep, 0},
    {u" 2>a ", Slot::ErrFile, Flag::Off, Flag::Off, 0},
    {u" 2> ", Slot::ErrFile, Flag::Off, Flag::Keep, 0},
    {u" 1> ", Slot::OutFile, Flag::Off, Flag::Keep, 0},
    {u" > ", Slot::OutFile, Flag::Off, Flag::Keep, 0},
    {u" < ", Slot::InFile, Flag::Keep, Flag::Keep, 0},
    {u" <a ", Slot::InFile, Flag::Keep, Flag::Off, 0},
    {u" <v ", Slot::InVar, Flag::Keep, Flag::Keep, 0},
};

constexpr UINTN kNoPosition = (UINTN)-1;

// The redirection a line asks for.
struct REQUEST {
  UINTN Position[(UINTN)Slot::Count];  // where each slot's name begins
  CHAR16 *Name[(UINTN)Slot::Count];    // the names, in the copy
  BOOLEAN OutAppend = FALSE;
  BOOLEAN ErrAppend = FALSE;
  BOOLEAN OutUnicode = TRUE;
  BOOLEAN ErrUnicode = TRUE;
  BOOLEAN InUnicode = TRUE;
  UINTN Earliest = kNoPosition;
  BOOLEAN Redundant = FALSE;  // a token given twice

  REQUEST() {
    for (UINTN Index = 0; Index < (UINTN)Slot::Count; Index++) {
      Position[Index] = kNoPosition;
      Name[Index] = nullptr;
    }
  }
  CHAR16 *&NameOf(Slot Target) { return Name[(UINTN)Target]; }
};

EFI_SHELL_PROTOCOL *Shell() { return ShellInfoObject.NewEfiShellProtocol; }

LIST_LINK *SplitList() {
  LIST_LINK *Head = &ShellInfoObject.SplitList;
  if (Head->ForwardLink == nullptr || Head->BackLink == nullptr) {
    InitListHead(Head);
  }
  return Head;
}

VOID SetFlag(BOOLEAN *Value, Flag Given) {
  if (Given != Flag::Keep) {
    *Value = Given == Flag::On;
  }
}

// Replaces Count characters at Text by blanks.
VOID Blank(CHAR16 *Text, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Text[Index] = u' ';
  }
}

// Blanks every character between a double quote and the next one (quotes
// written "^\"" do not count), so that tokens inside quotes are not seen.
// A quote that is never closed hides nothing.
VOID BlankQuotedText(CHAR16 *Text) {
  // One walk over the line, measured once: the blanks fall behind it.
  const UINTN Length = StrLen(Text);
  ShellForwardFind Quote(Text, Length, u'"');
  for (UINTN Walk = 0;;) {
    const UINTN Open = Quote.From(Walk);
    const UINTN Close = Open < Length ? Quote.From(Open + 1) : Length;
    if (Close == Length) {
      return;
    }
    Blank(Text + Open + 1, Close - Open - 1);
    Walk = Close + 1;
  }
}

// The first occurrence of Token (TokenLength characters) in the Length
// characters of Text, or NULL.
CHAR16 *FindToken(CHAR16 *Text, UINTN Length, const CHAR16 *Token, UINTN TokenLength) {
  for (UINTN At = 0; At + TokenLength <= Length; At++) {
    UINTN Same = 0;
    while (Same < TokenLength && Text[At + Same] == Token[Same]) {
      Same++;
    }
    if (Same == TokenLength) {
      return Text + At;
    }
  }
  return nullptr;
}

// Finds the tokens in Copy (quoted text blanked) and fills Request.
// EFI_INVALID_PARAMETER for two tokens of one slot, EFI_NOT_FOUND (and
// Request->Redundant) for a token given twice.
EFI_STATUS FindTokens(CHAR16 *Copy, REQUEST *Request) {
  // Every token holds a '<' or a '>': most lines have neither, and are
  // measured once rather than searched for each token.
  UINTN CopyLength = 0;
  BOOLEAN MayHoldToken = FALSE;
  for (; Copy[CopyLength] != 0; CopyLength++) {
    MayHoldToken |= Copy[CopyLength] == u'<' || Copy[CopyLength] == u'>';
  }
  if (!MayHoldToken) {
    return EFI_SUCCESS;
  }
  UINT32 Found = 0;
  for (UINTN Index = 0; Index < sizeof(kTokens) / sizeof(kTokens[0]); Index++) {
    const TOKEN_ROW &Token = kTokens[Index];
    if ((Token.NeedsAbsent & Found) != 0) {
      continue;
    }
    UINTN Length = StrLen(Token.Text);
    CHAR16 *At = FindToken(Copy, CopyLength, Token.Text, Length);
    if (At == nullptr) {
      continue;
    }
    Found |= Row(Index);
    UINTN Position = (UINTN)(At - Copy);
    if (Request->Earliest == kNoPosition || Position < Request->Earliest) {
      Request->Earliest = Position;
    }
    Blank(At, Length);
    UINTN &SlotPosition = Request->Position[(UINTN)Token.Target];
    if (SlotPosition != kNoPosition) {
      return EFI_INVALID_PARAMETER;
    }
    SlotPosition = Position + Length;
    switch (Token.Target) {
      case Slot::OutFile:
      case Slot::OutVar:
        SetFlag(&Request->OutAppend, Token.Append);
        SetFlag(&Request->OutUnicode, Token.Unicode);
        break;
      case Slot::ErrFile:
      case Slot::ErrVar:
        SetFlag(&Request->ErrAppend, Token.Append);
        SetFlag(&Request->ErrUnicode, Token.Unicode);
        break;
      default:
        SetFlag(&Request->InUnicode, Token.Unicode);
        break;
    }
    if (FindToken(Copy, CopyLength, Token.Text, Length) != nullptr) {
      Request->Redundant = TRUE;
      return EFI_NOT_FOUND;
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN SameNames(const CHAR16 *A, const CHAR16 *B) {
  return A != nullptr && B != nullptr && ShellNamesEqualNoCase(A, B);
}

BOOLEAN IsNulName(const CHAR16 *Name) { return ShellNamesEqualNoCase(Name, u"NUL"); }

// TRUE when the file Name exists and holds at least one byte.
BOOLEAN FileHasContent(const CHAR16 *Name) {
  if (EFI_ERROR(ShellPathExists(Name))) {
    return FALSE;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(Shell()->OpenFileByName(Name, &Handle, EFI_FILE_MODE_READ)) || Handle == nullptr) {
    return FALSE;
  }
  UINT64 Size = 0;
  EFI_STATUS Status = Shell()->GetFileSize(Handle, &Size);
  Shell()->CloseFile(Handle);
  return !EFI_ERROR(Status) && Size > 0;
}

// Appending to a file that holds text of the other form would mix the
// two: refused. An empty or missing file takes either form.
BOOLEAN AppendMixesForms(const CHAR16 *Name, BOOLEAN Unicode) {
  if (Name == nullptr || IsNulName(Name) || !FileHasContent(Name)) {
    return FALSE;
  }
  BOOLEAN IsUcs2 = !EFI_ERROR(ShellFileIsUcs2(Name));
  return Unicode != IsUcs2;
}

// TRUE when the variable Name exists and is non-volatile (or its kind
// cannot be read), so that a command must not write it.
BOOLEAN VariableRefused(const CHAR16 *Name) {
  if (Name == nullptr) {
    return FALSE;
  }
  BOOLEAN Volatile = TRUE;
  return EFI_ERROR(ShellEnvIsVolatile(Name, &Volatile)) || !Volatile;
}

// The combinations a line may not ask for (Request's names taken).
BOOLEAN Refused(REQUEST *Request, const CHAR16 *Line) {
  CHAR16 *OutFile = Request->NameOf(Slot::OutFile);
  CHAR16 *ErrFile = Request->NameOf(Slot::ErrFile);
  CHAR16 *InFile = Request->NameOf(Slot::InFile);
  CHAR16 *OutVar = Request->NameOf(Slot::OutVar);
  CHAR16 *ErrVar = Request->NameOf(Slot::ErrVar);
  CHAR16 *InVar = Request->NameOf(Slot::InVar);
  if (SameNames(ErrFile, OutFile) || SameNames(ErrFile, InFile) || SameNames(OutFile, InFile) ||
      SameNames(ErrVar, OutVar) || SameNames(ErrVar, InVar) || SameNames(OutVar, InVar)) {
    return TRUE;
  }
  SPLIT_LIST *Split = ShellInnermostSplit();
  if (Split != nullptr && ((Split->SplitStdIn != nullptr && (InFile != nullptr || InVar != nullptr)) ||
                           (Split->SplitStdOut != nullptr && (OutFile != nullptr || OutVar != nullptr)))) {
    return TRUE;
  }
  if ((OutFile != nullptr && OutVar != nullptr) || (ErrFile != nullptr && ErrVar != nullptr) ||
      (InFile != nullptr && InVar != nullptr)) {
    return TRUE;
  }
  if (VariableRefused(ErrVar) || VariableRefused(OutVar)) {
    return TRUE;
  }
  if ((OutFile != nullptr || ErrFile != nullptr || OutVar != nullptr || ErrVar != nullptr) &&
      StrStr(Line, u"connect -r") != nullptr) {
    return TRUE;
  }
  if (Request->OutAppend && AppendMixesForms(OutFile, Request->OutUnicode)) {
    return TRUE;
  }
  if (Request->ErrAppend && AppendMixesForms(ErrFile, Request->ErrUnicode)) {
    return TRUE;
  }
  return FALSE;
}

// Opens an output file as redirection wants it: emptied unless appending;
// UCS-2 text starts with the byte-order mark (a file appended to is
// positioned at its end); ASCII text goes through the converting wrapper.
EFI_STATUS OpenOutputFile(const CHAR16 *Name, BOOLEAN Append, BOOLEAN Unicode, SHELL_FILE_HANDLE *Handle) {
  *Handle = nullptr;
  BOOLEAN Nul = IsNulName(Name);
  if (!Nul && !EFI_ERROR(ShellPathIsDirectory(Name))) {
    return EFI_ACCESS_DENIED;  // A folder never becomes a file of output.
  }
  // Only a file that exists is removed: deleting a missing name would make
  // the folders on its way.
  if (!Append && !Nul && !EFI_ERROR(ShellPathIsFile(Name))) {
    Shell()->DeleteFileByName(Name);
  }
  SHELL_FILE_HANDLE File = nullptr;
  EFI_STATUS Status = ShellOpenNamedFile(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Nul) {
    UINT64 Size = 0;
    if (Append) {
      Status = Shell()->GetFileSize(File, &Size);
    }
    if (!EFI_ERROR(Status)) {
      if (Unicode && Size == 0) {
        Status = ShellWriteByteOrderMark(File);
      } else if (Size != 0) {
        Status = Shell()->SetFilePosition(File, Size);
      }
    }
    if (EFI_ERROR(Status)) {
      Shell()->CloseFile(File);
      return Status;
    }
  }
  if (!Unicode) {
    SHELL_CONVERTING_FILE *Wrapper = ShellWrapFileInterface((EFI_FILE_PROTOCOL *)File);
    if (Wrapper == nullptr) {
      Shell()->CloseFile(File);
      return EFI_OUT_OF_RESOURCES;
    }
    File = &Wrapper->File;
  }
  *Handle = File;
  return EFI_SUCCESS;
}

// Opens the environment-variable file Name for output, emptying the
// variable first unless appending.
EFI_STATUS OpenOutputVariable(const CHAR16 *Name, BOOLEAN Append, SHELL_FILE_HANDLE *Handle) {
  if (!Append) {
    // Through the environment, so that its copy in memory goes too.
    ShellEnvStore(Name, nullptr, TRUE);
  }
  SHELL_ENV_VAR_FILE *File = ShellOpenEnvVarFile(Name);
  if (File == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Handle = &File->File;
  return EFI_SUCCESS;
}

// Points the system table's console output (or standard error) at Handle.
EFI_STATUS RedirectTextOut(SHELL_FILE_HANDLE Handle, BOOLEAN Error, SHELL_REDIRECTION_SAVED *Saved) {
  if (Error) {
    Saved->TextErr = ShellTextOutToFile(Handle, &gST->StandardErrorHandle, gST->StdErr);
    gST->StdErr = Saved->TextErr != nullptr ? &Saved->TextErr->TextOut : nullptr;
    return Saved->TextErr != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  Saved->TextOut = ShellTextOutToFile(Handle, &gST->ConsoleOutHandle, gST->ConOut);
  gST->ConOut = Saved->TextOut != nullptr ? &Saved->TextOut->TextOut : nullptr;
  return Saved->TextOut != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Makes Handle the command's standard output (or error), in its parameters
// and in the system table's console.
EFI_STATUS PlaceOutput(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, SHELL_FILE_HANDLE Handle, BOOLEAN Error,
                       SHELL_REDIRECTION_SAVED *Saved) {
  if (Error) {
    Parameters->StdErr = Handle;
  } else {
    Parameters->StdOut = Handle;
  }
  return RedirectTextOut(Handle, Error, Saved);
}

EFI_STATUS RedirectTextIn(SHELL_FILE_HANDLE Handle, SHELL_REDIRECTION_SAVED *Saved) {
  Saved->TextIn = ShellTextInFromFile(Handle, &gST->ConsoleInHandle);
  gST->ConIn = Saved->TextIn != nullptr ? &Saved->TextIn->TextIn : nullptr;
  return Saved->TextIn != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Opens every target in its order and puts it in place.
EFI_STATUS OpenTargets(REQUEST *Request, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, SHELL_REDIRECTION_SAVED *Saved) {
  EFI_STATUS Status;
  SHELL_FILE_HANDLE Handle = nullptr;
  if (CHAR16 *Name = Request->NameOf(Slot::ErrFile)) {
    Status = OpenOutputFile(Name, Request->ErrAppend, Request->ErrUnicode, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = PlaceOutput(Parameters, Handle, TRUE, Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (CHAR16 *Name = Request->NameOf(Slot::OutFile)) {
    Status = OpenOutputFile(Name, Request->OutAppend, Request->OutUnicode, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = PlaceOutput(Parameters, Handle, FALSE, Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (CHAR16 *Name = Request->NameOf(Slot::OutVar)) {
    Status = OpenOutputVariable(Name, Request->OutAppend, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = PlaceOutput(Parameters, Handle, FALSE, Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (CHAR16 *Name = Request->NameOf(Slot::ErrVar)) {
    Status = OpenOutputVariable(Name, Request->ErrAppend, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = PlaceOutput(Parameters, Handle, TRUE, Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (CHAR16 *Name = Request->NameOf(Slot::InVar)) {
    SHELL_ENV_VAR_FILE *File = ShellOpenEnvVarFile(Name);
    if (File == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The variable must have content: a read of 0 bytes asks for more room.
    UINTN Size = 0;
    if (File->File.Read(&File->File, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      File->File.Close(&File->File);
      return EFI_INVALID_PARAMETER;
    }
    Parameters->StdIn = &File->File;
    Status = RedirectTextIn(&File->File, Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (CHAR16 *Name = Request->NameOf(Slot::InFile)) {
    Status = ShellOpenNamedFile(Name, &Handle, EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (Handle == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (!Request->InUnicode) {
      InputIsAscii = TRUE;
      SHELL_CONVERTING_FILE *Wrapper = ShellWrapFileInterface((EFI_FILE_PROTOCOL *)Handle);
      if (Wrapper == nullptr) {
        Shell()->CloseFile(Handle);
        return EFI_OUT_OF_RESOURCES;
      }
      Handle = &Wrapper->File;
    }
    Parameters->StdIn = Handle;
    Status = RedirectTextIn(Handle, Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

VOID RecomputeSystemTableCrc() {
  gST->Hdr.CRC32 = 0;
  UINT32 Crc = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Crc);
  gST->Hdr.CRC32 = Crc;
}

// Whether the system table's consoles are still those saved before the
// line: most lines redirect nothing, and a table that did not change keeps
// its checksum.
BOOLEAN ConsolesAsSaved(const SHELL_REDIRECTION_SAVED *Saved) {
  return gST->ConIn == Saved->ConIn && gST->ConsoleInHandle == Saved->ConsoleInHandle &&
         gST->ConOut == Saved->ConOut && gST->ConsoleOutHandle == Saved->ConsoleOutHandle &&
         gST->StdErr == Saved->StdErr && gST->StandardErrorHandle == Saved->StandardErrorHandle;
}

// The pipe characters of a line from left to right: a '|' that no '^'
// escapes, outside double quotes (a quote never closed protects nothing).
// The line is measured once and walked once however many sides it has: the
// sides of a line are searched in turn, each from just after the pipe
// character before it, and a search from there gives what a search of that
// side alone would give. No caret stands right before a side (the pipe
// character or its 'a' does), the pipe character itself took no escape with
// it, and it stands outside quotes: either every quote before it is closed,
// or one is never closed and no quote follows.
class PipeFinder {
 public:
  explicit PipeFinder(const CHAR16 *Text) : Text(Text), Length(StrLen(Text)), Quote(Text, Length, u'"') {}

  // The first pipe character at or after Start (the line's start or the
  // start of a side after the last one found); NULL when there is none.
  const CHAR16 *From(const CHAR16 *Start) {
    UINTN Walk = (UINTN)(Start - Text);
    while (TRUE) {
      if (Bar == nullptr || Text + Walk > Bar) {
        Bar = ShellFindFirstOf(Text + Walk, u"|", kShellEscape);
        if (*Bar == 0) {
          return nullptr;
        }
      }
      // A bar found from an earlier place is still the first from a
      // closing quote before it: the scan for bars passes that quote (no
      // caret stands before it), so from the character after it on the
      // scan is the same.
      const UINTN Open = Quote.From(Walk);
      if (Open == Length || Text + Open > Bar) {
        return Bar;
      }
      const UINTN Close = Quote.From(Open + 1);
      if (Close == Length) {
        return Bar;
      }
      Walk = Close + 1;
    }
  }

 private:
  const CHAR16 *Text;
  UINTN Length;
  ShellForwardFind Quote;
  const CHAR16 *Bar = nullptr;
};

const CHAR16 *FindPipe(const CHAR16 *Text) { return PipeFinder(Text).From(Text); }

// A pool copy of Count characters of Text, trimmed; NULL when out of
// memory.
CHAR16 *CopyTrimmed(const CHAR16 *Text, UINTN Count) {
  CHAR16 *Copy = (CHAR16 *)AllocateClearedPool((Count + 1) * sizeof(CHAR16));
  if (Copy != nullptr) {
    CopyBytes(Copy, Text, Count * sizeof(CHAR16));
    ShellTrimBlanks(Copy);
  }
  return Copy;
}

// The first word of a pipe side, after expanding the side again, classifies
// as a command. EFI_NOT_FOUND (reported) when it does not.
EFI_STATUS CheckPipeSide(const CHAR16 *Side, UINTN Count) {
  CHAR16 *Copy = CopyTrimmed(Side, Count);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = ShellExpandCommandLine(&Copy);
  if (EFI_ERROR(Status)) {
    if (Copy != nullptr) {
      ReleasePool(Copy);
    }
    return Status;
  }
  PoolPointer<CHAR16> Expanded(Copy);
  UINTN Size = StrSize(Expanded.Get());
  PoolPointer<CHAR16> Word((CHAR16 *)AllocateClearedPool(Size));
  if (!Word) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Walker = Expanded.Get();
  if (EFI_ERROR(ShellNextArgument(&Walker, Word.Get(), Size, TRUE))) {
    Word.Get()[0] = 0;
  }
  if (ShellClassifyCommand(Word.Get()) == CommandKindInvalid) {
    ShellPrintStringIdAt(-1, -1, nullptr, kShellStringNotRecognized, ShellInfoObject.HiiHandle, Word.Get());
    ShellStoreLastError(SHELL_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

}  // namespace

UINTN ShellRunningPipes() {
  UINTN Running = ShellNestingAround.Pipes;
  for (LIST_LINK *Node = SplitList()->ForwardLink; Node != SplitList(); Node = Node->ForwardLink) {
    Running++;
  }
  return Running;
}

SPLIT_LIST *ShellInnermostSplit() {
  LIST_LINK *Head = SplitList();
  if (IsListEmpty(Head)) {
    return nullptr;
  }
  return BASE_CR(GetFirstNode(Head), SPLIT_LIST, Link);
}

CHAR16 *ShellTakeRedirectFileName(CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  // Blanks before the name are skipped, also before a quoted one.
  while (*Text == u' ') {
    Text++;
  }
  CHAR16 *Name;
  if (*Text == u'"') {
    Name = Text + 1;
    CHAR16 *Close = Name;
    while (*Close != 0 && *Close != u'"') {
      Close++;
    }
    *Close = 0;
  } else {
    Name = Text;
    CHAR16 *End = Name;
    while (*End != 0 && *End != u' ') {
      End++;
    }
    *End = 0;
  }
  return *Name == 0 ? nullptr : Name;
}

CHAR16 *ShellTakeRedirectVarName(CHAR16 *Text) {
  if (Text == nullptr) {
    return nullptr;
  }
  while (*Text == u' ') {
    Text++;
  }
  if (*Text == u'%') {
    Text++;
    CHAR16 *Close = Text;
    while (*Close != 0 && *Close != u'%') {
      Close++;
    }
    *Close = 0;
  }
  return ShellTakeRedirectFileName(Text);
}

EFI_STATUS ShellFileIsUcs2(const CHAR16 *Name) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = Shell()->OpenFileByName(Name, &Handle, EFI_FILE_MODE_READ);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT64 Saved = 0;
  Shell()->GetFilePosition(Handle, &Saved);
  Shell()->SetFilePosition(Handle, 0);
  UINT16 Mark = 0;
  UINTN Size = sizeof(Mark);
  Status = Shell()->ReadFile(Handle, &Size, &Mark);
  Shell()->SetFilePosition(Handle, Saved);
  Shell()->CloseFile(Handle);
  return !EFI_ERROR(Status) && Size == sizeof(Mark) && Mark == 0xFEFF ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

EFI_STATUS ShellWriteByteOrderMark(SHELL_FILE_HANDLE Handle) {
  UINT16 Mark = 0xFEFF;
  UINTN Size = sizeof(Mark);
  return Shell()->WriteFile(Handle, &Size, &Mark);
}

EFI_STATUS ShellSetupRedirection(CHAR16 *Line, EFI_SHELL_PARAMETERS_PROTOCOL *Parameters,
                                 SHELL_REDIRECTION_SAVED *Saved) {
  InputIsAscii = FALSE;
  *Saved = {};
  Saved->ConIn = gST->ConIn;
  Saved->ConsoleInHandle = gST->ConsoleInHandle;
  Saved->ConOut = gST->ConOut;
  Saved->ConsoleOutHandle = gST->ConsoleOutHandle;
  Saved->StdErr = gST->StdErr;
  Saved->StandardErrorHandle = gST->StandardErrorHandle;
  Saved->StdIn = Parameters->StdIn;
  Saved->StdOut = Parameters->StdOut;
  Saved->StdErrFile = Parameters->StdErr;

  EFI_STATUS Status = EFI_SUCCESS;
  const UINTN LineSize = StrSize(Line);
  ShellScratchText<kScratchCharacters> Copy(LineSize / sizeof(CHAR16));
  if (!Copy) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    CopyBytes(Copy.Get(), Line, LineSize);
  }

  if (!EFI_ERROR(Status)) {
    // Quoted text only matters where it could hide a token, all of which
    // hold a '<' or a '>'.
    if (*ShellFindFirstOf(Copy.Get(), u"<>", 0) != 0) {
      BlankQuotedText(Copy.Get());
    }
    SPLIT_LIST *Split = ShellInnermostSplit();
    if (Split != nullptr) {
      if (Split->SplitStdIn != nullptr) {
        Parameters->StdIn = Split->SplitStdIn;
      }
      if (Split->SplitStdOut != nullptr) {
        Parameters->StdOut = Split->SplitStdOut;
      }
    }
  }

  REQUEST Request;
  if (!EFI_ERROR(Status)) {
    Status = FindTokens(Copy.Get(), &Request);
    // The names come from the line as written, quotes and all.
    CopyBytes(Copy.Get(), Line, LineSize);
    if (Request.Earliest != kNoPosition) {
      Line[Request.Earliest] = 0;
    }
  }

  if (!EFI_ERROR(Status)) {
    for (UINTN Index = 0; Index < (UINTN)Slot::Count; Index++) {
      if (Request.Position[Index] == kNoPosition) {
        continue;
      }
      CHAR16 *Text = Copy.Get() + Request.Position[Index];
      BOOLEAN Variable = Index == (UINTN)Slot::ErrVar || Index == (UINTN)Slot::OutVar || Index == (UINTN)Slot::InVar;
      Request.Name[Index] = Variable ? ShellTakeRedirectVarName(Text) : ShellTakeRedirectFileName(Text);
      if (Request.Name[Index] == nullptr) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
    }
  }

  if (!EFI_ERROR(Status) && Refused(&Request, Copy.Get())) {
    Parameters->StdIn = Saved->StdIn;
    Parameters->StdOut = Saved->StdOut;
    Parameters->StdErr = Saved->StdErrFile;
    Status = EFI_INVALID_PARAMETER;
  }

  if (!EFI_ERROR(Status)) {
    Status = OpenTargets(&Request, Parameters, Saved);
  }

  if (!EFI_ERROR(Status)) {
    if (!ConsolesAsSaved(Saved)) {
      RecomputeSystemTableCrc();
    }
    if (gST->ConIn == nullptr || gST->ConOut == nullptr || gST->StdErr == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }

  // Only a token given twice is redundant: a target that cannot be found
  // (also EFI_NOT_FOUND) cannot be redirected to.
  if (EFI_ERROR(Status)) {
    ShellPrintStringIdAt(-1, -1, nullptr, Request.Redundant ? kShellStringRedundantRedirect : kShellStringCannotRedirect,
                         ShellInfoObject.HiiHandle);
  }
  return Status;
}

VOID ShellRestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, SHELL_REDIRECTION_SAVED *Saved,
                             SPLIT_LIST *Split) {
  if (Parameters->StdIn != Saved->StdIn) {
    if (Parameters->StdIn != nullptr && (Split == nullptr || Parameters->StdIn != Split->SplitStdIn)) {
      Shell()->CloseFile(Parameters->StdIn);
    }
    Parameters->StdIn = Saved->StdIn;
  }
  if (Parameters->StdOut != Saved->StdOut) {
    if (Parameters->StdOut != nullptr && (Split == nullptr || Parameters->StdOut != Split->SplitStdOut)) {
      Shell()->CloseFile(Parameters->StdOut);
    }
    Parameters->StdOut = Saved->StdOut;
  }
  if (Parameters->StdErr != Saved->StdErrFile) {
    if (Parameters->StdErr != nullptr) {
      Shell()->CloseFile(Parameters->StdErr);
    }
    Parameters->StdErr = Saved->StdErrFile;
  }

  const BOOLEAN TableChanged = !ConsolesAsSaved(Saved);
  // Only the substitutes this set-up installed are removed.
  if (Saved->TextIn != nullptr) {
    ShellTextInRemove(Saved->TextIn);
    Saved->TextIn = nullptr;
  }
  if (gST->ConIn != Saved->ConIn) {
    gST->ConIn = Saved->ConIn;
    gST->ConsoleInHandle = Saved->ConsoleInHandle;
  }
  if (Saved->TextOut != nullptr) {
    ShellTextOutRemove(Saved->TextOut);
    Saved->TextOut = nullptr;
  }
  if (gST->ConOut != Saved->ConOut) {
    gST->ConOut = Saved->ConOut;
    gST->ConsoleOutHandle = Saved->ConsoleOutHandle;
  }
  if (Saved->TextErr != nullptr) {
    ShellTextOutRemove(Saved->TextErr);
    Saved->TextErr = nullptr;
  }
  if (gST->StdErr != Saved->StdErr) {
    gST->StdErr = Saved->StdErr;
    gST->StandardErrorHandle = Saved->StandardErrorHandle;
  }
  if (TableChanged) {
    RecomputeSystemTableCrc();
  }
}

BOOLEAN ShellLineHasPipe(const CHAR16 *Line) { return Line != nullptr && FindPipe(Line) != nullptr; }

EFI_STATUS ShellRunPipedLine(const CHAR16 *Line) {
  // Every side with a pipe after it must name a command; the last side is
  // reported when it runs.
  const CHAR16 *Side = Line;
  PipeFinder Pipes(Line);
  UINTN Running = ShellRunningPipes();
  for (const CHAR16 *Bar = Pipes.From(Side); Bar != nullptr; Bar = Pipes.From(Side)) {
    // Each bar nests the sides after it one level deeper on the stack.
    if (++Running > kShellMaxRunningPipes) {
      ShellPrintStringIdAt(-1, -1, nullptr, kShellStringInvalidPipe, ShellInfoObject.HiiHandle);
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = CheckPipeSide(Side, (UINTN)(Bar - Side));
    if (Status == EFI_NOT_FOUND) {
      ShellPrintStringIdAt(-1, -1, nullptr, kShellStringInvalidPipe, ShellInfoObject.HiiHandle);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Side = Bar + 1;
    if (Side[0] == u'a' && (Side[1] == u' ' || Side[1] == 0)) {
      Side++;
    }
  }
  SPLIT_LIST *Split = ShellInnermostSplit();
  EFI_STATUS Status = ShellRunPipe(Line, Split != nullptr ? Split->SplitStdIn : nullptr,
                                   Split != nullptr ? Split->SplitStdOut : nullptr);
  if (EFI_ERROR(Status)) {
    ShellPrintStringIdAt(-1, -1, nullptr, kShellStringInvalidPipe, ShellInfoObject.HiiHandle);
  }
  return Status;
}

EFI_STATUS ShellRunPipe(const CHAR16 *Line, SHELL_FILE_HANDLE StdIn, SHELL_FILE_HANDLE StdOut) {
  if (Line == nullptr || StdOut != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Bar = FindPipe(Line);
  if (Bar == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Left(CopyTrimmed(Line, (UINTN)(Bar - Line)));
  const CHAR16 *RightText = Bar + 1;
  BOOLEAN Ascii = RightText[0] == u'a' && (RightText[1] == u' ' || RightText[1] == 0);
  if (Ascii) {
    RightText++;
  }
  PoolPointer<CHAR16> Right(CopyTrimmed(RightText, StrLen(RightText)));
  if (!Left || !Right) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Left.Get()[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Right.Get()[0] == 0) {
    return Ascii ? EFI_INVALID_PARAMETER : EFI_OUT_OF_RESOURCES;
  }

  SPLIT_LIST *Split = (SPLIT_LIST *)AllocateClearedPool(sizeof(SPLIT_LIST));
  if (Split == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SHELL_MEMORY_FILE *Pipe = ShellCreateMemoryFile(!Ascii);
  if (Pipe == nullptr) {
    ReleasePool(Split);
    return EFI_OUT_OF_RESOURCES;
  }
  Split->SplitStdIn = StdIn;
  Split->SplitStdOut = &Pipe->File;
  InsertListHead(SplitList(), &Split->Link);

  EFI_STATUS Status = ShellRunCommandLine(Left.Get(), nullptr);

  // The left side's output is the right side's input.
  SHELL_FILE_HANDLE OldStdIn = Split->SplitStdIn;
  Split->SplitStdIn = &Pipe->File;
  Split->SplitStdOut = OldStdIn == StdIn ? nullptr : OldStdIn;
  Shell()->SetFilePosition(&Pipe->File, 0);

  if (!EFI_ERROR(Status)) {
    Status = ShellRunCommandLine(Right.Get(), nullptr);
  }

  ASSERT(ShellInnermostSplit() == Split);
  RemoveListEntry(&Split->Link);
  if (Split->SplitStdOut != nullptr) {
    Shell()->CloseFile(Split->SplitStdOut);
  }
  if (Split->SplitStdIn != nullptr) {
    Shell()->CloseFile(Split->SplitStdIn);
  }
  ReleasePool(Split);
  return Status;
}
