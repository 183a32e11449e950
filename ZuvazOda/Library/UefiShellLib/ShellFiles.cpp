// Files by name through the bound shell: opening and creating, directories,
// wildcard lists, existence and kind tests, the search of the current
// directory and the "path" variable, and reading text lines.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

namespace {

// The collation protocol, located on first use and kept.
EFI_UNICODE_COLLATION_PROTOCOL *mShellLibCollation = nullptr;

EFI_STATUS EnsureShellLibCollation() {
  if (mShellLibCollation != nullptr) {
    return EFI_SUCCESS;
  }
  return gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), nullptr, (VOID **)&mShellLibCollation);
}

bool SameNoCase(CONST CHAR16 *Left, CONST CHAR16 *Right) {
  return mShellLibCollation->StriColl(mShellLibCollation, const_cast<CHAR16 *>(Left),
                                      const_cast<CHAR16 *>(Right)) == 0;
}

CHAR16 *CopyText(CONST CHAR16 *Text) {
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
}

// Opens through the older environment: the name's device path, its file
// system, then one file-path node after the other.
EFI_STATUS OpenThroughEnvironment2(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 OpenMode,
                                   UINT64 Attributes) {
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(mEfiShellEnvironment2->NameToPath(const_cast<CHAR16 *>(Name)));
  if (!Path) {
    return EFI_DEVICE_ERROR;
  }
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path.Get();
  EFI_HANDLE Device = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), &Remaining, &Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  Status = gBS->OpenProtocol(Device, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), (VOID **)&FileSystem, gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Current = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Current);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  while (!IsDevicePathEnd(Remaining)) {
    if (DevicePathType(Remaining) != MEDIA_DEVICE_PATH || DevicePathSubType(Remaining) != MEDIA_FILEPATH_DP ||
        DevicePathNodeSize(Remaining) < SIZE_OF_FILEPATH_DEVICE_PATH) {
      Current->Close(Current);
      return EFI_INVALID_PARAMETER;
    }
    // The node's text need not be terminated: copy it with a terminator.
    UINTN TextBytes = DevicePathNodeSize(Remaining) - SIZE_OF_FILEPATH_DEVICE_PATH;
    PoolPointer<CHAR16> NodeName(static_cast<CHAR16 *>(AllocateClearedPool(TextBytes + sizeof(CHAR16))));
    if (!NodeName) {
      Current->Close(Current);
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBytes(NodeName.Get(), reinterpret_cast<const UINT8 *>(Remaining) + SIZE_OF_FILEPATH_DEVICE_PATH, TextBytes);
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = Current->Open(Current, &Next, NodeName.Get(), OpenMode & ~EFI_FILE_MODE_CREATE, 0);
    if (EFI_ERROR(Status) && (OpenMode & EFI_FILE_MODE_CREATE) != 0) {
      Status = Current->Open(Current, &Next, NodeName.Get(), OpenMode, Attributes);
    }
    Current->Close(Current);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Current = Next;
    Remaining = AdvanceDevicePathNode(Remaining);
  }
  *Handle = Current;
  return EFI_SUCCESS;
}

// Frees one record of a library-made list: its file, names, information.
void FreeFileRecord(EFI_SHELL_FILE_INFO *Record) {
  if (Record->Handle != nullptr && FileFunctionMap.CloseFile != nullptr) {
    FileFunctionMap.CloseFile(Record->Handle);
  }
  if (Record->FullName != nullptr) {
    ReleasePool(const_cast<CHAR16 *>(Record->FullName));
  }
  if (Record->FileName != nullptr) {
    ReleasePool(const_cast<CHAR16 *>(Record->FileName));
  }
  if (Record->Info != nullptr) {
    ReleasePool(Record->Info);
  }
  ReleasePool(Record);
}

void FreeRecordsOf(LIST_LINK *Head) {
  while (!IsListEmpty(Head)) {
    LIST_LINK *Link = GetFirstNode(Head);
    RemoveListEntry(Link);
    FreeFileRecord(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link));
  }
}

