// help: the list of commands with their NAME lines, the manual pages (or
// some of their sections) of the commands a name or pattern selects, and
// the table of the command line's special characters.
#include "Help.h"

#include "UefiShellLevel3CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ShellDynamicCommand.h>

namespace {

// Turns the command line into a name pattern and a list of manual sections, then prints the
// matching pages. HelpCommand builds one sorted list of built-in and dynamic command names, walks
// it, and asks HelpShowOneCommand for each name that the pattern or its alias selects, turning to
// the dynamic commands when that fails. If nothing was found, the pattern itself is tried as a
// page name. The name "special" prints the character table instead. Matching and sorting both use
// mCollation, which must be set up before either runs.
constexpr SHELL_OPTION_ROW kHelpOptions[] = {
    {u"-usage", OptFlag},
    {u"-section", OptRestOfLine},
    {u"-verbose", OptFlag},
    {u"-v", OptFlag},
    {nullptr, OptEnd},
};

constexpr const CHAR16 *kListSections = u"NAME";
constexpr const CHAR16 *kUsageSections = u"NAME,SYNOPSIS";
constexpr const CHAR16 *kDefaultSections = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";

BOOLEAN Matches(const CHAR16 *Name, const CHAR16 *Pattern) {
  // MetaiMatch ignores case and understands wildcards, so "LS" and "l*" both select ls. The casts
  // are there because the protocol takes non-const strings.
  return mCollation->MetaiMatch(mCollation, const_cast<CHAR16 *>(Name), const_cast<CHAR16 *>(Pattern));
}

// TRUE when Name is selected by Pattern, or by the command that Pattern is
// an alias of.
BOOLEAN Selected(const CHAR16 *Name, const CHAR16 *Pattern) {
  if (Matches(Name, Pattern)) {
    return TRUE;
  }
  // The pattern is looked up as an alias only after the direct match fails.
  const CHAR16 *Command = mShellProtocol != nullptr ? mShellProtocol->GetAlias(Pattern, nullptr) : nullptr;
  return Command != nullptr && Matches(Name, Command);
}

// Prints the no-help or the incorrect-format message for Name.
VOID ReportNoHelp(EFI_STATUS Status, const CHAR16 *Name) {
  LEVEL3_PRINT(Status == EFI_DEVICE_ERROR ? STRING_TOKEN(STR_HELP_INV) : STRING_TOKEN(STR_HELP_NF), Name);
}

// After the page of Name failed, the dynamic commands are asked for it.
// TRUE when one of them showed help.
BOOLEAN ShowDynamicHelp(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN ListMode) {
  PoolPointer<EFI_HANDLE> Handles(CollectHandlesByProtocol(&gEfiShellDynamicCommandProtocolGuid));
  if (!Handles) {
    LEVEL3_PRINT(STRING_TOKEN(STR_HELP_NF), Name);
    return FALSE;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  BOOLEAN Shown = FALSE;
  // The handle array ends with a null entry, not with a count.
  for (EFI_HANDLE *Handle = Handles.Get(); *Handle != nullptr; Handle++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = nullptr;
    Status = gBS->HandleProtocol(*Handle, const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid),
                                 (VOID **)&Dynamic);
    if (EFI_ERROR(Status)) {
      continue;
    }
    if (ShellBreakRequested()) {
      break;
    }
    const CHAR16 *Command = mShellProtocol != nullptr ? mShellProtocol->GetAlias(Name, nullptr) : nullptr;
    if (Matches(Dynamic->CommandName, Name) || (Command != nullptr && Matches(Dynamic->CommandName, Command))) {
      // The page is asked for under the command's registered name, since Name may be an alias or
      // differ in case.
      Status = HelpShowOneCommand(Dynamic->CommandName, Sections, ListMode);
      if (EFI_ERROR(Status)) {
        ReportNoHelp(Status, Dynamic->CommandName);
      } else {
        Shown = TRUE;
      }
    }
  }
  if (Shown || !EFI_ERROR(Status)) {
    return TRUE;
  }
  ReportNoHelp(Status, Name);
  return FALSE;
}

// The sorted list of every registered and dynamic command's name.
VOID BuildNameList(CHAR16 **List, UINTN *Size) {
  for (LIST_LINK *Node = GetFirstNode(&mBuiltinCommands); !IsListEnd(&mBuiltinCommands, Node);
       Node = GetNodeAfter(&mBuiltinCommands, Node)) {
    // The link is embedded in the entry, so BASE_CR steps back from it to the entry that holds the
    // name.
    HelpListInsertName(List, Size, BASE_CR(Node, SHELL_COMMAND_ENTRY, Link)->CommandString);
  }
  PoolPointer<EFI_HANDLE> Handles(CollectHandlesByProtocol(&gEfiShellDynamicCommandProtocolGuid));
  // Without dynamic commands the list keeps the built-in names already inserted.
  if (!Handles) {
    return;
  }
  for (EFI_HANDLE *Handle = Handles.Get(); *Handle != nullptr; Handle++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(*Handle, const_cast<EFI_GUID *>(&gEfiShellDynamicCommandProtocolGuid),
                                      (VOID **)&Dynamic))) {
      break;
    }
    HelpListInsertName(List, Size, Dynamic->CommandName);
  }
}

