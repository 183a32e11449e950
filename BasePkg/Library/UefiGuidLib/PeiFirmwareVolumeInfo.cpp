// The GUIDs that <Ppi/FirmwareVolumeInfo.h> declares.
#include <Ppi/FirmwareVolumeInfo.h>

constinit const EFI_GUID gEfiPeiFirmwareVolumeInfoPpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO_PPI_GUID;
