// bcfg's registration and its command line: the string package, the one
// registration under the caller's profile, the parsing of the request, and
// the helpers the actions share.
#include "Bcfg.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

// Doubles as the mark that bcfg is registered: BcfgCommandSetup does nothing while it is set, and
// the destructor clears it.
EFI_HII_HANDLE gShellBcfgHiiHandle = nullptr;

namespace {

// 5F5F605D-1583-4A2D-A6B2-EB12DAB4A2B6
constexpr EFI_GUID kBcfgHiiGuid = {0x5F5F605D, 0x1583, 0x4A2D, {0xA6, 0xB2, 0xEB, 0x12, 0xDA, 0xB4, 0xA2, 0xB6}};

// The row with a NULL name ends the table.
constexpr SHELL_OPTION_ROW kBcfgOptions[] = {{u"-v", OptFlag}, {u"-opt", OptRestOfLine}, {nullptr, OptEnd}};

EFIAPI CONST CHAR16 *BcfgManFileName() { return u"ShellCommands"; }

SHELL_STATUS EFIAPI BcfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// A case-insensitive comparison through the collation protocol.
BOOLEAN Is(CONST CHAR16 *Word, CONST CHAR16 *Keyword) {
  // mCollation must be set by now; BcfgCommand makes sure of it before its first comparison.
  return mCollation->StriColl(mCollation, const_cast<CHAR16 *>(Word), const_cast<CHAR16 *>(Keyword)) == 0;
}

// The option package, freed when it goes out of scope.
struct OptionPackage {
  // Stays NULL until the parser fills it, so a parse that yields no package leaves nothing to
  // free.
  SHELL_OPTION_PACKAGE *Package = nullptr;
  ~OptionPackage() {
    if (Package != nullptr) {
      ShellFreeOptionPackage(Package);
    }
  }
};

// Reads a hexadecimal number (an optional "0x" allowed) into its low 16
// bits; FALSE when Word is no such number.
BOOLEAN ReadHex16(CONST CHAR16 *Word, UINT16 *Value) {
  UINT64 Number = 0;
  // Both calls are told to take the word as hexadecimal, so "10" gives 16 even without "0x".
  if (!ShellTextIsNumber(Word, TRUE) || EFI_ERROR(ShellParseNumber(Word, &Number, TRUE, FALSE))) {
    return FALSE;
  }
  *Value = (UINT16)Number;
  return TRUE;
}

// The words of the command line after the list, read into Operation; the
// first error prints its message and gives SHELL_INVALID_PARAMETER.
SHELL_STATUS ParseActions(SHELL_OPTION_PACKAGE *Package, BcfgOperation &Operation) {
  // The list word is positional 1, so the actions start at 2. Each turn of the loop reads one
  // action with its operands and moves Index past them; BcfgCommand runs the Action that stands
  // when the loop ends. With -opt and no further words the loop does not run and Action stays
  // Option.
  const UINTN Count = ShellCountPositionals(Package);
  const BOOLEAN Verbose = ShellHasOption(Package, u"-v");
  UINTN Index = 2;
  while (Index < Count) {
    CONST CHAR16 *Word = ShellGetPositional(Package, Index);
    // The number of words the action still needs after its own.
    const auto NeedWords = [&](UINTN Needed) {
      // For "bcfg boot rm" Count is 3 and Index 2, so needing 1 word fails (2 + 1 >= 3); with a
      // position added Count is 4 and it passes.
      if (Index + Needed >= Count) {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_TOO_FEW), u"bcfg");
        return FALSE;
      }
      return TRUE;
    };
    // Reads one operand as a number. BelowCount is TRUE where the position must already exist in
    // the order list, so with an empty list each such position is refused. It is FALSE for handle
    // numbers and for the position of a new option, which BcfgAdd caps itself.
    const auto Position = [&](UINTN WordIndex, UINT16 *Value, BOOLEAN BelowCount) {
      CONST CHAR16 *Text = ShellGetPositional(Package, WordIndex);
      if (!ReadHex16(Text, Value)) {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", Text);
        return FALSE;
      }
      if (BelowCount && *Value >= Operation.OrderCount) {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_NUMBER_RANGE), u"bcfg", Operation.OrderCount);
        return FALSE;
      }
      return TRUE;
    };
    // Gives the operation its own copy of the text; FALSE means that the pool had no room.
    const auto Copy = [](CONST CHAR16 *Text, PoolPointer<CHAR16> &Into) {
      Into.Reset((CHAR16 *)AllocatePoolCopy(StrSize(Text), Text));
      return (BOOLEAN)(Into.Get() != nullptr);
    };

    if (Is(Word, u"dump")) {
      Operation.Action = BcfgAction::Dump;
      // "bcfg boot dump" is exactly 3 positional words, so dump cannot be joined with another
      // action. -v is an option and is not counted.
      if (Count > 3) {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_TOO_MANY), u"bcfg");
        return SHELL_INVALID_PARAMETER;
      }
      Index++;
      continue;
    }
    // Stands after the dump branch, so -v is refused for whatever other word comes here, before
    // that word itself is looked at.
    if (Verbose) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", u"-v (without dump)");
      return SHELL_INVALID_PARAMETER;
    }
    if (Is(Word, u"add") || Is(Word, u"addp") || Is(Word, u"addh")) {
      const BOOLEAN ByHandle = Is(Word, u"addh");
      Operation.Action = ByHandle ? BcfgAction::AddH : Is(Word, u"addp") ? BcfgAction::AddP : BcfgAction::Add;
      // NeedWords comes first: only when it passes do the operands exist for Position and Copy to
      // read.
      if (!NeedWords(3) || !Position(Index + 1, &Operation.Number1, FALSE)) {
        return SHELL_INVALID_PARAMETER;
      }
      // addh takes a handle number where add and addp take a file name; the description follows in
      // both cases.
      if (ByHandle) {
        if (!Position(Index + 2, &Operation.HandleIndex, FALSE)) {
          return SHELL_INVALID_PARAMETER;
        }
      } else if (!Copy(ShellGetPositional(Package, Index + 2), Operation.FileName)) {
        return SHELL_OUT_OF_RESOURCES;
      }
      if (!Copy(ShellGetPositional(Package, Index + 3), Operation.Description)) {
        return SHELL_OUT_OF_RESOURCES;
      }
      Index += 4;
    } else if (Is(Word, u"rm")) {
      Operation.Action = BcfgAction::Remove;
      if (!NeedWords(1) || !Position(Index + 1, &Operation.Number1, TRUE)) {
        return SHELL_INVALID_PARAMETER;
      }
      Index += 2;
    } else if (Is(Word, u"mv")) {
      Operation.Action = BcfgAction::Move;
      if (!NeedWords(2) || !Position(Index + 1, &Operation.Number1, TRUE) ||
          !Position(Index + 2, &Operation.Number2, TRUE)) {
        return SHELL_INVALID_PARAMETER;
      }
      // Both positions exist here, but a move onto itself is refused with the same range message.
      if (Operation.Number1 == Operation.Number2) {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_NUMBER_RANGE), u"bcfg", Operation.OrderCount);
        return SHELL_INVALID_PARAMETER;
      }
      Index += 3;
    } else if (Is(Word, u"mod") || Is(Word, u"modf") || Is(Word, u"modp") || Is(Word, u"modh")) {
      // The branch admits just these four words, so what is left after the first three tests is
      // modh.
      Operation.Action = Is(Word, u"mod")    ? BcfgAction::Mod
                         : Is(Word, u"modf") ? BcfgAction::ModF
                         : Is(Word, u"modp") ? BcfgAction::ModP
                                             : BcfgAction::ModH;
      if (!NeedWords(2) || !Position(Index + 1, &Operation.Number1, TRUE)) {
        return SHELL_INVALID_PARAMETER;
      }
      CONST CHAR16 *Value = ShellGetPositional(Package, Index + 2);
      if (Operation.Action == BcfgAction::ModH) {
        if (!Position(Index + 2, &Operation.HandleIndex, FALSE)) {
          return SHELL_INVALID_PARAMETER;
        }
      } else if (!Copy(Value, Operation.Action == BcfgAction::Mod ? Operation.Description : Operation.FileName)) {
        return SHELL_OUT_OF_RESOURCES;
      }
      Index += 3;
    } else {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", Word);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return SHELL_SUCCESS;
}

