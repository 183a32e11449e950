// The SMBIOS protocol of the PI specification: the structures of the
// platform's SMBIOS table, walked one by one and, where the producer allows
// it, added, changed and removed.
#pragma once

#include <Uefi.h>

#define EFI_SMBIOS_PROTOCOL_GUID \
  { 0x03583FF6, 0xCB36, 0x4940, { 0x94, 0x7E, 0xB9, 0xB3, 0x9F, 0x4A, 0xFA, 0xF7 } }

extern const EFI_GUID gEfiSmbiosProtocolGuid;

typedef UINT16 EFI_SMBIOS_HANDLE;
typedef UINT8 EFI_SMBIOS_TYPE;
typedef UINTN EFI_SMBIOS_STRING_NUMBER;

// A handle that names no structure: GetNext starts from it, Add assigns one.
#define SMBIOS_HANDLE_PI_RESERVED 0xFFFE

#pragma pack(push, 1)
typedef struct {
  EFI_SMBIOS_TYPE Type;
  UINT8 Length;
  EFI_SMBIOS_HANDLE Handle;
} EFI_SMBIOS_TABLE_HEADER;
#pragma pack(pop)

struct EFI_SMBIOS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_ADD)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_HANDLE ProducerHandle,
                                           EFI_SMBIOS_HANDLE *SmbiosHandle, EFI_SMBIOS_TABLE_HEADER *Record);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_UPDATE_STRING)(CONST EFI_SMBIOS_PROTOCOL *This,
                                                     EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                     EFI_SMBIOS_STRING_NUMBER *StringNumber, CHAR8 *String);
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_REMOVE)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE SmbiosHandle);
// The structure after *SmbiosHandle (the first after
// SMBIOS_HANDLE_PI_RESERVED), of *Type when Type is given; EFI_NOT_FOUND
// (and *SmbiosHandle SMBIOS_HANDLE_PI_RESERVED) after the last.
typedef EFI_STATUS(EFIAPI *EFI_SMBIOS_GET_NEXT)(CONST EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                                EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                                EFI_HANDLE *ProducerHandle);

struct EFI_SMBIOS_PROTOCOL {
  EFI_SMBIOS_ADD Add;
  EFI_SMBIOS_UPDATE_STRING UpdateString;
  EFI_SMBIOS_REMOVE Remove;
  EFI_SMBIOS_GET_NEXT GetNext;
  UINT8 MajorVersion;
  UINT8 MinorVersion;
};
