// The Shell protocol's files by Shell path: the special names, open, create,
// close and delete, file lists, and the wildcard walk over file systems.
#include "ShellProtocolFiles.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellInfo.h"
#include "ShellProtocol.h"
#include "ShellScratchText.h"

namespace {

// How deep ShellDirectoryPathOf climbs before it gives a file system up as
// looping.
constexpr UINTN kMaximumDirectoryDepth = 4096;

EFI_GUID *Guid(const EFI_GUID &Value) { return const_cast<EFI_GUID *>(&Value); }

CHAR16 *StringCopy(const CHAR16 *Text) { return (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text); }

// A new string: First followed by Second (either may be NULL).
CHAR16 *Joined(const CHAR16 *First, const CHAR16 *Second) {
  CHAR16 *Result = nullptr;
  UINTN Size = 0;
  if (First != nullptr && GrowAndAppendStr(&Result, &Size, First, 0) == nullptr) {
    return nullptr;
  }
  if (Second != nullptr && GrowAndAppendStr(&Result, &Size, Second, 0) == nullptr) {
    return nullptr;
  }
  if (Result == nullptr) {
    Result = (CHAR16 *)AllocateClearedPool(sizeof(CHAR16));
  }
  return Result;
}

EFI_UNICODE_COLLATION_PROTOCOL *Collation() {
  return EFI_ERROR(ShellCommandLibEnsureCollation()) ? nullptr : mCollation;
}

BOOLEAN IsNulName(const CHAR16 *Name) {
  return ShellNamesEqualNoCase(Name, u"NUL") || ShellNamesEqualNoCase(Name, u"NULL");
}

// The environment-variable file for the name after ">v": refused for
// writing when the variable is non-volatile.
EFI_STATUS OpenVariableFile(const CHAR16 *Name, BOOLEAN Writing, SHELL_FILE_HANDLE *FileHandle) {
  BOOLEAN Volatile = TRUE;
  EFI_STATUS Status = ShellEnvIsVolatile(Name, &Volatile);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (!Volatile && Writing) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_VAR_FILE *File = ShellOpenEnvVarFile(Name);
  if (File == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *FileHandle = File;
  return EFI_SUCCESS;
}

// Opens one item below Current: the last one as the caller asked, an
// earlier one as it is, or, when it is missing and the caller creates, as
// a new folder. Current is closed either way.
EFI_STATUS OpenStep(EFI_FILE_PROTOCOL *Current, CHAR16 *Item, BOOLEAN Last, UINT64 OpenMode, UINT64 Attributes,
                    EFI_FILE_PROTOCOL **Next) {
  EFI_STATUS Status;
  if (Last) {
    Status = Current->Open(Current, Next, Item, OpenMode, Attributes);
  } else {
    Status = Current->Open(Current, Next, Item, OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR (Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
      // A folder on the way is a folder, whatever the file will be.
      Status = Current->Open(Current, Next, Item, OpenMode, EFI_FILE_DIRECTORY);
    }
  }
  EfiShellCloseFile(Current);
  return Status;
}

// Appends Record at the tail of *FileList, making the head first when there
// is none.
EFI_STATUS AppendRecord(EFI_SHELL_FILE_INFO **FileList, EFI_SHELL_FILE_INFO *Record) {
  if (*FileList == nullptr) {
    *FileList = (EFI_SHELL_FILE_INFO *)AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO));
    if (*FileList == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    InitListHead(&(*FileList)->Link);
  }
  InsertListTail(&(*FileList)->Link, &Record->Link);
  return EFI_SUCCESS;
}

BOOLEAN ListIsEmpty(EFI_SHELL_FILE_INFO *FileList) {
  return FileList == nullptr || IsListEmpty(&FileList->Link);
}

BOOLEAN IsDotName(const CHAR16 *Name) {
  return Name != nullptr && (StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0);
}

}  // namespace

EFI_STATUS ShellSearchPattern(const CHAR16 *Pattern, EFI_UNICODE_COLLATION_PROTOCOL *Collation, SHELL_FILE_HANDLE DirHandle,
                         EFI_SHELL_FILE_INFO **FileList, EFI_SHELL_FILE_INFO *Parent, const CHAR16 *MapName) {
  if (*Pattern == u'\\') {
    Pattern++;
  }
  const CHAR16 *Rest = Pattern;
  while (*Rest != 0 && *Rest != u'\\') {
    Rest++;
  }
  UINTN ItemLength = (UINTN)(Rest - Pattern);
  PoolPointer<CHAR16> Item((CHAR16 *)AllocateClearedPool((ItemLength + 1) * sizeof(CHAR16)));
  if (!Item) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Item.Get(), Pattern, ItemLength * sizeof(CHAR16));
  EFI_STATUS Status = EFI_SUCCESS;