// Runs one bcfg command. The steps depend on each other: collation must be ready before words are
// compared, the list must be known before OrderName is asked for, and the order list must be read
// before ParseActions, which checks positions against OrderCount. The action then gets the
// finished operation.
SHELL_STATUS EFIAPI BcfgCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  // Declared before Operation, so the package is freed after it; Operation.OptionText is a pointer
  // obtained from the package.
  OptionPackage Options;
  CHAR16 *Problem = nullptr;
  Status = ShellParseCommandOptions(kBcfgOptions, &Options.Package, &Problem, TRUE, FALSE);
  // This status with a Problem text means that a word on the command line was not accepted. The
  // text is the caller's to free, here and on the other path below.
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_PROBLEM), u"bcfg", Problem);
    ReleasePool(Problem);
    return SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  if (EFI_ERROR(Status) || Options.Package == nullptr) {
    ASSERT(FALSE);
    return SHELL_SUCCESS;
  }
  SHELL_OPTION_PACKAGE *Package = Options.Package;

  BcfgOperation Operation;
  SHELL_STATUS Result = SHELL_SUCCESS;
  const BOOLEAN HasOpt = ShellHasOption(Package, u"-opt");
  if (HasOpt) {
    Operation.OptionText = ShellGetOptionValue(Package, u"-opt");
    // The message is printed at once, but the return waits until the word count and the list word
    // have been checked too.
    if (Operation.OptionText == nullptr) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_NO_VALUE), u"bcfg", u"-opt");
      Result = SHELL_INVALID_PARAMETER;
    }
    Operation.Action = BcfgAction::Option;
  }
  const UINTN Count = ShellCountPositionals(Package);
  // The words counted include the command's own name. With -opt the name and the list are enough;
  // otherwise an action must follow.
  if (Count < (HasOpt ? 2u : 3u)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_TOO_FEW), u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *ListWord = ShellGetPositional(Package, 1);
  if (Is(ListWord, u"driver")) {
    Operation.List = BcfgList::Driver;
  } else if (Is(ListWord, u"boot")) {
    Operation.List = BcfgList::Boot;
  } else {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_DRIVER_OR_BOOT), u"bcfg");
    return SHELL_INVALID_PARAMETER;
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }

  // The order list, with 8 zero bytes behind it.
  UINTN Size = 0;
  // Size 0 without a buffer only asks for the length. When the variable does not exist, Order
  // stays empty and OrderCount stays as it was, which is no error: add can then start a new list.
  Status = gRT->GetVariable(const_cast<CHAR16 *>(Operation.OrderName()),
                            const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Operation.Order.Reset((UINT16 *)AllocateClearedPool(Size + 8));
    if (!Operation.Order) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable(const_cast<CHAR16 *>(Operation.OrderName()),
                              const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Size,
                              Operation.Order.Get());
    // Whole entries only: 7 bytes count as 3. A failed second read counts as an empty list.
    Operation.OrderCount = EFI_ERROR(Status) ? 0 : Size / sizeof(UINT16);
  }

  Result = ParseActions(Package, Operation);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  switch (Operation.Action) {
    case BcfgAction::Dump:
      return BcfgDump(Operation, ShellHasOption(Package, u"-v"));
    case BcfgAction::Add:
    case BcfgAction::AddP:
    case BcfgAction::AddH:
      return BcfgAdd(Operation);
    case BcfgAction::Remove:
      return BcfgRemove(Operation);
    case BcfgAction::Move:
      return BcfgMove(Operation);
    case BcfgAction::Option:
      return BcfgOption(Operation);
    case BcfgAction::Mod:
    case BcfgAction::ModF:
    case BcfgAction::ModP:
    case BcfgAction::ModH:
      return BcfgModifyOption(Operation, Operation.OrderCount);
    // Without -opt at least one word follows the list, and ParseActions either sets an action for
    // it or fails, so a successful parse does not end here.
    case BcfgAction::None:
      break;
  }
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

