// The consoles of the host platform: simple text output over a screen grid,
// simple text input and its extended form over a key source, and the
// transcript of what was written.
//
// Text output keeps the grid and the protocol's Mode record exactly as a
// real console does: writing a character at the last column moves the cursor
// to the start of the next row, and a line feed or such a wrap on the last
// row scrolls the grid up one row (so writing the bottom-right cell scrolls).
// Carriage return goes to column 0, backspace one column left (not past the
// left edge, nothing erased). The wide and narrow markers take no room;
// other control characters have no glyph: they take one blank cell and the
// call answers EFI_WARN_UNKNOWN_GLYPH.
//
// Text input holds at most one key that has arrived and not been read: the
// next key comes from the source only when that one was read, as if typed
// just then. A key that arrives runs the registered key notifications whose
// key data match it (the same scan code and character; the shift state
// exactly, when the registration's state is valid; the toggle state exactly,
// when its toggle state is valid), and stays readable. Keys arrive when read,
// when something waits for events, and on a periodic timer (so that a key
// notification, such as Ctrl-C, reaches a command that does not read keys).
// A letter typed with Control is read by the extended protocol as the
// letter with the control key in the shift state, and by the simple protocol
// as the control character (Ctrl-C as 0x03, Ctrl-S as 0x13).
#pragma once

#include <HostBootServices.h>
#include <HostKeyScript.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

//
// The screen grid.
//
struct ScreenCell {
  char16_t Char = u' ';
  uint8_t Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  // The fourth byte, always 0: with no padding a cell is copied as one
  // 4-byte word (the compiler copies only the three bytes of a padded cell,
  // with a call to memcpy under the address sanitizer).
  uint8_t Unused = 0;

  bool operator==(const ScreenCell &) const = default;
};
static_assert(sizeof(ScreenCell) == 4);

class ScreenGrid {
 public:
  ScreenGrid(size_t Columns, size_t Rows, uint8_t Attribute);

  size_t Columns() const { return Columns_; }
  size_t Rows() const { return Rows_; }
  const ScreenCell &At(size_t Column, size_t Row) const { return Cells_[Index(Column, Row)]; }
  void Put(size_t Column, size_t Row, char16_t Char, uint8_t Attribute);
  // A new size, every cell blank in Attribute.
  void Resize(size_t Columns, size_t Rows, uint8_t Attribute);
  void Clear(uint8_t Attribute);
  // Every row moves up one; the last row becomes blank in Attribute.
  void ScrollUp(uint8_t Attribute);

  // A row's characters in UTF-8, trailing blanks left out.
  std::string RowText(size_t Row) const;
  // Every row's text, each ended by a line feed.
  std::string Dump() const;

 private:
  // Where the cell of Column and Row lies: the rows are kept as a ring that
  // begins at row Top_, so that a scroll blanks one row instead of moving
  // every other.
  size_t Index(size_t Column, size_t Row) const {
    const size_t Stored = Top_ + Row;
    return (Stored < Rows_ ? Stored : Stored - Rows_) * Columns_ + Column;
  }

  size_t Columns_, Rows_;
  size_t Top_ = 0;
  std::vector<ScreenCell> Cells_;
};

// Characters with no glyph; shown as a blank and answered with a warning.
bool HasNoGlyph(char16_t Char);
// UTF-8 of UCS-2 text; characters that are not characters (surrogates) and
// characters without a glyph become U+FFFD and blanks.
std::string ScreenUtf8(std::u16string_view Text);

//
// Simple text output.
//
struct TextMode {
  size_t Columns;
  size_t Rows;
};

class TextOutput {
 public:
  // Mode 0 is 80 x 25 and mode 1 80 x 50; then larger ones.
  static std::vector<TextMode> DefaultModes();

  explicit TextOutput(std::vector<TextMode> Modes = DefaultModes());
  ~TextOutput();
  TextOutput(const TextOutput &) = delete;
  TextOutput &operator=(const TextOutput &) = delete;

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  const ScreenGrid &Screen() const { return Grid_; }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return Mode_; }

  // Called with the text of every OutputString call, before it is shown.
  std::function<void(std::u16string_view Text)> OnText;
  // Called after anything that changed the grid, cursor, attribute or mode.
  std::function<void()> OnChange;

  // The protocol's members.
  EFI_STATUS Reset(bool ExtendedVerification);
  EFI_STATUS OutputString(const CHAR16 *String);
  EFI_STATUS TestString(const CHAR16 *String) const;
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const;
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(bool Visible);

  // The instance behind a protocol pointer, or null when it is not one.
  static TextOutput *From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

 private:
  struct Instance {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    TextOutput *Owner;
  };
  // Moves the cursor one row down, scrolling on the last row.
  void LineFeed();
  void Changed();

  Instance Instance_;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  std::vector<TextMode> Modes_;
  ScreenGrid Grid_;
};

