// Booting a boot option: its "Boot####" variable found or made, "BootCurrent"
// published, ready-to-boot signalled, drivers repaired, the memory type
// information kept in step, the image found behind the option's path and
// loaded and started under a watchdog, with the outcome in the record.
#include "BmInternal.h"

#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Guid/GlobalVariable.h>
#include <Guid/MemoryTypeInformation.h>
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntryLib.h>
#include <Library/MachineLib.h>
#include <Library/PrintLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Pi/PiHob.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/BootLogoUpdate.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

using namespace bm;

namespace {

// Status code values of booting (software class, DXE boot-service driver).
constexpr EFI_STATUS_CODE_VALUE kReadyToBoot = 0x03051001;
constexpr EFI_STATUS_CODE_VALUE kBootOptionLoadError = 0x03051002;
constexpr EFI_STATUS_CODE_VALUE kBootOptionFailed = 0x03051003;
constexpr EFI_STATUS_CODE_VALUE kLoadImage = 0x03058000;
constexpr EFI_STATUS_CODE_VALUE kStartImage = 0x03058001;
constexpr EFI_STATUS_CODE_VALUE kSetVariableError = 0x03058002;
constexpr EFI_STATUS_CODE_TYPE kErrorMinor = EFI_ERROR_CODE | EFI_ERROR_MINOR;

// The extended data type of a failed variable write.
constexpr EFI_GUID kSetVariableStatusGuid = {0xF6EE6DBB, 0xD67F, 0x4EA0, {0x8B, 0x96, 0x6A, 0x71, 0xB1, 0x9D, 0x84, 0xAD}};

// The PE subsystem of an EFI application.
constexpr UINT16 kEfiApplication = 10;

// The memory type that ends a memory type information array.
constexpr UINT32 kMemoryTypeEnd = 15;

// Builds the value byte by byte, low byte first, so the address needs no alignment: bytes 4D 5A
// give 0x5A4D. ReadU32 joins two of these, the lower half first.
UINT16 ReadU16(const UINT8 *At) { return (UINT16)(At[0] | At[1] << 8); }
UINT32 ReadU32(const UINT8 *At) { return ReadU16(At) | (UINT32)ReadU16(At + 2) << 16; }

// The number of the option's variable: its own when that variable holds the
// same option, else that of an equal option in BootOrder, else a new
// variable outside BootOrder. EFI_SUCCESS with *Number, or the failure.
EFI_STATUS FindOptionNumber(const LOAD_OPTION_RECORD &Option, UINTN *Number) {
  // The number alone proves nothing, because the variable may have been rewritten for another
  // option since the record was made. The stored option is therefore read back and compared before
  // its number is reused. An unassigned number goes straight to the search below.
  if (Option.OptionNumber < LOAD_OPTION_NUMBER_UNASSIGNED) {
    // sizeof of the narrow literal counts its NUL, so the array has 9 characters: "Boot", four
    // hexadecimal digits and the terminator. StrFormat is given the size in bytes, 18.
    CHAR16 Name[sizeof("Boot0000")];
    StrFormat(Name, sizeof(Name), u"Boot%04x", Option.OptionNumber);
    LOAD_OPTION_RECORD Stored;
    if (!EFI_ERROR(ReadLoadOptionVariable(Name, &gEfiGlobalVariableGuid, &Stored))) {
      // The stored record is passed as an array of one, so index 0 means equal and a negative
      // index means different.
      const BOOLEAN Same = FindLoadOptionIndex(&Option, &Stored, 1) == 0;
      ReleaseLoadOption(&Stored);
      if (Same) {
        *Number = Option.OptionNumber;
        return EFI_SUCCESS;
      }
    }
  }
  UINTN Count = 0;
  LOAD_OPTION_RECORD *All = CollectBootOptions(&Count);
  // The index points into All, so the number has to be copied out before the array is released.
  // The test of Index is repeated after the release so that the array is freed whether or not a
  // match was found.
  const INTN Index = FindLoadOptionIndex(&Option, All, Count);
  if (Index >= 0) {
    *Number = All[Index].OptionNumber;
  }
  if (All != nullptr) {
    ReleaseLoadOptionArray(All, Count);
  }
  if (Index >= 0) {
    return EFI_SUCCESS;
  }
  // A temporary option: written, but neither listed nor deleted afterwards.
  UINTN Free = 0;
  EFI_STATUS Status = FindFreeOrderNumber(LoadOptionTypeBoot, &Free);
  if (!EFI_ERROR(Status)) {
    // A shallow copy that differs in the number alone: its pointers still belong to Option, so it
    // must not be released here.
    LOAD_OPTION_RECORD Temporary = Option;
    Temporary.OptionNumber = Free;
    Status = WriteLoadOptionVariable(&Temporary);
  }
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[Bds] Failed to create Boot#### for a temporary boot - %r!\n", Status));
    return Status;
  }
  *Number = Free;
  return EFI_SUCCESS;
}