// The older environment's expansion, copied into Copies (records whose
// status is success only). A partial copy is never kept.
EFI_STATUS ExpandThroughEnvironment2(CHAR16 *Clean, LIST_LINK *Copies) {
  LIST_LINK Found;
  InitListHead(&Found);
  EFI_STATUS Status = mEfiShellEnvironment2->FileMetaArg(Clean, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (LIST_LINK *Link = GetFirstNode(&Found); !IsListEnd(&Found, Link); Link = GetNodeAfter(&Found, Link)) {
    auto *Arg = BASE_CR(Link, SHELL_FILE_ARG, Link);
    if (Arg->Status != EFI_SUCCESS) {
      continue;
    }
    auto *Record = static_cast<EFI_SHELL_FILE_INFO *>(AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO)));
    bool Complete = Record != nullptr;
    if (Complete) {
      Record->FullName = Arg->FullName != nullptr ? CopyText(Arg->FullName) : nullptr;
      Record->FileName = Arg->FileName != nullptr ? CopyText(Arg->FileName) : nullptr;
      Record->Info = Arg->Info != nullptr ? static_cast<EFI_FILE_INFO *>(AllocatePoolCopy((UINTN)Arg->Info->Size,
                                                                                          Arg->Info))
                                          : nullptr;
      Complete = (Arg->FullName == nullptr || Record->FullName != nullptr) &&
                 (Arg->FileName == nullptr || Record->FileName != nullptr) &&
                 (Arg->Info == nullptr || Record->Info != nullptr);
      if (Complete) {
        // The handle moves over, so that the environment's release leaves it open.
        Record->Handle = Arg->Handle;
        Arg->Handle = nullptr;
        Record->Status = EFI_SUCCESS;
        InsertListTail(Copies, &Record->Link);
      } else {
        FreeFileRecord(Record);
      }
    }
    if (!Complete) {
      FreeRecordsOf(Copies);
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
  }
  mEfiShellEnvironment2->FreeFileList(&Found);
  return Status;
}

