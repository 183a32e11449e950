// The boot maintenance menus (boot and driver options), the way a dynamic
// page is written between its labels, the main, delete and order pages,
// and the description pages of an option added from a file.
#include "BootMaintenance.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UiPageLib.h>

#include "BootMaintenanceManagerUiLibStrings.h"

namespace {

// This stamps the two menu heads at the end of the page's global menus; the entry signature below
// it is the one GetBmmMenuEntry checks.
constexpr UINTN kMenuSignature = SIGNATURE_32('m', 'e', 'n', 'u');
constexpr UINTN kEntrySignature = SIGNATURE_32('e', 'n', 't', 'r');
constexpr EFI_GUID kBootMaintenanceClassGuid = BOOT_MAINTENANCE_CLASS_GUID;

// Whether a path begins with a BBS node (a legacy option).
BOOLEAN IsLegacyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return DevicePathType(Path) == BBS_DEVICE_PATH && DevicePathSubType(Path) == BBS_BBS_DP;
}

// The BBS device type of a legacy option's first node.
UINT16 BbsDeviceType(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The type sits right after the four-byte node header, so a node must hold at least 4 + 2 = 6
  // bytes before it is read; a shorter one counts as type 0.
  return DevicePathNodeSize(Path) >= 6 ? LoadU16((const UINT8 *)Path + 4) : 0;
}

// Makes a menu entry of a load-option variable's record.
BMM_MENU_ENTRY *OptionEntry(const LOAD_OPTION_RECORD &Record, BOOLEAN IsBootNext) {
  // The new entry comes zeroed, so FreeBmmMenuEntry can take it back at any stage of filling:
  // pointers not yet set are null and are skipped.
  BMM_MENU_ENTRY *Entry = NewBmmMenuEntry(kLoadOptionContext);
  if (Entry == nullptr) {
    return nullptr;
  }
  auto *Context = (LOAD_OPTION_CONTEXT *)Entry->Context;
  Entry->OptionNumber = Record.OptionNumber;
  Context->IsBootNext = IsBootNext;
  Context->IsLegacy = IsLegacyPath(Record.FilePath);
  Context->Attributes = Record.Attributes;
  Context->FilePathListLength = (UINT16)DevicePathTotalSize(Record.FilePath);
  // The entry needs copies of its own, because BuildOptionMenu releases the record as soon as the
  // entry is made.
  Context->Description = (CHAR16 *)AllocatePoolCopy(StrSize(Record.Description), Record.Description);
  Context->FilePathList = CloneDevicePath(Record.FilePath);
  if (Record.OptionalDataSize != 0) {
    Context->OptionalData = (UINT8 *)AllocatePoolCopy(Record.OptionalDataSize, Record.OptionalData);
    Context->OptionalDataSize = Record.OptionalDataSize;
  }
  // A second copy of the description, not the same pointer: FreeBmmMenuEntry releases Description
  // and DisplayString separately, so sharing one buffer would free it twice.
  Entry->DisplayString = Context->Description != nullptr
                             ? (CHAR16 *)AllocatePoolCopy(StrSize(Context->Description), Context->Description)
                             : nullptr;
  Entry->HelpString = DevicePathText(Context->FilePathList);
  // Description, path and display string are required. A missing help text is not a failure, since
  // a blank stands in for it below.
  if (Context->Description == nullptr || Context->FilePathList == nullptr || Entry->DisplayString == nullptr) {
    FreeBmmMenuEntry(Entry);
    return nullptr;
  }
  Entry->DisplayStringToken = StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, Entry->DisplayString);
  Entry->HelpStringToken = StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0,
                                          Entry->HelpString != nullptr ? Entry->HelpString : u" ");
  return Entry;
}

