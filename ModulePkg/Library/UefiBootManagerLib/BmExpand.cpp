// Boot path expansion: the full device paths that a boot option's path
// stands for, one at a time: the default file on the volumes of a whole or
// removable device, a partition found by its short form (through the
// "HDDP" cache, else a scan of every disk), a file on any volume, what a
// load-file device delivers (a disk image becomes a RAM disk), USB devices
// by class or serial number, and files in firmware volumes.
#include "BmInternal.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

using namespace bm;

namespace {

// The Hard Drive node's fields, by their offsets in the node.
constexpr UINTN kHdPartitionNumber = 4, kHdSignature = 24, kHdMbrType = 40, kHdSignatureType = 41, kHdSize = 42;
// The RAM Disk node's start and end addresses.
constexpr UINTN kRamDiskStart = 4, kRamDiskEnd = 12, kRamDiskSize = 38;

UINT16 NodeU16(const VOID *Node, UINTN Offset) {
  const UINT8 *At = (const UINT8 *)Node + Offset;
  return (UINT16)(At[0] | At[1] << 8);
}
UINT64 NodeU64(const VOID *Node, UINTN Offset) {
  UINT64 Value = 0;
  CopyBytes(&Value, (const UINT8 *)Node + Offset, sizeof(Value));
  return Value;
}

// The enumeration contract: candidates are offered in order and the one
// after Previous (the first without one) is kept.
class CandidatePicker {
 public:
  explicit CandidatePicker(const EFI_DEVICE_PATH_PROTOCOL *Previous) : Previous_(Previous), Taking_(Previous == nullptr) {}

