// drivers: every driver binding handle with its version, type, counts,
// name and image path.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>

namespace {

// Prints one row for each handle that carries the driver binding protocol. DriversCommand fetches
// the row format once, then for each driver counts its controllers and their children, reads
// version and name, and has ImagePathOf tell where the image came from. The child count also
// decides the type column. With -sfo the same values go through another format, and the name is
// not cut.
constexpr SHELL_OPTION_ROW kDriversOptions[] = {{u"-sfo", OptFlag}, {u"-l", OptValue}, {nullptr, OptEnd}};

// The widest driver name the standard listing shows.
constexpr UINTN kNameColumn = 35;

// Where the driver's image came from: its device's path joined with its file
// path, as a file path when the Shell can name one, else as text; NULL when
// any step fails.
CHAR16 *ImagePathOf(EFI_HANDLE Driver) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Driver, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                  reinterpret_cast<VOID **>(&Image), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  // The loaded image keeps its device and its file path apart. Joining them gives a full path,
  // which is what the Shell needs to find a mapped file name.
  EFI_DEVICE_PATH_PROTOCOL *Device = GetHandleDevicePath(Image->DeviceHandle);
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Full(JoinDevicePaths(Device, Image->FilePath));
  if (!Full) {
    return nullptr;
  }
  // Both the Shell's file path and the formatted text are pool strings, so the caller releases the
  // result in the same way whichever one it gets.
  CHAR16 *Path = mShellProtocol != nullptr ? mShellProtocol->GetFilePathFromDevicePath(Full.Get()) : nullptr;
  return Path != nullptr ? Path : FormatDevicePathText(Full.Get(), TRUE, TRUE);
}

}  // namespace

SHELL_STATUS EFIAPI DriversCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kDriversOptions, u"drivers", &ParseStatus, &Done);
  if (Done || !Options.Parsed()) {
    return Result;
  }
  if (Options.Count() > 1) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"drivers");
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.ValueMissing(u"-l", u"drivers")) {
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<CHAR8> Language(AsciiLanguageOf(Options.Value(u"-l")));
  const BOOLEAN Sfo = Options.Has(u"-sfo");
  PoolPointer<CHAR16> Format(FetchHiiString(
      gShellDriver1HiiHandle, Sfo ? STRING_TOKEN(STR_DRIVERS_ITEM_LINE_SFO) : STRING_TOKEN(STR_DRIVERS_ITEM_LINE),
      Language.Get()));
  if (Sfo) {
    ShellPrintStringIdAt(-1, -1, Language.Get(), STRING_TOKEN(STR_GEN_SFO_HEADER), gShellDriver1HiiHandle, u"drivers");
  } else {
    ShellPrintStringIdAt(-1, -1, Language.Get(), STRING_TOKEN(STR_DRIVERS_HEADER_LINES), gShellDriver1HiiHandle);
  }
  // The header is already out by now, so a row string that cannot be fetched leaves a listing with
  // a header and no rows, and the command returns success.
  if (!Format) {
    return SHELL_SUCCESS;
  }

  PoolPointer<EFI_HANDLE> Drivers(CollectHandlesByProtocol(&gEfiDriverBindingProtocolGuid));
  for (EFI_HANDLE *Walk = Drivers.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    const EFI_HANDLE Driver = *Walk;
    UINTN DeviceCount = 0, ChildCount = 0;
    PoolPointer<EFI_HANDLE> Controllers;
    SelectRelatedHandles(Driver, nullptr, HR_CONTROLLER_HANDLE | HR_DEVICE_HANDLE, &DeviceCount, Controllers.Out());
    // Adds up the children this driver made on each of its controllers: 2 on the first and 1 on
    // the second give 3. A failed query ends the sum and keeps what was added so far.
    for (UINTN Index = 0; Index < DeviceCount; Index++) {
      UINTN Count = 0;
      if (EFI_ERROR(SelectRelatedHandles(Driver, Controllers.Get()[Index], HR_CHILD_HANDLE | HR_DEVICE_HANDLE,
                                         &Count, nullptr))) {
        break;
      }
      ChildCount += Count;
    }
    PoolPointer<CHAR16> ImagePath(ImagePathOf(Driver));
    EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
    // The handle was found through this protocol, but the open can still fail; the row then shows
    // 0xFFFFFFFF as the version, and Binding is not read.
    const UINT32 Version =
        EFI_ERROR(gBS->OpenProtocol(Driver, const_cast<EFI_GUID *>(&gEfiDriverBindingProtocolGuid),
                                    reinterpret_cast<VOID **>(&Binding), gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))
            ? 0xFFFFFFFFu
            : Binding->Version;
    // Children decide first: 1 controller with 3 children gives B, 1 controller without children
    // gives D, no controller gives a question mark.
    const CHAR16 Type = ChildCount != 0 ? u'B' : DeviceCount != 0 ? u'D' : u'?';
    // Either form of driver configuration counts, as it does for dh and
    // drvcfg.
    const bool Configurable = HandleHas(Driver, &gEfiDriverConfigurationProtocolGuid) ||
                              HandleHas(Driver, &gEfiDriverConfiguration2ProtocolGuid);
    const bool Diagnosable =
        HandleHas(Driver, &gEfiDriverDiagnostics2ProtocolGuid) || HandleHas(Driver, &gEfiDriverDiagnosticsProtocolGuid);
    CONST CHAR16 *Name = ComponentNameOfHandle(Driver, Language.Get());
    // The standard listing cuts the name to its column; standard-format
    // output keeps it whole.
    CHAR16 Cut[kNameColumn + 1];
    // Cut has room for 35 characters and a terminator, so a name of 50 characters keeps its first
    // 35. Name then points into Cut, which lives until the end of this pass and so outlasts the
    // print.
    if (Name != nullptr && !Sfo) {
      StrCopyNS(Cut, kNameColumn + 1, Name, kNameColumn);
      Name = Cut;
    }
    // The characters and the version are widened to UINTN because variable arguments carry no type
    // of their own; the order must match the placeholders of both row strings.
    ShellPrintFormatAt(-1, -1, Format.Get(), LookupNumberOfHandle(Driver), (UINTN)Version, (UINTN)Type,
                       (UINTN)(Configurable ? u'Y' : u'N'), (UINTN)(Diagnosable ? u'Y' : u'N'), DeviceCount,
                       ChildCount, Name, ImagePath ? ImagePath.Get() : u"");
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}
