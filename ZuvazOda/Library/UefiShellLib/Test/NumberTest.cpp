// Argument text to numbers in both bases, with the hexadecimal fallback,
// the blank rules and overflow.
#include "ShellLibFixture.h"

#include <Library/ShellLib.h>

namespace test {
namespace {

// Feeds texts to the number conversion and to the looser checks built around it, comparing status
// and value row by row. The conversion separates malformed text, EFI_INVALID_PARAMETER, from a
// number too large for 64 bits, EFI_DEVICE_ERROR. The text check instead judges characters only,
// so the two can disagree on the same text.
struct NumberCase {
  const char16_t *Text;
  bool ForceHex;
  bool StopAtSpace;
  EFI_STATUS Status;
  UINT64 Value;
};

TEST(NumberConversion, ParsesBothBasesWithTheirFallbacks) {
  // Without a prefix, decimal is tried before hexadecimal: "10" stays 10, while "1F" becomes 31.
  // ForceHex turns "10" into 16. StopAtSpace skips leading blanks and ends at the next one, so "12
  // 34" gives 12; without it a blank anywhere fails.
  const NumberCase kCases[] = {
      {u"0x10", false, false, EFI_SUCCESS, 16},
      {u"10", false, false, EFI_SUCCESS, 10},
      {u"1F", false, false, EFI_SUCCESS, 31},
      {u"10", true, false, EFI_SUCCESS, 16},
      {u"1G", true, false, EFI_INVALID_PARAMETER, 0},
      {u"12 34", false, true, EFI_SUCCESS, 12},
      {u"12 34", false, false, EFI_INVALID_PARAMETER, 0},
      {u"  12", false, true, EFI_SUCCESS, 12},
      {u"  12", false, false, EFI_INVALID_PARAMETER, 0},
      {u"18446744073709551615", false, false, EFI_SUCCESS, MAX_UINT64},
      {u"18446744073709551616", false, false, EFI_DEVICE_ERROR, 0},
      {u"0x10000000000000000", false, false, EFI_DEVICE_ERROR, 0},
      {u"", false, false, EFI_INVALID_PARAMETER, 0},
      {u"   ", false, true, EFI_INVALID_PARAMETER, 0},
      {u"xyz", false, false, EFI_INVALID_PARAMETER, 0},
      {u"x10", false, false, EFI_INVALID_PARAMETER, 0},
      // A sign is a number text's but not an unsigned value's.
      {u"-5", false, false, EFI_INVALID_PARAMETER, 0},
      // The "x" after a run of zeros makes the text hexadecimal.
      {u"00x1F", false, false, EFI_SUCCESS, 31},
  };
  for (const NumberCase &Case : kCases) {
    UINT64 Value = 0;
    EXPECT_EQ(ShellParseNumber(Case.Text, &Value, Case.ForceHex, Case.StopAtSpace), Case.Status)
        << Narrow(Case.Text);
    // The 0 in a failing row is only a filler; what the call leaves in Value then is not checked.
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Value, Case.Value) << Narrow(Case.Text);
    }
  }
}

TEST(NumberConversion, DerivedFormsFollowTheConversion) {
  // Failure comes back as the largest UINTN, so a caller cannot tell it from that number.
  EXPECT_EQ(ShellAutoStrToUintn(u"zz"), (UINTN)-1);
  EXPECT_EQ(ShellAutoStrToUintn(u"10"), 10u);
  EXPECT_EQ(ShellAutoStrToUintn(u"1F"), 31u);
  // This form stops at a blank: 0x20 is 32 and the 9 is ignored.
  EXPECT_EQ(ShellAutoStrToUintn(u"0x20 9"), 32u);
  EXPECT_TRUE(ShellTextIsNumber(u"12", FALSE));
  EXPECT_TRUE(ShellTextIsNumber(u"ab", FALSE));
  EXPECT_FALSE(ShellTextIsNumber(u"zz", TRUE));

  struct TextCase {
    const char16_t *Text;
    bool ForceHex, StopAtSpace, Time, Expected;
  };
  // No digit is required, so "", "-" and "0x" pass. There is no hexadecimal fallback here: "1f"
  // needs ForceHex, although ShellTextIsNumber takes "ab" without it. The colon in "-08:00" passes
  // only with Time.
  const TextCase kTexts[] = {
      {u"", false, false, false, true},     {u"-", false, false, false, true},
      {u"0x", false, false, false, true},   {u"x1", false, false, false, false},
      {u"-08:00", false, false, true, true}, {u"-08:00", false, false, false, false},
      {u"1f", false, false, false, false},  {u"1f", true, false, false, true},
      {u"12 zz", false, true, false, true},
  };
  for (const TextCase &Case : kTexts) {
    EXPECT_EQ(ShellIsNumberText(Case.Text, Case.ForceHex, Case.StopAtSpace, Case.Time), Case.Expected)
        << Narrow(Case.Text);
  }
  // Null is refused, unlike the empty text.
  EXPECT_FALSE(ShellIsNumberText(nullptr, FALSE, FALSE, FALSE));
  EXPECT_TRUE(ShellCharIsHexDigit(u'f'));
  EXPECT_TRUE(ShellCharIsHexDigit(u'A'));
  EXPECT_FALSE(ShellCharIsHexDigit(u'g'));
}

}  // namespace
}  // namespace test