  // Offers a candidate (pool, taken over); TRUE once one is chosen.
  BOOLEAN Offer(EFI_DEVICE_PATH_PROTOCOL *Candidate) {
    if (Candidate == nullptr || Chosen_ != nullptr) {
      Drop(Candidate);
      return Chosen_ != nullptr;
    }
    if (Taking_) {
      Chosen_ = Candidate;
      return TRUE;
    }
    // The previous path must be the same path: bytes and size.
    Taking_ = SamePath(Candidate, Previous_);
    Drop(Candidate);
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Result() { return Chosen_; }

  // What a candidate that is not returned leaves behind; by default nothing.
  BOOLEAN DestroyRamDisks = FALSE;

 private:
  VOID Drop(EFI_DEVICE_PATH_PROTOCOL *Candidate) {
    if (Candidate == nullptr) {
      return;
    }
    if (DestroyRamDisks) {
      PathPointer RamDisk(FindRamDiskPath(Candidate));
      if (RamDisk) {
        DestroyRamDisk(RamDisk.Get());
      }
    }
    ReleasePool(Candidate);
  }

  const EFI_DEVICE_PATH_PROTOCOL *Previous_;
  BOOLEAN Taking_;
  EFI_DEVICE_PATH_PROTOCOL *Chosen_ = nullptr;
};

// The medium of a handle's block I/O, or NULL.
EFI_BLOCK_IO_MEDIA *MediaOf(EFI_HANDLE Handle) {
  auto *BlockIo = HandleInterface<EFI_BLOCK_IO_PROTOCOL>(Handle, gEfiBlockIoProtocolGuid);
  return BlockIo != nullptr ? BlockIo->Media : nullptr;
}

// TRUE when Path's nodes begin with the Length bytes at Prefix.
BOOLEAN PathBeginsWith(const EFI_DEVICE_PATH_PROTOCOL *Path, const VOID *Prefix, UINTN Length) {
  return Path != nullptr && DevicePathTotalSize(Path) >= Length + END_DEVICE_PATH_LENGTH &&
         CompareBytes(Path, Prefix, Length) == 0;
}

// "HDDP" read and checked: every node inside the data, at least a header
// long, and a whole end node last. A cache that does not hold together is
// deleted.
EFI_DEVICE_PATH_PROTOCOL *ReadHardDriveCache() {
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(HARD_DRIVE_PATH_CACHE_NAME, &gHardDrivePathCacheGuid, (VOID **)Data.Out(), &Size))) {
    return nullptr;
  }
  UINTN Offset = 0;
  BOOLEAN Valid = FALSE;
  while (Size >= END_DEVICE_PATH_LENGTH && Offset <= Size - END_DEVICE_PATH_LENGTH) {
    const UINT8 *Node = Data.Get() + Offset;
    const UINTN Length = DevicePathNodeSize(Node);
    if (IsDevicePathEnd(Node)) {
      Valid = Length == END_DEVICE_PATH_LENGTH;
      break;
    }
    if (Length < END_DEVICE_PATH_LENGTH || Length > Size - END_DEVICE_PATH_LENGTH - Offset) {
      break;
    }
    Offset += Length;
  }
  if (!Valid) {
    DEBUG((DEBUG_WARN, "[Bds] The hard drive path cache is damaged; it is deleted\n"));
    gRT->SetVariable(const_cast<CHAR16 *>(HARD_DRIVE_PATH_CACHE_NAME), G(gHardDrivePathCacheGuid), 0, 0, nullptr);
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Data.Release();
}

VOID WriteHardDriveCache(const EFI_DEVICE_PATH_PROTOCOL *Cache) {
  gRT->SetVariable(const_cast<CHAR16 *>(HARD_DRIVE_PATH_CACHE_NAME), G(gHardDrivePathCacheGuid), kNvBs,
                   DevicePathTotalSize(Cache), P(Cache));
}

// A short-form hard-drive path: the partition it names, through the cache
// first and then through every disk, with the rest of the path after it.
EFI_DEVICE_PATH_PROTOCOL *ExpandHardDrivePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (DevicePathNodeSize(FilePath) < kHdSize) {
    return nullptr;
  }
  const auto *HardDrive = (const HARDDRIVE_DEVICE_PATH *)FilePath;
  PathPointer Cache(ReadHardDriveCache());
  BOOLEAN First = TRUE;
  for (const EFI_DEVICE_PATH_PROTOCOL *At = Cache.Get(); At != nullptr; At = NextInstance(At), First = FALSE) {
    PathPointer Instance(CopyInstance(At, InstanceLength(At)));
    if (!Instance || !MatchPartitionNode(Instance.Get(), HardDrive) ||
        EFI_ERROR(ConnectDevicePath(Instance.Get(), nullptr))) {
      continue;
    }
    PathPointer Full(JoinAfterFirstNode(Instance.Get(), FilePath));
    EFI_DEVICE_PATH_PROTOCOL *Result = Full ? ExpandNextBootPath(Full.Get(), nullptr) : nullptr;
    if (Result == nullptr) {
      continue;
    }
    if (!First) {
      EFI_DEVICE_PATH_PROTOCOL *Updated = Cache.Release();
      CacheHardDrivePath(&Updated, Instance.Get());
      Cache.Reset(Updated);
      WriteHardDriveCache(Cache.Get());
    }
    return Result;
  }

  // Not in the cache: every disk is looked at.
  ConnectAllHandles();
  HandleList Blocks(&gEfiBlockIoProtocolGuid);
  for (UINTN Index = 0; Index < Blocks.Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Blocks[Index]);
    if (Path == nullptr || !MatchPartitionNode(Path, HardDrive)) {
      continue;
    }
    PathPointer Full(JoinAfterFirstNode(Path, FilePath));
    EFI_DEVICE_PATH_PROTOCOL *Result = Full ? ExpandNextBootPath(Full.Get(), nullptr) : nullptr;
    if (Result != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL *Updated = Cache.Release();
      CacheHardDrivePath(&Updated, Path);
      Cache.Reset(Updated);
      WriteHardDriveCache(Cache.Get());
      return Result;
    }
  }
  return nullptr;
}

