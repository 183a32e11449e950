// Configuration string syntax, shared by the routing service's operations.
#include "ConfigString.h"

namespace host::hii {

// Turns configuration strings into headers, elements and numbers, and numbers back into text.
// ParseConfigHeader moves strictly left to right: ValueAfter hands back one value and leaves End
// on the '&' where the next keyword has to start. The parsers that can fail return nothing at the
// first bad character and give no partial result. A ConfigElement holds views into the caller's
// string, which must outlive it, while a ConfigHeader owns its copies.
int HexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') {
    return C - u'0';
  }
  if (C >= u'a' && C <= u'f') {
    return C - u'a' + 10;
  }
  if (C >= u'A' && C <= u'F') {
    return C - u'A' + 10;
  }
  return -1;
}

namespace {

bool StartsWith(std::u16string_view S, size_t At, std::u16string_view Prefix) {
  return S.substr(At, Prefix.size()) == Prefix;
}

// The value after Keyword at S[At], up to the next '&' or the end.
std::optional<std::u16string_view> ValueAfter(std::u16string_view S, size_t At, std::u16string_view Keyword,
                                              size_t *End) {
  if (!StartsWith(S, At, Keyword)) {
    return std::nullopt;
  }
  size_t Begin = At + Keyword.size();
  size_t Amp = S.find(u'&', Begin);
  *End = Amp == std::u16string_view::npos ? S.size() : Amp;
  return S.substr(Begin, *End - Begin);
}

}  // namespace

std::optional<uint64_t> ParseHex(std::u16string_view Digits) {
  if (Digits.empty()) {
    return std::nullopt;
  }
  // Leading zeros do not count against the 16 digits a 64-bit value has.
  size_t First = Digits.find_first_not_of(u'0');
  // A string of zeros alone has no significant digit, so a single "0" stands in for it and the
  // result is 0.
  std::u16string_view Significant = First == std::u16string_view::npos ? u"0" : Digits.substr(First);
  if (Significant.size() > 16) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  for (char16_t C : Significant) {
    int V = HexDigit(C);
    if (V < 0) {
      return std::nullopt;
    }
    Value = (Value << 4) | static_cast<uint64_t>(V);
  }
  return Value;
}

// The do loop runs once even for 0, which therefore gives "0"; padding comes after, so Hex(0x1F,
// 4) gives "001f".
std::u16string Hex(uint64_t Value, int MinDigits) {
  std::u16string Out;
  do {
    Out.insert(Out.begin(), u"0123456789abcdef"[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  while (static_cast<int>(Out.size()) < MinDigits) {
    Out.insert(Out.begin(), u'0');
  }
  return Out;
}

std::optional<std::vector<uint8_t>> HexBytes(std::u16string_view Digits) {
  if (Digits.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> Bytes;
  for (size_t I = 0; I < Digits.size(); I += 2) {
    int High = HexDigit(Digits[I]);
    int Low = HexDigit(Digits[I + 1]);
    if (High < 0 || Low < 0) {
      return std::nullopt;
    }
    Bytes.push_back(static_cast<uint8_t>((High << 4) | Low));
  }
  return Bytes;
}

std::optional<ConfigHeader> ParseConfigHeader(std::u16string_view S, size_t Begin) {
  ConfigHeader H;
  size_t End;
  auto Guid = ValueAfter(S, Begin, u"GUID=", &End);
  if (!Guid) {
    return std::nullopt;
  }
  auto GuidBytes = HexBytes(*Guid);
  if (!GuidBytes || GuidBytes->size() != 16) {
    return std::nullopt;
  }
  H.Guid = *GuidBytes;
  // End is passed by value as the start before ValueAfter overwrites it with the end of the name.
  auto Name = ValueAfter(S, End, u"&NAME=", &End);
  if (!Name || Name->size() % 4 != 0) {
    return std::nullopt;
  }
  // Four digits make one character: "00410042" decodes to "AB".
  for (size_t I = 0; I < Name->size(); I += 4) {
    auto C = ParseHex(Name->substr(I, 4));
    if (!C) {
      return std::nullopt;
    }
    H.Name.push_back(static_cast<char16_t>(*C));
  }
  auto Path = ValueAfter(S, End, u"&PATH=", &End);
  if (!Path) {
    return std::nullopt;
  }
  auto PathBytes = HexBytes(*Path);
  if (!PathBytes) {
    return std::nullopt;
  }
  H.Path = *PathBytes;
  H.End = End;
  return H;
}

std::vector<size_t> SectionStarts(std::u16string_view S) {
  std::vector<size_t> Starts;
  if (!StartsWith(S, 0, u"GUID=")) {
    return Starts;
  }
  Starts.push_back(0);
  for (size_t At = S.find(u"&GUID="); At != std::u16string_view::npos; At = S.find(u"&GUID=", At + 1)) {
    // The start skips the '&', so it can go straight to ParseConfigHeader: "GUID=a&GUID=b" gives 0
    // and 7.
    Starts.push_back(At + 1);
  }
  return Starts;
}

ConfigElement ReadElement(std::u16string_view S, size_t Begin) {
  ConfigElement E;
  size_t Amp = S.find(u'&', Begin + 1);
  E.End = Amp == std::u16string_view::npos ? S.size() : Amp;
  std::u16string_view Text = S.substr(Begin + 1, E.End - Begin - 1);
  size_t Equal = Text.find(u'=');
  // Without '=' Value stays unset, which keeps "&B" apart from "&B=", whose value is present but
  // empty.
  if (Equal == std::u16string_view::npos) {
    E.Name = Text;
  } else {
    E.Name = Text.substr(0, Equal);
    E.Value = Text.substr(Equal + 1);
  }
  return E;
}

}  // namespace host::hii
