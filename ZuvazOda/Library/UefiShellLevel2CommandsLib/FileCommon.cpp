// Small helpers that the level-2 file commands share.
#include "FileCommands.h"

BOOLEAN IsDotName(CONST CHAR16 *Name) {
  return Name != nullptr && (StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0);
}

BOOLEAN IsDirectoryNode(CONST EFI_SHELL_FILE_INFO *Node) {
  return Node->Info != nullptr && (Node->Info->Attribute & EFI_FILE_DIRECTORY) != 0;
}

SHELL_PROMPT_ANSWER AskOverwrite(SHELL_PROMPT_ANSWER *Remembered) {
  // Only All and Cancel outlast one question. A Yes or No is returned but not stored, so the next
  // existing target asks again.
  if (*Remembered == AnswerAll || *Remembered == AnswerCancel) {
    return *Remembered;
  }
  SHELL_PROMPT_ANSWER Given = AnswerNone;
  SHELL_PROMPT_ANSWER *Response = nullptr;
  ShellAskUserHii(PromptYesNoAllCancel, STRING_TOKEN(STR_GEN_OVERWRITE), gShellLevel2HiiHandle, (VOID **)&Response);
  // Response stays null when the question yields no answer, and Given is then still AnswerNone.
  // Otherwise the answer sits in pool memory that is freed here.
  if (Response != nullptr) {
    Given = *Response;
    ReleasePool(Response);
  }
  if (Given == AnswerAll || Given == AnswerCancel) {
    *Remembered = Given;
  }
  return Given;
}

INTN CompareNoCaseN(CONST CHAR16 *A, CONST CHAR16 *B, UINTN Count) {
  const auto Fold = [](CHAR16 Char) -> CHAR16 { return Char >= u'a' && Char <= u'z' ? Char - (u'a' - u'A') : Char; };
  for (UINTN Index = 0; Index < Count; Index++) {
    const CHAR16 Left = Fold(A[Index]), Right = Fold(B[Index]);
    if (Left != Right) {
      // Comparing "fs0" with "FS1" over 3 characters folds both to FS and returns '0' - '1' = -1;
      // with Count 2 the result is 0.
      return (INTN)Left - (INTN)Right;
    }
    if (Left == 0) {
      return 0;  // both texts end here
    }
  }
  return 0;
}

CHAR16 *CopyText(CONST CHAR16 *Text) { return (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text); }

CHAR16 *CurrentRoot(CONST CHAR16 *CurrentDirectory) {
  if (CurrentDirectory == nullptr) {
    return nullptr;
  }
  CHAR16 *Root = ConcatFormat(nullptr, u"%s\\", CurrentDirectory);
  if (Root != nullptr) {
    // Root is shortened in place, one item per call, until nothing is left to cut:
    // "FS0:\efi\boot\" ends as "FS0:\".
    while (TrimLastPathItem(Root)) {
    }
  }
  return Root;
}

EFI_FILE_SYSTEM_INFO *ReadVolumeInfo(SHELL_FILE_HANDLE Handle, UINTN *Size) {
  auto *File = (EFI_FILE_PROTOCOL *)Handle;
  auto *Type = const_cast<EFI_GUID *>(&gEfiFileSystemInfoGuid);
  *Size = 0;
  // Without a buffer the call must answer EFI_BUFFER_TOO_SMALL, which leaves the needed bytes in
  // *Size. The record ends in the volume label, so its length is not fixed.
  if (File == nullptr || File->GetInfo(File, Type, Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  PoolPointer<EFI_FILE_SYSTEM_INFO> Info((EFI_FILE_SYSTEM_INFO *)AllocateClearedPool(*Size));
  if (!Info || EFI_ERROR(File->GetInfo(File, Type, Size, Info.Get()))) {
    return nullptr;
  }
  return Info.Release();
}

UINTN WildcardList::Count() const {
  UINTN Total = 0;
  for (auto *Node : Entries(Head_)) {
    (void)Node;
    Total++;
  }
  return Total;
}
