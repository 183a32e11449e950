// Scrivel's shared state and routines: the menu lines of the form being
// shown, the remembered highlight, the layout widths, and the routines of the
// display loop, the menu lines, the editors and the pop-ups.
#pragma once

#include <Uefi.h>
#include <Library/CustomizedDisplayLib.h>
#include <Protocol/FormRenderer.h>

#include "ScrivelStrings.h"

#define MENU_OPTION_SIGNATURE SIGNATURE_32('u', 'i', 'm', 'm')

// One line of the menu; a date or time question has three, one per part.
typedef struct {
  UINT64             Signature;
  LIST_LINK          Link;  // in gMenuOption
  EFI_HII_HANDLE     Handle;
  DISPLAY_STATEMENT *Statement;
  UINT16             EntryNumber;
  UINTN              Row;  // 0 until laid out
  UINTN              PromptColumn;
  UINTN              ValueColumn;
  CHAR16            *PromptText;  // owned
  UINTN              RowCount;
  UINTN              Sequence;  // date 0 month, 1 day, 2 year; time 0 hour, 1 minute, 2 second
  BOOLEAN            GrayedOut;
  BOOLEAN            ReadOnly;
  BOOLEAN            IsQuestion;
  BOOLEAN            Nested;
} MENU_OPTION_ENTRY;

#define MENU_OPTION_FROM_LINK(Node) CR(Node, MENU_OPTION_ENTRY, Link, MENU_OPTION_SIGNATURE)
#define STATEMENT_FROM_LINK(Node)   CR(Node, DISPLAY_STATEMENT, DisplayLink, DISPLAY_STATEMENT_SIGNATURE)
#define OPTION_FROM_LINK(Node)      CR(Node, DISPLAY_QUESTION_OPTION, Link, DISPLAY_QUESTION_OPTION_SIGNATURE)

// The highlighted and top lines, remembered across calls so that a redraw of
// the same form keeps its place.
typedef struct {
  EFI_HII_HANDLE  HiiHandle;
  UINT16          FormId;
  EFI_QUESTION_ID HLTQuestionId;
  UINT8          *HLTOpCode;
  UINTN           HLTIndex;
  UINTN           HLTSequence;
  EFI_QUESTION_ID TOSQuestionId;
  UINT8          *TOSOpCode;
  UINTN           TOSIndex;
  UINT16          SkipValue;
} HIGHLIGHT_MENU_STATE;

// The last form rendered.
typedef struct {
  EFI_HII_HANDLE HiiHandle;
  EFI_GUID       FormSetGuid;
  UINT16         FormId;
} LAST_FORM_INFO;

// A pending adjustment from the display loop: up or down for a pop-up,
// '+' or '-' for a number, date or time.
#define PENDING_NONE  0
#define PENDING_UP    1
#define PENDING_DOWN  2
#define PENDING_PLUS  3
#define PENDING_MINUS 4

//
// Module state.
//
extern EFI_HII_HANDLE gHiiHandle;
extern HIGHLIGHT_MENU_STATE gHighligthMenuInfo;
extern LAST_FORM_INFO gLastForm;
extern BOOLEAN gRepaintAll;
extern BOOLEAN gRefreshPending;
extern UINTN gPendingAdjust;
extern LIST_LINK gMenuOption;
extern FORM_DISPLAY_DATA *gCurrentForm;
extern USER_INPUT_RECORD *gUserInput;
extern UINTN gPromptWidth;
extern UINTN gOptionWidth;
extern UINTN gHelpBlockWidth;
extern UINTN gModalIndent;

// The renderer strings read at entry (the others are read where used).
const CHAR16 *RendererText(EFI_STRING_ID Id);
// A renderer string read now, as new pool ("!" when missing).
CHAR16 *GetRendererString(EFI_STRING_ID Id);

// The one-button dialog: an empty line, Message, "Press ENTER to continue"
// and an empty line, until ENTER.
VOID ShowMessageUntilEnter(const CHAR16 *Message);

//
// The display loop.
//
EFI_STATUS DisplayForm(VOID);
VOID ReleaseHighlightState(VOID);

//
// Menu lines and value texts.
//
EFI_STATUS AddMenuOption(DISPLAY_STATEMENT *Statement, UINT16 *EntryNumber, BOOLEAN Nested);
VOID FreeMenuOptions(VOID);
EFI_STATUS DrawMenuOption(MENU_OPTION_ENTRY *Line, UINTN PromptOffset, UINTN StartColumn, UINTN SkipRows,
                          UINTN LastRow, BOOLEAN Highlight, BOOLEAN ShiftValueColumn);
EFI_STATUS ProcessQuestion(MENU_OPTION_ENTRY *Line, BOOLEAN Selected, CHAR16 **ValueText, BOOLEAN SkipErrorValue);
BOOLEAN IsSelectableOption(MENU_OPTION_ENTRY *Line);
VOID RecountOptionRows(MENU_OPTION_ENTRY *Line);
UINTN GetPromptWidth(const MENU_OPTION_ENTRY *Line, UINT16 *Adjust);
UINT16 NextLineByWidth(const CHAR16 *Text, UINT16 Width, UINT16 *GlyphWidth, UINTN *Index, CHAR16 **Line);
UINTN SplitHelpText(const CHAR16 *Text, CHAR16 **Lines, UINT16 *LineWidth);
VOID AppendNarrowString(CHAR16 *Buffer, UINTN Size, const CHAR16 *Text);
EFI_STATUS FormatNumericValue(DISPLAY_STATEMENT *Statement, CHAR16 *Buffer);
UINT64 DisplayValueToUint64(const DISPLAY_VALUE *Value);
EFI_STATUS CompareDisplayValues(const DISPLAY_VALUE *Value1, const DISPLAY_VALUE *Value2, INTN *Result,
                                EFI_HII_HANDLE Handle);
DISPLAY_QUESTION_OPTION *FindOptionByValue(DISPLAY_STATEMENT *Statement, const DISPLAY_VALUE *Value);
VOID SetMenuAttribute(const MENU_OPTION_ENTRY *Line, BOOLEAN Highlight);
// The value of an option as a display value.
VOID OptionToDisplayValue(const DISPLAY_QUESTION_OPTION *Option, DISPLAY_VALUE *Value);
// The bytes of an option's value (length - 6, at most 22).
UINTN OptionValueSize(const DISPLAY_QUESTION_OPTION *Option);
BOOLEAN IsDateOrTime(const MENU_OPTION_ENTRY *Line);
UINTN CountOptions(const DISPLAY_STATEMENT *Statement);

//
// Editors.
//
EFI_STATUS ReadTextInput(MENU_OPTION_ENTRY *Line, const CHAR16 *Prompt, CHAR16 *Text);
EFI_STATUS ReadNumericInput(MENU_OPTION_ENTRY *Line);
EFI_STATUS ReadPasswordQuestion(MENU_OPTION_ENTRY *Line);
EFI_STATUS ReadStringQuestion(MENU_OPTION_ENTRY *Line);

//
// Pop-ups.
//
EFI_STATUS ShowSelectionPopUp(MENU_OPTION_ENTRY *Line);
UINT64 GetOrderedListItem(const UINT8 *Array, UINT8 Type, UINTN Index);
VOID SetOrderedListItem(UINT8 *Array, UINT8 Type, UINTN Index, UINT64 Value);
VOID CopyValueByType(VOID *Destination, const VOID *Source, UINT8 Type);
// Bytes of an ordered-list element of Type (1, 2, 4 or 8; 0 for others).
UINTN OrderedListItemSize(UINT8 Type);
