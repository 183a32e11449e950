// cp: copies files and directory trees, with wildcards in the sources, the
// overwrite question, and the checks that keep a copy from landing on its
// own source or running out of room halfway.
#include "FileCommands.h"

#include <Library/DebugLib.h>
#include <Library/SortLib.h>

namespace {

constexpr SHELL_OPTION_ROW kCpOptions[] = {{u"-r", OptFlag}, {u"-q", OptFlag}, {nullptr, OptEnd}};

// Bytes read and written at a time.
constexpr UINTN COPY_CHUNK_SIZE = 4096;

// Bytes that Size takes on a volume of Block-byte units.
UINT64 RoundedToBlocks(UINT64 Size, UINT32 Block) {
  return Block == 0 ? Size : (Size + Block - 1) / Block * Block;
}

// The volume information of the volume Target goes to: through the target
// when it exists, else through the directory it goes into. NULL when it
// cannot be read.
EFI_FILE_SYSTEM_INFO *TargetVolumeInfo(CONST CHAR16 *Target, SHELL_FILE_HANDLE Existing) {
  UINTN Size = 0;
  if (Existing != nullptr) {
    return ReadVolumeInfo(Existing, &Size);
  }
  PoolPointer<CHAR16> Parent(CopyText(Target));
  if (!Parent) {
    return nullptr;
  }
  TrimLastPathItem(Parent.Get());
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(ShellOpenNamedFile(Parent.Get(), &Handle, EFI_FILE_MODE_READ, 0))) {
    return nullptr;
  }
  EFI_FILE_SYSTEM_INFO *Info = ReadVolumeInfo(Handle, &Size);
  ShellReleaseFile(&Handle);
  return Info;
}

// Copies the file Source to Target. The target is replaced only once the
// source is open and the target's volume is known to have room, so a copy
// that is refused leaves an existing target as it was.
SHELL_STATUS CopyFile(CONST CHAR16 *Source, CONST CHAR16 *Target, BOOLEAN TargetExists, CONST CHAR16 *Command) {
  SHELL_FILE_HANDLE In = nullptr;
  if (EFI_ERROR(ShellOpenNamedFile(Source, &In, EFI_FILE_MODE_READ, 0))) {
    LEVEL2_PRINT(STRING_TOKEN(STR_CP_SRC_OPEN_FAIL), Command, Source);
    return SHELL_ACCESS_DENIED;
  }
  struct Closer {
    SHELL_FILE_HANDLE *Handle;
    ~Closer() {
      if (*Handle != nullptr) {
        ShellReleaseFile(Handle);
      }
    }
  } CloseIn{&In};
  UINT64 SourceSize = 0, TargetSize = 0;
  ShellQueryFileSize(In, &SourceSize);
  SHELL_FILE_HANDLE Old = nullptr;
  if (TargetExists && !EFI_ERROR(ShellOpenNamedFile(Target, &Old, EFI_FILE_MODE_READ, 0))) {
    ShellQueryFileSize(Old, &TargetSize);
  }
  PoolPointer<EFI_FILE_SYSTEM_INFO> Volume(TargetVolumeInfo(Target, Old));
  if (Old != nullptr) {
    ShellReleaseFile(&Old);
  }
  // The space a file takes is whole allocation units.
  if (Volume) {
    const UINT32 Block = Volume.Get()->BlockSize;
    const UINT64 Wanted = RoundedToBlocks(SourceSize, Block), Held = RoundedToBlocks(TargetSize, Block);
    if (Wanted > Held && Volume.Get()->FreeSpace < Wanted - Held) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_NO_SPACE), Command);
      return SHELL_VOLUME_FULL;
    }
  }
  PoolPointer<VOID> Chunk(AllocateBootPool(COPY_CHUNK_SIZE));
  if (!Chunk) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), Command);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (TargetExists) {
    ShellRemoveByName(Target);
  }
  SHELL_FILE_HANDLE Out = nullptr;
  if (EFI_ERROR(ShellOpenNamedFile(Target, &Out, EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
    LEVEL2_PRINT(STRING_TOKEN(STR_CP_DEST_OPEN_FAIL), Command, Target);
    return SHELL_ACCESS_DENIED;
  }
  Closer CloseOut{&Out};
  for (;;) {
    UINTN Size = COPY_CHUNK_SIZE;
    EFI_STATUS Status = ShellFileRead(In, &Size, Chunk.Get());
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_READ_ERROR), Command, Source);
      return (SHELL_STATUS)(Status & ~MAX_BIT);
    }
    const UINTN Read = Size;
    Status = ShellFileWrite(Out, &Size, Chunk.Get());
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_WRITE_ERROR), Command, Target);
      return (SHELL_STATUS)(Status & ~MAX_BIT);
    }
    if (Read < COPY_CHUNK_SIZE) {
      return SHELL_SUCCESS;
    }
  }
}

