// A test application for the form browser: it publishes a form set with a
// question of every type over its own buffer store, serves the store through
// a configuration access protocol, and shows the form set with send form.
// Its callback rewrites the form when "Enabled" changes, opens the second
// form through a nested send form, and answers each action question with
// its action request. Afterwards it writes, on the debug port, the request
// send form returned and the store as configuration routing reads it back.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

#include "FormSetTestStrings.h"

namespace {

// Runs one form set from publication to removal, with mData as the single copy of the settings.
// The entry point fills mData, installs the access protocol, publishes the forms and blocks in
// send form. Meanwhile the browser reads and writes mData through ExtractConfig and RouteConfig
// and reports changes to FormCallback, which may rewrite the form or start a nested browser call.
// ReportStore then fetches the data through configuration routing instead of reading mData
// directly, so it must run before the protocols are uninstalled. The opcode bytes, TEST_DATA and
// the GUIDs describe the same layout and must change together.
constexpr EFI_GUID kFormSetGuid = {0x4E2B7C90, 0x5A13, 0x4F8D, {0xB6, 0x21, 0x9C, 0x0E, 0x73, 0xD4, 0x18, 0xA5}};
// Must equal STORE_GUID below: the browser takes the GUID from the opcodes, and the access
// functions compare the request header with this one.
constexpr EFI_GUID kStoreGuid = {0x4E2B7C91, 0x5A13, 0x4F8D, {0xB6, 0x21, 0x9C, 0x0E, 0x73, 0xD4, 0x18, 0xA5}};

// The buffer store, "TestData".
#pragma pack(push, 1)
struct TEST_DATA {
  // The questions in kOpCodes name these fields by byte offset: Enabled 0, Level 1, Mode 2, Port
  // 3, Order 5, Date 8, Time 12, Label 16. Moving a field means changing its offset there too.
  UINT8        Enabled;
  UINT8        Level;
  UINT8        Mode;
  // Lies at the odd offset 3, which holds only because the struct is packed; otherwise the
  // compiler would move it to 4.
  UINT16       Port;
  UINT8        Order[3];
  EFI_HII_DATE Date;
  EFI_HII_TIME Time;
  // Fills byte 15, after the three bytes of Time, so that Label starts at 16.
  UINT8        Reserved;
  // Eight characters, the maximum the string question allows, and the terminator.
  CHAR16       Label[9];
};
#pragma pack(pop)
// 16 bytes up to Label plus 9 characters of 2 bytes make 34. This catches a change of size, but
// not two fields that swap places.
static_assert(sizeof(TEST_DATA) == 34, "the store's layout");

// Question ids.
enum : UINT16 {
  // Questions with storage count up from 0x100, kQLabel being 0x107; those without count from
  // 0x200, kQGoto being 0x207. FormCallback switches on these numbers, so they must stay unique in
  // the form set.
  kQEnabled = 0x100, kQLevel, kQMode, kQPort, kQOrder, kQDate, kQTime, kQLabel,
  kQReset = 0x200, kQSubmitExit, kQDiscardExit, kQExit, kQSubmit, kQApply, kQNested, kQGoto
};
// The two labels stand next to each other in kOpCodes, so nothing shows between them until
// RewriteForm first runs. It finds the place by these numbers.
constexpr UINT16 kLabelStart = 0x1000;
constexpr UINT16 kLabelEnd = 0x1001;

// IFR opcodes written out byte by byte.
#define B16(V) (UINT8)((V) & 0xFF), (UINT8)(((V) >> 8) & 0xFF)
// The second byte holds the length in its low 7 bits and the scope flag in the top bit: the form
// set's length 23 with a scope gives 0x97. The length counts these two bytes and must be worked
// out by hand, and an opcode with a scope needs its own END.
#define OP(Code, Length, Scope) (UINT8)(Code), (UINT8)((Length) | ((Scope) ? 0x80 : 0))
// A GUID's first three fields are stored low byte first, so 0x4E2B7C90 becomes 90 7C 2B 4E; the
// last eight bytes keep their order.
#define GUID_BYTES(D1, D2, D3, B0, B1, B2, B3, B4, B5, B6, B7)                                            \
  (UINT8)((D1) & 0xFF), (UINT8)(((D1) >> 8) & 0xFF), (UINT8)(((D1) >> 16) & 0xFF), (UINT8)((D1) >> 24), \
      B16(D2), B16(D3), B0, B1, B2, B3, B4, B5, B6, B7
#define FORM_SET_GUID GUID_BYTES(0x4E2B7C90, 0x5A13, 0x4F8D, 0xB6, 0x21, 0x9C, 0x0E, 0x73, 0xD4, 0x18, 0xA5)
#define STORE_GUID    GUID_BYTES(0x4E2B7C91, 0x5A13, 0x4F8D, 0xB6, 0x21, 0x9C, 0x0E, 0x73, 0xD4, 0x18, 0xA5)
#define LABEL_GUID    GUID_BYTES(0x0F0B1735, 0x87A0, 0x4193, 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE)
// Eleven bytes. The fixed 1 is the id of the "TestData" store, and Offset is a byte offset into
// TEST_DATA.
#define QUESTION(Prompt, Help, Id, Offset, Flags) B16(Prompt), B16(Help), B16(Id), B16(1), B16(Offset), (UINT8)(Flags)
#define OPTION(Text, Flags, Value) OP(EFI_IFR_ONE_OF_OPTION_OP, 7, 0), B16(Text), (UINT8)(Flags), EFI_IFR_TYPE_NUM_SIZE_8, (UINT8)(Value)
#define END OP(EFI_IFR_END_OP, 2, 0)
// Store id 0 means that the action keeps no value; choosing it only reaches FormCallback, through
// the callback flag.
#define ACTION(Prompt, Id) OP(EFI_IFR_ACTION_OP, 15, 0), B16(Prompt), B16(0), B16(Id), B16(0), B16(0), EFI_IFR_FLAG_CALLBACK, B16(0)
#define LABEL(Number) OP(EFI_IFR_GUID_OP, 21, 0), LABEL_GUID, IFR_EXTENSION_OP_LABEL, B16(Number)

// Scopes nest: options and defaults belong to the question opened before them, up to its END, and
// the last two ENDs close form 2 and the form set. Lengths follow from the operands; Level, for
// example, has 2 bytes of header, 11 of question, 1 of flags and 3 of minimum, maximum and step,
// which makes 17. Port has two-byte limits and so takes 20. The last entry of form 1 goes to form
// 2 without a callback, unlike the nested action.
constexpr UINT8 kOpCodes[] = {
    OP(EFI_IFR_FORM_SET_OP, 23, 1), FORM_SET_GUID, B16(STR_TITLE), B16(0), 0,
    OP(EFI_IFR_VARSTORE_OP, 31, 0), STORE_GUID, B16(1), B16(sizeof(TEST_DATA)), 'T', 'e', 's', 't', 'D', 'a', 't', 'a', 0,
    OP(EFI_IFR_DEFAULTSTORE_OP, 6, 0), B16(0), B16(0),
    OP(EFI_IFR_FORM_OP, 6, 1), B16(1), B16(STR_TITLE),
      OP(EFI_IFR_SUBTITLE_OP, 7, 0), B16(STR_SETTINGS), B16(0), 0,
      OP(EFI_IFR_CHECKBOX_OP, 14, 0), QUESTION(STR_ENABLED, 0, kQEnabled, 0, EFI_IFR_FLAG_CALLBACK), EFI_IFR_CHECKBOX_DEFAULT,
      OP(EFI_IFR_NUMERIC_OP, 17, 1), QUESTION(STR_LEVEL, STR_LEVEL_HELP, kQLevel, 1, 0),
        EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 100, 1,
        OP(EFI_IFR_DEFAULT_OP, 6, 0), B16(0), EFI_IFR_TYPE_NUM_SIZE_8, 50,
      END,
      OP(EFI_IFR_ONE_OF_OP, 17, 1), QUESTION(STR_MODE, 0, kQMode, 2, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 0, 0,
        OPTION(STR_QUIET, 0, 1), OPTION(STR_NORMAL, EFI_IFR_OPTION_DEFAULT, 2), OPTION(STR_LOUD, 0, 3),
      END,
      OP(EFI_IFR_NUMERIC_OP, 20, 0), QUESTION(STR_PORT, 0, kQPort, 3, 0),
        EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, B16(0), B16(0xFFFF), B16(1),
      OP(EFI_IFR_ORDERED_LIST_OP, 15, 1), QUESTION(STR_ORDER, 0, kQOrder, 5, 0), 3, 0,
        OPTION(STR_QUIET, 0, 1), OPTION(STR_NORMAL, 0, 2), OPTION(STR_LOUD, 0, 3),
      END,
      OP(EFI_IFR_DATE_OP, 14, 0), QUESTION(STR_DATE, 0, kQDate, 8, 0), 0,
      OP(EFI_IFR_TIME_OP, 14, 0), QUESTION(STR_TIME, 0, kQTime, 12, 0), 0,
      OP(EFI_IFR_STRING_OP, 16, 0), QUESTION(STR_LABEL, 0, kQLabel, 16, 0), 1, 8, 0,
      LABEL(kLabelStart),
      LABEL(kLabelEnd),
      ACTION(STR_RESET, kQReset),
      ACTION(STR_SUBMIT_EXIT, kQSubmitExit),
      ACTION(STR_DISCARD_EXIT, kQDiscardExit),
      ACTION(STR_EXIT, kQExit),
      ACTION(STR_SUBMIT, kQSubmit),
      ACTION(STR_APPLY, kQApply),
      ACTION(STR_NESTED, kQNested),
      OP(EFI_IFR_REF_OP, 15, 0), B16(STR_GOTO), B16(0), B16(kQGoto), B16(0), B16(0), 0, B16(2),
    END,
    OP(EFI_IFR_FORM_OP, 6, 1), B16(2), B16(STR_SECOND),
      OP(EFI_IFR_TEXT_OP, 8, 0), B16(STR_SECOND_TEXT), B16(0), B16(0),
    END,
    END,
};

// The forms package as PublishHiiPackages takes it: a length that counts
// itself, the package header, the opcodes.
template <UINTN N>
struct PACKAGE_ARRAY {
  // Counts its own 4 bytes, the 4 of the package header and the N opcodes. Use it instead of
  // sizeof, which may include padding at the end.
  UINT32 Length;
  UINT8  Bytes[N + 4];
};

template <UINTN N>
constexpr PACKAGE_ARRAY<N> MakeFormsPackage(const UINT8 (&OpCodes)[N]) {
  PACKAGE_ARRAY<N> Package{};
  Package.Length = (UINT32)(N + 8);
  // The header's length is 24 bits, low byte first, and leaves out the 4 bytes of Length. With 300
  // opcode bytes it is 304, or 0x130, stored as 30 01 00, while Length is 308.
  Package.Bytes[0] = (UINT8)((N + 4) & 0xFF);
  Package.Bytes[1] = (UINT8)(((N + 4) >> 8) & 0xFF);
  Package.Bytes[2] = (UINT8)(((N + 4) >> 16) & 0xFF);
  Package.Bytes[3] = EFI_HII_PACKAGE_FORMS;
  for (UINTN Index = 0; Index < N; Index++) {
    Package.Bytes[4 + Index] = OpCodes[Index];
  }
  return Package;
}

constexpr PACKAGE_ARRAY<sizeof(kOpCodes)> kFormsPackage = MakeFormsPackage(kOpCodes);

// The handle's device path: a vendor hardware node of the form set's GUID.
#pragma pack(push, 1)
struct TEST_DEVICE_PATH {
  // Packed, so that the end node follows directly: a reader of the path steps from node to node by
  // the length in each header.
  VENDOR_DEVICE_PATH       Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// Node lengths are stored as low byte, high byte: 20 for the vendor node with its GUID and 4 for
// the end node.
TEST_DEVICE_PATH mDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {(UINT8)sizeof(VENDOR_DEVICE_PATH), 0}}, kFormSetGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};

TEST_DATA mData;
// Null at the start, so that the install in the entry point creates a fresh handle.
EFI_HANDLE mDriverHandle;
EFI_HII_HANDLE mHiiHandle;

EFIAPI EFI_STATUS ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr || Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // Progress already points at the start of the request, which tells the caller that nothing in it
  // was accepted.
  if (!ConfigHdrMatches(Request, &kStoreGuid, u"TestData")) {
    return EFI_NOT_FOUND;
  }
  // Turns the requested offsets and widths of mData into a configuration string, which the caller
  // must free, and moves Progress on.
  return HiiConfigRoutingService->BlockToConfig(HiiConfigRoutingService, Request, (UINT8 *)&mData, sizeof(mData),
                                                Results, Progress);
}

