// The command line before it is split: trimming, comments, the scans that
// honour the '^' escape, and the expansion of aliases, variables and help
// requests.
#include "CommandLineExpansion.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>

#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellScratchText.h"

namespace {

// Words and references up to this length are built inside the frame.
constexpr UINTN kScratchCharacters = 64;

BOOLEAN IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// Whether Text holds at least two '%' signs: fewer can make no %name%.
BOOLEAN HoldsTwoPercents(const CHAR16 *Text) {
  UINTN Signs = 0;
  for (; *Text != 0 && Signs < 2; Text++) {
    Signs += *Text == u'%' ? 1 : 0;
  }
  return Signs == 2;
}

BOOLEAN InList(CHAR16 Char, const CHAR16 *CharList) {
  for (; *CharList != 0; CharList++) {
    if (*CharList == Char) {
      return TRUE;
    }
  }
  return FALSE;
}

// Whether Find begins at Text (Length characters of it, Text being long
// enough or ending earlier).
BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Find, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] != Find[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// The places where Find replaces: left to right, not overlapping, and with
// SkipPreCaret not right after a '^'. Calls Visit(Index) for each; returns
// how many there are.
template <typename Visitor>
UINTN WalkOccurrences(const CHAR16 *Source, UINTN SourceLength, const CHAR16 *Find, UINTN FindLength,
                      BOOLEAN SkipPreCaret, Visitor Visit) {
  UINTN Count = 0;
  UINTN Index = 0;
  while (Index < SourceLength) {
    if (SourceLength - Index >= FindLength && StartsWith(Source + Index, Find, FindLength) &&
        (!SkipPreCaret || Index == 0 || Source[Index - 1] != kShellEscape)) {
      Visit(Index);
      Count++;
      Index += FindLength;
    } else {
      Index++;
    }
  }
  return Count;
}

// A new pool string: Source with every occurrence of Find (not right after
// a '^' when SkipPreCaret) replaced by Replace. The result is sized for the
// replacements, so nothing is ever cut. NULL when out of memory.
CHAR16 *ReplaceAll(const CHAR16 *Source, const CHAR16 *Find, const CHAR16 *Replace, BOOLEAN SkipPreCaret) {
  UINTN SourceLength = StrLen(Source);
  UINTN FindLength = StrLen(Find);
  UINTN ReplaceLength = StrLen(Replace);
  if (FindLength == 0) {
    return (CHAR16 *)AllocatePoolCopy((SourceLength + 1) * sizeof(CHAR16), Source);
  }
  UINTN Count = WalkOccurrences(Source, SourceLength, Find, FindLength, SkipPreCaret, [](UINTN) {});
  // Each occurrence trades FindLength characters for ReplaceLength; refuse
  // a size that would not fit the address space.
  UINTN Kept = SourceLength - Count * FindLength;
  if (ReplaceLength != 0 && Count > (MAX_UINTN / sizeof(CHAR16) - Kept - 1) / ReplaceLength) {
    return nullptr;
  }
  UINTN ResultLength = Kept + Count * ReplaceLength;
  CHAR16 *Result = (CHAR16 *)AllocateClearedPool((ResultLength + 1) * sizeof(CHAR16));
  if (Result == nullptr) {
    return nullptr;
  }
  UINTN Out = 0;
  UINTN In = 0;
  WalkOccurrences(Source, SourceLength, Find, FindLength, SkipPreCaret, [&](UINTN Index) {
    CopyBytes(Result + Out, Source + In, (Index - In) * sizeof(CHAR16));
    Out += Index - In;
    CopyBytes(Result + Out, Replace, ReplaceLength * sizeof(CHAR16));
    Out += ReplaceLength;
    In = Index + FindLength;
  });
  CopyBytes(Result + Out, Source + In, (SourceLength - In) * sizeof(CHAR16));
  return Result;
}

// Replaces the pool string *Line by ReplaceAll of it; FALSE (and *Line
// unchanged) when out of memory.
BOOLEAN ReplaceInLine(CHAR16 **Line, const CHAR16 *Find, const CHAR16 *Replace, BOOLEAN SkipPreCaret) {
  // A line that does not hold Find stays as it is, without a new copy; most
  // lines do not even hold its first character.
  const CHAR16 First[2] = {Find[0], 0};
  if (First[0] != 0 && *ShellFindFirstOf(*Line, First, 0) == 0) {
    return TRUE;
  }
  const UINTN FindLength = StrLen(Find);
  if (FindLength != 0 &&
      WalkOccurrences(*Line, StrLen(*Line), Find, FindLength, SkipPreCaret, [](UINTN) {}) == 0) {
    return TRUE;
  }
  CHAR16 *Result = ReplaceAll(*Line, Find, Replace, SkipPreCaret);
  if (Result == nullptr) {
    return FALSE;
  }
  ReleasePool(*Line);
  *Line = Result;
  return TRUE;
}

// Step 2: the alias of the first word, unless the word names a command.
// FALSE when out of memory (the line is then unchanged).
BOOLEAN ReplaceAlias(CHAR16 **Line) {
  CHAR16 *Blank = ShellFindFirstOf(*Line, u" ", 0);
  UINTN WordLength = (UINTN)(Blank - *Line);
  ShellScratchText<kScratchCharacters> Word(WordLength + 1);
  if (!Word) {
    return FALSE;
  }
  CopyBytes(Word.Get(), *Line, WordLength * sizeof(CHAR16));
  Word.Get()[WordLength] = 0;
  if (ShellCommandIsKnown(Word.Get())) {
    return TRUE;
  }
  const CHAR16 *Alias = EfiShellGetAlias(Word.Get(), nullptr);
  if (Alias == nullptr) {
    return TRUE;
  }
  UINTN AliasLength = StrLen(Alias);
  UINTN RestLength = StrLen(Blank);
  CHAR16 *Result = (CHAR16 *)AllocateClearedPool((AliasLength + RestLength + 1) * sizeof(CHAR16));
  if (Result == nullptr) {
    return FALSE;
  }
  CopyBytes(Result, Alias, AliasLength * sizeof(CHAR16));
  CopyBytes(Result + AliasLength, Blank, RestLength * sizeof(CHAR16));
  ReleasePool(*Line);
  *Line = Result;
  ShellTrimBlanks(*Line);
  return TRUE;
}

// Whether Line holds "%Name%" (escaped or not): a cheap test before a
// variable's value is fetched and its replacement built. One walk over the
// line; a name is compared only where a '%' stands.
BOOLEAN HoldsReference(const CHAR16 *Line, const CHAR16 *Name, UINTN NameLength) {
  for (const CHAR16 *Walker = Line; *Walker != 0; Walker++) {
    if (*Walker == u'%' && StartsWith(Walker + 1, Name, NameLength) && Walker[NameLength + 1] == u'%') {
      return TRUE;
    }
  }
  return FALSE;
}

// The most '%' signs a line may hold for its references to be looked up by
// name; a line with more walks every variable instead.
constexpr UINTN kMaxLookedUpPercents = 16;

// Whether Key is the Length characters at Text.
BOOLEAN KeyIs(const CHAR16 *Key, const CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Key[Index] != Text[Index]) {
      return FALSE;
    }
  }
  return Key[Length] == 0;
}

