// Welltide, the driver health manager: a page that lists every driver health
// instance of the platform, one line per driver, controller or child with
// its state, and starts what the state calls for (a repair, a reconnect, a
// reboot, the driver's own configuration form). The page comes in two form
// sets of one package list: one of the platform-setup class for the device
// manager, and the health manager form set that the boot manager's repair
// loop opens, which lists only the drivers that need configuration.
#include <Guid/GlobalVariable.h>
#include <Guid/HiiPlatformSetupFormset.h>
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
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>

#include "WelltideStrings.h"

namespace {

constexpr EFI_GUID kWelltideVendorGuid = {0xEBF8ED7C, 0x0DD1, 0x4787, {0x84, 0xF1, 0xF4, 0x8D, 0x53, 0x7D, 0xCA, 0xCF}};
constexpr EFI_GUID kHealthDeviceManagerFormSetGuid = {
    0xCFB3B000, 0x0B63, 0x444B, {0xB1, 0xD1, 0x12, 0xD5, 0xD9, 0x5D, 0xC4, 0xFC}};

constexpr EFI_FORM_ID kHealthForm = 0x1001;
constexpr UINT16 kListLabel = 0x2000;
constexpr UINT16 kListEndLabel = 0x2001;
// The hidden action of each form set, which has the browser call back on
// form open and close.
constexpr EFI_QUESTION_ID kDeviceManagerQuestion = 1;
constexpr EFI_QUESTION_ID kHealthManagerQuestion = 2;
// Line i of the list is question i + kFirstLineQuestion.
constexpr EFI_QUESTION_ID kFirstLineQuestion = 3;
constexpr UINTN kTextBufferSize = 1024;

#define HEALTH_DEVICE_MANAGER_FORM_SET IFR_GUID(0xCFB3B000, 0x0B63, 0x444B, 0xB1, 0xD1, 0x12, 0xD5, 0xD9, 0x5D, 0xC4, 0xFC)
#define HEALTH_MANAGER_FORM_SET IFR_GUID(0x4296D9F4, 0xF6FC, 0x4DDE, 0x86, 0x85, 0x8C, 0xE2, 0xD7, 0x9D, 0x90, 0xF0)
#define PLATFORM_SETUP_CLASS IFR_GUID(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E)

// Both form sets have one form: the list between two labels, then a hidden
// action with the callback flag.
#define HEALTH_FORM_SET(Guid, Class, Question)                                     \
  {                                                                                \
    IFR_OP(EFI_IFR_FORM_SET_OP, 39, 1), Guid, IFR_B16(STR_FORM_TITLE), IFR_B16(STR_FORM_HELP), 1, Class, \
      IFR_DEFAULT_STORE(0, EFI_HII_DEFAULT_CLASS_STANDARD),                        \
      IFR_DEFAULT_STORE(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING),                   \
      IFR_FORM(kHealthForm, STR_FORM_TITLE),                                       \
        IFR_LABEL(kListLabel),                                                     \
        IFR_LABEL(kListEndLabel),                                                  \
        IFR_SUPPRESS_IF_TRUE,                                                      \
          IFR_ACTION(Question, STR_EMPTY, STR_EMPTY, EFI_IFR_FLAG_CALLBACK),        \
        IFR_END,                                                                   \
      IFR_END,                                                                     \
    IFR_END                                                                        \
  }

constexpr UINT8 kDeviceManagerOpCodes[] =
    HEALTH_FORM_SET(HEALTH_DEVICE_MANAGER_FORM_SET, PLATFORM_SETUP_CLASS, kDeviceManagerQuestion);
constexpr UINT8 kHealthManagerOpCodes[] =
    HEALTH_FORM_SET(HEALTH_MANAGER_FORM_SET, HEALTH_MANAGER_FORM_SET, kHealthManagerQuestion);
constexpr auto kDeviceManagerForms = MakeIfrFormsPackage(kDeviceManagerOpCodes);
constexpr auto kHealthManagerForms = MakeIfrFormsPackage(kHealthManagerOpCodes);

EFIAPI EFI_STATUS HealthExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                      EFI_STRING *Progress, EFI_STRING *Results);
EFIAPI EFI_STATUS HealthRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                    EFI_STRING *Progress);
EFIAPI EFI_STATUS HealthFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                     EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest);

