// The terminal bridge: bytes from a terminal or a stream as keys, and the
// drawing of a console's grid.
#include <HostTerminal.h>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using host::KeyStroke;
using host::TerminalKeySource;

// The expected shift state of a decoded Control letter. A control byte does not say which Control
// key was held, so the decoder reports the right one, together with the bit that marks the shift
// state as valid.
constexpr uint32_t kControl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;

// The cases decode with the second argument true, which settles input that could still grow: a
// lone ESC becomes a key here, while the next test passes false and gets nothing for the same
// byte.
TEST(TerminalKeys, DecodesBytesAndEscapeSequences) {
  struct Case {
    const char *Name;
    std::string Bytes;
    std::vector<KeyStroke> Keys;
  } Cases[] = {
      {"text", "ab", {{0, 'a', 0}, {0, 'b', 0}}},
      {"CR LF is one Enter", "\r\n", {{0, '\r', 0}}},
      {"a lone line feed is Enter", "\n", {{0, '\r', 0}}},
      {"delete and backspace bytes", "\x7f\x08", {{0, 8, 0}, {0, 8, 0}}},
      {"tab", "\t", {{0, '\t', 0}}},
      {"control bytes are Control letters", "\x03\x13\x11", {{0, 'c', kControl}, {0, 's', kControl}, {0, 'q', kControl}}},
      {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {{SCAN_UP, 0, 0}, {SCAN_DOWN, 0, 0}, {SCAN_RIGHT, 0, 0}, {SCAN_LEFT, 0, 0}}},
      {"a modifier does not change the key", "\x1b[1;5C", {{SCAN_RIGHT, 0, 0}}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[H\x1b[4~",
       {{SCAN_INSERT, 0, 0}, {SCAN_DELETE, 0, 0}, {SCAN_PAGE_UP, 0, 0}, {SCAN_PAGE_DOWN, 0, 0}, {SCAN_HOME, 0, 0}, {SCAN_END, 0, 0}}},
      {"function keys", "\x1bOP\x1bOS\x1b[15~\x1b[24~\x1b[[B",
       {{SCAN_F1, 0, 0}, {SCAN_F4, 0, 0}, {SCAN_F5, 0, 0}, {SCAN_F12, 0, 0}, {SCAN_F2, 0, 0}}},
      {"ESC before a letter", "\x1bx", {{SCAN_ESC, 0, 0}, {0, 'x', 0}}},
      {"a lone ESC after a pause", "\x1b", {{SCAN_ESC, 0, 0}}},
      {"an unknown sequence is dropped", "\x1b[99~z", {{0, 'z', 0}}},
      {"UTF-8", "\xc3\xa9\xe2\x94\x80", {{0, 0xE9, 0}, {0, 0x2500, 0}}},
      {"a broken UTF-8 byte is dropped", "\xc3(", {{0, '(', 0}}},
      {"beyond 16 bits is the replacement character", "\xf0\x9f\x98\x80!", {{0, 0xFFFD, 0}, {0, '!', 0}}},
  };
  for (const auto &C : Cases) {
    // Decode takes bytes off the front of the string it is given, so it works on a copy. The
    // string must end up empty even where input is dropped: "\x1b[99~z" loses five bytes without a
    // key, then gives 'z'.
    std::string Bytes = C.Bytes;
    std::deque<KeyStroke> Keys;
    TerminalKeySource::Decode(Bytes, true, Keys);
    EXPECT_EQ(C.Keys, std::vector<KeyStroke>(Keys.begin(), Keys.end())) << C.Name;
    EXPECT_TRUE(Bytes.empty()) << C.Name;
  }
}

// With false, an unfinished sequence gives no key and its bytes stay as they were, so a caller can
// append what arrives next. "\r" waits too, because a following "\n" belongs to the same Enter.
TEST(TerminalKeys, WaitsForTheRestOfASequence) {
  for (std::string Start : {"\x1b", "\x1b[", "\x1b[1", "\r", "\xe2\x94"}) {
    std::string Bytes = Start;
    std::deque<KeyStroke> Keys;
    TerminalKeySource::Decode(Bytes, false, Keys);
    EXPECT_TRUE(Keys.empty());
    EXPECT_EQ(Start, Bytes);
  }
}

TEST(TerminalKeys, StandardInputFromAPipeEndsWithTheStream) {
  int Pipe[2];
  ASSERT_EQ(0, pipe(Pipe));
  ASSERT_EQ(4, write(Pipe[1], "ls\n\x03", 4));
  // The write end has to be closed before reading, or the pipe would never report its end and the
  // loop on Next could not finish.
  close(Pipe[1]);
  TerminalKeySource Source(Pipe[0]);
  EXPECT_TRUE(Source.Live());
  std::vector<KeyStroke> Keys;
  while (auto Key = Source.Next()) {
    Keys.push_back(*Key);
  }
  EXPECT_EQ((std::vector<KeyStroke>{{0, 'l', 0}, {0, 's', 0}, {0, '\r', 0}, {0, 'c', kControl}}), Keys);
  EXPECT_TRUE(Source.Exhausted());
  close(Pipe[0]);
}

TEST(TerminalScreen, DrawsChangedCellsWithTheirColoursAndTheCursor) {
  host::TextOutput Console({{4, 2}});
  host::TerminalScreen Screen(-1, Console);
  auto *P = Console.Protocol();
  P->SetAttribute(P, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  P->OutputString(P, const_cast<CHAR16 *>(u"a\u00e9"));
  // Render remembers what it drew. The first call clears the screen before drawing, and later
  // calls send the differences.
  const std::string First = Screen.Render();
  EXPECT_EQ(0u, First.find("\x1b[0m\x1b[2J"));
  EXPECT_NE(std::string::npos, First.find("\x1b[0;93;44ma\xc3\xa9"));  // bright yellow on blue
  EXPECT_NE(std::string::npos, First.find("\x1b[1;3H\x1b[?25h"));      // the cursor after "a\u00e9"
  // Nothing changed: only the cursor is placed again.
  EXPECT_EQ("\x1b[1;3H\x1b[?25h", Screen.Render());
  // Console positions count from 0 and terminal positions from 1, so column 3, row 0 becomes
  // "\x1b[1;4H".
  P->SetCursorPosition(P, 3, 0);
  P->EnableCursor(P, FALSE);
  P->OutputString(P, const_cast<CHAR16 *>(u"z"));
  const std::string Next = Screen.Render();
  EXPECT_NE(std::string::npos, Next.find("\x1b[1;4H\x1b[0;93;44mz"));
  EXPECT_NE(std::string::npos, Next.find("\x1b[?25l"));
}

}  // namespace