// The special-character table.
VOID ShowSpecialCharacters() {
  LEVEL3_PRINT(STRING_TOKEN(STR_HELP_SC_HEADER));
  PoolPointer<CHAR16> Table(FetchHiiString(gShellLevel3HiiHandle, STRING_TOKEN(STR_HELP_SC_DATA), nullptr));
  if (Table) {
    ShellPrintFormatAt(-1, -1, u"%s", Table.Get());
  }
}

}  // namespace

// Keeps the list as one packed buffer: it is grown by the new name's size, the insertion point is
// found by walking the names, and the tail is moved up to open a gap. Size and offsets count
// bytes, not characters. A list starts as a null pointer with size 0.
VOID HelpListInsertName(CHAR16 **List, UINTN *Size, const CHAR16 *Name) {
  if (Name == nullptr || Name[0] == 0) {
    return;
  }
  UINTN NameSize = StrSize(Name);
  // *List is not written until the growth succeeds. On failure the caller goes on using the old
  // buffer, so ResizePool must leave that intact.
  CHAR16 *Grown = (CHAR16 *)ResizePool(*Size, *Size + NameSize, *List);
  if (Grown == nullptr) {
    return;
  }
  // The new name goes before the first name that collates greater.
  UINTN Offset = 0;
  while (Offset < *Size) {
    CHAR16 *Present = (CHAR16 *)((UINT8 *)Grown + Offset);
    if (Present[0] == 0) {
      break;
    }
    // The test is for greater, not for greater or equal, so a new name goes behind the names equal
    // to it.
    if (mCollation->StriColl(mCollation, Present, const_cast<CHAR16 *>(Name)) > 0) {
      break;
    }
    Offset += StrSize(Present);
  }
  UINT8 *At = (UINT8 *)Grown + Offset;
  // The tail moves before the name is written, or it would be overwritten. Inserting "help" (10
  // bytes) into "cd", "ls" (12 bytes) stops at offset 6; the 6 bytes of "ls" move to offset 16,
  // and the size becomes 22.
  CopyBytes(At + NameSize, At, *Size - Offset);
  CopyBytes(At, Name, NameSize);
  *List = Grown;
  *Size += NameSize;
}

