// A text console for tests: a grid of characters with their attributes, a
// cursor, the text written (a transcript of OutputString calls), and a key
// source whose answers a test sets. Wide characters (after the 0xFFF1
// marker) take two cells, the second of which holds 0.
#pragma once

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi.h>

#include <deque>
#include <string>
#include <vector>

namespace test {

// Emulates the UEFI text output and input protocols in memory, so that a test can look at what was
// printed. Callers reach it through the protocol pointers from Out() and In(); the static
// callbacks turn such a pointer back into the console through the record around it. Output passes
// from OutputString through Put into the cell and attribute grids, with the cursor and current
// attribute kept in the public mode structure. Key reads take their answers from a queue and work
// together with an event, so code that waits for a key after a failed read can go on.
class TestConsole {
 public:
  // The records and the protocol keep addresses of this very object, so a console must stay where
  // it was constructed. Boot must outlive it, because the destructor closes the event through it.
  TestConsole(EFI_BOOT_SERVICES *Boot, UINTN Columns, UINTN Rows) : Boot_(Boot), Columns_(Columns), Rows_(Rows) {
    Out_.Self = this;
    In_.Self = this;
    // The members are filled by position. Reset, TestString and SetMode stay null, so code under
    // test must not call them.
    Out_.Protocol = {nullptr,      OutputString, nullptr, QueryMode, nullptr, SetAttribute,
                     ClearScreen, SetCursorPosition, EnableCursor, &Mode_};
    In_.Protocol.ReadKeyStroke = ReadKeyStroke;
    Boot_->CreateEvent(0, 0, nullptr, nullptr, &In_.Protocol.WaitForKey);
    Mode_.MaxMode = 1;
    Mode_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
    Mode_.CursorVisible = TRUE;
    // Clear fills the grid with the current attribute, so the attribute has to be set before this
    // call.
    Clear();
  }
  ~TestConsole() { Boot_->CloseEvent(In_.Protocol.WaitForKey); }

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return &Out_.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In() { return &In_.Protocol; }
  EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode() { return Mode_; }

  // The grid as UTF-8 rows, trailing blanks kept.
  std::vector<std::string> Screen() const {
    std::vector<std::string> Rows;
    for (UINTN Row = 0; Row < Rows_; Row++) {
      std::string Text;
      for (UINTN Column = 0; Column < Columns_; Column++) {
        char16_t Char = Cells_[Row * Columns_ + Column];
        // The second cell of a wide character holds 0 and is skipped, so a row with wide
        // characters yields fewer characters than it has columns.
        if (Char != 0) {
          AppendUtf8(Text, Char);
        }
      }
      Rows.push_back(Text);
    }
    return Rows;
  }
  // The attribute of each cell of a row, as hexadecimal digits of the
  // background (the high nibble), '.' where the background is black.
  std::string Backgrounds(UINTN Row) const {
    std::string Text;
    for (UINTN Column = 0; Column < Columns_; Column++) {
      // An attribute keeps the foreground in its low nibble and the background above it: light
      // gray on blue is 0x17, which gives '1'.
      UINT8 Background = Attributes_[Row * Columns_ + Column] >> 4;
      Text.push_back(Background == 0 ? '.' : "0123456789ABCDEF"[Background]);
    }
    return Text;
  }
  // Everything OutputString was given, as one UTF-8 text.
  const std::string &Transcript() const { return Transcript_; }

  // Makes OutputString fail with this status (EFI_SUCCESS: work).
  EFI_STATUS OutputFailure = EFI_SUCCESS;
  // The answers of ReadKeyStroke, first first; when they run out, a key 'y'.
  std::deque<EFI_STATUS> KeyAnswers;
  unsigned KeyReads = 0;

 private:
  // Protocol must stay the first member: Of() casts the protocol pointer straight to the record,
  // which works because both have the same address. The same holds for InRecord.
  struct OutRecord {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    TestConsole *Self;
  };
  struct InRecord {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;
    TestConsole *Self;
  };
  static TestConsole &Of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return *reinterpret_cast<OutRecord *>(This)->Self; }
  static TestConsole &Of(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) { return *reinterpret_cast<InRecord *>(This)->Self; }

  static void AppendUtf8(std::string &Text, char16_t Char) {
    if (Char < 0x80) {
      Text.push_back(static_cast<char>(Char));
    } else if (Char < 0x800) {
      Text.push_back(static_cast<char>(0xC0 | Char >> 6));
      Text.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
    } else {
      // Three bytes carry 4, 6 and 6 bits: U+2500 becomes E2 94 80.
      Text.push_back(static_cast<char>(0xE0 | Char >> 12));
      Text.push_back(static_cast<char>(0x80 | (Char >> 6 & 0x3F)));
      Text.push_back(static_cast<char>(0x80 | (Char & 0x3F)));
    }
  }

