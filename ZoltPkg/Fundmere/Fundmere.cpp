// Fundmere, the platform configuration page: the display resolution that the
// graphics console should use at the next boot. The choice is kept in the
// variable "PlatformConfig"; at every start the driver hands a stored choice
// on as the two configuration values of the video resolution, and its page
// offers the modes of the first graphics output device installed.
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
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
#include <Protocol/GraphicsOutput.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/LoadedImage.h>

#include "FundmereStrings.h"

namespace {

// The form set's GUID, which is also the vendor GUID of "PlatformConfig"
// and of the page's store.
constexpr EFI_GUID kPlatformConfigGuid = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
// Names the package list that FundmereEntry publishes. mDevicePath repeats the same value, while
// the form set inside the list goes by kPlatformConfigGuid.
constexpr EFI_GUID kFundmereGuid = {0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};
constexpr const CHAR16 *kVariableName = u"PlatformConfig";
constexpr UINT32 kVariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The configuration values of the preferred video resolution.
constexpr UINTN kPcdVideoHorizontalResolution = 18;
constexpr UINTN kPcdVideoVerticalResolution = 19;

constexpr EFI_FORM_ID kMainForm = 1;
constexpr EFI_VARSTORE_ID kMainFormStateId = 1;
// Marks the place in the main form where CreateResolutionOptions inserts the list; the form's
// op-codes and the update must use the same number.
constexpr UINT16 kResolutionListLabel = 1;
constexpr EFI_QUESTION_ID kCurrentResolutionQuestion = 1;
constexpr EFI_QUESTION_ID kNextResolutionQuestion = 2;
constexpr EFI_QUESTION_ID kSaveAndExitQuestion = 3;
constexpr EFI_QUESTION_ID kDiscardAndExitQuestion = 4;

// Load flags: the record holds a resolution; the variable was longer than
// the record.
constexpr UINT64 kLoadedResolution = BIT0;
constexpr UINT64 kLoadedUnknownData = BIT63;

#pragma pack(push, 1)
// The exact bytes of the variable, so its layout must stay as it is for stored choices to remain
// readable. 1024x768 is kept as 00 04 00 00 00 03 00 00.
struct PLATFORM_CONFIG_RECORD {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};

// The block that the form's questions address by offset: the text at 0, the chosen mode at 32. It
// is rebuilt from the variable for each request and is not itself stored.
struct MAIN_FORM_STATE {
  CHAR16 CurrentPreferredResolution[16];
  // An index into mGopModes, not a resolution. 0 is the first mode and also what stands here when
  // no mode matches.
  UINT32 NextPreferredResolution;
};
#pragma pack(pop)
static_assert(sizeof(PLATFORM_CONFIG_RECORD) == 8, "PlatformConfig record");
static_assert(sizeof(MAIN_FORM_STATE) == 36, "page store");

// An entry's position in mGopModes is both its mode number and the value of its option on the
// page.
struct GOP_MODE {
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
};

// The value of kPlatformConfigGuid again, in the form that the op-code bytes need; the two must
// agree, because the form update looks the form set up by kPlatformConfigGuid.
#define PLATFORM_CONFIG_FORM_SET IFR_GUID(0x7235C51C, 0x0C80, 0x4CAB, 0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1)
#define PLATFORM_SETUP_CLASS IFR_GUID(0x93039971, 0x8545, 0x4B04, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E)

// The 36 in the store's op-code is that op-code's own length: 2 bytes of header, 16 of GUID, 2 of
// id, 2 of size and 14 of name with its NUL. It equals sizeof(MAIN_FORM_STATE) only by chance, and
// changes with the length of the name.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(PLATFORM_CONFIG_FORM_SET, STR_FORMSET_TITLE, STR_FORMSET_HELP, PLATFORM_SETUP_CLASS),
      IFR_DEFAULT_STORE(0, EFI_HII_DEFAULT_CLASS_STANDARD),
      IFR_DEFAULT_STORE(0, EFI_HII_DEFAULT_CLASS_MANUFACTURING),
      IFR_OP(EFI_IFR_VARSTORE_OP, 36, 0), PLATFORM_CONFIG_FORM_SET, IFR_B16(kMainFormStateId),
        IFR_B16(sizeof(MAIN_FORM_STATE)), 'M', 'a', 'i', 'n', 'F', 'o', 'r', 'm', 'S', 't', 'a', 't', 'e', 0,
      IFR_FORM(kMainForm, STR_MAIN_FORM_TITLE),
        IFR_STRING(kCurrentResolutionQuestion, kMainFormStateId, 0, STR_RES_CUR, STR_RES_CUR_HELP,
                   EFI_IFR_FLAG_READ_ONLY, 0, 16),
        IFR_LABEL(kResolutionListLabel),
        IFR_ACTION(kSaveAndExitQuestion, STR_SAVE_EXIT, STR_SAVE_EXIT, EFI_IFR_FLAG_CALLBACK),
        IFR_ACTION(kDiscardAndExitQuestion, STR_DISCARD_EXIT, STR_DISCARD_EXIT, EFI_IFR_FLAG_CALLBACK),
      IFR_END,
    IFR_END,
};
constexpr auto kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

