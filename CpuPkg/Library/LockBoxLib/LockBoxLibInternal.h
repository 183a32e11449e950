// The lock box operations on a page given by its address, behind the
// library's forms on the fixed page; unit tests call them on a page of
// their own.
#pragma once

#include <Library/LockBoxLib.h>

EFI_STATUS LockBoxStorageInitAt(VOID *Storage);
EFI_STATUS RestoreLockBoxAt(VOID *Storage, const EFI_GUID *Guid, VOID *Buffer, UINTN *Length);
EFI_STATUS RestoreAllLockBoxInPlaceAt(VOID *Storage);
