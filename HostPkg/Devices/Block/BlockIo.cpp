// Disk images and the block I/O protocol over a whole image or a partition.
#include <HostBlockDevices.h>
#include <HostLiveInstances.h>
#include <HostMachineException.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

constexpr UINT32 kMediaId = 1;

// The checks every block transfer makes: the medium, the buffer's size and
// place, the blocks' range.
EFI_STATUS CheckTransfer(const EFI_BLOCK_IO_MEDIA &Media, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                         const VOID *Buffer, bool Writing) {
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  if (MediaId != Media.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Writing && Media.ReadOnly) {
    return EFI_WRITE_PROTECTED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize % Media.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const uint64_t Count = BufferSize / Media.BlockSize;
  if (Lba > Media.LastBlock || Count > Media.LastBlock - Lba + 1) {
    return EFI_INVALID_PARAMETER;
  }
  if (Media.IoAlign > 1 && reinterpret_cast<uintptr_t>(Buffer) % Media.IoAlign != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Whether a transfer goes on to the medium; when it does not, Status is its
// result: success for an empty transfer, else the error of the failed check.
// A transfer that goes on needs the caller's whole buffer: memory no mapping
// backs ends the run as a machine exception of the caller.
bool Proceed(const EFI_BLOCK_IO_MEDIA &Media, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer,
             bool Writing, EFI_STATUS &Status) {
  if (BufferSize == 0 && Buffer != nullptr && !(Writing && Media.ReadOnly)) {
    Status = EFI_SUCCESS;
    return false;
  }
  Status = CheckTransfer(Media, MediaId, Lba, BufferSize, Buffer, Writing);
  if (EFI_ERROR(Status)) {
    return false;
  }
  if (Writing) {
    RequireReadable("EFI_BLOCK_IO_PROTOCOL.WriteBlocks", Buffer, BufferSize);
  } else {
    RequireWritable("EFI_BLOCK_IO_PROTOCOL.ReadBlocks", const_cast<VOID *>(Buffer), BufferSize);
  }
  return true;
}

// Moves all of Bytes with Call (a pread or pwrite at an offset), again after
// an interruption; false when the file ends or fails first.
template <typename Byte, typename Op> bool WholeTransfer(std::span<Byte> Bytes, uint64_t Offset, Op Call) {
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Count = Call(Bytes.data() + Done, Bytes.size() - Done, static_cast<off_t>(Offset + Done));
    if (Count < 0 && errno == EINTR) {
      continue;
    }
    if (Count <= 0) {
      return false;
    }
    Done += static_cast<size_t>(Count);
  }
  return true;
}

EFI_BLOCK_IO_MEDIA MediaOf(uint32_t BlockSize, uint64_t Blocks, bool Partition, bool ReadOnly) {
  EFI_BLOCK_IO_MEDIA Media{};
  Media.MediaId = kMediaId;
  Media.MediaPresent = TRUE;
  Media.LogicalPartition = Partition ? TRUE : FALSE;
  Media.ReadOnly = ReadOnly ? TRUE : FALSE;
  Media.BlockSize = BlockSize;
  Media.IoAlign = 0;
  Media.LastBlock = Blocks - 1;
  Media.LogicalBlocksPerPhysicalBlock = 1;
  return Media;
}

//
// The protocol's entry points, for whole disks and partitions alike: each
// finds the object behind This, or refuses an instance it does not know.
//
template <typename Device> EFI_STATUS EFIAPI Reset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  return Device::From(This) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
template <typename Device>
EFI_STATUS EFIAPI Read(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  Device *Blocks = Device::From(This);
  return Blocks == nullptr ? EFI_INVALID_PARAMETER : Blocks->ReadBlocks(MediaId, Lba, Size, Buffer);
}
template <typename Device>
EFI_STATUS EFIAPI Write(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  Device *Blocks = Device::From(This);
  return Blocks == nullptr ? EFI_INVALID_PARAMETER : Blocks->WriteBlocks(MediaId, Lba, Size, Buffer);
}
template <typename Device> EFI_STATUS EFIAPI Flush(EFI_BLOCK_IO_PROTOCOL *This) {
  Device *Blocks = Device::From(This);
  return Blocks == nullptr ? EFI_INVALID_PARAMETER : Blocks->FlushBlocks();
}

}  // namespace

std::unique_ptr<DiskImage> DiskImage::Open(const std::string &Path, bool ReadOnly, std::string &Error,
                                           uint32_t BlockSize) {
  std::unique_ptr<DiskImage> Disk(new DiskImage);
  Disk->Path_ = Path;
  Disk->BlockSize_ = BlockSize;
  Disk->ReadOnly_ = ReadOnly;
  Disk->Fd_ = ReadOnly ? -1 : open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (Disk->Fd_ < 0) {
    Disk->Fd_ = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    Disk->ReadOnly_ = true;
  }
  struct stat Status;
  if (Disk->Fd_ < 0 || fstat(Disk->Fd_, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    Error = "cannot use " + Path + " as a disk: it is not a readable file";
    return nullptr;
  }
  if (BlockSize == 0 || static_cast<uint64_t>(Status.st_size) < BlockSize) {
    Error = "cannot use " + Path + " as a disk: it is smaller than one block";
    return nullptr;
  }
  Disk->Blocks_ = static_cast<uint64_t>(Status.st_size) / BlockSize;
  return Disk;
}

DiskImage::~DiskImage() {
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

bool DiskImage::Read(uint64_t Offset, std::span<uint8_t> Bytes) {
  return WholeTransfer(Bytes, Offset,
                       [this](uint8_t *Data, size_t Size, off_t At) { return pread(Fd_, Data, Size, At); });
}

bool DiskImage::Write(uint64_t Offset, std::span<const uint8_t> Bytes) {
  if (ReadOnly_) {
    return false;
  }
  Unflushed_ = true;
  return WholeTransfer(Bytes, Offset,
                       [this](const uint8_t *Data, size_t Size, off_t At) { return pwrite(Fd_, Data, Size, At); });
}

// The file system flushes at every close of a handle: with nothing written
// since the last flush there is nothing to wait for, so a walk that only
// reads does not wait for the host's disk at each step.
bool DiskImage::Flush() {
  if (ReadOnly_ || !Unflushed_) {
    return true;
  }
  if (fsync(Fd_) != 0) {
    return false;
  }
  Unflushed_ = false;
  return true;
}

DiskBlockIo::DiskBlockIo(DiskImage &Disk) : Disk_(Disk) {
  Media_ = MediaOf(Disk.BlockSize(), Disk.Blocks(), false, Disk.ReadOnly());
  Instance_ = {{EFI_BLOCK_IO_PROTOCOL_REVISION3, &Media_, Reset<DiskBlockIo>, Read<DiskBlockIo>, Write<DiskBlockIo>,
                Flush<DiskBlockIo>},
               this};
  LiveInstances<DiskBlockIo>().insert(&Instance_.Protocol);
}

DiskBlockIo::~DiskBlockIo() { LiveInstances<DiskBlockIo>().erase(&Instance_.Protocol); }

DiskBlockIo *DiskBlockIo::From(EFI_BLOCK_IO_PROTOCOL *This) {
  return LiveInstances<DiskBlockIo>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

EFI_STATUS DiskBlockIo::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status;
  if (!Proceed(Media_, MediaId, Lba, BufferSize, Buffer, false, Status)) {
    return Status;
  }
  return Disk_.Read(Lba * Media_.BlockSize, {static_cast<uint8_t *>(Buffer), BufferSize}) ? EFI_SUCCESS
                                                                                            : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskBlockIo::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status;
  if (!Proceed(Media_, MediaId, Lba, BufferSize, Buffer, true, Status)) {
    return Status;
  }
  return Disk_.Write(Lba * Media_.BlockSize, {static_cast<const uint8_t *>(Buffer), BufferSize}) ? EFI_SUCCESS
                                                                                                   : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskBlockIo::FlushBlocks() { return Disk_.Flush() ? EFI_SUCCESS : EFI_DEVICE_ERROR; }

PartitionBlockIo::PartitionBlockIo(EFI_BLOCK_IO_PROTOCOL *Parent, uint64_t FirstBlock, uint64_t Blocks)
    : Parent_(Parent), FirstBlock_(FirstBlock) {
  Media_ = MediaOf(Parent->Media->BlockSize, Blocks, true, Parent->Media->ReadOnly != FALSE);
  Media_.IoAlign = Parent->Media->IoAlign;
  Instance_ = {{EFI_BLOCK_IO_PROTOCOL_REVISION3, &Media_, Reset<PartitionBlockIo>, Read<PartitionBlockIo>,
                Write<PartitionBlockIo>, Flush<PartitionBlockIo>},
               this};
  LiveInstances<PartitionBlockIo>().insert(&Instance_.Protocol);
}

PartitionBlockIo::~PartitionBlockIo() { LiveInstances<PartitionBlockIo>().erase(&Instance_.Protocol); }

PartitionBlockIo *PartitionBlockIo::From(EFI_BLOCK_IO_PROTOCOL *This) {
  return LiveInstances<PartitionBlockIo>().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

EFI_STATUS PartitionBlockIo::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status;
  if (!Proceed(Media_, MediaId, Lba, BufferSize, Buffer, false, Status)) {
    return Status;
  }
  return Parent_->ReadBlocks(Parent_, Parent_->Media->MediaId, FirstBlock_ + Lba, BufferSize, Buffer);
}

EFI_STATUS PartitionBlockIo::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status;
  if (!Proceed(Media_, MediaId, Lba, BufferSize, Buffer, true, Status)) {
    return Status;
  }
  return Parent_->WriteBlocks(Parent_, Parent_->Media->MediaId, FirstBlock_ + Lba, BufferSize, Buffer);
}

EFI_STATUS PartitionBlockIo::FlushBlocks() { return Parent_->FlushBlocks(Parent_); }

}  // namespace host
