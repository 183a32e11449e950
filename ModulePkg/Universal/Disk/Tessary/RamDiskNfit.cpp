// RAM disks in reserved memory described to the operating system: one
// System Physical Address Range structure per disk in the ACPI NFIT, and
// the SSDT the driver carries in its own firmware file, installed with the
// first NFIT the driver makes.
#include "Tessary.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

// Publishes RAM disks in the ACPI NFIT and takes them out again. RamDiskAcpiCheck runs once at
// ready to boot, locates the two ACPI protocols and publishes the disks already registered; from
// then on the driver publishes a new disk as it registers it. An installed table is not edited in
// place: a changed copy is built, the old table is uninstalled by its key, and the copy is
// installed with a new checksum. The first NFIT made here brings the SSDT with it, and removing
// the last structure takes both away.
EFI_ACPI_TABLE_PROTOCOL *AcpiTableInterface = nullptr;
// Set and cleared together with AcpiTableInterface, so that callers find either both or neither
// once the check has run.
EFI_ACPI_SDT_PROTOCOL *AcpiSdtInterface = nullptr;

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

constexpr UINT32 kNfitSignature = SIGNATURE_32('N', 'F', 'I', 'T');
// The 36-byte standard ACPI header plus the 4 reserved bytes.
constexpr UINTN kNfitHeaderSize = 40;
constexpr UINTN kSpaRangeSize = 56;
constexpr UINT16 kSpaRangeType = 0;
// The OEM table ID of the driver's SSDT.
constexpr CHAR8 kSsdtTableId[8] = {'R', 'a', 'm', 'D', 'i', 's', 'k', ' '};

#pragma pack(push, 1)
// Packed because the structure is copied byte for byte into the table.
struct NFIT_HEADER {
  EFI_ACPI_SDT_HEADER Header;
  UINT32 Reserved;
};
struct SPA_RANGE_STRUCTURE {
  UINT16 Type;
  UINT16 Length;
  UINT16 SpaRangeStructureIndex;
  UINT16 Flags;
  UINT32 Reserved;
  UINT32 ProximityDomain;
  EFI_GUID AddressRangeTypeGuid;
  UINT64 SystemPhysicalAddressRangeBase;
  UINT64 SystemPhysicalAddressRangeLength;
  UINT64 AddressRangeMemoryMappingAttribute;
};
#pragma pack(pop)
// These sizes serve as table offsets and lengths, so a changed field must stop the build.
static_assert(sizeof(NFIT_HEADER) == kNfitHeaderSize, "NFIT header");
static_assert(sizeof(SPA_RANGE_STRUCTURE) == kSpaRangeSize, "SPA range structure");

// Meaningful only while mSsdtInstalled is TRUE.
UINTN mSsdtTableKey = 0;
BOOLEAN mSsdtInstalled = FALSE;

// Whether the whole disk lies in one reserved-memory range of the memory
// map.
BOOLEAN InReservedMemory(const RAM_DISK_RECORD &Record) {
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  // Called without a buffer, so the expected answer is EFI_BUFFER_TOO_SMALL with the needed size;
  // another status means that there is no map to search.
  EFI_STATUS Status = gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return FALSE;
  }
  PoolPointer<UINT8> Map;
  // Allocating the buffer can itself add an entry to the map, so the size just reported may be too
  // small by the time of the next call. GetMemoryMap then updates Size and the loop tries again.
  do {
    Map.Reset((UINT8 *)AllocateBootPool(Size));
    if (!Map) {
      return FALSE;
    }
    Status = gBS->GetMemoryMap(&Size, (EFI_MEMORY_DESCRIPTOR *)Map.Get(), &Key, &DescriptorSize, &Version);
  } while (Status == EFI_BUFFER_TOO_SMALL);
  if (EFI_ERROR(Status) || DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return FALSE;
  }
  // The step is the size reported by the firmware, which may be larger than the structure known
  // here.
  for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
    const auto *Entry = (const EFI_MEMORY_DESCRIPTOR *)(Map.Get() + At);
    // One entry must cover the whole disk. An entry at 0x80000000 of 0x10 pages ends at
    // 0x80010000: a disk at 0x80001000 of 0xF000 bytes fits, one at 0x80002000 of the same size
    // does not. The division beforehand ensures that the entry's end does not overflow.
    if (Entry->Type == EfiReservedMemoryType && Entry->PhysicalStart <= Record.StartingAddr &&
        Entry->NumberOfPages <= (MAX_UINT64 - Entry->PhysicalStart) / EFI_PAGE_SIZE &&
        Entry->PhysicalStart + Entry->NumberOfPages * EFI_PAGE_SIZE >= Record.StartingAddr + Record.Size) {
      return TRUE;
    }
  }
  return FALSE;
}

