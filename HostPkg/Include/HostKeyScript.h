// Keystrokes for the consoles from a key script: plain text (UTF-8, a line
// end is Enter) with escapes in angle brackets for the keys that have no
// character: <ESC> <ENTER> <TAB> <BS> <UP> <DOWN> <LEFT> <RIGHT> <HOME> <END>
// <INS> <DEL> <PGUP> <PGDN> <F1>...<F12> and <CTRL-x> for a letter x; <WAIT>
// is no key: it holds the key after it back for one more request of the
// program (the console hands out a key only to a program that asks for one).
// Angle brackets around anything that is not an upper-case escape name, such
// as "<file" or "<a>", are plain text. The pointer has escapes of its own:
// <MOVE x y> moves it by x and y counts (2 a millimetre; signed), <PRESS>
// and <RELEASE> put its left button down and up, <CLICK> does both.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace host {

// One key press as the simple text input protocols report it.
struct KeyStroke {
  uint16_t ScanCode = 0;
  char16_t UnicodeChar = 0;
  // 0, or the valid bit with a control key (a <CTRL-x> escape).
  uint32_t ShiftState = 0;
  // A <WAIT>: no key, a pause until the program asks again.
  bool Pause = false;
  // A pointer event instead of a key: its motion and its left button, which
  // stays down from <PRESS> to <RELEASE>.
  bool Pointer = false;
  int32_t MoveX = 0, MoveY = 0;
  bool LeftButton = false;

  bool operator==(const KeyStroke &) const = default;
};

// The keys a run still has to give, first key first.
using KeyQueue = std::deque<KeyStroke>;

// Appends the keys of a script to Keys; false with a one-line reason in
// Error ("line 3: unknown key <F13>") when the script is malformed, and then
// Keys is left as it was.
bool ParseKeyScript(std::string_view Script, KeyQueue &Keys, std::string &Error);

// Reads a key script file and appends its keys; false with a reason.
bool ReadKeyScript(const std::string &Path, KeyQueue &Keys, std::string &Error);

// The largest key file ReadKeyScript reads; a longer one (or a device
// without an end) is refused.
inline constexpr size_t kMaxKeyScriptSize = 16u << 20;

}  // namespace host