// Signals the whole ready-to-boot event group through a throwaway event. Signalling one member of
// a group signals the others too, so drivers that registered for the group get their notification.
// EVT_NOTIFY_SIGNAL requires a notify function, hence the empty one.
VOID SignalReadyToBoot() {
  // CreateEventEx exists in the boot services table from UEFI 2.0 on; with an older table the
  // pointer would lie past its end.
  if (gST->Hdr.Revision < EFI_2_00_SYSTEM_TABLE_REVISION) {
    DEBUG((DEBUG_INFO, "EFI1.1 can't support ReadyToBootEvent!"));
    return;
  }
  EFI_EVENT Event = nullptr;
  if (!EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, EmptyEventNotify, nullptr,
                                    &gEfiEventReadyToBootGuid, &Event))) {
    gBS->SignalEvent(Event);
    gBS->CloseEvent(Event);
  }
}

// The boot mode of the phase hand-off HOB (the first of the list).
EFI_BOOT_MODE CurrentBootMode() {
  const auto *Handoff = (const EFI_HOB_HANDOFF_INFO_TABLE *)GetHobListPointer();
  return Handoff != nullptr ? Handoff->BootMode : BOOT_WITH_FULL_CONFIGURATION;
}

// The data of the first GUID HOB of Guid, and its size; NULL when none.
const UINT8 *FindGuidHobData(const EFI_GUID &Guid, UINTN *Size) {
  const UINT8 *Hob = (const UINT8 *)GetHobListPointer();
  // Walks the list by adding the length in each header. A length shorter than the header itself
  // ends the search, since a length of zero would otherwise keep the loop on the same HOB forever.
  while (Hob != nullptr) {
    const auto *Header = (const EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && Header->HobLength >= sizeof(EFI_HOB_GUID_TYPE) &&
        CompareGuid(&((const EFI_HOB_GUID_TYPE *)Hob)->Name, &Guid)) {
      *Size = Header->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      return Hob + sizeof(EFI_HOB_GUID_TYPE);
    }
    Hob += Header->HobLength;
  }
  return nullptr;
}

