// Disk I/O over block I/O: byte ranges through whole blocks.
#include <HostBlockDevices.h>
#include <HostLiveInstances.h>
#include <HostMachineException.h>

#include <cstring>
#include <set>
#include <vector>

namespace host {
namespace {

// Serves reads and writes of arbitrary byte ranges on a device that only moves whole blocks. The
// entry functions turn the protocol pointer back into its object through a registry of live
// instances, which the constructor fills and the destructor empties. Both directions then go
// through ReadSpan, which checks the range with Span and loads each block it touches. A read
// copies the wanted bytes out of those blocks, while a write patches them and sends the same
// blocks back.
EFI_STATUS EFIAPI EntryRead(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer) {
  BlockDiskIo *Disk = BlockDiskIo::From(This);
  return Disk == nullptr ? EFI_INVALID_PARAMETER : Disk->ReadDisk(MediaId, Offset, Size, Buffer);
}
EFI_STATUS EFIAPI EntryWrite(EFI_DISK_IO_PROTOCOL *This, UINT32 MediaId, UINT64 Offset, UINTN Size, VOID *Buffer) {
  BlockDiskIo *Disk = BlockDiskIo::From(This);
  return Disk == nullptr ? EFI_INVALID_PARAMETER : Disk->WriteDisk(MediaId, Offset, Size, Buffer);
}

}  // namespace

BlockDiskIo::BlockDiskIo(EFI_BLOCK_IO_PROTOCOL *Blocks) : Blocks_(Blocks) {
  Instance_ = {{EFI_DISK_IO_PROTOCOL_REVISION, EntryRead, EntryWrite}, this};
  LiveInstances<BlockDiskIo>().insert(&Instance_.Protocol);
}

BlockDiskIo::~BlockDiskIo() { LiveInstances<BlockDiskIo>().erase(&Instance_.Protocol); }

// The pointer is looked up before it is dereferenced, so one that was never registered, or whose
// object is gone, gives null. The cast relies on the protocol sitting at the start of Instance.
BlockDiskIo *BlockDiskIo::From(EFI_DISK_IO_PROTOCOL *This) {
  return LiveInstances<BlockDiskIo>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

namespace {

// The blocks that hold [Offset, Offset + Size) of a medium, or an error for
// a range outside it.
EFI_STATUS Span(const EFI_BLOCK_IO_MEDIA &Media, UINT32 MediaId, UINT64 Offset, UINTN Size, const VOID *Buffer,
                uint64_t &First, uint64_t &Count) {
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  const uint64_t End = (Media.LastBlock + 1) * Media.BlockSize;
  // Offset is compared first so that End - Offset cannot wrap. With End 1024 and Offset 1000, a
  // Size of 24 passes and 25 fails. A null Buffer is accepted only for an empty range.
  if (Offset > End || Size > End - Offset || (Size != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  First = Offset / Media.BlockSize;
  // With 512-byte blocks, Offset 1000 and Size 100 give First 1 and last block 1099 / 512 = 2, so
  // Count is 2. Size 0 is split off because the - 1 would wrap at Offset 0.
  Count = Size == 0 ? 0 : (Offset + Size - 1) / Media.BlockSize - First + 1;
  return EFI_SUCCESS;
}

// Reads the whole blocks that hold [Offset, Offset + Size) into Blocks, the
// first of them being First; none for an empty range.
EFI_STATUS ReadSpan(EFI_BLOCK_IO_PROTOCOL *Io, UINT32 MediaId, UINT64 Offset, UINTN Size, const VOID *Buffer,
                    uint64_t &First, std::vector<uint8_t> &Blocks) {
  const EFI_BLOCK_IO_MEDIA &Media = *Io->Media;
  uint64_t Count;
  EFI_STATUS Status = Span(Media, MediaId, Offset, Size, Buffer, First, Count);
  // An empty range returns success here and leaves Blocks empty, which is how both callers know
  // there is nothing to copy.
  if (EFI_ERROR(Status) || Count == 0) {
    return Status;
  }
  Blocks.resize(Count * Media.BlockSize);
  return Io->ReadBlocks(Io, MediaId, First, Blocks.size(), Blocks.data());
}

}  // namespace

EFI_STATUS BlockDiskIo::ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer) {
  uint64_t First;
  std::vector<uint8_t> Blocks;
  EFI_STATUS Status = ReadSpan(Blocks_, MediaId, Offset, BufferSize, Buffer, First, Blocks);
  if (!EFI_ERROR(Status) && !Blocks.empty()) {
    // First * BlockSize is where the buffer starts on the medium: for Offset 1000 in block 1 the
    // data begins at 1000 - 512 = 488.
    CopyToCaller("EFI_DISK_IO_PROTOCOL.ReadDisk", Buffer, Blocks.data() + (Offset - First * Blocks_->Media->BlockSize), BufferSize);
  }
  return Status;
}

// Reads the blocks the range touches, changes the range, writes them back.
EFI_STATUS BlockDiskIo::WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer) {
  const EFI_BLOCK_IO_MEDIA &Media = *Blocks_->Media;
  if (Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  uint64_t First;
  std::vector<uint8_t> Blocks;
  EFI_STATUS Status = ReadSpan(Blocks_, MediaId, Offset, BufferSize, Buffer, First, Blocks);
  if (EFI_ERROR(Status) || Blocks.empty()) {
    return Status;
  }
  // Only the requested bytes change; their neighbours in the first and last block keep the values
  // just read, so the write below restores them.
  CopyFromCaller("EFI_DISK_IO_PROTOCOL.WriteDisk", Blocks.data() + (Offset - First * Media.BlockSize), Buffer,
                 BufferSize);
  return Blocks_->WriteBlocks(Blocks_, MediaId, First, Blocks.size(), Blocks.data());
}

}  // namespace host
