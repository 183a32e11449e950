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

// The most '%' signs a line may hold for every pair of them to be looked up
// in the list, round by round; a line with more has its replacements planned
// over a table of the names (ReplaceManyReferences). Up to two references,
// the walks of the list cost about what the table does with a thousand
// variables; each reference more adds a walk of the list for every pair.
constexpr UINTN kMaxLookedUpPercents = 4;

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

// Step 4 the long way: every variable from the list's entry First on whose
// "%name%" the line holds, in list order, each a walk of the line. For the
// lines of many '%' signs that ReplaceManyReferences cannot plan.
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

// A pool array of Count elements, not cleared; NULL when out of memory or
// when the size does not fit.
template <typename T>
T *NewArray(UINTN Count) {
  if (Count == 0 || Count > MAX_UINTN / sizeof(T)) {
    return nullptr;
  }
  return static_cast<T *>(AllocateBootPool(Count * sizeof(T)));
}

// The environment's names from one entry of its list on, looked up by name:
// an open-addressed table filled by one walk of the list.
class EnvNameIndex {
 public:
  // Fills the table with the entries from First on that have a name and a
  // value. FALSE when out of memory, and for names whose turns only trying
  // every name in order gets right: one that holds a '%' (it may span
  // several pairs of signs), one that stands twice (the later one has a
  // turn of its own).
  BOOLEAN Build(LIST_LINK *List, LIST_LINK *First) {
    UINTN Count = 0;
    for (LIST_LINK *Node = First; Node != List; Node = Node->ForwardLink) {
      Count++;
    }
    UINTN Size = 1;
    while (Size <= Count * 2) {
      if (Size > MAX_UINTN / 4) {
        return FALSE;
      }
      Size *= 2;
    }
    Slots.Reset(NewArray<Slot>(Size));
    if (!Slots) {
      return FALSE;
    }
    ZeroBytes(Slots.Get(), Size * sizeof(Slot));
    Mask = Size - 1;
    UINTN Place = 0;
    for (LIST_LINK *Node = First; Node != List; Node = Node->ForwardLink, Place++) {
      const ENV_VAR_ENTRY *Entry = BASE_CR(Node, ENV_VAR_ENTRY, Link);
      if (Entry->Key[0] == 0 || Entry->Value == nullptr) {
        continue;
      }
      UINTN Length = 0;
      UINT32 Hash = kHashBasis;
      for (; Entry->Key[Length] != 0; Length++) {
        if (Entry->Key[Length] == u'%') {
          return FALSE;
        }
        Hash = Mix(Hash, Entry->Key[Length]);
      }
      UINTN Index = Hash & Mask;
      for (; Slots.Get()[Index].Entry != nullptr; Index = (Index + 1) & Mask) {
        if (Slots.Get()[Index].Length == Length && KeyIs(Slots.Get()[Index].Entry->Key, Entry->Key, Length)) {
          return FALSE;
        }
      }
      Slots.Get()[Index] = {Entry, Place, Length};
      Longest = MAX(Longest, Length);
    }
    return TRUE;
  }

  // The entry named by the Length characters at Name, and in *Place its
  // place counted from the first entry indexed; NULL when there is none.
  const ENV_VAR_ENTRY *Find(const CHAR16 *Name, UINTN Length, UINTN *Place) const {
    if (Length == 0 || Length > Longest) {
      return nullptr;
    }
    UINT32 Hash = kHashBasis;
    for (UINTN Index = 0; Index < Length; Index++) {
      Hash = Mix(Hash, Name[Index]);
    }
    for (UINTN Index = Hash & Mask; Slots.Get()[Index].Entry != nullptr; Index = (Index + 1) & Mask) {
      const Slot &Candidate = Slots.Get()[Index];
      if (Candidate.Length == Length && KeyIs(Candidate.Entry->Key, Name, Length)) {
        *Place = Candidate.Place;
        return Candidate.Entry;
      }
    }
    return nullptr;
  }

  // The length of the longest name indexed.
  UINTN Longest = 0;