EFIAPI EFI_STATUS RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  if (Progress == nullptr || Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!ConfigHdrMatches(Configuration, &kStoreGuid, u"TestData")) {
    return EFI_NOT_FOUND;
  }
  // The size is passed by address because the service also writes to it; a local keeps that away
  // from the store's real size.
  UINTN Size = sizeof(mData);
  return HiiConfigRoutingService->ConfigToBlock(HiiConfigRoutingService, Configuration, (UINT8 *)&mData, &Size,
                                                Progress);
}

// Rewrites the part of form 1 between its two labels: one text that says
// whether "Enabled" is on.
VOID RewriteForm(BOOLEAN Enabled) {
  // Start collects the opening label and the new text, End just the closing label; the library
  // uses the labels to find the part to replace. If a buffer or label cannot be made, the form
  // stays as it was.
  VOID *Start = CreateOpCodeBuffer();
  VOID *End = CreateOpCodeBuffer();
  if (Start != nullptr && End != nullptr) {
    IFR_GUID_LABEL *Label = (IFR_GUID_LABEL *)EmitLabelGuidOpCode(Start, &gIfrExtensionGuid, nullptr, sizeof(IFR_GUID_LABEL));
    IFR_GUID_LABEL *Last = (IFR_GUID_LABEL *)EmitLabelGuidOpCode(End, &gIfrExtensionGuid, nullptr, sizeof(IFR_GUID_LABEL));
    if (Label != nullptr && Last != nullptr) {
      // Both labels are filled in before the text is added to Start, so neither pointer is used
      // after a later emit.
      Label->ExtendOpCode = IFR_EXTENSION_OP_LABEL;
      Label->Number = kLabelStart;
      Last->ExtendOpCode = IFR_EXTENSION_OP_LABEL;
      Last->Number = kLabelEnd;
      EFI_IFR_TEXT Text = {};
      Text.Statement.Prompt = Enabled ? STR_ENABLED_NOW : STR_DISABLED_NOW;
      EmitOpCode(Start, &Text, EFI_IFR_TEXT_OP, sizeof(Text));
      UpdateFormBetweenLabels(mHiiHandle, &kFormSetGuid, 1, Start, End);
    }
  }
  // Each buffer is freed on its own, since one may exist when the other could not be made.
  if (Start != nullptr) {
    DestroyOpCodeBuffer(Start);
  }
  if (End != nullptr) {
    DestroyOpCodeBuffer(End);
  }
}

