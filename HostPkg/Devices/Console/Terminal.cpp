// The terminal bridge: keys from a terminal or a stream, and a console's
// grid drawn on a terminal.
#include <HostTerminal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace host {
namespace {

constexpr uint32_t kControlHeld = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
// How long an ESC may wait for the rest of its sequence.
constexpr int kSequenceWaitMs = 30;

// The terminal's settings before raw mode, put back at exit whatever way
// the process ends.
struct SavedTerminal {
  bool Saved = false;
  int Fd = -1;
  termios Settings{};
};
SavedTerminal gSaved;

void RestoreTerminal() {
  if (gSaved.Saved) {
    tcsetattr(gSaved.Fd, TCSAFLUSH, &gSaved.Settings);
    gSaved.Saved = false;
  }
}

// The signals that end a run from outside: kill, the terminal's quit key
// (Ctrl-\), a closed terminal. The terminal gets its settings, colours and
// cursor back, then the signal ends the process as it would have.
constexpr int kEndingSignals[] = {SIGTERM, SIGQUIT, SIGHUP, SIGINT};

void OnEndingSignal(int Signal) {
  if (gSaved.Saved) {
    static const char kReset[] = "\x1b[0m\x1b[?25h\r\n";
    [[maybe_unused]] ssize_t Ignored = write(gSaved.Fd, kReset, sizeof kReset - 1);
  }
  RestoreTerminal();
  std::signal(Signal, SIG_DFL);
  std::raise(Signal);
}

// The key of a "CSI number ~" sequence.
bool TildeKey(int Number, KeyStroke &Key) {
  static const struct {
    int Number;
    uint16_t Scan;
  } kKeys[] = {{1, SCAN_HOME},  {2, SCAN_INSERT}, {3, SCAN_DELETE}, {4, SCAN_END},  {5, SCAN_PAGE_UP},
               {6, SCAN_PAGE_DOWN}, {7, SCAN_HOME}, {8, SCAN_END},   {11, SCAN_F1}, {12, SCAN_F2},
               {13, SCAN_F3},  {14, SCAN_F4},     {15, SCAN_F5},     {17, SCAN_F6}, {18, SCAN_F7},
               {19, SCAN_F8},  {20, SCAN_F9},     {21, SCAN_F10},    {23, SCAN_F11}, {24, SCAN_F12}};
  for (const auto &Entry : kKeys) {
    if (Entry.Number == Number) {
      Key = {Entry.Scan, 0, 0};
      return true;
    }
  }
  return false;
}

// The key of a sequence's final letter (after CSI or SS3).
bool LetterKey(char Letter, KeyStroke &Key) {
  switch (Letter) {
    case 'A': Key = {SCAN_UP, 0, 0}; return true;
    case 'B': Key = {SCAN_DOWN, 0, 0}; return true;
    case 'C': Key = {SCAN_RIGHT, 0, 0}; return true;
    case 'D': Key = {SCAN_LEFT, 0, 0}; return true;
    case 'H': Key = {SCAN_HOME, 0, 0}; return true;
    case 'F': Key = {SCAN_END, 0, 0}; return true;
    case 'P': Key = {SCAN_F1, 0, 0}; return true;
    case 'Q': Key = {SCAN_F2, 0, 0}; return true;
    case 'R': Key = {SCAN_F3, 0, 0}; return true;
    case 'S': Key = {SCAN_F4, 0, 0}; return true;
  }
  return false;
}

// Decodes an escape sequence at the start of Bytes. Returns the bytes it
// takes (0: it is not complete yet); Key is set when it names a key.
size_t EscapeSequence(const std::string &Bytes, std::optional<KeyStroke> &Key) {
  if (Bytes.size() < 2) {
    return 0;
  }
  KeyStroke Found;
  if (Bytes[1] == 'O') {
    if (Bytes.size() < 3) {
      return 0;
    }
    if (LetterKey(Bytes[2], Found)) {
      Key = Found;
    }
    return 3;
  }
  // Bytes[1] is '['. The Linux console's F1-F5: "[[A" to "[[E".
  if (Bytes.size() >= 3 && Bytes[2] == '[') {
    if (Bytes.size() < 4) {
      return 0;
    }
    if (Bytes[3] >= 'A' && Bytes[3] <= 'E') {
      Key = KeyStroke{static_cast<uint16_t>(SCAN_F1 + (Bytes[3] - 'A')), 0, 0};
    }
    return 4;
  }
  size_t Index = 2;
  int First = -1;
  int Number = 0;
  while (Index < Bytes.size() && ((Bytes[Index] >= '0' && Bytes[Index] <= '9') || Bytes[Index] == ';')) {
    if (Bytes[Index] == ';') {
      if (First < 0) {
        First = Number;
      }
      Number = 0;
    } else if (Number < 1000) {
      Number = Number * 10 + (Bytes[Index] - '0');
    }
    Index++;
  }
  if (Index >= Bytes.size()) {
    return 0;
  }
  const char Final = Bytes[Index];
  if (Final == '~') {
    // "CSI n ; modifier ~": the modifier is not part of the key.
    if (TildeKey(First >= 0 ? First : Number, Found)) {
      Key = Found;
    }
  } else if (Final == 'Z') {
    Key = KeyStroke{0, u'\t', 0};
  } else if (LetterKey(Final, Found)) {
    Key = Found;
  }
  return Index + 1;
}

}  // namespace

