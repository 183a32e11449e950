// The lock box page's format and the two restore operations. Records are
// read by copy: they lie packed at offsets that are not 8-byte aligned.
#include "LockBoxLibInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

UINT8 *Bytes(VOID *Storage) { return static_cast<UINT8 *>(Storage); }

// The record in Slot, copied out of the page.
LOCK_BOX_RECORD ReadRecord(VOID *Storage, UINT32 Slot) {
  LOCK_BOX_RECORD Record;
  CopyBytes(&Record, Bytes(Storage) + LOCK_BOX_RECORD_OFFSET + Slot * sizeof(LOCK_BOX_RECORD), sizeof Record);
  return Record;
}

// TRUE when [Address, Address + Size) is a range a copy may touch: not at
// 0, not wrapping past the top of memory.
BOOLEAN IsCopyRange(UINT64 Address, UINT32 Size) { return Address != 0 && Address + Size > Address; }

// TRUE when [Address, Address + Size) overlaps the lock box page, whose
// records a restore must never overwrite.
BOOLEAN OverlapsStorage(VOID *Storage, UINT64 Address, UINT32 Size) {
  UINT64 Page = (UINT64)(UINTN)Storage;
  return Address < Page + LOCK_BOX_STORAGE_SIZE && Page < Address + Size;
}

// TRUE when the record's copy can be moved to Destination: a damaged
// record is reported and leaves everything as it was.
BOOLEAN CheckCopy(VOID *Storage, const LOCK_BOX_RECORD &Record, UINT32 Slot, UINT64 Destination) {
  if (IsCopyRange(Record.CopyAddress, Record.Size) && IsCopyRange(Destination, Record.Size) &&
      !OverlapsStorage(Storage, Destination, Record.Size)) {
    return TRUE;
  }
  DEBUG((DEBUG_ERROR, "LockBox: record %u (Guid=%g, copy 0x%lx, size 0x%x) cannot go to 0x%lx\n", Slot, &Record.Guid,
         Record.CopyAddress, Record.Size, Destination));
  return FALSE;
}

VOID CopyRecord(const LOCK_BOX_RECORD &Record, UINT64 Destination) {
  CopyBytes((VOID *)(UINTN)Destination, (const VOID *)(UINTN)Record.CopyAddress, Record.Size);
}

}  // namespace

EFI_STATUS LockBoxStorageInitAt(VOID *Storage) {
  UINT32 Signature;
  CopyBytes(&Signature, Storage, sizeof Signature);
  if (Signature != LOCK_BOX_STORAGE_SIGNATURE) {
    Signature = LOCK_BOX_STORAGE_SIGNATURE;
    CopyBytes(Storage, &Signature, sizeof Signature);
  }
  return EFI_SUCCESS;
}

EFI_STATUS RestoreLockBoxAt(VOID *Storage, const EFI_GUID *Guid, VOID *Buffer, UINTN *Length) {
  DEBUG((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Guid, Buffer));
  if ((Buffer == nullptr) != (Length == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 Slot = 0; Slot < LOCK_BOX_RECORD_COUNT; Slot++) {
    LOCK_BOX_RECORD Record = ReadRecord(Storage, Slot);
    if (Record.Size == 0) {
      return EFI_NOT_FOUND;
    }
    if (!CompareGuid(&Record.Guid, Guid)) {
      continue;
    }
    UINT64 Destination;
    if (Buffer == nullptr) {
      if ((Record.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
        return EFI_WRITE_PROTECTED;
      }
      Destination = Record.OriginalAddress;
    } else {
      UINTN Room = *Length;
      *Length = Record.Size;
      if (Room < Record.Size) {
        return EFI_BUFFER_TOO_SMALL;
      }
      Destination = (UINT64)(UINTN)Buffer;
    }
    if (!CheckCopy(Storage, Record, Slot, Destination)) {
      return EFI_VOLUME_CORRUPTED;
    }
    CopyRecord(Record, Destination);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RestoreAllLockBoxInPlaceAt(VOID *Storage) {
  for (UINT32 Slot = 0; Slot < LOCK_BOX_RECORD_COUNT; Slot++) {
    LOCK_BOX_RECORD Record = ReadRecord(Storage, Slot);
    if (Record.Size == 0) {
      break;
    }
    if ((Record.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      continue;
    }
    DEBUG((DEBUG_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace", &Record.Guid,
           (VOID *)(UINTN)Record.OriginalAddress));
    if (!CheckCopy(Storage, Record, Slot, Record.OriginalAddress)) {
      return EFI_VOLUME_CORRUPTED;
    }
    CopyRecord(Record, Record.OriginalAddress);
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS LockBoxStorageInit() { return LockBoxStorageInitAt((VOID *)(UINTN)LOCK_BOX_STORAGE_ADDRESS); }

EFIAPI EFI_STATUS RestoreLockBox(const EFI_GUID *Guid, VOID *Buffer, UINTN *Length) {
  return RestoreLockBoxAt((VOID *)(UINTN)LOCK_BOX_STORAGE_ADDRESS, Guid, Buffer, Length);
}

EFIAPI EFI_STATUS RestoreAllLockBoxInPlace() {
  return RestoreAllLockBoxInPlaceAt((VOID *)(UINTN)LOCK_BOX_STORAGE_ADDRESS);
}
