// The dependency-expression compiler (see Depex.h).
#include "Depex.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

namespace fvwriter {

//
// GUID names.
//
const Guid *GuidNames::Find(const std::string &Name) const {
  auto It = Names_.find(Name);
  // Null means the name is unknown. Otherwise the pointer leads into the map, where std::map keeps
  // it valid while other names are added.
  return It == Names_.end() ? nullptr : &It->second;
}

// Collects the macros first and the aliases second, then matches the two. Both tables persist
// between calls, so an alias may be read before the text that defines its macro. A name defined
// again takes the later value.
void GuidNames::ScanText(std::string_view Text) {
  // A GUID initialiser: #define NAME { 0xD1, 0xD2, 0xD3, { 0xB0, ... 0xB7 } },
  // possibly continued over lines with backslashes.
  static const std::regex Define(
      R"(#define\s+(\w+)\s*(?:\\\s*)?\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(?:\\\s*)?\{)"
      R"(\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,)"
      R"(\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*\}\s*\})");
  // The left side starts with a small g and the right side with a capital or underscore, so an
  // alias can never name another alias.
  static const std::regex Alias(R"(\b(g\w+)\s*=\s*([A-Z_][A-Z0-9_]*)\s*;)");
  // The matches point into this string, so it has to outlive both loops.
  std::string Copy(Text);
  for (std::sregex_iterator It(Copy.begin(), Copy.end(), Define), End; It != End; ++It) {
    const std::smatch &M = *It;
    uint64_t Data1 = std::stoull(M[2].str(), nullptr, 16);
    uint64_t Data2 = std::stoull(M[3].str(), nullptr, 16);
    uint64_t Data3 = std::stoull(M[4].str(), nullptr, 16);
    // Fields too wide for an EFI_GUID drop the whole definition, because the narrowing below would
    // store a different GUID under the name.
    if (Data1 > 0xFFFFFFFFu || Data2 > 0xFFFF || Data3 > 0xFFFF) {
      continue;
    }
    EFI_GUID Value{uint32_t(Data1), uint16_t(Data2), uint16_t(Data3), {}};
    bool Fits = true;
    for (int I = 0; I < 8; ++I) {
      uint64_t Byte = std::stoull(M[5 + I].str(), nullptr, 16);
      Fits = Fits && Byte <= 0xFF;
      Value.Data4[I] = uint8_t(Byte);
    }
    if (Fits) {
      Names_[M[1].str()] = Guid::FromEfi(Value);
    }
  }
  for (std::sregex_iterator It(Copy.begin(), Copy.end(), Alias), End; It != End; ++It) {
    Aliases_[(*It)[1].str()] = (*It)[2].str();
  }
  ResolveAliases();
}

// Moves each alias whose macro is known into Names_ and leaves the others waiting for a later
// text. One pass is enough, since no alias depends on another.
void GuidNames::ResolveAliases() {
  for (auto It = Aliases_.begin(); It != Aliases_.end();) {
    auto Target = Names_.find(It->second);
    if (Target != Names_.end()) {
      Names_[It->first] = Target->second;
      It = Aliases_.erase(It);
    } else {
      ++It;
    }
  }
}

// Feeds the files to one table in whatever order the directory walk gives them. The result for an
// alias does not depend on that order, because unresolved ones stay in Aliases_ between files.
GuidNames GuidNames::Scan(const std::vector<std::filesystem::path> &Roots) {
  GuidNames Names;
  for (const auto &Root : Roots) {
    std::error_code Status;
    for (std::filesystem::recursive_directory_iterator It(Root, Status), End; !Status && It != End;
         It.increment(Status)) {
      const auto &Path = It->path();
      if (!It->is_regular_file() || (Path.extension() != ".h" && Path.extension() != ".cpp")) {
        continue;
      }
      std::ifstream In(Path, std::ios::binary);
      std::stringstream Text;
      Text << In.rdbuf();
      Names.ScanText(Text.str());
    }
    // A root that cannot be opened also ends up here: the iterator's constructor sets Status and
    // the loop body never runs.
    if (Status) {
      throw Error("cannot read the folder " + Root.string() + ": " + Status.message());
    }
  }
  return Names;
}

//
// The compiler: a recursive-descent parser that emits postfix code.
//
namespace {

// Token_ always holds the one token of lookahead. A parsing method starts on its first token and
// leaves on the first token after what it read. Operators are emitted after their operands, so "A
// AND NOT B" becomes PUSH A, PUSH B, NOT, AND, END.
class Compiler {
 public:
  Compiler(std::string_view Source, DepexKind Kind, const GuidNames &Names)
      : Source_(Source), Kind_(Kind), Names_(Names) {}

