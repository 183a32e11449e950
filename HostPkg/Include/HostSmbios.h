// SMBIOS tables in the configuration table, from dump files in the form
// "dmidecode --dump-bin" writes: the entry point at offset 0 ("_SM_" or
// "_SM3_") whose table address is the file offset of the structure table.
#pragma once

#include <HostBootServices.h>
#include <Protocol/Smbios.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

class SmbiosTables {
 public:
  // Copies each file into pages below 4 GiB, points the entry point at its
  // table, and each type-15 event log in memory whose address is a file
  // offset past the table at its copy; sets the entry point's checksums
  // and installs it under its GUID; at most one file of each kind. Null with
  // a one-line reason for a file that cannot be used. The structures are
  // taken as they are (a damaged table is what some tests want).
  static std::unique_ptr<SmbiosTables> Publish(BootServices &Boot, const std::vector<std::string> &Files,
                                               std::string &Error);
  // The SMBIOS protocol over the structures of the table published (the
  // 64-bit one when both are), installed by Publish on a handle of its own
  // when a table was given; it serves GetNext only and refuses changes.
  // Takes the tables out of the configuration table, uninstalls the
  // protocol and frees the pages.
  ~SmbiosTables();
  SmbiosTables(const SmbiosTables &) = delete;
  SmbiosTables &operator=(const SmbiosTables &) = delete;

 private:
  explicit SmbiosTables(BootServices &Boot) : Boot_(Boot) {}

  struct Placed {
    const EFI_GUID *Guid;
    EFI_PHYSICAL_ADDRESS Address;
    UINTN Pages;
    uint8_t *Table;
    size_t TableSize;
  };
  struct Instance {
    EFI_SMBIOS_PROTOCOL Protocol;
    SmbiosTables *Owner;
  };
  // Finds the whole structures of a table (each header inside it, its
  // strings ending in a double NUL inside it), up to the end-of-table one.
  void IndexStructures(uint8_t *Table, size_t Size);
  static EFI_STATUS EFIAPI GetNext(const EFI_SMBIOS_PROTOCOL *This, EFI_SMBIOS_HANDLE *SmbiosHandle,
                                   EFI_SMBIOS_TYPE *Type, EFI_SMBIOS_TABLE_HEADER **Record,
                                   EFI_HANDLE *ProducerHandle);

  BootServices &Boot_;
  std::vector<Placed> Placed_;
  std::vector<EFI_SMBIOS_TABLE_HEADER *> Structures_;
  Instance Instance_{};
  EFI_HANDLE Handle_ = nullptr;
};

}  // namespace host
