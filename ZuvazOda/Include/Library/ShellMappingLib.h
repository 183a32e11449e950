// The command library's mapping list operations and the consistent mapping
// names: adding and finding mappings, default FSn: and BLKn: names, the
// rebuild of every mapping with the "path" variable, and the names that
// depend only on how a device is attached.
#pragma once

#include <Uefi.h>
#include <Library/ShellCommandLib.h>
#include <Protocol/DevicePath.h>

// Appends a mapping with copies of Name (with its ':') and DevicePath; with
// AddToPath, the map's tool, boot and root folders join the "path"
// variable. EFI_OUT_OF_RESOURCES (nothing added) when a copy fails, else the
// status of the "path" update or EFI_SUCCESS.
EFIAPI EFI_STATUS ShellCommandAddMapping(CONST CHAR16 *Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         BOOLEAN AddToPath);
// The first mapping named Name (with its ':'), ignoring case; NULL when none.
EFIAPI SHELL_MAP_ENTRY *ShellCommandMapByName(CONST CHAR16 *Name);
// A new pool string "FS<n>:" or "BLK<n>:" with the next number of its kind;
// NULL when out of memory.
EFIAPI CHAR16 *ShellCommandNextDefaultMapName(BOOLEAN IsBlockDevice);
// Unlinks and frees one mapping (clearing the current mapping when it is
// that one).
EFIAPI VOID ShellCommandFreeMapping(SHELL_MAP_ENTRY *Entry);
// Rebuilds every mapping: FSn: and a consistent name for each file system,
// BLKn: for each block device, in the sorted order of their device paths'
// texts, and "path" anew. EFI_NOT_FOUND when there is neither,
// EFI_OUT_OF_RESOURCES, else EFI_SUCCESS.
EFIAPI EFI_STATUS ShellCommandBuildInitialMaps();

//
// Consistent names.
//
// The sorted table of the storage devices' hardware paths (NULL-terminated
// pool array in *Table).
EFIAPI EFI_STATUS ConsistMapBuildTable(EFI_DEVICE_PATH_PROTOCOL ***Table);
EFIAPI EFI_STATUS ConsistMapFreeTable(EFI_DEVICE_PATH_PROTOCOL **Table);
// The consistent name (with its ':') of the device at DevicePath against
// Table, in new pool; NULL when it has none or memory runs out.
EFIAPI CHAR16 *ConsistMapNameFor(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table);
// The hardware nodes of DevicePath, as a new pool path.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *ConsistHiDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath);
