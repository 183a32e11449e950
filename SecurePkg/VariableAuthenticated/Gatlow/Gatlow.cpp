// Gatlow's start and unload, its form set over the SECUREBOOT_CONFIGURATION
// store, and the configuration-access protocol: ExtractConfig and
// RouteConfig over the store, and the callback that keeps the pages in step
// with the Secure Boot variables and dispatches to enrolment and deletion.
#include "Gatlow.h"

#include "GatlowStrings.h"
#include "SignatureList.h"

#include <Guid/AuthenticatedVariableFormat.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Guid/ImageAuthentication.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

// Publishes the Secure Boot setup pages and answers the form browser for them. GatlowEntry
// installs the configuration access protocol and the forms; the browser then reads values through
// SecureBootExtractConfig, stores them through SecureBootRouteConfig and reports user actions to
// SecureBootCallback. The callback pulls the browser's uncommitted values, acts on them and
// usually pushes them back. Between calls the private record keeps the chosen file and the owner
// GUID, so an options page and a file choice have to come before a commit. GatlowUnload undoes the
// installation.
constinit const EFI_GUID gSecureBootConfigFormSetGuid = SECUREBOOT_CONFIG_FORM_SET_GUID;
constinit const EFI_GUID gGatlowCallerIdGuid = GATLOW_CALLER_ID_GUID;
// Lets the file-chosen handlers find the record, as they are given nothing but a device path. Set
// by the entry and cleared when the form is uninstalled.
constinit SECURE_BOOT_PAGE_PRIVATE *mSecureBootPrivate = nullptr;

namespace {

// The variable store opcode, the configuration requests and both block conversions use this one
// size and have to agree on it.
constexpr UINTN kStoreSize = sizeof(SECUREBOOT_CONFIGURATION);
// Without runtime access these switches cannot be reached once the operating system has ended boot
// services.
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The HII routing functions expect a configuration header before the first OFFSET, which the
// browser's own strings lack. PullBrowserData puts this one in front and PushBrowserData strips it
// again.
constexpr CHAR16 kDummyHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
constexpr UINTN kPopUpAttribute = 0x17;

// The same GUID as SECUREBOOT_CONFIG_FORM_SET_GUID has to stand here as opcode bytes, because the
// browser data is looked up by that GUID.
#define SB_FORM_SET_GUID IFR_GUID(0x5DAF50A5, 0xEA81, 0x4DE2, 0x8F, 0x9B, 0xCA, 0xBD, 0xA9, 0xCF, 0x5C, 0x14)
#define PLATFORM_SETUP_CLASS IFR_GUID(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E)
// Without this flag the browser does not call SecureBootCallback for a question.
#define CB EFI_IFR_FLAG_CALLBACK
// Also makes the browser note that a reset is required once the question changes.
#define CB_RESET (EFI_IFR_FLAG_CALLBACK | EFI_IFR_FLAG_RESET_REQUIRED)
#define STORE SECUREBOOT_CONFIGURATION_VARSTORE_ID

// Opcodes of this form set that IfrFormBytes.h does not spell.
#define IFR_TEXT(Prompt, Help, Text) IFR_OP(EFI_IFR_TEXT_OP, 8, 0), IFR_B16(Prompt), IFR_B16(Help), IFR_B16(Text)
// Length 6 is the 2-byte opcode header plus two 16-bit operands. Form expressions are postfix, so
// operands come before IFR_NOT and IFR_OR.
#define IFR_EQ(Question, Value) IFR_OP(EFI_IFR_EQ_ID_VAL_OP, 6, 0), IFR_B16(Question), IFR_B16(Value)
#define IFR_NOT IFR_OP(EFI_IFR_NOT_OP, 2, 0)
#define IFR_OR IFR_OP(EFI_IFR_OR_OP, 2, 0)
// The last argument opens a scope: the condition and the statements it governs follow, and an
// IFR_END must close it.
#define IFR_GRAY_OUT_IF IFR_OP(EFI_IFR_GRAY_OUT_IF_OP, 2, 1)
#define IFR_SUPPRESS_IF IFR_OP(EFI_IFR_SUPPRESS_IF_OP, 2, 1)
// A one-of of one byte; its options follow, then an END.
#define IFR_ONE_OF8(Id, Store, Offset, Prompt, Help, Flags) \
  IFR_OP(EFI_IFR_ONE_OF_OP, 17, 1), IFR_QUESTION(Prompt, Help, Id, Store, Offset, Flags), EFI_IFR_NUMERIC_SIZE_1, 0, 0xFF, 0
// The length of 7 is made of header 2, text 2, flags 1, type 1 and value 1.
#define IFR_OPTION8(Text, Value, Flags) \
  IFR_OP(EFI_IFR_ONE_OF_OPTION_OP, 7, 0), IFR_B16(Text), (UINT8)(Flags), EFI_IFR_TYPE_NUM_SIZE_8, (UINT8)(Value)
// The 17 bytes are header 2, question 11, flags 1 and one byte each for minimum, maximum and step.
// A change of the value's size would change this length too.
#define IFR_NUMERIC8(Id, Offset) \
  IFR_OP(EFI_IFR_NUMERIC_OP, 17, 0), IFR_QUESTION(STR_NULL, STR_NULL, Id, STORE, Offset, 0), EFI_IFR_NUMERIC_SIZE_1, 0, 0xFF, 0
// Header 2, question 11 and flags 1 give the length of 14.
#define IFR_DATE(Id, Offset, Prompt, Help) \
  IFR_OP(EFI_IFR_DATE_OP, 14, 0), IFR_QUESTION(Prompt, Help, Id, STORE, Offset, 0), QF_DATE_STORAGE_NORMAL
#define IFR_TIME(Id, Offset, Prompt, Help) \
  IFR_OP(EFI_IFR_TIME_OP, 14, 0), IFR_QUESTION(Prompt, Help, Id, STORE, Offset, 0), 0
// The label area of an enrol or delete page.
#define IFR_LABEL_AREA(Number) IFR_LABEL(Number), IFR_LABEL(LABEL_END)
// Both links lead back to the options form; only the commit carries the reset flag.
#define IFR_COMMIT_DISCARD(Commit, Discard)                                      \
  IFR_GOTO(FORMID_SECURE_BOOT_OPTION, STR_SAVE_AND_EXIT, STR_SAVE_AND_EXIT, Commit, CB_RESET), \
  IFR_GOTO(FORMID_SECURE_BOOT_OPTION, STR_NO_SAVE_AND_EXIT, STR_NO_SAVE_AND_EXIT, Discard, CB)
// A GUID in text has 32 digits and 4 hyphens, hence 36 as both minimum and maximum. With its
// terminator the text takes 37 * 2 = 74 bytes from offset 2, up to the hidden value at 76.
#define IFR_GUID_STRING(Id) IFR_STRING(Id, STORE, 2, STR_SIGNATURE_GUID, STR_SIGNATURE_GUID_HELP, CB, 36, 36)
// An options page of a signature database: enrol (not interactive) and delete.
#define IFR_DATABASE_OPTIONS(Form, Title, EnrollId, EnrollForm, DeleteId, DeleteForm)                 \
  IFR_FORM(Form, Title),                                                                          \
    IFR_GOTO(EnrollForm, STR_ENROLL_SIGNATURE, STR_ENROLL_SIGNATURE, EnrollId, 0),                \
    IFR_GOTO(DeleteForm, STR_DELETE_SIGNATURE, STR_DELETE_SIGNATURE, DeleteId, CB),               \
  IFR_END
// The page is an empty label area that BuildDeletePage fills when its link is followed.
#define IFR_DELETE_PAGE(Form, Title, Label) IFR_FORM(Form, Title), IFR_LABEL_AREA(Label), IFR_END

// Store offsets are written as plain numbers and must match the fields of
// SECUREBOOT_CONFIGURATION, so moving a field means changing them here. The store opcode's length
// is 2 + 16 + 2 + 2 plus 25 for the name with its terminator, 47 in all. Conditions read in
// postfix: the enable checkbox is grey when the hidden flag is 1 or presence is not confirmed. The
// mode question belongs to no store, so the callback supplies its value.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(SB_FORM_SET_GUID, STR_SECUREBOOT_TITLE, STR_SECUREBOOT_HELP, PLATFORM_SETUP_CLASS),
      IFR_OP(EFI_IFR_VARSTORE_OP, 47, 0), SB_FORM_SET_GUID, IFR_B16(STORE), IFR_B16(kStoreSize),
        'S', 'E', 'C', 'U', 'R', 'E', 'B', 'O', 'O', 'T', '_', 'C', 'O', 'N', 'F', 'I', 'G', 'U', 'R', 'A', 'T',
        'I', 'O', 'N', 0,

