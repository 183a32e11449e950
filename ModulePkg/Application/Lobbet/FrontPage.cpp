// Lobbet, the front page application: its entry prepares the consoles and
// shows the front page through the form browser. The page carries a banner
// of platform facts from SMBIOS, a language selector, a link to every form
// set of the front-page class (this image's boot manager, device manager
// and boot maintenance pages among them), Continue and Reset.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/Smbios.h>

#include "FrontPageStrings.h"

namespace {

// Publishes the front page's packages, fills in its banner and its changing entries, and hands
// control to the form browser until the user leaves. LobbetEntry runs these steps in a fixed order
// and undoes them afterwards. While the browser runs, it comes back into this code through
// FrontPageCallback for Continue, Reset and the language. The globals carry the shared state: the
// HII handle that string updates go to, and the language list, whose positions are the selector's
// values. UpdateFrontPageForm builds that list, so it must run before the callback can turn a
// choice into a language code.
constexpr EFI_GUID kFrontPageFormSetGuid = {0x9E0C30BC, 0x3F06, 0x4BA6, {0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE}};
constexpr EFI_GUID kFrontPageClassGuid = FRONT_PAGE_CLASS_GUID;
constexpr EFI_GUID kStringPackageListGuid = {0x136A3048, 0x752A, 0x4BF6, {0xA7, 0x57, 0x09, 0x36, 0x11, 0x95, 0x38, 0xED}};
constexpr EFI_GUID kFontPackageListGuid = {0x78941450, 0x90AB, 0x4FB1, {0xB7, 0x5F, 0x58, 0x92, 0x14, 0xE2, 0x4A, 0x0C}};

constexpr EFI_FORM_ID kFrontPageForm = 0x1000;
// The same number as the form and the Continue question, without a clash: labels, forms and
// questions are numbered separately.
constexpr UINT16 kFrontPageLabel = 0x1000;
constexpr UINT16 kEndLabel = 0xFFFF;
constexpr EFI_QUESTION_ID kContinueQuestion = 0x1000;
constexpr EFI_QUESTION_ID kResetQuestion = 0x1001;
constexpr EFI_QUESTION_ID kLanguageQuestion = 0x1002;
// Link number n gets question 0x2000 + n, so the third link is 0x2002. This lies outside the range
// FrontPageCallback answers.
constexpr EFI_QUESTION_ID kFirstLinkQuestion = 0x2000;

// Status codes of the front page (progress, DXE boot service driver class).
constexpr EFI_STATUS_CODE_VALUE kConnectingDevices = 0x03050007;
constexpr EFI_STATUS_CODE_VALUE kShowingFrontPage = 0x03050006;
// Configuration value: a test key is in use.
constexpr UINTN kTestKeyToken = 22;

constexpr UINTN kFrontPageSignature = SIGNATURE_32('F', 'P', 'C', 'B');
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The byte form of kFrontPageFormSetGuid for use inside the opcodes. The two must stay equal,
// because the form update and SendForm look the form set up by the constant.
#define FRONT_PAGE_FORM_SET_GUID IFR_GUID(0x9E0C30BC, 0x3F06, 0x4BA6, 0x82, 0x88, 0x09, 0x17, 0x9B, 0x85, 0x5D, 0xBE)
// A banner opcode: string, line, column (0 left, 2 right).
#define BANNER(String, Line, Column) \
  IFR_OP(EFI_IFR_GUID_OP, 24, 0), IFR_LABEL_GUID, 0x01, IFR_B16(String), IFR_B16(Line), (UINT8)(Column)

// The fixed part of the form. The two labels stand next to each other, and UpdateFrontPageForm
// fills the gap between them at run time. The two closing IFR_END opcodes end the form and then
// the form set. A BANNER is 24 bytes: 2 of header, 16 of GUID, 1 of type, 2 each for string and
// line, and 1 for the column; a change to its fields must change that length too.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(FRONT_PAGE_FORM_SET_GUID, STR_FRONT_PAGE_TITLE, STR_FRONT_PAGE_HELP, FRONT_PAGE_FORM_SET_GUID),
      IFR_FORM(kFrontPageForm, STR_FRONT_PAGE_TITLE),
        BANNER(STR_FRONT_PAGE_COMPUTER_MODEL, 1, 0),
        BANNER(STR_FRONT_PAGE_CPU_MODEL, 2, 0),
        BANNER(STR_FRONT_PAGE_CPU_SPEED, 2, 2),
        BANNER(STR_FRONT_PAGE_BIOS_VERSION, 3, 0),
        BANNER(STR_FRONT_PAGE_MEMORY_SIZE, 3, 2),
        BANNER(STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, 0),
        BANNER(STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, 2),
        BANNER(STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, 0),
        BANNER(STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, 2),
        IFR_LABEL(kFrontPageLabel),
        IFR_LABEL(kEndLabel),
      IFR_END,
    IFR_END,
};
constexpr IFR_FORMS_PACKAGE<sizeof(kFormOpCodes)> kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

