// if, else and endif: the condition grammar and the moves past the branch
// that does not run.
#include "UefiShellLevel1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/SortLib.h>

namespace {

// The word that ends one statement of a condition.
enum END_TAG_TYPE { EndTagOr = 0, EndTagAnd = 1, EndTagThen = 2, EndTagNone = 3 };

enum IF_COMPARE_OP {
  CompareNone,
  CompareGt,
  CompareLt,
  CompareEq,
  CompareNe,
  CompareGe,
  CompareLe,
  CompareUgt,
  CompareUlt,
  CompareUge,
  CompareUle,
};

// The operator words, in the order they are tried (as prefixes).
struct OperatorWord {
  CONST CHAR16 *Word;
  IF_COMPARE_OP Op;
};
constexpr OperatorWord kOperators[] = {
    {u"gt", CompareGt},   {u"lt", CompareLt},   {u"eq", CompareEq},   {u"ne", CompareNe},
    {u"ge", CompareGe},   {u"le", CompareLe},   {u"==", CompareEq},   {u"ugt", CompareUgt},
    {u"ult", CompareUlt}, {u"uge", CompareUge}, {u"ule", CompareUle},
};

// TRUE when Text begins with Fragment, compared ignoring case over the
// fragment's length (the words of a condition are short).
bool StartsWith(CONST CHAR16 *Text, CONST CHAR16 *Fragment) {
  CHAR16 Head[16];
  UINTN Length = StrLen(Fragment);
  if (Length >= sizeof(Head) / sizeof(Head[0])) {
    return false;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // A Text shorter than Fragment ends here, before anything past its terminator is read.
    if (Text[Index] == 0) {
      return false;
    }
    Head[Index] = Text[Index];
  }
  Head[Length] = 0;
  return Level1NamesEqual(Head, Fragment);
}

// The text between the '(' right after Keyword and the ')' that ends
// Argument, as a new pool string; NULL for any other form.
CHAR16 *ParenthesisedText(CONST CHAR16 *Argument, CONST CHAR16 *Keyword) {
  UINTN Start = StrLen(Keyword);
  UINTN Length = StrLen(Argument);
  // The length test comes first: it ensures that the two bracket positions exist and are different
  // characters before they are read.
  if (Length < Start + 2 || Argument[Start] != u'(' || Argument[Length - 1] != u')') {
    return nullptr;
  }
  UINTN InnerLength = Length - Start - 2;
  auto *Inner = static_cast<CHAR16 *>(AllocateClearedPool((InnerLength + 1) * sizeof(CHAR16)));
  if (Inner != nullptr) {
    CopyBytes(Inner, Argument + Start + 1, InnerLength * sizeof(CHAR16));
  }
  return Inner;
}

// Whether Text is a number of a condition: decimal digits, or hexadecimal
// ones after "0x". A word that merely consists of hexadecimal letters (abc,
// face) is a text, not a number.
bool IsConditionNumber(CONST CHAR16 *Text) {
  // The empty text is ruled out first, so "isint()" is false and a lone "-" is no number in
  // NumberOf.
  return *Text != 0 && ShellIsNumberText(Text, FALSE, FALSE, FALSE) && ShellTextIsNumber(Text, FALSE);
}

// Whether Text (after one leading '-') is a number, and its signed value.
bool NumberOf(CONST CHAR16 *Text, INT64 *Value) {
  bool Negative = *Text == u'-';
  CONST CHAR16 *Digits = Negative ? Text + 1 : Text;
  if (!IsConditionNumber(Digits)) {
    return false;
  }
  UINT64 Magnitude = ShellAutoStrToUintn(Digits);
  *Value = Negative ? (INT64)(0 - Magnitude) : (INT64)Magnitude;
  return true;
}

// The operand Argument as a comparison text: an error-code form becomes
// "0x" and its low 32 bits in hexadecimal. NULL (after its message) for a
// malformed error-code form, or when memory runs out.
CHAR16 *Operand(CONST CHAR16 *Argument, bool *Failed) {
  static constexpr CONST CHAR16 *kErrorForms[] = {u"efierror", u"pierror", u"oemerror"};
  for (CONST CHAR16 *Keyword : kErrorForms) {
    if (!StartsWith(Argument, Keyword)) {
      continue;
    }
    UINTN Start = StrLen(Keyword);
    CONST CHAR16 *Close = StrStr(Argument + Start, u")");
    if (Argument[Start] != u'(' || Close == nullptr) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_IN), Keyword);
      *Failed = true;
      return nullptr;
    }
    // For "efierror(5)" Start is 8 and Close lies at offset 10, so InnerLength is 1 and Inner
    // holds "5".
    UINTN InnerLength = (UINTN)(Close - Argument) - Start - 1;
    PoolPointer<CHAR16> Inner(static_cast<CHAR16 *>(AllocateClearedPool((InnerLength + 1) * sizeof(CHAR16))));
    if (!Inner) {
      *Failed = true;
      return nullptr;
    }
    CopyBytes(Inner.Get(), Argument + Start + 1, InnerLength * sizeof(CHAR16));
    if (!IsConditionNumber(Inner.Get())) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_IN), Keyword);
      *Failed = true;
      return nullptr;
    }
    // The 32 bytes hold 16 characters. The longest text needs 11: "0x", eight digits and the
    // terminator.
    auto *Text = static_cast<CHAR16 *>(AllocateClearedPool(32));
    if (Text == nullptr) {
      *Failed = true;
      return nullptr;
    }
    // Masking drops the high half: 0x8000000000000005 gives "0x5", the same text as efierror(5).
    // The "0x" lets NumberOf read the result as a number again in Compare.
    StrFormat(Text, 32, u"0x%x", (UINT32)(ShellAutoStrToUintn(Inner.Get()) & 0xFFFFFFFFu));
    return Text;
  }
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Argument), Argument));
  if (Copy == nullptr) {
    *Failed = true;
  }
  return Copy;
}

