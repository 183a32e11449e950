// map: shows the Shell's mappings, deletes them, rebuilds or completes
// them, and gives devices new names.
#include "Map.h"

#include "UefiShellLevel2CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constexpr SHELL_OPTION_ROW kMapOptions[] = {
    {u"-d", OptValue}, {u"-r", OptFlag}, {u"-v", OptFlag}, {u"-c", OptFlag}, {u"-f", OptFlag},
    {u"-u", OptFlag},  {u"-t", OptValue}, {u"-sfo", OptValue}, {nullptr, OptEnd},
};

// The options of one run, after parsing.
struct MAP_OPTIONS {
  BOOLEAN Verbose;
  BOOLEAN Consistent;  // "-c"
  BOOLEAN Normal;      // "-f"
  BOOLEAN Sfo;
};

EFI_GUID *Guid(const EFI_GUID &Value) { return const_cast<EFI_GUID *>(&Value); }

// The handles of Protocol as a NULL-terminated pool array, or NULL with
// *Status set (EFI_NOT_FOUND when there are none).
EFI_HANDLE *HandlesOf(const EFI_GUID &Protocol, EFI_STATUS *Status) {
  UINTN Size = 0;
  *Status = gBS->LocateHandle(ByProtocol, Guid(Protocol), nullptr, &Size, nullptr);
  // The size query has no buffer, so EFI_BUFFER_TOO_SMALL is the answer that means there are
  // handles. Any other status goes to the caller with NULL.
  if (*Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // The extra cleared slot is the terminator that the callers' loops stop at. With 8-byte handles,
  // three of them need 24 bytes and 32 are allocated.
  EFI_HANDLE *Handles = (EFI_HANDLE *)AllocateClearedPool(Size + sizeof(EFI_HANDLE));
  if (Handles == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  *Status = gBS->LocateHandle(ByProtocol, Guid(Protocol), nullptr, &Size, Handles);
  if (EFI_ERROR(*Status)) {
    ReleasePool(Handles);
    return nullptr;
  }
  return Handles;
}

BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  // The test attribute only asks whether the protocol is there; it returns no interface and leaves
  // nothing to close.
  return !EFI_ERROR(gBS->OpenProtocol(Handle, Guid(Protocol), nullptr, gImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

BOOLEAN Matches(const CHAR16 *Text, const CHAR16 *Pattern) {
  // mCollation must be set, which MapCommand checks before any work. The match ignores case, so
  // the pattern "hd*" finds "HD0a1:".
  return mCollation->MetaiMatch(mCollation, const_cast<CHAR16 *>(Text), const_cast<CHAR16 *>(Pattern));
}

// The ';'-separated mapping list of Handle's device (the Shell keeps it),
// or NULL.
const CHAR16 *MapListOf(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr || mShellProtocol == nullptr) {
    return nullptr;
  }
  // The call moves the pointer it is given along the device path, so it gets the address of a
  // local copy.
  return mShellProtocol->GetMapFromDevicePath(&Path);
}

// A pool copy of Text with ':' appended when it does not end in one.
CHAR16 *WithColon(const CHAR16 *Text) {
  UINTN Length = StrLen(Text);
  BOOLEAN Has = Length > 0 && Text[Length - 1] == u':';
  // Two characters more than the text leave room for the colon and the terminator. When the colon
  // is already there, the cleared memory simply ends the text one character earlier.
  CHAR16 *Copy = (CHAR16 *)AllocateClearedPool((Length + 2) * sizeof(CHAR16));
  if (Copy != nullptr) {
    CopyBytes(Copy, Text, Length * sizeof(CHAR16));
    if (!Has) {
      Copy[Length] = u':';
    }
  }
  return Copy;
}

// The first item of List that matches one of Patterns, tried pattern by
// pattern, skipping the list's first item; a pool copy, or NULL.
CHAR16 *ConsistentItemOf(const CHAR16 *List) {
  const CHAR16 *Rest = List;
  while (*Rest != 0 && *Rest != u';') {
    Rest++;
  }
  // A list with a single item has nothing after the first, so there is no consistent name to
  // offer.
  if (*Rest == 0) {
    return nullptr;
  }
  Rest++;
  // The order of the patterns decides, not the order in the list: from "FS0:;F1:;HD0a1:" the
  // result is "HD0a1:", because "HD*" is tried first. "F*" comes last since it would also take
  // names that begin with FP.
  constexpr const CHAR16 *kPatterns[] = {u"HD*", u"CD*", u"FP*", u"F*"};
  for (const CHAR16 *Pattern : kPatterns) {
    CHAR16 *Item = nullptr;
    if (SearchMapList(Rest, Pattern, &Item, TRUE, FALSE)) {
      return Item;
    }
  }
  return nullptr;
}

// List without the item Item (its first occurrence), without a trailing
// ';', in new pool.
CHAR16 *ListWithout(const CHAR16 *List, const CHAR16 *Item) {
  UINTN Length = StrLen(List);
  // Items are only left out and separators never added beyond those in List, so the length of List
  // plus a terminator is enough.
  CHAR16 *Result = (CHAR16 *)AllocateClearedPool((Length + 1) * sizeof(CHAR16));
  if (Result == nullptr) {
    return nullptr;
  }
  UINTN ItemLength = StrLen(Item);
  BOOLEAN Dropped = FALSE;
  UINTN Out = 0;
  const CHAR16 *Walk = List;
  while (*Walk != 0) {
    const CHAR16 *End = Walk;
    while (*End != 0 && *End != u';') {
      End++;
    }
    UINTN Count = (UINTN)(End - Walk);
    // Lengths are compared before the characters, so "FS1:" does not remove "FS10:". From
    // "FS0:;HD0a1:;BLK1:" without "HD0a1:", the walk copies 4 characters, drops 6, then writes ';'
    // and 5 more: "FS0:;BLK1:".
    if (!Dropped && Count == ItemLength && CompareBytes(Walk, Item, Count * sizeof(CHAR16)) == 0) {
      Dropped = TRUE;
    } else if (Count > 0) {
      // The separator goes in front of each item but the first one kept, which is why neither a
      // dropped nor an empty item leaves a stray ';' behind.
      if (Out > 0) {
        Result[Out++] = u';';
      }
      CopyBytes(Result + Out, Walk, Count * sizeof(CHAR16));
      Out += Count;
    }
    Walk = *End == u';' ? End + 1 : End;
  }
  return Result;
}

// The media-type text of a device path: the first node that tells.
EFI_STRING_ID MediaTypeOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      return STRING_TOKEN(STR_MAP_MEDIA_HARDDISK);
    }
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_CDROM_DP) {
      return STRING_TOKEN(STR_MAP_MEDIA_CDROM);
    }
    // The node size is checked before HID is read, because the node may be shorter than the
    // structure. LoadU32 copes with a field that is not aligned. The upper half of HID holds the
    // product number, so 0x060441D0 >> 16 gives 0x0604.
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathSubType(Node) == ACPI_DP &&
        DevicePathNodeSize(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (LoadU32(&((const ACPI_HID_DEVICE_PATH *)Node)->HID) >> 16) == 0x0604) {
      return STRING_TOKEN(STR_MAP_MEDIA_FLOPPY);
    }
  }
  return STRING_TOKEN(STR_MAP_MEDIA_UNKNOWN);
}