// The application's simple-font package: its header and no glyphs (the
// consoles draw every character the pages use).
constexpr struct {
  // Counts itself as well as the package: 4 + 8 = 12.
  UINT32 Length;
  // The package length 8 in three little-endian bytes, the package type, then two 16-bit glyph
  // counts, both zero.
  UINT8 Bytes[8];
} kSimpleFontPackage = {12, {8, 0, 0, EFI_HII_PACKAGE_SIMPLE_FONTS, 0, 0, 0, 0}};

// Declared ahead of their bodies because the initializer of gFrontPagePrivate needs the addresses
// of these three functions.
EFIAPI EFI_STATUS FrontPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results);
EFIAPI EFI_STATUS FrontPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress);
EFIAPI EFI_STATUS FrontPageCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The state of the one front page. Both handles are set only while LobbetEntry has the page
// installed, and are null before and after. The banner and form updates write through HiiHandle,
// so they may run only in that span.
struct FRONT_PAGE_PRIVATE {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

// One link to another form set. A string id has meaning only within its own package list, so the
// ids here name copies made in the front page's list, not the other form set's strings. A PromptId
// of 0 marks the end of the list, and a DevicePathId of 0 means no path text was found.
struct HII_DRIVER_LINK {
  EFI_STRING_ID PromptId;
  EFI_STRING_ID HelpId;
  EFI_STRING_ID DevicePathId;
  EFI_GUID FormSetGuid;
};

constinit FRONT_PAGE_PRIVATE gFrontPagePrivate = {
    kFrontPageSignature, nullptr, nullptr, {FrontPageExtractConfig, FrontPageRouteConfig, FrontPageCallback}};
constinit VENDOR_PAGE_DEVICE_PATH mFrontPageDevicePath =
    VENDOR_PAGE_DEVICE_PATH_OF({0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}});

// The strings published apart from the form. They provide STR_MISSING_STRING, the fallback for
// SMBIOS texts and link prompts, so this handle must be set before the banner or the form is
// built.
EFI_HII_HANDLE gStringPackHandle = nullptr;
// The ';' list behind the language selector, owned here. The selector's value is a position in
// this list, so the list may not change while the form is shown.
CHAR8 *gLanguageString = nullptr;
EFI_STRING_ID *gLanguageToken = nullptr;
// The position last matched or chosen. It stays 0, the first language, when PlatformLang matches
// no code in the list.
UINT8 mCurrentLanguageIndex = 0;
HII_DRIVER_LINK *gHiiDriverList = nullptr;
EFI_FORM_BROWSER2_PROTOCOL *FormBrowser = nullptr;
BOOLEAN ResetRequired = FALSE;
CONSOLE_MODE_SET mConsoleModes = {};

// Copies the code up to the next ';' (or the end) into Lang and moves the
// list pointer past it.
VOID GetNextLanguageCode(CHAR8 **LangCode, CHAR8 *Lang) {
  // With "en;fr", the first call yields "en" and leaves the pointer at "fr"; the second yields
  // "fr" and leaves it at the closing NUL, where further calls yield an empty code. Nothing bounds
  // the copy, so Lang must have room for the longest code and its NUL.
  ASSERT(LangCode != nullptr && *LangCode != nullptr);
  ASSERT(Lang != nullptr);
  CHAR8 *Code = *LangCode;
  UINTN Index = 0;
  while (Code[Index] != 0 && Code[Index] != ';') {
    Lang[Index] = Code[Index];
    Index++;
  }
  Lang[Index] = 0;
  *LangCode = Code[Index] == ';' ? Code + Index + 1 : Code + Index;
}