      IFR_FORM(FORMID_SECURE_BOOT, STR_SECUREBOOT_TITLE),
        IFR_TEXT(STR_SECURE_BOOT_STATE_PROMPT, STR_SECURE_BOOT_STATE_HELP, STR_SECURE_BOOT_STATE_CONTENT),
        IFR_GRAY_OUT_IF, IFR_EQ(KEY_SECURE_BOOT_HIDDEN, 1), IFR_EQ(KEY_PRESENCE_CONFIRMED, 1), IFR_NOT, IFR_OR,
          IFR_CHECKBOX(KEY_SECURE_BOOT_ENABLE, STORE, 0, STR_SECURE_BOOT_PROMPT, STR_SECURE_BOOT_HELP, CB_RESET, 0),
        IFR_END,
        IFR_ONE_OF8(KEY_SECURE_BOOT_MODE, 0, 0xFFFF, STR_SECURE_BOOT_MODE_PROMPT, STR_SECURE_BOOT_MODE_HELP, CB),
          IFR_OPTION8(STR_STANDARD_MODE, 0, EFI_IFR_OPTION_DEFAULT),
          IFR_OPTION8(STR_CUSTOM_MODE, 1, 0),
        IFR_END,
        IFR_SUPPRESS_IF, IFR_EQ(KEY_SECURE_BOOT_MODE, 0),
          IFR_GRAY_OUT_IF, IFR_EQ(KEY_PRESENCE_CONFIRMED, 1), IFR_NOT,
            IFR_GOTO(FORMID_SECURE_BOOT_OPTION, STR_SECURE_BOOT_OPTION, STR_SECURE_BOOT_OPTION_HELP,
                     KEY_SECURE_BOOT_OPTION, CB),
          IFR_END,
        IFR_END,
      IFR_END,

      IFR_FORM(FORMID_SECURE_BOOT_OPTION, STR_SECURE_BOOT_OPTION),
        IFR_GOTO(FORMID_PK_OPTION, STR_PK_OPTION, STR_PK_OPTION_HELP, KEY_SECURE_BOOT_PK_OPTION, CB),
        IFR_GOTO(FORMID_KEK_OPTION, STR_KEK_OPTION, STR_KEK_OPTION_HELP, KEY_SECURE_BOOT_KEK_OPTION, CB),
        IFR_GOTO(FORMID_DB_OPTION, STR_DB_OPTION, STR_DB_OPTION_HELP, KEY_SECURE_BOOT_DB_OPTION, CB),
        IFR_GOTO(FORMID_DBX_OPTION, STR_DBX_OPTION, STR_DBX_OPTION_HELP, KEY_SECURE_BOOT_DBX_OPTION, CB),
        IFR_GOTO(FORMID_DBT_OPTION, STR_DBT_OPTION, STR_DBT_OPTION_HELP, KEY_SECURE_BOOT_DBT_OPTION, CB),
      IFR_END,

      IFR_FORM(FORMID_PK_OPTION, STR_PK_OPTION),
        IFR_GRAY_OUT_IF, IFR_EQ(KEY_PK_ENROLLED, 1),
          IFR_GOTO(FORMID_ENROLL_PK, STR_ENROLL_PK, STR_ENROLL_PK_HELP, KEY_SECURE_BOOT_ENROLL_PK, CB),
        IFR_END,
        IFR_GRAY_OUT_IF, IFR_EQ(KEY_SECURE_BOOT_HIDDEN, 1),
          IFR_CHECKBOX(KEY_SECURE_BOOT_DELETE_PK, STORE, 78, STR_DELETE_PK, STR_DELETE_PK_HELP, CB_RESET, 0),
        IFR_END,
      IFR_END,

      IFR_FORM(FORMID_ENROLL_PK, STR_ENROLL_PK),
        IFR_GOTO(FORMID_ENROLL_PK, STR_ENROLL_PK_FILE, STR_ENROLL_PK_FILE, KEY_ENROLL_PK_FILE, CB),
        IFR_LABEL_AREA(FORMID_ENROLL_PK),
        IFR_COMMIT_DISCARD(KEY_VALUE_SAVE_AND_EXIT_PK, KEY_VALUE_NO_SAVE_AND_EXIT_PK),
      IFR_END,

      IFR_FORM(FORMID_KEK_OPTION, STR_KEK_OPTION),
        IFR_GOTO(FORMID_ENROLL_KEK, STR_ENROLL_KEK, STR_ENROLL_KEK_HELP, KEY_ENROLL_KEK_FORM, CB),
        IFR_GOTO(FORMID_DELETE_KEK, STR_DELETE_KEK, STR_DELETE_KEK_HELP, KEY_DELETE_KEK, CB),
      IFR_END,

      IFR_FORM(FORMID_ENROLL_KEK, STR_ENROLL_KEK),
        IFR_GOTO(FORMID_ENROLL_KEK, STR_ENROLL_KEK_FILE, STR_ENROLL_KEK_FILE_HELP, KEY_ENROLL_KEK_FILE, CB),
        IFR_LABEL_AREA(FORMID_ENROLL_KEK),
        IFR_GUID_STRING(KEY_SECURE_BOOT_KEK_GUID),
        IFR_COMMIT_DISCARD(KEY_VALUE_SAVE_AND_EXIT_KEK, KEY_VALUE_NO_SAVE_AND_EXIT_KEK),
      IFR_END,

      IFR_DELETE_PAGE(FORMID_DELETE_KEK, STR_DELETE_KEK, LABEL_DELETE_KEK),

      IFR_DATABASE_OPTIONS(FORMID_DB_OPTION, STR_DB_OPTION, KEY_DB_ENROLL, FORMID_ENROLL_DB, KEY_DELETE_DB,
                           FORMID_DELETE_DB),
      IFR_DATABASE_OPTIONS(FORMID_DBX_OPTION, STR_DBX_OPTION, KEY_DBX_ENROLL, FORMID_ENROLL_DBX, KEY_DELETE_DBX,
                           FORMID_DELETE_DBX),
      IFR_DATABASE_OPTIONS(FORMID_DBT_OPTION, STR_DBT_OPTION, KEY_DBT_ENROLL, FORMID_ENROLL_DBT, KEY_DELETE_DBT,
                           FORMID_DELETE_DBT),
      IFR_DELETE_PAGE(FORMID_DELETE_DB, STR_DELETE_SIGNATURE, LABEL_DELETE_DB),
      IFR_DELETE_PAGE(FORMID_DELETE_DBX, STR_DELETE_SIGNATURE, LABEL_DELETE_DBX),
      IFR_DELETE_PAGE(FORMID_DELETE_DBT, STR_DELETE_SIGNATURE, LABEL_DELETE_DBT),

