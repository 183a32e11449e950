// Whole-path operations, done by the firmware's device path utilities
// protocol, which the constructor locates at image entry.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Passes whole-path work to the utilities protocol through one shared pointer, which the
// constructor fills in and each operation reads. The constructor uses gBS, so the boot services
// table library must have been constructed before it. Paths returned by the operations are new
// pool allocations that the caller frees.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *mDevicePathLibDevicePathUtilities = nullptr;

EFIAPI EFI_STATUS UefiDevicePathLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDevicePathUtilitiesProtocolGuid), nullptr,
                                          (VOID **)&mDevicePathLibDevicePathUtilities);
  // Both assertions come before the error handling, so a missing protocol reports its status as
  // well as the null pointer.
  ASSERT_EFI_ERROR (Status);
  ASSERT (mDevicePathLibDevicePathUtilities != ((void *) 0));
  // After an error the pointer is forced to null, and a success that gave no pointer becomes
  // EFI_NOT_FOUND. EFI_SUCCESS therefore means the pointer can be used.
  if (EFI_ERROR (Status)) {
    mDevicePathLibDevicePathUtilities = nullptr;
  } else if (mDevicePathLibDevicePathUtilities == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

// The operations below answer 0 or NULL when the protocol was never found
// (an image whose constructor failed and that went on anyway).

EFIAPI UINTN DevicePathTotalSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  auto *Utilities = mDevicePathLibDevicePathUtilities;
  return Utilities != nullptr ? Utilities->GetDevicePathSize(DevicePath) : 0;
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *CloneDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  auto *Utilities = mDevicePathLibDevicePathUtilities;
  return Utilities != nullptr ? Utilities->DuplicateDevicePath(DevicePath) : nullptr;
}

// Either path may be null: the result is then a copy of the other, which BuildFileDevicePath
// relies on for handles without a path.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *JoinDevicePaths(const EFI_DEVICE_PATH_PROTOCOL *FirstDevicePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL *SecondDevicePath) {
  auto *Utilities = mDevicePathLibDevicePathUtilities;
  return Utilities != nullptr ? Utilities->AppendDevicePath(FirstDevicePath, SecondDevicePath) : nullptr;
}

// The second argument is a single node and needs no end node after it, unlike the second path of
// JoinDevicePaths.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                    const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode) {
  auto *Utilities = mDevicePathLibDevicePathUtilities;
  return Utilities != nullptr ? Utilities->AppendDeviceNode(DevicePath, DevicePathNode) : nullptr;
}

// An end-of-instance node separates the two, so they stay alternatives instead of forming one
// longer path.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *JoinDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                        const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  auto *Utilities = mDevicePathLibDevicePathUtilities;
  return Utilities != nullptr ? Utilities->AppendDevicePathInstance(DevicePath, DevicePathInstance) : nullptr;
}

// Moves *DevicePath on to the next instance, or sets it to null after the last one. *Size receives
// the size of the returned copy with its end node.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *TakeNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePath, UINTN *Size) {
  auto *Utilities = mDevicePathLibDevicePathUtilities;
  return Utilities != nullptr ? Utilities->GetNextDevicePathInstance(DevicePath, Size) : nullptr;
}