// The installed NFIT and its key, when there is one.
EFI_ACPI_SDT_HEADER *FindNfit(UINTN *Key) {
  // The walk ends when GetAcpiTable reports an error, as it does past the last table. The pointer
  // refers to the installed table, so callers must finish reading it before they uninstall it.
  for (UINTN Index = 0;; Index++) {
    EFI_ACPI_SDT_HEADER *Table = nullptr;
    EFI_ACPI_TABLE_VERSION Version = 0;
    if (EFI_ERROR(AcpiSdtInterface->GetAcpiTable(Index, &Table, &Version, Key))) {
      return nullptr;
    }
    if (Table->Signature == kNfitSignature) {
      return Table;
    }
  }
}

// Installs the SSDT of the driver's own file: the first raw section whose
// ACPI header carries the OEM table ID "RamDisk ".
EFI_STATUS InstallSsdt() {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, G(gEfiLoadedImageProtocolGuid), (VOID **)&Loaded);
  // An image that was loaded from a memory buffer has no device handle, hence no firmware volume
  // to read from.
  if (EFI_ERROR(Status) || Loaded->DeviceHandle == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Loaded->DeviceHandle, G(gEfiFirmwareVolume2ProtocolGuid), (VOID **)&Fv))) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Instance = 0;; Instance++) {
    PoolPointer<UINT8> Section;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    // Instances are tried in turn. The error after the last raw section ends the loop and becomes
    // the result when no section matched.
    Status = Fv->ReadSection(Fv, G(gTessaryGuid), EFI_SECTION_RAW, Instance, (VOID **)Section.Out(), &Size,
                             &Authentication);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The OEM table ID sits at byte 16 of an ACPI header. The size test comes first so that the
    // comparison stays inside the section.
    if (Size < sizeof(EFI_ACPI_SDT_HEADER) || CompareBytes(Section.Get() + 16, kSsdtTableId, 8) != 0) {
      continue;
    }
    // The table's own length is installed, not the section size, since a section may be longer
    // than the table in it.
    const UINT32 Length = LoadU32(Section.Get() + 4);
    if (Length < sizeof(EFI_ACPI_SDT_HEADER) || Length > Size) {
      continue;
    }
    Status = AcpiTableInterface->InstallAcpiTable(AcpiTableInterface, Section.Get(), Length, &mSsdtTableKey);
    ASSERT_EFI_ERROR(Status);
    if (!EFI_ERROR(Status)) {
      mSsdtInstalled = TRUE;
    }
    return Status;
  }
}

// Installs Table (Length bytes) with its checksum made; the key is not kept.
EFI_STATUS InstallNfit(UINT8 *Table, UINT32 Length) {
  // The bytes of an ACPI table must sum to 0 modulo 256, and byte 9 makes up the difference. It is
  // cleared first so that an old checksum does not count: if the other bytes sum to 0x64, the
  // checksum is 0x9C. The table must be otherwise complete by now, its length field included.
  Table[9] = 0;
  Table[9] = Checksum8(Table, Length);
  UINTN Key = 0;
  const EFI_STATUS Status = AcpiTableInterface->InstallAcpiTable(AcpiTableInterface, Table, Length, &Key);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

// Copies the structure first because it need not be aligned within the table. The fields compared
// are those RamDiskPublishNfit fills in.
BOOLEAN IsDiskStructure(const UINT8 *At, const RAM_DISK_RECORD &Record) {
  SPA_RANGE_STRUCTURE Spa;
  CopyBytes(&Spa, At, sizeof(Spa));
  return Spa.Type == kSpaRangeType && Spa.Length == kSpaRangeSize &&
         Spa.SystemPhysicalAddressRangeBase == Record.StartingAddr &&
         Spa.SystemPhysicalAddressRangeLength == Record.Size && CompareGuid(&Spa.AddressRangeTypeGuid, &Record.TypeGuid);
}

}  // namespace

