// A test application for the RAM disk driver, started after it. With
// "keep=NAME" it only makes a disk of the file NAME of its own volume and
// leaves it registered (for the Shell to read what is on it). Else: the RAM
// disk protocol's refusals, block I/O over a disk, the lookup of the disk to
// unregister, a partition found on a disk, and the NFIT (with the ACPI
// tables the SDT protocol lists) before and at ready-to-boot, as disks in
// reserved memory come and go. Each line tells what was done and what came
// of it; no address is printed, so the transcript is the same on every run.
#include <Guid/EventGroup.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/BlockIo.h>
#include <Protocol/BlockIo2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// UEFI prototypes take a plain EFI_GUID pointer even where they just read it, so the const is cast
// away here. Use it only for such calls, since the GUID behind it is a constant.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// RamDiskProbeMain fills this before any check runs; Register and the checks call through it
// without testing it for null.
EFI_RAM_DISK_PROTOCOL *mRamDisk = nullptr;
// Stays null until NfitChecks locates the protocol, and null is allowed: ShowTables then reports
// no tables.
EFI_ACPI_SDT_PROTOCOL *mSdt = nullptr;
EFI_GUID mVirtualDisk = EFI_VIRTUAL_DISK_GUID;
EFI_GUID mVirtualCd = EFI_VIRTUAL_CD_GUID;

// Memory for a disk: pool of the type given.
UINT8 *DiskMemory(EFI_MEMORY_TYPE Type, UINTN Size) {
  // Null when the pool is exhausted. Otherwise the memory is zeroed, so a check knows every byte
  // it has not written itself.
  auto *Memory = (UINT8 *)AllocatePoolOfType(Type, Size);
  if (Memory != nullptr) {
    ZeroBytes(Memory, Size);
  }
  return Memory;
}

EFI_STATUS Register(const UINT8 *Memory, UINT64 Size, EFI_GUID *Type, EFI_DEVICE_PATH_PROTOCOL **Path,
                    EFI_DEVICE_PATH_PROTOCOL *Parent = nullptr) {
  // The protocol takes the parent before the returned path; the helper puts it last so that it can
  // default to none.
  return mRamDisk->Register((UINT64)(UINTN)Memory, Size, Type, Parent, Path);
}

// The installed ACPI tables: signature and length of each, and for an
// NFIT the structures' offsets and which disk each one describes.
VOID ShowTables(const CHAR16 *Step, const UINT8 *const *Disks, UINTN DiskCount) {
  ConsolePrint(u"%s:", Step);
  UINTN Index = 0;
  for (;; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    UINTN Key = 0;
    // Indexes run from 0 without gaps, so the first refused one ends the list and Index is then
    // the number of tables printed.
    if (mSdt == nullptr || EFI_ERROR(mSdt->GetAcpiTable(Index, &Table, &Version, &Key))) {
      break;
    }
    const auto *Bytes = (const UINT8 *)Table;
    ConsolePrint(u" %c%c%c%c(%d)", (UINTN)Bytes[0], (UINTN)Bytes[1], (UINTN)Bytes[2], (UINTN)Bytes[3], Table->Length);
    if (Table->Signature == SIGNATURE_32('N', 'F', 'I', 'T')) {
      // Structures start after the 36-byte ACPI header and 4 reserved bytes, and each is taken to
      // be a 56-byte address range. A length of 96 gives one at 40 (40 + 56 = 96); 152 gives two,
      // at 40 and 96.
      for (UINTN At = 40; At + 56 <= Table->Length; At += 56) {
        const UINT64 Base = LoadU64(Bytes + At + 32);
        for (UINTN Disk = 0; Disk < DiskCount; Disk++) {
          // Bytes 32 to 39 of a structure hold the range's base. It is matched to a disk and
          // printed as that disk's number, because the address itself may differ between runs.
          if (Base == (UINT64)(UINTN)Disks[Disk]) {
            ConsolePrint(u" disk %d at %d", (UINT32)Disk, (UINT32)At);
          }
        }
      }
    }
  }
  ConsolePrint(Index == 0 ? u" no tables\n" : u"\n");
}

