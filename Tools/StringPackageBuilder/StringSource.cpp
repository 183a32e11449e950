// Reading string source files and writing string packages from them.
#include "StringSource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

namespace tools {

namespace {

// String block types and the package type, as the HII string package
// format numbers them.
constexpr uint8_t kPackageStrings = 0x04;
constexpr uint8_t kBlockEnd = 0x00;
constexpr uint8_t kBlockUcs2 = 0x14;
constexpr uint8_t kBlockSkip2 = 0x21;
constexpr uint8_t kBlockSkip1 = 0x22;
constexpr size_t kFixedHeaderSize = 46;  // the header before its language code

struct Token {
  bool Quoted = false;
  std::string Text;     // a word
  std::u16string Value;  // a quoted text, unescaped
};

bool IsHexDigit(char C) { return std::isxdigit(static_cast<unsigned char>(C)) != 0; }
bool IsDecimalDigit(char C) { return std::isdigit(static_cast<unsigned char>(C)) != 0; }

// Appends the UTF-16 form of one UTF-8 character at Text[I]; false for
// malformed UTF-8.
bool DecodeUtf8(const std::string &Text, size_t *I, std::u16string *Out) {
  auto Byte = [&](size_t At) { return static_cast<unsigned char>(Text[At]); };
  unsigned char Lead = Byte(*I);
  size_t Length = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : (Lead >> 3) == 0x1E ? 4 : 0;
  if (Length == 0 || *I + Length > Text.size()) {
    return false;
  }
  uint32_t Code = Length == 1 ? Lead : Length == 2 ? (Lead & 0x1F) : Length == 3 ? (Lead & 0x0F) : (Lead & 0x07);
  for (size_t K = 1; K < Length; ++K) {
    if ((Byte(*I + K) & 0xC0) != 0x80) {
      return false;
    }
    Code = (Code << 6) | (Byte(*I + K) & 0x3F);
  }
  static const uint32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Code < Smallest[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) {
    return false;
  }
  if (Code >= 0x10000) {
    Code -= 0x10000;
    Out->push_back(static_cast<char16_t>(0xD800 + (Code >> 10)));
    Out->push_back(static_cast<char16_t>(0xDC00 + (Code & 0x3FF)));
  } else {
    Out->push_back(static_cast<char16_t>(Code));
  }
  *I += Length;
  return true;
}

// Splits a line into words and quoted texts, dropping a comment.
bool Tokenize(const std::string &Line, std::vector<Token> *Tokens, std::string *Why) {
  size_t I = 0;
  while (I < Line.size()) {
    char C = Line[I];
    if (C == ' ' || C == '\t') {
      ++I;
    } else if (C == '#') {
      break;
    } else if (C == '"') {
      Token T;
      T.Quoted = true;
      ++I;
      for (;;) {
        if (I >= Line.size()) {
          *Why = "text without its closing quote";
          return false;
        }
        if (Line[I] == '"') {
          ++I;
          break;
        }
        if (Line[I] == '\\') {
          if (I + 1 >= Line.size()) {
            *Why = "escape at the end of the line";
            return false;
          }
          char E = Line[I + 1];
          I += 2;
          switch (E) {
            case '\\': T.Value.push_back(u'\\'); break;
            case '"': T.Value.push_back(u'"'); break;
            case 'n': T.Value.push_back(u'\n'); break;
            case 'r': T.Value.push_back(u'\r'); break;
            case 't': T.Value.push_back(u'\t'); break;
            case 'u': {
              if (I + 4 > Line.size() || !std::all_of(Line.begin() + I, Line.begin() + I + 4, IsHexDigit)) {
                *Why = "\\u needs four hexadecimal digits";
                return false;
              }
              unsigned long Code = std::stoul(Line.substr(I, 4), nullptr, 16);
              if (Code == 0) {
                *Why = "a text cannot hold a NUL character";
                return false;
              }
              T.Value.push_back(static_cast<char16_t>(Code));
              I += 4;
              break;
            }
            default:
              *Why = std::string("unknown escape \\") + E;
              return false;
          }
          continue;
        }
        if (!DecodeUtf8(Line, &I, &T.Value)) {
          *Why = "text that is not UTF-8";
          return false;
        }
      }
      Tokens->push_back(std::move(T));
    } else {
      size_t End = Line.find_first_of(" \t#\"", I);
      if (End == std::string::npos) {
        End = Line.size();
      }
      Token T;
      T.Text = Line.substr(I, End - I);
      Tokens->push_back(std::move(T));
      I = End;
    }
  }
  return true;
}

bool IsIdentifier(const std::string &S) {
  if (S.empty() || !(std::isalpha(static_cast<unsigned char>(S[0])) || S[0] == '_')) {
    return false;
  }
  return std::all_of(S.begin(), S.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; });
}

bool IsLanguageCode(const std::string &S) {
  return !S.empty() && S.size() < 64 &&
         std::all_of(S.begin(), S.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '-'; });
}