// Rewrites "MemoryTypeInformation" when the pages this boot used differ
// from what the previous boot reserved; the change counts from the next
// boot.
VOID UpdateMemoryTypeInformation() {
  // Recovery mode leaves the stored settings untouched, as its memory use says little about a
  // normal boot.
  const EFI_BOOT_MODE BootMode = CurrentBootMode();
  if (BootMode == BOOT_IN_RECOVERY_MODE) {
    return;
  }
  const BOOLEAN DefaultSettings = BootMode == BOOT_WITH_DEFAULT_SETTINGS;
  BOOLEAN VariableExists = FALSE;
  // With default settings the variable is not looked up and VariableExists stays FALSE, which
  // makes the test at the end write the variable even when no count changed.
  if (!DefaultSettings) {
    UINTN Size = 0;
    // Asking with a size of zero and no buffer reads no data: an existing variable answers
    // EFI_BUFFER_TOO_SMALL, a missing one gives another status.
    VariableExists = gRT->GetVariable(const_cast<CHAR16 *>(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME),
                                      G(gEfiMemoryTypeInformationGuid), nullptr, &Size,
                                      nullptr) == EFI_BUFFER_TOO_SMALL;
  }
  VOID *Table = nullptr;
  if (EFI_ERROR(FindConfigurationTable(&gEfiMemoryTypeInformationGuid, &Table)) || Table == nullptr) {
    return;
  }
  const auto *Current = (const EFI_MEMORY_TYPE_INFORMATION *)Table;
  UINTN HobSize = 0;
  const UINT8 *HobData = FindGuidHobData(gEfiMemoryTypeInformationGuid, &HobSize);
  if (HobData == nullptr || HobSize == 0) {
    return;
  }
  // The counts are adjusted in this copy, which is then written out whole as the variable. The HOB
  // keeps the numbers this boot started with.
  PoolPointer<UINT8> Previous((UINT8 *)AllocatePoolCopy(HobSize, HobData));
  if (!Previous) {
    return;
  }
  DEBUG((DEBUG_INFO, "Memory  Previous  Current    Next   \n"));
  DEBUG((DEBUG_INFO, " Type    Pages     Pages     Pages  \n"));
  DEBUG((DEBUG_INFO, "======  ========  ========  ========\n"));
  BOOLEAN Changed = FALSE;
  // Entries are read by their bytes, and only those wholly inside the HOB.
  for (UINTN Offset = 0; Offset + sizeof(EFI_MEMORY_TYPE_INFORMATION) <= HobSize;
       Offset += sizeof(EFI_MEMORY_TYPE_INFORMATION)) {
    UINT8 *Entry = Previous.Get() + Offset;
    const UINT32 Type = ReadU32(Entry);
    if (Type == kMemoryTypeEnd) {
      break;
    }
    // The table the DXE core published ends at the same kind of entry.
    const EFI_MEMORY_TYPE_INFORMATION *Used = nullptr;
    // The search looks at indexes 0 to 16 at most, which bounds the walk if the table has no end
    // entry.
    for (UINTN Index = 0; Index <= kMemoryTypeEnd + 1 && Current[Index].Type != kMemoryTypeEnd; Index++) {
      if (Current[Index].Type == Type) {
        Used = &Current[Index];
        break;
      }
    }
    // A type the table doesn't mention has no usage to compare with, so its previous reserve goes
    // into the variable unchanged.
    if (Used == nullptr) {
      continue;
    }
    const UINT32 Prev = ReadU32(Entry + 4);
    const UINT32 Next = NextMemoryTypePages(Prev, Used->NumberOfPages, DefaultSettings);
    if (Next != Prev) {
      // Overwrites the page count, the second four bytes of the entry. The type in the first four
      // stays, so the order of the entries is kept as well.
      CopyBytes(Entry + 4, &Next, sizeof(Next));
      Changed = TRUE;
    }
    DEBUG((DEBUG_INFO, "  %02x    %08x  %08x  %08x\n", Type, Prev, Used->NumberOfPages, Next));
  }
  // An unchanged set of counts is written too when no variable was seen. Otherwise equal counts
  // cause no write, which spares the non-volatile storage.
  if (Changed || !VariableExists) {
    EFI_STATUS Status = SetVariableReportingError(EFI_MEMORY_TYPE_INFORMATION_VARIABLE_NAME,
                                                  &gEfiMemoryTypeInformationGuid, kNvBs, HobSize, Previous.Get());
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Memory Type Information settings cannot be saved. OS S4 may fail!\n"));
    } else if (Changed) {
      DEBUG((DEBUG_INFO, "Memory Type Information settings change.\n"));
    }
  }
}