// Whether the first messaging node of a device path is SCSI or USB.
BOOLEAN IsRemovable(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    // The first messaging node settles the answer, and later ones are not looked at. A path
    // without such a node counts as fixed.
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      return DevicePathSubType(Node) == MSG_SCSI_DP || DevicePathSubType(Node) == MSG_USB_DP;
    }
  }
  return FALSE;
}

// A level-2 string in the platform language, or an empty pool string.
CHAR16 *Level2String(EFI_STRING_ID Id) {
  CHAR16 *Text = FetchHiiString(gShellLevel2HiiHandle, Id, nullptr);
  // The fallback allocation can fail too, so callers must still expect null.
  return Text != nullptr ? Text : (CHAR16 *)AllocateClearedPool(sizeof(CHAR16));
}

// Deletes the mapping of Name (a pattern) on every handle that has one.
SHELL_STATUS DeleteMappings(const CHAR16 *Name) {
  EFI_STATUS Status;
  BOOLEAN Deleted = FALSE;
  BOOLEAN Denied = FALSE;
  PoolPointer<EFI_HANDLE> WithPaths(HandlesOf(gEfiDevicePathProtocolGuid, &Status));
  // EFI_NOT_FOUND only means that there are no such handles; the pass over them is then empty and
  // the block devices still get their turn.
  if (!WithPaths && Status != EFI_NOT_FOUND) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ERR_UK), u"map", Status);
    return SHELL_UNSUPPORTED;
  }
  for (EFI_HANDLE *Handle = WithPaths.Get(); Handle != nullptr && *Handle != nullptr; Handle++) {
    // Each call removes at most one name, the first in the handle's list that matches. A pattern
    // such as "FS*" can therefore delete names on several handles in one run.
    EFI_STATUS Deletion = DeleteMappingOfHandle(Name, *Handle);
    Deleted = Deleted || !EFI_ERROR(Deletion);
    Denied = Denied || Deletion == EFI_ACCESS_DENIED;
  }
  PoolPointer<EFI_HANDLE> Blocks(HandlesOf(gEfiBlockIoProtocolGuid, &Status));
  if (!Blocks && Status != EFI_NOT_FOUND) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ERR_UK), u"map", Status);
    return SHELL_UNSUPPORTED;
  }
  for (EFI_HANDLE *Handle = Blocks.Get(); Handle != nullptr && *Handle != nullptr; Handle++) {
    // Handles with a device path were handled by the first loop. Taking them again would delete a
    // second matching name from the same device.
    if (!HasProtocol(*Handle, gEfiDevicePathProtocolGuid)) {
      EFI_STATUS Deletion = DeleteMappingOfHandle(Name, *Handle);
      Deleted = Deleted || !EFI_ERROR(Deletion);
      Denied = Denied || Deletion == EFI_ACCESS_DENIED;
    }
  }
  // One successful deletion makes the command succeed, even if other handles refused. Denied
  // matters only when nothing was deleted.
  if (Deleted) {
    return SHELL_SUCCESS;
  }
  if (Denied) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ACCESS_DENIED), u"map");
    return SHELL_ACCESS_DENIED;
  }
  LEVEL2_PRINT(STRING_TOKEN(STR_MAP_NOF), u"map", Name);
  return SHELL_INVALID_PARAMETER;
}