// A file short form: the file on every volume, removable media first, then
// fixed disks, then volumes of no block device.
EFI_DEVICE_PATH_PROTOCOL *ExpandFilePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                         const EFI_DEVICE_PATH_PROTOCOL *Previous) {
  ConnectAllHandles();
  CandidatePicker Picker(Previous);
  HandleList Volumes(&gEfiSimpleFileSystemProtocolGuid);
  for (UINTN Pass = 0; Pass < 3; Pass++) {
    for (UINTN Index = 0; Index < Volumes.Count; Index++) {
      const EFI_BLOCK_IO_MEDIA *Media = MediaOf(Volumes[Index]);
      const UINTN Kind = Media == nullptr ? 2 : Media->RemovableMedia ? 0 : 1;
      if (Kind != Pass) {
        continue;
      }
      if (Picker.Offer(JoinDevicePaths(GetHandleDevicePath(Volumes[Index]), FilePath))) {
        return Picker.Result();
      }
    }
  }
  return Picker.Result();
}

// A URI: what each load-file device delivers for it.
EFI_DEVICE_PATH_PROTOCOL *ExpandUriPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                        const EFI_DEVICE_PATH_PROTOCOL *Previous) {
  ConnectAllHandles();
  CandidatePicker Picker(Previous);
  Picker.DestroyRamDisks = TRUE;
  HandleList LoadFiles(&gEfiLoadFileProtocolGuid);
  for (UINTN Index = 0; Index < LoadFiles.Count; Index++) {
    if (Picker.Offer(ExpandLoadFilePath(LoadFiles[Index], FilePath))) {
      break;
    }
  }
  return Picker.Result();
}

// The first USB Class or USB WWID node of a path, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *FindUsbShortFormNode(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) || IsNode(Node, MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP)) {
      return Node;
    }
  }
  return nullptr;
}

BOOLEAN MatchesOrAny16(UINT16 Wanted, UINT16 Value) { return Wanted == 0xFFFF || Wanted == Value; }
BOOLEAN MatchesOrAny8(UINT8 Wanted, UINT8 Value) { return Wanted == 0xFF || Wanted == Value; }

// TRUE when the serial number string ends with the Chars characters at Tail.
BOOLEAN SerialEndsWith(const CHAR16 *Serial, const UINT8 *Tail, UINTN Chars) {
  const UINTN Length = StrLen(Serial);
  return Length >= Chars && CompareBytes(Serial + Length - Chars, Tail, Chars * sizeof(CHAR16)) == 0;
}

// TRUE when the USB device matches a USB Class or USB WWID node.
BOOLEAN UsbDeviceMatches(EFI_USB_IO_PROTOCOL *UsbIo, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  EFI_USB_DEVICE_DESCRIPTOR Device;
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  if (EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device)) ||
      EFI_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface))) {
    return FALSE;
  }
  const UINT8 *Bytes = (const UINT8 *)Node;
  const UINTN Size = DevicePathNodeSize(Node);
  if (DevicePathSubType(Node) == MSG_USB_CLASS_DP) {
    if (Size < 11 || !MatchesOrAny16(NodeU16(Node, 4), Device.IdVendor) ||
        !MatchesOrAny16(NodeU16(Node, 6), Device.IdProduct)) {
      return FALSE;
    }
    const BOOLEAN ByDevice = Device.DeviceClass != 0;
    return MatchesOrAny8(Bytes[8], ByDevice ? Device.DeviceClass : Interface.InterfaceClass) &&
           MatchesOrAny8(Bytes[9], ByDevice ? Device.DeviceSubClass : Interface.InterfaceSubClass) &&
           MatchesOrAny8(Bytes[10], ByDevice ? Device.DeviceProtocol : Interface.InterfaceProtocol);
  }
  if (Size < 10 || NodeU16(Node, 6) != Device.IdVendor || NodeU16(Node, 8) != Device.IdProduct ||
      NodeU16(Node, 4) != Interface.InterfaceNumber || Device.StrSerialNumber == 0) {
    return FALSE;
  }
  // The serial number in the node, without a trailing NUL.
  UINTN Chars = (Size - 10) / sizeof(CHAR16);
  if (Chars != 0 && NodeU16(Node, 10 + (Chars - 1) * 2) == 0) {
    Chars--;
  }
  UINT16 *Languages = nullptr;
  UINT16 TableSize = 0;
  if (EFI_ERROR(UsbIo->UsbGetSupportedLanguages(UsbIo, &Languages, &TableSize)) || Languages == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < TableSize / sizeof(UINT16); Index++) {
    CHAR16 *Serial = nullptr;
    if (EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, Languages[Index], Device.StrSerialNumber, &Serial)) ||
        Serial == nullptr) {
      continue;
    }
    const BOOLEAN Match = SerialEndsWith(Serial, Bytes + 10, Chars);
    ReleasePool(Serial);
    if (Match) {
      return TRUE;
    }
  }
  return FALSE;
}

