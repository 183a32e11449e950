// The ACPI system description table protocol (of the PI specification):
// the installed tables read one by one, with their keys. Only GetAcpiTable
// is given a type here; the AML members keep their places.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_ACPI_SDT_PROTOCOL_GUID \
  { 0xEB97088E, 0xCFDF, 0x49C6, { 0xBE, 0x4B, 0xD9, 0x06, 0xA5, 0xB2, 0x0E, 0x86 } }

inline constexpr EFI_GUID gEfiAcpiSdtProtocolGuid = EFI_ACPI_SDT_PROTOCOL_GUID;

typedef UINT32 EFI_ACPI_TABLE_VERSION;

// The common header of an ACPI description table.
#pragma pack(push, 1)
typedef struct {
  UINT32 Signature;
  UINT32 Length;
  UINT8  Revision;
  UINT8  Checksum;
  UINT8  OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
} EFI_ACPI_SDT_HEADER;
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_SDT_HEADER) == 36, "ACPI table header");

// The Index-th installed table (from 0): its header in the firmware's
// copy, the ACPI versions it is in and its key; EFI_NOT_FOUND past the last.
typedef EFI_STATUS(EFIAPI *EFI_ACPI_GET_ACPI_TABLE2)(UINTN Index, EFI_ACPI_SDT_HEADER **Table,
                                                     EFI_ACPI_TABLE_VERSION *Version, UINTN *TableKey);

typedef struct {
  EFI_ACPI_TABLE_VERSION   AcpiVersion;
  EFI_ACPI_GET_ACPI_TABLE2 GetAcpiTable;
  VOID                    *RegisterNotify;
  VOID                    *Open;
  VOID                    *OpenSdt;
  VOID                    *Close;
  VOID                    *GetChild;
  VOID                    *GetOption;
  VOID                    *SetOption;
  VOID                    *FindPath;
} EFI_ACPI_SDT_PROTOCOL;
