// Load options and their variables: the record in memory, the checks on an
// option variable's bytes, and the option and order variables written,
// inserted, removed and collected.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableLock.h>

namespace {

// Used for the order variables and for the Driver, SysPrep and Boot options, which have to survive
// a reset.
constexpr UINT32 kNvBsRt =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Attributes (4 bytes) and FilePathListLength (2) before the description.
constexpr UINTN kHeaderSize = sizeof(EFI_LOAD_OPTION);
// A node header is one byte of type, one of subtype and a 16-bit length that counts the header
// itself, so no valid node is shorter than this.
constexpr UINTN kNodeHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
// The longest option name, "PlatformRecovery" and four digits, with its NUL.
constexpr UINTN kNameChars = 21;

// Indexed by LOAD_OPTION_TYPE, and ParseLoadOptionName casts the index back to that type, so the
// entries must stay in the order of the enum.
constexpr const CHAR16 *kPrefixes[] = {u"Driver", u"SysPrep", u"Boot", u"PlatformRecovery"};
// Platform recovery has no order variable and so no entry. Code that indexes this table must first
// check that the type is below LoadOptionTypePlatformRecovery.
constexpr const CHAR16 *kOrderNames[] = {u"DriverOrder", u"SysPrepOrder", u"BootOrder"};

// Reads byte by byte, low byte first, because fields in variable data may lie at odd addresses.
// The bytes 34 12 give 0x1234.
UINT16 ReadU16(const UINT8 *At) { return (UINT16)(At[0] | At[1] << 8); }
// Each byte is widened to UINT32 before its shift, so a top byte of 0x80 or more does not shift
// into the sign bit of an int.
UINT32 ReadU32(const UINT8 *At) { return (UINT32)At[0] | (UINT32)At[1] << 8 | (UINT32)At[2] << 16 | (UINT32)At[3] << 24; }

// The option variable's name "<prefix>%04x" in Name (kNameChars).
VOID OptionName(CHAR16 *Name, LOAD_OPTION_TYPE OptionType, UINTN OptionNumber) {
  // StrFormat takes the buffer size in bytes, not characters. The type indexes kPrefixes
  // unchecked, so callers have to bound both it and the number, which must fit in four hex digits.
  StrFormat(Name, kNameChars * sizeof(CHAR16), u"%s%04x", kPrefixes[OptionType], OptionNumber);
}

// An order variable read whole: the numbers and their count (a trailing odd
// byte ignored). A missing variable is an empty list.
struct OrderList {
  PoolPointer<UINT16> Numbers;
  UINTN Count = 0;

  // Callers that treat a missing order as an empty one ignore the status and rely on Count being
  // 0. CollectBootOptions uses the status to tell the two apart.
  EFI_STATUS Read(const CHAR16 *Name) {
    UINTN Size = 0;
    EFI_STATUS Status = ReadGlobalVariableAlloc(Name, (VOID **)Numbers.Out(), &Size);
    // The division drops an odd last byte: 5 bytes give 2 entries.
    Count = EFI_ERROR(Status) ? 0 : Size / sizeof(UINT16);
    return Status;
  }
  // The position of the first occurrence of Number, or Count.
  UINTN Find(UINTN Number) const {
    // With Count 0 the loop does not run, so a NULL Numbers is not read. Callers test the result
    // against Count to learn whether the number was found. A Number above 0xFFFF matches no 16-bit
    // entry.
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Numbers.Get()[Index] == Number) {
        return Index;
      }
    }
    return Count;
  }
};

// The casts are needed because SetVariable takes pointers to non-const. A Size of 0 deletes the
// variable, which RemoveLoadOptionVariable relies on.
EFI_STATUS WriteGlobal(const CHAR16 *Name, UINT32 Attributes, UINTN Size, const VOID *Data) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), Attributes,
                          Size, const_cast<VOID *>(Data));
}

}  // namespace

EFIAPI CONST CHAR16 *LoadOptionPrefix(LOAD_OPTION_TYPE OptionType) {
  return OptionType < LoadOptionTypeMax ? kPrefixes[OptionType] : nullptr;
}

