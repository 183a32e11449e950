// The library constructors that run at image entry: what each finds, and
// the assertions and status when what it needs is missing.
#include "SupportLibFixture.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <HostDevicePath.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HobLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <functional>

namespace {

// Runs the library constructors against the fixture's simulated firmware, first with everything in
// place and then with tables, protocols or the configuration service taken away. The constructors
// store what they find in globals, so the tests check those globals, the returned status and the
// assertion texts. Debug output builds up across calls until it is cleared, which is why the
// tables of cases clear it before each run.
class Constructors : public test::SupportLibTest {};

TEST_F(Constructors, FindTheTablesAndProtocols) {
  // These globals are already set when the test body starts; the DXE services and HOB constructors
  // are called explicitly further down.
  EXPECT_EQ(gImageHandle, Image);
  EXPECT_EQ(gST, &St);
  EXPECT_EQ(gBS, Boot.Table());
  EXPECT_EQ(gRT, Runtime.Table());
  EXPECT_EQ(mDevicePathLibDevicePathUtilities, host::DevicePathUtilitiesProtocol());
  EXPECT_EQ(DxeServicesTableLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(gDS, Dxe->Table());
  EXPECT_EQ(DxeHobLibConstructor(Image, &St), EFI_SUCCESS);
  EXPECT_EQ(mHobList, Hobs.Address());
  EXPECT_EQ(GetHobListPointer(), Hobs.Address());
  EXPECT_EQ(LocatePcdService(), Pcd->Protocol());
  EXPECT_EQ(PcdGet16ByToken(2), 0x29C0);
  // Empty debug output shows that none of the look-ups above raised an assertion.
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_F(Constructors, MissingTablesAreReportedAndFail) {
  // A copy is stripped of its services, so the fixture's own system table stays usable for the
  // other cases.
  EFI_SYSTEM_TABLE NoServices = St;
  NoServices.BootServices = nullptr;
  NoServices.RuntimeServices = nullptr;
  struct Case {
    const char *What;
    std::function<EFI_STATUS()> Run;
    EFI_STATUS Status;
    std::vector<std::string> Asserts;
  } Cases[] = {
      {"no image handle", [&] { return UefiBootServicesTableLibConstructor(nullptr, &St); },
       EFI_INVALID_PARAMETER, {"gImageHandle != ((void *) 0)"}},
      {"no system table", [&] { return UefiBootServicesTableLibConstructor(Image, nullptr); },
       EFI_INVALID_PARAMETER, {"gST != ((void *) 0)", "gBS != ((void *) 0)"}},
      {"no boot services", [&] { return UefiBootServicesTableLibConstructor(Image, &NoServices); },
       EFI_INVALID_PARAMETER, {"gBS != ((void *) 0)"}},
      {"no runtime services", [&] { return UefiRuntimeServicesTableLibConstructor(Image, &NoServices); },
       EFI_INVALID_PARAMETER, {"gRT != ((void *) 0)"}},
  };
  // The case without a system table expects two assertions, because the constructor goes on to set
  // gBS to null and checks that as well.
  for (const Case &C : Cases) {
    Vm.ClearDebugOutput();
    EXPECT_EQ(C.Run(), C.Status) << C.What;
    EXPECT_EQ(Asserts(), C.Asserts) << C.What;
  }
}

TEST_F(Constructors, MissingProtocolsAndEntriesAreReportedWithTheirStatus) {
  Uninstall(Devices, gEfiDevicePathUtilitiesProtocolGuid, host::DevicePathUtilitiesProtocol());
  // Installing a null table under a GUID removes its configuration table entry.
  Boot.InstallConfigurationTable(&gEfiDxeServicesTableGuid, nullptr);
  Boot.InstallConfigurationTable(&gEfiHobListGuid, nullptr);
  struct Case {
    const char *What;
    std::function<EFI_STATUS()> Run;
    std::string Pointer;
  } Cases[] = {
      {"device path utilities", [&] { return UefiDevicePathLibConstructor(Image, &St); },
       "mDevicePathLibDevicePathUtilities != ((void *) 0)"},
      {"DXE services table", [&] { return DxeServicesTableLibConstructor(Image, &St); }, "gDS != ((void *) 0)"},
      {"HOB list", [&] { return DxeHobLibConstructor(Image, &St); }, "mHobList != ((void *) 0)"},
  };
  for (const Case &C : Cases) {
    Vm.ClearDebugOutput();
    EXPECT_EQ(C.Run(), EFI_NOT_FOUND) << C.What;
    // Each constructor asserts twice, first on the status and then on the pointer that stayed
    // null.
    EXPECT_EQ(Asserts(), (std::vector<std::string>{"!EFI_ERROR (Status)", C.Pointer})) << C.What;
    // Position 0 means the status message is the very first output of the run.
    EXPECT_EQ(Vm.DebugOutput().find("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n"), 0u) << C.What;
  }
  // The operations that need the missing protocol answer nothing.
  EXPECT_EQ(DevicePathTotalSize(nullptr), 0u);
  EXPECT_EQ(CloneDevicePath(nullptr), nullptr);
}

TEST_F(Constructors, HobListIsFoundOnFirstUseAndKept) {
  Boot.InstallConfigurationTable(&gEfiHobListGuid, nullptr);
  EXPECT_EQ(GetHobListPointer(), nullptr);
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"!EFI_ERROR (Status)", "mHobList != ((void *) 0)"}));
  // The failed look-up above is not remembered: once the entry is back, the next call finds the
  // list.
  Boot.InstallConfigurationTable(&gEfiHobListGuid, Hobs.Address());
  EXPECT_EQ(GetHobListPointer(), Hobs.Address());
  // With the entry gone again, the same address can come only from the stored pointer.
  Boot.InstallConfigurationTable(&gEfiHobListGuid, nullptr);
  EXPECT_EQ(GetHobListPointer(), Hobs.Address());
  // The output was not cleared, so the two are those of the first call and the later calls added
  // none.
  EXPECT_EQ(Asserts().size(), 2u);
}

TEST_F(Constructors, MissingConfigurationDatabaseIsReportedOnFirstUse) {
  Pcd.reset();
  // A read has no status to return, so a missing service shows as the value 0, while the set below
  // can say EFI_NOT_FOUND.
  EXPECT_EQ(PcdGet16ByToken(2), 0);
  EXPECT_EQ(PcdSet32ByToken(18, 1), EFI_NOT_FOUND);
  // Two assertions for each of the two calls: the look-up is tried again every time while it
  // fails.
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"!EFI_ERROR (Status)", "mPcd != ((void *) 0)",
                                                 "!EFI_ERROR (Status)", "mPcd != ((void *) 0)"}));
}

}  // namespace
