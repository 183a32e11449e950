// The system table: its header, the firmware's name and revision, and the
// table pointers.
#include <HostCrc32.h>
#include <HostMachineException.h>
#include <HostSystemTable.h>

#include <string_view>

namespace host {

SystemTable::SystemTable(EFI_RUNTIME_SERVICES *RuntimeServices) {
  const std::u16string_view Vendor = kFirmwareVendor;
  static_assert(std::char_traits<char16_t>::length(kFirmwareVendor) < 32);
  Vendor.copy(Vendor_, Vendor.size());
  Table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  Table_.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  Table_.Hdr.HeaderSize = sizeof Table_;
  Table_.FirmwareVendor = Vendor_;
  Table_.FirmwareRevision = kFirmwareRevision;
  Table_.RuntimeServices = RuntimeServices;
  UpdateCrc();
  // Images hand the table to services (its CRC after every change, say): the
  // checks of their pointers know it.
  AddKnownMemory(&Table_, sizeof Table_, true);
}

SystemTable::~SystemTable() { ForgetKnownMemory(&Table_, sizeof Table_); }

void SystemTable::SetBootServices(EFI_BOOT_SERVICES *BootServices) {
  Table_.BootServices = BootServices;
  UpdateCrc();
}

void SystemTable::UpdateCrc() {
  Table_.Hdr.CRC32 = 0;
  Table_.Hdr.CRC32 = Crc32(&Table_, Table_.Hdr.HeaderSize);
}

void SystemTable::EndBootServices() {
  Table_.ConsoleInHandle = nullptr;
  Table_.ConIn = nullptr;
  Table_.ConsoleOutHandle = nullptr;
  Table_.ConOut = nullptr;
  Table_.StandardErrorHandle = nullptr;
  Table_.StdErr = nullptr;
  Table_.BootServices = nullptr;
  UpdateCrc();
}

}  // namespace host
