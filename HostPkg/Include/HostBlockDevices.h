// Block devices of the host platform: raw disk image files, the block I/O
// protocol over a whole image or over a partition of another block device,
// the disk I/O protocol over block I/O, a SATA disk's disk information, and
// the reading of MBR and GPT partition tables.
#pragma once

#include <HostDevicePath.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/DiskIo.h>
#include <Uefi.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host {

// A raw disk image file: whole blocks of BlockSize bytes (a partial last
// block is not part of the disk).
class DiskImage {
 public:
  // Null with a one-line reason when the file cannot be used; an image the
  // host will not let us write is opened read-only.
  static std::unique_ptr<DiskImage> Open(const std::string &Path, bool ReadOnly, std::string &Error,
                                         uint32_t BlockSize = 512);
  ~DiskImage();
  DiskImage(const DiskImage &) = delete;
  DiskImage &operator=(const DiskImage &) = delete;

  const std::string &Path() const { return Path_; }
  uint32_t BlockSize() const { return BlockSize_; }
  uint64_t Blocks() const { return Blocks_; }
  bool ReadOnly() const { return ReadOnly_; }
  // Reads or writes whole bytes at a byte offset; false on a host error.
  bool Read(uint64_t Offset, std::span<uint8_t> Bytes);
  bool Write(uint64_t Offset, std::span<const uint8_t> Bytes);
  bool Flush();

 private:
  DiskImage() = default;
  std::string Path_;
  int Fd_ = -1;
  uint32_t BlockSize_ = 512;
  uint64_t Blocks_ = 0;
  bool ReadOnly_ = false;
  bool Unflushed_ = false;  // a write since the last flush
};

// Block I/O over blocks of a disk image (a whole disk).
class DiskBlockIo {
 public:
  explicit DiskBlockIo(DiskImage &Disk);
  ~DiskBlockIo();
  DiskBlockIo(const DiskBlockIo &) = delete;
  DiskBlockIo &operator=(const DiskBlockIo &) = delete;

  EFI_BLOCK_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static DiskBlockIo *From(EFI_BLOCK_IO_PROTOCOL *This);

  EFI_STATUS ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS FlushBlocks();

 private:
  struct Instance {
    EFI_BLOCK_IO_PROTOCOL Protocol;
    DiskBlockIo *Owner;
  };
  DiskImage &Disk_;
  Instance Instance_;
  EFI_BLOCK_IO_MEDIA Media_{};
};

// Block I/O over a range of another block device's blocks (a partition).
class PartitionBlockIo {
 public:
  PartitionBlockIo(EFI_BLOCK_IO_PROTOCOL *Parent, uint64_t FirstBlock, uint64_t Blocks);
  ~PartitionBlockIo();
  PartitionBlockIo(const PartitionBlockIo &) = delete;
  PartitionBlockIo &operator=(const PartitionBlockIo &) = delete;

  EFI_BLOCK_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static PartitionBlockIo *From(EFI_BLOCK_IO_PROTOCOL *This);

  EFI_STATUS ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS FlushBlocks();

 private:
  struct Instance {
    EFI_BLOCK_IO_PROTOCOL Protocol;
    PartitionBlockIo *Owner;
  };
  EFI_BLOCK_IO_PROTOCOL *Parent_;
  uint64_t FirstBlock_;
  Instance Instance_;
  EFI_BLOCK_IO_MEDIA Media_{};
};

// Disk I/O over a block I/O protocol: bytes at any offset, through whole
// blocks.
class BlockDiskIo {
 public:
  explicit BlockDiskIo(EFI_BLOCK_IO_PROTOCOL *Blocks);
  ~BlockDiskIo();
  BlockDiskIo(const BlockDiskIo &) = delete;
  BlockDiskIo &operator=(const BlockDiskIo &) = delete;

  EFI_DISK_IO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static BlockDiskIo *From(EFI_DISK_IO_PROTOCOL *This);

  EFI_STATUS ReadDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);
  EFI_STATUS WriteDisk(UINT32 MediaId, UINT64 Offset, UINTN BufferSize, VOID *Buffer);

 private:
  struct Instance {
    EFI_DISK_IO_PROTOCOL Protocol;
    BlockDiskIo *Owner;
  };
  EFI_BLOCK_IO_PROTOCOL *Blocks_;
  Instance Instance_;
};

// The disk information protocol (AHCI) of a disk on a SATA port: identify
// data with the model "HOSTVM HARDDISK", a serial number made of the port
// and the disk's size.
class SataDiskInfo {
 public:
  SataDiskInfo(uint16_t Port, uint64_t Blocks);
  SataDiskInfo(const SataDiskInfo &) = delete;
  SataDiskInfo &operator=(const SataDiskInfo &) = delete;

  EFI_DISK_INFO_PROTOCOL *Protocol() { return &Instance_.Protocol; }
  static SataDiskInfo *From(EFI_DISK_INFO_PROTOCOL *This);
  EFI_STATUS Identify(VOID *Data, UINT32 *Size);

 private:
  struct Instance {
    EFI_DISK_INFO_PROTOCOL Protocol;
    SataDiskInfo *Owner;
  };
  Instance Instance_;
  std::array<uint8_t, 512> Identify_{};
};

// One partition of a partition table.
struct PartitionEntry {
  enum class Scheme { Mbr, Gpt } Kind;
  uint32_t Number;      // 1-4 for MBR (the slot), the entry's index + 1 for GPT
  uint64_t FirstBlock;
  uint64_t Blocks;
  uint32_t DiskSignature;  // MBR: the disk's 32-bit signature
  EFI_GUID PartitionGuid;  // GPT: the partition's unique GUID
  EFI_GUID TypeGuid;       // GPT: its type
  uint8_t OsType;          // MBR: its type byte

  // The hard drive node of the partition's device path.
  DevicePathBytes Node() const;
};

// Reads Count blocks from Lba into Buffer; false on failure.
using BlockReader = std::function<bool(uint64_t Lba, uint64_t Count, uint8_t *Buffer)>;

// The partitions of a disk of Blocks blocks: a GPT (the primary table, else
// its backup) when a protective MBR says so, else the primary partitions of
// a legacy MBR. Tables that do not hold together (bad signature or CRC,
// ranges outside the disk, overlaps) give no partitions; a GPT entry that is
// out of range is left out.
std::vector<PartitionEntry> ReadPartitionTable(const BlockReader &Read, uint32_t BlockSize, uint64_t Blocks);

}  // namespace host
