// The mapping list: adding and finding mappings, the default FSn: and BLKn:
// names, and the rebuild of every mapping with the "path" variable.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

// The bytes of a default name's buffer.
constexpr UINTN kDefaultNameSize = 100;

// Hands out the list head and makes it an empty list on first use. Callers go through here because
// walking a head whose links are still null would follow a null pointer.
LIST_LINK *MappingList() {
  if (mMappingList.ForwardLink == nullptr || mMappingList.BackLink == nullptr) {
    InitListHead(&mMappingList);
  }
  return &mMappingList;
}

// The Shell protocol the "path" variable is read and written through.
EFI_SHELL_PROTOCOL *ShellProtocol() {
  // The library's own pointer wins. Otherwise the protocol is looked up on every call, as the
  // result is not stored.
  if (mShellProtocol != nullptr) {
    return mShellProtocol;
  }
  VOID *Interface = nullptr;
  if (EFI_ERROR (gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), nullptr, &Interface))) {
    return nullptr;
  }
  return (EFI_SHELL_PROTOCOL *)Interface;
}

// "path" followed by Name's tool, boot and root folders.
EFI_STATUS ExtendPath(const CHAR16 *Name) {
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  if (Shell == nullptr) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Path = nullptr;
  UINTN Size = 0;
  const CHAR16 *Old = Shell->GetEnv(u"path");
  // Null pieces are skipped by the loop, so an unset variable gives no leading separator. With no
  // old value and the name "FS0:" the result is "FS0:\efi\tools\;FS0:\efi\boot\;FS0:\".
  const CHAR16 *Pieces[] = {Old,  Old != nullptr ? u";" : nullptr,
                            Name, u"\\efi\\tools\\;",
                            Name, u"\\efi\\boot\\;",
                            Name, u"\\"};
  for (const CHAR16 *Piece : Pieces) {
    if (Piece != nullptr && GrowAndAppendStr(&Path, &Size, Piece, 0) == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  EFI_STATUS Status = Shell->SetEnv(u"path", Path, TRUE);
  ReleasePool(Path);
  return Status;
}

// The handles of Protocol and, beside them, their device paths sorted by
// text (handles without a path left out). FALSE when the array cannot be
// had; *Paths NULL and *Count 0 when there is no such handle.
BOOLEAN SortedDevicePaths(const EFI_GUID &Protocol, EFI_DEVICE_PATH_PROTOCOL ***Paths, UINTN *Count) {
  *Paths = nullptr;
  *Count = 0;
  PoolPointer<EFI_HANDLE> Handles(CollectHandlesByProtocol(&Protocol));
  if (!Handles) {
    return TRUE;
  }
  UINTN HandleCount = 0;
  while (Handles.Get()[HandleCount] != nullptr) {
    HandleCount++;
  }
  // The extra cleared slot leaves a null after the last path, even when every handle has one.
  EFI_DEVICE_PATH_PROTOCOL **Array =
      (EFI_DEVICE_PATH_PROTOCOL **)AllocateClearedPool((HandleCount + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *));
  if (Array == nullptr) {
    return FALSE;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    // Only the pointer is stored. The caller frees the array, not the device paths it points to.
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handles.Get()[Index]);
    if (DevicePath != nullptr) {
      Array[Used++] = DevicePath;
    }
  }
  // Sorting by text makes the numbers in the default names follow the device paths and not the
  // order in which the handles were returned.
  if (Used > 1) {
    QuickSortArray(Array, Used, sizeof(EFI_DEVICE_PATH_PROTOCOL *), CompareDevicePathText);
  }
  *Paths = Array;
  *Count = Used;
  return TRUE;
}

}  // namespace

