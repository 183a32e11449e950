// Fuzzes the reading of an option variable: the input is stored as the data
// of Boot0001 and read back into a record. Checks: the sanitizers, and for
// an accepted record that its parts lie inside the input (the description
// within it with its NUL, the path inside its declared length and ending in
// an end node, the optional data the input's tail).
#include <Guid/GlobalVariable.h>
#include <HostBootServices.h>
#include <HostDevicePath.h>
#include <HostMachine.h>
#include <HostRuntimeServices.h>
#include <HostTime.h>
#include <HostVariableStore.h>
#include <HostVariables.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePathUtilities.h>

#include <cstdlib>
#include <cstring>

// What uefi_image() would define for an image.
constinit const UINTN gConsolePrintBufferSize = 16002;

namespace {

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
    Table.BootServices = Boot.Table();
    Table.RuntimeServices = Runtime.Table();
    host::BindDevicePathProtocols(Boot.Table());
    Boot.InstallProtocolInterface(&Image, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                  host::DevicePathUtilitiesProtocol());
    UefiBootServicesTableLibConstructor(Image, &Table);
    UefiRuntimeServicesTableLibConstructor(Image, &Table);
    UefiDevicePathLibConstructor(Image, &Table);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Platform *Host = new Platform();
  (void)Host;
  if (Size == 0 || Size > 4096) {
    return 0;
  }
  const UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  if (gRT->SetVariable(const_cast<CHAR16 *>(u"Boot0001"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                       Attributes, Size, const_cast<uint8_t *>(Data)) != EFI_SUCCESS) {
    return 0;
  }
  LOAD_OPTION_RECORD Option;
  if (ReadLoadOptionVariable(u"Boot0001", &gEfiGlobalVariableGuid, &Option) != EFI_SUCCESS) {
    return 0;
  }
  const size_t PathLength = size_t(Data[4]) | size_t(Data[5]) << 8;
  const size_t DescriptionSize = StrSize(Option.Description);
  const size_t PathSize = DevicePathTotalSize(Option.FilePath);
  if (6 + DescriptionSize + PathLength > Size || PathSize == 0 || PathSize > PathLength ||
      std::memcmp(Data + 6, Option.Description, DescriptionSize) != 0 ||
      std::memcmp(Data + 6 + DescriptionSize, Option.FilePath, PathSize) != 0 ||
      Option.OptionalDataSize != Size - 6 - DescriptionSize - PathLength ||
      (Option.OptionalDataSize != 0 &&
       std::memcmp(Data + Size - Option.OptionalDataSize, Option.OptionalData, Option.OptionalDataSize) != 0)) {
    std::abort();
  }
  ReleaseLoadOption(&Option);
  return 0;
}
