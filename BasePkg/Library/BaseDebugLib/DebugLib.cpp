// Debug messages and assertion reports on the debug console port. Nothing is
// buffered between messages and no firmware service is used, so the output
// works from the first instruction of every phase.
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>
#include <Library/PrintLib.h>

namespace {

constexpr UINT16 kDebugPort = 0x402;
// A message longer than this less one is cut by the formatter.
constexpr UINTN kMessageSize = 256;

// Writes the Length bytes of Text to the port in one string write.
VOID WriteToPort(const CHAR8 *Text, UINTN Length) { MachineIoWriteFifo(kDebugPort, 1, Length, Text); }

}  // namespace

EFIAPI VOID DebugMessage(UINTN Level, const CHAR8 *Format, ...) {
  if ((Level & DEBUG_PRINT_MASK) == 0) {
    return;
  }
  CHAR8 Message[kMessageSize];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatCore(Message, sizeof(Message), 0, Format, Marker);
  VA_END(Marker);
  Message[Length] = 0;
  WriteToPort(Message, Length);
}

EFIAPI VOID ReportAssertFailure(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Message[kMessageSize];
  // The formatter turns the report's line feed into "\r\n", as in every
  // other message on the port.
  UINTN Length = FormatCoreArgs(Message, sizeof(Message), "ASSERT %a(%Lu): %a\n", FileName, (UINT64)LineNumber,
                                Description);
  Message[Length] = 0;
  WriteToPort(Message, Length);
  DebugAfterAssert();
}

EFIAPI VOID SpinForever() {
  volatile UINTN Continue = 0;
  MachineWaitForDebugger(&Continue);
}

EFIAPI BOOLEAN IsAssertEnabled() { return TRUE; }
EFIAPI BOOLEAN IsDebugMessageEnabled() { return TRUE; }
EFIAPI BOOLEAN IsDebugCodeEnabled() { return TRUE; }
