// smbiosview: shows the SMBIOS tables of the configuration table, the
// 32-bit one and then the 64-bit one: the entry point, then every structure
// (or those of one type, or the one with a handle) as a dump with its
// reading, or a statistics table of all structures.
#include "UefiShellDebug1CommandsLib.h"
#include "Smbios.h"

#include <Guid/SmBios.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/UefiLib.h>

namespace {

// Passed to the option parser and to the error messages, so usage errors carry this name.
constexpr CONST CHAR16 *kCommand = u"smbiosview";

// Options marked OptValue need an argument, and SmbiosViewCommand rejects them when it is absent.
// The nullptr row closes the list.
constexpr SHELL_OPTION_ROW kOptions[] = {
    {u"-t", OptValue}, {u"-h", OptValue}, {u"-s", OptFlag}, {u"-a", OptFlag}, {nullptr, OptEnd}};

// Stands for "no type filter" in QueryType, so -t 254 selects the same structures as leaving -t
// out.
constexpr UINT8 kAllTypes = 0xFE;
// Doubles as the end marker of a handle walk: StructureByHandle stores it after the last
// structure, and both loops in ShowTable stop on it.
constexpr UINT16 kNoHandle = 0xFFFF;
// MeasureTable stops at the first structure of this type, whatever space the table still has
// behind it.
constexpr UINT8 kEndOfTable = 127;

// The display level outlives a run: -a sets it for the rest of the Shell.
constinit UINT8 mDisplayLevel = SHOW_DETAIL;

// Column and row -1 make the Shell print at the current cursor position.
#define PRINT(...) ShellPrintFormatAt(-1, -1, __VA_ARGS__)

VOID Rule(UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    PRINT(u"=");
  }
  PRINT(u"\n");
}

// Count characters of an anchor, which carries no terminator.
VOID PrintAnchor(CONST UINT8 *Anchor, UINTN Count) {
  // One byte larger than the longest anchor. The loop stops after five characters, so the last
  // byte stays zero and ends the string for %a.
  CHAR8 Text[6] = {};
  for (UINTN Index = 0; Index < Count && Index < 5; Index++) {
    Text[Index] = (CHAR8)Anchor[Index];
  }
  PRINT(u"Anchor String:        %a\r\n", Text);
}

// What an entry point shows below SHOW_NORMAL; TRUE when its fields follow.
BOOLEAN EntryPointShown(CONST UINT8 *Entry, UINT8 Level) {
  // This test comes before any field is read, and the callers print their fields only on TRUE.
  if (Entry == nullptr) {
    PRINT(u"SMBiosTable is NULL!\r\n");
    return FALSE;
  }
  // The outline level gets just a blank line in place of the fields.
  if (Level == SHOW_OUTLINE) {
    PRINT(u"\n");
  }
  return Level >= SHOW_NORMAL;
}

// Reads the 32-bit layout by byte offset. The 64-bit entry point has a longer anchor and other
// offsets, so the two printers can't be swapped; ShowTable picks one by Is64Bit.
VOID PrintSmbiosEntryPoint(CONST UINT8 *Entry, UINT8 Level) {
  if (!EntryPointShown(Entry, Level)) {
    return;
  }
  PRINT(u"%HSMBIOS Entry Point Structure:%N\r\n");
  PrintAnchor(Entry, 4);
  PRINT(u"EPS Checksum:         0x%x\r\n", (UINTN)Entry[4]);
  PRINT(u"Entry Point Len:      %d\r\n", (UINTN)Entry[5]);
  PRINT(u"Version:              %d.%d\r\n", (UINTN)Entry[6], (UINTN)Entry[7]);
  PRINT(u"Number of Structures: %d\r\n", (UINTN)ReadLe(Entry + 0x1C, 2));
  PRINT(u"Max Struct size:      %d\r\n", (UINTN)ReadLe(Entry + 8, 2));
  PRINT(u"Table Address:        0x%p\r\n", (VOID *)(UINTN)ReadLe(Entry + 0x18, 4));
  PRINT(u"Table Length:         %d\r\n", (UINTN)ReadLe(Entry + 0x16, 2));
  if (Level >= SHOW_DETAIL) {
    PRINT(u"Entry Point revision: 0x%x\r\n", (UINTN)Entry[0x0A]);
    PRINT(u"SMBIOS BCD Revision:  0x%x\r\n", (UINTN)Entry[0x1E]);
    // The second anchor is five bytes at 0x10 without a terminator, so it is copied into a zeroed
    // buffer before printing, as in PrintAnchor.
    CHAR8 Inter[6] = {};
    for (UINTN Index = 0; Index < 5; Index++) {
      Inter[Index] = (CHAR8)Entry[0x10 + Index];
    }
    PRINT(u"Inter Anchor:         %a\r\n", Inter);
    PRINT(u"Inter Checksum:       0x%x\r\n", (UINTN)Entry[0x15]);
    PRINT(u"Formatted Area:  \r\n");
    // Dumps the five bytes from 0x0B to 0x0F, which end right before the second anchor at 0x10.
    PrintHexRows(2, 0, 5, Entry + 0x0B);
  }
  PRINT(u"\n");
}