// The first caller decides the profile: a later call finds the handle set and returns success
// without registering again. If the strings cannot be published the handle stays NULL, so a later
// call may try again.
EFIAPI EFI_STATUS BcfgCommandSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CONST CHAR16 *Profile) {
  if (gShellBcfgHiiHandle != nullptr) {
    return EFI_SUCCESS;
  }
  gShellBcfgHiiHandle = PublishHiiPackages(&kBcfgHiiGuid, ImageHandle, UefiShellBcfgCommandLibStrings, nullptr);
  if (gShellBcfgHiiHandle == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  // Comes after publishing because the command's entry keeps the package handle together with the
  // id of its help text.
  ShellCommandAddBuiltin(u"bcfg", BcfgCommand, BcfgManFileName, 0, Profile, FALSE, gShellBcfgHiiHandle,
                         STRING_TOKEN(STR_GET_HELP_BCFG));
  return EFI_SUCCESS;
}

// Registers bcfg under "Install1" when the debug-1 commands, whose
// constructor runs before this one, did not register it.
EFIAPI EFI_STATUS ShellBcfgCommandLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  BcfgCommandSetup(ImageHandle, SystemTable, u"Install1");
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellBcfgCommandLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  if (gShellBcfgHiiHandle != nullptr) {
    RemoveHiiPackageList(gShellBcfgHiiHandle);
    // Cleared so that a second call does not remove the package again.
    gShellBcfgHiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}

// Turns a position in the order list into the name of the option stored there: with the order
// 0003, 0001, position 0 gives the prefix followed by 0003. Position must be below OrderCount, as
// nothing is checked here, and Name must have room for kBcfgNameChars characters.
VOID BcfgOperation::NameAt(UINTN Position, CHAR16 *Name) const {
  StrFormat(Name, kBcfgNameChars * sizeof(CHAR16), u"%s%04x", Prefix(), (UINTN)Order.Get()[Position]);
}

// Size 0 deletes the variable, as SetVariable defines it, and the attributes are then 0 as well.
// BcfgRemove relies on this for the option and for an order list that becomes empty.
EFI_STATUS BcfgSetGlobal(CONST CHAR16 *Name, UINTN Size, CONST VOID *Data) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                          Size == 0 ? 0 : kBcfgAttributes, Size, const_cast<VOID *>(Data));
}