EFIAPI VOID RamDiskAcpiCheck(EFI_EVENT Event, VOID *) {
  // The event is needed once. Forgetting it right after closing keeps TessaryUnload from closing
  // it a second time.
  gBS->CloseEvent(Event);
  ForgetReadyToBootEvent();
  if (EFI_ERROR(gBS->LocateProtocol(G(gEfiAcpiTableProtocolGuid), nullptr, (VOID **)&AcpiTableInterface))) {
    AcpiTableInterface = nullptr;
    DEBUG((DEBUG_INFO,
           "RamDiskAcpiCheck: Cannot locate the EFI ACPI Table Protocol, unable to publish RAM disks to NFIT.\n"));
    return;
  }
  if (EFI_ERROR(gBS->LocateProtocol(G(gEfiAcpiSdtProtocolGuid), nullptr, (VOID **)&AcpiSdtInterface))) {
    AcpiSdtInterface = nullptr;
    DEBUG((DEBUG_INFO,
           "RamDiskAcpiCheck: Cannot locate the EFI ACPI Sdt Protocol, unable to publish RAM disks to NFIT.\n"));
    // Both pointers are dropped, so RamDiskProtocolRegister does not try to publish with half of
    // what it needs.
    AcpiTableInterface = nullptr;
    return;
  }
  for (LIST_LINK *Link = GetFirstNode(&RamDiskList); !IsListEnd(&RamDiskList, Link);
       Link = GetNodeAfter(&RamDiskList, Link)) {
    RamDiskPublishNfit(RamDiskRecordOfLink(Link));
  }
}

// Disks outside reserved memory are turned away with EFI_NOT_FOUND, since the operating system
// would reuse their memory. InNfit is set only after the new table is installed.
EFI_STATUS RamDiskPublishNfit(RAM_DISK_RECORD *Record) {
  if (!InReservedMemory(*Record)) {
    return EFI_NOT_FOUND;
  }
  DEBUG((DEBUG_INFO, "RamDiskPublishNfit: RAM disk with reserved meomry type, will publish to NFIT.\n"));
  UINTN Key = 0;
  const EFI_ACPI_SDT_HEADER *Old = FindNfit(&Key);
  PoolPointer<UINT8> Table;
  UINT32 Length = 0;
  // The upper bound keeps OldLength + kSpaRangeSize from wrapping in 32 bits.
  if (Old != nullptr && Old->Length >= kNfitHeaderSize && Old->Length <= MAX_UINT32 - kSpaRangeSize) {
    DEBUG((DEBUG_INFO, "RamDiskPublishNfit: A NFIT is already exist in the ACPI Table.\n"));
    const UINT32 OldLength = Old->Length;
    // Allocated before the old table is touched, so running out of memory leaves the installed
    // NFIT as it was.
    Table.Reset((UINT8 *)AllocateClearedPool(OldLength + kSpaRangeSize));
    if (!Table) {
      return EFI_OUT_OF_RESOURCES;
    }
    CopyBytes(Table.Get(), Old, OldLength);
    // The contents have been copied by now; Old must not be read after this call.
    const EFI_STATUS Status = AcpiTableInterface->UninstallAcpiTable(AcpiTableInterface, Key);
    ASSERT_EFI_ERROR(Status);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Length = OldLength + kSpaRangeSize;
  } else {
    // The SSDT is installed once, ahead of the first table. Without it no NFIT is made.
    const EFI_STATUS Status = mSsdtInstalled ? EFI_SUCCESS : InstallSsdt();
    if (EFI_ERROR(Status)) {
      return Status;
    }
    DEBUG((DEBUG_INFO, "RamDiskPublishNfit: No NFIT is in the ACPI Table, will create one.\n"));
    Length = kNfitHeaderSize + kSpaRangeSize;
    Table.Reset((UINT8 *)AllocateClearedPool(Length));
    if (!Table) {
      return EFI_OUT_OF_RESOURCES;
    }
    NFIT_HEADER Header = {};
    Header.Header.Signature = kNfitSignature;
    Header.Header.Revision = 1;
    CopyBytes(Header.Header.OemId, "VORAN ", 6);
    CopyBytes(&Header.Header.OemTableId, "Drovane ", 8);
    Header.Header.OemRevision = 2;
    Header.Header.CreatorId = 0x20202020;
    Header.Header.CreatorRevision = 0x01000013;
    CopyBytes(Table.Get(), &Header, sizeof(Header));
  }
  StoreU32(Table.Get() + 4, Length);
  SPA_RANGE_STRUCTURE Spa = {};
  Spa.Type = kSpaRangeType;
  Spa.Length = kSpaRangeSize;
  Spa.AddressRangeTypeGuid = Record->TypeGuid;
  Spa.SystemPhysicalAddressRangeBase = Record->StartingAddr;
  Spa.SystemPhysicalAddressRangeLength = Record->Size;
  // The new structure takes the last 56 bytes: a table of 96 bytes grows to 152, with the
  // structure at offset 96.
  CopyBytes(Table.Get() + Length - kSpaRangeSize, &Spa, sizeof(Spa));
  const EFI_STATUS Status = InstallNfit(Table.Get(), Length);
  if (!EFI_ERROR(Status)) {
    Record->InNfit = TRUE;
  }
  return Status;
}