EFIAPI EFI_STATUS ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results);
EFIAPI EFI_STATUS RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress);
EFIAPI EFI_STATUS Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);

EFI_HANDLE mImageHandle = nullptr;
EFI_HII_HANDLE mHiiHandle = nullptr;
EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {ExtractConfig, RouteConfig, Callback};
VENDOR_PAGE_DEVICE_PATH mDevicePath =
    VENDOR_PAGE_DEVICE_PATH_OF({0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}});
// Pool memory owned by the driver, set together with mGopModeCount. It is null until a device has
// been adopted.
GOP_MODE *mGopModes = nullptr;
UINTN mGopModeCount = 0;
// Open while the driver still waits for a usable graphics device, and null once the list is on the
// page. FundmereUnload tells the two states apart by it.
EFI_EVENT mGopEvent = nullptr;
VOID *mGopRegistration = nullptr;

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Reads "PlatformConfig" into Record: a variable of 8 bytes or more gives a
// resolution (a longer one its first 8 bytes, with kLoadedUnknownData set);
// a shorter one gives none. The read's failure (EFI_NOT_FOUND when there
// is no variable) is returned.
EFI_STATUS LoadPlatformConfigRecord(PLATFORM_CONFIG_RECORD *Record, UINT64 *Flags) {
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariableAlloc(kVariableName, &kPlatformConfigGuid, (VOID **)Data.Out(), &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Flags = 0;
  // Clears the record first, so that a short variable leaves zeros behind its last byte.
  ZeroBytes(Record, sizeof(*Record));
  if (Size >= sizeof(*Record)) {
    CopyBytes(Record, Data.Get(), sizeof(*Record));
    *Flags |= kLoadedResolution;
    if (Size > sizeof(*Record)) {
      *Flags |= kLoadedUnknownData;
    }
  } else {
    // The partial bytes are copied but no flag is set. With 6 bytes the width and half of the
    // height arrive, and callers that test kLoadedResolution ignore them.
    CopyBytes(Record, Data.Get(), Size);
  }
  return EFI_SUCCESS;
}

// Replaces the variable as a whole: after a save over a 12-byte one, 8 bytes remain and the extra
// four are gone.
EFI_STATUS StorePlatformConfigRecord(const PLATFORM_CONFIG_RECORD &Record) {
  return gRT->SetVariable(const_cast<CHAR16 *>(kVariableName), G(kPlatformConfigGuid), kVariableAttributes,
                          sizeof(Record), const_cast<PLATFORM_CONFIG_RECORD *>(&Record));
}

// The page's store from "PlatformConfig": the stored resolution as text
// (or "Unset") and the index of the first mode of that resolution (0 when
// none matches).
EFI_STATUS BuildMainFormState(MAIN_FORM_STATE *State) {
  // Gives the unused part of the text and the mode index defined values, since the whole block may
  // be turned into a configuration string.
  ZeroBytes(State, sizeof(*State));
  PLATFORM_CONFIG_RECORD Record;
  UINT64 Flags = 0;
  const EFI_STATUS Status = LoadPlatformConfigRecord(&Record, &Flags);
  // A missing variable is the normal state before the first save and leads to "Unset"; other read
  // errors go back to the caller.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  if (!EFI_ERROR(Status) && (Flags & kLoadedResolution) != 0) {
    // StrFormat is given the buffer's size in bytes, while StrCopyS below is given it in
    // characters.
    StrFormat(State->CurrentPreferredResolution, sizeof(State->CurrentPreferredResolution), u"%Ldx%Ld",
              (INT64)Record.HorizontalResolution, (INT64)Record.VerticalResolution);
    // Several modes can share a resolution, so the search stops at the first. Before a device is
    // adopted the count is 0 and the index stays 0.
    for (UINTN Index = 0; Index < mGopModeCount; Index++) {
      if (mGopModes[Index].HorizontalResolution == Record.HorizontalResolution &&
          mGopModes[Index].VerticalResolution == Record.VerticalResolution) {
        State->NextPreferredResolution = (UINT32)Index;
        break;
      }
    }
  } else {
    StrCopyS(State->CurrentPreferredResolution, ARRAY_SIZE(State->CurrentPreferredResolution), u"Unset");
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS ExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  DEBUG((DEBUG_VERBOSE, "%a: Request=\"%s\"\n", "ExtractConfig", Request));
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MAIN_FORM_STATE State;
  // Built anew on each call, so the answer follows the variable as it is now, including a choice
  // saved since the page was opened.
  EFI_STATUS Status = BuildMainFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = Request;
    return Status;
  }
  // Picks the elements named in Request out of the block and returns them as text in Results.
  Status = HiiConfigRoutingService->BlockToConfig(HiiConfigRoutingService, Request, (UINT8 *)&State, sizeof(State),
                                                  Results, Progress);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", "ExtractConfig", Status,
           Status == EFI_DEVICE_ERROR ? nullptr : *Progress));
  } else {
    DEBUG((DEBUG_VERBOSE, "%a: Results=\"%s\"\n", "ExtractConfig", *Results));
  }
  return Status;
}