      IFR_FORM(FORMID_ENROLL_DB, STR_ENROLL_SIGNATURE),
        IFR_GOTO(FORMID_ENROLL_DB, STR_ENROLL_SIGNATURE_FILE, STR_ENROLL_SIGNATURE_FILE, KEY_ENROLL_DB_FILE, CB),
        IFR_LABEL_AREA(FORMID_ENROLL_DB),
        IFR_GUID_STRING(KEY_SECURE_BOOT_SIGNATURE_GUID_DB),
        IFR_COMMIT_DISCARD(KEY_VALUE_SAVE_AND_EXIT_DB, KEY_VALUE_NO_SAVE_AND_EXIT_DB),
      IFR_END,

      IFR_FORM(FORMID_ENROLL_DBX, STR_ENROLL_SIGNATURE),
        IFR_GOTO(FORMID_ENROLL_DBX, STR_ENROLL_SIGNATURE_FILE, STR_ENROLL_SIGNATURE_FILE, KEY_ENROLL_DBX_FILE, CB),
        IFR_LABEL_AREA(FORMID_ENROLL_DBX),
        IFR_GRAY_OUT_IF, IFR_EQ(KEY_FILE_ENROLL_TYPE, FILE_TYPE_AUTH2),
          IFR_GUID_STRING(KEY_SECURE_BOOT_SIGNATURE_GUID_DBX),
        IFR_END,
        IFR_SUPPRESS_IF, IFR_EQ(KEY_FILE_ENROLL_TYPE, FILE_TYPE_X509), IFR_NOT,
          IFR_ONE_OF8(KEY_SIGNATURE_FORMAT, STORE, 81, STR_SIGNATURE_FORMAT, STR_DBX_CERT_HELP, 0),
            IFR_OPTION8(STR_FORMAT_SHA256, 1, EFI_IFR_OPTION_DEFAULT),
            IFR_OPTION8(STR_FORMAT_SHA384, 2, 0),
            IFR_OPTION8(STR_FORMAT_SHA512, 3, 0),
            IFR_OPTION8(STR_FORMAT_CERT, 4, 0),
          IFR_END,
        IFR_END,
        IFR_SUPPRESS_IF, IFR_EQ(KEY_FILE_ENROLL_TYPE, FILE_TYPE_PE_IMAGE), IFR_NOT,
          IFR_TEXT(STR_SIGNATURE_FORMAT, STR_DBX_PE_HELP, STR_DBX_PE_FORMAT),
        IFR_END,
        IFR_SUPPRESS_IF, IFR_EQ(KEY_FILE_ENROLL_TYPE, FILE_TYPE_AUTH2), IFR_NOT,
          IFR_TEXT(STR_SIGNATURE_FORMAT, STR_DBX_AUTH_HELP, STR_DBX_AUTH_FORMAT),
        IFR_END,
        IFR_SUPPRESS_IF, IFR_EQ(KEY_SIGNATURE_FORMAT, SIGNATURE_FORMAT_X509),
          IFR_CHECKBOX(KEY_ALWAYS_REVOCATION, STORE, 80, STR_ALWAYS_REVOCATION, STR_ALWAYS_REVOCATION_HELP, CB, 0),
          IFR_SUPPRESS_IF, IFR_EQ(KEY_ALWAYS_REVOCATION, 1),
            IFR_DATE(KEY_REVOCATION_DATE, 82, STR_REVOCATION_DATE, STR_REVOCATION_DATE_HELP),
            IFR_TIME(KEY_REVOCATION_TIME, 86, STR_REVOCATION_TIME, STR_REVOCATION_TIME_HELP),
          IFR_END,
        IFR_END,
        IFR_COMMIT_DISCARD(KEY_VALUE_SAVE_AND_EXIT_DBX, KEY_VALUE_NO_SAVE_AND_EXIT_DBX),
      IFR_END,

      IFR_FORM(FORMID_ENROLL_DBT, STR_ENROLL_SIGNATURE),
        IFR_GOTO(FORMID_ENROLL_DBT, STR_ENROLL_SIGNATURE_FILE, STR_ENROLL_SIGNATURE_FILE, KEY_ENROLL_DBT_FILE, CB),
        IFR_LABEL_AREA(FORMID_ENROLL_DBT),
        IFR_GUID_STRING(KEY_SECURE_BOOT_SIGNATURE_GUID_DBT),
        IFR_COMMIT_DISCARD(KEY_VALUE_SAVE_AND_EXIT_DBT, KEY_VALUE_NO_SAVE_AND_EXIT_DBT),
        // The hidden values the pages' conditions read.
        IFR_SUPPRESS_IF_TRUE,
          IFR_NUMERIC8(KEY_FILE_ENROLL_TYPE, 89),
          IFR_NUMERIC8(KEY_SECURE_BOOT_HIDDEN, 1),
          IFR_NUMERIC8(KEY_PK_ENROLLED, 79),
          IFR_NUMERIC8(KEY_PRESENCE_CONFIRMED, 76),
        IFR_END,
      IFR_END,
    IFR_END,
};
constexpr IFR_FORMS_PACKAGE<sizeof(kFormOpCodes)> kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

// The handle database keeps a pointer to this path, so it must be static and not a local of the
// entry.
constinit VENDOR_PAGE_DEVICE_PATH mSecureBootDevicePath =
    VENDOR_PAGE_DEVICE_PATH_OF(SECUREBOOT_CONFIG_FORM_SET_GUID);

// Whether the main form was opened and its mode question not yet changed.
constinit BOOLEAN mIsEnterSecureBootForm = FALSE;

// The configuration request of the whole store after Header.
CHAR16 *WholeStoreRequest(const CHAR16 *Header) {
  // The width is printed as 16 hexadecimal digits; a size of 90 would give WIDTH=000000000000005A.
  return ConcatFormat(nullptr, u"%s&OFFSET=0&WIDTH=%016LX", Header, (UINT64)kStoreSize);
}

// A one-byte variable's value, or Absent when it cannot be read.
UINT8 ByteVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT8 Absent, BOOLEAN *Exists = nullptr) {
  UINT8 Value = 0;
  UINTN Size = sizeof Value;
  // The buffer is one byte, so a longer variable fails with a size error and counts as absent.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr, &Size, &Value);
  if (Exists != nullptr) {
    *Exists = !EFI_ERROR(Status);
  }
  // The caller picks the fallback that suits its question, such as 1 for SetupMode and 0 for the
  // switches.
  return EFI_ERROR(Status) ? Absent : Value;
}

