// The boot maintenance manager: its form set over the "BmmData" store, the
// set-up and teardown of the pages, ExtractConfig, the callback that keeps
// the store in step with the browser and builds the pages, and the commit
// that writes each changed part of the store to its variable.
#include "BootMaintenance.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Library/UiPageLib.h>

#include "BmmConsole.h"
#include "BootMaintenanceManagerUiLibStrings.h"

// Runs the boot maintenance pages on one buffer, BmmFakeNvData, beside a second copy,
// BmmSavedNvData, that holds the values last committed. The constructor fills both copies, and
// must do so after the menus exist, since menu positions index the store's arrays. While the user
// edits, BmmCallback pulls the browser's values into the buffer, acts on the question and pushes
// the buffer back. A submit reaches BmmRouteConfig, which compares the two copies field by field,
// commits the parts that differ in a fixed order and then makes the copies equal.
constinit const EFI_GUID gBootMaintenanceFormSetGuid = BOOT_MAINTENANCE_FORMSET_GUID;
// Allocated by the constructor and set back to null by the destructor or by a failed install. The
// commit functions take no context argument and reach the store through it, so it must be set
// before one of them runs.
BMM_PAGE_PRIVATE *mBmmCallbackInfo = nullptr;

namespace {

// Written by the constructor and asserted in BmmCallback, where it confirms that the pointer
// computed back from ConfigAccess really is a BMM_PAGE_PRIVATE.
constexpr UINTN kSignature = SIGNATURE_32('C', 'b', 'c', 'k');
// The attributes given to BootNext, BootOrder, DriverOrder and Timeout, which must survive a reset
// and stay readable at run time.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN kBootTimeOutToken = 15;
constexpr UINTN kStoreSize = sizeof(BMM_NV_DATA);
// The routing calls expect a configuration header in front of the data, while the strings
// exchanged with the browser carry none. This header fills that place: PullBrowserData adds it and
// PushBrowserData cuts it off again.
constexpr CHAR16 kDummyHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

#define BMM_FORM_SET_GUID IFR_GUID(0x642237C7, 0x35D4, 0x472D, 0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22)
#define FRONT_PAGE_CLASS IFR_GUID(0xE58809F8, 0xFBC1, 0x48E2, 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E)
#define CB EFI_IFR_FLAG_CALLBACK
// A form that holds only its labels: its own id and 0xFFFF.
#define LABELS_ONLY_FORM(Id, Title) IFR_FORM(Id, Title), IFR_LABEL(Id), IFR_LABEL(0xFFFF), IFR_END

// The numbers here are tied to code elsewhere. The decimal offsets of the strings and the
// checkbox, such as 2662 and 3116, must equal the field offsets in BMM_NV_DATA, and BmmRouteConfig
// reports some of the same offsets on failure. The question ids are the ones BmmCallback switches
// on. The action 0x1117 sits under a suppress-if-true, so it is not displayed, yet its form-open
// callback is what triggers building the main page.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(BMM_FORM_SET_GUID, STR_005, STR_005, FRONT_PAGE_CLASS),
      // The store "BmmData", id 0x1000, 3576 bytes.
      IFR_OP(EFI_IFR_VARSTORE_OP, 30, 0), BMM_FORM_SET_GUID, IFR_B16(kVarStoreId), IFR_B16(3576),
        'B', 'm', 'm', 'D', 'a', 't', 'a', 0,
      IFR_FORM(0x1001, STR_005),
        IFR_SUPPRESS_IF_TRUE,
          IFR_ACTION(0x1117, STR_002, STR_002, CB),
        IFR_END,
        IFR_LABEL(0xFFFC),
        IFR_LABEL(0xFFFD),
      IFR_END,
      IFR_FORM(0x1014, STR_006),
        IFR_GOTO(0x1001, STR_089, STR_089, 0x1, 0),
        IFR_GOTO(0x1014, STR_007, STR_032, 0x1002, CB),
        IFR_GOTO(0x1003, STR_012, STR_012, 0x1003, CB),
        IFR_GOTO(0x1004, STR_014, STR_014, 0x1004, CB),
      IFR_END,
      IFR_FORM(0x1015, STR_009),
        IFR_GOTO(0x1001, STR_089, STR_089, 0x2, 0),
        IFR_GOTO(0x1005, STR_016, STR_016, 0x1005, CB),
        IFR_GOTO(0x1006, STR_017, STR_017, 0x1006, CB),
        IFR_GOTO(0x1007, STR_028, STR_028, 0x1007, CB),
      IFR_END,
      IFR_FORM(0x1005, STR_016),
        IFR_GOTO(0x1001, STR_089, STR_089, 0x3, 0),
        IFR_GOTO(0x1015, STR_020, STR_033, 0x100E, CB),
      IFR_END,
      IFR_FORM(0x1002, STR_035),
        IFR_LABEL(0x1002),
        IFR_STRING(0x110F, kVarStoreId, 2662, STR_041, STR_041, CB, 6, 75),
        IFR_STRING(0x1110, kVarStoreId, 2862, STR_092, STR_092, CB, 0, 120),
        IFR_ACTION(0x1113, STR_043, STR_043, CB),
        IFR_ACTION(0x1114, STR_044, STR_044, CB),
      IFR_END,
      IFR_FORM(0x100E, STR_036),
        IFR_LABEL(0x100E),
        IFR_STRING(0x1111, kVarStoreId, 3116, STR_041, STR_041, CB, 6, 75),
        IFR_STRING(0x1112, kVarStoreId, 3316, STR_092, STR_092, CB, 0, 120),
        IFR_CHECKBOX(0x4, kVarStoreId, 3573, STR_042, STR_042, 0, EFI_IFR_CHECKBOX_DEFAULT),
        IFR_ACTION(0x1115, STR_043, STR_043, CB),
        IFR_ACTION(0x1116, STR_044, STR_044, CB),
      IFR_END,
      IFR_FORM(0x1008, STR_021),
        IFR_GOTO(0x1001, STR_089, STR_089, 0x5, 0),
        IFR_GOTO(0x1009, STR_023, STR_030, 0x1009, CB),
        IFR_GOTO(0x100A, STR_025, STR_030, 0x100A, CB),
        IFR_GOTO(0x100B, STR_027, STR_030, 0x100B, CB),
        IFR_GOTO(0x1021, STR_026, STR_026, 0x1021, CB),
        IFR_GOTO(0x1017, STR_024, STR_024, 0x1017, CB),
      IFR_END,
      LABELS_ONLY_FORM(0x1003, STR_013), LABELS_ONLY_FORM(0x1004, STR_015), LABELS_ONLY_FORM(0x1006, STR_018),
      LABELS_ONLY_FORM(0x1007, STR_019), LABELS_ONLY_FORM(0x1009, STR_023), LABELS_ONLY_FORM(0x100A, STR_025),
      LABELS_ONLY_FORM(0x100B, STR_027), LABELS_ONLY_FORM(0x100C, STR_011), LABELS_ONLY_FORM(0x100D, STR_011),
      LABELS_ONLY_FORM(0x100F, STR_034), LABELS_ONLY_FORM(0x1010, STR_036), LABELS_ONLY_FORM(0x1017, STR_031),
      LABELS_ONLY_FORM(0x1018, STR_046), LABELS_ONLY_FORM(0x1021, STR_029),
    IFR_END,
};
// The form bytes wrapped as a package at compile time, so the constructor can publish them without
// assembling anything.
constexpr IFR_FORMS_PACKAGE<sizeof(kFormOpCodes)> kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

