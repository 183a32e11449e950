// An in-place quick sort of fixed-size elements, and two comparators: UCS-2
// strings without regard to case, and device paths by their text.
#pragma once

#include <Uefi.h>
#include <Protocol/UnicodeCollation.h>

// The collation protocol, once found.
extern EFI_UNICODE_COLLATION_PROTOCOL *mSortLibUnicodeCollation;

// Negative, 0 or positive as the element at Buffer1 sorts before, with or
// after the element at Buffer2.
typedef INTN(EFIAPI *SORT_COMPARE)(const VOID *Buffer1, const VOID *Buffer2);

// Sorts Count elements of ElementSize bytes in place (not stable); Buffer is
// scratch room for one element.
EFIAPI VOID QuickSortElements(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction,
                              VOID *Buffer);
// The same with scratch room of its own.
EFIAPI VOID QuickSortArray(VOID *BufferToSort, UINTN Count, UINTN ElementSize, SORT_COMPARE CompareFunction);

// Compares the UCS-2 strings that Buffer1 and Buffer2 point at (each a
// CHAR16 * element) with the unicode collation protocol's StriColl.
EFIAPI INTN CollateStringsNoCase(const VOID *Buffer1, const VOID *Buffer2);
// Compares the device paths that Buffer1 and Buffer2 point at (each an
// EFI_DEVICE_PATH_PROTOCOL * element) by their text: NULL paths and paths
// without text sort first.
EFIAPI INTN CompareDevicePathText(const VOID *Buffer1, const VOID *Buffer2);