  // Blanks the grid and homes the cursor, but leaves the transcript alone, so text written before
  // a clear can still be checked there.
  void Clear() {
    Cells_.assign(Columns_ * Rows_, u' ');
    Attributes_.assign(Columns_ * Rows_, static_cast<UINT8>(Mode_.Attribute));
    Mode_.CursorColumn = 0;
    Mode_.CursorRow = 0;
  }
  void Put(char16_t Char, bool Wide) {
    UINTN Cells = Wide ? 2 : 1;
    // Wrapping happens before a character is placed, not after. With 80 columns, a character in
    // column 79 leaves the cursor at 80, and the next one starts a new row. A wide character at
    // column 79 needs 81 columns, so it moves down whole and leaves that cell as it was.
    if ((UINTN)Mode_.CursorColumn + Cells > Columns_) {
      NewLine();
    }
    UINTN At = (UINTN)Mode_.CursorRow * Columns_ + (UINTN)Mode_.CursorColumn;
    for (UINTN Cell = 0; Cell < Cells; Cell++) {
      Cells_[At + Cell] = Cell == 0 ? Char : 0;
      Attributes_[At + Cell] = static_cast<UINT8>(Mode_.Attribute);
    }
    Mode_.CursorColumn += (INT32)Cells;
  }
  // The grid does not scroll: on the last row just the column is reset, and further text
  // overwrites that row.
  void NewLine() {
    Mode_.CursorColumn = 0;
    if ((UINTN)Mode_.CursorRow + 1 < Rows_) {
      Mode_.CursorRow++;
    }
  }

  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
    TestConsole &C = Of(This);
    // A forced failure returns before anything is recorded, so neither the transcript nor the grid
    // changes.
    if (C.OutputFailure != EFI_SUCCESS) {
      return C.OutputFailure;
    }
    // The width is local to the call: each string starts narrow, whatever marker the previous one
    // ended with.
    bool Wide = false;
    for (; *String != 0; String++) {
      // The markers switch the width for the characters after them and reach neither the
      // transcript nor the grid.
      if (*String == 0xFFF0 || *String == 0xFFF1) {
        Wide = *String == 0xFFF1;
        continue;
      }
      AppendUtf8(C.Transcript_, *String);
      // Carriage return and line feed are separate moves: a lone line feed goes down a row and
      // keeps the column, so text needs both to start at the left.
      if (*String == u'\r') {
        C.Mode_.CursorColumn = 0;
      } else if (*String == u'\n') {
        if ((UINTN)C.Mode_.CursorRow + 1 < C.Rows_) {
          C.Mode_.CursorRow++;
        }
      } else {
        C.Put(*String, Wide);
      }
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                     UINTN *Rows) {
    // Mode 0 is the sole mode, in keeping with the MaxMode of 1 set by the constructor.
    if (ModeNumber != 0) {
      return EFI_UNSUPPORTED;
    }
    *Columns = Of(This).Columns_;
    *Rows = Of(This).Rows_;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
    // Cells already written keep their old attribute; the new one applies to later characters and
    // to the next clear.
    Of(This).Mode_.Attribute = (INT32)Attribute;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
    Of(This).Clear();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
    TestConsole &C = Of(This);
    // A position outside the grid is refused and the cursor stays put, which keeps the index
    // computed in Put within the grid.
    if (Column >= C.Columns_ || Row >= C.Rows_) {
      return EFI_UNSUPPORTED;
    }
    C.Mode_.CursorColumn = (INT32)Column;
    C.Mode_.CursorRow = (INT32)Row;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
    Of(This).Mode_.CursorVisible = Visible;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
    TestConsole &C = Of(This);
    // Failed reads count as well as those that deliver a key.
    C.KeyReads++;
    // A queued success is used up and falls through to the 'y' below. With EFI_NOT_READY and then
    // EFI_SUCCESS queued, the first read fails and signals the event, and the second returns 'y'.
    if (!C.KeyAnswers.empty()) {
      EFI_STATUS Status = C.KeyAnswers.front();
      C.KeyAnswers.pop_front();
      if (EFI_ERROR(Status)) {
        // A key will come: the wait that follows a failed read ends.
        C.Boot_->SignalEvent(C.In_.Protocol.WaitForKey);
        return Status;
      }
    }
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = u'y';
    return EFI_SUCCESS;
  }

  EFI_BOOT_SERVICES *Boot_;
  UINTN Columns_;
  UINTN Rows_;
  OutRecord Out_{};
  InRecord In_{};
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode_{};
  // Both grids are stored row by row: a cell is at Row * Columns_ + Column.
  std::vector<char16_t> Cells_;
  std::vector<UINT8> Attributes_;
  std::string Transcript_;
};

}  // namespace test
