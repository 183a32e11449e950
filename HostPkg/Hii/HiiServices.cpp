// The HII services as one object: the shared state, the pool it hands out,
// and the installation of the protocols.
#include <HostHii.h>
#include <HostPlatform.h>

#include <cstring>

#include "HiiInternal.h"

namespace host::hii {

// Builds the state that the HII services share and puts its four protocols on one handle. Each
// protocol table sits in the Core beside a pointer back to it, which is how a call that receives
// only its This pointer reaches the package lists. The Core's address must therefore stay the same
// while the protocols are installed. Installing, uninstalling and the accessors all work on the
// same table addresses.
Core::Core(EFI_BOOT_SERVICES *BootServices)
    : Bs(BootServices),
      Database{MakeDatabaseProtocol(), this},
      String{MakeStringProtocol(), this},
      Font{MakeFontProtocol(), this},
      Routing{MakeConfigRoutingProtocol(), this} {}

void *Core::Pool(size_t Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

void Core::FreePool(void *Buffer) { Bs->FreePool(Buffer); }

// Text need not be terminated, as the terminator is written here: two characters take (2 + 1) * 2
// = 6 bytes. Returns nullptr when the pool has no room.
CHAR16 *Core::PoolString(std::u16string_view Text) {
  auto *Out = static_cast<CHAR16 *>(Pool((Text.size() + 1) * sizeof(CHAR16)));
  if (Out != nullptr) {
    std::memcpy(Out, Text.data(), Text.size() * sizeof(CHAR16));
    Out[Text.size()] = 0;
  }
  return Out;
}

}  // namespace host::hii

namespace host {

HiiServices::HiiServices(EFI_BOOT_SERVICES *BootServices) : Core_(std::make_unique<hii::Core>(BootServices)) {}

HiiServices::~HiiServices() {
  if (Handle_ != nullptr) {
    Uninstall();
  }
}

EFI_STATUS HiiServices::Install() {
  return Core_->Bs->InstallMultipleProtocolInterfaces(
      &Handle_, &gEfiHiiDatabaseProtocolGuid, Database(), &gEfiHiiStringProtocolGuid, String(),
      &gEfiHiiFontProtocolGuid, Font(), &gEfiHiiConfigRoutingProtocolGuid, ConfigRouting(), nullptr);
}

EFI_STATUS HiiServices::Uninstall() {
  EFI_STATUS Status = Core_->Bs->UninstallMultipleProtocolInterfaces(
      Handle_, &gEfiHiiDatabaseProtocolGuid, Database(), &gEfiHiiStringProtocolGuid, String(),
      &gEfiHiiFontProtocolGuid, Font(), &gEfiHiiConfigRoutingProtocolGuid, ConfigRouting(), nullptr);
  // The handle is cleared only on success, since a non-null handle is what makes the destructor
  // uninstall.
  if (!EFI_ERROR(Status)) {
    Handle_ = nullptr;
  }
  return Status;
}

std::unique_ptr<HiiServices> InstallHii(Platform &Target) {
  auto Services = std::make_unique<HiiServices>(Target.Boot().Table());
  // On failure the new object is destroyed on return and the caller gets nullptr.
  if (EFI_ERROR(Services->Install())) {
    return nullptr;
  }
  return Services;
}

EFI_HII_DATABASE_PROTOCOL *HiiServices::Database() { return &Core_->Database.Interface; }
EFI_HII_STRING_PROTOCOL *HiiServices::String() { return &Core_->String.Interface; }
EFI_HII_FONT_PROTOCOL *HiiServices::Font() { return &Core_->Font.Interface; }
EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiServices::ConfigRouting() { return &Core_->Routing.Interface; }

}  // namespace host