// Identifies the driver handle on which the forms are published. The destructor must pass this
// same object when it uninstalls, because protocol interfaces are matched by address.
constinit VENDOR_PAGE_DEVICE_PATH mBmmDevicePath =
    VENDOR_PAGE_DEVICE_PATH_OF({0x165A028F, 0x0BB2, 0x4B5F, {0x87, 0x47, 0x77, 0x59, 0x2E, 0x3F, 0x64, 0x99}});

// Filled at the end of the constructor and read by BootFromFileChosen, which switches to the boot
// mode and back.
CONSOLE_MODE_SET mConsoleModes = {};

// A SetVariable call with no attributes and no data deletes the variable. Deleting one that does
// not exist only returns an error status, which the callers here ignore.
EFI_STATUS DeleteGlobalVariable(const CHAR16 *Name) {
  return gRT->SetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), 0, 0, nullptr);
}

// The configuration request of the whole store after Header.
CHAR16 *WholeStoreRequest(const CHAR16 *Header) {
  // Asks for one block that covers the store from offset 0. The width is printed as 16 hexadecimal
  // digits, so 3576 bytes give WIDTH=0000000000000DF8.
  return ConcatFormat(nullptr, u"%s&OFFSET=0&WIDTH=%016LX", Header, (UINT64)kStoreSize);
}

// Unless the delete page was the one left, a mark not confirmed by its
// checkbox callback is dropped in both copies.
VOID DropUnconfirmedDeletions() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  BMM_NV_DATA &Saved = mBmmCallbackInfo->BmmSavedNvData;
  // PreviousPageId is the page just left, as recorded by the changing action in BmmCallback. On
  // the delete page itself the marks are what the user is submitting, so they are kept.
  if (mBmmCallbackInfo->PreviousPageId != 0x1003) {
    for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber && Index < kMaxMenuEntries; Index++) {
      if (Data.BootOptionDel[Index] != 0 && Data.BootOptionDelConfirmed[Index] == 0) {
        Data.BootOptionDel[Index] = 0;
        // Clearing the saved copy too keeps the two equal at this index, so the dropped mark does
        // not count as a change in BmmRouteConfig.
        Saved.BootOptionDel[Index] = 0;
      }
    }
  }
  // The same rule for driver options, whose delete page is 0x1006.
  if (mBmmCallbackInfo->PreviousPageId != 0x1006) {
    for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < kMaxMenuEntries; Index++) {
      if (Data.DriverOptionDel[Index] != 0 && Data.DriverOptionDelConfirmed[Index] == 0) {
        Data.DriverOptionDel[Index] = 0;
        Saved.DriverOptionDel[Index] = 0;
      }
    }
  }
}