VOID BlockIoChecks() {
  UINT8 *Memory = DiskMemory(EfiBootServicesData, 4096);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ConsolePrint(u"register 4096 bytes: %r\n", Register(Memory, 4096, &mVirtualDisk, &Path));
  // LocateDevicePath moves the pointer it is given past the nodes it matched, so it works on a
  // copy; Path is still needed whole below.
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Handle = nullptr;
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_BLOCK_IO2_PROTOCOL *BlockIo2 = nullptr;
  gBS->LocateDevicePath(G(gEfiBlockIoProtocolGuid), &Rest, &Handle);
  gBS->HandleProtocol(Handle, G(gEfiBlockIoProtocolGuid), (VOID **)&BlockIo);
  gBS->HandleProtocol(Handle, G(gEfiBlockIo2ProtocolGuid), (VOID **)&BlockIo2);
  if (BlockIo == nullptr || BlockIo2 == nullptr) {
    ConsolePrint(u"no block I/O on the disk\n");
    return;
  }
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  ConsolePrint(u"block size %d, last block %ld, media %d, read-only %d\n", Media->BlockSize, Media->LastBlock,
               Media->MediaId, Media->ReadOnly);
  UINT8 Buffer[1024];
  // The bytes run 1, 8, 15 and so on, wrapping at 256. They differ from the zeroed disk, so a
  // write that stored nothing would show.
  for (UINTN Index = 0; Index < sizeof(Buffer); Index++) {
    Buffer[Index] = (UINT8)(Index * 7 + 1);
  }
  ConsolePrint(u"write blocks 6 and 7: %r\n", BlockIo->WriteBlocks(BlockIo, 0, 6, 1024, Buffer));
  // Block 6 starts at 6 * 512 = 3072, and 1024 bytes from there end exactly at 4096, the end of
  // the disk.
  ConsolePrint(u"the memory holds them: %d\n", CompareBytes(Memory + 3072, Buffer, 1024) == 0);
  // Without this the buffer would still hold the written pattern, and the comparison after the
  // read would prove nothing.
  ZeroBytes(Buffer, sizeof(Buffer));
  const EFI_STATUS Read = BlockIo->ReadBlocks(BlockIo, 0, 6, 1024, Buffer);
  ConsolePrint(u"read blocks 6 and 7: %r, the same bytes: %d\n", Read, CompareBytes(Memory + 3072, Buffer, 1024) == 0);
  // Starts inside the disk but would end at 4608, past its 4096 bytes; the next read starts
  // outside altogether.
  ConsolePrint(u"read blocks 7 and 8: %r\n", BlockIo->ReadBlocks(BlockIo, 0, 7, 1024, Buffer));
  ConsolePrint(u"read block 8: %r\n", BlockIo->ReadBlocks(BlockIo, 0, 8, 512, Buffer));
  // The largest block number makes a range check that adds to it wrap: adding one block gives 0,
  // which looks like a valid end.
  ConsolePrint(u"read block 0xFFFFFFFFFFFFFFFF: %r\n", BlockIo->ReadBlocks(BlockIo, 0, MAX_UINT64, 512, Buffer));
  // Zero-length requests are tried with a wrong medium and with no buffer, to record which of
  // these conditions the driver looks at first.
  ConsolePrint(u"read 0 bytes of another medium: %r\n", BlockIo->ReadBlocks(BlockIo, 5, 0, 0, Buffer));
  ConsolePrint(u"read 0 bytes into no buffer: %r\n", BlockIo->ReadBlocks(BlockIo, 0, 0, 0, nullptr));
  ConsolePrint(u"read of another medium: %r\n", BlockIo->ReadBlocks(BlockIo, 5, 0, 512, Buffer));
  ConsolePrint(u"read of 100 bytes: %r\n", BlockIo->ReadBlocks(BlockIo, 0, 0, 100, Buffer));
  // The status starts as EFI_NOT_READY, so any other value printed later was put there by the
  // driver.
  EFI_BLOCK_IO2_TOKEN Token = {nullptr, EFI_NOT_READY};
  // Type 0 means no notification function, which lets CheckEvent poll the event.
  gBS->CreateEvent(0, 0, nullptr, nullptr, &Token.Event);
  ConsolePrint(u"read ex with a token: %r, ", BlockIo2->ReadBlocksEx(BlockIo2, 0, 0, &Token, 512, Buffer));
  // CheckEvent also clears the signal, so the token's event is unsignalled again for the write
  // that follows.
  const EFI_STATUS Signalled = gBS->CheckEvent(Token.Event);
  ConsolePrint(u"token %r, signalled %r\n", Token.TransactionStatus, Signalled);
  ConsolePrint(u"write ex past the end: %r\n", BlockIo2->WriteBlocksEx(BlockIo2, 0, 8, &Token, 512, Buffer));
  ConsolePrint(u"flush ex: %r\n", BlockIo2->FlushBlocksEx(BlockIo2, nullptr));
  gBS->CloseEvent(Token.Event);

  // Twin starts non-null so that the line below can show whether a repeated registration clears
  // the caller's path pointer.
  EFI_DEVICE_PATH_PROTOCOL *Twin = Path;
  const EFI_STATUS Again = Register(Memory, 4096, &mVirtualDisk, &Twin);
  ConsolePrint(u"the same again: %r, path %a\n", Again, Twin == nullptr ? "cleared" : "kept");
  EFI_DEVICE_PATH_PROTOCOL *AsCd = nullptr;
  // The same range under another type gets its own path in AsCd, so the CD can be unregistered by
  // itself while the first disk is still needed.
  ConsolePrint(u"the same memory as a CD: %r\n", Register(Memory, 4096, &mVirtualCd, &AsCd));
  ConsolePrint(u"unregister the CD: %r\n", mRamDisk->Unregister(AsCd));

  // A path with another parent but the disk's RAM Disk node removes it.
  const UINT8 Parent[] = {0x01, 0x04, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x7F, 0xFF, 4, 0};
  // The joined path is a separate allocation, so it remains usable for the second attempt after
  // the disk has gone.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Other(JoinDevicePaths((const EFI_DEVICE_PATH_PROTOCOL *)Parent, Path));
  const UINT8 NoRamDisk[] = {0x7F, 0xFF, 4, 0};
  ConsolePrint(u"unregister a path without a RAM disk node: %r\n",
               mRamDisk->Unregister((EFI_DEVICE_PATH_PROTOCOL *)NoRamDisk));
  ConsolePrint(u"unregister through another parent: %r\n", mRamDisk->Unregister(Other.Get()));
  ConsolePrint(u"unregister it again: %r\n", mRamDisk->Unregister(Other.Get()));
  // Released only after unregistering, because the disk's blocks are this memory. The probe
  // registered it, so the probe frees it.
  ReleasePool(Memory);
}

