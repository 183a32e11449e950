// bcfg's actions on whole options and on the order list: dump, add, addp,
// addh, rm, mv and mod, modf, modp, modh.
#include "Bcfg.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Attributes and FilePathListLength before the description.
constexpr UINTN kLoadOptionHeader = sizeof(EFI_LOAD_OPTION);

// The device path that an addh or modh handle stands for. Boot options
// take a controller's path; driver options the path of a driver image. A
// new pool path, or NULL with *Result set after any message.
EFI_DEVICE_PATH_PROTOCOL *HandlePath(const BcfgOperation &Operation, BOOLEAN Modify, SHELL_STATUS *Result) {
  *Result = SHELL_INVALID_PARAMETER;
  // 0 stands for no handle number, so there is nothing to look up and *Result stays
  // SHELL_INVALID_PARAMETER.
  if (Operation.HandleIndex == 0) {
    return nullptr;
  }
  EFI_HANDLE Handle = LookupHandleByNumber(Operation.HandleIndex);
  if (Handle == nullptr) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", u"Handle Number");
    return nullptr;
  }
  const BOOLEAN Related = BcfgHandleHasRelations(Handle);
  EFI_DEVICE_PATH_PROTOCOL *Own = nullptr;
  // The status is not needed: a handle without a device path leaves Own NULL, and the tests below
  // read that as their answer.
  gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), (VOID **)&Own);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (Operation.List == BcfgList::Boot) {
    // For addh a boot handle must have both relations and a device path of its own. For modh
    // either one gets past this test, and the path is asked for separately below.
    if (Modify ? !Related && Own == nullptr : !Related || Own == nullptr) {
      if (Modify) {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", u"Handle should point to controller.");
        *Result = SHELL_NOT_FOUND;
      } else {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_HANDLE_NO_PATH), u"bcfg", (UINTN)Operation.HandleIndex);
      }
      return nullptr;
    }
    // Only modh can get here with Own NULL, for a handle that has relations but no path.
    if (Own == nullptr) {
      // A controller without a path of its own has none to give.
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_HANDLE_NO_PATH), u"bcfg", (UINTN)Operation.HandleIndex);
      return nullptr;
    }
    // Own belongs to the handle's protocol, while callers free what they get, so they are given a
    // clone.
    Path = CloneDevicePath(Own);
  } else {
    // For driver options the test is the reverse: relations or a device path refuse the handle,
    // and the path is then built from the loaded image.
    if (Related || Own != nullptr) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg",
                 Modify ? u"Handle should point to driver image." : u"Handle Number");
      *Result = Modify ? SHELL_NOT_FOUND : SHELL_INVALID_PARAMETER;
      return nullptr;
    }
    if (EFI_ERROR(BcfgImageFilePath(Handle, &Path))) {
      // Not a loaded image: nothing to make an option of.
      if (!Modify) {
        BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", u"Handle Number");
      }
      *Result = Modify ? SHELL_NOT_FOUND : SHELL_INVALID_PARAMETER;
      return nullptr;
    }
  }
  *Result = Path != nullptr ? SHELL_SUCCESS : SHELL_OUT_OF_RESOURCES;
  return Path;
}

