// A GoogleTest fixture that gives a test a fresh machine model, binds it into
// the code under test, and fails the test when anything touched a port or
// register that no device claimed.
#pragma once

#include <HostMachine.h>
#include <gtest/gtest.h>

namespace host {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { HostMachineBind(Vm.Ops()); }
  void TearDown() override {
    for (const auto &Fault : Vm.Faults()) {
      ADD_FAILURE() << "machine fault: " << Fault;
    }
    HostMachineBind(nullptr);
  }

  Machine Vm;
};

}  // namespace host