  if (ItemLength == 0 && *Rest == 0) {
    // Arrived: the directory itself.
    EFI_SHELL_FILE_INFO *Record;
    if (Parent == nullptr) {
      PoolPointer<EFI_FILE_INFO> Info(GetFileInfo(DirHandle));
      Record = ShellFillFileInfo(MapName, u"\\", DirHandle, Info.Get());
    } else {
      Record = ShellCopyFileInfo(Parent, TRUE);
    }
    if (Record == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Record->Handle = nullptr;
    Status = AppendRecord(FileList, Record);
    if (EFI_ERROR (Status)) {
      ShellFreeFileInfoNode(Record);
    }
  } else {
    BOOLEAN MoreItems = *Rest != 0;
    EFI_SHELL_FILE_INFO *Listing = nullptr;
    Status = EfiShellFindFilesInDir(DirHandle, &Listing);
    if (Status == EFI_NOT_FOUND) {
      // An empty directory holds no match.
      Status = EFI_SUCCESS;
    }
    for (LIST_LINK *Node = Listing != nullptr ? GetFirstNode(&Listing->Link) : nullptr;
         !EFI_ERROR (Status) && Node != nullptr && !IsListEnd(&Listing->Link, Node);
         Node = GetNodeAfter(&Listing->Link, Node)) {
      EFI_SHELL_FILE_INFO *Entry = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
      if (Entry->FileName == nullptr ||
          !Collation->MetaiMatch(Collation, const_cast<CHAR16 *>(Entry->FileName), Item.Get())) {
        continue;
      }
      if (Entry->FullName != nullptr && StrStr(Entry->FullName, u":") == nullptr) {
        CHAR16 *Full = Joined(MapName, Entry->FullName);
        if (Full == nullptr) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        ReleasePool(const_cast<CHAR16 *>(Entry->FullName));
        Entry->FullName = Full;
      }
      if (MoreItems && Entry->FileName != nullptr) {
        if (IsDotName(Entry->FileName)) {
          continue;
        }
        Entry->Status = EfiShellOpenFileByName(Entry->FullName, &Entry->Handle, EFI_FILE_MODE_READ);
        if (EFI_ERROR (Entry->Status)) {
          // A match that cannot be opened cannot be searched: passed over.
          continue;
        }
        Status = ShellSearchPattern(Rest, Collation, Entry->Handle, FileList, Entry, MapName);
        // A file or an empty directory in the middle of the pattern simply
        // holds nothing; the walk goes on with the next match.
        if (Status == EFI_NOT_FOUND) {
          Status = EFI_SUCCESS;
        }
        EfiShellCloseFile(Entry->Handle);
        Entry->Handle = nullptr;
      } else {
        EFI_SHELL_FILE_INFO *Copy = ShellCopyFileInfo(Entry, FALSE);
        if (Copy == nullptr) {
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        Status = AppendRecord(FileList, Copy);
        if (EFI_ERROR (Status)) {
          ShellFreeFileInfoNode(Copy);
        }
      }
    }
    if (Listing != nullptr) {
      EfiShellFreeFileList(&Listing);
    }
  }
  return ListIsEmpty(*FileList) ? EFI_NOT_FOUND : Status;
}

//
// Records.
//
EFI_SHELL_FILE_INFO *ShellFillFileInfo(const CHAR16 *BasePath, const CHAR16 *FileName, SHELL_FILE_HANDLE Handle,
                                       const EFI_FILE_INFO *Info) {
  EFI_SHELL_FILE_INFO *Record = (EFI_SHELL_FILE_INFO *)AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO));
  if (Record == nullptr) {
    return nullptr;
  }
  BOOLEAN Failed = FALSE;
  if (Info != nullptr && Info->Size != 0) {
    Record->Info = (EFI_FILE_INFO *)AllocatePoolCopy((UINTN)Info->Size, Info);
    Failed |= Record->Info == nullptr;
  }
  if (FileName != nullptr) {
    Record->FileName = StringCopy(FileName);
    Failed |= Record->FileName == nullptr;
  }
  CHAR16 *Full = Joined(BasePath, FileName);
  if (Full != nullptr) {
    NormalizePath(Full);
  }
  Record->FullName = Full;
  Failed |= Full == nullptr;
  if (Failed) {
    ShellFreeFileInfoNode(Record);
    return nullptr;
  }
  Record->Handle = Handle;
  Record->Status = EFI_SUCCESS;
  return Record;
}