VOID PrintSmbios3EntryPoint(CONST UINT8 *Entry, UINT8 Level) {
  if (!EntryPointShown(Entry, Level)) {
    return;
  }
  PRINT(u"%HSMBIOS 3.0 (64-bit) Entry Point Structure:%N\r\n");
  PrintAnchor(Entry, 5);
  PRINT(u"EPS Checksum:         0x%x\r\n", (UINTN)Entry[5]);
  PRINT(u"Entry Point Len:      %d\r\n", (UINTN)Entry[6]);
  PRINT(u"Version:              %d.%d\r\n", (UINTN)Entry[7], (UINTN)Entry[8]);
  PRINT(u"SMBIOS Docrev:        0x%x\r\n", (UINTN)Entry[9]);
  // This layout gives an upper bound for the table's size and no structure count, which is why
  // ShowTable counts with MeasureTable.
  PRINT(u"Table Max Size:       %d\r\n", (UINTN)ReadLe(Entry + 0x0C, 4));
  PRINT(u"Table Address:        0x%p\r\n", (VOID *)(UINTN)ReadLe(Entry + 0x10, 8));
  if (Level >= SHOW_DETAIL) {
    PRINT(u"Entry Point revision: 0x%x\r\n", (UINTN)Entry[0x0A]);
  }
  PRINT(u"\n");
}

// One row of the statistics table.
struct SMBIOS_STRUCTURE_STAT {
  // Counts from 1, so a row whose Index is 0 was not filled.
  UINT16 Index;
  UINT8 Type;
  UINT16 Handle;
  UINT16 Offset;
  UINT16 Length;
};

// The structure with *Handle: its offset and total length; *Handle becomes
// the next structure's handle, or 0xFFFF after the last one. FALSE (and
// *Handle 0xFFFF) when no structure inside the table has it.
BOOLEAN StructureByHandle(const SmbiosTableView &Table, UINT16 *Handle, UINTN *Offset, UINTN *Length) {
  // Each lookup starts again at the table's first byte. Lengths are added until the handle matches
  // or StructureLength returns 0, which means no whole structure fits there.
  for (UINTN At = 0;;) {
    const UINTN Size = Table.StructureLength(At);
    if (Size == 0) {
      break;
    }
    if (ReadLe(Table.Base + At + 2, 2) == *Handle) {
      *Offset = At;
      *Length = Size;
      // With handle 0x10 at offset 0, length 0x20, and handle 0x11 behind it, asking for 0x10
      // gives Offset 0, Length 0x20 and leaves 0x11 in *Handle. Calling again with the same
      // variable therefore steps through the table.
      const UINTN Next = At + Size;
      *Handle = Table.StructureLength(Next) != 0 ? (UINT16)ReadLe(Table.Base + Next + 2, 2) : kNoHandle;
      return TRUE;
    }
    At += Size;
  }
  *Handle = kNoHandle;
  return FALSE;
}

