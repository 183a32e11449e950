// A driver that reports on its health for the boot manager's repair loop.
// It makes one controller handle (a vendor hardware device path) and
// installs the driver health protocol on its image handle. Built twice:
// the repair driver's controller needs a repair, which makes it healthy (its
// progress reported in two steps); the reboot driver asks for a reboot.
#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverHealth.h>

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

#pragma pack(push, 1)
struct ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

constexpr ControllerPath kPath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x3B0C5F4E, 0x8D21, 0x4A77, {0x9E, 0x1A, 0x52, 0x6B, 0xC4, 0x0D, 0x77, 0xE3}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

EFI_HANDLE mController = nullptr;
EFI_DRIVER_HEALTH_STATUS mControllerStatus =
    DRIVER_HEALTH_FIXTURE_REBOOT ? EfiDriverHealthStatusRebootRequired : EfiDriverHealthStatusRepairRequired;

EFIAPI EFI_STATUS GetHealthStatus(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                  EFI_DRIVER_HEALTH_STATUS *HealthStatus, EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                  EFI_HII_HANDLE *FormHiiHandle) {
  if (HealthStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (MessageList != nullptr) {
    *MessageList = nullptr;
  }
  if (FormHiiHandle != nullptr) {
    *FormHiiHandle = nullptr;
  }
  if (ControllerHandle == nullptr) {
    // The driver as a whole is as well as its one controller.
    *HealthStatus = mControllerStatus;
    return EFI_SUCCESS;
  }
  if (ControllerHandle != mController || ChildHandle != nullptr) {
    return EFI_UNSUPPORTED;
  }
  *HealthStatus = mControllerStatus;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS Repair(EFI_DRIVER_HEALTH_PROTOCOL *, EFI_HANDLE ControllerHandle, EFI_HANDLE,
                         EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify) {
  if (ControllerHandle != mController) {
    return EFI_UNSUPPORTED;
  }
  if (RepairNotify != nullptr) {
    RepairNotify(1, 2);
    RepairNotify(2, 2);
  }
  mControllerStatus = EfiDriverHealthStatusHealthy;
  return EFI_SUCCESS;
}

EFI_DRIVER_HEALTH_PROTOCOL mHealth = {GetHealthStatus, Repair};

}  // namespace

EFIAPI EFI_STATUS DriverHealthFixtureEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = gBS->InstallProtocolInterface(&mController, G(gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE,
                                                    const_cast<ControllerPath *>(&kPath));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return gBS->InstallProtocolInterface(&ImageHandle, G(gEfiDriverHealthProtocolGuid), EFI_NATIVE_INTERFACE, &mHealth);
}