// The comparison of Left with Right by Op.
bool Compare(CONST CHAR16 *Left, CONST CHAR16 *Right, IF_COMPARE_OP Op, bool CaseInsensitive, bool ForceString) {
  INT64 LeftValue = 0;
  INT64 RightValue = 0;
  if (!ForceString && NumberOf(Left, &LeftValue) && NumberOf(Right, &RightValue)) {
    // The same bits read as unsigned make negative numbers the largest ones: "-1 gt 5" is false,
    // while "-1 ugt 5" is true.
    UINT64 LeftBits = (UINT64)LeftValue;
    UINT64 RightBits = (UINT64)RightValue;
    switch (Op) {
      case CompareGt: return LeftValue > RightValue;
      case CompareLt: return LeftValue < RightValue;
      case CompareGe: return LeftValue >= RightValue;
      case CompareLe: return LeftValue <= RightValue;
      case CompareEq: return LeftValue == RightValue;
      case CompareNe: return LeftValue != RightValue;
      case CompareUgt: return LeftBits > RightBits;
      case CompareUlt: return LeftBits < RightBits;
      case CompareUge: return LeftBits >= RightBits;
      case CompareUle: return LeftBits <= RightBits;
      case CompareNone: return false;
    }
    return false;
  }
  // Texts: with "/i" the case-insensitive collation decides; without it the
  // code points do.
  INTN Order = CaseInsensitive ? CollateStringsNoCase(&Left, &Right) : StrCompare(Left, Right);
  // Texts have no sign, so each unsigned operator shares the result of its signed partner.
  switch (Op) {
    case CompareGt:
    case CompareUgt: return Order > 0;
    case CompareLt:
    case CompareUlt: return Order < 0;
    case CompareGe:
    case CompareUge: return Order >= 0;
    case CompareLe:
    case CompareUle: return Order <= 0;
    case CompareEq: return Order == 0;
    case CompareNe: return Order != 0;
    case CompareNone: return false;
  }
  return false;
}

// The leading options of one if line. IfCommand fills it once and passes it to each statement, so
// "/i" and "/s" hold for the whole condition.
struct IfState {
  bool CaseInsensitive = false;
  bool ForceString = false;
};

