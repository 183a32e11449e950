// The ACPI table and ACPI SDT protocols over the host platform's list of
// installed tables, each installation also written into a folder.
#include <HostAcpiTables.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace host {
namespace {

// The SDT protocol's members take no This: the one installed instance.
AcpiTables *gActive = nullptr;

constexpr size_t kHeaderSize = sizeof(EFI_ACPI_SDT_HEADER);
// Byte offsets in the ACPI table header: the signature fills bytes 0 to 3, the 32-bit length
// starts at 4, and the checksum follows the revision byte at 8.
constexpr size_t kLengthAt = 4;
constexpr size_t kChecksumAt = 9;
// The versions every table is said to be in: ACPI 1.0b and 2.0 and later.
constexpr EFI_ACPI_TABLE_VERSION kAllVersions = 0x3E;

// Puts the little-endian field together byte by byte, so the table may lie at an unaligned
// address: bytes 24 01 00 00 (hex) give 0x124, or 292. Bytes must hold at least eight bytes, which
// InstallTable checks first.
uint32_t LengthOf(const uint8_t *Bytes) {
  return uint32_t(Bytes[kLengthAt]) | uint32_t(Bytes[kLengthAt + 1]) << 8 | uint32_t(Bytes[kLengthAt + 2]) << 16 |
         uint32_t(Bytes[kLengthAt + 3]) << 24;
}

}  // namespace

std::unique_ptr<AcpiTables> AcpiTables::Install(BootServices &Boot, const std::string &Folder, std::string &Error) {
  std::unique_ptr<AcpiTables> Tables(new AcpiTables(Boot, Folder));
  // Opening a scratch file for writing tests the folder before any protocol is published.
  std::ofstream Probe(Folder + "/.probe");
  if (!Probe) {
    Error = "--acpi " + Folder + ": not a folder that can be written";
    return nullptr;
  }
  Probe.close();
  std::remove((Folder + "/.probe").c_str());
  // The owner pointer is stored behind the protocol, so the entry points can cast This back to the
  // whole Instance and reach this object.
  Tables->Table_ = {{InstallEntry, UninstallEntry}, Tables.get()};
  Tables->Sdt_.AcpiVersion = kAllVersions;
  Tables->Sdt_.GetAcpiTable = GetTableEntry;
  EFI_GUID TableGuid = gEfiAcpiTableProtocolGuid;
  EFI_GUID SdtGuid = gEfiAcpiSdtProtocolGuid;
  // Both calls share Handle_, so the two protocols end up on one handle.
  if (EFI_ERROR(Boot.Table()->InstallProtocolInterface(&Tables->Handle_, &TableGuid, EFI_NATIVE_INTERFACE,
                                                       &Tables->Table_.Protocol)) ||
      EFI_ERROR(Boot.Table()->InstallProtocolInterface(&Tables->Handle_, &SdtGuid, EFI_NATIVE_INTERFACE, &Tables->Sdt_))) {
    Error = "the ACPI table protocols could not be installed";
    return nullptr;
  }
  // Set only once both protocols are in place; a later successful Install takes over the SDT
  // lookups.
  gActive = Tables.get();
  return Tables;
}

AcpiTables::~AcpiTables() {
  if (Handle_ != nullptr) {
    EFI_GUID TableGuid = gEfiAcpiTableProtocolGuid;
    EFI_GUID SdtGuid = gEfiAcpiSdtProtocolGuid;
    Boot_.Table()->UninstallProtocolInterface(Handle_, &SdtGuid, &Sdt_);
    Boot_.Table()->UninstallProtocolInterface(Handle_, &TableGuid, &Table_.Protocol);
  }
  // A newer instance may have become the active one and must stay so.
  if (gActive == this) {
    gActive = nullptr;
  }
}

std::vector<std::vector<uint8_t>> AcpiTables::Installed() const {
  std::vector<std::vector<uint8_t>> Out;
  for (const Table &Each : Tables_) {
    Out.push_back(Each.Bytes);
  }
  return Out;
}

// Keeps a copy of a whole table (its Length field equal to the size given),
// its checksum made right, and writes it into the folder.
EFI_STATUS AcpiTables::InstallTable(const VOID *Buffer, UINTN Size, UINTN *Key) {
  // The size check has to come before LengthOf, which reads into the header.
  if (Buffer == nullptr || Key == nullptr || Size < kHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Buffer);
  if (LengthOf(Bytes) != Size) {
    return EFI_INVALID_PARAMETER;
  }
  // The key comes from a counter rather than the position, so an uninstalled table's key is not
  // handed out again at once.
  Table Added{NextKey_++, std::vector<uint8_t>(Bytes, Bytes + Size)};
  // The caller's old checksum must not count in the sum. If the other bytes add up to 0xF0, the
  // field becomes 0x10 and the whole table sums to 0 modulo 256.
  Added.Bytes[kChecksumAt] = 0;
  uint8_t Sum = 0;
  for (uint8_t Byte : Added.Bytes) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  Added.Bytes[kChecksumAt] = static_cast<uint8_t>(-Sum);
  char Name[32];
  // The running number keeps tables with the same signature in separate files.
  std::snprintf(Name, sizeof(Name), "/%03u-%c%c%c%c.aml", ++Installations_, Bytes[0], Bytes[1], Bytes[2], Bytes[3]);
  std::ofstream(Folder_ + Name, std::ios::binary)
      .write(reinterpret_cast<const char *>(Added.Bytes.data()), static_cast<std::streamsize>(Added.Bytes.size()));
  *Key = Added.Key;
  Tables_.push_back(std::move(Added));
  return EFI_SUCCESS;
}

// Drops the table from the list only; its file stays in the folder. A header pointer that GetTable
// returned for it is invalid afterwards.
EFI_STATUS AcpiTables::UninstallTable(UINTN Key) {
  for (auto At = Tables_.begin(); At != Tables_.end(); ++At) {
    if (At->Key == Key) {
      Tables_.erase(At);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS AcpiTables::GetTable(UINTN Index, EFI_ACPI_SDT_HEADER **Header, EFI_ACPI_TABLE_VERSION *Version,
                                UINTN *Key) {
  if (Header == nullptr || Version == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (Table &Each : Tables_) {
    // Counts down to the wanted position: Index 2 passes two tables and matches the third.
    // Positions shift when an earlier table is uninstalled, keys do not.
    if (Index-- == 0) {
      *Header = reinterpret_cast<EFI_ACPI_SDT_HEADER *>(Each.Bytes.data());
      *Version = kAllVersions;
      *Key = Each.Key;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI AcpiTables::InstallEntry(EFI_ACPI_TABLE_PROTOCOL *This, VOID *Buffer, UINTN Size, UINTN *Key) {
  return This == nullptr ? EFI_INVALID_PARAMETER
                         : reinterpret_cast<Instance *>(This)->Owner->InstallTable(Buffer, Size, Key);
}

EFI_STATUS EFIAPI AcpiTables::UninstallEntry(EFI_ACPI_TABLE_PROTOCOL *This, UINTN Key) {
  return This == nullptr ? EFI_INVALID_PARAMETER : reinterpret_cast<Instance *>(This)->Owner->UninstallTable(Key);
}

EFI_STATUS EFIAPI AcpiTables::GetTableEntry(UINTN Index, EFI_ACPI_SDT_HEADER **Header,
                                            EFI_ACPI_TABLE_VERSION *Version, UINTN *Key) {
  // Without an active instance the answer is the same as for an index past the last table.
  return gActive == nullptr ? EFI_NOT_FOUND : gActive->GetTable(Index, Header, Version, Key);
}

}  // namespace host
