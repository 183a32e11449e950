// Names of drivers and controllers for the user, in RFC 4646 languages.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_COMPONENT_NAME2_PROTOCOL_GUID \
  { 0x6A7A5CFF, 0xE8D9, 0x4F70, { 0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14 } }

extern const EFI_GUID gEfiComponentName2ProtocolGuid;

struct EFI_COMPONENT_NAME2_PROTOCOL;

// The driver's name in Language; EFI_UNSUPPORTED for a language not offered.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_DRIVER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                CHAR8 *Language, CHAR16 **DriverName);

// The name of a controller (or of one of its children) that the driver
// manages, in Language.
typedef EFI_STATUS(EFIAPI *EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME)(EFI_COMPONENT_NAME2_PROTOCOL *This,
                                                                    EFI_HANDLE ControllerHandle,
                                                                    EFI_HANDLE ChildHandle, CHAR8 *Language,
                                                                    CHAR16 **ControllerName);

struct EFI_COMPONENT_NAME2_PROTOCOL {
  EFI_COMPONENT_NAME2_GET_DRIVER_NAME     GetDriverName;
  EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
  // Semicolon-separated RFC 4646 language codes, such as "en;fr".
  CHAR8 *SupportedLanguages;
};
