// The boot manager page: the boot options of "BootOrder", rebuilt each time
// the page opens, legacy options grouped by their device type (in
// "BootOrder" itself too); the option chosen is booted in the boot console
// mode.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/SimpleTextOut.h>

#include "BootManagerUiLibStrings.h"

namespace {

constexpr EFI_GUID kBootManagerFormSetGuid = {0x847BC3FE, 0xB974, 0x446D, {0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B}};
constexpr UINTN kSignature = SIGNATURE_32('B', 'M', 'C', 'B');
constexpr EFI_FORM_ID kBootManagerForm = 0x1000;
// The suppressed action with this id is not shown, but its callback flag makes the browser report
// the form's opening, which is the cue to build the list. Options take ids counting up from 1, so
// they stay clear of it below 0x1212 options.
constexpr EFI_QUESTION_ID kFormOpenQuestion = 0x1212;
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// Legacy groups: BBS device types 0 to 6 and "unknown" for every other.
constexpr UINTN kLegacyGroups = 8;

#define BOOT_MANAGER_FORM_SET_GUID IFR_GUID(0x847BC3FE, 0xB974, 0x446D, 0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B)
#define FRONT_PAGE_CLASS IFR_GUID(0xE58809F8, 0xFBC1, 0x48E2, 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E)

// The two labels bracket the place where UpdateFormBetweenLabels puts the boot options. Their
// numbers must match those given to NewLabelledOpCodeBuffer in BuildBootManagerPage.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(BOOT_MANAGER_FORM_SET_GUID, STR_BOOT_MANAGER, STR_BOOT_MANAGER_HELP, FRONT_PAGE_CLASS),
      IFR_FORM(kBootManagerForm, STR_BOOT_MANAGER),
        IFR_SUBTITLE(STR_EMPTY),
        IFR_SUBTITLE(STR_BOOT_MANAGER_MENU),
        IFR_SUBTITLE(STR_EMPTY),
        IFR_SUPPRESS_IF_TRUE,
          IFR_ACTION(kFormOpenQuestion, STR_EMPTY, STR_EMPTY, EFI_IFR_FLAG_CALLBACK),
        IFR_END,
        IFR_LABEL(0x0000),
        IFR_LABEL(0x0001),
        IFR_SUBTITLE(STR_EMPTY),
        IFR_SUBTITLE(STR_HELP_FOOTER),
      IFR_END,
    IFR_END,
};
constexpr IFR_FORMS_PACKAGE<sizeof(kFormOpCodes)> kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

// Indexed by the result of LegacyGroupOf, so the order here has to follow the device types and the
// last title has to stay the catch-all.
constexpr const CHAR16 *kLegacyGroupTitles[kLegacyGroups] = {
    u"Legacy BEV",        u"Legacy Floppy", u"Legacy Hard Drive",       u"Legacy CD ROM",
    u"Legacy PCMCIA",     u"Legacy USB",    u"Legacy Embedded Network", u"Legacy Unknown Device"};

EFIAPI EFI_STATUS BootManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct BOOT_MANAGER_PRIVATE {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

constinit BOOT_MANAGER_PRIVATE gBootManagerPrivate = {
    kSignature, nullptr, nullptr, {StorelessExtractConfig, StorelessRouteConfig, BootManagerCallback}};
constinit VENDOR_PAGE_DEVICE_PATH mBootManagerDevicePath =
    VENDOR_PAGE_DEVICE_PATH_OF({0x1DDDBE15, 0x481D, 0x4D2B, {0x82, 0x77, 0xB1, 0x91, 0xEA, 0xF6, 0x65, 0x25}});
// The id of the option being emitted, which is its position in the collected list plus 1;
// BootManagerCallback turns it back into an index.
UINT16 mQuestionCounter = 0;
CONSOLE_MODE_SET mConsoleModes = {};

// Looks at the first node of the path, which is where a legacy option carries its BBS node.
BOOLEAN IsLegacyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return Path != nullptr && DevicePathType(Path) == BBS_DEVICE_PATH && DevicePathSubType(Path) == BBS_BBS_DP;
}

// The group of a legacy option: its BBS device type's low four bits, every
// type past the titled ones in the last group.
UINTN LegacyGroupOf(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The device type is the 16-bit value behind the 4-byte node header, so a node under 6 bytes has
  // none and goes to the last group. Type 0x02 gives group 2, 0x80 gives 0, and 0xFF gives 15,
  // which becomes 7.
  const UINTN Type = DevicePathNodeSize(Path) >= 6 ? (LoadU16((const UINT8 *)Path + 4) & 0xF) : kLegacyGroups - 1;
  return Type < kLegacyGroups ? Type : kLegacyGroups - 1;
}

