// The GUIDs that <Ppi/FirmwareVolumeInfo2.h> declares.
#include <Ppi/FirmwareVolumeInfo2.h>

constinit const EFI_GUID gEfiPeiFirmwareVolumeInfo2PpiGuid = EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI_GUID;
