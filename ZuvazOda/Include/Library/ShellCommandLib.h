// The command library that the interpreter and every built-in command
// share: the registry of built-in commands, the start-up aliases, the
// profile list, the exit request, the echo state, the open-file names, the
// script stack, the mapping list, one cached collation protocol, and small
// helpers (dynamic command lookup, buffer lists, end-of-file test, driver
// language, hexadecimal dumps).
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/UnicodeCollation.h>
#include <Uefi/UefiHii.h>

// A built-in command's handler: a NULL image handle and the system table.
typedef SHELL_STATUS(EFIAPI *SHELL_COMMAND_HANDLER)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The base name of a command library's manual file (a constant text).
typedef CONST CHAR16 *(EFIAPI *SHELL_GET_MAN_FILENAME)();

typedef struct {
  LIST_LINK              Link;
  CHAR16                 *CommandString;
  SHELL_GET_MAN_FILENAME ManFileNameFn;
  SHELL_COMMAND_HANDLER  Handler;
  BOOLEAN                AffectsLastError;
  EFI_HII_HANDLE         HiiHandle;
  EFI_STRING_ID          HelpStringId;
} SHELL_COMMAND_ENTRY;

// A start-up alias; the same shape holds a script's loop variables
// (Alias the name with its '%', CommandString the value).
typedef struct {
  LIST_LINK Link;
  CHAR16    *CommandString;
  CHAR16    *Alias;
} SHELL_ALIAS_ENTRY;

typedef struct {
  BOOLEAN ExitRequested;
  BOOLEAN ScriptOnly;
  UINT64  ExitCode;
} SHELL_EXIT_STATE;

// One pool buffer that a list owns.
typedef struct {
  LIST_LINK Link;
  VOID      *Buffer;
} SHELL_BUFFER_NODE;

// A file the Shell protocol has open and the name it was opened under.
typedef struct {
  SHELL_FILE_HANDLE Handle;
  CHAR16            *Path;
} SHELL_OPEN_FILE_ITEM;

// One stored line of a running script.
typedef struct {
  LIST_LINK Link;
  UINTN     LineNumber;
  CHAR16    *Text;
  VOID      *LoopData;        // a for line's loop state (one pool record), else NULL
  BOOLEAN   ReachedInOrder;
} SHELL_SCRIPT_LINE;

// A running script.
typedef struct {
  CHAR16            *ScriptName;
  CHAR16            **Argv;
  UINTN             Argc;
  LIST_LINK         Lines;
  SHELL_SCRIPT_LINE *CurrentLine;
  LIST_LINK         ForVariables;  // SHELL_ALIAS_ENTRY records
} SHELL_SCRIPT_RECORD;

typedef struct {
  LIST_LINK           Link;
  SHELL_SCRIPT_RECORD *Script;
} SHELL_SCRIPT_NODE;

// One mapping: a name ending in ':' for a device.
typedef struct {
  LIST_LINK                Link;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
  CHAR16                   *MapName;
  CHAR16                   *CurrentDirectoryPath;
  UINT64                   Flags;
} SHELL_MAP_ENTRY;

//
// Shared state.
//
extern LIST_LINK mBuiltinCommands;   // SHELL_COMMAND_ENTRY, ascending by name
extern LIST_LINK mStartupAliases;    // SHELL_ALIAS_ENTRY, ascending by alias
extern LIST_LINK mOpenFiles;         // SHELL_BUFFER_NODE of SHELL_OPEN_FILE_ITEM, newest first
extern LIST_LINK mScriptStack;       // SHELL_SCRIPT_NODE, the top first
extern LIST_LINK mMappingList;       // SHELL_MAP_ENTRY, in the order added
extern UINT64 mFsNameCounter;
extern UINT64 mBlkNameCounter;
extern SHELL_MAP_ENTRY *mCurrentMapping;
extern CHAR16 *mProfileList;
extern UINTN mProfileListSize;
extern SHELL_EXIT_STATE mExitState;
extern BOOLEAN mEchoOn;
extern EFI_UNICODE_COLLATION_PROTOCOL *mCollation;

// Library start: empty lists, echo on, no exit request, no profiles, and
// the collation protocol located (EFI_DEVICE_ERROR without it).
EFIAPI EFI_STATUS ShellCommandLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Library end: frees the registry, aliases, scripts, mappings, open-file
// names and the profile list. Always EFI_SUCCESS.
EFIAPI EFI_STATUS ShellCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

//
// Registry.
//
EFIAPI EFI_STATUS ShellCommandAddBuiltin(CONST CHAR16 *CommandString, SHELL_COMMAND_HANDLER Handler,
                                         SHELL_GET_MAN_FILENAME ManFileNameFn, UINT32 SupportLevel,
                                         CONST CHAR16 *ProfileName, BOOLEAN AffectsLastError,
                                         EFI_HII_HANDLE HiiHandle, EFI_STRING_ID HelpStringId);
