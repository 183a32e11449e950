// The hex editor's sources: a file, a run of blocks of a block device, and
// a memory range through the PCI root bridge I/O protocol; each read into
// the buffer and written back from it.
#include "HexEditor.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>

// Moves bytes between a file, a run of device blocks or a memory range and the line list in
// gHexBuffer. A read fetches the whole source into a temporary pool buffer, records where it came
// from in gHexFile, gHexDisk or gHexMem, and hands the bytes to Loaded, which rebuilds the lines
// and resets the cursor. A save flattens the lines again: a file goes out under the name passed
// in, blocks and memory go back to the recorded range. InitHexImages must run before memory is
// read or saved, because it supplies the I/O protocol.
HEX_FILE_IMAGE gHexFile;
HEX_DISK_IMAGE gHexDisk;
HEX_MEM_IMAGE gHexMem;
HEX_FILE_IMAGE gHexFileBackup;
HEX_DISK_IMAGE gHexDiskBackup;
HEX_MEM_IMAGE gHexMemBackup;

namespace {

constexpr UINT64 kModeRead = EFI_FILE_MODE_READ;
constexpr UINT64 kModeReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kModeCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Fills both the read and the write slot of Mem in mNoRootBridge, so that a memory request without
// a root bridge ends in an ordinary error status and not in a call through a null pointer.
EFIAPI EFI_STATUS UnsupportedMemAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH,
                                       UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}