EFIAPI CONST CHAR16 *LoadOptionOrderName(LOAD_OPTION_TYPE OptionType) {
  // The bound is lower than in LoadOptionPrefix: a platform recovery type has a prefix but gives
  // NULL here.
  return OptionType < LoadOptionTypePlatformRecovery ? kOrderNames[OptionType] : nullptr;
}

// Builds a record that owns pool copies of the description, path and optional data, to be given
// back through ReleaseLoadOption. Whatever the record held before is overwritten and not freed, so
// a record still in use must be released first.
EFIAPI EFI_STATUS FillLoadOption(LOAD_OPTION_RECORD *Option, UINTN OptionNumber, LOAD_OPTION_TYPE OptionType,
                                 UINT32 Attributes, CONST CHAR16 *Description,
                                 CONST EFI_DEVICE_PATH_PROTOCOL *FilePath, CONST UINT8 *OptionalData,
                                 UINT32 OptionalDataSize) {
  // Optional data and its size must agree: a pointer with size 0 is refused, and so is NULL with a
  // size.
  if (Option == nullptr || Description == nullptr || FilePath == nullptr ||
      (OptionalData == nullptr) != (OptionalDataSize == 0) || OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // A path the device path utilities cannot measure (no end node within
  // their limit) cannot be copied whole.
  const UINTN PathSize = DevicePathTotalSize(FilePath);
  if (PathSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Clearing first leaves NULL in each pointer not yet filled, so the failure path below frees
  // just the copies that were made.
  ZeroBytes(Option, sizeof(*Option));
  Option->OptionNumber = OptionNumber;
  Option->OptionType = OptionType;
  Option->Attributes = Attributes;
  Option->Description = (CHAR16 *)AllocatePoolCopy(StrSize(Description), Description);
  Option->FilePath = (EFI_DEVICE_PATH_PROTOCOL *)AllocatePoolCopy(PathSize, FilePath);
  if (OptionalData != nullptr) {
    Option->OptionalData = (UINT8 *)AllocatePoolCopy(OptionalDataSize, OptionalData);
    Option->OptionalDataSize = OptionalDataSize;
  }
  // The three allocations are checked together. Absent optional data is no failure, so its pointer
  // counts only when the caller passed some.
  if (Option->Description == nullptr || Option->FilePath == nullptr ||
      (OptionalData != nullptr && Option->OptionalData == nullptr)) {
    ReleaseLoadOption(Option);
    // The release leaves the number, type and attributes in place. Clearing the whole record keeps
    // a failed fill from looking half filled.
    ZeroBytes(Option, sizeof(*Option));
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// Frees what the record points to but not the record itself, which may live on the stack or inside
// an array.
EFIAPI EFI_STATUS ReleaseLoadOption(LOAD_OPTION_RECORD *Option) {
  if (Option == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->Description != nullptr) {
    ReleasePool(Option->Description);
  }
  if (Option->FilePath != nullptr) {
    ReleasePool(Option->FilePath);
  }
  if (Option->OptionalData != nullptr) {
    ReleasePool(Option->OptionalData);
  }
  // With the pointers cleared, a second release of the same record finds nothing to free.
  Option->Description = nullptr;
  Option->FilePath = nullptr;
  Option->OptionalData = nullptr;
  Option->OptionalDataSize = 0;
  return EFI_SUCCESS;
}

// Takes an array in one pool block, such as CollectBootOptions returns. Count is the number of
// filled records; the block is freed after them because their pointers are read from it.
EFIAPI EFI_STATUS ReleaseLoadOptionArray(LOAD_OPTION_RECORD *Options, UINTN Count) {
  if (Options == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    ReleaseLoadOption(&Options[Index]);
  }
  ReleasePool(Options);
  return EFI_SUCCESS;
}

// Looks for an option with the same content and returns the first match, or -1. The option number
// and vendor GUID are not compared, so an unnumbered record can be matched to the stored option it
// equals.
EFIAPI INTN FindLoadOptionIndex(CONST LOAD_OPTION_RECORD *Key, CONST LOAD_OPTION_RECORD *Array, UINTN Count) {
  // A NULL array with a count of 0 is an empty list: it passes this check and ends in -1 after the
  // loop.
  if (Key == nullptr || (Array == nullptr && Count != 0)) {
    return -1;
  }
  const UINTN KeyPathSize = DevicePathTotalSize(Key->FilePath);
  for (UINTN Index = 0; Index < Count; Index++) {
    const LOAD_OPTION_RECORD &Option = Array[Index];
    // Two paths are the same only when their sizes are: comparing over the
    // key's size alone would read past the end of a shorter path.
    if (Option.OptionType == Key->OptionType && Option.Attributes == Key->Attributes &&
        StrCompare(Option.Description, Key->Description) == 0 &&
        DevicePathTotalSize(Option.FilePath) == KeyPathSize &&
        CompareBytes(Option.FilePath, Key->FilePath, KeyPathSize) == 0 &&
        Option.OptionalDataSize == Key->OptionalDataSize &&
        (Key->OptionalDataSize == 0 ||
         CompareBytes(Option.OptionalData, Key->OptionalData, Key->OptionalDataSize) == 0)) {
      return (INTN)Index;
    }
  }
  return -1;
}

// Accepts a known prefix followed by exactly four digits 0-9 or A-F. "Boot001A" gives type Boot
// and 0x1A, while "Boot001a" is refused. "BootNext" has the right length but fails at its "N", and
// "BootOrder" is one character too long.
EFIAPI BOOLEAN ParseLoadOptionName(CONST CHAR16 *Name, LOAD_OPTION_TYPE *OptionType, UINT16 *OptionNumber) {
  if (Name == nullptr) {
    return FALSE;
  }
  const UINTN Length = StrLen(Name);
  if (Length <= 4) {
    return FALSE;
  }
  // The prefixes start with different letters, so a name fits one of them at most. That is why a
  // bad digit can end the search at once.
  for (UINT32 Type = 0; Type < LoadOptionTypeMax; Type++) {
    const UINTN PrefixLength = StrLen(kPrefixes[Type]);
    if (Length != PrefixLength + 4 || StrCompareN(Name, kPrefixes[Type], PrefixLength) != 0) {
      continue;
    }
    // Each digit shifts the earlier ones up by four bits: "00A3" runs through 0, 0, 0xA and 0xA3.
    // Four digits exactly fill the 16 bits.
    UINT16 Number = 0;
    for (UINTN Index = PrefixLength; Index < Length; Index++) {
      const CHAR16 Char = Name[Index];
      if (Char >= u'0' && Char <= u'9') {
        Number = (UINT16)(Number << 4 | (Char - u'0'));
      } else if (Char >= u'A' && Char <= u'F') {
        Number = (UINT16)(Number << 4 | (Char - u'A' + 10));
      } else {
        return FALSE;
      }
    }
    // Both outputs are optional and are written only once all four digits were accepted, so a
    // refused name leaves them untouched.
    if (OptionType != nullptr) {
      *OptionType = (LOAD_OPTION_TYPE)Type;
    }
    if (OptionNumber != nullptr) {
      *OptionNumber = Number;
    }
    return TRUE;
  }
  return FALSE;
}

// Walks the nodes and succeeds only on reaching the end node of the entire path within Size. An
// end node that merely closes an instance is stepped over, so multi-instance paths pass as well.
// Bytes after the final end node are not looked at.
EFIAPI BOOLEAN DevicePathFitsIn(CONST VOID *Path, UINTN Size) {
  if (Path == nullptr) {
    return FALSE;
  }
  const UINT8 *Bytes = (const UINT8 *)Path;
  // Offset never passes Size, because each node length is checked against the bytes left before it
  // is added. The subtraction Size - Offset therefore cannot wrap.
  UINTN Offset = 0;
  // Each node's header must lie inside the bytes before it is read, and a
  // node shorter than its header would have the next one overlap it.
  while (Size - Offset >= kNodeHeaderSize) {
    const UINTN NodeSize = ReadU16(Bytes + Offset + 2);
    // The lower bound also keeps the walk moving, since a length of 0 would loop forever. A node
    // that claims 8 bytes with 6 left is refused by the upper bound.
    if (NodeSize < kNodeHeaderSize || NodeSize > Size - Offset) {
      return FALSE;
    }
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return TRUE;
    }
    Offset += NodeSize;
  }
  return FALSE;
}

// Finds where the parts of an option lie without copying them; Layout is written only on success.
// For description "A" (4 bytes with its NUL) and a 12-byte path list, the path starts at 10 and
// optional data at 22, so a 25-byte variable has 3 bytes of it.
EFIAPI BOOLEAN CheckLoadOptionData(CONST VOID *Data, UINTN DataSize, LOAD_OPTION_LAYOUT *Layout) {
  if (Data == nullptr || Layout == nullptr || DataSize <= kHeaderSize) {
    return FALSE;
  }
  const UINT8 *Bytes = (const UINT8 *)Data;
  // The description ends at the first NUL character that lies wholly inside
  // the data; an odd last byte is no character.
  UINTN DescriptionSize = 0;
  for (UINTN Offset = kHeaderSize; Offset + 2 <= DataSize; Offset += 2) {
    if (ReadU16(Bytes + Offset) == 0) {
      // The size includes the NUL, so an empty description counts 2 bytes and 0 is left to mean
      // that no NUL was found.
      DescriptionSize = Offset + 2 - kHeaderSize;
      break;
    }
  }
  const UINTN FilePathListLength = ReadU16(Bytes + 4);
  // The description was found inside the data, so the subtraction cannot wrap, and the path list
  // must fit in what remains.
  if (DescriptionSize == 0 || FilePathListLength == 0 ||
      FilePathListLength > DataSize - kHeaderSize - DescriptionSize) {
    return FALSE;
  }
  const UINTN FilePathOffset = kHeaderSize + DescriptionSize;
  // The path is held to its declared length, not to the end of the data, so it cannot run on into
  // the optional data.
  if (!DevicePathFitsIn(Bytes + FilePathOffset, FilePathListLength)) {
    return FALSE;
  }
  Layout->Attributes = ReadU32(Bytes);
  Layout->DescriptionSize = DescriptionSize;
  Layout->FilePathOffset = FilePathOffset;
  Layout->FilePathListLength = FilePathListLength;
  Layout->OptionalDataOffset = FilePathOffset + FilePathListLength;
  Layout->OptionalDataSize = DataSize - Layout->OptionalDataOffset;
  return TRUE;
}

// Type and number come from the variable's name, the rest from its data. A malformed name or
// malformed data gives EFI_INVALID_PARAMETER, and a failed read gives EFI_NOT_FOUND. On success
// the caller owns the record's buffers.
EFIAPI EFI_STATUS ReadLoadOptionVariable(CONST CHAR16 *VariableName, CONST EFI_GUID *VendorGuid,
                                         LOAD_OPTION_RECORD *Option) {
  LOAD_OPTION_TYPE OptionType;
  UINT16 OptionNumber;
  if (VariableName == nullptr || VendorGuid == nullptr || Option == nullptr ||
      !ParseLoadOptionName(VariableName, &OptionType, &OptionNumber)) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<UINT8> Data;
  UINTN DataSize = 0;
  if (EFI_ERROR(ReadVariableAlloc(VariableName, VendorGuid, (VOID **)Data.Out(), &DataSize))) {
    return EFI_NOT_FOUND;
  }
  LOAD_OPTION_LAYOUT Layout;
  // Optional data can exceed what a record's 32-bit size holds only in a
  // variable of more than 4 GiB, which no store keeps.
  if (!CheckLoadOptionData(Data.Get(), DataSize, &Layout) || Layout.OptionalDataSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Bytes = Data.Get();
  // The pointers lead into Data, which is freed on return, so this depends on FillLoadOption
  // making copies. Empty optional data is passed as NULL to meet that method's rule on pointer and
  // size.
  EFI_STATUS Status = FillLoadOption(
      Option, OptionNumber, OptionType, Layout.Attributes, (const CHAR16 *)(Bytes + kHeaderSize),
      (const EFI_DEVICE_PATH_PROTOCOL *)(Bytes + Layout.FilePathOffset),
      Layout.OptionalDataSize != 0 ? Bytes + Layout.OptionalDataOffset : nullptr, (UINT32)Layout.OptionalDataSize);
  if (!EFI_ERROR(Status)) {
    // Set after the fill, which clears the whole record.
    Option->VendorGuid = *VendorGuid;
  }
  return Status;
}

// Lays the record out as CheckLoadOptionData expects it: attributes, path length, description with
// its NUL, path, optional data. The option's number is not added to an order variable here;
// InsertLoadOptionVariable does that.
EFIAPI EFI_STATUS WriteLoadOptionVariable(CONST LOAD_OPTION_RECORD *Option) {
  if (Option == nullptr || Option->OptionNumber >= LOAD_OPTION_NUMBER_UNASSIGNED || Option->FilePath == nullptr ||
      Option->OptionType >= LoadOptionTypeMax) {
    return EFI_INVALID_PARAMETER;
  }
  // A record built by hand may have no description. It is written as an empty string, because the
  // reader needs the NUL to find the path.
  const CHAR16 *Description = Option->Description != nullptr ? Option->Description : u"";
  const UINTN DescriptionSize = StrSize(Description);
  const UINTN PathSize = DevicePathTotalSize(Option->FilePath);
  // FilePathListLength is 16 bits wide.
  if (PathSize == 0 || PathSize > MAX_UINT16) {
    return EFI_INVALID_PARAMETER;
  }
  // A description "Boot" takes 10 bytes with its NUL, so with a 20-byte path and no optional data
  // the variable has 6 + 10 + 20 = 36 bytes.
  const UINTN Size = kHeaderSize + DescriptionSize + PathSize + Option->OptionalDataSize;
  PoolPointer<UINT8> Data((UINT8 *)AllocateBootPool(Size));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 *At = Data.Get();
  CopyBytes(At, &Option->Attributes, sizeof(UINT32));
  const UINT16 PathLength = (UINT16)PathSize;
  CopyBytes(At + 4, &PathLength, sizeof(UINT16));
  CopyBytes(At + kHeaderSize, Description, DescriptionSize);
  CopyBytes(At + kHeaderSize + DescriptionSize, Option->FilePath, PathSize);
  if (Option->OptionalDataSize != 0) {
    CopyBytes(At + kHeaderSize + DescriptionSize + PathSize, Option->OptionalData, Option->OptionalDataSize);
  }

  CHAR16 Name[kNameChars];
  OptionName(Name, Option->OptionType, Option->OptionNumber);
  UINT32 Attributes = kNvBsRt;
  if (Option->OptionType == LoadOptionTypePlatformRecovery) {
    // A recovery option lasts until the next reset and cannot be changed.
    Attributes = kBsRt;
    VARIABLE_LOCK_REQUEST_PROTOCOL *Lock = nullptr;
    // The lock is optional: where the protocol is not installed the option is still written.
    if (!EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gVariableLockRequestProtocolGuid), nullptr,
                                       (VOID **)&Lock)) &&
        Lock != nullptr) {
      Lock->RequestToLock(Lock, Name, &gEfiGlobalVariableGuid);
    }
  }
  return WriteGlobal(Name, Attributes, Size, Data.Get());
}

// Takes the number out of the order before deleting the option, so the order does not name a
// deleted variable in between. The status returned is that of the deletion.
EFIAPI EFI_STATUS RemoveLoadOptionVariable(UINTN OptionNumber, LOAD_OPTION_TYPE OptionType) {
  if (OptionType >= LoadOptionTypeMax || OptionNumber > MAX_UINT16) {
    return EFI_INVALID_PARAMETER;
  }
  if (OptionType < LoadOptionTypePlatformRecovery) {
    OrderList Order;
    Order.Read(kOrderNames[OptionType]);
    const UINTN Position = Order.Find(OptionNumber);
    if (Position < Order.Count) {
      UINT16 *Numbers = Order.Numbers.Get();
      // Closes the gap in place; the ranges overlap, so CopyBytes has to cope with that. Removing
      // 1 from {0, 1, 2} moves one entry down and writes the 4 bytes of {0, 2}.
      CopyBytes(&Numbers[Position], &Numbers[Position + 1], (Order.Count - Position - 1) * sizeof(UINT16));
      // When the only entry is removed the size is 0, which deletes the order variable itself.
      WriteGlobal(kOrderNames[OptionType], kNvBsRt, (Order.Count - 1) * sizeof(UINT16), Numbers);
    }
  }
  CHAR16 Name[kNameChars];
  OptionName(Name, OptionType, OptionNumber);
  return WriteGlobal(Name, 0, 0, nullptr);
}

// Gives the lowest number that the order does not list and, for boot options, that BootNext does
// not name. A variable that exists without being listed does not count as taken, so writing under
// the number may replace it.
EFIAPI EFI_STATUS FindFreeOrderNumber(LOAD_OPTION_TYPE OptionType, UINTN *FreeNumber) {
  if (OptionType >= LoadOptionTypePlatformRecovery || FreeNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  OrderList Order;
  Order.Read(kOrderNames[OptionType]);
  BOOLEAN HasBootNext = FALSE;
  UINT16 BootNext = 0;
  if (OptionType == LoadOptionTypeBoot) {
    PoolPointer<UINT16> Next;
    UINTN Size = 0;
    if (!EFI_ERROR(ReadGlobalVariableAlloc(u"BootNext", (VOID **)Next.Out(), &Size)) && Size >= sizeof(UINT16)) {
      HasBootNext = TRUE;
      BootNext = Next.Get()[0];
    }
  }
  // Among the first (count + 1) candidates one is free, by pigeonhole, unless
  // the candidates run out at 0x10000 first.
  const UINTN Bound = Order.Count + (HasBootNext ? 1 : 0);
  // With the order {0, 1, 3} and BootNext 2, Bound is 4: candidates 0 to 3 are all taken and 4 is
  // returned.
  UINTN Candidate = 0;
  while (Candidate <= Bound && Candidate < LOAD_OPTION_NUMBER_UNASSIGNED &&
         (Order.Find(Candidate) < Order.Count || (HasBootNext && Candidate == BootNext))) {
    Candidate++;
  }
  if (Candidate >= LOAD_OPTION_NUMBER_UNASSIGNED) {
    return EFI_OUT_OF_RESOURCES;
  }
  *FreeNumber = Candidate;
  return EFI_SUCCESS;
}

// Appends the option to the end of its order and writes its variable. A number already listed
// gives EFI_ALREADY_STARTED and changes nothing.
EFIAPI EFI_STATUS InsertLoadOptionVariable(LOAD_OPTION_RECORD *Option) {
  if (Option == nullptr || Option->OptionType >= LoadOptionTypePlatformRecovery) {
    return EFI_INVALID_PARAMETER;
  }
  if (Option->OptionNumber == LOAD_OPTION_NUMBER_UNASSIGNED) {
    UINTN Number = 0;
    EFI_STATUS Status = FindFreeOrderNumber(Option->OptionType, &Number);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The number is kept in the caller's record, so the caller can see which one the option got.
    Option->OptionNumber = Number;
  }
  if (Option->OptionNumber > MAX_UINT16) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *OrderName = kOrderNames[Option->OptionType];
  OrderList Order;
  Order.Read(OrderName);
  if (Order.Find(Option->OptionNumber) < Order.Count) {
    return EFI_ALREADY_STARTED;
  }
  PoolPointer<UINT16> NewOrder((UINT16 *)AllocateBootPool((Order.Count + 1) * sizeof(UINT16)));
  if (!NewOrder) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Order.Count != 0) {
    CopyBytes(NewOrder.Get(), Order.Numbers.Get(), Order.Count * sizeof(UINT16));
  }
  NewOrder.Get()[Order.Count] = (UINT16)Option->OptionNumber;
  // The order is written before the option. If the option then cannot be written, the removal
  // below takes its number out of the order again.
  EFI_STATUS Status = WriteGlobal(OrderName, kNvBsRt, (Order.Count + 1) * sizeof(UINT16), NewOrder.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = WriteLoadOptionVariable(Option);
  if (EFI_ERROR(Status)) {
    RemoveLoadOptionVariable(Option->OptionNumber, Option->OptionType);
  }
  return Status;
}

// Reads the options in BootOrder order and also tidies up: a listed number whose option cannot be
// read is removed. NULL means no BootOrder or no memory. Otherwise the caller frees the array with
// ReleaseLoadOptionArray.
EFIAPI LOAD_OPTION_RECORD *CollectBootOptions(UINTN *Count) {
  if (Count == nullptr) {
    return nullptr;
  }
  *Count = 0;
  OrderList Order;
  if (EFI_ERROR(Order.Read(u"BootOrder"))) {
    return nullptr;
  }
  // A BootOrder of no whole entry still exists: an empty array (with room
  // for one record, as no pool block is empty).
  auto *Options = (LOAD_OPTION_RECORD *)AllocateClearedPool(MAX(Order.Count, (UINTN)1) * sizeof(LOAD_OPTION_RECORD));
  if (Options == nullptr) {
    return nullptr;
  }
  // Kept is the next free slot, so a failed read leaves no gap: the order {0, 5, 2} without
  // Boot0005 gives the records 0 and 2 and a count of 2.
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Order.Count; Index++) {
    const UINT16 Number = Order.Numbers.Get()[Index];
    CHAR16 Name[kNameChars];
    OptionName(Name, LoadOptionTypeBoot, Number);
    if (!EFI_ERROR(ReadLoadOptionVariable(Name, &gEfiGlobalVariableGuid, &Options[Kept]))) {
      Kept++;
      continue;
    }
    DEBUG((DEBUG_INFO, "[Bds] %s doesn't exist - Update ****Order variable to remove the reference!!\n", Name));
    // This rewrites the BootOrder variable, but the loop goes on over its own copy in Order, so
    // Index stays right.
    RemoveLoadOptionVariable(Number, LoadOptionTypeBoot);
  }
  *Count = Kept;
  return Options;
}

// Unlike FindFreeOrderNumber, this takes any prefix and also demands that no variable of that name
// exists, so an option missing from the order is not overwritten.
EFIAPI UINT16 FindUnusedOptionNumber(CONST CHAR16 *Prefix) {
  if (Prefix == nullptr) {
    return 0;
  }
  // Has room for a prefix of up to 14 characters beside "Order" and the NUL.
  CHAR16 OrderName[20];
  StrFormat(OrderName, sizeof(OrderName), u"%sOrder", Prefix);
  OrderList Order;
  Order.Read(OrderName);
  for (UINTN Candidate = 0; Candidate <= MAX_UINT16; Candidate++) {
    if (Order.Find(Candidate) < Order.Count) {
      continue;
    }
    CHAR16 Name[kNameChars];
    StrFormat(Name, sizeof(Name), u"%s%04x", Prefix, Candidate);
    DEBUG((DEBUG_INFO, "Option = %s\n", Name));
    PoolPointer<VOID> Data;
    UINTN Size = 0;
    // Only EFI_NOT_FOUND proves the number unused. Any other error counts as taken.
    if (ReadGlobalVariableAlloc(Name, Data.Out(), &Size) == EFI_NOT_FOUND) {
      return (UINT16)Candidate;
    }
  }
  // Every number is taken, which no variable store has room for.
  ASSERT(FALSE);
  return MAX_UINT16;
}