EFIAPI EFI_STATUS RouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  DEBUG((DEBUG_VERBOSE, "%a: Configuration=\"%s\"\n", "RouteConfig", Configuration));
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MAIN_FORM_STATE State;
  // Starts from the stored state because ConfigToBlock writes only the elements that Configuration
  // names. A string without the mode index therefore keeps the index found for the stored
  // resolution.
  EFI_STATUS Status = BuildMainFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
    return Status;
  }
  // The capacity on entry; ConfigToBlock writes to it as well.
  UINTN BlockSize = sizeof(State);
  Status = HiiConfigRoutingService->ConfigToBlock(HiiConfigRoutingService, Configuration, (UINT8 *)&State,
                                                  &BlockSize, Progress);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", "RouteConfig", Status,
           Status == EFI_BUFFER_TOO_SMALL ? nullptr : *Progress));
    *Progress = Configuration;
    return Status;
  }
  // The index comes from the caller and must be checked before it is used. With four modes 0 to 3
  // pass; with no adopted device the count is 0 and every submission is refused.
  if (State.NextPreferredResolution >= mGopModeCount) {
    *Progress = Configuration;
    return EFI_INVALID_PARAMETER;
  }
  const GOP_MODE &Mode = mGopModes[State.NextPreferredResolution];
  // Saves the resolution and not the index, so the choice keeps its meaning when another device or
  // mode order is present at the next start. The text element of the block is not used.
  Status = StorePlatformConfigRecord({Mode.HorizontalResolution, Mode.VerticalResolution});
  if (EFI_ERROR(Status)) {
    *Progress = Configuration;
  }
  return Status;
}

EFIAPI EFI_STATUS Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  DEBUG((DEBUG_VERBOSE, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", "Callback", (UINT64)Action, (UINT32)QuestionId,
         (UINT32)Type));
  // Only a changed question is handled here; for other actions, such as opening the form, the
  // browser is told that there is nothing to do.
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Nothing is saved here. The request makes the browser submit the form, which brings the answers
  // to RouteConfig, or drop them; either way it then leaves the form.
  if (QuestionId == kSaveAndExitQuestion) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == kDiscardAndExitQuestion) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  }
  return EFI_SUCCESS;
}

// Hands a stored choice on as the configuration values of the video
// resolution.
VOID ExecutePlatformConfig() {
  PLATFORM_CONFIG_RECORD Record;
  UINT64 Flags = 0;
  const EFI_STATUS Status = LoadPlatformConfigRecord(&Record, &Flags);
  if (EFI_ERROR(Status)) {
    // A missing variable is expected until a choice is saved, so it is logged only at the verbose
    // level.
    DEBUG((Status == EFI_NOT_FOUND ? DEBUG_VERBOSE : DEBUG_ERROR, "%a: failed to load platform config: %r\n",
           "ExecutePlatformConfig", Status));
    return;
  }
  // A variable shorter than 8 bytes leaves both configuration values as they were.
  if ((Flags & kLoadedResolution) != 0) {
    RETURN_STATUS PcdStatus = PcdSet32ByTokenWithStatus(kPcdVideoHorizontalResolution, Record.HorizontalResolution);
    ASSERT(!RETURN_ERROR(PcdStatus));
    PcdStatus = PcdSet32ByTokenWithStatus(kPcdVideoVerticalResolution, Record.VerticalResolution);
    ASSERT(!RETURN_ERROR(PcdStatus));
  }
}