// Stores its own copies of the name and the path, so the caller keeps and frees what it passed in.
// With AddToPath the result is that of ExtendPath, and the entry is already on the list by then.
EFIAPI EFI_STATUS ShellCommandAddMapping(CONST CHAR16 *Name, CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         BOOLEAN AddToPath) {
  if (Name == nullptr || DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_MAP_ENTRY *Entry = (SHELL_MAP_ENTRY *)AllocateClearedPool(sizeof(SHELL_MAP_ENTRY));
  if (Entry == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->MapName = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  Entry->DevicePath = CloneDevicePath(DevicePath);
  // Both copies are checked together, so either one may be the one that exists and has to be
  // released before the entry.
  if (Entry->MapName == nullptr || Entry->DevicePath == nullptr) {
    if (Entry->MapName != nullptr) {
      ReleasePool(Entry->MapName);
    }
    if (Entry->DevicePath != nullptr) {
      ReleasePool(Entry->DevicePath);
    }
    ReleasePool(Entry);
    return EFI_OUT_OF_RESOURCES;
  }
  Entry->Flags = 0;
  // Adding at the tail keeps the order of creation, and a search by name meets the oldest entry
  // first.
  InsertListTail(MappingList(), &Entry->Link);
  return AddToPath ? ExtendPath(Name) : EFI_SUCCESS;
}

EFIAPI SHELL_MAP_ENTRY *ShellCommandMapByName(CONST CHAR16 *Name) {
  // The search below calls through mCollation, which must be set up before the first comparison.
  if (Name == nullptr || EFI_ERROR (ShellCommandLibEnsureCollation())) {
    return nullptr;
  }
  LIST_LINK *List = MappingList();
  for (LIST_LINK *Node = GetFirstNode(List); !IsListEnd(List, Node); Node = GetNodeAfter(List, Node)) {
    SHELL_MAP_ENTRY *Entry = BASE_CR(Node, SHELL_MAP_ENTRY, Link);
    // StriColl ignores case, so "fs0:" finds "FS0:".
    if (mCollation->StriColl(mCollation, Entry->MapName, const_cast<CHAR16 *>(Name)) == 0) {
      return Entry;
    }
  }
  return nullptr;
}

// Returns a pool string that the caller frees, and moves on only the counter of the kind asked
// for. After a reset, two calls with FALSE and one with TRUE give "FS0:", "FS1:" and "BLK0:". A
// failed allocation uses up no number.
EFIAPI CHAR16 *ShellCommandNextDefaultMapName(BOOLEAN IsBlockDevice) {
  CHAR16 *Name = (CHAR16 *)AllocateClearedPool(kDefaultNameSize);
  if (Name == nullptr) {
    return nullptr;
  }
  if (IsBlockDevice) {
    StrFormat(Name, kDefaultNameSize, u"BLK%Ld:", mBlkNameCounter);
    mBlkNameCounter++;
  } else {
    StrFormat(Name, kDefaultNameSize, u"FS%Ld:", mFsNameCounter);
    mFsNameCounter++;
  }
  return Name;
}

EFIAPI VOID ShellCommandFreeMapping(SHELL_MAP_ENTRY *Entry) {
  if (Entry == nullptr) {
    return;
  }
  // Unlinking comes first, while the entry's links can still be read. The entry must therefore be
  // on a list.
  RemoveListEntry(&Entry->Link);
  // The current mapping must never point at a freed entry.
  if (mCurrentMapping == Entry) {
    mCurrentMapping = nullptr;
  }
  if (Entry->DevicePath != nullptr) {
    ReleasePool(Entry->DevicePath);
  }
  if (Entry->MapName != nullptr) {
    ReleasePool(Entry->MapName);
  }
  if (Entry->CurrentDirectoryPath != nullptr) {
    ReleasePool(Entry->CurrentDirectoryPath);
  }
  ReleasePool(Entry);
}

// Rebuilds everything from nothing: counters, path and list are cleared, then file systems are
// named, then block devices. An error ends the rebuild and leaves the mappings made so far on the
// list.
EFIAPI EFI_STATUS ShellCommandBuildInitialMaps() {
  mFsNameCounter = 0;
  mBlkNameCounter = 0;
  EFI_SHELL_PROTOCOL *Shell = ShellProtocol();
  if (Shell != nullptr) {
    // ExtendPath appends to what the variable holds, so this reset has to come before the first
    // mapping is added.
    Shell->SetEnv(u"path", u"", TRUE);
  }
  LIST_LINK *List = MappingList();
  while (!IsListEmpty(List)) {
    // Freeing also unlinks the first entry, which is what brings this loop to its end.
    ShellCommandFreeMapping(BASE_CR(GetFirstNode(List), SHELL_MAP_ENTRY, Link));
  }
  mCurrentMapping = nullptr;

  EFI_DEVICE_PATH_PROTOCOL **FileSystems = nullptr;
  UINTN FileSystemCount = 0;
  if (!SortedDevicePaths(gEfiSimpleFileSystemProtocolGuid, &FileSystems, &FileSystemCount)) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Releases the array on every return below. The mappings hold their own copies of the paths.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL *> FileSystemPaths(FileSystems);
  EFI_STATUS Status = EFI_SUCCESS;
  if (FileSystemCount != 0) {
    EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
    // The table is optional: without it the file systems get their FSn: names and no consistent
    // ones.
    if (EFI_ERROR (ConsistMapBuildTable(&Table))) {
      Table = nullptr;
    }
    for (UINTN Index = 0; Index < FileSystemCount && !EFI_ERROR (Status); Index++) {
      PoolPointer<CHAR16> Name(ShellCommandNextDefaultMapName(FALSE));
      if (!Name) {
        Status = EFI_OUT_OF_RESOURCES;
        break;
      }
      // Only the default name extends the path. The second name of the same file system is added
      // with FALSE, or its folders would be searched twice.
      Status = ShellCommandAddMapping(Name.Get(), FileSystems[Index], TRUE);
      if (Table != nullptr && !EFI_ERROR (Status)) {
        PoolPointer<CHAR16> Consistent(ConsistMapNameFor(FileSystems[Index], Table));
        if (Consistent) {
          Status = ShellCommandAddMapping(Consistent.Get(), FileSystems[Index], FALSE);
        }
      }
    }
    // The table is freed before the status is looked at, so the error return does not leak it.
    if (Table != nullptr) {
      ConsistMapFreeTable(Table);
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }

  EFI_DEVICE_PATH_PROTOCOL **BlockDevices = nullptr;
  UINTN BlockDeviceCount = 0;
  if (!SortedDevicePaths(gEfiBlockIoProtocolGuid, &BlockDevices, &BlockDeviceCount)) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL *> BlockPaths(BlockDevices);
  // A handle that carries both protocols gets a BLKn: name here as well as its FSn: name.
  for (UINTN Index = 0; Index < BlockDeviceCount; Index++) {
    PoolPointer<CHAR16> Name(ShellCommandNextDefaultMapName(TRUE));
    if (!Name) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = ShellCommandAddMapping(Name.Get(), BlockDevices[Index], FALSE);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  // One mapped device of either kind is enough for success.
  return FileSystemCount == 0 && BlockDeviceCount == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}