// The flag is cleared first, whatever the outcome. EFI_SUCCESS is also returned when there is no
// NFIT, or one too short to hold a structure of this size.
EFI_STATUS RamDiskUnpublishNfit(RAM_DISK_RECORD *Record) {
  Record->InNfit = FALSE;
  UINTN Key = 0;
  const EFI_ACPI_SDT_HEADER *Old = FindNfit(&Key);
  if (Old == nullptr || Old->Length < kNfitHeaderSize + kSpaRangeSize) {
    return EFI_SUCCESS;
  }
  const UINT32 OldLength = Old->Length;
  const auto *OldBytes = (const UINT8 *)Old;
  // The disk's structure; a table that does not hold it (other firmware
  // code replaced it) is left as it is.
  UINTN Found = 0;
  for (UINTN At = kNfitHeaderSize; At + 4 <= OldLength;) {
    const UINT16 StructureLength = LoadU16(OldBytes + At + 2);
    // A length below 4 could not cover the type and length fields, and 0 would keep the walk in
    // place; a length past the end would read outside the table.
    if (StructureLength < 4 || StructureLength > OldLength - At) {
      break;
    }
    if (StructureLength == kSpaRangeSize && IsDiskStructure(OldBytes + At, *Record)) {
      Found = At;
      break;
    }
    At += StructureLength;
  }
  // Structures start at offset 40, so 0 can stand for not found.
  if (Found == 0) {
    return EFI_NOT_FOUND;
  }
  // A table of exactly 96 bytes holds this disk's structure and nothing else, so the whole NFIT
  // goes, and the SSDT with it.
  if (OldLength == kNfitHeaderSize + kSpaRangeSize) {
    EFI_STATUS Status = AcpiTableInterface->UninstallAcpiTable(AcpiTableInterface, Key);
    ASSERT_EFI_ERROR(Status);
    if (!EFI_ERROR(Status) && mSsdtInstalled) {
      mSsdtInstalled = FALSE;
      Status = AcpiTableInterface->UninstallAcpiTable(AcpiTableInterface, mSsdtTableKey);
      ASSERT_EFI_ERROR(Status);
    }
    return Status;
  }
  const UINT32 NewLength = OldLength - kSpaRangeSize;
  PoolPointer<UINT8> Table((UINT8 *)AllocateClearedPool(NewLength));
  if (!Table) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(Table.Get(), OldBytes, Found);
  // Closes the gap by joining the bytes before and after the structure. In a table of 152 bytes
  // with the structure at 40, 40 bytes are kept in front, then the 56 bytes from offset 96 follow,
  // which makes 96.
  CopyBytes(Table.Get() + Found, OldBytes + Found + kSpaRangeSize, OldLength - Found - kSpaRangeSize);
  StoreU32(Table.Get() + 4, NewLength);
  EFI_STATUS Status = AcpiTableInterface->UninstallAcpiTable(AcpiTableInterface, Key);
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) {
    Status = InstallNfit(Table.Get(), NewLength);
  }
  return Status;
}
