// Gatlow, the Secure Boot configuration pages: the private record of the
// page, its store, the question and form numbers of its form set, and the
// operations the callback dispatches to (enrolment in Enroll.cpp, deletion
// in Delete.cpp).
#pragma once

#include <Uefi.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleFileSystem.h>

#define SECUREBOOT_CONFIG_FORM_SET_GUID \
  { 0x5DAF50A5, 0xEA81, 0x4DE2, { 0x8F, 0x9B, 0xCA, 0xBD, 0xA9, 0xCF, 0x5C, 0x14 } }
// The caller-id protocol on the image handle: the private record.
#define GATLOW_CALLER_ID_GUID \
  { 0xF0E6A44F, 0x7195, 0x41C3, { 0xAC, 0x64, 0x54, 0xF2, 0x02, 0xCD, 0x0A, 0x21 } }

extern const EFI_GUID gSecureBootConfigFormSetGuid;
extern const EFI_GUID gGatlowCallerIdGuid;

#define SECUREBOOT_CONFIGURATION_STORE u"SECUREBOOT_CONFIGURATION"
#define SECUREBOOT_CONFIGURATION_VARSTORE_ID 1

#pragma pack(push, 1)
struct SECUREBOOT_CONFIGURATION {
  UINT8 AttemptSecureBoot;
  UINT8 AttemptSecureBootHidden;
  CHAR16 SignatureGuidText[37];
  UINT8 PresenceConfirmed;
  UINT8 SecureBootMode;
  UINT8 DeletePk;
  UINT8 PkEnrolled;
  UINT8 AlwaysRevocation;
  UINT8 SignatureFormat;
  EFI_HII_DATE RevocationDate;
  EFI_HII_TIME RevocationTime;
  UINT8 FileEnrollType;
};
#pragma pack(pop)
static_assert(sizeof(SECUREBOOT_CONFIGURATION) == 90, "the store is 90 bytes");

// Values of FileEnrollType.
enum : UINT8 { FILE_TYPE_NONE = 0, FILE_TYPE_X509 = 1, FILE_TYPE_PE_IMAGE = 2, FILE_TYPE_AUTH2 = 3 };
// Values of SignatureFormat: rows 1 to 3 of the hash table, or the whole
// certificate.
enum : UINT8 { SIGNATURE_FORMAT_X509 = 4 };

// Forms.
enum : EFI_FORM_ID {
  FORMID_SECURE_BOOT = 0x1,
  FORMID_SECURE_BOOT_OPTION = 0x2,
  FORMID_PK_OPTION = 0x3,
  FORMID_KEK_OPTION = 0x4,
  FORMID_DB_OPTION = 0x5,
  FORMID_DBX_OPTION = 0x6,
  FORMID_ENROLL_PK = 0x7,
  FORMID_ENROLL_KEK = 0x9,
  FORMID_DELETE_KEK = 0xA,
  FORMID_ENROLL_DB = 0xB,
  FORMID_DELETE_DB = 0xC,
  FORMID_ENROLL_DBX = 0xD,
  FORMID_DELETE_DBX = 0xE,
  FORMID_DBT_OPTION = 0x14,
  FORMID_ENROLL_DBT = 0x15,
  FORMID_DELETE_DBT = 0x16,
};