// Moves the legacy options of one device type together in "BootOrder",
// each group where its first member stood.
VOID GroupLegacyBootOrder() {
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(u"BootOrder", (VOID **)&Order, &Size)) || Order == nullptr) {
    return;
  }
  // A first member at Index stores Index + 1, the slot right behind it, so 0 is free to mean that
  // the group has not been met. With hard disk, CD, hard disk in the order, the third entry finds
  // target 1, the CD moves to slot 2, and the disks end up side by side.
  UINTN Next[kLegacyGroups] = {};  // 0: no group yet; else the position after the group, plus 1
  const UINTN Count = Size / sizeof(UINT16);
  for (UINTN Index = 0; Index < Count; Index++) {
    // Room for "Boot", four hex digits and the terminator.
    CHAR16 Name[9];
    StrFormat(Name, sizeof(Name), u"Boot%04x", (UINT32)Order[Index]);
    LOAD_OPTION_RECORD Record = {};
    if (EFI_ERROR(ReadLoadOptionVariable(Name, &gEfiGlobalVariableGuid, &Record))) {
      // An option that cannot be read is not moved itself, though later moves may shift it.
      continue;
    }
    if (IsLegacyPath(Record.FilePath)) {
      DEBUG((DEBUG_INFO, "[Pathmoor] ==== Find Legacy Boot Option  0x%x! ==== \n", (UINT32)Index));
      const UINTN Group = LegacyGroupOf(Record.FilePath);
      if (Next[Group] == 0) {
        Next[Group] = Index + 1;
      } else {
        const UINTN Target = Next[Group];
        const UINT16 Number = Order[Index];
        // Opens a gap at Target by shifting the entries between the group and this option up one
        // slot. The ranges overlap when more than one entry shifts, so the copy has to act as a
        // move. An option already next to its group moves nothing.
        CopyBytes(Order + Target + 1, Order + Target, (Index - Target) * sizeof(UINT16));
        Order[Target] = Number;
        // Groups ending at or behind the insertion point now end one slot later, including the
        // group that grew; groups ending before it keep their value.
        for (UINTN &Each : Next) {
          if (Each != 0 && Each >= Target) {
            Each++;
          }
        }
      }
    }
    ReleaseLoadOption(&Record);
  }
  // The entries only changed places, so the byte count read is also the one written.
  gRT->SetVariable(const_cast<CHAR16 *>(u"BootOrder"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt, Size,
                   Order);
  ReleasePool(Order);
}

// The list of boot options between the page's labels.
VOID BuildBootManagerPage() {
  // The order matters: the options are synchronised with the devices, then grouped in "BootOrder",
  // then collected. As the grouping is stored in the variable, the callback can collect again
  // without grouping and still find the same positions.
  SyncBootOptionsWithDevices();
  GroupLegacyBootOrder();
  UINTN Count = 0;
  LOAD_OPTION_RECORD *Options = CollectBootOptions(&Count);
  VOID *Start = NewLabelledOpCodeBuffer(0x0000);
  VOID *End = NewLabelledOpCodeBuffer(0x0001);
  mQuestionCounter = 0;
  if (Start != nullptr && End != nullptr) {
    BOOLEAN GroupOpen = FALSE;
    UINT16 GroupType = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      const LOAD_OPTION_RECORD &Option = Options[Index];
      // Counted before the filter, so skipped options use up ids too. If the second of three
      // options is hidden, the page shows ids 1 and 3, and id - 1 remains the index in the full
      // list.
      mQuestionCounter++;
      // Shown only with the active bit set and the hidden bit clear.
      if ((Option.Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) != LOAD_OPTION_ACTIVE) {
        continue;
      }
      if (!IsLegacyPath(Option.FilePath)) {
        // A legacy title opens a scope, which has to end before an option outside the group is
        // emitted.
        if (GroupOpen) {
          EmitEndOpCode(Start);
          GroupOpen = FALSE;
        }
      } else {
        const UINT16 Type = DevicePathNodeSize(Option.FilePath) >= 6 ? LoadU16((const UINT8 *)Option.FilePath + 4) : 0;
        if (!GroupOpen || Type != GroupType) {
          if (GroupOpen) {
            EmitEndOpCode(Start);
          }
          const EFI_STRING_ID Title = StoreHiiString(gBootManagerPrivate.HiiHandle, 0,
                                                     kLegacyGroupTitles[LegacyGroupOf(Option.FilePath)]);
          // The last argument opens the subtitle's scope; the matching end opcode comes at the
          // next type change, the next non-legacy option or the end of the list.
          EmitSubtitleOpCode(Start, Title, 0, 0, 1);
          GroupOpen = TRUE;
          GroupType = Type;
        }
      }
      ASSERT(Option.Description != nullptr);
      const EFI_STRING_ID Prompt = StoreHiiString(gBootManagerPrivate.HiiHandle, 0, Option.Description);
      PoolPointer<CHAR16> PathText(FormatDevicePathText(Option.FilePath, FALSE, TRUE));
      PoolPointer<CHAR16> HelpText(ConcatFormat(nullptr, u"Device Path : %s", PathText ? PathText.Get() : u""));
      const EFI_STRING_ID Help = HelpText ? StoreHiiString(gBootManagerPrivate.HiiHandle, 0, HelpText.Get()) : 0;
      EmitActionOpCode(Start, mQuestionCounter, Prompt, Help, EFI_IFR_FLAG_CALLBACK, 0);
    }
    if (GroupOpen) {
      EmitEndOpCode(Start);
    }
    UpdateFormBetweenLabels(gBootManagerPrivate.HiiHandle, &kBootManagerFormSetGuid, kBootManagerForm, Start, End);
  }
  // Either buffer may have failed on its own, so each is tested before it is destroyed.
  VOID *Buffers[] = {Start, End};
  for (VOID *Each : Buffers) {
    if (Each != nullptr) {
      DestroyOpCodeBuffer(Each);
    }
  }
  if (Options != nullptr) {
    ReleaseLoadOptionArray(Options, Count);
  }
}