// One built-in command of a command library, in registration order.
struct SHELL_COMMAND_ROW {
  CONST CHAR16 *Name;
  SHELL_COMMAND_HANDLER Handler;  // NULL: a name kept for a later command
  EFI_STRING_ID HelpId;
  UINT32 Level;
  BOOLEAN AffectsLastError;
};
// Registers every row that has a handler, under ProfileName ("" for the
// levels), with its help text in HiiHandle.
VOID ShellCommandAddBuiltins(CONST SHELL_COMMAND_ROW *Rows, UINTN Count, SHELL_GET_MAN_FILENAME ManFileNameFn,
                             CONST CHAR16 *ProfileName, EFI_HII_HANDLE HiiHandle);
template <UINTN Count>
VOID ShellCommandAddBuiltins(const SHELL_COMMAND_ROW (&Rows)[Count], SHELL_GET_MAN_FILENAME ManFileNameFn,
                             CONST CHAR16 *ProfileName, EFI_HII_HANDLE HiiHandle) {
  ShellCommandAddBuiltins(Rows, Count, ManFileNameFn, ProfileName, HiiHandle);
}
// The start of a command library: publishes its string package (Strings)
// under PackageGuid and registers Rows (ShellCommandAddBuiltins). The
// package's handle, or NULL when it cannot be published; nothing is
// registered then, and the Shell starts without these commands.
EFI_HII_HANDLE ShellCommandLibraryStart(CONST EFI_GUID *PackageGuid, EFI_HANDLE ImageHandle, CONST UINT8 *Strings,
                                        CONST SHELL_COMMAND_ROW *Rows, UINTN Count,
                                        SHELL_GET_MAN_FILENAME ManFileNameFn, CONST CHAR16 *ProfileName);
template <UINTN Count>
EFI_HII_HANDLE ShellCommandLibraryStart(CONST EFI_GUID *PackageGuid, EFI_HANDLE ImageHandle, CONST UINT8 *Strings,
                                        const SHELL_COMMAND_ROW (&Rows)[Count],
                                        SHELL_GET_MAN_FILENAME ManFileNameFn, CONST CHAR16 *ProfileName) {
  return ShellCommandLibraryStart(PackageGuid, ImageHandle, Strings, Rows, Count, ManFileNameFn, ProfileName);
}
// The end of a command library: removes its string package, if it was
// published, and clears *Package.
VOID ShellCommandLibraryEnd(EFI_HII_HANDLE *Package);
EFIAPI EFI_STATUS ShellCommandAddAlias(CONST CHAR16 *CommandString, CONST CHAR16 *Alias);
EFIAPI BOOLEAN ShellCommandOnAliasTable(CONST CHAR16 *Name);
EFIAPI BOOLEAN ShellCommandIsKnown(CONST CHAR16 *CommandString);
// The registered built-in command whose name equals CommandString ignoring
// case, or NULL (also before the collation protocol is located).
SHELL_COMMAND_ENTRY *ShellCommandFindBuiltin(CONST CHAR16 *CommandString);
EFIAPI EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *ShellCommandFindDynamic(CONST CHAR16 *CommandString);

//
// Exit request and collation.
//
// Toggles the exit request; see the state's fields.
EFIAPI VOID ShellCommandRequestExit(BOOLEAN ScriptOnly, UINT64 Code);
EFIAPI BOOLEAN ShellCommandGetScriptExit();
EFIAPI EFI_STATUS ShellCommandLibEnsureCollation();

//
// Buffers and open files.
//
// Frees every node of a SHELL_BUFFER_NODE list and its buffer.
EFIAPI VOID ReleaseBufferList(LIST_LINK *List);
EFIAPI SHELL_FILE_HANDLE ShellFileHandleRemember(SHELL_FILE_HANDLE Handle, CONST CHAR16 *Path);
EFIAPI BOOLEAN ShellFileHandleForget(SHELL_FILE_HANDLE Handle);
EFIAPI CONST CHAR16 *ShellFileHandlePathOf(SHELL_FILE_HANDLE Handle);
EFIAPI BOOLEAN ShellFileHandleAtEnd(SHELL_FILE_HANDLE Handle);

//
// Driver language and hexadecimal dumps.
//
// The best of Language, the platform language and the first supported
// language (new ASCII pool, caller frees), or NULL.
EFIAPI CHAR8 *PickDriverLanguage(CONST CHAR8 *SupportedLanguages, CONST CHAR8 *Language);
// Prints rows of 16 bytes at the cursor, offsets from Offset.
EFIAPI VOID PrintHexRows(UINTN Indent, UINTN Offset, UINTN DataSize, CONST VOID *Data);
// Buffer (freed) followed by the dump rows, in a new pool string.
EFIAPI CHAR16 *AppendHexRows(CHAR16 *Buffer, UINTN DataSize, CONST VOID *Data);

//
// Script stack.
//
EFIAPI SHELL_SCRIPT_RECORD *ShellCommandCurrentScript();
// Pushes Script, or pops (and frees) the top for NULL; the new top.
EFIAPI SHELL_SCRIPT_RECORD *ShellCommandPushPopScript(SHELL_SCRIPT_RECORD *Script);
EFIAPI VOID ShellCommandFreeScript(SHELL_SCRIPT_RECORD *Script);