// A USB device by class or serial number, with the rest of the path.
EFI_DEVICE_PATH_PROTOCOL *ExpandUsbPath(const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                        const EFI_DEVICE_PATH_PROTOCOL *UsbNode,
                                        const EFI_DEVICE_PATH_PROTOCOL *Previous) {
  if (UsbNode == FilePath) {
    ConnectUsbShortFormPath(FilePath);
  }
  const UINTN PrefixLength = (UINTN)((const UINT8 *)UsbNode - (const UINT8 *)FilePath);
  CandidatePicker Picker(Previous);
  HandleList Devices(&gEfiUsbIoProtocolGuid);
  for (UINTN Index = 0; Index < Devices.Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Devices[Index]);
    auto *UsbIo = HandleInterface<EFI_USB_IO_PROTOCOL>(Devices[Index], gEfiUsbIoProtocolGuid);
    if (UsbIo == nullptr || !PathBeginsWith(Path, FilePath, PrefixLength) || !UsbDeviceMatches(UsbIo, UsbNode)) {
      continue;
    }
    PathPointer Full(JoinDevicePaths(Path, AdvanceDevicePathNode(UsbNode)));
    if (Full && Picker.Offer(ExpandNextBootPath(Full.Get(), nullptr))) {
      break;
    }
  }
  return Picker.Result();
}

// TRUE when two paths have the same nodes, where an IPv4, IPv6 or URI node
// matches any node of its kind.
BOOLEAN SameNetworkPath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  for (;;) {
    if (IsDevicePathEnd(First) || IsDevicePathEnd(Second)) {
      return IsDevicePathEnd(First) && IsDevicePathEnd(Second);
    }
    const UINTN Size = DevicePathNodeSize(First);
    const BOOLEAN Equal = Size == DevicePathNodeSize(Second) && CompareBytes(First, Second, Size) == 0;
    const BOOLEAN Wildcard = DevicePathType(First) == MESSAGING_DEVICE_PATH &&
                             DevicePathType(Second) == MESSAGING_DEVICE_PATH &&
                             DevicePathSubType(First) == DevicePathSubType(Second) &&
                             (DevicePathSubType(First) == MSG_IPv4_DP || DevicePathSubType(First) == MSG_IPv6_DP ||
                              DevicePathSubType(First) == MSG_URI_DP);
    if (!Equal && !Wildcard) {
      return FALSE;
    }
    First = AdvanceDevicePathNode(First);
    Second = AdvanceDevicePathNode(Second);
  }
}

// The one candidate of any other path.
EFI_DEVICE_PATH_PROTOCOL *ExpandSinglePath(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Second = AdvanceDevicePathNode(FilePath);
  const BOOLEAN MemoryMappedFile = IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP) &&
                                   IsNode(Second, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
                                   IsDevicePathEnd(AdvanceDevicePathNode(Second));
  if (!EFI_ERROR(LocateOnPath(gEfiFirmwareVolume2ProtocolGuid, FilePath, &Handle)) || MemoryMappedFile) {
    return ResolveFvFilePath(FilePath);
  }
  if (!EFI_ERROR(LocateOnPath(gEfiSimpleFileSystemProtocolGuid, FilePath, &Handle))) {
    return CloneDevicePath(FilePath);
  }
  EFI_HANDLE LoadFile = nullptr;
  if (!EFI_ERROR(LocateOnPath(gEfiLoadFileProtocolGuid, FilePath, &Handle, &Rest)) && IsDevicePathEnd(Rest)) {
    LoadFile = Handle;
  } else {
    HandleList LoadFiles(&gEfiLoadFileProtocolGuid);
    for (UINTN Index = 0; Index < LoadFiles.Count && LoadFile == nullptr; Index++) {
      const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(LoadFiles[Index]);
      if (Path != nullptr && SameNetworkPath(Path, FilePath)) {
        LoadFile = LoadFiles[Index];
      }
    }
  }
  return LoadFile != nullptr ? ExpandLoadFilePath(LoadFile, FilePath) : nullptr;
}