TerminalKeySource::TerminalKeySource(int Fd) : Fd_(Fd) {
  termios Settings;
  if (isatty(Fd_) && tcgetattr(Fd_, &Settings) == 0) {
    Terminal_ = true;
    if (!gSaved.Saved) {
      gSaved = {true, Fd_, Settings};
      static bool Registered = false;
      if (!Registered) {
        std::atexit(RestoreTerminal);
        for (int Signal : kEndingSignals) {
          std::signal(Signal, OnEndingSignal);
        }
        Registered = true;
      }
    }
    Settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // Ctrl-C and Ctrl-Z are keys; Ctrl-\ still ends hostvm, a way out of
    // a run that no longer reads keys.
    Settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    Settings.c_lflag |= ISIG;
    Settings.c_cc[VINTR] = _POSIX_VDISABLE;
    Settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    Settings.c_cflag |= CS8;
    Settings.c_cc[VMIN] = 1;
    Settings.c_cc[VTIME] = 0;
    tcsetattr(Fd_, TCSAFLUSH, &Settings);
  }
}

void RestoreTerminalSettings() { RestoreTerminal(); }

TerminalKeySource::~TerminalKeySource() {
  if (Terminal_) {
    RestoreTerminal();
  }
}

void TerminalKeySource::Fill(int WaitMs) {
  while (!Ended_) {
    pollfd Poll{Fd_, POLLIN, 0};
    const int Ready = poll(&Poll, 1, WaitMs);
    if (Ready < 0 && errno == EINTR) {
      continue;
    }
    if (Ready <= 0) {
      return;
    }
    char Buffer[256];
    const ssize_t Count = read(Fd_, Buffer, sizeof(Buffer));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      Ended_ = true;
      return;
    }
    Bytes_.append(Buffer, static_cast<size_t>(Count));
    WaitMs = 0;
  }
}

std::optional<KeyStroke> TerminalKeySource::Next() {
  if (Keys_.empty()) {
    Fill(0);
    Decode(Bytes_, Ended_, Keys_);
    // An incomplete sequence gets a moment for its rest, then stands alone.
    if (Keys_.empty() && !Bytes_.empty()) {
      Fill(kSequenceWaitMs);
      Decode(Bytes_, true, Keys_);
    }
  }
  if (Keys_.empty()) {
    return std::nullopt;
  }
  KeyStroke Key = Keys_.front();
  Keys_.pop_front();
  return Key;
}

void TerminalKeySource::AwaitInput() {
  if (Keys_.empty() && Bytes_.empty()) {
    Fill(-1);
  }
}

void TerminalKeySource::Decode(std::string &Bytes, bool Pause, std::deque<KeyStroke> &Keys) {
  size_t Used = 0;
  while (Used < Bytes.size()) {
    const std::string Rest = Bytes.substr(Used);
    const auto Byte = static_cast<unsigned char>(Rest[0]);
    if (Byte == 0x1B) {
      if (Rest.size() >= 2 && (Rest[1] == '[' || Rest[1] == 'O')) {
        std::optional<KeyStroke> Key;
        const size_t Length = EscapeSequence(Rest, Key);
        if (Length == 0 && !Pause) {
          break;
        }
        if (Length != 0) {
          if (Key) {
            Keys.push_back(*Key);
          }
          Used += Length;
          continue;
        }
      } else if (Rest.size() == 1 && !Pause) {
        break;
      }
      Keys.push_back({SCAN_ESC, 0, 0});
      Used++;
      continue;
    }
    if (Byte == '\r' || Byte == '\n') {
      if (Byte == '\r' && Rest.size() == 1 && !Pause) {
        break;  // perhaps the first half of "\r\n"
      }
      Keys.push_back({0, u'\r', 0});
      Used += (Byte == '\r' && Rest.size() >= 2 && Rest[1] == '\n') ? 2 : 1;
      continue;
    }
    if (Byte == 0x7F || Byte == 0x08) {
      Keys.push_back({0, CHAR_BACKSPACE, 0});
    } else if (Byte == '\t') {
      Keys.push_back({0, u'\t', 0});
    } else if (Byte >= 0x01 && Byte <= 0x1A) {
      Keys.push_back({0, static_cast<char16_t>('a' + Byte - 1), kControlHeld});
    } else if (Byte >= 0x80) {
      const size_t Length = (Byte >> 5) == 0x6 ? 2 : (Byte >> 4) == 0xE ? 3 : (Byte >> 3) == 0x1E ? 4 : 0;
      if (Length != 0 && Rest.size() < Length && !Pause) {
        break;
      }
      uint32_t Value = Length == 2 ? (Byte & 0x1F) : Length == 3 ? (Byte & 0x0F) : (Byte & 0x07);
      bool Valid = Length != 0 && Rest.size() >= Length;
      for (size_t Step = 1; Valid && Step < Length; Step++) {
        const auto Next = static_cast<unsigned char>(Rest[Step]);
        Valid = (Next >> 6) == 0x2;
        Value = Value << 6 | (Next & 0x3F);
      }
      // Over-long forms and surrogates are not keys; a broken sequence
      // loses its first byte only. A character beyond 16 bits, which no
      // UCS-2 key can carry, comes as the replacement character U+FFFD, so
      // that a name typed with it is never silently shorter.
      if (Valid && Value > 0xFFFF && Value <= 0x10FFFF && Length == 4) {
        Keys.push_back({0, static_cast<char16_t>(0xFFFD), 0});
      } else if (Valid && Value >= 0x80 && Value <= 0xFFFF && !(Value >= 0xD800 && Value <= 0xDFFF) &&
                 !(Length == 3 && Value < 0x800)) {
        Keys.push_back({0, static_cast<char16_t>(Value), 0});
      }
      Used += Valid ? Length : 1;
      continue;
    } else if (Byte >= 0x20) {
      Keys.push_back({0, static_cast<char16_t>(Byte), 0});
    }
    Used++;
  }
  Bytes.erase(0, Used);
}

