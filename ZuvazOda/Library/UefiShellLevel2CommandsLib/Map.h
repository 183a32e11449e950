// The map command of the level-2 library and its parts.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>

// map [-d <sname>] | [[-r][-v][-c][-f][-u][-t <type[,type...]>][sname]] |
// [sname handle | mapping]; "-sfo" for standard-format output.
SHELL_STATUS EFIAPI MapCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Shows the mappings of every file system, then of every block device
// without one, that the selection takes: a specific name (pattern), else
// consistent and/or normal names, and a type item ("hd", "cd" or "fp"...).
SHELL_STATUS DisplayMappings(BOOLEAN Verbose, BOOLEAN Consistent, BOOLEAN Normal, const CHAR16 *TypeItem,
                             BOOLEAN Sfo, const CHAR16 *Specific, BOOLEAN Header);

// Shows one handle's mapping when the selection takes it: success when
// shown, EFI_NOT_FOUND when not selected or without a mapping,
// EFI_OUT_OF_RESOURCES.
EFI_STATUS DisplayOneMapping(const CHAR16 *TypeFilter, BOOLEAN Consistent, BOOLEAN Normal, BOOLEAN Sfo,
                             const CHAR16 *Specific, BOOLEAN Verbose, EFI_HANDLE Handle);

// Deletes the first name of Handle's mappings that matches Name (a
// pattern, ignoring case): SetMap's status, EFI_NOT_FOUND when none does.
EFI_STATUS DeleteMappingOfHandle(const CHAR16 *Name, EFI_HANDLE Handle);

// Whether an item of the ';'-separated List matches Target: as a pattern
// (UseWildcards) or exactly, each item first losing its trailing digits
// and ':' with StripDigits. *Match (when given) receives a pool copy of the
// item as listed.
BOOLEAN SearchMapList(const CHAR16 *List, const CHAR16 *Target, CHAR16 **Match, BOOLEAN UseWildcards,
                      BOOLEAN StripDigits);

// TRUE when the first Length characters of Text (or all of it, when
// shorter) are ASCII letters and digits.
BOOLEAN IsAlphaNumericName(const CHAR16 *Text, UINTN Length);