  Bytes Run() {
    Next();
    if (Token_.empty()) {
      Code_.push_back(EFI_DEP_TRUE);
    } else if (Token_ == "BEFORE" || Token_ == "AFTER") {
      // Runs before Next, so that the error quotes the keyword and its position.
      DxeOnly();
      // Taken now because Next overwrites Token_.
      uint8_t Opcode = Token_ == "BEFORE" ? EFI_DEP_BEFORE : EFI_DEP_AFTER;
      Next();
      Code_.push_back(Opcode);
      EmitGuid();
      Next();
      ExpectEnd("a BEFORE or AFTER expression names one file and nothing else");
      Code_.push_back(EFI_DEP_END);
      return Code_;
    } else {
      if (Token_ == "SOR") {
        DxeOnly();
        Code_.push_back(EFI_DEP_SOR);
        Next();
      }
      OrTerm();
      // This catches a stray ")" and two operands with no operator between them, since OrTerm
      // simply stops at a token it does not know.
      ExpectEnd("expected AND, OR or the end of the expression");
    }
    Code_.push_back(EFI_DEP_END);
    // The peak is known only after the whole parse. It depends on grouping: "A AND B AND C" needs
    // two entries, "A AND (B AND C)" needs three.
    if (Kind_ == DepexKind::Pei && MaxDepth_ > kPeiStackEntries) {
      throw Error("the expression needs " + std::to_string(MaxDepth_) + " stack entries; the PEI evaluator holds " +
                  std::to_string(kPeiStackEntries));
    }
    return Code_;
  }

 private:
  static constexpr unsigned kPeiStackEntries = 64;
  unsigned StackDepth_ = 0, MaxDepth_ = 0;

  // Operands raise the evaluation stack, binary operators lower it.
  void Push() { MaxDepth_ = std::max(MaxDepth_, ++StackDepth_); }
  void Pop() { --StackDepth_; }

  std::string_view Source_;
  DepexKind Kind_;
  const GuidNames &Names_;
  Bytes Code_;
  std::string Token_;  // empty at the end of the source
  size_t Position_ = 0;
  // Where the current token starts, for messages; Line_ and Column_ follow the reading position,
  // which is already past it.
  size_t TokenLine_ = 1, TokenColumn_ = 1;
  size_t Line_ = 1, Column_ = 1;
  unsigned Depth_ = 0;

  [[noreturn]] void Fail(const std::string &Message) const {
    throw Error(std::to_string(TokenLine_) + ":" + std::to_string(TokenColumn_) + ": " + Message +
                (Token_.empty() ? std::string(" (at the end)") : " (at \"" + Token_ + "\")"));
  }

  // Needs Position_ inside the source. Every move goes through here, which keeps the line and
  // column in step with it.
  void Advance() {
    if (Source_[Position_] == '\n') {
      ++Line_;
      Column_ = 1;
    } else {
      ++Column_;
    }
    ++Position_;
  }

