// The configuration-table GUIDs of the SMBIOS tables: the 32-bit entry
// point ("_SM_", below 4 GiB) and the 64-bit one ("_SM3_").
#pragma once

#include <Uefi.h>

#define SMBIOS_TABLE_GUID {0xEB9D2D31, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}
#define SMBIOS3_TABLE_GUID {0xF2FD1544, 0x9794, 0x4A2C, {0x99, 0x2E, 0xE5, 0xBB, 0xCF, 0x20, 0xE3, 0x94}}

extern const EFI_GUID gEfiSmbiosTableGuid;
extern const EFI_GUID gEfiSmbios3TableGuid;