// A function form (isint, exist(s), available, profile) at Args[0]; TRUE
// when Args[0] is one, with *Value or *Failed set.
bool FunctionForm(CHAR16 **Args, UINTN Count, bool *Value, bool *Failed) {
  CONST CHAR16 *First = Args[0];
  // Returning true lets a branch report the bad form and claim the statement in one return.
  auto Syntax = [&](CONST CHAR16 *Keyword) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_IN), Keyword);
    *Failed = true;
    return true;
  };
  // Used is the number of words the form took. Extra words fail the statement even though Value
  // has been set, because the caller looks at Failed before it uses the result.
  auto NoMore = [&](UINTN Used) {
    if (Count > Used) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_AFTER), Args[Used - 1]);
      *Failed = true;
    }
  };
  if (StartsWith(First, u"isint")) {
    PoolPointer<CHAR16> Inner(ParenthesisedText(First, u"isint"));
    if (!Inner) {
      return Syntax(u"isint");
    }
    *Value = IsConditionNumber(Inner.Get());
    NoMore(1);
    return true;
  }
  // "exists" must be tried first, since "exist" is a prefix of it. In the other order "exists(f)"
  // would be taken as "exist", with an "s" where the bracket is expected.
  CONST CHAR16 *ExistWord = StartsWith(First, u"exists") ? u"exists" : StartsWith(First, u"exist") ? u"exist" : nullptr;
  if (ExistWord != nullptr) {
    if (First[StrLen(ExistWord)] == u'(') {
      PoolPointer<CHAR16> Inner(ParenthesisedText(First, ExistWord));
      if (!Inner) {
        return Syntax(u"exist(s)");
      }
      *Value = !EFI_ERROR(ShellPathExists(Inner.Get()));
      NoMore(1);
      return true;
    }
    // The form without brackets takes the path from the next word. The count must be exactly 2, so
    // no NoMore check is needed.
    if (Level1NamesEqual(First, ExistWord) && Count == 2) {
      *Value = !EFI_ERROR(ShellPathExists(Args[1]));
      return true;
    }
    return Syntax(u"exist(s)");
  }
  if (StartsWith(First, u"available")) {
    PoolPointer<CHAR16> Inner(ParenthesisedText(First, u"available"));
    if (!Inner) {
      return Syntax(u"available");
    }
    *Value = !EFI_ERROR(ShellPathIsFile(Inner.Get()));
    // The name is tried as given before the search path, and whatever the search finds must be a
    // file as well.
    if (!*Value) {
      PoolPointer<CHAR16> Found(ShellLocateOnPath(Inner.Get()));
      *Value = Found && !EFI_ERROR(ShellPathIsFile(Found.Get()));
    }
    NoMore(1);
    return true;
  }
  if (StartsWith(First, u"profile")) {
    PoolPointer<CHAR16> Inner(ParenthesisedText(First, u"profile"));
    if (!Inner) {
      return Syntax(u"profile");
    }
    *Value = false;
    // No Shell protocol, no "profiles" variable or an empty name gives a plain false, not a
    // failure.
    CONST CHAR16 *Profiles = mShellProtocol != nullptr ? mShellProtocol->GetEnv(u"profiles") : nullptr;
    if (Profiles != nullptr && *Inner.Get() != 0) {
      // The name counts only as a whole entry of the ";"-separated list.
      UINTN Size = StrSize(Inner.Get()) + 2 * sizeof(CHAR16);
      // StrSize already counts the terminator; the two extra characters are the semicolons. Name
      // "net" is sought as ";net;", so an entry "network" does not match, and an entry counts only
      // with a semicolon on both sides.
      PoolPointer<CHAR16> Delimited(static_cast<CHAR16 *>(AllocateClearedPool(Size)));
      if (!Delimited) {
        *Failed = true;
        return true;
      }
      StrFormat(Delimited.Get(), Size, u";%s;", Inner.Get());
      *Value = StrStr(Profiles, Delimited.Get()) != nullptr;
    }
    NoMore(1);
    return true;
  }
  return false;
}

// Evaluates one statement Args[0..Count). TRUE with *Value when it could
// be; FALSE after its messages.
bool EvaluateStatement(const IfState &State, CHAR16 **Args, UINTN Count, CONST CHAR16 *EndWord, bool *Value) {
  bool Negate = false;
  if (Count > 0 && StartsWith(Args[0], u"not")) {
    Negate = true;
    Args++;
    Count--;
  }
  if (Count == 0) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_IN), EndWord);
    return false;
  }
  bool Failed = false;
  bool Result = false;
  // The function forms go first because they can be a single word, while a comparison needs three:
  // operand, operator, operand.
  if (!FunctionForm(Args, Count, &Result, &Failed)) {
    if (Count < 3) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_IN), Args[0]);
      return false;
    }
    PoolPointer<CHAR16> Left(Operand(Args[0], &Failed));
    // A surplus word is reported only when the left operand was good, so a bad operand does not
    // bring a second message about the rest.
    if (Left && Count > 3) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_AFTER), Args[2]);
      Failed = true;
    }
    IF_COMPARE_OP Op = CompareNone;
    // The first matching prefix wins. No word in the table is a prefix of another, so their order
    // does not matter now; a new word that begins with an existing one has to stand before it.
    for (const auto &Each : kOperators) {
      if (StartsWith(Args[1], Each.Word)) {
        Op = Each.Op;
        break;
      }
    }
    if (Op == CompareNone) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_OPERATOR), Args[1]);
      Failed = true;
    }
    // The right operand is read even after an earlier error, so one pass can report several
    // mistakes. The comparison itself runs only when all three parts are good.
    PoolPointer<CHAR16> Right(Operand(Args[2], &Failed));
    if (Left && Right && Op != CompareNone) {
      Result = Compare(Left.Get(), Right.Get(), Op, State.CaseInsensitive, State.ForceString);
    }
  }
  // This comes before the negation, so "not" cannot turn a failed statement into a true one.
  if (Failed) {
    return false;
  }
  *Value = Negate ? !Result : Result;
  return true;
}

