// Display widths of marked text, and the centred pop-up box as it lands on
// the screen grid.
#include "SupportLibFixture.h"
#include "TestConsole.h"

#include <HostConsole.h>
#include <HostKeyScript.h>

#include <Library/UefiLib.h>

#include <string>
#include <vector>

namespace {

// Checks how StringDisplayWidth measures text and how ShowPopUpBox draws, cuts and centres its
// lines. The box tests put a console into the system table, show a box, and compare the whole
// screen with expected rows padded to the grid width. They also check that cursor and attribute
// come back, how often the keyboard was read, and which assertions fired. The last test repeats
// the box on the host platform's console.
TEST(DisplayWidth, CountsColumnsTwiceWithTheMarkersTakingNone) {
  struct Case {
    const CHAR16 *Text;
    BOOLEAN Limit;
    UINTN MaxWidth;
    // The width includes the character that passed the limit: "abcdef" with limit 3 stops at index
    // 3 with four columns counted, so it returns 8, not 6.
    UINTN Width;
    UINTN Offset;  // where the limit was passed; 99 when it was not
  } Cases[] = {
      {nullptr, FALSE, 0, 0, 99},
      {u"", FALSE, 0, 0, 99},
      {u"abc", FALSE, 0, 6, 99},
      {u"abc\xFFF1\x65E5\x672C", FALSE, 0, 14, 99},  // three narrow, then two wide
      {u"ab\xFFF1", FALSE, 0, 4, 99},                // a marker at the end ends the walk
      {u"\xFFF1\x65E5\xFFF0" u"a", FALSE, 0, 6, 99},
      {u"\xFFF1\xFFF0" u"ab", FALSE, 0, 4, 99},       // markers in a row
      {u"abcdef", TRUE, 3, 8, 3},
      {u"abc", TRUE, 3, 6, 99},                       // exactly the limit is within it
      {u"\xFFF1\x65E5\x672C\x8A9E", TRUE, 3, 8, 2},
  };
  for (const Case &C : Cases) {
    // Set afresh for each case, because the function writes Offset only when the limit is passed;
    // a leftover 99 proves it was not touched.
    UINTN Offset = 99;
    EXPECT_EQ(StringDisplayWidth(C.Text, C.Limit, C.MaxWidth, &Offset), C.Width);
    EXPECT_EQ(Offset, C.Offset);
  }
}

class PopUp : public test::SupportLibTest {
 protected:
  // Replaces any earlier console, so the screen, transcript and key count start anew. The cursor
  // place and visibility are set to known values before the box is drawn, for
  // ExpectConsoleStateKept to compare against.
  void Use(UINTN Columns, UINTN Rows) {
    Console = std::make_unique<test::TestConsole>(Boot.Table(), Columns, Rows);
    St.ConOut = Console->Out();
    St.ConIn = Console->In();
    Console->Mode().Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
    Console->Mode().CursorColumn = 5;
    Console->Mode().CursorRow = 7;
    Console->Mode().CursorVisible = TRUE;
  }
  void ExpectConsoleStateKept() {
    EXPECT_EQ(Console->Mode().Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
    EXPECT_EQ(Console->Mode().CursorColumn, 5);
    EXPECT_EQ(Console->Mode().CursorRow, 7);
    EXPECT_EQ(Console->Mode().CursorVisible, TRUE);
  }
  // Screen rows from their text, padded with blanks to the width (the CJK
  // characters used here take two cells, whose second the screen leaves
  // out).
  static std::vector<std::string> Rows(UINTN Width, std::vector<std::string> Lines) {
    for (std::string &Line : Lines) {
      size_t Cells = 0;
      for (unsigned char Byte : Line) {
        // UTF-8 continuation bytes add no cell. Lead bytes 0xE3 to 0xE9 count two, while
        // box-drawing characters begin with 0xE2 and count one.
        Cells += (Byte & 0xC0) == 0x80 ? 0 : (Byte >= 0xE3 && Byte <= 0xE9) ? 2 : 1;
      }
      // The text must fit in Width, as the subtraction is unsigned and would wrap.
      Line.append(Width - Cells, ' ');
    }
    return Lines;
  }
  std::unique_ptr<test::TestConsole> Console;
};

TEST_F(PopUp, BoxIsCentredAndTheConsoleLeftAsItWas) {
  Use(40, 10);
  EFI_INPUT_KEY Key = {};
  Console->KeyAnswers = {EFI_NOT_READY, EFI_DEVICE_ERROR};
  ShowPopUpBox(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE), &Key, u"Hello", u"A longer line", nullptr);
  std::string Blank;
  // The longest line has 13 columns, so the box starts at column (40 - 13 - 2) / 2 = 12 and row
  // (10 - 2 - 3) / 2 = 2.
  EXPECT_EQ(Console->Screen(), Rows(40, {Blank, Blank,
                                         "            ┌─────────────┐",
                                         "            │    Hello    │",
                                         "            │A longer line│",
                                         "            └─────────────┘",
                                         Blank, Blank, Blank, Blank}));
  // Row 3 is the first text row: 12 untouched cells, 15 blue ones including both borders, then 13
  // untouched.
  EXPECT_EQ(Console->Backgrounds(3), std::string(12, '.') + std::string(15, '1') + std::string(13, '.'));
  ExpectConsoleStateKept();
  // Not ready and a device error both wait for the key event and read again.
  EXPECT_EQ(Console->KeyReads, 3u);
  EXPECT_EQ(Key.UnicodeChar, u'y');
}

TEST_F(PopUp, LineWiderThanTheScreenIsCutWithDots) {
  Use(20, 10);
  ShowPopUpBox(0x17, nullptr, u"This line is far too wide for the box", u"short", nullptr);
  std::string Blank;
  // Only 18 columns remain between the borders. The text overflows at index 18, so 15 characters
  // are kept and three dots follow.
  EXPECT_EQ(Console->Screen(), Rows(20, {Blank, Blank,
                                         "┌──────────────────┐",
                                         "│This line is fa...│",
                                         "│      short       │",
                                         "└──────────────────┘",
                                         Blank, Blank, Blank, Blank}));
  ExpectConsoleStateKept();
  // With a null Key the box returns without waiting for a key.
  EXPECT_EQ(Console->KeyReads, 0u);
}

TEST_F(PopUp, MoreLinesThanRowsShowTheFirstOnes) {
  Use(12, 5);
  ShowPopUpBox(0x17, nullptr, u"one", u"two", u"three", u"four", nullptr);
  // Five rows leave room for two lines, yet the inner width is still 5, because the hidden "three"
  // is measured too.
  EXPECT_EQ(Console->Screen(), Rows(12, {"  ┌─────┐", "  │ one │", "  │ two │", "  └─────┘", ""}));
}

TEST_F(PopUp, WideTextTakesItsColumns) {
  Use(16, 5);
  ShowPopUpBox(0x17, nullptr, u"\xFFF1\x65E5\x672C", u"abcdef", nullptr);
  // The two wide characters take four of the six columns, leaving one blank on each side.
  EXPECT_EQ(Console->Screen(),
            Rows(16, {"    ┌──────┐", "    │ 日本 │", "    │abcdef│", "    └──────┘", ""}));
}

TEST_F(PopUp, NothingToShowOrNoRoomDrawsNothing) {
  Use(2, 3);
  // Filled beforehand, so that the checks below prove the call overwrote it with "no key".
  EFI_INPUT_KEY Key = {SCAN_ESC, u'q'};
  ShowPopUpBox(0x17, &Key, u"text", nullptr);
  EXPECT_EQ(Console->Screen(), Rows(2, {"", "", ""}));
  EXPECT_EQ(Key.ScanCode, SCAN_NULL);
  EXPECT_EQ(Key.UnicodeChar, CHAR_NULL);
  EXPECT_EQ(Console->KeyReads, 0u);
  ExpectConsoleStateKept();

  Use(40, 10);
  ShowPopUpBox(0x17, nullptr, nullptr);
  ShowPopUpBox(0x17, nullptr, u"", nullptr);
  // The call without lines fails both assertions; the one with a single empty line fails only the
  // width check.
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"NumberOfLines != 0", "MaxLength != 0", "MaxLength != 0"}));
  EXPECT_EQ(Console->Transcript(), "");
}

