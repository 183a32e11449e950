// Debug messages and assertion reports on the debug console port. Nothing is
// buffered between messages and no firmware service is used, so the output
// works from the first instruction of every phase.
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>

namespace {

constexpr UINT16 kDebugPort = 0x402;
constexpr UINTN kMessageSize = 256;

// Writes the bytes of Text before its terminator to the port, one by one.
VOID WriteToPort(const CHAR8 *Text) {
  for (; *Text != 0; Text++) {
    MachineIoWrite(kDebugPort, 1, (UINT8)*Text);
  }
}

// Appends Text to a message, keeping room for the terminator.
UINTN Append(CHAR8 (&Message)[kMessageSize], UINTN Length, const CHAR8 *Text) {
  for (; *Text != 0 && Length < kMessageSize - 1; Text++) {
    Message[Length++] = *Text;
  }
  Message[Length] = 0;
  return Length;
}

UINTN AppendDecimal(CHAR8 (&Message)[kMessageSize], UINTN Length, UINT64 Value) {
  CHAR8 Digits[21];
  UINTN Index = sizeof(Digits) - 1;
  Digits[Index] = 0;
  do {
    Digits[--Index] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  return Append(Message, Length, &Digits[Index]);
}

}  // namespace

EFIAPI VOID DebugMessage(UINTN Level, const CHAR8 *Format, ...) {
  if ((Level & DEBUG_PRINT_MASK) == 0 || Format == nullptr) {
    return;
  }
  CHAR8 Message[kMessageSize];
  Append(Message, 0, Format);
  WriteToPort(Message);
}

EFIAPI VOID ReportAssertFailure(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Message[kMessageSize];
  UINTN Length = Append(Message, 0, "ASSERT ");
  Length = Append(Message, Length, FileName != nullptr ? FileName : "");
  Length = Append(Message, Length, "(");
  Length = AppendDecimal(Message, Length, LineNumber);
  Length = Append(Message, Length, "): ");
  Length = Append(Message, Length, Description != nullptr ? Description : "");
  Append(Message, Length, "\n");
  WriteToPort(Message);
  DebugAfterAssert();
}

EFIAPI VOID SpinForever() {
  volatile UINTN Continue = 0;
  MachineWaitForDebugger(&Continue);
}

EFIAPI BOOLEAN IsAssertEnabled() { return TRUE; }
EFIAPI BOOLEAN IsDebugMessageEnabled() { return TRUE; }
EFIAPI BOOLEAN IsDebugCodeEnabled() { return TRUE; }