// A file of a firmware volume: its PE32 section, else the whole file.
EFI_STATUS ReadFvFile(const EFI_DEVICE_PATH_PROTOCOL *FullPath, VOID **Buffer, UINTN *Size) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Rest = nullptr;
  EFI_STATUS Status = LocateOnPath(gEfiFirmwareVolume2ProtocolGuid, FullPath, &Handle, &Rest);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const EFI_GUID *Name = GetFirmwareFileNodeGuid((const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *)Rest);
  auto *Fv = HandleInterface<EFI_FIRMWARE_VOLUME2_PROTOCOL>(Handle, gEfiFirmwareVolume2ProtocolGuid);
  // The name is NULL when the rest of the path doesn't start with a firmware file node. The size
  // test makes sure the node really holds a whole GUID before the volume reads it through Name.
  if (Name == nullptr || Fv == nullptr || DevicePathNodeSize(Rest) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  UINT32 Authentication = 0;
  *Buffer = nullptr;
  // With *Buffer NULL the protocol allocates the buffer itself and sets *Size. That is why *Buffer
  // is cleared again before ReadFile is tried for a file without a readable PE32 section.
  Status = Fv->ReadSection(Fv, Name, EFI_SECTION_PE32, 0, Buffer, Size, &Authentication);
  if (EFI_ERROR(Status)) {
    *Buffer = nullptr;
    EFI_FV_FILETYPE Type;
    EFI_FV_FILE_ATTRIBUTES Attributes;
    Status = Fv->ReadFile(Fv, Name, Buffer, Size, &Type, &Attributes, &Authentication);
  }
  return Status;
}

// The file a path names on a simple file system: every node after the
// volume a file path node, opened read-only one after the other.
EFI_STATUS ReadVolumeFile(const EFI_DEVICE_PATH_PROTOCOL *FullPath, VOID **Buffer, UINTN *Size) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Node = nullptr;
  EFI_STATUS Status = LocateOnPath(gEfiSimpleFileSystemProtocolGuid, FullPath, &Handle, &Node);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Volume = HandleInterface<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>(Handle, gEfiSimpleFileSystemProtocolGuid);
  EFI_FILE_PROTOCOL *File = nullptr;
  if (Volume == nullptr || EFI_ERROR(Status = Volume->OpenVolume(Volume, &File))) {
    return Status;
  }
  // File starts as the volume's root, and every node is opened relative to the file opened before
  // it. A node of another kind ends the walk with EFI_UNSUPPORTED, and the file still open is
  // closed below.
  for (; !IsDevicePathEnd(Node) && !EFI_ERROR(Status); Node = AdvanceDevicePathNode(Node)) {
    if (!IsNode(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
      Status = EFI_UNSUPPORTED;
      break;
    }
    // The node's name need not be terminated inside it.
    const UINTN Chars = (DevicePathNodeSize(Node) - 4) / sizeof(CHAR16);
    // The node's payload starts after its 4-byte header. One extra cleared character supplies the
    // terminator: a 12-byte node holds 4 characters, and 5 are allocated.
    PoolPointer<CHAR16> Name((CHAR16 *)AllocateClearedPool((Chars + 1) * sizeof(CHAR16)));
    if (!Name) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    CopyBytes(Name.Get(), (const UINT8 *)Node + 4, Chars * sizeof(CHAR16));
    EFI_FILE_PROTOCOL *Next = nullptr;
    Status = File->Open(File, &Next, Name.Get(), EFI_FILE_MODE_READ, 0);
    // The parent is closed whether or not the child opened. File then becomes NULL on failure, so
    // that the error path below doesn't close the same handle a second time.
    File->Close(File);
    File = EFI_ERROR(Status) ? nullptr : Next;
  }
  if (EFI_ERROR(Status)) {
    if (File != nullptr) {
      File->Close(File);
    }
    return Status;
  }
  UINTN InfoSize = 0;
  PoolPointer<EFI_FILE_INFO> Info;
  // The information ends in a file name of variable length, so the first call learns the size and
  // the second fills a buffer of that size.
  Status = File->GetInfo(File, G(gEfiFileInfoGuid), &InfoSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Info.Reset((EFI_FILE_INFO *)AllocateBootPool(InfoSize));
    Status = Info ? File->GetInfo(File, G(gEfiFileInfoGuid), &InfoSize, Info.Get()) : EFI_OUT_OF_RESOURCES;
  }
  // A directory opens like a file but holds no image. The size limit matters where UINTN is 32
  // bits wide, since the cast below would cut a larger 64-bit size short.
  if (!EFI_ERROR(Status) && ((Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0 || Info.Get()->FileSize > MAX_UINTN)) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    *Size = (UINTN)Info.Get()->FileSize;
    *Buffer = AllocateBootPool(*Size != 0 ? *Size : 1);
    // An empty file still gets a buffer of one byte, so NULL here means that the allocation
    // failed. Read replaces *Size with the number of bytes it delivered.
    Status = *Buffer != nullptr ? File->Read(File, Size, *Buffer) : EFI_OUT_OF_RESOURCES;
    if (EFI_ERROR(Status) && *Buffer != nullptr) {
      ReleasePool(*Buffer);
      *Buffer = nullptr;
    }
  }
  File->Close(File);
  return Status;
}

