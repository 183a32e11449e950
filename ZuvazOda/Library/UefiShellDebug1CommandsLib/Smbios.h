// The SMBIOS view command's pieces: the table being shown, with walks that
// stay inside it, and the structure printer.
#pragma once

#include <Uefi.h>

// How much smbiosview shows of each structure.
enum SMBIOS_DISPLAY_LEVEL : UINT8 { SHOW_NONE, SHOW_OUTLINE, SHOW_NORMAL, SHOW_DETAIL, SHOW_ALL };

// One SMBIOS structure table: where it lies and how long it may be. Every
// read of its structures stays inside [Base, Base + Size).
struct SmbiosTableView {
  CONST UINT8 *Base;
  UINTN Size;
  UINT8 MajorVersion, MinorVersion;

  // The total length (formatted area, strings and their end) of the
  // structure at Offset, or 0 when its header, formatted area or strings
  // run past the table.
  UINTN StructureLength(UINTN Offset) const;
  // String Number (from 1) of the structure at Offset, or NULL: for 0, for
  // a number beyond its strings, or when its strings run past the table.
  CONST CHAR8 *StringAt(UINTN Offset, UINTN Number) const;
  // Whether the version is at least Major.Minor.
  BOOLEAN AtLeast(UINT8 Major, UINT8 Minor) const {
    return MajorVersion > Major || (MajorVersion == Major && MinorVersion >= Minor);
  }
};

// The name of a display level, or "Undefined type".
CONST CHAR16 *DisplayLevelName(UINT8 Level);

// The field-by-field reading of the structure at Offset of Table.
VOID SmbiosPrintStructure(const SmbiosTableView &Table, UINTN Offset, UINT8 Level);

// The header and records of the system event log of the type-15 structure
// at Offset of Table, from a copy of its log area of AreaLength bytes.
VOID SmbiosPrintEventLog(const SmbiosTableView &Table, UINTN Offset, CONST UINT8 *Area, UINTN AreaLength);