// The number of codes of a ';' list.
UINTN CountLanguageCodes(const CHAR8 *List) {
  if (List[0] == 0) {
    return 0;
  }
  // One more than the number of separators: "en;fr;en-US;fr-FR" has three and gives 4. Empty
  // entries count too, in step with GetNextLanguageCode, so positions agree between the two.
  UINTN Count = 1;
  for (; *List != 0; List++) {
    Count += *List == ';' ? 1 : 0;
  }
  return Count;
}

// String Number of an SMBIOS record's string area as UCS-2; "Missing
// String" when it is absent or empty, "" for number 0.
CHAR16 *GetSmbiosString(const CHAR8 *Strings, const CHAR8 *AreaEnd, UINTN Number) {
  if (Number == 0) {
    // SMBIOS uses number 0 for a field without a string. The empty text is still allocated,
    // because the caller releases whatever it gets.
    return (CHAR16 *)AllocateClearedPool(sizeof(CHAR16));
  }
  const CHAR8 *At = Strings;
  // SMBIOS numbers strings from 1 and stores them one after another, so the walk steps over each
  // text and its NUL until the count matches. An empty string marks the end of the area.
  for (UINTN Index = 1; At < AreaEnd && *At != 0; Index++) {
    const UINTN Length = AsciiStrnLenS(At, (UINTN)(AreaEnd - At));
    if (Index == Number) {
      CHAR16 *Text = (CHAR16 *)AllocateClearedPool((Length + 1) * sizeof(CHAR16));
      if (Text != nullptr) {
        for (UINTN Char = 0; Char < Length; Char++) {
          // The detour through UINT8 keeps bytes from 0x80 up from being sign-extended: 0xE9
          // becomes 0x00E9, not 0xFFE9.
          Text[Char] = (CHAR16)(UINT8)At[Char];
        }
      }
      return Text;
    }
    At += Length + 1;
  }
  return FetchHiiString(gStringPackHandle, STR_MISSING_STRING, nullptr);
}

// The platform's hook for a banner text: line 5, left column, warns of a
// test key.
VOID AdjustBannerString(UINTN Line, BOOLEAN LeftColumn, CHAR16 **String) {
  // The old text is released only once the warning has been fetched, so a failed fetch leaves the
  // banner as it was. Release() hands the warning to the caller, who then owns it as it owned the
  // old text.
  if (Line == 5 && LeftColumn && PcdGetBoolByToken(kTestKeyToken)) {
    PoolPointer<CHAR16> Warning(FetchHiiString(gFrontPagePrivate.HiiHandle, STR_TEST_KEY_USED, nullptr));
    if (Warning) {
      if (*String != nullptr) {
        ReleasePool(*String);
      }
      *String = Warning.Release();
    }
  }
}

// Passes a text through the hook and stores it as banner string Id.
VOID SetBannerString(EFI_STRING_ID Id, UINTN Line, BOOLEAN LeftColumn, CHAR16 *Text) {
  // Takes over Text, which must therefore come from the pool. The hook runs before the null check,
  // so a warning can still appear where the original text could not be fetched.
  AdjustBannerString(Line, LeftColumn, &Text);
  if (Text != nullptr) {
    StoreHiiString(gFrontPagePrivate.HiiHandle, Id, Text);
    ReleasePool(Text);
  }
}

// Where a record's strings end: the double NUL after its formatted part,
// inside the table's bytes as far as the record can tell (the walk stops
// at 64 KiB, beyond any structure's strings).
const CHAR8 *StringAreaEnd(const EFI_SMBIOS_TABLE_HEADER *Record) {
  // For the area "A\0B\0\0" the loop stops at index 3 and returns the address of index 4, the
  // second NUL. GetSmbiosString then sees both strings and stops there. When no double NUL is
  // found, the area's start is returned, which makes the area empty and its strings missing.
  const CHAR8 *At = (const CHAR8 *)Record + Record->Length;
  for (UINTN Index = 0; Index < 0x10000; Index++) {
    if (At[Index] == 0 && At[Index + 1] == 0) {
      return At + Index + 1;
    }
  }
  return At;
}

// Reads at a byte offset from the start of the record, as the SMBIOS tables give them. The offset
// is not checked against Record->Length, so the caller must do that first; the same holds for the
// two readers below.
UINT16 U16At(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset) {
  return LoadU16((const UINT8 *)Record + Offset);
}
UINT32 U32At(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset) {
  return LoadU32((const UINT8 *)Record + Offset);
}
UINT64 U64At(const EFI_SMBIOS_TABLE_HEADER *Record, UINTN Offset) {
  return LoadU64((const UINT8 *)Record + Offset);
}

