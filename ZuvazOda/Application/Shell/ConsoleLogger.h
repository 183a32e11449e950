// The console logger: the text output that stands in for the system
// table's ConOut while the Shell runs. It forwards to the real console,
// keeps what was shown in a scroll-back history of several screens, and
// implements page break, the Ctrl-S halt and "-noconsoleout".
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextOut.h>
#include <Uefi/UefiHii.h>

// The id of the page-break prompt "%NPress ENTER to continue or 'Q' break:%E"
// in the Shell's string package (a fixed id, like the Shell's numbered
// messages).
inline constexpr EFI_STRING_ID kShellStringQuitContinue = 20;

// "coPD"
inline constexpr UINTN kConsoleLoggerSignature = SIGNATURE_32('c', 'o', 'P', 'D');

struct CONSOLE_LOGGER_STATE {
  UINTN Signature;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LoggerConOut;  // the instance installed
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *OldConOut;    // the real console
  EFI_HANDLE OldConOutHandle;
  UINTN ScreenCount;       // screens of history
  CHAR16 *TextBuffer;      // rows of ColumnsPerScreen + 2 characters
  UINTN BufferSize;        // bytes
  UINTN OriginalStartRow;  // history row at the top of the live screen
  UINTN CurrentStartRow;   // history row at the top of the screen now
  UINTN RowsPerScreen;
  UINTN ColumnsPerScreen;
  INT32 *AttribBuffer;     // rows of ColumnsPerScreen attributes
  UINTN AttribSize;        // bytes
  // The logger's idea of the console; CursorRow is a history row.
  EFI_SIMPLE_TEXT_OUTPUT_MODE HistoryMode;
  BOOLEAN OutputEnabled;   // FALSE after 'Q' at a page-break prompt
  BOOLEAN BuffersDue;      // the history's rows are to be taken when first needed
  UINTN PageRowCount;      // rows written since the last page-break prompt
};

// Installs the logger over the system table's ConOut (and on the Shell's
// image handle) and records it in ShellInfoObject.ConsoleInfo.
// EFI_OUT_OF_RESOURCES, or the status of the history set-up or of the
// installation; nothing is left behind on failure.
EFI_STATUS ConsoleLoggerAttach();

// Puts the real console back and frees the logger; ConsoleInfo = NULL.
EFI_STATUS ConsoleLoggerDetach();

// Scrolls the screen through the history: half a screen toward the live
// screen (TowardLive) or toward the past. Success also when there is
// nowhere to go.
EFI_STATUS ConsoleLoggerScroll(BOOLEAN TowardLive, CONSOLE_LOGGER_STATE *Info);

// Shows the live screen again after scrolling back.
VOID ConsoleLoggerLeaveHistory(CONSOLE_LOGGER_STATE *Info);

// Redraws the screen from the history, starting at CurrentStartRow.
EFI_STATUS ConsoleLoggerPage(CONSOLE_LOGGER_STATE *Info);

// Rebuilds an empty history for the real console's current mode; its rows
// are taken when first needed. QueryMode's error, or EFI_UNSUPPORTED for a
// mode without rows or columns; the buffers are then NULL.
EFI_STATUS ConsoleLoggerClearBuffers(CONSOLE_LOGGER_STATE *Info);

// Writes Text to the real console and, when that worked, keeps it.
EFI_STATUS ConsoleLoggerForward(const CHAR16 *Text, CONSOLE_LOGGER_STATE *Info);

// Records Text in the history as the console would show it. Always success.
EFI_STATUS ConsoleLoggerKeepText(const CHAR16 *Text, CONSOLE_LOGGER_STATE *Info);

