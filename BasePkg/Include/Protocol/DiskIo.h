// The disk I/O protocol: bytes of a block device at any offset, over its
// block I/O protocol.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_DISK_IO_PROTOCOL_GUID \
  { 0xCE345171, 0xBA0B, 0x11D2, { 0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

extern const EFI_GUID gEfiDiskIoProtocolGuid;

struct EFI_DISK_IO_PROTOCOL;
typedef EFI_DISK_IO_PROTOCOL EFI_DISK_IO;

#define EFI_DISK_IO_PROTOCOL_REVISION 0x00010000

// Reads BufferSize bytes from byte Offset of the medium.
typedef EFI_STATUS(EFIAPI *EFI_DISK_READ)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset,
                                          UINTN BufferSize, VOID *Buffer);

// Writes BufferSize bytes at byte Offset of the medium.
typedef EFI_STATUS(EFIAPI *EFI_DISK_WRITE)(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset,
                                           UINTN BufferSize, VOID *Buffer);

struct EFI_DISK_IO_PROTOCOL {
  UINT64         Revision;
  EFI_DISK_READ  ReadDisk;
  EFI_DISK_WRITE WriteDisk;
};
