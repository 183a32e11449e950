// Driver configuration in ISO 639-2 languages, the older form of the driver
// configuration protocol; its members have the newer form's shape.
#pragma once

#include <Protocol/DriverConfiguration2.h>

#define EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID \
  { 0x107A772B, 0xD5E1, 0x11D4, { 0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

extern const EFI_GUID gEfiDriverConfigurationProtocolGuid;

// The same table as the newer form; only the language codes differ.
typedef EFI_DRIVER_CONFIGURATION2_PROTOCOL EFI_DRIVER_CONFIGURATION_PROTOCOL;
