// Time-based authenticated variables: the header in front of their data,
// the attribute bits, and the platform's Secure Boot switch variables.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Guid/WinCertificate.h>

// "SecureBootEnable": 1 when Secure Boot should be in force after a reset.
#define SECURE_BOOT_SWITCH_GUID \
  { 0xF0A30BC7, 0xAF08, 0x4556, { 0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44 } }
// "CustomMode": 1 while a physically present user may change the keys
// without signed payloads.
#define CUSTOM_MODE_SWITCH_GUID \
  { 0xC076EC0C, 0x7028, 0x4399, { 0xA0, 0x72, 0x71, 0xEE, 0x5C, 0x44, 0x8B, 0x9F } }

#pragma pack(push, 1)
typedef struct {
  EFI_TIME TimeStamp;
  WIN_CERTIFICATE_UEFI_GUID AuthInfo;
} EFI_VARIABLE_AUTHENTICATION_2;
#pragma pack(pop)

// The header with no certificate data.
#define AUTHINFO2_HEADER_SIZE (sizeof(EFI_TIME) + __builtin_offsetof(WIN_CERTIFICATE_UEFI_GUID, CertData))
static_assert(AUTHINFO2_HEADER_SIZE == 40, "an empty authentication header is 40 bytes");

extern const EFI_GUID gSecureBootSwitchGuid;
extern const EFI_GUID gCustomModeSwitchGuid;
