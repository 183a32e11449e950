// Console output that goes to a file and console input that comes from a
// file: the substitutes that redirection swaps into the system table.
#include "ConsoleWrappers.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Stands in for the console with records whose first member is a UEFI text protocol and whose
// remaining fields hold the file behind it. Output strings are written to the file as raw
// characters, while keys are read from it until a byte count taken at creation runs out. A create
// function fills in a record and installs it on a new handle, and the matching remove function
// must later uninstall and free it. The caller keeps ownership of the file. This flag is shared by
// all input records and sets how much each key takes off the count.
BOOLEAN InputIsAscii;

namespace {

// The cast holds because TextOut is the first member, so both have the same address; keep it
// first. InRecord relies on TextIn in the same way.
SHELL_TEXT_OUT_ON_FILE *OutRecord(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return (SHELL_TEXT_OUT_ON_FILE *)This; }
SHELL_TEXT_IN_ON_FILE *InRecord(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) { return (SHELL_TEXT_IN_ON_FILE *)This; }

//
// Output to a file.
//
EFI_STATUS EFIAPI OutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI OutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  if (This == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The terminating null is left out, so successive strings join up in the file: "Hi" writes 4
  // bytes.
  UINTN Size = StrLen(String) * sizeof(CHAR16);
  return WriteFile(OutRecord(This)->FileHandle, &Size, String);
}

EFI_STATUS EFIAPI OutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *) { return EFI_SUCCESS; }

// The real screen's modes, so that commands still learn its size.
EFI_STATUS EFIAPI OutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = OutRecord(This)->ConsoleTextOut;
  if (Console == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return Console->QueryMode(Console, ModeNumber, Columns, Rows);
}

// A mode change is refused, while the screen calls below report success and do nothing, so colours
// and cursor moves leave no trace in the file.
EFI_STATUS EFIAPI OutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI OutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI OutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI OutSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI OutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

//
// Input from a file.
//
EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI InReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_TEXT_IN_ON_FILE *Record = InRecord(This);
  // The end of the input looks like a keyboard with no key pressed.
  if (Record->RemainingBytes == 0) {
    return EFI_NOT_READY;
  }
  UINT64 CharSize = InputIsAscii ? 1 : 2;
  // Stops at zero instead of wrapping when a partial character is left: with two-byte characters,
  // 5 goes to 3, 1, then 0. The count drops before the read, so a failed read uses it up too.
  Record->RemainingBytes = Record->RemainingBytes > CharSize ? Record->RemainingBytes - CharSize : 0;
  Key->ScanCode = 0;
  Key->UnicodeChar = 0;
  UINTN Size = sizeof(CHAR16);
  EFI_STATUS Status = ReadFile(Record->FileHandle, &Size, &Key->UnicodeChar);
  if (!EFI_ERROR (Status) && Size == 0) {
    // The file ended before its size said: no key, and no more of them.
    Record->RemainingBytes = 0;
    return EFI_NOT_READY;
  }
  return Status;
}

// A key is always there to be read, so a wait never blocks.
VOID EFIAPI SignalSelf(EFI_EVENT Event, VOID *) { gBS->SignalEvent(Event); }

}  // namespace

