// Protocol names: the library's string package, the lookups by GUID and by
// name over the fixed and the registered rows, the rows added at run time,
// and the library's start and end.
#include "HandleParsingInternal.h"
#include "UefiHandleParsingLibStrings.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>

using namespace handle_parsing;

// Maps protocol GUIDs to names and back over two fixed tables and a pool array of rows added at
// run time. A row holds a string id rather than text, so name lookups go through the HII package
// list, which is published on first need and shared through mHandleParsingHiiHandle. GUID searches
// start with the registered rows, name searches end with them. The destructor gives back the rows,
// their GUID copies and the package list.
PROTOCOL_NAME_ROW *RegisteredProtocolNames = nullptr;
UINTN RegisteredProtocolNameCount = 0;
EFI_HII_HANDLE mHandleParsingHiiHandle = nullptr;

void HandleParsingFreeNumbering();

namespace {

// Each registered row owns the GUID copy that AddProtocolNameRow made for it, so the copies go
// before the array that points to them. Resetting pointer and count together leaves an empty table
// that can be searched or freed again.
void FreeRegisteredRows() {
  for (UINTN Index = 0; Index < RegisteredProtocolNameCount; Index++) {
    ReleasePool(const_cast<EFI_GUID *>(RegisteredProtocolNames[Index].Guid));
  }
  if (RegisteredProtocolNames != nullptr) {
    ReleasePool(RegisteredProtocolNames);
  }
  RegisteredProtocolNames = nullptr;
  RegisteredProtocolNameCount = 0;
}

// The row in Rows (ended by a row without a GUID) that knows Guid.
const PROTOCOL_NAME_ROW *RowIn(const PROTOCOL_NAME_ROW *Rows, UINTN Count, CONST EFI_GUID *Guid) {
  // Count is tested first, so an empty registered table, whose pointer is null, is not read.
  for (UINTN Index = 0; Index < Count && Rows[Index].Guid != nullptr; Index++) {
    if (CompareGuid(Rows[Index].Guid, Guid)) {
      return &Rows[Index];
    }
  }
  return nullptr;
}

// The row in Rows whose name in Language equals Name without regard to case.
const PROTOCOL_NAME_ROW *RowNamed(const PROTOCOL_NAME_ROW *Rows, UINTN Count, CONST CHAR16 *Name,
                                  CONST CHAR8 *Language) {
  for (UINTN Index = 0; Index < Count && Rows[Index].Guid != nullptr; Index++) {
    // The text is fetched from the package list for each row visited, and PoolPointer releases it
    // at the end of each pass.
    PoolPointer<CHAR16> Text(FetchHiiString(mHandleParsingHiiHandle, Rows[Index].StringId, Language));
    // A row without text in this language cannot match, but later rows still can.
    if (!Text) {
      continue;
    }
    CONST CHAR16 *Left = Text.Get();
    // The collation takes the addresses of string pointers, as a sort comparator does, hence Left
    // and &Name.
    if (CollateStringsNoCase(&Left, &Name) == 0) {
      return &Rows[Index];
    }
  }
  return nullptr;
}

}  // namespace

// Nothing is published here; HandleParsingLoadStrings does that when a name is first needed.
EFIAPI EFI_STATUS HandleParsingLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  RegisteredProtocolNames = nullptr;
  RegisteredProtocolNameCount = 0;
  mHandleParsingHiiHandle = nullptr;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS HandleParsingLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  FreeRegisteredRows();
  // The handle is still null if no call ever needed the strings.
  if (mHandleParsingHiiHandle != nullptr) {
    RemoveHiiPackageList(mHandleParsingHiiHandle);
    mHandleParsingHiiHandle = nullptr;
  }
  HandleParsingFreeNumbering();
  return EFI_SUCCESS;
}

