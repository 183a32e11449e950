// The form browser's model of one form set, read from the IFR of a forms
// package: forms and their statements, questions with their storage,
// options, defaults and conditions, variable stores and default stores. The
// parser checks every opcode against the package's bounds; a malformed
// package gives no form set and a reason.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host::browser {

// An expression: the opcodes between a condition and the first opcode that
// is not part of an expression, kept as (offset, length) into the package.
struct Expression {
  std::vector<std::span<const uint8_t>> OpCodes;
};

// The conditions a statement or option is under: every enclosing
// suppress-if, gray-out-if and disable-if.
struct Conditions {
  std::vector<const Expression *> SuppressIf;
  std::vector<const Expression *> GrayOutIf;
  std::vector<const Expression *> DisableIf;
};

struct Option {
  std::span<const uint8_t> OpCode;  // EFI_IFR_ONE_OF_OPTION
  Conditions When;
};

// A statement or question.
struct Statement {
  std::span<const uint8_t> OpCode;
  uint8_t Op = 0;
  EFI_STRING_ID Prompt = 0;
  EFI_STRING_ID Help = 0;
  // Questions.
  bool IsQuestion = false;
  EFI_QUESTION_ID QuestionId = 0;
  EFI_VARSTORE_ID VarStoreId = 0;
  uint16_t VarOffset = 0;  // or the name's string id on a name/value store
  uint8_t QuestionFlags = 0;
  uint8_t ValueType = EFI_IFR_TYPE_NUM_SIZE_8;  // EFI_IFR_TYPE_* of the value
  size_t Width = 0;                             // bytes of the value in storage
  std::vector<Option> Options;
  // Defaults by default store id: a value's bytes.
  std::map<uint16_t, std::vector<uint8_t>> Defaults;
  // Checks on the value.
  std::vector<std::pair<std::span<const uint8_t>, std::unique_ptr<Expression>>> InconsistentIf, NoSubmitIf;
  Conditions When;
  std::vector<Statement *> Nested;
};

struct Form {
  EFI_FORM_ID Id = 0;
  EFI_STRING_ID Title = 0;
  bool Modal = false;
  std::vector<Statement *> Statements;  // top level, in order
};

enum class StoreKind { Buffer, NameValue, Efi };

struct VarStore {
  StoreKind Kind = StoreKind::Buffer;
  EFI_VARSTORE_ID Id = 0;
  EFI_GUID Guid{};
  std::u16string Name;  // buffer and EFI stores
  uint16_t Size = 0;
  uint32_t Attributes = 0;  // EFI stores
};

struct FormSet {
  EFI_GUID Guid{};
  EFI_STRING_ID Title = 0;
  std::vector<EFI_GUID> Classes;
  std::vector<uint8_t> Bytes;  // the forms package; every span points here
  std::vector<std::unique_ptr<Form>> Forms;
  std::vector<std::unique_ptr<Statement>> Statements;  // every statement, in package order
  std::vector<std::unique_ptr<Expression>> Expressions;
  std::vector<VarStore> Stores;
  std::vector<uint16_t> DefaultStores;
  std::span<const uint8_t> FormSetOpCode;
  // Statements outside every form (the banner and class opcodes).
  std::vector<Statement *> Outside;

  const Form *FindForm(EFI_FORM_ID Id) const;
  const VarStore *FindStore(EFI_VARSTORE_ID Id) const;
  Statement *FindQuestion(EFI_QUESTION_ID Id) const;
};

// Reads the first form set of a forms package (its bytes, header
// included); null with a reason for a malformed package.
std::unique_ptr<FormSet> ParseFormsPackage(std::span<const uint8_t> Package, std::string *Error);

// Whether an opcode is one of the expression opcodes the parser collects.
bool IsExpressionOpCode(uint8_t Op);

// Evaluates an expression; Value(QuestionId) gives a question's value as a
// number (nullopt: no such question). An expression that cannot be
// evaluated (unknown opcode, stack misuse) is nullopt.
class ValueSource {
 public:
  virtual ~ValueSource() = default;
  virtual std::optional<uint64_t> QuestionValue(EFI_QUESTION_ID Id) const = 0;
};
std::optional<uint64_t> Evaluate(const Expression &E, const ValueSource &Values);

}  // namespace host::browser
