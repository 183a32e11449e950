// The unicode collation protocols: case-insensitive comparison, wildcard
// matching, case conversion and FAT 8.3 name conversion in a language.
// Version 2 names its languages in RFC 4646 form, the original in ISO 639-2.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_UNICODE_COLLATION_PROTOCOL_GUID \
  { 0x1D85CD7F, 0xF43D, 0x11D2, { 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }
#define EFI_UNICODE_COLLATION_PROTOCOL2_GUID \
  { 0xA4C751FC, 0x23AE, 0x4C3E, { 0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49 } }

extern const EFI_GUID gEfiUnicodeCollationProtocolGuid;
extern const EFI_GUID gEfiUnicodeCollation2ProtocolGuid;

struct EFI_UNICODE_COLLATION_PROTOCOL;
typedef EFI_UNICODE_COLLATION_PROTOCOL UNICODE_COLLATION_INTERFACE;

// Compares two strings ignoring case: negative, 0 or positive as S1 sorts
// before, with or after S2.
typedef INTN(EFIAPI *EFI_UNICODE_COLLATION_STRICOLL)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str1,
                                                     CHAR16 *Str2);

// TRUE when String matches Pattern ('*', '?', [set]), ignoring case.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_METAIMATCH)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String,
                                                          CHAR16 *Pattern);

// Converts String to lower or upper case in place.
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRLWR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRUPR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);

// FatSize bytes of an OEM FAT name to a terminated string.
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_FATTOSTR)(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize,
                                                     CHAR8 *Fat, CHAR16 *String);

// A string to an OEM FAT name of FatSize bytes; TRUE when characters had to
// be replaced.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_STRTOFAT)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *String,
                                                        UINTN FatSize, CHAR8 *Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL   StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR     StrLwr;
  EFI_UNICODE_COLLATION_STRUPR     StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR   FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT   StrToFat;
  CHAR8                            *SupportedLanguages;
};

static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 7 * sizeof(VOID *), "six members and the languages");
