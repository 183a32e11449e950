// The Shell's EFI_SHELL_PROTOCOL instance: the record, its installation over
// older instances, the Ctrl-C and Ctrl-S key notifications, the environment
// and alias members and the members that report or switch a state.
#include "ShellProtocol.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "Shell.h"
#include "ShellEnvVar.h"
#include "ShellInfo.h"

// Publishes the Shell's protocol instance and implements part of its members. ShellInstallProtocol
// creates the break event, puts this record in place of older instances and keeps those in
// ShellInfoObject.OldShellList, from which ShellRestoreOldShells puts them back. The key
// notifications signal that event or set HaltOutput, so the break keys can be registered only once
// the event exists. Environment and alias getters hand their pool text to a per-command list, so
// callers must not free it. The initializer is positional: entries must keep the order of the
// structure's fields, and the nullptr holds the place of ExecutionBreak.
EFI_SHELL_PROTOCOL mShellProtocolInstance = {
    EfiShellExecute,
    EfiShellGetEnv,
    EfiShellSetEnv,
    EfiShellGetAlias,
    EfiShellSetAlias,
    EfiShellGetHelpText,
    EfiShellGetDevicePathFromMap,
    EfiShellGetMapFromDevicePath,
    EfiShellGetDevicePathFromFilePath,
    EfiShellGetFilePathFromDevicePath,
    EfiShellSetMap,
    EfiShellGetCurDir,
    EfiShellSetCurDir,
    EfiShellOpenFileList,
    EfiShellFreeFileList,
    EfiShellRemoveDupInFileList,
    EfiShellBatchIsActive,
    EfiShellIsRootShell,
    EfiShellEnablePageBreak,
    EfiShellDisablePageBreak,
    EfiShellGetPageBreak,
    EfiShellGetDeviceName,
    GetFileInfo,
    SetFileInfo,
    EfiShellOpenFileByName,
    EfiShellCloseFile,
    EfiShellCreateFile,
    ReadFile,
    WriteFile,
    DeleteFile,
    EfiShellDeleteFileByName,
    GetFilePosition,
    SetFilePosition,
    FlushFile,
    EfiShellFindFiles,
    EfiShellFindFilesInDir,
    GetFileSize,
    EfiShellOpenRoot,
    EfiShellOpenRootByHandle,
    nullptr,
    EFI_SHELL_MAJOR_VERSION,
    EFI_SHELL_MINOR_VERSION,
    EfiShellRegisterGuidName,
    EfiShellGetGuidName,
    EfiShellGetGuidFromName,
    EfiShellGetEnvEx,
};