// Success when every directory above Path exists; it creates nothing. The
// directories are opened from the map down, each path before a '\' that is
// neither empty nor a map name, and the first failure is the result. (A loop,
// not a recursion per '\': a destination of thousands of items took a stack
// frame for each.)
EFI_STATUS CheckParentDirectories(CONST CHAR16 *Path) {
  PoolPointer<CHAR16> Parent(CopyText(Path));
  if (!Parent) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Text = Parent.Get();
  for (UINTN Index = 0; Text[Index] != 0; Index++) {
    if (Text[Index] != u'\\' || Index == 0 || Text[Index - 1] == u':') {
      continue;
    }
    Text[Index] = 0;
    SHELL_FILE_HANDLE Handle = nullptr;
    EFI_STATUS Status = ShellOpenNamedFile(Text, &Handle, EFI_FILE_MODE_READ, 0);
    Text[Index] = u'\\';
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ShellReleaseFile(&Handle);
  }
  return EFI_SUCCESS;
}

// A joined with B by exactly one '\' (new pool; NULL when out of memory).
CHAR16 *JoinPath(CONST CHAR16 *A, CONST CHAR16 *B) {
  const UINTN Length = StrLen(A);
  const BOOLEAN Ends = Length != 0 && A[Length - 1] == u'\\';
  if (Ends && B[0] == u'\\') {
    B++;
  }
  return ConcatFormat(nullptr, Ends || B[0] == u'\\' ? u"%s%s" : u"%s\\%s", A, B);
}

SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO *List, CONST CHAR16 *Destination, BOOLEAN Quiet, BOOLEAN Recursive,
                          SHELL_PROMPT_ANSWER Inherited, BOOLEAN TopLevel);

}  // namespace

SHELL_STATUS CopyOneItem(CONST CHAR16 *Source, CONST CHAR16 *Target, BOOLEAN Quiet, SHELL_PROMPT_ANSWER *Answer,
                         CONST CHAR16 *Command) {
  if (StrCompare(Source, Target) == 0) {
    return SHELL_SUCCESS;
  }
  const BOOLEAN TargetExists = ShellPathExists(Target) == EFI_SUCCESS;
  if (TargetExists && !Quiet) {
    const SHELL_PROMPT_ANSWER Given = AskOverwrite(Answer);
    if (Given == AnswerNo) {
      return SHELL_SUCCESS;
    }
    if (Given != AnswerYes && Given != AnswerAll) {
      return SHELL_ABORTED;
    }
  }
  if (ShellPathIsDirectory(Source) == EFI_SUCCESS) {
    SHELL_FILE_HANDLE Directory = nullptr;
    if (EFI_ERROR(ShellMakeDirectory(Target, &Directory))) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_DIR_CREATE_FAIL), Command, Target);
      return SHELL_ACCESS_DENIED;
    }
    PoolPointer<CHAR16> Pattern(ConcatFormat(nullptr, u"%s\\*", Source));
    PoolPointer<CHAR16> Inside(ConcatFormat(nullptr, u"%s\\", Target));
    SHELL_STATUS Result = SHELL_OUT_OF_RESOURCES;
    if (Pattern && Inside) {
      WildcardList Contents;
      Result = SHELL_SUCCESS;
      if (!EFI_ERROR(ShellOpenWildcardList(Pattern.Get(), EFI_FILE_MODE_READ, Contents.Out())) && !Contents.Empty()) {
        Result = CopyFileList(Contents.Get(), Inside.Get(), Quiet, TRUE, *Answer, FALSE);
      }
    }
    if (Directory != nullptr) {
      ShellReleaseFile(&Directory);
    }
    return Result;
  }
  return CopyFile(Source, Target, TargetExists, Command);
}