// Reads the options of one kind in their order variable's order into a
// menu; Filter keeps only the active ones that are not hidden.
EFI_STATUS BuildOptionMenu(BMM_MENU *Menu, LOAD_OPTION_TYPE Type, BOOLEAN Filter) {
  // Emptying the menu first makes a rebuild replace the old entries. It also means that a missing
  // order variable leaves the menu empty, not stale. Entry pointers taken before the call are
  // invalid afterwards.
  FreeBmmMenu(Menu);
  UINT16 *Order = nullptr;
  UINTN OrderSize = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(LoadOptionOrderName(Type), (VOID **)&Order, &OrderSize)) || Order == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINT16 BootNext = 0;
  // A separate flag is needed because 0 is a valid option number: BootNext = 0 alone could mean
  // either Boot0000 or no BootNext at all.
  BOOLEAN HasBootNext = FALSE;
  if (Type == LoadOptionTypeBoot) {
    UINT16 *Next = nullptr;
    UINTN NextSize = 0;
    if (!EFI_ERROR(ReadGlobalVariableAlloc(u"BootNext", (VOID **)&Next, &NextSize)) && Next != nullptr) {
      // Only a value of exactly two bytes is taken as an option number; with another size no entry
      // is marked as next.
      HasBootNext = NextSize == sizeof(UINT16);
      BootNext = HasBootNext ? *Next : 0;
    }
    if (Next != nullptr) {
      ReleasePool(Next);
    }
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // The size is in bytes, so 6 bytes give three option numbers and an odd last byte is ignored.
  // The menu stops at kMaxMenuEntries, the bound the page builders also use for the store's
  // arrays.
  for (UINTN Index = 0; Index < OrderSize / sizeof(UINT16) && Menu->MenuNumber < kMaxMenuEntries; Index++) {
    CHAR16 Name[24];
    // The number is padded to four hex digits, as the variable names require: with the prefix
    // "Boot", 0x12 gives "Boot0012".
    StrFormat(Name, sizeof(Name), u"%s%04x", LoadOptionPrefix(Type), (UINT32)Order[Index]);
    LOAD_OPTION_RECORD Record = {};
    // A number in the order whose variable can't be read is passed over, so an entry's place in
    // the menu may be lower than its place in the order variable.
    if (EFI_ERROR(ReadLoadOptionVariable(Name, &gEfiGlobalVariableGuid, &Record))) {
      continue;
    }
    // Both bits are masked and the result must equal ACTIVE alone. With ACTIVE as 1 and HIDDEN as
    // 8, attributes 1 pass, while 8 (inactive) and 9 (active but hidden) are dropped.
    if (!Filter || (Record.Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) == LOAD_OPTION_ACTIVE) {
      BMM_MENU_ENTRY *Entry = OptionEntry(Record, HasBootNext && BootNext == Order[Index]);
      if (Entry == nullptr) {
        // Running out of memory ends the reading, but the entries linked so far stay in the menu
        // and remain usable.
        Status = EFI_OUT_OF_RESOURCES;
        ReleaseLoadOption(&Record);
        break;
      }
      InsertListTail(&Menu->Head, &Entry->Link);
      Menu->MenuNumber++;
    }
    ReleaseLoadOption(&Record);
  }
  ReleasePool(Order);
  return Status;
}

}  // namespace

// Each head starts linked to itself, which is what an empty circular list looks like, so
// FreeBmmMenu and the builders work on the very first call without any set-up.
BMM_MENU BootOptionMenu = {kMenuSignature, {&BootOptionMenu.Head, &BootOptionMenu.Head}, 0};
BMM_MENU DriverOptionMenu = {kMenuSignature, {&DriverOptionMenu.Head, &DriverOptionMenu.Head}, 0};
// One start buffer is shared by all the dynamic pages and is replaced whenever a page is cleared
// or begun. A page must therefore be finished with EndBmmPage before another is started.
VOID *mStartOpCodeHandle = nullptr;
VOID *mEndOpCodeHandle = nullptr;

// Allocates an entry together with the zeroed context its kind calls for, and returns null for an
// unknown kind or when memory runs out. The entry is in no list yet; the caller links it and
// counts it in MenuNumber.
BMM_MENU_ENTRY *NewBmmMenuEntry(UINTN Kind) {
  UINTN ContextSize;
  switch (Kind) {
    case kLoadOptionContext:
      ContextSize = sizeof(LOAD_OPTION_CONTEXT);
      break;
    case kConsoleContext:
      ContextSize = sizeof(CONSOLE_CONTEXT);
      break;
    case kTerminalContext:
      ContextSize = sizeof(TERMINAL_CONTEXT);
      break;
    default:
      return nullptr;
  }
  BMM_MENU_ENTRY *Entry = (BMM_MENU_ENTRY *)AllocateClearedPool(sizeof(BMM_MENU_ENTRY));
  if (Entry == nullptr) {
    return nullptr;
  }
  Entry->Context = AllocateClearedPool(ContextSize);
  if (Entry->Context == nullptr) {
    // Without its context the entry is of no use, so the first allocation is undone before
    // failing.
    ReleasePool(Entry);
    return nullptr;
  }
  Entry->Signature = kEntrySignature;
  Entry->ContextKind = Kind;
  return Entry;
}

