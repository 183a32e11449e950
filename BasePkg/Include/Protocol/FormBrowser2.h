// The form browser: shows form sets and exchanges a store's uncommitted
// values with the driver that called back.
#pragma once

#include <Protocol/HiiConfigAccess.h>

#define EFI_FORM_BROWSER2_PROTOCOL_GUID \
  { 0xB9D4C360, 0xBCFB, 0x4F9B, { 0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58 } }

extern const EFI_GUID gEfiFormBrowser2ProtocolGuid;

struct EFI_FORM_BROWSER2_PROTOCOL;

typedef struct {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
} EFI_SCREEN_DESCRIPTOR;

// Shows the form sets of the package lists (optionally one form set and
// form) until the user leaves; ActionRequest says what to do next.
typedef EFI_STATUS(EFIAPI *EFI_SEND_FORM2)(CONST EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                           UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                           CONST EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// Reads (RetrieveData) or writes the browser's uncommitted values of a store
// as a configuration string without routing header; EFI_BUFFER_TOO_SMALL
// with the size needed.
typedef EFI_STATUS(EFIAPI *EFI_BROWSER_CALLBACK2)(CONST EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                                  EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                                  CONST EFI_GUID *VariableGuid, CONST CHAR16 *VariableName);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2        SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
