// A driver whose five controllers are in the five states a driver health
// page acts on: "Disk Repair" needs a repair (which makes it healthy),
// "Disk Configure" needs configuration (with a health message, and its own
// form set of the driver-health class, whose action makes it healthy),
// "Disk Failed" has failed, "Disk Reconnect" needs a reconnect (the driver
// binding that manages it makes it healthy when it starts a second time),
// and "Disk Reboot" asks for a reboot. Names come from component name 2.
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/IfrFormBytes.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UiPageLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverHealth.h>
#include <Protocol/HiiConfigAccess.h>

#include "DriverHealthStatesStrings.h"

namespace {

// Keeps five health states in one table, mControllers, which the health protocol, the controller
// names and the driver binding read through Find or by index. The entry point creates a handle for
// each table entry, publishes the form, installs the driver's protocols on the image handle and
// then connects the reconnect controller once. After that, three entries can turn healthy, by
// separate routes: Repair, the form's callback, and a second successful BindingStart. The failed
// and reboot entries keep their status. G only drops the const that the boot services' GUID
// parameters do not accept.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Last keeps the fixture's GUIDs apart: 0x00 is the form set, and the same leading bytes are used
// below with 1 to 5 for the controllers, 0xF0 for the form's handle and 0xF1 for the package list.
// A new GUID needs a last byte that is still free.
#define FIXTURE_GUID(Last) IFR_GUID(0x5A7C1E93, 0x2D4B, 0x4F60, 0x8E, 0x17, 0xC2, 0x9B, 0x33, 0x40, 0x6D, Last)
#define DRIVER_HEALTH_CLASS IFR_GUID(0xF22FC20C, 0x8CF4, 0x45EB, 0x8E, 0x06, 0xAD, 0x4E, 0x50, 0xB9, 0x5D, 0xD3)
constexpr EFI_QUESTION_ID kConfigureQuestion = 0x10;

// The callback flag on the action is what makes the browser call FormCallback; without it "Disk
// Configure" would never become healthy. The two ends close the form and then the form set.
constexpr UINT8 kFormOpCodes[] = {
    IFR_FORM_SET(FIXTURE_GUID(0x00), STR_FORM_TITLE, STR_FORM_TITLE, DRIVER_HEALTH_CLASS),
      IFR_FORM(1, STR_FORM_TITLE),
        IFR_ACTION(kConfigureQuestion, STR_CONFIGURE, STR_CONFIGURE, EFI_IFR_FLAG_CALLBACK),
      IFR_END,
    IFR_END,
};
constexpr auto kFormsPackage = MakeIfrFormsPackage(kFormOpCodes);

// Path is installed by address, not copied, so an entry must live as long as its handle; that is
// why the table is static.
struct Controller {
  const CHAR16 *Name;
  EFI_DRIVER_HEALTH_STATUS Status;
  EFI_HANDLE Handle;
  VENDOR_PAGE_DEVICE_PATH Path;
};

// The values index mControllers, so both must keep the same order.
enum { kRepair, kConfigure, kFailed, kReconnect, kReboot, kControllerCount };

Controller mControllers[kControllerCount] = {
    {u"Disk Repair", EfiDriverHealthStatusRepairRequired, nullptr, {}},
    {u"Disk Configure", EfiDriverHealthStatusConfigurationRequired, nullptr, {}},
    {u"Disk Failed", EfiDriverHealthStatusFailed, nullptr, {}},
    {u"Disk Reconnect", EfiDriverHealthStatusReconnectRequired, nullptr, {}},
    {u"Disk Reboot", EfiDriverHealthStatusRebootRequired, nullptr, {}},
};

EFI_HII_HANDLE mHiiHandle = nullptr;
// Null at first, so that installing the protocols creates a new handle.
EFI_HANDLE mFormHandle = nullptr;
VENDOR_PAGE_DEVICE_PATH mFormPath = VENDOR_PAGE_DEVICE_PATH_OF(
    {0x5A7C1E93, 0x2D4B, 0x4F60, {0x8E, 0x17, 0xC2, 0x9B, 0x33, 0x40, 0x6D, 0xF0}});
// Counts the starts that succeeded; the entry point's ConnectController causes the first.
UINTN mReconnectStarts = 0;
EFI_HANDLE mImageHandle = nullptr;

Controller *Find(EFI_HANDLE Handle) {
  for (Controller &Each : mControllers) {
    // Before the entry point has filled in the handles they are null, so without the second test a
    // null argument would match the first entry.
    if (Each.Handle == Handle && Handle != nullptr) {
      return &Each;
    }
  }
  return nullptr;
}

EFIAPI EFI_STATUS GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                  EFI_HII_HANDLE *FormHiiHandle) {
  if (HealthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The optional outputs are cleared before the lookup, so a caller finds null in them even when
  // the controller is refused.
  if (MessageList != nullptr) {
    *MessageList = nullptr;
  }
  if (FormHiiHandle != nullptr) {
    *FormHiiHandle = nullptr;
  }
  // A null controller asks about the driver as a whole: one entry that is not healthy is enough
  // for a failed status. Even after repair, configuration and reconnect it stays failed, because
  // "Disk Failed" and "Disk Reboot" never change.
  if (ControllerHandle == nullptr) {
    *HealthStatus = EfiDriverHealthStatusHealthy;
    for (const Controller &Each : mControllers) {
      if (Each.Status != EfiDriverHealthStatusHealthy) {
        *HealthStatus = EfiDriverHealthStatusFailed;
      }
    }
    return EFI_SUCCESS;
  }
  Controller *C = Find(ControllerHandle);
  if (C == nullptr || ChildHandle != nullptr) {
    return EFI_UNSUPPORTED;
  }
  *HealthStatus = C->Status;
  // The form and the message are handed out only while configuration is still due; after
  // FormCallback has run, both outputs stay null.
  if (C == &mControllers[kConfigure] && C->Status == EfiDriverHealthStatusConfigurationRequired) {
    if (FormHiiHandle != nullptr) {
      *FormHiiHandle = mHiiHandle;
    }
    if (MessageList != nullptr) {
      // The entry with the null HII handle ends the list. The array is on the stack, so the caller
      // gets a pool copy, which is the caller's to free.
      const EFI_DRIVER_HEALTH_HII_MESSAGE Messages[] = {{mHiiHandle, STR_MESSAGE, 0}, {nullptr, 0, 0}};
      *MessageList = (EFI_DRIVER_HEALTH_HII_MESSAGE *)AllocatePoolCopy(sizeof(Messages), Messages);
    }
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS Repair(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE ControllerHandle, EFI_HANDLE,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
  Controller *C = Find(ControllerHandle);
  // Find gives null for an unknown handle, which also differs from the repair entry, so this one
  // test refuses both cases and C is not null below.
  if (C != &mControllers[kRepair]) {
    return EFI_UNSUPPORTED;
  }
  if (RepairNotify != nullptr) {
    // Reports progress as value 1 of limit 1: the repair is complete in a single step.
    RepairNotify(1, 1);
  }
  C->Status = EfiDriverHealthStatusHealthy;
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL mHealth = {GetHealthStatus, Repair};

EFIAPI EFI_STATUS GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL *, CHAR8 *, CHAR16 **DriverName) {
  *DriverName = const_cast<CHAR16 *>(u"Health Fixture");
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL *, EFI_HANDLE ControllerHandle,
                                    EFI_HANDLE ChildHandle, CHAR8 *, CHAR16 **ControllerName) {
  Controller *C = Find(ControllerHandle);
  if (C == nullptr || ChildHandle != nullptr) {
    return EFI_UNSUPPORTED;
  }
  *ControllerName = const_cast<CHAR16 *>(C->Name);
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL mName = {GetDriverName, GetControllerName, (CHAR8 *)"en-US;en"};

// The binding that manages "Disk Reconnect".
EFIAPI EFI_STATUS BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  return Controller == mControllers[kReconnect].Handle ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFIAPI EFI_STATUS BindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  VOID *Path = nullptr;
  // Opening the path by driver marks the controller as managed by this binding. A start without a
  // stop in between fails here as already started and so is not counted.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, G(gEfiDevicePathProtocolGuid), &Path, This->DriverBindingHandle,
                                        Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The first start makes the count 1 and leaves the status alone; the second makes it 2 and the
  // controller healthy.
  if (++mReconnectStarts > 1) {
    mControllers[kReconnect].Status = EfiDriverHealthStatusHealthy;
  }
  return EFI_SUCCESS;
}
EFIAPI EFI_STATUS BindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  // The agent and controller handles must be those BindingStart opened with, or the open is not
  // found and the controller stays managed.
  return gBS->CloseProtocol(Controller, G(gEfiDevicePathProtocolGuid), This->DriverBindingHandle, Controller);
}
EFI_DRIVER_BINDING_PROTOCOL mBinding = {BindingSupported, BindingStart, BindingStop, 0x10, nullptr, nullptr};

// The fixture's own health form: its action makes "Disk Configure" healthy.
EFIAPI EFI_STATUS FormCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGED || QuestionId != kConfigureQuestion) {
    return EFI_UNSUPPORTED;
  }
  mControllers[kConfigure].Status = EfiDriverHealthStatusHealthy;
  // Asks the browser to leave the form now that nothing is left to configure.
  if (ActionRequest != nullptr) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT;
  }
  return EFI_SUCCESS;
}
EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {StorelessExtractConfig, StorelessRouteConfig, FormCallback};

}  // namespace

