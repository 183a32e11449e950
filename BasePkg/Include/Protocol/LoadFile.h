// The load file protocol: a device (a network boot agent, for example) that
// delivers a file for a device path itself, without a file system.
#pragma once

#include <Protocol/DevicePath.h>
#include <Uefi/UefiBaseType.h>

#define EFI_LOAD_FILE_PROTOCOL_GUID \
  { 0x56EC3091, 0x954C, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

inline constexpr EFI_GUID gEfiLoadFileProtocolGuid = EFI_LOAD_FILE_PROTOCOL_GUID;

struct EFI_LOAD_FILE_PROTOCOL;

// Loads the file FilePath names into Buffer (*BufferSize bytes). With no
// buffer or one too small: EFI_BUFFER_TOO_SMALL and the size needed.
// BootPolicy TRUE asks for a boot file; EFI_WARN_FILE_SYSTEM says the
// buffer holds a disk image rather than a file.
typedef EFI_STATUS(EFIAPI *EFI_LOAD_FILE)(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                          BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  EFI_LOAD_FILE LoadFile;
};
