// Compiles every UEFI and PI header of this package with the flavour's
// system-code rules, so that their layout assertions hold in both flavours.
#include <Uefi.h>
#include <Guid/DxeServices.h>
#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Guid/StatusCodeDataTypeId.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>
#include <Pi/PiStatusCode.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/StatusCode.h>
#include <Protocol/UnicodeCollation.h>
