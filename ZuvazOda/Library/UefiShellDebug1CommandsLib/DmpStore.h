// dmpstore's save-file reader, apart from the command so that it can be
// driven alone.
#pragma once

#include "UefiShellDebug1CommandsLib.h"

// One variable read back from a save file; the name and data follow the
// node in the same allocation.
struct LOADED_VARIABLE_ENTRY {
  UINT32 Signature;  // "_dss"
  CHAR16 *Name;
  EFI_GUID VendorGuid;
  UINT32 Attributes;
  UINT32 DataSize;
  VOID *Data;
  LIST_LINK Link;
};

// Appends one entry per record of the save file's bytes to List, in file
// order, each record checked before it is taken: sizes that fit in the rest
// of the file, a name of whole characters that ends at its only NUL, the
// CRC-32. SHELL_SUCCESS when the records end exactly at the end of the
// file; otherwise the "incorrect file format" message and
// SHELL_VOLUME_CORRUPTED (or SHELL_OUT_OF_RESOURCES), with what was taken
// left in List.
SHELL_STATUS ParseSaveRecords(CONST UINT8 *File, UINTN FileSize, LIST_LINK *List);

// Frees every entry of List.
VOID FreeLoadedVariables(LIST_LINK *List);
