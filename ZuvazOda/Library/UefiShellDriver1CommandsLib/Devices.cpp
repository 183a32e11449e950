// devices: every controller that takes part in the driver model, with its
// type, configuration and diagnostics support and its relationship counts.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>

namespace {

// Lists in one pass over the handle database the handles that have a name and at least one
// driver-model relation. DevicesCommand settles the options and prints the header, then counts the
// children, parents and drivers of each handle and prints a row from them. The drivers gathered
// for a handle also answer its configuration and diagnostics columns, through AnyDriverHas. The
// -sfo option changes the header, the row string and the flag letters, but not which handles are
// listed.
constexpr SHELL_OPTION_ROW kDevicesOptions[] = {{u"-sfo", OptFlag}, {u"-l", OptValue}, {nullptr, OptEnd}};

// Whether any of the drivers carries one of the two protocols.
bool AnyDriverHas(EFI_HANDLE *Drivers, UINTN Count, CONST EFI_GUID *First, CONST EFI_GUID *Second) {
  // A Count of zero never touches Drivers, so a controller without drivers may pass a null list
  // and gets false.
  for (UINTN Index = 0; Index < Count; Index++) {
    if (HandleHas(Drivers[Index], First) || (Second != nullptr && HandleHas(Drivers[Index], Second))) {
      return true;
    }
  }
  return false;
}

}  // namespace

SHELL_STATUS EFIAPI DevicesCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kDevicesOptions, u"devices", &ParseStatus, &Done);
  if (Done || !Options.Parsed()) {
    return Result;
  }
  if (Options.Count() > 1) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"devices");
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.ValueMissing(u"-l", u"devices")) {
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<CHAR8> Language(AsciiLanguageOf(Options.Value(u"-l")));
  const BOOLEAN Sfo = Options.Has(u"-sfo");
  if (Sfo) {
    ShellPrintStringIdAt(-1, -1, Language.Get(), STRING_TOKEN(STR_GEN_SFO_HEADER), gShellDriver1HiiHandle, u"devices");
  } else {
    ShellPrintStringIdAt(-1, -1, Language.Get(), STRING_TOKEN(STR_DEVICES_HEADER_LINES), gShellDriver1HiiHandle);
  }

  PoolPointer<EFI_HANDLE> Handles(CollectHandlesByProtocol(nullptr));
  for (EFI_HANDLE *Walk = Handles.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    PoolPointer<CHAR16> Name(
        DeviceNameOf(*Walk, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, Language.Get()));
    // The counts start at zero because the statuses of the three calls below are not looked at.
    UINTN Children = 0, Parents = 0, DriverCount = 0;
    PoolPointer<EFI_HANDLE> Drivers;
    CollectChildControllers(*Walk, &Children, nullptr);
    SelectRelatedHandles(nullptr, *Walk, HR_PARENT_HANDLE, &Parents, nullptr);
    SelectRelatedHandles(nullptr, *Walk, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER, &DriverCount, Drivers.Out());
    if (Name && (Children != 0 || Parents != 0 || DriverCount != 0)) {
      // The test for parents comes first: no parent and 3 children gives R, one parent and 3
      // children gives B, one parent and no child gives D.
      const CHAR16 Type = Parents == 0 ? u'R' : Children != 0 ? u'B' : u'D';
      const CHAR16 Yes = Sfo ? u'Y' : u'X';
      const CHAR16 No = Sfo ? u'N' : u'-';
      // Either form of driver configuration counts, as it does for dh
      // and drvcfg.
      const bool Configurable = AnyDriverHas(Drivers.Get(), DriverCount, &gEfiDriverConfigurationProtocolGuid,
                                             &gEfiDriverConfiguration2ProtocolGuid);
      const bool Diagnosable = AnyDriverHas(Drivers.Get(), DriverCount, &gEfiDriverDiagnosticsProtocolGuid,
                                            &gEfiDriverDiagnostics2ProtocolGuid);
      ShellPrintStringIdAt(-1, -1, Language.Get(),
                           Sfo ? STRING_TOKEN(STR_DEVICES_ITEM_LINE_SFO) : STRING_TOKEN(STR_DEVICES_ITEM_LINE),
                           gShellDriver1HiiHandle, LookupNumberOfHandle(*Walk), (UINTN)Type,
                           (UINTN)(Configurable ? Yes : No), (UINTN)(Diagnosable ? Yes : No), Parents, DriverCount,
                           Children, Name.Get());
    }
    // Asked after each handle, including those that got no row, so a break also ends a long run of
    // skipped handles.
    if (ShellBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}
