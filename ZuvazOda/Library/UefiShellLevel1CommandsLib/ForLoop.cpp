// for and endfor: list loops and counted loops whose state lives in the
// for line of the running script.
#include "UefiShellLevel1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// One running loop, in one zeroed allocation with its texts behind it.
struct SHELL_FOR_LOOP_INFO {
  CHAR8 Signature[4];  // "SFIs"
  // Holds the start after ParseRange; ForCommand adds Step to it before each later pass.
  INTN Current;
  // Inclusive: the loop ends only once Current has gone beyond it.
  INTN End;
  INTN Step;  // 0 marks a list loop
  // Points into this same allocation, so it must not be freed by itself.
  CHAR16 *VariableName;
  // The unread rest of ItemText, moved on by NextListItem; NULL in counted loops.
  CHAR16 *NextItem;
  // TRUE when the variable did not exist before the loop, which then takes it away again at its
  // end.
  BOOLEAN RemoveVariableAtEnd;
  CHAR16 *ItemText;  // the start of the stored item text (list loops)
};

SHELL_ALIAS_ENTRY *FindVariable(CONST CHAR16 *Name, CONST LIST_LINK *List) {
  // List is the head of a ring and no entry itself, so the walk ends on coming back to it. The
  // cast below needs the link to be the first member of the entry.
  for (LIST_LINK *Node = List->ForwardLink; Node != List; Node = Node->ForwardLink) {
    auto *Entry = reinterpret_cast<SHELL_ALIAS_ENTRY *>(Node);
    if (Entry->Alias != nullptr && StrCompare(Entry->Alias, Name) == 0) {
      return Entry;
    }
  }
  return nullptr;
}

CHAR16 *CopyText(CONST CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// Appends Count characters of Text to the pool string *Buffer.
bool Append(CHAR16 **Buffer, UINTN *Size, CONST CHAR16 *Text, UINTN Count = 0) {
  // With the default Count of 0 the whole Text is added, which is how the callers here use it.
  return GrowAndAppendStr(Buffer, Size, Text, Count) != nullptr;
}

// Appends one item of a list loop: a blank and the item in double quotes.
bool AppendQuotedItem(CHAR16 **Buffer, UINTN *Size, CONST CHAR16 *Item) {
  return Append(Buffer, Size, u" \"") && Append(Buffer, Size, Item) && Append(Buffer, Size, u"\"");
}

// A hit only makes BuildItemText try an expansion; a word that matches no file is still kept as
// typed.
bool HasWildcard(CONST CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (*Text == u'*' || *Text == u'?' || *Text == u'[' || *Text == u']') {
      return true;
    }
  }
  return false;
}

// The item text of a list loop from the arguments after "in"; NULL when
// memory runs out.
CHAR16 *BuildItemText() {
  CHAR16 *Items = nullptr;
  UINTN Size = 0;
  // Arguments 0 to 2 are the command, the variable and "in". The items x and "y z" after them are
  // stored as a blank, "x", a blank and "y z", the form that NextListItem takes apart.
  for (UINTN Index = 3; Index < Level1Argc(); Index++) {
    CONST CHAR16 *Argument = Level1Argv(Index);
    bool Ok = true;
    UINTN Length = StrLen(Argument);
    if (HasWildcard(Argument)) {
      EFI_SHELL_FILE_INFO *List = nullptr;
      bool Expanded = false;
      if (!EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ, &List)) && List != nullptr) {
        // Ok is part of the condition so that a failed append stops the walk, and the list is
        // still closed below.
        for (LIST_LINK *Node = GetFirstNode(&List->Link); Ok && !IsListEnd(&List->Link, Node);
             Node = GetNodeAfter(&List->Link, Node)) {
          auto *File = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Node);
          Ok = AppendQuotedItem(&Items, &Size, File->FullName);
          Expanded = true;
        }
      }
      if (List != nullptr) {
        ShellCloseWildcardList(&List);
      }
      // A pattern without matches becomes an item itself, so the loop runs once with the pattern
      // as its value.
      if (Ok && !Expanded) {
        Ok = AppendQuotedItem(&Items, &Size, Argument);
      }
    } else if (Length >= 2 && Argument[0] == u'"' && Argument[Length - 1] == u'"') {
      // The argument brings its own quotes and gets no second pair. The length test keeps a lone
      // quote from counting as both the opening and the closing one.
      Ok = Append(&Items, &Size, u" ") && Append(&Items, &Size, Argument);
    } else {
      Ok = AppendQuotedItem(&Items, &Size, Argument);
    }
    if (!Ok) {
      if (Items != nullptr) {
        ReleasePool(Items);
      }
      return nullptr;
    }
  }
  return Items;
}

