// The screen grid: the characters and attributes a text console shows.
#include <HostConsole.h>
#include <HostNoCoverage.h>
#include <HostUtf8.h>

#include <algorithm>

namespace host {

// Keeps a console's cells in one array used as a ring of rows, and turns rows into UTF-8 text.
// Top_ is the stored row shown first, so a scroll blanks one row and moves Top_ instead of moving
// every cell. Resize and Clear refill the array and set Top_ back to 0.
ScreenGrid::ScreenGrid(size_t Columns, size_t Rows, uint8_t Attribute)
    : Columns_(Columns), Rows_(Rows), Cells_(Columns * Rows, ScreenCell{u' ', Attribute}) {}

// A position outside the grid is ignored.
HOST_NO_COVERAGE void ScreenGrid::Put(size_t Column, size_t Row, char16_t Char, uint8_t Attribute) {
  if (Column < Columns_ && Row < Rows_) {
    Cells_[Index(Column, Row)] = {Char, Attribute};
  }
}

void ScreenGrid::Resize(size_t Columns, size_t Rows, uint8_t Attribute) {
  Columns_ = Columns;
  Rows_ = Rows;
  Top_ = 0;
  Cells_.assign(Columns * Rows, ScreenCell{u' ', Attribute});
}

void ScreenGrid::Clear(uint8_t Attribute) {
  Top_ = 0;
  Cells_.assign(Columns_ * Rows_, ScreenCell{u' ', Attribute});
}

// The top row, blanked, becomes the last.
void ScreenGrid::ScrollUp(uint8_t Attribute) {
  if (Rows_ == 0) {
    return;
  }
  const auto First = Cells_.begin() + static_cast<std::ptrdiff_t>(Top_ * Columns_);
  std::fill(First, First + static_cast<std::ptrdiff_t>(Columns_), ScreenCell{u' ', Attribute});
  // With 25 rows, Top_ goes from 24 back to 0.
  Top_ = Top_ + 1 < Rows_ ? Top_ + 1 : 0;
}

std::string ScreenGrid::RowText(size_t Row) const {
  std::u16string Text;
  for (size_t Column = 0; Column < Columns_; Column++) {
    Text += At(Column, Row).Char;
  }
  // Trailing blanks are dropped, so an empty row gives an empty string.
  while (!Text.empty() && Text.back() == u' ') {
    Text.pop_back();
  }
  return ScreenUtf8(Text);
}

std::string ScreenGrid::Dump() const {
  std::string Text;
  for (size_t Row = 0; Row < Rows_; Row++) {
    Text += RowText(Row);
    Text += '\n';
  }
  return Text;
}

HOST_NO_COVERAGE bool HasNoGlyph(char16_t Char) {
  return Char < 0x20 || (Char >= 0x7F && Char <= 0x9F) || (Char >= 0xD800 && Char <= 0xDFFF) || Char == 0xFFFE ||
         Char == 0xFFFF;
}

std::string ScreenUtf8(std::u16string_view Text) {
  std::string Out;
  for (char16_t Char : Text) {
    // This test comes first because HasNoGlyph also accepts surrogates and would turn them into
    // spaces.
    if (Char >= 0xD800 && Char <= 0xDFFF) {
      Char = 0xFFFD;
    } else if (HasNoGlyph(Char)) {
      Char = u' ';
    }
    AppendUtf8(Out, Char);
  }
  return Out;
}

}  // namespace host