// Releases an entry with everything it owns. The entry must already be out of its list, since its
// link is part of the memory released here. ContextKind decides which pointers the context holds,
// so it must match the context's real type.
VOID FreeBmmMenuEntry(BMM_MENU_ENTRY *Entry) {
  // Slots that a kind doesn't use stay null and are skipped by the loop below.
  VOID *Owned[4] = {};
  switch (Entry->ContextKind) {
    case kLoadOptionContext: {
      auto *Context = (LOAD_OPTION_CONTEXT *)Entry->Context;
      Owned[0] = Context->Description;
      Owned[1] = Context->FilePathList;
      Owned[2] = Context->OptionalData;
      break;
    }
    case kConsoleContext:
      Owned[0] = ((CONSOLE_CONTEXT *)Entry->Context)->DevicePath;
      break;
    case kTerminalContext:
      Owned[0] = ((TERMINAL_CONTEXT *)Entry->Context)->DevicePath;
      break;
    default:
      break;
  }
  for (VOID *Each : Owned) {
    if (Each != nullptr) {
      ReleasePool(Each);
    }
  }
  // The context goes only now, after the buffers it points to have been collected and released;
  // the entry itself goes last.
  VOID *Pieces[] = {(VOID *)Entry->Context, (VOID *)Entry->DisplayString, (VOID *)Entry->HelpString};
  for (VOID *Each : Pieces) {
    if (Each != nullptr) {
      ReleasePool(Each);
    }
  }
  ReleasePool(Entry);
}

VOID FreeBmmMenu(BMM_MENU *Menu) {
  while (!IsListEmpty(&Menu->Head)) {
    BMM_MENU_ENTRY *Entry = BASE_CR(GetFirstNode(&Menu->Head), BMM_MENU_ENTRY, Link);
    // Unlinking comes before freeing because the list's next pointer is stored inside the entry.
    RemoveListEntry(&Entry->Link);
    FreeBmmMenuEntry(Entry);
  }
  Menu->MenuNumber = 0;
}

// Walks Index links from the first entry, so the cost grows with the index. Index must be below
// MenuNumber: the list is circular, and a walk past its end would reach the head, which is not
// part of an entry.
BMM_MENU_ENTRY *GetBmmMenuEntry(BMM_MENU *Menu, UINTN Index) {
  ASSERT(Index < Menu->MenuNumber);
  LIST_LINK *Node = GetFirstNode(&Menu->Head);
  for (UINTN Step = 0; Step < Index; Step++) {
    Node = GetNodeAfter(&Menu->Head, Node);
  }
  BMM_MENU_ENTRY *Entry = BASE_CR(Node, BMM_MENU_ENTRY, Link);
  ASSERT(Entry->Signature == kEntrySignature);
  return Entry;
}

// Boot options are filtered, so inactive and hidden ones don't appear in the boot menu; the driver
// menu below keeps them.
EFI_STATUS BuildBootOptionMenu() { return BuildOptionMenu(&BootOptionMenu, LoadOptionTypeBoot, TRUE); }
EFI_STATUS BuildDriverOptionMenu() { return BuildOptionMenu(&DriverOptionMenu, LoadOptionTypeDriver, FALSE); }

// Gives null for a null path, which lets OptionEntry call it before checking its copy. The text is
// pool memory that the caller must release.
CHAR16 *DevicePathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = FormatDevicePathText(Path, FALSE, TRUE);
  ASSERT(Text != nullptr);
  return Text;
}

VOID ReadBootOrderIntoStore() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  // Zero marks the end of the list in the store, so the unused tail has to be cleared before a
  // possibly shorter order is written.
  ZeroBytes(Data.BootOptionOrder, sizeof(Data.BootOptionOrder));
  UINTN Stored = 0;
  UINT16 LastLegacyType = 0;
  // Tells whether LastLegacyType holds a real value yet. Without it, a first legacy option of type
  // 0 would match the initial 0 and be left out.
  BOOLEAN LastWasLegacy = FALSE;
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Stored < kMaxMenuEntries; Index++) {
    BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(&BootOptionMenu, Index);
    auto *Context = (LOAD_OPTION_CONTEXT *)Entry->Context;
    if (Context->IsLegacy) {
      const UINT16 Type = BbsDeviceType(Context->FilePathList);
      if (LastWasLegacy && Type == LastLegacyType) {
        continue;  // legacy options appear once per device type
      }
      LastLegacyType = Type;
      LastWasLegacy = TRUE;
    }
    // Numbers are stored plus one to keep 0 free as the end mark: options 3, 0 and 5 become 4, 1,
    // 6, then zeros.
    Data.BootOptionOrder[Stored++] = (UINT32)(Entry->OptionNumber + 1);
  }
}

