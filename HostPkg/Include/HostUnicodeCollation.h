// Unicode collation of the host platform: case-insensitive comparison,
// wildcard matching, case conversion and FAT 8.3 names, in English, as the
// collation protocols (version 2 in "en", the original in "eng") offer them.
// Letters are those of ASCII and of the Latin-1 supplement.
#pragma once

#include <Protocol/UnicodeCollation.h>
#include <Uefi.h>

#include <string_view>

namespace host {

// The upper-case and lower-case forms of a character (itself when it has none).
char16_t CollationUpper(char16_t Char);
char16_t CollationLower(char16_t Char);

// Compares two strings ignoring case: negative, 0 or positive.
int CollationCompare(std::u16string_view First, std::u16string_view Second);

// Whether String matches Pattern ignoring case: '*' any run of characters,
// '?' one character, "[...]" one character of a set of characters and
// ranges ("[a-z]"). A set that is never closed matches nothing.
bool CollationMatch(std::u16string_view String, std::u16string_view Pattern);

// The protocol instances; they have no state, so one of each serves every
// handle they are installed on.
EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollation2Protocol();
EFI_UNICODE_COLLATION_PROTOCOL *UnicodeCollationProtocol();

}  // namespace host
