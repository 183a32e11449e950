// The device manager page: one link for every form set of the platform-setup
// class, except those of network devices, which are reached through the
// "Network Device List" by the MAC address of their device.
#include "DeviceManager.h"

#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/PciIo.h>

#include "DeviceManagerUiLibStrings.h"

namespace {

// UpdateFormBetweenLabels finds the form set by this GUID, so it must stay equal to
// DEVICE_MANAGER_FORM_SET_GUID below, the same value written for the op codes.
constexpr EFI_GUID kDeviceManagerFormSetGuid = {0x3EBFA8E6, 0x511D, 0x4B5B, {0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27}};
constexpr UINTN kSignature = SIGNATURE_32('D', 'M', 'C', 'B');

// A form id also yields the label id that opens the form's dynamic part: 0x1000 + 0x100 = 0x1100.
// BuildDeviceManagerForm derives it the same way.
constexpr EFI_FORM_ID kDeviceManagerForm = 0x1000;
constexpr EFI_FORM_ID kNetworkDeviceListForm = 0x1001;
constexpr EFI_FORM_ID kNetworkDeviceForm = 0x1002;
constexpr UINT16 kEndLabel = 0xFFFF;
// The question id ranges must stay apart, because DeviceManagerCallback tells the links apart by
// id alone. The MAC range holds 0x1000 ids, 0x2000 to 0x2FFF.
constexpr EFI_QUESTION_ID kFirstMacQuestion = 0x2000;
constexpr EFI_QUESTION_ID kLastMacQuestion = 0x2FFF;
constexpr EFI_QUESTION_ID kNetworkListQuestion = 0x3FFF;
constexpr EFI_QUESTION_ID kFirstFormSetQuestion = 0x4000;
constexpr UINTN kMacListStep = 10;

#define DEVICE_MANAGER_FORM_SET_GUID IFR_GUID(0x3EBFA8E6, 0x511D, 0x4B5B, 0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27)
// The class of this page's own form set. It differs from the platform-setup class that
// BuildDeviceManagerForm looks for, so the page does not list itself.
#define FRONT_PAGE_CLASS IFR_GUID(0xE58809F8, 0xFBC1, 0x48E2, 0x88, 0x3A, 0xA3, 0x0F, 0xDC, 0x4B, 0x44, 0x1E)

// Each form has an adjacent pair of labels, its own start label and kEndLabel, which mark where
// BuildDeviceManagerForm puts the links. The op codes outside the pair are fixed.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(DEVICE_MANAGER_FORM_SET_GUID, STR_DEVICE_MANAGER_TITLE, STR_DEVICE_MANAGER_HELP, FRONT_PAGE_CLASS),
      IFR_FORM(kDeviceManagerForm, STR_DEVICE_MANAGER_TITLE),
        IFR_SUBTITLE(STR_DEVICES_LIST),
        IFR_LABEL(kDeviceManagerForm + 0x100),
        IFR_LABEL(kEndLabel),
        IFR_SUBTITLE(STR_EMPTY_STRING),
        IFR_SUBTITLE(STR_EMPTY_STRING),
        IFR_SUBTITLE(STR_EXIT_STRING),
      IFR_END,
      IFR_FORM(kNetworkDeviceListForm, STR_FORM_NETWORK_DEVICE_LIST_TITLE),
        IFR_SUBTITLE(STR_FORM_NETWORK_DEVICE_LIST_SUBTITLE),
        IFR_LABEL(kNetworkDeviceListForm + 0x100),
        IFR_LABEL(kEndLabel),
        IFR_SUBTITLE(STR_EMPTY_STRING),
        IFR_SUBTITLE(STR_EXIT_STRING),
      IFR_END,
      IFR_FORM(kNetworkDeviceForm, STR_FORM_NETWORK_DEVICE_TITLE_HEAD),
        IFR_SUBTITLE(STR_FORM_NETWORK_DEVICE_SUBTITLE),
        IFR_LABEL(kNetworkDeviceForm + 0x100),
        IFR_LABEL(kEndLabel),
        IFR_SUBTITLE(STR_EMPTY_STRING),
        IFR_SUBTITLE(STR_EXIT_STRING),
      IFR_END,
    IFR_END,
};
constexpr IFR_FORMS_PACKAGE<sizeof(kFormOpCodes)> kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