 private:
  struct Slot {
    const ENV_VAR_ENTRY *Entry;
    UINTN Place;
    UINTN Length;
  };
  static constexpr UINT32 kHashBasis = 2166136261u;
  static UINT32 Mix(UINT32 Hash, CHAR16 Char) { return (Hash ^ Char) * 16777619u; }

  PoolPointer<Slot> Slots;
  UINTN Mask = 0;
};

constexpr UINTN kNoSign = MAX_UINTN;

// One '%' of a line while its references are replaced.
struct PercentSign {
  UINTN Position;  // in the line
  // The signs still there before and after it, or kNoSign.
  UINTN Previous;
  UINTN Next;
  // The text from here to the next sign as it stands now: its length, or
  // the longest name + 1 for anything longer, and the text itself when it
  // is not longer than the longest name.
  const CHAR16 *Gap;
  UINTN GapLength;
  BOOLEAN Escaped;  // a caret stands right before it
  BOOLEAN Taken;    // replaced with the pair it belongs to
  // For the opening sign of a pair replaced: the closing sign and the value.
  UINTN Closing;
  const CHAR16 *Value;
  UINTN ValueLength;
};

// A pair of signs whose text names an entry, to replace in its entry's turn.
struct NamedPair {
  UINTN Place;  // the entry's place in the list
  UINTN Opening;
  UINTN Closing;
  const ENV_VAR_ENTRY *Entry;
};

// The pairs still to replace, the one whose turn comes first on top: the
// earliest entry of the list, and of its pairs the leftmost.
class PairQueue {
 public:
  BOOLEAN Reserve(UINTN Capacity) {
    Items.Reset(NewArray<NamedPair>(Capacity));
    return Items.Get() != nullptr;
  }
  BOOLEAN Empty() const { return Count == 0; }
  VOID Push(const NamedPair &Pair) {
    NamedPair *Heap = Items.Get();
    UINTN Index = Count++;
    while (Index > 0 && Before(Pair, Heap[(Index - 1) / 2])) {
      Heap[Index] = Heap[(Index - 1) / 2];
      Index = (Index - 1) / 2;
    }
    Heap[Index] = Pair;
  }
  NamedPair Pop() {
    NamedPair *Heap = Items.Get();
    NamedPair Top = Heap[0];
    NamedPair Last = Heap[--Count];
    UINTN Index = 0;
    while (TRUE) {
      UINTN Child = Index * 2 + 1;
      if (Child >= Count) {
        break;
      }
      if (Child + 1 < Count && Before(Heap[Child + 1], Heap[Child])) {
        Child++;
      }
      if (!Before(Heap[Child], Last)) {
        break;
      }
      Heap[Index] = Heap[Child];
      Index = Child;
    }
    if (Count != 0) {
      Heap[Index] = Last;
    }
    return Top;
  }

 private:
  static BOOLEAN Before(const NamedPair &A, const NamedPair &B) {
    return A.Place != B.Place ? A.Place < B.Place : A.Opening < B.Opening;
  }
  PoolPointer<NamedPair> Items;
  UINTN Count = 0;
};

// How planning the replacements of a line ended.
enum class PlanResult { Replaced, Unchanged, WalkEveryName, OutOfMemory };

