// The form renderer: the protocol through which the form browser has one
// form drawn, its keys read and one value edited, and the records that cross
// it. The browser lays the records out; the renderer reads them at the
// offsets fixed below and writes its answer into USER_INPUT_RECORD.
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleTextIn.h>
#include <Uefi/UefiInternalFormRepresentation.h>

#define FORM_RENDERER_PROTOCOL_GUID \
  { 0x9BBE29E9, 0xFDA1, 0x41EC, { 0xAD, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2D, 0x2E } }

extern const EFI_GUID gFormRendererProtocolGuid;

// A PI status: the password check has nothing to ask yet.
#ifndef EFI_NOT_AVAILABLE_YET
#define EFI_NOT_AVAILABLE_YET ((EFI_STATUS)0xA000000000000002ull)
#endif

typedef EFI_SCREEN_DESCRIPTOR SCREEN_DESCRIPTOR;

// Browser actions: in USER_INPUT_RECORD.Action, in hot keys and from
// ConfirmSave. A hot key may combine the bits 0x1 to 0x10.
#define ACTION_DISCARD   0x00000001u
#define ACTION_DEFAULT   0x00000002u
#define ACTION_SUBMIT    0x00000004u
#define ACTION_RESET     0x00000008u
#define ACTION_EXIT      0x00000010u
#define ACTION_CONFIRM   0x00000020u  // the second key of a two-key status dialog
#define ACTION_NONE      0x00010000u  // nothing to do: redraw or stay
#define ACTION_FORM_EXIT 0x00020000u  // leave the form

// Form status values: a non-zero status makes RenderForm show a dialog in
// place of the form.
#define FORM_STATUS_SAVE_FAILED          0x80000001u
#define FORM_STATUS_NO_SUBMIT_IF         0x80000002u
#define FORM_STATUS_FORM_NOT_FOUND       0x80000003u
#define FORM_STATUS_FORM_SUPPRESSED      0x80000004u
#define FORM_STATUS_BAD_DEVICE_PATH      0x80000005u
#define FORM_STATUS_INCONSISTENT_IF      0x80000006u
#define FORM_STATUS_WARNING_IF           0x80000007u
#define FORM_STATUS_NO_SUBMIT_IF_CHECK   0x80000008u
#define FORM_STATUS_RECONNECT_REQUIRED   0x80000009u
#define FORM_STATUS_RECONNECT_FAILED     0x8000000Au
#define FORM_STATUS_RECONNECT_CONFIRM    0x8000000Bu

// Form attributes.
#define FORM_ATTRIBUTE_GRAYED_OUT 0x00000002u  // every question of the form is grayed out
#define FORM_ATTRIBUTE_MODAL      0x00000008u  // no frame, key help or help column

// Statement attributes.
#define STATEMENT_GRAYED_OUT 0x00000001u
#define STATEMENT_LOCKED     0x00000002u  // shown grayed out
#define STATEMENT_READ_ONLY  0x00000004u

// The list signatures (the low four bytes are the letters).
#define DISPLAY_STATEMENT_SIGNATURE       SIGNATURE_32('F', 'S', 'T', 'A')
#define DISPLAY_QUESTION_OPTION_SIGNATURE SIGNATURE_32('Q', 'O', 'P', 'T')
#define BROWSER_HOT_KEY_SIGNATURE         SIGNATURE_32('B', 'H', 'K', 'S')

// A question's value as it crosses the protocol.
typedef struct {
  UINT8              Type;       // EFI_IFR_TYPE_*
  UINT8              Reserved[7];
  UINT8             *Buffer;     // an ordered list's values, or string / password text handed back
  UINT16             BufferLen;  // bytes at Buffer
  EFI_IFR_TYPE_VALUE Value;
} DISPLAY_VALUE;

struct FORM_DISPLAY_DATA;
struct DISPLAY_STATEMENT;

// The browser's password check: Password NULL forgets a pending change,
// an empty text asks whether a password is set, else checks or sets it.
typedef EFI_STATUS(EFIAPI *PASSWORD_CHECK)(FORM_DISPLAY_DATA *Form, DISPLAY_STATEMENT *Statement, CHAR16 *Password);

// One statement or question of a form.
struct DISPLAY_STATEMENT {
  UINT64             Signature;       // DISPLAY_STATEMENT_SIGNATURE
  UINT64             BrowserData;     // the browser's own
  LIST_LINK          DisplayLink;     // in a form's list or a parent's NestedList
  EFI_IFR_OP_HEADER *OpCode;          // the statement's IFR opcode
  DISPLAY_VALUE      CurrentValue;
  VOID              *BrowserRecord;   // the browser's own
  LIST_LINK          NestedList;      // statements drawn nested in this one
  LIST_LINK          OptionList;      // DISPLAY_QUESTION_OPTION records
  UINT32             Attributes;      // STATEMENT_*
  UINT8              BrowserBytes[12];
  PASSWORD_CHECK     PasswordCheck;
};

// One option of a one-of or ordered-list question.
typedef struct {
  UINT64                 Signature;  // DISPLAY_QUESTION_OPTION_SIGNATURE
  LIST_LINK              Link;
  EFI_IFR_ONE_OF_OPTION *OptionOpCode;
  UINT64                 BrowserData;
} DISPLAY_QUESTION_OPTION;

// A key that the browser acts on while a form is shown.
typedef struct {
  UINT64         Signature;  // BROWSER_HOT_KEY_SIGNATURE
  LIST_LINK      Link;
  EFI_INPUT_KEY *KeyData;    // only the scan code is compared
  UINT32         Action;     // ACTION_* bits 0x1 to 0x10
  UINT16         DefaultId;
  UINT8          Reserved[2];
  CHAR16        *HelpString;
} BROWSER_HOT_KEY;

