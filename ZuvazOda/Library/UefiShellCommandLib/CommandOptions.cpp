// The opening every built-in command shares: binding, parsing its
// arguments and reporting an unknown flag.
#include <Library/ShellCommandOptions.h>

#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>

// NeedCollation is for commands that compare words through mCollation, which stays NULL until it
// has been located.
VOID ShellCommandBind(BOOLEAN NeedCollation) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  if (NeedCollation) {
    Status = ShellCommandLibEnsureCollation();
    ASSERT_EFI_ERROR(Status);
  }
}

// Sorts a parse into three outcomes: Parsed leaves a package, Reported means the user has seen a
// message about a bad word, and Failed covers the rest. Status, when given, receives the parser's
// own status.
ShellCommandOptions::Parsing ShellCommandOptions::ParseInto(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command,
                                                            EFI_HII_HANDLE Hii, EFI_STRING_ID ProblemId,
                                                            BOOLEAN AllowNumbers, SHELL_OPTION_PACKAGE **Package,
                                                            EFI_STATUS *Status) {
  CHAR16 *Problem = nullptr;
  EFI_STATUS Parsed = ShellParseCommandOptions(Table, Package, &Problem, TRUE, AllowNumbers);
  if (Status != nullptr) {
    *Status = Parsed;
  }
  Parsing Result = Parsing::Parsed;
  // Success without a package counts as a failure too, so Parsed guarantees one.
  if (EFI_ERROR(Parsed) || *Package == nullptr) {
    // The pointer is cleared after freeing so that its owner does not free the package again.
    if (*Package != nullptr) {
      ShellFreeOptionPackage(*Package);
      *Package = nullptr;
    }
    Result = Parsing::Failed;
    if (Parsed == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
      ShellPrintStringIdAt(-1, -1, nullptr, ProblemId, Hii, Command, Problem);
      Result = Parsing::Reported;
    }
  }
  // Freed only after the message above has used it.
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  return Result;
}

ShellCommandOptions::Parsing ShellCommandOptions::Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command,
                                                        EFI_HII_HANDLE Hii, EFI_STRING_ID ProblemId,
                                                        BOOLEAN AllowNumbers, EFI_STATUS *Status) {
  // Drops the package of an earlier parse, so the object can be used again.
  Free();
  return ParseInto(Table, Command, Hii, ProblemId, AllowNumbers, &Package_, Status);
}

// *Done tells the command whether to return the status given here at once; it is false only when
// the options are ready to use.
SHELL_STATUS ShellCommandOptions::Open(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, EFI_HII_HANDLE Hii,
                                       EFI_STRING_ID ProblemId, BOOLEAN AllowNumbers, bool *Done) {
  *Done = true;
  switch (Parse(Table, Command, Hii, ProblemId, AllowNumbers)) {
    case Parsing::Parsed:
      *Done = false;
      return SHELL_SUCCESS;
    case Parsing::Reported:
      return SHELL_INVALID_PARAMETER;
    case Parsing::Failed:
      break;
  }
  ASSERT(FALSE);
  return SHELL_SUCCESS;
}