// The same box on the host platform's own console, as its screen shows it,
// answered by a key of a key script.
TEST_F(PopUp, OnTheHostConsole) {
  host::TextOutput Output({{40, 10}});
  host::KeyQueue Keys = {{SCAN_NULL, u'n'}};
  host::ScriptKeySource Source(Keys);
  host::TextInput Input(Boot, &Source);
  St.ConOut = Output.Protocol();
  St.ConIn = Input.Protocol();
  Output.SetCursorPosition(3, 8);
  EFI_INPUT_KEY Key = {};
  ShowPopUpBox(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE), &Key, u"Delete the file?", u"[Y] Yes  [N] No", nullptr);
  // The second line has 15 columns in a box of 16; (16 - 15) / 2 rounds down to 0, so the spare
  // blank falls on the right.
  EXPECT_EQ(Output.Screen().Dump(), "\n\n"
                                    "           ┌────────────────┐\n"
                                    "           │Delete the file?│\n"
                                    "           │[Y] Yes  [N] No │\n"
                                    "           └────────────────┘\n"
                                    "\n\n\n\n");
  // Column 11 is the left border, which carries the box's attribute as well.
  EXPECT_EQ(Output.Screen().At(11, 3).Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE));
  EXPECT_EQ(Output.Mode().CursorColumn, 3);
  EXPECT_EQ(Output.Mode().CursorRow, 8);
  EXPECT_EQ(Output.Mode().Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_EQ(Key.UnicodeChar, u'n');
}

}  // namespace
