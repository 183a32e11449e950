// A driver that registers setup pages, each a form set with one form of one
// text: "Fixture Device Settings" (platform-setup class) on a device of its
// own, "Fixture Network Settings" and "Fixture Network Boot" (platform-setup
// class) on a network card whose path ends in a MAC node, a platform-setup
// form set whose title string does not exist, and "Fixture Extra Page" of
// the front-page class. The driver stays resident.
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include "SetupPageFixtureStrings.h"

namespace {

#define PLATFORM_SETUP IFR_GUID(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E)
#define FRONT_PAGE_CLASS IFR_GUID(0xE58809F8, 0xFBC1, 0x48E2, 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E)
#define FIXTURE_GUID(Last) IFR_GUID(0x6F1D2C40, 0x3B5E, 0x4A71, 0x9C, 0x08, 0x51, 0xE2, 0x7A, 0x44, 0x90, Last)
#define FIXTURE_FORM_SET(Last, Title, Help, Class)                              \
  {                                                                            \
    IFR_OP(EFI_IFR_FORM_SET_OP, 39, 1), FIXTURE_GUID(Last), IFR_B16(Title), IFR_B16(Help), 1, Class, IFR_FORM(1, Title), \
        IFR_OP(EFI_IFR_TEXT_OP, 8, 0), IFR_B16(STR_PAGE_TEXT), IFR_B16(0), IFR_B16(0), IFR_END, IFR_END \
  }

constexpr UINT8 kDeviceForms[] = FIXTURE_FORM_SET(0x01, STR_DEVICE_SETTINGS, STR_DEVICE_SETTINGS_HELP, PLATFORM_SETUP);
constexpr UINT8 kNetworkForms[] = FIXTURE_FORM_SET(0x02, STR_NETWORK_SETTINGS, STR_NETWORK_SETTINGS, PLATFORM_SETUP);
constexpr UINT8 kNetworkBootForms[] = FIXTURE_FORM_SET(0x03, STR_NETWORK_BOOT, STR_NETWORK_BOOT, PLATFORM_SETUP);
constexpr UINT8 kUntitledForms[] = FIXTURE_FORM_SET(0x04, 0x7F, 0x7F, PLATFORM_SETUP);
constexpr UINT8 kExtraForms[] = FIXTURE_FORM_SET(0x05, STR_EXTRA_PAGE, STR_EXTRA_PAGE_HELP, FRONT_PAGE_CLASS);

constexpr auto kDevicePackage = MakeIfrFormsPackage(kDeviceForms);
constexpr auto kNetworkPackage = MakeIfrFormsPackage(kNetworkForms);
constexpr auto kNetworkBootPackage = MakeIfrFormsPackage(kNetworkBootForms);
constexpr auto kUntitledPackage = MakeIfrFormsPackage(kUntitledForms);
constexpr auto kExtraPackage = MakeIfrFormsPackage(kExtraForms);

#pragma pack(push, 1)
struct FIXTURE_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/Vlan(10).
struct NETWORK_DEVICE_PATH {
  UINT8 Acpi[12];
  UINT8 Pci[6];
  UINT8 Mac[37];
  UINT8 Vlan[6];
  UINT8 End[4];
};
#pragma pack(pop)

FIXTURE_DEVICE_PATH mDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x6F1D2C40, 0x3B5E, 0x4A71, {0x9C, 0x08, 0x51, 0xE2, 0x7A, 0x44, 0x90, 0x00}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
NETWORK_DEVICE_PATH mNetworkPath = {
    {0x02, 0x01, 12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0},
    {0x01, 0x01, 6, 0, 0x00, 0x03},
    {0x03, 0x0B, 37, 0, 0x52, 0x54, 0x00, 0x12, 0x34, 0x56},
    {0x03, 0x14, 6, 0, 10, 0},
    {0x7F, 0xFF, 4, 0}};


}  // namespace

EFIAPI EFI_STATUS SetupPageFixtureMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mNetworkPath.Mac[36] = 1;  // Ethernet
  EFI_HANDLE Device = nullptr;
  EFI_HANDLE Network = nullptr;
  EFI_STATUS Status = gBS->InstallProtocolInterface(&Device, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                                    EFI_NATIVE_INTERFACE, &mDevicePath);
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&Network, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                           EFI_NATIVE_INTERFACE, &mNetworkPath);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const struct {
    EFI_HANDLE Handle;
    const VOID *Package;
  } Lists[] = {{Device, &kDevicePackage},  {Network, &kNetworkPackage}, {Network, &kNetworkBootPackage},
               {Device, &kUntitledPackage}, {Device, &kExtraPackage}};
  for (UINT8 Index = 0; Index < ARRAY_SIZE(Lists); Index++) {
    // Each list under the GUID of its form set.
    const EFI_GUID ListGuid = {0x6F1D2C40, 0x3B5E, 0x4A71, {0x9C, 0x08, 0x51, 0xE2, 0x7A, 0x44, 0x90, (UINT8)(Index + 1)}};
    if (PublishHiiPackages(&ListGuid, Lists[Index].Handle, Lists[Index].Package, SetupPageFixtureStrings, nullptr) ==
        nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}
