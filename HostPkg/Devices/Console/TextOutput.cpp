// Simple text output over the screen grid, and the transcript of a console.
#include <HostConsole.h>
#include <HostLiveInstances.h>
#include <HostMachineException.h>
#include <HostNoCoverage.h>

#include <set>

namespace host {
namespace {

constexpr uint8_t kDefaultAttribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
// The width markers: the characters after them are narrow or wide.
constexpr char16_t kNarrowMarker = 0xFFF0, kWideMarker = 0xFFF1;
// The longest string OutputString and TestString read, in characters.
constexpr uint64_t kMaxString = 16 * 1024 * 1024;
// The longest copy whose buffer OutputString keeps for the next call.
constexpr size_t kKeptCharacters = 64 * 1024;

EFI_STATUS EFIAPI EntryReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  TextOutput *Out = TextOutput::From(This);
  return Out == nullptr ? EFI_INVALID_PARAMETER : Out->Reset(ExtendedVerification != FALSE);
}
// The caller's string, copied out of its memory (at any alignment); false
// when it has no terminator within kMaxString characters.
bool CallersString(const char *Service, const CHAR16 *String, std::u16string &Copy) {
  return String == nullptr || ReadCallerString(Service, String, kMaxString, Copy);
}

EFI_STATUS EFIAPI EntryOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  // The copy's buffer is kept from one call to the next, so that a print
  // allocates nothing; a call made while one is under way (from a callback
  // of the console) takes a buffer of its own.
  thread_local std::u16string Kept;
  thread_local bool KeptInUse = false;
  std::u16string Own;
  const bool UseKept = !KeptInUse;
  std::u16string &Copy = UseKept ? Kept : Own;
  KeptInUse = true;
  TextOutput *Out = TextOutput::From(This);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Out != nullptr && CallersString("EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.OutputString", String, Copy)) {
    Status = Out->OutputString(String != nullptr ? Copy.data() : nullptr);
  }
  if (UseKept) {
    KeptInUse = false;
    if (Kept.capacity() > kKeptCharacters) {
      std::u16string().swap(Kept);
    }
  }
  return Status;
}
EFI_STATUS EFIAPI EntryTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  TextOutput *Out = TextOutput::From(This);
  std::u16string Copy;
  if (Out == nullptr || !CallersString("EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.TestString", String, Copy)) {
    return EFI_INVALID_PARAMETER;
  }
  return Out->TestString(String != nullptr ? Copy.data() : nullptr);
}
EFI_STATUS EFIAPI EntryQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                 UINTN *Rows) {
  constexpr const char *kService = "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL.QueryMode";
  TextOutput *Out = TextOutput::From(This);
  if (Out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<UINTN> ColumnSlot(kService, Columns);
  CallerSlot<UINTN> RowSlot(kService, Rows);
  return Out->QueryMode(ModeNumber, ColumnSlot.Get(), RowSlot.Get());
}
EFI_STATUS EFIAPI EntrySetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  TextOutput *Out = TextOutput::From(This);
  return Out == nullptr ? EFI_INVALID_PARAMETER : Out->SetMode(ModeNumber);
}
EFI_STATUS EFIAPI EntrySetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  TextOutput *Out = TextOutput::From(This);
  return Out == nullptr ? EFI_INVALID_PARAMETER : Out->SetAttribute(Attribute);
}
EFI_STATUS EFIAPI EntryClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  TextOutput *Out = TextOutput::From(This);
  return Out == nullptr ? EFI_INVALID_PARAMETER : Out->ClearScreen();
}
EFI_STATUS EFIAPI EntrySetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  TextOutput *Out = TextOutput::From(This);
  return Out == nullptr ? EFI_INVALID_PARAMETER : Out->SetCursorPosition(Column, Row);
}
EFI_STATUS EFIAPI EntryEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  TextOutput *Out = TextOutput::From(This);
  return Out == nullptr ? EFI_INVALID_PARAMETER : Out->EnableCursor(Visible != FALSE);
}

}  // namespace

std::vector<TextMode> TextOutput::DefaultModes() { return {{80, 25}, {80, 50}, {100, 31}, {128, 40}}; }

TextOutput::TextOutput(std::vector<TextMode> Modes)
    : Modes_(std::move(Modes)), Grid_(Modes_.at(0).Columns, Modes_.at(0).Rows, kDefaultAttribute) {
  Instance_.Protocol = {EntryReset,        EntryOutputString, EntryTestString,        EntryQueryMode, EntrySetMode,
                        EntrySetAttribute, EntryClearScreen,  EntrySetCursorPosition, EntryEnableCursor, &Mode_};
  Instance_.Owner = this;
  LiveInstances<TextOutput>().insert(&Instance_.Protocol);
  Mode_.MaxMode = static_cast<INT32>(Modes_.size());
  Mode_.Mode = 0;
  Mode_.Attribute = kDefaultAttribute;
  Mode_.CursorVisible = TRUE;
}

TextOutput::~TextOutput() { LiveInstances<TextOutput>().erase(&Instance_.Protocol); }

