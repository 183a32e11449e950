// Text to numbers, bytes, GUIDs and addresses, and the path clean-up: tables
// of texts with their results, and outputs left alone on failure.
#include <HostMachineTest.h>

#include <Library/BaseLib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <HostAssertReports.h>

namespace {

// Runs the text readers and path functions over tables of inputs, then compares status, output and
// assertion reports. Outputs are filled with a marker first, so that a stray or missing write
// shows. Malformed text is expected to fail by status alone, while bad arguments to the readers
// must also leave a report; the report list builds up until it is cleared. The path functions edit
// in place and are also compared, on random paths, with plain string versions.
class Conversions : public host::MachineTest {
 protected:
  std::vector<std::string> Reports() const { return host::AssertTexts(Vm.DebugOutput()); }
};

// Reports are compared as whole strings, so this has to match the check's text character for
// character. The scan it quotes stops at the limit plus one, enough to recognise a too-long text
// without reading all of it.
constexpr const char *kLengthCheck =
    "(StrnLenS (String, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= "
    "(_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))";

TEST_F(Conversions, DecimalText) {
  struct Case {
    const char16_t *Text;
    RETURN_STATUS Status;
    UINTN Value;
    // Offset where the end pointer must stop. Three blanks and three digits give 6 for the 123abc
    // row; on overflow it is the digit that no longer fits, so both overflowing texts give 19,
    // with Value held at MAX_UINTN.
    UINTN End;
  };
  const Case Cases[] = {
      {u"0", RETURN_SUCCESS, 0, 1},
      {u"", RETURN_SUCCESS, 0, 0},
      {u"abc", RETURN_SUCCESS, 0, 0},
      {u"-5", RETURN_SUCCESS, 0, 0},
      {u" \t 123abc", RETURN_SUCCESS, 123, 6},
      {u"0000000000000000000000000042", RETURN_SUCCESS, 42, 28},
      {u"18446744073709551615", RETURN_SUCCESS, MAX_UINTN, 20},
      {u"18446744073709551616", RETURN_UNSUPPORTED, MAX_UINTN, 19},
      {u"99999999999999999999", RETURN_UNSUPPORTED, MAX_UINTN, 19},
  };
  for (const auto &C : Cases) {
    CHAR16 *End = nullptr;
    // No row expects 7, so a reader that fails to write its result is caught.
    UINTN Value = 7;
    EXPECT_EQ(ParseDecimalUintn(C.Text, &End, &Value), C.Status) << std::string(C.Text, C.Text + 20);
    EXPECT_EQ(Value, C.Value);
    EXPECT_EQ(End, C.Text + C.End);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Conversions, HexadecimalText) {
  struct Case {
    const char16_t *Text;
    RETURN_STATUS Status;
    UINT64 Value;
  };
  // The x counts as a prefix after at least one zero: x5 gives 0 where 000X1F gives 0x1F, and a
  // second x ends the number. Leading zeros do not count towards overflow, but a one with sixteen
  // zeros after it needs more than 64 bits.
  const Case Cases[] = {
      {u"0x", RETURN_SUCCESS, 0},
      {u"x5", RETURN_SUCCESS, 0},
      {u" x1F", RETURN_SUCCESS, 0},
      {u"0x1F", RETURN_SUCCESS, 0x1F},
      {u"000X1F", RETURN_SUCCESS, 0x1F},
      {u"\t 0x1f", RETURN_SUCCESS, 0x1F},
      {u"aBcDeF", RETURN_SUCCESS, 0xABCDEF},
      {u"12g4", RETURN_SUCCESS, 0x12},
      {u"0x0x1", RETURN_SUCCESS, 0},
      {u"", RETURN_SUCCESS, 0},
      {u"FFFFFFFFFFFFFFFF", RETURN_SUCCESS, MAX_UINT64},
      {u"000000000000000000001", RETURN_SUCCESS, 1},
      {u"10000000000000000", RETURN_UNSUPPORTED, MAX_UINT64},
  };
  for (const auto &C : Cases) {
    UINT64 Value = 7;
    EXPECT_EQ(ParseHexUint64(C.Text, &Value), C.Status) << std::string(C.Text, C.Text + 4);
    EXPECT_EQ(Value, C.Value) << std::string(C.Text, C.Text + 4);
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(Conversions, NumberReadersRefuseBadArguments) {
  CHAR16 *End;
  UINTN Value = 7;
  UINT64 Value64 = 7;
  EXPECT_EQ(ParseDecimalUintn(nullptr, &End, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseHexUint64(nullptr, &Value64), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalUintn(u"1", &End, nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseDecimalUintn(u"1", nullptr, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseHexUint64(u"1", nullptr), RETURN_INVALID_PARAMETER);
  std::u16string Long(1000001, u'1');
  EXPECT_EQ(ParseDecimalUintn(Long.c_str(), &End, &Value), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseHexUint64(Long.c_str(), &Value64), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Value, 7u);
  EXPECT_EQ(Value64, 7u);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"(String != ((void *) 0))", "(String != ((void *) 0))",
                                                 "(Data != ((void *) 0))", "(EndPointer != ((void *) 0))",
                                                 "(Data != ((void *) 0))", kLengthCheck, kLengthCheck}));
  // A text of exactly the limit is read.
  std::u16string AtLimit(1000000, u'0');
  // Zeros keep the value from overflowing, so the length alone is tested, and the end pointer at
  // the terminator shows that the whole text was read.
  EXPECT_EQ(ParseDecimalUintn(AtLimit.c_str(), &End, &Value), RETURN_SUCCESS);
  EXPECT_EQ(End, AtLimit.c_str() + AtLimit.size());
}

TEST_F(Conversions, HexDigitCharacters) {
  const std::u16string Digits = u"0123456789ABCDEFabcdef";
  const UINTN Values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t Index = 0; Index < Digits.size(); Index++) {
    EXPECT_TRUE(IsHexDigitChar(Digits[Index]));
    EXPECT_EQ(HexCharToValue(Digits[Index]), Values[Index]);
  }
  // These include the neighbours of the digit ranges: / and : around 0-9, @ and G around A-F, the
  // grave accent and g around a-f. 0xFF10 is the fullwidth digit zero, which must not pass as 0.
  for (CHAR16 Other : {u'g', u'G', u'x', u' ', u'/', u':', u'@', u'`', u'\0', (CHAR16)0xFF10}) {
    EXPECT_FALSE(IsHexDigitChar(Other)) << (int)Other;
    // A non-digit gives 0, the same as the digit 0, so a caller has to ask IsHexDigitChar to tell
    // them apart.
    EXPECT_EQ(HexCharToValue(Other), 0u) << (int)Other;
  }
}

TEST_F(Conversions, HexBytes) {
  struct Case {
    const char *Name;
    const char16_t *Text;
    UINTN Length;
    UINTN MaxBufferSize;
    bool NullBuffer;
    RETURN_STATUS Status;
    const char *Report;
    std::vector<UINT8> Bytes;
  };
  // The over-limit Length is even and its MaxBufferSize exceeds Length / 2, so the limit is the
  // check that fails. The odd Length with no room at all shows that parity is tested before size.
  const Case Cases[] = {
      {"digits of both cases", u"0aFf", 4, 4, false, RETURN_SUCCESS, nullptr, {0x0A, 0xFF}},
      {"only Length characters", u"123456", 4, 2, false, RETURN_SUCCESS, nullptr, {0x12, 0x34}},
      {"no characters", u"12", 0, 0, false, RETURN_SUCCESS, nullptr, {}},
      {"a non-digit anywhere", u"12x4", 4, 4, false, RETURN_UNSUPPORTED, nullptr, {}},
      {"text shorter than Length", u"1234", 6, 4, false, RETURN_UNSUPPORTED, nullptr, {}},
      {"odd Length", u"123", 3, 4, false, RETURN_INVALID_PARAMETER, "((Length & 0x00000001) == 0)", {}},
      {"odd Length is seen before a small buffer", u"123", 3, 0, false, RETURN_INVALID_PARAMETER,
       "((Length & 0x00000001) == 0)", {}},
      {"buffer too small", u"1234", 4, 1, false, RETURN_BUFFER_TOO_SMALL, "(MaxBufferSize >= Length / 2)", {}},
      {"Length over the limit", u"12", 1000002, 1000000, false, RETURN_INVALID_PARAMETER,
       "(Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))", {}},
      {"NULL buffer", u"12", 2, 1, true, RETURN_INVALID_PARAMETER, "(Buffer != ((void *) 0))", {}},
      {"NULL text", nullptr, 2, 1, false, RETURN_INVALID_PARAMETER, "(String != ((void *) 0))", {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    Vm.ClearDebugOutput();
    UINT8 Buffer[4];
    std::memset(Buffer, 0xAA, sizeof(Buffer));
    EXPECT_EQ(ParseHexBytes(C.Text, C.Length, C.NullBuffer ? nullptr : Buffer, C.MaxBufferSize), C.Status);
    if (C.Report != nullptr) {
      EXPECT_EQ(Reports(), std::vector<std::string>{C.Report});
    } else {
      EXPECT_TRUE(Reports().empty());
    }
    std::vector<UINT8> Expected = C.Bytes;
    // Pads the expected bytes with the marker, so writes past the result show as well as writes on
    // failure: 123456 with Length 4 must leave 12 34 AA AA, and 12x4 must not leave 0x12 behind.
    Expected.resize(sizeof(Buffer), 0xAA);
    EXPECT_EQ(std::vector<UINT8>(Buffer, Buffer + sizeof(Buffer)), Expected);
  }
}

TEST_F(Conversions, GuidText) {
  const GUID Expected = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  struct Case {
    const char16_t *Text;
    RETURN_STATUS Status;
  };
  // Text after the 36th character is ignored, but the hyphens must stand at their places: a digit
  // or an underscore there is refused.
  const Case Cases[] = {
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", RETURN_SUCCESS},
      {u"8be4df61-93ca-11d2-aa0d-00e098032b8c", RETURN_SUCCESS},
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C and more", RETURN_SUCCESS},
      {u"8BE4DF61093CA-11D2-AA0D-00E098032B8C", RETURN_UNSUPPORTED},
      {u"8BE4DF61-93CA-11D2-AA0D_00E098032B8C", RETURN_UNSUPPORTED},
      {u"8BE4DF6G-93CA-11D2-AA0D-00E098032B8C", RETURN_UNSUPPORTED},
      {u"8BE4DF61-93CA-11D2-AA0D-00E098032B8", RETURN_UNSUPPORTED},
      {u"8BE4DF61-93CA", RETURN_UNSUPPORTED},
      {u"", RETURN_UNSUPPORTED},
  };
  for (const auto &C : Cases) {
    GUID Guid;
    std::memset(&Guid, 0xAA, sizeof(Guid));
    GUID Untouched = Guid;
    EXPECT_EQ(ParseGuid(C.Text, &Guid), C.Status) << std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text));
    const GUID &Want = C.Status == RETURN_SUCCESS ? Expected : Untouched;
    EXPECT_EQ(std::memcmp(&Guid, &Want, sizeof(GUID)), 0);
  }
  EXPECT_TRUE(Reports().empty());
  GUID Guid;
  EXPECT_EQ(ParseGuid(nullptr, &Guid), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseGuid(u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"(String != ((void *) 0))", "(Guid != ((void *) 0))"}));
}

TEST_F(Conversions, Ipv4Text) {
  struct Case {
    const char16_t *Text;
    RETURN_STATUS Status;
    std::vector<UINT8> Bytes;
  };
  // The prefix length is checked but not returned: /32 passes, /33 fails, and a bare slash passes.
  // The address must fill the text up to the slash, so blanks on either side or a fifth number are
  // refused.
  const Case Cases[] = {
      {u"192.168.0.1/24", RETURN_SUCCESS, {192, 168, 0, 1}},
      {u"0.0.0.0", RETURN_SUCCESS, {0, 0, 0, 0}},
      {u"255.255.255.255/32", RETURN_SUCCESS, {255, 255, 255, 255}},
      {u"01.002.3.0004", RETURN_SUCCESS, {1, 2, 3, 4}},
      {u"10.0.0.1/", RETURN_SUCCESS, {10, 0, 0, 1}},
      {u"256.1.1.1", RETURN_INVALID_PARAMETER, {}},
      {u"1.2.3", RETURN_INVALID_PARAMETER, {}},
      {u"1.2.3.4/33", RETURN_INVALID_PARAMETER, {}},
      {u"1.2.3.4x", RETURN_INVALID_PARAMETER, {}},
      {u"1.2.3.4 ", RETURN_INVALID_PARAMETER, {}},
      {u" 1.2.3.4", RETURN_INVALID_PARAMETER, {}},
      {u"1..2.3.4", RETURN_INVALID_PARAMETER, {}},
      {u"1.2.3.4.5", RETURN_INVALID_PARAMETER, {}},
      {u"1.2.3.4/24/16", RETURN_INVALID_PARAMETER, {}},
      {u"1.2.3.4//", RETURN_INVALID_PARAMETER, {}},
      {u"99999999999999999999.1.1.1", RETURN_INVALID_PARAMETER, {}},
      {u"", RETURN_INVALID_PARAMETER, {}},
  };
  for (const auto &C : Cases) {
    EFI_IPv4_ADDRESS Address;
    std::memset(&Address, 0xAA, sizeof(Address));
    EXPECT_EQ(ParseIpv4Address(C.Text, &Address), C.Status)
        << std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text));
    std::vector<UINT8> Want = C.Status == RETURN_SUCCESS ? C.Bytes : std::vector<UINT8>(4, 0xAA);
    EXPECT_EQ(std::vector<UINT8>(Address.Addr, Address.Addr + 4), Want);
  }
  // Malformed text and a NULL pointer give the same status here; the report is what tells them
  // apart.
  EXPECT_TRUE(Reports().empty());
  EFI_IPv4_ADDRESS Address;
  EXPECT_EQ(ParseIpv4Address(nullptr, &Address), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseIpv4Address(u"1.2.3.4", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"(String != ((void *) 0))", "(Address != ((void *) 0))"}));
}