// Declared ahead because gDeviceManagerPrivate holds its address while its body uses
// gDeviceManagerPrivate.
EFIAPI EFI_STATUS DeviceManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest);

// The handles are null while nothing is installed or published, and the destructor relies on that.
// HiiHandle is the package list that holds the page's forms and also the strings added at run
// time.
struct DEVICE_MANAGER_PRIVATE {
  UINTN Signature;
  EFI_HII_HANDLE HiiHandle;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
};

// One link of the network device list. The text itself lives in the package list under StringId,
// which serves both as the link's prompt and for comparing addresses. QuestionId leads the
// callback back to the entry.
struct MAC_LIST_ENTRY {
  EFI_STRING_ID StringId;
  EFI_QUESTION_ID QuestionId;
};

constinit DEVICE_MANAGER_PRIVATE gDeviceManagerPrivate = {
    kSignature, nullptr, nullptr, {StorelessExtractConfig, StorelessRouteConfig, DeviceManagerCallback}};
constinit VENDOR_PAGE_DEVICE_PATH mDeviceManagerDevicePath =
    VENDOR_PAGE_DEVICE_PATH_OF({0x102579A0, 0x3686, 0x466E, {0xAC, 0xD8, 0x80, 0xC0, 0x87, 0x04, 0x4F, 0x4A}});

// The first mMacCount of mMacCapacity entries are valid. Rebuilding the list page resets the count
// but keeps the buffer for reuse.
MAC_LIST_ENTRY *mMacList = nullptr;
UINTN mMacCount = 0;
UINTN mMacCapacity = 0;
// Pool copy of the chosen device's text, owned here until another choice replaces it or the
// destructor frees it. Null means that no device has been chosen, and then the device page matches
// nothing.
CHAR16 *mSelectedMacString = nullptr;

// Whether Path is a network device's (it has a MAC node), and whether the
// page being built shows an item for it: the main page always, the list
// once per MAC address (adding it to the list), the device page when it
// is the device chosen.
BOOLEAN IsMacDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_FORM_ID Page, BOOLEAN *NeedAddItem) {
  // The text serves as the device's identity. As it includes the VLAN id, one MAC address with two
  // VLAN ids counts as two devices. A failed allocation gives the same answer as a path without a
  // MAC node.
  PoolPointer<CHAR16> Text(FormatMacText(Path));
  if (!Text) {
    return FALSE;
  }
  switch (Page) {
    case kDeviceManagerForm:
      *NeedAddItem = TRUE;
      break;
    case kNetworkDeviceListForm: {
      for (UINTN Index = 0; Index < mMacCount; Index++) {
        PoolPointer<CHAR16> Known(FetchHiiString(gDeviceManagerPrivate.HiiHandle, mMacList[Index].StringId, nullptr));
        if (Known && StrCompare(Known.Get(), Text.Get()) == 0) {
          // The path is still a network one, but *NeedAddItem stays FALSE, so a second form set of
          // the same device adds no second link.
          return TRUE;
        }
      }
      if (mMacCount == mMacCapacity) {
        // The first growth starts from a null list and size 0, and later ones go from 10 entries
        // to 20 and so on. The list and its capacity change only on success. On failure the device
        // is left off the list but still reported as a network one.
        MAC_LIST_ENTRY *Grown = (MAC_LIST_ENTRY *)ResizePool(
            mMacCapacity * sizeof(MAC_LIST_ENTRY), (mMacCapacity + kMacListStep) * sizeof(MAC_LIST_ENTRY), mMacList);
        if (Grown == nullptr) {
          return TRUE;
        }
        mMacList = Grown;
        mMacCapacity += kMacListStep;
      }
      // The ids of the list stay in their range of 0x1000.
      if (mMacCount > kLastMacQuestion - kFirstMacQuestion) {
        return TRUE;
      }
      const EFI_STRING_ID Id = StoreHiiString(gDeviceManagerPrivate.HiiHandle, 0, Text.Get());
      if (Id == 0) {
        return TRUE;
      }
      // The id follows from the index: entry 0 gets 0x2000 and entry 12 gets 0x200C. Ids are
      // therefore unique within one build of the list and are handed out afresh by the next.
      mMacList[mMacCount] = {Id, (EFI_QUESTION_ID)(kFirstMacQuestion + mMacCount)};
      mMacCount++;
      *NeedAddItem = TRUE;
      break;
    }
    case kNetworkDeviceForm:
      *NeedAddItem = mSelectedMacString != nullptr && StrCompare(Text.Get(), mSelectedMacString) == 0;
      break;
    default:
      break;
  }
  // The result speaks only of the MAC node. Whether to show an item is told by *NeedAddItem alone.
  return TRUE;
}