VOID ReadDriverOrderIntoStore() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  ZeroBytes(Data.DriverOptionOrder, sizeof(Data.DriverOptionOrder));
  // Nothing is folded here, so the position in the store equals the position in the driver menu.
  for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < kMaxMenuEntries; Index++) {
    Data.DriverOptionOrder[Index] = (UINT32)(GetBmmMenuEntry(&DriverOptionMenu, Index)->OptionNumber + 1);
  }
}

// The shared start buffer, labelled Number, in place of the last one.
static VOID ResetLabelOpCodeBuffer(UINT16 Number) {
  // The old buffer is destroyed first, as this handle is the only one kept for it here.
  if (mStartOpCodeHandle != nullptr) {
    DestroyOpCodeBuffer(mStartOpCodeHandle);
  }
  mStartOpCodeHandle = NewLabelledOpCodeBuffer(Number);
  ASSERT(mStartOpCodeHandle != nullptr);
}

// Empties a page by sending a start buffer that holds nothing but its label, which replaces
// whatever stood between the page's labels.
VOID ClearBmmPage(UINT16 PageId) {
  ResetLabelOpCodeBuffer(PageId);
  if (mStartOpCodeHandle != nullptr && mEndOpCodeHandle != nullptr) {
    UpdateFormBetweenLabels(mBmmCallbackInfo->BmmHiiHandle, &gBootMaintenanceFormSetGuid, PageId, mStartOpCodeHandle,
                            mEndOpCodeHandle);
  }
}

// Starts a fresh buffer for the current page. CurrentPageId and ShowCommitAction must be set
// before the call; the page builders set the flag between ClearBmmPage and this. The caller then
// adds its questions to mStartOpCodeHandle and calls EndBmmPage.
VOID BeginBmmPage() {
  ResetLabelOpCodeBuffer(mBmmCallbackInfo->CurrentPageId);
  // A page without a commit action gets a link to form 0x1001, the main page, at its top instead.
  if (mStartOpCodeHandle != nullptr && !mBmmCallbackInfo->ShowCommitAction) {
    EmitGotoOpCode(mStartOpCodeHandle, 0x1001, STR_089, STR_089, 0, 0x1001);
  }
}

// Adds the closing actions and sends the finished page to the form. ShowCommitAction must not
// change between BeginBmmPage and this call, or the link at the top and the actions at the bottom
// would not match.
VOID EndBmmPage() {
  if (mStartOpCodeHandle == nullptr || mEndOpCodeHandle == nullptr) {
    return;
  }
  if (mBmmCallbackInfo->ShowCommitAction) {
    EmitSubtitleOpCode(mStartOpCodeHandle, STR_002, 0, 0, 0);
    EmitActionOpCode(mStartOpCodeHandle, 0x110B, STR_043, STR_002, EFI_IFR_FLAG_CALLBACK, 0);
  }
  EmitActionOpCode(mStartOpCodeHandle, 0x110C, STR_044, STR_002, EFI_IFR_FLAG_CALLBACK, 0);
  UpdateFormBetweenLabels(mBmmCallbackInfo->BmmHiiHandle, &gBootMaintenanceFormSetGuid,
                          mBmmCallbackInfo->CurrentPageId, mStartOpCodeHandle, mEndOpCodeHandle);
}