EFI_SHELL_FILE_INFO *ShellCopyFileInfo(EFI_SHELL_FILE_INFO *Record, BOOLEAN KeepHandle) {
  EFI_SHELL_FILE_INFO *Copy = (EFI_SHELL_FILE_INFO *)AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO));
  if (Copy == nullptr) {
    return nullptr;
  }
  BOOLEAN Failed = FALSE;
  if (Record->FullName != nullptr) {
    Copy->FullName = StringCopy(Record->FullName);
    Failed |= Copy->FullName == nullptr;
  }
  if (Record->FileName != nullptr) {
    Copy->FileName = StringCopy(Record->FileName);
    Failed |= Copy->FileName == nullptr;
  }
  if (Record->Info != nullptr) {
    Copy->Info = (EFI_FILE_INFO *)AllocatePoolCopy((UINTN)Record->Info->Size, Record->Info);
    Failed |= Copy->Info == nullptr;
  }
  if (Failed) {
    ShellFreeFileInfoNode(Copy);
    return nullptr;
  }
  Copy->Status = Record->Status;
  Copy->Handle = Record->Handle;
  if (!KeepHandle) {
    Record->Handle = nullptr;
  }
  return Copy;
}

VOID ShellFreeFileInfoNode(EFI_SHELL_FILE_INFO *Record) {
  if (Record == nullptr) {
    return;
  }
  if (Record->Info != nullptr) {
    ReleasePool(Record->Info);
  }
  if (Record->FileName != nullptr) {
    ReleasePool(const_cast<CHAR16 *>(Record->FileName));
  }
  if (Record->FullName != nullptr) {
    ReleasePool(const_cast<CHAR16 *>(Record->FullName));
  }
  if (Record->Handle != nullptr) {
    EfiShellCloseFile(Record->Handle);
  }
  ReleasePool(Record);
}

