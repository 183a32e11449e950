// The smallest platform the Shell core's fuzz targets need, built once per
// process: the machine model (for debug output), boot services with the
// collation and device path protocols, runtime services over a variable
// store in memory, and the command library started with the Shell's
// environment list.
#pragma once

#include <HostBootServices.h>
#include <HostDevicePath.h>
#include <HostMachine.h>
#include <HostRuntimeServices.h>
#include <HostTime.h>
#include <HostUnicodeCollation.h>
#include <HostVariableStore.h>
#include <HostVariables.h>
#include <Library/BaseLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/UnicodeCollation.h>

#include "../FileHandleWrappers.h"
#include "../Shell.h"
#include "../ShellEnvVar.h"
#include "../ShellInfo.h"

// Members whose families the Shell image brings; weak, so that the real
// ones win wherever they are linked.
__attribute__((weak)) EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *, CHAR16 *, CHAR16 **, EFI_STATUS *) {
  return EFI_UNSUPPORTED;
}
__attribute__((weak)) EFI_STATUS EFIAPI ShellLineEditor(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  *BufferSize = 0;
  return EFI_UNSUPPORTED;
}

// What uefi_image() would define for an image.
constinit const UINTN gConsolePrintBufferSize = 16002;

namespace fuzz {

struct Platform {
  host::Machine Vm;
  host::BootServices Boot;
  host::MemoryVariableStore Store;
  host::Variables Vars{Store};
  host::RealTimeClock Clock;
  host::RuntimeServices Runtime{Vars, Clock};
  EFI_SYSTEM_TABLE Table{};
  EFI_HANDLE Image = nullptr;

  Platform() {
    HostMachineBind(Vm.Ops());
    Boot.UseVirtualTime();
    Table.BootServices = Boot.Table();
    Table.RuntimeServices = Runtime.Table();
    host::BindDevicePathProtocols(Boot.Table());
    Boot.InstallProtocolInterface(&Image, &gEfiUnicodeCollation2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::UnicodeCollation2Protocol());
    Boot.InstallProtocolInterface(&Image, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathUtilitiesProtocol());
    UefiBootServicesTableLibConstructor(Image, &Table);
    UefiRuntimeServicesTableLibConstructor(Image, &Table);
    ShellCommandLibConstructor(Image, &Table);
    InitListHead(&ShellInfoObject.BufferToFreeList);
    InitListHead(&ShellInfoObject.OldShellList);
    ShellBuildEnvList(ShellEnvList());
  }
};

}  // namespace fuzz
