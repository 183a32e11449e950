// Tessary's entry and unload, and the RAM disk protocol: memory ranges
// registered as block devices, each on a handle of its own whose device
// path ends in a RAM Disk node.
#include "Tessary.h"

#include <Guid/EventGroup.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

// Turns memory ranges into block devices and keeps their records in one shared list. TessaryEntry
// installs the setup page, publishes the register and unregister protocol and arranges a
// ready-to-boot notification that later describes the disks in ACPI. Registering builds a record,
// installs its protocols on a new handle and appends it to the list; unregistering finds the
// record from a device path and undoes this. The list must be initialised before it is walked, and
// TessaryUnload closes the notification event before it takes down the disks, the protocol and the
// page.
LIST_LINK RamDiskList;
// Filled by TessaryEntry; TessaryUnload starts from this handle to find the page record.
EFI_HANDLE RamDiskProtocolHandle = nullptr;

namespace {

// Boot services take non-const GUID pointers although they do not change the GUID.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Registrations must leave room below this address for the last block.
constexpr UINT64 kHighestEnd = 0xFFFFFFFFFFFFFE00ull;

EFI_RAM_DISK_PROTOCOL mRamDiskProtocol = {RamDiskProtocolRegister, RamDiskProtocolUnregister};
RAM_DISK_PAGE_RECORD *mPageRecord = nullptr;
// Null when no notification is pending, so TessaryUnload closes the event only while it still
// exists.
EFI_EVENT mReadyToBootEvent = nullptr;

// The RAM Disk node of a disk (instance 0).
MEDIA_RAM_DISK_DEVICE_PATH RamDiskNode(UINT64 Base, UINT64 Size, const EFI_GUID &Type) {
  MEDIA_RAM_DISK_DEVICE_PATH Node = {};
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_RAM_DISK_DP;
  StoreDevicePathNodeSize(&Node.Header, sizeof(Node));
  StoreU64(Node.StartingAddr, Base);
  // The end address is inclusive: base 0x10000 with size 0x1000 gives 0x10FFF.
  // RamDiskProtocolUnregister compares against the same form.
  StoreU64(Node.EndingAddr, Base + Size - 1);
  CopyBytes(&Node.TypeGuid, &Type, sizeof(EFI_GUID));
  StoreU16(&Node.Instance, 0);
  return Node;
}

// Whether a registered disk has exactly this device path.
BOOLEAN PathRegistered(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINTN Size = DevicePathTotalSize(Path);
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListEnd(&RamDiskList, Link);
       Link = GetNodeAfter(&RamDiskList, Link)) {
    const RAM_DISK_RECORD *Record = RamDiskRecordOfLink(Link);
    // Equal sizes are required first, so that the byte comparison does not run past the shorter
    // path.
    if (DevicePathTotalSize(Record->DevicePath) == Size && CompareBytes(Record->DevicePath, Path, Size) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Uninstalls a disk's three protocols.
EFI_STATUS UninstallDiskProtocols(RAM_DISK_RECORD *Record) {
  // The interface pointers must be the ones given at installation, or the boot service finds
  // nothing to uninstall.
  return gBS->UninstallMultipleProtocolInterfaces(Record->Handle, G(gEfiBlockIoProtocolGuid), &Record->BlockIo,
                                                  G(gEfiBlockIo2ProtocolGuid), &Record->BlockIo2,
                                                  G(gEfiDevicePathProtocolGuid), Record->DevicePath, nullptr);
}

}  // namespace

RAM_DISK_RECORD *RamDiskRecordOfLink(LIST_LINK *Link) {
  auto *Record = (RAM_DISK_RECORD *)((UINT8 *)Link - OFFSET_OF(RAM_DISK_RECORD, Link));
  ASSERT(Record->Signature == RAM_DISK_RECORD_SIGNATURE && "CR has Bad Signature");
  return Record;
}

// The memory stays the caller's unless the record is later marked RamDiskCreateHii. The path
// handed back is the record's own, so it must not be freed by the caller and ends with the
// registration.
EFIAPI EFI_STATUS RamDiskProtocolRegister(UINT64 RamDiskBase, UINT64 RamDiskSize, EFI_GUID *RamDiskType,
                                          EFI_DEVICE_PATH_PROTOCOL *ParentDevicePath,
                                          EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  // A size that is not a whole number of blocks would leave a last block
  // reaching past the range: refused, as the page's help text asks.
  if (RamDiskSize == 0 || RamDiskType == nullptr || DevicePath == nullptr ||
      RamDiskSize % RAM_DISK_BLOCK_SIZE != 0 || RamDiskSize > kHighestEnd || RamDiskBase > kHighestEnd - RamDiskSize) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared memory matters here: a null Handle makes the installation create a new handle, and
  // InNfit starts out FALSE.
  auto *Record = (RAM_DISK_RECORD *)AllocateClearedPool(sizeof(RAM_DISK_RECORD));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->Signature = RAM_DISK_RECORD_SIGNATURE;
  Record->StartingAddr = RamDiskBase;
  Record->Size = RamDiskSize;
  CopyBytes(&Record->TypeGuid, RamDiskType, sizeof(EFI_GUID));

  const MEDIA_RAM_DISK_DEVICE_PATH Node = RamDiskNode(RamDiskBase, RamDiskSize, *RamDiskType);
  Record->DevicePath = JoinDevicePathNode(ParentDevicePath, &Node.Header);
  if (Record->DevicePath == nullptr) {
    ReleasePool(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  // The whole path is compared, so the same range under another parent or with another type counts
  // as a different disk.
  if (PathRegistered(Record->DevicePath)) {
    *DevicePath = nullptr;
    ReleasePool(Record->DevicePath);
    ReleasePool(Record);
    return EFI_ALREADY_STARTED;
  }
  // The interfaces must be complete before installation, because other drivers may call them as
  // soon as they are published.
  RamDiskInitBlockIo(Record);
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Record->Handle, G(gEfiBlockIoProtocolGuid), &Record->BlockIo, G(gEfiBlockIo2ProtocolGuid), &Record->BlockIo2,
      G(gEfiDevicePathProtocolGuid), Record->DevicePath, nullptr);
  if (EFI_ERROR(Status)) {
    ReleasePool(Record->DevicePath);
    ReleasePool(Record);
    return Status;
  }
  *DevicePath = Record->DevicePath;
  // Appending at the tail is relied on by CreateRamDiskFromPage, which picks up its new record as
  // the last entry.
  InsertListTail(&RamDiskList, &Record->Link);
  // The result is ignored because a disk without a driver to bind to it is still a valid
  // registration.
  gBS->ConnectController(Record->Handle, nullptr, nullptr, TRUE);
  // These pointers are null until RamDiskAcpiCheck has run. A disk registered earlier is picked up
  // by that function's walk of the list; a later one is published here.
  if (AcpiTableInterface != nullptr && AcpiSdtInterface != nullptr) {
    RamDiskPublishNfit(Record);
  }
  return EFI_SUCCESS;
}

// The protocols go first, so that drivers let go of the disk before its memory and record are
// freed. The disk's memory is released only if the page allocated it.
VOID RemoveRamDisk(RAM_DISK_RECORD *Record) {
  UninstallDiskProtocols(Record);
  RemoveListEntry(&Record->Link);
  if (Record->CreateMethod == RamDiskCreateHii) {
    ReleasePool((VOID *)(UINTN)Record->StartingAddr);
  }
  ReleasePool(Record->DevicePath);
  ReleasePool(Record);
}

// Any path that contains a matching RAM Disk node will do; it need not be the pointer returned at
// registration. Start, inclusive end and type select the record, and nodes before the RAM Disk
// node are skipped.
EFIAPI EFI_STATUS RamDiskProtocolUnregister(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;
  while (DevicePathType(Node) != END_DEVICE_PATH_TYPE &&
         (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_RAM_DISK_DP ||
          DevicePathNodeSize(Node) < sizeof(MEDIA_RAM_DISK_DEVICE_PATH))) {
    // A node shorter than its own header might not move the walk forward, which could loop without
    // end.
    if (DevicePathNodeSize(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return EFI_UNSUPPORTED;  // a damaged path: no RAM Disk node can be found in it
    }
    Node = AdvanceDevicePathNode(Node);
  }
  if (DevicePathType(Node) == END_DEVICE_PATH_TYPE) {
    return EFI_UNSUPPORTED;
  }
  const auto *RamDisk = (const MEDIA_RAM_DISK_DEVICE_PATH *)Node;
  // The values are copied out of the node because its fields need not be aligned. The copies also
  // outlive the path, which RemoveRamDisk frees if the caller passed the record's own.
  const UINT64 Start = LoadU64(RamDisk->StartingAddr);
  const UINT64 End = LoadU64(RamDisk->EndingAddr);
  EFI_GUID Type;
  CopyBytes(&Type, &RamDisk->TypeGuid, sizeof(Type));
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListEnd(&RamDiskList, Link);
       Link = GetNodeAfter(&RamDiskList, Link)) {
    RAM_DISK_RECORD *Record = RamDiskRecordOfLink(Link);
    if (Record->StartingAddr == Start && Record->StartingAddr + Record->Size - 1 == End &&
        CompareGuid(&Record->TypeGuid, &Type)) {
      // This comes before the removal because the NFIT entry is searched for by the record's range
      // and type.
      if (Record->InNfit) {
        RamDiskUnpublishNfit(Record);
      }
      // The record and its link are gone after this call, so the loop must end here.
      RemoveRamDisk(Record);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFIAPI EFI_STATUS TessaryEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Existing = nullptr;
  // A second instance would publish a rival protocol with a list of its own.
  if (!EFI_ERROR(gBS->LocateProtocol(G(gEfiRamDiskProtocolGuid), nullptr, &Existing))) {
    DEBUG((DEBUG_INFO, "Driver already started!\n"));
    return EFI_ALREADY_STARTED;
  }
  mPageRecord = (RAM_DISK_PAGE_RECORD *)AllocateClearedPool(sizeof(RAM_DISK_PAGE_RECORD));
  if (mPageRecord == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mPageRecord->Signature = RAM_DISK_PAGE_SIGNATURE;
  // A usable size before the browser has asked for or changed the value.
  mPageRecord->Size = 0x1000;
  EFI_STATUS Status = InstallRamDiskPage(mPageRecord);
  // InstallRamDiskPage can fail halfway; RemoveRamDiskPage undoes just the parts that exist and
  // frees the record.
  if (EFI_ERROR(Status)) {
    RemoveRamDiskPage(mPageRecord);
    mPageRecord = nullptr;
    return Status;
  }
  // The page record is installed under gTessaryGuid on the same handle, which is where
  // TessaryUnload gets it back.
  Status = gBS->InstallMultipleProtocolInterfaces(&RamDiskProtocolHandle, G(gEfiRamDiskProtocolGuid),
                                                  &mRamDiskProtocol, G(gTessaryGuid), mPageRecord, nullptr);
  if (EFI_ERROR(Status)) {
    RemoveRamDiskPage(mPageRecord);
    mPageRecord = nullptr;
    return Status;
  }
  InitListHead(&RamDiskList);
  // Revisions up to 0x0001FFFF are older than UEFI 2.0 and have no CreateEventEx. The driver then
  // stays loaded, without the NFIT notification.
  if (SystemTable->Hdr.Revision <= 0x0001FFFF) {
    DEBUG((DEBUG_ERROR, "EFI1.1 can't support ReadyToBootEvent!"));
    ASSERT(FALSE);
    return EFI_SUCCESS;
  }
  Status = gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RamDiskAcpiCheck, nullptr,
                              G(gEfiEventReadyToBootGuid), &mReadyToBootEvent);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

// The ready-to-boot notification closes its own event when it runs.
VOID ForgetReadyToBootEvent() { mReadyToBootEvent = nullptr; }

EFIAPI EFI_STATUS TessaryUnload(EFI_HANDLE) {
  RAM_DISK_PAGE_RECORD *Page = nullptr;
  // If the page record cannot be found, unloading stops before anything has been taken down.
  EFI_STATUS Status = gBS->HandleProtocol(RamDiskProtocolHandle, G(gTessaryGuid), (VOID **)&Page);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The notification must not run into an image that is gone.
  if (mReadyToBootEvent != nullptr) {
    gBS->CloseEvent(mReadyToBootEvent);
    mReadyToBootEvent = nullptr;
  }
  while (!IsListEmpty(&RamDiskList)) {
    // RemoveRamDisk unlinks the first entry, so the list shrinks with each pass until it is empty.
    RemoveRamDisk(RamDiskRecordOfLink(GetFirstNode(&RamDiskList)));
  }
  gBS->UninstallMultipleProtocolInterfaces(RamDiskProtocolHandle, G(gEfiRamDiskProtocolGuid), &mRamDiskProtocol,
                                           G(gTessaryGuid), Page, nullptr);
  RamDiskProtocolHandle = nullptr;
  RemoveRamDiskPage(Page);
  mPageRecord = nullptr;
  return EFI_SUCCESS;
}
