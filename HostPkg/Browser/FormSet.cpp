// The IFR parser and the expression evaluator of the form browser.
#include "FormSet.h"

#include <cstring>

namespace host::browser {

namespace {

// Turns the bytes of a forms package into a FormSet in one forward pass, then evaluates the
// collected expressions on request. The parser walks opcode by opcode, keeping a stack of open
// scopes, the conditions in force and the expression being gathered; each new statement takes a
// copy of those conditions and is linked to its enclosing statement, its form or the outside list.
// The FormSet owns the bytes and the nodes, and everything else is a span or raw pointer into
// them, so it must outlive every use of them. Evaluate runs later on those spans, with question
// values supplied by the caller.
uint16_t U16(std::span<const uint8_t> B, size_t At) { return static_cast<uint16_t>(B[At] | (B[At + 1] << 8)); }
// Built from two little-endian halves, so bytes 78 56 34 12 give 0x12345678. None of these readers
// checks bounds; callers must compare the opcode's size with the last byte read first.
uint32_t U32(std::span<const uint8_t> B, size_t At) { return U16(B, At) | (static_cast<uint32_t>(U16(B, At + 2)) << 16); }
uint64_t U64(std::span<const uint8_t> B, size_t At) { return U32(B, At) | (static_cast<uint64_t>(U32(B, At + 4)) << 32); }

// Opcodes are packed at arbitrary offsets, so the GUID is copied out instead of being read through
// a possibly misaligned pointer.
EFI_GUID GuidAt(std::span<const uint8_t> B, size_t At) {
  EFI_GUID G;
  std::memcpy(&G, B.data() + At, sizeof(G));
  return G;
}

// Decides which opcodes become Statement nodes. Every opcode in IsQuestionOpCode must be listed
// here too, because the parser asks about questions only inside its statement branch.
bool IsStatementOpCode(uint8_t Op) {
  switch (Op) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_TEXT_OP:
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
    case EFI_IFR_GUID_OP:
      return true;
    default:
      return false;
  }
}

bool IsQuestionOpCode(uint8_t Op) {
  switch (Op) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

// The size and value type of a question from its opcode.
void SizeQuestion(Statement &S) {
  // Runs once the question header is known to fit, which covers offsets 0 to 12. The fields read
  // below lie beyond it, so each has its own size test, and an opcode too short for one leaves the
  // width at 0.
  const auto &B = S.OpCode;
  switch (S.Op) {
    case EFI_IFR_CHECKBOX_OP:
      S.ValueType = EFI_IFR_TYPE_BOOLEAN;
      S.Width = 1;
      break;
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_NUMERIC_OP:
      if (B.size() > 13) {
        // The low two flag bits are both the numeric type and the power of two of its width: flags
        // 0x12 give type 2, and 1 << 2 is 4 bytes.
        S.ValueType = B[13] & EFI_IFR_NUMERIC_SIZE;
        S.Width = size_t{1} << S.ValueType;
      }
      break;
    case EFI_IFR_DATE_OP:
      S.ValueType = EFI_IFR_TYPE_DATE;
      S.Width = 4;
      break;
    case EFI_IFR_TIME_OP:
      S.ValueType = EFI_IFR_TYPE_TIME;
      S.Width = 3;
      break;
    case EFI_IFR_STRING_OP:
      S.ValueType = EFI_IFR_TYPE_STRING;
      // The maximum length is in characters and the storage is UCS-2, so a maximum of 20 gives 40
      // bytes. The password case does the same with a 16-bit maximum.
      S.Width = B.size() > 14 ? B[14] * 2u : 0;
      break;
    case EFI_IFR_PASSWORD_OP:
      S.ValueType = EFI_IFR_TYPE_STRING;
      S.Width = B.size() >= 17 ? U16(B, 15) * 2u : 0;
      break;
    case EFI_IFR_ORDERED_LIST_OP:
      S.ValueType = EFI_IFR_TYPE_BUFFER;
      S.Width = 0;  // known with the first option
      break;
    case EFI_IFR_ACTION_OP:
      S.ValueType = EFI_IFR_TYPE_ACTION;
      break;
    case EFI_IFR_REF_OP:
      S.ValueType = EFI_IFR_TYPE_REF;
      break;
    default:
      break;
  }
}

// Form and FormSet stop the search for an enclosing statement; Condition, Check, Expression and
// Other are looked through. Each opened scope needs an entry, whatever its kind, so that its END
// closes the right one.
enum class ScopeKind { FormSet, Form, Statement, Condition, Check, Expression, Other };

// Owner is set only for Statement scopes, and ConditionKind has meaning only for Condition scopes,
// where it selects the stack to pop.
struct Scope {
  ScopeKind Kind;
  Statement *Owner = nullptr;
  int ConditionKind = 0;  // 0 suppress, 1 gray out, 2 disable
};

// Gives the number of value bytes an option or default carries. Types without a fixed size here
// take all that is left of the opcode, while a fixed size may exceed Available, so callers must
// compare the two before copying.
size_t ValueBytes(uint8_t Type, size_t Available) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
    case EFI_IFR_TYPE_STRING:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    case EFI_IFR_TYPE_TIME:
      return 3;
    case EFI_IFR_TYPE_DATE:
      return 4;
    default:
      return Available;
  }
}

}  // namespace

