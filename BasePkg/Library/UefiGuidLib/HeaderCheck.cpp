// Compiles every UEFI and PI header of this package with the flavour's
// system-code rules, so that their layout assertions hold in both flavours.
#include <Uefi.h>
#include <Guid/DxeServices.h>
#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <Guid/HobList.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