// Gives every file system that has no mapping yet the next FSn: name and
// its consistent name.
EFI_STATUS AddMissingMappings() {
  PoolPointer<EFI_HANDLE> Handles(CollectHandlesByProtocol(&gEfiSimpleFileSystemProtocolGuid));
  // No list of file systems is treated as nothing to do, not as an error.
  if (!Handles) {
    return EFI_SUCCESS;
  }
  UINTN Count = 0;
  while (Handles.Get()[Count] != nullptr) {
    Count++;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL *> Paths(
      (EFI_DEVICE_PATH_PROTOCOL **)AllocateClearedPool((Count + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (!Paths) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Paths.Get()[Index] = GetHandleDevicePath(Handles.Get()[Index]);
  }
  // FSn names are given out in the order of this array, so sorting by path text makes the numbers
  // follow the device paths and not the order in which the handles were found.
  QuickSortArray(Paths.Get(), Count, sizeof(EFI_DEVICE_PATH_PROTOCOL *), CompareDevicePathText);
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  EFI_STATUS Status = ConsistMapBuildTable(&Table);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = Paths.Get()[Index];
    if (Path == nullptr) {
      continue;
    }
    // GetMapFromDevicePath moves the pointer it gets. Walk takes that change, so Path still points
    // to the start of the path for SetMap below.
    EFI_DEVICE_PATH_PROTOCOL *Walk = Path;
    if (mShellProtocol->GetMapFromDevicePath(&Walk) != nullptr) {
      // A device with any mapping is passed over, so repeated runs with -u add no second set of
      // names.
      continue;
    }
    PoolPointer<CHAR16> Name(ShellCommandNextDefaultMapName(FALSE));
    if (!Name) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    Status = mShellProtocol->SetMap(Path, Name.Get());
    if (!EFI_ERROR(Status)) {
      // The consistent name is added only after the FSn name was accepted, which makes it the
      // second item of the device's list. A device for which no consistent name can be made keeps
      // just the first.
      PoolPointer<CHAR16> Consistent(ConsistMapNameFor(Path, Table));
      if (Consistent) {
        Status = mShellProtocol->SetMap(Path, Consistent.Get());
      }
    }
  }
  // Failures inside the loop leave by way of its condition or break, so the table is freed on
  // those paths as well.
  ConsistMapFreeTable(Table);
  return Status;
}

// Assigns the name NewName to the target (a handle number or a mapping
// name ending in ':') and shows it.
SHELL_STATUS AssignMapping(const CHAR16 *NewName, const CHAR16 *Target, const MAP_OPTIONS &Options) {
  EFI_HANDLE Handle = nullptr;
  UINT64 Number = 0;
  UINTN TargetLength = StrLen(Target);
  // The target is first tried as a handle number. If that gives no handle, it has to be a mapping
  // name, recognised by its final ':'.
  if (!EFI_ERROR(ShellParseNumber(Target, &Number, TRUE, FALSE))) {
    Handle = LookupHandleByNumber((UINTN)Number);
  }
  if (Handle == nullptr && (TargetLength == 0 || Target[TargetLength - 1] != u':')) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_PARAM_INV), u"map", Target);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN NameLength = StrLen(NewName);
  // A colon at the end is not part of the check: "usb1:" has 5 characters and 4 are checked. A
  // name that is empty or just ":" gives 0 and is refused.
  UINTN Checked = NameLength > 0 && NewName[NameLength - 1] == u':' ? NameLength - 1 : NameLength;
  if (Checked == 0 || !IsAlphaNumericName(NewName, Checked)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_PARAM_INV), u"map", NewName);
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Name(WithColon(NewName));
  if (!Name) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ERR_UK), u"map", EFI_OUT_OF_RESOURCES);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Both branches only borrow the path, from the handle's protocol or from the Shell, so it is not
  // freed here.
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (Handle != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Handle, Guid(gEfiDevicePathProtocolGuid), (VOID **)&Found, gImageHandle,
                                    nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        Found == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_NO_TARGET), u"map", Target);
      return SHELL_DEVICE_ERROR;
    }
    Path = Found;
  } else {
    Path = mShellProtocol->GetDevicePathFromMap(Target);
    if (Path == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_PARAM_INV), u"map", Target);
      return SHELL_INVALID_PARAMETER;
    }
  }
  EFI_STATUS Status = mShellProtocol->SetMap(Path, Name.Get());
  if (EFI_ERROR(Status)) {
    if (Status == EFI_OUT_OF_RESOURCES) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ERR_UK), u"map", Status);
      return SHELL_OUT_OF_RESOURCES;
    }
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_NO_TARGET), u"map", Target);
    return SHELL_DEVICE_ERROR;
  }
  // The new name is passed as the specific name and with all type flags off, so only devices whose
  // list contains it are shown.
  return DisplayMappings(FALSE, FALSE, FALSE, nullptr, Options.Sfo, NewName, TRUE);
}

}  // namespace