// The ranges rely on the numeric order of the opcode constants. More opcodes are accepted here
// than Evaluate implements; an expression using one of those is still collected whole, but
// evaluates to nullopt.
bool IsExpressionOpCode(uint8_t Op) {
  return (Op >= EFI_IFR_EQ_ID_VAL_OP && Op <= EFI_IFR_NOT_OP) || (Op >= EFI_IFR_MATCH_OP && Op <= EFI_IFR_SPAN_OP &&
                                                                 Op != EFI_IFR_DEFAULT_OP) ||
         Op == EFI_IFR_CATENATE_OP || Op == EFI_IFR_TO_LOWER_OP || Op == EFI_IFR_TO_UPPER_OP ||
         Op == EFI_IFR_MAP_OP || Op == EFI_IFR_MATCH2_OP;
}

// The first form with the id wins, so a later duplicate cannot be reached through this lookup.
const Form *FormSet::FindForm(EFI_FORM_ID Id) const {
  for (const auto &F : Forms) {
    if (F->Id == Id) {
      return F.get();
    }
  }
  return nullptr;
}

// The pointer refers to an element of the Stores vector and becomes invalid if a store is added
// afterwards.
const VarStore *FormSet::FindStore(EFI_VARSTORE_ID Id) const {
  for (const auto &S : Stores) {
    if (S.Id == Id) {
      return &S;
    }
  }
  return nullptr;
}

// Searches the flat list of statements, so questions nested in other statements are found as well.
// The IsQuestion test matters because plain statements keep a question id of 0 and would otherwise
// match a search for 0.
Statement *FormSet::FindQuestion(EFI_QUESTION_ID Id) const {
  for (const auto &S : Statements) {
    if (S->IsQuestion && S->QuestionId == Id) {
      return S.get();
    }
  }
  return nullptr;
}

