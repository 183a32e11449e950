// The Shell's one global state record and the buffers its protocol members
// hand out for the length of a command.
#include "ShellInfo.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

SHELL_INFO ShellInfoObject;

namespace {

// The collation protocol, looked up each time (it is cheap, and nothing
// stale is kept when the protocol goes away), or NULL.
EFI_UNICODE_COLLATION_PROTOCOL *Collation() {
  VOID *Interface = nullptr;
  if (gBS == nullptr || EFI_ERROR (gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiUnicodeCollation2ProtocolGuid), nullptr, &Interface))) {
    return nullptr;
  }
  return (EFI_UNICODE_COLLATION_PROTOCOL *)Interface;
}

}  // namespace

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

BOOLEAN ShellNamesEqualNoCase(const CHAR16 *A, const CHAR16 *B) {
  EFI_UNICODE_COLLATION_PROTOCOL *Protocol = Collation();
  if (A == nullptr || B == nullptr || Protocol == nullptr) {
    return FALSE;
  }
  return Protocol->StriColl(Protocol, const_cast<CHAR16 *>(A), const_cast<CHAR16 *>(B)) == 0;
}