SHELL_TEXT_OUT_ON_FILE *ShellTextOutToFile(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation,
                                           EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConsoleTextOut) {
  if (FileHandle == nullptr || HandleLocation == nullptr) {
    return nullptr;
  }
  PoolPointer<SHELL_TEXT_OUT_ON_FILE> Record(
      (SHELL_TEXT_OUT_ON_FILE *)AllocateClearedPool(sizeof(SHELL_TEXT_OUT_ON_FILE)));
  PoolPointer<EFI_SIMPLE_TEXT_OUTPUT_MODE> Mode(
      (EFI_SIMPLE_TEXT_OUTPUT_MODE *)AllocateClearedPool(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE)));
  if (!Record || !Mode) {
    return nullptr;
  }
  // A snapshot: later changes to the console's mode do not show here. Without a console the mode
  // stays all zero.
  if (ConsoleTextOut != nullptr && ConsoleTextOut->Mode != nullptr) {
    *Mode.Get() = *ConsoleTextOut->Mode;
  }
  Record.Get()->TextOut = {OutReset,        OutOutputString,      OutTestString,   OutQueryMode, OutSetMode,
                           OutSetAttribute, OutClearScreen,       OutSetCursorPosition, OutEnableCursor,
                           Mode.Get()};
  Record.Get()->FileHandle = FileHandle;
  Record.Get()->ConsoleTextOut = ConsoleTextOut;
  // A null handle makes the firmware create a new one for the protocol.
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid),
                                                    EFI_NATIVE_INTERFACE, &Record.Get()->TextOut);
  if (EFI_ERROR (Status)) {
    return nullptr;
  }
  Record.Get()->ProtocolHandle = Handle;
  *HandleLocation = Handle;
  // From here the installed protocol points into both blocks, so they must outlive this call;
  // ShellTextOutRemove frees them.
  Mode.Release();
  return Record.Release();
}

EFI_STATUS ShellTextOutRemove(SHELL_TEXT_OUT_ON_FILE *TextOut) {
  if (TextOut == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gBS->UninstallProtocolInterface(
      TextOut->ProtocolHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextOutProtocolGuid), &TextOut->TextOut);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The mode goes first, since its pointer is stored in the record.
  ReleasePool(TextOut->TextOut.Mode);
  ReleasePool(TextOut);
  return EFI_SUCCESS;
}

SHELL_TEXT_IN_ON_FILE *ShellTextInFromFile(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *HandleLocation) {
  if (FileHandle == nullptr || HandleLocation == nullptr) {
    return nullptr;
  }
  PoolPointer<SHELL_TEXT_IN_ON_FILE> Record(
      (SHELL_TEXT_IN_ON_FILE *)AllocateClearedPool(sizeof(SHELL_TEXT_IN_ON_FILE)));
  if (!Record) {
    return nullptr;
  }
  UINT64 Size = 0;
  UINT64 Position = 0;
  // Counts from the current position: size 100 at position 40 leaves 60 bytes. If either query
  // fails, or the position is at or past the end, the count stays 0 and no key is delivered.
  if (!EFI_ERROR (GetFileSize(FileHandle, &Size)) && !EFI_ERROR (GetFilePosition(FileHandle, &Position)) &&
      Position < Size) {
    Record.Get()->RemainingBytes = Size - Position;
  }
  Record.Get()->FileHandle = FileHandle;
  Record.Get()->TextIn.Reset = InReset;
  Record.Get()->TextIn.ReadKeyStroke = InReadKeyStroke;
  // For this event type the notify function runs when someone waits on or checks the event, and
  // SignalSelf then signals it. Waits therefore also return at the end of the file, where the read
  // gives EFI_NOT_READY.
  EFI_STATUS Status =
      gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalSelf, nullptr, &Record.Get()->TextIn.WaitForKey);
  if (EFI_ERROR (Status)) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  Status = gBS->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gEfiSimpleTextInProtocolGuid),
                                         EFI_NATIVE_INTERFACE, &Record.Get()->TextIn);
  if (EFI_ERROR (Status)) {
    // The event is separate from the record's memory, so it has to be closed by hand on this path.
    gBS->CloseEvent(Record.Get()->TextIn.WaitForKey);
    return nullptr;
  }
  Record.Get()->ProtocolHandle = Handle;
  *HandleLocation = Handle;
  return Record.Release();
}

EFI_STATUS ShellTextInRemove(SHELL_TEXT_IN_ON_FILE *TextIn) {
  if (TextIn == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = gBS->UninstallProtocolInterface(
      TextIn->ProtocolHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextInProtocolGuid), &TextIn->TextIn);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Closed only after the uninstall succeeded, so a record that stays installed keeps a working
  // event. A failure here does not stop the record from being freed.
  EFI_STATUS CloseStatus = gBS->CloseEvent(TextIn->TextIn.WaitForKey);
  ReleasePool(TextIn);
  return EFI_ERROR (CloseStatus) ? CloseStatus : Status;
}