std::unique_ptr<FormSet> ParseFormsPackage(std::span<const uint8_t> Package, std::string *Error) {
  // Error is written without a null test, so the caller must pass a valid string. It is left
  // untouched on success.
  auto Fail = [&](const std::string &Why) {
    *Error = Why;
    return nullptr;
  };
  if (Package.size() < 4) {
    return Fail("the forms package is shorter than its header");
  }
  // The header holds a 24-bit little-endian length followed by the type byte: 34 12 00 gives
  // 0x1234 bytes. The length counts the header itself, hence the minimum of 4; bytes after it are
  // ignored.
  const size_t Length = Package[0] | (Package[1] << 8) | (static_cast<size_t>(Package[2]) << 16);
  if (Length < 4 || Length > Package.size() || Package[3] != EFI_HII_PACKAGE_FORMS) {
    return Fail("the forms package's header is not a forms package of its size");
  }
  auto Set = std::make_unique<FormSet>();
  // The copy lets the caller release its buffer after parsing. Every span taken below points into
  // this vector, so it must not be resized or reassigned while the form set is in use.
  Set->Bytes.assign(Package.begin(), Package.begin() + Length);
  const std::span<const uint8_t> All(Set->Bytes);

  std::vector<Scope> Scopes;
  // Holds the conditions whose bodies enclose the current position. A condition joins when its
  // expression ends and leaves at its END, and statements and options copy the whole set.
  Conditions Active;
  Form *CurrentForm = nullptr;
  bool SeenFormSet = false;
  // The expression being collected, and where it goes when it ends.
  Expression *Collecting = nullptr;
  int CollectingKind = -1;  // 0-2 a condition, 3 a check
  std::vector<Statement *> &Outside = Set->Outside;

  // Puts a finished condition into force. A check's expression needs no such step, since its owner
  // was settled when collecting began, so kind 3 only clears the state.
  const auto FinishExpression = [&]() {
    if (Collecting != nullptr && CollectingKind >= 0 && CollectingKind <= 2) {
      std::vector<const Expression *> *Stacks[] = {&Active.SuppressIf, &Active.GrayOutIf, &Active.DisableIf};
      Stacks[CollectingKind]->push_back(Collecting);
    }
    Collecting = nullptr;
    CollectingKind = -1;
  };
  // Walks outward from the innermost scope, so an option inside a suppress-if still finds its
  // one-of. It stops at a form, so a statement is never attached to one outside that form.
  const auto InnermostStatement = [&]() -> Statement * {
    for (auto It = Scopes.rbegin(); It != Scopes.rend(); ++It) {
      if (It->Kind == ScopeKind::Statement) {
        return It->Owner;
      }
      if (It->Kind == ScopeKind::Form || It->Kind == ScopeKind::FormSet) {
        return nullptr;
      }
    }
    return nullptr;
  };

  for (size_t At = 4; At < Length;) {
    if (Length - At < 2) {
      return Fail("an opcode header runs past the package's end");
    }
    const uint8_t Op = All[At];
    // The second header byte packs the length in its low 7 bits and the scope flag in the top bit:
    // 0x8E is a 14-byte opcode that opens a scope.
    const size_t Size = All[At + 1] & 0x7F;
    const bool HasScope = (All[At + 1] & 0x80) != 0;
    // A length below 2 could not cover the header, and a length of 0 would keep the loop in place
    // forever.
    if (Size < 2 || Size > Length - At) {
      return Fail("the opcode at offset " + std::to_string(At) + " has a length outside the package");
    }
    const std::span<const uint8_t> B = All.subspan(At, Size);
    // Advancing before the dispatch lets the cases below use continue freely; B still covers the
    // current opcode.
    At += Size;

    if (Collecting != nullptr) {
      // Operands are consumed here and never reach the switch. A scoped one gets its own entry, so
      // its END is not taken for the end of the condition around it.
      if (IsExpressionOpCode(Op)) {
        Collecting->OpCodes.push_back(B);
        if (HasScope) {
          Scopes.push_back({ScopeKind::Expression});
        }
        continue;
      }
      // An END that closes an operand's scope leaves the expression open. Anything else finishes
      // it before being handled itself: in suppress-if, eq-id-val, checkbox, the condition is in
      // force by the time the checkbox copies Active.
      if (Op != EFI_IFR_END_OP || Scopes.empty() || Scopes.back().Kind != ScopeKind::Expression) {
        FinishExpression();
      }
    }

    switch (Op) {
      case EFI_IFR_FORM_SET_OP: {
        if (Size < sizeof(EFI_IFR_FORM_SET)) {
          return Fail("a form set opcode is too short");
        }
        if (SeenFormSet) {
          // Only the first form set of a package is read.
          At = Length;
          continue;
        }
        SeenFormSet = true;
        Set->FormSetOpCode = B;
        Set->Guid = GuidAt(B, 2);
        Set->Title = U16(B, 18);
        // The low two flag bits count the class GUIDs, 0 to 3. One class needs 23 + 16 = 39 bytes;
        // classes that do not fit in the opcode are left out without an error.
        const size_t Classes = B[22] & 3;
        for (size_t Index = 0; Index < Classes && 23 + (Index + 1) * 16 <= Size; Index++) {
          Set->Classes.push_back(GuidAt(B, 23 + Index * 16));
        }
        // The renderer reads the form set's own opcode among the statements
        // outside the forms (its GUID and classes choose the page's look).
        auto Head = std::make_unique<Statement>();
        Head->OpCode = B;
        Head->Op = Op;
        // The raw pointer is taken before ownership moves to Statements. It stays valid because
        // the move transfers the unique_ptr and not the object.
        Outside.push_back(Head.get());
        Set->Statements.push_back(std::move(Head));
        break;
      }
      case EFI_IFR_FORM_OP:
      case EFI_IFR_FORM_MAP_OP: {
        if (Size < 4 || (Op == EFI_IFR_FORM_OP && Size < sizeof(EFI_IFR_FORM))) {
          return Fail("a form opcode is too short");
        }
        auto F = std::make_unique<Form>();
        F->Id = U16(B, 2);
        // A form map has no title of its own in this layout, so the title of its first method is
        // used, or 0 if the opcode lists none.
        F->Title = Op == EFI_IFR_FORM_OP ? U16(B, 4) : (Size >= 6 ? U16(B, 4) : 0);
        CurrentForm = F.get();
        Set->Forms.push_back(std::move(F));
        if (HasScope) {
          Scopes.push_back({ScopeKind::Form});
        }
        // The scope is already recorded, and falling through to the end of the loop would push a
        // second entry for a single END.
        continue;
      }
      case EFI_IFR_MODAL_TAG_OP:
        if (CurrentForm != nullptr) {
          CurrentForm->Modal = true;
        }
        break;
      case EFI_IFR_VARSTORE_OP: {
        // The fixed fields take 22 bytes, and at least one byte of the name must follow.
        if (Size < 23) {
          return Fail("a buffer store opcode is too short");
        }
        VarStore V;
        V.Kind = StoreKind::Buffer;
        V.Guid = GuidAt(B, 2);
        V.Id = U16(B, 18);
        V.Size = U16(B, 20);
        // The name is single-byte text widened to char16_t. It ends at a zero byte or at the end
        // of the opcode, so a missing terminator cannot run into the next opcode.
        for (size_t I = 22; I < Size && B[I] != 0; I++) {
          V.Name.push_back(static_cast<char16_t>(B[I]));
        }
        Set->Stores.push_back(V);
        break;
      }
      case EFI_IFR_VARSTORE_EFI_OP: {
        if (Size < 27) {
          return Fail("an EFI variable store opcode is too short");
        }
        VarStore V;
        V.Kind = StoreKind::Efi;
        V.Id = U16(B, 2);
        V.Guid = GuidAt(B, 4);
        V.Attributes = U32(B, 20);
        V.Size = U16(B, 24);
        for (size_t I = 26; I < Size && B[I] != 0; I++) {
          V.Name.push_back(static_cast<char16_t>(B[I]));
        }
        Set->Stores.push_back(V);
        break;
      }
      case EFI_IFR_VARSTORE_NAME_VALUE_OP: {
        if (Size < sizeof(EFI_IFR_VARSTORE_NAME_VALUE)) {
          return Fail("a name/value store opcode is too short");
        }
        VarStore V;
        V.Kind = StoreKind::NameValue;
        V.Id = U16(B, 2);
        V.Guid = GuidAt(B, 4);
        Set->Stores.push_back(V);
        break;
      }
      case EFI_IFR_DEFAULTSTORE_OP:
        // A default store that is too short is skipped, unlike the variable stores, which fail the
        // package.
        if (Size >= sizeof(EFI_IFR_DEFAULTSTORE)) {
          Set->DefaultStores.push_back(U16(B, 4));
        }
        break;
      case EFI_IFR_SUPPRESS_IF_OP:
      case EFI_IFR_GRAY_OUT_IF_OP:
      case EFI_IFR_DISABLE_IF_OP: {
        // Expressions holds pointers, so Collecting and the entries in Active stay valid when the
        // vector grows.
        Set->Expressions.push_back(std::make_unique<Expression>());
        Collecting = Set->Expressions.back().get();
        CollectingKind = Op == EFI_IFR_SUPPRESS_IF_OP ? 0 : (Op == EFI_IFR_GRAY_OUT_IF_OP ? 1 : 2);
        if (HasScope) {
          // The scope opens at once, but the condition joins Active only when its expression ends.
          Scopes.push_back({ScopeKind::Condition, nullptr, CollectingKind});
        } else {
          Collecting = nullptr;  // a condition without a scope governs nothing
          CollectingKind = -1;
        }
        continue;
      }
      case EFI_IFR_INCONSISTENT_IF_OP:
      case EFI_IFR_NO_SUBMIT_IF_OP:
      case EFI_IFR_WARNING_IF_OP: {
        Statement *Q = InnermostStatement();
        auto E = std::make_unique<Expression>();
        Collecting = E.get();
        CollectingKind = 3;
        if (Q != nullptr && Op != EFI_IFR_WARNING_IF_OP) {
          (Op == EFI_IFR_INCONSISTENT_IF_OP ? Q->InconsistentIf : Q->NoSubmitIf).emplace_back(B, std::move(E));
        } else {
          // A warning check, or a check outside any statement, is kept only so that Collecting has
          // a live target and its operands are consumed in the usual way.
          Set->Expressions.push_back(std::move(E));
        }
        if (HasScope) {
          Scopes.push_back({ScopeKind::Check});
        }
        continue;
      }
      case EFI_IFR_ONE_OF_OPTION_OP: {
        Statement *Q = InnermostStatement();
        if (Q == nullptr || Size < 7) {
          break;
        }
        // Active is copied, so the option keeps the conditions around it after their scopes close.
        // These include the ones around the question itself.
        Q->Options.push_back({B, Active});
        const uint8_t Type = B[5];
        const size_t ValueSize = ValueBytes(Type, Size - 6);
        if (ValueSize > Size - 6) {
          return Fail("a one-of option's value runs past the opcode");
        }
        // The value was pushed just above, so a count of 1 means this is the first option. Its
        // size sets the element size: 4 containers of 16-bit values give 4 * 2 = 8 bytes.
        if (Q->Op == EFI_IFR_ORDERED_LIST_OP && Q->Options.size() == 1 && Q->OpCode.size() > 13) {
          Q->Width = Q->OpCode[13] * ValueSize;
        }
        const uint8_t Flags = B[4];
        // Id 0 is the standard default and id 1 the manufacturing default. An option may carry
        // both flags, and if several options carry the same one, the last replaces the earlier
        // value.
        for (uint16_t DefaultId : {uint16_t{0}, uint16_t{1}}) {
          if ((Flags & (DefaultId == 0 ? EFI_IFR_OPTION_DEFAULT : EFI_IFR_OPTION_DEFAULT_MFG)) != 0 &&
              Q->Op == EFI_IFR_ONE_OF_OP) {
            Q->Defaults[DefaultId].assign(B.begin() + 6, B.begin() + 6 + ValueSize);
          }
        }
        break;
      }
      case EFI_IFR_DEFAULT_OP: {
        Statement *Q = InnermostStatement();
        // Only a literal value in the opcode is recorded. A default with a scope gets its value
        // from nested opcodes, so it adds nothing to Defaults, but its scope must still be
        // tracked.
        if (Q != nullptr && Size >= 5 && !HasScope) {
          const size_t ValueSize = ValueBytes(B[4], Size - 5);
          if (ValueSize <= Size - 5) {
            Q->Defaults[U16(B, 2)].assign(B.begin() + 5, B.begin() + 5 + ValueSize);
          }
        }
        if (HasScope) {
          Scopes.push_back({ScopeKind::Other});
        }
        continue;
      }
      case EFI_IFR_END_OP: {
        if (Scopes.empty()) {
          break;  // an END with nothing open ends nothing
        }
        const Scope Closed = Scopes.back();
        Scopes.pop_back();
        if (Closed.Kind == ScopeKind::Condition) {
          // Conditions of one kind close in the reverse order of opening, so the last entry is the
          // one ending. Even a condition with an empty body has been pushed by now, because this
          // END finished its expression first.
          std::vector<const Expression *> *Stacks[] = {&Active.SuppressIf, &Active.GrayOutIf, &Active.DisableIf};
          if (!Stacks[Closed.ConditionKind]->empty()) {
            Stacks[Closed.ConditionKind]->pop_back();
          }
        } else if (Closed.Kind == ScopeKind::Form) {
          CurrentForm = nullptr;
        }
        continue;
      }
      default:
        break;
    }

    if (IsStatementOpCode(Op)) {
      // GUID opcodes are exempt because they have no prompt and help; they are stored with their
      // raw bytes for others to interpret.
      if (Size < sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_STATEMENT_HEADER) && Op != EFI_IFR_GUID_OP) {
        return Fail("a statement opcode is too short");
      }
      auto S = std::make_unique<Statement>();
      S->OpCode = B;
      S->Op = Op;
      if (Op != EFI_IFR_GUID_OP) {
        S->Prompt = U16(B, 2);
        S->Help = U16(B, 4);
      }
      if (IsQuestionOpCode(Op)) {
        // Both headers together take 13 bytes, which covers every fixed read up to the flags at
        // offset 12.
        if (Size < sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_IFR_QUESTION_HEADER)) {
          return Fail("a question opcode is too short");
        }
        S->IsQuestion = true;
        S->QuestionId = U16(B, 6);
        S->VarStoreId = U16(B, 8);
        S->VarOffset = U16(B, 10);
        S->QuestionFlags = B[12];
        SizeQuestion(*S);
        if (Op == EFI_IFR_CHECKBOX_OP && Size >= sizeof(EFI_IFR_CHECKBOX)) {
          // Only a set flag is recorded. A clear one leaves no entry, so a missing default is
          // distinct from a stored 0.
          if ((B[13] & EFI_IFR_CHECKBOX_DEFAULT) != 0) {
            S->Defaults[0] = {1};
          }
          if ((B[13] & EFI_IFR_CHECKBOX_DEFAULT_MFG) != 0) {
            S->Defaults[1] = {1};
          }
        }
      }
      // Active is not reset at form boundaries, so a condition around a whole form also reaches
      // each statement in it.
      S->When = Active;
      // The lookup must come before this statement's own scope is pushed, or it would become its
      // own parent.
      Statement *Parent = InnermostStatement();
      if (Parent != nullptr) {
        Parent->Nested.push_back(S.get());
      } else if (CurrentForm != nullptr) {
        CurrentForm->Statements.push_back(S.get());
      } else {
        Outside.push_back(S.get());
      }
      // This has to precede the move into Statements, after which S is null.
      if (HasScope) {
        Scopes.push_back({ScopeKind::Statement, S.get()});
      }
      Set->Statements.push_back(std::move(S));
      continue;
    }
    // Covers opcodes that left the switch by break or have no case. Without an entry here, their
    // END would close an outer scope and shift every later one.
    if (HasScope) {
      Scopes.push_back({Op == EFI_IFR_FORM_SET_OP ? ScopeKind::FormSet : ScopeKind::Other});
    }
  }
  if (!SeenFormSet) {
    return Fail("the forms package holds no form set");
  }
  return Set;
}

