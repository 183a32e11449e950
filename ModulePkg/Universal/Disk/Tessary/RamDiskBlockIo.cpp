// The block I/O and block I/O 2 instances of a RAM disk: whole blocks
// copied to and from the disk's memory, at once.
#include "Tessary.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Checks a transfer of BufferSize bytes from block Lba on; EFI_SUCCESS when
// it may go ahead (a size of 0 is checked by the caller).
EFI_STATUS CheckTransfer(const RAM_DISK_RECORD &Record, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                         BOOLEAN Write) {
  const EFI_BLOCK_IO_MEDIA &Media = Record.Media;
  // The media id is compared first, so a stale caller learns of the change before its other
  // arguments are judged.
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Write && Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const UINT64 Blocks = BufferSize / Media.BlockSize;
  // Comparing by subtraction avoids an overflow of Lba + Blocks. With LastBlock 7 and two blocks,
  // Lba 6 passes because 1 > 1 is false, and Lba 7 fails because 1 > 0. Blocks - 1 cannot wrap, as
  // Transfer returns early for a size of 0.
  if (Lba > Media.LastBlock || Blocks - 1 > Media.LastBlock - Lba) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Both protocols end up here. A null buffer is refused even for an empty transfer, and an empty
// transfer succeeds without a look at the media id or the range.
EFI_STATUS Transfer(RAM_DISK_RECORD &Record, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer,
                    BOOLEAN Write) {
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize == 0) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = CheckTransfer(Record, MediaId, Lba, BufferSize, Write);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // CheckTransfer has bounded Lba by LastBlock, so the product stays within the registered range.
  auto *Disk = (UINT8 *)(UINTN)(Record.StartingAddr + Lba * Record.Media.BlockSize);
  if (Write) {
    CopyBytes(Disk, Buffer, BufferSize);
  } else {
    CopyBytes(Buffer, Disk, BufferSize);
  }
  return EFI_SUCCESS;
}

// Completes a token that has an event.
VOID Complete(EFI_BLOCK_IO2_TOKEN *Token) {
  if (Token != nullptr && Token->Event != nullptr) {
    // The status is stored before the signal, because the event's notification may read it at
    // once.
    Token->TransactionStatus = EFI_SUCCESS;
    gBS->SignalEvent(Token->Event);
  }
}

// There is nothing to reset, since a transfer has finished by the time its call returns.
EFIAPI EFI_STATUS RamDiskBlockReset(EFI_BLOCK_IO_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFIAPI EFI_STATUS RamDiskBlockRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                   VOID *Buffer) {
  return Transfer(*RamDiskRecordOfBlockIo(This), MediaId, Lba, BufferSize, Buffer, FALSE);
}

EFIAPI EFI_STATUS RamDiskBlockWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                    VOID *Buffer) {
  return Transfer(*RamDiskRecordOfBlockIo(This), MediaId, Lba, BufferSize, Buffer, TRUE);
}

EFIAPI EFI_STATUS RamDiskBlockFlush(EFI_BLOCK_IO_PROTOCOL *) { return EFI_SUCCESS; }

EFIAPI EFI_STATUS RamDiskBlockReset2(EFI_BLOCK_IO2_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

// A transfer of the block I/O 2 members: done at once; the token, when it
// has an event, completed on success.
EFI_STATUS TransferEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, EFI_BLOCK_IO2_TOKEN *Token,
                      UINTN BufferSize, VOID *Buffer, BOOLEAN Write) {
  // On failure the event stays unsignalled and the caller learns the error from the return value
  // alone.
  const EFI_STATUS Status = Transfer(*RamDiskRecordOfBlockIo2(This), MediaId, Lba, BufferSize, Buffer, Write);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Complete(Token);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS RamDiskBlockReadEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                     EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer) {
  return TransferEx(This, MediaId, Lba, Token, BufferSize, Buffer, FALSE);
}

EFIAPI EFI_STATUS RamDiskBlockWriteEx(EFI_BLOCK_IO2_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                      EFI_BLOCK_IO2_TOKEN *Token, UINTN BufferSize, VOID *Buffer) {
  return TransferEx(This, MediaId, Lba, Token, BufferSize, Buffer, TRUE);
}

EFIAPI EFI_STATUS RamDiskBlockFlushEx(EFI_BLOCK_IO2_PROTOCOL *This, EFI_BLOCK_IO2_TOKEN *Token) {
  if (RamDiskRecordOfBlockIo2(This)->Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  Complete(Token);
  return EFI_SUCCESS;
}

}  // namespace

// Steps back from the embedded interface to its record, so the pointer must be the member inside a
// RAM_DISK_RECORD and not a copy of the interface.
RAM_DISK_RECORD *RamDiskRecordOfBlockIo(EFI_BLOCK_IO_PROTOCOL *BlockIo) {
  auto *Record = (RAM_DISK_RECORD *)((UINT8 *)BlockIo - OFFSET_OF(RAM_DISK_RECORD, BlockIo));
  ASSERT(Record->Signature == RAM_DISK_RECORD_SIGNATURE && "CR has Bad Signature");
  return Record;
}

RAM_DISK_RECORD *RamDiskRecordOfBlockIo2(EFI_BLOCK_IO2_PROTOCOL *BlockIo2) {
  auto *Record = (RAM_DISK_RECORD *)((UINT8 *)BlockIo2 - OFFSET_OF(RAM_DISK_RECORD, BlockIo2));
  ASSERT(Record->Signature == RAM_DISK_RECORD_SIGNATURE && "CR has Bad Signature");
  return Record;
}

// Record->Size must be set before this call. The interfaces point at the Media member of the same
// record, so the record must not move afterwards.
VOID RamDiskInitBlockIo(RAM_DISK_RECORD *Record) {
  EFI_BLOCK_IO_MEDIA &Media = Record->Media;
  // Clearing the structure leaves ReadOnly FALSE, so writes are allowed.
  Media = {};
  Media.MediaId = 0;
  Media.MediaPresent = TRUE;
  Media.BlockSize = RAM_DISK_BLOCK_SIZE;
  // Rounds up to whole blocks and subtracts one, as block numbers start at 0. With 512-byte
  // blocks, 0x1000 bytes give 8 blocks and LastBlock 7. A size of 0 would wrap;
  // RamDiskProtocolRegister refuses it.
  Media.LastBlock = (Record->Size + RAM_DISK_BLOCK_SIZE - 1) / RAM_DISK_BLOCK_SIZE - 1;
  Record->BlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION, &Media, RamDiskBlockReset, RamDiskBlockRead, RamDiskBlockWrite,
                     RamDiskBlockFlush};
  Record->BlockIo2 = {&Media, RamDiskBlockReset2, RamDiskBlockReadEx, RamDiskBlockWriteEx, RamDiskBlockFlushEx};
}
