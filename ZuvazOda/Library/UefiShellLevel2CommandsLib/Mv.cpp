// mv: renames within a file system, and copies then deletes across file
// systems.
#include "FileCommands.h"

#include <Library/DebugLib.h>
#include <Library/SortLib.h>

namespace {

// Takes the sources from the command line, opens each as a wildcard list and hands it to
// MoveFileList with the destination. MoveFileList first settles one destination path for the whole
// list, then takes each node through the refusals in MayMove, the overwrite question and either
// Rename or a copy followed by a delete. Which of the two is used depends on the map names of both
// paths, with the current directory standing in for a path without one. One overwrite answer is
// shared by all lists of a command, and a node that is refused or fails does not stop the nodes
// after it.
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

// The length of the map name of Path before its ':'; 0 without one.
UINTN MapNameLength(CONST CHAR16 *Path) {
  // Gives 3 for "fs0:\a", so the colon itself is not counted.
  CONST CHAR16 *Colon = StrStr(Path, u":");
  return Colon != nullptr ? (UINTN)(Colon - Path) : 0;
}

// A new upper-case copy of Path without a trailing '\'; NULL when out of
// memory.
CHAR16 *UpperWithoutSeparator(CONST CHAR16 *Path) {
  CHAR16 *Copy = CopyText(Path);
  if (Copy != nullptr) {
    const UINTN Length = StrLen(Copy);
    // One separator is dropped so that "fs0:\a\" and "fs0:\a" both become "FS0:\A"; a root such as
    // "fs0:\" becomes "FS0:".
    if (Length != 0 && Copy[Length - 1] == u'\\') {
      Copy[Length - 1] = 0;
    }
    mCollation->StrUpr(mCollation, Copy);
  }
  return Copy;
}

// TRUE when Text begins with Start followed by '\'.
BOOLEAN BeginsBelow(CONST CHAR16 *Text, CONST CHAR16 *Start) {
  const UINTN Length = StrLen(Start);
  // The separator test keeps "FS0:\AB" from counting as below "FS0:\A". Reading Text[Length] stays
  // in bounds, because the first Length characters have just matched text without a terminator.
  return StrCompareN(Text, Start, Length) == 0 && Text[Length] == u'\\';
}

// The refusals that keep a node where it is; TRUE when the node may move to
// Target.
BOOLEAN MayMove(EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *Target, CONST CHAR16 *Cwd, UINT64 DestinationAttribute,
                SHELL_STATUS *Failure) {
  *Failure = SHELL_INVALID_PARAMETER;
  // A directory that is the current one, or holds it, must stay, or the current directory would
  // name a path that is gone. With "fs0:\a\b" as current directory, "fs0:\a" is refused and
  // "fs0:\a\c" may move. Both sides are upper-cased first because the comparisons below are exact.
  if (Cwd != nullptr && IsDirectoryNode(Node)) {
    PoolPointer<CHAR16> Source(UpperWithoutSeparator(Node->FullName));
    PoolPointer<CHAR16> Here(UpperWithoutSeparator(Cwd));
    if (!Source || !Here) {
      *Failure = SHELL_OUT_OF_RESOURCES;
      return FALSE;
    }
    if (StrCompare(Source.Get(), Here.Get()) == 0 || BeginsBelow(Here.Get(), Source.Get())) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MV_CWD));
      return FALSE;
    }
  }
  // Any one of three signs is enough: the node's own status, its read-only attribute, or the same
  // attribute on the destination that MoveFileList found.
  if (Node->Status == EFI_WRITE_PROTECTED || (Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) ||
      (DestinationAttribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MV_READ_ONLY), Node->FullName);
    return FALSE;
  }
  CONST CHAR16 *Start = Target;
  while (*Start == u'\\') {
    Start++;
  }
  PoolPointer<CHAR16> Trimmed(CopyText(Start));
  if (!Trimmed) {
    *Failure = SHELL_OUT_OF_RESOURCES;
    return FALSE;
  }
  // Works on a private copy, since Target belongs to the caller. Trailing separators go so that
  // "fs0:\a\" can compare equal to the node "fs0:\a".
  for (UINTN Length = StrLen(Trimmed.Get()); Length != 0 && Trimmed.Get()[Length - 1] == u'\\'; Length--) {
    Trimmed.Get()[Length - 1] = 0;
  }
  CONST CHAR16 *TrimmedText = Trimmed.Get();
  // Refuses a target that is the node itself, or a directory moved below itself, such as "fs0:\a"
  // to "fs0:\a\a".
  if (CollateStringsNoCase(&TrimmedText, &Node->FullName) == 0 || BeginsBelow(TrimmedText, Node->FullName)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MV_INTO_SELF));
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS RenameFailure(EFI_STATUS Status) {
  // Statuses without a case here, such as EFI_NOT_FOUND, come out as SHELL_INVALID_PARAMETER.
  switch (Status) {
    case EFI_SECURITY_VIOLATION: return SHELL_SECURITY_VIOLATION;
    case EFI_WRITE_PROTECTED: return SHELL_WRITE_PROTECTED;
    case EFI_OUT_OF_RESOURCES: return SHELL_OUT_OF_RESOURCES;
    case EFI_DEVICE_ERROR: return SHELL_DEVICE_ERROR;
    case EFI_ACCESS_DENIED: return SHELL_ACCESS_DENIED;
    default: return SHELL_INVALID_PARAMETER;
  }
}

