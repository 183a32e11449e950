// I/O port, memory-mapped register and PCI configuration access. The single
// accesses assert natural alignment; a refused access touches nothing, reads
// give all ones and writes give back their value.
#pragma once

#include <Base.h>

// Port I/O; Port must be a 16-bit port number, aligned to the width.
EFIAPI UINT8  ReadPort8(UINTN Port);
EFIAPI UINT16 ReadPort16(UINTN Port);
EFIAPI UINT32 ReadPort32(UINTN Port);
// Each returns Value.
EFIAPI UINT8  WritePort8(UINTN Port, UINT8 Value);
EFIAPI UINT16 WritePort16(UINTN Port, UINT16 Value);
EFIAPI UINT32 WritePort32(UINTN Port, UINT32 Value);

// Count items of 1, 2 or 4 bytes from the one port into Buffer, and from
// Buffer to the one port (repeated string I/O).
EFIAPI VOID ReadPortFifo8(UINTN Port, UINTN Count, VOID *Buffer);
EFIAPI VOID ReadPortFifo16(UINTN Port, UINTN Count, VOID *Buffer);
EFIAPI VOID ReadPortFifo32(UINTN Port, UINTN Count, VOID *Buffer);
EFIAPI VOID WritePortFifo8(UINTN Port, UINTN Count, const VOID *Buffer);
EFIAPI VOID WritePortFifo16(UINTN Port, UINTN Count, const VOID *Buffer);
EFIAPI VOID WritePortFifo32(UINTN Port, UINTN Count, const VOID *Buffer);

// Memory-mapped registers; Address must be aligned to the width.
EFIAPI UINT8  ReadMmio8(UINTN Address);
EFIAPI UINT16 ReadMmio16(UINTN Address);
EFIAPI UINT32 ReadMmio32(UINTN Address);
EFIAPI UINT64 ReadMmio64(UINTN Address);
// Each returns Value.
EFIAPI UINT8  WriteMmio8(UINTN Address, UINT8 Value);
EFIAPI UINT16 WriteMmio16(UINTN Address, UINT16 Value);
EFIAPI UINT32 WriteMmio32(UINTN Address, UINT32 Value);
EFIAPI UINT64 WriteMmio64(UINTN Address, UINT64 Value);

// A PCI configuration address: register in bits 0-11, function in 12-14,
// device in 15-19, bus in 20-27. The same value is the register's offset in
// a PCI Express configuration window.
#define PCI_CONFIG_ADDRESS(Bus, Device, Function, Register)                             \
  ((((UINTN)(Bus) & 0xFF) << 20) | (((UINTN)(Device) & 0x1F) << 15) |                  \
   (((UINTN)(Function) & 0x07) << 12) | ((UINTN)(Register) & 0xFFF))

// PCI configuration access through ports 0xCF8/0xCFC. Each access runs with
// interrupts disabled and puts back the address port's previous value, so an
// access that it interrupted is not disturbed (one processor only). Only
// registers 0x00-0xFF can be reached this way, aligned to the width; any
// other address is refused.
EFIAPI UINT8  ReadPciConfig8(UINTN Address);
EFIAPI UINT16 ReadPciConfig16(UINTN Address);
EFIAPI UINT32 ReadPciConfig32(UINTN Address);
// Each returns the value written.
EFIAPI UINT8  WritePciConfig8(UINTN Address, UINT8 Value);
EFIAPI UINT16 WritePciConfig16(UINTN Address, UINT16 Value);
EFIAPI UINT32 WritePciConfig32(UINTN Address, UINT32 Value);
// Reads the byte, ORs OrValue in and writes it back in one access; returns
// the new byte.
EFIAPI UINT8  OrPciConfig8(UINTN Address, UINT8 OrValue);
