// alias: lists, shows, creates and deletes aliases.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Lists, shows, creates or deletes aliases through the shell protocol's GetAlias and SetAlias,
// keeping no alias data of its own between runs. AliasCommand picks the action from the argument
// count, which includes the command's own name, and from -d. Listing and showing share one line
// printer, while deleting and creating share one error report that turns the protocol's status
// into the command's result.
constexpr SHELL_OPTION_ROW kAliasOptions[] = {{u"-v", OptFlag}, {u"-d", OptFlag}, {nullptr, OptEnd}};

// Prints one alias line; a start-up alias never shows as volatile.
VOID PrintAlias(CONST CHAR16 *Name, CONST CHAR16 *Command, BOOLEAN Volatile) {
  CHAR16 Mark = (Volatile && !ShellCommandOnAliasTable(Name)) ? u'*' : u' ';
  LEVEL3_PRINT(STRING_TOKEN(STR_ALIAS_OUTPUT), Mark, Name, Command);
}

// Prints every alias the store holds.
VOID ListAliases() {
  CONST CHAR16 *Names = mShellProtocol->GetAlias(nullptr, nullptr);
  if (Names == nullptr) {
    return;
  }
  // GetAlias gives the names as one string with semicolons between them. The loop below writes
  // terminators into it, so it works on a copy.
  PoolPointer<CHAR16> List(static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Names), Names)));
  if (!List) {
    return;
  }
  CHAR16 *Name = List.Get();
  while (*Name != 0) {
    CHAR16 *End = Name;
    while (*End != 0 && *End != u';') {
      End++;
    }
    // Must be read before the terminator overwrites the separator. For "a;b" the first pass stops
    // at index 1 with More true, and the next pass starts at b.
    bool More = *End == u';';
    *End = 0;
    // Two separators in a row give an empty name, which is skipped.
    if (*Name != 0) {
      BOOLEAN Volatile = FALSE;
      CONST CHAR16 *Command = mShellProtocol->GetAlias(Name, &Volatile);
      if (Command != nullptr) {
        PrintAlias(Name, Command, Volatile);
      }
    }
    if (!More) {
      break;
    }
    Name = End + 1;
  }
}

// Reports a failed SetAlias (deleting Name, or creating when Name is NULL);
// the command's result.
SHELL_STATUS ReportSetAlias(EFI_STATUS Status, CONST CHAR16 *Name) {
  if (Status == EFI_ACCESS_DENIED) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_ACCESS_DENIED), u"alias");
    return SHELL_ACCESS_DENIED;
  }
  // Only a deletion passes Name, so a not-found status from creating an alias falls through to the
  // general message.
  if (Status == EFI_NOT_FOUND && Name != nullptr) {
    LEVEL3_PRINT(STRING_TOKEN(STR_ALIAS_NOT_FOUND), u"alias", Name);
    return SHELL_NOT_FOUND;
  }
  LEVEL3_PRINT(STRING_TOKEN(STR_GEN_ERR_UK), u"alias", Status);
  return SHELL_DEVICE_ERROR;
}

}  // namespace

SHELL_STATUS EFIAPI AliasCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kAliasOptions, u"alias", TRUE, FALSE, &Done);
  if (Done) {
    return Result;
  }
  if (mShellProtocol == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  CONST CHAR16 *Name = Options.Positional(1);
  CONST CHAR16 *CommandText = Options.Positional(2);
  PoolPointer<CHAR16> Command;
  if (CommandText != nullptr) {
    Command.Reset(static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(CommandText), CommandText)));
    if (!Command) {
      return SHELL_OUT_OF_RESOURCES;
    }
    UINTN Length = StrLen(Command.Get());
    // The minimum of two keeps a lone quote from counting as both the opening and the closing one.
    if (Length >= 2 && Command.Get()[0] == u'"' && Command.Get()[Length - 1] == u'"') {
      Command.Get()[Length - 1] = 0;
      // For "ls" in quotes Length is 4: the last quote becomes a terminator, then four characters
      // move down by one, bringing that terminator along. Source and destination overlap.
      CopyBytes(Command.Get(), Command.Get() + 1, Length * sizeof(CHAR16));
    }
  }
  UINTN Count = Options.Count();
  if (Count == 1) {
    ListAliases();
    return SHELL_SUCCESS;
  }
  if (Options.Has(u"-d")) {
    EFI_STATUS Status = mShellProtocol->SetAlias(Name, nullptr, TRUE, FALSE);
    return EFI_ERROR(Status) ? ReportSetAlias(Status, Name) : SHELL_SUCCESS;
  }
  if (Count == 3) {
    // Replace is FALSE, so an existing alias is kept and the protocol answers with
    // EFI_ACCESS_DENIED.
    EFI_STATUS Status = mShellProtocol->SetAlias(Command.Get(), Name, FALSE, Options.Has(u"-v"));
    return EFI_ERROR(Status) ? ReportSetAlias(Status, nullptr) : SHELL_SUCCESS;
  }
  if (Count == 2) {
    BOOLEAN Volatile = FALSE;
    CONST CHAR16 *Value = mShellProtocol->GetAlias(Name, &Volatile);
    if (Value == nullptr) {
      LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"alias", Name);
      return SHELL_INVALID_PARAMETER;
    }
    PrintAlias(Name, Value, Volatile);
    return SHELL_SUCCESS;
  }
  LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"alias");
  return SHELL_INVALID_PARAMETER;
}