// Runs the opcodes as a postfix program on a stack of unsigned 64-bit numbers, with truth as 1 or
// 0. Any failure makes the whole result nullopt, even where the other side of an OR would have
// settled it. Callers must therefore treat nullopt as a third outcome, separate from false.
std::optional<uint64_t> Evaluate(const Expression &E, const ValueSource &Values) {
  std::vector<uint64_t> Stack;
  const auto Pop = [&](uint64_t &Out) {
    if (Stack.empty()) {
      return false;
    }
    Out = Stack.back();
    Stack.pop_back();
    return true;
  };
  for (std::span<const uint8_t> B : E.OpCodes) {
    // Reading the first byte needs no test for parsed expressions, since the parser accepts no
    // opcode shorter than 2 bytes.
    const uint8_t Op = B[0];
    const size_t Size = B.size();
    switch (Op) {
      case EFI_IFR_EQ_ID_VAL_OP: {
        if (Size < 6) {
          return std::nullopt;
        }
        auto Q = Values.QuestionValue(U16(B, 2));
        if (!Q) {
          return std::nullopt;
        }
        // The comparison becomes 1 or 0 on the stack: a question value of 5 against an operand of
        // 5 pushes 1.
        Stack.push_back(*Q == U16(B, 4));
        break;
      }
      case EFI_IFR_EQ_ID_ID_OP: {
        if (Size < 6) {
          return std::nullopt;
        }
        auto A = Values.QuestionValue(U16(B, 2));
        auto C = Values.QuestionValue(U16(B, 4));
        if (!A || !C) {
          return std::nullopt;
        }
        Stack.push_back(*A == *C);
        break;
      }
      case EFI_IFR_EQ_ID_VAL_LIST_OP: {
        if (Size < 6) {
          return std::nullopt;
        }
        auto Q = Values.QuestionValue(U16(B, 2));
        const size_t Count = U16(B, 4);
        // The list must fit in the opcode: 3 values need 6 + 2 * 3 = 12 bytes. An empty list is
        // valid and pushes 0.
        if (!Q || Size < 6 + 2 * Count) {
          return std::nullopt;
        }
        bool Found = false;
        for (size_t I = 0; I < Count; I++) {
          Found = Found || *Q == U16(B, 6 + 2 * I);
        }
        Stack.push_back(Found);
        break;
      }
      case EFI_IFR_QUESTION_REF1_OP: {
        if (Size < 4) {
          return std::nullopt;
        }
        auto Q = Values.QuestionValue(U16(B, 2));
        if (!Q) {
          return std::nullopt;
        }
        Stack.push_back(*Q);
        break;
      }
      case EFI_IFR_TRUE_OP:
      case EFI_IFR_ONE_OP:
        Stack.push_back(1);
        break;
      case EFI_IFR_FALSE_OP:
      case EFI_IFR_ZERO_OP:
        Stack.push_back(0);
        break;
      case EFI_IFR_ONES_OP:
        Stack.push_back(~uint64_t{0});
        break;
      case EFI_IFR_UINT8_OP:
        if (Size < 3) {
          return std::nullopt;
        }
        Stack.push_back(B[2]);
        break;
      case EFI_IFR_UINT16_OP:
        if (Size < 4) {
          return std::nullopt;
        }
        Stack.push_back(U16(B, 2));
        break;
      case EFI_IFR_UINT32_OP:
        if (Size < 6) {
          return std::nullopt;
        }
        Stack.push_back(U32(B, 2));
        break;
      case EFI_IFR_UINT64_OP:
        if (Size < 10) {
          return std::nullopt;
        }
        Stack.push_back(U64(B, 2));
        break;
      case EFI_IFR_NOT_OP:
      case EFI_IFR_BITWISE_NOT_OP:
      case EFI_IFR_DUP_OP: {
        uint64_t A;
        if (!Pop(A)) {
          return std::nullopt;
        }
        if (Op == EFI_IFR_DUP_OP) {
          Stack.push_back(A);
          Stack.push_back(A);
        } else {
          // The logical form turns any nonzero value into 0, while the bitwise form flips all 64
          // bits: for 1 they give 0 and 0xFFFFFFFFFFFFFFFE.
          Stack.push_back(Op == EFI_IFR_NOT_OP ? (A == 0) : ~A);
        }
        break;
      }
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP:
      case EFI_IFR_EQUAL_OP:
      case EFI_IFR_NOT_EQUAL_OP:
      case EFI_IFR_GREATER_THAN_OP:
      case EFI_IFR_GREATER_EQUAL_OP:
      case EFI_IFR_LESS_THAN_OP:
      case EFI_IFR_LESS_EQUAL_OP:
      case EFI_IFR_BITWISE_AND_OP:
      case EFI_IFR_BITWISE_OR_OP:
      case EFI_IFR_SHIFT_LEFT_OP:
      case EFI_IFR_SHIFT_RIGHT_OP:
      case EFI_IFR_ADD_OP:
      case EFI_IFR_SUBTRACT_OP:
      case EFI_IFR_MULTIPLY_OP:
      case EFI_IFR_DIVIDE_OP:
      case EFI_IFR_MODULO_OP: {
        uint64_t Right, Left;
        // The right operand was pushed last and so comes off first. Pushing 7, then 2, then
        // subtracting gives 5; swapping the pops would break subtraction, division, shifts and the
        // ordered comparisons.
        if (!Pop(Right) || !Pop(Left)) {
          return std::nullopt;
        }
        uint64_t R = 0;
        switch (Op) {
          case EFI_IFR_AND_OP: R = Left != 0 && Right != 0; break;
          case EFI_IFR_OR_OP: R = Left != 0 || Right != 0; break;
          case EFI_IFR_EQUAL_OP: R = Left == Right; break;
          case EFI_IFR_NOT_EQUAL_OP: R = Left != Right; break;
          case EFI_IFR_GREATER_THAN_OP: R = Left > Right; break;
          case EFI_IFR_GREATER_EQUAL_OP: R = Left >= Right; break;
          case EFI_IFR_LESS_THAN_OP: R = Left < Right; break;
          case EFI_IFR_LESS_EQUAL_OP: R = Left <= Right; break;
          case EFI_IFR_BITWISE_AND_OP: R = Left & Right; break;
          case EFI_IFR_BITWISE_OR_OP: R = Left | Right; break;
          // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts give 0
          // explicitly.
          case EFI_IFR_SHIFT_LEFT_OP: R = Right >= 64 ? 0 : Left << Right; break;
          case EFI_IFR_SHIFT_RIGHT_OP: R = Right >= 64 ? 0 : Left >> Right; break;
          case EFI_IFR_ADD_OP: R = Left + Right; break;
          // Arithmetic wraps modulo 2^64 and comparisons are unsigned, so 3 - 5 becomes 2^64 - 2
          // and counts as greater than 3.
          case EFI_IFR_SUBTRACT_OP: R = Left - Right; break;
          case EFI_IFR_MULTIPLY_OP: R = Left * Right; break;
          case EFI_IFR_DIVIDE_OP:
          case EFI_IFR_MODULO_OP:
            // Division by zero has no result and would be undefined behaviour, so the expression
            // fails instead.
            if (Right == 0) {
              return std::nullopt;
            }
            R = Op == EFI_IFR_DIVIDE_OP ? Left / Right : Left % Right;
            break;
        }
        Stack.push_back(R);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // Exactly one value must remain. An expression with no opcodes leaves none, and operands that no
  // operator consumed leave several; both give nullopt.
  if (Stack.size() != 1) {
    return std::nullopt;
  }
  return Stack.back();
}

}  // namespace host::browser