VOID RegistrationChecks() {
  UINT8 *Memory = DiskMemory(EfiBootServicesData, 8192);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ConsolePrint(u"register 0 bytes: %r\n", Register(Memory, 0, &mVirtualDisk, &Path));
  // 4097 is 8 blocks of 512 and one byte over; 1000 is one block and 488 bytes. Neither is a whole
  // number of blocks.
  ConsolePrint(u"register 4097 bytes: %r\n", Register(Memory, 4097, &mVirtualDisk, &Path));
  ConsolePrint(u"register 1000 bytes: %r\n", Register(Memory, 1000, &mVirtualDisk, &Path));
  ConsolePrint(u"register without a type: %r\n", Register(Memory, 4096, nullptr, &Path));
  ConsolePrint(u"register without a path to return: %r\n", Register(Memory, 4096, &mVirtualDisk, nullptr));
  // Base plus size is exactly 2^64, which wraps to 0 although the last byte is still addressable.
  // The next case really runs over: 0xFFFFFFFFFFFFFE00 + 0x400 wraps to 0x200.
  ConsolePrint(u"register up to the top: %r\n",
               mRamDisk->Register(0xFFFFFFFFFFFFF000ull, 0x1000, &mVirtualDisk, nullptr, &Path));
  ConsolePrint(u"register past the top: %r\n",
               mRamDisk->Register(0xFFFFFFFFFFFFFE00ull, 0x400, &mVirtualDisk, nullptr, &Path));
  ReleasePool(Memory);
}