DRIVER_HEALTH_INFO_ENTRY *mDriverHealthManagerHealthInfo = nullptr;
UINTN mDriverHealthManagerHealthInfoCount = 0;
EFI_HII_HANDLE mDriverHealthManagerHiiHandle = nullptr;
EFI_HII_DATABASE_PROTOCOL *mHiiDatabase = nullptr;
EFI_HANDLE mDriverHandle = nullptr;
EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {HealthExtractConfig, HealthRouteConfig, HealthFormCallback};
VENDOR_PAGE_DEVICE_PATH mDevicePath =
    VENDOR_PAGE_DEVICE_PATH_OF({0xEBF8ED7C, 0x0DD1, 0x4787, {0x84, 0xF1, 0xF4, 0x8D, 0x53, 0x7D, 0xCA, 0xCF}});

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The string of each health state shown in a line's help.
EFI_STRING_ID StatusStringId(EFI_DRIVER_HEALTH_STATUS Status) {
  switch (Status) {
    case EfiDriverHealthStatusRepairRequired:
      return STR_REPAIR_REQUIRED;
    case EfiDriverHealthStatusConfigurationRequired:
      return STR_CONFIGURATION_REQUIRED;
    case EfiDriverHealthStatusFailed:
      return STR_FAILED;
    case EfiDriverHealthStatusReconnectRequired:
      return STR_RECONNECT_REQUIRED;
    case EfiDriverHealthStatusRebootRequired:
      return STR_REBOOT_REQUIRED;
    case EfiDriverHealthStatusHealthy:
      return STR_HEALTHY;
  }
  ASSERT(FALSE);
  return STR_HEALTHY;
}

// The progress of a repair started from the page.
EFIAPI EFI_STATUS RepairNotify(UINTN Value, UINTN Limit) {
  DEBUG((DEBUG_INFO, "[DriverHealthManagement]RepairNotify: %d/%d\n", (UINT32)Value, (UINT32)Limit));
  return EFI_SUCCESS;
}