// Serves the browser from BmmFakeNvData, so edits not yet committed are included. A request that
// names no block, or no request at all, is answered with the whole store.
EFIAPI EFI_STATUS BmmExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                   EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Request;
  if (Request != nullptr && !ConfigHdrMatches(Request, &gBootMaintenanceFormSetGuid, u"BmmData")) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<CHAR16> Built;
  const CHAR16 *Asked = Request;
  // A request holding just a header names no OFFSET element, and BlockToConfig needs one, so a
  // full request is built with this driver's own handle in the header.
  if (Request == nullptr || StrStr(Request, u"OFFSET") == nullptr) {
    PoolPointer<CHAR16> Header(BuildConfigHdr(&gBootMaintenanceFormSetGuid, u"BmmData",
                                              mBmmCallbackInfo->BmmDriverHandle));
    Built.Reset(Header ? WholeStoreRequest(Header.Get()) : nullptr);
    ASSERT(Built);
    if (!Built) {
      return EFI_OUT_OF_RESOURCES;
    }
    Asked = Built.Get();
  }
  EFI_STRING Reached = nullptr;
  const EFI_STATUS Status = HiiConfigRoutingService->BlockToConfig(
      HiiConfigRoutingService, const_cast<EFI_STRING>(Asked), (UINT8 *)&mBmmCallbackInfo->BmmFakeNvData, kStoreSize,
      Results, &Reached);
  // Progress must point into the caller's string. When a request was built here, Reached points
  // into Built, which is released on return, so the end of the caller's request is reported
  // instead. Only when the caller's own string was parsed can Reached be passed on.
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (Built) {
    *Progress = Request + StrLen(Request);
  } else {
    *Progress = Reached;
  }
  return Status;
}

// Points *Progress at the part of Configuration that failed at Offset.
VOID ReportFailedPart(const CHAR16 *Configuration, UINTN Offset, EFI_STRING *Progress) {
  // Thirteen characters hold "&OFFSET=" (8), four hexadecimal digits and the terminating null.
  // Offset 1628, for instance, becomes "&OFFSET=065C".
  CHAR16 Part[13];
  StrFormat(Part, sizeof(Part), u"&OFFSET=%04x", (UINT32)Offset);
  CHAR16 *Found = StrStr(Configuration, Part);
  if (Found == nullptr) {
    // The same with lower-case hexadecimal letters.
    for (CHAR16 *At = Part; *At != 0; At++) {
      // Lower-casing starts after the equals sign, so the keyword OFFSET keeps its capitals and
      // only the digits change: "&OFFSET=065C" becomes "&OFFSET=065c".
      if (At > Part && At[-1] == u'=' ) {
        for (CHAR16 *Digit = At; *Digit != 0; Digit++) {
          if (*Digit >= u'A' && *Digit <= u'F') {
            *Digit = (CHAR16)(*Digit - u'A' + u'a');
          }
        }
      }
    }
    Found = StrStr(Configuration, Part);
  }
  *Progress = Found;
}

// Writes "BootNext" for the menu entry at the store's index, or deletes it.
EFI_STATUS CommitBootNext() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  // The flags are cleared on all entries first, so at most one carries IsBootNext afterwards.
  // CommitDeletions relies on the flag to know when BootNext must go as well.
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    ((LOAD_OPTION_CONTEXT *)GetBmmMenuEntry(&BootOptionMenu, Index)->Context)->IsBootNext = FALSE;
  }
  // The marker for no choice is tested before the range check, so that choosing nothing deletes
  // the variable instead of being taken for a bad index.
  if (Data.BootNextIndex == kNoBootNext) {
    DeleteGlobalVariable(u"BootNext");
    mBmmCallbackInfo->BmmSavedNvData.BootNextIndex = kNoBootNext;
    return EFI_SUCCESS;
  }
  if (Data.BootNextIndex >= BootOptionMenu.MenuNumber) {
    return EFI_NOT_FOUND;
  }
  BMM_MENU_ENTRY *Entry = GetBmmMenuEntry(&BootOptionMenu, Data.BootNextIndex);
  // The store holds a position in the menu, while the variable holds an option number. If the
  // entry at index 2 has option number 7, BootNext receives 7.
  UINT16 Number = (UINT16)Entry->OptionNumber;
  const EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"BootNext"),
                                             const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt, sizeof(Number),
                                             &Number);
  if (!EFI_ERROR(Status)) {
    ((LOAD_OPTION_CONTEXT *)Entry->Context)->IsBootNext = TRUE;
    // The saved index is updated at once, so a failure in a later commit step does not cause
    // BootNext to be written again on the next submit.
    mBmmCallbackInfo->BmmSavedNvData.BootNextIndex = Data.BootNextIndex;
  }
  return Status;
}