// Recomputes the page values from the variables, the clock and the file context. It overwrites
// what the user had entered there, but leaves the GUID text and DeletePk alone.
VOID LoadSecureBootSettings(SECURE_BOOT_PAGE_PRIVATE *Private, SECUREBOOT_CONFIGURATION *IfrNvData) {
  IfrNvData->AlwaysRevocation = 1;
  IfrNvData->SignatureFormat = SIGNATURE_FORMAT_X509;
  EFI_TIME Now = {};
  // If the clock cannot be read, the date and time keep what the caller had in them. Seconds start
  // at zero.
  if (!EFI_ERROR(gRT->GetTime(&Now, nullptr))) {
    IfrNvData->RevocationDate = {Now.Year, Now.Month, Now.Day};
    IfrNvData->RevocationTime = {Now.Hour, Now.Minute, 0};
  }
  SECURE_BOOT_FILE_CONTEXT *File = Private->FileContext;
  // The type counts only while a file is open; otherwise the dbx page shows none of its
  // type-specific parts.
  IfrNvData->FileEnrollType = File != nullptr && File->FileHandle != nullptr ? File->FileType : (UINT8)FILE_TYPE_NONE;
  IfrNvData->PresenceConfirmed = 1;
  // Setup mode means that no platform key is enrolled. An unreadable variable is treated the same
  // way, so PkEnrolled becomes 0.
  UINT8 SetupMode = ByteVariable(u"SetupMode", &gEfiGlobalVariableGuid, 1);
  IfrNvData->PkEnrolled = SetupMode == 1 ? 0 : 1;
  IfrNvData->AttemptSecureBoot = 0;
  if (SetupMode != 0) {
    // Secure Boot cannot be switched on without a platform key, so the checkbox is greyed out and
    // stays at 0. SecureBootRouteConfig also looks at this flag and then leaves the variable
    // alone.
    IfrNvData->AttemptSecureBootHidden = 1;
  } else {
    IfrNvData->AttemptSecureBootHidden = 0;
    IfrNvData->AttemptSecureBoot = ByteVariable(u"SecureBootEnable", &gSecureBootSwitchGuid, 0) == 1 ? 1 : 0;
  }
  IfrNvData->SecureBootMode = ByteVariable(u"CustomMode", &gCustomModeSwitchGuid, 0);
}

// Takes the browser's uncommitted values of the store into Data; FALSE
// without them.
BOOLEAN PullBrowserData(SECUREBOOT_CONFIGURATION *Data) {
  // A null last argument fetches the browser's results; PushBrowserData passes a string there to
  // set them.
  PoolPointer<CHAR16> Results(ExchangeBrowserResults(&gSecureBootConfigFormSetGuid, SECUREBOOT_CONFIGURATION_STORE,
                                                     nullptr));
  if (!Results) {
    return FALSE;
  }
  // An empty string means there are no values to apply, which counts as success and leaves Data
  // unchanged.
  if (Results.Get()[0] == 0) {
    return TRUE;
  }
  PoolPointer<CHAR16> Config(ConcatFormat(nullptr, u"%s&%s", kDummyHeader, Results.Get()));
  if (!Config) {
    return FALSE;
  }
  UINTN Size = kStoreSize;
  EFI_STRING Progress = nullptr;
  // Overwrites just the ranges that the string names; the other bytes of Data keep their value.
  return !EFI_ERROR(HiiConfigRoutingService->ConfigToBlock(HiiConfigRoutingService, Config.Get(), (UINT8 *)Data, &Size,
                                                           &Progress));
}

// Hands Data back to the browser.
VOID PushBrowserData(const SECUREBOOT_CONFIGURATION *Data) {
  PoolPointer<CHAR16> Request(WholeStoreRequest(kDummyHeader));
  if (!Request) {
    return;
  }
  EFI_STRING Results = nullptr;
  EFI_STRING Progress = nullptr;
  // The result repeats the request's header and adds the values after it.
  if (EFI_ERROR(HiiConfigRoutingService->BlockToConfig(HiiConfigRoutingService, Request.Get(), (const UINT8 *)Data,
                                                       kStoreSize, &Results, &Progress)) ||
      Results == nullptr) {
    return;
  }
  // Skips the dummy header and the ampersand behind it, so that the browser gets a string starting
  // at OFFSET, the form in which it hands out its own.
  const UINTN Skip = StrLen(kDummyHeader) + 1;
  if (StrLen(Results) > Skip) {
    ExchangeBrowserResults(&gSecureBootConfigFormSetGuid, SECUREBOOT_CONFIGURATION_STORE, Results + Skip);
  }
  // BlockToConfig allocates the string and leaves it to the caller to free.
  ReleasePool(Results);
}

VOID PopUp(const CHAR16 *First, const CHAR16 *Second = nullptr) {
  EFI_INPUT_KEY Key;
  if (Second != nullptr) {
    // The null ends the variable list of lines and must stay last.
    ShowPopUpBox(kPopUpAttribute, &Key, First, Second, nullptr);
  } else {
    ShowPopUpBox(kPopUpAttribute, &Key, First, nullptr);
  }
}

// Rebuilds a form's label area with the opcodes of Start (which begins with
// the start label); the end label closes it.
VOID ReplaceLabelArea(SECURE_BOOT_PAGE_PRIVATE *Private, EFI_FORM_ID FormId, VOID *Start) {
  // Without an end label the update would have no closing bound, so the form is then left as it
  // is.
  VOID *End = NewLabelledOpCodeBuffer(LABEL_END);
  if (End != nullptr) {
    UpdateFormBetweenLabels(Private->HiiHandle, &gSecureBootConfigFormSetGuid, FormId, Start, End);
    DestroyOpCodeBuffer(End);
  }
}

// Empties the area that shows the chosen file's name. On the enrol pages the start label has the
// same number as the form, which is why the form id serves for both.
VOID ClearFileLabel(EFI_FORM_ID FormId, SECURE_BOOT_PAGE_PRIVATE *Private) {
  VOID *Start = NewLabelledOpCodeBuffer(FormId);
  if (Start != nullptr) {
    ReplaceLabelArea(Private, FormId, Start);
    DestroyOpCodeBuffer(Start);
  }
}

// Opens the file of FilePath read-only through the simple file system of
// its device; every node after the device must be a file path node.
EFI_FILE_PROTOCOL *OpenChosenFile(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = FilePath;
  EFI_HANDLE Device = nullptr;
  // Moves Remaining past the part of the path that names the device, so that what is left are the
  // file path nodes.
  if (EFI_ERROR(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), &Remaining, &Device))) {
    return nullptr;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Directory = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Device, const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid), (VOID **)&Volume)) ||
      EFI_ERROR(Volume->OpenVolume(Volume, &Directory))) {
    return nullptr;
  }
  while (!IsDevicePathEnd(Remaining)) {
    // A node has a 4-byte header, so one of 4 bytes or less carries no name. The directory opened
    // so far must be closed before giving up.
    if (DevicePathType(Remaining) != MEDIA_DEVICE_PATH || DevicePathSubType(Remaining) != MEDIA_FILEPATH_DP ||
        DevicePathNodeSize(Remaining) <= 4) {
      Directory->Close(Directory);
      return nullptr;
    }
    // The node's name, copied so that it is aligned and ends.
    UINTN NameSize = DevicePathNodeSize(Remaining) - 4;
    // One extra character in cleared memory ends the name even when the node's text has no
    // terminator.
    PoolPointer<CHAR16> Name((CHAR16 *)AllocateClearedPool(NameSize + sizeof(CHAR16)));
    if (!Name) {
      Directory->Close(Directory);
      return nullptr;
    }
    CopyBytes(Name.Get(), (const UINT8 *)Remaining + 4, NameSize);
    EFI_FILE_PROTOCOL *Next = nullptr;
    // Each name is opened relative to the directory before it, so a path split over several nodes
    // is walked one node at a time.
    EFI_STATUS Status = Directory->Open(Directory, &Next, Name.Get(), EFI_FILE_MODE_READ, 0);
    // The parent is closed whether or not the open worked; the new handle does not depend on it.
    Directory->Close(Directory);
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
    Directory = Next;
    Remaining = AdvanceDevicePathNode(Remaining);
  }
  // The caller owns the open handle; ShowChosenFile puts it into the file context, where
  // CloseSecureBootFile closes it.
  return Directory;
}