// Opening the form rebuilds the list; choosing an option boots it. Value and ActionRequest are
// checked only for a change, since opening does not need them.
EFIAPI EFI_STATUS BootManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (QuestionId == kFormOpenQuestion) {
      BuildBootManagerPage();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = 0;
  LOAD_OPTION_RECORD *Options = CollectBootOptions(&Count);
  // An id of a list built before "BootOrder" changed may name no option.
  if (QuestionId == 0 || QuestionId > Count) {
    if (Options != nullptr) {
      ReleaseLoadOptionArray(Options, Count);
    }
    return EFI_SUCCESS;
  }
  // Points into the collected array, so the array must live until the option's status has been
  // read below.
  LOAD_OPTION_RECORD &Option = Options[QuestionId - 1];
  gST->ConOut->SetAttribute(gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  gST->ConOut->ClearScreen(gST->ConOut);
  SetConsoleMode(&mConsoleModes, FALSE);
  StartBootOption(&Option);
  // Reached when the started option hands control back; the page then needs its own console mode
  // again.
  SetConsoleMode(&mConsoleModes, TRUE);
  if (EFI_ERROR(Option.Status)) {
    PoolPointer<CHAR16> Prompt(FetchHiiString(gBootManagerPrivate.HiiHandle, STR_ANY_KEY_CONTINUE, nullptr));
    if (Prompt) {
      gST->ConOut->OutputString(gST->ConOut, Prompt.Get());
    }
    UINTN Signalled = 0;
    // Holds the screen until a key arrives, then reads that key so that it does not act on the
    // page.
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Signalled);
    EFI_INPUT_KEY Key;
    gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  }
  ReleaseLoadOptionArray(Options, Count);
  return EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS BootManagerUiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Installed before the strings and forms, because publishing them needs the driver handle that
  // this call creates.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gBootManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mBootManagerDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &gBootManagerPrivate.ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    gBootManagerPrivate.DriverHandle = nullptr;
    return Status;
  }
  gBootManagerPrivate.HiiHandle = PublishHiiPackages(&kBootManagerFormSetGuid, gBootManagerPrivate.DriverHandle,
                                                     &kFormsPackage, BootManagerUiLibStrings, nullptr);
  ASSERT(gBootManagerPrivate.HiiHandle != nullptr);
  // The callback's mode switches work from what is saved here.
  SaveConsoleModes(&mConsoleModes);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS BootManagerUiLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Each part is tested and then cleared, so this also copes with a constructor that stopped
  // early.
  if (gBootManagerPrivate.DriverHandle != nullptr) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        gBootManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mBootManagerDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &gBootManagerPrivate.ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    gBootManagerPrivate.DriverHandle = nullptr;
  }
  if (gBootManagerPrivate.HiiHandle != nullptr) {
    RemoveHiiPackageList(gBootManagerPrivate.HiiHandle);
    gBootManagerPrivate.HiiHandle = nullptr;
  }
  return EFI_SUCCESS;
}
