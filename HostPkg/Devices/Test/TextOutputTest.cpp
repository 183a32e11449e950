// Simple text output on a small grid: wrap, scroll, cursor and Mode kept as
// a real console keeps them.
#include <HostConsole.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::TextOutput;

// A console of 5 x 3 cells: small enough that every case shows its grid.
struct Console {
  // Mode 0 is 5 x 3 and mode 1 is 8 x 4; a new console starts in mode 0. Out must stay declared
  // before P, whose initializer calls it.
  TextOutput Out{{{5, 3}, {8, 4}}};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *P = Out.Protocol();

  EFI_STATUS Write(const std::u16string &Text) { return P->OutputString(P, const_cast<CHAR16 *>(Text.c_str())); }
  // The position as "column,row", both counted from 0, read from the Mode structure that a program
  // would see.
  std::string Cursor() const {
    return std::to_string(P->Mode->CursorColumn) + "," + std::to_string(P->Mode->CursorRow);
  }
};

// Dump ends each row with a line feed and leaves out trailing blanks. In the bottom-right case,
// "\n\n1234" leaves the cursor at 4,2; "5" fills that last cell, wraps and scrolls at once, so the
// text moves up to row 1 and the cursor is at 0,2.
TEST(TextOutput, WrapsScrollsAndTracksTheCursor) {
  struct Case {
    const char *Name;
    std::vector<std::u16string> Writes;
    std::string Screen;
    std::string Cursor;
  } Cases[] = {
      {"plain text", {u"abc"}, "abc\n\n\n", "3,0"},
      {"a full row wraps at once", {u"abcde"}, "abcde\n\n\n", "0,1"},
      {"wrap continues on the next row", {u"abcdefg"}, "abcde\nfg\n\n", "2,1"},
      {"CR LF", {u"ab\r\ncd"}, "ab\ncd\n\n", "2,1"},
      {"LF keeps the column", {u"ab\ncd"}, "ab\n  cd\n\n", "4,1"},
      {"CR returns over the row", {u"abc\rX"}, "Xbc\n\n\n", "1,0"},
      {"backspace moves left and erases nothing", {u"abc\b\bX"}, "aXc\n\n\n", "2,0"},
      {"backspace stops at the left edge", {u"\b\bX"}, "X\n\n\n", "1,0"},
      {"line feed on the last row scrolls", {u"1\r\n2\r\n3\r\n4"}, "2\n3\n4\n", "1,2"},
      {"scrolls past the grid's height, then returns over the last row",
       {u"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8abc", u"\rX"}, "6\n7\nXabc\n", "1,2"},
      {"writing the bottom-right cell scrolls", {u"\n\n1234", u"5"}, "\n12345\n\n", "0,2"},
      {"wide and narrow markers take no room", {u"a\xFFF1" u"b\xFFF0" u"c"}, "abc\n\n\n", "3,0"},
      {"separate calls continue where the cursor is", {u"ab", u"cd", u"efg"}, "abcde\nfg\n\n", "2,1"},
  };
  for (const auto &C : Cases) {
    // A new console for each case, so no text or cursor position carries over; the writes within
    // one case share it.
    Console Con;
    for (const auto &Text : C.Writes) {
      EXPECT_EQ(EFI_SUCCESS, Con.Write(Text)) << C.Name;
    }
    EXPECT_EQ(C.Screen, Con.Out.Screen().Dump()) << C.Name;
    EXPECT_EQ(C.Cursor, Con.Cursor()) << C.Name;
  }
}

TEST(TextOutput, CharactersWithoutGlyphTakeABlankAndWarn) {
  Console Con;
  // The literal is split before "c" because a hex escape takes every hex digit that follows, and
  // \x1Bc would be one character. Tab and ESC each fill one cell with a blank, and the rest of the
  // string is still written despite the warning.
  EXPECT_EQ(EFI_WARN_UNKNOWN_GLYPH, Con.Write(u"a\tb\x1B" u"c"));
  EXPECT_EQ("a b c\n\n\n", Con.Out.Screen().Dump());
  EXPECT_EQ(EFI_UNSUPPORTED, Con.P->TestString(Con.P, const_cast<CHAR16 *>(u"x\ty")));
  EXPECT_EQ(EFI_SUCCESS, Con.P->TestString(Con.P, const_cast<CHAR16 *>(u"x\r\n\u2500\u00e9")));
}