// The 64-bit table's size and structure count, by walking it to the end
// structure; FALSE when the walk passes the table's maximum size.
BOOLEAN MeasureTable(const SmbiosTableView &Table, UINTN *Size, UINTN *Count) {
  *Size = 0;
  *Count = 0;
  for (UINTN At = 0;;) {
    const UINTN Length = Table.StructureLength(At);
    if (Length == 0) {
      return FALSE;
    }
    (*Count)++;
    // Structures of 30 and 50 bytes followed by the end structure give a Size of 30 + 50 + 4 = 84
    // and a Count of 3.
    if (Table.Base[At] == kEndOfTable) {
      // The end structure counts with its header alone.
      *Size += 4;
      return TRUE;
    }
    *Size += Length;
    At += Length;
  }
}

// Shows one table; SHELL_SUCCESS or the status the command ends with.
SHELL_STATUS ShowTable(CONST UINT8 *Entry, BOOLEAN Is64Bit, const Debug1Options &Options) {
  // The anchor is checked before any other field is used, since the table's address and size come
  // from this entry point.
  if (CompareBytes(Entry, Is64Bit ? "_SM3_" : "_SM_", Is64Bit ? 5 : 4) != 0) {
    PRINT(u"SmbiosView: SMBIOS table damaged\r\n");
    return SHELL_NOT_FOUND;
  }
  SmbiosTableView Table = {};
  UINTN Count = 0;
  if (Is64Bit) {
    Table.Base = (CONST UINT8 *)(UINTN)ReadLe(Entry + 0x10, 8);
    Table.Size = (UINTN)ReadLe(Entry + 0x0C, 4);
    Table.MajorVersion = Entry[7];
    Table.MinorVersion = Entry[8];
    UINTN Size = 0;
    if (!MeasureTable(Table, &Size, &Count)) {
      return SHELL_NOT_FOUND;
    }
  } else {
    Table.Base = (CONST UINT8 *)(UINTN)ReadLe(Entry + 0x18, 4);
    Table.Size = (UINTN)ReadLe(Entry + 0x16, 2);
    Table.MajorVersion = Entry[6];
    Table.MinorVersion = Entry[7];
    Count = (UINTN)ReadLe(Entry + 0x1C, 2);
  }

  // At least one row is requested even for a count of zero. The memory is cleared, so rows the
  // walk does not reach print as zeros in the statistics.
  PoolBuffer<SMBIOS_STRUCTURE_STAT> Stats(
      (SMBIOS_STRUCTURE_STAT *)AllocateClearedPool((Count == 0 ? 1 : Count) * sizeof(SMBIOS_STRUCTURE_STAT)));
  if (!Stats) {
    PRINT(u"SmbiosView: Out of memory\r\n");
    return SHELL_NOT_FOUND;
  }
  // An empty or unreadable table starts with kNoHandle, so neither loop below runs.
  const UINT16 FirstHandle = Table.StructureLength(0) != 0 ? (UINT16)ReadLe(Table.Base + 2, 2) : kNoHandle;
  UINT16 Handle = FirstHandle;
  UINTN Offset = 0, Length = 0, Running = 0;
  for (UINTN Index = 0; Index < Count && Handle != kNoHandle; Index++) {
    // StructureByHandle overwrites Handle with the next one, so the current handle is saved for
    // the row first.
    const UINT16 This = Handle;
    if (!StructureByHandle(Table, &Handle, &Offset, &Length)) {
      break;
    }
    SMBIOS_STRUCTURE_STAT &Row = Stats.Get()[Index];
    Row.Index = (UINT16)(Index + 1);
    Row.Type = Table.Base[Offset];
    Row.Handle = This;
    Row.Offset = (UINT16)Running;
    Row.Length = (UINT16)Length;
    // Structures lie back to back, so the sum of the earlier lengths is this structure's offset:
    // lengths 0x20 and 0x30 put the third one at 0x50.
    Running += Length;
  }

  // Statistics replace the structure dumps and always show the entry point at SHOW_DETAIL,
  // regardless of mDisplayLevel.
  if (Options.Has(u"-s")) {
    PRINT(u"\n");
    Rule(60);
    (Is64Bit ? PrintSmbios3EntryPoint : PrintSmbiosEntryPoint)(Entry, SHOW_DETAIL);
    Rule(60);
    for (UINTN Index = 0; Index < Count; Index++) {
      const SMBIOS_STRUCTURE_STAT &Row = Stats.Get()[Index];
      PRINT(u"Index=%04d   ", (UINTN)Row.Index);
      PRINT(u"Type=%03d   ", (UINTN)Row.Type);
      PRINT(u"Handle=0x%04x   ", (UINTN)Row.Handle);
      PRINT(u"Offset=0x%04x   ", (UINTN)Row.Offset);
      PRINT(u"Length=0x%04x", (UINTN)Row.Length);
      PRINT(u"\n");
    }
    return SHELL_SUCCESS;
  }

  const UINT8 QueryType = Options.Has(u"-t") ? (UINT8)ShellAutoStrToUintn(Options.Value(u"-t")) : kAllTypes;
  const BOOLEAN RandomView = !Options.Has(u"-h");
  // Without -h the walk begins at the first structure; with -h it begins at the requested handle
  // and ends after one structure. A handle the table lacks ends the loop at once, and the command
  // still succeeds.
  Handle = RandomView ? FirstHandle : (UINT16)ShellAutoStrToUintn(Options.Value(u"-h"));

  (Is64Bit ? PrintSmbios3EntryPoint : PrintSmbiosEntryPoint)(Entry, mDisplayLevel);
  Rule(57);
  PRINT(u"Query Structure, conditions are:\r\n");
  if (QueryType == kAllTypes) {
    PRINT(u"QueryType   = Random \r\n");
  } else {
    PRINT(u"QueryType   = %d\r\n", (UINTN)QueryType);
  }
  if (RandomView) {
    PRINT(u"QueryHandle = Random\r\n");
  } else {
    PRINT(u"QueryHandle = 0x%x\r\n", (UINTN)Handle);
  }
  PRINT(u"ShowType    = %s\n\n", DisplayLevelName(mDisplayLevel));

  for (UINTN Index = 0; Index < Count && Handle != kNoHandle; Index++) {
    const UINT16 This = Handle;
    if (!StructureByHandle(Table, &Handle, &Offset, &Length)) {
      break;
    }
    const UINT8 Type = Table.Base[Offset];
    // Skipping is safe here because StructureByHandle has already moved Handle on to the next
    // structure.
    if (QueryType != kAllTypes && QueryType != Type) {
      continue;
    }
    PRINT(u"\n");
    Rule(57);
    PRINT(u"Type=%d, Handle=0x%x\r\nDump Structure as:\r\n", (UINTN)Type, (UINTN)This);
    PRINT(u"Index=%d,Length=0x%x,", Index, Length);
    PRINT(u"Addr=0x%p\r\n", (VOID *)(Table.Base + Offset));
    // The raw bytes are dumped at every display level; only the reading below depends on it.
    PrintHexRows(0, 0, Length, Table.Base + Offset);
    if (mDisplayLevel != SHOW_NONE) {
      SmbiosPrintStructure(Table, Offset, mDisplayLevel);
      PRINT(u"\n");
    }
    if (!RandomView) {
      break;
    }
    // A break returns a status other than SHELL_SUCCESS, so SmbiosViewCommand does not go on to
    // the 64-bit table.
    if (ShellBreakRequested()) {
      return SHELL_NOT_FOUND;
    }
  }
  PRINT(u"\n");
  Rule(57);
  return SHELL_SUCCESS;
}

}  // namespace