EFI_STATUS BcfgGetGlobal(CONST CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  return ReadGlobalVariableAlloc(Name, (VOID **)Data, Size);
}

// Finds the device path of exactly one existing file. The name goes through wildcard expansion; no
// match, several matches or a file that did not open end with a message. HardDriveOnly, set for
// addp and modp, shortens the path to start at its hard-drive node. The caller owns the path
// returned, and *Result begins as SHELL_INVALID_PARAMETER for the failures that set nothing else.
EFI_DEVICE_PATH_PROTOCOL *BcfgFilePath(CONST CHAR16 *FileName, BOOLEAN HardDriveOnly, SHELL_STATUS *Result) {
  *Result = SHELL_INVALID_PARAMETER;
  EFI_SHELL_FILE_INFO *List = nullptr;
  ShellOpenWildcardList(FileName, EFI_FILE_MODE_READ, &List);
  // Closes the list on each return below. It holds the address of List because the closing call
  // takes a pointer to the pointer.
  struct ListGuard {
    EFI_SHELL_FILE_INFO **List;
    ~ListGuard() {
      if (*List != nullptr) {
        ShellCloseWildcardList(List);
      }
    }
  } Guard{&List};
  if (List == nullptr || IsListEmpty(&List->Link)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_FILE_OPEN_FAIL), u"bcfg", FileName);
    return nullptr;
  }
  LIST_LINK *First = GetFirstNode(&List->Link);
  // If the node after the first is not the list's end, the name matched more than one file.
  if (!IsListEnd(&List->Link, GetNodeAfter(&List->Link, First))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_FILE_MULTIPLE), u"bcfg", FileName);
    return nullptr;
  }
  // The cast from link to record holds only because Link is the first member of
  // EFI_SHELL_FILE_INFO.
  auto *File = reinterpret_cast<EFI_SHELL_FILE_INFO *>(First);
  if (EFI_ERROR(File->Status)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_FILE_DID_NOT_OPEN), u"bcfg", FileName);
    return nullptr;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(mShellProtocol != nullptr
                                                 ? mShellProtocol->GetDevicePathFromFilePath(File->FullName)
                                                 : nullptr);
  if (!Path) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_FILE_NO_DEVPATH), u"bcfg", File->FullName);
    *Result = SHELL_UNSUPPORTED;
    return nullptr;
  }
  if (!HardDriveOnly) {
    *Result = SHELL_SUCCESS;
    return Path.Release();
  }
  // The part from the first hard-drive node on.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path.Get(); !IsDevicePathEnd(Node);
       Node = AdvanceDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      // Node points into the middle of Path's buffer and cannot be freed by itself, so the tail is
      // cloned and the whole path freed. A path of PCI root, disk, hard-drive and file nodes
      // becomes hard-drive and file.
      EFI_DEVICE_PATH_PROTOCOL *Part = CloneDevicePath(Node);
      if (Part == nullptr) {
        *Result = SHELL_OUT_OF_RESOURCES;
        return nullptr;
      }
      *Result = SHELL_SUCCESS;
      return Part;
    }
  }
  // The path has no hard-drive node; *Result still holds SHELL_INVALID_PARAMETER.
  return nullptr;
}

