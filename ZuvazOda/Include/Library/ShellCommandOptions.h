// The opening that every built-in command shares: binding the shell
// library, parsing the arguments into an option package that is freed when
// it goes out of scope, and reporting an unknown flag in the command
// library's own words.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Library/ShellLib.h>
#include <Uefi/UefiHii.h>

// Binds the shell library to the running image and, with NeedCollation,
// locates the collation protocol: what a command does before anything else.
VOID ShellCommandBind(BOOLEAN NeedCollation = TRUE);

// The option package of one command.
class ShellCommandOptions {
 public:
  // What parsing found.
  enum class Parsing {
    Parsed,    // the package holds the arguments
    Reported,  // an unknown flag, already reported
    Failed,    // any other failure of the parser; the package is empty
  };

  ShellCommandOptions() = default;
  ShellCommandOptions(const ShellCommandOptions &) = delete;
  ShellCommandOptions &operator=(const ShellCommandOptions &) = delete;
  ~ShellCommandOptions() { Free(); }

  // Parses the arguments against Table, with page break (with AllowNumbers
  // a negative number is a value, not a flag). An unknown flag is printed
  // as ProblemId of Hii, with Command and the flag. The parser's status goes
  // to *Status when it is given.
  Parsing Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, EFI_HII_HANDLE Hii, EFI_STRING_ID ProblemId,
                BOOLEAN AllowNumbers = FALSE, EFI_STATUS *Status = nullptr);
  // The same into a package the caller owns.
  static Parsing ParseInto(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, EFI_HII_HANDLE Hii,
                           EFI_STRING_ID ProblemId, BOOLEAN AllowNumbers, SHELL_OPTION_PACKAGE **Package,
                           EFI_STATUS *Status = nullptr);
  // Parse for commands that end at once on a failure: SHELL_SUCCESS with
  // *Done clear when parsed; otherwise *Done set and the command's result:
  // SHELL_INVALID_PARAMETER after the unknown-flag message, SHELL_SUCCESS
  // after an internal failure of the parser.
  SHELL_STATUS Open(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, EFI_HII_HANDLE Hii,
                    EFI_STRING_ID ProblemId, BOOLEAN AllowNumbers, bool *Done);

  void Free() {
    if (Package_ != nullptr) {
      ShellFreeOptionPackage(Package_);
      Package_ = nullptr;
    }
  }
  bool Parsed() const { return Package_ != nullptr; }
  SHELL_OPTION_PACKAGE *Get() const { return Package_; }
  BOOLEAN Has(CONST CHAR16 *Name) const { return ShellHasOption(Package_, Name); }
  CONST CHAR16 *Value(CONST CHAR16 *Name) const { return ShellGetOptionValue(Package_, Name); }
  CONST CHAR16 *Positional(UINTN Index) const { return ShellGetPositional(Package_, Index); }
  // The positional count, the command word included.
  UINTN Count() const { return ShellCountPositionals(Package_); }

 private:
  SHELL_OPTION_PACKAGE *Package_ = nullptr;
};
