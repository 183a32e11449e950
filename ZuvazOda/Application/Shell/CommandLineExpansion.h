// The command line before it is split: trimming, comments, the scans that
// honour the '^' escape, and the expansion of aliases, variables and help
// requests.
#pragma once

#include <Uefi.h>

// The command-line escape character.
inline constexpr CHAR16 kShellEscape = u'^';

// Removes blanks and tabs at both ends of Text in place (the leading ones
// by moving the text left). EFI_SUCCESS; EFI_INVALID_PARAMETER for NULL.
EFI_STATUS ShellTrimBlanks(CHAR16 *Text);

// Cuts Text at its first '#' that no '^' escapes; an escaped "^#" stays as
// it is. Nothing happens for NULL.
VOID ShellStripComment(CHAR16 *Text);

// The first character of Text that is in CharList, scanning from the left
// and stepping over Escape together with the character after it. The
// position of Text's terminator when there is none (never NULL; NULL only
// for a NULL Text).
CHAR16 *ShellFindFirstOf(const CHAR16 *Text, const CHAR16 *CharList, CHAR16 Escape);

// The first occurrence of Find in Text. With CheckEscape, an occurrence
// right after a '^' (other than at Text's first character) is passed over.
// NULL when Text or Find is NULL, Find is empty, or nothing is found.
CHAR16 *ShellFindNextUnescaped(const CHAR16 *Text, const CHAR16 *Find, BOOLEAN CheckEscape);

// Finds, in a text of known length, the next Char that no '^' stands right
// before, for searches whose starting places never move back: a search from
// a place at or before the last one found gives that one again without a
// walk, so all the searches together walk the text once. Unlike
// ShellFindNextUnescaped, the character at the start is no exception to the
// escape: the callers start at the text's beginning or after a character
// that is not a caret, where the two agree. From(Start) is the index found,
// or the length when there is none.
class ShellForwardFind {
 public:
  ShellForwardFind(const CHAR16 *Text, UINTN Length, CHAR16 Char) : Text(Text), Length(Length), Char(Char) {}

  UINTN From(UINTN Start) {
    if (Walked && Start <= Found) {
      return Found;
    }
    for (Found = Start; Found < Length; Found++) {
      if (Text[Found] == Char && (Found == 0 || Text[Found - 1] != kShellEscape)) {
        break;
      }
    }
    Walked = TRUE;
    return Found;
  }

 private:
  const CHAR16 *Text;
  UINTN Length;
  CHAR16 Char;
  UINTN Found = 0;
  BOOLEAN Walked = FALSE;
};

// Whether Text's first Length characters form a variable name that an
// unreplaced %name% reference may be removed for: letters, digits and '_',
// at least one, not beginning with a digit.
BOOLEAN ShellIsRemovableName(const CHAR16 *Text, UINTN Length);

// Removes every %name% pair of Line (in place) that is still there after
// the substitutions, unless a double quote stands between its signs.
VOID ShellRemoveUnreplacedReferences(CHAR16 *Line);

// The environment's references of the pool string *Line replaced from the
// entry First of List on, the way a line of many '%' signs has them replaced
// (Planned: planned over a table of the names, which gives way to trying
// every name where it must) or by trying every name in the list's order, as
// the Shell always did. The two give the same line; a fuzz target checks it.
// FALSE when out of memory.
BOOLEAN ShellReplaceReferencesFrom(CHAR16 **Line, LIST_LINK *List, LIST_LINK *First, BOOLEAN Planned);

// Expands the pool string *CmdLine: the alias of its first word, the
// environment and for-loop variables, unreplaced references removed, "^%"
// turned into "%", and a "-?" argument turned into a help request. On
// success *CmdLine is the expanded pool string (changed in place, or a new
// string with the old one freed); on EFI_OUT_OF_RESOURCES it is freed and
// NULL. EFI_INVALID_PARAMETER when CmdLine or *CmdLine is NULL.
EFI_STATUS ShellExpandCommandLine(CHAR16 **CmdLine);