// Renames Node within its file system to the path after Destination's map
// name (the node's own name appended when it ends with '\').
SHELL_STATUS Rename(EFI_SHELL_FILE_INFO *Node, CONST CHAR16 *Destination) {
  CONST CHAR16 *Colon = StrStr(Destination, u":");
  CONST CHAR16 *Path = Colon != nullptr ? Colon + 1 : Destination;
  const UINTN Length = StrLen(Path);
  // The new name is a full path from the root of the volume, which lets a rename change the
  // directory too. For the node "x.txt", "fs0:\dir\" gives "\dir\x.txt", while "fs0:new" gives
  // "\new".
  PoolPointer<CHAR16> Name(ConcatFormat(nullptr, u"%s%s%s", Path[0] == u'\\' ? u"" : u"\\", Path,
                                        Length != 0 && Path[Length - 1] == u'\\' ? Node->FileName : u""));
  PoolPointer<EFI_FILE_INFO> Info;
  if (Name && Node->Info != nullptr) {
    // EFI_FILE_INFO ends in a name of variable length, so the buffer is the fixed part plus the
    // new name with its terminator. The fixed part is copied from the node to keep its attributes
    // and times; only FileName and Size differ.
    const UINTN Size = SIZE_OF_EFI_FILE_INFO + StrSize(Name.Get());
    Info.Reset((EFI_FILE_INFO *)AllocateClearedPool(Size));
    if (Info) {
      CopyBytes(Info.Get(), Node->Info, SIZE_OF_EFI_FILE_INFO);
      CopyBytes(Info.Get()->FileName, Name.Get(), StrSize(Name.Get()));
      Info.Get()->Size = Size;
    }
  }
  // A node without Info also ends here and is reported as out of memory.
  if (!Info) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MV_NO_MEM), u"mv");
    LEVEL2_PRINT(STRING_TOKEN(STR_MV_STATUS), u"mv", EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  // The firmware file protocol treats a changed FileName as a rename, so no data is copied.
  EFI_STATUS Status = mShellProtocol->SetFileInfo(Node->Handle, Info.Get());
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MV_STATUS), u"mv", Status);
    return RenameFailure(Status);
  }
  LEVEL2_PRINT(STRING_TOKEN(STR_GEN_DONE));
  return SHELL_SUCCESS;
}