// The modes of one graphics output device, in mode-number order; FALSE
// (nothing kept) when it has none or one cannot be read.
BOOLEAN ReadGopModes(EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  // A device without mode information counts as one with no modes.
  const UINTN Count = Gop->Mode != nullptr ? Gop->Mode->MaxMode : 0;
  if (Count == 0) {
    return FALSE;
  }
  auto *Modes = (GOP_MODE *)AllocateBootPool(Count * sizeof(GOP_MODE));
  if (Modes == nullptr) {
    return FALSE;
  }
  for (UINTN Number = 0; Number < Count; Number++) {
    UINTN SizeOfInfo = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = nullptr;
    // QueryMode allocates Info for each mode, and the caller must release it. One failure drops
    // the whole list, because a gap would shift the later indices away from their mode numbers.
    if (EFI_ERROR(Gop->QueryMode(Gop, (UINT32)Number, &SizeOfInfo, &Info))) {
      ReleasePool(Modes);
      return FALSE;
    }
    Modes[Number] = {Info->HorizontalResolution, Info->VerticalResolution};
    ReleasePool(Info);
  }
  // Published only after each mode was read, so the pointer and the count change together and a
  // failed read leaves them untouched.
  mGopModes = Modes;
  mGopModeCount = Count;
  return TRUE;
}

// Inserts the list of the modes after label 1 of the form: a one-of
// question over the page's store whose options are the modes' indices.
EFI_STATUS CreateResolutionOptions() {
  // This buffer begins with the label op-code that tells the form update where to insert; the
  // one-of question is appended to it.
  VOID *Start = NewLabelledOpCodeBuffer(kResolutionListLabel);
  VOID *Options = CreateOpCodeBuffer();
  EFI_STATUS Status = (Start == nullptr || Options == nullptr) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  // The first error ends the loop, and the steps after it are skipped down to the release of the
  // buffers.
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < mGopModeCount; Index++) {
    CHAR16 Text[32];
    StrFormat(Text, sizeof(Text), u"%Ldx%Ld", (INT64)mGopModes[Index].HorizontalResolution,
              (INT64)mGopModes[Index].VerticalResolution);
    // The 0 passed in asks for a new string; a returned 0 means that none could be made.
    const EFI_STRING_ID Id = StoreHiiString(mHiiHandle, 0, Text);
    // The option's value is the mode's index, which comes back through the page's store to
    // RouteConfig.
    if (Id == 0 || EmitOneOfOptionOpCode(Options, Id, 0, EFI_IFR_TYPE_NUM_SIZE_32, Index) == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status) &&
      EmitOneOfOpCode(Start, kNextResolutionQuestion, kMainFormStateId, OFFSET_OF(MAIN_FORM_STATE, NextPreferredResolution),
                      STR_RES_NEXT, STR_RES_NEXT_HELP, 0, EFI_IFR_NUMERIC_SIZE_4, Options) == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  }
  if (!EFI_ERROR(Status)) {
    // Runs only with the complete question, so a failure while building it leaves the form as it
    // was.
    Status = UpdateFormBetweenLabels(mHiiHandle, &kPlatformConfigGuid, kMainForm, Start, nullptr);
  }
  if (Options != nullptr) {
    DestroyOpCodeBuffer(Options);
  }
  if (Start != nullptr) {
    DestroyOpCodeBuffer(Start);
  }
  return Status;
}

// Fills the resolution list from the graphics output device on Handle;
// TRUE when the list now stands on the page, and the notification is no
// longer needed.
BOOLEAN AdoptGraphicsOutput(EFI_HANDLE Handle) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, G(gEfiGraphicsOutputProtocolGuid), (VOID **)&Gop)) ||
      !ReadGopModes(Gop)) {
    return FALSE;
  }
  // Takes the modes back, so that the count is 0 again and another device can still be tried.
  if (EFI_ERROR(CreateResolutionOptions())) {
    ReleasePool(mGopModes);
    mGopModes = nullptr;
    mGopModeCount = 0;
    return FALSE;
  }
  // Closing the event also ends the protocol notification, so devices installed later no longer
  // reach this driver.
  const EFI_STATUS Status = gBS->CloseEvent(mGopEvent);
  ASSERT_EFI_ERROR(Status);
  mGopEvent = nullptr;
  mGopRegistration = nullptr;
  return TRUE;
}

