// The printer's colour codes and positions, texts formatted twice, the
// caret before a literal percent sign on the console and in a redirected
// file, and the two string utilities.
#include "ShellLibFixture.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

namespace test {
namespace {

constexpr uint8_t kStart = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE);

class ColourOutput : public ShellLibTest {
 protected:
  ColourOutput() { Out.SetAttribute(kStart); }
};

TEST_F(ColourOutput, EachCodeSetsItsAttributeOverTheStartingBackground) {
  struct {
    const char16_t *Format;
    uint8_t Attribute;
  } const kCodes[] = {
      {u"a%Hb%Nc", EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)},
      {u"a%Eb%Nc", EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)},
      {u"a%Bb%Nc", EFI_TEXT_ATTR(EFI_BLUE, EFI_BLUE)},
      {u"a%Vb%Nc", EFI_TEXT_ATTR(EFI_GREEN, EFI_BLUE)},
  };
  size_t Line = 0;
  for (const auto &Code : kCodes) {
    ASSERT_EQ(ShellPrintFormatAt(0, (INT32)Line, Code.Format), EFI_SUCCESS);
    EXPECT_EQ(Row(Line), "abc");
    EXPECT_EQ(AttributeAt(0, Line), kStart);
    EXPECT_EQ(AttributeAt(1, Line), Code.Attribute);
    EXPECT_EQ(AttributeAt(2, Line), kStart);
    Line++;
  }
  // Without "%N" the starting colours come back all the same.
  ASSERT_EQ(ShellPrintFormatAt(0, (INT32)Line, u"%Hname%N: x %E!"), EFI_SUCCESS);
  EXPECT_EQ(Row(Line), "name: x !");
  EXPECT_EQ(AttributeAt(0, Line), EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE));
  EXPECT_EQ(AttributeAt(4, Line), kStart);
  EXPECT_EQ(AttributeAt(8, Line), EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Out.Mode().Attribute, kStart);
}

TEST_F(ColourOutput, CodesAreReadAfterFormatting) {
  struct {
    const char16_t *Format;
    const char16_t *Argument;
    UINTN Number;
    const char *Shown;
    size_t Column;       // a cell whose attribute is checked
    uint8_t Attribute;
  } const kCases[] = {
      {u"%%Hlit%%N", nullptr, 0, "lit", 0, EFI_TEXT_ATTR(EFI_WHITE, EFI_BLUE)},
      {u"x%sz", u"%Vy", 0, "xyz", 1, EFI_TEXT_ATTR(EFI_GREEN, EFI_BLUE)},
      {u"%s", u"100^%", 0, "100%", 3, kStart},
      {u"%s", u"a%Zb", 0, "a%Zb", 1, kStart},
      {u"%d%% packet loss", nullptr, 5, "5% packet loss", 0, kStart},
      {u"^%%H", nullptr, 0, "%H", 0, kStart},
  };
  size_t Line = 0;
  for (const auto &Case : kCases) {
    EFI_STATUS Status = Case.Argument != nullptr ? ShellPrintFormatAt(0, (INT32)Line, Case.Format, Case.Argument)
                                                 : ShellPrintFormatAt(0, (INT32)Line, Case.Format, Case.Number);
    ASSERT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Row(Line), Case.Shown) << Narrow(Case.Format);
    EXPECT_EQ(AttributeAt(Case.Column, Line), Case.Attribute) << Narrow(Case.Format);
    Line++;
  }
}

TEST_F(ColourOutput, PositionsAndStatus) {
  ASSERT_EQ(ShellPrintFormatAt(5, 2, u"here"), EFI_SUCCESS);
  EXPECT_EQ(Row(2), "     here");
  // One coordinate alone does not move the cursor.
  ASSERT_EQ(ShellPrintFormatAt(-1, 2, u"!"), EFI_SUCCESS);
  EXPECT_EQ(Row(2), "     here!");
  EXPECT_EQ(ShellPrintFormatAt(-1, -1, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ShellPrintFormatAt(-1, -1, u""), EFI_SUCCESS);
}

TEST_F(ColourOutput, RedirectedOutputKeepsTheCaretAndNoCodes) {
  RedirectOutput(u"out.txt");
  ASSERT_EQ(ShellPrintFormatAt(-1, -1, u"%Ehot%N 100^%%\r\n"), EFI_SUCCESS);
  RedirectOutput(u"");
  std::string Bytes = ReadHostFile("out.txt");
  std::u16string Text(reinterpret_cast<const char16_t *>(Bytes.data()), Bytes.size() / 2);
  EXPECT_EQ(Text, u"hot 100^%\r\n");
  EXPECT_EQ(Row(0), "");
}

TEST_F(ColourOutput, LongTextsAreCutAtTheBufferAndLongFormatsRefused) {
  // Text is cut after 7999 characters, codes included; a format whose
  // escaped form does not fit in as many is refused with nothing written.
  // Lengths around the short texts' limit of 511 characters and around the
  // long one.
  struct {
    const char16_t *Format;   // its "%s" takes Length x's; without one, the x's follow it
    size_t Length;
    EFI_STATUS Status;
    size_t Shown;             // x's written
  } const kCases[] = {
      {u"%s", 510, EFI_SUCCESS, 510},       {u"%s", 511, EFI_SUCCESS, 511},
      {u"%s", 512, EFI_SUCCESS, 512},       {u"%H%s%N", 600, EFI_SUCCESS, 600},
      {u"%s", 7999, EFI_SUCCESS, 7999},     {u"%V%s", 9000, EFI_SUCCESS, 7997},
      {u"", 511, EFI_SUCCESS, 511},         {u"", 7999, EFI_SUCCESS, 7999},
      {u"", 8000, EFI_BUFFER_TOO_SMALL, 0}, {u"%E", 7996, EFI_SUCCESS, 7996},
      {u"%E", 7997, EFI_BUFFER_TOO_SMALL, 0},
  };
  size_t Number = 0;
  for (const auto &Case : kCases) {
    const std::u16string Xs(Case.Length, u'x');
    const std::u16string Name = u"long" + std::u16string(1, (char16_t)(u'a' + Number++)) + u".txt";
    RedirectOutput(Name);
    const bool Argument = std::u16string(Case.Format).find(u"%s") != std::u16string::npos;
    const EFI_STATUS Status = Argument ? ShellPrintFormatAt(-1, -1, Case.Format, Xs.c_str())
                                       : ShellPrintFormatAt(-1, -1, (std::u16string(Case.Format) + Xs).c_str());
    RedirectOutput(u"");
    EXPECT_EQ(Status, Case.Status) << Narrow(Case.Format) << " " << Case.Length;
    const std::string Bytes = ReadHostFile(Narrow(Name.c_str()));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(Bytes.data()), Bytes.size() / 2),
              std::u16string(Case.Shown, u'x'))
        << Narrow(Case.Format) << " " << Case.Length;
  }
  EXPECT_EQ(Out.Mode().Attribute, kStart);
}