// The lowest option number from 0000 to FFFE that neither the order list
// holds nor an existing option variable uses (an option that no order
// lists is still someone's, and a new one must not replace it). FALSE when
// none is left.
BOOLEAN FreeOptionNumber(const BcfgOperation &Operation, UINT16 *Number) {
  for (UINTN Candidate = 0; Candidate < MAX_UINT16; Candidate++) {
    BOOLEAN Listed = FALSE;
    // The order list is searched first, so a listed number costs no variable lookup. With 0000 and
    // 0002 listed and an unlisted option 0001 stored, 0003 is the first candidate to pass both
    // tests.
    for (UINTN Index = 0; Index < Operation.OrderCount && !Listed; Index++) {
      Listed = Operation.Order.Get()[Index] == Candidate;
    }
    if (Listed) {
      continue;
    }
    CHAR16 Name[kBcfgNameChars];
    StrFormat(Name, sizeof(Name), u"%s%04x", Operation.Prefix(), Candidate);
    // Size 0 and no buffer make this a pure existence test: a stored variable answers
    // EFI_BUFFER_TOO_SMALL. Only EFI_NOT_FOUND makes the number free; on another error it counts
    // as used.
    UINTN Size = 0;
    if (gRT->GetVariable(Name, const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Size, nullptr) ==
        EFI_NOT_FOUND) {
      *Number = (UINT16)Candidate;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

// Prints one row per entry, in the order of the list. An entry that cannot be read or does not
// hold together gets a message and the walk goes on, so the rest still shows; Result then keeps
// SHELL_INVALID_PARAMETER to the end.
SHELL_STATUS BcfgDump(const BcfgOperation &Operation, BOOLEAN Verbose) {
  // An empty or missing order list is a normal state: it is reported, but not as a failure.
  if (Operation.OrderCount == 0) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_NONE));
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 0; Position < Operation.OrderCount; Position++) {
    CHAR16 Name[kBcfgNameChars];
    Operation.NameAt(Position, Name);
    PoolPointer<UINT8> Data;
    UINTN Size = 0;
    if (EFI_ERROR(BcfgGetGlobal(Name, Data.Out(), &Size))) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_READ_FAIL), u"bcfg", Name);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    // Only what lies inside the data is read: a description that ends in
    // a NUL there, and a path whose nodes stay inside its length.
    const UINT8 *Bytes = Data.Get();
    UINTN DescriptionSize = 0;
    // Size 8 is the least that holds the 6 header bytes and a lone NUL. The description is walked
    // in CHAR16 steps and its size counts the NUL: for "Ab" the NUL lies at offset 10, so
    // DescriptionSize is 6 and the path starts at 12. It stays 0 when no NUL is found.
    for (UINTN Offset = kLoadOptionHeader; Size >= 8 && Offset + 2 <= Size; Offset += 2) {
      if (Bytes[Offset] == 0 && Bytes[Offset + 1] == 0) {
        DescriptionSize = Offset + 2 - kLoadOptionHeader;
        break;
      }
    }
    // The path length is the little-endian UINT16 at offset 4: bytes 1A 01 give 0x011A, or 282.
    const UINTN PathLength = Size >= 8 ? (UINTN)(Bytes[4] | Bytes[5] << 8) : 0;
    const UINTN PathOffset = kLoadOptionHeader + DescriptionSize;
    // The order of the tests matters: once DescriptionSize is known not to be 0, PathOffset is at
    // most Size and the subtraction cannot wrap. The nodes are checked last, when the whole path
    // is known to lie inside the data.
    if (Size < 8 || DescriptionSize == 0 || PathLength > Size - PathOffset ||
        (PathLength != 0 && !DevicePathFitsIn(Bytes + PathOffset, PathLength))) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_VAR_CORRUPT), u"bcfg", Name);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    PoolPointer<CHAR16> PathText;
    if (PathLength != 0) {
      PathText.Reset(FormatDevicePathText((const EFI_DEVICE_PATH_PROTOCOL *)(Bytes + PathOffset), TRUE, FALSE));
    }
    // Whatever follows the path is optional data; there is none when the path ends exactly at
    // Size.
    const UINTN OptionalOffset = PathOffset + PathLength;
    const BOOLEAN HasOptional = Size > OptionalOffset;
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_ENTRY), Position, Name, (const CHAR16 *)(Bytes + kLoadOptionHeader),
               PathText ? PathText.Get() : u"", (UINTN)(HasOptional ? u'Y' : u'N'));
    if (Verbose && HasOptional) {
      PrintHexRows(2, 0, Size - OptionalOffset, Bytes + OptionalOffset);
    }
  }
  return Result;
}