VOID BuildBmmMainPage() {
  // The main page uses buffers of its own, so building it leaves the shared start buffer
  // untouched.
  VOID *Start = NewLabelledOpCodeBuffer(0xFFFC);
  VOID *End = NewLabelledOpCodeBuffer(0xFFFD);
  VOID *Options = CreateOpCodeBuffer();
  if (Start != nullptr && End != nullptr && Options != nullptr) {
    EmitGotoOpCode(Start, 0x1014, STR_006, STR_008, EFI_IFR_FLAG_CALLBACK, 0x1014);
    EmitGotoOpCode(Start, 0x1015, STR_009, STR_010, EFI_IFR_FLAG_CALLBACK, 0x1015);
    EmitGotoOpCode(Start, 0x1008, STR_021, STR_022, EFI_IFR_FLAG_CALLBACK, 0x1008);
    // The three links above use their target form's number as question id as well. This one leads
    // to 0x1001, the form being written here, and carries a different id, 0x110D, for the callback
    // to tell it by.
    EmitGotoOpCode(Start, 0x1001, STR_090, STR_091, EFI_IFR_FLAG_CALLBACK, 0x110D);
    // The form sets of the boot maintenance class, one link each.
    PoolPointer<EFI_HII_HANDLE> Handles(ListAllHiiHandles());
    // The handle array ends with a null handle; when no array could be had, the links are left out
    // and the rest of the page is still built.
    for (UINTN Index = 0; Handles && Handles.Get()[Index] != nullptr; Index++) {
      EFI_GUID FormSetGuid;
      EFI_STRING_ID Title = 0;
      EFI_STRING_ID Help = 0;
      EFI_HII_HANDLE Handle = Handles.Get()[Index];
      if (!FindFormSetOfClass(Handle, &kBootMaintenanceClassGuid, &FormSetGuid, &Title, &Help)) {
        continue;
      }
      // A string id has meaning only within its own package list, so title and help are copied
      // into this form set's strings, with STR_004 as the fallback.
      const EFI_STRING_ID Prompt =
          CopyHiiStringOrFallback(Handle, Title, mBmmCallbackInfo->BmmHiiHandle, mBmmCallbackInfo->BmmHiiHandle, STR_004);
      const EFI_STRING_ID HelpId =
          CopyHiiStringOrFallback(Handle, Help, mBmmCallbackInfo->BmmHiiHandle, mBmmCallbackInfo->BmmHiiHandle, STR_004);
      PoolPointer<CHAR16> PathText(GetDriverPathText(Handle));
      const EFI_STRING_ID PathId = PathText ? StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, PathText.Get()) : 0;
      EmitCrossFormSetGotoOpCode(Start, 0, Prompt, HelpId, 0, 0, 0, &FormSetGuid, PathId);
    }
    EmitSubtitleOpCode(Start, STR_002, 0, 0, 0);
    // With no boot options the whole question for the next boot is left out.
    if (BootOptionMenu.MenuNumber != 0) {
      BOOLEAN AnyBootNext = FALSE;
      for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
        BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(&BootOptionMenu, Index);
        const BOOLEAN IsNext = ((LOAD_OPTION_CONTEXT *)Entry->Context)->IsBootNext;
        AnyBootNext = AnyBootNext || IsNext;
        // The value of a choice is the entry's index in the menu, not its option number, so a
        // stored choice is valid only as long as the menu keeps its order.
        EmitOneOfOptionOpCode(Options, Entry->DisplayStringToken, IsNext ? EFI_IFR_OPTION_DEFAULT : 0,
                              EFI_IFR_TYPE_NUM_SIZE_32, Index);
      }
      // The additional choice for no next boot becomes the default only when no entry is marked as
      // BootNext.
      EmitOneOfOptionOpCode(Options, STR_003, AnyBootNext ? 0 : EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_32,
                            kNoBootNext);
      EmitOneOfOpCode(Start, 0x1204, kVarStoreId, OFFSET_OF(BMM_NV_DATA, BootNextIndex), STR_039, STR_040, 0,
                      EFI_IFR_NUMERIC_SIZE_4, Options);
    }
    // "Auto Boot Time-out": a 16-bit decimal numeric of 0 to 65535.
    const UINT8 Numeric[20] = {EFI_IFR_NUMERIC_OP, 20, (UINT8)STR_037, 0, (UINT8)STR_038, 0, 0x12, 0x10,
                               (UINT8)kVarStoreId, (UINT8)(kVarStoreId >> 8), 0, 0, EFI_IFR_FLAG_CALLBACK,
                               EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0, 0xFF, 0xFF, 0, 0};
    UINT8 *At = ReserveOpCodeSpace(Start, sizeof(Numeric));
    if (At != nullptr) {
      // The question is written as raw bytes with the low byte first, so 0x12, 0x10 is question id
      // 0x1012. The string ids get one byte each with a zero above, so they must stay below 256.
      CopyBytes(At, Numeric, sizeof(Numeric));
    }
    UpdateFormBetweenLabels(mBmmCallbackInfo->BmmHiiHandle, &gBootMaintenanceFormSetGuid, 0x1001, Start, End);
  }
  // Any of the three may be null after a failed allocation, so each is checked and released on its
  // own.
  VOID *Buffers[] = {Start, End, Options};
  for (VOID *Each : Buffers) {
    if (Each != nullptr) {
      DestroyOpCodeBuffer(Each);
    }
  }
  // The rebuild comes after the page was sent, so the page shows the menu as it stood on entry. It
  // frees the old entries, so no pointer to one may be kept across this function.
  BuildBootOptionMenu();
}

