// The screen elements both editors share: the title bar on the first row,
// the status bar on the last, the input bar that takes the last row over
// while an editor asks a question, and the dispatch of function and control
// keys to the editor's commands. One editor runs at a time, so each element
// is one instance; the editor sets them up at its start and releases them
// at its end.
#pragma once

#include "UefiShellDebug1CommandsLib.h"

#include <Protocol/SimplePointer.h>

// An editor command: runs on a key and returns its status.
typedef EFI_STATUS (*EDITOR_COMMAND)();

// One function-key row; the table ends with a row whose handler is NULL.
// The names are carried for the help, never drawn.
struct EDITOR_MENU_BINDING {
  UINT16 NameId;
  UINT16 KeyId;
  EDITOR_COMMAND Handler;
};

// The kinds the title bar knows.
enum : UINT32 {
  EditorKindNone = 0,
  EditorKindAscii = 1,
  EditorKindUcs2 = 2,
  EditorKindDisk = 3,
  EditorKindMemory = 4,
  EditorKindFile = 5,
};

// The control keys by character code, Ctrl-A (1) to Ctrl-Z (26).
constexpr UINTN kControlKeyCount = 27;

//
// Title bar.
//
// Sets the title text (a copy); EFI_OUT_OF_RESOURCES when it cannot be made.
EFI_STATUS InitEditorHeader(CONST CHAR16 *Title);
// Draws row 1: the title, the file name in a field of 20 columns, the kind
// and its flags, and "Modified".
EFI_STATUS RefreshEditorHeader(CONST CHAR16 *FileName, UINT32 Kind, BOOLEAN ReadOnly, BOOLEAN Modified,
                               UINTN LastColumn, UINTN LastRow, UINTN Offset, UINTN Size);
VOID ReleaseEditorHeader();

//
// Status bar.
//
struct EDITOR_STATUS_LINE {
  CHAR16 *Text;
  BOOLEAN NeedRefresh;  // redraw it at the next refresh
  BOOLEAN TextChanged;  // the text was replaced since the last drawing
};
extern EDITOR_STATUS_LINE gEditorStatus;

// The status bar with an empty text; the failure of making it.
EFI_STATUS InitStatusLine();
// Replaces the text with a copy of Text.
EFI_STATUS SetStatusText(CONST CHAR16 *Text);
// The text shown now ("" when there is none).
CONST CHAR16 *StatusText();
// Draws the last row: the position (none for (UINTN)-1), the text and the
// insert mode. A text that was already shown once is cleared first, so a
// message lasts until the next key.
EFI_STATUS RefreshStatusLine(UINTN LastRow, UINTN LastColumn, UINTN Row, UINTN Column, BOOLEAN InsertMode);
VOID ReleaseStatusLine();

//
// Input bar.
//
VOID InitPrompt();
EFI_STATUS SetPromptText(CONST CHAR16 *Text);
EFI_STATUS SetAnswerLength(UINTN Length);
// Shows the prompt and reads the answer: EFI_SUCCESS, or EFI_NOT_READY for
// ESC (the answer then empty). A prompt that holds "Yes/No" takes one key.
EFI_STATUS AskOnPromptLine(UINTN LastRow, UINTN LastColumn);
// The last answer, always terminated.
CONST CHAR16 *PromptAnswer();
VOID ReleasePrompt();

// Asks Prompt with an answer of at most Length characters: the prompt's
// status (EFI_NOT_READY for ESC), or the failure of setting it up.
EFI_STATUS AskQuestion(CONST CHAR16 *Prompt, UINTN Length, UINTN LastRow, UINTN LastColumn);

// The answers of a Yes/No/Cancel question.
enum class EditorAnswer { Yes, No, All, Cancel };
// Asks Prompt until the first letter of the answer is one of Letters (any
// case; "YNC", "YN" or "YNAC"); ESC is Cancel. *Answer is set on success.
EFI_STATUS AskChoice(CONST CHAR16 *Prompt, CONST CHAR16 *Letters, UINTN LastRow, UINTN LastColumn,
                     EditorAnswer *Answer);

//
// Key dispatch.
//
// Copies the function-key rows (up to the row without handler) and takes
// the control-key table (kControlKeyCount entries) as it is.
EFI_STATUS InstallCommandKeys(CONST EDITOR_MENU_BINDING *Rows, CONST EDITOR_COMMAND *ControlKeys);
VOID ReleaseCommandKeys();
// Runs the row of F1 + n for the key, or shows "Unknown Command".
EFI_STATUS DispatchFunctionKey(CONST EFI_INPUT_KEY *Key);
// Runs the control key's command: EFI_SUCCESS when one ran (whatever it
// returned), EFI_NOT_FOUND when the key has none.
EFI_STATUS DispatchControlKey(CONST EFI_INPUT_KEY *Key);

// The file-name prompt of the save commands: "File to Save: [Name]", cut to
// its first 46 characters and "...]" when longer than 49 (new pool).
CHAR16 *SaveFilePrompt(CONST CHAR16 *Name);

// A copy of at most Limit characters of Text with every percent sign
// preceded by a caret, so that it prints as itself (new pool, or NULL).
CHAR16 *EscapePercent(CONST CHAR16 *Text, UINTN Limit);

// Case-insensitive equality of two names.
BOOLEAN SameNameNoCase(CONST CHAR16 *First, CONST CHAR16 *Second);

// Prints help rows 1 to Count (string ids) and waits for Ctrl-W.
VOID ShowEditorHelp(CONST EFI_STRING_ID *Rows, UINTN Count);

// The console's mode and attribute as an editor found them, and its size.
struct EditorConsole {
  INT32 Mode;
  UINTN Attribute;
  UINTN Columns;
  UINTN Rows;
};
// Reads the console as an editor finds it (80 by 25 when the mode's size
// cannot be read).
EditorConsole SaveEditorConsole();
// Puts the console's mode and attribute back as Saved holds them and clears
// the screen.
VOID RestoreEditorConsole(const EditorConsole &Saved);

// The pointer of the console input, else of the first handle that has one;
// NULL when there is none.
EFI_SIMPLE_POINTER_PROTOCOL *FindEditorPointer();
// Scales pointer motion into a cell step: the accumulator keeps the rest.
INT32 PointerStep(INT32 *Accumulator, INT32 Motion, UINTN Cells, UINT64 Resolution);