// The names are indexed by level, so their order must match the values of the SHOW_ constants.
// Levels past the end get the fallback text.
CONST CHAR16 *DisplayLevelName(UINT8 Level) {
  static constexpr CONST CHAR16 *kNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL", u"SHOW_DETAIL",
                                             u"SHOW_ALL"};
  return Level < ARRAY_SIZE(kNames) ? kNames[Level] : u"Undefined type";
}

// Returns the formatted area plus its strings and their closing NULs, or 0 when the structure does
// not fit in the table. The walks above rely on that 0 to stop.
UINTN SmbiosTableView::StructureLength(UINTN Offset) const {
  // Offset is compared with Size first because the unsigned subtraction would wrap for an offset
  // beyond the end.
  if (Offset >= Size || Size - Offset < 4) {
    return 0;
  }
  const UINTN Formatted = Base[Offset + 1];
  // The length byte covers the four-byte header too, so a smaller value can't be valid.
  if (Formatted < 4 || Formatted > Size - Offset) {
    return 0;
  }
  // The strings end with an empty one: two NULs in a row (the first may be
  // the last byte of the formatted area's padding when there are none).
  for (UINTN At = Offset + Formatted; At + 1 < Size; At++) {
    if (Base[At] == 0 && Base[At + 1] == 0) {
      // A 4-byte area at offset 0 followed by "AB", NUL, "C", NUL, NUL has its pair at 8 and 9,
      // giving length 10. Without strings the pair is at 4 and 5, giving 6.
      return At + 2 - Offset;
    }
  }
  return 0;
}