// The root bridge of a system that has none: memory reaches nothing.
constinit EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL mNoRootBridge = {
    nullptr, nullptr, nullptr, {UnsupportedMemAccess, UnsupportedMemAccess}, {nullptr, nullptr}, {nullptr, nullptr},
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// Text that cannot be allocated is skipped quietly, since the message is not worth failing a
// finished read or save for.
VOID StatusFormat(CONST CHAR16 *Format, UINTN Value) {
  CHAR16 *Text = ConcatFormat(nullptr, Format, Value);
  if (Text != nullptr) {
    SetStatusText(Text);
    ReleasePool(Text);
  }
}

// The end of every successful read: the bytes become the lines and the
// cursor goes to the first byte.
EFI_STATUS Loaded(CONST UINT8 *Bytes, UINTN Count, BOOLEAN Recover) {
  // The old lines are freed before the new ones are built, so an error from BytesToList leaves the
  // former contents gone.
  FreeHexLines();
  EFI_STATUS Status = BytesToList(Bytes, Count);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  // Row 2 shows the line in LowVisibleRow, and column 10 is the high digit of its first byte:
  // HexByteColumn(1) = 3 * 1 + 7 = 10. These cells must agree with BufferPosition {1, 1} and
  // HighBits below.
  B.DisplayPosition = {2, 10};
  B.MousePosition = {2, 10};
  B.LowVisibleRow = 1;
  B.BufferPosition = {1, 1};
  B.HighBits = TRUE;
  // A recovering read keeps the selection and leaves the status text alone.
  if (!Recover) {
    StatusFormat(u"%d Lines Read", B.NumLines);
    gHexEditor.SelectStart = gHexEditor.SelectEnd = 0;
  }
  // The cursor needs a real line to stand on. With an empty list GetFirstNode would return the
  // list head, which is no HEX_LINE_RECORD.
  if (B.NumLines == 0 && CreateHexLine() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  B.CurrentLine = HexLineOfLink(GetFirstNode(B.ListHead));
  B.Modified = FALSE;
  gHexNeedRefresh = TRUE;
  gHexMouseNeedRefresh = TRUE;
  return EFI_SUCCESS;
}

// The block I/O of the device mapped as Name: the mapped device itself must
// carry it, so that its blocks are never taken from a device above it.
EFI_STATUS OpenDiskOfMap(CONST CHAR16 *Name, EFI_BLOCK_IO_PROTOCOL **BlockIo) {
  CONST EFI_DEVICE_PATH_PROTOCOL *MapPath =
      mShellProtocol != nullptr ? mShellProtocol->GetDevicePathFromMap(Name) : nullptr;
  if (MapPath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // LocateDevicePath moves this pointer past the part of the path it matched, which is what the
  // test for the end below relies on.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(MapPath);
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), &Remaining, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The search settles for the closest handle along the path. Nodes left over mean that the match
  // is a parent, for example the whole disk in place of a partition, where the same block number
  // names a different block.
  if (!IsDevicePathEnd(Remaining)) {
    return EFI_NOT_FOUND;
  }
  // An open with GET_PROTOCOL needs no matching CloseProtocol, so callers just use the pointer.
  return gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), (VOID **)BlockIo, gImageHandle,
                           nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

// Replaces *Text by a copy of Name.
EFI_STATUS CopyName(CHAR16 **Text, CONST CHAR16 *Name) {
  // The copy is made before the old text is freed. A failed allocation therefore keeps the old
  // name, and Name may be the very string that *Text holds.
  CHAR16 *Copy = ConcatFormat(nullptr, u"%s", Name);
  if (Copy == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (*Text != nullptr) {
    ReleasePool(*Text);
  }
  *Text = Copy;
  return EFI_SUCCESS;
}

// Reads the file Name into new pool: *Bytes, *Count, *ReadOnly.
EFI_STATUS ReadFileBytes(CONST CHAR16 *Name, UINT8 **Bytes, UINTN *Count, BOOLEAN *ReadOnly) {
  *Bytes = nullptr;
  *Count = 0;
  *ReadOnly = FALSE;
  ShellFile File;
  EFI_STATUS Status = ShellOpenNamedFile(Name, File.Out(), kModeRead, 0);
  if (Status == EFI_NOT_FOUND) {
    // A new file: it must be possible to make it; nothing is left behind.
    ShellFile Created;
    Status = ShellOpenNamedFile(Name, Created.Out(), kModeCreate, 0);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // Deleting a file also closes its handle, so the wrapper gives the handle up first and does
    // not close it a second time.
    SHELL_FILE_HANDLE Handle = Created.Release();
    Status = ShellRemoveFile(&Handle);
    // EFI_WARN_DELETE_FAILURE is a warning, which EFI_ERROR does not catch, yet the file is still
    // there. It is turned into an error here.
    if (EFI_ERROR(Status) || Status == EFI_WARN_DELETE_FAILURE) {
      return EFI_ERROR(Status) ? Status : EFI_ACCESS_DENIED;
    }
    // A file that does not exist yet counts as an empty one: *Bytes stays null and *Count stays 0.
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (File.Get() == nullptr) {
    return EFI_LOAD_ERROR;
  }
  PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(File.Get()));
  if (!Info) {
    return EFI_LOAD_ERROR;
  }
  if ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  *ReadOnly = (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0;
  // The 64-bit file size has to fit in UINTN with room for one more byte, so that Size + 1 below
  // cannot wrap to 0. The extra byte also gives an empty file a valid allocation.
  if (Info.Get()->FileSize > MAX_UINTN - 1) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = (UINTN)Info.Get()->FileSize;
  PoolBuffer<UINT8> Data(static_cast<UINT8 *>(AllocateClearedPool(Size + 1)));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Read = Size;
  Status = ShellFileRead(File.Get(), &Read, Data.Get());
  // A short read is treated as a failure, so the editor never shows zeros from the cleared pool as
  // file contents.
  if (EFI_ERROR(Status) || Read != Size) {
    return EFI_LOAD_ERROR;
  }
  *Bytes = Data.Release();
  *Count = Size;
  return EFI_SUCCESS;
}

// Replaces the file as a whole: the old one is deleted and a new one created, so no tail of a
// longer old file survives. The lines are flattened before the delete, and running out of memory
// there leaves the old file in place.
EFI_STATUS SaveFileImage(CONST CHAR16 *FileName) {
  HEX_BUFFER_IMAGE &B = gHexBuffer;
  // The two early exits apply just to the loaded file under its own name while it still exists.
  // Under another name, or when the file is gone, the bytes are written even if nothing was
  // modified.
  if (gHexFile.FileName != nullptr && StrCompare(FileName, gHexFile.FileName) == 0 &&
      ShellPathIsFile(FileName) == EFI_SUCCESS) {
    if (!B.Modified) {
      return EFI_SUCCESS;
    }
    if (gHexFile.ReadOnly) {
      SetStatusText(u"Read Only File Can Not Be Saved");
      return EFI_SUCCESS;
    }
  }
  if (ShellPathIsDirectory(FileName) == EFI_SUCCESS) {
    SetStatusText(u"Directory Can Not Be Saved");
    return EFI_LOAD_ERROR;
  }
  UINTN Total = HexBufferSize();
  PoolBuffer<UINT8> Bytes(static_cast<UINT8 *>(AllocateClearedPool(Total + 1)));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListToBytes(Bytes.Get(), Total);
  {
    ShellFile Old;
    // A failed open is no error here, as the file may not exist yet; the create below decides
    // whether the name can be used.
    if (!EFI_ERROR(ShellOpenNamedFile(FileName, Old.Out(), kModeReadWrite, 0)) && Old.Get() != nullptr) {
      SHELL_FILE_HANDLE Handle = Old.Release();
      EFI_STATUS Status = ShellRemoveFile(&Handle);
      if (EFI_ERROR(Status) || Status == EFI_WARN_DELETE_FAILURE) {
        SetStatusText(u"Write File Failed");
        return EFI_LOAD_ERROR;
      }
    }
  }
  ShellFile New;
  if (EFI_ERROR(ShellOpenNamedFile(FileName, New.Out(), kModeCreate, 0)) || New.Get() == nullptr) {
    SetStatusText(u"Create File Failed");
    return EFI_LOAD_ERROR;
  }
  UINTN Written = Total;
  EFI_STATUS Status = ShellFileWrite(New.Get(), &Written, Bytes.Get());
  if (EFI_ERROR(Status) || Written != Total) {
    // A partly written file is removed again. The handle is released first because the delete
    // closes it.
    SHELL_FILE_HANDLE Handle = New.Release();
    ShellRemoveFile(&Handle);
    SetStatusText(u"Write File Failed");
    return EFI_LOAD_ERROR;
  }
  New.Close();
  B.Modified = FALSE;
  StatusFormat(u"%d Lines Wrote", B.NumLines);
  // After a save under another name the editor continues with that file. Names that differ in case
  // alone keep the stored spelling.
  if (!SameNameNoCase(FileName, gHexFile.FileName) && EFI_ERROR(SetFileImageName(FileName))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The file was just created for writing, so a read-only mark from the earlier read no longer
  // applies.
  gHexFile.ReadOnly = FALSE;
  return EFI_SUCCESS;
}

// Writes the recorded blocks back. The device is looked up again by its map name, because gHexDisk
// keeps the name and not the protocol pointer.
EFI_STATUS SaveDiskImage() {
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenDiskOfMap(gHexDisk.Name, &BlockIo);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // WriteBlocks takes whole blocks, so the length comes from the recorded block count and not from
  // the lines: 4 blocks of 512 bytes give 2048. ReadDiskImage refuses counts for which this
  // product plus 1 would overflow.
  UINTN Size = gHexDisk.BlockSize * gHexDisk.Size;
  PoolBuffer<UINT8> Bytes(static_cast<UINT8 *>(AllocateClearedPool(Size + 1)));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListToBytes(Bytes.Get(), Size);
  if (EFI_ERROR(BlockIo->WriteBlocks(BlockIo, BlockIo->Media->MediaId, gHexDisk.Offset, Size, Bytes.Get()))) {
    return EFI_LOAD_ERROR;
  }
  gHexBuffer.Modified = FALSE;
  return EFI_SUCCESS;
}

// Writes exactly the range recorded by ReadMemImage, whatever the lines add up to. With
// EfiPciWidthUint8 the count passed to Mem.Write is a number of bytes.
EFI_STATUS SaveMemImage() {
  if (!gHexBuffer.Modified) {
    return EFI_SUCCESS;
  }
  PoolBuffer<UINT8> Bytes(static_cast<UINT8 *>(AllocateClearedPool(gHexMem.Size + 1)));
  if (!Bytes) {
    return EFI_OUT_OF_RESOURCES;
  }
  ListToBytes(Bytes.Get(), gHexMem.Size);
  if (EFI_ERROR(gHexMem.IoFncs->Mem.Write(gHexMem.IoFncs, EfiPciWidthUint8, gHexMem.Offset, gHexMem.Size,
                                          Bytes.Get()))) {
    return EFI_LOAD_ERROR;
  }
  gHexBuffer.Modified = FALSE;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InitHexImages() {
  gHexFile = {};
  gHexDisk = {};
  gHexMem = {};
  gHexFileBackup = {};
  gHexDiskBackup = {};
  gHexMemBackup = {};
  VOID *RootBridge = nullptr;
  EFI_STATUS Status =
      gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiPciRootBridgeIoProtocolGuid), nullptr, &RootBridge);
  // A missing root bridge does not stop the editor: files and disks still work, and memory
  // requests fail through mNoRootBridge.
  if (Status == EFI_NOT_FOUND) {
    gHexMem.IoFncs = &mNoRootBridge;
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHexMem.IoFncs = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(RootBridge);
  return EFI_SUCCESS;
}

// Frees the names of the current and the backup records separately, so a backup must own its copy
// of a name; a shared pointer would be freed twice. Clearing the records makes a second call
// harmless, but also drops IoFncs.
VOID ReleaseHexImages() {
  CHAR16 *Names[] = {gHexFile.FileName, gHexFileBackup.FileName, gHexDisk.Name, gHexDiskBackup.Name};
  for (CHAR16 *Name : Names) {
    if (Name != nullptr) {
      ReleasePool(Name);
    }
  }
  gHexFile = {};
  gHexDisk = {};
  gHexMem = {};
  gHexFileBackup = {};
  gHexDiskBackup = {};
  gHexMemBackup = {};
}

EFI_STATUS SetFileImageName(CONST CHAR16 *Name) { return CopyName(&gHexFile.FileName, Name); }

EFI_STATUS ReadFileImage(CONST CHAR16 *Name, BOOLEAN Recover) {
  UINT8 *Raw = nullptr;
  UINTN Count = 0;
  BOOLEAN ReadOnly = FALSE;
  EFI_STATUS Status = Name == nullptr ? EFI_INVALID_PARAMETER : ReadFileBytes(Name, &Raw, &Count, &ReadOnly);
  // Takes ownership before the status is tested, so each return below frees the bytes. On an error
  // Raw is still null.
  PoolBuffer<UINT8> Bytes(Raw);
  if (EFI_ERROR(Status)) {
    CHAR16 *Text = ConcatFormat(nullptr, u"Read error on file %s: %r", Name != nullptr ? Name : u"", Status);
    if (Text != nullptr) {
      SetStatusText(Text);
      ReleasePool(Text);
    }
    return Status;
  }
  gHexBuffer.BufferType = BufferTypeFile;
  // The file record changes once the bytes are in hand, so a failed read keeps the earlier name,
  // size and read-only mark.
  Status = SetFileImageName(Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  gHexFile.Size = Count;
  gHexFile.ReadOnly = ReadOnly;
  Status = Loaded(Bytes.Get(), Count, Recover);
  if (EFI_ERROR(Status)) {
    SetStatusText(u"Error parsing file.");
  }
  return Status;
}

EFI_STATUS ReadDiskImage(CONST CHAR16 *DeviceName, UINTN Offset, UINTN Count, BOOLEAN Recover) {
  gHexBuffer.BufferType = BufferTypeDisk;
  if (DeviceName == nullptr || mShellProtocol == nullptr || mShellProtocol->GetDevicePathFromMap(DeviceName) == nullptr) {
    SetStatusText(u"Cannot Find Device");
    return EFI_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  EFI_STATUS Status = OpenDiskOfMap(DeviceName, &BlockIo);
  if (EFI_ERROR(Status)) {
    SetStatusText(u"Read Disk Failed");
    return Status;
  }
  EFI_LBA LastBlock = BlockIo->Media->LastBlock;
  // LastBlock is the number of the last block, not a count. The test subtracts so that no sum can
  // overflow, and Count 0 is refused first because Count - 1 would wrap. With LastBlock 99 and
  // Offset 98, Count 2 passes (1 > 1 is false) and Count 3 fails (2 > 1).
  if (Count == 0 || Offset > LastBlock || Count - 1 > LastBlock - Offset) {
    SetStatusText(u"Invalid Offset + Size");
    return EFI_LOAD_ERROR;
  }
  UINTN BlockSize = BlockIo->Media->BlockSize;
  // Keeps BlockSize * Count + 1 within UINTN; the test for 0 comes first because of the division.
  if (BlockSize == 0 || Count > (MAX_UINTN - 1) / BlockSize) {
    SetStatusText(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Size = BlockSize * Count;
  PoolBuffer<UINT8> Bytes(static_cast<UINT8 *>(AllocateClearedPool(Size + 1)));
  if (!Bytes) {
    SetStatusText(u"Read Disk Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Offset, Size, Bytes.Get()))) {
    SetStatusText(u"Read Disk Failed");
    return EFI_LOAD_ERROR;
  }
  Status = CopyName(&gHexDisk.Name, DeviceName);
  if (EFI_ERROR(Status)) {
    SetStatusText(u"Read Disk Failed");
    return Status;
  }
  gHexDisk.BlockSize = BlockSize;
  gHexDisk.Size = Count;
  gHexDisk.Offset = Offset;
  Status = Loaded(Bytes.Get(), Size, Recover);
  if (EFI_ERROR(Status)) {
    SetStatusText(u"Read Disk Failed");
  }
  return Status;
}

EFI_STATUS ReadMemImage(UINTN Address, UINTN Size, BOOLEAN Recover) {
  gHexBuffer.BufferType = BufferTypeMemory;
  // A Size of MAX_UINTN would make Size + 1 wrap to 0, so it yields a null buffer and takes the
  // same exit as a failed allocation.
  PoolBuffer<UINT8> Bytes(Size < MAX_UINTN ? static_cast<UINT8 *>(AllocateClearedPool(Size + 1)) : nullptr);
  if (!Bytes) {
    SetStatusText(u"Read Memory Failed");
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(gHexMem.IoFncs->Mem.Read(gHexMem.IoFncs, EfiPciWidthUint8, Address, Size, Bytes.Get()))) {
    SetStatusText(u"Memory Specified Not Accessible");
    return EFI_LOAD_ERROR;
  }
  gHexMem.Offset = Address;
  gHexMem.Size = Size;
  EFI_STATUS Status = Loaded(Bytes.Get(), Size, Recover);
  if (EFI_ERROR(Status)) {
    SetStatusText(u"Read Memory Failed");
  }
  return Status;
}

// Just the arguments that belong to Kind are used. An unknown Kind returns before the buffer or
// its type is touched.
EFI_STATUS ReadHexBuffer(CONST CHAR16 *FileName, CONST CHAR16 *DiskName, UINTN DiskOffset, UINTN DiskSize,
                         UINTN MemOffset, UINTN MemSize, UINT32 Kind, BOOLEAN Recover) {
  switch (Kind) {
    case BufferTypeMemory:
      gHexBuffer.BufferType = Kind;
      return ReadMemImage(MemOffset, MemSize, Recover);
    case BufferTypeFile:
      gHexBuffer.BufferType = Kind;
      return ReadFileImage(FileName, Recover);
    case BufferTypeDisk:
      gHexBuffer.BufferType = Kind;
      return ReadDiskImage(DiskName, DiskOffset, DiskSize, Recover);
    default:
      return EFI_NOT_FOUND;
  }
}

// What gets written depends on gHexBuffer.BufferType, set by the last read; the ranges and the
// kind passed in are ignored, and FileName matters for a file buffer alone.
EFI_STATUS SaveHexBuffer(CONST CHAR16 *FileName, CONST CHAR16 *, UINTN, UINTN, UINTN, UINTN, UINT32) {
  switch (gHexBuffer.BufferType) {
    case BufferTypeFile:
      return SaveFileImage(FileName);
    case BufferTypeDisk:
      return SaveDiskImage();
    case BufferTypeMemory:
      return SaveMemImage();
    default:
      return EFI_NOT_FOUND;
  }
}
