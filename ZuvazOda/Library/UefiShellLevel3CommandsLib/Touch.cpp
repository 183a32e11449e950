// touch: sets the modification and access times of files (and with -r of
// everything below a directory) to now.
#include "UefiShellLevel3CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

constexpr SHELL_OPTION_ROW kTouchOptions[] = {{u"-r", OptFlag}, {nullptr, OptEnd}};

bool IsDotEntry(CONST CHAR16 *Name) {
  return Name != nullptr && (StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0);
}

// The name to open an entry of the directory Name by: the entry's full
// name, which a directory listing gives without a map, behind the map of
// Name, so that it opens whatever the current directory is. NULL when
// memory runs out.
CHAR16 *EntryName(CONST CHAR16 *Name, CONST CHAR16 *FullName) {
  CONST CHAR16 *Colon = StrStr(Name, u":");
  UINTN MapLength = (StrStr(FullName, u":") == nullptr && Colon != nullptr) ? (UINTN)(Colon - Name) + 1 : 0;
  UINTN Size = (MapLength + StrLen(FullName) + 1) * sizeof(CHAR16);
  auto *Out = static_cast<CHAR16 *>(AllocateClearedPool(Size));
  if (Out != nullptr) {
    CopyBytes(Out, Name, MapLength * sizeof(CHAR16));
    StrCopyS(Out + MapLength, Size / sizeof(CHAR16) - MapLength, FullName);
  }
  return Out;
}

}  // namespace

// Touches the open file Name (and, with Recurse, what lies below it).
EFI_STATUS TouchOneEntry(CONST CHAR16 *Name, SHELL_FILE_HANDLE Handle, BOOLEAN Recurse) {
  PoolPointer<EFI_FILE_INFO> Info(mShellProtocol->GetFileInfo(Handle));
  if (!Info) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"touch", Name);
    return EFI_ACCESS_DENIED;
  }
  if ((Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"touch", Name);
    return EFI_ACCESS_DENIED;
  }
  EFI_STATUS Status = gRT->GetTime(&Info.Get()->ModificationTime, nullptr);
  if (EFI_ERROR(Status)) {
    // Without a clock the entry keeps its times; the walk goes on.
    LEVEL3_PRINT(STRING_TOKEN(STR_TOUCH_NO_TIME), u"touch", Status);
  } else {
    Info.Get()->LastAccessTime = Info.Get()->ModificationTime;
    Status = mShellProtocol->SetFileInfo(Handle, Info.Get());
    if (EFI_ERROR(Status)) {
      LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"touch", Name);
      return Status;
    }
  }
  Status = EFI_SUCCESS;
  if (Recurse && IsFileHandleDirectory(Handle) == EFI_SUCCESS) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    Status = mShellProtocol->FindFilesInDir(Handle, &List);
    if (EFI_ERROR(Status) || List == nullptr) {
      // A directory without entries has nothing below it to touch.
      return Status == EFI_NOT_FOUND || !EFI_ERROR(Status) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListEnd(&List->Link, Node) && !EFI_ERROR(Status);
         Node = GetNodeAfter(&List->Link, Node)) {
      auto *Entry = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Node);
      if (IsDotEntry(Entry->FileName)) {
        continue;
      }
      PoolPointer<CHAR16> ChildName(EntryName(Name, Entry->FullName));
      SHELL_FILE_HANDLE Child = nullptr;
      if (!ChildName ||
          EFI_ERROR(mShellProtocol->OpenFileByName(ChildName.Get(), &Child, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE))) {
        LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"touch", Entry->FullName);
        Status = EFI_ACCESS_DENIED;
        break;
      }
      Status = TouchOneEntry(ChildName.Get(), Child, TRUE);
      mShellProtocol->CloseFile(Child);
      Entry->Handle = nullptr;
    }
    if (EFI_ERROR(mShellProtocol->FreeFileList(&List))) {
      Status = EFI_INVALID_PARAMETER;
    }
  }
  return Status;
}

SHELL_STATUS EFIAPI TouchCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level3Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kTouchOptions, u"touch", TRUE, FALSE, &Done);
  if (Done) {
    return Result;
  }
  if (mShellProtocol == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  if (Options.Count() < 2) {
    LEVEL3_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"touch");
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Recurse = Options.Has(u"-r");
  Result = SHELL_SUCCESS;
  for (UINTN Index = 1; Index < Options.Count(); Index++) {
    CONST CHAR16 *Argument = Options.Positional(Index);
    EFI_SHELL_FILE_INFO *List = nullptr;
    EFI_STATUS Status = ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, &List);
    if (Result == SHELL_SUCCESS) {
      // A pattern may match nothing; a name that opens nothing is an error,
      // and the arguments after it are left alone.
      if (EFI_ERROR(Status) && (Status != EFI_NOT_FOUND || !Level3HasWildcard(Argument))) {
        LEVEL3_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"touch", Argument);
        Result = SHELL_NOT_FOUND;
      } else if (List == nullptr || IsListEmpty(&List->Link)) {
        LEVEL3_PRINT(STRING_TOKEN(STR_FILE_NOT_FOUND), u"touch", Argument);
      } else {
        for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListEnd(&List->Link, Node) && !ShellBreakRequested();
             Node = GetNodeAfter(&List->Link, Node)) {
          auto *File = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Node);
          if (EFI_ERROR(File->Status) || File->Handle == nullptr) {
            LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"touch", File->FileName);
            Result = SHELL_NOT_FOUND;
            continue;
          }
          Status = TouchOneEntry(File->FullName, File->Handle, Recurse);
          if (EFI_ERROR(Status) && Status != EFI_ACCESS_DENIED) {
            LEVEL3_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"touch", File->FileName);
            Result = SHELL_NOT_FOUND;
          }
        }
      }
    }
    if (List != nullptr) {
      ShellCloseWildcardList(&List);
    }
  }
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  return Result;
}
