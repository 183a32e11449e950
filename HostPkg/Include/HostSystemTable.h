// The system table that every image gets at its entry: header with a CRC
// kept current, the firmware vendor and revision, the console slots (empty
// until consoles are attached), the boot and runtime services, and the
// configuration table, whose entries boot services' InstallConfigurationTable
// keeps.
#pragma once

#include <Uefi.h>

namespace host {

class SystemTable {
 public:
  static constexpr const char16_t *kFirmwareVendor = u"Host Platform";
  static constexpr UINT32 kFirmwareRevision = 0x00010000;

  explicit SystemTable(EFI_RUNTIME_SERVICES *RuntimeServices);
  ~SystemTable();
  SystemTable(const SystemTable &) = delete;
  SystemTable &operator=(const SystemTable &) = delete;

  EFI_SYSTEM_TABLE *Table() { return &Table_; }
  void SetBootServices(EFI_BOOT_SERVICES *BootServices);
  // Recomputes the header CRC after a member changed.
  void UpdateCrc();
  // What ExitBootServices leaves: no console and no boot services.
  void EndBootServices();

 private:
  EFI_SYSTEM_TABLE Table_{};
  char16_t Vendor_[32] = {};
};

}  // namespace host