// Writes one check box per option, for boot or driver options. Ticks the user has confirmed
// survive a rebuild of the page; unconfirmed ones are dropped.
VOID BuildDeletePage(BOOLEAN Boot) {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  BMM_NV_DATA &Saved = mBmmCallbackInfo->BmmSavedNvData;
  ClearBmmPage(mBmmCallbackInfo->CurrentPageId);
  mBmmCallbackInfo->ShowCommitAction = TRUE;
  BeginBmmPage();
  BMM_MENU *Menu = Boot ? &BootOptionMenu : &DriverOptionMenu;
  UINT8 *Del = Boot ? Data.BootOptionDel : Data.DriverOptionDel;
  UINT8 *SavedDel = Boot ? Saved.BootOptionDel : Saved.DriverOptionDel;
  const UINT8 *Confirmed = Boot ? Data.BootOptionDelConfirmed : Data.DriverOptionDelConfirmed;
  for (UINTN Index = 0; Index < Menu->MenuNumber && Index < kMaxMenuEntries && mStartOpCodeHandle != nullptr; Index++) {
    BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(Menu, Index);
    auto *Context = (LOAD_OPTION_CONTEXT *)Entry->Context;
    // A legacy option gets no check box but still uses up its index, so Del[Index] and the
    // question ids keep matching the menu.
    if (Boot && Context->IsLegacy) {
      continue;
    }
    Context->Deleted = FALSE;
    // The tick is cleared in the saved copy too, so that dropping it doesn't leave a difference
    // between the two stores.
    if (Del[Index] != 0 && Confirmed[Index] == 0) {
      Del[Index] = 0;
      SavedDel[Index] = 0;
    }
    // Id and offset both grow with the index: boot entry 3 has id 0x185F and offset 1631. In both
    // cases the id is 0x1200 plus the offset. The offsets are plain numbers, so they must be
    // changed along with the layout of BMM_NV_DATA.
    EmitCheckBoxOpCode(mStartOpCodeHandle, (EFI_QUESTION_ID)((Boot ? 0x185C : 0x18C0) + Index), kVarStoreId,
                       (UINT16)((Boot ? 1628 : 1728) + Index), Entry->DisplayStringToken, Entry->HelpStringToken,
                       EFI_IFR_FLAG_CALLBACK, 0);
  }
  EndBmmPage();
}

VOID BuildOrderPage(BOOLEAN Boot) {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  ClearBmmPage(mBmmCallbackInfo->CurrentPageId);
  mBmmCallbackInfo->ShowCommitAction = TRUE;
  BeginBmmPage();
  BMM_MENU *Menu = Boot ? &BootOptionMenu : &DriverOptionMenu;
  UINT32 *Order = Boot ? Data.BootOptionOrder : Data.DriverOptionOrder;
  const UINT32 *SavedOrder =
      Boot ? mBmmCallbackInfo->BmmSavedNvData.BootOptionOrder : mBmmCallbackInfo->BmmSavedNvData.DriverOptionOrder;
  // Equal arrays mean that no reordering is pending, so the order is read afresh from the menu. If
  // they differ, the user's uncommitted order is kept and shown.
  if (CompareBytes(Order, SavedOrder, kMaxMenuEntries * sizeof(UINT32)) == 0) {
    Boot ? ReadBootOrderIntoStore() : ReadDriverOrderIntoStore();
  }
  VOID *Options = CreateOpCodeBuffer();
  if (Options != nullptr && mStartOpCodeHandle != nullptr) {
    // The choices are emitted in the order of the store, up to the first 0. Each value is looked
    // up as option number plus one, so 4 finds option 3; a value with no entry in the menu adds no
    // choice.
    for (UINTN Index = 0; Index < kMaxMenuEntries && Order[Index] != 0; Index++) {
      for (UINTN Each = 0; Each < Menu->MenuNumber; Each++) {
        BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(Menu, Each);
        if (Entry->OptionNumber + 1 == Order[Index]) {
          EmitOneOfOptionOpCode(Options, Entry->DisplayStringToken, 0, EFI_IFR_TYPE_NUM_SIZE_32, Order[Index]);
          break;
        }
      }
    }
    if (Menu->MenuNumber != 0) {
      // An ordered list of 32-bit values with at most 100 containers.
      const UINT16 Id = Boot ? 0x153C : 0x16CC;
      const UINT16 Offset = Boot ? 828 : 1228;
      const UINT8 List[15] = {EFI_IFR_ORDERED_LIST_OP, 15 | 0x80, (UINT8)STR_093, 0, (UINT8)STR_093, 0,
                              (UINT8)Id, (UINT8)(Id >> 8), (UINT8)kVarStoreId, (UINT8)(kVarStoreId >> 8),
                              (UINT8)Offset, (UINT8)(Offset >> 8), 0, (UINT8)kMaxMenuEntries, 0};
      UINT8 *At = ReserveOpCodeSpace(mStartOpCodeHandle, sizeof(List));
      if (At != nullptr) {
        // The 0x80 in the length byte opens a scope, so the choices must follow directly and the
        // end opcode must close it. Without that end, the rest of the page would be read as part
        // of the list.
        CopyBytes(At, List, sizeof(List));
        AppendRawOpCodes(mStartOpCodeHandle, Options);
        EmitEndOpCode(mStartOpCodeHandle);
      }
    }
  }
  if (Options != nullptr) {
    DestroyOpCodeBuffer(Options);
  }
  EndBmmPage();
}