VOID UpdateFrontPageBanner() {
  const struct {
    EFI_STRING_ID Id;
    UINTN Line;
    BOOLEAN Left;
  } Custom[] = {{STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, TRUE},
                {STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, FALSE},
                {STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, TRUE},
                {STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, FALSE}};
  // The custom lines are read and written back unchanged, just to pass them through the hook. This
  // comes before the SMBIOS lookup so that the test key warning appears with or without SMBIOS.
  for (const auto &Each : Custom) {
    SetBannerString(Each.Id, Each.Line, Each.Left, FetchHiiString(gFrontPagePrivate.HiiHandle, Each.Id, nullptr));
  }
  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiSmbiosProtocolGuid), nullptr, (VOID **)&Smbios))) {
    const struct {
      EFI_STRING_ID Id;
      UINTN Line;
      BOOLEAN Left;
    } Fixed[] = {{STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE},
                 {STR_FRONT_PAGE_CPU_MODEL, 2, TRUE},
                 {STR_FRONT_PAGE_CPU_SPEED, 2, FALSE},
                 {STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE},
                 {STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE}};
    // Without SMBIOS the lines keep the texts built into the string package, but still go through
    // the hook.
    for (const auto &Each : Fixed) {
      SetBannerString(Each.Id, Each.Line, Each.Left, FetchHiiString(gFrontPagePrivate.HiiHandle, Each.Id, nullptr));
    }
    return;
  }
  BOOLEAN ProcessorShown = FALSE;
  UINT32 InstalledMemory = 0;
  EFI_SMBIOS_HANDLE Handle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  // Walks the records of every type: Handle goes in as the last record seen and comes out as the
  // next one. The tests on Length in the branches make sure a field exists before it is read,
  // since older tables have shorter records.
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &Handle, nullptr, &Record, nullptr))) {
    const CHAR8 *Strings = (const CHAR8 *)Record + Record->Length;
    const CHAR8 *End = StringAreaEnd(Record);
    const UINT8 *Bytes = (const UINT8 *)Record;
    if (Record->Type == 1 && Record->Length > 5) {
      SetBannerString(STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE, GetSmbiosString(Strings, End, Bytes[5]));
    } else if (Record->Type == 0 && Record->Length > 5) {
      SetBannerString(STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE, GetSmbiosString(Strings, End, Bytes[5]));
    } else if (Record->Type == 4 && Record->Length > 0x18 && !ProcessorShown && (Bytes[0x18] & 0x40) != 0) {
      // Only the first processor with the "socket populated" bit (0x40 of the status byte) is
      // shown; empty sockets and further processors are passed over.
      ProcessorShown = TRUE;
      SetBannerString(STR_FRONT_PAGE_CPU_MODEL, 2, TRUE, GetSmbiosString(Strings, End, Bytes[0x10]));
      // The current speed in MHz. It is split into whole GHz and hundredths, which are cut off,
      // not rounded: 2400 gives 2 and 40, and 2667 gives 2 and 66.
      const UINT16 Speed = U16At(Record, 0x16);
      CHAR16 Text[16];
      NumberToStrS(Text, sizeof(Text), 0x01, Speed / 1000, 3);
      StrAppendS(Text, ARRAY_SIZE(Text), u".");
      const UINTN Used = StrLen(Text);
      // This call takes the remaining room in bytes, whereas StrAppendS takes the size of the
      // whole buffer in characters. With "2." already written, 32 - 4 = 28 bytes are left.
      NumberToStrS(Text + Used, sizeof(Text) - Used * sizeof(CHAR16), 0x20, (Speed % 1000) / 10, 2);
      StrAppendS(Text, ARRAY_SIZE(Text), u" GHz");
      // Copied to the pool because SetBannerString releases what it is given, which a buffer on
      // the stack would not survive.
      SetBannerString(STR_FRONT_PAGE_CPU_SPEED, 2, FALSE, (CHAR16 *)AllocatePoolCopy(StrSize(Text), Text));
    } else if (Record->Type == 19 && Record->Length >= 0x0F) {
      const UINT32 Start = U32At(Record, 4);
      // All ones in the 32-bit start address means that the range is held in the 64-bit fields,
      // which count bytes instead of KiB. Hence the shift by 20 here and by 10 below to reach MiB.
      if (Start == 0xFFFFFFFF) {
        if (Record->Length >= 0x1F) {
          InstalledMemory += (UINT32)((U64At(Record, 0x17) + 1 - U64At(Record, 0x0F)) >> 20);
        }
      } else {
        // The end address is inclusive, so one is added, in 64 bits to keep 0xFFFFFFFF from
        // wrapping to 0. A range from 0 to 0x3FFFFF KiB gives 0x400000 >> 10 = 4096 MiB. The
        // ranges of several records add up.
        InstalledMemory += (UINT32)(((UINT64)U32At(Record, 8) + 1 - Start) >> 10);
      }
    }
  }
  // Exactly the longest text: ten digits of a 32-bit number, seven characters of " MB RAM" and the
  // NUL.
  CHAR16 Memory[18];
  NumberToStrS(Memory, sizeof(Memory), 0x01, InstalledMemory, 10);
  StrAppendS(Memory, ARRAY_SIZE(Memory), u" MB RAM");
  SetBannerString(STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE, (CHAR16 *)AllocatePoolCopy(StrSize(Memory), Memory));
}