// The folders above a file that do not exist yet, deepest first: creating
// the file makes them, and a failed creation removes them again.
class MissingFolders {
 public:
  // Notes the missing folders above Name (a path that NormalizePath cleans).
  EFI_STATUS Note(CONST CHAR16 *Name) {
    PoolPointer<CHAR16> Path(CopyText(Name));
    if (!Path) {
      return EFI_OUT_OF_RESOURCES;
    }
    NormalizePath(Path.Get());
    while (Count_ < kMost && TrimLastPathItem(Path.Get()) && EFI_ERROR(ShellPathIsDirectory(Path.Get()))) {
      Folders_[Count_] = CopyText(Path.Get());
      if (Folders_[Count_] == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      Count_++;
    }
    return EFI_SUCCESS;
  }
  // Removes those of the noted folders that exist now and are empty.
  VOID Remove() {
    for (UINTN Index = 0; Index < Count_; Index++) {
      SHELL_FILE_HANDLE Folder = nullptr;
      if (!EFI_ERROR(mShellProtocol->OpenFileByName(Folders_[Index], &Folder, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
        if (EFI_ERROR(mShellProtocol->DeleteFile(Folder))) {
          mShellProtocol->CloseFile(Folder);
        }
      }
    }
  }
  ~MissingFolders() {
    for (UINTN Index = 0; Index < Count_; Index++) {
      ReleasePool(Folders_[Index]);
    }
  }

 private:
  static constexpr UINTN kMost = 32;
  CHAR16 *Folders_[kMost] = {};
  UINTN Count_ = 0;
};

}  // namespace

EFIAPI EFI_STATUS ShellMakeDirectory(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle) {
  if (mShellProtocol != nullptr) {
    return mShellProtocol->CreateFile(Name, EFI_FILE_DIRECTORY, Handle);
  }
  return ShellOpenNamedFile(Name, Handle, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE,
                            EFI_FILE_DIRECTORY);
}

EFIAPI EFI_STATUS ShellOpenNamedFile(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 OpenMode,
                                     UINT64 Attributes) {
  if (Name == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  bool Create = (OpenMode & EFI_FILE_MODE_CREATE) != 0;
  if (mShellProtocol == nullptr) {
    if (mEfiShellEnvironment2 != nullptr) {
      return OpenThroughEnvironment2(Name, Handle, OpenMode, Attributes);
    }
    return EFI_UNSUPPORTED;
  }
  MissingFolders Made;
  if (Create) {
    if ((Attributes & EFI_FILE_DIRECTORY) != 0) {
      return ShellMakeDirectory(Name, Handle);
    }
    if (EFI_ERROR(Made.Note(Name))) {
      return EFI_OUT_OF_RESOURCES;
    }
    // The parent directory first (only the last level of it).
    PoolPointer<CHAR16> Parent(CopyText(Name));
    if (!Parent) {
      return EFI_OUT_OF_RESOURCES;
    }
    NormalizePath(Parent.Get());
    if (TrimLastPathItem(Parent.Get())) {
      SHELL_FILE_HANDLE Directory = nullptr;
      if (!EFI_ERROR(ShellMakeDirectory(Parent.Get(), &Directory))) {
        mShellProtocol->CloseFile(Directory);
      }
    }
  }
  EFI_STATUS Status = mShellProtocol->OpenFileByName(Name, Handle, OpenMode);
  if (EFI_ERROR(Status)) {
    // A failed creation leaves no folder made for it behind.
    Made.Remove();
    return Status;
  }
  Status = EnsureShellLibCollation();
  if (EFI_ERROR(Status)) {
    mShellProtocol->CloseFile(*Handle);
    return Status;
  }
  if (SameNoCase(Name, u"NUL") || SameNoCase(Name, u"NULL")) {
    return EFI_SUCCESS;
  }
  if (Create) {
    PoolPointer<EFI_FILE_INFO> Info(mShellProtocol->GetFileInfo(*Handle));
    if (!Info) {
      // The file cannot be given the attributes asked for.
      mShellProtocol->CloseFile(*Handle);
      return EFI_DEVICE_ERROR;
    }
    Info.Get()->Attribute = Attributes;
    Status = mShellProtocol->SetFileInfo(*Handle, Info.Get());
    if (EFI_ERROR(Status)) {
      mShellProtocol->CloseFile(*Handle);
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS CopyWithoutQuotes(CONST CHAR16 *Text, CHAR16 **Clean) {
  if (Text == nullptr || Clean == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Clean = CopyText(Text);
  if (*Clean == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *To = *Clean;
  for (CONST CHAR16 *From = Text; *From != 0; From++) {
    if (*From != u'"') {
      *To++ = *From;
    }
  }
  *To = 0;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS ShellOpenWildcardList(CONST CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead) {
  if (Arg == nullptr || ListHead == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *CleanText = nullptr;
  EFI_STATUS Status = CopyWithoutQuotes(Arg, &CleanText);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<CHAR16> Clean(CleanText);
  if (mShellProtocol != nullptr) {
    if (*ListHead == nullptr) {
      *ListHead = static_cast<EFI_SHELL_FILE_INFO *>(AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO)));
      if (*ListHead == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      InitListHead(&(*ListHead)->Link);
    }
    Status = mShellProtocol->OpenFileList(Clean.Get(), OpenMode, ListHead);
    EFI_STATUS DuplicateStatus = mShellProtocol->RemoveDupInFileList(ListHead);
    if (!EFI_ERROR(Status)) {
      Status = DuplicateStatus;
    }
  } else if (mEfiShellEnvironment2 != nullptr) {
    LIST_LINK Copies;
    InitListHead(&Copies);
    Status = ExpandThroughEnvironment2(Clean.Get(), &Copies);
    if (EFI_ERROR(Status)) {
      if (*ListHead != nullptr && IsListEmpty(&(*ListHead)->Link)) {
        ReleasePool(*ListHead);
      }
      if (*ListHead == nullptr || IsListEmpty(&(*ListHead)->Link)) {
        *ListHead = nullptr;
      }
      return Status;
    }
    if (*ListHead == nullptr) {
      *ListHead = static_cast<EFI_SHELL_FILE_INFO *>(AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO)));
      if (*ListHead == nullptr) {
        FreeRecordsOf(&Copies);
        return EFI_OUT_OF_RESOURCES;
      }
      InitListHead(&(*ListHead)->Link);
    }
    while (!IsListEmpty(&Copies)) {
      LIST_LINK *Link = GetFirstNode(&Copies);
      RemoveListEntry(Link);
      InsertListTail(&(*ListHead)->Link, Link);
    }
  } else {
    return EFI_UNSUPPORTED;
  }
  if (*ListHead != nullptr && IsListEmpty(&(*ListHead)->Link)) {
    ReleasePool(*ListHead);
    *ListHead = nullptr;
    return EFI_NOT_FOUND;
  }
  if (*ListHead == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Status;
}

EFIAPI EFI_STATUS ShellCloseWildcardList(EFI_SHELL_FILE_INFO **ListHead) {
  if (ListHead == nullptr || *ListHead == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (mShellProtocol != nullptr) {
    return mShellProtocol->FreeFileList(ListHead);
  }
  if (mEfiShellEnvironment2 != nullptr) {
    FreeRecordsOf(&(*ListHead)->Link);
    ReleasePool(*ListHead);
    *ListHead = nullptr;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFIAPI EFI_STATUS ShellPathExists(CONST CHAR16 *Name) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  EFI_STATUS Status = ShellOpenWildcardList(Name, EFI_FILE_MODE_READ, &List);
  if (List != nullptr) {
    ShellCloseWildcardList(&List);
  }
  return Status;
}

namespace {

// Opens Name for reading: EFI_SUCCESS for a directory, EFI_NOT_FOUND for a
// file, or the open's error (*Opened FALSE). A file stays open in *Kept
// when Kept is given.
EFI_STATUS ProbeKind(CONST CHAR16 *Name, bool *Opened, SHELL_FILE_HANDLE *Kept = nullptr) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EFI_STATUS Status = ShellOpenNamedFile(Name, &Handle, EFI_FILE_MODE_READ, 0);
  *Opened = !EFI_ERROR(Status);
  if (!*Opened) {
    return Status;
  }
  Status = IsFileHandleDirectory(Handle);
  if (Status != EFI_SUCCESS && Kept != nullptr) {
    *Kept = Handle;
    return EFI_NOT_FOUND;
  }
  ShellReleaseFile(&Handle);
  return Status == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// ShellPathIsFile, a file found staying open in *Kept when Kept is given.
EFI_STATUS PathIsFile(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Kept) {
  bool Opened = false;
  EFI_STATUS Status = ProbeKind(Name, &Opened, Kept);
  if (!Opened) {
    return Status;
  }
  return Status == EFI_SUCCESS ? EFI_NOT_FOUND : EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS ShellPathIsFile(CONST CHAR16 *Name) { return PathIsFile(Name, nullptr); }

EFIAPI EFI_STATUS ShellPathIsDirectory(CONST CHAR16 *Name) {
  bool Opened = false;
  EFI_STATUS Status = ProbeKind(Name, &Opened);
  if (Opened || Name == nullptr) {
    return Status;
  }
  // A map name counts even though no file of that name opens.
  if (mShellProtocol != nullptr) {
    PoolPointer<CHAR16> MapName(CopyText(Name));
    if (!MapName) {
      return Status;
    }
    CHAR16 *Colon = MapName.Get();
    while (*Colon != 0 && *Colon != u':') {
      Colon++;
    }
    if (*Colon == u':' && Colon[1] != 0 && Colon[2] == 0) {
      Colon[1] = 0;
    }
    if (mShellProtocol->GetDevicePathFromMap(MapName.Get()) != nullptr) {
      return EFI_SUCCESS;
    }
  } else if (mEfiShellEnvironment2 != nullptr) {
    CONST CHAR16 *Separator = Name;
    while (*Separator != 0 && *Separator != u'\\') {
      Separator++;
    }
    if (*Separator == u'\\' && Separator[1] == 0) {
      return EFI_SUCCESS;
    }
  }
  return Status;
}

EFIAPI EFI_STATUS ShellRemoveByName(CONST CHAR16 *Name) {
  EFI_STATUS Status = ShellPathExists(Name);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  Status = ShellOpenNamedFile(Name, &Handle, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ShellRemoveFile(&Handle);
}

namespace {

// A pool text of the parts joined (SecondLength characters of Second), or
// NULL when out of memory.
CHAR16 *JoinTexts(CONST CHAR16 *First, CONST CHAR16 *Second, UINTN SecondLength, CONST CHAR16 *Third,
                  CONST CHAR16 *Fourth = u"") {
  UINTN Size = StrSize(First) + SecondLength * sizeof(CHAR16) + StrSize(Third) + StrSize(Fourth);
  auto *Text = static_cast<CHAR16 *>(AllocateClearedPool(Size));
  if (Text != nullptr) {
    StrAppendS(Text, Size / sizeof(CHAR16), First);
    StrAppendNS(Text, Size / sizeof(CHAR16), Second, SecondLength);
    StrAppendS(Text, Size / sizeof(CHAR16), Third);
    StrAppendS(Text, Size / sizeof(CHAR16), Fourth);
  }
  return Text;
}

// One element of "path" as a folder: the element and a '\' unless it
// already ends with one (an empty element is the root, "\").
struct PathFolder {
  CONST CHAR16 *Text;
  UINTN Length;

  bool AddsSeparator() const { return Length == 0 || Text[Length - 1] != u'\\'; }
  UINTN Size() const { return Length + (AddsSeparator() ? 1 : 0); }
  CHAR16 At(UINTN Index) const { return Index < Length ? Text[Index] : u'\\'; }
  bool operator==(const PathFolder &Other) const {
    if (Size() != Other.Size()) {
      return false;
    }
    for (UINTN Index = 0; Index < Size(); Index++) {
      if (At(Index) != Other.At(Index)) {
        return false;
      }
    }
    return true;
  }
  // The folder followed by Rest, in pool; NULL when out of memory.
  CHAR16 *Joined(CONST CHAR16 *Rest) const {
    return JoinTexts(u"", Text, Length, AddsSeparator() ? u"\\" : u"", Rest);
  }
};

// What one search of several names along "path" learns about its folders:
// the elements whose folder does not open, so that no name is looked for
// in them again. The file system may change between searches, so this
// lasts one search only.
class MissingPathFolders {
 public:
  // Whether Folder, the element numbered Index, holds no file for a name
  // Rest without ':' (a name with one could name another file system).
  bool Missing(UINTN Index, const PathFolder &Folder, CONST CHAR16 *Rest) {
    // A name starting with '>' is one of the Shell's special files, whose
    // name is not walked as folders.
    if (Index >= kMost || Folder.Length == 0 || Folder.Text[0] == u'>' || StrStr(Rest, u":") != nullptr) {
      return false;
    }
    const UINT64 Bit = UINT64{1} << Index;
    if ((Tried_ & Bit) == 0) {
      Tried_ |= Bit;
      // A name below a folder opens through that folder: when the folder
      // itself cannot be opened, nothing below it can.
      PoolPointer<CHAR16> Text(Folder.Joined(u""));
      SHELL_FILE_HANDLE Handle = nullptr;
      if (Text && EFI_ERROR(ShellOpenNamedFile(Text.Get(), &Handle, EFI_FILE_MODE_READ, 0))) {
        Missing_ |= Bit;
      } else if (Handle != nullptr) {
        ShellReleaseFile(&Handle);
      }
    }
    return (Missing_ & Bit) != 0;
  }

 private:
  static constexpr UINTN kMost = 64;
  UINT64 Tried_ = 0;
  UINT64 Missing_ = 0;
};

// What a search reads of the bound shell once: the values of "cwd" and
// "path" (either may be NULL), and whether "cwd" is the current directory
// that the shell opens a relative name in.
struct SearchPlaces {
  CONST CHAR16 *CurrentDirectory;
  CONST CHAR16 *Path;
  bool RelativeOpensInCurrentDirectory;
};

SearchPlaces ReadSearchPlaces() {
  SearchPlaces Places{ShellQueryEnv(u"cwd"), ShellQueryEnv(u"path"), false};
  if (mShellProtocol != nullptr && Places.CurrentDirectory != nullptr) {
    CONST CHAR16 *Directory = ShellQueryCurDir(nullptr);
    Places.RelativeOpensInCurrentDirectory =
        Directory != nullptr && StrCompare(Directory, Places.CurrentDirectory) == 0;
  }
  return Places;
}

// Whether Name is relative: it opens in the current directory. Names with
// a map, from the root, and the Shell's special files ("NUL", and names
// starting with '>') do not.
bool IsRelativeName(CONST CHAR16 *Name) {
  return Name[0] != 0 && Name[0] != u'\\' && Name[0] != u'>' && StrStr(Name, u":") == nullptr &&
         !EFI_ERROR(EnsureShellLibCollation()) && !SameNoCase(Name, u"NUL") && !SameNoCase(Name, u"NULL");
}

// ShellLocateOnPath in the places read once, and, for a search of several
// names, with what it learns of the path's folders. A candidate whose text
// is that of one tried before in this search, or one that provably opens
// the same file, is not tried again: it would give the same answer. The
// file found stays open in *Kept when Kept is given.
CHAR16 *LocateOnPath(CONST CHAR16 *Name, const SearchPlaces &Places, MissingPathFolders *Folders,
                     SHELL_FILE_HANDLE *Kept = nullptr) {
  if (PathIsFile(Name, Kept) == EFI_SUCCESS) {
    CHAR16 *Found = CopyText(Name);
    if (Found == nullptr && Kept != nullptr) {
      ShellReleaseFile(Kept);
      *Kept = nullptr;
    }
    return Found;
  }
  PoolPointer<CHAR16> InCurrentDirectory;
  if (Places.CurrentDirectory != nullptr) {
    InCurrentDirectory.Reset(JoinTexts(Places.CurrentDirectory, u"\\", 1, Name));
    if (!InCurrentDirectory) {
      return nullptr;
    }
    // A relative name opened there just now.
    const bool Tried = Places.RelativeOpensInCurrentDirectory && IsRelativeName(Name);
    if (!Tried && PathIsFile(InCurrentDirectory.Get(), Kept) == EFI_SUCCESS) {
      return InCurrentDirectory.Release();
    }
  }
  CONST CHAR16 *Path = Places.Path;
  if (Path == nullptr) {
    return nullptr;
  }
  CONST CHAR16 *Rest = Name[0] == u'\\' ? Name + 1 : Name;
  CONST CHAR16 *Element = Path;
  for (UINTN Index = 0; *Element != 0; Index++) {
    CONST CHAR16 *End = Element;
    while (*End != 0 && *End != u';') {
      End++;
    }
    const PathFolder Folder{Element, (UINTN)(End - Element)};
    // An element met before gave its answer then.
    bool Again = false;
    for (CONST CHAR16 *Earlier = Path; Earlier != Element && !Again;) {
      CONST CHAR16 *EarlierEnd = Earlier;
      while (*EarlierEnd != u';') {
        EarlierEnd++;
      }
      Again = Folder == PathFolder{Earlier, (UINTN)(EarlierEnd - Earlier)};
      Earlier = EarlierEnd + 1;
    }
    if (!Again) {
      PoolPointer<CHAR16> Candidate(Folder.Joined(Rest));
      if (!Candidate) {
        return nullptr;
      }
      if ((!InCurrentDirectory || StrCompare(Candidate.Get(), InCurrentDirectory.Get()) != 0) &&
          (Folders == nullptr || !Folders->Missing(Index, Folder, Rest)) &&
          PathIsFile(Candidate.Get(), Kept) == EFI_SUCCESS) {
        return Candidate.Release();
      }
    }
    if (*End == 0) {
      break;
    }
    Element = End + 1;
  }
  return nullptr;
}

}  // namespace

EFIAPI CHAR16 *ShellLocateOnPath(CONST CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  return LocateOnPath(Name, ReadSearchPlaces(), nullptr);
}

EFIAPI CHAR16 *ShellLocateExecutable(CONST CHAR16 *Name) { return ShellLocateExecutableOpen(Name, nullptr); }

EFIAPI CHAR16 *ShellLocateExecutableOpen(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Opened) {
  if (Opened != nullptr) {
    *Opened = nullptr;
  }
  if (Name == nullptr) {
    return nullptr;
  }
  const SearchPlaces Places = ReadSearchPlaces();
  MissingPathFolders Folders;
  CHAR16 *Found = LocateOnPath(Name, Places, &Folders, Opened);
  if (Found != nullptr) {
    return Found;
  }
  static constexpr const CHAR16 *kExtensions[] = {u".NSH", u".EFI"};
  for (CONST CHAR16 *Extension : kExtensions) {
    PoolPointer<CHAR16> Candidate(JoinTexts(Name, u"", 0, Extension));
    if (!Candidate) {
      return nullptr;
    }
    Found = LocateOnPath(Candidate.Get(), Places, &Folders, Opened);
    if (Found != nullptr) {
      return Found;
    }
  }
  return nullptr;
}

// A line is read this many bytes at a time where the file can be
// positioned.
constexpr UINTN kLinePieceBytes = 256;

EFIAPI EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                          BOOLEAN *Ascii) {
  if (Handle == nullptr || Size == nullptr || (Buffer == nullptr && *Size != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  if (FileFunctionMap.ReadFile == nullptr) {
    return EFI_UNSUPPORTED;
  }
  BOOLEAN LocalAscii = FALSE;
  if (Ascii == nullptr) {
    Ascii = &LocalAscii;
  }
  if (Buffer != nullptr) {
    ZeroBytes(Buffer, *Size);
  }
  UINT64 Start = 0;
  EFI_STATUS Status = FileFunctionMap.GetFilePosition(Handle, &Start);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Start == 0) {
    UINT16 Mark = 0;
    UINTN MarkSize = sizeof(Mark);
    Status = FileFunctionMap.ReadFile(Handle, &MarkSize, &Mark);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (MarkSize == sizeof(Mark) && Mark == 0xFEFF) {
      *Ascii = FALSE;
    } else {
      *Ascii = TRUE;
      FileFunctionMap.SetFilePosition(Handle, 0);
    }
  }
  const UINTN CharSize = *Ascii ? 1 : 2;
  UINTN Count = 0;
  // Stored only while the character and a terminator still fit.
  auto Take = [&](UINT16 Char) {
    if (Buffer != nullptr && (Count + 1) * sizeof(CHAR16) < *Size) {
      Buffer[Count] = (CHAR16)Char;
    }
    Count++;
  };
  bool AtEnd = false;
  bool LineEnd = false;
  Status = EFI_SUCCESS;
  // A file that can be positioned is read a piece at a time and left just
  // after the line's end, as a character at a time would leave it; where
  // it cannot be, or a piece cannot be read, a character at a time.
  UINT64 Here = Start == 0 && !*Ascii ? sizeof(UINT16) : Start;
  bool Pieces = !EFI_ERROR(FileFunctionMap.SetFilePosition(Handle, Here));
  while (Pieces && !LineEnd && !AtEnd) {
    UINT8 Piece[kLinePieceBytes];
    UINTN Got = sizeof(Piece);
    if (EFI_ERROR(FileFunctionMap.ReadFile(Handle, &Got, Piece))) {
      // The characters of the piece are read again one by one.
      FileFunctionMap.SetFilePosition(Handle, Here);
      Pieces = false;
      break;
    }
    if (Got == 0) {
      AtEnd = true;
      break;
    }
    // A file that ends inside a character gives its last byte as one.
    const UINTN Step = Got < CharSize ? Got : CharSize;
    UINTN Used = 0;
    for (; !LineEnd && Used + Step <= Got; Used += Step) {
      const UINT16 Char = Step == 1 ? Piece[Used] : (UINT16)(Piece[Used] | Piece[Used + 1] << 8);
      if (Char == u'\n') {
        LineEnd = true;
      } else {
        Take(Char);
      }
    }
    Here += Used;
    // Back to just after the line's end, or to a character's first byte
    // that the piece cut.
    if (Used != Got && EFI_ERROR(FileFunctionMap.SetFilePosition(Handle, Here))) {
      Pieces = false;
    }
  }
  while (!Pieces && !LineEnd && !AtEnd) {
    UINT16 Char = 0;
    UINTN Read = CharSize;
    Status = FileFunctionMap.ReadFile(Handle, &Read, &Char);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Read == 0) {
      AtEnd = true;
    } else if (Char == u'\n') {
      LineEnd = true;
    } else {
      Take(Char);
    }
  }
  UINTN Needed = Count * sizeof(CHAR16) + sizeof(CHAR16);
  if (Needed > *Size) {
    *Size = Needed;
    if (!Truncate) {
      FileFunctionMap.SetFilePosition(Handle, Start);
    } else {
      DEBUG((DEBUG_WARN, "The line was truncated in ShellFileHandleReadLine"));
    }
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer != nullptr) {
    // Every character read was stored; a line may be longer than StrLen
    // measures.
    UINTN Length = Count;
    while (Length > 0 && Buffer[Length - 1] == u'\r') {
      Buffer[--Length] = 0;
    }
  }
  return AtEnd ? EFI_END_OF_FILE : Status;
}

EFIAPI CHAR16 *ShellFileHandleReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  UINTN Size = 0;
  if (ShellFileHandleReadLine(Handle, nullptr, &Size, FALSE, Ascii) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPointer<CHAR16> Line(static_cast<CHAR16 *>(AllocateClearedPool(Size)));
  if (!Line) {
    return nullptr;
  }
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, Line.Get(), &Size, FALSE, Ascii);
  if (Status == EFI_END_OF_FILE && Line.Get()[0] != 0) {
    Status = EFI_SUCCESS;
  }
  return EFI_ERROR(Status) ? nullptr : Line.Release();
}