EFIAPI VOID HandleParsingLoadStrings() {
  // A failed publication leaves the handle null, so the next call tries again, and callers must
  // test the handle themselves.
  if (mHandleParsingHiiHandle == nullptr) {
    mHandleParsingHiiHandle = PublishHiiPackages(&kHandleParsingPackageListGuid, gImageHandle,
                                                 UefiHandleParsingLibStrings, nullptr);
  }
}

CHAR16 *handle_parsing::PackageString(EFI_STRING_ID Id) {
  HandleParsingLoadStrings();
  if (mHandleParsingHiiHandle == nullptr) {
    return nullptr;
  }
  return FetchHiiString(mHandleParsingHiiHandle, Id, nullptr);
}

// The result points into a table and must not be freed. A pointer to a registered row lasts only
// until the next AddProtocolNameRow, which may move the array. If both fixed tables hold a GUID,
// the row in ExtraProtocolNameTable wins.
EFIAPI CONST PROTOCOL_NAME_ROW *ProtocolRowForGuid(CONST EFI_GUID *Guid) {
  ASSERT (Guid != ((void *) 0));
  // Still needed where ASSERT is compiled out or returns.
  if (Guid == nullptr) {
    return nullptr;
  }
  const PROTOCOL_NAME_ROW *Row = RowIn(RegisteredProtocolNames, RegisteredProtocolNameCount, Guid);
  if (Row == nullptr) {
    Row = RowIn(ExtraProtocolNameTable, kExtraProtocolNameTableRows, Guid);
  }
  if (Row == nullptr) {
    Row = RowIn(ProtocolNameTable, kProtocolNameTableRows, Guid);
  }
  return Row;
}

// The returned text is pool memory that the caller releases; null means an unknown GUID, no string
// package or no text.
EFIAPI CHAR16 *LookupProtocolNameByGuid(CONST EFI_GUID *Guid, CONST CHAR8 *Language) {
  HandleParsingLoadStrings();
  if (Guid == nullptr || mHandleParsingHiiHandle == nullptr) {
    return nullptr;
  }
  const PROTOCOL_NAME_ROW *Row = ProtocolRowForGuid(Guid);
  return Row != nullptr ? FetchHiiString(mHandleParsingHiiHandle, Row->StringId, Language) : nullptr;
}

