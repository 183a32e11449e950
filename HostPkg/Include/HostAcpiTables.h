// The ACPI table and ACPI SDT protocols over a list of tables kept by the
// host platform (hostvm --acpi DIR): every table installed is also written
// into a folder, so that a test reads back each state of the tables.
#pragma once

#include <HostBootServices.h>
#include <Protocol/AcpiSystemDescriptionTable.h>
#include <Protocol/AcpiTable.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace host {

class AcpiTables {
 public:
  // Installs both protocols on a handle of their own. Each installation
  // writes the table as Folder/NNN-SIGN.aml (NNN counting installations
  // from 001, SIGN the table's signature); Folder must exist. Null with a
  // one-line reason when it does not.
  static std::unique_ptr<AcpiTables> Install(BootServices &Boot, const std::string &Folder, std::string &Error);
  ~AcpiTables();
  AcpiTables(const AcpiTables &) = delete;
  AcpiTables &operator=(const AcpiTables &) = delete;

  // The tables installed now, in installation order.
  std::vector<std::vector<uint8_t>> Installed() const;

 private:
  AcpiTables(BootServices &Boot, std::string Folder) : Boot_(Boot), Folder_(std::move(Folder)) {}

  struct Table {
    UINTN Key;
    std::vector<uint8_t> Bytes;
  };
  struct Instance {
    EFI_ACPI_TABLE_PROTOCOL Protocol;
    AcpiTables *Owner;
  };
  EFI_STATUS InstallTable(const VOID *Buffer, UINTN Size, UINTN *Key);
  EFI_STATUS UninstallTable(UINTN Key);
  EFI_STATUS GetTable(UINTN Index, EFI_ACPI_SDT_HEADER **Header, EFI_ACPI_TABLE_VERSION *Version, UINTN *Key);

  static EFI_STATUS EFIAPI InstallEntry(EFI_ACPI_TABLE_PROTOCOL *This, VOID *Buffer, UINTN Size, UINTN *Key);
  static EFI_STATUS EFIAPI UninstallEntry(EFI_ACPI_TABLE_PROTOCOL *This, UINTN Key);
  static EFI_STATUS EFIAPI GetTableEntry(UINTN Index, EFI_ACPI_SDT_HEADER **Header, EFI_ACPI_TABLE_VERSION *Version,
                                         UINTN *Key);

  BootServices &Boot_;
  std::string Folder_;
  EFI_HANDLE Handle_ = nullptr;
  Instance Table_{};
  EFI_ACPI_SDT_PROTOCOL Sdt_{};
  std::list<Table> Tables_;  // a list: the SDT protocol hands out pointers into them
  UINTN NextKey_ = 1;
  unsigned Installations_ = 0;
};

}  // namespace host