// Removes the options whose delete marks are set.
EFI_STATUS CommitDeletions(BOOLEAN Boot) {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  BMM_MENU *Menu = Boot ? &BootOptionMenu : &DriverOptionMenu;
  UINT8 *Del = Boot ? Data.BootOptionDel : Data.DriverOptionDel;
  UINT8 *Confirmed = Boot ? Data.BootOptionDelConfirmed : Data.DriverOptionDelConfirmed;
  // The marks are moved from the store's arrays to the entries before anything is removed, because
  // a removal shifts the positions behind it. With marks at 1 and 2, removing entry 1 would make
  // the old entry 2 the new entry 1. The arrays are cleared on the way, so they hold no marks for
  // a menu that is about to shrink.
  for (UINTN Index = 0; Index < Menu->MenuNumber && Index < kMaxMenuEntries; Index++) {
    ((LOAD_OPTION_CONTEXT *)GetBmmMenuEntry(Menu, Index)->Context)->Deleted = Del[Index] != 0;
    Del[Index] = 0;
    Confirmed[Index] = 0;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (LIST_LINK *Node = GetFirstNode(&Menu->Head); !IsListEnd(&Menu->Head, Node);) {
    BMM_MENU_ENTRY *Entry = BASE_CR(Node, BMM_MENU_ENTRY, Link);
    // The next node is fetched before the entry can be unlinked and freed below, as its link is
    // gone afterwards.
    Node = GetNodeAfter(&Menu->Head, Node);
    auto *Context = (LOAD_OPTION_CONTEXT *)Entry->Context;
    if (!Context->Deleted) {
      continue;
    }
    Status = RemoveLoadOptionVariable(Entry->OptionNumber, Boot ? LoadOptionTypeBoot : LoadOptionTypeDriver);
    // The loop stops at the first failure. Entries removed before it stay removed, and the failing
    // one remains in the menu because it is unlinked only after its variable is gone.
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // BootNext must not keep naming an option that no longer exists. BmmRouteConfig commits
    // BootNext before the deletions, so the flag already reflects a choice made in the same
    // submit.
    if (Boot && Context->IsBootNext) {
      DeleteGlobalVariable(u"BootNext");
    }
    RemoveListEntry(&Entry->Link);
    FreeBmmMenuEntry(Entry);
    // The count must follow the list, since loops over the menu use it as the bound for
    // GetBmmMenuEntry.
    Menu->MenuNumber--;
  }
  return Status;
}

// Moves each number of the store's boot order forward within "BootOrder".
EFI_STATUS CommitBootOrder() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  UINT16 *Order = nullptr;
  UINTN Size = 0;
  // The current variable is the base of the new order, so numbers in it that the store does not
  // mention are kept and end up behind the ones moved forward.
  if (EFI_ERROR(ReadGlobalVariableAlloc(u"BootOrder", (VOID **)&Order, &Size)) || Order == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Count = Size / sizeof(UINT16);
  // Entries in the store are option numbers plus one, which leaves 0 free to mark the end of the
  // list. Option 0 is therefore stored as 1.
  for (UINTN Position = 0; Position < kMaxMenuEntries && Position < Count && Data.BootOptionOrder[Position] != 0;
       Position++) {
    const UINT16 Number = (UINT16)(Data.BootOptionOrder[Position] - 1);
    // The search starts at Position, so places already settled are not disturbed. With the order
    // {3, 1, 2} and number 2 wanted at position 0, it is found at index 2, the 3 and 1 move up one
    // place and the result is {2, 3, 1}. A number that is not found leaves the order as it is.
    for (UINTN Later = Position; Later < Count; Later++) {
      if (Order[Later] == Number) {
        // Source and destination overlap by all but one element whenever more than one number
        // moves, so the copy must handle overlapping ranges.
        CopyBytes(Order + Position + 1, Order + Position, (Later - Position) * sizeof(UINT16));
        Order[Position] = Number;
        break;
      }
    }
  }
  const EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"BootOrder"),
                                             const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt, Size, Order);
  ReleasePool(Order);
  // The menu is rebuilt whether or not the write succeeded, so that it is made anew from the
  // variables and not left in its earlier order.
  BuildBootOptionMenu();
  return Status;
}