// Compares whole words, unlike StartsWith, so "order" does not end a statement at "or". Tag keeps
// its old value when the result is false.
bool IsEndWord(CONST CHAR16 *Argument, END_TAG_TYPE *Tag) {
  if (Level1NamesEqual(Argument, u"or")) {
    *Tag = EndTagOr;
  } else if (Level1NamesEqual(Argument, u"and")) {
    *Tag = EndTagAnd;
  } else if (Level1NamesEqual(Argument, u"then")) {
    *Tag = EndTagThen;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Starts at the line after the current one with a depth of 1, the if being skipped. An inner if
// raises the depth and its endif lowers it, and an else counts only at depth 1. For an inner "if,
// else, endif" the depth goes 2, 2, 1, so the inner else is passed over and the outer one is
// found. When nothing is found, CurrentLine stays as it was.
EFI_STATUS ScriptSkipFalseIfBlock() {
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr || Script->CurrentLine == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Count = 1;
  for (LIST_LINK *Node = Script->CurrentLine->Link.ForwardLink; Node != &Script->Lines; Node = Node->ForwardLink) {
    // The cast from the link to the line relies on Link being the first member of
    // SHELL_SCRIPT_LINE.
    auto *Line = reinterpret_cast<SHELL_SCRIPT_LINE *>(Node);
    bool Target = false;
    if (ScriptFirstWordIs(Line->Text, u"if")) {
      Count++;
    } else if (Count == 1 && ScriptFirstWordIs(Line->Text, u"else")) {
      Target = true;
    } else if (ScriptFirstWordIs(Line->Text, u"endif")) {
      Count--;
      Target = Count == 0;
    }
    if (Target) {
      LIST_LINK *After = Node->ForwardLink;
      // A block that ends on the last line leaves no current line; the list head must not be taken
      // for a line.
      Script->CurrentLine = After == &Script->Lines ? nullptr : reinterpret_cast<SHELL_SCRIPT_LINE *>(After);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Evaluates the condition from left to right, with no precedence between "and" and "or", and stops
// as soon as a joining word settles it. The script moves only when the condition is false; when it
// is true the current line stays on the if, and the branch follows.
SHELL_STATUS EFIAPI IfCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The keyword comparisons go through Level1NamesEqual, which finds nothing equal while there is
  // no collation protocol.
  EFI_STATUS Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"if");
    return SHELL_UNSUPPORTED;
  }
  UINTN Argc = Level1Argc();
  // Argc counts the command word too, so the shortest condition, such as "if isint(1) then", has
  // 3.
  if (Argc <= 2) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"if");
    return SHELL_INVALID_PARAMETER;
  }
  UINTN LineNumber = ScriptCurrentLineNumber(Script);
  // Only looks for the matching endif and moves nothing. Doing it before the evaluation means that
  // an unclosed block fails whether the condition is true or false.
  if (!ScriptMoveToTag(ScriptDirection::Next, u"endif", u"if", nullptr, Script, TRUE, TRUE, FALSE)) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"EndIf", u"If", LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  CHAR16 **Argv = mShellParameters->Argv;

  // "/i" and "/s" are options only where they lead the condition, so that
  // an operand spelled like one is compared, not taken as an option.
  IfState State;
  UINTN Index = 1;
  while (Index < Argc && Index <= 3) {
    if (Level1NamesEqual(Argv[Index], u"/i")) {
      State.CaseInsensitive = true;
    } else if (Level1NamesEqual(Argv[Index], u"/s")) {
      State.ForceString = true;
    } else {
      break;
    }
    Index++;
  }

  bool Result = false;
  END_TAG_TYPE OperatorToUse = EndTagNone;
  // Each pass takes one statement and the word that ends it. For "if 1 eq 2 or 3 eq 3 then" the
  // first pass gives false and goes on after "or", the second gives false or true, and the third
  // sees "then" and returns with the true branch next.
  while (Index < Argc) {
    if (Level1NamesEqual(Argv[Index], u"then")) {
      if (Index != Argc - 1) {
        LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_THEN_FOLLOW), u"if");
        return SHELL_INVALID_PARAMETER;
      }
      if (Result) {
        return SHELL_SUCCESS;
      }
      if (EFI_ERROR(ScriptSkipFalseIfBlock())) {
        LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_AFTER_BAD), u"if", Argv[Index]);
        return SHELL_INVALID_PARAMETER;
      }
      return SHELL_SUCCESS;
    }
    UINTN End = Index;
    END_TAG_TYPE Tag = EndTagNone;
    // Finds the word that ends this statement. The statement is Argv[Index] up to, but not
    // including, Argv[End].
    while (End < Argc && !IsEndWord(Argv[End], &Tag)) {
      End++;
    }
    if (End == Argc) {
      LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"Then", u"If", LineNumber);
      return SHELL_INVALID_PARAMETER;
    }
    bool Value = false;
    if (!EvaluateStatement(State, Argv + Index, End - Index, Argv[End], &Value)) {
      return SHELL_INVALID_PARAMETER;
    }
    // OperatorToUse is the word before this statement. For the first statement it is still
    // EndTagNone, so the value is taken as it is.
    switch (OperatorToUse) {
      case EndTagOr: Result = Result || Value; break;
      case EndTagAnd: Result = Result && Value; break;
      default: Result = Value; break;
    }
    if (Tag == EndTagOr) {
      // A true result before "or" decides the whole condition; the words after it are neither
      // evaluated nor checked for syntax.
      if (Result) {
        return SHELL_SUCCESS;
      }
      OperatorToUse = EndTagOr;
      Index = End + 1;
    } else if (Tag == EndTagAnd) {
      // A false result before "and" skips the branch at once, even when an "or" follows later: "1
      // eq 2 and 1 eq 1 or 3 eq 3 then" does not run it.
      if (!Result) {
        if (EFI_ERROR(ScriptSkipFalseIfBlock())) {
          LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_AFTER_BAD), u"if", Argv[Index]);
          return SHELL_INVALID_PARAMETER;
        }
        return SHELL_SUCCESS;
      }
      OperatorToUse = EndTagAnd;
      Index = End + 1;
    } else {
      OperatorToUse = EndTagThen;
      // Index stays on "then", so the next pass checks that it is the last word and acts on Result
      // in one place.
      Index = End;
    }
  }
  // The condition ended with "or" or "and": it has no "then".
  LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"Then", u"If", LineNumber);
  return SHELL_INVALID_PARAMETER;
}