// A new loop state holding Items (may be NULL) and the variable name.
SHELL_FOR_LOOP_INFO *NewLoopInfo(CONST CHAR16 *Items, CONST CHAR16 *Variable) {
  UINTN ItemsSize = Items != nullptr ? StrSize(Items) : 0;
  // Step starts as 0, so the state is a list loop until ParseRange sets it. One ReleasePool of
  // Info frees the texts too.
  auto *Info = static_cast<SHELL_FOR_LOOP_INFO *>(
      AllocateClearedPool(sizeof(SHELL_FOR_LOOP_INFO) + ItemsSize + StrSize(Variable)));
  if (Info == nullptr) {
    return nullptr;
  }
  CopyBytes(Info->Signature, "SFIs", 4);
  auto *Texts = reinterpret_cast<CHAR16 *>(Info + 1);
  if (Items != nullptr) {
    CopyBytes(Texts, Items, ItemsSize);
    Info->ItemText = Texts;
    Info->NextItem = Texts;
  }
  // ItemsSize is in bytes, hence the step through UINT8. For the single item x the text is a
  // blank, a quote, x and a quote, 10 bytes with its terminator, so the name starts at byte 10.
  Info->VariableName = reinterpret_cast<CHAR16 *>(reinterpret_cast<UINT8 *>(Texts) + ItemsSize);
  CopyBytes(Info->VariableName, Variable, StrSize(Variable));
  return Info;
}

bool IsBlankChar(CHAR16 Char) { return Char == u' '; }

CONST CHAR16 *SkipBlanks(CONST CHAR16 *Text) {
  while (IsBlankChar(*Text)) {
    Text++;
  }
  return Text;
}

// Reads one bound at *Text (moving past it); false when it is no number.
bool ReadBound(CONST CHAR16 **Text, INTN *Value) {
  CONST CHAR16 *At = *Text;
  // This limits the length before anything is converted, so the casts and the negation below stay
  // far from overflow.
  if (!ForIsNumberText(At)) {
    return false;
  }
  bool Negative = *At == u'-';
  if (Negative) {
    At++;
  }
  UINTN Number = ForReadNumber(At);
  if (Number == (UINTN)-1) {
    return false;
  }
  *Value = Negative ? -(INTN)Number : (INTN)Number;
  // Moves to the blank or the end behind the number. *Text is changed only on success, so a failed
  // read leaves the caller's position alone.
  while (*At != 0 && !IsBlankChar(*At)) {
    At++;
  }
  *Text = At;
  return true;
}

// Parses "(start end [step])" of a counted loop into Info. SHELL_SUCCESS,
// else the error after its message.
SHELL_STATUS ParseRange(SHELL_FOR_LOOP_INFO *Info, UINTN LineNumber) {
  CHAR16 *Joined = nullptr;
  UINTN Size = 0;
  for (UINTN Index = 3; Index < Level1Argc(); Index++) {
    CONST CHAR16 *Argument = Level1Argv(Index);
    // Only the last argument may hold the ')': in "(1 3) x" the second one has it, and the line is
    // refused.
    if (Index + 1 < Level1Argc() && StrStr(Argument, u")") != nullptr) {
      if (Joined != nullptr) {
        ReleasePool(Joined);
      }
      return SHELL_INVALID_PARAMETER;
    }
    // One blank between arguments restores the range as one text: "(1", "10" and "2)" become "(1
    // 10 2)".
    if ((Index > 3 && !Append(&Joined, &Size, u" ")) || !Append(&Joined, &Size, Argument)) {
      if (Joined != nullptr) {
        ReleasePool(Joined);
      }
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  PoolPointer<CHAR16> Text(Joined);
  auto Bad = [&]() {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV_LINE), Text ? Text.Get() : u"", LineNumber);
    return SHELL_INVALID_PARAMETER;
  };
  if (!Text || Text.Get()[0] != u'(') {
    return Bad();
  }
  CHAR16 *Close = StrStr(Text.Get(), u")");
  if (Close == nullptr) {
    return Bad();
  }
  *Close = 0;  // the message shows the text before the ')' from here on
  // Nothing but blanks may follow the ')', so "(1 3)x" is refused. Cutting the text at Close
  // leaves the characters behind it readable.
  if (*SkipBlanks(Close + 1) != 0) {
    return Bad();
  }
  CONST CHAR16 *At = SkipBlanks(Text.Get() + 1);
  if (!ReadBound(&At, &Info->Current)) {
    return Bad();
  }
  // ReadBound also stops at the end of the text, so this is what refuses "(5)", a range with no
  // end.
  if (!IsBlankChar(*At)) {
    return Bad();
  }
  At = SkipBlanks(At);
  if (!ReadBound(&At, &Info->End)) {
    return Bad();
  }
  // The default step runs towards the end: 1 for (1 3), -1 for (3 1). Equal bounds such as (2 2)
  // get -1 and still make one pass, since 2 is not below 2.
  Info->Step = Info->Current < Info->End ? 1 : -1;
  // Blanks before the ')' are no step, so "(1 3 )" keeps the default.
  if (IsBlankChar(*At) && *SkipBlanks(At) != 0) {
    At = SkipBlanks(At);
    INTN Step = 0;
    // A step of 0 would never reach the end (and 0 marks list loops).
    if (!ReadBound(&At, &Step) || *At != 0 || Step == 0) {
      return Bad();
    }
    // The sign is not compared with the bounds: (1 3 -1) is accepted, but 1 is already below 3 on
    // the first test and the body never runs.
    Info->Step = Step;
  }
  return SHELL_SUCCESS;
}

