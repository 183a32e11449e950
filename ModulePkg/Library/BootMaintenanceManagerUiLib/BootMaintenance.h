// The boot maintenance pages: the "BmmData" store the browser edits, the
// menus the pages list (boot and driver options, console devices,
// terminals) and the page builders.
#pragma once

#include <Uefi.h>
#include <Library/BaseLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>

#define BOOT_MAINTENANCE_FORMSET_GUID \
  { 0x642237C7, 0x35D4, 0x472D, { 0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22 } }

extern const EFI_GUID gBootMaintenanceFormSetGuid;

constexpr UINTN kMaxMenuEntries = 100;
constexpr UINT16 kVarStoreId = 0x1000;
constexpr UINT32 kNoBootNext = 0x10000;

#pragma pack(push, 1)
// The store "BmmData": what the pages' questions edit.
struct BMM_NV_DATA {
  UINT16 BootTimeOut;                             // 0
  UINT8 Reserved0[2];
  UINT32 BootNextIndex;                           // 4: index in the boot menu, kNoBootNext for none
  UINT8 Reserved1[518];
  UINT8 ConInCheck[kMaxMenuEntries];              // 526
  UINT8 ConOutCheck[kMaxMenuEntries];             // 626
  UINT8 ErrOutCheck[kMaxMenuEntries];             // 726
  UINT8 Reserved2[2];
  UINT32 BootOptionOrder[kMaxMenuEntries];        // 828: option number + 1, 0 ends the list
  UINT32 DriverOptionOrder[kMaxMenuEntries];      // 1228
  UINT8 BootOptionDel[kMaxMenuEntries];           // 1628
  UINT8 DriverOptionDel[kMaxMenuEntries];         // 1728
  UINT8 BootOptionDelConfirmed[kMaxMenuEntries];  // 1828
  UINT8 DriverOptionDelConfirmed[kMaxMenuEntries];  // 1928
  UINT8 COMBaudRate[kMaxMenuEntries];             // 2028
  UINT8 COMDataRate[kMaxMenuEntries];             // 2128
  UINT8 COMStopBits[kMaxMenuEntries];             // 2228
  UINT8 COMParity[kMaxMenuEntries];               // 2328
  UINT8 COMTerminalType[kMaxMenuEntries];         // 2428
  UINT8 COMFlowControl[kMaxMenuEntries];          // 2528
  UINT8 Reserved3[32];
  UINT16 ConsoleOutMode;                          // 2660
  CHAR16 BootDescriptionData[100];                // 2662
  CHAR16 BootOptionalData[127];                   // 2862
  CHAR16 DriverDescriptionData[100];              // 3116
  CHAR16 DriverOptionalData[127];                 // 3316
  BOOLEAN BootOptionChanged;                      // 3570
  BOOLEAN DriverOptionChanged;                    // 3571
  UINT8 Reserved4;
  BOOLEAN ForceReconnect;                         // 3573
  UINT8 Reserved5[2];
};
#pragma pack(pop)

static_assert(sizeof(BMM_NV_DATA) == 3576, "the store's size");
static_assert(OFFSET_OF(BMM_NV_DATA, BootNextIndex) == 4, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, ConInCheck) == 526, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, BootOptionOrder) == 828, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, DriverOptionOrder) == 1228, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, BootOptionDel) == 1628, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, COMBaudRate) == 2028, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, COMFlowControl) == 2528, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, ConsoleOutMode) == 2660, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, BootDescriptionData) == 2662, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, BootOptionalData) == 2862, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, DriverDescriptionData) == 3116, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, DriverOptionalData) == 3316, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, BootOptionChanged) == 3570, "store layout");
static_assert(OFFSET_OF(BMM_NV_DATA, ForceReconnect) == 3573, "store layout");

// The kinds of menu entries and their contexts.
enum : UINTN {
  kLoadOptionContext = 0,
  kConsoleContext = 1,
  kFileContext = 2,
  kHandleContext = 3,
  kTerminalContext = 5,
};