// Returns the text after the last backslash, so "\EFI\BOOT\BOOTX64.EFI" gives "BOOTX64.EFI". Text
// without a backslash loses its first character, and empty text stays empty. The caller releases
// the result.
CHAR16 *ExtractFileName(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  PoolPointer<CHAR16> Text(DevicePathText(Path));
  if (!Text) {
    return nullptr;
  }
  const CHAR16 *Name = nullptr;
  for (const CHAR16 *At = Text.Get(); *At != 0; At++) {
    if (*At == u'\\') {
      Name = At + 1;
    }
  }
  if (Name == nullptr) {
    Name = Text.Get()[0] != 0 ? Text.Get() + 1 : Text.Get();
  }
  // Name points into Text, which is released on return, so the name has to be copied out.
  return (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
}

// The description page of an option added from a file: the file's name as
// its subtitle, shown through a send form of its own.
static BOOLEAN AddOptionFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath, EFI_FORM_ID FormId) {
  if (mBmmCallbackInfo->ChosenFile != nullptr) {
    ReleasePool(mBmmCallbackInfo->ChosenFile);
  }
  // The path is cloned because it must outlive this call: AddOptionFromStore uses it once the user
  // has filled in the page. The copy is kept until another file is chosen.
  mBmmCallbackInfo->ChosenFile = CloneDevicePath(FilePath);
  PoolPointer<CHAR16> Name(FilePath != nullptr ? ExtractFileName(FilePath) : nullptr);
  if (!Name) {
    // With no path or no name, the subtitle falls back to STR_002.
    Name.Reset(FetchHiiString(mBmmCallbackInfo->BmmHiiHandle, STR_002, nullptr));
  }
  ASSERT(Name);
  const EFI_STRING_ID NameId = Name ? StoreHiiString(mBmmCallbackInfo->BmmHiiHandle, 0, Name.Get()) : 0;
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  BMM_NV_DATA &Saved = mBmmCallbackInfo->BmmSavedNvData;
  // The fields are blanked only when no edit is pending, so choosing another file doesn't wipe
  // text already typed. Both stores are cleared alike, so the blank fields don't count as a
  // change.
  if (FormId == 0x1002 && !Data.BootOptionChanged) {
    ZeroBytes(Data.BootOptionalData, sizeof(Data.BootOptionalData));
    ZeroBytes(Data.BootDescriptionData, sizeof(Data.BootDescriptionData));
    ZeroBytes(Saved.BootOptionalData, sizeof(Saved.BootOptionalData));
    ZeroBytes(Saved.BootDescriptionData, sizeof(Saved.BootDescriptionData));
  } else if (FormId == 0x100E && !Data.DriverOptionChanged) {
    ZeroBytes(Data.DriverOptionalData, sizeof(Data.DriverOptionalData));
    ZeroBytes(Data.DriverDescriptionData, sizeof(Data.DriverDescriptionData));
    ZeroBytes(Saved.DriverOptionalData, sizeof(Saved.DriverOptionalData));
    ZeroBytes(Saved.DriverDescriptionData, sizeof(Saved.DriverDescriptionData));
  }
  VOID *Start = NewLabelledOpCodeBuffer(FormId);
  if (Start != nullptr) {
    EmitSubtitleOpCode(Start, NameId, 0, 0, 0);
    UpdateFormBetweenLabels(mBmmCallbackInfo->BmmHiiHandle, &gBootMaintenanceFormSetGuid, FormId, Start, nullptr);
    DestroyOpCodeBuffer(Start);
  }
  // The form was updated before this, since SendForm displays it and returns only when the user
  // leaves it.
  mBmmCallbackInfo->FormBrowser->SendForm(mBmmCallbackInfo->FormBrowser, &mBmmCallbackInfo->BmmHiiHandle, 1,
                                          const_cast<EFI_GUID *>(&gBootMaintenanceFormSetGuid), FormId, nullptr,
                                          nullptr);
  return TRUE;
}