BOOLEAN IsAlphaNumericName(const CHAR16 *Text, UINTN Length) {
  // The check also stops at the terminator, so Length may exceed the text. An empty text returns
  // TRUE; a caller that needs at least one character must test for that itself.
  for (UINTN Index = 0; Index < Length && Text[Index] != 0; Index++) {
    CHAR16 Char = Text[Index];
    if (!((Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') || (Char >= u'0' && Char <= u'9'))) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN SearchMapList(const CHAR16 *List, const CHAR16 *Target, CHAR16 **Match, BOOLEAN UseWildcards,
                      BOOLEAN StripDigits) {
  // Match is written only on success, so callers set their pointer to null or look at the result
  // first.
  if (List == nullptr || Target == nullptr) {
    return FALSE;
  }
  const CHAR16 *Walk = List;
  while (*Walk != 0) {
    const CHAR16 *End = Walk;
    while (*End != 0 && *End != u';') {
      End++;
    }
    UINTN Count = (UINTN)(End - Walk);
    if (Count > 0) {
      PoolPointer<CHAR16> Item((CHAR16 *)AllocateClearedPool((Count + 1) * sizeof(CHAR16)));
      if (!Item) {
        // Running out of memory looks the same to the caller as no match.
        return FALSE;
      }
      CopyBytes(Item.Get(), Walk, Count * sizeof(CHAR16));
      // Trailing digits and colons are cut from the copy before comparing: "FS0:" becomes "FS" and
      // "BLK12:" becomes "BLK". In "HD0a1:" only "1:" goes, as the letter stops the loop and
      // leaves "HD0a".
      if (StripDigits) {
        UINTN Length = Count;
        while (Length > 0 && ((Item.Get()[Length - 1] >= u'0' && Item.Get()[Length - 1] <= u'9') ||
                              Item.Get()[Length - 1] == u':')) {
          Item.Get()[--Length] = 0;
        }
      }
      BOOLEAN Found = UseWildcards ? Matches(Item.Get(), Target) : StrCompare(Item.Get(), Target) == 0;
      if (Found) {
        // Stripping only put zeros into the copy, so copying Count characters again restores the
        // full item. Release passes the pool memory to the caller, who must free it.
        if (Match != nullptr) {
          // The item as it stands in the list.
          CopyBytes(Item.Get(), Walk, Count * sizeof(CHAR16));
          *Match = Item.Release();
        }
        return TRUE;
      }
    }
    Walk = *End == u';' ? End + 1 : End;
  }
  return FALSE;
}

EFI_STATUS DeleteMappingOfHandle(const CHAR16 *Name, EFI_HANDLE Handle) {
  const CHAR16 *List = MapListOf(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *Item = nullptr;
  if (!SearchMapList(List, Name, &Item, TRUE, FALSE)) {
    return EFI_NOT_FOUND;
  }
  // Found takes over the copy made by SearchMapList and frees it on return.
  PoolPointer<CHAR16> Found(Item);
  // SetMap with a null path deletes the mapping, and it needs the exact name. This is why the
  // matched item is passed and not Name, which may be a pattern.
  return mShellProtocol->SetMap(nullptr, Found.Get());
}

EFI_STATUS DisplayOneMapping(const CHAR16 *TypeFilter, BOOLEAN Consistent, BOOLEAN Normal, BOOLEAN Sfo,
                             const CHAR16 *Specific, BOOLEAN Verbose, EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  const CHAR16 *List = MapListOf(Handle);
  if (Path == nullptr || List == nullptr) {
    return EFI_NOT_FOUND;
  }

  BOOLEAN Show = FALSE;
  // A specific name replaces the tests for consistent and normal names. WithColon lets the user
  // type "fs0" for "FS0:", since the items in the list carry the colon.
  if (Specific != nullptr) {
    PoolPointer<CHAR16> Pattern(WithColon(Specific));
    if (!Pattern) {
      return EFI_OUT_OF_RESOURCES;
    }
    Show = SearchMapList(List, Pattern.Get(), nullptr, TRUE, FALSE);
  } else {
    if (Consistent) {
      // One matching name is enough to show the device. "F*" also accepts "FS" left over from
      // "FS0:", so -c shows devices with such a name as well.
      Show = SearchMapList(List, u"HD*", nullptr, TRUE, TRUE) || SearchMapList(List, u"CD*", nullptr, TRUE, TRUE) ||
             SearchMapList(List, u"F*", nullptr, TRUE, TRUE) || SearchMapList(List, u"FP*", nullptr, TRUE, TRUE);
    }
    if (!Show && Normal) {
      // No wildcards are used here, so the name must be exactly FS or BLK once digits and colon
      // are gone: "BLK3:" passes, while "BLKA3:" leaves "BLKA" and does not.
      Show = SearchMapList(List, u"FS", nullptr, FALSE, TRUE) || SearchMapList(List, u"BLK", nullptr, FALSE, TRUE);
    }
  }
  // The type filter widens the choice: it is tried only when the tests above did not select the
  // device, and it cannot reject one they did.
  if (!Show && TypeFilter != nullptr) {
    Show = SearchMapList(List, TypeFilter, nullptr, TRUE, FALSE);
  }
  if (!Show) {
    return EFI_NOT_FOUND;
  }

  // The name shown and the other names.
  PoolPointer<CHAR16> Name;
  PoolPointer<CHAR16> Aliases;
  // With -c alone the consistent name takes the lead and the rest become aliases:
  // "FS0:;HD0a1:;BLK1:" is shown as "HD0a1:" with "FS0:;BLK1:".
  if (Consistent && !Normal) {
    Name.Reset(ConsistentItemOf(List));
    if (Name) {
      Aliases.Reset(ListWithout(List, Name.Get()));
    }
  }
  // Otherwise the first item leads, also when -c found no consistent name after it. A list with
  // one item leaves Rest at the terminator, and the aliases become an empty string.
  if (!Name) {
    const CHAR16 *End = List;
    while (*End != 0 && *End != u';') {
      End++;
    }
    UINTN Count = (UINTN)(End - List);
    Name.Reset((CHAR16 *)AllocateClearedPool((Count + 1) * sizeof(CHAR16)));
    if (Name) {
      CopyBytes(Name.Get(), List, Count * sizeof(CHAR16));
    }
    const CHAR16 *Rest = *End == u';' ? End + 1 : End;
    Aliases.Reset((CHAR16 *)AllocatePoolCopy(StrSize(Rest), Rest));
  }
  PoolPointer<CHAR16> PathText(FormatDevicePathText(Path, TRUE, FALSE));
  // PathText is not part of this check: a missing path text is shown as empty, while a missing
  // name or alias list stops the display.
  if (!Name || !Aliases) {
    return EFI_OUT_OF_RESOURCES;
  }
  const CHAR16 *Text = PathText ? PathText.Get() : u"";

  if (Sfo) {
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_SFO_MAPPINGS), Name.Get(), Text, Consistent ? u"" : Aliases.Get());
    return EFI_SUCCESS;
  }
  LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ENTRY), Name.Get(), Aliases.Get(), Text);
  // The details are left out when a type filter is set, even with -v, and the return above keeps
  // them out of standard-format output.
  if (Verbose && TypeFilter == nullptr) {
    PoolPointer<CHAR16> Media(Level2String(MediaTypeOf(Path)));
    PoolPointer<CHAR16> Removable(
        Level2String(IsRemovable(Path) ? STRING_TOKEN(STR_MAP_MEDIA_REMOVABLE) : STRING_TOKEN(STR_MAP_MEDIA_FIXED)));
    const CHAR16 *CurDir = ShellQueryCurDir(Name.Get());
    LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ENTRY_VERBOSE), LookupNumberOfHandle(Handle), Media ? Media.Get() : u"",
                 Removable ? Removable.Get() : u"", CurDir != nullptr ? CurDir : u"");
  }
  return EFI_SUCCESS;
}

