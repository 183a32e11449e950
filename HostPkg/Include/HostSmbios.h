// SMBIOS tables in the configuration table, from dump files in the form
// "dmidecode --dump-bin" writes: the entry point at offset 0 ("_SM_" or
// "_SM3_") whose table address is the file offset of the structure table.
#pragma once

#include <HostBootServices.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

class SmbiosTables {
 public:
  // Copies each file's entry point and table into pages (the 32-bit one
  // below 4 GiB), points the entry point at its table, sets its checksums
  // and installs it under its GUID; at most one file of each kind. Null with
  // a one-line reason for a file that cannot be used. The structures are
  // taken as they are (a damaged table is what some tests want).
  static std::unique_ptr<SmbiosTables> Publish(BootServices &Boot, const std::vector<std::string> &Files,
                                               std::string &Error);
  // Takes the tables out of the configuration table and frees their pages.
  ~SmbiosTables();
  SmbiosTables(const SmbiosTables &) = delete;
  SmbiosTables &operator=(const SmbiosTables &) = delete;

 private:
  explicit SmbiosTables(BootServices &Boot) : Boot_(Boot) {}

  struct Placed {
    const EFI_GUID *Guid;
    EFI_PHYSICAL_ADDRESS Address;
    UINTN Pages;
  };
  BootServices &Boot_;
  std::vector<Placed> Placed_;
};

}  // namespace host