// The name of a language in its own words: string 1 of the front page
// package in that language, else the code itself.
CHAR16 *LanguageName(const CHAR8 *Code) {
  // Asked with no room at first, GetString answers EFI_BUFFER_TOO_SMALL and the size in bytes. Any
  // other answer means there is no name to read in that language, and the code is used instead.
  UINTN Size = 0;
  EFI_STATUS Status = HiiStringService->GetString(HiiStringService, Code, gFrontPagePrivate.HiiHandle, STR_LANGUAGE,
                                                  nullptr, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    CHAR16 *Name = (CHAR16 *)AllocateClearedPool(Size);
    if (Name != nullptr && !EFI_ERROR(HiiStringService->GetString(HiiStringService, Code, gFrontPagePrivate.HiiHandle,
                                                                  STR_LANGUAGE, Name, &Size, nullptr))) {
      return Name;
    }
    if (Name != nullptr) {
      ReleasePool(Name);
    }
  }
  // Also reached when the second GetString fails. The caller owns the result, which is null only
  // if this allocation fails.
  const UINTN Length = AsciiStrLength(Code);
  CHAR16 *Name = (CHAR16 *)AllocateClearedPool((Length + 1) * sizeof(CHAR16));
  if (Name != nullptr) {
    AsciiStrToStrS(Code, Name, Length + 1);
  }
  return Name;
}