// Moves every node of List to or into Destination; *Answer keeps an
// overwrite answer of All or Cancel for the rest of the command.
SHELL_STATUS MoveFileList(EFI_SHELL_FILE_INFO *List, CONST CHAR16 *Destination, SHELL_PROMPT_ANSWER *Answer) {
  CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
  PoolPointer<CHAR16> Clean;
  EFI_STATUS Status = CopyWithoutQuotes(Destination, Clean.Out());
  if (EFI_ERROR(Status)) {
    return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_INVALID_PARAMETER;
  }
  // Entries named as dots are skipped by the move as well, so they must not count when deciding
  // whether an existing file can be the destination.
  UINTN Sources = 0;
  for (auto *Node : Entries(List)) {
    Sources += IsDotName(Node->FileName) ? 0 : 1;
  }
  PoolPointer<CHAR16> Path;
  UINT64 DestinationAttribute = 0;
  // A path from the root without a map name belongs to the current file system. Its leading
  // separator is skipped because the root text comes before it.
  if (Clean.Get()[0] == u'\\') {
    if (Cwd == nullptr) {
      return SHELL_INVALID_PARAMETER;
    }
    PoolPointer<CHAR16> Root(CurrentRoot(Cwd));
    Path.Reset(Root ? ConcatFormat(nullptr, u"%s%s", Root.Get(), Clean.Get() + 1) : nullptr);
  } else {
    // Opened for reading only: what is learnt is whether it exists and its
    // attributes, and a read-only destination must be found to be refused.
    WildcardList Found;
    if (EFI_ERROR(ShellOpenWildcardList(Clean.Get(), EFI_FILE_MODE_READ, Found.Out())) || Found.Empty()) {
      // Nothing matches, so the text is a new name: taken whole when it has a map name, else
      // placed below the current directory. "new" in "fs0:\dir" becomes "fs0:\dir\new".
      if (StrStr(Clean.Get(), u":") != nullptr) {
        Path.Reset(CopyText(Clean.Get()));
      } else if (Cwd == nullptr) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), u"mv");
        return SHELL_INVALID_PARAMETER;
      } else {
        Path.Reset(ConcatFormat(nullptr, u"%s\\%s", Cwd, Clean.Get()));
      }
    } else if (Found.Count() > 1) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_DEST_AMBIGUOUS), u"mv", Clean.Get());
      return SHELL_INVALID_PARAMETER;
    } else {
      auto *Match = *Entries(Found.Get()).begin();
      DestinationAttribute = Match->Info != nullptr ? Match->Info->Attribute : 0;
      // The added separator tells Rename to append the node's own name. Without it the node would
      // be renamed to the directory's path.
      if ((DestinationAttribute & EFI_FILE_DIRECTORY) != 0) {
        Path.Reset(ConcatFormat(nullptr, u"%s\\", Match->FullName));
      } else if (Sources == 1) {
        Path.Reset(CopyText(Match->FullName));
      } else {
        LEVEL2_PRINT(STRING_TOKEN(STR_MV_DEST_FILE), u"mv", Clean.Get());
        return SHELL_INVALID_PARAMETER;
      }
    }
  }
  if (!Path) {
    return SHELL_OUT_OF_RESOURCES;
  }
  NormalizePath(Path.Get());
  const BOOLEAN IntoDirectory = ShellPathIsDirectory(Path.Get()) == EFI_SUCCESS;
  const UINTN CwdMap = Cwd != nullptr ? MapNameLength(Cwd) : 0;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto *Node : Entries(List)) {
    if (ShellBreakRequested()) {
      // Leaves Result as it stands; MvCommand tests for the break again before it returns.
      break;
    }
    if (IsDotName(Node->FileName)) {
      continue;
    }
    const UINTN PathLength = StrLen(Path.Get());
    PoolPointer<CHAR16> Target(
        !IntoDirectory ? CopyText(Path.Get())
        : PathLength != 0 && Path.Get()[PathLength - 1] == u'\\'
            ? ConcatFormat(nullptr, u"%s%s", Path.Get(), Node->FileName)
            : ConcatFormat(nullptr, u"%s\\%s", Path.Get(), Node->FileName));
    if (!Target) {
      return SHELL_OUT_OF_RESOURCES;
    }
    SHELL_STATUS Refusal = SHELL_SUCCESS;
    if (!MayMove(Node, Target.Get(), Cwd, DestinationAttribute, &Refusal)) {
      // The last failure in the list is the one returned, and a later success does not clear it.
      Result = Refusal;
      continue;
    }
    LEVEL2_PRINT(STRING_TOKEN(STR_MV_OUTPUT), Node->FullName, Target.Get());
    // Map names, with the current one for a path without.
    const UINTN SourceMap = MapNameLength(Node->FullName), TargetMap = MapNameLength(Path.Get());
    CONST CHAR16 *SourceName = SourceMap != 0 ? Node->FullName : Cwd;
    CONST CHAR16 *TargetName = TargetMap != 0 ? Path.Get() : Cwd;
    const UINTN SourceLength = SourceMap != 0 ? SourceMap : CwdMap, TargetLength = TargetMap != 0 ? TargetMap : CwdMap;
    // File systems are told apart by map name alone, ignoring case: "fs0:" and "FS0:" are one,
    // "fs0:" and "fs1:" are two. Two different names for the same volume therefore take the copy
    // path.
    const BOOLEAN Across = SourceName != nullptr && TargetName != nullptr && SourceLength != 0 && TargetLength != 0 &&
                           (SourceLength != TargetLength || CompareNoCaseN(SourceName, TargetName, SourceLength) != 0);
    if (ShellPathExists(Target.Get()) == EFI_SUCCESS) {
      const SHELL_PROMPT_ANSWER Given = AskOverwrite(Answer);
      // No passes over this node without marking a failure. An answer other than No, Yes or All
      // ends the list, and nodes already moved stay moved.
      if (Given == AnswerNo) {
        continue;
      }
      if (Given != AnswerYes && Given != AnswerAll) {
        return SHELL_ABORTED;
      }
      // Across file systems the copy replaces the target once it has found
      // room for the source, so a copy that fails keeps the old target.
      if (!Across) {
        // A rename onto a name that is in use is refused by the file system, so the old target has
        // to go first.
        ShellRemoveByName(Target.Get());
      }
    }
    if (Across) {
      const SHELL_STATUS Copied = CopyOneItem(Node->FullName, Target.Get(), TRUE, Answer, u"mv");
      // The source is deleted only after the copy succeeded, so a failed copy leaves it in place.
      if (Copied != SHELL_SUCCESS) {
        Result = Copied == SHELL_ACCESS_DENIED ? SHELL_ACCESS_DENIED : SHELL_INVALID_PARAMETER;
        continue;
      }
      DeleteTree(Node, TRUE);
      // The node stays in the list, so its handle is cleared to keep the list's close from using
      // it again.
      Node->Handle = nullptr;
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_DONE));
      continue;
    }
    const SHELL_STATUS Renamed = Rename(Node, Path.Get());
    if (Renamed != SHELL_SUCCESS) {
      Result = Renamed;
    }
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI MvCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kNoOptions, u"mv");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // MayMove upper-cases paths through this protocol without checking it, so its absence has to end
  // the command here.
  if (mCollation == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  const UINTN Count = Options.Count();
  if (Count < 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"mv");
    return SHELL_INVALID_PARAMETER;
  }
  // Kept outside the loop so that an answer of All given for one source also covers the following
  // ones.
  SHELL_PROMPT_ANSWER Answer = AnswerNone;
  // With a single source the current directory is the destination; the separator added to it below
  // marks it as a directory.
  if (Count == 2) {
    CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
    if (Cwd == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), u"mv");
      return SHELL_INVALID_PARAMETER;
    }
    CONST CHAR16 *Argument = Options.Positional(1);
    WildcardList List;
    if (EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Out())) ||
        List.Empty()) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), u"mv", Argument);
      return SHELL_NOT_FOUND;
    }
    PoolPointer<CHAR16> Destination(ConcatFormat(nullptr, u"%s\\", Cwd));
    if (!Destination) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), u"mv");
      return SHELL_OUT_OF_RESOURCES;
    }
    Result = MoveFileList(List.Get(), Destination.Get(), &Answer);
  } else {
    CONST CHAR16 *Destination = Options.Positional(Count - 1);
    // Stops before the last positional, which is the destination: with a count of 4, positions 1
    // and 2 are sources.
    for (UINTN Index = 1; Index + 1 < Count && !ShellBreakRequested(); Index++) {
      CONST CHAR16 *Argument = Options.Positional(Index);
      WildcardList List;
      if (EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Out())) ||
          List.Empty()) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), u"mv", Argument);
        Result = SHELL_NOT_FOUND;
        continue;
      }
      const SHELL_STATUS Moved = MoveFileList(List.Get(), Destination, &Answer);
      // An earlier failure is kept, so a later source that moves well cannot hide it.
      if (Result == SHELL_SUCCESS) {
        Result = Moved;
      }
      // Closed explicitly, because a failing close has to be reported and reach the result.
      if (EFI_ERROR(List.Close()) && Result == SHELL_SUCCESS) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_ERR_FILE), u"mv", Argument, EFI_ACCESS_DENIED);
        Result = SHELL_ACCESS_DENIED;
      }
    }
  }
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  return Result;
}