TEST(TextOutput, AttributesGoWithTheCellsAndTheScrolledInRow) {
  Console Con;
  EXPECT_EQ(EFI_SUCCESS, Con.P->SetAttribute(Con.P, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)));
  // The cursor starts on row 0, so the first two line feeds reach row 2 and the third scrolls. Row
  // 2 is then new and takes the current attribute, while row 0 is the former row 1, never written,
  // and keeps the default colours.
  Con.Write(u"a\r\n\r\n\r\n");
  const auto &Grid = Con.Out.Screen();
  EXPECT_EQ(u' ', Grid.At(0, 0).Char);  // "a" scrolled away
  EXPECT_EQ(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE), Grid.At(4, 2).Attribute);
  EXPECT_EQ(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), Grid.At(4, 0).Attribute);
  // A refused attribute leaves the current one in place, and ClearScreen then fills the cells with
  // it.
  EXPECT_EQ(EFI_UNSUPPORTED, Con.P->SetAttribute(Con.P, 0x80));
  EXPECT_EQ(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE), Con.P->Mode->Attribute);
  EXPECT_EQ(EFI_SUCCESS, Con.P->ClearScreen(Con.P));
  EXPECT_EQ(EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE), Grid.At(0, 0).Attribute);
  EXPECT_EQ("0,0", Con.Cursor());
}

TEST(TextOutput, ModesCursorPositionsAndVisibility) {
  Console Con;
  EXPECT_EQ(2, Con.P->Mode->MaxMode);
  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(EFI_SUCCESS, Con.P->QueryMode(Con.P, 1, &Columns, &Rows));
  EXPECT_EQ(8u, Columns);
  EXPECT_EQ(4u, Rows);
  // MaxMode is a count, so with two modes the highest valid number is 1.
  EXPECT_EQ(EFI_UNSUPPORTED, Con.P->QueryMode(Con.P, 2, &Columns, &Rows));
  EXPECT_EQ(EFI_UNSUPPORTED, Con.P->SetMode(Con.P, 2));

  Con.Write(u"xy");
  // Changing the mode clears the text and moves the cursor home.
  EXPECT_EQ(EFI_SUCCESS, Con.P->SetMode(Con.P, 1));
  EXPECT_EQ(1, Con.P->Mode->Mode);
  EXPECT_EQ("0,0", Con.Cursor());
  EXPECT_EQ("\n\n\n\n", Con.Out.Screen().Dump());

  // 7,3 is the last cell of the 8 x 4 mode. One column or row further is refused and the cursor
  // stays where it was.
  EXPECT_EQ(EFI_SUCCESS, Con.P->SetCursorPosition(Con.P, 7, 3));
  EXPECT_EQ("7,3", Con.Cursor());
  EXPECT_EQ(EFI_UNSUPPORTED, Con.P->SetCursorPosition(Con.P, 8, 0));
  EXPECT_EQ(EFI_UNSUPPORTED, Con.P->SetCursorPosition(Con.P, 0, 4));
  EXPECT_EQ("7,3", Con.Cursor());

  EXPECT_EQ(EFI_SUCCESS, Con.P->EnableCursor(Con.P, FALSE));
  EXPECT_FALSE(Con.P->Mode->CursorVisible);
  // Reset undoes everything changed above: it returns to mode 0 and makes the cursor visible
  // again.
  EXPECT_EQ(EFI_SUCCESS, Con.P->Reset(Con.P, FALSE));
  EXPECT_EQ(0, Con.P->Mode->Mode);
  EXPECT_TRUE(Con.P->Mode->CursorVisible);
  EXPECT_EQ(EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), Con.P->Mode->Attribute);
}

TEST(TextOutput, DefaultModesStartAt80By25And80By50) {
  TextOutput Out;
  UINTN Columns = 0, Rows = 0;
  Out.QueryMode(0, &Columns, &Rows);
  EXPECT_EQ(80u * 25u, Columns * Rows);
  Out.QueryMode(1, &Columns, &Rows);
  EXPECT_EQ(80u * 50u, Columns * Rows);
}

TEST(TextOutput, TranscriptKeepsLinesAndDropsTheRest) {
  host::Transcript Log;
  Console Con;
  Con.Out.OnText = [&](std::u16string_view Text) { Log.Add(Text); };
  Con.Write(u"Shell> dir\r\n");
  Con.Write(u"a\x08\x08" u"b\rc\n\u00e9\t!");
  EXPECT_EQ("Shell> dir\nabc\n\xC3\xA9!", Log.Text());
  // Text leaves the log as it is; Take returns the same text and empties it, so the next Take
  // holds just "x".
  EXPECT_EQ("Shell> dir\nabc\n\xC3\xA9!", Log.Take());
  Con.Write(u"x");
  EXPECT_EQ("x", Log.Take());
}

TEST(TextOutput, RefusesForeignInstances) {
  Console Con;
  // The copy has the same function pointers and Mode as the real instance, yet it is refused:
  // equal contents do not make it the console's own protocol.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Fake = *Con.P;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Con.P->OutputString(&Fake, const_cast<CHAR16 *>(u"x")));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Con.P->OutputString(Con.P, nullptr));
}

}  // namespace