// Replaces the file context with the new choice and shows its name on the page. Failures are not
// reported here: they leave the name or the handle null, and the commits check for that.
BOOLEAN ShowChosenFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_FORM_ID FormId) {
  SECURE_BOOT_PAGE_PRIVATE *Private = mSecureBootPrivate;
  SECURE_BOOT_FILE_CONTEXT *Context = Private->FileContext;
  // Drops the earlier choice first, so if the steps below fail no old file can be enrolled by
  // mistake.
  CloseSecureBootFile(Context);
  PoolPointer<CHAR16> Text(FormatDevicePathText(FilePath, FALSE, FALSE));
  if (!Text) {
    return TRUE;
  }
  const CHAR16 *Name = Text.Get();
  // Keeps what follows the last backslash: \EFI\keys\db.cer becomes db.cer. A text without a
  // backslash is kept whole.
  for (const CHAR16 *At = Text.Get(); *At != 0; At++) {
    if (*At == u'\\') {
      Name = At + 1;
    }
  }
  // A copy of its own, because Name points into Text, which is freed on return.
  Context->FileName = (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  Context->FileHandle = OpenChosenFile(FilePath);
  // Id 0 asks for a new string. The call gives 0 when that fails, and the label area is then
  // rebuilt without a name.
  EFI_STRING_ID NameId = StoreHiiString(Private->HiiHandle, 0, Name);
  VOID *Start = NewLabelledOpCodeBuffer(FormId);
  if (Start != nullptr) {
    if (NameId != 0) {
      EmitSubtitleOpCode(Start, NameId, STR_FILE_CHOSEN_HELP, 0, 0);
    }
    ReplaceLabelArea(Private, FormId, Start);
    DestroyOpCodeBuffer(Start);
  }
  return TRUE;
}

// The handler type has no room for a context argument, so there is one handler for each enrol form
// and it fixes the form id.
EFIAPI BOOLEAN OnPkFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return ShowChosenFile(FilePath, FORMID_ENROLL_PK); }
EFIAPI BOOLEAN OnKekFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return ShowChosenFile(FilePath, FORMID_ENROLL_KEK); }
EFIAPI BOOLEAN OnDbFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return ShowChosenFile(FilePath, FORMID_ENROLL_DB); }
EFIAPI BOOLEAN OnDbxFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return ShowChosenFile(FilePath, FORMID_ENROLL_DBX); }
EFIAPI BOOLEAN OnDbtFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return ShowChosenFile(FilePath, FORMID_ENROLL_DBT); }

// Lets the user choose a file for an enrol page.
VOID ChooseFile(FILE_CHOSEN_HANDLER Handler) {
  EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
  // The handler has done the work by the time this returns; the path handed back merely has to be
  // freed.
  if (!EFI_ERROR(BrowseForFile(nullptr, Handler, &File)) && File != nullptr) {
    ReleasePool(File);
  }
}

// After a file was chosen for dbx: what kind of file it is. FALSE when the
// name is too short to tell (the callback then ends).
BOOLEAN ClassifyDbxFile(SECURE_BOOT_PAGE_PRIVATE *Private, SECUREBOOT_CONFIGURATION *IfrNvData) {
  SECURE_BOOT_FILE_CONTEXT *Context = Private->FileContext;
  if (Context->FileName == nullptr || StrLen(Context->FileName) < 5) {
    return FALSE;
  }
  UINT8 Type = FILE_TYPE_PE_IMAGE;
  // The suffix is tried before the content, the same order as in EnrollToImageDatabase, so the
  // page shows the kind that the commit will use.
  if (IsCertificateFileSuffix(Context->FileName)) {
    Type = FILE_TYPE_X509;
  } else if (IsAuth2File(Context->FileHandle)) {
    Type = FILE_TYPE_AUTH2;
  }
  IfrNvData->FileEnrollType = Type;
  // Kept in the context too, since LoadSecureBootSettings takes the type from there when it
  // rebuilds the store.
  Context->FileType = Type;
  // The digest formats apply to certificates alone. For other files this value sends EnrollDbx
  // down the common path and hides the revocation questions.
  if (Type != FILE_TYPE_X509) {
    IfrNvData->SignatureFormat = SIGNATURE_FORMAT_X509;
  }
  DEBUG((DEBUG_INFO, "IfrNvData->FileEnrollType %d\n", Type));
  return TRUE;
}

VOID ReleaseSignatureGuid(SECURE_BOOT_PAGE_PRIVATE *Private) {
  if (Private->SignatureGUID != nullptr) {
    ReleasePool(Private->SignatureGUID);
    Private->SignatureGUID = nullptr;
  }
}

// The enrol page's failure pop-up: the first line, then what it takes.
VOID ShowEnrollFailure(const CHAR16 *Supported) { PopUp(u"ERROR: Unsupported file type!", Supported); }

// Answers with values read anew from the variables on each call. The result string is allocated by
// BlockToConfig and belongs to the caller.
EFIAPI EFI_STATUS SecureBootExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                          EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr || This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  // A null request is allowed and means the whole store.
  if (Request != nullptr && !ConfigHdrMatches(Request, &gSecureBootConfigFormSetGuid, SECUREBOOT_CONFIGURATION_STORE)) {
    return EFI_NOT_FOUND;
  }
  // The browser passes the protocol embedded in the record, and its address leads back to the
  // record.
  SECURE_BOOT_PAGE_PRIVATE *Private = BASE_CR(This, SECURE_BOOT_PAGE_PRIVATE, ConfigAccess);
  SECUREBOOT_CONFIGURATION Data = {};
  LoadSecureBootSettings(Private, &Data);
  PoolPointer<CHAR16> Built;
  const CHAR16 *Asked = Request;
  // A request with a header but no OFFSET names no range, so a request for the whole store is
  // built in its place.
  if (Request == nullptr || StrStr(Request, u"OFFSET") == nullptr) {
    PoolPointer<CHAR16> Header(BuildConfigHdr(&gSecureBootConfigFormSetGuid, SECUREBOOT_CONFIGURATION_STORE,
                                              Private->DriverHandle));
    Built.Reset(Header ? WholeStoreRequest(Header.Get()) : nullptr);
    if (!Built) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Asked points into Built, which therefore has to live until the conversion is done.
    Asked = Built.Get();
  }
  EFI_STRING Reached = nullptr;
  EFI_STATUS Status = HiiConfigRoutingService->BlockToConfig(HiiConfigRoutingService, const_cast<EFI_STRING>(Asked),
                                                             (const UINT8 *)&Data, kStoreSize, Results, &Reached);
  // Progress has to point into the caller's own string. Reached would point into Built after a
  // substitution, so the end of the request is given instead, and null when there was no request.
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (Built) {
    *Progress = Request + StrLen(Request);
  } else {
    *Progress = Reached;
  }
  return Status;
}

// Stores the submitted values. Only the Secure Boot switch is written here; keys and custom mode
// are handled in the callback.
EFIAPI EFI_STATUS SecureBootRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                        EFI_STRING *Progress) {
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!ConfigHdrMatches(Configuration, &gSecureBootConfigFormSetGuid, SECUREBOOT_CONFIGURATION_STORE)) {
    return EFI_NOT_FOUND;
  }
  SECURE_BOOT_PAGE_PRIVATE *Private = BASE_CR(This, SECURE_BOOT_PAGE_PRIVATE, ConfigAccess);
  SECUREBOOT_CONFIGURATION Data = {};
  // Starts from the current values, so a string that names only some ranges leaves the others as
  // they are.
  LoadSecureBootSettings(Private, &Data);
  UINTN Size = kStoreSize;
  EFI_STATUS Status = HiiConfigRoutingService->ConfigToBlock(HiiConfigRoutingService, Configuration, (UINT8 *)&Data,
                                                             &Size, Progress);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // With the checkbox greyed out its value is not the user's choice, so the variable is not
  // written.
  if (Data.AttemptSecureBootHidden == 0) {
    Status = SetSecureBootEnable(Data.AttemptSecureBoot);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  *Progress = Configuration + StrLen(Configuration);
  return EFI_SUCCESS;
}

