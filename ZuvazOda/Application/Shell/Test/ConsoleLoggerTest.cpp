// The console logger: its history and scroll-back, page break with its
// prompt, the Ctrl-S halt and "-noconsoleout".
#include "InteractiveFixture.h"

#include <Library/UefiBootServicesTableLib.h>

#include <string>

#include "ConsoleLogger.h"
#include "FileHandleWrappers.h"
#include "Shell.h"

namespace test {
namespace {

class ConsoleLoggerTest : public InteractiveShellTest {
 protected:
  ConsoleLoggerTest() {
    Parameters.StdIn = ShellFileHandleOf(ShellStdInFile);
    Parameters.StdOut = ShellFileHandleOf(ShellStdOutFile);
    Parameters.StdErr = ShellFileHandleOf(ShellStdErrFile);
    AttachLogger();
    Info = ShellInfoObject.ConsoleInfo;
  }

  EFI_STATUS Write(const std::u16string &Text) {
    return gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Text.c_str()));
  }
  // Writes the lines "line 1" to "line Count", each ending in CR LF.
  void WriteLines(int Count) {
    for (int Line = 1; Line <= Count; Line++) {
      ASSERT_EQ(Write(U16("line " + std::to_string(Line) + "\r\n")), EFI_SUCCESS);
    }
  }
  // The text of a history row, up to its first empty cell.
  std::string HistoryRow(UINTN Row) const {
    return Narrow(Info->TextBuffer + Row * (Info->ColumnsPerScreen + 2));
  }
  std::string Trimmed(std::string Text) const {
    while (!Text.empty() && Text.back() == ' ') {
      Text.pop_back();
    }
    return Text;
  }

  CONSOLE_LOGGER_STATE *Info = nullptr;
};

