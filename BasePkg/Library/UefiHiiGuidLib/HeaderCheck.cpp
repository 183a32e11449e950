// Compiles every HII header with the flavour's system-code rules, so that
// their layout assertions hold in both flavours.
#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiFont.h>
#include <Protocol/HiiImage.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/HiiString.h>
