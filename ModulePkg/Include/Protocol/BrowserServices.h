// The form browser's services for the renderer that draws its forms: the
// browser's hot keys are registered here and come back in every form's hot
// key list.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>

#define BROWSER_SERVICES_PROTOCOL_GUID \
  { 0xA770C357, 0xB693, 0x4E6D, { 0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B } }

extern const EFI_GUID gBrowserServicesProtocolGuid;

// Form browser scopes: what a hot key's action applies to.
typedef enum {
  FormLevel,
  FormSetLevel,
  SystemLevel,
  MaxLevel
} BROWSER_SETTING_SCOPE;

// Sets the scope that submit and discard act on.
typedef EFI_STATUS(EFIAPI *BROWSER_SET_SCOPE)(BROWSER_SETTING_SCOPE Scope);
// Registers a function the browser calls when it leaves the forms.
typedef VOID(EFIAPI *BROWSER_EXIT_HANDLER)(VOID);
typedef VOID(EFIAPI *BROWSER_REGISTER_EXIT_HANDLER)(BROWSER_EXIT_HANDLER Handler);
// Adds a hot key (matched by its scan code) with its action bits, default
// store and footer help; the browser keeps HelpString.
typedef EFI_STATUS(EFIAPI *BROWSER_REGISTER_HOT_KEY)(EFI_INPUT_KEY *KeyData, UINT32 Action, UINT16 DefaultId,
                                                     CHAR16 *HelpString);

typedef struct {
  BROWSER_SET_SCOPE             SetScope;
  BROWSER_REGISTER_EXIT_HANDLER RegisterExitHandler;
  BROWSER_REGISTER_HOT_KEY      RegisterBrowserHotKey;
} BROWSER_SERVICES_PROTOCOL;
