// I/O port access, single and repeated.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MachineLib.h>

// Checks a port number and then forwards the access to the machine layer with its width in bytes.
// Single accesses require a naturally aligned port up to 0xFFFF; refused reads give all ones, and
// refused writes are dropped but still return Value. Repeated transfers share one check,
// FifoAllowed, and do nothing when it fails.
EFIAPI UINT8 ReadPort8(UINTN Port) {
  // The range is tested on the full UINTN because the cast below would turn 0x10510 into port
  // 0x510.
  if (!ASSERT_HOLDS (Port <= 0xFFFF)) {
    return 0xFF;
  }
  return (UINT8)MachineIoRead((UINT16)Port, 1);
}

EFIAPI UINT16 ReadPort16(UINTN Port) {
  // Evaluation stops at the first failed condition, so a port that is both odd and too large
  // yields one report, about alignment.
  if (!ASSERT_HOLDS ((Port & 1) == 0) || !ASSERT_HOLDS (Port <= 0xFFFF)) {
    return 0xFFFF;
  }
  return (UINT16)MachineIoRead((UINT16)Port, 2);
}

EFIAPI UINT32 ReadPort32(UINTN Port) {
  if (!ASSERT_HOLDS ((Port & 3) == 0) || !ASSERT_HOLDS (Port <= 0xFFFF)) {
    return 0xFFFFFFFF;
  }
  return MachineIoRead((UINT16)Port, 4);
}

EFIAPI UINT8 WritePort8(UINTN Port, UINT8 Value) {
  if (ASSERT_HOLDS (Port <= 0xFFFF)) {
    MachineIoWrite((UINT16)Port, 1, Value);
  }
  return Value;
}

EFIAPI UINT16 WritePort16(UINTN Port, UINT16 Value) {
  if (ASSERT_HOLDS ((Port & 1) == 0) && ASSERT_HOLDS (Port <= 0xFFFF)) {
    MachineIoWrite((UINT16)Port, 2, Value);
  }
  return Value;
}

EFIAPI UINT32 WritePort32(UINTN Port, UINT32 Value) {
  if (ASSERT_HOLDS ((Port & 3) == 0) && ASSERT_HOLDS (Port <= 0xFFFF)) {
    MachineIoWrite((UINT16)Port, 4, Value);
  }
  return Value;
}

namespace {

// A repeated transfer is refused when the port is no port or there are items
// and no buffer.
BOOLEAN FifoAllowed(UINTN Port, UINTN Count, const VOID *Buffer) {
  // Count is tested first, so an empty transfer may pass a null buffer without a report.
  return ASSERT_HOLDS (Port <= 0xFFFF) && (Count == 0 || ASSERT_HOLDS (Buffer != ((void *) 0)));
}

}  // namespace

EFIAPI VOID ReadPortFifo8(UINTN Port, UINTN Count, VOID *Buffer) {
  if (FifoAllowed(Port, Count, Buffer)) {
    MachineIoReadFifo((UINT16)Port, 1, Count, Buffer);
  }
}

// Count is in items, not bytes: Buffer must have room for 2 * Count bytes.
EFIAPI VOID ReadPortFifo16(UINTN Port, UINTN Count, VOID *Buffer) {
  if (FifoAllowed(Port, Count, Buffer)) {
    MachineIoReadFifo((UINT16)Port, 2, Count, Buffer);
  }
}

EFIAPI VOID ReadPortFifo32(UINTN Port, UINTN Count, VOID *Buffer) {
  if (FifoAllowed(Port, Count, Buffer)) {
    MachineIoReadFifo((UINT16)Port, 4, Count, Buffer);
  }
}

EFIAPI VOID WritePortFifo8(UINTN Port, UINTN Count, const VOID *Buffer) {
  if (FifoAllowed(Port, Count, Buffer)) {
    MachineIoWriteFifo((UINT16)Port, 1, Count, Buffer);
  }
}

EFIAPI VOID WritePortFifo16(UINTN Port, UINTN Count, const VOID *Buffer) {
  if (FifoAllowed(Port, Count, Buffer)) {
    MachineIoWriteFifo((UINT16)Port, 2, Count, Buffer);
  }
}

EFIAPI VOID WritePortFifo32(UINTN Port, UINTN Count, const VOID *Buffer) {
  if (FifoAllowed(Port, Count, Buffer)) {
    MachineIoWriteFifo((UINT16)Port, 4, Count, Buffer);
  }
}