TEST_F(Conversions, Ipv6Text) {
  struct Case {
    const char16_t *Text;
    RETURN_STATUS Status;
    std::vector<UINT8> Bytes;
  };
  // Builds the sixteen expected bytes by padding Head with zeros up to where Tail begins. For
  // 1::2, Head {0, 1} grows to fourteen bytes and {0, 2} follows. Head and Tail together must not
  // exceed sixteen bytes, or resize would cut Head short.
  auto Zeros = [](std::vector<UINT8> Head, std::vector<UINT8> Tail) {
    Head.resize(16 - Tail.size(), 0);
    Head.insert(Head.end(), Tail.begin(), Tail.end());
    return Head;
  };
  // A double colon must stand for at least one missing group, so it is refused beside eight
  // groups, and it may occur once. Five digits are too many for a group, though 0x1 is taken as 1.
  // Unlike in the IPv4 reader, a bare slash is refused.
  const Case Cases[] = {
      {u"::1", RETURN_SUCCESS, Zeros({}, {0, 1})},
      {u"fe80::/64", RETURN_SUCCESS, Zeros({0xFE, 0x80}, {})},
      {u"::", RETURN_SUCCESS, Zeros({}, {})},
      {u"::/0", RETURN_SUCCESS, Zeros({}, {})},
      {u"1::", RETURN_SUCCESS, Zeros({0, 1}, {})},
      {u"1::2/128", RETURN_SUCCESS, Zeros({0, 1}, {0, 2})},
      {u"2001:db8::8a2e:370:7334", RETURN_SUCCESS,
       Zeros({0x20, 0x01, 0x0D, 0xB8}, {0x8A, 0x2E, 0x03, 0x70, 0x73, 0x34})},
      {u"1:2:3:4:5:6:7:8", RETURN_SUCCESS, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {u"FFFF:0:0:0:0:0:0:abcd/48", RETURN_SUCCESS, Zeros({0xFF, 0xFF}, {0xAB, 0xCD})},
      {u"0x1::", RETURN_SUCCESS, Zeros({0, 1}, {})},
      {u"1:2:3:4:5:6:7::8", RETURN_INVALID_PARAMETER, {}},
      {u"1:2:3:4:5:6::7:8", RETURN_INVALID_PARAMETER, {}},
      {u"1:2:3:4:5:6:7", RETURN_INVALID_PARAMETER, {}},
      {u"1:2:3:4:5:6:7:8:9", RETURN_INVALID_PARAMETER, {}},
      {u"1:2:3:4:5:6:7:8::", RETURN_INVALID_PARAMETER, {}},
      {u"00001::", RETURN_INVALID_PARAMETER, {}},
      {u"1::2::3", RETURN_INVALID_PARAMETER, {}},
      {u":::", RETURN_INVALID_PARAMETER, {}},
      {u":1::", RETURN_INVALID_PARAMETER, {}},
      {u"1:", RETURN_INVALID_PARAMETER, {}},
      {u"1:/64", RETURN_INVALID_PARAMETER, {}},
      {u"1:2/64", RETURN_INVALID_PARAMETER, {}},
      {u"::/129", RETURN_INVALID_PARAMETER, {}},
      {u"::/", RETURN_INVALID_PARAMETER, {}},
      {u"::/a", RETURN_INVALID_PARAMETER, {}},
      {u"::/64:", RETURN_INVALID_PARAMETER, {}},
      {u"fe80::1x", RETURN_INVALID_PARAMETER, {}},
      {u"fe80::1 ", RETURN_INVALID_PARAMETER, {}},
      {u"", RETURN_INVALID_PARAMETER, {}},
      {u"g::", RETURN_INVALID_PARAMETER, {}},
  };
  for (const auto &C : Cases) {
    EFI_IPv6_ADDRESS Address;
    std::memset(&Address, 0xAA, sizeof(Address));
    EXPECT_EQ(ParseIpv6Address(C.Text, &Address), C.Status)
        << std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text));
    std::vector<UINT8> Want = C.Status == RETURN_SUCCESS ? C.Bytes : std::vector<UINT8>(16, 0xAA);
    EXPECT_EQ(std::vector<UINT8>(Address.Addr, Address.Addr + 16), Want)
        << std::string(C.Text, C.Text + std::char_traits<char16_t>::length(C.Text));
  }
  EXPECT_TRUE(Reports().empty());
  EFI_IPv6_ADDRESS Address;
  EXPECT_EQ(ParseIpv6Address(nullptr, &Address), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(ParseIpv6Address(u"::", nullptr), RETURN_INVALID_PARAMETER);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"(String != ((void *) 0))", "(Address != ((void *) 0))"}));
}

