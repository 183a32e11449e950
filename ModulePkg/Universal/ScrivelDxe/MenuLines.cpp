// Menu lines: one per statement (three for a date or time), their rows, the
// value text of each question type, which lines take the highlight, and
// texts cut into display lines by width with narrow and wide glyphs.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Scrivel.h"

namespace {

// Turns the statements of the current form into lines on the gMenuOption list and draws them as a
// prompt column and a value column. AddMenuOption builds the lines, and FreeMenuOptions releases
// them before the list is filled anew. ProcessQuestion either edits a selected question or
// composes its value text, which DrawMenuOption and RecountOptionRows then cut with
// NextLineByWidth. A line's RowCount starts from its prompt and is raised when its value or second
// text needs more rows. When a stored value and its options disagree, a corrected value is left in
// gUserInput, gRefreshPending is set and EFI_NOT_FOUND ends the drawing of that line.
UINT16 ReadU16(const VOID *Address) {
  const UINT8 *Bytes = (const UINT8 *)Address;
  return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

UINT8 OpCodeOf(const MENU_OPTION_ENTRY *Line) { return Line->Statement->OpCode->OpCode; }

// The second text of a TEXT statement as new pool, or NULL when it has none
// or it is empty.
CHAR16 *SecondText(const MENU_OPTION_ENTRY *Line) {
  const EFI_IFR_OP_HEADER *OpCode = Line->Statement->OpCode;
  // The length is tested before the field at offset 6 is read, so a shortened TEXT opcode counts
  // as having no second text.
  if (OpCode->OpCode != EFI_IFR_TEXT_OP || OpCode->Length < sizeof(EFI_IFR_TEXT)) {
    return nullptr;
  }
  // The second text's id follows the 2-byte opcode header, the 2-byte prompt id and the 2-byte
  // help id.
  const EFI_STRING_ID Id = ReadU16((const UINT8 *)OpCode + 6);
  if (Id == 0) {
    return nullptr;
  }
  CHAR16 *Text = GetLibraryString(Id, Line->Handle);
  if (Text != nullptr && Text[0] == 0) {
    ReleasePool(Text);
    return nullptr;
  }
  return Text;
}

// The number of lines Text takes when cut at Width cells.
UINTN CountTextLines(const CHAR16 *Text, UINT16 Width) {
  // The scan starts with narrow glyphs, as the drawing loops do. The count matches what is drawn
  // only if the same width is passed in both places.
  UINTN Index = 0;
  UINT16 GlyphWidth = 1;
  UINTN Count = 0;
  CHAR16 *Piece = nullptr;
  while (NextLineByWidth(Text, Width, &GlyphWidth, &Index, &Piece) != 0) {
    ReleasePool(Piece);
    Count++;
  }
  return Count;
}

// Bytes of a value-text buffer.
UINTN ValueTextBytes() { return (gOptionWidth * 2 + 2) * (gMenuArea.BottomRow + 1); }

// The maximum number of containers of an ORDERED_LIST opcode.
UINTN MaxContainers(const DISPLAY_STATEMENT *Statement) {
  const EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  // MaxContainers is one byte, so a length greater than its offset is enough to prove that the
  // opcode holds it.
  return OpCode->Length > OFFSET_OF(EFI_IFR_ORDERED_LIST, MaxContainers)
             ? ((const EFI_IFR_ORDERED_LIST *)OpCode)->MaxContainers
             : 0;
}

// The type of an ordered list's elements: that of its first option.
UINT8 OrderedListType(const DISPLAY_STATEMENT *Statement) {
  // With no option to take a type from, the 8-bit type stands in, so callers still get an element
  // size.
  if (IsListEmpty(&Statement->OptionList)) {
    return EFI_IFR_TYPE_NUM_SIZE_8;
  }
  return OPTION_FROM_LINK(GetFirstNode(&Statement->OptionList))->OptionOpCode->Type;
}

// How many elements an ordered list's array holds room for.
UINTN OrderedListCapacity(const DISPLAY_STATEMENT *Statement) {
  const UINTN Size = OrderedListItemSize(OrderedListType(Statement));
  // This also keeps the division below from dividing by zero.
  if (Size == 0 || Statement->CurrentValue.Buffer == nullptr) {
    return 0;
  }
  const UINTN Room = Statement->CurrentValue.BufferLen / Size;
  const UINTN Max = MaxContainers(Statement);
  // Both limits apply: a 10-byte buffer of 2-byte elements has room for 5, but with at most 4
  // containers the result is 4.
  return Room < Max ? Room : Max;
}

// The option whose value is the ordered-list element Value.
DISPLAY_QUESTION_OPTION *FindOptionByNumber(DISPLAY_STATEMENT *Statement, UINT8 Type, UINT64 Number) {
  DISPLAY_VALUE Value = {};
  Value.Type = Type;
  // Writing u64 sets the narrower members too, since they share its low bytes, so the comparison
  // can read whichever member Type selects.
  Value.Value.u64 = Number;
  return FindOptionByValue(Statement, &Value);
}

// The number an option holds, for ordered-list arrays.
UINT64 OptionNumber(const DISPLAY_QUESTION_OPTION *Option) {
  DISPLAY_VALUE Value;
  OptionToDisplayValue(Option, &Value);
  return DisplayValueToUint64(&Value);
}

// Appends '<', the option's text and '>' to a value text.
VOID AppendOptionText(CHAR16 *Buffer, UINTN Size, const DISPLAY_QUESTION_OPTION *Option, EFI_HII_HANDLE Handle) {
  PoolPointer<CHAR16> Text(GetLibraryString(Option->OptionOpCode->Option, Handle));
  // The brackets and the text are appended separately because AppendNarrowString puts a narrow
  // mark before each piece. Wide glyphs at the end of the option's text therefore don't make the
  // closing bracket wide.
  AppendNarrowString(Buffer, Size, u"<");
  AppendNarrowString(Buffer, Size, Text.Get());
  AppendNarrowString(Buffer, Size, u">");
}

// Hands a corrected value back: the display loop returns it to the browser.
VOID ReportCorrectedValue(DISPLAY_STATEMENT *Statement) {
  // InputValue is not touched here, so callers fill it in before this call.
  gRefreshPending = TRUE;
  gUserInput->SelectedStatement = Statement;
}

// A new ordered-list array (the question's length) holding Count elements
// taken from Source, then a 0 after them when room is left.
UINT8 *NewOrderedArray(const DISPLAY_STATEMENT *Statement) {
  // The array comes back all zeros and the callers store the elements. The extra 8 bytes leave a
  // zero element even behind a full array: a BufferLen of 4 gives 12 bytes.
  return (UINT8 *)AllocateClearedPool(Statement->CurrentValue.BufferLen + sizeof(UINT64));
}

// The value text of an ordered list; EFI_NOT_FOUND with a corrected array
// handed back when the value and the options disagree.
EFI_STATUS OrderedListText(MENU_OPTION_ENTRY *Line, CHAR16 *Buffer, UINTN Size, BOOLEAN SkipErrorValue) {
  DISPLAY_STATEMENT *Statement = Line->Statement;
  // The buffer stays empty here, and ProcessQuestion then reports success without a value text.
  if (IsListEmpty(&Statement->OptionList)) {
    return EFI_SUCCESS;
  }
  const UINT8 Type = OrderedListType(Statement);
  const UINTN Capacity = OrderedListCapacity(Statement);
  const UINT8 *Array = Statement->CurrentValue.Buffer;
  UINTN Count = 0;
  for (; Count < Capacity; Count++) {
    const UINT64 Number = GetOrderedListItem(Array, Type, Count);
    // A zero element ends the list before the capacity is reached, so after the loop Count is the
    // number of elements in use.
    if (Number == 0) {
      break;
    }
    DISPLAY_QUESTION_OPTION *Option = FindOptionByNumber(Statement, Type, Number);
    if (Option == nullptr) {
      if (SkipErrorValue) {
        // The unknown element prints nothing but still counts as used, so the elements behind it
        // are looked at too.
        continue;
      }
      // The value names no option: every option in list order instead.
      ShowMessageUntilEnter(RendererText(STR_VALUE_MISMATCH));
      UINT8 *Corrected = NewOrderedArray(Statement);
      if (Corrected == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      UINTN Index = 0;
      // The stored order is given up here. Options beyond the capacity are left out so that the
      // write stays inside the array.
      for (const LIST_LINK *Link = GetFirstNode(&Statement->OptionList);
           !IsListEnd(&Statement->OptionList, Link) && Index < Capacity;
           Link = GetNodeAfter(&Statement->OptionList, Link), Index++) {
        SetOrderedListItem(Corrected, Type, Index, OptionNumber(OPTION_FROM_LINK(Link)));
      }
      gUserInput->InputValue.Type = Statement->CurrentValue.Type;
      // The pool buffer passes to gUserInput with this assignment and is not released here.
      gUserInput->InputValue.Buffer = Corrected;
      gUserInput->InputValue.BufferLen = Statement->CurrentValue.BufferLen;
      ReportCorrectedValue(Statement);
      return EFI_NOT_FOUND;
    }
    AppendOptionText(Buffer, Size, Option, Line->Handle);
    // The carriage return ends the display line, so each option starts on a row of its own.
    AppendNarrowString(Buffer, Size, u"\r");
  }
  // Options that the value leaves out.
  UINT8 *Corrected = nullptr;
  // Missing options go in behind the used elements, which leaves the user's order as it was.
  UINTN Next = Count;
  for (const LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsListEnd(&Statement->OptionList, Link);
       Link = GetNodeAfter(&Statement->OptionList, Link)) {
    const DISPLAY_QUESTION_OPTION *Option = OPTION_FROM_LINK(Link);
    const UINT64 Number = OptionNumber(Option);
    BOOLEAN Present = FALSE;
    for (UINTN Index = 0; Index < Count && !Present; Index++) {
      Present = GetOrderedListItem(Array, Type, Index) == Number;
    }
    if (Present) {
      continue;
    }
    // When errors are skipped, the missing options are listed after the present ones and no
    // correction is made.
    if (SkipErrorValue) {
      AppendOptionText(Buffer, Size, Option, Line->Handle);
      AppendNarrowString(Buffer, Size, u"\r");
      continue;
    }
    // The first missing option brings up the message and creates the array. Later ones are added
    // to the same array, so the message appears once.
    if (Corrected == nullptr) {
      ShowMessageUntilEnter(RendererText(STR_VALUE_MISMATCH));
      Corrected = NewOrderedArray(Statement);
      if (Corrected == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      CopyBytes(Corrected, Array, Statement->CurrentValue.BufferLen);
    }
    // With capacity 4, the array 3, 1, 0, 0 and the options 1, 2, 3, Next starts at 2 and the
    // result is 3, 1, 2, 0.
    if (Next < Capacity) {
      SetOrderedListItem(Corrected, Type, Next++, Number);
    }
  }
  if (Corrected != nullptr) {
    gUserInput->InputValue.Type = Statement->CurrentValue.Type;
    gUserInput->InputValue.Buffer = Corrected;
    gUserInput->InputValue.BufferLen = Statement->CurrentValue.BufferLen;
    ReportCorrectedValue(Statement);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

// One part of a date or time: the brackets, separators and the number.
VOID DateTimePartText(const MENU_OPTION_ENTRY *Line, CHAR16 *Buffer, UINTN Size) {
  const EFI_IFR_TYPE_VALUE &Value = Line->Statement->CurrentValue.Value;
  const BOOLEAN IsDate = OpCodeOf(Line) == EFI_IFR_DATE_OP;
  const CHAR16 Separator = IsDate ? u'/' : u':';
  UINTN Number;
  // The parts are padded to line up on one row: "[12/" fills 4 cells, "    30/" starts after 4
  // blanks and "       2024]" after 7, which together read "[12/30/2024]". DrawMenuOption strips
  // these blanks and can turn them into a column shift.
  switch (Line->Sequence) {
    case 0:
      Number = IsDate ? Value.date.Month : Value.time.Hour;
      // The number 0xFF is printed as question marks of the same width, so the parts behind it
      // keep their place.
      if (Number == 0xFF) {
        StrFormat(Buffer, Size, u"[??%c", (UINTN)Separator);
      } else {
        StrFormat(Buffer, Size, u"[%02d%c", Number, (UINTN)Separator);
      }
      break;
    case 1:
      Number = IsDate ? Value.date.Day : Value.time.Minute;
      if (Number == 0xFF) {
        StrFormat(Buffer, Size, u"    ??%c", (UINTN)Separator);
      } else {
        StrFormat(Buffer, Size, u"    %02d%c", Number, (UINTN)Separator);
      }
      break;
    default:
      if (IsDate) {
        if (Value.date.Year == 0x00FF) {
          StrFormat(Buffer, Size, u"       ????]");
        } else {
          StrFormat(Buffer, Size, u"       %04d]", (UINTN)Value.date.Year);
        }
      } else if (Value.time.Second == 0xFF) {
        StrFormat(Buffer, Size, u"       ??]");
      } else {
        StrFormat(Buffer, Size, u"       %02d]", (UINTN)Value.time.Second);
      }
      break;
  }
}

// Whether the part of a date or time line is suppressed by its flags.
BOOLEAN DateTimePartSuppressed(const MENU_OPTION_ENTRY *Line) {
  const EFI_IFR_OP_HEADER *OpCode = Line->Statement->OpCode;
  // The EFI_IFR_DATE layout serves time opcodes as well, because both have the question header
  // followed by the flags byte.
  if (OpCode->Length <= OFFSET_OF(EFI_IFR_DATE, Flags)) {
    return FALSE;
  }
  const UINT8 Flags = ((const EFI_IFR_DATE *)OpCode)->Flags;
  static constexpr UINT8 kDateBits[3] = {EFI_QF_DATE_MONTH_SUPPRESS, EFI_QF_DATE_DAY_SUPPRESS,
                                         EFI_QF_DATE_YEAR_SUPPRESS};
  static constexpr UINT8 kTimeBits[3] = {QF_TIME_HOUR_SUPPRESS, QF_TIME_MINUTE_SUPPRESS, QF_TIME_SECOND_SUPPRESS};
  // A sequence above 2 is treated as the third part, which keeps the index inside the tables, as
  // DateTimePartText does with its default case.
  const UINTN Part = Line->Sequence < 3 ? Line->Sequence : 2;
  return (Flags & (OpCode->OpCode == EFI_IFR_DATE_OP ? kDateBits[Part] : kTimeBits[Part])) != 0;
}

// Prints a text in a menu line's attribute; highlighted, the text alone in
// the screen attribute and the rest of the width in the line's.
VOID ShowMenuString(const MENU_OPTION_ENTRY *Line, UINTN Column, UINTN Row, const CHAR16 *Text, UINTN Width,
                    BOOLEAN Highlight) {
  if (!Highlight) {
    // No attribute is set on this path: the text appears in the one the caller has already chosen.
    PrintStringWithWidth(Column, Row, Text, Width);
    return;
  }
  gST->ConOut->SetAttribute(gST->ConOut, SCREEN_ATTRIBUTE);
  PrintStringAt(Column, Row, Text);
  // Half the returned size less one for the terminator gives the cells: a result of 12 becomes 5.
  const UINTN Cells = GetStringWidth(Text) / 2 - 1;
  // The line's own attribute comes back before the padding, so the highlight ends with the text
  // and later output is not highlighted either.
  SetMenuAttribute(Line, FALSE);
  // The test keeps the unsigned subtraction from wrapping when the text is as wide as the field or
  // wider.
  if (Width > Cells) {
    PrintBlanks(Width - Cells);
  }
}

}  // namespace

BOOLEAN IsDateOrTime(const MENU_OPTION_ENTRY *Line) {
  return OpCodeOf(Line) == EFI_IFR_DATE_OP || OpCodeOf(Line) == EFI_IFR_TIME_OP;
}

UINTN CountOptions(const DISPLAY_STATEMENT *Statement) {
  UINTN Count = 0;
  for (const LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsListEnd(&Statement->OptionList, Link);
       Link = GetNodeAfter(&Statement->OptionList, Link)) {
    Count++;
  }
  return Count;
}

UINTN OptionValueSize(const DISPLAY_QUESTION_OPTION *Option) {
  const UINTN Length = Option->OptionOpCode->Header.Length;
  // An opcode that ends at or before its value field holds no value bytes, and the subtraction
  // below would otherwise wrap.
  if (Length <= OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value)) {
    return 0;
  }
  const UINTN Size = Length - OFFSET_OF(EFI_IFR_ONE_OF_OPTION, Value);
  // With the value at offset 6, an 8-byte opcode holds 2 value bytes. The cap keeps longer opcodes
  // from being copied past the end of the value union.
  return Size < sizeof(EFI_IFR_TYPE_VALUE) ? Size : sizeof(EFI_IFR_TYPE_VALUE);
}

VOID OptionToDisplayValue(const DISPLAY_QUESTION_OPTION *Option, DISPLAY_VALUE *Value) {
  // Clearing comes first because a short opcode fills only some of the bytes, and comparisons may
  // read more of them.
  ZeroBytes(Value, sizeof(*Value));
  Value->Type = Option->OptionOpCode->Type;
  const UINTN Size = OptionValueSize(Option);
  CopyBytes(&Value->Value, &Option->OptionOpCode->Value, Size);
  if (Value->Type == EFI_IFR_TYPE_BUFFER) {
    // The buffer points into the opcode itself. It must not be released, and it lasts no longer
    // than the opcode does.
    Value->Buffer = (UINT8 *)&Option->OptionOpCode->Value;
    Value->BufferLen = (UINT16)Size;
  }
}

EFI_STATUS AddMenuOption(DISPLAY_STATEMENT *Statement, UINT16 *EntryNumber, BOOLEAN Nested) {
  const EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  // The prompt id takes bytes 2 and 3, so the opcode must be at least 4 bytes long to have one.
  const EFI_STRING_ID PromptId = OpCode->Length > 3 ? ReadU16((const UINT8 *)OpCode + 2) : 0;
  ASSERT(PromptId != 0);
  const BOOLEAN DateOrTime = OpCode->OpCode == EFI_IFR_DATE_OP || OpCode->OpCode == EFI_IFR_TIME_OP;
  const UINTN Count = DateOrTime ? 3 : 1;
  for (UINTN Index = 0; Index < Count; Index++) {
    MENU_OPTION_ENTRY *Line = (MENU_OPTION_ENTRY *)AllocateClearedPool(sizeof(MENU_OPTION_ENTRY));
    // Lines already added for this statement stay on the list for FreeMenuOptions, and the entry
    // number is not advanced.
    if (Line == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Line->Signature = MENU_OPTION_SIGNATURE;
    // Each line gets its own copy of the prompt, even the three lines of a date, so
    // FreeMenuOptions can release them one by one.
    Line->PromptText = GetLibraryString(PromptId, gCurrentForm->HiiHandle);
    Line->Handle = gCurrentForm->HiiHandle;
    Line->Statement = Statement;
    Line->Nested = Nested;
    // The three parts of a date or time share this number, since it goes up once per statement.
    // Sequence tells them apart.
    Line->EntryNumber = *EntryNumber;
    Line->Sequence = Index;
    // A grayed-out form grays every line in it, whatever the statement's own attributes are.
    Line->GrayedOut = (Statement->Attributes & (STATEMENT_GRAYED_OUT | STATEMENT_LOCKED)) != 0 ||
                      (gCurrentForm->Attributes & FORM_ATTRIBUTE_GRAYED_OUT) != 0;
    Line->ReadOnly = (Statement->Attributes & STATEMENT_READ_ONLY) != 0;
    switch (OpCode->OpCode) {
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_CHECKBOX_OP:
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
      case EFI_IFR_STRING_OP:
      case EFI_IFR_ORDERED_LIST_OP:
        Line->IsQuestion = TRUE;
        break;
      default:
        break;
    }
    if (DateOrTime) {
      // The first two parts take no row, so the three lines of a date add up to one row and are
      // laid side by side.
      Line->RowCount = Index == 2 ? 1 : 0;
    } else {
      UINT16 Adjust;
      // GetPromptWidth reads the line's Statement and Nested, so both must be set before this
      // call.
      const UINTN Rows = CountTextLines(Line->PromptText, (UINT16)GetPromptWidth(Line, &Adjust));
      // An empty prompt still takes a row, which leaves space for the value.
      Line->RowCount = Rows > 0 ? Rows : 1;
    }
    InsertListTail(&gMenuOption, &Line->Link);
  }
  (*EntryNumber)++;
  return EFI_SUCCESS;
}

VOID FreeMenuOptions(VOID) {
  while (!IsListEmpty(&gMenuOption)) {
    LIST_LINK *Link = GetFirstNode(&gMenuOption);
    MENU_OPTION_ENTRY *Line = MENU_OPTION_FROM_LINK(Link);
    // The link lies inside the line, so it is taken off the list before the line's pool goes. The
    // statement is not released, as the line only refers to it.
    RemoveListEntry(Link);
    if (Line->PromptText != nullptr) {
      ReleasePool(Line->PromptText);
    }
    ReleasePool(Line);
  }
}

UINTN GetPromptWidth(const MENU_OPTION_ENTRY *Line, UINT16 *Adjust) {
  UINTN Width;
  // Adjust returns the cells between the wrapping width and the full field, which DrawMenuOption
  // blanks behind the text. With a prompt width of 30 and an option width of 20, a wide line wraps
  // at 48 with 2 to spare, and an ordinary one at 29 with 1 to spare.
  if ((gCurrentForm->Attributes & FORM_ATTRIBUTE_MODAL) != 0) {
    Width = gMenuArea.RightColumn - gMenuArea.LeftColumn - 2 * gModalIndent - 6;
    *Adjust = 3;
  } else {
    BOOLEAN Wide = FALSE;
    switch (OpCodeOf(Line)) {
      case EFI_IFR_SUBTITLE_OP:
      case EFI_IFR_PASSWORD_OP:
      case EFI_IFR_ACTION_OP:
      case EFI_IFR_RESET_BUTTON_OP:
      case EFI_IFR_REF_OP:
        Wide = TRUE;
        break;
      case EFI_IFR_TEXT_OP: {
        CHAR16 *Second = SecondText(Line);
        // Without a second text the value column is free, so the prompt may run across both
        // columns.
        Wide = Second == nullptr;
        if (Second != nullptr) {
          ReleasePool(Second);
        }
        break;
      }
      default:
        break;
    }
    if (Wide) {
      Width = gPromptWidth + gOptionWidth - 2;
      *Adjust = 2;
    } else {
      Width = gPromptWidth - 1;
      *Adjust = 1;
    }
  }
  // Nested lines give up 2 cells. The test keeps a very small width from wrapping around.
  if (Line->Nested && Width > 2) {
    Width -= 2;
  }
  return Width;
}

// Cuts one display line from Text at *Index and returns its length in characters, counting the
// leading mark and the terminator. The line is new pool that the caller releases. *Index and
// *GlyphWidth carry the position and glyph width to the next call, so a loop starts them at 0 and
// 1 and otherwise leaves them alone. The result is 0 at the end of the text or when memory runs
// out.
UINT16 NextLineByWidth(const CHAR16 *Text, UINT16 Width, UINT16 *GlyphWidth, UINTN *Index, CHAR16 **Line) {
  *Line = nullptr;
  UINTN Start = *Index;
  // A narrow mark followed by a carriage return at the start of a line is skipped as a pair, so it
  // makes no empty line.
  if (Text[Start] == NARROW_MARK && Text[Start + 1] == CHAR_CARRIAGE_RETURN) {
    Start += 2;
  }
  if (Text[Start] == 0) {
    *Index = Start;
    return 0;
  }
  // The width in force at the start is kept because Glyph can change during the scan, and the
  // piece must open with the mark that suits its first glyph.
  const UINT16 StartWidth = *GlyphWidth;
  UINT16 Glyph = *GlyphWidth;
  UINTN Cells = 0;
  UINTN End = Start;
  UINTN LastBlank = (UINTN)-1;
  UINT16 GlyphAtBlank = Glyph;
  UINTN Next;  // where the following line begins
  for (;;) {
    const CHAR16 Character = Text[End];
    if (Character == 0) {
      Next = End;
      break;
    }
    if (Character == CHAR_CARRIAGE_RETURN || Character == CHAR_LINEFEED) {
      // CR LF and LF CR each count as one break, while two equal characters are two breaks with an
      // empty line between them.
      const CHAR16 Pair = Character == CHAR_CARRIAGE_RETURN ? CHAR_LINEFEED : CHAR_CARRIAGE_RETURN;
      Next = End + (Text[End + 1] == Pair ? 2 : 1);
      break;
    }
    // The marks take no cells but stay in the copied text, where they switch the width in
    // mid-line.
    if (Character == NARROW_MARK || Character == WIDE_MARK) {
      Glyph = Character == WIDE_MARK ? 2 : 1;
      End++;
      continue;
    }
    if (Cells + Glyph > Width) {
      // The cut goes back to the last blank, which is dropped. At width 5, "ab cdef" overflows at
      // 'e', so the line is "ab" and the next one begins at 'c'.
      if (LastBlank != (UINTN)-1) {
        End = LastBlank;
        Next = LastBlank + 1;
        // Marks behind the blank will be scanned again with the next line, so the glyph width
        // returns to what it was at the blank.
        Glyph = GlyphAtBlank;
      } else if (End == Start) {
        // Not even one glyph fits: it takes a line of its own, so that every
        // call moves on.
        End++;
        Next = End;
      } else {
        Next = End;
      }
      break;
    }
    if (Character == u' ') {
      LastBlank = End;
      GlyphAtBlank = Glyph;
    }
    Cells += Glyph;
    End++;
  }
  const UINTN Length = End - Start;
  // The two extra characters are the leading mark and the terminator, the latter supplied by the
  // cleared pool.
  CHAR16 *Piece = (CHAR16 *)AllocateClearedPool((Length + 2) * sizeof(CHAR16));
  // The position is left where it was. Callers can't tell this from the end of the text, so their
  // loops stop here.
  if (Piece == nullptr) {
    return 0;
  }
  Piece[0] = StartWidth == 2 ? (CHAR16)WIDE_MARK : (CHAR16)NARROW_MARK;
  CopyBytes(&Piece[1], &Text[Start], Length * sizeof(CHAR16));
  *Line = Piece;
  *Index = Next;
  *GlyphWidth = Glyph;
  // An empty line returns 2, which sets it apart from the 0 that ends a loop.
  return (UINT16)(Length + 2);
}

// Works in two passes: the first counts the lines and finds the longest, the second copies them
// into slots of that length. Line n starts at n times *LineWidth in the block, which is new pool
// handed to the caller. Empty text gives 0 and a null block.
UINTN SplitHelpText(const CHAR16 *Text, CHAR16 **Lines, UINT16 *LineWidth) {
  // The width is held at 1 or more, because a block width of 0 would wrap in the subtraction.
  const UINT16 Width = (UINT16)(gHelpBlockWidth > 1 ? gHelpBlockWidth - 1 : 1);
  UINTN Count = 0;
  UINT16 Longest = 0;
  {
    UINTN Index = 0;
    UINT16 Glyph = 1;
    CHAR16 *Piece;
    for (UINT16 Length; (Length = NextLineByWidth(Text, Width, &Glyph, &Index, &Piece)) != 0; Count++) {
      ReleasePool(Piece);
      // Length includes the mark and the terminator, so a slot of the longest length leaves its
      // text terminated.
      if (Length > Longest) {
        Longest = Length;
      }
    }
  }
  *LineWidth = Longest;
  *Lines = nullptr;
  if (Count == 0) {
    return 0;
  }
  CHAR16 *Block = (CHAR16 *)AllocateClearedPool(Count * Longest * sizeof(CHAR16));
  ASSERT(Block != nullptr);
  if (Block == nullptr) {
    return 0;
  }
  // The second pass starts from the same index and glyph width as the first, so the cuts fall in
  // the same places and fit the slots.
  UINTN Index = 0;
  UINT16 Glyph = 1;
  CHAR16 *Piece;
  for (UINTN Slot = 0; Slot < Count; Slot++) {
    const UINT16 Length = NextLineByWidth(Text, Width, &Glyph, &Index, &Piece);
    // Since the first pass found Count lines, an early end means that memory ran out. The
    // remaining slots are then empty strings.
    if (Length == 0) {
      break;
    }
    CopyBytes(&Block[Slot * Longest], Piece, Length * sizeof(CHAR16));
    ReleasePool(Piece);
  }
  *Lines = Block;
  return Count;
}

VOID AppendNarrowString(CHAR16 *Buffer, UINTN Size, const CHAR16 *Text) {
  const UINTN Capacity = Size / sizeof(CHAR16);
  // Size is in bytes and Capacity in characters. A buffer with no terminator gives Length equal to
  // Capacity, and the next test then leaves it alone.
  const UINTN Length = StrnLenS(Buffer, Capacity);
  if (Length + 2 > Capacity) {
    return;
  }
  Buffer[Length] = NARROW_MARK;
  Buffer[Length + 1] = 0;
  if (StrAppendS(Buffer, Capacity, Text) != RETURN_SUCCESS) {
    // If the text doesn't fit, the mark is taken off again, so the buffer reads as it did before
    // the call.
    Buffer[Length] = 0;
  }
}

EFI_STATUS FormatNumericValue(DISPLAY_STATEMENT *Statement, CHAR16 *Buffer) {
  const EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  const UINT8 Flags = OpCode->Length > OFFSET_OF(EFI_IFR_NUMERIC, Flags) ? ((const EFI_IFR_NUMERIC *)OpCode)->Flags : 0;
  // The size bits are a power of two in bytes: 0 gives 8 bits, 2 gives 4 bytes or 32 bits, and 3
  // gives 64 bits.
  const UINTN Bits = ((UINTN)1 << (Flags & EFI_IFR_NUMERIC_SIZE)) * 8;
  UINT64 Value = Statement->CurrentValue.Value.u64;
  // A 64-bit value is left out because shifting a 64-bit number by 64 is undefined. Narrower
  // values lose the bits above their size.
  if (Bits < 64) {
    Value &= ((UINT64)1 << Bits) - 1;
  }
  // Callers must supply 21 characters: the largest unsigned value has 20 digits, the lowest signed
  // one has 19 and a minus sign, and a terminator follows.
  constexpr UINTN kBytes = 21 * sizeof(CHAR16);
  switch (Flags & EFI_IFR_DISPLAY) {
    case EFI_IFR_DISPLAY_UINT_DEC:
      StrFormat(Buffer, kBytes, u"%lu", Value);
      return EFI_SUCCESS;
    case EFI_IFR_DISPLAY_UINT_HEX:
      StrFormat(Buffer, kBytes, u"%lx", Value);
      return EFI_SUCCESS;
    case EFI_IFR_DISPLAY_INT_DEC: {
      INT64 Signed = (INT64)Value;
      // The top bit of a narrower value is extended upwards: 0xFE in 8 bits becomes
      // 0xFFFFFFFFFFFFFFFE, which prints as -2.
      if (Bits < 64 && (Value & ((UINT64)1 << (Bits - 1))) != 0) {
        Signed = (INT64)(Value | ~(((UINT64)1 << Bits) - 1));
      }
      if (Signed < 0) {
        // The size of a negative number is computed unsigned, since negating the lowest INT64
        // would overflow.
        StrFormat(Buffer, kBytes, u"-%lu", (UINT64)0 - (UINT64)Signed);
      } else {
        StrFormat(Buffer, kBytes, u"%ld", Signed);
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

UINT64 DisplayValueToUint64(const DISPLAY_VALUE *Value) {
  switch (Value->Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return Value->Value.u8;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return Value->Value.u16;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return Value->Value.u32;
    case EFI_IFR_TYPE_TIME:
      // A time has three bytes, for hour, minute and second, so the fourth byte of the 32-bit read
      // is masked off.
      return Value->Value.u32 & 0xFFFFFF;
    default:
      return Value->Value.u64;
  }
}

EFI_STATUS CompareDisplayValues(const DISPLAY_VALUE *Value1, const DISPLAY_VALUE *Value2, INTN *Result,
                                EFI_HII_HANDLE Handle) {
  // *Result is set only together with EFI_SUCCESS, so callers check the status first. Handle is
  // used for string values alone, to look up both texts.
  if (Value1->Type == EFI_IFR_TYPE_STRING && Value2->Type == EFI_IFR_TYPE_STRING) {
    if (Value1->Value.string == 0 || Value2->Value.string == 0) {
      return EFI_INVALID_PARAMETER;
    }
    // Equal ids name the same string, so neither text has to be fetched.
    if (Value1->Value.string == Value2->Value.string) {
      *Result = 0;
      return EFI_SUCCESS;
    }
    PoolPointer<CHAR16> First(FetchHiiString(Handle, Value1->Value.string, nullptr));
    PoolPointer<CHAR16> Second(FetchHiiString(Handle, Value2->Value.string, nullptr));
    if (!First || !Second) {
      return EFI_NOT_FOUND;
    }
    *Result = StrCompare(First.Get(), Second.Get());
    return EFI_SUCCESS;
  }
  // Values compared as bytes.
  const auto Bytes = [](const DISPLAY_VALUE *Value, const UINT8 **Data) -> INTN {
    switch (Value->Type) {
      case EFI_IFR_TYPE_TIME:
        *Data = (const UINT8 *)&Value->Value;
        return sizeof(EFI_HII_TIME);
      case EFI_IFR_TYPE_DATE:
        *Data = (const UINT8 *)&Value->Value;
        return sizeof(EFI_HII_DATE);
      case EFI_IFR_TYPE_BUFFER:
        *Data = Value->Buffer;
        // A missing buffer counts as having no bytes, whatever BufferLen says.
        return Value->Buffer != nullptr ? Value->BufferLen : 0;
      case EFI_IFR_TYPE_REF:
        *Data = (const UINT8 *)&Value->Value;
        return sizeof(EFI_IFR_TYPE_VALUE);
      default:
        // -1 marks a type that is not compared as bytes, which a length of 0 could not do because
        // an empty buffer is valid.
        return -1;
    }
  };
  const UINT8 *Data1 = nullptr;
  const UINT8 *Data2 = nullptr;
  const INTN Length1 = Bytes(Value1, &Data1);
  const INTN Length2 = Bytes(Value2, &Data2);
  if (Length1 >= 0 && Length2 >= 0) {
    const INTN Common = Length1 < Length2 ? Length1 : Length2;
    INTN Difference = Common > 0 ? CompareBytes(Data1, Data2, (UINTN)Common) : 0;
    // When the shared bytes are equal, the shorter value comes first: {1, 2} sorts before {1, 2,
    // 0}.
    if (Difference == 0) {
      Difference = Length1 - Length2;
    }
    *Result = Difference > 0 ? 1 : (Difference < 0 ? -1 : 0);
    return EFI_SUCCESS;
  }
  // The numeric types and BOOLEAN have the lowest type numbers, so this turns away pairs such as a
  // string and a number, or a date and a number.
  if (Value1->Type > EFI_IFR_TYPE_BOOLEAN || Value2->Type > EFI_IFR_TYPE_BOOLEAN) {
    return EFI_UNSUPPORTED;
  }
  const INT64 Difference = (INT64)(DisplayValueToUint64(Value1) - DisplayValueToUint64(Value2));
  *Result = Difference > 0 ? 1 : (Difference < 0 ? -1 : 0);
  return EFI_SUCCESS;
}

DISPLAY_QUESTION_OPTION *FindOptionByValue(DISPLAY_STATEMENT *Statement, const DISPLAY_VALUE *Value) {
  for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsListEnd(&Statement->OptionList, Link);
       Link = GetNodeAfter(&Statement->OptionList, Link)) {
    DISPLAY_QUESTION_OPTION *Option = OPTION_FROM_LINK(Link);
    DISPLAY_VALUE OptionValue;
    OptionToDisplayValue(Option, &OptionValue);
    INTN Result = 1;
    // An option that can't be compared with the value is passed over like one that differs, and
    // the first match in list order wins.
    if (!EFI_ERROR(CompareDisplayValues(&OptionValue, Value, &Result, gCurrentForm->HiiHandle)) && Result == 0) {
      return Option;
    }
  }
  return nullptr;
}

VOID SetMenuAttribute(const MENU_OPTION_ENTRY *Line, BOOLEAN Highlight) {
  UINTN Attribute;
  // The order of the tests sets the precedence: the highlight overrides gray, and a grayed-out
  // subtitle looks gray.
  if (Highlight) {
    Attribute = SCREEN_ATTRIBUTE;
  } else if (Line->GrayedOut) {
    Attribute = GRAYED_ATTRIBUTE;
  } else if (OpCodeOf(Line) == EFI_IFR_SUBTITLE_OP) {
    Attribute = SUBTITLE_ATTRIBUTE;
  } else {
    Attribute = MENU_ATTRIBUTE;
  }
  gST->ConOut->SetAttribute(gST->ConOut, Attribute);
}

// With Selected set, this edits the question and leaves the result to gUserInput or the input
// routine. Otherwise it composes the value text, which the caller releases. *ValueText stays null
// on an error and for statements without a value, so callers check both the status and the
// pointer. SkipErrorValue suppresses the mismatch message and the correction, for callers that
// only measure.
EFI_STATUS ProcessQuestion(MENU_OPTION_ENTRY *Line, BOOLEAN Selected, CHAR16 **ValueText, BOOLEAN SkipErrorValue) {
  *ValueText = nullptr;
  DISPLAY_STATEMENT *Statement = Line->Statement;
  const UINT8 OpCode = OpCodeOf(Line);
  if (Selected) {
    switch (OpCode) {
      case EFI_IFR_ONE_OF_OP:
      case EFI_IFR_ORDERED_LIST_OP:
        return ShowSelectionPopUp(Line);
      case EFI_IFR_CHECKBOX_OP:
        gUserInput->InputValue.Type = Statement->CurrentValue.Type;
        // The toggled state goes into InputValue, while the statement keeps its current value.
        gUserInput->InputValue.Value.b = Statement->CurrentValue.Value.b ? FALSE : TRUE;
        return EFI_SUCCESS;
      case EFI_IFR_NUMERIC_OP:
      case EFI_IFR_DATE_OP:
      case EFI_IFR_TIME_OP:
        return ReadNumericInput(Line);
      case EFI_IFR_PASSWORD_OP:
        return ReadPasswordQuestion(Line);
      case EFI_IFR_STRING_OP:
        return ReadStringQuestion(Line);
      default:
        return EFI_SUCCESS;
    }
  }

  UINTN Size = ValueTextBytes();
  if (OpCode == EFI_IFR_ORDERED_LIST_OP) {
    const UINTN Containers = MaxContainers(Statement);
    // The options of an ordered list each take at least one line, so the buffer grows with the
    // number of containers.
    Size *= Containers > 0 ? Containers : 1;
  }
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      break;
    // Passwords, actions, references and the like have no value text, so they leave before
    // anything is allocated.
    default:
      return EFI_SUCCESS;
  }
  PoolPointer<CHAR16> Text((CHAR16 *)AllocateClearedPool(Size));
  if (!Text) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Buffer = Text.Get();
  switch (OpCode) {
    case EFI_IFR_ONE_OF_OP: {
      if (IsListEmpty(&Statement->OptionList)) {
        return EFI_SUCCESS;
      }
      DISPLAY_QUESTION_OPTION *Option = FindOptionByValue(Statement, &Statement->CurrentValue);
      if (Option == nullptr) {
        DISPLAY_QUESTION_OPTION *First = OPTION_FROM_LINK(GetFirstNode(&Statement->OptionList));
        // The first option becomes the correction. When errors are skipped, its text is merely
        // shown in place of the unknown value.
        if (!SkipErrorValue) {
          ShowMessageUntilEnter(RendererText(STR_VALUE_MISMATCH));
          gUserInput->InputValue.Type = First->OptionOpCode->Type;
          // The option's value as far as its opcode holds it: a short
          // opcode's missing bytes are zeros.
          DISPLAY_VALUE FirstValue;
          OptionToDisplayValue(First, &FirstValue);
          CopyValueByType(&gUserInput->InputValue.Value, &FirstValue.Value, First->OptionOpCode->Type);
          ReportCorrectedValue(Statement);
          return EFI_NOT_FOUND;
        }
        Option = First;
      }
      AppendOptionText(Buffer, Size, Option, Line->Handle);
      break;
    }
    case EFI_IFR_CHECKBOX_OP:
      StrFormat(Buffer, Size, u"[%c]", (UINTN)(Statement->CurrentValue.Value.u8 != 0 ? u'X' : u' '));
      break;
    case EFI_IFR_NUMERIC_OP: {
      CHAR16 Number[21];
      EFI_STATUS Status = FormatNumericValue(Statement, Number);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      StrFormat(Buffer, Size, u"[%s]", Number);
      break;
    }
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      DateTimePartText(Line, Buffer, Size);
      break;
    case EFI_IFR_STRING_OP: {
      const CHAR16 *Value = (const CHAR16 *)Statement->CurrentValue.Buffer;
      // BufferLen is in bytes. The limit matters because a string that fills its buffer may have
      // no terminator.
      const UINTN Length = Value != nullptr ? StrnLenS(Value, Statement->CurrentValue.BufferLen / sizeof(CHAR16)) : 0;
      if (Length == 0) {
        // The underscore gives an empty string something visible in the value column.
        StrCopyS(Buffer, Size / sizeof(CHAR16), u"_");
      } else {
        StrCopyNS(Buffer, Size / sizeof(CHAR16), Value, Length);
      }
      break;
    }
    case EFI_IFR_ORDERED_LIST_OP: {
      EFI_STATUS Status = OrderedListText(Line, Buffer, Size, SkipErrorValue);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      // An ordered list without options has no text to draw, so *ValueText stays null and the
      // cleared buffer is released on return.
      if (Buffer[0] == 0) {
        return EFI_SUCCESS;
      }
      break;
    }
  }
  *ValueText = Text.Release();
  return EFI_SUCCESS;
}

EFI_STATUS DrawMenuOption(MENU_OPTION_ENTRY *Line, UINTN PromptOffset, UINTN StartColumn, UINTN SkipRows,
                          UINTN LastRow, BOOLEAN Highlight, BOOLEAN ShiftValueColumn) {
  const UINT8 OpCode = OpCodeOf(Line);
  SetMenuAttribute(Line, FALSE);
  PoolPointer<CHAR16> Value;
  // The value is composed before anything is printed, because a mismatch brings up a message and
  // ends the drawing, leaving the line to be drawn again with the corrected value.
  EFI_STATUS Status = ProcessQuestion(Line, FALSE, Value.Out(), FALSE);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const BOOLEAN DateOrTime = IsDateOrTime(Line);
  UINTN ValueRows = 0;   // rows the value printed on
  UINTN TextLines = 0;   // lines of the value text
  if (Value) {
    CHAR16 *Text = Value.Get();
    if (DateOrTime) {
      while (*Text == u' ') {
        Text++;
        if (ShiftValueColumn) {
          // The shift is stored in the line, so ShiftValueColumn should be set only while
          // ValueColumn still has its unshifted value. A second shifted draw would move the part
          // again, by 7 more cells for a year.
          Line->ValueColumn++;
        }
      }
      if (DateTimePartSuppressed(Line)) {
        // A suppressed part is overwritten with blanks instead of being left out, so its cells are
        // still cleared and its neighbours stay in place.
        for (CHAR16 *Each = Text; *Each != 0; Each++) {
          *Each = u' ';
        }
      }
    }
    UINTN Index = 0;
    UINT16 Glyph = 1;
    CHAR16 *Piece;
    for (UINT16 Length; (Length = NextLineByWidth(Text, (UINT16)(gOptionWidth - 1), &Glyph, &Index, &Piece)) != 0;) {
      PoolPointer<CHAR16> Owned(Piece);
      if (Length <= 2 && !DateOrTime) {
        continue;  // an empty line takes no row
      }
      if (TextLines >= SkipRows) {
        // SkipRows counts lines scrolled off above the line's first visible row. With Row 10 and
        // SkipRows 2, the text line at index 3 lands on row 11.
        const UINTN Row = Line->Row + TextLines - SkipRows;
        if (Row <= LastRow) {
          UINTN Width = gOptionWidth;
          if (DateOrTime) {
            // The first two parts are only as wide as their text, so they don't blank the part to
            // their right. The third fills what is left of the column after the 7 cells before it.
            Width = Line->RowCount == 0 ? (UINTN)(Length - 2) : gOptionWidth - 7;
          }
          ShowMenuString(Line, Line->ValueColumn, Row, Piece, Width, Highlight);
          ValueRows++;
        }
      }
      TextLines++;
    }
    // RowCount only grows here. Dates and times keep their 0, 0 and 1, on which the shared row
    // depends.
    if (!DateOrTime && TextLines > Line->RowCount) {
      Line->RowCount = TextLines;
    }
  }

  // The prompt.
  UINT16 Adjust = 0;
  const UINTN PromptWidth = GetPromptWidth(Line, &Adjust);
  UINTN PromptRows = 0;
  if (Line->PromptText == nullptr || Line->PromptText[0] == 0) {
    // With no prompt text, the prompt column is blanked on the first row, which clears whatever
    // stood there.
    if (SkipRows == 0 && Line->Row <= LastRow) {
      PrintStringWithWidth(StartColumn, Line->Row, u"", PromptWidth + Adjust + PromptOffset);
    }
  } else {
    UINTN Index = 0;
    UINT16 Glyph = 1;
    CHAR16 *Piece;
    UINTN Count = 0;
    BOOLEAN FirstVisible = TRUE;
    for (UINT16 Length; (Length = NextLineByWidth(Line->PromptText, (UINT16)PromptWidth, &Glyph, &Index, &Piece)) != 0;
         Count++) {
      PoolPointer<CHAR16> Owned(Piece);
      // Lines scrolled off above are still cut one by one, because the position of the next line
      // is known only after the one before it.
      if (Count < SkipRows) {
        continue;
      }
      const UINTN Row = Line->Row + Count - SkipRows;
      if (Row > LastRow) {
        continue;
      }
      PrintStringWithWidth(StartColumn, Row, u"", PromptOffset);
      ShowMenuString(Line, Line->PromptColumn, Row, Piece, PromptWidth + Adjust, Highlight);
      // The triangle belongs to the first line of a reference's prompt and is dropped once that
      // line has scrolled off. The column test keeps the subtraction from wrapping.
      if (FirstVisible && OpCode == EFI_IFR_REF_OP && Line->PromptColumn > 1 && Count == 0) {
        PrintGlyphAt(Line->PromptColumn - 2, Row, GEOMETRICSHAPE_RIGHT_TRIANGLE);
      }
      FirstVisible = FALSE;
      PromptRows++;
    }
  }

  // The second text of a TEXT statement, in the value column.
  BOOLEAN HasSecond = FALSE;
  if (OpCode == EFI_IFR_TEXT_OP) {
    PoolPointer<CHAR16> Second(SecondText(Line));
    if (Second) {
      HasSecond = TRUE;
      UINTN Index = 0;
      UINT16 Glyph = 1;
      CHAR16 *Piece;
      UINTN Count = 0;
      // The second text wraps at the full option width, one cell more than value texts.
      // RecountOptionRows uses the same two widths, and they have to change together.
      for (UINT16 Length; (Length = NextLineByWidth(Second.Get(), (UINT16)gOptionWidth, &Glyph, &Index, &Piece)) != 0;
           Count++) {
        PoolPointer<CHAR16> Owned(Piece);
        if (Count >= SkipRows && Line->Row + Count - SkipRows <= LastRow) {
          ShowMenuString(Line, Line->ValueColumn, Line->Row + Count - SkipRows, Piece, gOptionWidth, Highlight);
          ValueRows++;
        }
      }
      if (Count > Line->RowCount) {
        Line->RowCount = Count;
      }
    }
  }

  // Rows where only the prompt or only the value printed are blanked in the
  // other column.
  BOOLEAN Balance;
  // The prompts of these statements may run across both columns, so blanking the value column
  // would erase part of them.
  switch (OpCode) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      Balance = FALSE;
      break;
    case EFI_IFR_TEXT_OP:
      Balance = HasSecond;
      break;
    default:
      Balance = TRUE;
      break;
  }
  // The first two parts of a date or time are left out because their row is shared, and blanking
  // it would wipe out their neighbours.
  if (Balance && PromptRows != ValueRows && (!DateOrTime || Line->RowCount != 0)) {
    SetMenuAttribute(Line, FALSE);
    // With 3 prompt rows, 1 value row and Row 10, rows 11 and 12 are blanked in the value column,
    // unless they lie below LastRow.
    for (UINTN Row = Line->Row + (PromptRows < ValueRows ? PromptRows : ValueRows);
         Row < Line->Row + (PromptRows > ValueRows ? PromptRows : ValueRows) && Row <= LastRow; Row++) {
      if (PromptRows > ValueRows) {
        PrintStringWithWidth(Line->ValueColumn, Row, u"", gOptionWidth);
      } else {
        PrintStringWithWidth(StartColumn, Row, u"", PromptOffset + PromptWidth + Adjust);
      }
    }
  }
  return EFI_SUCCESS;
}

BOOLEAN IsSelectableOption(MENU_OPTION_ENTRY *Line) {
  if (OpCodeOf(Line) == EFI_IFR_SUBTITLE_OP || Line->GrayedOut || Line->ReadOnly) {
    return FALSE;
  }
  // A prompt settles the question without composing the value, which could bring up the mismatch
  // message.
  if (Line->PromptText != nullptr && Line->PromptText[0] != 0) {
    return TRUE;
  }
  PoolPointer<CHAR16> Value;
  if (!EFI_ERROR(ProcessQuestion(Line, FALSE, Value.Out(), FALSE)) && Value && Value.Get()[0] != 0) {
    return TRUE;
  }
  PoolPointer<CHAR16> Second(SecondText(Line));
  return Second ? TRUE : FALSE;
}

VOID RecountOptionRows(MENU_OPTION_ENTRY *Line) {
  if (IsDateOrTime(Line)) {
    return;  // laid out by its third part, on one row
  }
  PoolPointer<CHAR16> Value;
  // Errors are skipped so that measuring a line never brings up the message or hands back a
  // correction.
  if (!EFI_ERROR(ProcessQuestion(Line, FALSE, Value.Out(), TRUE)) && Value) {
    const UINTN Rows = CountTextLines(Value.Get(), (UINT16)(gOptionWidth - 1));
    // The count is only raised, so the rows already reserved for a longer prompt are kept.
    if (Rows > Line->RowCount) {
      Line->RowCount = Rows;
    }
  }
  PoolPointer<CHAR16> Second(SecondText(Line));
  if (Second) {
    const UINTN Rows = CountTextLines(Second.Get(), (UINT16)gOptionWidth);
    if (Rows > Line->RowCount) {
      Line->RowCount = Rows;
    }
  }
}
