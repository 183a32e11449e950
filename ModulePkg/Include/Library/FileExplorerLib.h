// The file explorer: a page that lets the user pick a file. It lists every
// volume with the simple file system protocol, walks into directories,
// filters files by extension, creates new files and folders in the
// directory shown, and reports the file chosen as a device path. Each image
// that links the library has its own copy of the form set, registered at
// image start by the library's constructor and removed by its destructor.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

#define FILE_EXPLORER_FORMSET_GUID \
  { 0xFE561596, 0xE6BF, 0x41A6, { 0x83, 0x76, 0xC7, 0x2B, 0x71, 0x98, 0x74, 0xD0 } }

// Called while the browser still shows the explorer with the path of the
// file chosen (the library owns it until BrowseForFile returns; choosing
// another entry frees it). TRUE leaves the explorer, FALSE keeps it open.
typedef BOOLEAN(EFIAPI *FILE_CHOSEN_HANDLER)(EFI_DEVICE_PATH_PROTOCOL *FilePath);

// Shows the explorer from the list of volumes. FileType, when given, lists
// only files whose extension (such as ".efi", compared lower case) occurs in
// it; Handler, when given, is called for each file chosen. On success *File
// is the path chosen or created last (NULL when nothing was), which the
// caller frees. EFI_OUT_OF_RESOURCES when the volume list cannot be built;
// EFI_INVALID_PARAMETER without File; EFI_NOT_READY without a form browser.
EFIAPI EFI_STATUS BrowseForFile(const CHAR16 *FileType, FILE_CHOSEN_HANDLER Handler, EFI_DEVICE_PATH_PROTOCOL **File);

// Dir (a path from the volume root that begins with a backslash), a
// backslash unless Dir is the root "\", then Name; "\." elements are
// dropped and "\.." takes away the element before it, except a ".." at the
// very end, which stays for the file system to resolve. New pool, or NULL.
EFIAPI CHAR16 *JoinExplorerPath(const CHAR16 *Dir, const CHAR16 *Name);

// The library's constructor and destructor.
EFIAPI EFI_STATUS FileExplorerSetUp(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFIAPI EFI_STATUS FileExplorerTeardown(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
