// Driver diagnostics in ISO 639-2 languages, the older form of the driver
// diagnostics protocol.
#pragma once

#include <Protocol/DriverDiagnostics2.h>

#define EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID \
  { 0x0784924F, 0xE296, 0x11D4, { 0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

extern const EFI_GUID gEfiDriverDiagnosticsProtocolGuid;

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS)(
    struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL *This, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
    EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType, CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
    CHAR16 **Buffer);

struct EFI_DRIVER_DIAGNOSTICS_PROTOCOL {
  EFI_DRIVER_DIAGNOSTICS_RUN_DIAGNOSTICS RunDiagnostics;
  // A run of three-letter ISO 639-2 codes, such as "engfra".
  CHAR8 *SupportedLanguages;
};