EFIAPI EFI_STATUS FormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *ActionRequest = EFI_BROWSER_ACTION_REQUEST_NONE;
  // The browser also calls for other actions, such as opening a form or a value about to change.
  // Answering just the finished change keeps each choice to one log line and one reaction.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_SUCCESS;
  }
  DEBUG ((DEBUG_INFO, "changed 0x%x\n", (UINT32)QuestionId));
  switch (QuestionId) {
    case kQEnabled:
      // Uses the value from the browser, because mData.Enabled still holds the old one until the
      // change is submitted. A missing value counts as off.
      RewriteForm(Value != nullptr && Value->b);
      break;
    case kQReset:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_RESET;
      break;
    case kQSubmitExit:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      break;
    case kQDiscardExit:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    case kQExit:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      break;
    case kQSubmit:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
      break;
    case kQApply:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      break;
    case kQNested: {
      EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
      if (!EFI_ERROR(gBS->LocateProtocol((EFI_GUID *)&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser))) {
        EFI_BROWSER_ACTION_REQUEST Inner = EFI_BROWSER_ACTION_REQUEST_NONE;
        // Runs inside the outer send form and returns when the user leaves form 2. Inner receives
        // the nested call's request, so the outer ActionRequest stays at none.
        EFI_STATUS Status = Browser->SendForm(Browser, &mHiiHandle, 1, nullptr, 2, nullptr, &Inner);
        DEBUG ((DEBUG_INFO, "nested send form: %r, request %d\n", Status, (UINT32)Inner));
      }
      break;
    }
    default:
      break;
  }
  return EFI_SUCCESS;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ExtractConfig, RouteConfig, FormCallback};

