// Device path nodes of the PI firmware volumes.
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

// Returns a pointer to the file GUID inside a firmware file node, valid as long as the node
// itself, or null for any other node.
EFIAPI const EFI_GUID *GetFirmwareFileNodeGuid(const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FvDevicePathNode) {
  ASSERT (FvDevicePathNode != ((void *) 0));
  if (FvDevicePathNode == nullptr) {
    return nullptr;
  }
  if (FvDevicePathNode->Header.Type == MEDIA_DEVICE_PATH && FvDevicePathNode->Header.SubType == MEDIA_PIWG_FW_FILE_DP) {
    return &FvDevicePathNode->FvFileName;
  }
  return nullptr;
}