// Whether a package list's form set belongs to a network device: its driver
// handle's path has a MAC node, or a child of the PCI device at that path
// has one. *Added counts the list entries the test made.
BOOLEAN IsNetworkFormSet(EFI_HII_HANDLE Handle, EFI_FORM_ID Page, BOOLEAN *NeedAddItem, UINTN *Added) {
  *NeedAddItem = FALSE;
  *Added = 0;
  EFI_HANDLE Driver = nullptr;
  // A package list without a driver handle has no path to test, so its form set is treated as an
  // ordinary one.
  if (EFI_ERROR(HiiDatabaseService->GetPackageListHandle(HiiDatabaseService, Handle, &Driver)) || Driver == nullptr) {
    return FALSE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Driver);
  if (Path == nullptr) {
    return FALSE;
  }
  // IsMacDevicePath reports no count, so the entries it appends are found by comparing mMacCount
  // before and after.
  const UINTN Before = mMacCount;
  if (IsMacDevicePath(Path, Page, NeedAddItem)) {
    *Added = mMacCount - Before;
    return TRUE;
  }
  EFI_DEVICE_PATH_PROTOCOL *Rest = Path;
  EFI_HANDLE Device = nullptr;
  // LocateDevicePath moves Rest past the part of the path that the found handle covers. Only a
  // Rest at the end node means that the handle is the device itself and not merely a parent such
  // as its bridge.
  if (EFI_ERROR(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &Rest, &Device)) ||
      !IsDevicePathEnd(Rest)) {
    return FALSE;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Device, const_cast<EFI_GUID *>(&gEfiPciIoProtocolGuid), &Entries,
                                             &Count))) {
    return FALSE;
  }
  BOOLEAN IsNetwork = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    // For an open of this kind ControllerHandle is the child's handle, and that child's path is
    // where a MAC node may appear. Other opens, such as the driver's own, say nothing about
    // children.
    if ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *ChildPath = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Entries[Index].ControllerHandle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                    (VOID **)&ChildPath, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      continue;
    }
    // IsMacDevicePath may assign FALSE, so each child gets its own flag. Otherwise a child that is
    // already listed would wipe out the TRUE of an earlier new one.
    BOOLEAN NeedThis = FALSE;
    if (IsMacDevicePath(ChildPath, Page, &NeedThis)) {
      IsNetwork = TRUE;
      *NeedAddItem = *NeedAddItem || NeedThis;
      // The list page goes on through the remaining children, as each new address becomes an
      // entry: two children with new addresses make *Added 2.
      if (Page != kNetworkDeviceListForm) {
        break;
      }
    }
  }
  *Added = mMacCount - Before;
  ReleasePool(Entries);
  return IsNetwork;
}