// The CHANGING steps of the callback; FALSE when the buffer is not to be
// handed back.
BOOLEAN Changing(SECURE_BOOT_PAGE_PRIVATE *Private, EFI_QUESTION_ID QuestionId, EFI_IFR_TYPE_VALUE *Value,
                 SECUREBOOT_CONFIGURATION *IfrNvData, EFI_STATUS *Result) {
  // Enrolment and deletion failures are shown in a pop-up and do not go into Result, so the
  // browser goes on normally. Result is changed only when memory runs out.
  switch (QuestionId) {
    case KEY_SECURE_BOOT_ENABLE: {
      BOOLEAN Exists = FALSE;
      // The value is ignored; only the existence of the switch matters. Without the variable
      // nothing is written and no pop-up appears.
      ByteVariable(u"SecureBootEnable", &gSecureBootSwitchGuid, 0, &Exists);
      if (Exists) {
        if (EFI_ERROR(SetSecureBootEnable(Value->u8))) {
          PopUp(u"Only Physical Presence User could disable secure boot!");
          // Returning FALSE keeps the store from being pushed back after a refused write.
          return FALSE;
        }
        PopUp(u"Configuration changed, please reset the platform to take effect!");
      }
      return TRUE;
    }
    case KEY_SECURE_BOOT_PK_OPTION:
      // The platform key page has no owner GUID, so clearing the old file name is enough.
      ClearFileLabel(FORMID_ENROLL_PK, Private);
      return TRUE;
    case KEY_SECURE_BOOT_KEK_OPTION:
    case KEY_SECURE_BOOT_DB_OPTION:
    case KEY_SECURE_BOOT_DBX_OPTION:
    case KEY_SECURE_BOOT_DBT_OPTION: {
      ZeroBytes(IfrNvData->SignatureGuidText, sizeof IfrNvData->SignatureGuidText);
      // The commits refuse to run without this buffer and free it when they end, so it is made
      // again on the way to an options page. It starts zeroed, which is then the owner if the user
      // types none.
      if (Private->SignatureGUID == nullptr) {
        Private->SignatureGUID = (EFI_GUID *)AllocateClearedPool(sizeof(EFI_GUID));
        if (Private->SignatureGUID == nullptr) {
          *Result = EFI_OUT_OF_RESOURCES;
          return FALSE;
        }
      }
      // Puts format, revocation and file type back to their defaults for the new page.
      LoadSecureBootSettings(Private, IfrNvData);
      EFI_FORM_ID Form = QuestionId == KEY_SECURE_BOOT_KEK_OPTION  ? FORMID_ENROLL_KEK
                         : QuestionId == KEY_SECURE_BOOT_DB_OPTION ? FORMID_ENROLL_DB
                         : QuestionId == KEY_SECURE_BOOT_DBX_OPTION ? FORMID_ENROLL_DBX
                                                                    : FORMID_ENROLL_DBT;
      ClearFileLabel(Form, Private);
      return TRUE;
    }
    case KEY_ENROLL_PK_FILE:
      ChooseFile(OnPkFileChosen);
      return TRUE;
    case KEY_ENROLL_KEK_FILE:
      ChooseFile(OnKekFileChosen);
      return TRUE;
    case KEY_ENROLL_DB_FILE:
      ChooseFile(OnDbFileChosen);
      return TRUE;
    case KEY_ENROLL_DBT_FILE:
      ChooseFile(OnDbtFileChosen);
      return TRUE;
    case KEY_ENROLL_DBX_FILE:
      ChooseFile(OnDbxFileChosen);
      // Nothing was chosen or the file could not be opened, so there is nothing to classify and
      // the type stays unchanged.
      if (Private->FileContext->FileHandle == nullptr) {
        return TRUE;
      }
      return ClassifyDbxFile(Private, IfrNvData);
    case KEY_VALUE_SAVE_AND_EXIT_PK:
      if (EFI_ERROR(EnrollPlatformKey(Private))) {
        ShowEnrollFailure(u"Only DER encoded certificate file (*.cer/der/crt) is supported.");
      }
      return TRUE;
    case KEY_VALUE_SAVE_AND_EXIT_KEK:
      if (EFI_ERROR(EnrollKeyExchangeKey(Private))) {
        ShowEnrollFailure(u"Only supports DER-encoded X509 certificate");
      }
      return TRUE;
    case KEY_VALUE_SAVE_AND_EXIT_DB:
      if (EFI_ERROR(EnrollImageDatabaseEntry(Private, u"db"))) {
        ShowEnrollFailure(u"Only supports DER-encoded X509 certificate and executable EFI image");
      }
      return TRUE;
    case KEY_VALUE_SAVE_AND_EXIT_DBT:
      if (EFI_ERROR(EnrollImageDatabaseEntry(Private, u"dbt"))) {
        ShowEnrollFailure(u"Only supports DER-encoded X509 certificate.");
      }
      return TRUE;
    case KEY_VALUE_SAVE_AND_EXIT_DBX:
      // Gets the store as well, because the digest format and the revocation time are values of
      // the page.
      if (EFI_ERROR(EnrollDbx(Private, IfrNvData))) {
        ShowEnrollFailure(u"Only supports DER-encoded X509 certificate, AUTH_2 format data & executable EFI image");
      }
      return TRUE;
    case KEY_VALUE_NO_SAVE_AND_EXIT_PK:
    case KEY_VALUE_NO_SAVE_AND_EXIT_KEK:
    case KEY_VALUE_NO_SAVE_AND_EXIT_DB:
    case KEY_VALUE_NO_SAVE_AND_EXIT_DBX:
    case KEY_VALUE_NO_SAVE_AND_EXIT_DBT:
      // Leaving without saving drops both inputs of a commit; the next options page sets up a new
      // GUID buffer.
      CloseSecureBootFile(Private->FileContext);
      ReleaseSignatureGuid(Private);
      return TRUE;
    case KEY_SECURE_BOOT_DELETE_PK:
      // Clearing the checkbox needs no action; only ticking it asks for the deletion.
      if (Value->u8 != 0) {
        EFI_INPUT_KEY Key = {};
        // Repeats until Y or N is pressed in either case, so a stray key neither deletes nor
        // cancels.
        do {
          ShowPopUpBox(kPopUpAttribute, &Key, u"Are you sure you want to delete PK? Secure boot will be disabled!",
                       u"Press 'Y' to delete PK and exit, 'N' to discard change and return", nullptr);
        } while (Key.UnicodeChar != u'Y' && Key.UnicodeChar != u'y' && Key.UnicodeChar != u'N' &&
                 Key.UnicodeChar != u'n');
        // The deletion runs only after a yes. Whether it worked is found out in the CHANGED step,
        // which reads SetupMode again.
        if ((Key.UnicodeChar == u'Y' || Key.UnicodeChar == u'y') && EFI_ERROR(DeletePlatformKey())) {
          PopUp(u"Only Physical Presence User could delete PK in custom mode!");
        }
      }
      return TRUE;
    case KEY_DELETE_KEK:
      // The page is rebuilt from the variable each time its link is followed. Its entries take
      // question ids counted from the given base.
      BuildDeletePage(Private, u"KEK", &gEfiGlobalVariableGuid, LABEL_DELETE_KEK, FORMID_DELETE_KEK,
                      OPTION_DEL_KEK_QUESTION_ID);
      return TRUE;
    case KEY_DELETE_DB:
      BuildDeletePage(Private, u"db", &gEfiImageSecurityDatabaseGuid, LABEL_DELETE_DB, FORMID_DELETE_DB,
                      OPTION_DEL_DB_QUESTION_ID);
      return TRUE;
    case KEY_DELETE_DBX:
      BuildDeletePage(Private, u"dbx", &gEfiImageSecurityDatabaseGuid, LABEL_DELETE_DBX, FORMID_DELETE_DBX,
                      OPTION_DEL_DBX_QUESTION_ID);
      return TRUE;
    case KEY_DELETE_DBT:
      BuildDeletePage(Private, u"dbt", &gEfiImageSecurityDatabaseGuid, LABEL_DELETE_DBT, FORMID_DELETE_DBT,
                      OPTION_DEL_DBT_QUESTION_ID);
      return TRUE;
    default:
      break;
  }
  // Ids inside this range belong to the entries on the delete pages, which the form table does not
  // contain.
  if (QuestionId < OPTION_DEL_KEK_QUESTION_ID || QuestionId >= OPTION_DEL_QUESTION_ID_END) {
    // Nothing to do for this question: the browser keeps its own value.
    return FALSE;
  }
  // The ranges lie in the order KEK, db, dbx, dbt, and the tests rely on it. The distance from the
  // base is the entry's index: the db base plus 2 means the third entry shown.
  if (QuestionId < OPTION_DEL_DB_QUESTION_ID) {
    DeleteKeyExchangeKey(Private, QuestionId - OPTION_DEL_KEK_QUESTION_ID);
  } else if (QuestionId >= OPTION_DEL_DB_QUESTION_ID && QuestionId < OPTION_DEL_DBX_QUESTION_ID) {
    DeleteImageDatabaseEntry(Private, u"db", LABEL_DELETE_DB, FORMID_DELETE_DB, OPTION_DEL_DB_QUESTION_ID,
                             QuestionId - OPTION_DEL_DB_QUESTION_ID);
  } else if (QuestionId >= OPTION_DEL_DBX_QUESTION_ID && QuestionId < OPTION_DEL_DBT_QUESTION_ID) {
    DeleteImageDatabaseEntry(Private, u"dbx", LABEL_DELETE_DBX, FORMID_DELETE_DBX, OPTION_DEL_DBX_QUESTION_ID,
                             QuestionId - OPTION_DEL_DBX_QUESTION_ID);
  } else if (QuestionId >= OPTION_DEL_DBT_QUESTION_ID && QuestionId < OPTION_DEL_QUESTION_ID_END) {
    DeleteImageDatabaseEntry(Private, u"dbt", LABEL_DELETE_DBT, FORMID_DELETE_DBT, OPTION_DEL_DBT_QUESTION_ID,
                             QuestionId - OPTION_DEL_DBT_QUESTION_ID);
  }
  return TRUE;
}

