// The boot logo update protocol (offered by the platform's graphics
// support, when it has one): its first member replaces the logo on the
// screen, and called with no image at all it takes the logo away.
#pragma once

#include <Protocol/GraphicsOutput.h>
#include <Uefi/UefiBaseType.h>

#define BOOT_LOGO_UPDATE_PROTOCOL_GUID \
  { 0x8D7C3A19, 0x52E6, 0x4B0F, { 0x9A, 0x41, 0x6C, 0x2E, 0xD8, 0x17, 0xB5, 0x03 } }

inline constexpr EFI_GUID gBootLogoUpdateProtocolGuid = BOOT_LOGO_UPDATE_PROTOCOL_GUID;

struct BOOT_LOGO_UPDATE_PROTOCOL;

// Draws Width x Height pixels of BltBuffer at (DestinationX, DestinationY)
// in place of the logo; all zero removes the logo.
typedef EFI_STATUS(EFIAPI *BOOT_LOGO_UPDATE_SET)(BOOT_LOGO_UPDATE_PROTOCOL *This,
                                                 EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, UINTN DestinationX,
                                                 UINTN DestinationY, UINTN Width, UINTN Height);

struct BOOT_LOGO_UPDATE_PROTOCOL {
  BOOT_LOGO_UPDATE_SET SetBootLogo;
};
