// Class GUIDs of form sets: the platform's setup pages, the driver
// configuration pages and the driver health pages.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_HII_PLATFORM_SETUP_FORMSET_GUID \
  { 0x93039971, 0x8545, 0x4B04, { 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E } }

#define EFI_HII_DRIVER_HEALTH_FORMSET_GUID \
  { 0xF22FC20C, 0x8CF4, 0x45EB, { 0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3 } }

extern const EFI_GUID gEfiHiiPlatformSetupFormsetGuid;
extern const EFI_GUID gEfiHiiDriverHealthFormsetGuid;
