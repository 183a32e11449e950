// A host platform for the support library's unit tests: boot and runtime
// services, a system table whose configuration table holds the HOB list and
// the DXE services table, the device path utilities and unicode collation
// protocols, the configuration-value stand-in, and the machine model bound
// so that debug and assertion text lands in Vm. The library's constructors
// for the services tables and the device path utilities have run; every
// test starts with the libraries' cached protocols forgotten, and ends
// with no pool or pages of its own left allocated.
#pragma once

#include <HostAssertReports.h>
#include <HostBootServices.h>
#include <HostChipset.h>
#include <HostClock.h>
#include <HostDxeServices.h>
#include <HostHobList.h>
#include <HostMachine.h>
#include <HostPcdStandIn.h>
#include <HostRuntimeServices.h>
#include <HostTime.h>
#include <HostVariableStore.h>
#include <HostVariables.h>
#include <Uefi.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace test {

class SupportLibTest : public ::testing::Test {
 protected:
  SupportLibTest();
  ~SupportLibTest() override;

  // The assertion texts reported since the test began, in order.
  std::vector<std::string> Asserts() const { return host::AssertTexts(Vm.DebugOutput()); }
  // Installs Interface as Guid on Handle (a new handle when null).
  EFI_HANDLE Install(const EFI_GUID &Guid, VOID *Interface, EFI_HANDLE Handle = nullptr);
  void Uninstall(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  // Forgets every protocol the libraries have found and kept.
  static void ForgetCachedProtocols();

  host::Machine Vm;
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, 0x29C0};
  host::BootServices Boot;
  host::MemoryVariableStore Store;
  host::Variables Vars{Store};
  host::RealTimeClock Rtc;
  host::RuntimeServices Runtime{Vars, Rtc};
  host::HobList Hobs;
  std::unique_ptr<host::DxeServices> Dxe;
  EFI_SYSTEM_TABLE St{};
  std::unique_ptr<host::PcdStandIn> Pcd;
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Devices = nullptr;
  // Cleared by a test that leaves allocations on purpose.
  bool CheckLeaks = true;
  // The misuses that the boot services are to see and refuse.
  size_t ExpectedBootFaults = 0;
  uint64_t Mark = 0;
};

}  // namespace test
