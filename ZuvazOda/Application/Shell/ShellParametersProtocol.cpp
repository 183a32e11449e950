// Cutting a command line into Argc and Argv, and swapping the arguments of
// a parameters instance around one command.
#include "ShellParametersProtocol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include "CommandLineExpansion.h"

namespace {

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
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Argv[Index] != nullptr) {
      ReleasePool(Argv[Index]);
    }
  }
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
  PoolPointer<CHAR16> Copy((CHAR16 *)AllocatePoolCopy(Size, CmdLine));
  PoolPointer<CHAR16> Argument((CHAR16 *)AllocateClearedPool(Size));
  if (!Copy || !Argument) {
    return EFI_OUT_OF_RESOURCES;
  }
  ShellTrimBlanks(Copy.Get());

  // First pass: count what can be taken.
  UINTN Count = 0;
  for (CHAR16 *Walker = Copy.Get(); Walker != nullptr && *Walker != 0;) {
    if (EFI_ERROR (ShellNextArgument(&Walker, Argument.Get(), Size, TRUE))) {
      break;
    }
    Count++;
  }

  // One more entry than arguments, so that the array always ends in NULL.
  CHAR16 **Vector = (CHAR16 **)AllocateClearedPool((Count + 1) * sizeof(CHAR16 *));
  if (Vector == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Argv = Vector;

  // Second pass: fill, never beyond the slots counted.
  for (CHAR16 *Walker = Copy.Get(); Walker != nullptr && *Walker != 0;) {
    ZeroBytes(Argument.Get(), Size);
    if (EFI_ERROR (ShellNextArgument(&Walker, Argument.Get(), Size, StripQuotes)) || *Argc == Count) {
      return EFI_INVALID_PARAMETER;
    }
    CHAR16 *Item = (CHAR16 *)AllocatePoolCopy(StrSize(Argument.Get()), Argument.Get());
    if (Item == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Vector[*Argc] = Item;
    (*Argc)++;
  }
  return EFI_SUCCESS;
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
