// Fuzzes what the boot manager library reads as device paths from outside:
// the first byte picks the role of the rest. 0: the "HDDP" cache, which a
// short-form hard-drive path then reads; 1: "ConIn", which connecting the
// consoles reads; 2: a boot option's path, expanded candidate by candidate.
// Checks: the sanitizers, and that a damaged cache does not stay behind.
#include <Guid/DxeServices.h>
#include <Guid/GlobalVariable.h>
#include <HostBootServices.h>
#include <HostDevicePath.h>
#include <HostDxeServices.h>
#include <HostMachine.h>
#include <HostRuntimeServices.h>
#include <HostTime.h>
#include <HostVariableStore.h>
#include <HostVariables.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePathUtilities.h>

#include <cstdlib>
#include <memory>

// What uefi_image() would define for an image.
constinit const UINTN gConsolePrintBufferSize = 16002;
constinit const EFI_GUID gImageFileGuid = {0x7E57C0DE, 0x0025, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x26}};

namespace {

struct Platform {
  host::Machine Vm;
  host::BootServices Boot;
  host::MemoryVariableStore Store;
  host::Variables Vars{Store};
  host::RealTimeClock Clock;
  host::RuntimeServices Runtime{Vars, Clock};
  std::unique_ptr<host::DxeServices> Dxe;
  EFI_SYSTEM_TABLE Table{};
  EFI_HANDLE Image = nullptr;

  Platform() {
    HostMachineBind(Vm.Ops());
    Boot.UseVirtualTime();
    Table.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
    Table.BootServices = Boot.Table();
    Table.RuntimeServices = Runtime.Table();
    Boot.AttachSystemTable(&Table);
    Dxe = std::make_unique<host::DxeServices>(Boot.Table());
    Boot.InstallConfigurationTable(&gEfiDxeServicesTableGuid, Dxe->Table());
    host::BindDevicePathProtocols(Boot.Table());
    Boot.InstallProtocolInterface(&Image, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathUtilitiesProtocol());
    UefiBootServicesTableLibConstructor(Image, &Table);
    UefiRuntimeServicesTableLibConstructor(Image, &Table);
    UefiDevicePathLibConstructor(Image, &Table);
    DxeServicesTableLibConstructor(Image, &Table);
  }
};

// HD(1,MBR,0x1,0x800,0x1000)/\a.efi
const host::DevicePathBytes &ShortForm() {
  static const host::DevicePathBytes Path = *host::DevicePathFromText(u"HD(1,MBR,0x1,0x800,0x1000)/\\a.efi");
  return Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Platform *Host = new Platform();
  (void)Host;
  if (Size < 2 || Size > 4096) {
    return 0;
  }
  const uint8_t Role = Data[0] % 3;
  Data++;
  Size--;
  auto *Bytes = const_cast<uint8_t *>(Data);
  if (Role == 0) {
    gRT->SetVariable(const_cast<CHAR16 *>(u"HDDP"), const_cast<EFI_GUID *>(&gHardDrivePathCacheGuid), 3, Size, Bytes);
    EFI_DEVICE_PATH_PROTOCOL *Found =
        ExpandNextBootPath(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(ShortForm().data()), nullptr);
    if (Found != nullptr) {
      std::abort();  // no device holds the partition
    }
    // A cache the library read is either left as it was or deleted.
    UINTN Left = 0;
    const EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(u"HDDP"),
                                               const_cast<EFI_GUID *>(&gHardDrivePathCacheGuid), nullptr, &Left,
                                               nullptr);
    if (Status != EFI_NOT_FOUND && !(Status == EFI_BUFFER_TOO_SMALL && Left == Size)) {
      std::abort();
    }
  } else if (Role == 1) {
    gRT->SetVariable(const_cast<CHAR16 *>(u"ConIn"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), 7, Size, Bytes);
    ConnectConsoleVariable(ConsoleIn);
  } else if (DevicePathFitsIn(Data, Size)) {
    const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data);
    EFI_DEVICE_PATH_PROTOCOL *Previous = nullptr;
    for (int Step = 0; Step < 8; Step++) {
      EFI_DEVICE_PATH_PROTOCOL *Next = ExpandNextBootPath(Path, Previous);
      if (Previous != nullptr) {
        ReleasePool(Previous);
      }
      Previous = Next;
      if (Next == nullptr) {
        break;
      }
    }
    if (Previous != nullptr) {
      ReleasePool(Previous);
    }
  }
  return 0;
}