// Writes "DriverOrder" from the store's driver order.
EFI_STATUS CommitDriverOrder() {
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  UINT16 *Old = nullptr;
  UINTN Size = 0;
  // The old contents are read only for their size, which sets the length of the new variable. If
  // nothing is read, Size stays 0.
  ReadGlobalVariableAlloc(u"DriverOrder", (VOID **)&Old, &Size);
  if (Old != nullptr) {
    ReleasePool(Old);
  }
  // At least one element is requested, so the allocation is not for zero bytes when Size is 0.
  // Clearing it gives defined values to places the loop does not reach.
  UINT16 *Order = (UINT16 *)AllocateClearedPool(Size != 0 ? Size : sizeof(UINT16));
  if (Order == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  DeleteGlobalVariable(u"DriverOrder");
  // Three bounds apply together: the menu, the store's array and the buffer. With a Size of 6 the
  // last test admits indexes 0 to 2.
  for (UINTN Index = 0; Index < DriverOptionMenu.MenuNumber && Index < kMaxMenuEntries &&
                        (Index + 1) * sizeof(UINT16) <= Size;
       Index++) {
    Order[Index] = (UINT16)(Data.DriverOptionOrder[Index] - 1);
  }
  const EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"DriverOrder"),
                                             const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt, Size, Order);
  ReleasePool(Order);
  BuildDriverOptionMenu();
  return Status;
}

// Compares a whole field, arrays included, byte by byte. It expects locals named Data and Saved to
// be in scope.
#define CHANGED(Field) (CompareBytes(&Data.Field, &Saved.Field, sizeof(Data.Field)) != 0)

// Converts the submitted string into the buffer, then runs the commit steps in order until one
// fails. An error other than lack of memory is returned as EFI_NOT_FOUND, with Progress directed
// at the part that failed.
EFIAPI EFI_STATUS BmmRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                 EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!ConfigHdrMatches(Configuration, &gBootMaintenanceFormSetGuid, u"BmmData")) {
    return EFI_NOT_FOUND;
  }
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  BMM_NV_DATA &Saved = mBmmCallbackInfo->BmmSavedNvData;
  UINTN Size = kStoreSize;
  EFI_STATUS Status = HiiConfigRoutingService->ConfigToBlock(HiiConfigRoutingService, Configuration, (UINT8 *)&Data,
                                                             &Size, Progress);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN FailedAt = 0;
  Status = EFI_SUCCESS;
  // Runs a step if its field changed and no earlier step failed, noting the field's store offset
  // for ReportFailedPart. Once Status holds an error the remaining steps do nothing, so FailedAt
  // stays at the failing one. The comparison is evaluated at each call, after the earlier steps
  // have had their effect on the copies.
  const auto Step = [&](BOOLEAN Changed, UINTN Offset, EFI_STATUS (*Commit)()) {
    if (!EFI_ERROR(Status) && Changed) {
      Status = Commit();
      FailedAt = Offset;
    }
  };
  Step(CHANGED(BootNextIndex), 4, CommitBootNext);
  // Deletions come before the order is written, so CommitBootOrder reads BootOrder as it stands
  // after the options have been removed.
  Step(CHANGED(BootOptionDel), 1628, [] { return CommitDeletions(TRUE); });
  Step(CHANGED(BootOptionOrder), 828, CommitBootOrder);
  // Step takes a plain function pointer, so this lambda may capture nothing and goes through the
  // global instead of using Data and Saved.
  Step(CHANGED(BootTimeOut), 0, [] {
    UINT16 Timeout = mBmmCallbackInfo->BmmFakeNvData.BootTimeOut;
    const EFI_STATUS Written = gRT->SetVariable(const_cast<CHAR16 *>(u"Timeout"),
                                                const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), kNvBsRt,
                                                sizeof(Timeout), &Timeout);
    if (!EFI_ERROR(Written)) {
      mBmmCallbackInfo->BmmSavedNvData.BootTimeOut = Timeout;
    }
    return Written;
  });
  Step(CHANGED(DriverOptionDel), 1728, [] { return CommitDeletions(FALSE); });
  Step(CHANGED(DriverOptionOrder), 1228, CommitDriverOrder);
  Step(CHANGED(ConsoleOutMode), 2660, CommitConsoleOutMode);
  // The six serial settings share one commit, so it runs once however many of them changed. A
  // failure is reported at offset 2028 whichever setting was edited.
  if (!EFI_ERROR(Status) && (CHANGED(COMBaudRate) || CHANGED(COMDataRate) || CHANGED(COMStopBits) ||
                             CHANGED(COMParity) || CHANGED(COMTerminalType) || CHANGED(COMFlowControl))) {
    Status = WriteAllConsoleVariables();
    FailedAt = 2028;
  }
  Step(CHANGED(ConInCheck), 526, [] { return WriteConsoleVariable(u"ConIn", &ConsoleInpMenu, 0x1009); });
  Step(CHANGED(ConOutCheck), 626, [] { return WriteConsoleVariable(u"ConOut", &ConsoleOutMenu, 0x100A); });
  Step(CHANGED(ErrOutCheck), 726, [] { return WriteConsoleVariable(u"ErrOut", &ConsoleErrMenu, 0x100B); });
  // The description and the optional data belong to one new option, so a change in either adds it
  // once. The failure offset points at the description if that changed, otherwise at the optional
  // data.
  if (!EFI_ERROR(Status) && (CHANGED(BootDescriptionData) || CHANGED(BootOptionalData))) {
    FailedAt = CHANGED(BootDescriptionData) ? 2662 : 2862;
    Status = AddOptionFromStore(TRUE);
  }
  if (!EFI_ERROR(Status) && (CHANGED(DriverDescriptionData) || CHANGED(DriverOptionalData))) {
    FailedAt = CHANGED(DriverDescriptionData) ? 3116 : 3316;
    Status = AddOptionFromStore(FALSE);
  }
  if (EFI_ERROR(Status)) {
    ReportFailedPart(Configuration, FailedAt, Progress);
    return Status == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
  }
  // Reached only when no step failed. From here the copies are equal, so a second submit without
  // edits commits nothing.
  CopyBytes(&Saved, &Data, kStoreSize);
  return EFI_SUCCESS;
}

