// The pop-up list of a one-of question (choose an option) and of an ordered
// list (move options up and down), in the middle of the menu area.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Scrivel.h"

namespace {

// Runs a modal list box over the options of one question and puts the result in
// gUserInput->InputValue. The order of the statement's linked option list is the order on screen,
// so for an ordered list the options are first sorted to match the value array, then swapped in
// place as the user moves them. ESC puts that order back from the value array, which stays
// unchanged throughout; ENTER builds a new array from the list. A result equal to the current
// value is reported like ESC, with EFI_DEVICE_ERROR.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out() { return gST->ConOut; }

// The option at a place in the option list, or NULL.
DISPLAY_QUESTION_OPTION *OptionAt(DISPLAY_STATEMENT *Statement, UINTN Index) {
  // Walks from the head for each lookup, so an index stays right after options have been swapped.
  // An index past the end gives null.
  for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsListEnd(&Statement->OptionList, Link);
       Link = GetNodeAfter(&Statement->OptionList, Link)) {
    if (Index-- == 0) {
      return OPTION_FROM_LINK(Link);
    }
  }
  return nullptr;
}

// The number of elements that may be read or written: the lesser of what the buffer holds and
// MaxContainers. A 10-byte buffer of 16-bit elements has room for 5, so a MaxContainers of 8 still
// gives 5. An opcode too short for the field, a null buffer or an unsupported type gives 0.
UINTN OrderedCapacity(const DISPLAY_STATEMENT *Statement, UINT8 Type) {
  const UINTN Size = OrderedListItemSize(Type);
  const EFI_IFR_OP_HEADER *OpCode = Statement->OpCode;
  const UINTN Max = OpCode->Length > OFFSET_OF(EFI_IFR_ORDERED_LIST, MaxContainers)
                        ? ((const EFI_IFR_ORDERED_LIST *)OpCode)->MaxContainers
                        : 0;
  if (Size == 0 || Statement->CurrentValue.Buffer == nullptr) {
    return 0;
  }
  const UINTN Room = Statement->CurrentValue.BufferLen / Size;
  return Room < Max ? Room : Max;
}

DISPLAY_QUESTION_OPTION *OptionForElement(DISPLAY_STATEMENT *Statement, UINT8 Type, UINT64 Number) {
  DISPLAY_VALUE Value = {};
  Value.Type = Type;
  Value.Value.u64 = Number;
  return FindOptionByValue(Statement, &Value);
}

// Puts the options back in the order of the question's value array.
EFI_STATUS RestoreOptionOrder(DISPLAY_STATEMENT *Statement, UINT8 Type) {
  const UINTN Capacity = OrderedCapacity(Statement, Type);
  // Moving each element's option to the tail in turn rebuilds the order: for the array 3, 1, 2 and
  // the list 1, 3, 2, the list ends as 3, 1, 2. A zero element ends the array.
  for (UINTN Index = 0; Index < Capacity; Index++) {
    const UINT64 Number = GetOrderedListItem(Statement->CurrentValue.Buffer, Type, Index);
    if (Number == 0) {
      break;
    }
    DISPLAY_QUESTION_OPTION *Option = OptionForElement(Statement, Type, Number);
    if (Option == nullptr) {
      return EFI_NOT_FOUND;
    }
    RemoveListEntry(&Option->Link);
    InsertListTail(&Statement->OptionList, &Option->Link);
  }
  return EFI_SUCCESS;
}

}  // namespace

UINTN OrderedListItemSize(UINT8 Type) {
  switch (Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
      return 1;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return 2;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return 4;
    case EFI_IFR_TYPE_NUM_SIZE_64:
      return 8;
    default:
      return 0;
  }
}

// Index is not checked, so callers stay below OrderedCapacity. Value starts at 0 and the element
// fills its low bytes, so smaller types come out zero-extended. An unsupported type reads as 0,
// which callers take as the end of the array.
UINT64 GetOrderedListItem(const UINT8 *Array, UINT8 Type, UINTN Index) {
  ASSERT(Array != nullptr);
  const UINTN Size = OrderedListItemSize(Type);
  UINT64 Value = 0;
  if (Array != nullptr && Size != 0) {
    CopyBytes(&Value, Array + Index * Size, Size);
  }
  return Value;
}

// Stores only the low bytes that the type holds: 0x1234 written as an 8-bit element becomes 0x34.
VOID SetOrderedListItem(UINT8 *Array, UINT8 Type, UINTN Index, UINT64 Value) {
  ASSERT(Array != nullptr);
  const UINTN Size = OrderedListItemSize(Type);
  if (Array != nullptr && Size != 0) {
    CopyBytes(Array + Index * Size, &Value, Size);
  }
}