// Sets the loop variable to the number Value.
EFI_STATUS SetNumber(SHELL_FOR_LOOP_INFO *Info, SHELL_SCRIPT_RECORD *Script) {
  CHAR16 Text[24];
  StrFormat(Text, sizeof(Text), u"%d", Info->Current);
  return ForVariableSet(Info->VariableName, Text, &Script->ForVariables);
}

// The next item of a list loop into the variable; false when none is left.
bool NextListItem(SHELL_FOR_LOOP_INFO *Info, SHELL_SCRIPT_RECORD *Script, EFI_STATUS *Status) {
  *Status = EFI_SUCCESS;
  // With "a" "b" stored, the first call steps over the blank and the quote, takes a, and leaves
  // NextItem at the blank before "b". The second call finds no further separator, takes b and
  // leaves NextItem at the terminator, so the third returns false.
  CHAR16 *At = Info->NextItem;
  if (At == nullptr || *At == 0) {
    return false;
  }
  if (*At == u' ') {
    At++;
  }
  if (*At == u'"') {
    At++;
  }
  // Items are parted by quote, blank, quote, not by a blank alone, so an item such as y z stays
  // whole.
  CHAR16 *End = StrStr(At, u"\" \"");
  UINTN Length = End != nullptr ? (UINTN)(End - At) : StrLen(At);
  UINTN ItemLength = Length;
  // The last item has no separator behind it, so Length still includes its closing quote, which is
  // trimmed here.
  while (ItemLength > 0 && At[ItemLength - 1] == u'"') {
    ItemLength--;
  }
  PoolPointer<CHAR16> Item(static_cast<CHAR16 *>(AllocateClearedPool((ItemLength + 1) * sizeof(CHAR16))));
  if (!Item) {
    *Status = EFI_OUT_OF_RESOURCES;
    // True with an error status keeps ForCommand from taking the failure for the end of the list;
    // it returns SHELL_OUT_OF_RESOURCES instead.
    return true;
  }
  CopyBytes(Item.Get(), At, ItemLength * sizeof(CHAR16));
  At += Length;
  if (*At == u'"') {
    At++;
  }
  Info->NextItem = At;
  *Status = ForVariableSet(Info->VariableName, Item.Get(), &Script->ForVariables);
  return true;
}

// The loop variable as the for line names it. The interpreter replaces a
// running loop's variable wherever it occurs, so an inner loop over the
// same variable arrives with the outer loop's value in its place: the name
// is then taken from the line as the script wrote it.
CONST CHAR16 *LoopVariable(SHELL_SCRIPT_RECORD *Script, SHELL_SCRIPT_LINE *Line, CHAR16 *Name, UINTN NameSize) {
  CONST CHAR16 *Text = Line->Text;
  // Steps over the first word and stops at the start of the second, where the variable stands.
  for (UINTN Word = 0; Word < 2; Word++) {
    while (*Text == u' ' || *Text == u'\t') {
      Text++;
    }
    if (Word == 1) {
      break;
    }
    while (*Text != 0 && *Text != u' ' && *Text != u'\t') {
      Text++;
    }
  }
  bool Letter = (Text[1] >= u'a' && Text[1] <= u'z') || (Text[1] >= u'A' && Text[1] <= u'Z');
  // Only a percent sign, one letter and then a blank, tab or end count as a name; three characters
  // are needed to store it with its terminator.
  if (Text[0] == u'%' && Letter && (Text[2] == 0 || Text[2] == u' ' || Text[2] == u'\t') && NameSize >= 3) {
    Name[0] = Text[0];
    Name[1] = Text[1];
    Name[2] = 0;
    // Replacement can only have happened to a variable that is already set; otherwise the argument
    // is still the name as written.
    if (ForVariableExists(Name, &Script->ForVariables)) {
      return Name;
    }
  }
  return Level1Argv(1);
}

}  // namespace