// Takes the browser's uncommitted values of the store into the buffer.
VOID PullBrowserData() {
  PoolPointer<CHAR16> Results(ExchangeBrowserResults(&gBootMaintenanceFormSetGuid, u"BmmData", nullptr));
  // With nothing to take over, the buffer keeps its present values.
  if (!Results || Results.Get()[0] == 0) {
    return;
  }
  PoolPointer<CHAR16> Config(ConcatFormat(nullptr, u"%s&%s", kDummyHeader, Results.Get()));
  if (!Config) {
    return;
  }
  UINTN Size = kStoreSize;
  EFI_STRING Progress = nullptr;
  HiiConfigRoutingService->ConfigToBlock(HiiConfigRoutingService, Config.Get(),
                                         (UINT8 *)&mBmmCallbackInfo->BmmFakeNvData, &Size, &Progress);
}

// Hands the buffer's values back to the browser.
VOID PushBrowserData() {
  // The dummy header serves here because the result goes to the browser without it.
  PoolPointer<CHAR16> Request(WholeStoreRequest(kDummyHeader));
  if (!Request) {
    return;
  }
  EFI_STRING Results = nullptr;
  EFI_STRING Progress = nullptr;
  if (EFI_ERROR(HiiConfigRoutingService->BlockToConfig(HiiConfigRoutingService, Request.Get(),
                                                       (UINT8 *)&mBmmCallbackInfo->BmmFakeNvData, kStoreSize,
                                                       &Results, &Progress)) ||
      Results == nullptr) {
    return;
  }
  // The part after the dummy header and its '&'.
  const UINTN Skip = StrLen(kDummyHeader) + 1;
  // Anything no longer than the header and its separator carries no data, and skipping ahead in it
  // would leave the string. Otherwise the text handed over starts at "OFFSET=".
  if (StrLen(Results) > Skip) {
    ExchangeBrowserResults(&gBootMaintenanceFormSetGuid, u"BmmData", Results + Skip);
  }
  ReleasePool(Results);
}

