// The host platform's HII services: the database, string, font and
// configuration routing protocols, over the platform's boot services (whose
// pool holds what the services hand to callers and whose handles carry the
// drivers' configuration access protocols).
#pragma once

#include <memory>

#include <Uefi.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiString.h>

namespace host {

namespace hii {
class Core;
}

class Platform;

class HiiServices {
 public:
  explicit HiiServices(EFI_BOOT_SERVICES *BootServices);
  ~HiiServices();
  HiiServices(const HiiServices &) = delete;
  HiiServices &operator=(const HiiServices &) = delete;

  // Installs the four protocols on a new handle; the status of boot
  // services' InstallMultipleProtocolInterfaces.
  EFI_STATUS Install();
  // Uninstalls them again (when installed).
  EFI_STATUS Uninstall();
  EFI_HANDLE Handle() const { return Handle_; }

  EFI_HII_DATABASE_PROTOCOL *Database();
  EFI_HII_STRING_PROTOCOL *String();
  EFI_HII_FONT_PROTOCOL *Font();
  EFI_HII_CONFIG_ROUTING_PROTOCOL *ConfigRouting();

 private:
  std::unique_ptr<hii::Core> Core_;
  EFI_HANDLE Handle_ = nullptr;
};

// Installs the HII services on a platform's boot services; the owner keeps
// them for as long as the platform runs (and drops them before it). Null
// when the protocols could not be installed.
std::unique_ptr<HiiServices> InstallHii(Platform &Target);

}  // namespace host