//
// Opening by device path and by name.
//
namespace {

// Names of files of up to this many characters (the terminator included)
// are walked without a pool copy.
constexpr UINTN kNameCharacters = 128;

// Walks Name, the path of one File Path node, down from Current: each item
// between '\' separators is one step, and only the very last one (when the
// node is the last one) is opened as asked. A name of no items opens "\"
// from Current. Current is closed; *Next receives what the walk opened.
// Name's separators are overwritten.
EFI_STATUS WalkFilePathName(EFI_FILE_PROTOCOL *Current, CHAR16 *Name, BOOLEAN LastNode, UINT64 OpenMode,
                            UINT64 Attributes, EFI_FILE_PROTOCOL **Next) {
  CHAR16 *Item = Name;
  BOOLEAN AnyItem = FALSE;
  while (TRUE) {
    while (*Item == u'\\') {
      Item++;
    }
    if (*Item == 0) {
      break;
    }
    CHAR16 *End = Item;
    while (*End != 0 && *End != u'\\') {
      End++;
    }
    CHAR16 *After = End;
    while (*After == u'\\') {
      After++;
    }
    BOOLEAN LastItem = LastNode && *After == 0;
    *End = 0;
    EFI_STATUS Status = OpenStep(Current, Item, LastItem, OpenMode, Attributes, &Current);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    AnyItem = TRUE;
    Item = After;
  }
  if (!AnyItem) {
    // A node that names the root itself.
    EFI_STATUS Status = OpenStep(Current, const_cast<CHAR16 *>(u"\\"), LastNode, OpenMode, Attributes, &Current);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  *Next = Current;
  return EFI_SUCCESS;
}

// Opens the file of the Shell path FileName (not one of the special
// names): the same opens as ShellOpenFileDevicePath on the path that
// GetDevicePathFromFilePath makes of it (the file system's path and one
// File Path node with the path on it), without building that path. A path
// search tries many names that lead nowhere, and each costs only its
// opens.
EFI_STATUS OpenByShellPath(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                           UINT64 Attributes) {
  PoolPointer<CHAR16> Absolute;
  const CHAR16 *FilePart = nullptr;
  EFI_HANDLE Device = ShellFileSystemOfPath(FileName, &FilePart, &Absolute);
  // No device path, and so nothing to open, for a name its node's 16-bit
  // length cannot hold.
  const UINTN NameSize = Device != nullptr ? StrSize(FilePart) : 0;
  if (Device == nullptr || NameSize > 0xFFFF - SIZE_OF_FILEPATH_DEVICE_PATH) {
    return EFI_NOT_FOUND;
  }
  ShellScratchText<kNameCharacters> Name(NameSize / sizeof(CHAR16));
  if (!Name) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Name.Get(), FilePart, NameSize);
  EFI_FILE_PROTOCOL *Root = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  EFI_STATUS Status = ShellOpenVolumeOf(Device, &Root, &DevicePath);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return WalkFilePathName(Root, Name.Get(), TRUE, OpenMode, Attributes, (EFI_FILE_PROTOCOL **)FileHandle);
}

}  // namespace