EFI_STATUS ForVariableSet(CONST CHAR16 *Name, CONST CHAR16 *Value, LIST_LINK *List) {
  ASSERT(Name != ((void *) 0));
  SHELL_ALIAS_ENTRY *Entry = FindVariable(Name, List);
  // The copy is made before the old value is released, so running out of memory leaves the
  // variable as it was.
  CHAR16 *NewValue = CopyText(Value);
  if (NewValue == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Entry != nullptr) {
    if (Entry->CommandString != nullptr) {
      ReleasePool(Entry->CommandString);
    }
    Entry->CommandString = NewValue;
    return EFI_SUCCESS;
  }
  Entry = static_cast<SHELL_ALIAS_ENTRY *>(AllocateClearedPool(sizeof(SHELL_ALIAS_ENTRY)));
  CHAR16 *NewName = CopyText(Name);
  // Both allocations are tried first and checked together, so whichever succeeded is freed along
  // with the value.
  if (Entry == nullptr || NewName == nullptr) {
    ReleasePool(NewValue);
    if (Entry != nullptr) {
      ReleasePool(Entry);
    }
    if (NewName != nullptr) {
      ReleasePool(NewName);
    }
    return EFI_OUT_OF_RESOURCES;
  }
  // The entry now owns both copies; ForVariableRemove frees them.
  Entry->Alias = NewName;
  Entry->CommandString = NewValue;
  InsertListTail(List, &Entry->Link);
  return EFI_SUCCESS;
}

BOOLEAN ForVariableExists(CONST CHAR16 *Name, CONST LIST_LINK *List) { return FindVariable(Name, List) != nullptr; }

BOOLEAN ForVariableRemove(CONST CHAR16 *Name, LIST_LINK *List) {
  SHELL_ALIAS_ENTRY *Entry = FindVariable(Name, List);
  if (Entry == nullptr) {
    return FALSE;
  }
  // Unlinked first, because the list must not reach an entry whose texts are being freed.
  RemoveListEntry(&Entry->Link);
  if (Entry->Alias != nullptr) {
    ReleasePool(Entry->Alias);
  }
  if (Entry->CommandString != nullptr) {
    ReleasePool(Entry->CommandString);
  }
  ReleasePool(Entry);
  return TRUE;
}

BOOLEAN ForIsNumberText(CONST CHAR16 *Text) {
  if (Text == nullptr) {
    return FALSE;
  }
  if (*Text == u'-') {
    Text++;
  }
  if (*Text < u'0' || *Text > u'9') {
    return FALSE;
  }
  // The end or a blank must come within six characters, not counting the minus: 999999 passes and
  // 1000000 does not. Only the first character is checked as a digit; the others are left to
  // ForReadNumber.
  for (UINTN Index = 0; Index <= 6; Index++) {
    if (Text[Index] == 0 || Text[Index] == u' ') {
      return TRUE;
    }
  }
  return FALSE;
}

UINTN ForReadNumber(CONST CHAR16 *Text) {
  UINT64 Value = 0;
  if (EFI_ERROR(ShellParseNumber(Text, &Value, FALSE, TRUE))) {
    // ReadBound can take this value as failure because six characters never reach it as a number.
    return (UINTN)-1;
  }
  return (UINTN)Value;
}