namespace {

// Copies every node of List to or into Destination. An overwrite answer
// given here (All or Cancel) covers the rest of this list and what lies
// below it, not the items after it in an enclosing list.
SHELL_STATUS CopyFileList(EFI_SHELL_FILE_INFO *List, CONST CHAR16 *Destination, BOOLEAN Quiet, BOOLEAN Recursive,
                          SHELL_PROMPT_ANSWER Inherited, BOOLEAN TopLevel) {
  CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
  PoolPointer<CHAR16> Clean;
  EFI_STATUS Status = CopyWithoutQuotes(Destination, Clean.Out());
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  UINTN Nodes = 0;
  for (auto *Node : Entries(List)) {
    (void)Node;
    Nodes++;
  }
  const BOOLEAN IntoDirectory = ShellPathIsDirectory(Clean.Get()) == EFI_SUCCESS;
  if (!IntoDirectory && Nodes > 1) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NOT_DIR), u"cp", Clean.Get());
    return SHELL_INVALID_PARAMETER;
  }
  for (auto *Node : Entries(List)) {
    if (IsDotName(Node->FileName) || !IsDirectoryNode(Node)) {
      continue;
    }
    if (!Recursive) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_DIR_REQ_R), u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    if (!IntoDirectory) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NOT_DIR), u"cp", Clean.Get());
      return SHELL_INVALID_PARAMETER;
    }
  }
  SHELL_PROMPT_ANSWER Answer = Inherited;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto *Node : Entries(List)) {
    if (ShellBreakRequested()) {
      break;
    }
    if (IsDotName(Node->FileName)) {
      continue;
    }
    CONST CHAR16 *Dest = Clean.Get();
    const BOOLEAN HasMap = StrStr(Dest, u":") != nullptr;
    PoolPointer<CHAR16> Target;
    if ((!HasMap || Dest[0] == u'\\') && Cwd == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_DIR_NF), u"cp", Dest);
      return SHELL_INVALID_PARAMETER;
    }
    if (Nodes == 1 && !IntoDirectory) {
      Target.Reset(HasMap ? CopyText(Dest) : JoinPath(Cwd, Dest));
    } else {
      PoolPointer<CHAR16> Base;
      if (Dest[0] == u'\\') {
        PoolPointer<CHAR16> Root(CurrentRoot(Cwd));
        Base.Reset(Root ? JoinPath(Root.Get(), Dest + 1) : nullptr);
      } else {
        Base.Reset(HasMap ? CopyText(Dest) : JoinPath(Cwd, Dest));
      }
      Target.Reset(Base ? JoinPath(Base.Get(), Node->FileName) : nullptr);
    }
    if (!Target) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), u"cp");
      return SHELL_OUT_OF_RESOURCES;
    }
    if (EFI_ERROR(CheckParentDirectories(Target.Get()))) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_PARENT_MISSING), u"cp", Target.Get());
      return SHELL_DEVICE_ERROR;
    }
    CONST CHAR16 *Source = Node->FullName;
    const UINTN SourceLength = StrLen(Source), TargetLength = StrLen(Target.Get());
    if (IsDirectoryNode(Node) && ShellPathIsDirectory(Target.Get()) == EFI_SUCCESS &&
        CompareNoCaseN(Source, Target.Get(), TargetLength) == 0) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_PARENT), u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    CONST CHAR16 *TargetText = Target.Get();
    if (CollateStringsNoCase(&Source, &TargetText) == 0 ||
        (SourceLength <= TargetLength && CompareNoCaseN(Source, TargetText, SourceLength) == 0 &&
         (TargetText[SourceLength] == 0 || TargetText[SourceLength] == u'\\'))) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_SAME), u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    NormalizePath(Target.Get());
    if (!Quiet) {
      LEVEL2_PRINT(STRING_TOKEN(STR_CP_OUTPUT), Source, Target.Get());
    }
    Result = CopyOneItem(Source, Target.Get(), Quiet, &Answer, u"cp");
    if (Result != SHELL_SUCCESS) {
      break;
    }
  }
  if (TopLevel && Result == SHELL_SUCCESS) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_DONE));
  }
  return Result;
}

