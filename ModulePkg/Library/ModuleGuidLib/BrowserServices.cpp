// The GUID that <Protocol/BrowserServices.h> declares.
#include <Protocol/BrowserServices.h>

constinit const EFI_GUID gBrowserServicesProtocolGuid = BROWSER_SERVICES_PROTOCOL_GUID;