TextOutput *TextOutput::From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return LiveInstances<TextOutput>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

void TextOutput::Changed() {
  if (OnChange) {
    OnChange();
  }
}

void TextOutput::LineFeed() {
  if (static_cast<size_t>(Mode_.CursorRow) + 1 >= Grid_.Rows()) {
    Grid_.ScrollUp(static_cast<uint8_t>(Mode_.Attribute));
  } else {
    Mode_.CursorRow++;
  }
}

// Resets to the default attribute in mode 0, which clears the screen.
EFI_STATUS TextOutput::Reset(bool) {
  Mode_.Attribute = kDefaultAttribute;
  Mode_.CursorVisible = TRUE;
  return SetMode(0);
}

// Writes at the cursor, moving it as the text's characters say.
HOST_NO_COVERAGE EFI_STATUS TextOutput::OutputString(const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string_view Text(String);
  if (OnText) {
    OnText(Text);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  const uint8_t Attribute = static_cast<uint8_t>(Mode_.Attribute);
  for (char16_t Char : Text) {
    switch (Char) {
      case CHAR_CARRIAGE_RETURN:
        Mode_.CursorColumn = 0;
        break;
      case CHAR_LINEFEED:
        LineFeed();
        break;
      case CHAR_BACKSPACE:
        if (Mode_.CursorColumn > 0) {
          Mode_.CursorColumn--;
        }
        break;
      case kNarrowMarker:
      case kWideMarker:
        break;
      default:
        if (HasNoGlyph(Char)) {
          Status = EFI_WARN_UNKNOWN_GLYPH;
          Char = u' ';
        }
        Grid_.Put(static_cast<size_t>(Mode_.CursorColumn), static_cast<size_t>(Mode_.CursorRow), Char, Attribute);
        // Past the right edge the line wraps, as a carriage return and a
        // line feed would: on the last row that scrolls the screen.
        if (static_cast<size_t>(++Mode_.CursorColumn) >= Grid_.Columns()) {
          Mode_.CursorColumn = 0;
          LineFeed();
        }
        break;
    }
  }
  Changed();
  return Status;
}

// EFI_UNSUPPORTED when some character of the text has no glyph.
EFI_STATUS TextOutput::TestString(const CHAR16 *String) const {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (; *String != 0; String++) {
    const char16_t Char = *String;
    if (Char != CHAR_CARRIAGE_RETURN && Char != CHAR_LINEFEED && Char != CHAR_BACKSPACE && HasNoGlyph(Char)) {
      return EFI_UNSUPPORTED;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) const {
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  *Columns = Modes_[ModeNumber].Columns;
  *Rows = Modes_[ModeNumber].Rows;
  return EFI_SUCCESS;
}

// Switches the grid to a mode's size, cleared, the cursor at the top left.
EFI_STATUS TextOutput::SetMode(UINTN ModeNumber) {
  if (ModeNumber >= Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  Mode_.Mode = static_cast<INT32>(ModeNumber);
  Grid_.Resize(Modes_[ModeNumber].Columns, Modes_[ModeNumber].Rows, static_cast<uint8_t>(Mode_.Attribute));
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  Changed();
  return EFI_SUCCESS;
}

// A foreground in bits 0-3 and a background in bits 4-6; anything above is
// not an attribute.
EFI_STATUS TextOutput::SetAttribute(UINTN Attribute) {
  if ((Attribute & ~static_cast<UINTN>(0x7F)) != 0) {
    return EFI_UNSUPPORTED;
  }
  Mode_.Attribute = static_cast<INT32>(Attribute);
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::ClearScreen() {
  Grid_.Clear(static_cast<uint8_t>(Mode_.Attribute));
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::SetCursorPosition(UINTN Column, UINTN Row) {
  if (Column >= Grid_.Columns() || Row >= Grid_.Rows()) {
    return EFI_UNSUPPORTED;
  }
  Mode_.CursorColumn = static_cast<INT32>(Column);
  Mode_.CursorRow = static_cast<INT32>(Row);
  Changed();
  return EFI_SUCCESS;
}

EFI_STATUS TextOutput::EnableCursor(bool Visible) {
  Mode_.CursorVisible = Visible ? TRUE : FALSE;
  Changed();
  return EFI_SUCCESS;
}

//
// The transcript.
//
void Transcript::Add(std::u16string_view Text) {
  size_t Start = 0;
  for (size_t Index = 0; Index <= Text.size(); Index++) {
    if (Index == Text.size() || Text[Index] == CHAR_LINEFEED) {
      std::u16string Kept;
      for (char16_t Char : Text.substr(Start, Index - Start)) {
        if (Char != kNarrowMarker && Char != kWideMarker && !HasNoGlyph(Char)) {
          Kept += Char;
        }
      }
      Text_ += ScreenUtf8(Kept);
      if (Index < Text.size()) {
        Text_ += '\n';
      }
      Start = Index + 1;
    }
  }
}

std::string Transcript::Take() {
  std::string Part = Text_.substr(Taken_);
  Taken_ = Text_.size();
  return Part;
}

}  // namespace host
