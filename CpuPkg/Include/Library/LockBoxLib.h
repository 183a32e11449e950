// Lock boxes: copies of data that the S3 resume path needs, saved before the
// operating system runs (by DXE and SMM code) into a fixed page that the
// platform module reserves, and read back on resume. The page begins with
// the signature "LBGS"; 92 records of 44 bytes follow from offset 12, the
// first record of size 0 ending the list.
#pragma once

#include <PiPei.h>

inline constexpr UINT64 LOCK_BOX_STORAGE_ADDRESS = 0x806000;
inline constexpr UINT32 LOCK_BOX_STORAGE_SIZE = 0x1000;
inline constexpr UINT32 LOCK_BOX_STORAGE_SIGNATURE = 0x5347424C;  // "LBGS"
inline constexpr UINT32 LOCK_BOX_RECORD_OFFSET = 12;
inline constexpr UINT32 LOCK_BOX_RECORD_COUNT = 92;
// May be restored to where it came from (RestoreLockBox without a buffer,
// RestoreAllLockBoxInPlace).
inline constexpr UINT64 LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE = 0x1;

#pragma pack(push, 1)
struct LOCK_BOX_RECORD {
  EFI_GUID Guid;            // the lock box's name
  UINT64 OriginalAddress;   // where the data came from
  UINT64 CopyAddress;       // where the saved copy is
  UINT32 Size;              // bytes; 0 ends the list
  UINT64 Attributes;
};
#pragma pack(pop)
static_assert(sizeof(LOCK_BOX_RECORD) == 44, "a lock box record is 44 bytes");
static_assert(LOCK_BOX_RECORD_OFFSET + LOCK_BOX_RECORD_COUNT * sizeof(LOCK_BOX_RECORD) == 4060,
              "the records end at offset 4060");

// Writes the signature when the page does not begin with it (nothing else
// of the page changes). Returns EFI_SUCCESS.
EFIAPI EFI_STATUS LockBoxStorageInit();

// Restores the first lock box named Guid: into Buffer (*Length bytes large;
// *Length becomes the box's size), or, with Buffer and Length both NULL, to
// the address it came from, which the box must allow. EFI_INVALID_PARAMETER
// when only one of Buffer and Length is given; EFI_NOT_FOUND when no record
// before the end of the list has the name; EFI_WRITE_PROTECTED for an in-place
// restore the box does not allow; EFI_BUFFER_TOO_SMALL (nothing copied) when
// the buffer is smaller than the box; EFI_VOLUME_CORRUPTED (nothing copied)
// when the record's addresses cannot be right: null, wrapping past the top
// of memory, or a destination over the lock box page itself.
EFIAPI EFI_STATUS RestoreLockBox(const EFI_GUID *Guid, VOID *Buffer, UINTN *Length);

// Restores every lock box that allows it to the address it came from, in the
// order of the records. EFI_VOLUME_CORRUPTED at the first record whose
// addresses cannot be right (the boxes before it are restored, none after);
// else EFI_SUCCESS.
EFIAPI EFI_STATUS RestoreAllLockBoxInPlace();
