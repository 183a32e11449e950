// What the pages of the front page application share: the device path of a
// page's handle, label opcode buffers, the form sets of a class, the text of
// a package list's driver path, and the switch between the console mode of
// the setup pages and the mode the consoles had at start ("boot" mode).
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#define FRONT_PAGE_CLASS_GUID \
  { 0xE58809F8, 0xFBC1, 0x48E2, { 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E } }
#define BOOT_MAINTENANCE_CLASS_GUID \
  { 0xB2DEDC91, 0xD59F, 0x48D2, { 0x89, 0x8A, 0x12, 0x49, 0x0C, 0x74, 0xA4, 0xE0 } }

#pragma pack(push, 1)
// A page's handle path: a hardware vendor node of the page's GUID, the end.
typedef struct {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
} VENDOR_PAGE_DEVICE_PATH;
#pragma pack(pop)

#define VENDOR_PAGE_DEVICE_PATH_OF(...)                                                          \
  {                                                                                              \
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, __VA_ARGS__}, \
        {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}        \
  }

// ExtractConfig and RouteConfig of a page without a store: EFI_NOT_FOUND
// with *Progress at the string given; EFI_INVALID_PARAMETER without the
// pointers they write.
EFIAPI EFI_STATUS StorelessExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results);
EFIAPI EFI_STATUS StorelessRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress);

// A new opcode buffer that begins with a label of Number; NULL when memory
// runs out.
EFIAPI VOID *NewLabelledOpCodeBuffer(UINT16 Number);

// Whether a package list holds a form set of ClassGuid (the last one found
// wins); its GUID, title and help then go to the out parameters.
EFIAPI BOOLEAN FindFormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_GUID *FormSetGuid,
                                  EFI_STRING_ID *TitleId, EFI_STRING_ID *HelpId);

// The text (not display-only, no shortcuts) of the device path of the
// driver handle that owns a package list; NULL when any step fails.
EFIAPI CHAR16 *GetDriverPathText(EFI_HII_HANDLE HiiHandle);

// The string StringId of SourceHandle copied as a new string of
// TargetHandle, or FallbackId when it is missing; the new id (0 on failure).
EFIAPI EFI_STRING_ID CopyHiiStringOrFallback(EFI_HII_HANDLE SourceHandle, EFI_STRING_ID StringId,
                                             EFI_HII_HANDLE TargetHandle, EFI_HII_HANDLE FallbackHandle,
                                             EFI_STRING_ID FallbackId);

// The console modes of one page library: the boot mode read once, the
// setup mode from the configuration values and the setup text size.
typedef struct {
  BOOLEAN Initialised;
  UINT32 BootHorizontalResolution;
  UINT32 BootVerticalResolution;
  UINT32 BootTextColumns;
  UINT32 BootTextRows;
  UINT32 SetupHorizontalResolution;
  UINT32 SetupVerticalResolution;
  UINT32 SetupTextColumns;
  UINT32 SetupTextRows;
} CONSOLE_MODE_SET;

// The text size of the setup pages: 80 x 25 until the boot maintenance
// pages commit another console output mode.
extern UINT32 gSetupTextColumns;
extern UINT32 gSetupTextRows;

// Reads the modes into Set once (later calls change nothing).
EFIAPI VOID SaveConsoleModes(CONSOLE_MODE_SET *Set);
// Switches the console-output handle to the setup mode or the boot mode of
// Set: the graphics mode of that resolution, then the text mode of that
// size; a new graphics mode reconnects every text output. EFI_UNSUPPORTED
// without graphics or text output, or when no mode fits.
EFIAPI EFI_STATUS SetConsoleMode(CONSOLE_MODE_SET *Set, BOOLEAN IsSetupMode);
