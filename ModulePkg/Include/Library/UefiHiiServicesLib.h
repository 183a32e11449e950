// The HII protocols of this image, located by this library's constructor at
// image entry: string, database and configuration routing must exist; font
// and image stay NULL when the firmware has none.
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiString.h>

extern EFI_HII_STRING_PROTOCOL *HiiStringService;
extern EFI_HII_DATABASE_PROTOCOL *HiiDatabaseService;
extern EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRoutingService;
extern EFI_HII_FONT_PROTOCOL *HiiFontService;
extern EFI_HII_IMAGE_PROTOCOL *HiiImageService;

// Locates the protocols. A required one missing is an assertion, and its
// status is returned so that the image does not run without it.
EFIAPI EFI_STATUS UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