// Joins the path of the device an image was loaded from with the image's file path on it. It fails
// when Image is not a loaded image or its device has no path. On success the caller owns
// *DevicePath.
EFI_STATUS BcfgImageFilePath(EFI_HANDLE Image, EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Image, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                        (VOID **)&LoadedImage, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePathOfDevice = nullptr;
  Status = gBS->OpenProtocol(LoadedImage->DeviceHandle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                             (VOID **)&DevicePathOfDevice, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status)) {
    *DevicePath = JoinDevicePaths(DevicePathOfDevice, LoadedImage->FilePath);
    gBS->CloseProtocol(LoadedImage->DeviceHandle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), gImageHandle,
                       nullptr);
    // A failed join becomes an error status, so success means that there is a path.
    if (*DevicePath == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  gBS->CloseProtocol(Image, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), gImageHandle, nullptr);
  return Status;
}

// Adds up the drivers, parents and child controllers found for Handle; a search that fails adds
// nothing. HandlePath uses the answer to tell controllers from driver images.
BOOLEAN BcfgHandleHasRelations(EFI_HANDLE Handle) {
  UINTN Total = 0;
  const auto Count = [&](UINTN Found, EFI_HANDLE *Buffer) {
    Total += Found;
    if (Buffer != nullptr) {
      ReleasePool(Buffer);
    }
  };
  UINTN Found = 0;
  EFI_HANDLE *Buffer = nullptr;
  if (!EFI_ERROR(SelectRelatedHandles(nullptr, Handle, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER, &Found, &Buffer))) {
    Count(Found, Buffer);
  }
  // Count has freed the last buffer, so both variables are reset before the next search.
  Found = 0;
  Buffer = nullptr;
  if (!EFI_ERROR(SelectRelatedHandles(nullptr, Handle, HR_PARENT_HANDLE, &Found, &Buffer))) {
    Count(Found, Buffer);
  }
  Found = 0;
  Buffer = nullptr;
  if (!EFI_ERROR(CollectChildControllers(Handle, &Found, &Buffer))) {
    Count(Found, Buffer);
  }
  return Total != 0;
}