// The callback receives nothing but the path, so these two wrappers supply the form: 0x1002 for a
// boot option, 0x100E for a driver.
EFIAPI BOOLEAN AddBootFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) { return AddOptionFileChosen(FilePath, 0x1002); }
EFIAPI BOOLEAN AddDriverFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  return AddOptionFileChosen(FilePath, 0x100E);
}

// Turns the description page's fields and the chosen file into a new load option variable, then
// rebuilds the menu concerned. On failure, the changed flag and the typed text stay as they were.
EFI_STATUS AddOptionFromStore(BOOLEAN Boot) {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  const LOAD_OPTION_TYPE Type = Boot ? LoadOptionTypeBoot : LoadOptionTypeDriver;
  CHAR16 *Description = Boot ? Data.BootDescriptionData : Data.DriverDescriptionData;
  CHAR16 *Optional = Boot ? Data.BootOptionalData : Data.DriverOptionalData;
  // The number is needed before the description, because an empty description is named after it,
  // for instance "Boot0003". That name is written into the store itself.
  const UINTN Number = FindUnusedOptionNumber(LoadOptionPrefix(Type));
  if (Description[0] == 0) {
    StrFormat(Description, 100 * sizeof(CHAR16), Boot ? u"Boot%04x" : u"Driver%04x", (UINT32)Number);
  }
  if (mBmmCallbackInfo->ChosenFile == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The optional data is the text with its terminator, when there is any.
  const UINTN OptionalCharacters = StrnLenS(Optional, 127);
  // "abc" gives (3 + 1) * 2 = 8 bytes. The count is capped at 127 characters, or 254 bytes, and an
  // empty field gives 0 and is passed on as a null pointer.
  const UINT32 OptionalSize = Optional[0] != 0 ? (UINT32)((OptionalCharacters < 127 ? OptionalCharacters + 1 : 127) *
                                                          sizeof(CHAR16))
                                               : 0;
  // Being active and not hidden, a new boot option passes the filter of BuildBootOptionMenu and
  // shows up in the rebuilt menu.
  UINT32 Attributes = LOAD_OPTION_ACTIVE;
  if (!Boot && Data.ForceReconnect) {
    Attributes |= LOAD_OPTION_FORCE_RECONNECT;
  }
  LOAD_OPTION_RECORD Record = {};
  EFI_STATUS Status = FillLoadOption(&Record, Number, Type, Attributes, Description, mBmmCallbackInfo->ChosenFile,
                                     OptionalSize != 0 ? (const UINT8 *)Optional : nullptr, OptionalSize);
  if (!EFI_ERROR(Status)) {
    Status = InsertLoadOptionVariable(&Record);
    // The record owns something to release only after FillLoadOption succeeded, and it is released
    // whether or not the variable could be written.
    ReleaseLoadOption(&Record);
  }
  if (!EFI_ERROR(Status)) {
    if (Boot) {
      // With the flag cleared, the next file chosen starts with empty fields in
      // AddOptionFileChosen.
      Data.BootOptionChanged = FALSE;
      BuildBootOptionMenu();
    } else {
      Data.DriverOptionChanged = FALSE;
      // The reconnect choice goes back to being set for the next driver, whatever was chosen for
      // this one.
      Data.ForceReconnect = TRUE;
      BuildDriverOptionMenu();
    }
  }
  return Status;
}