// Builds the dynamic part of a page of the device manager.
VOID BuildDeviceManagerForm(EFI_FORM_ID Page) {
  if (Page == kNetworkDeviceListForm) {
    // The list is rebuilt from nothing, so the duplicate test compares only with addresses found
    // in this pass.
    mMacCount = 0;
  } else if (Page == kNetworkDeviceForm) {
    // The title is composed from one string and stored in another, the one the form shows. The
    // source stays unchanged, so choosing a second device does not append its address after the
    // first.
    PoolPointer<CHAR16> Head(FetchHiiString(gDeviceManagerPrivate.HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE, nullptr));
    if (Head && mSelectedMacString != nullptr) {
      PoolPointer<CHAR16> Title(ConcatFormat(nullptr, u"%s %s", Head.Get(), mSelectedMacString));
      if (Title) {
        StoreHiiString(gDeviceManagerPrivate.HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE_HEAD, Title.Get());
      }
    }
  }
  // Each buffer begins with a label op code equal to one in the form. Links are appended to Start,
  // while End carries only the closing label.
  VOID *Start = NewLabelledOpCodeBuffer((UINT16)(Page + 0x100));
  VOID *End = NewLabelledOpCodeBuffer(kEndLabel);
  ASSERT(Start != nullptr && End != nullptr);
  PoolPointer<EFI_HII_HANDLE> Handles(ListAllHiiHandles());
  BOOLEAN NetworkListShown = FALSE;
  // The handle array ends with a null entry. If a buffer or the array could not be had, the loop
  // does not run.
  for (UINTN K = 0; Start != nullptr && End != nullptr && Handles && Handles.Get()[K] != nullptr; K++) {
    EFI_HII_HANDLE Handle = Handles.Get()[K];
    EFI_IFR_FORM_SET *Buffer = nullptr;
    UINTN Size = 0;
    if (EFI_ERROR(GetFormSetOpCodes(Handle, &Buffer, &Size)) || Buffer == nullptr) {
      continue;
    }
    const UINT8 *Bytes = (const UINT8 *)Buffer;
    for (UINTN At = 0; At + sizeof(EFI_IFR_OP_HEADER) <= Size;) {
      const UINTN Length = ((const EFI_IFR_OP_HEADER *)(Bytes + At))->Length;
      // A length below the header size could keep the walk from advancing, and one beyond the
      // remaining bytes would read past the buffer. Either ends the walk of this form set.
      if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > Size - At) {
        break;
      }
      BOOLEAN Matches = FALSE;
      if (Length >= sizeof(EFI_IFR_FORM_SET)) {
        // The low two bits of the flags byte at offset 22 give the number of class GUIDs, which
        // follow from offset 23. With two classes, the op code must be at least 23 + 2 * 16 = 55
        // bytes long for both to be compared.
        const UINTN Classes = Bytes[At + 22] & 3;
        for (UINTN Index = 0; Index < Classes && 23 + (Index + 1) * sizeof(EFI_GUID) <= Length; Index++) {
          Matches = Matches || CompareGuid((const GUID *)(Bytes + At + 23 + Index * sizeof(EFI_GUID)),
                                           &gEfiHiiPlatformSetupFormsetGuid);
        }
      }
      if (Matches) {
        EFI_GUID FormSetGuid;
        CopyBytes(&FormSetGuid, Bytes + At + 2, sizeof(FormSetGuid));
        // String ids are valid only within their own package list, so the title and help are
        // copied into this page's list before a link here can use them. The ids are put together
        // from bytes, low byte first, as the op code may be unaligned.
        const EFI_STRING_ID Title = CopyHiiStringOrFallback(
            Handle, (EFI_STRING_ID)(Bytes[At + 18] | (Bytes[At + 19] << 8)), gDeviceManagerPrivate.HiiHandle,
            gDeviceManagerPrivate.HiiHandle, STR_MISSING_STRING);
        const EFI_STRING_ID Help = CopyHiiStringOrFallback(
            Handle, (EFI_STRING_ID)(Bytes[At + 20] | (Bytes[At + 21] << 8)), gDeviceManagerPrivate.HiiHandle,
            gDeviceManagerPrivate.HiiHandle, STR_MISSING_STRING);
        BOOLEAN NeedAddItem = FALSE;
        UINTN Added = 0;
        const BOOLEAN Network = IsNetworkFormSet(Handle, Page, &NeedAddItem, &Added);
        if (Network && NeedAddItem) {
          // All network form sets share a single link on the main page: the first one found emits
          // it and the rest are passed over.
          if (Page == kDeviceManagerForm && !NetworkListShown) {
            NetworkListShown = TRUE;
            EmitGotoOpCode(Start, kNetworkDeviceListForm, STR_FORM_NETWORK_DEVICE_LIST_TITLE,
                           STR_FORM_NETWORK_DEVICE_LIST_HELP, EFI_IFR_FLAG_CALLBACK, kNetworkListQuestion);
          } else if (Page == kNetworkDeviceListForm) {
            // The entries just added are the last ones of the list: with mMacCount 5 and Added 2,
            // the links are made for indexes 3 and 4.
            for (UINTN Index = mMacCount - Added; Index < mMacCount; Index++) {
              EmitGotoOpCode(Start, kNetworkDeviceForm, mMacList[Index].StringId, STR_NETWORK_DEVICE_HELP,
                             EFI_IFR_FLAG_CALLBACK, mMacList[Index].QuestionId);
            }
          }
        }
        // Direct links to form sets appear on two pages: the device page gets those of the chosen
        // device, and the main page those that belong to no network device. The list page gets
        // none.
        if ((Network && NeedAddItem && Page == kNetworkDeviceForm) || (!Network && Page == kDeviceManagerForm)) {
          PoolPointer<CHAR16> PathText(GetDriverPathText(Handle));
          const EFI_STRING_ID PathId = PathText ? StoreHiiString(gDeviceManagerPrivate.HiiHandle, 0, PathText.Get()) : 0;
          // The id follows the handle's position, so K = 2 gives 0x4002. No callback flag is set,
          // and the callback has no branch for these ids.
          EmitCrossFormSetGotoOpCode(Start, 0, Title, Help, 0, (EFI_QUESTION_ID)(kFirstFormSetQuestion + K), 0,
                                     &FormSetGuid, PathId);
        }
      }
      At += Length;
    }
    ReleasePool(Buffer);
  }
  if (Start != nullptr && End != nullptr) {
    UpdateFormBetweenLabels(gDeviceManagerPrivate.HiiHandle, &kDeviceManagerFormSetGuid, Page, Start, End);
  }
  // Tested one by one, since one buffer may exist when the other could not be made.
  if (Start != nullptr) {
    DestroyOpCodeBuffer(Start);
  }
  if (End != nullptr) {
    DestroyOpCodeBuffer(End);
  }
}

