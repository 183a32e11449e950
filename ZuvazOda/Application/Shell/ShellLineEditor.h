// The Shell's line editor: the Read member of the console standard-input
// file. It edits one line on the screen (insert and overwrite, cursor keys,
// history with Up, Down and F7, file-name completion with TAB, scroll-back
// with Page Up and Page Down) and returns it as UCS-2 text.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleFileSystem.h>
#include <Uefi/UefiHii.h>

// The id of the history list's pause "%NPress ENTER to continue:%E" in the
// Shell's string package (a fixed id, like the Shell's numbered messages).
inline constexpr EFI_STRING_ID kShellStringEnterContinue = 21;

// The most lines CommandHistory keeps.
inline constexpr UINTN kShellHistoryLimit = 32;

// Reads one line into Buffer (*BufferSize bytes; at least 4, else
// EFI_BUFFER_TOO_SMALL with *BufferSize = 4). On Enter or F7 success, the
// line NUL-terminated and *BufferSize = its length in bytes (F7: the first
// character NUL). A key-read error empties the line, sets *BufferSize to 0
// and is returned; a console that keeps reporting no key although its key
// event is signalled has reached the end of its input: EFI_END_OF_FILE.
EFI_STATUS EFIAPI ShellLineEditor(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

// Frees every line of CommandHistory.
VOID ShellFreeCommandHistory();
