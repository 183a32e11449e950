// Text on the console's character grid: display widths and the pop-up box.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

EFIAPI UINTN StringDisplayWidth(const CHAR16 *String, BOOLEAN LimitLength, UINTN MaxWidth, UINTN *Offset) {
  if (String == nullptr) {
    return 0;
  }
  UINTN Increment = 1;
  UINTN Count = 0;
  for (UINTN Index = 0; String[Index] != 0; Index++) {
    if (String[Index] == kNarrowCharMarker || String[Index] == kWideCharMarker) {
      Increment = String[Index] == kWideCharMarker ? 2 : 1;
      continue;
    }
    Count += Increment;
    if (LimitLength && Count > MaxWidth) {
      if (Offset != nullptr) {
        *Offset = Index;
      }
      break;
    }
  }
  return Count * 2;
}

namespace {

// Writes Text at (Column, Row) of Console.
VOID WriteAt(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, UINTN Column, UINTN Row, const CHAR16 *Text) {
  Console->SetCursorPosition(Console, Column, Row);
  Console->OutputString(Console, const_cast<CHAR16 *>(Text));
}

// Fills Line with Left, Width copies of Middle and Right.
VOID FillBorder(CHAR16 *Line, UINTN Width, CHAR16 Left, CHAR16 Middle, CHAR16 Right) {
  Line[0] = Left;
  for (UINTN Index = 1; Index <= Width; Index++) {
    Line[Index] = Middle;
  }
  Line[Width + 1] = Right;
  Line[Width + 2] = 0;
}

// The box-drawing characters.
constexpr CHAR16 kTopLeft = 0x250C, kTopRight = 0x2510, kBottomLeft = 0x2514, kBottomRight = 0x2518;
constexpr CHAR16 kHorizontal = 0x2500, kVertical = 0x2502;

// Waits for a key stroke on the console input and returns it in Key. A
// failure to read waits for the key event before reading again, so a device
// that keeps failing is not polled in a busy loop.
VOID WaitForKeyStroke(EFI_INPUT_KEY *Key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input = gST->ConIn;
  if (Input == nullptr) {
    return;
  }
  while (EFI_ERROR (Input->ReadKeyStroke(Input, Key))) {
    UINTN Index;
    gBS->WaitForEvent(1, &Input->WaitForKey, &Index);
  }
}

// The answer of a box that could not be shown: no key.
VOID NoKey(EFI_INPUT_KEY *Key) {
  if (Key != nullptr) {
    Key->ScanCode = SCAN_NULL;
    Key->UnicodeChar = CHAR_NULL;
  }
}

}  // namespace

EFIAPI VOID ShowPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...) {
  UINTN NumberOfLines = 0;
  UINTN MaxLength = 0;
  VA_LIST Args;
  VA_START(Args, Key);
  for (const CHAR16 *String = VA_ARG(Args, const CHAR16 *); String != nullptr;
       String = VA_ARG(Args, const CHAR16 *)) {
    MaxLength = MAX(MaxLength, StringDisplayWidth(String, FALSE, 0, nullptr) / 2);
    NumberOfLines++;
  }
  VA_END(Args);
  ASSERT (NumberOfLines != 0);
  ASSERT (MaxLength != 0);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (NumberOfLines == 0 || MaxLength == 0 || ConOut == nullptr || ConOut->Mode == nullptr) {
    NoKey(Key);
    return;
  }

  EFI_SIMPLE_TEXT_OUTPUT_MODE SavedConsoleMode = *ConOut->Mode;
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_STATUS Status = ConOut->QueryMode(ConOut, (UINTN)SavedConsoleMode.Mode, &Columns, &Rows);
  // A box needs its two borders beside and three rows around the text; a
  // smaller grid (or none) has no room for one.
  if (EFI_ERROR (Status) || Columns < 3 || Rows < 4) {
    NoKey(Key);
    return;
  }
  ConOut->EnableCursor(ConOut, FALSE);
  ConOut->SetAttribute(ConOut, Attribute);

  MaxLength = MIN(MaxLength, Columns - 2);
  NumberOfLines = MIN(NumberOfLines, Rows - 3);
  UINTN Column = (Columns - MaxLength - 2) / 2;
  UINTN Row = (Rows - NumberOfLines - 3) / 2;

  CHAR16 *Line = (CHAR16 *)AllocateBootPool((MaxLength + 3) * sizeof(CHAR16));
  ASSERT (Line != ((void *) 0));
  if (Line != nullptr) {
    FillBorder(Line, MaxLength, kTopLeft, kHorizontal, kTopRight);
    WriteAt(ConOut, Column, Row, Line);

    VA_START(Args, Key);
    for (UINTN Index = 0; Index < NumberOfLines; Index++) {
      const CHAR16 *String = VA_ARG(Args, const CHAR16 *);
      FillBorder(Line, MaxLength, kVertical, u' ', kVertical);
      WriteAt(ConOut, Column, Row + 1 + Index, Line);

      UINTN Width = StringDisplayWidth(String, FALSE, 0, nullptr) / 2;
      if (Width <= MaxLength) {
        WriteAt(ConOut, Column + 1 + (MaxLength - Width) / 2, Row + 1 + Index, String);
        continue;
      }
      // Cut where the text overflows and end it in "...".
      UINTN Cut = 0;
      StringDisplayWidth(String, TRUE, MaxLength, &Cut);
      UINTN Keep = Cut >= 3 ? Cut - 3 : 0;
      UINTN Dots = MIN(MaxLength, (UINTN)3);
      PoolPointer<CHAR16> Shortened((CHAR16 *)AllocateBootPool((Keep + Dots + 1) * sizeof(CHAR16)));
      if (Shortened) {
        CopyBytes(Shortened.Get(), String, Keep * sizeof(CHAR16));
        for (UINTN Dot = 0; Dot < Dots; Dot++) {
          Shortened.Get()[Keep + Dot] = u'.';
        }
        Shortened.Get()[Keep + Dots] = 0;
        WriteAt(ConOut, Column + 1, Row + 1 + Index, Shortened.Get());
      }
    }
    VA_END(Args);

    FillBorder(Line, MaxLength, kBottomLeft, kHorizontal, kBottomRight);
    WriteAt(ConOut, Column, Row + NumberOfLines + 1, Line);
    ReleasePool(Line);
  }

  ConOut->EnableCursor(ConOut, SavedConsoleMode.CursorVisible);
  ConOut->SetCursorPosition(ConOut, (UINTN)SavedConsoleMode.CursorColumn, (UINTN)SavedConsoleMode.CursorRow);
  ConOut->SetAttribute(ConOut, (UINTN)SavedConsoleMode.Attribute);

  if (Key != nullptr) {
    WaitForKeyStroke(Key);
  }
}
