// SMBIOS tables from dump files, published in the configuration table.
#include <HostSmbios.h>

#include <Guid/SmBios.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

constexpr EFI_GUID kSmbiosGuid = SMBIOS_TABLE_GUID;
constexpr EFI_GUID kSmbios3Guid = SMBIOS3_TABLE_GUID;

uint64_t GetLe(const uint8_t *Bytes, size_t Size) {
  uint64_t Value = 0;
  for (size_t Index = Size; Index-- > 0;) {
    Value = Value << 8 | Bytes[Index];
  }
  return Value;
}

void PutLe(uint8_t *Bytes, uint64_t Value, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    Bytes[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

// Sets Bytes[Checksum] so that the Size bytes from Bytes sum to 0.
void SetChecksum(uint8_t *Bytes, size_t Size, size_t Checksum) {
  Bytes[Checksum] = 0;
  uint8_t Sum = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  }
  Bytes[Checksum] = static_cast<uint8_t>(-Sum);
}

// Calls Visit with each whole structure of a table (its header inside the
// table, its strings ending in a double NUL inside it), up to the
// end-of-table one.
template <typename Visitor>
void ForEachStructure(uint8_t *Table, size_t Size, Visitor Visit) {
  size_t At = 0;
  while (At + sizeof(EFI_SMBIOS_TABLE_HEADER) <= Size) {
    const size_t Length = Table[At + 1];
    if (Length < sizeof(EFI_SMBIOS_TABLE_HEADER) || Length > Size - At) {
      return;
    }
    size_t End = At + Length;
    while (End + 1 < Size && (Table[End] != 0 || Table[End + 1] != 0)) {
      End++;
    }
    if (End + 1 >= Size) {
      return;
    }
    Visit(Table + At);
    if (Table[At] == 127) {
      return;
    }
    At = End + 2;
  }
}

// A system event log in memory (a type-15 structure of access method 3)
// names its area by file offset in a dump, past the table, as the entry
// point names the table: the area was copied with the file to Base, and
// the structure is pointed at the copy. Other logs stay as they are.
void PlaceEventLogs(uint8_t *Table, size_t TableSize, uint64_t Base, uint64_t TableEnd, size_t FileSize) {
  ForEachStructure(Table, TableSize, [&](uint8_t *Structure) {
    if (Structure[0] != 15 || Structure[1] < 0x14 || Structure[0x0A] != 3) {
      return;
    }
    const uint64_t Offset = GetLe(Structure + 0x10, 4), Length = GetLe(Structure + 4, 2);
    if (Offset >= TableEnd && Offset + Length <= FileSize && Base + Offset <= 0xFFFFFFFFull) {
      PutLe(Structure + 0x10, Base + Offset, 4);
    }
  });
}

// The layout of one kind of entry point.
struct EntryKind {
  const char *Anchor;
  size_t AnchorSize, MinimumLength, LengthAt, TableSizeAt, TableSizeSize, AddressAt, AddressSize;
  const EFI_GUID *Guid;
};
constexpr EntryKind k32Bit = {"_SM_", 4, 0x1F, 5, 0x16, 2, 0x18, 4, &kSmbiosGuid};
constexpr EntryKind k64Bit = {"_SM3_", 5, 0x18, 6, 0x0C, 4, 0x10, 8, &kSmbios3Guid};

// The members that would change the table: the structures come from a dump
// and stay as they are.
EFI_STATUS EFIAPI RefuseAdd(const EFI_SMBIOS_PROTOCOL *, EFI_HANDLE, EFI_SMBIOS_HANDLE *, EFI_SMBIOS_TABLE_HEADER *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RefuseUpdateString(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE *, EFI_SMBIOS_STRING_NUMBER *,
                                     CHAR8 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RefuseRemove(const EFI_SMBIOS_PROTOCOL *, EFI_SMBIOS_HANDLE) { return EFI_UNSUPPORTED; }

}  // namespace

std::unique_ptr<SmbiosTables> SmbiosTables::Publish(BootServices &Boot, const std::vector<std::string> &Files,
                                                    std::string &Error) {
  std::unique_ptr<SmbiosTables> Tables(new SmbiosTables(Boot));
  for (const std::string &File : Files) {
    std::ifstream In(File, std::ios::binary);
    const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (!In.good() && !In.eof()) {
      Error = "cannot read the SMBIOS dump " + File;
      return nullptr;
    }
    const EntryKind *Kind = nullptr;
    for (const EntryKind *Each : {&k32Bit, &k64Bit}) {
      if (Bytes.size() >= Each->MinimumLength && std::memcmp(Bytes.data(), Each->Anchor, Each->AnchorSize) == 0) {
        Kind = Each;
      }
    }
    if (Kind == nullptr) {
      Error = File + ": no SMBIOS entry point at the start";
      return nullptr;
    }
    const size_t EntryLength = Bytes[Kind->LengthAt];
    const uint64_t TableSize = GetLe(Bytes.data() + Kind->TableSizeAt, Kind->TableSizeSize);
    const uint64_t TableOffset = GetLe(Bytes.data() + Kind->AddressAt, Kind->AddressSize);
    if (EntryLength < Kind->MinimumLength || EntryLength > TableOffset || TableOffset > Bytes.size() ||
        TableSize > Bytes.size() - TableOffset) {
      Error = File + ": the entry point's length or table lies outside the file";
      return nullptr;
    }
    for (const Placed &Each : Tables->Placed_) {
      if (Each.Guid == Kind->Guid) {
        Error = File + ": a second table of the same kind";
        return nullptr;
      }
    }
    // The whole file, with what follows the table (event log areas), below
    // 4 GiB for the 32-bit entry point and the logs' 32-bit addresses.
    const UINTN Pages = static_cast<UINTN>((Bytes.size() + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE);
    EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFFull;
    if (Boot.AllocatePages(AllocateMaxAddress, EfiRuntimeServicesData, Pages, &Address) != EFI_SUCCESS) {
      Error = File + ": no memory for the SMBIOS table";
      return nullptr;
    }
    auto *Placed = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(Address));
    std::memcpy(Placed, Bytes.data(), Bytes.size());
    PutLe(Placed + Kind->AddressAt, Address + TableOffset, Kind->AddressSize);
    PlaceEventLogs(Placed + TableOffset, static_cast<size_t>(TableSize), Address, TableOffset + TableSize,
                   Bytes.size());
    if (Kind == &k32Bit) {
      // The intermediate checksum covers the 15 bytes from "_DMI_".
      SetChecksum(Placed + 0x10, 0x0F, 0x05);
      SetChecksum(Placed, EntryLength, 4);
    } else {
      SetChecksum(Placed, EntryLength, 5);
    }
    Tables->Placed_.push_back({Kind->Guid, Address, Pages, Placed + TableOffset, static_cast<size_t>(TableSize)});
    Boot.InstallConfigurationTable(Kind->Guid, Placed);
  }
  if (!Tables->Placed_.empty()) {
    const Placed *Served = &Tables->Placed_.front();
    for (const Placed &Each : Tables->Placed_) {
      if (Each.Guid == &kSmbios3Guid) {
        Served = &Each;
      }
    }
    Tables->IndexStructures(Served->Table, Served->TableSize);
    Tables->Instance_.Owner = Tables.get();
    Tables->Instance_.Protocol = {RefuseAdd, RefuseUpdateString, RefuseRemove, GetNext, 3, 0};
    if (Boot.InstallProtocolInterface(&Tables->Handle_, &gEfiSmbiosProtocolGuid, EFI_NATIVE_INTERFACE,
                                      &Tables->Instance_.Protocol) != EFI_SUCCESS) {
      Error = "cannot install the SMBIOS protocol";
      return nullptr;
    }
  }
  return Tables;
}

void SmbiosTables::IndexStructures(uint8_t *Table, size_t Size) {
  ForEachStructure(Table, Size, [this](uint8_t *Structure) {
    Structures_.push_back(reinterpret_cast<EFI_SMBIOS_TABLE_HEADER *>(Structure));
  });
}

EFI_STATUS EFIAPI SmbiosTables::GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                        EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                        EFI_HANDLE *ProducerHandle) {
  if (This == nullptr || SmbiosHandle == nullptr || Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const SmbiosTables &Self = *reinterpret_cast<const Instance *>(This)->Owner;
  size_t Index = 0;
  if (*SmbiosHandle != SMBIOS_HANDLE_PI_RESERVED) {
    while (Index < Self.Structures_.size() && Self.Structures_[Index]->Handle != *SmbiosHandle) {
      Index++;
    }
    if (Index == Self.Structures_.size()) {
      return EFI_NOT_FOUND;
    }
    Index++;
  }
  for (; Index < Self.Structures_.size(); Index++) {
    EFI_SMBIOS_TABLE_HEADER *Each = Self.Structures_[Index];
    if (Type == nullptr || Each->Type == *Type) {
      *SmbiosHandle = Each->Handle;
      *Record = Each;
      if (ProducerHandle != nullptr) {
        *ProducerHandle = nullptr;
      }
      return EFI_SUCCESS;
    }
  }
  *SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  return EFI_NOT_FOUND;
}

SmbiosTables::~SmbiosTables() {
  if (Handle_ != nullptr) {
    Boot_.UninstallProtocolInterface(Handle_, &gEfiSmbiosProtocolGuid, &Instance_.Protocol);
  }
  for (const Placed &Each : Placed_) {
    Boot_.InstallConfigurationTable(Each.Guid, nullptr);
    Boot_.FreePages(Each.Address, Each.Pages);
  }
}

}  // namespace host