// For one user action the browser calls this with CHANGING first and CHANGED after it. Each call
// works on a temporary copy of the store, so lasting state has to go into the private record or
// the variables.
EFIAPI EFI_STATUS SecureBootCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                     EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (This == nullptr || Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SECURE_BOOT_PAGE_PRIVATE *Private = BASE_CR(This, SECURE_BOOT_PAGE_PRIVATE, ConfigAccess);
  PoolPointer<SECUREBOOT_CONFIGURATION> IfrNvData(
      (SECUREBOOT_CONFIGURATION *)AllocateClearedPool(sizeof(SECUREBOOT_CONFIGURATION)));
  if (!IfrNvData) {
    return EFI_OUT_OF_RESOURCES;
  }
  PullBrowserData(IfrNvData.Get());
  // Cleared where the browser's own values must not be overwritten by this copy.
  BOOLEAN HandBack = TRUE;
  EFI_STATUS Result = EFI_SUCCESS;

  switch (Action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      // The mode question lies on the main form, so its open action tells that the main form was
      // entered.
      if (QuestionId == KEY_SECURE_BOOT_MODE) {
        BOOLEAN Exists = FALSE;
        UINT8 SecureBoot = ByteVariable(u"SecureBoot", &gEfiGlobalVariableGuid, 0, &Exists);
        // Replaces the string under its fixed id, which the state line of the form refers to, so
        // the form itself need not be rebuilt.
        StoreHiiString(Private->HiiHandle, STR_SECURE_BOOT_STATE_CONTENT, SecureBoot == 1 ? u"Enabled" : u"Disabled");
        LoadSecureBootSettings(Private, IfrNvData.Get());
        mIsEnterSecureBootForm = TRUE;
        HandBack = Exists;
      } else if (QuestionId == KEY_SECURE_BOOT_PK_OPTION || QuestionId == KEY_SECURE_BOOT_KEK_OPTION ||
                 QuestionId == KEY_SECURE_BOOT_DB_OPTION || QuestionId == KEY_SECURE_BOOT_DBX_OPTION ||
                 QuestionId == KEY_SECURE_BOOT_DBT_OPTION) {
        // These links lie on the options form, so opening it drops a file still held from an enrol
        // page.
        CloseSecureBootFile(Private->FileContext);
      }
      break;
    case EFI_BROWSER_ACTION_RETRIEVE:
      // The question has no storage, so its value is supplied here: standard mode on entry. Once
      // the user changes it the flag is cleared and the browser's value stands.
      if (QuestionId == KEY_SECURE_BOOT_MODE && mIsEnterSecureBootForm) {
        Value->u8 = 0;
      }
      break;
    case EFI_BROWSER_ACTION_FORM_CLOSE:
      // Keeps custom mode from lasting beyond the form. The commits turn it on again themselves
      // when they need it.
      if (ByteVariable(u"CustomMode", &gCustomModeSwitchGuid, 0) == 1) {
        IfrNvData.Get()->SecureBootMode = 0;
        SetCustomMode(0);
      }
      break;
    case EFI_BROWSER_ACTION_CHANGED:
      if (QuestionId == KEY_SECURE_BOOT_ENABLE) {
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      } else if (QuestionId == KEY_SECURE_BOOT_MODE) {
        mIsEnterSecureBootForm = FALSE;
      } else if (QuestionId == KEY_SECURE_BOOT_DELETE_PK) {
        // Shows whether the deletion made in the CHANGING step took effect: 1 means the key is
        // gone. An unreadable variable gives 1 as well.
        UINT8 SetupMode = ByteVariable(u"SetupMode", &gEfiGlobalVariableGuid, 1);
        if (SetupMode == 1) {
          IfrNvData.Get()->DeletePk = 1;
          IfrNvData.Get()->PkEnrolled = 0;
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
        } else {
          // The key is still there, so the checkbox is cleared and the enrol link stays grey.
          IfrNvData.Get()->DeletePk = 0;
          IfrNvData.Get()->PkEnrolled = 1;
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
        }
      } else if (QuestionId == KEY_SECURE_BOOT_KEK_GUID || QuestionId == KEY_SECURE_BOOT_SIGNATURE_GUID_DB ||
                 QuestionId == KEY_SECURE_BOOT_SIGNATURE_GUID_DBX || QuestionId == KEY_SECURE_BOOT_SIGNATURE_GUID_DBT) {
        // The parsed GUID goes into the private record, where the commits take the owner from. A
        // missing buffer or a text that does not parse leaves the browser's values untouched.
        if (Private->SignatureGUID != nullptr &&
            !EFI_ERROR(ParseSignatureGuidText(IfrNvData.Get()->SignatureGuidText, Private->SignatureGUID))) {
          *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
        } else {
          HandBack = FALSE;
        }
      }
      break;
    case EFI_BROWSER_ACTION_CHANGING:
      HandBack = Changing(Private, QuestionId, Value, IfrNvData.Get(), &Result);
      break;
    default:
      HandBack = FALSE;
      break;
  }
  // Done after the switch, so that changes made by any action reach the browser in one go.
  if (HandBack) {
    PushBrowserData(IfrNvData.Get());
  }
  return Result;
}