EFI_RAM_DISK_PROTOCOL *mRamDisk = nullptr;

// The RAM Disk node of a path right after a load-file device, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *RamDiskNode(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  if (FilePath == nullptr || EFI_ERROR(LocateOnPath(gEfiLoadFileProtocolGuid, FilePath, &Handle, &Rest)) ||
      !IsNode(Rest, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP) || DevicePathNodeSize(Rest) < kRamDiskSize) {
    return nullptr;
  }
  return Rest;
}

}  // namespace

EFIAPI EFI_DEVICE_PATH_PROTOCOL *ExpandNextBootPath(CONST EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                                    CONST EFI_DEVICE_PATH_PROTOCOL *Previous) {
  if (FilePath == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  if ((!EFI_ERROR(LocateOnPath(gEfiSimpleFileSystemProtocolGuid, FilePath, &Handle, &Rest)) &&
       IsDevicePathEnd(Rest)) ||
      (!EFI_ERROR(LocateOnPath(gEfiBlockIoProtocolGuid, FilePath, &Handle, &Rest)) && IsDevicePathEnd(Rest))) {
    return ExpandMediaPath(FilePath, Previous);
  }
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    return Previous != nullptr ? nullptr : ExpandHardDrivePath(FilePath);
  }
  if (IsNode(FilePath, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return ExpandFilePath(FilePath, Previous);
  }
  if (IsNode(FilePath, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    return ExpandUriPath(FilePath, Previous);
  }
  const EFI_DEVICE_PATH_PROTOCOL *UsbNode = FindUsbShortFormNode(FilePath);
  if (UsbNode != nullptr && EFI_ERROR(LocateOnPath(gEfiUsbIoProtocolGuid, FilePath, &Handle))) {
    return ExpandUsbPath(FilePath, UsbNode, Previous);
  }
  return Previous != nullptr ? nullptr : ExpandSinglePath(FilePath);
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *ExpandMediaPath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                 CONST EFI_DEVICE_PATH_PROTOCOL *Previous) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(LocateOnPath(gEfiSimpleFileSystemProtocolGuid, DevicePath, &Handle))) {
    return Previous != nullptr ? nullptr : BuildFileDevicePath(Handle, REMOVABLE_MEDIA_FILE_NAME);
  }
  if (EFI_ERROR(LocateOnPath(gEfiBlockIoProtocolGuid, DevicePath, &Handle))) {
    return nullptr;
  }
  gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  // Reading the first block lets the drivers notice a medium just put in.
  auto *BlockIo = HandleInterface<EFI_BLOCK_IO_PROTOCOL>(Handle, gEfiBlockIoProtocolGuid);
  if (BlockIo != nullptr && BlockIo->Media != nullptr && BlockIo->Media->BlockSize != 0) {
    PoolPointer<VOID> Block(AllocateBootPool(BlockIo->Media->BlockSize));
    if (Block) {
      BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, BlockIo->Media->BlockSize, Block.Get());
    }
  }
  const UINTN PrefixLength = InstanceLength(DevicePath);
  CandidatePicker Picker(Previous);
  HandleList Volumes(&gEfiSimpleFileSystemProtocolGuid);
  for (UINTN Index = 0; Index < Volumes.Count; Index++) {
    if (PathBeginsWith(GetHandleDevicePath(Volumes[Index]), DevicePath, PrefixLength) &&
        Picker.Offer(BuildFileDevicePath(Volumes[Index], REMOVABLE_MEDIA_FILE_NAME))) {
      break;
    }
  }
  return Picker.Result();
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *ExpandLoadFilePath(EFI_HANDLE LoadFileHandle,
                                                    CONST EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  auto *LoadFile = HandleInterface<EFI_LOAD_FILE_PROTOCOL>(LoadFileHandle, gEfiLoadFileProtocolGuid);
  if (LoadFile == nullptr || FilePath == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, P(FilePath), TRUE, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The device delivers the image itself.
    return CloneDevicePath(GetHandleDevicePath(LoadFileHandle));
  }
  if (Status != EFI_WARN_FILE_SYSTEM) {
    return nullptr;
  }
  // A disk image: the device's driver makes a RAM disk of the pages.
  const UINTN Pages = EFI_SIZE_TO_PAGES(Size);
  EFI_PHYSICAL_ADDRESS Address = 0;
  if (Pages == 0 || EFI_ERROR(gBS->AllocatePages(AllocateAnyPages, EfiReservedMemoryType, Pages, &Address))) {
    return nullptr;
  }
  Status = LoadFile->LoadFile(LoadFile, P(FilePath), TRUE, &Size, (VOID *)(UINTN)Address);
  if (EFI_ERROR(Status)) {
    gBS->FreePages(Address, Pages);
    return nullptr;
  }
  HandleList Blocks(&gEfiBlockIoProtocolGuid);
  for (UINTN Index = 0; Index < Blocks.Count; Index++) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Blocks[Index]);
    EFI_HANDLE Found = nullptr;
    const EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
    if (Path == nullptr || EFI_ERROR(LocateOnPath(gEfiLoadFileProtocolGuid, Path, &Found, &Rest)) ||
        Found != LoadFileHandle || !IsNode(Rest, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Result = ExpandMediaPath(Path, nullptr);
    if (Result == nullptr) {
      DestroyRamDisk(Path);
    }
    return Result;
  }
  // No RAM disk holds the image: its pages are given back.
  gBS->FreePages(Address, Pages);
  return nullptr;
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *FindRamDiskPath(CONST EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = RamDiskNode(FilePath);
  if (Node == nullptr) {
    return nullptr;
  }
  return CopyInstance(FilePath, (UINTN)((const UINT8 *)Node - (const UINT8 *)FilePath) + DevicePathNodeSize(Node));
}

EFIAPI VOID DestroyRamDisk(CONST EFI_DEVICE_PATH_PROTOCOL *RamDiskPath) {
  const EFI_DEVICE_PATH_PROTOCOL *Node = RamDiskNode(RamDiskPath);
  if (Node == nullptr) {
    return;
  }
  const UINT64 Start = NodeU64(Node, kRamDiskStart);
  const UINT64 End = NodeU64(Node, kRamDiskEnd);
  if (mRamDisk == nullptr) {
    gBS->LocateProtocol(G(gEfiRamDiskProtocolGuid), nullptr, (VOID **)&mRamDisk);
  }
  if (mRamDisk == nullptr || End < Start || End == MAX_UINT64) {
    return;
  }
  mRamDisk->Unregister(P(RamDiskPath));
  gBS->FreePages(Start, EFI_SIZE_TO_PAGES(End + 1 - Start));
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *ResolveFvFilePath(CONST EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  if (FilePath == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(LocateOnPath(gEfiFirmwareVolume2ProtocolGuid, FilePath, &Handle))) {
    return CloneDevicePath(FilePath);
  }
  if (!IsNode(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    return nullptr;
  }
  // A volume known only by its address: the file in the volume this image
  // came from, else in any volume that holds it.
  const EFI_DEVICE_PATH_PROTOCOL *FileNode = AdvanceDevicePathNode(FilePath);
  const EFI_GUID *Name = GetFirmwareFileNodeGuid((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)FileNode);
  if (Name == nullptr) {
    return nullptr;
  }
  auto *Loaded = HandleInterface<EFI_LOADED_IMAGE_PROTOCOL>(gImageHandle, gEfiLoadedImageProtocolGuid);
  EFI_HANDLE Own = Loaded != nullptr ? Loaded->DeviceHandle : nullptr;
  HandleList Volumes(&gEfiFirmwareVolume2ProtocolGuid);
  for (UINTN Index = 0; Index <= Volumes.Count; Index++) {
    // The image's own volume first, then each other one.
    EFI_HANDLE Volume = Index == 0 ? Own : Volumes[Index - 1];
    if (Volume == nullptr || (Index != 0 && Volume == Own)) {
      continue;
    }
    auto *Fv = HandleInterface<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Volume, gEfiFirmwareVolume2ProtocolGuid);
    UINTN Size = 0;
    EFI_FV_FILETYPE Type;
    EFI_FV_FILE_ATTRIBUTES Attributes;
    UINT32 Authentication;
    if (Fv == nullptr || EFI_ERROR(Fv->ReadFile(Fv, Name, nullptr, &Size, &Type, &Attributes, &Authentication))) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Path = JoinDevicePathNode(GetHandleDevicePath(Volume), FileNode);
    if (Path != nullptr) {
      return Path;
    }
  }
  return nullptr;
}

EFIAPI BOOLEAN PathNamesBootMenuApp(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  if (Path == nullptr || EFI_ERROR(LocateOnPath(gEfiFirmwareVolume2ProtocolGuid, Path, &Handle, &Rest)) ||
      DevicePathNodeSize(Rest) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return FALSE;
  }
  const EFI_GUID *Name = GetFirmwareFileNodeGuid((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Rest);
  return Name != nullptr && CompareGuid(Name, &gBootMenuAppFileGuid);
}

EFIAPI BOOLEAN MatchPartitionNode(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                  CONST HARDDRIVE_DEVICE_PATH *HardDriveNode) {
  if (DevicePath == nullptr || HardDriveNode == nullptr || DevicePathNodeSize(HardDriveNode) < kHdSize) {
    return FALSE;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (!IsDevicePathEnd(Node) && !IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    Node = AdvanceDevicePathNode(Node);
  }
  if (IsDevicePathEnd(Node) || DevicePathNodeSize(Node) < kHdSize) {
    return FALSE;
  }
  const UINT8 *Found = (const UINT8 *)Node;
  const UINT8 *Wanted = (const UINT8 *)HardDriveNode;
  return CompareBytes(Found + kHdPartitionNumber, Wanted + kHdPartitionNumber, sizeof(UINT32)) == 0 &&
         Found[kHdMbrType] == Wanted[kHdMbrType] && Found[kHdSignatureType] == Wanted[kHdSignatureType] &&
         CompareBytes(Found + kHdSignature, Wanted + kHdSignature, 16) == 0;
}

EFIAPI VOID CacheHardDrivePath(EFI_DEVICE_PATH_PROTOCOL **Cache, CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Cache == nullptr || Path == nullptr) {
    return;
  }
  PathPointer Old(*Cache);
  if (MultiInstancePathContains(Old.Get(), Path)) {
    Old.Reset(RemoveMatchingInstances(Old.Get(), Path));
  }
  EFI_DEVICE_PATH_PROTOCOL *New = !Old ? CloneDevicePath(Path) : JoinDevicePathInstance(Path, Old.Get());
  if (New == nullptr) {
    *Cache = Old.Release();
    return;
  }
  // The oldest instances beyond the limit are dropped.
  UINTN Kept = 0;
  for (EFI_DEVICE_PATH_PROTOCOL *At = New; At != nullptr; At = (EFI_DEVICE_PATH_PROTOCOL *)NextInstance(At)) {
    if (++Kept == HARD_DRIVE_PATH_CACHE_LIMIT) {
      WriteEndEntireNode((UINT8 *)At + InstanceLength(At));
      break;
    }
  }
  *Cache = New;
}