//
// Drawing.
//
namespace {

// The terminal colour number of a console colour (its three low bits).
int AnsiColour(int Colour) {
  static const int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[Colour & 7];
}

std::string Sgr(int Attribute) {
  const int Foreground = Attribute & 0x0F, Background = (Attribute >> 4) & 0x07;
  char Text[32];
  std::snprintf(Text, sizeof(Text), "\x1b[0;%d;%dm",
                Foreground >= 8 ? 90 + AnsiColour(Foreground) : 30 + AnsiColour(Foreground),
                40 + AnsiColour(Background));
  return Text;
}

std::string MoveTo(size_t Column, size_t Row) {
  char Text[32];
  std::snprintf(Text, sizeof(Text), "\x1b[%zu;%zuH", Row + 1, Column + 1);
  return Text;
}

}  // namespace

TerminalScreen::TerminalScreen(int Fd, const TextOutput &Console) : Fd_(Fd), Console_(Console) {}

TerminalScreen::~TerminalScreen() {
  std::string Out = "\x1b[0m" + MoveTo(0, Rows_ == 0 ? 0 : Rows_ - 1) + "\r\n\x1b[?25h";
  [[maybe_unused]] ssize_t Ignored = write(Fd_, Out.data(), Out.size());
}

std::string TerminalScreen::Render() {
  const ScreenGrid &Grid = Console_.Screen();
  std::string Out;
  if (Grid.Columns() != Columns_ || Grid.Rows() != Rows_) {
    Columns_ = Grid.Columns();
    Rows_ = Grid.Rows();
    Drawn_.assign(Columns_ * Rows_, ScreenCell{0, 0xFF});
    Attribute_ = -1;
    Out += "\x1b[0m\x1b[2J";
  }
  size_t NextColumn = SIZE_MAX, NextRow = SIZE_MAX;  // where the terminal's cursor is
  for (size_t Row = 0; Row < Rows_; Row++) {
    for (size_t Column = 0; Column < Columns_; Column++) {
      const ScreenCell &Cell = Grid.At(Column, Row);
      ScreenCell &Last = Drawn_[Row * Columns_ + Column];
      if (Cell == Last) {
        continue;
      }
      if (Column != NextColumn || Row != NextRow) {
        Out += MoveTo(Column, Row);
      }
      if (Cell.Attribute != Attribute_) {
        Out += Sgr(Cell.Attribute);
        Attribute_ = Cell.Attribute;
      }
      Out += ScreenUtf8(std::u16string_view(&Cell.Char, 1));
      Last = Cell;
      NextColumn = Column + 1 < Columns_ ? Column + 1 : SIZE_MAX;
      NextRow = Row;
    }
  }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = Console_.Mode();
  Out += MoveTo(static_cast<size_t>(Mode.CursorColumn), static_cast<size_t>(Mode.CursorRow));
  Out += Mode.CursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  return Out;
}

void TerminalScreen::Draw() {
  const std::string Out = Render();
  size_t Done = 0;
  while (Done < Out.size()) {
    const ssize_t Count = write(Fd_, Out.data() + Done, Out.size() - Done);
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return;
    }
    Done += static_cast<size_t>(Count);
  }
}

}  // namespace host
