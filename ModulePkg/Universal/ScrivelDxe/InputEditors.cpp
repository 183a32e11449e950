// The editors: text and passwords typed in a box, numbers, dates and times
// edited in place in the value column.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Scrivel.h"

namespace {

// Lets the user edit one question's value on the console and leaves an accepted result in
// gUserInput->InputValue. Text and passwords share one key loop, ReadTextInput, which edits a
// caller's buffer in a pop-up; HandBackText then copies that buffer into a new allocation for the
// result. Numbers, dates and times run in ReadNumericInput, which keeps the value as 64 bits and
// first consumes a plus or minus left in gPendingAdjust. Limits come from the statement's opcode
// bytes, so lengths are checked before those bytes are read. An edit that is given up returns an
// error and leaves gUserInput unwritten.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }

// Joins the bytes low byte first, so the field may sit at an odd offset, as the password limits at
// 13 and 15 do.
UINT16 ReadU16(const UINT8 *Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }

// The size limits of a STRING or PASSWORD opcode; 0 and 0 for others.
VOID TextLimits(const EFI_IFR_OP_HEADER *OpCode, UINTN *MinSize, UINTN *MaxSize) {
  const UINT8 *Bytes = (const UINT8 *)OpCode;
  *MinSize = *MaxSize = 0;
  // A STRING has one-byte limits at offsets 13 and 14, a PASSWORD two-byte limits at 13 and 15, so
  // the opcode must be at least 15 or 17 bytes long. A shorter one keeps 0 and 0, and with a
  // maximum of 0 ReadTextInput accepts no characters.
  if (OpCode->OpCode == EFI_IFR_STRING_OP && OpCode->Length > 14) {
    *MinSize = Bytes[13];
    *MaxSize = Bytes[14];
  } else if (OpCode->OpCode == EFI_IFR_PASSWORD_OP && OpCode->Length >= 17) {
    *MinSize = ReadU16(Bytes + 13);
    *MaxSize = ReadU16(Bytes + 15);
  }
}

// Prints the text being typed into the input field: the window of it that
// holds the cursor, or a '*' for each character of a password.
VOID PrintField(const CHAR16 *Text, UINTN Cursor, BOOLEAN Password, UINTN Column, UINTN Row, UINTN FieldWidth) {
  Out()->SetAttribute(Out(), MENU_ATTRIBUTE);
  // Blanks the whole field first; otherwise a text that became shorter would leave its old last
  // character on the screen.
  PrintStringWithWidth(Column, Row, u"", FieldWidth);
  const UINTN Length = StrLen(Text);
  // First is the index of the leftmost character shown. With a field of 10 and the cursor at 12,
  // First is 2: characters 2 to 11 are printed and the cursor lands at Column + 10, just behind
  // them.
  const UINTN First = Cursor > FieldWidth ? Cursor - FieldWidth : (Length > FieldWidth && Cursor == Length ? Length - FieldWidth : 0);
  Out()->SetCursorPosition(Out(), Column, Row);
  CHAR16 One[2] = {0, 0};
  for (UINTN Index = First; Index < Length && Index - First < FieldWidth; Index++) {
    One[0] = Password ? u'*' : Text[Index];
    Out()->OutputString(Out(), One);
  }
  Out()->SetAttribute(Out(), SCREEN_ATTRIBUTE);
  Out()->SetCursorPosition(Out(), Column + Cursor - First, Row);
}

// The bytes of a text buffer for MaxSize characters that also holds Bytes
// bytes of an old value and a whole terminator after them (an odd length
// included).
UINTN TextBufferBytes(UINTN MaxSize, UINTN Bytes) {
  const UINTN Size = (MaxSize + 1) * sizeof(CHAR16);
  // Rounds an odd byte count up to whole characters before adding the terminator. For MaxSize 10
  // and 25 old bytes, Size is 22 and Value is 26 + 2 = 28, so 28 bytes are allocated.
  const UINTN Value = (Bytes + 1) / 2 * 2 + sizeof(CHAR16);
  return Size < Value ? Value : Size;
}

// The memory is cleared, so the buffer starts as an empty string and an old value copied into it
// is terminated. Returns null when the allocation fails; the caller must check.
CHAR16 *NewTextBuffer(UINTN MaxSize, UINTN Bytes) {
  return (CHAR16 *)AllocateClearedPool(TextBufferBytes(MaxSize, Bytes));
}

// Clears and frees a text buffer that held a password.
VOID FreeSecret(CHAR16 *Text, UINTN Bytes) {
  if (Text != nullptr) {
    // Bytes must be the allocation's full size, as TextBufferBytes gives it, so that characters
    // behind the current terminator are wiped too.
    ZeroBytes(Text, Bytes);
    ReleasePool(Text);
  }
}

// Hands a typed text back as the question's new value: its bytes, and a
// string of the form's package list holding it.
EFI_STATUS HandBackText(MENU_OPTION_ENTRY *Line, const CHAR16 *Text) {
  DISPLAY_STATEMENT *Statement = Line->Statement;
  DISPLAY_VALUE &Input = gUserInput->InputValue;
  const UINTN Bytes = Statement->CurrentValue.BufferLen;
  // The result is as long as the question's storage, not as the typed text. With BufferLen 20,
  // "abc" copies 8 bytes and leaves zeros behind them, while 12 characters (26 bytes) are cut to
  // 20. The extra character keeps a cut text terminated.
  UINT8 *Copy = (UINT8 *)AllocateClearedPool(Bytes + sizeof(CHAR16));
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN TextBytes = StrSize(Text);
  CopyBytes(Copy, Text, TextBytes < Bytes ? TextBytes : Bytes);
  // The new allocation passes to whoever reads gUserInput; it is not freed here.
  Input.Buffer = Copy;
  Input.BufferLen = (UINT16)Bytes;
  Input.Type = Statement->CurrentValue.Type;
  Input.Value.string = StoreHiiString(gCurrentForm->HiiHandle, Statement->CurrentValue.Value.string, Text);
  return EFI_SUCCESS;
}

// The days of a month; February by the Gregorian rule.
UINTN DaysInMonth(UINTN Month, UINTN Year) {
  switch (Month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return ((Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0) ? 29 : 28;
    // Month numbers outside 1 to 12 end up here as well and get 31 days.
    default:
      return 31;
  }
}

// Sign-extends the low Bytes bytes of Value.
UINT64 SignExtend(UINT64 Value, UINTN Bytes) {
  // A full-width value has no higher bits to fill, and a shift by more than 63 would be undefined.
  if (Bytes >= 8) {
    return Value;
  }
  const UINT64 Bit = (UINT64)1 << (Bytes * 8 - 1);
  // For one byte, Bit is 0x80 and Mask is 0xFF: 0xFB has the sign bit set and becomes
  // 0xFFFFFFFFFFFFFFFB, which is -5, while 0x7B stays 123.
  const UINT64 Mask = (Bit << 1) - 1;
  Value &= Mask;
  return (Value & Bit) != 0 ? (Value | ~Mask) : Value;
}

// Values of both kinds travel as UINT64, so the caller must say how to read the bits: all ones is
// -1 when Signed and the largest number otherwise.
BOOLEAN Less(UINT64 A, UINT64 B, BOOLEAN Signed) { return Signed ? (INT64)A < (INT64)B : A < B; }

// The digits of a decimal number by its width in bytes (0 for odd widths).
constexpr UINT8 kDecimalDigits[8] = {3, 5, 0, 10, 0, 0, 0, 20};

}  // namespace

// Edits Text in place. The buffer must hold MaxSize + 1 characters and come in terminated. On an
// error it still contains whatever was typed, so a caller with a secret has to clear it on that
// path too.
EFI_STATUS ReadTextInput(MENU_OPTION_ENTRY *Line, const CHAR16 *Prompt, CHAR16 *Text) {
  UINTN MinSize, MaxSize;
  TextLimits(Line->Statement->OpCode, &MinSize, &MaxSize);
  const BOOLEAN Password = Line->Statement->OpCode->OpCode == EFI_IFR_PASSWORD_OP;
  const UINTN AreaWidth = gMenuArea.RightColumn - gMenuArea.LeftColumn;
  UINTN Width = StrLen(Prompt) + 1;
  if (Width < MaxSize + 1) {
    Width = MaxSize + 1;
  }
  // A long limit must not make the box wider than the menu area. With an area of 80 and MaxSize
  // 200, Width drops from 201 to 78 and the field to 76; PrintField then scrolls the text inside
  // it.
  if (Width > AreaWidth - 2) {
    Width = AreaWidth - 2;
  }
  // ShowInputPopUp gets the width and lines but no position, so the field's place is worked out
  // here on its own. Changing the box's lines or placement means changing these offsets as well.
  const UINTN Top = gMenuArea.TopRow + (gMenuArea.BottomRow - 6 - gMenuArea.TopRow) / 2;
  const UINTN Start = gMenuArea.LeftColumn + (AreaWidth - 2 - Width) / 2;
  const UINTN FieldWidth = Width > 2 ? Width - 2 : 1;
  ShowInputPopUp(Width, 4, u"", Prompt, u" ", u"");
  Out()->SetAttribute(Out(), MENU_ATTRIBUTE);
  const BOOLEAN CursorWasVisible = Out()->Mode->CursorVisible;
  Out()->EnableCursor(Out(), TRUE);
  // Looks at most one character past the limit. An old value longer than the opcode allows is cut
  // to MaxSize, with the cursor at its end.
  UINTN Cursor = StrnLenS(Text, MaxSize + 1);
  if (Cursor > MaxSize) {
    Cursor = MaxSize;
    Text[MaxSize] = 0;
  }
  PrintField(Text, Cursor, Password, Start + 2, Top + 2, FieldWidth);
  EFI_STATUS Result;
  for (;;) {
    EFI_INPUT_KEY Key;
    WaitKeyPress(&Key);
    Out()->SetAttribute(Out(), MENU_ATTRIBUTE);
    UINTN Length = StrLen(Text);
    BOOLEAN Changed = FALSE;
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Length > 0 && Cursor > 0) {
        // Moves the tail and its terminator one place left. With "abcd" and the cursor at 2, three
        // characters move from index 2 to 1 and give "acd". The ranges overlap, so CopyBytes has
        // to cope with that.
        CopyBytes(&Text[Cursor - 1], &Text[Cursor], (Length - Cursor + 1) * sizeof(CHAR16));
        Cursor--;
        Changed = TRUE;
      }
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      if (Length >= MinSize) {
        Result = EFI_SUCCESS;
      } else {
        // A text that is too short ends the edit with the same error as escape, so the caller
        // cannot tell the two apart.
        ShowMessageUntilEnter(RendererText(STR_NOT_ENOUGH_CHARACTERS));
        Result = EFI_DEVICE_ERROR;
      }
      break;
    } else if (Key.UnicodeChar == CHAR_NULL) {
      if (Key.ScanCode == SCAN_LEFT) {
        if (Cursor > 0) {
          Cursor--;
        }
        Changed = TRUE;
      } else if (Key.ScanCode == SCAN_RIGHT) {
        if (Cursor < Length) {
          Cursor++;
        }
        Changed = TRUE;
      } else if (Key.ScanCode == SCAN_DELETE) {
        if (Cursor < Length) {
          // Length - Cursor characters from behind the cursor include the terminator, so the text
          // stays terminated after the deletion.
          CopyBytes(&Text[Cursor], &Text[Cursor + 1], (Length - Cursor) * sizeof(CHAR16));
          Changed = TRUE;
        }
      } else if (Key.ScanCode == SCAN_ESC) {
        Result = EFI_DEVICE_ERROR;
        break;
      }
    } else if (Length < MaxSize) {
      // Opens a gap at the cursor by moving the tail with its terminator. Because Length is below
      // MaxSize, the terminator lands at index MaxSize at the latest, the last place the buffer is
      // sure to have.
      CopyBytes(&Text[Cursor + 1], &Text[Cursor], (Length - Cursor + 1) * sizeof(CHAR16));
      Text[Cursor++] = Key.UnicodeChar;
      Changed = TRUE;
    }
    if (Changed) {
      PrintField(Text, Cursor, Password, Start + 2, Top + 2, FieldWidth);
    }
  }
  Out()->SetAttribute(Out(), SCREEN_ATTRIBUTE);
  Out()->EnableCursor(Out(), CursorWasVisible);
  return Result;
}

