// Device paths of handles and files, their text, and protocol look-up.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Finds the device paths of handles, builds paths for files, and turns paths into text, all
// through the boot services in gBS, which must be set first. Failures come back as null without an
// assertion. The to-text protocol is located at the first conversion and kept here; while it is
// missing, each conversion looks again.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *mDevicePathLibDevicePathToText = nullptr;

EFIAPI VOID *LocateInterface(const EFI_GUID *Protocol) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(Protocol), nullptr, &Interface);
  return EFI_ERROR (Status) ? nullptr : Interface;
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *GetHandleDevicePath(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  EFI_STATUS Status =
      gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), (VOID **)&DevicePath);
  return EFI_ERROR (Status) ? nullptr : DevicePath;
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *BuildFileDevicePath(EFI_HANDLE Device, const CHAR16 *FileName) {
  // StrSize counts bytes with the terminator, so "a.efi" gives 12.
  UINTN Size = StrSize(FileName);
  // The node's length (header and name) must fit its 16-bit field.
  if (Size == 0 || Size > 0xFFFF - SIZE_OF_FILEPATH_DEVICE_PATH) {
    return nullptr;
  }
  // Room for the node header, the name and the end node: 4 + 12 + 4 = 20 bytes for "a.efi".
  PoolPointer<UINT8> FilePath((UINT8 *)AllocateBootPool(Size + SIZE_OF_FILEPATH_DEVICE_PATH + END_DEVICE_PATH_LENGTH));
  if (!FilePath) {
    return nullptr;
  }
  UINT8 *Node = FilePath.Get();
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_FILEPATH_DP;
  CopyBytes(Node + SIZE_OF_FILEPATH_DEVICE_PATH, FileName, Size);
  // The length must be stored before the next line, since AdvanceDevicePathNode reads it to find
  // where the end node goes.
  StoreDevicePathNodeSize(Node, Size + SIZE_OF_FILEPATH_DEVICE_PATH);
  WriteEndEntireNode(AdvanceDevicePathNode(Node));

  if (Device == nullptr) {
    // Release hands the buffer to the caller, who must free it.
    return (EFI_DEVICE_PATH_PROTOCOL *)FilePath.Release();
  }
  // The join makes a new path, and PoolPointer frees the file path on return. A handle without a
  // device path passes null here, which yields the file path alone.
  return JoinDevicePaths(GetHandleDevicePath(Device), (EFI_DEVICE_PATH_PROTOCOL *)FilePath.Get());
}

EFIAPI CHAR16 *FormatDevicePathText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                    BOOLEAN AllowShortcuts) {
  if (mDevicePathLibDevicePathToText == nullptr) {
    mDevicePathLibDevicePathToText =
        (EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *)LocateInterface(&gEfiDevicePathToTextProtocolGuid);
  }
  if (mDevicePathLibDevicePathToText == nullptr || DevicePath == nullptr) {
    return nullptr;
  }
  return mDevicePathLibDevicePathToText->ConvertDevicePathToText(DevicePath, DisplayOnly, AllowShortcuts);
}
