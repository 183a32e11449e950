// The description's reader (see PcdDescription.h).
#include "PcdDescription.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace pcdtool {

namespace {

// Turns the description's text into numbers and bytes, one line at a time. ParseDescription cuts
// off the comment, splits the value from the words before it and lets the first word choose the
// statement; the helpers convert numbers, GUIDs and values. Order matters in the input: spaces,
// guid names and SKU ids must be declared before a line uses them, and a sku line belongs to the
// token last read. The helpers for numbers and GUIDs return false and leave the message to their
// caller, which throws an Error with the line number. Sizes are checked after the last line, when
// every SKU value is known.
bool ParseHex(std::string_view Text, uint64_t &Value) {
  if (Text.empty() || Text.size() > 16) {
    return false;
  }
  Value = 0;
  for (char C : Text) {
    if (!std::isxdigit(static_cast<unsigned char>(C))) {
      return false;
    }
    Value = Value * 16 + static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(C)) ? C - '0'
                                                                                          : std::tolower(C) - 'a' + 10);
  }
  return true;
}

// A number in decimal or 0x hexadecimal; false when Text is neither.
bool ParseNumber(std::string_view Text, uint64_t &Value) {
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    return ParseHex(Text.substr(2), Value);
  }
  // The largest 64-bit value has 20 digits, so longer text is refused outright, leading zeros
  // included.
  if (Text.empty() || Text.size() > 20) {
    return false;
  }
  Value = 0;
  for (char C : Text) {
    if (!std::isdigit(static_cast<unsigned char>(C))) {
      return false;
    }
    uint64_t Digit = static_cast<uint64_t>(C - '0');
    // Tests for overflow before multiplying. With Value 1844674407370955161 a digit of 5 gives
    // exactly UINT64_MAX and passes; for a digit of 6 the limit becomes 1844674407370955160 and
    // the number is refused.
    if (Value > (UINT64_MAX - Digit) / 10) {
      return false;
    }
    Value = Value * 10 + Digit;
  }
  return true;
}

// Carriage returns count as blanks, so a file with CRLF line ends reads the same.
std::string Trim(std::string_view Text) {
  size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string_view::npos) {
    return "";
  }
  size_t Last = Text.find_last_not_of(" \t\r");
  return std::string(Text.substr(First, Last - First + 1));
}

// Gives 0 for a pointer, which has no fixed width; TokenDescription::Size works that one out from
// the values.
size_t DatumSize(Datum Type) {
  switch (Type) {
    case Datum::Boolean:
    case Datum::Uint8:
      return 1;
    case Datum::Uint16:
      return 2;
    case Datum::Uint32:
      return 4;
    case Datum::Uint64:
      return 8;
    case Datum::Pointer:
      return 0;
  }
  return 0;
}