// A disk of 1 MiB whose MBR holds one partition from block 2048 on: the
// partition appears as a child handle of the disk.
VOID PartitionCheck() {
  // 2 << 20 is 2097152 bytes, or 4096 blocks of 512. The partition takes 2048 blocks from block
  // 2048, so it ends with the disk's last block.
  const UINTN Size = 2 << 20;
  UINT8 *Memory = DiskMemory(EfiBootServicesData, Size);
  const UINT8 Entry[16] = {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x08, 0, 0};
  // The first partition entry of an MBR lies at offset 446. The table must be complete before
  // Register, as the probe connects no drivers itself and looks for the partition right
  // afterwards.
  CopyBytes(Memory + 446, Entry, sizeof(Entry));
  StoreU32(Memory + 440, 0x5A5A1234);
  Memory[510] = 0x55;
  Memory[511] = 0xAA;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ConsolePrint(u"register a disk with a partition table: %r\n", Register(Memory, Size, &mVirtualDisk, &Path));
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  gBS->LocateHandleBuffer(ByProtocol, G(gEfiBlockIoProtocolGuid), nullptr, &Count, &Handles);
  // The 4-byte end node is left off, since a child's path continues at that point with its own
  // node.
  const UINTN DiskSize = DevicePathTotalSize(Path) - 4;
  UINTN Partitions = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Each = GetHandleDevicePath(Handles[Index]);
    // A strictly longer path rules out the disk itself and keeps the comparison within the other
    // path; equal leading bytes then mean the handle lies below this disk.
    if (Each != nullptr && DevicePathTotalSize(Each) > DiskSize + 4 && CompareBytes(Each, Path, DiskSize) == 0) {
      const auto *Node = (const UINT8 *)Each + DiskSize;
      if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_HARDDRIVE_DP) {
        // In a hard drive node the partition number is at offset 4 and the starting block at
        // offset 8.
        ConsolePrint(u"partition %d of the disk, from block %ld\n", LoadU32(Node + 4), LoadU64(Node + 8));
        Partitions++;
      }
    }
  }
  ConsolePrint(u"partitions: %d\n", (UINT32)Partitions);
  if (Handles != nullptr) {
    ReleasePool(Handles);
  }
  ConsolePrint(u"unregister it: %r\n", mRamDisk->Unregister(Path));
  ReleasePool(Memory);
}

VOID NfitChecks() {
  gBS->LocateProtocol(G(gEfiAcpiSdtProtocolGuid), nullptr, (VOID **)&mSdt);
  // Two disks in reserved memory and one outside it: only the first two qualify for the NFIT.
  const UINT8 *Disks[3] = {DiskMemory(EfiReservedMemoryType, 8192), DiskMemory(EfiReservedMemoryType, 4096),
                           DiskMemory(EfiBootServicesData, 4096)};
  EFI_DEVICE_PATH_PROTOCOL *Paths[3] = {};
  ConsolePrint(u"disk 0 in reserved memory: %r\n", Register(Disks[0], 8192, &mVirtualDisk, &Paths[0]));
  ShowTables(u"before ready-to-boot", Disks, 3);
  EFI_EVENT ReadyToBoot = nullptr;
  // The event joins the ready-to-boot group, and signalling one member signals them all, including
  // the driver's notification. A notify-signal event needs a function, hence the empty one.
  gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyEventNotify, nullptr, G(gEfiEventReadyToBootGuid),
                     &ReadyToBoot);
  gBS->SignalEvent(ReadyToBoot);
  gBS->CloseEvent(ReadyToBoot);
  ShowTables(u"at ready-to-boot", Disks, 3);
  ConsolePrint(u"disk 1 in reserved memory: %r\n", Register(Disks[1], 4096, &mVirtualDisk, &Paths[1]));
  ShowTables(u"with disk 1", Disks, 3);
  ConsolePrint(u"disk 2 in boot-services memory: %r\n", Register(Disks[2], 4096, &mVirtualDisk, &Paths[2]));
  ShowTables(u"with disk 2", Disks, 3);
  // Disk 0 goes while disk 1 stays, so the table must shrink to 96 bytes and disk 1's structure
  // must be found at 40.
  ConsolePrint(u"unregister disk 0: %r\n", mRamDisk->Unregister(Paths[0]));
  ShowTables(u"without disk 0", Disks, 3);
  ConsolePrint(u"unregister disk 2: %r\n", mRamDisk->Unregister(Paths[2]));
  ShowTables(u"without disk 2", Disks, 3);
  // The last published disk takes the NFIT and the SSDT with it. Registering disk 0 again then
  // shows that both can be created anew.
  ConsolePrint(u"unregister disk 1: %r\n", mRamDisk->Unregister(Paths[1]));
  ShowTables(u"without disk 1", Disks, 3);
  ConsolePrint(u"disk 0 again: %r\n", Register(Disks[0], 8192, &mVirtualDisk, &Paths[0]));
  ShowTables(u"with disk 0 again", Disks, 3);
  ConsolePrint(u"unregister disk 0: %r\n", mRamDisk->Unregister(Paths[0]));
  for (const UINT8 *Disk : Disks) {
    ReleasePool((VOID *)Disk);
  }
}