// Handles three browser actions. Form-open builds the main page once, changing records page moves
// and builds the page about to be shown, and changed updates the store and asks the browser to
// submit or discard. Other actions are declined as unsupported.
EFIAPI EFI_STATUS BmmCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                              EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                              EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  // ConfigAccess is embedded in the private structure, so its address leads back to the whole
  // structure.
  BMM_PAGE_PRIVATE *Private = BASE_CR(This, BMM_PAGE_PRIVATE, ConfigAccess);
  ASSERT(Private->Signature == kSignature);
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    // The flag keeps the page from being built again each time the form is opened.
    if (QuestionId == 0x1117 && !Private->MainPageBuilt) {
      BuildBmmMainPage();
      Private->MainPageBuilt = TRUE;
    }
    return EFI_SUCCESS;
  }
  // Done before any handler runs, so the handlers work on what the user has typed so far and the
  // push at the end does not overwrite it with older values.
  PullBrowserData();
  BMM_NV_DATA &Data = Private->BmmFakeNvData;
  BMM_NV_DATA &Saved = Private->BmmSavedNvData;
  BMM_NV_DATA *Copies[] = {&Data, &Saved};
  if (Action == EFI_BROWSER_ACTION_CHANGED) {
    if (Value == nullptr || ActionRequest == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    switch (QuestionId) {
      case 0x1113:
      case 0x1115:
        DropUnconfirmedDeletions();
        (QuestionId == 0x1113 ? Data.BootOptionChanged : Data.DriverOptionChanged) = FALSE;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
        break;
      case 0x1114:
        // The text is wiped from both copies. Clearing only the buffer could leave it different
        // from the saved copy, and the next submit would take that for a new boot option.
        for (BMM_NV_DATA *Copy : Copies) {
          ZeroBytes(Copy->BootOptionalData, sizeof(Copy->BootOptionalData));
          ZeroBytes(Copy->BootDescriptionData, sizeof(Copy->BootDescriptionData));
        }
        Data.BootOptionChanged = FALSE;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
        break;
      case 0x1116:
        for (BMM_NV_DATA *Copy : Copies) {
          ZeroBytes(Copy->DriverOptionalData, sizeof(Copy->DriverOptionalData));
          ZeroBytes(Copy->DriverDescriptionData, sizeof(Copy->DriverDescriptionData));
        }
        Data.DriverOptionChanged = FALSE;
        Data.ForceReconnect = TRUE;
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
        break;
      case 0x110F:
      case 0x1110:
        Data.BootOptionChanged = TRUE;
        break;
      case 0x1111:
      case 0x1112:
        Data.DriverOptionChanged = TRUE;
        break;
      case 0x110B:
        DropUnconfirmedDeletions();
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
        break;
      case 0x110C:
        // By now the changing action has moved CurrentPageId to 0x1001, so PreviousPageId names
        // the page whose edits are discarded. Delete pages lose their marks, and order pages get
        // the saved order back.
        switch (Private->PreviousPageId) {
          case 0x1003:
            ZeroBytes(Data.BootOptionDel, BootOptionMenu.MenuNumber < kMaxMenuEntries ? BootOptionMenu.MenuNumber
                                                                                      : kMaxMenuEntries);
            break;
          case 0x1004:
            CopyBytes(Data.BootOptionOrder, Saved.BootOptionOrder, sizeof(Data.BootOptionOrder));
            break;
          case 0x1006:
            ZeroBytes(Data.DriverOptionDel, DriverOptionMenu.MenuNumber < kMaxMenuEntries
                                                ? DriverOptionMenu.MenuNumber
                                                : kMaxMenuEntries);
            break;
          case 0x1007:
            CopyBytes(Data.DriverOptionOrder, Saved.DriverOptionOrder, sizeof(Data.DriverOptionOrder));
            break;
          default:
            break;
        }
        *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
        break;
      default:
        // Each delete checkbox has its own id, counted from the base of its range, so 0x185E is
        // the boot entry at index 2. The value recorded here is what DropUnconfirmedDeletions
        // checks.
        if (QuestionId >= 0x185C && QuestionId < 0x185C + kMaxMenuEntries) {
          Data.BootOptionDelConfirmed[QuestionId - 0x185C] = Value->u8 != 0;
        } else if (QuestionId >= 0x18C0 && QuestionId < 0x18C0 + kMaxMenuEntries) {
          Data.DriverOptionDelConfirmed[QuestionId - 0x18C0] = Value->u8 != 0;
        }
        break;
    }
    ConsoleQuestionChanged(QuestionId);
  } else {
    if (Value == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // The page the question leads to (or belongs to).
    UINT16 Page = QuestionId;
    // Both buttons lead back to the main page. Discarding on the delete page shows the path:
    // CurrentPageId is 0x1003, this sets PreviousPageId to 0x1003 and CurrentPageId to 0x1001, and
    // the changed action that follows picks its case from PreviousPageId.
    if (QuestionId == 0x110B || QuestionId == 0x110C) {
      Page = 0x1001;
    } else if (QuestionId >= 0x5000 && QuestionId <= 0x5FFF) {
      Page = 0x1018;
    }
    // Ids above 0x10FE, such as the text fields and the buttons from 0x1113 on, are not pages and
    // leave the page record alone.
    if (Page >= 0x0001 && Page <= 0x10FE) {
      Private->PreviousPageId = Private->CurrentPageId;
      Private->CurrentPageId = Page;
    }
    EFI_DEVICE_PATH_PROTOCOL *Chosen = nullptr;
    if ((QuestionId & 0x8000) == 0) {
      switch (QuestionId) {
        // In the form table this question's goto targets the form it sits on, so the browser stays
        // there while the file explorer runs from this callback.
        case 0x1002:
          BrowseForFile(u".efi", AddBootFileChosen, &Chosen);
          break;
        case 0x100E:
          BrowseForFile(u".efi", AddDriverFileChosen, &Chosen);
          break;
        case 0x110D:
          BrowseForFile(u".efi", BootFromFileChosen, &Chosen);
          break;
        case 0x1003:
        case 0x1006:
          BuildDeletePage(QuestionId == 0x1003);
          break;
        case 0x1004:
        case 0x1007:
          BuildOrderPage(QuestionId == 0x1004);
          break;
        default:
          ConsolePageOpened(QuestionId);
          break;
      }
    }
    if (Chosen != nullptr) {
      ReleasePool(Chosen);  // the path is taken by the handler
    }
  }
  // Gives the browser the buffer as the handlers left it. Without this it would go on showing, and
  // later submit, its own older values.
  PushBrowserData();
  return EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS BootMaintenanceManagerUiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBmmCallbackInfo = (BMM_PAGE_PRIVATE *)AllocateClearedPool(sizeof(BMM_PAGE_PRIVATE));
  ASSERT(mBmmCallbackInfo != nullptr);
  if (mBmmCallbackInfo == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mBmmCallbackInfo->Signature = kSignature;
  // The callbacks are in place before the protocol is installed, since it can be called from that
  // moment on.
  mBmmCallbackInfo->ConfigAccess = {BmmExtractConfig, BmmRouteConfig, BmmCallback};
  // BmmDriverHandle is null in the cleared structure, so this call creates a new handle and stores
  // it there.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &mBmmCallbackInfo->BmmDriverHandle, &gEfiDevicePathProtocolGuid, &mBmmDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &mBmmCallbackInfo->ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    ReleasePool(mBmmCallbackInfo);
    mBmmCallbackInfo = nullptr;
    return Status;
  }
  mBmmCallbackInfo->BmmHiiHandle = PublishHiiPackages(&gBootMaintenanceFormSetGuid, mBmmCallbackInfo->BmmDriverHandle,
                                                      &kFormsPackage, BootMaintenanceManagerUiLibStrings, nullptr);
  ASSERT(mBmmCallbackInfo->BmmHiiHandle != nullptr);
  Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiFormBrowser2ProtocolGuid), nullptr,
                               (VOID **)&mBmmCallbackInfo->FormBrowser);
  ASSERT_EFI_ERROR(Status);
  SyncBootOptionsWithDevices();
  mBmmCallbackInfo->CurrentPageId = 0x1001;
  mBmmCallbackInfo->PreviousPageId = 0x1001;
  // The menus must be built before the store is filled, because the BootNext search below walks
  // the boot menu.
  BuildBootOptionMenu();
  BuildDriverOptionMenu();
  BuildConsoleAndTerminalMenus();
  // The end label 0xFFFF is the one that closes the label-only forms.
  mStartOpCodeHandle = NewLabelledOpCodeBuffer(0);
  mEndOpCodeHandle = NewLabelledOpCodeBuffer(0xFFFF);
  ASSERT(mStartOpCodeHandle != nullptr);
  ASSERT(mEndOpCodeHandle != nullptr);
  BMM_NV_DATA &Data = mBmmCallbackInfo->BmmFakeNvData;
  Data.BootNextIndex = kNoBootNext;
  // Turns the flag on a menu entry into the index the store uses. If no entry is flagged,
  // kNoBootNext stays.
  for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
    if (((LOAD_OPTION_CONTEXT *)GetBmmMenuEntry(&BootOptionMenu, Index)->Context)->IsBootNext) {
      Data.BootNextIndex = (UINT32)Index;
      break;
    }
  }
  Data.BootTimeOut = PcdGet16ByToken(kBootTimeOutToken);
  ReadBootOrderIntoStore();
  ReadDriverOrderIntoStore();
  FillConsoleStore();
  Data.ForceReconnect = TRUE;
  // Taken after the last field is set, so the first submit finds as changes only what the user
  // edited.
  CopyBytes(&mBmmCallbackInfo->BmmSavedNvData, &Data, kStoreSize);
  SaveConsoleModes(&mConsoleModes);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS BootMaintenanceManagerUiLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The structure is null if the constructor failed, and then nothing is left to release.
  if (mBmmCallbackInfo == nullptr) {
    return EFI_SUCCESS;
  }
  VOID **Buffers[] = {&mStartOpCodeHandle, &mEndOpCodeHandle};
  for (VOID **Handle : Buffers) {
    if (*Handle != nullptr) {
      DestroyOpCodeBuffer(*Handle);
      *Handle = nullptr;
    }
  }
  FreeBmmMenu(&BootOptionMenu);
  FreeBmmMenu(&DriverOptionMenu);
  FreeConsoleAndTerminalMenus();
  // The forms are withdrawn before the protocols on their handle, and the structure is freed last
  // because the installed ConfigAccess lies inside it.
  if (mBmmCallbackInfo->BmmHiiHandle != nullptr) {
    RemoveHiiPackageList(mBmmCallbackInfo->BmmHiiHandle);
  }
  if (mBmmCallbackInfo->BmmDriverHandle != nullptr) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        mBmmCallbackInfo->BmmDriverHandle, &gEfiDevicePathProtocolGuid, &mBmmDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &mBmmCallbackInfo->ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
  }
  if (mBmmCallbackInfo->ChosenFile != nullptr) {
    ReleasePool(mBmmCallbackInfo->ChosenFile);
  }
  ReleasePool(mBmmCallbackInfo);
  mBmmCallbackInfo = nullptr;
  return EFI_SUCCESS;
}

// Boots the file chosen once, in the boot console mode; the explorer stays
// open when the image returns.
EFIAPI BOOLEAN BootFromFileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  // The file name becomes the description of a temporary option, and without one nothing is
  // started.
  PoolPointer<CHAR16> Name(FilePath != nullptr ? ExtractFileName(FilePath) : nullptr);
  if (!Name) {
    return FALSE;
  }
  LOAD_OPTION_RECORD Option = {};
  if (EFI_ERROR(FillLoadOption(&Option, 0, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, Name.Get(), FilePath, nullptr, 0))) {
    return FALSE;
  }
  gST->ConOut->ClearScreen(gST->ConOut);
  SetConsoleMode(&mConsoleModes, FALSE);
  StartBootOption(&Option);
  // Reached when the started image returns, so the explorer gets its console mode back before it
  // is drawn again.
  SetConsoleMode(&mConsoleModes, TRUE);
  ReleaseLoadOption(&Option);
  return FALSE;
}
