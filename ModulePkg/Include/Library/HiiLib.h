// The HII library: publishing an image's packages, its strings in the right
// language, the dynamic part of a form rebuilt between two labels, the IFR
// opcode builder, configuration headers, and the form browser's uncommitted
// results. Every string, list or buffer returned is new pool that the caller
// frees.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiInternalFormRepresentation.h>

//
// Packages and package lists.
//
// How an image hands over its packages: a 32-bit little-endian length that
// counts its own 4 bytes, then the package bytes.
typedef struct {
  UINT32 Length;
  // UINT8 Packages[Length - 4] follow.
} HII_PACKAGE_ARRAY;

// Builds a package list of PackageListGuid from a NULL-ended list of package
// arrays (const VOID *, each a HII_PACKAGE_ARRAY) and adds it to the HII
// database for DeviceHandle. The new HII handle, or NULL (also when the
// arrays hold no package bytes).
EFIAPI EFI_HII_HANDLE PublishHiiPackages(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);

// Removes a package list from the database; a failure is an assertion.
EFIAPI VOID RemoveHiiPackageList(EFI_HII_HANDLE HiiHandle);

// Every HII handle of the database, in a NULL-ended array; NULL when there
// is none or memory runs out.
EFIAPI EFI_HII_HANDLE *ListAllHiiHandles(VOID);

// The first form-set opcode of every forms package of a list, copied one
// after another into *Buffer (*BufferSize bytes). EFI_NOT_FOUND when the
// list has none.
EFIAPI EFI_STATUS GetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, EFI_IFR_FORM_SET **Buffer, UINTN *BufferSize);

//
// Strings and languages.
//
// The package list's languages, ';' separated; NULL on failure.
EFIAPI CHAR8 *GetHiiLanguages(EFI_HII_HANDLE HiiHandle);

// A string in the best language: Language (may be NULL), else the platform
// language ("PlatformLang"), else the list's first language. NULL when the
// string cannot be read.
EFIAPI EFI_STRING FetchHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// Sets string StringId, or with StringId 0 adds a new string, in every
// language of SupportedLanguages (NULL: the package list's languages) except
// those beginning "x-UEFI". The string id, or 0 when a call failed or no
// language was updated.
EFIAPI EFI_STRING_ID StoreHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                                    const CHAR8 *SupportedLanguages = nullptr);

//
// Forms.
//
// Rewrites the dynamic part of form FormId of form set FormSetGuid: after
// the label that begins StartOpCodeHandle's buffer come the rest of that
// buffer's opcodes, replacing what stood up to the label that begins
// EndOpCodeHandle's buffer (without an end buffer, nothing is replaced).
// EFI_NOT_FOUND when no such form holds the start label.
EFIAPI EFI_STATUS UpdateFormBetweenLabels(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                          VOID *StartOpCodeHandle, VOID *EndOpCodeHandle);

//
// Configuration strings.
//
// "GUID=<32 hex>&NAME=<4 hex a character>&PATH=<2 hex a byte of the driver
// handle's device path>", hexadecimal letters lower case; NULL when the
// handle has no device path or memory runs out.
EFIAPI EFI_STRING BuildConfigHdr(const EFI_GUID *VarstoreGuid, const CHAR16 *VarstoreName, EFI_HANDLE DriverHandle);

// Whether the GUID and NAME sections of ConfigHdr name the variable store.
EFIAPI BOOLEAN ConfigHdrMatches(const CHAR16 *ConfigHdr, const EFI_GUID *VarstoreGuid, const CHAR16 *VarstoreName);

// Whether the text from StartSearch to the following EndSearch is the same
// in both strings (FALSE when either is missing from either string).
EFIAPI BOOLEAN ConfigSectionsEqual(const CHAR16 *FirstString, const CHAR16 *SecondString,
                                   const CHAR16 *StartSearch, const CHAR16 *EndSearch);

// With Results NULL, the form browser's uncommitted results of the store (an
// empty string when it has none); with Results, hands them to the browser
// and returns Results. NULL on failure or without a form browser.
EFIAPI EFI_STRING ExchangeBrowserResults(const EFI_GUID *VarstoreGuid, const CHAR16 *VarstoreName,
                                         EFI_STRING Results);

//
// The IFR opcode builder.
//
// The GUID of this firmware's own IFR extension opcodes; extension byte 0
// is a label, with its 16-bit number after it.
#define IFR_EXTENSION_GUID \
  { 0x0F0B1735, 0x87A0, 0x4193, { 0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE } }

extern const EFI_GUID gIfrExtensionGuid;