EFIAPI EFI_STATUS DeviceManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING) {
    // Other actions are refused before the pointers are looked at, so null pointers matter only
    // for a changing value.
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (QuestionId >= kFirstMacQuestion && QuestionId <= kLastMacQuestion) {
    for (UINTN Index = 0; Index < mMacCount; Index++) {
      if (mMacList[Index].QuestionId == QuestionId) {
        if (mSelectedMacString != nullptr) {
          ReleasePool(mSelectedMacString);
        }
        // The choice must be stored before the device page is built, because that build reads it
        // both for the title and to select the form sets.
        mSelectedMacString = FetchHiiString(gDeviceManagerPrivate.HiiHandle, mMacList[Index].StringId, nullptr);
      }
    }
    BuildDeviceManagerForm(kNetworkDeviceForm);
  } else if (QuestionId == kNetworkListQuestion) {
    // The list is built when its link is chosen, so it shows the devices present at that moment.
    BuildDeviceManagerForm(kNetworkDeviceListForm);
  }
  return EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS DeviceManagerUiLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // DriverHandle is null here, which makes the boot service create a new handle. The package list
  // is then published on that handle, so this step has to come first.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gDeviceManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mDeviceManagerDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &gDeviceManagerPrivate.ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    gDeviceManagerPrivate.DriverHandle = nullptr;
    return Status;
  }
  gDeviceManagerPrivate.HiiHandle = PublishHiiPackages(&kDeviceManagerFormSetGuid, gDeviceManagerPrivate.DriverHandle,
                                                       &kFormsPackage, DeviceManagerUiLibStrings, nullptr);
  ASSERT(gDeviceManagerPrivate.HiiHandle != nullptr);
  if (gDeviceManagerPrivate.HiiHandle != nullptr) {
    // Only the main page is built here, from the form sets registered so far. The two network
    // pages are built by the callback when they are chosen.
    BuildDeviceManagerForm(kDeviceManagerForm);
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS DeviceManagerUiLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // Each resource is released only if it is held and its pointer is then cleared, so a partly
  // finished construction is undone correctly.
  if (gDeviceManagerPrivate.DriverHandle != nullptr) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        gDeviceManagerPrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mDeviceManagerDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &gDeviceManagerPrivate.ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    gDeviceManagerPrivate.DriverHandle = nullptr;
  }
  if (gDeviceManagerPrivate.HiiHandle != nullptr) {
    RemoveHiiPackageList(gDeviceManagerPrivate.HiiHandle);
    gDeviceManagerPrivate.HiiHandle = nullptr;
  }
  if (mMacList != nullptr) {
    ReleasePool(mMacList);
    mMacList = nullptr;
  }
  // The capacity must go to 0 together with the list, or a later insertion would take the null
  // list for one with room.
  mMacCount = mMacCapacity = 0;
  if (mSelectedMacString != nullptr) {
    ReleasePool(mSelectedMacString);
    mSelectedMacString = nullptr;
  }
  return EFI_SUCCESS;
}
