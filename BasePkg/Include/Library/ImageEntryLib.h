// What every image's entry-point library calls, and what uefi_image()
// generates for each image (cmake/UefiBuild.cmake): the image's file GUID,
// its print buffer size, and the lists that run its libraries' constructors
// and destructors and its own entry and unload functions.
#pragma once

#include <Uefi.h>

// The image's own file GUID, the caller id of its status codes.
extern const EFI_GUID gImageFileGuid;

// Runs the constructors of the image's libraries in their fixed order,
// asserting each one's status. The first failing constructor stops the list:
// the destructors of those already run run in reverse, and its status is
// returned.
EFI_STATUS RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Runs the destructors of the image's libraries, in reverse order.
VOID RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The image's own entry function.
EFI_STATUS RunImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Whether the image has an unload function, and that function.
extern const BOOLEAN gImageHasUnload;
EFI_STATUS RunImageUnload(EFI_HANDLE ImageHandle);