// What was written to a console as a transcript: UTF-8 text with a line feed
// for each line end ("\r\n", or a lone "\n"); carriage returns, backspaces,
// the width markers and characters without a glyph are left out.
class Transcript {
 public:
  void Add(std::u16string_view Text);
  const std::string &Text() const { return Text_; }
  // What was added since the last call.
  std::string Take();

 private:
  std::string Text_;
  size_t Taken_ = 0;
};

//
// Key sources and simple text input.
//
class KeySource {
 public:
  virtual ~KeySource() = default;
  // The next key when one is there now.
  virtual std::optional<KeyStroke> Next() = 0;
  // Whether no key will come any more.
  virtual bool Exhausted() const = 0;
  // Whether keys come from a person, at any time (a terminal or a pipe).
  virtual bool Live() const { return false; }
  // For a live source: waits until input is there (or will never be).
  virtual void AwaitInput() {}
  // The key that comes next, when the source knows it (a script does).
  virtual std::optional<KeyStroke> Peek() const { return std::nullopt; }
};

// The keys of a key script, in order; the queue is the caller's. A pointer
// event holds back the keys after it until the pointer takes it.
class ScriptKeySource : public KeySource {
 public:
  explicit ScriptKeySource(KeyQueue &Keys) : Keys_(Keys) {}
  std::optional<KeyStroke> Next() override;
  // The pointer event at the head of the script, taken; none when a key is
  // next.
  std::optional<KeyStroke> NextPointer();
  bool Exhausted() const override { return Keys_.empty(); }
  std::optional<KeyStroke> Peek() const override;

 private:
  KeyQueue &Keys_;
};

class TextInput {
 public:
  // Source may be null (no keys at all) and must outlive its use.
  TextInput(BootServices &Boot, KeySource *Source);
  ~TextInput();
  TextInput(const TextInput &) = delete;
  TextInput &operator=(const TextInput &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Simple_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ProtocolEx() { return &Extended_.Protocol; }

  // Whether no key will come any more: the source has none and none waits.
  bool Exhausted() const;
  // For a live source, waits until a key can arrive; false when none will.
  bool AwaitInput();
  // Makes the next key of the source arrive when none is waiting; whether a
  // key now waits.
  bool Arrive();

  // The protocols' members.
  EFI_STATUS Reset(bool ExtendedVerification);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *Key);
  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA *KeyData);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE *KeyToggleState);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle);
  EFI_STATUS UnregisterKeyNotify(VOID *NotifyHandle);

  // How long, and for how many polls, a program may only poll once the
  // script has run out before the run counts as stuck (a minute and a
  // million by default).
  void SetIdleLimits(uint64_t Nanoseconds, uint64_t Polls);

  // The instances behind protocol pointers, or null when they are not ones.
  static TextInput *From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This);
  static TextInput *From(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This);

 private:
  struct SimpleInstance {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    TextInput *Owner;
  };
  struct ExtendedInstance {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;
    TextInput *Owner;
  };
  struct Registration {
    EFI_KEY_DATA KeyData;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };

  // The waiting key as the extended protocol reports it.
  EFI_KEY_DATA Current() const;
  // Takes the waiting key; stops polling once no key will come again.
  void Consume();
  void SignalWaiting();
  void Retire();
  // Counts a poll or wait that found no key after the script ran out; a
  // program that goes on only polling is stuck as a wait for a key would be.
  void NoteIdlePoll();
  void WatchIdlePolls();
  // The program asks for a key: it waits for or checks a wait event.
  void Ask();
  // Whether keys come one per request of the program (a script's do).
  bool Scripted() const;
  // Whether a notification waits for the script's next key.
  bool NextKeyNotified() const;
  static void EFIAPI PollTick(EFI_EVENT Event, VOID *Context);

  BootServices &Boot_;
  KeySource *Source_;
  SimpleInstance Simple_;
  ExtendedInstance Extended_;
  std::optional<KeyStroke> Waiting_;
  EFI_KEY_TOGGLE_STATE Toggle_ = EFI_TOGGLE_STATE_VALID;
  std::list<Registration> Registrations_;
  EFI_EVENT PollTimer_ = nullptr;
  int PollerId_ = -1;
  // The poller that watches a program poll on after the script ran out.
  int IdlePollerId_ = -1;
  uint64_t IdlePolls_ = 0;
  uint64_t IdleSince_ = 0;
  uint64_t IdleGrace_;
  uint64_t IdlePollLimit_;
  bool Arriving_ = false;
  // A scripted key arrives only once the program has asked for one since
  // the last: a wait for or check of a wait event, a read that found none,
  // or time let pass (a stall, a wait for anything). A program that flushes
  // its input (reads until none is there) thus takes no key it did not ask
  // for.
  bool Asked_ = false;
  int WatcherIds_[2] = {-1, -1};
};

// Whether a key matches a registration's key data as RegisterKeyNotify
// describes it.
bool KeyNotifyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed);

}  // namespace host