// The language selector, the links to the front-page class form sets,
// Continue and Reset, between the labels of the front page form.
VOID UpdateFrontPageForm() {
  // Start collects the new opcodes behind its label and End holds just the closing label; the two
  // labels match those in kFormOpCodes. Options gathers the language choices until the selector
  // takes them in.
  VOID *Start = NewLabelledOpCodeBuffer(kFrontPageLabel);
  VOID *End = NewLabelledOpCodeBuffer(kEndLabel);
  VOID *Options = CreateOpCodeBuffer();
  ASSERT(Start != nullptr && End != nullptr && Options != nullptr);
  // The assertion may be compiled out, so the case is handled here too. The buffers that were
  // created are released and the form keeps its fixed content.
  if (Start == nullptr || End == nullptr || Options == nullptr) {
    VOID *Buffers[] = {Start, End, Options};
    for (VOID *Each : Buffers) {
      if (Each != nullptr) {
        DestroyOpCodeBuffer(Each);
      }
    }
    return;
  }
  PoolPointer<CHAR8> PlatformLang;
  ReadGlobalVariableAlloc(u"PlatformLang", (VOID **)PlatformLang.Out(), nullptr);
  if (gLanguageString != nullptr) {
    ReleasePool(gLanguageString);
    gLanguageString = nullptr;
  }
  ReadGlobalVariableAlloc(u"PlatformLangCodes", (VOID **)&gLanguageString, nullptr);
  if (gLanguageString == nullptr) {
    // The list used when the firmware offers none. It is copied to the pool because
    // gLanguageString is released like a variable's value.
    static constexpr CHAR8 kDefaultCodes[] = "en;fr;en-US;fr-FR";
    gLanguageString = (CHAR8 *)AllocatePoolCopy(sizeof(kDefaultCodes), kDefaultCodes);
    ASSERT(gLanguageString != nullptr);
    if (gLanguageString == nullptr) {
      return;
    }
  }
  const UINTN Count = CountLanguageCodes(gLanguageString);
  // As large as the whole list, so any single code from it fits.
  PoolPointer<CHAR8> Code((CHAR8 *)AllocateClearedPool(AsciiStrSize(gLanguageString)));
  if (gLanguageToken == nullptr && Code) {
    gLanguageToken = (EFI_STRING_ID *)AllocateClearedPool((Count + 1) * sizeof(EFI_STRING_ID));
    CHAR8 *Cursor = gLanguageString;
    for (UINTN Index = 0; gLanguageToken != nullptr && Index < Count; Index++) {
      GetNextLanguageCode(&Cursor, Code.Get());
      PoolPointer<CHAR16> Name(LanguageName(Code.Get()));
      // Id 0 asks for a new string, whose id becomes the selector's text for this language. The
      // names are kept in list order, so token and code share an index.
      gLanguageToken[Index] = Name ? StoreHiiString(gFrontPagePrivate.HiiHandle, 0, Name.Get()) : 0;
    }
  }
  CHAR8 *Cursor = gLanguageString;
  // The option values are 8 bits wide, so the selector ends after 256 languages; a larger index
  // would repeat an earlier value.
  for (UINTN Index = 0; gLanguageToken != nullptr && Code && Index < Count && Index <= 0xFF; Index++) {
    GetNextLanguageCode(&Cursor, Code.Get());
    UINT8 Flags = 0;
    // The codes must match exactly. With "en;fr;en-US;fr-FR" and PlatformLang "en-US", index 2
    // becomes the default and the value the callback later reports.
    if (PlatformLang && AsciiStrCompare(Code.Get(), PlatformLang.Get()) == 0) {
      Flags = EFI_IFR_OPTION_DEFAULT;
      mCurrentLanguageIndex = (UINT8)Index;
    }
    EmitOneOfOptionOpCode(Options, gLanguageToken[Index], Flags, EFI_IFR_TYPE_NUM_SIZE_8, Index);
  }
  EmitOneOfOpCode(Start, kLanguageQuestion, 0, 0, STR_LANGUAGE_SELECT, STR_LANGUAGE_SELECT_HELP,
                  EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options);
  EmitSubtitleOpCode(Start, STR_NULL_STRING, 0, 0, 0);

  // The front-page class form sets of every package list.
  if (gHiiDriverList != nullptr) {
    ReleasePool(gHiiDriverList);
    gHiiDriverList = nullptr;
  }
  UINTN Links = 0;
  UINTN Capacity = 0;
  PoolPointer<EFI_HII_HANDLE> Handles(ListAllHiiHandles());
  for (UINTN Index = 0; Handles && Handles.Get()[Index] != nullptr; Index++) {
    EFI_HII_HANDLE Handle = Handles.Get()[Index];
    EFI_GUID FormSetGuid;
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    if (!FindFormSetOfClass(Handle, &kFrontPageClassGuid, &FormSetGuid, &Title, &Help)) {
      continue;
    }
    // Keeps one slot free behind the new link for the end mark. The first link grows the list from
    // 0 to 8 slots, and with seven links stored 7 + 1 >= 8 grows it to 16. If growing fails, the
    // links found so far are still shown.
    if (Links + 1 >= Capacity) {
      HII_DRIVER_LINK *Grown = (HII_DRIVER_LINK *)ResizePool(Capacity * sizeof(HII_DRIVER_LINK),
                                                             (Capacity + 8) * sizeof(HII_DRIVER_LINK), gHiiDriverList);
      if (Grown == nullptr) {
        break;
      }
      gHiiDriverList = Grown;
      Capacity += 8;
    }
    HII_DRIVER_LINK &Link = gHiiDriverList[Links];
    // The texts are copied into the front page's package list, with STR_MISSING_STRING standing in
    // for one that cannot be copied.
    Link.PromptId = CopyHiiStringOrFallback(Handle, Title, gFrontPagePrivate.HiiHandle, gStringPackHandle,
                                            STR_MISSING_STRING);
    Link.HelpId = CopyHiiStringOrFallback(Handle, Help, gFrontPagePrivate.HiiHandle, gStringPackHandle,
                                          STR_MISSING_STRING);
    PoolPointer<CHAR16> PathText(GetDriverPathText(Handle));
    Link.DevicePathId = PathText ? StoreHiiString(gFrontPagePrivate.HiiHandle, 0, PathText.Get()) : 0;
    Link.FormSetGuid = FormSetGuid;
    // Links is not raised, so the next form set overwrites this slot and no gap arises.
    if (Link.PromptId == 0) {
      continue;  // the list ends at a link without a prompt
    }
    Links++;
    // The end mark moves along with each link, so the list is well terminated after every round.
    gHiiDriverList[Links].PromptId = 0;
  }
  // The opcodes are emitted only once the list is complete, since growing it can move the entries
  // that the GUID pointers refer to.
  for (UINTN Index = 0; Index < Links; Index++) {
    const HII_DRIVER_LINK &Link = gHiiDriverList[Index];
    EmitCrossFormSetGotoOpCode(Start, 0, Link.PromptId, Link.HelpId, 0, (EFI_QUESTION_ID)(kFirstLinkQuestion + Index),
                               0, &Link.FormSetGuid, Link.DevicePathId);
    EmitSubtitleOpCode(Start, STR_NULL_STRING, 0, 0, 0);
  }
  EmitActionOpCode(Start, kContinueQuestion, STR_CONTINUE_PROMPT, STR_CONTINUE_PROMPT, EFI_IFR_FLAG_CALLBACK, 0);
  EmitActionOpCode(Start, kResetQuestion, STR_RESET_STRING, STR_RESET_STRING, EFI_IFR_FLAG_CALLBACK, 0);
  // Replaces what lies between the two labels in the published form. The opcode buffers are needed
  // until this call is done and are released after it.
  UpdateFormBetweenLabels(gFrontPagePrivate.HiiHandle, &kFrontPageFormSetGuid, kFrontPageForm, Start, End);
  DestroyOpCodeBuffer(Options);
  DestroyOpCodeBuffer(Start);
  DestroyOpCodeBuffer(End);
}