//
// Paths.
//

TEST_F(Conversions, TrimLastPathItem) {
  struct Case {
    const char16_t *Path;
    bool Cut;
    const char16_t *Result;
  };
  const Case Cases[] = {
      {u"fs0:\\a\\b", true, u"fs0:\\a\\"}, {u"fs0:\\a\\", true, u"fs0:\\"}, {u"fs0:", false, u"fs0:"},
      {u"fs0:\\", false, u"fs0:\\"},       {u"fs0:a", true, u"fs0:"},       {u"a\\b", true, u"a\\"},
      {u"\\a", true, u"\\"},               {u"a", false, u"a"},             {u"\\", false, u"\\"},
      {u"", false, u""},                   {u"\\\\", true, u"\\"},
  };
  for (const auto &C : Cases) {
    std::u16string Path(C.Path);
    EXPECT_EQ(TrimLastPathItem(Path.data()) != FALSE, C.Cut);
    // The function shortens the text by writing a terminator into it, so the string's own size is
    // out of date and the text is read again through c_str.
    EXPECT_EQ(std::u16string(Path.c_str()), C.Result);
  }
  EXPECT_FALSE(TrimLastPathItem(nullptr));
}

TEST_F(Conversions, NormalizePath) {
  struct Case {
    const char16_t *Path;
    const char16_t *Result;
  };
  const Case Cases[] = {
      {u"fs0:/a/./b/../c/", u"fs0:\\a\\c\\"},
      {u"a\\.", u"a\\"},
      {u"\\.", u"\\"},
      {u".", u"."},
      {u"..", u".."},
      {u"", u""},
      {u"fs0:\\a\\..\\b", u"fs0:\\b"},
      {u"fs0:\\a\\b\\..\\..\\c", u"fs0:\\c"},
      {u"fs0:\\a\\b\\..\\..\\..\\c", u"fs0:\\c"},
      {u"fs0:\\a\\..\\..", u"fs0:\\"},
      {u"\\..\\a", u"\\a"},
      {u"fs0:\\..", u"fs0:\\"},
      {u"fs0:a\\..", u"fs0:"},
      {u"a/b/..", u"a\\"},
      {u"fs0:\\a\\.\\.\\b", u"fs0:\\a\\b"},
      {u"\\.\\.\\", u"\\"},
      {u"a\\\\\\\\b", u"a\\b"},
      // An item that only begins with ".." is a name: later ".." items are
      // still resolved.
      {u"fs0:\\..a\\b\\..\\c", u"fs0:\\..a\\c"},
  };
  for (const auto &C : Cases) {
    std::u16string Path(C.Path);
    EXPECT_EQ(NormalizePath(Path.data()), Path.data());
    EXPECT_EQ(std::u16string(Path.c_str()), C.Result)
        << std::string(C.Path, C.Path + std::char_traits<char16_t>::length(C.Path));
  }
  EXPECT_EQ(NormalizePath(nullptr), nullptr);
}

