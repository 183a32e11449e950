// HII strings: the strings of a package list's string packages, by id and
// language.
#pragma once

#include <Uefi/UefiHii.h>

#define EFI_HII_STRING_PROTOCOL_GUID \
  { 0x0FD96974, 0x23AA, 0x4CDC, { 0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A } }

extern const EFI_GUID gEfiHiiStringProtocolGuid;

struct EFI_HII_STRING_PROTOCOL;

// Adds a string in Language (making that language's package when it has
// none) and reserves its new id in every language of the list.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID *StringId, CONST CHAR8 *Language,
                                               CONST CHAR16 *LanguageName, CONST EFI_STRING String,
                                               CONST EFI_FONT_INFO *StringFontInfo);

// Copies a string; EFI_BUFFER_TOO_SMALL with the size needed in bytes,
// EFI_INVALID_LANGUAGE when the id exists only in other languages.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, CONST CHAR8 *Language,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                                               EFI_STRING String, UINTN *StringSize,
                                               EFI_FONT_INFO **StringFontInfo);

// Replaces the text of an existing string in one language.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, CONST CHAR8 *Language,
                                               CONST EFI_STRING String, CONST EFI_FONT_INFO *StringFontInfo);

// The ';'-separated languages of the list's string packages.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                  CHAR8 *Languages, UINTN *LanguagesSize);

// The secondary languages of the package whose primary language is given.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(CONST EFI_HII_STRING_PROTOCOL *This,
                                                      EFI_HII_HANDLE PackageList, CONST CHAR8 *PrimaryLanguage,
                                                      CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING        NewString;
  EFI_HII_GET_STRING        GetString;
  EFI_HII_SET_STRING        SetString;
  EFI_HII_GET_LANGUAGES     GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};

static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 5 * sizeof(VOID *), "HII string members");