// The bytes of a value of Type written as Text.
Bytes ParseValue(Datum Type, const std::string &Text, const std::string &Where) {
  // Returns the error instead of throwing it, so each place of failure shows its own throw.
  auto Fail = [&](const std::string &Why) { return Error(Where + ": " + Why); };
  if (Type != Datum::Pointer) {
    uint64_t Number;
    if (Type == Datum::Boolean && (Text == "TRUE" || Text == "FALSE")) {
      Number = Text == "TRUE" ? 1 : 0;
    } else if (!ParseNumber(Text, Number)) {
      throw Fail("\"" + Text + "\" is not a number");
    }
    size_t Size = DatumSize(Type);
    // The test on Size keeps a 64-bit number from being shifted by 64, which is undefined. For a
    // UINT8, 256 >> 8 is 1, so 256 is refused while 255 passes.
    if (Size < 8 && (Number >> (Size * 8)) != 0) {
      throw Fail(Text + " does not fit in " + std::to_string(Size * 8) + " bits");
    }
    // A BOOLEAN takes a whole byte, so 2 to 255 pass the width test and must be refused here.
    if (Type == Datum::Boolean && Number > 1) {
      throw Fail("a BOOLEAN is TRUE, FALSE, 0 or 1");
    }
    Bytes Out(Size);
    // The lowest byte comes first: a UINT16 of 0x1234 becomes 34 12.
    for (size_t I = 0; I < Size; I++) {
      Out[I] = static_cast<uint8_t>(Number >> (I * 8));
    }
    return Out;
  }
  Bytes Out;
  bool Wide = Text.size() >= 3 && Text[0] == 'L' && Text[1] == '"';
  if ((Text.size() >= 2 && Text[0] == '"') || Wide) {
    std::string_view Body(Text);
    Body.remove_prefix(Wide ? 2 : 1);
    // Only the last character must be the closing quote. There are no escapes, so a quote further
    // inside is kept as text.
    if (Body.empty() || Body.back() != '"') {
      throw Fail("a string ends with a double quote");
    }
    Body.remove_suffix(1);
    for (char C : Body) {
      if (static_cast<unsigned char>(C) < 0x20 || static_cast<unsigned char>(C) > 0x7E) {
        throw Fail("a string holds printable ASCII only");
      }
      Out.push_back(static_cast<uint8_t>(C));
      if (Wide) {
        Out.push_back(0);
      }
    }
    // The terminator is part of the value and counts in its size: "ab" takes 3 bytes, and L"ab"
    // takes 6.
    Out.insert(Out.end(), Wide ? 2 : 1, 0);
    return Out;
  }
  if (Text.size() >= 2 && Text.front() == '{' && Text.back() == '}') {
    std::string Inner = Text.substr(1, Text.size() - 2);
    // Commas become blanks, so bytes may be separated by either, and {} gives an empty value.
    std::replace(Inner.begin(), Inner.end(), ',', ' ');
    std::istringstream Words(Inner);
    for (std::string Word; Words >> Word;) {
      uint64_t Byte;
      if (!ParseNumber(Word, Byte) || Byte > 0xFF) {
        throw Fail("\"" + Word + "\" is not a byte");
      }
      Out.push_back(static_cast<uint8_t>(Byte));
    }
    return Out;
  }
  throw Fail("a VOID* value is \"text\", L\"text\" or {bytes}");
}

}  // namespace

bool GuidValue::Parse(std::string_view Text, GuidValue &Out) {
  // The length and the dashes are checked first, so the substrings below have fixed places and
  // widths.
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return false;
  }
  uint64_t A, B, C, D, E;
  if (!ParseHex(Text.substr(0, 8), A) || !ParseHex(Text.substr(9, 4), B) || !ParseHex(Text.substr(14, 4), C) ||
      !ParseHex(Text.substr(19, 4), D) || !ParseHex(Text.substr(24, 12), E)) {
    return false;
  }
  // The first three fields are stored lowest byte first and the last two as written:
  // 00112233-4455-6677-8899-AABBCCDDEEFF becomes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.
  for (int I = 0; I < 4; I++) {
    Out.Bytes[I] = static_cast<uint8_t>(A >> (8 * I));
  }
  Out.Bytes[4] = static_cast<uint8_t>(B);
  Out.Bytes[5] = static_cast<uint8_t>(B >> 8);
  Out.Bytes[6] = static_cast<uint8_t>(C);
  Out.Bytes[7] = static_cast<uint8_t>(C >> 8);
  Out.Bytes[8] = static_cast<uint8_t>(D >> 8);
  Out.Bytes[9] = static_cast<uint8_t>(D);
  for (int I = 0; I < 6; I++) {
    Out.Bytes[10 + I] = static_cast<uint8_t>(E >> (8 * (5 - I)));
  }
  return true;
}

size_t TokenDescription::Size() const {
  if (Type != Datum::Pointer) {
    return DatumSize(Type);
  }
  if (MaxSize) {
    return *MaxSize;
  }
  // Without a max option the size is that of the largest value, so it can still grow while sku
  // lines are being read.
  size_t Largest = Value.size();
  for (const auto &[Sku, Bytes] : SkuValues) {
    Largest = std::max(Largest, Bytes.size());
  }
  return Largest;
}