// The clean-up written the plain way, one search-and-replace at a time over
// a copy of the path.
std::u16string ReferenceTrim(std::u16string Path) {
  size_t Cut = 0;
  for (size_t Index = 0; Index + 1 < Path.size(); Index++) {
    if (Path[Index] == u'\\' || (Path[Index] == u':' && Path[Index + 1] != u'\\')) {
      Cut = Index + 1;
    }
  }
  return Cut == 0 ? Path : Path.substr(0, Cut);
}

std::u16string ReferenceNormalize(std::u16string Path) {
  for (auto &Char : Path) {
    if (Char == u'/') {
      Char = u'\\';
    }
  }
  for (size_t At; (At = Path.find(u"\\.\\")) != std::u16string::npos;) {
    Path.erase(At + 1, 2);
  }
  if (Path.size() >= 2 && Path.compare(Path.size() - 2, 2, u"\\.") == 0) {
    Path.pop_back();
  }
  size_t From = 0;
  for (size_t At; (At = Path.find(u"\\..", From)) != std::u16string::npos;) {
    // More text follows the two dots, so this is a name such as ..a and the search moves on past
    // its separator.
    if (At + 3 < Path.size() && Path[At + 3] != u'\\') {
      From = At + 1;
      continue;
    }
    // The text after the item's separator is joined on, so that the next
    // ".." sees the item before, not an empty one.
    std::u16string Held = At + 3 < Path.size() ? Path.substr(At + 4) : u"";
    Path = ReferenceTrim(Path.substr(0, At + 1)) + Held;
    // The join can put .. behind a separator that was already skipped: in \..a\..\.. the name is
    // passed over, then removed, which leaves \.. at the start. Each round drops at least the two
    // dots, so the loop ends.
    From = 0;
  }
  for (size_t At; (At = Path.find(u"\\\\")) != std::u16string::npos;) {
    Path.erase(At, 1);
  }
  return Path;
}

TEST_F(Conversions, PathCleanUpMatchesTheStepByStepForm) {
  std::mt19937 Random(8675309);
  // Backslash and dot appear twice, so each is drawn a quarter of the time and short paths are
  // rich in separators and dot items.
  const char16_t Alphabet[] = {u'\\', u'\\', u'/', u'.', u'.', u':', u'a', u'b'};
  for (int Round = 0; Round < 20000; Round++) {
    std::u16string Path;
    for (size_t Length = Random() % 16; Length > 0; Length--) {
      Path.push_back(Alphabet[Random() % std::size(Alphabet)]);
    }
    std::u16string Trimmed = Path;
    // The functions work on copies, so Path stays intact for the reference versions and the
    // failure message.
    TrimLastPathItem(Trimmed.data());
    ASSERT_EQ(std::u16string(Trimmed.c_str()), ReferenceTrim(Path)) << std::string(Path.begin(), Path.end());
    std::u16string Normalized = Path;
    NormalizePath(Normalized.data());
    ASSERT_EQ(std::u16string(Normalized.c_str()), ReferenceNormalize(Path)) << std::string(Path.begin(), Path.end());
  }
}

}  // namespace