// Copies List to Destination, which may exist (a directory to copy into,
// or a file to replace) or not yet.
SHELL_STATUS ResolveCopyDestination(EFI_SHELL_FILE_INFO *List, CONST CHAR16 *Destination, BOOLEAN Quiet,
                                    BOOLEAN Recursive) {
  WildcardList Found;
  if (EFI_ERROR(ShellOpenWildcardList(Destination, EFI_FILE_MODE_READ, Found.Out())) || Found.Empty()) {
    return CopyFileList(List, Destination, Quiet, Recursive, AnswerNone, TRUE);
  }
  if (Found.Count() > 1) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_DEST_AMBIGUOUS), u"cp", Destination);
    return SHELL_INVALID_PARAMETER;
  }
  auto *Match = *Entries(Found.Get()).begin();
  PoolPointer<EFI_FILE_INFO> Info(mShellProtocol->GetFileInfo(Match->Handle));
  PoolPointer<CHAR16> Full(CopyText(Match->FullName));
  if (!Full) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), u"cp");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Info && (Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL2_PRINT(STRING_TOKEN(STR_CP_DEST_READ_ONLY), u"cp");
    return SHELL_ACCESS_DENIED;
  }
  Found.Close();
  return CopyFileList(List, Full.Get(), Quiet, Recursive, AnswerNone, TRUE);
}

}  // namespace

SHELL_STATUS EFIAPI CpCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kCpOptions, u"cp");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  const BOOLEAN Quiet = mShellProtocol->BatchIsActive() || Options.Has(u"-q");
  const BOOLEAN Recursive = Options.Has(u"-r");
  const UINTN Count = Options.Count();
  // The sources are opened for reading only: a read-only file, or a file of
  // a read-only volume, can be copied like any other.
  WildcardList List;
  if (Count < 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"cp");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count == 2) {
    CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
    if (Cwd == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), u"cp");
      return SHELL_INVALID_PARAMETER;
    }
    CONST CHAR16 *Argument = Options.Positional(1);
    if (EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ, List.Out())) || List.Empty()) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), u"cp", Argument);
      return SHELL_NOT_FOUND;
    }
    PoolPointer<CHAR16> Destination(CopyText(Cwd));
    if (!Destination) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), u"cp");
      return SHELL_OUT_OF_RESOURCES;
    }
    Result = ResolveCopyDestination(List.Get(), Destination.Get(), Quiet, Recursive);
  } else {
    for (UINTN Index = 1; Index + 1 < Count && !ShellBreakRequested(); Index++) {
      CONST CHAR16 *Argument = Options.Positional(Index);
      const UINTN Before = List.Count();
      if (EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ, List.Out())) || List.Count() == Before) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), u"cp", Argument);
        return SHELL_NOT_FOUND;
      }
    }
    if (!List.Empty()) {
      PoolPointer<CHAR16> Destination(CopyText(Options.Positional(Count - 1)));
      if (!Destination) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), u"cp");
        return SHELL_OUT_OF_RESOURCES;
      }
      NormalizePath(Destination.Get());
      Result = ResolveCopyDestination(List.Get(), Destination.Get(), Quiet, Recursive);
      if (EFI_ERROR(List.Close()) && Result == SHELL_SUCCESS) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_ERR_FILE), u"cp", Options.Positional(Count - 1), EFI_ACCESS_DENIED);
        Result = SHELL_ACCESS_DENIED;
      }
    }
  }
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  return Result;
}
