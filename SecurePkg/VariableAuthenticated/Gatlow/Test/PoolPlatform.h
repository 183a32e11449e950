// Boot services for code that allocates pool outside a test fixture (the
// fuzz targets and the benchmark), set up once.
#pragma once

#include <HostBootServices.h>
#include <HostMachine.h>

#include <Library/UefiBootServicesTableLib.h>

inline void PoolPlatformSetUp() {
  static host::Machine *Vm = [] {
    auto *M = new host::Machine();
    HostMachineBind(M->Ops());
    return M;
  }();
  static host::BootServices *Boot = new host::BootServices();
  static EFI_SYSTEM_TABLE *St = [] {
    auto *T = new EFI_SYSTEM_TABLE{};
    T->BootServices = Boot->Table();
    return T;
  }();
  (void)Vm;
  UefiBootServicesTableLibConstructor(St, St);
}