// One form, already reduced to records.
struct FORM_DISPLAY_DATA {
  UINT64             Signature;  // the browser's own
  UINT64             Version;    // the browser's own
  LIST_LINK          StatementList;
  LIST_LINK          StatementListOutsideForm;  // only scanned for the banner
  SCREEN_DESCRIPTOR *ScreenArea;               // NULL: the whole screen
  EFI_GUID           FormSetGuid;
  EFI_HII_HANDLE     HiiHandle;
  UINT16             FormId;
  EFI_STRING_ID      FormTitle;
  UINT32             Attributes;  // FORM_ATTRIBUTE_*
  BOOLEAN            Changed;     // the form set holds unsaved changes
  UINT8              Reserved[7];
  DISPLAY_STATEMENT *Highlighted;
  EFI_EVENT          RefreshEvent;
  LIST_LINK          HotKeyList;  // BROWSER_HOT_KEY records
  UINT32             BrowserStatus;  // the browser's own
  UINT32             Status;         // 0 or FORM_STATUS_*
  CHAR16            *ErrorText;
};

// What the user chose, filled by RenderForm.
typedef struct {
  DISPLAY_STATEMENT *SelectedStatement;
  DISPLAY_VALUE      InputValue;
  UINT32             Action;     // written for hot keys, escape, refresh and status dialogs
  UINT16             DefaultId;  // for ACTION_DEFAULT from a hot key
} USER_INPUT_RECORD;

static_assert(sizeof(DISPLAY_VALUE) == 40 && OFFSET_OF(DISPLAY_VALUE, Buffer) == 0x08 &&
                  OFFSET_OF(DISPLAY_VALUE, BufferLen) == 0x10 && OFFSET_OF(DISPLAY_VALUE, Value) == 0x12,
              "display value");
static_assert(OFFSET_OF(DISPLAY_STATEMENT, DisplayLink) == 0x10 && OFFSET_OF(DISPLAY_STATEMENT, OpCode) == 0x20 &&
                  OFFSET_OF(DISPLAY_STATEMENT, CurrentValue) == 0x28 &&
                  OFFSET_OF(DISPLAY_STATEMENT, NestedList) == 0x58 &&
                  OFFSET_OF(DISPLAY_STATEMENT, OptionList) == 0x68 &&
                  OFFSET_OF(DISPLAY_STATEMENT, Attributes) == 0x78 &&
                  OFFSET_OF(DISPLAY_STATEMENT, PasswordCheck) == 0x88,
              "display statement");
static_assert(OFFSET_OF(DISPLAY_QUESTION_OPTION, Link) == 0x08 &&
                  OFFSET_OF(DISPLAY_QUESTION_OPTION, OptionOpCode) == 0x18,
              "question option");
static_assert(OFFSET_OF(BROWSER_HOT_KEY, Link) == 0x08 && OFFSET_OF(BROWSER_HOT_KEY, KeyData) == 0x18 &&
                  OFFSET_OF(BROWSER_HOT_KEY, Action) == 0x20 && OFFSET_OF(BROWSER_HOT_KEY, DefaultId) == 0x24 &&
                  OFFSET_OF(BROWSER_HOT_KEY, HelpString) == 0x28,
              "hot key");
static_assert(OFFSET_OF(FORM_DISPLAY_DATA, StatementList) == 0x10 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, StatementListOutsideForm) == 0x20 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, ScreenArea) == 0x30 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, FormSetGuid) == 0x38 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, HiiHandle) == 0x48 && OFFSET_OF(FORM_DISPLAY_DATA, FormId) == 0x50 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, FormTitle) == 0x52 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, Attributes) == 0x54 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, Changed) == 0x58 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, Highlighted) == 0x60 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, RefreshEvent) == 0x68 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, HotKeyList) == 0x70 && OFFSET_OF(FORM_DISPLAY_DATA, Status) == 0x84 &&
                  OFFSET_OF(FORM_DISPLAY_DATA, ErrorText) == 0x88,
              "form display data");
static_assert(OFFSET_OF(USER_INPUT_RECORD, InputValue) == 0x08 && OFFSET_OF(USER_INPUT_RECORD, Action) == 0x30 &&
                  OFFSET_OF(USER_INPUT_RECORD, DefaultId) == 0x34,
              "user input record");
static_assert(sizeof(SCREEN_DESCRIPTOR) == 4 * sizeof(UINTN), "screen descriptor");

struct FORM_RENDERER_PROTOCOL;

// Draws the form (or, for a non-zero Status, its dialog) and runs the key
// loop until the user leaves it; UserInput holds the choice.
typedef EFI_STATUS(EFIAPI *FORM_RENDER_FORM)(FORM_DISPLAY_DATA *FormData, USER_INPUT_RECORD *UserInput);
// The browser shows no more forms: the screen is cleared.
typedef VOID(EFIAPI *FORM_LEAVE_DISPLAY)(VOID);
// Asks whether unsaved changes are to be saved: ACTION_SUBMIT,
// ACTION_DISCARD or ACTION_NONE.
typedef UINTN(EFIAPI *FORM_CONFIRM_SAVE)(VOID);

struct FORM_RENDERER_PROTOCOL {
  FORM_RENDER_FORM   RenderForm;
  FORM_LEAVE_DISPLAY LeaveDisplay;
  FORM_CONFIRM_SAVE  ConfirmSave;
};
