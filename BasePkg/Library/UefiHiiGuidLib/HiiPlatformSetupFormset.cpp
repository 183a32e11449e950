// The GUIDs that <Guid/HiiPlatformSetupFormset.h> declares.
#include <Guid/HiiPlatformSetupFormset.h>

// Defines the platform setup and driver health formset GUIDs as constants needing no start-up
// code.
constinit const EFI_GUID gEfiHiiPlatformSetupFormsetGuid = EFI_HII_PLATFORM_SETUP_FORMSET_GUID;
constinit const EFI_GUID gEfiHiiDriverHealthFormsetGuid = EFI_HII_DRIVER_HEALTH_FORMSET_GUID;
