// Disk images and the block I/O protocol over a whole image or a partition.
#include <HostBlockDevices.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

std::set<const void *> &Live() {
  static std::set<const void *> Instances;
  return Instances;
}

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
// Whole disks.
//
EFI_STATUS EFIAPI DiskReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  return DiskBlockIo::From(This) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI DiskRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  DiskBlockIo *Disk = DiskBlockIo::From(This);
  return Disk == nullptr ? EFI_INVALID_PARAMETER : Disk->ReadBlocks(MediaId, Lba, Size, Buffer);
}
EFI_STATUS EFIAPI DiskWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  DiskBlockIo *Disk = DiskBlockIo::From(This);
  return Disk == nullptr ? EFI_INVALID_PARAMETER : Disk->WriteBlocks(MediaId, Lba, Size, Buffer);
}
EFI_STATUS EFIAPI DiskFlush(EFI_BLOCK_IO_PROTOCOL *This) {
  DiskBlockIo *Disk = DiskBlockIo::From(This);
  return Disk == nullptr ? EFI_INVALID_PARAMETER : Disk->FlushBlocks();
}

//
// Partitions.
//
EFI_STATUS EFIAPI PartReset(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN) {
  return PartitionBlockIo::From(This) != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI PartRead(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  PartitionBlockIo *Part = PartitionBlockIo::From(This);
  return Part == nullptr ? EFI_INVALID_PARAMETER : Part->ReadBlocks(MediaId, Lba, Size, Buffer);
}
EFI_STATUS EFIAPI PartWrite(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  PartitionBlockIo *Part = PartitionBlockIo::From(This);
  return Part == nullptr ? EFI_INVALID_PARAMETER : Part->WriteBlocks(MediaId, Lba, Size, Buffer);
}
EFI_STATUS EFIAPI PartFlush(EFI_BLOCK_IO_PROTOCOL *This) {
  PartitionBlockIo *Part = PartitionBlockIo::From(This);
  return Part == nullptr ? EFI_INVALID_PARAMETER : Part->FlushBlocks();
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
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Count = pread(Fd_, Bytes.data() + Done, Bytes.size() - Done, static_cast<off_t>(Offset + Done));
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

bool DiskImage::Write(uint64_t Offset, std::span<const uint8_t> Bytes) {
  if (ReadOnly_) {
    return false;
  }
  size_t Done = 0;
  while (Done < Bytes.size()) {
    const ssize_t Count = pwrite(Fd_, Bytes.data() + Done, Bytes.size() - Done, static_cast<off_t>(Offset + Done));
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

bool DiskImage::Flush() { return ReadOnly_ || fsync(Fd_) == 0; }

DiskBlockIo::DiskBlockIo(DiskImage &Disk) : Disk_(Disk) {
  Media_ = MediaOf(Disk.BlockSize(), Disk.Blocks(), false, Disk.ReadOnly());
  Instance_ = {{EFI_BLOCK_IO_PROTOCOL_REVISION3, &Media_, DiskReset, DiskRead, DiskWrite, DiskFlush}, this};
  Live().insert(&Instance_.Protocol);
}

DiskBlockIo::~DiskBlockIo() { Live().erase(&Instance_.Protocol); }

DiskBlockIo *DiskBlockIo::From(EFI_BLOCK_IO_PROTOCOL *This) {
  return Live().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

EFI_STATUS DiskBlockIo::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (BufferSize == 0 && Buffer != nullptr) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = CheckTransfer(Media_, MediaId, Lba, BufferSize, Buffer, false);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Disk_.Read(Lba * Media_.BlockSize, {static_cast<uint8_t *>(Buffer), BufferSize}) ? EFI_SUCCESS
                                                                                            : EFI_DEVICE_ERROR;
}

EFI_STATUS DiskBlockIo::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (BufferSize == 0 && Buffer != nullptr && !Media_.ReadOnly) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = CheckTransfer(Media_, MediaId, Lba, BufferSize, Buffer, true);
  if (EFI_ERROR(Status)) {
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
  Instance_ = {{EFI_BLOCK_IO_PROTOCOL_REVISION3, &Media_, PartReset, PartRead, PartWrite, PartFlush}, this};
  Live().insert(&Instance_.Protocol);
}

PartitionBlockIo::~PartitionBlockIo() { Live().erase(&Instance_.Protocol); }

PartitionBlockIo *PartitionBlockIo::From(EFI_BLOCK_IO_PROTOCOL *This) {
  return Live().count(This) != 0 ? reinterpret_cast<Instance *>(This)->Owner : nullptr;
}

EFI_STATUS PartitionBlockIo::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (BufferSize == 0 && Buffer != nullptr) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = CheckTransfer(Media_, MediaId, Lba, BufferSize, Buffer, false);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Parent_->ReadBlocks(Parent_, Parent_->Media->MediaId, FirstBlock_ + Lba, BufferSize, Buffer);
}

EFI_STATUS PartitionBlockIo::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  if (BufferSize == 0 && Buffer != nullptr && !Media_.ReadOnly) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Status = CheckTransfer(Media_, MediaId, Lba, BufferSize, Buffer, true);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return Parent_->WriteBlocks(Parent_, Parent_->Media->MediaId, FirstBlock_ + Lba, BufferSize, Buffer);
}

EFI_STATUS PartitionBlockIo::FlushBlocks() { return Parent_->FlushBlocks(Parent_); }

}  // namespace host