// The form set declares no storage, so there is no configuration to report. Pointing Progress at
// the start of the request says that none of it was handled.
EFIAPI EFI_STATUS FrontPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  return EFI_NOT_FOUND;
}

// Nothing can be stored through this route either; the page's choices take effect in
// FrontPageCallback.
EFIAPI EFI_STATUS FrontPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_NOT_FOUND;
}

EFIAPI EFI_STATUS FrontPageCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // The three own questions have consecutive ids, 0x1000 to 0x1002, so one range check covers
  // them. A new question needs an id inside the range, and the range widened with it.
  if (QuestionId < kContinueQuestion || QuestionId > kLanguageQuestion) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    if (QuestionId != kLanguageQuestion || Value == nullptr) {
      return EFI_UNSUPPORTED;
    }
    // The selector has no storage behind it, so the browser asks here for the value to show.
    Value->u8 = mCurrentLanguageIndex;
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (QuestionId) {
    case kContinueQuestion:
      *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return EFI_SUCCESS;
    case kResetQuestion:
      // A reset that works does not return, so the line after it is reached only if the reset
      // failed.
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return EFI_UNSUPPORTED;
    default:
      break;
  }
  if (gLanguageString == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  PoolPointer<CHAR8> Code((CHAR8 *)AllocateClearedPool(AsciiStrSize(gLanguageString)));
  if (!Code) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Count = CountLanguageCodes(gLanguageString);
  // An index the selector never offered changes nothing.
  if (Value->u8 >= Count) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 *Cursor = gLanguageString;
  // Runs once more than the index, since each call reads one code: choice 2 of "en;fr;en-US;fr-FR"
  // reads "en", "fr" and "en-US", and the last stays in Code.
  for (UINTN Index = 0; Index <= Value->u8; Index++) {
    GetNextLanguageCode(&Cursor, Code.Get());
  }
  mCurrentLanguageIndex = Value->u8;
  // The value is stored with its closing NUL and survives a restart, where UpdateFrontPageForm
  // compares it with the list again.
  const EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"),
                                             const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt,
                                             AsciiStrSize(Code.Get()), Code.Get());
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Shows the reset prompt until Enter is pressed, then resets the machine.
VOID ResetOnEnter() {
  CHAR16 First[200];
  CHAR16 Second[200];
  StrCopyS(First, ARRAY_SIZE(First), u"Configuration changed. Reset to apply it Now.");
  StrCopyS(Second, ARRAY_SIZE(Second), u"Press ENTER to reset");
  EFI_INPUT_KEY Key = {};
  // Any key other than Enter just draws the box again, so the prompt cannot be dismissed without
  // the reset.
  do {
    ShowPopUpBox(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, First, Second, nullptr);
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
  gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
}

}  // namespace

