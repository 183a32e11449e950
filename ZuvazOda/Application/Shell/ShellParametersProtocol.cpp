// Cutting a command line into Argc and Argv, and swapping the arguments of
// a parameters instance around one command.
#include "ShellParametersProtocol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "CommandLineExpansion.h"
#include "ShellScratchText.h"

namespace {

// Arguments up to this length are cut out inside the frame, and up to this
// many gathered there before their array is made.
constexpr UINTN kScratchCharacters = 128;
constexpr UINTN kLocalArguments = 16;

BOOLEAN IsBlankOrTab(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// Frees the first Count strings of Items (the array itself stays).
VOID FreeArgumentStrings(CHAR16 **Items, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Items[Index] != nullptr) {
      ReleasePool(Items[Index]);
    }
  }
}

// Removes the carets (keeping the character after each) and, when
// StripQuotes, the double quotes of Argument in place.
VOID CleanArgument(CHAR16 *Argument, BOOLEAN StripQuotes) {
  CHAR16 *Out = Argument;
  for (CHAR16 *In = Argument; *In != 0; In++) {
    if (*In == kShellEscape) {
      // The escaped character is kept as it is; a caret at the very end has
      // none and simply goes.
      if (In[1] == 0) {
        break;
      }
      In++;
      *Out++ = *In;
      continue;
    }
    if (*In == u'"' && StripQuotes) {
      continue;
    }
    *Out++ = *In;
  }
  *Out = 0;
}

}  // namespace

EFI_STATUS ShellNextArgument(CHAR16 **Walker, CHAR16 *Argument, UINTN Size, BOOLEAN StripQuotes) {
  if (Walker == nullptr || *Walker == nullptr || Argument == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Start = *Walker;
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == 0) {
    *Walker = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *End = Start;
  while (TRUE) {
    End = ShellFindFirstOf(End, u" \"", kShellEscape);
    if (*End != u'"') {
      break;
    }
    CHAR16 *Closing = ShellFindFirstOf(End + 1, u"\"", kShellEscape);
    if (*Closing == 0) {
      *Walker = nullptr;
      return EFI_NOT_FOUND;
    }
    End = Closing + 1;
  }
  UINTN Length = (UINTN)(End - Start);
  *Walker = End;
  if (Size / sizeof(CHAR16) <= Length) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyBytes(Argument, Start, Length * sizeof(CHAR16));
  Argument[Length] = 0;
  CleanArgument(Argument, StripQuotes);
  return EFI_SUCCESS;
}

VOID ShellFreeArguments(CHAR16 **Argv, UINTN Argc) {
  if (Argv == nullptr) {
    return;
  }
  FreeArgumentStrings(Argv, Argc);
  ReleasePool(Argv);
}

EFI_STATUS ShellSplitArguments(const CHAR16 *CmdLine, BOOLEAN StripQuotes, CHAR16 ***Argv, UINTN *Argc) {
  if (Argv == nullptr || Argc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Argc = 0;
  *Argv = nullptr;
  if (CmdLine == nullptr || CmdLine[0] == 0) {
    return EFI_SUCCESS;
  }
  UINTN Size = StrSize(CmdLine);
  UINTN Characters = Size / sizeof(CHAR16);
  // The dispatch hands over lines it trimmed already: those are walked as
  // they are, and only a line with a blank or tab at either end is copied
  // to be trimmed.
  const CHAR16 *Text = CmdLine;
  PoolPointer<CHAR16> Copy;
  if (IsBlankOrTab(CmdLine[0]) || IsBlankOrTab(CmdLine[Characters - 2])) {
    Copy.Reset((CHAR16 *)AllocatePoolCopy(Size, CmdLine));
    if (!Copy) {
      return EFI_OUT_OF_RESOURCES;
    }
    ShellTrimBlanks(Copy.Get());
    Text = Copy.Get();
  }
  ShellScratchText<kScratchCharacters> Argument(Characters);
  if (!Argument) {
    return EFI_OUT_OF_RESOURCES;
  }

  // One walk takes the arguments up to the end or to the first that cannot
  // be taken (an unclosed quote); the array is made once their number is
  // known, with one more entry than arguments so that it always ends in
  // NULL.
  CHAR16 *Local[kLocalArguments];
  CHAR16 **Items = Local;
  UINTN Capacity = kLocalArguments;
  PoolPointer<CHAR16 *> Grown;
  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (CHAR16 *Walker = const_cast<CHAR16 *>(Text); Walker != nullptr && *Walker != 0;) {
    if (EFI_ERROR(ShellNextArgument(&Walker, Argument.Get(), Size, StripQuotes))) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    if (Count == Capacity) {
      auto *Larger = (CHAR16 **)AllocateBootPool(2 * Capacity * sizeof(CHAR16 *));
      if (Larger == nullptr) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      CopyBytes(Larger, Items, Count * sizeof(CHAR16 *));
      Grown.Reset(Larger);
      Items = Larger;
      Capacity *= 2;
    }
    CHAR16 *Item = (CHAR16 *)AllocatePoolCopy(StrSize(Argument.Get()), Argument.Get());
    if (Item == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Items[Count++] = Item;
  }
  CHAR16 **Vector = (CHAR16 **)AllocateClearedPool((Count + 1) * sizeof(CHAR16 *));
  if (Vector == nullptr) {
    FreeArgumentStrings(Items, Count);
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Vector, Items, Count * sizeof(CHAR16 *));
  *Argv = Vector;
  *Argc = Count;
  return Status;
}

EFI_STATUS ShellRestoreArguments(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, CHAR16 ***OldArgv, UINTN *OldArgc) {
  if (Parameters == nullptr || OldArgv == nullptr || OldArgc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ShellFreeArguments(Parameters->Argv, Parameters->Argc);
  Parameters->Argv = *OldArgv;
  Parameters->Argc = *OldArgc;
  *OldArgv = nullptr;
  *OldArgc = 0;
  return EFI_SUCCESS;
}