// What a load-file device delivers for the path.
EFI_STATUS ReadLoadFile(const EFI_DEVICE_PATH_PROTOCOL *FullPath, VOID **Buffer, UINTN *Size) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = LocateOnPath(gEfiLoadFileProtocolGuid, FullPath, &Handle);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *LoadFile = HandleInterface<EFI_LOAD_FILE_PROTOCOL>(Handle, gEfiLoadFileProtocolGuid);
  if (LoadFile == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Size = 0;
  // The first call passes no buffer and is expected to fail with EFI_BUFFER_TOO_SMALL, leaving the
  // needed size in *Size. A success here delivered no data and is turned into EFI_NOT_FOUND. TRUE
  // marks the request as coming from the boot manager.
  Status = LoadFile->LoadFile(LoadFile, P(FullPath), TRUE, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Buffer = AllocateBootPool(*Size != 0 ? *Size : 1);
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The buffer belongs to the caller on success. On failure it is released and cleared here, so
  // that no stale pointer is passed up.
  Status = LoadFile->LoadFile(LoadFile, P(FullPath), TRUE, Size, *Buffer);
  if (EFI_ERROR(Status)) {
    ReleasePool(*Buffer);
    *Buffer = nullptr;
  }
  return Status;
}

// The file behind a full path, read into new pool; NULL when there is none.
VOID *ReadBootFile(const EFI_DEVICE_PATH_PROTOCOL *FullPath, UINTN *Size) {
  VOID *Buffer = nullptr;
  // The readers run in this order and the first success ends the chain: firmware volume, file
  // system, then load-file device. The latter may fetch its data from a network, so it comes last.
  if (!EFI_ERROR(ReadFvFile(FullPath, &Buffer, Size)) || !EFI_ERROR(ReadVolumeFile(FullPath, &Buffer, Size)) ||
      !EFI_ERROR(ReadLoadFile(FullPath, &Buffer, Size))) {
    return Buffer;
  }
  return nullptr;
}

}  // namespace

// Accepts what the machine library calls native, and otherwise checks the PE headers by hand for
// two further machine types. Those headers are untrusted input, so each read is preceded by a
// bounds check.
EFIAPI BOOLEAN IsBootableImage(CONST VOID *Image, UINTN Size) {
  if (Image == nullptr) {
    return FALSE;
  }
  if (MachineIsNativeImage(Image, Size)) {
    return TRUE;
  }
  const UINT8 *Bytes = (const UINT8 *)Image;
  // The PE offset is the four bytes at 0x3C, which end at byte 64, so a shorter buffer can't be
  // asked for it.
  if (Size < 64 || ReadU16(Bytes) != 0x5A4D) {
    return FALSE;
  }
  const UINT32 PeOffset = ReadU32(Bytes + 0x3C);
  // The PE header's fields read here lie within 0x108 bytes of it.
  if (PeOffset >= Size || Size - PeOffset < 0x108) {
    return FALSE;
  }
  // The subtraction form of the check above can't overflow, unlike PeOffset + 0x108, which could
  // wrap where UINTN is 32 bits wide.
  const UINT8 *Pe = Bytes + PeOffset;
  const UINT16 Magic = ReadU16(Pe + 0x18);
  const UINT16 Machine = ReadU16(Pe + 4);
  // One read of the subsystem serves both optional header formats: the header starts at 0x18 and
  // keeps the field 0x44 bytes in, which gives 0x5C for either magic.
  return ReadU32(Pe) == 0x00004550 && (Magic == 0x10B || Magic == 0x20B) &&
         (Machine == 0x8664 || Machine == 0x0EBC) && ReadU16(Pe + 0x5C) == kEfiApplication;
}