VOID CopyValueByType(VOID *Destination, const VOID *Source, UINT8 Type) {
  UINTN Size = OrderedListItemSize(Type);
  // A boolean is one byte here, though OrderedListItemSize gives 0 for it. Other types without a
  // size raise the assertion and copy nothing.
  if (Type == EFI_IFR_TYPE_BOOLEAN) {
    Size = 1;
  }
  ASSERT(Size != 0);
  CopyBytes(Destination, Source, Size);
}

// EFI_SUCCESS means that InputValue holds a new value; EFI_DEVICE_ERROR also covers ESC and an
// unchanged choice, so it need not mean a failure.
EFI_STATUS ShowSelectionPopUp(MENU_OPTION_ENTRY *Line) {
  DISPLAY_STATEMENT *Statement = Line->Statement;
  const BOOLEAN Ordered = Statement->OpCode->OpCode == EFI_IFR_ORDERED_LIST_OP;
  // The elements of the value array are read with the type of the first option; an empty list
  // falls back to 8 bits.
  const UINT8 Type = IsListEmpty(&Statement->OptionList)
                         ? EFI_IFR_TYPE_NUM_SIZE_8
                         : OPTION_FROM_LINK(GetFirstNode(&Statement->OptionList))->OptionOpCode->Type;
  UINTN Highlight = 0;
  UINTN Count = CountOptions(Statement);
  if (Ordered) {
    // The options in the order of the value: each element's option to the
    // head, from the last element to the first.
    const UINTN Capacity = OrderedCapacity(Statement, Type);
    UINTN Elements = 0;
    while (Elements < Capacity && GetOrderedListItem(Statement->CurrentValue.Buffer, Type, Elements) != 0) {
      Elements++;
    }
    // Going backwards leaves the first element at the head: for 3, 1, 2 the heads are 2, then 1,
    // then 3. Options that the array does not name follow after them.
    for (UINTN Index = Elements; Index-- > 0;) {
      DISPLAY_QUESTION_OPTION *Option =
          OptionForElement(Statement, Type, GetOrderedListItem(Statement->CurrentValue.Buffer, Type, Index));
      if (Option == nullptr) {
        break;
      }
      RemoveListEntry(&Option->Link);
      InsertListHead(&Statement->OptionList, &Option->Link);
    }
  } else {
    UINTN Index = 0;
    for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList); !IsListEnd(&Statement->OptionList, Link);
         Link = GetNodeAfter(&Statement->OptionList, Link), Index++) {
      DISPLAY_VALUE Value;
      OptionToDisplayValue(OPTION_FROM_LINK(Link), &Value);
      // Starts nonzero so that only a comparison that succeeded can count as a match. Without a
      // match the first option is highlighted.
      INTN Result = 1;
      if (!EFI_ERROR(CompareDisplayValues(&Value, &Statement->CurrentValue, &Result, Line->Handle)) && Result == 0) {
        Highlight = Index;
        break;
      }
    }
  }

  // The geometry.
  const UINTN AreaWidth = gMenuArea.RightColumn - gMenuArea.LeftColumn;
  UINTN Longest = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    PoolPointer<CHAR16> Text(GetLibraryString(OptionAt(Statement, Index)->OptionOpCode->Option, Line->Handle));
    // Turns the width into a length without the terminator: 22 gives 10.
    const UINTN Length = GetStringWidth(Text.Get()) / 2 - 1;
    if (Length > Longest) {
      Longest = Length;
    }
  }
  // The frame adds two columns to PopUpWidth. With an area of 80 and a longest text of 20, the
  // width is 25, Start lies 26 columns into the area and End 27 further. A longest text of 78 is
  // limited to 78, and the frame then fills the area exactly.
  const UINTN PopUpWidth = Longest + 7 <= AreaWidth ? Longest + 5 : AreaWidth - 2;
  const UINTN Start = gMenuArea.LeftColumn + (AreaWidth - 2 - PopUpWidth) / 2;
  const UINTN End = Start + PopUpWidth + 2;
  UINTN Top = gMenuArea.TopRow;
  UINTN Bottom = gMenuArea.BottomRow - 1;
  const UINTN Visible = Bottom - Top - 1;
  // A list that fits is centred and gets one row per option; a longer one takes the full height
  // and scrolls. With rows 4 to 20 there are 15 visible rows, so 5 options put Top at 9 and Bottom
  // at 15.
  if (Count <= Visible) {
    Top = gMenuArea.TopRow + (Visible - Count) / 2;
    Bottom = Top + Count + 1;
  }
  const UINTN Shown = Bottom - Top - 1;
  // Scrolls just far enough to show the highlight on the last row: option 17 with 15 rows shown
  // starts the list at 3.
  UINTN TopIndex = Highlight + 1 > Shown ? Highlight + 1 - Shown : 0;
  // Restored on each way out, since drawing changes the console's colours.
  const INT32 SavedAttribute = Out()->Mode->Attribute;

  for (;;) {
    // Draw.
    ClearRows(Start, End, Top, Bottom, POPUP_ATTRIBUTE);
    PrintGlyphAt(Start, Top, BOXDRAW_DOWN_RIGHT);
    for (UINTN Column = Start + 1; Column < End - 1; Column++) {
      // The loop only counts columns; the glyphs follow the cursor from the corner just drawn.
      PrintGlyphAt((UINTN)-1, Top, BOXDRAW_HORIZONTAL);
    }
    PrintGlyphAt(End - 1, Top, BOXDRAW_DOWN_LEFT);
    // The triangles replace part of the border and show that more options lie above or below.
    if (TopIndex > 0) {
      PrintGlyphAt((Start + End) / 2, Top, GEOMETRICSHAPE_UP_TRIANGLE);
    }
    for (UINTN Row = Top + 1; Row < Bottom; Row++) {
      PrintGlyphAt(Start, Row, BOXDRAW_VERTICAL);
      PrintGlyphAt(Start + PopUpWidth + 1, Row, BOXDRAW_VERTICAL);
    }
    for (UINTN Slot = 0; Slot < Shown && TopIndex + Slot < Count; Slot++) {
      const UINTN Index = TopIndex + Slot;
      PoolPointer<CHAR16> Text(GetLibraryString(OptionAt(Statement, Index)->OptionOpCode->Option, Line->Handle));
      CHAR16 *Shown16 = Text.Get();
      PoolPointer<CHAR16> Cut;
      // Leaves room for the border. At a PopUpWidth of 38, a text longer than 37 keeps 33
      // characters and gets three dots, 36 in all. The test against 5 keeps the subtraction from
      // reaching zero or wrapping.
      if (StrLen(Shown16) > PopUpWidth - 1 && PopUpWidth > 5) {
        Cut.Reset((CHAR16 *)AllocateClearedPool((PopUpWidth + 1) * sizeof(CHAR16)));
        if (Cut) {
          StrCopyNS(Cut.Get(), PopUpWidth + 1, Shown16, PopUpWidth - 5);
          StrAppendS(Cut.Get(), PopUpWidth + 1, u"...");
          Shown16 = Cut.Get();
        }
      }
      Out()->SetAttribute(Out(), Index == Highlight ? POPUP_HIGHLIGHT_ATTRIBUTE : POPUP_ATTRIBUTE);
      PrintStringAt(Start + 2, Top + 1 + Slot, Shown16);
    }
    Out()->SetAttribute(Out(), POPUP_ATTRIBUTE);
    PrintGlyphAt(Start, Bottom, BOXDRAW_UP_RIGHT);
    for (UINTN Column = Start + 1; Column < End - 1; Column++) {
      PrintGlyphAt((UINTN)-1, Bottom, BOXDRAW_HORIZONTAL);
    }
    PrintGlyphAt(End - 1, Bottom, BOXDRAW_UP_LEFT);
    if (TopIndex + Shown < Count) {
      PrintGlyphAt((Start + End) / 2, Bottom, GEOMETRICSHAPE_DOWN_TRIANGLE);
    }

    // A key.
    EFI_INPUT_KEY Key = {0, 0};
    // An adjustment left by the display loop acts as one arrow key and is cleared, so it is used
    // once. Pending plus and minus are left alone.
    if (gPendingAdjust == PENDING_UP || gPendingAdjust == PENDING_DOWN) {
      Key.ScanCode = gPendingAdjust == PENDING_UP ? SCAN_UP : SCAN_DOWN;
      gPendingAdjust = PENDING_NONE;
    } else {
      WaitKeyPress(&Key);
    }
    if (Key.UnicodeChar == u'+' || Key.UnicodeChar == u'-') {
      if (!Ordered) {
        continue;
      }
      const BOOLEAN Up = Key.UnicodeChar == u'+';
      if ((Up && Highlight == 0) || (!Up && Highlight + 1 >= Count)) {
        continue;
      }
      DISPLAY_QUESTION_OPTION *This = OptionAt(Statement, Highlight);
      DISPLAY_QUESTION_OPTION *Other = OptionAt(Statement, Up ? Highlight - 1 : Highlight + 1);
      SwapListNodes(&This->Link, &Other->Link);
      // After the swap the key becomes an arrow, so the code below moves the highlight along with
      // the option and scrolls if needed.
      Key.ScanCode = Up ? SCAN_UP : SCAN_DOWN;
      Key.UnicodeChar = 0;
    }
    if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_UP) {
      if (Highlight > 0) {
        // Tested before the highlight moves: the list scrolls only when the highlight is already
        // on the top row shown.
        if (Highlight == TopIndex && TopIndex > 0) {
          TopIndex--;
        }
        Highlight--;
      }
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_DOWN) {
      if (Highlight + 1 < Count) {
        // With 5 rows shown from option 0, moving down from option 4 makes option 1 the top and
        // highlights option 5.
        if (Highlight == TopIndex + Shown - 1) {
          TopIndex++;
        }
        Highlight++;
      }
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_ESC) {
      Out()->SetAttribute(Out(), (UINTN)SavedAttribute);
      // The swaps were made in the statement's own list, so leaving without saving has to undo
      // them.
      if (Ordered && EFI_ERROR(RestoreOptionOrder(Statement, Type))) {
        return EFI_NOT_FOUND;
      }
      return EFI_DEVICE_ERROR;
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
  }

  // Confirm.
  DISPLAY_VALUE &Input = gUserInput->InputValue;
  if (Ordered) {
    const UINTN Length = Statement->CurrentValue.BufferLen;
    // As long as the whole value buffer and cleared, so that unused elements stay 0, the end mark,
    // and the comparison below can cover the full length. An empty value still allocates one byte.
    UINT8 *Array = (UINT8 *)AllocateClearedPool(Length > 0 ? Length : 1);
    ASSERT(Array != nullptr);
    if (Array == nullptr) {
      Out()->SetAttribute(Out(), (UINTN)SavedAttribute);
      return EFI_OUT_OF_RESOURCES;
    }
    const UINTN Capacity = OrderedCapacity(Statement, Type);
    UINTN Index = 0;
    for (LIST_LINK *Link = GetFirstNode(&Statement->OptionList);
         !IsListEnd(&Statement->OptionList, Link) && Index < Capacity;
         Link = GetNodeAfter(&Statement->OptionList, Link), Index++) {
      DISPLAY_VALUE Value;
      OptionToDisplayValue(OPTION_FROM_LINK(Link), &Value);
      SetOrderedListItem(Array, Type, Index, DisplayValueToUint64(&Value));
    }
    Out()->SetAttribute(Out(), (UINTN)SavedAttribute);
    // The same order as before is no change, so the new array is freed here.
    if (Statement->CurrentValue.Buffer != nullptr && CompareBytes(Array, Statement->CurrentValue.Buffer, Length) == 0) {
      ReleasePool(Array);
      return EFI_DEVICE_ERROR;
    }
    Input.Type = Statement->CurrentValue.Type;
    // The array passes to gUserInput and is not freed here.
    Input.Buffer = Array;
    Input.BufferLen = (UINT16)Length;
    return EFI_SUCCESS;
  }
  Out()->SetAttribute(Out(), (UINTN)SavedAttribute);
  DISPLAY_QUESTION_OPTION *Chosen = OptionAt(Statement, Highlight);
  // An empty option list leads here, since OptionAt then finds nothing at index 0.
  if (!ASSERT_HOLDS(Chosen != nullptr)) {
    return EFI_DEVICE_ERROR;
  }
  DISPLAY_VALUE Value;
  OptionToDisplayValue(Chosen, &Value);
  INTN Result = 1;
  if (!EFI_ERROR(CompareDisplayValues(&Value, &Statement->CurrentValue, &Result, Line->Handle)) && Result == 0) {
    return EFI_DEVICE_ERROR;
  }
  Input.Type = Chosen->OptionOpCode->Type;
  const UINTN Size = OptionValueSize(Chosen);
  // An option's value can be longer than 8 bytes, so the copy is limited to the size of the widest
  // number.
  CopyBytes(&Input.Value, &Chosen->OptionOpCode->Value, Size < 8 ? Size : 8);
  return EFI_SUCCESS;
}