// Step 4 for a line of many '%' signs, from the entry First of the list on,
// without a walk of the line for every name. While no value brought in holds
// a '%' or ends in a caret, each "%name%" the line holds is a pair of signs
// with none between them, and a sign is escaped exactly when a caret stood
// before it in the line as it came. So the turns of the names come down to
// the pairs taken in the order of their names in the list (left to right
// among the pairs of one name): a pair that lost a sign to a pair replaced
// before it is gone, and a replacement joins the text on either side of it
// into a new pair of the two signs around it, which a name later in the list
// may replace in its turn. WalkEveryName when the line is not of that kind
// (or the plan's memory cannot be had); the result then comes from trying
// every name in turn.
PlanResult PlanReferences(CHAR16 **Line, LIST_LINK *List, LIST_LINK *First) {
  const CHAR16 *Text = *Line;
  const UINTN Length = StrLen(Text);
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    Count += Text[Index] == u'%' ? 1 : 0;
  }
  EnvNameIndex Names;
  if (Count < 2 || !Names.Build(List, First)) {
    return Count < 2 ? PlanResult::Unchanged : PlanResult::WalkEveryName;
  }
  const UINTN Longest = Names.Longest;
  PoolPointer<PercentSign> SignArray(NewArray<PercentSign>(Count));
  PairQueue Pairs;
  // Each replacement takes two signs and joins at most one new pair.
  if (!SignArray || !Pairs.Reserve(Count + Count / 2 + 1)) {
    return PlanResult::WalkEveryName;
  }
  PercentSign *Signs = SignArray.Get();
  for (UINTN Index = 0, Sign = 0; Index < Length; Index++) {
    if (Text[Index] != u'%') {
      continue;
    }
    Signs[Sign] = {Index, Sign == 0 ? kNoSign : Sign - 1, Sign + 1 == Count ? kNoSign : Sign + 1,
                   Text + Index + 1, Longest + 1, (BOOLEAN)(Index > 0 && Text[Index - 1] == kShellEscape),
                   FALSE, kNoSign, nullptr, 0};
    if (Sign > 0) {
      Signs[Sign - 1].GapLength = MIN(Index - Signs[Sign - 1].Position - 1, Longest + 1);
    }
    Sign++;
  }
  for (UINTN Sign = 0; Sign + 1 < Count; Sign++) {
    UINTN Place = 0;
    const ENV_VAR_ENTRY *Entry =
        Signs[Sign].Escaped ? nullptr : Names.Find(Signs[Sign].Gap, Signs[Sign].GapLength, &Place);
    if (Entry != nullptr) {
      Pairs.Push({Place, Sign, Sign + 1, Entry});
    }
  }

  // Joined texts not longer than the longest name, kept for the look-ups of
  // later joins; a line that would need more than this falls back.
  const UINTN JoinedLimit = MIN(Length, MAX_UINTN / 8) * 4 + 1024;
  const UINTN JoinedCapacity =
      Longest == 0 ? 0 : (Count / 2 + 1 > JoinedLimit / Longest ? JoinedLimit : (Count / 2 + 1) * Longest);
  PoolPointer<CHAR16> Joined;
  UINTN JoinedUsed = 0;
  BOOLEAN Replaced = FALSE;
  while (!Pairs.Empty()) {
    const NamedPair Pair = Pairs.Pop();
    PercentSign &Opening = Signs[Pair.Opening];
    if (Opening.Taken || Opening.Next != Pair.Closing) {
      continue;
    }
    PercentSign &Closing = Signs[Pair.Closing];
    const CHAR16 *Value = Pair.Entry->Value;
    UINTN ValueLength = 0;
    for (; Value[ValueLength] != 0; ValueLength++) {
      if (Value[ValueLength] == u'%') {
        return PlanResult::WalkEveryName;
      }
    }
    if (ValueLength != 0 && Value[ValueLength - 1] == kShellEscape) {
      return PlanResult::WalkEveryName;
    }
    Opening.Taken = Closing.Taken = TRUE;
    Opening.Closing = Pair.Closing;
    Opening.Value = Value;
    Opening.ValueLength = ValueLength;
    Replaced = TRUE;
    const UINTN Before = Opening.Previous;
    const UINTN After = Closing.Next;
    if (Before != kNoSign) {
      Signs[Before].Next = After;
    }
    if (After == kNoSign) {
      continue;
    }
    Signs[After].Previous = Before;
    if (Before == kNoSign) {
      continue;
    }
    PercentSign &Left = Signs[Before];
    if (ValueLength > Longest || Left.GapLength + ValueLength + Closing.GapLength > Longest) {
      Left.GapLength = Longest + 1;
      Left.Gap = nullptr;
      continue;
    }
    const UINTN JoinedLength = Left.GapLength + ValueLength + Closing.GapLength;
    if (!Joined) {
      Joined.Reset(NewArray<CHAR16>(JoinedCapacity));
    }
    if (!Joined || JoinedCapacity - JoinedUsed < JoinedLength) {
      return PlanResult::WalkEveryName;
    }
    CHAR16 *Gap = Joined.Get() + JoinedUsed;
    CopyBytes(Gap, Left.Gap, Left.GapLength * sizeof(CHAR16));
    CopyBytes(Gap + Left.GapLength, Value, ValueLength * sizeof(CHAR16));
    CopyBytes(Gap + Left.GapLength + ValueLength, Closing.Gap, Closing.GapLength * sizeof(CHAR16));
    JoinedUsed += JoinedLength;
    Left.Gap = Gap;
    Left.GapLength = JoinedLength;
    UINTN Place = 0;
    const ENV_VAR_ENTRY *Entry = Left.Escaped ? nullptr : Names.Find(Gap, JoinedLength, &Place);
    // The turns of this name and those before it are over.
    if (Entry != nullptr && Place > Pair.Place) {
      Pairs.Push({Place, Before, After, Entry});
    }
  }
  if (!Replaced) {
    return PlanResult::Unchanged;
  }

  // The line again: each pair replaced that no later replacement took in
  // gives its value, the text outside them stays (the text after the last
  // one is at most the line's length).
  const UINTN ResultLimit = MAX_UINTN / sizeof(CHAR16) - 1 - Length;
  UINTN ResultLength = 0;
  UINTN Covered = 0;
  for (UINTN Sign = 0; Sign < Count; Sign++) {
    if (Signs[Sign].Closing == kNoSign || Signs[Sign].Position < Covered) {
      continue;
    }
    const UINTN Kept = Signs[Sign].Position - Covered;
    if (Kept + Signs[Sign].ValueLength > ResultLimit - ResultLength) {
      return PlanResult::OutOfMemory;
    }
    ResultLength += Kept + Signs[Sign].ValueLength;
    Covered = Signs[Signs[Sign].Closing].Position + 1;
  }
  ResultLength += Length - Covered;
  CHAR16 *Result = NewArray<CHAR16>(ResultLength + 1);
  if (Result == nullptr) {
    return PlanResult::OutOfMemory;
  }
  UINTN Out = 0;
  Covered = 0;
  for (UINTN Sign = 0; Sign < Count; Sign++) {
    if (Signs[Sign].Closing == kNoSign || Signs[Sign].Position < Covered) {
      continue;
    }
    const UINTN Kept = Signs[Sign].Position - Covered;
    CopyBytes(Result + Out, Text + Covered, Kept * sizeof(CHAR16));
    Out += Kept;
    CopyBytes(Result + Out, Signs[Sign].Value, Signs[Sign].ValueLength * sizeof(CHAR16));
    Out += Signs[Sign].ValueLength;
    Covered = Signs[Signs[Sign].Closing].Position + 1;
  }
  CopyBytes(Result + Out, Text + Covered, (Length - Covered) * sizeof(CHAR16));
  Result[ResultLength] = 0;
  ReleasePool(*Line);
  *Line = Result;
  return PlanResult::Replaced;
}

// Step 4 for a line of many '%' signs, from the entry First of the list on;
// FALSE when out of memory.
BOOLEAN ReplaceManyReferences(CHAR16 **Line, LIST_LINK *List, LIST_LINK *First) {
  switch (PlanReferences(Line, List, First)) {
    case PlanResult::Replaced:
    case PlanResult::Unchanged:
      return TRUE;
    case PlanResult::OutOfMemory:
      return FALSE;
    case PlanResult::WalkEveryName:
      break;
  }
  return ReplaceEveryName(Line, List, First);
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
        return ReplaceManyReferences(Line, List, Next);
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

BOOLEAN ShellReplaceReferencesFrom(CHAR16 **Line, LIST_LINK *List, LIST_LINK *First, BOOLEAN Planned) {
  return Planned ? ReplaceManyReferences(Line, List, First) : ReplaceEveryName(Line, List, First);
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