// Builds the device path, picks a free number, stores the option and then puts the number into the
// order. The option is written first, so the list does not name it before it exists, and a failure
// before the last write leaves the list unchanged.
SHELL_STATUS BcfgAdd(const BcfgOperation &Operation) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(
      Operation.Action == BcfgAction::AddH
          ? HandlePath(Operation, FALSE, &Result)
          : BcfgFilePath(Operation.FileName.Get(), Operation.Action == BcfgAction::AddP, &Result));
  if (!Path) {
    return Result;
  }
  UINT16 Number = 0;
  if (!FreeOptionNumber(Operation, &Number)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_NO_TARGET), u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  BCFG_PRINT(STRING_TOKEN(STR_BCFG_TARGET), (UINTN)Number);

  CHAR16 Name[kBcfgNameChars];
  StrFormat(Name, sizeof(Name), u"%s%04x", Operation.Prefix(), (UINTN)Number);
  LOAD_OPTION_RECORD Option;
  if (EFI_ERROR(FillLoadOption(&Option, Number, Operation.Type(), LOAD_OPTION_ACTIVE, Operation.Description.Get(),
                               Path.Get(), nullptr, 0))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_STATUS Status = WriteLoadOptionVariable(&Option);
  // Released before the status is tested, so both outcomes free the record.
  ReleaseLoadOption(&Option);
  if (EFI_ERROR(Status)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }

  // The new order: the number at the position asked for, or at the end.
  const UINTN Count = Operation.OrderCount;
  // ParseActions does not check this position against the count, so it is capped here: with 3
  // entries, position 9 becomes 3, the end, while position 1 turns A B C into A, new, B, C.
  const UINTN Insert = MIN((UINTN)Operation.Number1, Count);
  PoolPointer<UINT16> NewOrder((UINT16 *)AllocateBootPool((Count + 1) * sizeof(UINT16)));
  if (!NewOrder) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // With no entries Order may hold no buffer at all; nothing is copied and the new number becomes
  // the whole list.
  if (Count != 0) {
    CopyBytes(NewOrder.Get(), Operation.Order.Get(), Insert * sizeof(UINT16));
    CopyBytes(NewOrder.Get() + Insert + 1, Operation.Order.Get() + Insert, (Count - Insert) * sizeof(UINT16));
  }
  NewOrder.Get()[Insert] = Number;
  if (EFI_ERROR(BcfgSetGlobal(Operation.OrderName(), (Count + 1) * sizeof(UINT16), NewOrder.Get()))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_WRITE_FAIL), u"bcfg", Operation.OrderName());
    return SHELL_INVALID_PARAMETER;
  }
  ConsolePrint(u"bcfg: Add %s as %x\n", Name, Insert);
  return SHELL_SUCCESS;
}

// Deletes the option variable, then drops its entry from the order. Number1 must be below
// OrderCount, which ParseActions checks; that also makes Count at least 1, so the subtractions
// below cannot wrap.
SHELL_STATUS BcfgRemove(const BcfgOperation &Operation) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  CHAR16 Name[kBcfgNameChars];
  Operation.NameAt(Operation.Number1, Name);
  if (EFI_ERROR(BcfgSetGlobal(Name, 0, nullptr))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_WRITE_FAIL), u"bcfg", Name);
    Result = SHELL_INVALID_PARAMETER;
  }
  // The order without that entry; an entry whose option is gone goes too.
  const UINTN Count = Operation.OrderCount;
  PoolPointer<UINT16> NewOrder((UINT16 *)AllocatePoolCopy(Count * sizeof(UINT16), Operation.Order.Get()));
  if (!NewOrder) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_WRITE_FAIL), u"bcfg", Operation.OrderName());
    return SHELL_INVALID_PARAMETER;
  }
  // Closes the gap inside the copy: with 4 entries and Number1 1, the 2 entries from position 2 on
  // move to position 1. The ranges overlap, so the copy routine must allow that.
  CopyBytes(NewOrder.Get() + Operation.Number1, NewOrder.Get() + Operation.Number1 + 1,
            (Count - Operation.Number1 - 1) * sizeof(UINT16));
  // Removing the only entry gives size 0, which deletes the order variable itself.
  if (EFI_ERROR(BcfgSetGlobal(Operation.OrderName(), (Count - 1) * sizeof(UINT16), NewOrder.Get()))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_WRITE_FAIL), u"bcfg", Operation.OrderName());
    Result = SHELL_INVALID_PARAMETER;
  }
  return Result;
}