class StringGrowth : public ShellLibTest {};

TEST_F(StringGrowth, GrowAndAppendSizesByWhatIsAppended) {
  // A new string without a size.
  CHAR16 *Text = nullptr;
  ASSERT_NE(GrowAndAppendStr(&Text, nullptr, u"abc", 2), nullptr);
  EXPECT_EQ(Narrow(Text), "ab");
  ReleasePool(Text);
}

TEST_F(StringGrowth, GrowsInStepsOfTwiceTheAppendedCharacters) {
  UINTN Size = 10;
  auto *Text = static_cast<CHAR16 *>(AllocateClearedPool(Size));
  Text[0] = u'a';
  Text[1] = u'b';
  ASSERT_NE(GrowAndAppendStr(&Text, &Size, u"cdefgh", 4), nullptr);
  EXPECT_EQ(Narrow(Text), "abcdef");
  EXPECT_EQ(Size, 26u);
  // A count of 0 appends all of the text, in a buffer large enough for it.
  ASSERT_NE(GrowAndAppendStr(&Text, &Size, u"0123456789012345678901234567890123456789", 0), nullptr);
  EXPECT_EQ(Narrow(Text), "abcdef0123456789012345678901234567890123456789");
  EXPECT_GE(Size, StrSize(Text));
  // A size of 0 starts a new string.
  UINTN Fresh = 0;
  CHAR16 *Other = nullptr;
  ASSERT_NE(GrowAndAppendStr(&Other, &Fresh, u"xy", 0), nullptr);
  EXPECT_EQ(Narrow(Other), "xy");
  EXPECT_EQ(GrowAndAppendStr(&Other, &Fresh, nullptr, 0), Other);
  ReleasePool(Other);
  ReleasePool(Text);
}

TEST_F(StringGrowth, SubstituteReplacesEveryOccurrenceWithinTheDestination) {
  struct {
    const char16_t *Source, *Find, *Replace;
    bool SkipPreCaret;
    UINTN Size;
    EFI_STATUS Status;
    const char *Result;
  } const kCases[] = {
      {u"a%Nb", u"%N", u"%%N", false, 64, EFI_SUCCESS, "a%%Nb"},
      {u"^%x%", u"%", u"y", true, 64, EFI_SUCCESS, "^%xy"},
      {u"^%x%", u"%", u"y", false, 64, EFI_SUCCESS, "^yxy"},
      {u"abc", u"z", u"q", false, 4, EFI_BUFFER_TOO_SMALL, "a"},
      {u"", u"z", u"q", false, 64, EFI_INVALID_PARAMETER, ""},
      {u"abc", u"", u"q", false, 64, EFI_INVALID_PARAMETER, ""},
  };
  for (const auto &Case : kCases) {
    CHAR16 Destination[32] = {};
    EXPECT_EQ(ShellSubstituteText(Case.Source, Destination, Case.Size, Case.Find, Case.Replace, Case.SkipPreCaret),
              Case.Status);
    EXPECT_EQ(Narrow(Destination), Case.Result);
  }
  // A destination that held other text is terminated after the result,
  // whole or cut short.
  for (const UINTN Size : {UINTN(16), UINTN(6)}) {
    CHAR16 Destination[8];
    for (CHAR16 &Char : Destination) {
      Char = u'#';
    }
    Destination[7] = 0;
    ShellSubstituteText(u"a%Nbc", Destination, Size, u"%N", u"-", FALSE);
    EXPECT_EQ(Narrow(Destination), Size == 16 ? "a-bc" : "a-") << Size;
  }
}

}  // namespace
}  // namespace test
