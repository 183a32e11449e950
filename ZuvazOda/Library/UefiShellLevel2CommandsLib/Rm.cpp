// rm: deletes files and whole directory trees.
#include "FileCommands.h"

#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>

namespace {

// Opens the matches of all arguments into one list, screens each match and deletes it depth first.
// DeleteTree removes one node; for a directory it first calls DeleteContents, which lists the
// children and calls DeleteTree for each, so a directory goes only after what it holds. The first
// failure inside a tree stops that tree and leaves its parent directories in place. With -q
// neither the question nor the progress messages appear, but the checks still apply.
constexpr SHELL_OPTION_ROW kRmOptions[] = {{u"-q", OptFlag}, {nullptr, OptEnd}};

// TRUE when the directory holds nothing but "." and "..".
BOOLEAN DirectoryIsEmpty(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_INFO *Entry = nullptr;
  if (EFI_ERROR(FindFirstDirEntry(Handle, &Entry)) || Entry == nullptr) {
    return TRUE;
  }
  BOOLEAN Empty = TRUE;
  BOOLEAN NoFile = FALSE;
  // The scan goes on to the end even after a real entry is found. The last FindNextDirEntry call
  // releases the buffer, so leaving early would leak it.
  while (!NoFile) {
    if (!IsDotName(Entry->FileName)) {
      Empty = FALSE;
    }
    if (EFI_ERROR(FindNextDirEntry(Handle, Entry, &NoFile))) {
      ReleasePool(Entry);  // a read error keeps the buffer
      break;
    }
  }
  return Empty;
}

// Deletes what the directory Node holds, entry by entry.
SHELL_STATUS DeleteContents(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(mShellProtocol->FindFilesInDir(Node->Handle, &List))) {
    return SHELL_DEVICE_ERROR;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (auto *Entry : Entries(List)) {
    if (IsDotName(Entry->FileName)) {
      continue;
    }
    // DeleteTree needs an open handle, so each child is opened for writing just before its turn.
    EFI_STATUS Status = mShellProtocol->OpenFileByName(Entry->FullName, &Entry->Handle,
                                                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    CONST CHAR16 *Colon = StrStr(Node->FullName, u":");
    if (EFI_ERROR(Status) && StrStr(Entry->FullName, u":") == nullptr && Colon != nullptr) {
      // A name without its map: the map of the directory goes in front.
      CHAR16 *Full = ConcatFormat(nullptr, u"%.*s%s", (UINTN)(Colon - Node->FullName) + 1, Node->FullName,
                                  Entry->FullName);
      if (Full == nullptr) {
        Result = SHELL_OUT_OF_RESOURCES;
        break;
      }
      // The list owns its names, so the old one is released and the new one takes its place, to be
      // freed with the list.
      ReleasePool((VOID *)Entry->FullName);
      Entry->FullName = Full;
      Status = mShellProtocol->OpenFileByName(Entry->FullName, &Entry->Handle, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE);
    }
    if (EFI_ERROR(Status)) {
      // Cleared so that FreeFileList does not meet a stale handle.
      Entry->Handle = nullptr;
      // Dropping the top error bit gives the shell status of the same number: EFI_ACCESS_DENIED
      // becomes 15, SHELL_ACCESS_DENIED.
      Result = (SHELL_STATUS)(Status & ~MAX_BIT);
      break;
    }
    Result = DeleteTree(Entry, Quiet);
    if (Result != SHELL_SUCCESS) {
      break;
    }
  }
  mShellProtocol->FreeFileList(&List);
  return Result;
}

}  // namespace

// Expects Node to be open. The read-only test comes before any descent, so a read-only directory
// keeps its contents; without Info the test is skipped and the file system decides. Once deletion
// has been tried, Node->Handle is null.
SHELL_STATUS DeleteTree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet) {
  if (Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL2_PRINT(STRING_TOKEN(STR_RM_READ_ONLY), u"rm", Node->FullName);
    return SHELL_ACCESS_DENIED;
  }
  if (IsDirectoryNode(Node)) {
    // The question comes up for each non-empty directory, nested ones included. A failed prompt, a
    // missing answer or anything but yes counts as no, and SHELL_ABORTED then also stops the
    // directories above.
    if (!DirectoryIsEmpty(Node->Handle) && !Quiet) {
      LEVEL2_PRINT(STRING_TOKEN(STR_RM_SUBTREE), Node->FullName);
      SHELL_PROMPT_ANSWER *Answer = nullptr;
      EFI_STATUS Status = ShellAskUser(PromptYesNo, nullptr, (VOID **)&Answer);
      const BOOLEAN Yes = !EFI_ERROR(Status) && Answer != nullptr && *Answer == AnswerYes;
      if (Answer != nullptr) {
        ReleasePool(Answer);
      }
      if (!Yes) {
        return SHELL_ABORTED;
      }
    }
    SHELL_STATUS Result = DeleteContents(Node, Quiet);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  if (IsDotName(Node->FileName)) {
    return SHELL_SUCCESS;
  }
  if (!Quiet) {
    LEVEL2_PRINT(STRING_TOKEN(STR_RM_DELETING), Node->FullName);
  }
  EFI_STATUS Status = mShellProtocol->DeleteFile(Node->Handle);
  // Deleting closes the handle even when it fails, so it is cleared before the status is looked
  // at; otherwise freeing the list would close it a second time.
  Node->Handle = nullptr;
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_RM_DELETE_ERROR), Status);
    return SHELL_ACCESS_DENIED;
  }
  if (!Quiet) {
    LEVEL2_PRINT(STRING_TOKEN(STR_RM_DELETED));
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI RmCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kRmOptions, u"rm");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // Position 0 is the command name, so a count of 1 means that no target was given.
  if (Options.Count() < 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"rm");
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Quiet = Options.Has(u"-q");
  WildcardList List;
  // Every argument is opened before the first deletion, so an argument that fails here leaves all
  // files untouched.
  for (UINTN Index = 1; Index < Options.Count(); Index++) {
    CONST CHAR16 *Argument = Options.Positional(Index);
    if (EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, List.Out())) ||
        List.Empty()) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), u"rm", Argument);
      return SHELL_NOT_FOUND;
    }
  }
  CONST CHAR16 *Cwd = ShellQueryCurDir(nullptr);
  for (auto *Node : Entries(List.Get())) {
    if (ShellBreakRequested()) {
      break;
    }
    if (IsDotName(Node->FileName)) {
      continue;
    }
    if (EFI_ERROR(Node->Status)) {
      LEVEL2_PRINT(STRING_TOKEN(STR_RM_OPEN_FAIL), Node->Status);
      return SHELL_ACCESS_DENIED;
    }
    CONST CHAR16 *Colon = Node->FullName != nullptr ? StrStr(Node->FullName, u":") : nullptr;
    // What follows the map name must be more than the root: "FS0:\" leaves ":\", length 2, and is
    // refused, while "FS0:\a" leaves ":\a", length 3, and passes.
    if (Colon == nullptr || StrLen(Colon) <= 2) {
      LEVEL2_PRINT(STRING_TOKEN(STR_RM_INVALID_TARGET), Node->FullName);
      return SHELL_INVALID_PARAMETER;
    }
    if (Cwd != nullptr && mCollation != nullptr) {
      const BOOLEAN Directory = IsDirectoryNode(Node);
      // Refuses a directory that is, or contains, the current one. For "FS0:\a" the pattern is
      // "FS0:\a\*"; the current directory "FS0:\a\b" becomes "FS0:\a\b\" and matches, while
      // "FS0:\ab" becomes "FS0:\ab\" and does not. The added backslash also makes "FS0:\a" itself
      // match.
      PoolPointer<CHAR16> Pattern(ConcatFormat(nullptr, Directory ? u"%s\\*" : u"%s", Node->FullName));
      PoolPointer<CHAR16> Here(ConcatFormat(nullptr, u"%s\\", Cwd));
      if (!Pattern || !Here) {
        return SHELL_OUT_OF_RESOURCES;
      }
      if (mCollation->MetaiMatch(mCollation, Here.Get(), Pattern.Get())) {
        LEVEL2_PRINT(STRING_TOKEN(STR_RM_INVALID_TARGET), Node->FullName);
        return SHELL_INVALID_PARAMETER;
      }
    }
    Result = DeleteTree(Node, Quiet);
  }
  return Result;
}