// An else that is executed marks the end of a branch that ran, because ScriptSkipFalseIfBlock puts
// a false if past its else line. What is left is to jump over the else branch.
SHELL_STATUS EFIAPI ElseCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  if (Level1Argc() > 1) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"if");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"Else");
    return SHELL_UNSUPPORTED;
  }
  UINTN LineNumber = ScriptCurrentLineNumber(Script);
  // Both walks go backwards and only look. The first passes over finished inner blocks by counting
  // their endif lines; the second counts else lines instead, so an earlier else needs an if of its
  // own.
  if (!ScriptMoveToTag(ScriptDirection::Previous, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE) ||
      !ScriptMoveToTag(ScriptDirection::Previous, u"if", u"else", nullptr, Script, FALSE, TRUE, FALSE)) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"If", u"Else", LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  // Without MovePast the endif line itself becomes current, not the line after it.
  if (!ScriptMoveToTag(ScriptDirection::Next, u"endif", u"if", nullptr, Script, FALSE, FALSE, FALSE)) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"EndIf", u"Else", LineNumber);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// Changes nothing in the script: it only checks that an if stands open above. Each endif met on
// the way back adds a level, so blocks already closed do not count as the match.
SHELL_STATUS EFIAPI EndIfCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  if (Level1Argc() > 1) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"if");
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_SCRIPT_RECORD *Script = ShellCommandCurrentScript();
  if (Script == nullptr) {
    LEVEL1_PRINT(STRING_TOKEN(STR_GEN_NO_SCRIPT), u"Endif");
    return SHELL_UNSUPPORTED;
  }
  if (!ScriptMoveToTag(ScriptDirection::Previous, u"if", u"endif", nullptr, Script, FALSE, TRUE, FALSE)) {
    LEVEL1_PRINT(STRING_TOKEN(STR_SYNTAX_NO_MATCHING), u"If", u"EndIf", ScriptCurrentLineNumber(Script));
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