SHELL_STATUS EFIAPI ForCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"for");
    return SHELL_UNSUPPORTED;
  }
  // Four arguments are the command, the variable, "in" or "run", and at least one item or part of
  // a range.
  if (Level1Argc() < 4) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"for");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_SCRIPT_LINE *Line = Script->CurrentLine;
  if (Line == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  // NULL on a fresh start. Between passes the state stays on the script line, which EndForCommand
  // goes back to so that this command runs again.
  auto *Info = static_cast<SHELL_FOR_LOOP_INFO *>(Line->LoopData);
  bool FirstPass = false;
  if (Info == nullptr) {
    // Makes sure of a matching endfor before any loop state exists, so this return has nothing to
    // free.
    if (!ScriptMoveToTag(ScriptDirection::Next, u"endfor", u"for", nullptr, Script, TRUE, TRUE, FALSE)) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"EndFor", u"For", Line->LineNumber);
      return SHELL_DEVICE_ERROR;
    }
    // Variable may point into this buffer, so it has to live until NewLoopInfo has copied the
    // name.
    CHAR16 Written[3];
    CONST CHAR16 *Variable = LoopVariable(Script, Line, Written, 3);
    bool Letter = StrLen(Variable) == 2 && ((Variable[1] >= u'a' && Variable[1] <= u'z') ||
                                            (Variable[1] >= u'A' && Variable[1] <= u'Z'));
    if (Variable[0] != u'%' || !Letter) {
      LEVEL1_PRINT(STRING_TOKEN(STR_GEN_INV_VAR), Variable);
      return SHELL_INVALID_PARAMETER;
    }
    if (Level1NamesEqual(Level1Argv(2), u"in")) {
      PoolPointer<CHAR16> Items(BuildItemText());
      if (!Items) {
        return SHELL_OUT_OF_RESOURCES;
      }
      Info = NewLoopInfo(Items.Get(), Variable);
      if (Info == nullptr) {
        return SHELL_OUT_OF_RESOURCES;
      }
    } else if (Level1NamesEqual(Level1Argv(2), u"run")) {
      Info = NewLoopInfo(nullptr, Variable);
      if (Info == nullptr) {
        return SHELL_OUT_OF_RESOURCES;
      }
      SHELL_STATUS Result = ParseRange(Info, Line->LineNumber);
      if (Result != SHELL_SUCCESS) {
        // Info is not yet attached to the line, so nobody else would free it.
        ReleasePool(Info);
        return Result;
      }
    } else {
      LEVEL1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV_LINE), Level1Argv(2), Line->LineNumber);
      return SHELL_INVALID_PARAMETER;
    }
    // Must be asked before the first value is set below, because setting it creates the variable.
    Info->RemoveVariableAtEnd = !ForVariableExists(Info->VariableName, &Script->ForVariables);
    Line->LoopData = Info;
    FirstPass = true;
  }
  if (Line->ReachedInOrder) {
    // Reached again from the line before: the loop starts over.
    Info->NextItem = Info->ItemText;
    FirstPass = true;
    Line->ReachedInOrder = FALSE;
  }

  bool Finished;
  if (Info->Step != 0) {
    // The first pass uses the start itself and later ones add Step first: (1 5 2) gives 1, 3 and
    // 5, and then 7 ends the loop.
    if (!FirstPass) {
      Info->Current += Info->Step;
    }
    // Set before the end is tested, so a variable that outlives the loop keeps the value beyond
    // the end, 7 for (1 5 2).
    Status = SetNumber(Info, Script);
    Finished = (Info->Step > 0 && Info->Current > Info->End) || (Info->Step < 0 && Info->Current < Info->End);
  } else {
    Finished = !NextListItem(Info, Script, &Status);
  }
  if (!Finished) {
    return EFI_ERROR(Status) ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
  }

  // Detached from the line so that the next arrival builds a new state; the local Info is still
  // needed until it is released below.
  Line->LoopData = nullptr;
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (!ScriptMoveToTag(ScriptDirection::Next, u"endfor", u"for", nullptr, Script, TRUE, FALSE, FALSE)) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"EndFor", u"For", Line->LineNumber);
    Result = SHELL_DEVICE_ERROR;
  }
  // A variable that was there before, such as that of an outer loop, stays. The name lies inside
  // Info, so this must come before the release.
  if (Info->RemoveVariableAtEnd) {
    ForVariableRemove(Info->VariableName, &Script->ForVariables);
  }
  ReleasePool(Info);
  return Result;
}

SHELL_STATUS EFIAPI EndForCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"endfor");
    return SHELL_UNSUPPORTED;
  }
  if (Level1Argc() > 1) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"endfor");
    return SHELL_INVALID_PARAMETER;
  }
  // Read before the search, which moves the script's position, so that the message names the
  // endfor line.
  UINTN LineNumber = ScriptCurrentLineNumber(Script);
  // Only goes back to the for line; whether another pass follows is decided there by ForCommand.
  if (!ScriptMoveToTag(ScriptDirection::Previous, u"for", u"endfor", nullptr, Script, FALSE, FALSE, FALSE)) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"For", u"EndFor", LineNumber);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