namespace {

// One key notification: the character and shift state it waits for.
struct SHELL_KEY_ROW {
  // Either the letter or its control character, which is the letter's low five bits: u'c' is 0x63
  // and gives 0x03, u's' is 0x73 and gives 0x13.
  CHAR16 UnicodeChar;
  UINT32 ShiftState;
};

constexpr UINT32 kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightControl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;

// Rows 0-3 are Ctrl-C, rows 4-7 Ctrl-S, in the order they are registered.
constexpr SHELL_KEY_ROW kShellKeys[kShellKeyNotifyCount] = {
    {u'c', kLeftControl}, {u'c', kRightControl}, {0x03, kLeftControl}, {0x03, kRightControl},
    {u's', kLeftControl}, {u's', kRightControl}, {0x13, kLeftControl}, {0x13, kRightControl},
};

// The names SetEnv refuses, "nonesting" only outside a "-nonest" Shell.
constexpr const CHAR16 *kRefusedNames[] = {u"cwd",          u"Lasterror",        u"profiles",
                                           u"uefishellsupport", u"uefishellversion", u"uefiversion"};

// Whole states are compared, not single bits, so Control together with Shift, or both Control keys
// at once, gives FALSE.
BOOLEAN IsControl(UINT32 ShiftState) { return ShiftState == kLeftControl || ShiftState == kRightControl; }

// The console's extended input protocol, or NULL.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ConsoleInputEx() {
  VOID *Interface = nullptr;
  // An open with GET_PROTOCOL needs no matching CloseProtocol, so callers can fetch the interface
  // anew each time and simply drop it.
  if (gST == nullptr || gST->ConsoleInHandle == nullptr ||
      EFI_ERROR (gBS->OpenProtocol(gST->ConsoleInHandle, const_cast<EFI_GUID *>(&gEfiSimpleTextInputExProtocolGuid),
                                   &Interface, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *)Interface;
}

// Registers rows First to First + 3 of the key table, each only after the
// one before succeeded.
EFI_STATUS RegisterKeyRows(UINTN First) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = ConsoleInputEx();
  if (Input == nullptr) {
    return EFI_NOT_FOUND;
  }
  // First must be 0 or 4: the loop takes four rows, and a larger start would run past the eight of
  // the table.
  for (UINTN Row = First; Row < First + 4; Row++) {
    // Cleared so that the fields not set below, such as the scan code and the toggle state, are
    // zero and not stray stack values in the registered key.
    EFI_KEY_DATA KeyData = {};
    KeyData.Key.UnicodeChar = kShellKeys[Row].UnicodeChar;
    KeyData.KeyState.KeyShiftState = kShellKeys[Row].ShiftState;
    VOID *Handle = nullptr;
    EFI_STATUS Status = Input->RegisterKeyNotify(Input, &KeyData, ShellKeyNotify, &Handle);
    if (EFI_ERROR (Status)) {
      // Earlier rows stay registered: when row 2 is refused, rows 0 and 1 keep their handles until
      // ShellUnregisterKeys runs.
      return Status;
    }
    ShellInfoObject.KeyNotifyHandles[Row] = Handle;
  }
  return EFI_SUCCESS;
}

// ASCII letters equal ignoring case, for when the collation protocol is
// missing (the refused names must stay refused).
BOOLEAN AsciiEqualNoCase(const CHAR16 *A, const CHAR16 *B) {
  // Only A to Z are folded, which is enough because the refused names are plain ASCII; other
  // characters must match exactly.
  auto Fold = [](CHAR16 Char) { return (Char >= u'A' && Char <= u'Z') ? (CHAR16)(Char - u'A' + u'a') : Char; };
  for (; *A != 0 && *B != 0; A++, B++) {
    if (Fold(*A) != Fold(*B)) {
      return FALSE;
    }
  }
  // The loop also ends when just one string does, so this tells a prefix from a match: u"cwd"
  // against u"cwdx" compares 0 with u'x' and gives FALSE.
  return *A == *B;
}

BOOLEAN NamesEqual(const CHAR16 *A, const CHAR16 *B) {
  if (!EFI_ERROR(ShellCommandLibEnsureCollation())) {
    return ShellNamesEqualNoCase(A, B);
  }
  return AsciiEqualNoCase(A, B);
}

// Hands Buffer to the Shell's per-command list; NULL (and Buffer freed)
// when it cannot be recorded.
const CHAR16 *Remembered(CHAR16 *Buffer) {
  // NULL passes through, so callers can hand over the result of an allocation or a lookup without
  // testing it first.
  if (Buffer == nullptr) {
    return nullptr;
  }
  if (ShellRememberBuffer(Buffer) == nullptr) {
    ReleasePool(Buffer);
    return nullptr;
  }
  return Buffer;
}

// The names of all alias variables, each followed by ";"; NULL when there
// is none or the walk fails.
CHAR16 *AliasNames() {
  UINTN NameBufferSize = 128;
  // Cleared because GetNextVariableName starts its walk from an empty name. The size is in bytes,
  // so 128 holds 64 characters.
  PoolPointer<CHAR16> Name((CHAR16 *)AllocateClearedPool(NameBufferSize));
  if (!Name) {
    return nullptr;
  }
  CHAR16 *List = nullptr;
  UINTN ListSize = 0;
  while (TRUE) {
    EFI_GUID Guid;
    // Set again on each round because the call overwrites it with the size of the name, which
    // would make the buffer look smaller than it is.
    UINTN NameSize = NameBufferSize;
    EFI_STATUS Status = gRT->GetNextVariableName(&NameSize, Name.Get(), &Guid);
    if (Status == EFI_NOT_FOUND) {
      return List;
    }
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // Takes the larger of double the size and the size asked for: 128 becomes 256, or 300 if the
      // call wanted 300.
      UINTN NewSize = MAX(NameBufferSize * 2, NameSize);
      CHAR16 *Grown = (CHAR16 *)ResizePool(NameBufferSize, NewSize, Name.Get());
      if (Grown == nullptr) {
        break;
      }
      // ResizePool has already disposed of the old buffer, so its pointer is dropped here without
      // a second free.
      Name.Release();
      Name.Reset(Grown);
      NameBufferSize = NewSize;
      continue;
    }
    if (EFI_ERROR (Status)) {
      break;
    }
    if (!CompareGuid(&Guid, &ShellAliasVendorGuid)) {
      continue;
    }
    if (GrowAndAppendStr(&List, &ListSize, Name.Get(), 0) == nullptr ||
        GrowAndAppendStr(&List, &ListSize, u";", 0) == nullptr) {
      return nullptr;
    }
  }
  // Only the failure exits of the loop come here. A partial list is dropped so that it is not
  // taken for the whole one.
  if (List != nullptr) {
    ReleasePool(List);
  }
  return nullptr;
}

}  // namespace