EFI_STATUS ShellOpenFileDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle,
                                   UINT64 OpenMode, UINT64 Attributes) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The file system's handle and the nodes after its part of the path:
  // one search gives both the root to open and where the walk starts.
  EFI_DEVICE_PATH_PROTOCOL *Walker = DevicePath;
  EFI_HANDLE Device = nullptr;
  if (EFI_ERROR (gBS->LocateDevicePath(Guid(gEfiSimpleFileSystemProtocolGuid), &Walker, &Device))) {
    return EFI_NOT_FOUND;
  }
  EFI_FILE_PROTOCOL *Current = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *DevicePathOfDevice = nullptr;
  EFI_STATUS Status = ShellOpenVolumeOf(Device, &Current, &DevicePathOfDevice);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (HasEndNodeType(Walker)) {
    // The root itself, handed out: it keeps its entry in the open-file
    // list. Files and folders opened below it are not entered (the walk
    // closes the root, which would forget its entry).
    ShellRememberRoot(Current, DevicePathOfDevice);
    *FileHandle = Current;
    return EFI_SUCCESS;
  }
  while (!HasEndNodeType(Walker)) {
    if (DevicePathType(Walker) != MEDIA_DEVICE_PATH || DevicePathSubType(Walker) != MEDIA_FILEPATH_DP ||
        DevicePathNodeSize(Walker) < 4) {
      EfiShellCloseFile(Current);
      return EFI_UNSUPPORTED;
    }
    // An aligned copy of the name, terminated even when the node is not.
    UINTN NameSize = DevicePathNodeSize(Walker) - 4;
    ShellScratchText<kNameCharacters> Name(NameSize / sizeof(CHAR16) + 2);
    if (!Name) {
      EfiShellCloseFile(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    ZeroBytes(Name.Get(), (NameSize / sizeof(CHAR16) + 2) * sizeof(CHAR16));
    CopyBytes(Name.Get(), (const UINT8 *)Walker + 4, NameSize);
    EFI_DEVICE_PATH_PROTOCOL *NextNode = AdvanceDevicePathNode(Walker);
    Status = WalkFilePathName(Current, Name.Get(), HasEndNodeType(NextNode), OpenMode, Attributes, &Current);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Walker = NextNode;
  }
  *FileHandle = Current;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellOpenFileByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (StrCompare(FileName, u">i") == 0) {
    if ((OpenMode & EFI_FILE_MODE_WRITE) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
    if (Parameters == nullptr || Parameters->StdIn == nullptr) {
      return EFI_NOT_FOUND;
    }
    *FileHandle = Parameters->StdIn;
    return EFI_SUCCESS;
  }
  if (StrCompare(FileName, u">o") == 0) {
    if ((OpenMode & EFI_FILE_MODE_READ) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = ShellFileHandleOf(ShellStdOutFile);
    return EFI_SUCCESS;
  }
  if (IsNulName(FileName)) {
    *FileHandle = ShellFileHandleOf(ShellNulFile);
    return EFI_SUCCESS;
  }
  if (StrCompare(FileName, u">e") == 0) {
    if ((OpenMode & EFI_FILE_MODE_READ) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    *FileHandle = ShellFileHandleOf(ShellStdErrFile);
    return EFI_SUCCESS;
  }
  if (FileName[0] == u'>' && FileName[1] == u'v') {
    return OpenVariableFile(FileName + 2, (OpenMode & EFI_FILE_MODE_WRITE) != 0, FileHandle);
  }
  return OpenByShellPath(FileName, FileHandle, OpenMode, 0);
}

EFI_STATUS EFIAPI EfiShellCreateFile(CONST CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileHandle = nullptr;
  if (FileName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FileName[0] == u'>' && FileName[1] == u'v') {
    return OpenVariableFile(FileName + 2, TRUE, FileHandle);
  }
  return OpenByShellPath(FileName, FileHandle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                         FileAttribs);
}

EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ShellFileHandleForget(FileHandle);
  return CloseFileHandle(FileHandle);
}

EFI_STATUS EFIAPI EfiShellDeleteFileByName(CONST CHAR16 *FileName) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = EfiShellCreateFile(FileName, 0, &Handle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  ShellFileHandleForget(Handle);
  return mShellProtocolInstance.DeleteFile(Handle);
}

//
// Directories and lists.
//
EFI_STATUS ShellDirectoryPathOf(SHELL_FILE_HANDLE DirHandle, CHAR16 **Name) {
  if (DirHandle == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Name = nullptr;
  EFI_FILE_PROTOCOL *Directory = (EFI_FILE_PROTOCOL *)DirHandle;
  EFI_FILE_PROTOCOL *Private = nullptr;
  EFI_STATUS Status = Directory->Open(Directory, &Private, const_cast<CHAR16 *>(u"."), EFI_FILE_MODE_READ, 0);
  if (Status == EFI_NOT_FOUND) {
    *Name = StringCopy(u"\\");
    return *Name != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Built backwards from the directory to the root: "\" first, then each
  // name and a '\' in front of what is there.
  CHAR16 *Result = StringCopy(u"\\");
  UINTN ResultSize = Result != nullptr ? StrSize(Result) : 0;
  if (Result == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Depth = 0; !EFI_ERROR (Status); Depth++) {
    if (Depth == kMaximumDirectoryDepth) {
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    PoolPointer<EFI_FILE_INFO> Info(GetFileInfo(Private));
    if (!Info) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    const CHAR16 *ItemName = Info.Get()->FileName;
    if (ItemName[0] == 0 || StrCompare(ItemName, u"\\") == 0) {
      break;
    }
    if (PrependStringGrow(&Result, &ResultSize, ItemName) == nullptr ||
        PrependStringGrow(&Result, &ResultSize, u"\\") == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    EFI_FILE_PROTOCOL *Parent = nullptr;
    Status = Private->Open(Private, &Parent, const_cast<CHAR16 *>(u".."), EFI_FILE_MODE_READ, 0);
    if (EFI_ERROR (Status)) {
      break;
    }
    Private->Close(Private);
    Private = Parent;
  }
  Private->Close(Private);
  if (EFI_ERROR (Status)) {
    if (Result != nullptr) {
      ReleasePool(Result);
    }
    return Status;
  }
  UINTN Length = StrLen(Result);
  if (Length > 1 && Result[Length - 1] == u'\\' && IsFileHandleDirectory(DirHandle) == EFI_NOT_FOUND) {
    Result[Length - 1] = 0;
  }
  *Name = Result;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList) {
  if (FileDirHandle == nullptr || FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *FileList = nullptr;
  PoolPointer<CHAR16> BasePath;
  EFI_STATUS Status = ShellDirectoryPathOf(FileDirHandle, BasePath.Out());
  if (EFI_ERROR (Status)) {
    return Status;
  }
  const CHAR16 *Mapped = ShellFileHandlePathOf(FileDirHandle);
  if (Mapped != nullptr) {
    // The first map name of the list, then the directory's path.
    const CHAR16 *Semicolon = StrStr(Mapped, u";");
    UINTN MapLength = Semicolon != nullptr ? (UINTN)(Semicolon - Mapped) : StrLen(Mapped);
    UINTN PathLength = StrLen(BasePath.Get());
    CHAR16 *Full = (CHAR16 *)AllocateClearedPool((MapLength + PathLength + 1) * sizeof(CHAR16));
    if (Full == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBytes(Full, Mapped, MapLength * sizeof(CHAR16));
    CopyBytes(Full + MapLength, BasePath.Get(), PathLength * sizeof(CHAR16));
    BasePath.Reset(Full);
  }
  EFI_FILE_INFO *Entry = nullptr;
  Status = FindFirstDirEntry(FileDirHandle, &Entry);
  EFI_SHELL_FILE_INFO *List = nullptr;
  BOOLEAN NoFile = FALSE;
  while (!EFI_ERROR (Status) && !NoFile) {
    EFI_SHELL_FILE_INFO *Record = ShellFillFileInfo(BasePath.Get(), Entry->FileName, nullptr, Entry);
    if (Record == nullptr || EFI_ERROR (AppendRecord(&List, Record))) {
      ShellFreeFileInfoNode(Record);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = FindNextDirEntry(FileDirHandle, Entry, &NoFile);
  }
  if (!NoFile && Entry != nullptr) {
    ReleasePool(Entry);
  }
  if (EFI_ERROR (Status)) {
    if (List != nullptr) {
      EfiShellFreeFileList(&List);
    }
    return Status;
  }
  *FileList = List;
  return List != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  while (!IsListEmpty(Head)) {
    EFI_SHELL_FILE_INFO *Record = BASE_CR(GetFirstNode(Head), EFI_SHELL_FILE_INFO, Link);
    RemoveListEntry(&Record->Link);
    ShellFreeFileInfoNode(Record);
  }
  ReleasePool(*FileList);
  *FileList = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList) {
  if (FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LIST_LINK *Head = &(*FileList)->Link;
  for (LIST_LINK *Node = GetFirstNode(Head); !IsListEnd(Head, Node); Node = GetNodeAfter(Head, Node)) {
    EFI_SHELL_FILE_INFO *Kept = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    LIST_LINK *Later = GetNodeAfter(Head, Node);
    while (!IsListEnd(Head, Later)) {
      EFI_SHELL_FILE_INFO *Candidate = BASE_CR(Later, EFI_SHELL_FILE_INFO, Link);
      Later = GetNodeAfter(Head, Later);
      if (Kept->FullName != nullptr && Candidate->FullName != nullptr &&
          ShellNamesEqualNoCase(Kept->FullName, Candidate->FullName)) {
        RemoveListEntry(&Candidate->Link);
        ShellFreeFileInfoNode(Candidate);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EfiShellFindFiles(CONST CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList) {
  if (FilePattern == nullptr || FileList == nullptr || StrStr(FilePattern, u":") == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Pattern(StringCopy(FilePattern));
  if (!Pattern) {
    return EFI_OUT_OF_RESOURCES;
  }
  NormalizePath(Pattern.Get());
  CHAR16 *Colon = StrStr(Pattern.Get(), u":");
  UINTN MapLength = (UINTN)(Colon - Pattern.Get()) + 1;
  PoolPointer<CHAR16> MapName((CHAR16 *)AllocateClearedPool((MapLength + 1) * sizeof(CHAR16)));
  if (!MapName) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(MapName.Get(), Pattern.Get(), MapLength * sizeof(CHAR16));
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> DevicePath(EfiShellGetDevicePathFromFilePath(Pattern.Get()));
  if (!DevicePath) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Protocol = Collation();
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE Root = nullptr;
  EFI_STATUS Status = EfiShellOpenRoot(DevicePath.Get(), &Root);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = ShellSearchPattern(Colon + 1, Protocol, Root, FileList, nullptr, MapName.Get());
  EfiShellCloseFile(Root);
  return Status;
}

EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList) {
  if (Path == nullptr || FileList == nullptr || *FileList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A relative path is cleaned once it is joined to the current directory:
  // alone, "a\..\b" has no item before its ".." for the ".." to remove.
  if (StrStr(Path, u":") != nullptr) {
    NormalizePath(Path);
  } else {
    for (CHAR16 *Char = Path; *Char != 0; Char++) {
      *Char = *Char == u'/' ? u'\\' : *Char;
    }
  }
  const CHAR16 *Relative = Path;
  if (Relative[0] == u'.' && Relative[1] == u'\\') {
    Relative += 2;
  }
  PoolPointer<CHAR16> Full;
  if (StrStr(Relative, u":") == nullptr) {
    const CHAR16 *CurrentDirectory = EfiShellGetCurDir(nullptr);
    if (CurrentDirectory == nullptr) {
      return EFI_NOT_FOUND;
    }
    Full.Reset(Joined(CurrentDirectory, u"\\"));
    if (!Full) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Relative[0] == u'\\') {
      Relative++;
      while (TrimLastPathItem(Full.Get())) {
      }
    }
    Full.Reset(Joined(Full.Get(), Relative));
  } else {
    Full.Reset(StringCopy(Relative));
  }
  if (!Full) {
    return EFI_OUT_OF_RESOURCES;
  }
  NormalizePath(Full.Get());
  EFI_STATUS Status = EfiShellFindFiles(Full.Get(), FileList);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  BOOLEAN Opened = FALSE;
  LIST_LINK *Head = &(*FileList)->Link;
  for (LIST_LINK *Node = GetFirstNode(Head); !IsListEnd(Head, Node); Node = GetNodeAfter(Head, Node)) {
    EFI_SHELL_FILE_INFO *Record = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
    if (Record->Status == EFI_SUCCESS && Record->Handle == nullptr) {
      Record->Status = EfiShellOpenFileByName(Record->FullName, &Record->Handle, OpenMode);
      Opened |= !EFI_ERROR (Record->Status);
    }
  }
  return Opened ? EFI_SUCCESS : EFI_NOT_FOUND;
}