// For 200 pages used, a reserve of 100 grows to 250, and one of 280 is kept because it is within
// 300. A reserve of 400 is kept too, unless default settings apply, when it shrinks to 250.
EFIAPI UINT32 NextMemoryTypePages(UINT32 Previous, UINT32 Current, BOOLEAN DefaultSettings) {
  // A quarter more than used when the reserve was too small (or, with
  // default settings, far too large); the reserve kept otherwise.
  const UINT64 Grown = (UINT64)Current + Current / 4;
  UINT64 Next;
  if (Previous < Current) {
    Next = Grown;
  } else if (Previous <= (UINT64)Current + Current / 2) {
    Next = Previous;
  } else {
    Next = DefaultSettings ? Grown : Previous;
  }
  // Small counts are raised to 4 pages, but zero stays zero: an unused type without a reserve gets
  // none. With 2 pages used and none reserved, the quarter rounds down to 0 and the result of 2
  // becomes 4.
  if (Next > 0 && Next < 4) {
    Next = 4;
  }
  // The sums are made in 64 bits, so a count near the 32-bit limit is capped here instead of
  // wrapping to a small number.
  return Next > MAX_UINT32 ? MAX_UINT32 : (UINT32)Next;
}

// Writes a variable and, on failure, also reports a status code carrying the name and data that
// could not be written. The caller gets the status of SetVariable in both cases.
EFIAPI EFI_STATUS SetVariableReportingError(CONST CHAR16 *Name, CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                            UINTN DataSize, CONST VOID *Data) {
  EFI_STATUS Status =
      gRT->SetVariable(const_cast<CHAR16 *>(Name), G(*VendorGuid), Attributes, DataSize, const_cast<VOID *>(Data));
  if (!EFI_ERROR(Status)) {
    return Status;
  }
  // Guid, NameSize, DataSize, SetStatus, Attributes and padding, then the
  // name and the data.
  constexpr UINTN kHeader = 48;
  const UINTN NameSize = StrSize(Name);
  PoolPointer<UINT8> Record((UINT8 *)AllocateClearedPool(kHeader + NameSize + DataSize));
  // Without memory for the record the report is dropped, and the failed status is still returned.
  if (Record) {
    UINT8 *At = Record.Get();
    const UINT64 Sizes[3] = {NameSize, DataSize, (UINT64)Status};
    // The GUID fills bytes 0-15, the three 64-bit sizes and status 16-39, the attributes 40-43,
    // and 44-47 stay zero. For "BootCurrent" with two bytes of data the name takes 24 bytes from
    // 48, the data starts at 72 and the record is 74 bytes long.
    CopyBytes(At, VendorGuid, sizeof(EFI_GUID));
    CopyBytes(At + 16, Sizes, sizeof(Sizes));
    CopyBytes(At + 40, &Attributes, sizeof(Attributes));
    CopyBytes(At + kHeader, Name, NameSize);
    if (DataSize != 0) {
      CopyBytes(At + kHeader + NameSize, Data, DataSize);
    }
    ReportStatusCodeWithData(EFI_ERROR_CODE, kSetVariableError, 0, &gImageFileGuid, &kSetVariableStatusGuid,
                             Record.Get(), kHeader + NameSize + DataSize);
  }
  return Status;
}

