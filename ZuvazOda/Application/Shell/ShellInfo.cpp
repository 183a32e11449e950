// The Shell's one global state record and the buffers its protocol members
// hand out for the length of a command.
#include "ShellInfo.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

SHELL_INFO ShellInfoObject;
SHELL_NESTING ShellNestingAround;


VOID ShellEnsureListHead(LIST_LINK *Head) {
  if (Head->ForwardLink == nullptr || Head->BackLink == nullptr) {
    InitListHead(Head);
  }
}

VOID *ShellRememberBuffer(VOID *Buffer) {
  if (Buffer == nullptr) {
    return nullptr;
  }
  SHELL_BUFFER_NODE *Node = (SHELL_BUFFER_NODE *)AllocateClearedPool(sizeof(SHELL_BUFFER_NODE));
  if (Node == nullptr) {
    return nullptr;
  }
  Node->Buffer = Buffer;
  ShellEnsureListHead(&ShellInfoObject.BufferToFreeList);
  InsertListTail(&ShellInfoObject.BufferToFreeList, &Node->Link);
  return Buffer;
}

VOID ShellEndCommandBuffers(const LIST_LINK *SavedHead) {
  ShellEnsureListHead(&ShellInfoObject.BufferToFreeList);
  ReleaseBufferList(&ShellInfoObject.BufferToFreeList);
  if (SavedHead != nullptr) {
    ShellInfoObject.BufferToFreeList = *SavedHead;
  }
}

// The collation protocol is the command library's, located once: every
// command line compares its first word with each registered command.
BOOLEAN ShellNamesEqualNoCase(const CHAR16 *A, const CHAR16 *B) {
  if (A == nullptr || B == nullptr || gBS == nullptr || EFI_ERROR(ShellCommandLibEnsureCollation())) {
    return FALSE;
  }
  return mCollation->StriColl(mCollation, const_cast<CHAR16 *>(A), const_cast<CHAR16 *>(B)) == 0;
}