//
// Installation.
//
EFI_STATUS ShellInstallProtocol() {
  InitListHead(&ShellInfoObject.OldShellList);
  // Created before anything is published, so whoever finds the instance also finds its event.
  EFI_STATUS Status = gBS->CreateEvent(0, 0, nullptr, nullptr, &mShellProtocolInstance.ExecutionBreak);
  if (EFI_ERROR (Status)) {
    mShellProtocolInstance.ExecutionBreak = nullptr;
    return Status;
  }
  EFI_GUID *Guid = const_cast<EFI_GUID *>(&gEfiShellProtocolGuid);
  UINTN BufferSize = 0;
  // A sizing call with no buffer: EFI_BUFFER_TOO_SMALL means that an instance exists,
  // EFI_NOT_FOUND that there is none. Any other error goes to the failure exit below.
  Status = gBS->LocateHandle(ByProtocol, Guid, nullptr, &BufferSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPointer<EFI_HANDLE> Handles((EFI_HANDLE *)AllocateClearedPool(BufferSize));
    if (!Handles) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Status = gBS->LocateHandle(ByProtocol, Guid, nullptr, &BufferSize, Handles.Get());
    }
    if (!EFI_ERROR (Status)) {
      // Published when at least one older instance was replaced; otherwise
      // the last refusal is the result.
      BOOLEAN Replaced = FALSE;
      for (UINTN Index = 0; Index < BufferSize / sizeof(EFI_HANDLE); Index++) {
        VOID *Older = nullptr;
        Status = gBS->OpenProtocol(Handles.Get()[Index], Guid, &Older, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL);
        if (EFI_ERROR (Status)) {
          continue;
        }
        // Allocated before the handle is touched, so that a replaced interface can always be
        // recorded and put back.
        SHELL_OLD_INSTANCE *Record = (SHELL_OLD_INSTANCE *)AllocateClearedPool(sizeof(SHELL_OLD_INSTANCE));
        if (Record == nullptr) {
          // Puts back what earlier rounds replaced, so that no handle keeps this record after a
          // failed installation.
          ShellRestoreOldShells(&mShellProtocolInstance);
          Replaced = FALSE;
          Status = EFI_OUT_OF_RESOURCES;
          break;
        }
        Record->Handle = Handles.Get()[Index];
        Record->Interface = (EFI_SHELL_PROTOCOL *)Older;
        Status = gBS->ReinstallProtocolInterface(Record->Handle, Guid, Older, &mShellProtocolInstance);
        if (EFI_ERROR (Status)) {
          ReleasePool(Record);
          continue;
        }
        InsertListTail(&ShellInfoObject.OldShellList, &Record->Link);
        Replaced = TRUE;
      }
      // Status holds only the last handle's result, so Replaced decides: with the first handle
      // replaced and the second refused, the installation still succeeds.
      if (Replaced) {
        Status = EFI_SUCCESS;
      } else if (!EFI_ERROR (Status)) {
        // Reached only when the second lookup succeeded but listed no handle, since each round
        // ends in an error or sets Replaced.
        Status = EFI_NOT_FOUND;
      }
    }
  } else if (Status == EFI_NOT_FOUND) {
    // A local copy, because InstallProtocolInterface takes the handle by address and may write to
    // it.
    EFI_HANDLE Handle = gImageHandle;
    Status = gBS->InstallProtocolInterface(&Handle, Guid, EFI_NATIVE_INTERFACE, &mShellProtocolInstance);
  }
  if (EFI_ERROR (Status)) {
    // Nothing is published: the event would have no owner.
    gBS->CloseEvent(mShellProtocolInstance.ExecutionBreak);
    mShellProtocolInstance.ExecutionBreak = nullptr;
    return Status;
  }
  // Set last, since ShellKeyNotify reaches the event through this pointer and answers
  // EFI_UNSUPPORTED while it is NULL.
  ShellInfoObject.NewEfiShellProtocol = &mShellProtocolInstance;
  return EFI_SUCCESS;
}

