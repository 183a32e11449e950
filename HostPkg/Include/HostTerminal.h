// The terminal bridge: keys from a terminal or from standard input (raw
// mode, terminal escape sequences to UEFI scan codes, UTF-8 to characters),
// and a text console's screen grid drawn on a terminal with its attributes.
#pragma once

#include <HostConsole.h>

#include <deque>
#include <string>
#include <termios.h>

namespace host {

// Keys read from a file descriptor. On a terminal, the terminal is put in
// raw mode (no echo, no line editing, Ctrl-C, Ctrl-S and Ctrl-Q as keys;
// Ctrl-\ still quits) until the source goes away or the process ends. A line end is Enter
// ("\r\n" once), 0x7F or 0x08 is Backspace, another control byte is that
// letter with Control, and the escape sequences of common terminals give the
// cursor, editing and function keys; an ESC that no sequence follows within
// a moment is the Esc key.
// Puts back the terminal settings that a TerminalKeySource changed, at once;
// safe in a signal handler (a machine exception ends the run from one).
void RestoreTerminalSettings();

class TerminalKeySource : public KeySource {
 public:
  explicit TerminalKeySource(int Fd);
  ~TerminalKeySource() override;
  TerminalKeySource(const TerminalKeySource &) = delete;
  TerminalKeySource &operator=(const TerminalKeySource &) = delete;

  std::optional<KeyStroke> Next() override;
  bool Exhausted() const override { return Ended_ && Bytes_.empty() && Keys_.empty(); }
  bool Live() const override { return true; }
  void AwaitInput() override;

  // Decodes bytes as they came; Final says no more will follow (a lone ESC
  // at the end is then the Esc key). Keys are appended to Keys.
  static void Decode(std::string &Bytes, bool Final, std::deque<KeyStroke> &Keys);

 private:
  // Reads what is there without waiting (or up to WaitMs milliseconds).
  void Fill(int WaitMs);

  int Fd_;
  bool Terminal_ = false;
  bool Ended_ = false;
  std::string Bytes_;
  std::deque<KeyStroke> Keys_;
};

// Draws a text console on a terminal: the cells that changed since the last
// drawing, with the console's colours, and the cursor where the console has
// it. The terminal is cleared at the start and left below the last row.
class TerminalScreen {
 public:
  TerminalScreen(int Fd, const TextOutput &Console);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen &) = delete;
  TerminalScreen &operator=(const TerminalScreen &) = delete;

  // Brings the terminal up to date with the console.
  void Draw();
  // The escape sequences that draw the console's changes, without writing
  // them (what Draw writes).
  std::string Render();

 private:
  int Fd_;
  const TextOutput &Console_;
  std::vector<ScreenCell> Drawn_;
  size_t Columns_ = 0, Rows_ = 0;
  int Attribute_ = -1;
};

}  // namespace host