// The component name protocol of ProtocolGuid on DriverBindingHandle and the
// language to ask it in (the caller frees it): "Lang" and "eng" in ISO
// 639-2 form for the first protocol, "PlatformLang" and "en-US" for the
// second. EFI_UNSUPPORTED when no language matches.
EFI_STATUS OpenComponentName(const EFI_GUID &ProtocolGuid, EFI_HANDLE DriverBindingHandle, VOID **Protocol,
                             CHAR8 **Language) {
  EFI_STATUS Status = gBS->OpenProtocol(DriverBindingHandle, G(ProtocolGuid), Protocol, nullptr, nullptr,
                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const BOOLEAN Iso639 = CompareGuid(&ProtocolGuid, &gEfiComponentNameProtocolGuid);
  const CHAR8 *Supported = Iso639 ? ((EFI_COMPONENT_NAME_PROTOCOL *)*Protocol)->SupportedLanguages
                                  : ((EFI_COMPONENT_NAME2_PROTOCOL *)*Protocol)->SupportedLanguages;
  PoolPointer<CHAR8> Wanted;
  ReadGlobalVariableAlloc(Iso639 ? u"Lang" : u"PlatformLang", (VOID **)Wanted.Out(), nullptr);
  *Language = PickBestLanguage(Supported, Iso639, Wanted ? Wanted.Get() : "", Iso639 ? "eng" : "en-US", nullptr);
  return *Language == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

// The driver's name through the component name protocol of ProtocolGuid, a
// string the protocol owns; NULL when it has none.
const CHAR16 *GetDriverNameText(const EFI_GUID &ProtocolGuid, EFI_HANDLE DriverBindingHandle) {
  VOID *Protocol = nullptr;
  PoolPointer<CHAR8> Language;
  if (EFI_ERROR(OpenComponentName(ProtocolGuid, DriverBindingHandle, &Protocol, Language.Out()))) {
    return nullptr;
  }
  // Both protocols begin with GetDriverName, of one shape.
  CHAR16 *Name = nullptr;
  const EFI_STATUS Status =
      ((EFI_COMPONENT_NAME2_PROTOCOL *)Protocol)
          ->GetDriverName((EFI_COMPONENT_NAME2_PROTOCOL *)Protocol, Language.Get(), &Name);
  return EFI_ERROR(Status) ? nullptr : Name;
}

// The controller's (or child's) name through the component name protocol
// of ProtocolGuid, a string the protocol owns; NULL when it has none.
const CHAR16 *GetControllerNameText(const EFI_GUID &ProtocolGuid, EFI_HANDLE DriverBindingHandle,
                                    EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle) {
  VOID *Protocol = nullptr;
  PoolPointer<CHAR8> Language;
  if (EFI_ERROR(OpenComponentName(ProtocolGuid, DriverBindingHandle, &Protocol, Language.Out()))) {
    return nullptr;
  }
  CHAR16 *Name = nullptr;
  const EFI_STATUS Status = ((EFI_COMPONENT_NAME2_PROTOCOL *)Protocol)
                                ->GetControllerName((EFI_COMPONENT_NAME2_PROTOCOL *)Protocol, ControllerHandle,
                                                    ChildHandle, Language.Get(), &Name);
  return EFI_ERROR(Status) ? nullptr : Name;
}

// A pool copy of the first name either component name protocol gives, or
// of the text of Fallback's device path; NULL when there is none.
CHAR16 *NameOrPathText(const CHAR16 *Name2, const CHAR16 *Name1, EFI_HANDLE Fallback) {
  const CHAR16 *Name = Name2 != nullptr ? Name2 : Name1;
  if (Name != nullptr) {
    return (CHAR16 *)AllocatePoolCopy(StrSize(Name), Name);
  }
  return FormatDevicePathText(GetHandleDevicePath(Fallback), FALSE, TRUE);
}

CHAR16 *DriverName(EFI_HANDLE DriverHandle) {
  return NameOrPathText(GetDriverNameText(gEfiComponentName2ProtocolGuid, DriverHandle),
                        GetDriverNameText(gEfiComponentNameProtocolGuid, DriverHandle), DriverHandle);
}

CHAR16 *ControllerName(EFI_HANDLE DriverHandle, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle) {
  return NameOrPathText(
      GetControllerNameText(gEfiComponentName2ProtocolGuid, DriverHandle, ControllerHandle, ChildHandle),
      GetControllerNameText(gEfiComponentNameProtocolGuid, DriverHandle, ControllerHandle, ChildHandle),
      ChildHandle != nullptr ? ChildHandle : ControllerHandle);
}

// Appends "\n" and a health message to Text (of kTextBufferSize bytes).
VOID AppendMessage(CHAR16 *Text, const CHAR16 *Message) {
  const UINTN Used = StrLen(Text);
  StrFormat(Text + Used, kTextBufferSize - Used * sizeof(CHAR16), u"\n%s", Message);
}

// The line of one entry: its prompt and help as new strings, then its
// opcode: a goto into the driver's own health form set for a driver that
// needs configuration, an action for the states the user can act on, a
// text for the others.
VOID AddHealthLine(VOID *OpCodes, const DRIVER_HEALTH_INFO_ENTRY &Entry, UINTN Index) {
  PoolPointer<CHAR16> Driver(DriverName(Entry.DriverHealthHandle));
  ASSERT(Driver);
  CHAR16 Text[kTextBufferSize / sizeof(CHAR16)];
  if (Entry.ControllerHandle == nullptr) {
    ASSERT(Entry.HealthStatus == EfiDriverHealthStatusHealthy);
    StrFormat(Text, sizeof(Text), u"%s", Driver ? Driver.Get() : u"");
  } else {
    PoolPointer<CHAR16> Controller(ControllerName(Entry.DriverHealthHandle, Entry.ControllerHandle,
                                                  Entry.ChildHandle));
    StrFormat(Text, sizeof(Text), u"%s    %s", Driver ? Driver.Get() : u"", Controller ? Controller.Get() : u"");
  }
  const EFI_STRING_ID Prompt = StoreHiiString(mDriverHealthManagerHiiHandle, 0, Text);

  PoolPointer<CHAR16> State(FetchHiiString(mDriverHealthManagerHiiHandle, StatusStringId(Entry.HealthStatus), nullptr));
  StrFormat(Text, sizeof(Text), u"%s\n", State ? State.Get() : u"");
  for (const EFI_DRIVER_HEALTH_HII_MESSAGE *Message = Entry.MessageList;
       Message != nullptr && Message->HiiHandle != nullptr; Message++) {
    PoolPointer<CHAR16> Shown(FetchHiiString(Message->HiiHandle, Message->StringId, nullptr));
    if (Shown) {
      AppendMessage(Text, Shown.Get());
    }
  }
  const EFI_STRING_ID Help = StoreHiiString(mDriverHealthManagerHiiHandle, 0, Text);

  switch (Entry.HealthStatus) {
    case EfiDriverHealthStatusConfigurationRequired: {
      PoolPointer<CHAR16> PathText(GetDriverPathText(Entry.HiiHandle));
      ASSERT(PathText);
      const EFI_STRING_ID PathId = PathText ? StoreHiiString(mDriverHealthManagerHiiHandle, 0, PathText.Get()) : 0;
      EFI_GUID Target;
      EFI_STRING_ID Title = 0;
      EFI_STRING_ID FormHelp = 0;
      const BOOLEAN Found =
          FindFormSetOfClass(Entry.HiiHandle, &gEfiHiiDriverHealthFormsetGuid, &Target, &Title, &FormHelp);
      ASSERT(Found);
      if (Found) {
        EmitCrossFormSetGotoOpCode(OpCodes, 0, Prompt, Help, 0, 0, 0, &Target, PathId);
      }
      break;
    }
    case EfiDriverHealthStatusRepairRequired:
    case EfiDriverHealthStatusReconnectRequired:
    case EfiDriverHealthStatusRebootRequired:
      EmitActionOpCode(OpCodes, (EFI_QUESTION_ID)(Index + kFirstLineQuestion), Prompt, Help, EFI_IFR_FLAG_CALLBACK,
                       0);
      break;
    default: {
      EFI_IFR_TEXT Line = {};
      Line.Statement.Prompt = Prompt;
      Line.Statement.Help = Help;
      EmitOpCode(OpCodes, &Line, EFI_IFR_TEXT_OP, sizeof(Line));
      break;
    }
  }
}

// Gathers the health reports again and rebuilds the list between the labels
// of the device manager's form set, or, with ConfigurationOnly, of the
// health manager's form set with only the drivers that need configuration.
VOID RefreshHealthForm(BOOLEAN ConfigurationOnly) {
  if (mDriverHealthManagerHealthInfo != nullptr) {
    ReleaseDriverHealthInfo(mDriverHealthManagerHealthInfo, mDriverHealthManagerHealthInfoCount);
  }
  mDriverHealthManagerHealthInfo = GatherDriverHealthInfo(&mDriverHealthManagerHealthInfoCount);

  VOID *Start = NewLabelledOpCodeBuffer(kListLabel);
  VOID *End = NewLabelledOpCodeBuffer(kListEndLabel);
  ASSERT(Start != nullptr && End != nullptr);
  if (Start != nullptr && End != nullptr) {
    for (UINTN Index = 0; Index < mDriverHealthManagerHealthInfoCount; Index++) {
      const DRIVER_HEALTH_INFO_ENTRY &Entry = mDriverHealthManagerHealthInfo[Index];
      if (!ConfigurationOnly || Entry.HealthStatus == EfiDriverHealthStatusConfigurationRequired) {
        AddHealthLine(Start, Entry, Index);
      }
    }
    const EFI_STATUS Status =
        UpdateFormBetweenLabels(mDriverHealthManagerHiiHandle,
                                ConfigurationOnly ? &gHealthManagerFormSetGuid : &kHealthDeviceManagerFormSetGuid,
                                kHealthForm, Start, End);
    ASSERT_EFI_ERROR(Status);
  }
  if (Start != nullptr) {
    DestroyOpCodeBuffer(Start);
  }
  if (End != nullptr) {
    DestroyOpCodeBuffer(End);
  }
}

// Puts the string packages back as they were published, which drops every
// string the lines added while the form was open. The list holds its header,
// the packages and the end package.
EFI_STATUS RestoreStringPackages() {
  const UINT32 PackagesLength = LoadU32(WelltideStrings) - sizeof(UINT32);
  const UINT32 ListLength =
      (UINT32)(sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackagesLength + sizeof(EFI_HII_PACKAGE_HEADER));
  PoolPointer<UINT8> List((UINT8 *)AllocateClearedPool(ListLength));
  if (!List) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Header = (EFI_HII_PACKAGE_LIST_HEADER *)List.Get();
  Header->PackageListGuid = kWelltideVendorGuid;
  Header->PackageLength = ListLength;
  CopyBytes(List.Get() + sizeof(EFI_HII_PACKAGE_LIST_HEADER), WelltideStrings + sizeof(UINT32), PackagesLength);
  auto *EndPackage = (EFI_HII_PACKAGE_HEADER *)(List.Get() + ListLength - sizeof(EFI_HII_PACKAGE_HEADER));
  EndPackage->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  EndPackage->Type = EFI_HII_PACKAGE_END;
  const EFI_STATUS Status = mHiiDatabase->UpdatePackageList(mHiiDatabase, mDriverHealthManagerHiiHandle, Header);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

EFIAPI EFI_STATUS HealthExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                      EFI_STRING *Progress, EFI_STRING *Results) {
  return StorelessExtractConfig(This, Request, Progress, Results);
}

EFIAPI EFI_STATUS HealthRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                                    EFI_STRING *Progress) {
  return StorelessRouteConfig(This, Configuration, Progress);
}

EFIAPI EFI_STATUS HealthFormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                                     EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                                     EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (QuestionId == kDeviceManagerQuestion || QuestionId == kHealthManagerQuestion) {
    if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
      RefreshHealthForm(QuestionId == kHealthManagerQuestion);
    } else if (Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
      RestoreStringPackages();
    }
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  DEBUG((DEBUG_ERROR, "QuestionId = %x\n", QuestionId));
  const UINTN Index = (UINTN)QuestionId - kFirstLineQuestion;
  ASSERT(QuestionId >= kFirstLineQuestion && Index < mDriverHealthManagerHealthInfoCount);
  if (QuestionId < kFirstLineQuestion || Index >= mDriverHealthManagerHealthInfoCount) {
    return EFI_INVALID_PARAMETER;
  }
  const DRIVER_HEALTH_INFO_ENTRY &Entry = mDriverHealthManagerHealthInfo[Index];
  switch (Entry.HealthStatus) {
    case EfiDriverHealthStatusRepairRequired:
      Entry.DriverHealth->Repair(Entry.DriverHealth, Entry.ControllerHandle, Entry.ChildHandle, RepairNotify);
      break;
    case EfiDriverHealthStatusReconnectRequired:
      if (EFI_ERROR(gBS->DisconnectController(Entry.ControllerHandle, nullptr, nullptr))) {
        gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      } else {
        gBS->ConnectController(Entry.ControllerHandle, nullptr, nullptr, TRUE);
      }
      break;
    case EfiDriverHealthStatusRebootRequired:
      gRT->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
      break;
    case EfiDriverHealthStatusConfigurationRequired:
      ASSERT(Entry.HealthStatus != EfiDriverHealthStatusConfigurationRequired);
      break;
    default:
      break;
  }
  RefreshHealthForm(FALSE);
  return EFI_SUCCESS;
}

}  // namespace

EFIAPI EFI_STATUS WelltideEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = gBS->LocateProtocol(G(gEfiHiiDatabaseProtocolGuid), nullptr, (VOID **)&mHiiDatabase);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = gBS->InstallMultipleProtocolInterfaces(&mDriverHandle, G(gEfiDevicePathProtocolGuid), &mDevicePath,
                                                  G(gEfiHiiConfigAccessProtocolGuid), &mConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mDriverHealthManagerHiiHandle = PublishHiiPackages(&kWelltideVendorGuid, mDriverHandle, &kDeviceManagerForms,
                                                     &kHealthManagerForms, WelltideStrings, nullptr);
  ASSERT(mDriverHealthManagerHiiHandle != nullptr);
  return mDriverHealthManagerHiiHandle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}