// Writes the store as configuration routing reads it from this driver.
VOID ReportStore() {
  // The header carries the device path of mDriverHandle, by which routing finds this driver's
  // ExtractConfig.
  PoolPointer<CHAR16> Header(BuildConfigHdr(&kStoreGuid, u"TestData", mDriverHandle));
  if (!Header) {
    return;
  }
  // Asks for the whole store as one block: 34 bytes give "&OFFSET=0000&WIDTH=0022".
  PoolPointer<CHAR16> Request(ConcatFormat(Header.Get(), u"&OFFSET=0000&WIDTH=%04x", (UINTN)sizeof(TEST_DATA)));
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  if (Request && !EFI_ERROR(HiiConfigRoutingService->ExtractConfig(HiiConfigRoutingService, Request.Get(), &Progress,
                                                                   &Results))) {
    // The 7 skips "&VALUE=" itself, so the log shows the bare hex digits.
    const CHAR16 *Value = StrStr(Results, u"&VALUE=");
    DEBUG ((DEBUG_INFO, "stored %s\n", Value != nullptr ? Value + 7 : u"?"));
    // Results belongs to the caller; Progress points into the request string and must not be
    // freed.
    ReleasePool(Results);
  }
}

}  // namespace

EFIAPI EFI_STATUS FormSetTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mData = {};
  // Level and Mode start away from the defaults in the opcodes, 7 against 50 and 1 against 2, so
  // loading defaults visibly changes them.
  mData.Level = 7;
  mData.Mode = 1;
  mData.Port = 0x3F8;
  mData.Order[0] = 1;
  mData.Order[1] = 2;
  mData.Order[2] = 3;
  mData.Date = {2024, 1, 31};
  mData.Time = {12, 30, 0};
  StrCopyS(mData.Label, ARRAY_SIZE(mData.Label), u"disk");
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mDriverHandle, &gEfiDevicePathProtocolGuid, &mDevicePath,
                                                             &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess, nullptr);
  // A failed install leaves no interface behind, so there is nothing to undo yet.
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mHiiHandle = PublishHiiPackages(&kFormSetGuid, mDriverHandle, &kFormsPackage, FormSetTestStrings, nullptr);
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  if (mHiiHandle == nullptr) {
    // Goes on instead of returning, so that the protocols installed above are still removed at the
    // end.
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    Status = gBS->LocateProtocol((EFI_GUID *)&gEfiFormBrowser2ProtocolGuid, nullptr, (VOID **)&Browser);
  }
  if (!EFI_ERROR(Status)) {
    EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
    // Form id 0 lets the browser begin with the first form. The call returns only when the user
    // has left the form set.
    Status = Browser->SendForm(Browser, &mHiiHandle, 1, nullptr, 0, nullptr, &Request);
    DEBUG ((DEBUG_INFO, "send form: %r, request %d\n", Status, (UINT32)Request));
    ReportStore();
  }
  if (mHiiHandle != nullptr) {
    // Taken down in reverse order: the package list refers to mDriverHandle, so it goes before the
    // handle's protocols.
    RemoveHiiPackageList(mHiiHandle);
  }
  // The same pairs of GUID and interface as at the install; removing the last of them also ends
  // the handle.
  gBS->UninstallMultipleProtocolInterfaces(mDriverHandle, &gEfiDevicePathProtocolGuid, &mDevicePath,
                                           &gEfiHiiConfigAccessProtocolGuid, &mConfigAccess, nullptr);
  return Status;
}