// On success *Guid points at the row's own GUID, not at a copy, so the caller must not free it.
// Every failure, null arguments included, gives EFI_NOT_FOUND, with *Guid already cleared if there
// is one.
EFIAPI EFI_STATUS LookupProtocolGuidByName(CONST CHAR16 *Name, CONST CHAR8 *Language, CONST EFI_GUID **Guid) {
  HandleParsingLoadStrings();
  if (Guid != nullptr) {
    *Guid = nullptr;
  }
  if (Name == nullptr || Guid == nullptr || mHandleParsingHiiHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Registered rows come last here, so an added name that equals a fixed one resolves to the fixed
  // row's GUID.
  const PROTOCOL_NAME_ROW *Row = RowNamed(ExtraProtocolNameTable, kExtraProtocolNameTableRows, Name, Language);
  if (Row == nullptr) {
    Row = RowNamed(ProtocolNameTable, kProtocolNameTableRows, Name, Language);
  }
  if (Row == nullptr) {
    Row = RowNamed(RegisteredProtocolNames, RegisteredProtocolNameCount, Name, Language);
  }
  if (Row == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Guid = Row->Guid;
  return EFI_SUCCESS;
}

// Count is in GUIDs, not bytes. A caller can pass a count of 0 and no buffer to learn the size,
// then call again with room for that many.
EFIAPI EFI_STATUS CopyKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Total = kExtraProtocolNameTableRows + kProtocolNameTableRows + RegisteredProtocolNameCount;
  // This test comes before the one on Guids so that the size query works with a null buffer.
  if (*Count < Total) {
    *Count = Total;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Guids == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < kExtraProtocolNameTableRows; Index++) {
    CopyBytes(&Guids[Used++], ExtraProtocolNameTable[Index].Guid, sizeof(EFI_GUID));
  }
  for (UINTN Index = 0; Index < kProtocolNameTableRows; Index++) {
    CopyBytes(&Guids[Used++], ProtocolNameTable[Index].Guid, sizeof(EFI_GUID));
  }
  for (UINTN Index = 0; Index < RegisteredProtocolNameCount; Index++) {
    CopyBytes(&Guids[Used++], RegisteredProtocolNames[Index].Guid, sizeof(EFI_GUID));
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS AddProtocolNameRow(CONST EFI_GUID *Guid, CONST CHAR16 *Name) {
  HandleParsingLoadStrings();
  if (Guid == nullptr || Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Refusing a GUID that any table knows keeps a registered row from hiding a fixed one.
  if (ProtocolRowForGuid(Guid) != nullptr) {
    return EFI_ACCESS_DENIED;
  }
  if (mHandleParsingHiiHandle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STRING_ID Id = StoreHiiString(mHandleParsingHiiHandle, 0, Name);
  // 0 is not a valid HII string id, so it marks failure.
  if (Id == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  // PoolPointer owns the copy until Release, so a failed resize below frees it on return.
  PoolPointer<EFI_GUID> Copy(static_cast<EFI_GUID *>(AllocatePoolCopy(sizeof(EFI_GUID), Guid)));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  // A table that cannot grow keeps the rows it has.
  auto *Rows = static_cast<PROTOCOL_NAME_ROW *>(ResizePool(RegisteredProtocolNameCount * sizeof(PROTOCOL_NAME_ROW),
                                                           (RegisteredProtocolNameCount + 1) * sizeof(PROTOCOL_NAME_ROW),
                                                           RegisteredProtocolNames));
  if (Rows == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The new row has no Dump function, so DescribeProtocolOnHandle returns null for it. The row is
  // filled before the count takes it in.
  Rows[RegisteredProtocolNameCount] = {Id, Copy.Release(), nullptr};
  // The old array is gone after a successful resize, so the shared pointer must be replaced even
  // when the count was 0.
  RegisteredProtocolNames = Rows;
  RegisteredProtocolNameCount++;
  return EFI_SUCCESS;
}

EFIAPI CHAR16 *DescribeProtocolOnHandle(EFI_HANDLE Handle, CONST EFI_GUID *Guid, BOOLEAN Verbose) {
  ASSERT (Handle != ((void *) 0));
  ASSERT (Guid != ((void *) 0));
  if (Handle == nullptr || Guid == nullptr) {
    return nullptr;
  }
  const PROTOCOL_NAME_ROW *Row = ProtocolRowForGuid(Guid);
  // A known protocol may have a name but no Dump function.
  if (Row == nullptr || Row->Dump == nullptr) {
    return nullptr;
  }
  return Row->Dump(Handle, Verbose);
}

EFIAPI CHAR16 *MemoryTypeName(UINT32 Type) {
  static constexpr const CHAR16 *kNames[] = {
      u"EfiReservedMemoryType",   u"EfiLoaderCode",          u"EfiLoaderData",
      u"EfiBootServicesCode",     u"EfiBootServicesData",    u"EfiRuntimeServicesCode",
      u"EfiRuntimeServicesData",  u"EfiConventionalMemory",  u"EfiUnusableMemory",
      u"EfiACPIReclaimMemory",    u"EfiACPIMemoryNVS",       u"EfiMemoryMappedIO",
      u"EfiMemoryMappedIOPortSpace", u"EfiPalCode",          nullptr,
      u"EfiMaxMemoryType"};
  // The type is the index: 7 gives EfiConventionalMemory, while 14 has no name and 16 lies past
  // the end, so both give null.
  if (Type >= ARRAY_SIZE(kNames) || kNames[Type] == nullptr) {
    return nullptr;
  }
  // StrSize counts the terminator, so EfiPalCode takes 22 bytes. The caller owns the copy.
  return static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(kNames[Type]), kNames[Type]));
}