// The first graphics output device installed fills the resolution list;
// later ones change nothing.
EFIAPI VOID OnGraphicsOutputInstalled(EFI_EVENT Event, VOID *) {
  ASSERT(Event == mGopEvent);
  // One signal can stand for several installations. Each LocateHandle call yields the next handle
  // not yet reported, so the loop goes on until none is left or one is adopted.
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(gBS->LocateHandle(ByRegisterNotify, nullptr, mGopRegistration, &Size, &Handle)) ||
        AdoptGraphicsOutput(Handle)) {
      return;
    }
  }
}

// A device installed before the notification was registered is one the
// registration never reports: the devices there already are tried first.
VOID AdoptInstalledGraphicsOutput() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, G(gEfiGraphicsOutputProtocolGuid), nullptr, &Count, &Handles))) {
    return;
  }
  // AdoptGraphicsOutput does the work in the condition, and the first success ends the loop. It
  // must not run again after that, as it would close the event a second time.
  for (UINTN Index = 0; Index < Count && !AdoptGraphicsOutput(Handles[Index]); Index++) {
  }
  ReleasePool(Handles);
}

}  // namespace

EFIAPI EFI_STATUS FundmereEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  mImageHandle = ImageHandle;
  // Comes before the page is set up, so a stored choice takes effect even when one of the later
  // steps fails.
  ExecutePlatformConfig();

  // The configuration access must be on the handle before the packages are published with it,
  // since the browser reaches ExtractConfig, RouteConfig and Callback through that handle.
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mImageHandle, G(gEfiDevicePathProtocolGuid), &mDevicePath,
                                                             G(gEfiHiiConfigAccessProtocolGuid), &mConfigAccess,
                                                             nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mHiiHandle = PublishHiiPackages(&kFundmereGuid, mImageHandle, &kFormsPackage, FundmereStrings, nullptr);
  if (mHiiHandle == nullptr) {
    gBS->UninstallMultipleProtocolInterfaces(mImageHandle, G(gEfiDevicePathProtocolGuid), &mDevicePath,
                                             G(gEfiHiiConfigAccessProtocolGuid), &mConfigAccess, nullptr);
    return EFI_OUT_OF_RESOURCES;
  }
  // The notification is registered before the present devices are searched, so a device that
  // arrives in between is not missed.
  Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnGraphicsOutputInstalled, nullptr, &mGopEvent);
  if (!EFI_ERROR(Status)) {
    Status = gBS->RegisterProtocolNotify(G(gEfiGraphicsOutputProtocolGuid), mGopEvent, &mGopRegistration);
  }
  // Undoes the earlier steps in reverse order. The event is null here when its creation was what
  // failed.
  if (EFI_ERROR(Status)) {
    if (mGopEvent != nullptr) {
      gBS->CloseEvent(mGopEvent);
      mGopEvent = nullptr;
    }
    RemoveHiiPackageList(mHiiHandle);
    gBS->UninstallMultipleProtocolInterfaces(mImageHandle, G(gEfiDevicePathProtocolGuid), &mDevicePath,
                                             G(gEfiHiiConfigAccessProtocolGuid), &mConfigAccess, nullptr);
    return Status;
  }
  // Needs both the published packages and the open event, so it comes last. Finding no device is
  // no error: the event stays open and waits for one.
  AdoptInstalledGraphicsOutput();
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS FundmereUnload(EFI_HANDLE ImageHandle) {
  // Either the event is still open and no modes are held, or a device was adopted, which closed
  // the event and left the mode array to release.
  if (mGopEvent != nullptr) {
    gBS->CloseEvent(mGopEvent);
    mGopEvent = nullptr;
  } else if (mGopModes != nullptr) {
    ReleasePool(mGopModes);
    mGopModes = nullptr;
  }
  RemoveHiiPackageList(mHiiHandle);
  gBS->UninstallMultipleProtocolInterfaces(ImageHandle, G(gEfiDevicePathProtocolGuid), &mDevicePath,
                                           G(gEfiHiiConfigAccessProtocolGuid), &mConfigAccess, nullptr);
  return EFI_SUCCESS;
}