// Number2 is the position the entry has after the move. Moving 0 to 2 in A B C D: closing the gap
// gives B C D D, opening position 2 again leaves B C D D, and storing A gives B C A D.
// ParseActions has checked that both positions are below OrderCount. Both copies overlap.
SHELL_STATUS BcfgMove(const BcfgOperation &Operation) {
  const UINTN Count = Operation.OrderCount;
  PoolPointer<UINT16> NewOrder((UINT16 *)AllocatePoolCopy(Count * sizeof(UINT16), Operation.Order.Get()));
  if (!NewOrder) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINT16 *Numbers = NewOrder.Get();
  const UINTN From = Operation.Number1;
  const UINTN To = Operation.Number2;
  const UINT16 Moved = Numbers[From];
  CopyBytes(&Numbers[From], &Numbers[From + 1], (Count - From - 1) * sizeof(UINT16));
  CopyBytes(&Numbers[To + 1], &Numbers[To], (Count - To - 1) * sizeof(UINT16));
  Numbers[To] = Moved;
  if (EFI_ERROR(BcfgSetGlobal(Operation.OrderName(), Count * sizeof(UINT16), Numbers))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_WRITE_FAIL), u"bcfg", Operation.OrderName());
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Replaces the description (mod) or the device path (modf, modp, modh) of the option at position
// Number1 and writes the option back. The order list is not written here, since the option keeps
// its place.
SHELL_STATUS BcfgModifyOption(const BcfgOperation &Operation, UINTN OrderCount) {
  const BcfgAction Action = Operation.Action;
  if ((Action == BcfgAction::Mod && !Operation.Description) ||
      ((Action == BcfgAction::ModF || Action == BcfgAction::ModP) && !Operation.FileName) ||
      (Action == BcfgAction::ModH && Operation.HandleIndex == 0) || Operation.Number1 >= OrderCount) {
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path;
  // The new path is made before the stored option is read, so a bad file or handle ends the action
  // with nothing changed.
  if (Action == BcfgAction::ModH) {
    Path.Reset(HandlePath(Operation, TRUE, &Result));
  } else if (Action != BcfgAction::Mod) {
    Path.Reset(BcfgFilePath(Operation.FileName.Get(), Action == BcfgAction::ModP, &Result));
  }
  if (Action != BcfgAction::Mod && !Path) {
    return Result;
  }

  CHAR16 Name[kBcfgNameChars];
  Operation.NameAt(Operation.Number1, Name);
  LOAD_OPTION_RECORD Option;
  if (EFI_ERROR(ReadLoadOptionVariable(Name, &gEfiGlobalVariableGuid, &Option))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_NONE));
    return SHELL_NOT_FOUND;
  }
  if (Action == BcfgAction::Mod) {
    // Copied before the old text is freed, so on failure Option is still whole when it is
    // released.
    CHAR16 *Description =
        (CHAR16 *)AllocatePoolCopy(StrSize(Operation.Description.Get()), Operation.Description.Get());
    if (Description == nullptr) {
      ReleaseLoadOption(&Option);
      return SHELL_OUT_OF_RESOURCES;
    }
    ReleasePool(Option.Description);
    Option.Description = Description;
  } else {
    ReleasePool(Option.FilePath);
    // Option takes over the path and is released below, so Path must let go of it or it would be
    // freed twice.
    Option.FilePath = Path.Release();
  }
  EFI_STATUS Status = WriteLoadOptionVariable(&Option);
  ReleaseLoadOption(&Option);
  if (EFI_ERROR(Status)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
