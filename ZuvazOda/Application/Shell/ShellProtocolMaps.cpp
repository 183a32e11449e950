// The Shell protocol's mappings, current directories, device paths and
// names: map names and the devices behind them, Shell paths and file device
// paths, roots of file systems, device names, help texts and GUID names.
#include "ShellProtocolMaps.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>

#include "ShellEnvVar.h"
#include "ShellInfo.h"
#include "ShellManParser.h"
#include "ShellProtocol.h"
#include "ShellScratchText.h"

namespace {

// Map names of up to this many characters (their ':' and terminator
// included) are looked up without a pool copy.
constexpr UINTN kMapNameCharacters = 32;

// The boot services declare their GUID parameters without const, so the library's constant GUIDs
// are cast here, in one place. Nothing may be written through the result.
EFI_GUID *Guid(const EFI_GUID &Value) { return const_cast<EFI_GUID *>(&Value); }

// StrSize counts bytes with the terminator, so the copy is complete. Text must not be NULL; the
// result is NULL when the pool is exhausted, and the caller owns it.
CHAR16 *StringCopy(const CHAR16 *Text) { return (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text); }

// A new string: the first Length characters of Text.
CHAR16 *Prefix(const CHAR16 *Text, UINTN Length) {
  // The cleared extra character is the terminator. Text must hold at least Length characters, as
  // nothing here looks for its end: "fs0:\a" with Length 4 gives "fs0:".
  CHAR16 *Result = (CHAR16 *)AllocateClearedPool((Length + 1) * sizeof(CHAR16));
  if (Result != nullptr) {
    CopyBytes(Result, Text, Length * sizeof(CHAR16));
  }
  return Result;
}

// A new string: First followed by Second and Third (any may be NULL).
CHAR16 *Joined(const CHAR16 *First, const CHAR16 *Second, const CHAR16 *Third = nullptr) {
  UINTN FirstLength = First != nullptr ? StrLen(First) : 0;
  UINTN SecondLength = Second != nullptr ? StrLen(Second) : 0;
  UINTN ThirdLength = Third != nullptr ? StrLen(Third) : 0;
  // A NULL piece has length 0 and adds nothing, so a mapping without a current directory joins to
  // its bare name. The one extra cleared character ends the string.
  CHAR16 *Result =
      (CHAR16 *)AllocateClearedPool((FirstLength + SecondLength + ThirdLength + 1) * sizeof(CHAR16));
  if (Result != nullptr) {
    CopyBytes(Result, First, FirstLength * sizeof(CHAR16));
    CopyBytes(Result + FirstLength, Second, SecondLength * sizeof(CHAR16));
    CopyBytes(Result + FirstLength + SecondLength, Third, ThirdLength * sizeof(CHAR16));
  }
  return Result;
}

// The walks below fetch the list through this function, so that the head has been prepared before
// its links are read, even when no mapping has been added yet.
LIST_LINK *MappingList() {
  ShellEnsureListHead(&mMappingList);
  return &mMappingList;
}

// Takes Buffer over in either case: it is kept by ShellRememberBuffer or released here, so a
// caller must not free it afterwards. NULL passes through, which lets a failed allocation be
// handed straight in.
const CHAR16 *Remembered(CHAR16 *Buffer) {
  if (Buffer == nullptr) {
    return nullptr;
  }
  if (ShellRememberBuffer(Buffer) == nullptr) {
    ReleasePool(Buffer);
    return nullptr;
  }
  return Buffer;
}

// The map name of Text with its ':' (a new string), or NULL when Text
// holds no ':'.
CHAR16 *MapNameOf(const CHAR16 *Text) {
  // The pointer difference counts characters, and the 1 added takes in the ':' itself. For
  // "fs0:\a" the difference is 3, so 4 characters are copied.
  const CHAR16 *Colon = StrStr(Text, u":");
  return Colon != nullptr ? Prefix(Text, (UINTN)(Colon - Text) + 1) : nullptr;
}

// An absolute Shell path for a path without a map name: the current
// directory, a '\' and the path (a path that starts with '\' counts from
// the map's root). NULL without a current directory or memory.
CHAR16 *AbsolutePath(const CHAR16 *Path) {
  // What GetCurDir gives, read in place when the environment's copy holds
  // it: a path search opens one relative name after the other.
  const CHAR16 *CurrentDirectory = nullptr;
  if (!IsListEmpty(MappingList())) {
    ENV_VAR_ENTRY *Entry = ShellFindEnvEntry(ShellEnvList(), u"cwd");
    // Entry->Value is borrowed from the environment list and must not be freed or changed; both
    // returns below build new strings from it.
    CurrentDirectory = Entry != nullptr ? Entry->Value : EfiShellGetCurDir(nullptr);
  }
  if (CurrentDirectory == nullptr) {
    return nullptr;
  }
  // The current directory is stored without a final '\', so one is put in between: "fs0:\a" and
  // "b" give "fs0:\a\b", and at a root "fs0:" and "b" give "fs0:\b".
  if (Path[0] != u'\\') {
    return Joined(CurrentDirectory, u"\\", Path);
  }
  // The trimming below works in place, so it needs a copy of its own; the borrowed current
  // directory must stay as it is.
  PoolPointer<CHAR16> Directory(Joined(CurrentDirectory, u"\\"));
  if (!Directory) {
    return nullptr;
  }
  if (Path[0] == u'\\') {
    Path++;
    // Items are cut off the end until the call reports nothing more to cut, which leaves the map's
    // root. Path has lost its leading '\' by then, because the root keeps its own: from "fs0:\a",
    // the path "\b" becomes "fs0:\b".
    while (TrimLastPathItem(Directory.Get())) {
    }
  }
  return Joined(Directory.Get(), Path);
}

// The handle of the file system that DevicePath leads to, or NULL.
EFI_HANDLE FileSystemHandleOf(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Rest) {
  // LocateDevicePath moves the pointer it is given past the nodes that belong to the device it
  // finds. A local Walker takes that move, so the caller's pointer stays. Rest therefore points
  // into DevicePath's own memory, at the first node after the file system, and is left unset on
  // failure.
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (DevicePath == nullptr ||
      EFI_ERROR (gBS->LocateDevicePath(Guid(gEfiSimpleFileSystemProtocolGuid), &Walker, &Handle))) {
    return nullptr;
  }
  if (Rest != nullptr) {
    *Rest = Walker;
  }
  return Handle;
}

// The mapping named Mapping ignoring case, by the sort library's collation.
SHELL_MAP_ENTRY *MappingNamed(const CHAR16 *Mapping) {
  LIST_LINK *List = MappingList();
  for (LIST_LINK *Node = GetFirstNode(List); !IsListEnd(List, Node); Node = GetNodeAfter(List, Node)) {
    SHELL_MAP_ENTRY *Entry = BASE_CR(Node, SHELL_MAP_ENTRY, Link);
    // The collation takes the addresses of the two string pointers, as a sort callback would, and
    // gives 0 for equal names.
    if (CollateStringsNoCase(&Entry->MapName, &Mapping) == 0) {
      return Entry;
    }
  }
  return nullptr;
}

// The controller name that one of the drivers gives, asked for Controller
// (and Child when given); NULL when none names it.
CHAR16 *NameFromDrivers(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language) {
  UINTN Count = 0;
  EFI_HANDLE *Drivers = nullptr;
  // The drivers are found through the controller they are bound to. A Child is no part of this
  // search; it is passed on to GetControllerName further down.
  if (EFI_ERROR (SelectRelatedHandles(nullptr, Controller, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER, &Count,
                                      &Drivers))) {
    return nullptr;
  }
  // Owned releases the handle array on each way out of the loop, including the return in its
  // middle.
  PoolPointer<EFI_HANDLE> Owned(Drivers);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    // Both versions of the protocol have the same members.
    if (EFI_ERROR (gBS->OpenProtocol(Drivers[Index], Guid(gEfiComponentName2ProtocolGuid), &Interface, gImageHandle,
                                     nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
        EFI_ERROR (gBS->OpenProtocol(Drivers[Index], Guid(gEfiComponentNameProtocolGuid), &Interface, gImageHandle,
                                     nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      // A driver with neither name protocol is passed over; the next one may still know the name.
      continue;
    }
    EFI_COMPONENT_NAME2_PROTOCOL *Names = (EFI_COMPONENT_NAME2_PROTOCOL *)Interface;
    // The language is chosen anew for each driver, since each has its own list of supported ones.
    // Best is released at the end of every turn.
    PoolPointer<CHAR8> Best(PickDriverLanguage(Names->SupportedLanguages, Language));
    CHAR16 *Name = nullptr;
    if (!EFI_ERROR (Names->GetControllerName(Names, Controller, Child, Best.Get(), &Name)) && Name != nullptr) {
      // Name belongs to the driver, so the caller gets a pool copy that it may free. The first
      // driver that answers wins, even if the copy fails and NULL is returned.
      return StringCopy(Name);
    }
  }
  return nullptr;
}

}  // namespace

//
// Current directories.
//
CONST CHAR16 *EFIAPI EfiShellGetCurDir(CONST CHAR16 *FileSystemMapping) {
  if (IsListEmpty(MappingList())) {
    return nullptr;
  }
  // Without a map name the answer is the "cwd" variable, which EfiShellSetCurDir keeps in step
  // with the current mapping.
  if (FileSystemMapping == nullptr) {
    return EfiShellGetEnv(u"cwd");
  }
  SHELL_MAP_ENTRY *Entry = ShellCommandMapByName(FileSystemMapping);
  if (Entry == nullptr) {
    return nullptr;
  }
  // The joined string is new, but callers receive a constant pointer and do not free it, so it
  // goes to the remembered buffers. "fs0:" with the directory "\a" gives "fs0:\a".
  return Remembered(Joined(Entry->MapName, Entry->CurrentDirectoryPath));
}

// With FileSystem NULL, Dir may carry a map name, and that map then becomes the current one. With
// FileSystem given, just that map's directory changes and the current mapping stays. Both ways
// store the directory without a final '\', and "cwd" is rewritten when the changed map is the
// current one.
EFI_STATUS EFIAPI EfiShellSetCurDir(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir) {
  if (Dir == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsListEmpty(MappingList())) {
    return EFI_NOT_FOUND;
  }
  // NormalizePath edits its argument in place and Dir is constant, so the work is done on a copy.
  PoolPointer<CHAR16> DirectoryName(StringCopy(Dir));
  if (!DirectoryName) {
    return EFI_OUT_OF_RESOURCES;
  }
  NormalizePath(DirectoryName.Get());
  UINTN Length = StrLen(DirectoryName.Get());
  SHELL_MAP_ENTRY *Entry = nullptr;
  CHAR16 *NewPath = nullptr;

  if (FileSystem == nullptr) {
    PoolPointer<CHAR16> MapName(MapNameOf(DirectoryName.Get()));
    // A path without a map name applies to the current mapping, which is NULL until one has been
    // chosen; the request then ends as EFI_NOT_FOUND.
    Entry = MapName ? ShellCommandMapByName(MapName.Get()) : mCurrentMapping;
    if (Entry == nullptr) {
      return EFI_NOT_FOUND;
    }
    if (MapName) {
      mCurrentMapping = Entry;
    }
    // A bare map name keeps the directory remembered for that map.
    UINTN MapLength = MapName ? StrLen(MapName.Get()) : 0;
    // For "fs0:" both lengths are 4, so the old directory stays. For "fs0:\a" the length is 6
    // against 4, and "\a" replaces it. Without a map name MapLength is 0 and the whole text is
    // stored.
    BOOLEAN Replace = !MapName || Length > MapLength;
    if (Replace) {
      // The new path is allocated before the old one is released, so running out of memory leaves
      // the mapping's directory intact.
      NewPath = StringCopy(DirectoryName.Get() + MapLength);
      if (NewPath == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
    }
    // Replace has to be tested first: with an empty Dir it is TRUE, and the index Length - 1 is
    // then not evaluated.
    if (Entry->CurrentDirectoryPath != nullptr && (Replace || DirectoryName.Get()[Length - 1] != u':')) {
      ReleasePool(Entry->CurrentDirectoryPath);
      Entry->CurrentDirectoryPath = nullptr;
    }
    if (NewPath != nullptr) {
      Entry->CurrentDirectoryPath = NewPath;
    }
  } else {
    // The map is already named by FileSystem, so a second map name inside Dir is refused.
    if (StrStr(DirectoryName.Get(), u":") != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Entry = ShellCommandMapByName(FileSystem);
    if (Entry == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // One '\' in front, never two.
    NewPath = DirectoryName.Get()[0] == u'\\' ? StringCopy(DirectoryName.Get()) : Joined(u"\\", DirectoryName.Get());
    if (NewPath == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Entry->CurrentDirectoryPath != nullptr) {
      ReleasePool(Entry->CurrentDirectoryPath);
    }
    Entry->CurrentDirectoryPath = NewPath;
  }
  // No final '\': the root's "\" becomes empty.
  CHAR16 *Path = Entry->CurrentDirectoryPath;
  // The path is still NULL when a bare map name selects a map whose directory has not been set.
  if (Path != nullptr) {
    UINTN PathLength = StrLen(Path);
    // "\a\" becomes "\a" and "\" becomes "". AbsolutePath relies on this, as it adds a '\' of its
    // own and would otherwise produce two in a row.
    if (PathLength != 0 && Path[PathLength - 1] == u'\\') {
      Path[PathLength - 1] = 0;
    }
  }
  // "cwd" mirrors the current mapping alone; a new directory on another map shows up there once
  // that map is selected.
  if (Entry != mCurrentMapping) {
    return EFI_SUCCESS;
  }
  PoolPointer<CHAR16> Cwd(Joined(Entry->MapName, Entry->CurrentDirectoryPath));
  if (!Cwd) {
    return EFI_OUT_OF_RESOURCES;
  }
  return ShellEnvStore(u"cwd", Cwd.Get(), TRUE);
}

//
// Map names and device paths.
//
CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(CONST CHAR16 *Mapping) {
  if (Mapping == nullptr) {
    return nullptr;
  }
  UINTN Length = StrLen(Mapping);
  // Map names are looked up with their ':', so it is added when the caller left it out: "fs0" and
  // "fs0:" find the same mapping.
  PoolPointer<CHAR16> Name(Length != 0 && Mapping[Length - 1] == u':' ? StringCopy(Mapping) : Joined(Mapping, u":"));
  if (!Name) {
    return nullptr;
  }
  SHELL_MAP_ENTRY *Entry = ShellCommandMapByName(Name.Get());
  // This is the mapping's own path, not a copy. The caller must not free or change it, and it must
  // not be used after the mapping is removed.
  return Entry != nullptr ? Entry->DevicePath : nullptr;
}

// Gathers the names of the mappings with an equal path into one string separated by ';', such as
// "fs0:;hd0a:". On success *DevicePath is moved to the end of the path and an end node is written
// there, so the path must lie in writable memory. Without a match the pointer and the path stay
// untouched.
CONST CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == nullptr || *DevicePath == nullptr) {
    return nullptr;
  }
  CHAR16 *Names = nullptr;
  UINTN NamesSize = 0;
  LIST_LINK *List = MappingList();
  for (LIST_LINK *Node = GetFirstNode(List); !IsListEnd(List, Node); Node = GetNodeAfter(List, Node)) {
    SHELL_MAP_ENTRY *Entry = BASE_CR(Node, SHELL_MAP_ENTRY, Link);
    if (CompareDevicePathText(&Entry->DevicePath, DevicePath) != 0) {
      continue;
    }
    // The ';' goes in front of each name but the first, so the list has none at either end.
    if ((Names != nullptr && GrowAndAppendStr(&Names, &NamesSize, u";", 0) == nullptr) ||
        GrowAndAppendStr(&Names, &NamesSize, Entry->MapName, 0) == nullptr) {
      return nullptr;
    }
  }
  if (Names == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walker = *DevicePath;
  while (!HasEndNodeType(Walker)) {
    Walker = AdvanceDevicePathNode(Walker);
  }
  *DevicePath = Walker;
  WriteEndEntireNode(Walker);
  return Remembered(Names);
}

// Splits a Shell path into the handle of its file system and the part after the map name.
// *FilePart points into Path or, for a path without a map name, into the string held by Absolute,
// so the caller must keep both alive while using it. For "fs0:\a\b" it is "\a\b", and for "fs0:"
// alone it is "\".
EFI_HANDLE ShellFileSystemOfPath(const CHAR16 *Path, const CHAR16 **FilePart, PoolPointer<CHAR16> *Absolute) {
  const CHAR16 *Colon = StrStr(Path, u":");
  if (Colon == nullptr) {
    Absolute->Reset(AbsolutePath(Path));
    // A current directory without a map name would come back here for ever.
    if (!*Absolute || (Colon = StrStr(Absolute->Get(), u":")) == nullptr) {
      return nullptr;
    }
    Path = Absolute->Get();
  }
  // The map name with its ':', in the frame when it is short (a path
  // search asks for one name after the other).
  const UINTN MapLength = (UINTN)(Colon - Path) + 1;
  ShellScratchText<kMapNameCharacters> MapName(MapLength + 1);
  if (!MapName) {
    return nullptr;
  }
  CopyBytes(MapName.Get(), Path, MapLength * sizeof(CHAR16));
  MapName.Get()[MapLength] = 0;
  // The lookup needs a terminated name, hence the copy above; Path itself is constant and runs on
  // after the ':'.
  SHELL_MAP_ENTRY *Entry = ShellCommandMapByName(MapName.Get());
  // The search moves a pointer of its own along the mapping's path and
  // leaves the path itself as it is.
  EFI_HANDLE Handle = Entry != nullptr ? FileSystemHandleOf(Entry->DevicePath, nullptr) : nullptr;
  *FilePart = Path[MapLength] != 0 ? Path + MapLength : u"\\";
  return Handle;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(CONST CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  // Absolute must outlive the call to BuildFileDevicePath, because FilePart may point into its
  // string.
  PoolPointer<CHAR16> Absolute;
  const CHAR16 *FilePart = nullptr;
  EFI_HANDLE Handle = ShellFileSystemOfPath(Path, &FilePart, &Absolute);
  return Handle != nullptr ? BuildFileDevicePath(Handle, FilePart) : nullptr;
}

CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  EFI_HANDLE Handle = FileSystemHandleOf(Path, &Rest);
  if (Handle == nullptr) {
    return nullptr;
  }
  LIST_LINK *List = MappingList();
  for (LIST_LINK *Node = GetFirstNode(List); !IsListEnd(List, Node); Node = GetNodeAfter(List, Node)) {
    SHELL_MAP_ENTRY *Entry = BASE_CR(Node, SHELL_MAP_ENTRY, Link);
    // Handles are compared, not paths, since the path asked for goes on with file nodes that no
    // mapping's path needs to have. The first mapping on the list that leads to the same file
    // system supplies the name.
    if (FileSystemHandleOf(Entry->DevicePath, nullptr) != Handle) {
      continue;
    }
    CHAR16 *Result = StringCopy(Entry->MapName);
    UINTN ResultSize = Result != nullptr ? StrSize(Result) : 0;
    for (EFI_DEVICE_PATH_PROTOCOL *Walker = Rest; Result != nullptr && !HasEndNodeType(Walker);
         Walker = AdvanceDevicePathNode(Walker)) {
      // Only file path nodes can be turned into text. The size test protects the subtraction
      // below: a node shorter than its 4-byte header would make the unsigned NameSize wrap around.
      if (DevicePathType(Walker) != MEDIA_DEVICE_PATH || DevicePathSubType(Walker) != MEDIA_FILEPATH_DP ||
          DevicePathNodeSize(Walker) < 4) {
        ReleasePool(Result);
        return nullptr;
      }
      // An aligned, terminated copy of the node's name.
      UINTN NameSize = DevicePathNodeSize(Walker) - 4;
      // Two spare characters keep the name terminated even when its size is odd: with 5 bytes the
      // third character is half filled, and the fourth, at bytes 6 and 7, is still zero.
      PoolPointer<CHAR16> Name((CHAR16 *)AllocateClearedPool(NameSize + 2 * sizeof(CHAR16)));
      if (!Name) {
        ReleasePool(Result);
        return nullptr;
      }
      CopyBytes(Name.Get(), (const UINT8 *)Walker + 4, NameSize);
      // Exactly one '\' between the pieces.
      UINTN Length = StrLen(Result);
      BOOLEAN EndsInSeparator = Length != 0 && Result[Length - 1] == u'\\';
      const CHAR16 *Piece = Name.Get();
      // "fs0:" and "a" get a '\' between them, "fs0:\" and "\a" lose one, and both give "fs0:\a".
      // In the remaining cases one side already brings the single separator.
      if (EndsInSeparator && Piece[0] == u'\\') {
        Piece++;
      } else if (!EndsInSeparator && Piece[0] != u'\\') {
        GrowAndAppendStr(&Result, &ResultSize, u"\\", 0);
      }
      // The call above works on Result through its address, so Result is tested again before use.
      // The loop condition tests it too, and a lost string ends the walk with NULL.
      if (Result != nullptr) {
        GrowAndAppendStr(&Result, &ResultSize, Piece, 0);
      }
    }
    return Result;
  }
  return nullptr;
}

// A NULL DevicePath deletes the mapping; otherwise the name is given to the path, replacing any
// mapping it had. Mapping must end in ':', and the path must lead to a file system or at least a
// block device.
EFI_STATUS EFIAPI EfiShellSetMap(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Mapping) {
  if (Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = StrLen(Mapping);
  if (Length == 0 || Mapping[Length - 1] != u':') {
    return EFI_INVALID_PARAMETER;
  }
  if (DevicePath == nullptr) {
    SHELL_MAP_ENTRY *Entry = MappingNamed(Mapping);
    if (Entry == nullptr) {
      return EFI_NOT_FOUND;
    }
    ShellCommandFreeMapping(Entry);
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR (gBS->LocateDevicePath(Guid(gEfiSimpleFileSystemProtocolGuid), &Walker, &Handle))) {
    // The second search has to start from the first node again, not from wherever Walker was left.
    Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
    if (EFI_ERROR (gBS->LocateDevicePath(Guid(gEfiBlockIoProtocolGuid), &Walker, &Handle))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Calling itself without a path removes the old mapping of this name; EFI_NOT_FOUND just means
  // that the name is new. This comes after the device check, so an unusable path does not cost the
  // caller the existing mapping.
  EFI_STATUS Status = EfiShellSetMap(nullptr, Mapping);
  if (EFI_ERROR (Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  return ShellCommandAddMapping(Mapping, DevicePath, FALSE);
}

//
// Roots.
//
EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A NULL path also comes back as no handle, and so as EFI_NOT_FOUND.
  EFI_HANDLE Handle = FileSystemHandleOf(DevicePath, nullptr);
  if (Handle == nullptr) {
    return EFI_NOT_FOUND;
  }
  return EfiShellOpenRootByHandle(Handle, FileHandle);
}

// Both protocols are fetched before the volume is opened, so a handle without a device path fails
// while there is no root to close. *DevicePath is the device's own path: callers may read it but
// must not write to it or free it.
EFI_STATUS ShellOpenVolumeOf(EFI_HANDLE DeviceHandle, EFI_FILE_PROTOCOL **Root,
                             const EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  VOID *FileSystem = nullptr;
  VOID *Path = nullptr;
  if (EFI_ERROR (gBS->OpenProtocol(DeviceHandle, Guid(gEfiSimpleFileSystemProtocolGuid), &FileSystem, gImageHandle,
                                   nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
      EFI_ERROR (gBS->OpenProtocol(DeviceHandle, Guid(gEfiDevicePathProtocolGuid), &Path, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  *DevicePath = (const EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *)FileSystem;
  return Volume->OpenVolume(Volume, Root);
}

VOID ShellRememberRoot(SHELL_FILE_HANDLE Root, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // The map-name lookup writes an end node into the path it is given: it
  // gets a copy, never the device's own path.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Copy(CloneDevicePath(DevicePath));
  // The lookup moves the pointer it is given. Walker takes that move, while Copy keeps the start
  // of the allocation for its release.
  EFI_DEVICE_PATH_PROTOCOL *Walker = Copy.Get();
  const CHAR16 *Names = Walker != nullptr ? EfiShellGetMapFromDevicePath(&Walker) : nullptr;
  // A root without a map name is still usable, so a failed lookup or copy is not reported; the
  // handle just gets no name recorded.
  if (Names != nullptr) {
    ShellFileHandleRemember(Root, Names);
  }
}

EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  EFI_STATUS Status = ShellOpenVolumeOf(DeviceHandle, &Root, &DevicePath);
  // *FileHandle is written on success alone; after an error the caller's variable is unchanged.
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ShellRememberRoot(Root, DevicePath);
  *FileHandle = Root;
  return Status;
}

//
// Device names and help.
//
EFI_STATUS EFIAPI EfiShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                        CHAR16 **BestDeviceName) {
  // At least one source of names must be allowed by Flags. A component name is tried first, and
  // the device path's text serves as the fallback when its flag is set.
  if (DeviceHandle == nullptr || BestDeviceName == nullptr ||
      (Flags & (EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH)) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = nullptr;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    CHAR16 *Name = NameFromDrivers(DeviceHandle, nullptr, Language);
    if (Name == nullptr) {
      UINTN ParentCount = 0;
      EFI_HANDLE *Parents = nullptr;
      if (!EFI_ERROR (SelectRelatedHandles(nullptr, DeviceHandle, HR_PARENT_HANDLE, &ParentCount, &Parents))) {
        for (UINTN Index = 0; Index < ParentCount && Name == nullptr; Index++) {
          // No driver on the device itself named it, so the drivers of its parents are asked with
          // the device as their child: a bus driver can name the children it created.
          Name = NameFromDrivers(Parents[Index], DeviceHandle, Language);
        }
        if (Parents != nullptr) {
          ReleasePool(Parents);
        }
      }
    }
    if (Name != nullptr) {
      *BestDeviceName = Name;
      return EFI_SUCCESS;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) == 0) {
    return EFI_NOT_FOUND;
  }
  VOID *DevicePath = nullptr;
  if (EFI_ERROR (gBS->OpenProtocol(DeviceHandle, Guid(gEfiDevicePathProtocolGuid), &DevicePath, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_NOT_FOUND;
  }
  *BestDeviceName = FormatDevicePathText((EFI_DEVICE_PATH_PROTOCOL *)DevicePath, TRUE, TRUE);
  return *BestDeviceName != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Picks the manual page to read: a built-in command's own manual file first, then the command's
// name without ".efi", then the name as given. ManPageRead does the reading, and its status is
// returned.
EFI_STATUS EFIAPI EfiShellGetHelpText(CONST CHAR16 *Command, CONST CHAR16 *Sections, CHAR16 **HelpText) {
  if (Command == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ShellEnsureListHead(&mBuiltinCommands);
  for (LIST_LINK *Node = GetFirstNode(&mBuiltinCommands); !IsListEnd(&mBuiltinCommands, Node);
       Node = GetNodeAfter(&mBuiltinCommands, Node)) {
    SHELL_COMMAND_ENTRY *Entry = BASE_CR(Node, SHELL_COMMAND_ENTRY, Link);
    if (!ShellNamesEqualNoCase(Entry->CommandString, Command)) {
      continue;
    }
    const CHAR16 *ManFileName = Entry->ManFileNameFn != nullptr ? Entry->ManFileNameFn() : nullptr;
    if (ManFileName != nullptr) {
      return ManPageRead(ManFileName, Command, Sections, HelpText);
    }
    // A built-in without a manual file is looked up by its name below, like an external command.
    break;
  }
  UINTN Length = StrLen(Command);
  // The length must exceed 4 so that something remains in front of the extension: "ping.efi" has 8
  // characters and gives "ping", while ".efi" alone is left whole.
  if (Length > 4 && ShellNamesEqualNoCase(Command + Length - 4, u".efi")) {
    PoolPointer<CHAR16> Name(Prefix(Command, Length - 4));
    if (!Name) {
      return EFI_OUT_OF_RESOURCES;
    }
    return ManPageRead(Name.Get(), Name.Get(), Sections, HelpText);
  }
  return ManPageRead(Command, Command, Sections, HelpText);
}

//
// GUID names.
//
EFI_STATUS EFIAPI EfiShellRegisterGuidName(CONST EFI_GUID *Guid, CONST CHAR16 *GuidName) {
  HandleParsingLoadStrings();
  if (Guid == nullptr || GuidName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID that already has a row keeps its name; registering it again is refused, not treated as
  // a change.
  if (ProtocolRowForGuid(Guid) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return AddProtocolNameRow(Guid, GuidName);
}

EFI_STATUS EFIAPI EfiShellGetGuidName(CONST EFI_GUID *Guid, CONST CHAR16 **GuidName) {
  if (Guid == nullptr || GuidName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The name comes back in pool memory that this function must dispose of: an empty one is
  // released and counts as not found, any other goes to the remembered buffers.
  CHAR16 *Name = LookupProtocolNameByGuid(Guid, nullptr);
  if (Name == nullptr || Name[0] == 0) {
    if (Name != nullptr) {
      ReleasePool(Name);
    }
    return EFI_NOT_FOUND;
  }
  const CHAR16 *Kept = Remembered(Name);
  // Remembered has already released Name when it fails, so it must not be released again here.
  if (Kept == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *GuidName = Kept;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellGetGuidFromName(CONST CHAR16 *GuidName, EFI_GUID *Guid) {
  if (GuidName == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GUID *Found = nullptr;
  EFI_STATUS Status = LookupProtocolGuidByName(GuidName, nullptr, &Found);
  if (!EFI_ERROR (Status) && Found != nullptr) {
    // The GUID is copied into the caller's variable, which therefore does not depend on the table
    // entry behind Found. When the lookup fails, *Guid is not written.
    StoreGuid(Guid, Found);
  }
  return Status;
}
