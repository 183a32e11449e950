// Driver configuration in RFC 4646 languages: options a driver sets at the
// console, checks, or resets to defaults, on a controller it manages.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID \
  { 0xBFD7DC1D, 0x24F1, 0x40D9, { 0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE } }

extern const EFI_GUID gEfiDriverConfiguration2ProtocolGuid;

// What the caller must do after the options changed.
typedef UINT32 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED;
#define EfiDriverConfigurationActionNone              0u
#define EfiDriverConfigurationActionStopController    1u
#define EfiDriverConfigurationActionRestartController 2u
#define EfiDriverConfigurationActionRestartPlatform   3u

// The kinds of defaults ForceDefaults knows.
#define EFI_DRIVER_CONFIGURATION_SAFE_DEFAULTS          0x00000000u
#define EFI_DRIVER_CONFIGURATION_MANUFACTURING_DEFAULTS 0x00000001u
#define EFI_DRIVER_CONFIGURATION_CUSTOM_DEFAULTS        0x00000002u
#define EFI_DRIVER_CONFIGURATION_PERFORMANCE_DEFAULTS   0x00000003u

struct EFI_DRIVER_CONFIGURATION2_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_SET_OPTIONS)(
    struct EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    CHAR8 *Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID)(struct EFI_DRIVER_CONFIGURATION2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS)(
    struct EFI_DRIVER_CONFIGURATION2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    UINT32 DefaultType, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED *ActionRequired);

struct EFI_DRIVER_CONFIGURATION2_PROTOCOL {
  EFI_DRIVER_CONFIGURATION2_SET_OPTIONS   SetOptions;
  EFI_DRIVER_CONFIGURATION2_OPTIONS_VALID OptionsValid;
  EFI_DRIVER_CONFIGURATION2_FORCE_DEFAULTS ForceDefaults;
  // Semicolon-separated RFC 4646 language codes.
  CHAR8 *SupportedLanguages;
};
