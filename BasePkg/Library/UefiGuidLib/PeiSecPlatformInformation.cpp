// The GUIDs that <Ppi/SecPlatformInformation.h> declares.
#include <Ppi/SecPlatformInformation.h>

// Defines the GUIDs of both platform information PPIs, with their values fixed at compile time.
constinit const EFI_GUID gEfiSecPlatformInformationPpiGuid = EFI_SEC_PLATFORM_INFORMATION_GUID;
constinit const EFI_GUID gEfiSecPlatformInformation2PpiGuid = EFI_SEC_PLATFORM_INFORMATION2_GUID;
