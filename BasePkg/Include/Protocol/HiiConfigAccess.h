// HII configuration access: what a driver offers the form browser and the
// configuration router for its variable stores and questions.
#pragma once

#include <Uefi/UefiInternalFormRepresentation.h>

#define EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID \
  { 0x330D4706, 0xF2A0, 0x4E4F, { 0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85 } }

extern const EFI_GUID gEfiHiiConfigAccessProtocolGuid;

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;

typedef UINTN EFI_BROWSER_ACTION;

#define EFI_BROWSER_ACTION_CHANGING              0
#define EFI_BROWSER_ACTION_CHANGED               1
#define EFI_BROWSER_ACTION_RETRIEVE              2
#define EFI_BROWSER_ACTION_FORM_OPEN             3
#define EFI_BROWSER_ACTION_FORM_CLOSE            4
#define EFI_BROWSER_ACTION_SUBMITTED             5
#define EFI_BROWSER_ACTION_DEFAULT_STANDARD      0x1000
#define EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING 0x1001
#define EFI_BROWSER_ACTION_DEFAULT_SAFE          0x1002
#define EFI_BROWSER_ACTION_DEFAULT_PLATFORM      0x2000
#define EFI_BROWSER_ACTION_DEFAULT_HARDWARE      0x3000
#define EFI_BROWSER_ACTION_DEFAULT_FIRMWARE      0x4000

typedef UINTN EFI_BROWSER_ACTION_REQUEST;

#define EFI_BROWSER_ACTION_REQUEST_NONE              0
#define EFI_BROWSER_ACTION_REQUEST_RESET             1
#define EFI_BROWSER_ACTION_REQUEST_SUBMIT            2
#define EFI_BROWSER_ACTION_REQUEST_EXIT              3
#define EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT  4
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT 5
#define EFI_BROWSER_ACTION_REQUEST_FORM_APPLY        6
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD      7
#define EFI_BROWSER_ACTION_REQUEST_RECONNECT         8
#define EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY    9

// The current values of a <ConfigRequest> (NULL: of every store), as a
// <ConfigAltResp> in new pool.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                          CONST EFI_STRING Request, EFI_STRING *Progress,
                                                          EFI_STRING *Results);

// Takes the values of a <ConfigResp> into the driver's stores.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        CONST EFI_STRING Configuration, EFI_STRING *Progress);

// The form browser's call on an action of an interactive question.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                                         UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG   RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK  Callback;
};

static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 3 * sizeof(VOID *), "config access members");