EFIAPI EFI_STATUS LobbetEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  SaveConsoleModes(&mConsoleModes);
  // A timeout of 0 turns the boot watchdog off; otherwise it could reset the machine while the
  // user is still reading the page.
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gST->ConOut->ClearScreen(gST->ConOut);
  EFI_HII_HANDLE FontHandle = PublishHiiPackages(&kFontPackageListGuid, ImageHandle, &kSimpleFontPackage, nullptr);
  ASSERT(FontHandle != nullptr);
  gStringPackHandle = PublishHiiPackages(&kStringPackageListGuid, ImageHandle, FrontPageStrings, nullptr);
  ASSERT(gStringPackHandle != nullptr);
  // TRUE here and FALSE near the end form a pair around the pages, both working on the modes saved
  // at the start.
  SetConsoleMode(&mConsoleModes, TRUE);
  if (ReportProgressEnabled()) {
    ReportStatusCodeSimple(EFI_PROGRESS_CODE, kConnectingDevices);
  }
  // Devices are connected first so that the boot options are matched against everything present.
  // The form browser is looked up only after this.
  ConnectAllHandles();
  SyncBootOptionsWithDevices();
  if (!EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiFormBrowser2ProtocolGuid), nullptr,
                                     (VOID **)&FormBrowser))) {
    // DriverHandle is null at this point, so the call creates a new handle. It must exist before
    // the form package is published on it, because the browser reaches the callback through the
    // protocols on that handle.
    EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
        &gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mFrontPageDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &gFrontPagePrivate.ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    gFrontPagePrivate.HiiHandle = PublishHiiPackages(&kFrontPageFormSetGuid, gFrontPagePrivate.DriverHandle,
                                                     &kFormsPackage, FrontPageStrings, nullptr);
    ASSERT(gFrontPagePrivate.HiiHandle != nullptr);
    if (gFrontPagePrivate.HiiHandle != nullptr) {
      UpdateFrontPageBanner();
      UpdateFrontPageForm();
      if (ReportProgressEnabled()) {
        ReportStatusCodeSimple(EFI_PROGRESS_CODE, kShowingFrontPage);
      }
      EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
      // Returns only when the user has left the page. Until then FrontPageCallback runs inside
      // this call.
      FormBrowser->SendForm(FormBrowser, &gFrontPagePrivate.HiiHandle, 1,
                            const_cast<EFI_GUID *>(&kFrontPageFormSetGuid), 0, nullptr, &Request);
      if (Request == EFI_BROWSER_ACTION_REQUEST_RESET) {
        ResetRequired = TRUE;
      }
      // Taken down in reverse order: the forms go first, then the protocols they depend on.
      RemoveHiiPackageList(gFrontPagePrivate.HiiHandle);
      gFrontPagePrivate.HiiHandle = nullptr;
    }
    Status = gBS->UninstallMultipleProtocolInterfaces(gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid,
                                                      &mFrontPageDevicePath, &gEfiHiiConfigAccessProtocolGuid,
                                                      &gFrontPagePrivate.ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    gFrontPagePrivate.DriverHandle = nullptr;
  }
  // Asked after the page is gone but before the console modes are restored.
  if (ResetRequired) {
    ResetOnEnter();
  }
  SetConsoleMode(&mConsoleModes, FALSE);
  if (gStringPackHandle != nullptr) {
    RemoveHiiPackageList(gStringPackHandle);
    gStringPackHandle = nullptr;
  }
  if (FontHandle != nullptr) {
    RemoveHiiPackageList(FontHandle);
  }
  if (gHiiDriverList != nullptr) {
    ReleasePool(gHiiDriverList);
    gHiiDriverList = nullptr;
  }
  // Success is returned even when no form browser was found and no page was shown.
  return EFI_SUCCESS;
}
