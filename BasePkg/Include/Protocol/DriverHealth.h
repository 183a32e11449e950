// The driver health protocol: a driver's report on its own health and on
// that of the controllers and children it manages, and its repair.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiHii.h>

#define EFI_DRIVER_HEALTH_PROTOCOL_GUID \
  { 0x2A534210, 0x9280, 0x41D8, { 0xAE, 0x79, 0xCA, 0xDA, 0x01, 0xA2, 0xB1, 0x27 } }

inline constexpr EFI_GUID gEfiDriverHealthProtocolGuid = EFI_DRIVER_HEALTH_PROTOCOL_GUID;

struct EFI_DRIVER_HEALTH_PROTOCOL;

typedef enum : UINT32 {
  EfiDriverHealthStatusHealthy = 0,
  EfiDriverHealthStatusRepairRequired = 1,
  EfiDriverHealthStatusConfigurationRequired = 2,
  EfiDriverHealthStatusFailed = 3,
  EfiDriverHealthStatusReconnectRequired = 4,
  EfiDriverHealthStatusRebootRequired = 5,
} EFI_DRIVER_HEALTH_STATUS;

// One message of a report; a list ends with an element whose HII handle is
// NULL.
typedef struct {
  EFI_HII_HANDLE HiiHandle;
  EFI_STRING_ID  StringId;
  UINT64         MessageCode;
} EFI_DRIVER_HEALTH_HII_MESSAGE;

// Called by Repair as it goes: Value of Limit done.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR_NOTIFY)(UINTN Value, UINTN Limit);

// The health of the driver (no controller), of a controller, or of a child
// of one; the message list is pool the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_GET_HEALTH_STATUS)(EFI_DRIVER_HEALTH_PROTOCOL *This,
                                                                EFI_HANDLE ControllerHandle, EFI_HANDLE ChildHandle,
                                                                EFI_DRIVER_HEALTH_STATUS *HealthStatus,
                                                                EFI_DRIVER_HEALTH_HII_MESSAGE **MessageList,
                                                                EFI_HII_HANDLE *FormHiiHandle);
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_HEALTH_REPAIR)(EFI_DRIVER_HEALTH_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                                     EFI_HANDLE ChildHandle,
                                                     EFI_DRIVER_HEALTH_REPAIR_NOTIFY RepairNotify);

struct EFI_DRIVER_HEALTH_PROTOCOL {
  EFI_DRIVER_HEALTH_GET_HEALTH_STATUS GetHealthStatus;
  EFI_DRIVER_HEALTH_REPAIR            Repair;
};
