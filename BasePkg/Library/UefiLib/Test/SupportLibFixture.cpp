// The support library's test platform.
#include "SupportLibFixture.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <HostDevicePath.h>
#include <HostMachineOps.h>
#include <HostUnicodeCollation.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntryLib.h>
#include <Library/PcdLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/UnicodeCollation.h>

// What uefi_image() would define for an image.
constinit const EFI_GUID gImageFileGuid = {0x5D1F2E3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
constinit const UINTN gConsolePrintBufferSize = 16002;

namespace test {
namespace {

// The image handle's own protocol, so that the handle exists.
constexpr EFI_GUID kTestImageGuid = {0x7E57C0DE, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

}  // namespace

// These pointers are globals of the libraries and outlive a single test object. Left set, they
// would carry what one test's platform supplied into the next test, so both the constructor and
// the destructor clear them.
void SupportLibTest::ForgetCachedProtocols() {
  mDevicePathLibDevicePathUtilities = nullptr;
  mDevicePathLibDevicePathToText = nullptr;
  mPcd = nullptr;
  mHobList = nullptr;
  mReportStatusCodeLibStatusCodeProtocol = nullptr;
  mSortLibUnicodeCollation = nullptr;
  gDS = nullptr;
}

SupportLibTest::SupportLibTest() {
  // Bound before the other steps, so that debug text from the setup itself already has a machine
  // to go to.
  HostMachineBind(Vm.Ops());
  Boot.UseVirtualTime();
  St.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  St.Hdr.Revision = EFI_SYSTEM_TABLE_REVISION;
  St.Hdr.HeaderSize = sizeof(St);
  St.BootServices = Boot.Table();
  St.RuntimeServices = Runtime.Table();
  Boot.AttachSystemTable(&St);
  Boot.InstallConfigurationTable(&gEfiHobListGuid, Hobs.Address());
  Dxe = std::make_unique<host::DxeServices>(Boot.Table());
  Boot.InstallConfigurationTable(&gEfiDxeServicesTableGuid, Dxe->Table());

  host::BindDevicePathProtocols(Boot.Table());
  Image = Install(kTestImageGuid, nullptr);
  Devices = Install(gEfiDevicePathUtilitiesProtocolGuid, host::DevicePathUtilitiesProtocol());
  // Passing Devices puts the collation protocol on the existing handle instead of making a new
  // one.
  Install(gEfiUnicodeCollation2ProtocolGuid, host::UnicodeCollation2Protocol(), Devices);
  Pcd = host::InstallPcdStandIn(Boot, Vm);

  // This has to come before the library constructors: clearing afterwards would also drop whatever
  // they look up and keep.
  ForgetCachedProtocols();
  EXPECT_EQ(UefiBootServicesTableLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(UefiRuntimeServicesTableLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(UefiDevicePathLibConstructor(Image, &St), EFI_SUCCESS);
  // Taken last, so that what the setup itself allocated does not count as a leak of the test.
  Mark = Boot.AllocationMark();
}

SupportLibTest::~SupportLibTest() {
  if (CheckLeaks) {
    EXPECT_EQ("", Boot.LeakReport(Mark));
  }
  for (const std::string &Fault : Vm.Faults()) {
    ADD_FAILURE() << "machine fault: " << Fault;
  }
  // The number of faults is compared, not their texts: with one expected and two seen, both are
  // listed.
  if (Boot.Faults().size() != ExpectedBootFaults) {
    for (const std::string &Fault : Boot.Faults()) {
      ADD_FAILURE() << "boot services fault: " << Fault;
    }
  }
  ForgetCachedProtocols();
  // Vm is a member and is destroyed after this body, so the binding must end here.
  HostMachineBind(nullptr);
}

// Handle is a by-value copy that the service fills in when it creates a handle, which is why the
// result has to be returned.
EFI_HANDLE SupportLibTest::Install(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle) {
  EXPECT_EQ(Boot.InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
  return Handle;
}

void SupportLibTest::Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  EXPECT_EQ(Boot.UninstallProtocolInterface(Handle, &Guid, Interface), EFI_SUCCESS);
}

}  // namespace test