// Questions.
enum : EFI_QUESTION_ID {
  KEY_ENROLL_KEK_FORM = 0x1,
  KEY_DB_ENROLL = 0x2,
  KEY_DBX_ENROLL = 0x3,
  KEY_DBT_ENROLL = 0x4,
  KEY_SIGNATURE_FORMAT = 0x5,
  KEY_ALWAYS_REVOCATION = 0x6,
  KEY_ENROLL_PK_FILE = 0x7,
  KEY_REVOCATION_DATE = 0x8,
  KEY_ENROLL_KEK_FILE = 0x9,
  KEY_REVOCATION_TIME = 0xA,
  KEY_ENROLL_DB_FILE = 0xB,
  KEY_DELETE_DB = 0xC,
  KEY_ENROLL_DBX_FILE = 0xD,
  KEY_DELETE_DBX = 0xE,
  KEY_FILE_ENROLL_TYPE = 0xF,
  KEY_SECURE_BOOT_HIDDEN = 0x10,
  KEY_PK_ENROLLED = 0x11,
  KEY_PRESENCE_CONFIRMED = 0x12,
  KEY_ENROLL_DBT_FILE = 0x15,
  KEY_DELETE_DBT = 0x16,
  KEY_SECURE_BOOT_ENABLE = 0x1000,
  KEY_SECURE_BOOT_MODE = 0x1001,
  KEY_VALUE_SAVE_AND_EXIT_DB = 0x1002,
  KEY_VALUE_NO_SAVE_AND_EXIT_DB = 0x1003,
  KEY_VALUE_SAVE_AND_EXIT_PK = 0x1004,
  KEY_VALUE_NO_SAVE_AND_EXIT_PK = 0x1005,
  KEY_VALUE_SAVE_AND_EXIT_KEK = 0x1008,
  KEY_VALUE_NO_SAVE_AND_EXIT_KEK = 0x1009,
  KEY_VALUE_SAVE_AND_EXIT_DBX = 0x100A,
  KEY_VALUE_NO_SAVE_AND_EXIT_DBX = 0x100B,
  KEY_VALUE_SAVE_AND_EXIT_DBT = 0x100D,
  KEY_VALUE_NO_SAVE_AND_EXIT_DBT = 0x100E,
  KEY_SECURE_BOOT_OPTION = 0x1100,
  KEY_SECURE_BOOT_PK_OPTION = 0x1101,
  KEY_SECURE_BOOT_KEK_OPTION = 0x1102,
  KEY_SECURE_BOOT_DB_OPTION = 0x1103,
  KEY_SECURE_BOOT_DBX_OPTION = 0x1104,
  KEY_SECURE_BOOT_DELETE_PK = 0x1105,
  KEY_SECURE_BOOT_ENROLL_PK = 0x1106,
  KEY_DELETE_KEK = 0x1108,
  KEY_SECURE_BOOT_KEK_GUID = 0x110A,
  KEY_SECURE_BOOT_SIGNATURE_GUID_DB = 0x110B,
  KEY_SECURE_BOOT_SIGNATURE_GUID_DBX = 0x110C,
  KEY_SECURE_BOOT_DBT_OPTION = 0x110D,
  KEY_SECURE_BOOT_SIGNATURE_GUID_DBT = 0x110E,
  OPTION_DEL_KEK_QUESTION_ID = 0x2000,
  OPTION_DEL_DB_QUESTION_ID = 0x3000,
  OPTION_DEL_DBX_QUESTION_ID = 0x4000,
  OPTION_DEL_DBT_QUESTION_ID = 0x5000,
  OPTION_DEL_QUESTION_ID_END = 0x6000,
};

// Label areas.
enum : UINT16 {
  LABEL_DELETE_KEK = 0x1200,
  LABEL_DELETE_DB = 0x1201,
  LABEL_DELETE_DBX = 0x1202,
  LABEL_DELETE_DBT = 0x1203,
  LABEL_END = 0xFFFF,
};

struct SECURE_BOOT_FILE_CONTEXT {
  EFI_FILE_PROTOCOL *FileHandle;
  CHAR16 *FileName;
  UINT8 FileType;
};

#define SECUREBOOT_PAGE_SIGNATURE SIGNATURE_32('S', 'E', 'C', 'B')

struct SECURE_BOOT_PAGE_PRIVATE {
  UINTN Signature;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  SECURE_BOOT_FILE_CONTEXT *FileContext;
  EFI_GUID *SignatureGUID;
};

// The record of the pages, for the file explorer's handlers.
extern SECURE_BOOT_PAGE_PRIVATE *mSecureBootPrivate;

// The one-byte switches, written with NV+BS; the SetVariable result.
EFI_STATUS SetCustomMode(UINT8 Value);
EFI_STATUS SetSecureBootEnable(UINT8 Value);
// Closes the chosen file and forgets it.
VOID CloseSecureBootFile(SECURE_BOOT_FILE_CONTEXT *FileContext);
// A variable's data in new pool (NULL with *Size 0 when it cannot be read);
// Attributes may be NULL.
UINT8 *ReadVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINTN *Size, UINT32 *Attributes);

// Enroll.cpp: the commits of the enrol pages.
EFI_STATUS PrependAuthHeader(UINTN *DataSize, VOID **Data);
EFI_STATUS ReadWholeFile(EFI_FILE_PROTOCOL *File, VOID **Buffer, UINTN *Size);
BOOLEAN IsAuth2File(EFI_FILE_PROTOCOL *File);
EFI_STATUS EnrollPlatformKey(SECURE_BOOT_PAGE_PRIVATE *Private);
EFI_STATUS EnrollKeyExchangeKey(SECURE_BOOT_PAGE_PRIVATE *Private);
EFI_STATUS EnrollImageDatabaseEntry(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName);
EFI_STATUS EnrollToImageDatabase(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName);
EFI_STATUS EnrollDbx(SECURE_BOOT_PAGE_PRIVATE *Private, SECUREBOOT_CONFIGURATION *IfrNvData);

// Delete.cpp: the delete pages and the deletions.
VOID BuildDeletePage(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                     UINT16 LabelNumber, EFI_FORM_ID FormId, EFI_QUESTION_ID QuestionIdBase);
VOID DeleteImageDatabaseEntry(SECURE_BOOT_PAGE_PRIVATE *Private, const CHAR16 *VariableName, UINT16 LabelNumber,
                              EFI_FORM_ID FormId, EFI_QUESTION_ID QuestionIdBase, UINTN DeleteIndex);
VOID DeleteKeyExchangeKey(SECURE_BOOT_PAGE_PRIVATE *Private, UINTN DeleteIndex);
EFI_STATUS DeletePlatformKey(VOID);
