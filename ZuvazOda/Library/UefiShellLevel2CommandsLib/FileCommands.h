// What the level-2 file commands share: the copy of one item (cp, and mv
// across file systems), the removal of a tree (rm, and mv after such a
// copy), and small helpers for file lists and paths.
#pragma once

#include "UefiShellLevel2CommandsLib.h"

#include <Guid/FileSystemInfo.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

// TRUE for the names "." and "..", which the file commands skip.
BOOLEAN IsDotName(CONST CHAR16 *Name);

// TRUE when the list entry is a directory.
BOOLEAN IsDirectoryNode(CONST EFI_SHELL_FILE_INFO *Node);

// The answer to the overwrite question for one existing target: *Remembered
// when it holds All or Cancel, else what the user answers (AnswerNone when
// the question ended without one); All and Cancel are kept in *Remembered.
SHELL_PROMPT_ANSWER AskOverwrite(SHELL_PROMPT_ANSWER *Remembered);

// 0 when the first Count characters of A and B are equal with a-z folded to
// A-Z (and nothing else folded); a terminator in one text compares unequal
// with a character of the other.
INTN CompareNoCaseN(CONST CHAR16 *A, CONST CHAR16 *B, UINTN Count);

// Copies the file or directory Source to Target: the overwrite question
// (unless Quiet; an answer of All or Cancel is kept in *Answer, which holds
// AnswerNone until then), directories with everything below them, files in
// chunks once the target volume was found to have room. Command ("cp" or
// "mv") heads the messages.
SHELL_STATUS CopyOneItem(CONST CHAR16 *Source, CONST CHAR16 *Target, BOOLEAN Quiet, SHELL_PROMPT_ANSWER *Answer,
                         CONST CHAR16 *Command);

// Deletes the list entry Node, and below a directory everything in it;
// unless Quiet, asks before a non-empty directory and reports each item.
SHELL_STATUS DeleteTree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet);

// A new pool copy of Text; NULL when out of memory.
CHAR16 *CopyText(CONST CHAR16 *Text);

// The root of the current directory's file system ("FS0:\"), in new pool;
// NULL without a current directory or memory.
CHAR16 *CurrentRoot(CONST CHAR16 *CurrentDirectory);

// The information record of the volume that the open file Handle lies on,
// in new pool (*Size its bytes); NULL when it cannot be read.
EFI_FILE_SYSTEM_INFO *ReadVolumeInfo(SHELL_FILE_HANDLE Handle, UINTN *Size);

// Closes a wildcard list when it goes out of scope.
class WildcardList {
 public:
  WildcardList() = default;
  WildcardList(const WildcardList &) = delete;
  WildcardList &operator=(const WildcardList &) = delete;
  ~WildcardList() { Close(); }
  EFI_SHELL_FILE_INFO **Out() { return &Head_; }
  EFI_SHELL_FILE_INFO *Get() const { return Head_; }
  BOOLEAN Empty() const { return Head_ == nullptr || IsListEmpty(&Head_->Link); }
  UINTN Count() const;
  EFI_STATUS Close() { return Head_ != nullptr ? ShellCloseWildcardList(&Head_) : EFI_SUCCESS; }

 private:
  EFI_SHELL_FILE_INFO *Head_ = nullptr;
};

// The entries of a file list in order: for (auto *Node : Entries(List)).
class Entries {
 public:
  explicit Entries(EFI_SHELL_FILE_INFO *List) : Head_(List != nullptr ? &List->Link : nullptr) {}
  struct Iterator {
    LIST_LINK *Head;
    LIST_LINK *Node;
    EFI_SHELL_FILE_INFO *operator*() const { return reinterpret_cast<EFI_SHELL_FILE_INFO *>(Node); }
    Iterator &operator++() {
      Node = GetNodeAfter(Head, Node);
      return *this;
    }
    bool operator!=(const Iterator &Other) const { return Node != Other.Node; }
  };
  Iterator begin() const { return {Head_, Head_ != nullptr ? GetFirstNode(Head_) : nullptr}; }
  Iterator end() const { return {Head_, Head_}; }

 private:
  LIST_LINK *Head_;
};
