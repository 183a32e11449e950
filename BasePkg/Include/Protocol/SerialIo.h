// The serial I/O protocol: a serial port's line settings, control bits and
// byte stream.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_SERIAL_IO_PROTOCOL_GUID \
  { 0xBB25CF6F, 0xF1D4, 0x11D2, { 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD } }

extern const EFI_GUID gEfiSerialIoProtocolGuid;

struct EFI_SERIAL_IO_PROTOCOL;
typedef EFI_SERIAL_IO_PROTOCOL SERIAL_IO_INTERFACE;

#define EFI_SERIAL_IO_PROTOCOL_REVISION    0x00010000
#define EFI_SERIAL_IO_PROTOCOL_REVISION1p1 0x00010001

typedef enum : UINT32 {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity
} EFI_PARITY_TYPE;

typedef enum : UINT32 {
  DefaultStopBits,
  OneStopBit,
  OneFiveStopBits,
  TwoStopBits
} EFI_STOP_BITS_TYPE;

//
// Control bits: the first group is read-only, the second read-write.
//
#define EFI_SERIAL_CLEAR_TO_SEND                0x00000010
#define EFI_SERIAL_DATA_SET_READY               0x00000020
#define EFI_SERIAL_RING_INDICATE                0x00000040
#define EFI_SERIAL_CARRIER_DETECT               0x00000080
#define EFI_SERIAL_INPUT_BUFFER_EMPTY           0x00000100
#define EFI_SERIAL_OUTPUT_BUFFER_EMPTY          0x00000200
#define EFI_SERIAL_REQUEST_TO_SEND              0x00000002
#define EFI_SERIAL_DATA_TERMINAL_READY          0x00000001
#define EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE     0x00001000
#define EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE     0x00002000
#define EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE 0x00004000

typedef struct {
  UINT32 ControlMask;
  UINT32 Timeout;  // microseconds per character
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;    // EFI_PARITY_TYPE
  UINT32 StopBits;  // EFI_STOP_BITS_TYPE
} SERIAL_IO_MODE;

// Resets the port.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_RESET)(EFI_SERIAL_IO_PROTOCOL *This);

// Sets the line; 0 (or the default enumerators) keep the device's defaults.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_ATTRIBUTES)(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                                      UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                                      EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                                      EFI_STOP_BITS_TYPE StopBits);

// Sets the writable control bits.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_SET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);

// Reads the control bits.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_GET_CONTROL_BITS)(EFI_SERIAL_IO_PROTOCOL *This, UINT32 *Control);

// Writes *BufferSize bytes; *BufferSize says how many were.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_WRITE)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

// Reads up to *BufferSize bytes; EFI_TIMEOUT when fewer came in time.
typedef EFI_STATUS(EFIAPI *EFI_SERIAL_READ)(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32                      Revision;
  EFI_SERIAL_RESET            Reset;
  EFI_SERIAL_SET_ATTRIBUTES   SetAttributes;
  EFI_SERIAL_SET_CONTROL_BITS SetControl;
  EFI_SERIAL_GET_CONTROL_BITS GetControl;
  EFI_SERIAL_WRITE            Write;
  EFI_SERIAL_READ             Read;
  SERIAL_IO_MODE              *Mode;
  const EFI_GUID              *DeviceTypeGuid;  // revision 1.1
};

static_assert(sizeof(SERIAL_IO_MODE) == 32, "serial I/O mode layout");