EFIAPI VOID DebugPrintDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  // StartBootOption passes NULL when no path led to an image; a path that yields no text is
  // printed as <unknown>.
  PoolPointer<CHAR16> Text(FormatDevicePathText(Path, FALSE, FALSE));
  DEBUG((DEBUG_INFO, "%s", Text ? Text.Get() : u"<unknown>"));
}

// Runs one boot option to its end and returns when the image does or when a step fails. The result
// is left in BootOption->Status instead of being returned, so the caller has to look there.
EFIAPI VOID StartBootOption(LOAD_OPTION_RECORD *BootOption) {
  if (BootOption == nullptr) {
    return;
  }
  if (BootOption->FilePath == nullptr || BootOption->OptionType != LoadOptionTypeBoot) {
    BootOption->Status = EFI_INVALID_PARAMETER;
    return;
  }
  UINTN Number = 0;
  EFI_STATUS Status = FindOptionNumber(*BootOption, &Number);
  if (EFI_ERROR(Status)) {
    BootOption->Status = Status;
    return;
  }
  const UINT16 Current = (UINT16)Number;
  // A failed write is reported by the helper but doesn't stop the boot. The variable has to be set
  // before the image starts, since the image may read it to learn which option launched it.
  SetVariableReportingError(u"BootCurrent", &gEfiGlobalVariableGuid, kBsRt, sizeof(Current), &Current);

  // The boot menu is not an operating system start, so it skips the ready-to-boot signal and the
  // driver repair; a later option chosen from it goes through the other branch.
  if (PathNamesBootMenuApp(BootOption->FilePath)) {
    DEBUG((DEBUG_INFO, "[Bds] Booting Boot Manager Menu.\n"));
    DEBUG((DEBUG_INFO, "[Bds]Stop Hotkey Service!\n"));
  } else {
    SignalReadyToBoot();
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, kReadyToBoot);
    RepairAllControllers();
  }
  // Done before the image is loaded, because an operating system loader may not return here.
  UpdateMemoryTypeInformation();

  if (BootOption->Description != nullptr) {
    DEBUG((DEBUG_INFO, "[Bds]Booting %s\n", BootOption->Description));
  } else {
    DEBUG((DEBUG_INFO, "[Bds]Booting from unknown device path\n"));
  }
  // A BBS path names a legacy BIOS device, for which there is no EFI image to load.
  if (DevicePathType(BootOption->FilePath) == BBS_DEVICE_PATH) {
    BootOption->Status = EFI_UNSUPPORTED;
    return;
  }

  // Drivers must be bound along the path first, otherwise the expansion and the readers would find
  // no handles for the device.
  ConnectDevicePath(BootOption->FilePath, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *FullPath = nullptr;
  VOID *Image = nullptr;
  UINTN ImageSize = 0;
  for (;;) {
    // The previous full path tells the expansion where to continue, with NULL asking for the
    // first. It can therefore be released only after the next one has been obtained.
    EFI_DEVICE_PATH_PROTOCOL *Next = ExpandNextBootPath(BootOption->FilePath, FullPath);
    if (FullPath != nullptr) {
      ReleasePool(FullPath);
    }
    FullPath = Next;
    if (FullPath == nullptr) {
      break;
    }
    Image = ReadBootFile(FullPath, &ImageSize);
    if (Image != nullptr && IsBootableImage(Image, ImageSize)) {
      break;
    }
    // Not an application: the RAM disk made for it (the full path goes
    // through it) is taken away, and the next path is tried.
    PathPointer RamDisk(FindRamDiskPath(FullPath));
    if (RamDisk) {
      DestroyRamDisk(RamDisk.Get());
    }
    // Image must be NULL again before the next round, because after the loop a non-NULL Image is
    // what tells a bootable file from an exhausted list.
    if (Image != nullptr) {
      ReleasePool(Image);
      Image = nullptr;
    }
  }
  DEBUG((DEBUG_INFO, "[Bds] Expand "));
  DebugPrintDevicePath(BootOption->FilePath);
  DEBUG((DEBUG_INFO, " -> "));
  DebugPrintDevicePath(FullPath);
  DEBUG((DEBUG_INFO, "\n"));
  // The loop ended with FullPath NULL in this case, so there is no path left to release.
  if (Image == nullptr) {
    BootOption->Status = EFI_NOT_FOUND;
    ReportStatusCodeSimple(kErrorMinor, kBootOptionLoadError);
    return;
  }

  // Looked up while FullPath still exists, as that is released right after the load. RamDisk is
  // kept until the image has returned, since the image may still read from the disk.
  PathPointer RamDisk(FindRamDiskPath(FullPath));
  ReportStatusCodeSimple(EFI_PROGRESS_CODE, kLoadImage);
  EFI_HANDLE ImageHandle = nullptr;
  // The firmware loads the image from this buffer into memory of its own, so both the file and the
  // path can be released straight afterwards.
  Status = gBS->LoadImage(TRUE, gImageHandle, FullPath, Image, ImageSize, &ImageHandle);
  ReleasePool(Image);
  ReleasePool(FullPath);
  if (EFI_ERROR(Status)) {
    ReportStatusCodeSimple(kErrorMinor, kBootOptionLoadError);
    BootOption->Status = Status;
    if (RamDisk) {
      DestroyRamDisk(RamDisk.Get());
    }
    return;
  }

  auto *Loaded = HandleInterface<EFI_LOADED_IMAGE_PROTOCOL>(ImageHandle, gEfiLoadedImageProtocolGuid);
  if (Loaded != nullptr) {
    // The size is compared first, so that the GUID comparison doesn't read beyond shorter data. An
    // option carrying just the marker has it withheld from the image, which would otherwise take
    // it for its load options.
    const BOOLEAN Marker = BootOption->OptionalDataSize == sizeof(EFI_GUID) &&
                           CompareGuid((const EFI_GUID *)BootOption->OptionalData, &gAutoBootOptionMarkerGuid);
    if (!Marker) {
      // The image gets the record's own pointer, not a copy, so OptionalData must stay allocated
      // until StartImage returns.
      Loaded->LoadOptions = BootOption->OptionalData;
      Loaded->LoadOptionsSize = BootOption->OptionalDataSize;
    }
    Loaded->ParentHandle = nullptr;
  }
  // The timeout is in seconds, 300 here, and is armed just before the start so that loading
  // doesn't use up any of it.
  gBS->SetWatchdogTimer(5 * 60, 0, 0, nullptr);
  ReportStatusCodeSimple(EFI_PROGRESS_CODE, kStartImage);
  // Returns when the image exits. Exit data, if there is some, is pool memory now held by the
  // record, and whoever owns the record has to free it.
  Status = gBS->StartImage(ImageHandle, &BootOption->ExitDataSize, &BootOption->ExitData);
  DEBUG((DEBUG_INFO, "Image Return Status = %r\n", Status));
  BootOption->Status = Status;
  if (EFI_ERROR(Status)) {
    ReportStatusCodeSimple(kErrorMinor, kBootOptionFailed);
  }
  if (RamDisk) {
    DestroyRamDisk(RamDisk.Get());
  }
  // A timeout of zero turns the watchdog off. Left armed, it would reset the machine while the
  // boot manager tries other options or shows a menu.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  BOOT_LOGO_UPDATE_PROTOCOL *Logo = nullptr;
  if (!EFI_ERROR(gBS->LocateProtocol(G(gBootLogoUpdateProtocolGuid), nullptr, (VOID **)&Logo)) && Logo != nullptr) {
    // A NULL image with zero position and size withdraws the logo, as the started image may have
    // drawn over the screen.
    Logo->SetBootLogo(Logo, nullptr, 0, 0, 0, 0);
  }
  // Zero attributes and zero size delete the variable, since no option is running now.
  gRT->SetVariable(const_cast<CHAR16 *>(u"BootCurrent"), G(gEfiGlobalVariableGuid), 0, 0, nullptr);
}