EFI_STATUS HelpShowOneCommand(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN ListMode) {
  if (mShellProtocol == nullptr) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Text = nullptr;
  EFI_STATUS Status = mShellProtocol->GetHelpText(Name, Sections, &Text);
  if (EFI_ERROR(Status)) {
    // A failing call may still have handed back a buffer, which is freed here.
    if (Text != nullptr) {
      ReleasePool(Text);
    }
    return Status;
  }
  PoolPointer<CHAR16> Help(Text);
  if (!Help || Help.Get()[0] == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN Length = StrLen(Help.Get());
  // The length test stops the loop when the text is nothing but blanks and line ends.
  while (Length > 0 &&
         (Help.Get()[Length - 1] == u'\r' || Help.Get()[Length - 1] == u'\n' || Help.Get()[Length - 1] == u' ')) {
    Help.Get()[--Length] = 0;
  }
  if (ListMode) {
    // The name is padded to 14 characters so that the dashes line up; a longer name is printed
    // whole and pushes its dash to the right.
    ShellPrintFormatAt(-1, -1, u"%H%-14s%N- %s\r\n", Name, Help.Get());
  } else {
    ShellPrintFormatAt(-1, -1, u"%N%s\r\n", Help.Get());
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI HelpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  // Checked at run time as well, since the assertions above vanish in builds that disable them and
  // everything below calls through this pointer.
  if (mCollation == nullptr) {
    return SHELL_SUCCESS;
  }

  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ShellParseCommandOptions(kHelpOptions, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    // This status comes with the option that could not be parsed, and Problem then has to be freed
    // here.
    if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
      LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PROBLEM), u"help", Problem);
      ReleasePool(Problem);
      return SHELL_INVALID_PARAMETER;
    }
    ASSERT(FALSE);
    if (Problem != nullptr) {
      ReleasePool(Problem);
    }
    return SHELL_SUCCESS;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }

  SHELL_STATUS Result = SHELL_SUCCESS;
  PoolPointer<CHAR16> CommandToGetHelpOn;
  PoolPointer<CHAR16> SectionToGetHelpOn;
  PoolPointer<CHAR16> SortedList;
  UINTN SortedSize = 0;

  BOOLEAN Usage = ShellHasOption(Package, u"-usage");
  BOOLEAN HasSection = ShellHasOption(Package, u"-section");
  BOOLEAN Verbose = ShellHasOption(Package, u"-verbose") || ShellHasOption(Package, u"-v");
  const CHAR16 *Given = ShellGetPositional(Package, 1);

  // The copies outlive the option package, which is freed before the command name is compared for
  // the last time.
  auto Copy = [](const CHAR16 *Text) -> CHAR16 * {
    return Text == nullptr ? nullptr : (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text);
  };

  // Only all three together are refused. With two of them, -section goes before -usage, and -usage
  // before -verbose.
  if (Usage && HasSection && Verbose) {
    LEVEL3_PRINT(STRING_TOKEN(STR_HELP_PARAM_CONFLICT), u"help");
    Result = SHELL_INVALID_PARAMETER;
  } else if (ShellGetPositional(Package, 2) != nullptr) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"help");
    Result = SHELL_INVALID_PARAMETER;
  } else {
    BOOLEAN ListMode = FALSE;
    // Plain "help" becomes a search for "*" with the NAME section only, printed one line per
    // command. "help -?" without a name shows the page of help itself.
    if (Given == nullptr && !ShellHasOption(Package, u"-?")) {
      CommandToGetHelpOn.Reset(Copy(u"*"));
      SectionToGetHelpOn.Reset(Copy(kListSections));
      ListMode = TRUE;
    } else {
      CommandToGetHelpOn.Reset(Copy(Given != nullptr ? Given : u"help"));
      if (HasSection) {
        const CHAR16 *Section = ShellGetOptionValue(Package, u"-section");
        SectionToGetHelpOn.Reset(Copy(Section != nullptr ? Section : u""));
      } else if (Usage) {
        SectionToGetHelpOn.Reset(Copy(kUsageSections));
      } else if (!Verbose) {
        // With -verbose the sections stay null, which asks for the whole page.
        SectionToGetHelpOn.Reset(Copy(kDefaultSections));
      }
    }
    const CHAR16 *Command = CommandToGetHelpOn.Get();
    const CHAR16 *Sections = SectionToGetHelpOn.Get();

    if (Command == nullptr) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (mCollation->StriColl(mCollation, const_cast<CHAR16 *>(Command), const_cast<CHAR16 *>(u"special")) == 0) {
      ShowSpecialCharacters();
    } else {
      CHAR16 *List = nullptr;
      BuildNameList(&List, &SortedSize);
      // The list is built through a raw pointer because each insertion may move the buffer; only
      // the final one is handed over for release.
      SortedList.Reset(List);
      BOOLEAN Found = FALSE;
      UINTN Offset = 0;
      while (SortedList && Offset < SortedSize && !ShellBreakRequested()) {
        const CHAR16 *Name = (const CHAR16 *)((UINT8 *)SortedList.Get() + Offset);
        if (Name[0] == 0) {
          break;
        }
        // The offset moves on before the match test, so the continue below cannot visit the same
        // name twice.
        Offset += StrSize(Name);
        if (!Selected(Name, Command)) {
          continue;
        }
        if (!EFI_ERROR(HelpShowOneCommand(Name, Sections, ListMode))) {
          Found = TRUE;
        } else if (ShowDynamicHelp(Name, Sections, ListMode)) {
          Found = TRUE;
        }
      }
      if (!Found) {
        // A name that no command has, such as an application with a ".man"
        // file of its own.
        Status = HelpShowOneCommand(Command, Sections, FALSE);
        if (EFI_ERROR(Status)) {
          ReportNoHelp(Status, Command);
          Result = SHELL_NOT_FOUND;
        }
      }
    }
  }

  ShellFreeOptionPackage(Package);
  // The closing hint follows both "help" and "help *", since both search for the same pattern.
  if (CommandToGetHelpOn && StrCompare(CommandToGetHelpOn.Get(), u"*") == 0) {
    LEVEL3_PRINT(STRING_TOKEN(STR_HELP_COMMAND));
  }
  return Result;
}