// Replaces "%Key%" in *Line by Value; FALSE when out of memory.
BOOLEAN ReplaceReference(CHAR16 **Line, const CHAR16 *Key, const CHAR16 *Value) {
  UINTN KeyLength = StrLen(Key);
  ShellScratchText<kScratchCharacters> Target(KeyLength + 3);
  if (!Target) {
    return FALSE;
  }
  Target.Get()[0] = u'%';
  CopyBytes(Target.Get() + 1, Key, KeyLength * sizeof(CHAR16));
  Target.Get()[KeyLength + 1] = u'%';
  Target.Get()[KeyLength + 2] = 0;
  return ReplaceInLine(Line, Target.Get(), Value, TRUE);
}

// Step 4 the long way, for a line with many '%' signs: every variable from
// the list's entry First on whose "%name%" the line holds, in list order.
BOOLEAN ReplaceEveryName(CHAR16 **Line, LIST_LINK *List, LIST_LINK *First) {
  for (LIST_LINK *Node = First; Node != List; Node = Node->ForwardLink) {
    const ENV_VAR_ENTRY *Entry = BASE_CR(Node, ENV_VAR_ENTRY, Link);
    if (*ShellFindFirstOf(*Line, u"%", 0) == 0) {
      break;
    }
    if (Entry->Key[0] == 0 || Entry->Value == nullptr || !HoldsReference(*Line, Entry->Key, StrLen(Entry->Key))) {
      continue;
    }
    if (!ReplaceReference(Line, Entry->Key, Entry->Value)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Step 4: every "%name%" of the environment, in the order of its list. Only
// a name that stands between two of the line's '%' signs can be replaced, so
// those texts are looked up rather than every variable tried: each round
// replaces, of the names the line holds now, the first in the list after the
// one replaced before (a value that brings in a reference of its own is
// treated as a walk of every name would treat it). Most lines hold no pair of
// '%' signs, and need no look-up at all.
BOOLEAN ReplaceEnvironment(CHAR16 **Line) {
  if (!HoldsTwoPercents(*Line)) {
    return TRUE;
  }
  LIST_LINK *List = ShellEnvList();
  LIST_LINK *Next = GetFirstNode(List);
  UINTN NextIndex = 0;
  while (Next != List) {
    UINTN Percents[kMaxLookedUpPercents];
    UINTN Count = 0;
    for (UINTN Index = 0; (*Line)[Index] != 0; Index++) {
      if ((*Line)[Index] != u'%') {
        continue;
      }
      if (Count == kMaxLookedUpPercents) {
        return ReplaceEveryName(Line, List, Next);
      }
      Percents[Count++] = Index;
    }
    const ENV_VAR_ENTRY *Best = nullptr;
    UINTN BestIndex = 0;
    for (UINTN Open = 0; Open + 1 < Count; Open++) {
      for (UINTN Close = Open + 1; Close < Count; Close++) {
        const CHAR16 *Name = *Line + Percents[Open] + 1;
        UINTN Length = Percents[Close] - Percents[Open] - 1;
        if (Length == 0) {
          continue;
        }
        UINTN Index = NextIndex;
        for (LIST_LINK *Node = Next; Node != List && (Best == nullptr || Index < BestIndex);
             Node = Node->ForwardLink, Index++) {
          const ENV_VAR_ENTRY *Entry = BASE_CR(Node, ENV_VAR_ENTRY, Link);
          if (Entry->Value != nullptr && KeyIs(Entry->Key, Name, Length)) {
            Best = Entry;
            BestIndex = Index;
            break;
          }
        }
      }
    }
    if (Best == nullptr) {
      return TRUE;
    }
    if (!ReplaceReference(Line, Best->Key, Best->Value)) {
      return FALSE;
    }
    Next = Best->Link.ForwardLink;
    NextIndex = BestIndex + 1;
  }
  return TRUE;
}

// Step 5: the running script's for-loop variables, in the order of its list.
BOOLEAN ReplaceForVariables(CHAR16 **Line) {
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    return TRUE;
  }
  for (LIST_LINK *Node = GetFirstNode(&Script->ForVariables); !IsListEnd(&Script->ForVariables, Node);
       Node = GetNodeAfter(&Script->ForVariables, Node)) {
    SHELL_ALIAS_ENTRY *Variable = BASE_CR(Node, SHELL_ALIAS_ENTRY, Link);
    if (Variable->Alias == nullptr || Variable->Alias[0] == 0 || Variable->CommandString == nullptr) {
      continue;
    }
    if (!ReplaceInLine(Line, Variable->Alias, Variable->CommandString, TRUE)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Step 9: "help " in front of a line one of whose arguments begins with
// "-?". FALSE when out of memory (the line then stays as it was).
BOOLEAN RewriteHelpRequest(CHAR16 **Line) {
  if (StrStr(*Line, u"?") == nullptr) {
    return TRUE;
  }
  UINTN Size = StrSize(*Line);
  PoolPointer<CHAR16> Argument((CHAR16 *)AllocateClearedPool(Size));
  if (!Argument) {
    return FALSE;
  }
  // Each argument taken ends in its terminator, and one that cannot be taken
  // is not looked at: the buffer needs no clearing between them.
  CHAR16 *Walker = *Line;
  while (Walker != nullptr && *Walker != 0) {
    if (EFI_ERROR (ShellNextArgument(&Walker, Argument.Get(), Size, TRUE))) {
      continue;
    }
    if (Argument.Get()[0] == u'-' && Argument.Get()[1] == u'?') {
      CHAR16 *Result = (CHAR16 *)AllocateClearedPool(Size + 5 * sizeof(CHAR16));
      if (Result == nullptr) {
        return FALSE;
      }
      CopyBytes(Result, u"help ", 5 * sizeof(CHAR16));
      CopyBytes(Result + 5, *Line, Size);
      ReleasePool(*Line);
      *Line = Result;
      break;
    }
  }
  return TRUE;
}

}  // namespace

EFI_STATUS ShellTrimBlanks(CHAR16 *Text) {
  if (Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Start = 0;
  while (IsBlank(Text[Start])) {
    Start++;
  }
  UINTN Length = StrLen(Text + Start);
  while (Length > 0 && IsBlank(Text[Start + Length - 1])) {
    Length--;
  }
  if (Start != 0) {
    CopyBytes(Text, Text + Start, Length * sizeof(CHAR16));
  }
  Text[Length] = 0;
  return EFI_SUCCESS;
}

VOID ShellStripComment(CHAR16 *Text) {
  if (Text == nullptr) {
    return;
  }
  for (CHAR16 *Walker = Text; *Walker != 0; Walker++) {
    if (Walker[0] == kShellEscape && Walker[1] == u'#') {
      Walker++;
    } else if (*Walker == u'#') {
      *Walker = 0;
      return;
    }
  }
}

CHAR16 *ShellFindFirstOf(const CHAR16 *Text, const CHAR16 *CharList, CHAR16 Escape) {
  if (Text == nullptr) {
    return nullptr;
  }
  const CHAR16 *Walker = Text;
  while (*Walker != 0) {
    if (Escape != 0 && *Walker == Escape) {
      // The escape takes the next character with it; an escape at the end
      // has nothing to take and the scan ends at the terminator.
      Walker++;
      if (*Walker == 0) {
        break;
      }
      Walker++;
      continue;
    }
    if (CharList != nullptr && InList(*Walker, CharList)) {
      break;
    }
    Walker++;
  }
  return const_cast<CHAR16 *>(Walker);
}

CHAR16 *ShellFindNextUnescaped(const CHAR16 *Text, const CHAR16 *Find, BOOLEAN CheckEscape) {
  if (Text == nullptr || Find == nullptr || Find[0] == 0) {
    return nullptr;
  }
  // Both strings are measured once, with the checks of the string search,
  // and an escaped occurrence lets the walk go on from where it is rather
  // than search the rest again.
  const UINTN Length = StrLen(Text);
  const UINTN FindLength = StrLen(Find);
  for (UINTN Index = 0; Length - Index >= FindLength; Index++) {
    if (StartsWith(Text + Index, Find, FindLength) &&
        (!CheckEscape || Index == 0 || Text[Index - 1] != kShellEscape)) {
      return const_cast<CHAR16 *>(Text + Index);
    }
  }
  return nullptr;
}

BOOLEAN ShellIsRemovableName(const CHAR16 *Text, UINTN Length) {
  if (Length == 0 || (Text[0] >= u'0' && Text[0] <= u'9')) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    CHAR16 Char = Text[Index];
    BOOLEAN NameChar = (Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z') ||
                       (Char >= u'0' && Char <= u'9') || Char == u'_';
    if (!NameChar) {
      return FALSE;
    }
  }
  return TRUE;
}

VOID ShellRemoveUnreplacedReferences(CHAR16 *Line) {
  if (Line == nullptr) {
    return;
  }
  // A pair needs two '%' signs; most lines hold none by now.
  if (!HoldsTwoPercents(Line)) {
    return;
  }
  // One walk over the line as it came: the searches below only move
  // forward, and a removed pair is left out as the kept text is moved up
  // behind the walk (Kept characters written, the text before Taken read).
  // The walk never stands right after a caret, so where a search starts
  // needs no exception from the escape (see ShellForwardFind).
  const UINTN Length = StrLen(Line);
  ShellForwardFind Quote(Line, Length, u'"');
  ShellForwardFind Closing(Line, Length, u'"');
  ShellForwardFind FirstPercent(Line, Length, u'%');
  ShellForwardFind SecondPercent(Line, Length, u'%');
  UINTN Position = 0;
  UINTN Kept = 0;
  UINTN Taken = 0;
  while (TRUE) {
    const UINTN Q1 = Quote.From(Position);
    const UINTN P1 = FirstPercent.From(Position);
    const UINTN P2 = P1 < Length ? SecondPercent.From(P1 + 1) : Length;
    if (P2 == Length) {
      break;
    }
    if (Q1 < P1) {
      const UINTN Q2 = Closing.From(Q1 + 1);
      if (Q2 == Length) {
        break;
      }
      Position = P1 > Q2 ? Q2 + 1 : P1;
      continue;
    }
    if (Q1 <= P2) {
      Position = Q1;
      continue;
    }
    if (ShellIsRemovableName(Line + P1 + 1, P2 - P1 - 1)) {
      // Both signs and the name between them go, and the walk goes on
      // after them. The searches see the text after them as they would see
      // it moved up: what stands before it is the '%' here, and no caret
      // there either.
      CopyBytes(Line + Kept, Line + Taken, (P1 - Taken) * sizeof(CHAR16));
      Kept += P1 - Taken;
      Taken = P2 + 1;
    }
    Position = P2 + 1;
  }
  if (Taken != 0) {
    CopyBytes(Line + Kept, Line + Taken, (Length - Taken + 1) * sizeof(CHAR16));
  }
}

EFI_STATUS ShellExpandCommandLine(CHAR16 **CmdLine) {
  if (CmdLine == nullptr || *CmdLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's line is the work copy: a step that changes its length
  // replaces it by a new one, the others work in place.
  CHAR16 *Line = *CmdLine;
  ShellTrimBlanks(Line);
  BOOLEAN Expanded = ReplaceAlias(&Line) && ReplaceEnvironment(&Line) && ReplaceForVariables(&Line);
  if (Expanded) {
    ShellRemoveUnreplacedReferences(Line);
    Expanded = ReplaceInLine(&Line, u"^%", u"%", TRUE);
  }
  if (!Expanded) {
    ReleasePool(Line);
    *CmdLine = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  ShellTrimBlanks(Line);
  // A help request that cannot be allocated leaves the line as it is.
  RewriteHelpRequest(&Line);
  ShellTrimBlanks(Line);
  *CmdLine = Line;
  return EFI_SUCCESS;
}