EFI_STATUS ReadStringQuestion(MENU_OPTION_ENTRY *Line) {
  DISPLAY_STATEMENT *Statement = Line->Statement;
  UINTN MinSize, MaxSize;
  TextLimits(Statement->OpCode, &MinSize, &MaxSize);
  const UINTN Bytes = Statement->CurrentValue.BufferLen;
  PoolPointer<CHAR16> Text(NewTextBuffer(MaxSize, Bytes));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Statement->CurrentValue.Buffer != nullptr) {
    // Bytes may exceed what MaxSize needs; NewTextBuffer was given both, so the copy fits. Without
    // an old value the edit starts empty.
    CopyBytes(Text.Get(), Statement->CurrentValue.Buffer, Bytes);
  }
  EFI_STATUS Status = ReadTextInput(Line, RendererText(STR_TYPE_DATA), Text.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return HandBackText(Line, Text.Get());
}

// Runs up to three prompts: the old password if one is set, the new one, and its confirmation.
// Both buffers are wiped on the exits after their allocation. Some exits return EFI_SUCCESS
// without a new value in gUserInput, so success alone does not mean that the password changed.
EFI_STATUS ReadPasswordQuestion(MENU_OPTION_ENTRY *Line) {
  DISPLAY_STATEMENT *Statement = Line->Statement;
  UINTN MinSize, MaxSize;
  TextLimits(Statement->OpCode, &MinSize, &MaxSize);
  // Computed from the same two inputs as the allocation, so that FreeSecret and ZeroBytes cover
  // all of the buffer.
  const UINTN Bytes = TextBufferBytes(MaxSize, Statement->CurrentValue.BufferLen);
  CHAR16 *Text = NewTextBuffer(MaxSize, Statement->CurrentValue.BufferLen);
  ASSERT(Text != nullptr);
  if (Text == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A statement without a check is treated as one whose browser cannot ask.
  const auto Check = [&](CHAR16 *Password) {
    return Statement->PasswordCheck != nullptr ? Statement->PasswordCheck(gCurrentForm, Statement, Password)
                                               : EFI_UNSUPPORTED;
  };
  // The first call passes an empty string as a probe. Success means no old password has to be
  // asked for, and the flow goes straight to the new one; the two codes below end the edit, and
  // another error leads to the old password prompt.
  EFI_STATUS Status = Check(Text);
  if (Status == EFI_NOT_AVAILABLE_YET) {
    FreeSecret(Text, Bytes);
    return EFI_SUCCESS;
  }
  if (Status == EFI_UNSUPPORTED) {
    ShowMessageUntilEnter(RendererText(STR_NO_INTERACTIVE));
    FreeSecret(Text, Bytes);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    // A password is set: the old one first.
    Status = ReadTextInput(Line, RendererText(STR_TYPE_PASSWORD), Text);
    if (EFI_ERROR(Status)) {
      FreeSecret(Text, Bytes);
      return Status;
    }
    Status = Check(Text);
    // EFI_NOT_READY is the answer for a wrong old password and is passed on to the caller. Other
    // errors end the edit quietly with EFI_SUCCESS.
    if (Status == EFI_NOT_READY) {
      ShowMessageUntilEnter(RendererText(STR_INCORRECT_PASSWORD));
      FreeSecret(Text, Bytes);
      return EFI_NOT_READY;
    }
    if (EFI_ERROR(Status)) {
      FreeSecret(Text, Bytes);
      return EFI_SUCCESS;
    }
  }
  // Removes the old password before the buffer is reused; ReadTextInput starts from what the
  // buffer holds and would otherwise show it as the beginning of the new one.
  ZeroBytes(Text, Bytes);
  Status = ReadTextInput(Line, RendererText(STR_TYPE_NEW_PASSWORD), Text);
  if (EFI_ERROR(Status)) {
    // The check is called with null where the new password is given up after the old one was
    // accepted or not needed: here, when Confirm cannot be allocated, and when the confirmation
    // fails or differs.
    Check(nullptr);
    FreeSecret(Text, Bytes);
    return Status;
  }
  // Same size as Text, which is why Bytes also fits when Confirm is wiped below.
  CHAR16 *Confirm = NewTextBuffer(MaxSize, Statement->CurrentValue.BufferLen);
  if (Confirm == nullptr) {
    Check(nullptr);
    FreeSecret(Text, Bytes);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ReadTextInput(Line, RendererText(STR_CONFIRM_PASSWORD), Confirm);
  if (EFI_ERROR(Status)) {
    Check(nullptr);
  } else if (StrCompare(Text, Confirm) == 0) {
    Status = HandBackText(Line, Text);
  } else {
    Check(nullptr);
    ShowMessageUntilEnter(RendererText(STR_PASSWORDS_DIFFER));
    Status = EFI_INVALID_PARAMETER;
  }
  FreeSecret(Text, Bytes);
  FreeSecret(Confirm, Bytes);
  return Status;
}

EFI_STATUS ReadNumericInput(MENU_OPTION_ENTRY *Line) {
  DISPLAY_STATEMENT *Statement = Line->Statement;
  const EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  const EFI_IFR_TYPE_VALUE &Current = Statement->CurrentValue.Value;
  const BOOLEAN IsDate = OpCode->OpCode == EFI_IFR_DATE_OP;
  const BOOLEAN DateOrTime = IsDate || OpCode->OpCode == EFI_IFR_TIME_OP;
  // Selects the part being edited: 0, 1 and 2 are month, day and year of a date, or hour, minute
  // and second of a time. A NUMERIC does not use it.
  const UINTN Part = Line->Sequence;
  UINT64 Minimum = 0, Maximum = 0, Step = 1, EditValue = 0;
  UINTN EraseLen = 0;
  UINTN Width = 0;  // bytes of a NUMERIC's value
  BOOLEAN Signed = FALSE, Hex = FALSE;
  if (IsDate) {
    static constexpr UINT64 kMinimum[3] = {1, 1, 1};
    // Screen cells each part takes: "[12/" is 4, "31/" is 3 and "2024]" is 5.
    static constexpr UINTN kErase[3] = {4, 3, 5};
    Minimum = kMinimum[Part % 3];
    // The day's limit follows the month and year the statement holds now: February 2023 gives 28,
    // February 2024 gives 29.
    Maximum = Part == 0 ? 12 : (Part == 1 ? DaysInMonth(Current.date.Month, Current.date.Year) : 0xFFFF);
    EraseLen = kErase[Part % 3];
    EditValue = Part == 0 ? Current.date.Month : (Part == 1 ? Current.date.Day : Current.date.Year);
  } else if (DateOrTime) {
    Minimum = 0;
    Maximum = Part == 0 ? 23 : 59;
    EraseLen = Part == 0 ? 4 : 3;
    EditValue = Part == 0 ? Current.time.Hour : (Part == 1 ? Current.time.Minute : Current.time.Second);
  } else {
    if (!ASSERT_HOLDS(OpCode->OpCode == EFI_IFR_NUMERIC_OP) || OpCode->Length <= OFFSET_OF(EFI_IFR_NUMERIC, Flags)) {
      return EFI_DEVICE_ERROR;
    }
    const UINT8 Flags = ((const EFI_IFR_NUMERIC *)OpCode)->Flags;
    // The size bits hold a power of two: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
    Width = (UINTN)1 << (Flags & EFI_IFR_NUMERIC_SIZE);
    const UINTN Display = Flags & EFI_IFR_DISPLAY;
    if (OpCode->Length < OFFSET_OF(EFI_IFR_NUMERIC, data) + 3 * Width) {
      return EFI_DEVICE_ERROR;
    }
    const UINT8 *Data = (const UINT8 *)OpCode + OFFSET_OF(EFI_IFR_NUMERIC, data);
    // Minimum, maximum and step follow one another, Width bytes each. They are copied to the low
    // end of 64-bit variables, which gives the right number on a little-endian machine.
    CopyBytes(&Minimum, Data, Width);
    CopyBytes(&Maximum, Data + Width, Width);
    Step = 0;
    CopyBytes(&Step, Data + 2 * Width, Width);
    CopyBytes(&EditValue, &Current, Width);
    Hex = Display == EFI_IFR_DISPLAY_UINT_HEX;
    Signed = Display == EFI_IFR_DISPLAY_INT_DEC;
    // Must come before any comparison: a one-byte minimum of 0xF6 would otherwise count as 246
    // instead of -10.
    if (Signed) {
      Minimum = SignExtend(Minimum, Width);
      Maximum = SignExtend(Maximum, Width);
      Step = SignExtend(Step, Width);
      EditValue = SignExtend(EditValue, Width);
    }
    if (Maximum == 0) {
      // No upper bound.
      Maximum = Signed ? (UINT64)0x7FFFFFFFFFFFFFFFull : ~(UINT64)0;
    }
    EraseLen = gOptionWidth;
  }

  const UINTN ValueColumn = Line->ValueColumn;
  const UINTN Row = Line->Row;
  // False when the edit was started by a plus or minus: the value is then stepped in place and no
  // empty field is drawn. Taken before the loop clears gPendingAdjust, so it stays the same for
  // the whole edit.
  const BOOLEAN Manual = gPendingAdjust != PENDING_PLUS && gPendingAdjust != PENDING_MINUS;
  UINTN InputWidth = 0;
  UINTN Column = ValueColumn;
  if (Manual) {
    Out()->SetAttribute(Out(), SCREEN_ATTRIBUTE);
    if (!DateOrTime) {
      // A one-byte value gets 3 decimal cells, or 4 with a sign, and 2 in hex. An eight-byte
      // signed value needs 21, which with both brackets is 23 and just meets the assertion.
      InputWidth = Hex ? 2 * Width : kDecimalDigits[Width - 1] + (Signed ? 1 : 0);
      ASSERT(InputWidth + 2 < 24);
      PrintGlyphAt(ValueColumn, Row, u'[');
      PrintBlanks(InputWidth);
      PrintGlyphAt((UINTN)-1, Row, u']');
      Column = ValueColumn + 1;
    } else {
      const CHAR16 Separator = IsDate ? u'/' : u':';
      InputWidth = (IsDate && Part == 2) ? 4 : 2;
      if (Part == 0) {
        PrintAtWithWidth(0, ValueColumn, Row, u"[  %c", (UINTN)Separator);
        Column = ValueColumn + 1;
      } else if (Part == 1) {
        PrintAtWithWidth(0, ValueColumn, Row, u"  %c", (UINTN)Separator);
      } else {
        PrintAtWithWidth(0, ValueColumn, Row, InputWidth == 4 ? u"    ]" : u"  ]");
      }
    }
  }

  // Entry N is the value after N typed digits. Entry 0 stays 0, and 21 entries suffice because
  // Count stops at 20.
  UINT64 PreviousNumber[21] = {};
  UINTN Count = 0;
  BOOLEAN Negative = FALSE;
  for (;;) {
    EFI_INPUT_KEY Key = {0, 0};
    if (gPendingAdjust == PENDING_PLUS || gPendingAdjust == PENDING_MINUS) {
      Key.ScanCode = gPendingAdjust == PENDING_PLUS ? SCAN_RIGHT : SCAN_LEFT;
      // Cleared at once so that the pending step is applied a single time; a further round of the
      // loop waits for a real key.
      gPendingAdjust = PENDING_NONE;
    } else {
      WaitKeyPress(&Key);
    }
    BOOLEAN Finish = FALSE;
    BOOLEAN Adjust = FALSE;
    BOOLEAN Increase = FALSE;
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN || (Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_UP ||
                                                                               Key.ScanCode == SCAN_DOWN))) {
      Finish = TRUE;
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_ESC) {
      return EFI_DEVICE_ERROR;
    } else if ((Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_RIGHT || Key.ScanCode == SCAN_LEFT)) ||
               Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-') {
      Increase = Key.ScanCode == SCAN_RIGHT || Key.UnicodeChar == u'+';
      // In a signed field the typed characters plus and minus are signs, not steps. A minus counts
      // just before the first digit and a plus is ignored; the left and right arrows still step
      // the value.
      if (Manual && Signed && Key.UnicodeChar != 0) {
        if (Key.UnicodeChar == u'-' && !Negative && Count == 0) {
          Out()->SetAttribute(Out(), SCREEN_ATTRIBUTE);
          PrintGlyphAt(Column, Row, u'-');
          Negative = TRUE;
          Column++;
        }
        continue;
      }
      Adjust = TRUE;
    } else if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (!Manual) {
        continue;
      }
      if (Count == 0) {
        if (Negative) {
          Column--;
          PrintGlyphAt(Column, Row, u' ');
          Negative = FALSE;
        }
      } else {
        Count--;
        // After 1, 2 and 3 the entries are 0, 1, 12 and 123; one backspace makes Count 2 and
        // restores 12. Removing the last digit leaves 0, not the value the question had before.
        EditValue = PreviousNumber[Count];
        UpdateStatusLine(STATUS_INPUT_ERROR, FALSE);
        Column--;
        Out()->SetAttribute(Out(), SCREEN_ATTRIBUTE);
        PrintGlyphAt(Column, Row, u' ');
      }
      continue;
    } else {
      if (!Manual || Key.UnicodeChar == 0) {
        continue;
      }
      const CHAR16 C = Key.UnicodeChar;
      UINT64 Digit;
      if (C >= u'0' && C <= u'9') {
        Digit = C - u'0';
      } else if (Hex && C >= u'a' && C <= u'f') {
        Digit = C - u'a' + 10;
      } else if (Hex && C >= u'A' && C <= u'F') {
        Digit = C - u'A' + 10;
      } else {
        UpdateStatusLine(STATUS_INPUT_ERROR, TRUE);
        continue;
      }
      if (Count >= InputWidth || Count >= 20) {
        continue;
      }
      // A number too large for 64 bits is refused like one out of range.
      BOOLEAN Overflow = FALSE;
      if (Count == 0) {
        // The first digit replaces the question's current value instead of extending it.
        EditValue = Negative ? (UINT64)0 - Digit : Digit;
      } else if (Signed) {
        INT64 Value = (INT64)EditValue;
        // Digits of a negative number are subtracted: minus, 5, 2 gives -5, then -50 - 2 = -52.
        // Building it on the negative side lets the smallest 64-bit number be typed without an
        // overflow.
        Overflow = __builtin_mul_overflow(Value, (INT64)10, &Value) ||
                   (Negative ? __builtin_sub_overflow(Value, (INT64)Digit, &Value)
                             : __builtin_add_overflow(Value, (INT64)Digit, &Value));
        EditValue = (UINT64)Value;
      } else {
        UINT64 Value = EditValue;
        Overflow = __builtin_mul_overflow(Value, (UINT64)(Hex ? 16 : 10), &Value) ||
                   __builtin_add_overflow(Value, Digit, &Value);
        EditValue = Value;
      }
      BOOLEAN Fails;
      if (Overflow) {
        Fails = TRUE;
      } else if (Signed && Negative) {
        // While typing, just the bound that further digits move towards is tested. With 10 to 50,
        // a 5 is accepted because more may follow, but 51 is refused and the value returns to 5.
        // The other bound waits until the edit is finished.
        Fails = Less(EditValue, Minimum, TRUE);
      } else {
        Fails = Less(Maximum, EditValue, Signed);
      }
      if (Fails) {
        UpdateStatusLine(STATUS_INPUT_ERROR, TRUE);
        EditValue = PreviousNumber[Count];
        continue;
      }
      UpdateStatusLine(STATUS_INPUT_ERROR, FALSE);
      Count++;
      PreviousNumber[Count] = EditValue;
      Out()->SetAttribute(Out(), SCREEN_ATTRIBUTE);
      PrintGlyphAt(Column, Row, C);
      Column++;
      continue;
    }

    if (Adjust) {
      if (Step != 0) {
        UINT64 New;
        if (!Increase) {
          // The distance to the bound is compared with the step, so nothing wraps around 64 bits.
          // With 0 to 10 and step 3, going down takes 5 to 2, then 2 to 0 because less than a step
          // is left, then 0 to 10. Going up mirrors this.
          if (!Less(EditValue, Minimum, Signed) && EditValue - Minimum >= Step) {
            New = EditValue - Step;
          } else if (!Less(Minimum, EditValue, Signed)) {
            New = Maximum;
          } else {
            New = Minimum;
          }
        } else if (Less(EditValue, Maximum, Signed) && Maximum - EditValue >= Step) {
          New = EditValue + Step;
        } else if (!Less(EditValue, Maximum, Signed)) {
          New = Minimum;
        } else {
          New = Maximum;
        }
        CHAR16 Formatted[24];
        if (DateOrTime) {
          const CHAR16 Separator = IsDate ? u'/' : u':';
          if (IsDate && Part == 2) {
            StrFormat(Formatted, sizeof(Formatted), u"%04d", (UINTN)New);
          } else if (Part < 2) {
            StrFormat(Formatted, sizeof(Formatted), u"%02d%c", (UINTN)New, (UINTN)Separator);
          } else {
            StrFormat(Formatted, sizeof(Formatted), u"%02d", (UINTN)New);
          }
        } else {
          // FormatNumericValue takes the number from the statement, so the new value has to be
          // stored there first. The statement is thereby changed before the result is handed back.
          Statement->CurrentValue.Value.u64 = New;
          if (EFI_ERROR(FormatNumericValue(Statement, Formatted))) {
            Formatted[0] = 0;
          }
        }
        Out()->SetAttribute(Out(), MENU_ATTRIBUTE);
        PrintStringWithWidth(ValueColumn, Row, u"", EraseLen);
        Out()->SetAttribute(Out(), SCREEN_ATTRIBUTE);
        UINTN At = ValueColumn;
        if (DateOrTime && Part == 0) {
          PrintGlyphAt(At++, Row, u'[');
        } else if (!DateOrTime) {
          PrintGlyphAt(At++, Row, u'[');
        }
        PrintStringAt(At, Row, Formatted);
        if (!DateOrTime || Part == 2) {
          PrintGlyphAt((UINTN)-1, Row, u']');
        }
        EditValue = New;
      }
      Finish = TRUE;
    }

    if (Finish) {
      BOOLEAN Fails;
      if (Signed) {
        // Tests the bound left open during typing. With -50 to -10, a typed -5 passed the minimum
        // but is above the maximum and is refused here; the loop then goes on so the user can
        // correct it.
        Fails = Negative ? Less(Maximum, EditValue, TRUE) : Less(EditValue, Minimum, TRUE);
      } else {
        Fails = Less(EditValue, Minimum, FALSE);
      }
      if (Fails) {
        UpdateStatusLine(STATUS_INPUT_ERROR, TRUE);
        continue;
      }
      UpdateStatusLine(STATUS_INPUT_ERROR, FALSE);
      DISPLAY_VALUE &Input = gUserInput->InputValue;
      // Copies the whole value, so the parts not edited keep their numbers. Input.Buffer becomes
      // the statement's own pointer, not a new allocation as in HandBackText, and must not be
      // freed as one.
      CopyBytes(&Input, &Statement->CurrentValue, sizeof(DISPLAY_VALUE));
      if (IsDate) {
        if (Part == 0) {
          Input.Value.date.Month = (UINT8)EditValue;
        } else if (Part == 1) {
          Input.Value.date.Day = (UINT8)EditValue;
        } else {
          Input.Value.date.Year = (UINT16)EditValue;
        }
        if (Part != 1) {
          const UINTN Days = DaysInMonth(Input.Value.date.Month, Input.Value.date.Year);
          if (Input.Value.date.Day > Days) {
            // A new month or year can leave the day past the month's end. Changing March 29, 2023
            // to February gives February 28, while changing February 29, 2024 to 2023 gives
            // February 1.
            Input.Value.date.Day = Part == 0 ? (UINT8)Days : 1;
          }
        }
      } else if (DateOrTime) {
        if (Part == 0) {
          Input.Value.time.Hour = (UINT8)EditValue;
        } else if (Part == 1) {
          Input.Value.time.Minute = (UINT8)EditValue;
        } else {
          Input.Value.time.Second = (UINT8)EditValue;
        }
      } else {
        Input.Value.u64 = EditValue;
      }
      return EFI_SUCCESS;
    }
  }
}
