// The Shell's environment variables and aliases as UEFI variables under the
// Shell's two vendor GUIDs, and the in-memory copy of the environment. The
// variable store is the truth; mShellEnvList follows what it accepted.
#pragma once

#include <Uefi.h>

// 158DEF5A-F656-419C-B027-7A3192C079D2: environment variables.
extern const EFI_GUID ShellEnvVendorGuid;
// 0053D9D6-2659-4599-A26B-EF4536E631A9: aliases.
extern const EFI_GUID ShellAliasVendorGuid;

// The attributes of a volatile and of a non-volatile Shell variable.
inline constexpr UINT32 kShellVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
inline constexpr UINT32 kShellNonVolatileAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// One variable of the in-memory environment; the list owns its strings.
struct ENV_VAR_ENTRY {
  LIST_LINK Link;
  CHAR16 *Key;
  CHAR16 *Value;
  UINT32 Attributes;
};

// The in-memory environment, in the order the variables were enumerated or
// added. A head that is still zero counts as an empty list.
extern LIST_LINK mShellEnvList;

// The environment list head, made an empty list first when still zero.
LIST_LINK *ShellEnvList();

// Stores Name = Value in the variable store and the environment list (a
// NULL or empty Value deletes it). The old value stays in place when the
// new one cannot be written. Returns the store's status.
EFI_STATUS ShellEnvStore(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);

// Appends one entry to List for every variable of the environment GUID in
// the store. On failure the entries appended are freed again and the
// status (EFI_OUT_OF_RESOURCES for memory) is returned.
EFI_STATUS ShellBuildEnvList(LIST_LINK *List);

// Frees every entry of List; List is empty afterwards.
VOID ShellFreeEnvList(LIST_LINK *List);

// Gives the entry Key of mShellEnvList the first ValueSize bytes of Value
// (always NUL-terminated in the copy) and Attributes, appending an entry
// when there is none. EFI_INVALID_PARAMETER for NULL texts or a zero size;
// EFI_OUT_OF_RESOURCES with nothing changed.
EFI_STATUS ShellAddEnvEntry(const CHAR16 *Key, const CHAR16 *Value, UINTN ValueSize, UINT32 Attributes);

// Unlinks and frees the entry Key of mShellEnvList; EFI_NOT_FOUND when
// there is none, EFI_INVALID_PARAMETER for NULL.
EFI_STATUS ShellRemoveEnvEntry(const CHAR16 *Key);

// The first entry of List whose Key equals Key exactly, or NULL; *Position
// (when given) gets its place in the list, counted from 0.
ENV_VAR_ENTRY *ShellFindEnvEntry(LIST_LINK *List, const CHAR16 *Key, UINTN *Position = nullptr);

// Whether the variable Name is volatile (a variable that does not exist
// counts as volatile). Store errors other than EFI_NOT_FOUND are returned.
EFI_STATUS ShellEnvIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile);

// Makes the store hold exactly the entries of List, then frees them, and
// rebuilds mShellEnvList from the store so that it never goes stale. Each
// new value is written before anything of the old set is deleted. Returns
// the status of the last write or delete that failed, else EFI_SUCCESS.
EFI_STATUS ShellRestoreEnvList(LIST_LINK *List);

// Replaces the whole environment by Environment (a NULL-terminated array
// of "name=value" strings; all volatile). Strings without '=' are passed
// over. EFI_OUT_OF_RESOURCES (after applying what was built) when memory
// runs out.
EFI_STATUS ShellApplyEnvStrings(CHAR16 **Environment);

// Writes the alias variable: the lower-cased Alias (or Command when Alias
// is NULL, which deletes it) with Command and its terminator as data.
EFI_STATUS ShellWriteAliasVariable(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Volatile);

// Turns 'A'-'Z' of Text into 'a'-'z' in place; returns Text.
CHAR16 *ShellLowerCaseInPlace(CHAR16 *Text);

// Reads the variable Name of Guid into a new cleared pool buffer that is
// NUL-terminated as UCS-2 whatever the data's size (*Size: the data's
// bytes). NULL with the store's status in *Status when it cannot be read.
CHAR16 *ShellReadVariableText(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                              EFI_STATUS *Status);

// The runtime variable services with const arguments.
EFI_STATUS ShellGetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size, VOID *Data);
EFI_STATUS ShellSetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN Size,
                            const VOID *Data);