// String numbers start at 1, and 0 means the field has no string. The result points into the table
// itself, so it is not to be freed and lives as long as the table.
CONST CHAR8 *SmbiosTableView::StringAt(UINTN Offset, UINTN Number) const {
  const UINTN Length = StructureLength(Offset);
  if (Number == 0 || Length == 0) {
    return nullptr;
  }
  // End is the index of the structure's last NUL. In the 10-byte example it is 9: string 1 is at
  // 4, string 2 at 7, and string 3 reaches 9 and yields nullptr.
  const UINTN End = Offset + Length - 1;
  UINTN At = Offset + Base[Offset + 1];
  for (UINTN Each = 1; At < End && Base[At] != 0; Each++) {
    if (Each == Number) {
      return (CONST CHAR8 *)(Base + At);
    }
    while (Base[At] != 0) {
      At++;
    }
    At++;
  }
  return nullptr;
}

SHELL_STATUS EFIAPI SmbiosViewCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  // Parsing can end the command by itself; its status is then returned unchanged.
  if (Done) {
    return Result;
  }
  if (Options.Count() > 1) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  static constexpr CONST CHAR16 *kValueFlags[] = {u"-t", u"-h"};
  static constexpr CONST CHAR16 *kExclusive[] = {u"-t", u"-h", u"-s", u"-a"};
  for (CONST CHAR16 *Flag : kValueFlags) {
    if (Options.Has(Flag) && Options.Value(Flag) == nullptr) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), kCommand, Flag);
      return SHELL_INVALID_PARAMETER;
    }
  }
  UINTN Given = 0;
  // The four options exclude one another, so ShowTable never has to combine a type filter with a
  // handle.
  for (CONST CHAR16 *Flag : kExclusive) {
    Given += Options.Has(Flag) ? 1 : 0;
  }
  if (Given > 1) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }

  VOID *Entry32 = nullptr, *Entry64 = nullptr;
  const BOOLEAN Has32 = !EFI_ERROR(FindConfigurationTable(&gEfiSmbiosTableGuid, &Entry32));
  const BOOLEAN Has64 = !EFI_ERROR(FindConfigurationTable(&gEfiSmbios3TableGuid, &Entry64));
  // One table is enough to go on; the command fails here only when both are absent.
  if (!Has32 && !Has64) {
    PRINT(u"Cannot get SMBIOS Table\r\n");
    return SHELL_NOT_FOUND;
  }
  // Set before the tables are shown, so it applies to this run too. Since -a can't be joined with
  // -t or -h, a later run with those options uses the level kept from here.
  if (Options.Has(u"-a")) {
    mDisplayLevel = SHOW_ALL;
  }
  // A failure in the 32-bit table ends the command before the 64-bit one is tried.
  if (Has32 && (Result = ShowTable((CONST UINT8 *)Entry32, FALSE, Options)) != SHELL_SUCCESS) {
    return Result;
  }
  if (Has64 && (Result = ShowTable((CONST UINT8 *)Entry64, TRUE, Options)) != SHELL_SUCCESS) {
    return Result;
  }
  return SHELL_SUCCESS;
}