EFIAPI EFI_STATUS DriverHealthStatesEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  mImageHandle = ImageHandle;
  for (UINTN Index = 0; Index < kControllerCount; Index++) {
    Controller &C = mControllers[Index];
    C.Path = VENDOR_PAGE_DEVICE_PATH_OF(
        {0x5A7C1E93, 0x2D4B, 0x4F60, {0x8E, 0x17, 0xC2, 0x9B, 0x33, 0x40, 0x6D, (UINT8)(Index + 1)}});
    EFI_STATUS Status =
        gBS->InstallProtocolInterface(&C.Handle, G(gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE, &C.Path);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&mFormHandle, G(gEfiDevicePathProtocolGuid), &mFormPath,
                                                             G(gEfiHiiConfigAccessProtocolGuid), &mConfigAccess,
                                                             nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const EFI_GUID PackageListGuid = {0x5A7C1E93, 0x2D4B, 0x4F60, {0x8E, 0x17, 0xC2, 0x9B, 0x33, 0x40, 0x6D, 0xF1}};
  // Needs mFormHandle from the step before, since that handle carries the configuration access
  // protocol with the callback.
  mHiiHandle = PublishHiiPackages(&PackageListGuid, mFormHandle, &kFormsPackage, DriverHealthStatesStrings, nullptr);
  if (mHiiHandle == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Both handles must be set before the connect below, because BindingStart passes
  // DriverBindingHandle as the agent that opens the path.
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  Status = gBS->InstallMultipleProtocolInterfaces(&mImageHandle, G(gEfiDriverHealthProtocolGuid), &mHealth,
                                                  G(gEfiComponentName2ProtocolGuid), &mName,
                                                  G(gEfiDriverBindingProtocolGuid), &mBinding, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The null ends the list of drivers to try first. This connect is start number one, so the next
  // successful start is the one that heals the controller.
  EFI_HANDLE Drivers[] = {ImageHandle, nullptr};
  return gBS->ConnectController(mControllers[kReconnect].Handle, Drivers, nullptr, FALSE);
}