// The entry copies this into pool memory. The handles, the file context and the GUID start as
// null, which lets UninstallSecureBootForm tell how far a start had come.
constexpr SECURE_BOOT_PAGE_PRIVATE kPrivateTemplate = {
    SECUREBOOT_PAGE_SIGNATURE,
    {SecureBootExtractConfig, SecureBootRouteConfig, SecureBootCallback},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Removes what the entry installed, in the reverse order, and frees the
// record.
VOID UninstallSecureBootForm(SECURE_BOOT_PAGE_PRIVATE *Private) {
  // The forms go first, so the browser has no page left that could call the protocol removed next.
  if (Private->HiiHandle != nullptr) {
    RemoveHiiPackageList(Private->HiiHandle);
    Private->HiiHandle = nullptr;
  }
  if (Private->DriverHandle != nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(Private->DriverHandle, &gEfiDevicePathProtocolGuid, &mSecureBootDevicePath,
                                             &gEfiHiiConfigAccessProtocolGuid, &Private->ConfigAccess, nullptr);
    Private->DriverHandle = nullptr;
  }
  ReleaseSignatureGuid(Private);
  if (Private->FileContext != nullptr) {
    // Closes the open file before the context that holds its handle is freed.
    CloseSecureBootFile(Private->FileContext);
    ReleasePool(Private->FileContext);
  }
  // Cleared before the record is freed, so that the global does not keep a dangling pointer.
  if (mSecureBootPrivate == Private) {
    mSecureBootPrivate = nullptr;
  }
  ReleasePool(Private);
}

}  // namespace

// The commits pass 1 before they write, and the form's close action passes 0.
EFI_STATUS SetCustomMode(UINT8 Value) {
  return gRT->SetVariable(const_cast<CHAR16 *>(u"CustomMode"), const_cast<EFI_GUID *>(&gCustomModeSwitchGuid), kNvBs,
                          sizeof Value, &Value);
}

// Called from both the CHANGING step and SecureBootRouteConfig; the new value takes effect after a
// reset.
EFI_STATUS SetSecureBootEnable(UINT8 Value) {
  return gRT->SetVariable(const_cast<CHAR16 *>(u"SecureBootEnable"), const_cast<EFI_GUID *>(&gSecureBootSwitchGuid),
                          kNvBs, sizeof Value, &Value);
}

// Empties the context but keeps the structure for the next choice. The fields are nulled, so a
// second call does nothing more, and a null context is accepted.
VOID CloseSecureBootFile(SECURE_BOOT_FILE_CONTEXT *FileContext) {
  if (FileContext == nullptr) {
    return;
  }
  if (FileContext->FileHandle != nullptr) {
    FileContext->FileHandle->Close(FileContext->FileHandle);
    FileContext->FileHandle = nullptr;
  }
  if (FileContext->FileName != nullptr) {
    ReleasePool(FileContext->FileName);
    FileContext->FileName = nullptr;
  }
  FileContext->FileType = FILE_TYPE_NONE;
}

// Returns a pool buffer that the caller frees, or null with size 0 when the variable is missing,
// empty or unreadable. Attributes may be null and is filled by the second read alone.
UINT8 *ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size, UINT32 *Attributes) {
  *Size = 0;
  UINTN Probe = 0;
  // A first call with size 0 only learns the length, so the expected answer is
  // EFI_BUFFER_TOO_SMALL; everything else means there is no data to fetch.
  if (gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), nullptr, &Probe, nullptr) !=
          EFI_BUFFER_TOO_SMALL ||
      Probe == 0) {
    return nullptr;
  }
  UINT8 *Data = (UINT8 *)AllocateClearedPool(Probe);
  if (Data == nullptr) {
    return nullptr;
  }
  // Probe goes in as the buffer's size and comes back as the length read, so a variable that grew
  // in between fails here.
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(Guid), Attributes, &Probe, Data))) {
    ReleasePool(Data);
    return nullptr;
  }
  *Size = Probe;
  return Data;
}

EFIAPI EFI_STATUS GatlowUnload(EFI_HANDLE ImageHandle);

// The record is allocated first and the marker protocol on the image handle is installed last, so
// the marker stands for a complete start. Any failure on the way is undone as a whole.
EFIAPI EFI_STATUS GatlowEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  VOID *Existing = nullptr;
  // The marker is already on the image handle when the driver has been started before.
  if (!EFI_ERROR(gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gGatlowCallerIdGuid), &Existing))) {
    return EFI_ALREADY_STARTED;
  }
  SECURE_BOOT_PAGE_PRIVATE *Private =
      (SECURE_BOOT_PAGE_PRIVATE *)AllocatePoolCopy(sizeof kPrivateTemplate, &kPrivateTemplate);
  if (Private == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Set before the forms are published, because the file handlers depend on it.
  mSecureBootPrivate = Private;
  // DriverHandle is still null, which makes the boot services create a new handle for the pages.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Private->DriverHandle, &gEfiDevicePathProtocolGuid,
                                                             &mSecureBootDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                             &Private->ConfigAccess, nullptr);
  if (!EFI_ERROR(Status)) {
    Private->HiiHandle = PublishHiiPackages(&gSecureBootConfigFormSetGuid, Private->DriverHandle, &kFormsPackage,
                                            GatlowStrings, nullptr);
    Private->FileContext = (SECURE_BOOT_FILE_CONTEXT *)AllocateClearedPool(sizeof(SECURE_BOOT_FILE_CONTEXT));
  }
  // All steps are judged together: a null handle or context counts as a failure like an error
  // status.
  if (EFI_ERROR(Status) || Private->HiiHandle == nullptr || Private->FileContext == nullptr ||
      EFI_ERROR(gBS->InstallProtocolInterface(&ImageHandle, const_cast<EFI_GUID *>(&gGatlowCallerIdGuid),
                                              EFI_NATIVE_INTERFACE, Private))) {
    // Copes with a half-finished start, as it skips the parts that are still null.
    UninstallSecureBootForm(Private);
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS GatlowUnload(EFI_HANDLE ImageHandle) {
  SECURE_BOOT_PAGE_PRIVATE *Private = nullptr;
  // Fetches the record from the marker that the entry installed, so an image that was not started
  // returns an error here.
  EFI_STATUS Status = gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gGatlowCallerIdGuid), (VOID **)&Private);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The signature shows that the pointer leads to this driver's record before anything in it is
  // freed.
  if (Private == nullptr || Private->Signature != SECUREBOOT_PAGE_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  // The marker points to the record, so it has to go before the record is freed.
  gBS->UninstallProtocolInterface(ImageHandle, const_cast<EFI_GUID *>(&gGatlowCallerIdGuid), Private);
  UninstallSecureBootForm(Private);
  return EFI_SUCCESS;
}