struct LOAD_OPTION_CONTEXT {
  BOOLEAN IsBootNext;
  BOOLEAN Deleted;
  BOOLEAN IsLegacy;
  UINT32 Attributes;
  UINT16 FilePathListLength;
  CHAR16 *Description;
  EFI_DEVICE_PATH_PROTOCOL *FilePathList;
  UINT8 *OptionalData;
  UINT32 OptionalDataSize;
};

struct CONSOLE_CONTEXT {
  BOOLEAN IsActive;
  BOOLEAN IsTerminal;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

struct TERMINAL_CONTEXT {
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudRateIndex;
  UINT8 DataBitsIndex;
  UINT8 ParityIndex;
  UINT8 StopBitsIndex;
  UINT8 FlowControl;
  BOOLEAN IsConIn;
  BOOLEAN IsConOut;
  BOOLEAN IsStdErr;
  UINT8 TerminalType;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath;
};

struct BMM_MENU_ENTRY {
  UINTN Signature;
  LIST_LINK Link;
  UINTN OptionNumber;
  CHAR16 *DisplayString;
  CHAR16 *HelpString;
  EFI_STRING_ID DisplayStringToken;
  EFI_STRING_ID HelpStringToken;
  UINTN ContextKind;
  VOID *Context;
};

struct BMM_MENU {
  UINTN Signature;
  LIST_LINK Head;
  UINTN MenuNumber;
};

// The private record of the pages.
struct BMM_PAGE_PRIVATE {
  UINTN Signature;
  EFI_HII_HANDLE BmmHiiHandle;
  EFI_HANDLE BmmDriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_FORM_BROWSER2_PROTOCOL *FormBrowser;
  // The file of an option being added (owned by the pages).
  EFI_DEVICE_PATH_PROTOCOL *ChosenFile;
  UINTN CurrentTerminal;
  UINT16 CurrentPageId;
  UINT16 PreviousPageId;
  BOOLEAN ShowCommitAction;
  BOOLEAN MainPageBuilt;
  // Aligned for the 32-bit order arrays the pages reach through pointers.
  alignas(8) BMM_NV_DATA BmmFakeNvData;
  alignas(8) BMM_NV_DATA BmmSavedNvData;
};

extern BMM_PAGE_PRIVATE *mBmmCallbackInfo;
extern BMM_MENU BootOptionMenu;
extern BMM_MENU DriverOptionMenu;
extern BMM_MENU ConsoleInpMenu;
extern BMM_MENU ConsoleOutMenu;
extern BMM_MENU ConsoleErrMenu;
extern BMM_MENU TerminalMenu;

// Menus.
BMM_MENU_ENTRY *NewBmmMenuEntry(UINTN Kind);
VOID FreeBmmMenuEntry(BMM_MENU_ENTRY *Entry);
VOID FreeBmmMenu(BMM_MENU *Menu);
BMM_MENU_ENTRY *GetBmmMenuEntry(BMM_MENU *Menu, UINTN Index);
EFI_STATUS BuildBootOptionMenu();
EFI_STATUS BuildDriverOptionMenu();
VOID ReadBootOrderIntoStore();
VOID ReadDriverOrderIntoStore();
CHAR16 *DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path);
// The file name of a path: the text after its last backslash (without one,
// the text from its second character on).
CHAR16 *ExtractFileName(const EFI_DEVICE_PATH_PROTOCOL *Path);

// Pages.
VOID ClearBmmPage(UINT16 PageId);
VOID BeginBmmPage();
VOID EndBmmPage();
VOID BuildBmmMainPage();
VOID BuildDeletePage(BOOLEAN Boot);
VOID BuildOrderPage(BOOLEAN Boot);
EFIAPI BOOLEAN AddBootFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
EFIAPI BOOLEAN AddDriverFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
EFIAPI BOOLEAN BootFromFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath);
// Adds the boot (or driver) option the description page describes, with
// the file chosen; the status of the variable writes.
EFI_STATUS AddOptionFromStore(BOOLEAN Boot);

// The opcode buffers the page builders share.
extern VOID *mStartOpCodeHandle;
extern VOID *mEndOpCodeHandle;