// Registers a disk holding the file Name of the probe's own volume, and
// leaves it (and its memory) there.
EFI_STATUS KeepDiskOfFile(EFI_HANDLE ImageHandle, const CHAR16 *Name) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  // The order matters: each call uses what the one before it returned, and the first failure stops
  // the chain.
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded)) ||
      EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, G(gEfiSimpleFileSystemProtocolGuid), (VOID **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &Root)) ||
      EFI_ERROR(Root->Open(Root, &File, const_cast<CHAR16 *>(Name), EFI_FILE_MODE_READ, 0))) {
    ConsolePrint(u"cannot open %s\n", Name);
    return EFI_NOT_FOUND;
  }
  UINT64 Size = 0;
  // Setting the position to the largest value moves to the end of the file, so the position read
  // back is the file's size.
  File->SetPosition(File, MAX_UINT64);
  File->GetPosition(File, &Size);
  File->SetPosition(File, 0);
  // Boot-services pool is not reclaimed when the application exits, so the disk's contents outlive
  // the probe.
  UINT8 *Memory = DiskMemory(EfiBootServicesData, (UINTN)Size);
  UINTN Read = (UINTN)Size;
  File->Read(File, &Read, Memory);
  File->Close(File);
  Root->Close(Root);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  // The size is passed on unrounded, so the file must be a whole number of blocks; an image of
  // 1024 KiB makes 2048.
  const EFI_STATUS Status = Register(Memory, Size, &mVirtualDisk, &Path);
  ConsolePrint(u"a disk of %s: %r\n", Name, Status);
  return Status;
}

}  // namespace

EFIAPI EFI_STATUS RamDiskProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  if (EFI_ERROR(gBS->LocateProtocol(G(gEfiRamDiskProtocolGuid), nullptr, (VOID **)&mRamDisk))) {
    ConsolePrint(u"no RAM disk protocol\n");
    return EFI_NOT_FOUND;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  gBS->HandleProtocol(ImageHandle, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded);
  const CHAR16 *Keep = Loaded != nullptr && Loaded->LoadOptions != nullptr
                           ? StrStr((const CHAR16 *)Loaded->LoadOptions, u"keep=")
                           : nullptr;
  if (Keep != nullptr) {
    // Everything after the 5 characters of "keep=" is the name, so it must come last in the
    // options: "keep=fat.img" opens fat.img.
    return KeepDiskOfFile(ImageHandle, Keep + 5);
  }
  // The order fixes the transcript that the host test compares. NfitChecks comes last, as its
  // ready-to-boot signal changes how the driver treats later disks.
  RegistrationChecks();
  BlockIoChecks();
  PartitionCheck();
  NfitChecks();
  // Success means only that the checks ran; their results are in the printed lines.
  return EFI_SUCCESS;
}