  void Next() {
    while (Position_ < Source_.size()) {
      char C = Source_[Position_];
      if (C == '#') {
        while (Position_ < Source_.size() && Source_[Position_] != '\n') {
          Advance();
        }
      } else if (std::isspace(static_cast<unsigned char>(C))) {
        Advance();
      } else {
        break;
      }
    }
    TokenLine_ = Line_;
    TokenColumn_ = Column_;
    Token_.clear();
    if (Position_ >= Source_.size()) {
      return;
    }
    char C = Source_[Position_];
    if (C == '(' || C == ')') {
      Token_ = C;
      Advance();
      return;
    }
    // The hyphen belongs to a word, so a GUID written in digits arrives as a single token.
    while (Position_ < Source_.size()) {
      C = Source_[Position_];
      if (!std::isalnum(static_cast<unsigned char>(C)) && C != '_' && C != '-') {
        break;
      }
      Token_ += C;
      Advance();
    }
    if (Token_.empty()) {
      // Stored as the token so that Fail can quote the character.
      Token_ = C;
      Fail("a character that no expression holds");
    }
  }

  void DxeOnly() {
    if (Kind_ == DepexKind::Pei) {
      Fail("BEFORE, AFTER and SOR belong to DXE expressions only");
    }
  }

  void ExpectEnd(const char *Message) {
    if (!Token_.empty()) {
      Fail(Message);
    }
  }

  // Appends the 16 stored bytes of the current token's GUID, without an opcode and without moving
  // on; the caller does both. The digit form is tried before the table of names.
  void EmitGuid() {
    if (Token_.empty() || Token_ == "(" || Token_ == ")") {
      Fail("expected a GUID name");
    }
    Guid Value;
    if (!Guid::TryParse(Token_, Value)) {
      const Guid *Known = Names_.Find(Token_);
      if (Known == nullptr) {
        Fail("unknown GUID name");
      }
      Value = *Known;
    }
    Code_.insert(Code_.end(), Value.Bytes.begin(), Value.Bytes.end());
  }

  // Loops to the left, and calls AndTerm for its operands so that AND binds tighter: "A OR B AND
  // C" gives A, B, C, AND, OR.
  void OrTerm() {
    AndTerm();
    while (Token_ == "OR") {
      Next();
      AndTerm();
      Code_.push_back(EFI_DEP_OR);
      // Two operands have become one result, so the stack is one entry lower.
      Pop();
    }
  }

  void AndTerm() {
    Factor();
    while (Token_ == "AND") {
      Next();
      Factor();
      Code_.push_back(EFI_DEP_AND);
      Pop();
    }
  }

  // Whichever branch it takes, a factor leaves exactly one more entry on the evaluation stack; NOT
  // replaces its operand and needs no Push or Pop.
  void Factor() {
    // Nesting is bounded so that a hostile source cannot exhaust the stack.
    if (++Depth_ > 200) {
      Fail("the expression nests deeper than 200 levels");
    }
    if (Token_ == "NOT") {
      Next();
      Factor();
      Code_.push_back(EFI_DEP_NOT);
    } else if (Token_ == "(") {
      Next();
      OrTerm();
      if (Token_ != ")") {
        Fail("expected \")\"");
      }
      Next();
    } else if (Token_ == "TRUE" || Token_ == "FALSE") {
      Code_.push_back(Token_ == "TRUE" ? EFI_DEP_TRUE : EFI_DEP_FALSE);
      Push();
      Next();
    } else if (Token_ == "AND" || Token_ == "OR" || Token_ == "SOR" || Token_ == "BEFORE" || Token_ == "AFTER") {
      Fail("expected a GUID, TRUE, FALSE, NOT or \"(\"");
    } else {
      Code_.push_back(EFI_DEP_PUSH);
      EmitGuid();
      Push();
      Next();
    }
    --Depth_;
  }
};

}  // namespace

Bytes CompileDepex(std::string_view Source, DepexKind Kind, const GuidNames &Names) {
  return Compiler(Source, Kind, Names).Run();
}

}  // namespace fvwriter