SHELL_STATUS DisplayMappings(BOOLEAN Verbose, BOOLEAN Consistent, BOOLEAN Normal, const CHAR16 *TypeItem,
                             BOOLEAN Sfo, const CHAR16 *Specific, BOOLEAN Header) {
  const CHAR16 *Filter = nullptr;
  if (TypeItem != nullptr) {
    // Only the first two characters count, and they must be lower case. The filters made from them
    // still match upper-case names, because the pattern match ignores case.
    if (StrCompareN(TypeItem, u"cd", 2) == 0) {
      Filter = u"cd*";
    } else if (StrCompareN(TypeItem, u"hd", 2) == 0) {
      Filter = u"hd*";
    } else if (StrCompareN(TypeItem, u"fp", 2) == 0) {
      Filter = u"fp*";
    } else {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_PARAM_INV), u"map", TypeItem);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Header) {
    if (Sfo) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_SFO_HEADER), u"map");
    } else {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_HEADER));
    }
  }

  BOOLEAN Found = FALSE;
  EFI_STATUS Status;
  PoolPointer<EFI_HANDLE> FileSystems(HandlesOf(gEfiSimpleFileSystemProtocolGuid, &Status));
  // Only lack of memory ends the command. After any other status the array is null or filled, and
  // the loop below handles both.
  if (Status == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (EFI_HANDLE *Handle = FileSystems.Get(); Handle != nullptr && *Handle != nullptr; Handle++) {
    Status = DisplayOneMapping(Filter, Consistent, Normal, Sfo, Specific, Verbose, *Handle);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Found = Found || !EFI_ERROR(Status);
  }
  PoolPointer<EFI_HANDLE> Blocks(HandlesOf(gEfiBlockIoProtocolGuid, &Status));
  if (Status == EFI_OUT_OF_RESOURCES) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (EFI_HANDLE *Handle = Blocks.Get(); Handle != nullptr && *Handle != nullptr; Handle++) {
    // A block device that carries a file system was already shown by the first loop and would
    // appear twice.
    if (HasProtocol(*Handle, gEfiSimpleFileSystemProtocolGuid)) {
      continue;
    }
    Status = DisplayOneMapping(Filter, Consistent, Normal, Sfo, Specific, Verbose, *Handle);
    if (Status == EFI_OUT_OF_RESOURCES) {
      return SHELL_OUT_OF_RESOURCES;
    }
    Found = Found || !EFI_ERROR(Status);
  }

  if (!Found) {
    // On the header's row, where the cursor was before the header.
    INT32 Column = gST->ConOut->Mode->CursorColumn;
    // The row above the cursor is used, but never one above the top of the screen: at row 0 it
    // stays 0.
    INT32 Row = gST->ConOut->Mode->CursorRow > 0 ? gST->ConOut->Mode->CursorRow - 1 : 0;
    if (Specific != nullptr) {
      ShellPrintStringIdAt(Column, Row, nullptr, STRING_TOKEN(STR_MAP_NOF), gShellLevel2HiiHandle, u"map", Specific);
    } else {
      ShellPrintStringIdAt(Column, Row, nullptr, STRING_TOKEN(STR_MAP_NO_MAPPING), gShellLevel2HiiHandle, u"map");
    }
  }
  // Finding no mapping prints a message but still counts as success.
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI MapCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  Status = ShellCommandLibEnsureCollation();
  ASSERT_EFI_ERROR(Status);
  // The asserts above vanish in builds that disable them. This check is what keeps the helpers,
  // some of which use both pointers without testing, from running on null.
  if (mCollation == nullptr || mShellProtocol == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  SHELL_OPTION_PACKAGE *Package = nullptr;
  SHELL_STATUS Result = Level2ParseOptions(kMapOptions, u"map", &Package);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The guard frees the package on every return below. It does so after the return value is
  // computed, so option values and positional arguments stay usable in the calls made there.
  struct Guard {
    SHELL_OPTION_PACKAGE *Package;
    ~Guard() { ShellFreeOptionPackage(Package); }
  } PackageGuard{Package};

  MAP_OPTIONS Options = {ShellHasOption(Package, u"-v"), ShellHasOption(Package, u"-c"),
                         ShellHasOption(Package, u"-f"), ShellHasOption(Package, u"-sfo")};
  BOOLEAN Delete = ShellHasOption(Package, u"-d");
  BOOLEAN Rebuild = ShellHasOption(Package, u"-r");
  BOOLEAN Update = ShellHasOption(Package, u"-u");
  BOOLEAN Types = ShellHasOption(Package, u"-t");
  const CHAR16 *First = ShellGetPositional(Package, 1);
  const CHAR16 *Second = ShellGetPositional(Package, 2);

  if (ShellGetPositional(Package, 3) != nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"map");
    return SHELL_INVALID_PARAMETER;
  }

  if (Delete) {
    // Deleting excludes the other options but not -sfo, and the check runs before any mapping is
    // touched.
    if (Rebuild || Options.Verbose || Options.Consistent || Options.Normal || Update || Types) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_PARAMS_CONFLICT), u"map");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Name = ShellGetOptionValue(Package, u"-d");
    if (Name == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"map");
      return SHELL_INVALID_PARAMETER;
    }
    return DeleteMappings(Name);
  }

  // The rebuild runs first, then -u fills in what has no mapping, and only then is anything shown,
  // so the display reflects both changes.
  if (Rebuild) {
    Status = ShellCommandBuildInitialMaps();
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ERR_UK), u"map", Status);
      return SHELL_UNSUPPORTED;
    }
  }
  if (Update) {
    Status = AddMissingMappings();
    if (EFI_ERROR(Status)) {
      LEVEL2_PRINT(STRING_TOKEN(STR_MAP_ERR_UK), u"map", Status);
      return SHELL_UNSUPPORTED;
    }
  }

  if (Rebuild || Update || Options.Consistent || Options.Normal || Types) {
    // After -r or -u without a choice of names, consistent and normal mappings are both shown.
    // First may still narrow this to one name.
    if (!Options.Consistent && !Options.Normal && !Types) {
      return DisplayMappings(Options.Verbose, TRUE, TRUE, nullptr, Options.Sfo, First, TRUE);
    }
    if (!Types) {
      return DisplayMappings(Options.Verbose, Options.Consistent, Options.Normal, nullptr, Options.Sfo, First, TRUE);
    }
    const CHAR16 *Value = ShellGetOptionValue(Package, u"-t");
    if (Value == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"map");
      return SHELL_INVALID_PARAMETER;
    }
    // The loop below writes terminators over the commas, so it works on a copy and not on the
    // option's own text.
    PoolPointer<CHAR16> Items((CHAR16 *)AllocatePoolCopy(StrSize(Value), Value));
    if (!Items) {
      return SHELL_OUT_OF_RESOURCES;
    }
    // One display per type, the header with the first; the first failure
    // is the result, and every item is shown all the same.
    SHELL_STATUS FirstFailure = SHELL_SUCCESS;
    BOOLEAN FirstItem = TRUE;
    for (CHAR16 *Item = Items.Get();;) {
      CHAR16 *Comma = Item;
      while (*Comma != 0 && *Comma != u',') {
        Comma++;
      }
      // Last is read before the terminator is written, since afterwards a comma and the end of the
      // text look alike. For "hd,cd" the first round shows "hd" with Last FALSE and moves on; the
      // second shows "cd" and ends the loop.
      BOOLEAN Last = *Comma == 0;
      *Comma = 0;
      SHELL_STATUS Shown =
          DisplayMappings(Options.Verbose, Options.Consistent, Options.Normal, Item, Options.Sfo, First, FirstItem);
      if (Shown != SHELL_SUCCESS && FirstFailure == SHELL_SUCCESS) {
        FirstFailure = Shown;
      }
      FirstItem = FALSE;
      if (Last) {
        break;
      }
      Item = Comma + 1;
    }
    return FirstFailure;
  }

  if (First == nullptr) {
    return DisplayMappings(Options.Verbose, TRUE, TRUE, nullptr, Options.Sfo, nullptr, TRUE);
  }
  // A single name only asks for its mapping, without changing anything; two names assign the first
  // to the target given by the second.
  if (Second == nullptr) {
    return DisplayMappings(FALSE, FALSE, FALSE, nullptr, Options.Sfo, First, TRUE);
  }
  return AssignMapping(First, Second, Options);
}
