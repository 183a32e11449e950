// The block I/O protocol: whole blocks of a medium (a disk, or one partition
// of it), read and written by logical block address.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_BLOCK_IO_PROTOCOL_GUID \
  { 0x964E5B21, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

extern const EFI_GUID gEfiBlockIoProtocolGuid;

struct EFI_BLOCK_IO_PROTOCOL;
typedef EFI_BLOCK_IO_PROTOCOL EFI_BLOCK_IO;

#define EFI_BLOCK_IO_PROTOCOL_REVISION  0x00010000
#define EFI_BLOCK_IO_PROTOCOL_REVISION2 0x00020001
#define EFI_BLOCK_IO_PROTOCOL_REVISION3 0x0002001F

// What the medium is; the last three fields exist from revision 2 (and the
// last from revision 3) on.
typedef struct {
  UINT32  MediaId;           // changes whenever the medium does
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;  // TRUE for a partition, FALSE for a whole disk
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32  BlockSize;         // bytes per block
  UINT32  IoAlign;           // buffer alignment; 0 and 1 mean none
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32  LogicalBlocksPerPhysicalBlock;
  UINT32  OptimalTransferLengthGranularity;
} EFI_BLOCK_IO_MEDIA;

// Resets the device.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_RESET)(EFI_BLOCK_IO_PROTOCOL *This, BOOLEAN ExtendedVerification);

// Reads BufferSize bytes (a multiple of the block size) from block Lba on.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                           UINTN BufferSize, VOID *Buffer);

// Writes BufferSize bytes (a multiple of the block size) from block Lba on.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_WRITE)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba,
                                            UINTN BufferSize, VOID *Buffer);

// Writes what the device still holds in its caches.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_FLUSH)(EFI_BLOCK_IO_PROTOCOL *This);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64             Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  EFI_BLOCK_RESET    Reset;
  EFI_BLOCK_READ     ReadBlocks;
  EFI_BLOCK_WRITE    WriteBlocks;
  EFI_BLOCK_FLUSH    FlushBlocks;
};

static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48, "block I/O media layout");
static_assert(OFFSET_OF(EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "block I/O media layout");
