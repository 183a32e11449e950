// The driver-binding protocol through which ConnectController and
// DisconnectController start and stop a driver on a controller.
#pragma once

#include <Uefi/UefiSpec.h>

#define EFI_DRIVER_BINDING_PROTOCOL_GUID \
  { 0x18A031AB, 0xB443, 0x4D1A, { 0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71 } }

extern const EFI_GUID gEfiDriverBindingProtocolGuid;

struct EFI_DRIVER_BINDING_PROTOCOL;

// EFI_SUCCESS when the driver can manage the controller (and the child that
// RemainingDevicePath names, when given).
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_SUPPORTED)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                         EFI_HANDLE ControllerHandle,
                                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);

// Starts the driver on the controller.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_START)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                     EFI_HANDLE ControllerHandle,
                                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);

// Stops the listed children, or the driver itself when NumberOfChildren is 0.
typedef EFI_STATUS(EFIAPI *EFI_DRIVER_BINDING_STOP)(EFI_DRIVER_BINDING_PROTOCOL *This,
                                                    EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                                                    EFI_HANDLE *ChildHandleBuffer);

struct EFI_DRIVER_BINDING_PROTOCOL {
  EFI_DRIVER_BINDING_SUPPORTED Supported;
  EFI_DRIVER_BINDING_START     Start;
  EFI_DRIVER_BINDING_STOP      Stop;
  UINT32                       Version;
  EFI_HANDLE                   ImageHandle;
  EFI_HANDLE                   DriverBindingHandle;
};