TEST_F(ConsoleLoggerTest, StandsInForConOutAndKeepsWhatWasShown) {
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(gST->ConOut, &Info->LoggerConOut);
  EXPECT_EQ(gST->ConsoleOutHandle, gImageHandle);
  EXPECT_EQ(Info->LoggerConOut.Mode, Out.Protocol()->Mode);
  EXPECT_EQ(Info->RowsPerScreen * Info->ScreenCount, 75u);

  ASSERT_EQ(Write(u"ab\b"), EFI_SUCCESS);
  // A backspace moves the cursor back but leaves the character.
  EXPECT_EQ(HistoryRow(0), "ab");
  EXPECT_EQ(Info->HistoryMode.CursorColumn, 1);
  ASSERT_EQ(Write(u"c\r\n" + std::u16string(100, u'x') + u"\r\n"), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(0), "ac");
  // Text wider than the screen wraps at the screen's width.
  EXPECT_EQ(HistoryRow(1), std::string(80, 'x'));
  EXPECT_EQ(HistoryRow(2), std::string(20, 'x'));
  EXPECT_EQ(Console.substr(0, 5), u"ab\bc\r");
  // Each cell keeps the attribute it was written in.
  const INT32 Before = Info->AttribBuffer[3 * Info->ColumnsPerScreen + 2];
  ASSERT_EQ(gST->ConOut->SetAttribute(gST->ConOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  ASSERT_EQ(Write(u"yz"), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(3), "yz");
  EXPECT_EQ(Info->AttribBuffer[3 * Info->ColumnsPerScreen], EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Info->AttribBuffer[3 * Info->ColumnsPerScreen + 1], EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Info->AttribBuffer[3 * Info->ColumnsPerScreen + 2], Before);
}

// The history's rows are taken when something first needs them: until then
// nothing is held, and then every row is as an attached logger's always
// was, cells never written empty and a clear screen blanking them all.
TEST_F(ConsoleLoggerTest, HistoryIsTakenWhenFirstNeededAndStartsEmpty) {
  EXPECT_EQ(Info->TextBuffer, nullptr);
  EXPECT_EQ(Info->AttribBuffer, nullptr);
  ASSERT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
  ASSERT_NE(Info->TextBuffer, nullptr);
  const std::string Blank(Info->ColumnsPerScreen, ' ');
  EXPECT_EQ(HistoryRow(0), Blank);
  EXPECT_EQ(HistoryRow(Info->RowsPerScreen * Info->ScreenCount - 1), Blank);

  // Attached again, with text first.
  ASSERT_EQ(ConsoleLoggerDetach(), EFI_SUCCESS);
  LoggerAttached = false;
  AttachLogger();
  Info = ShellInfoObject.ConsoleInfo;
  EXPECT_EQ(Info->TextBuffer, nullptr);
  ASSERT_EQ(Write(u"cd\r\n"), EFI_SUCCESS);
  ASSERT_NE(Info->TextBuffer, nullptr);
  EXPECT_EQ(HistoryRow(0), "cd");
  EXPECT_EQ(HistoryRow(1), "");
}

TEST_F(ConsoleLoggerTest, ScrollsBackHalfAScreenAtATime) {
  WriteLines(80);
  // The history keeps the last 75 rows; the live screen starts at row 50.
  EXPECT_EQ(Info->OriginalStartRow, 50u);
  EXPECT_EQ(Info->CurrentStartRow, 50u);
  EXPECT_EQ(HistoryRow(0), "line 7");
  EXPECT_EQ(Trimmed(HistoryRow(73)), "line 80");
  EXPECT_EQ(Row(0), "line 57");

  const UINTN Up[] = {38, 26, 14, 2, 0, 0};
  for (UINTN Expected : Up) {
    EXPECT_EQ(ConsoleLoggerScroll(FALSE, Info), EFI_SUCCESS);
    EXPECT_EQ(Info->CurrentStartRow, Expected);
  }
  EXPECT_EQ(Row(0), "line 7");
  EXPECT_EQ(Row(24), "line 31");
  const UINTN Down[] = {12, 24, 36, 48, 50, 50};
  for (UINTN Expected : Down) {
    EXPECT_EQ(ConsoleLoggerScroll(TRUE, Info), EFI_SUCCESS);
    EXPECT_EQ(Info->CurrentStartRow, Expected);
  }
  EXPECT_EQ(Row(0), "line 57");
  EXPECT_EQ(Row(23), "line 80");

  // Leaving the history view redraws the live screen with its cursor.
  ConsoleLoggerScroll(FALSE, Info);
  EXPECT_EQ(Row(0), "line 45");
  ConsoleLoggerLeaveHistory(Info);
  EXPECT_EQ(Info->CurrentStartRow, 50u);
  EXPECT_EQ(Row(0), "line 57");
  EXPECT_EQ(Out.Mode().CursorRow, 24);
  EXPECT_EQ(Out.Mode().CursorColumn, 0);
}

// Once the history is full, each new line moves every row up one, its
// characters and their attributes together.
TEST_F(ConsoleLoggerTest, AFullHistoryMovesEachRowUpWithItsAttributes) {
  const INT32 Plain = gST->ConOut->Mode->Attribute;
  const INT32 Marked = EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE);
  ASSERT_NE(Plain, Marked);
  WriteLines(70);
  ASSERT_EQ(gST->ConOut->SetAttribute(gST->ConOut, Marked), EFI_SUCCESS);
  ASSERT_EQ(Write(u"marked\r\n"), EFI_SUCCESS);
  ASSERT_EQ(gST->ConOut->SetAttribute(gST->ConOut, Plain), EFI_SUCCESS);
  WriteLines(10);
  // 81 lines in 75 rows: "marked" went up from row 70 to row 63.
  EXPECT_EQ(HistoryRow(0), "line 8");
  EXPECT_EQ(Trimmed(HistoryRow(62)), "line 70");
  EXPECT_EQ(Trimmed(HistoryRow(63)), "marked");
  EXPECT_EQ(Trimmed(HistoryRow(64)), "line 1");
  EXPECT_EQ(Trimmed(HistoryRow(73)), "line 10");
  for (UINTN Row : {62u, 63u, 64u}) {
    for (UINTN Column = 0; Column < 6; Column++) {
      ASSERT_EQ(Info->AttribBuffer[Row * Info->ColumnsPerScreen + Column], Row == 63 ? Marked : Plain)
          << Row << ", " << Column;
    }
  }
}

TEST_F(ConsoleLoggerTest, ClearScreenKeepsTheRowsAboveTheLiveScreen) {
  WriteLines(80);
  ASSERT_EQ(gST->ConOut->ClearScreen(gST->ConOut), EFI_SUCCESS);
  EXPECT_EQ(HistoryRow(49), "line 56");
  EXPECT_EQ(Trimmed(HistoryRow(50)), "");
  EXPECT_EQ(Info->HistoryMode.CursorRow, 50);
  ConsoleLoggerScroll(FALSE, Info);
  EXPECT_EQ(Row(0), "line 45");
  EXPECT_EQ(Row(11), "line 56");
  EXPECT_EQ(Row(12), "");
}

TEST_F(ConsoleLoggerTest, ModeChangeDiscardsTheHistory) {
  WriteLines(40);
  ASSERT_EQ(gST->ConOut->SetMode(gST->ConOut, 1), EFI_SUCCESS);
  EXPECT_EQ(Info->RowsPerScreen, 50u);
  EXPECT_EQ(Info->OriginalStartRow, 0u);
  EXPECT_EQ(Info->CurrentStartRow, 0u);
  EXPECT_EQ(Trimmed(HistoryRow(0)), "");
  EXPECT_EQ(gST->ConOut->Mode, Out.Protocol()->Mode);
}

TEST_F(ConsoleLoggerTest, NoConsoleOutRefusesTextAndCursorButNotAttributes) {
  ShellInfoObject.ShellInitSettings.OptionBits |= ShellOptionNoConsoleOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Logger = gST->ConOut;
  EXPECT_EQ(Write(u"hidden"), EFI_UNSUPPORTED);
  EXPECT_EQ(Logger->ClearScreen(Logger), EFI_UNSUPPORTED);
  EXPECT_EQ(Logger->SetCursorPosition(Logger, 1, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Logger->SetAttribute(Logger, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  EXPECT_EQ(Info->HistoryMode.Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Logger->EnableCursor(Logger, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Console, u"");
}

TEST_F(ConsoleLoggerTest, PageBreakAsksAfterAScreenAndQuitStopsTheCommand) {
  ShellInfoObject.PageBreakEnabled = TRUE;
  Keys("<ENTER>q");
  for (int Line = 1; Line <= 49; Line++) {
    EFI_STATUS Status = Write(U16("n" + std::to_string(Line) + "\r\n"));
    // The 48th line's call asks again after writing it and reports the quit.
    EXPECT_EQ(Status, Line >= 48 ? EFI_DEVICE_ERROR : EFI_SUCCESS) << Line;
  }
  EXPECT_TRUE(KeysUsed());
  // The prompt after the 24th line and after 24 more.
  std::u16string Prompt = u"Press ENTER to continue or 'Q' break:";
  size_t First = Console.find(Prompt);
  ASSERT_NE(First, std::u16string::npos);
  EXPECT_NE(Console.find(u"n24\r\n", 0), std::u16string::npos);
  EXPECT_LT(Console.find(u"n24\r\n"), First);
  EXPECT_GT(Console.find(u"n25\r\n"), First);
  EXPECT_NE(Console.find(Prompt, First + 1), std::u16string::npos);
  EXPECT_LT(Console.find(u"n48\r\n"), Console.find(Prompt, First + 1));
  EXPECT_EQ(Console.find(u"n49"), std::u16string::npos);
  EXPECT_FALSE(Info->OutputEnabled);
  EXPECT_EQ(gBS->CheckEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak), EFI_SUCCESS);
  EXPECT_EQ(Write(u"more\r\n"), EFI_DEVICE_ERROR);
  EXPECT_TRUE(ShellInfoObject.PageBreakEnabled);
}

TEST_F(ConsoleLoggerTest, PageBreakCountsALongLineOnceForEachScreenWidth) {
  ShellInfoObject.PageBreakEnabled = TRUE;
  ASSERT_EQ(Write(std::u16string(240, u'w')), EFI_SUCCESS);
  // A row each time the column reaches 79.
  EXPECT_EQ(Info->PageRowCount, 3u);
  ASSERT_EQ(Write(u"\r\n"), EFI_SUCCESS);
  EXPECT_EQ(Info->PageRowCount, 4u);
  EXPECT_EQ(Console, std::u16string(240, u'w') + u"\r\n");
}

TEST_F(ConsoleLoggerTest, CtrlSHaltsOutputUntilAnotherKey) {
  ShellInfoObject.HaltOutput = TRUE;
  // A second Ctrl-S keeps the halt; the next key ends it and is consumed.
  Keys("<CTRL-s>x");
  ASSERT_EQ(Write(u"after"), EFI_SUCCESS);
  EXPECT_TRUE(KeysUsed());
  EXPECT_FALSE(ShellInfoObject.HaltOutput);
  EXPECT_EQ(Console, u"after");
  EFI_INPUT_KEY Key = {};
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
}

TEST_F(ConsoleLoggerTest, AForeignThisIsReportedNotFollowed) {
  struct {
    UINTN Signature = 0;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol{};
  } Stranger;
  EXPECT_EQ(Info->LoggerConOut.OutputString(&Stranger.Protocol, const_cast<CHAR16 *>(u"x")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"CR has Bad Signature"});
}

TEST_F(ConsoleLoggerTest, DetachPutsTheRealConsoleBack) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = Info->OldConOut;
  ASSERT_EQ(ConsoleLoggerDetach(), EFI_SUCCESS);
  LoggerAttached = false;
  EXPECT_EQ(gST->ConOut, Real);
  EXPECT_EQ(ShellInfoObject.ConsoleInfo, nullptr);
  UINT32 Crc = gST->Hdr.CRC32;
  gST->Hdr.CRC32 = 0;
  UINT32 Expected = 0;
  gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &Expected);
  gST->Hdr.CRC32 = Crc;
  EXPECT_EQ(Crc, Expected);
}

}  // namespace
}  // namespace test