Description ParseDescription(std::string_view Text) {
  Description D;
  std::istringstream In{std::string(Text)};
  size_t LineNumber = 0;
  for (std::string Line; std::getline(In, Line);) {
    ++LineNumber;
    const std::string Where = "line " + std::to_string(LineNumber);
    auto Fail = [&](const std::string &Why) { return Error(Where + ": " + Why); };
    // A comment begins at "#" outside a string.
    bool Quoted = false;
    for (size_t I = 0; I < Line.size(); I++) {
      // Each quote switches the state, so the "#" in "a#b" is kept and one after the closing quote
      // starts a comment.
      Quoted = Line[I] == '"' ? !Quoted : Quoted;
      if (Line[I] == '#' && !Quoted) {
        Line.resize(I);
        break;
      }
    }
    std::string Value;
    bool HasValue = false;
    // The first equals sign with a blank on both sides splits the line; later ones belong to the
    // value. This is done before splitting into words because a string value may hold blanks.
    if (size_t Equals = Line.find(" = "); Equals != std::string::npos) {
      Value = Trim(std::string_view(Line).substr(Equals + 3));
      Line.resize(Equals);
      HasValue = true;
    }
    std::istringstream Words(Line);
    std::vector<std::string> W;
    for (std::string Word; Words >> Word;) {
      W.push_back(Word);
    }
    if (W.empty()) {
      if (HasValue) {
        throw Fail("a value without a token");
      }
      continue;
    }
    if (W[0] == "space" || W[0] == "guid") {
      GuidValue G;
      if (W.size() != 3 || !GuidValue::Parse(W[2], G)) {
        throw Fail(W[0] + " takes a name and a GUID");
      }
      // Spaces and vendor GUIDs are kept in separate tables, so one name may stand in both.
      auto &Table = W[0] == "space" ? D.Spaces : D.Vendors;
      if (!Table.emplace(W[1], G).second) {
        throw Fail(W[1] + " is declared twice");
      }
      continue;
    }
    if (W[0] == "skus") {
      for (size_t I = 1; I < W.size(); I++) {
        uint64_t Id;
        if (!ParseNumber(W[I], Id)) {
          throw Fail("\"" + W[I] + "\" is not a SKU id");
        }
        // Skus begins with 0, and repeated ids are dropped, so the list holds no duplicates and
        // keeps the order of the file.
        if (std::find(D.Skus.begin(), D.Skus.end(), Id) == D.Skus.end()) {
          D.Skus.push_back(Id);
        }
      }
      continue;
    }
    if (W[0] == "names") {
      if (W.size() != 2 || (W[1] != "on" && W[1] != "off")) {
        throw Fail("names is on or off");
      }
      D.Names = W[1] == "on";
      continue;
    }
    if (W[0] == "sku") {
      uint64_t Id;
      if (D.Tokens.empty() || W.size() != 2 || !HasValue || !ParseNumber(W[1], Id)) {
        throw Fail("sku ID = VALUE follows a token");
      }
      TokenDescription &T = D.Tokens.back();
      // SKU 0 is refused because its value is the one on the token's own line.
      if (std::find(D.Skus.begin(), D.Skus.end(), Id) == D.Skus.end() || Id == 0) {
        throw Fail("SKU " + W[1] + " is not one of the skus line");
      }
      if (T.Hii || T.VpdAddress) {
        throw Fail("values kept in variables or VPD have one value for every SKU");
      }
      for (const auto &Each : T.SkuValues) {
        if (Each.first == Id) {
          throw Fail("SKU " + W[1] + " is given twice");
        }
      }
      // The value is read with the type of the token above, so a number has the same width for
      // every SKU.
      T.SkuValues.emplace_back(Id, ParseValue(T.Type, Value, Where));
      continue;
    }
    if (W[0] != "pei" && W[0] != "dxe") {
      throw Fail("unknown statement \"" + W[0] + "\"");
    }
    if (W.size() < 3 || !HasValue) {
      throw Fail("a token is PART SPACE.NAME TYPE [options] = VALUE");
    }
    TokenDescription T;
    T.Line = LineNumber;
    T.Dxe = W[0] == "dxe";
    size_t Dot = W[1].find('.');
    // The first dot ends the space: A.B.C is the name B.C in space A.
    if (Dot == std::string::npos || Dot == 0 || Dot + 1 == W[1].size()) {
      throw Fail("a token is named SPACE.NAME");
    }
    T.Space = W[1].substr(0, Dot);
    T.Name = W[1].substr(Dot + 1);
    if (D.Spaces.count(T.Space) == 0) {
      throw Fail("no token space " + T.Space);
    }
    static const std::map<std::string, Datum> kTypes = {
        {"BOOLEAN", Datum::Boolean}, {"UINT8", Datum::Uint8},   {"UINT16", Datum::Uint16},
        {"UINT32", Datum::Uint32},   {"UINT64", Datum::Uint64}, {"VOID*", Datum::Pointer}};
    auto Type = kTypes.find(W[2]);
    if (Type == kTypes.end()) {
      throw Fail("unknown type \"" + W[2] + "\"");
    }
    T.Type = Type->second;
    for (size_t I = 3; I < W.size(); I++) {
      auto Need = [&](size_t Count) {
        // Runs before the words after an option are read, so the indexing that follows stays
        // inside W.
        if (I + Count >= W.size()) {
          throw Fail(W[I] + " needs " + std::to_string(Count) + " value(s)");
        }
      };
      auto Number = [&](const std::string &Word, uint64_t Limit) {
        uint64_t N;
        if (!ParseNumber(Word, N) || N > Limit) {
          throw Fail("\"" + Word + "\" is not a number up to " + std::to_string(Limit));
        }
        return N;
      };
      if (W[I] == "ex") {
        Need(1);
        // Moves on to the option's value; the loop's own step then passes it. The other options
        // with one value do the same.
        T.ExNumber = static_cast<uint32_t>(Number(W[++I], UINT32_MAX));
      } else if (W[I] == "max") {
        Need(1);
        // The limit matches the size list in the image, which holds sizes in 16 bits.
        T.MaxSize = static_cast<uint32_t>(Number(W[++I], 0xFFFF));
      } else if (W[I] == "inline") {
        T.Inline = true;
      } else if (W[I] == "vpd") {
        Need(1);
        T.VpdAddress = static_cast<uint32_t>(Number(W[++I], UINT32_MAX));
      } else if (W[I] == "hii") {
        Need(3);
        T.Hii = true;
        for (char C : W[I + 1]) {
          // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a
          // different character.
          T.VariableName.push_back(static_cast<char16_t>(static_cast<unsigned char>(C)));
        }
        // A declared guid name comes first; other text must be a GUID itself.
        if (auto V = D.Vendors.find(W[I + 2]); V != D.Vendors.end()) {
          T.Vendor = V->second;
        } else if (!GuidValue::Parse(W[I + 2], T.Vendor)) {
          throw Fail("\"" + W[I + 2] + "\" is neither a GUID nor a guid name");
        }
        T.VariableOffset = static_cast<uint16_t>(Number(W[I + 3], 0xFFFF));
        I += 3;
      } else if (W[I] == "attributes") {
        Need(1);
        T.Attributes = static_cast<uint32_t>(Number(W[++I], UINT32_MAX));
      } else if (W[I] == "read-only") {
        T.ReadOnly = true;
      } else {
        throw Fail("unknown token option \"" + W[I] + "\"");
      }
    }
    // These checks wait until all options are read, so the options may come in any order.
    if ((T.Attributes != 0 || T.ReadOnly) && !T.Hii) {
      throw Fail("attributes and read-only belong to hii values");
    }
    if (T.Hii && T.VpdAddress) {
      throw Fail("a value is kept in a variable or in VPD, not both");
    }
    if (T.Inline && T.Type != Datum::Pointer) {
      throw Fail("inline is for VOID* tokens");
    }
    if (T.MaxSize && T.Type != Datum::Pointer) {
      throw Fail("max is for VOID* tokens");
    }
    T.Value = ParseValue(T.Type, Value, Where);
    for (const auto &Other : D.Tokens) {
      if (Other.Space == T.Space && Other.Name == T.Name) {
        throw Fail(W[1] + " is declared twice");
      }
      // Two tokens without a number would compare equal, hence the test that this one has a
      // number. A number is unique within its space across both parts.
      if (T.ExNumber && Other.ExNumber == T.ExNumber && Other.Space == T.Space) {
        throw Fail("ex number " + std::to_string(*T.ExNumber) + " of " + T.Space + " is taken");
      }
    }
    D.Tokens.push_back(std::move(T));
  }
  // Runs last because sku lines follow their token. It can fail only where max is given, since
  // otherwise Size is already the largest value. BuildPart relies on it: it copies each value
  // whole into room of Size bytes.
  for (const TokenDescription &T : D.Tokens) {
    if (T.Type == Datum::Pointer && T.Value.size() > T.Size()) {
      throw Error("line " + std::to_string(T.Line) + ": the value is larger than the maximum size");
    }
    for (const auto &[Sku, Bytes] : T.SkuValues) {
      if (Bytes.size() > T.Size()) {
        throw Error("line " + std::to_string(T.Line) + ": a SKU's value is larger than the maximum size");
      }
    }
  }
  return D;
}

}  // namespace pcdtool
