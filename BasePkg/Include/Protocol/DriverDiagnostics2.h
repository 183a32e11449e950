// Driver diagnostics in RFC 4646 languages: tests a driver runs on a
// controller it manages, or on one of its children.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID \
  { 0x4D330321, 0x025F, 0x4AAC, { 0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63 } }

extern const EFI_GUID gEfiDriverDiagnostics2ProtocolGuid;

// Which tests to run.
typedef UINT32 EFI_DRIVER_DIAGNOSTIC_TYPE;
#define EfiDriverDiagnosticTypeStandard      0u
#define EfiDriverDiagnosticTypeExtended      1u
#define EfiDriverDiagnosticTypeManufacturing 2u
#define EfiDriverDiagnosticTypeCancel        3u

struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL;

// Runs the tests on ControllerHandle (or its child ChildHandle). On a
// failure *ErrorType names the kind of error and *Buffer (pool, *BufferSize
// bytes) describes it in Language.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS)(
    struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType, CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
    CHAR16 **Buffer);

struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS2_RUN_DIAGNOSTICS RunDiagnostics;
  // Semicolon-separated RFC 4646 language codes, such as "en-US;fr-FR".
  CHAR8 *SupportedLanguages;
};