EFI_STATUS ShellRestoreOldShells(EFI_SHELL_PROTOCOL *NewShell) {
  EFI_GUID *Guid = const_cast<EFI_GUID *>(&gEfiShellProtocolGuid);
  ShellEnsureListHead(&ShellInfoObject.OldShellList);
  // An empty list means that installation found no older instance and used the image handle.
  if (IsListEmpty(&ShellInfoObject.OldShellList)) {
    gBS->UninstallProtocolInterface(gImageHandle, Guid, NewShell);
    return EFI_SUCCESS;
  }
  while (!IsListEmpty(&ShellInfoObject.OldShellList)) {
    SHELL_OLD_INSTANCE *Record = BASE_CR(GetFirstNode(&ShellInfoObject.OldShellList), SHELL_OLD_INSTANCE, Link);
    RemoveListEntry(&Record->Link);
    // The status is ignored, so a handle that refuses does not keep the remaining ones from being
    // restored.
    gBS->ReinstallProtocolInterface(Record->Handle, Guid, NewShell, Record->Interface);
    ReleasePool(Record);
  }
  return EFI_SUCCESS;
}

//
// Key notifications.
//
EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 Char = KeyData->Key.UnicodeChar;
  UINT32 ShiftState = KeyData->KeyState.KeyShiftState;
  // The control character counts in any shift state, the letter only with one Control key, so a
  // plain u'c' passes without effect.
  if ((Char == u'c' && IsControl(ShiftState)) || Char == 0x03) {
    EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
    if (Shell == nullptr || Shell->ExecutionBreak == nullptr) {
      return EFI_UNSUPPORTED;
    }
    return gBS->SignalEvent(Shell->ExecutionBreak);
  }
  if ((Char == u's' && IsControl(ShiftState)) || Char == 0x13) {
    ShellInfoObject.HaltOutput = TRUE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ShellRegisterBreakKeys() {
  if (mShellProtocolInstance.ExecutionBreak == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return RegisterKeyRows(0);
}

// Needs no ExecutionBreak, unlike the break keys, because Ctrl-S only sets a flag.
EFI_STATUS ShellRegisterHaltKeys() { return RegisterKeyRows(4); }

VOID ShellUnregisterKeys() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Input = ConsoleInputEx();
  for (UINTN Row = 0; Row < kShellKeyNotifyCount; Row++) {
    if (ShellInfoObject.KeyNotifyHandles[Row] != nullptr && Input != nullptr) {
      Input->UnregisterKeyNotify(Input, ShellInfoObject.KeyNotifyHandles[Row]);
    }
    // Cleared even when the console's protocol is gone, so a second call has nothing left to
    // unregister.
    ShellInfoObject.KeyNotifyHandles[Row] = nullptr;
  }
}

//
// Environment.
//
BOOLEAN ShellEnvNameIsRefused(const CHAR16 *Name) {
  for (const CHAR16 *Refused : kRefusedNames) {
    if (NamesEqual(Name, Refused)) {
      return TRUE;
    }
  }
  return (ShellInfoObject.ShellInitSettings.OptionBits & ShellOptionNoNest) == 0 && NamesEqual(Name, u"nonesting");
}

CONST CHAR16 *EFIAPI EfiShellGetEnv(CONST CHAR16 *Name) { return EfiShellGetEnvEx(Name, nullptr); }

CONST CHAR16 *EFIAPI EfiShellGetEnvEx(CONST CHAR16 *Name, UINT32 *Attributes) {
  LIST_LINK *List = ShellEnvList();
  if (Name == nullptr) {
    // Each walk checks the list once and then follows its links.
    UINTN Size = 2 * sizeof(CHAR16);
    // StrSize counts each terminator, and two more characters close the list: u"path" and u"x"
    // take 10 + 4 + 4 = 18 bytes. With no variables the result is just terminators.
    for (LIST_LINK *Node = GetFirstNode(List); Node != List; Node = Node->ForwardLink) {
      Size += StrSize(BASE_CR(Node, ENV_VAR_ENTRY, Link)->Key);
    }
    CHAR16 *Names = (CHAR16 *)AllocateClearedPool(Size);
    if (Names == nullptr) {
      return nullptr;
    }
    CHAR16 *Walker = Names;
    for (LIST_LINK *Node = GetFirstNode(List); Node != List; Node = Node->ForwardLink) {
      const CHAR16 *Key = BASE_CR(Node, ENV_VAR_ENTRY, Link)->Key;
      UINTN KeySize = StrSize(Key);
      CopyBytes(Walker, Key, KeySize);
      // KeySize includes the terminator, so the next name starts right after it; the cleared pool
      // supplies the closing zeros.
      Walker += KeySize / sizeof(CHAR16);
    }
    return Remembered(Names);
  }
  ENV_VAR_ENTRY *Entry = ShellFindEnvEntry(List, Name);
  if (Entry != nullptr) {
    // A copy, because a later lookup can free and rebuild the list while the caller still holds
    // the text.
    CHAR16 *Value = (CHAR16 *)AllocatePoolCopy(StrSize(Entry->Value), Entry->Value);
    if (Value != nullptr && Attributes != nullptr) {
      *Attributes = Entry->Attributes;
    }
    return Remembered(Value);
  }
  CHAR16 *Value = ShellReadVariableText(Name, &ShellEnvVendorGuid, Attributes, nullptr, nullptr);
  if (Value == nullptr) {
    return nullptr;
  }
  // The store knew what the copy did not: the copy is stale.
  ShellFreeEnvList(List);
  // Entries found earlier are invalid from here on; Value is a buffer of its own and survives the
  // rebuild.
  ShellBuildEnvList(List);
  return Remembered(Value);
}

EFI_STATUS EFIAPI EfiShellSetEnv(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == nullptr || Name[0] == 0 || ShellEnvNameIsRefused(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return ShellEnvStore(Name, Value, Volatile);
}

//
// Aliases.
//
CONST CHAR16 *EFIAPI EfiShellGetAlias(CONST CHAR16 *Alias, BOOLEAN *Volatile) {
  if (Alias == nullptr) {
    return Remembered(AliasNames());
  }
  PoolPointer<CHAR16> Name((CHAR16 *)AllocatePoolCopy(StrSize(Alias), Alias));
  if (!Name) {
    return nullptr;
  }
  // Done on a copy, as Alias belongs to the caller. u"LS" and u"ls" thus look up the same
  // variable.
  ShellLowerCaseInPlace(Name.Get());
  UINT32 Attributes = 0;
  CHAR16 *Command = ShellReadVariableText(Name.Get(), &ShellAliasVendorGuid, &Attributes, nullptr, nullptr);
  if (Command != nullptr && Volatile != nullptr) {
    *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  }
  return Remembered(Command);
}

EFI_STATUS EFIAPI EfiShellSetAlias(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  const CHAR16 *Name = Alias != nullptr ? Alias : Command;
  // Tested before Replace is considered, so a name in this table is refused even when the caller
  // allows replacement.
  if (Name != nullptr && ShellCommandOnAliasTable(Name)) {
    return EFI_ACCESS_DENIED;
  }
  if (Command == nullptr || Command[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The text found is not freed here: EfiShellGetAlias has already given it to the per-command
  // list.
  if (!Replace && EfiShellGetAlias(Name, nullptr) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  return ShellWriteAliasVariable(Command, Alias, Volatile);
}

//
// States.
//
BOOLEAN EFIAPI EfiShellBatchIsActive() { return ShellCommandCurrentScript() != nullptr; }

BOOLEAN EFIAPI EfiShellIsRootShell() { return ShellInfoObject.RootShellInstance; }

// A plain flag, not a count: one disable undoes any number of enables.
VOID EFIAPI EfiShellEnablePageBreak() { ShellInfoObject.PageBreakEnabled = TRUE; }

VOID EFIAPI EfiShellDisablePageBreak() { ShellInfoObject.PageBreakEnabled = FALSE; }

BOOLEAN EFIAPI EfiShellGetPageBreak() { return ShellInfoObject.PageBreakEnabled; }