#define IFR_EXTENSION_OP_LABEL 0x00

#pragma pack(push, 1)
// A label opcode: a GUID opcode of IFR_EXTENSION_GUID.
typedef struct {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID          Guid;
  UINT8             ExtendOpCode;  // IFR_EXTENSION_OP_LABEL
  UINT16            Number;
} IFR_GUID_LABEL;
#pragma pack(pop)

static_assert(sizeof(IFR_GUID_LABEL) == 21, "label opcode");

// A growable buffer of opcodes, reached through an opaque handle; opcodes
// are appended and never removed.
typedef struct {
  UINT8 *Data;
  UINTN Capacity;  // bytes allocated
  UINTN Used;      // bytes written
} IFR_OPCODE_BUFFER;

// A new, empty buffer with room for 512 bytes; NULL when memory runs out.
EFIAPI VOID *CreateOpCodeBuffer(VOID);
// Frees a buffer and its opcodes.
EFIAPI VOID DestroyOpCodeBuffer(VOID *OpCodeHandle);
// Where Size new bytes start at the end of the buffer, which grows when
// needed; NULL (the buffer unchanged) when it cannot grow.
EFIAPI UINT8 *ReserveOpCodeSpace(VOID *OpCodeHandle, UINTN Size);
// Appends the used bytes of another buffer; where they start, or NULL.
EFIAPI UINT8 *AppendRawOpCodes(VOID *OpCodeHandle, VOID *RawOpCodeHandle);

// Appends an opcode of OpCodeSize bytes copied from Template with its header
// set (OpCode, Length = OpCodeSize + ExtensionSize, Scope), followed by
// ExtensionSize bytes left to the caller. The opcode's address, or NULL.
EFIAPI UINT8 *EmitExtendedOpCode(VOID *OpCodeHandle, const VOID *Template, UINT8 OpCode, UINTN OpCodeSize,
                                 UINTN ExtensionSize, UINT8 Scope);
// The same without extension bytes or scope.
EFIAPI UINT8 *EmitOpCode(VOID *OpCodeHandle, const VOID *Template, UINT8 OpCode, UINTN OpCodeSize);

// The opcode creators: each appends one opcode and returns its address in
// the buffer, or NULL when the buffer could not grow (or, for a one-of
// option, the value type is unknown).
EFIAPI UINT8 *EmitEndOpCode(VOID *OpCodeHandle);
// A GUID opcode of Length bytes (at least sizeof (EFI_IFR_GUID)) with Guid
// at offset 2. Data, when given, is a whole opcode of Length bytes whose
// bytes after the GUID are copied; without it they are 0. A label is made
// with gIfrExtensionGuid and sizeof (IFR_GUID_LABEL), its ExtendOpCode and
// Number written by the caller.
EFIAPI UINT8 *EmitLabelGuidOpCode(VOID *OpCodeHandle, const EFI_GUID *Guid, const VOID *Data, UINTN Length);
EFIAPI UINT8 *EmitSubtitleOpCode(VOID *OpCodeHandle, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 Flags,
                                 UINT8 Scope);
EFIAPI UINT8 *EmitGotoOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                             UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
// A reference into another form set; RefDevicePath 0 gives the 33-byte form
// without the device-path string.
EFIAPI UINT8 *EmitCrossFormSetGotoOpCode(VOID *OpCodeHandle, EFI_FORM_ID FormId, EFI_STRING_ID Prompt,
                                         EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId,
                                         EFI_QUESTION_ID RefQuestionId, const EFI_GUID *RefFormSetId,
                                         EFI_STRING_ID RefDevicePath);
EFIAPI UINT8 *EmitActionOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                               EFI_STRING_ID Help, UINT8 QuestionFlags, EFI_STRING_ID QuestionConfig);
EFIAPI UINT8 *EmitCheckBoxOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                                 UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                                 UINT8 CheckBoxFlags);
// An option whose value (of Type 0-7: 8-, 16-, 32-, 64-bit number, boolean,
// time, date, string id) is taken from Value's low bytes.
EFIAPI UINT8 *EmitOneOfOptionOpCode(VOID *OpCodeHandle, EFI_STRING_ID StringId, UINT8 Flags, UINT8 Type,
                                    UINT64 Value);
// A one-of question sized by OneOfFlags' numeric size code, with the options
// of OptionsOpCodeHandle and an END closing its scope.
EFIAPI UINT8 *EmitOneOfOpCode(VOID *OpCodeHandle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                              UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                              UINT8 OneOfFlags, VOID *OptionsOpCodeHandle);