// A fixed id: decimal, or hexadecimal after "0x"; 1 to 0xFFFF.
std::optional<uint16_t> ParseId(const std::string &S) {
  bool Hex = S.size() > 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X');
  std::string Digits = Hex ? S.substr(2) : S;
  if (Digits.empty() || Digits.size() > 6 ||
      !std::all_of(Digits.begin(), Digits.end(), Hex ? IsHexDigit : IsDecimalDigit)) {
    return std::nullopt;
  }
  unsigned long Value = std::stoul(Digits, nullptr, Hex ? 16 : 10);
  if (Value == 0 || Value > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(Value);
}

void Put16(std::vector<uint8_t> &Out, unsigned Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void Put32(std::vector<uint8_t> &Out, uint32_t Value) {
  Put16(Out, Value & 0xFFFF);
  Put16(Out, Value >> 16);
}

}  // namespace

bool ParseStringSource(const std::string &Text, StringSource *Out, std::string *Error) {
  *Out = StringSource();
  std::istringstream Lines(Text);
  std::string Line;
  int Number = 0;
  SourceString *Current = nullptr;
  std::u16string *LastText = nullptr;  // the entry that a continuation extends
  std::set<std::string> Names;
  int LanguageNameLine = 0;
  auto Fail = [&](const std::string &Why) {
    *Error = std::to_string(Number) + ": " + Why;
    return false;
  };
  while (std::getline(Lines, Line)) {
    ++Number;
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    std::vector<Token> Tokens;
    std::string Why;
    if (!Tokenize(Line, &Tokens, &Why)) {
      return Fail(Why);
    }
    if (Tokens.empty()) {
      continue;
    }
    const Token &First = Tokens[0];
    if (First.Quoted) {
      if (LastText == nullptr) {
        return Fail("a text that continues no entry");
      }
      for (const Token &T : Tokens) {
        if (!T.Quoted) {
          return Fail("'" + T.Text + "' after a text");
        }
        *LastText += T.Value;
      }
      continue;
    }
    LastText = nullptr;
    if (First.Text == "language") {
      if (Tokens.size() != 2 || Tokens[1].Quoted || !IsLanguageCode(Tokens[1].Text)) {
        return Fail("'language' takes one language code");
      }
      if (std::find(Out->Languages.begin(), Out->Languages.end(), Tokens[1].Text) != Out->Languages.end()) {
        return Fail("language " + Tokens[1].Text + " given twice");
      }
      Out->Languages.push_back(Tokens[1].Text);
    } else if (First.Text == "language-name") {
      if (Tokens.size() != 2 || Tokens[1].Quoted || !IsIdentifier(Tokens[1].Text)) {
        return Fail("'language-name' takes one string name");
      }
      if (!Out->LanguageNameString.empty()) {
        return Fail("'language-name' given twice");
      }
      Out->LanguageNameString = Tokens[1].Text;
      LanguageNameLine = Number;
    } else if (First.Text == "string") {
      if ((Tokens.size() != 2 && Tokens.size() != 4) || Tokens[1].Quoted || !IsIdentifier(Tokens[1].Text)) {
        return Fail("'string' takes a name and, after '=', an id");
      }
      SourceString S;
      S.Name = Tokens[1].Text;
      S.Line = Number;
      if (Tokens.size() == 4) {
        std::optional<uint16_t> Id;
        if (Tokens[2].Text == "=" && !Tokens[3].Quoted) {
          Id = ParseId(Tokens[3].Text);
        }
        if (!Id) {
          return Fail("string " + S.Name + ": an id is a number from 1 to 0xFFFF");
        }
        S.Id = *Id;
        S.FixedId = true;
      }
      if (!Names.insert(S.Name).second) {
        return Fail("string " + S.Name + " given twice");
      }
      Out->Strings.push_back(std::move(S));
      Current = &Out->Strings.back();
    } else if (std::find(Out->Languages.begin(), Out->Languages.end(), First.Text) != Out->Languages.end()) {
      if (Current == nullptr) {
        return Fail("a text before any 'string'");
      }
      if (Tokens.size() < 2) {
        return Fail("language " + First.Text + " without a text");
      }
      if (Current->Texts.count(First.Text) != 0) {
        return Fail("string " + Current->Name + " has two " + First.Text + " texts");
      }
      std::u16string &Entry = Current->Texts[First.Text];
      for (size_t I = 1; I < Tokens.size(); ++I) {
        if (!Tokens[I].Quoted) {
          return Fail("'" + Tokens[I].Text + "' where a quoted text belongs");
        }
        Entry += Tokens[I].Value;
      }
      LastText = &Entry;
    } else {
      return Fail("'" + First.Text + "' is no directive, string or declared language");
    }
  }
  ++Number;
  if (Out->Languages.empty()) {
    return Fail("no 'language' line");
  }
  // Fixed ids first, then the others take the lowest free ids in order.
  std::set<uint16_t> Used;
  for (const SourceString &S : Out->Strings) {
    if (S.FixedId && !Used.insert(S.Id).second) {
      Number = S.Line;
      return Fail("string " + S.Name + ": id " + std::to_string(S.Id) + " is taken");
    }
  }
  uint32_t Next = 1;
  for (SourceString &S : Out->Strings) {
    if (S.FixedId) {
      continue;
    }
    while (Next <= 0xFFFF && Used.count(static_cast<uint16_t>(Next)) != 0) {
      ++Next;
    }
    if (Next > 0xFFFF) {
      Number = S.Line;
      return Fail("string " + S.Name + ": no id left");
    }
    S.Id = static_cast<uint16_t>(Next);
    Used.insert(S.Id);
  }
  if (!Out->LanguageNameString.empty() && Names.count(Out->LanguageNameString) == 0) {
    Number = LanguageNameLine;
    return Fail("'language-name' names no string");
  }
  return true;
}

std::vector<uint8_t> BuildStringPackages(const StringSource &Source) {
  std::vector<const SourceString *> ById;
  uint16_t LanguageName = 0;
  for (const SourceString &S : Source.Strings) {
    ById.push_back(&S);
    if (S.Name == Source.LanguageNameString) {
      LanguageName = S.Id;
    }
  }
  std::sort(ById.begin(), ById.end(), [](const SourceString *A, const SourceString *B) { return A->Id < B->Id; });
  std::vector<uint8_t> All;
  for (const std::string &Language : Source.Languages) {
    std::vector<uint8_t> P(4, 0);
    uint32_t HdrSize = static_cast<uint32_t>(kFixedHeaderSize + Language.size() + 1);
    Put32(P, HdrSize);  // HdrSize
    Put32(P, HdrSize);  // StringInfoOffset: the blocks follow the header
    P.insert(P.end(), 32, 0);  // LanguageWindow
    Put16(P, LanguageName);
    P.insert(P.end(), Language.begin(), Language.end());
    P.push_back(0);
    uint32_t NextId = 1;
    for (const SourceString *S : ById) {
      auto Text = S->Texts.find(Language);
      if (Text == S->Texts.end()) {
        continue;  // skipped in this language
      }
      for (uint32_t Gap = S->Id - NextId; Gap > 0;) {
        uint32_t Chunk = std::min<uint32_t>(Gap, 0xFFFF);
        if (Chunk <= 0xFF) {
          P.push_back(kBlockSkip1);
          P.push_back(static_cast<uint8_t>(Chunk));
        } else {
          P.push_back(kBlockSkip2);
          Put16(P, Chunk);
        }
        Gap -= Chunk;
      }
      P.push_back(kBlockUcs2);
      for (char16_t C : Text->second) {
        Put16(P, C);
      }
      Put16(P, 0);
      NextId = S->Id + 1u;
    }
    P.push_back(kBlockEnd);
    if (P.size() > 0xFFFFFF) {
      return {};  // a package's length has 24 bits
    }
    uint32_t Length = static_cast<uint32_t>(P.size());
    P[0] = static_cast<uint8_t>(Length);
    P[1] = static_cast<uint8_t>(Length >> 8);
    P[2] = static_cast<uint8_t>(Length >> 16);
    P[3] = kPackageStrings;
    All.insert(All.end(), P.begin(), P.end());
  }
  return All;
}

std::string GenerateSource(const StringSource &Source, const std::string &Symbol, const std::string &HeaderName,
                           const std::string &InputName) {
  std::vector<uint8_t> Packages = BuildStringPackages(Source);
  std::vector<uint8_t> Array;
  Put32(Array, static_cast<uint32_t>(Packages.size() + 4));
  Array.insert(Array.end(), Packages.begin(), Packages.end());
  std::ostringstream Out;
  Out << "// Generated by the string package builder from " << InputName << "; do not edit.\n"
      << "#include \"" << HeaderName << "\"\n\n"
      << "alignas(4) constinit const UINT8 " << Symbol << "[" << Array.size() << "] = {";
  for (size_t I = 0; I < Array.size(); ++I) {
    char Byte[8];
    std::snprintf(Byte, sizeof(Byte), "0x%02X,", Array[I]);
    Out << (I % 16 == 0 ? "\n  " : " ") << Byte;
  }
  Out << "\n};\n";
  return Out.str();
}

std::string GenerateHeader(const StringSource &Source, const std::string &Symbol, const std::string &InputName) {
  size_t Size = 4;
  Size += BuildStringPackages(Source).size();
  std::ostringstream Out;
  Out << "// Generated by the string package builder from " << InputName << "; do not edit.\n"
      << "#pragma once\n\n#include <Base.h>\n\n"
      << "// The string packages (" << Source.Languages.size()
      << " languages): a 32-bit length that counts itself, then the packages.\n"
      << "extern const UINT8 " << Symbol << "[" << Size << "];\n\n";
  std::vector<const SourceString *> ById;
  for (const SourceString &S : Source.Strings) {
    ById.push_back(&S);
  }
  std::sort(ById.begin(), ById.end(), [](const SourceString *A, const SourceString *B) { return A->Id < B->Id; });
  for (const SourceString *S : ById) {
    char Id[16];
    std::snprintf(Id, sizeof(Id), "0x%04X", S->Id);
    Out << "#define " << S->Name << " " << Id << "\n";
  }
  return Out.str();
}

}  // namespace tools
