// A stand-in for the configuration database's DXE protocol while the
// database does not exist: 16-bit values by token number, every read
// recorded, and any other member a test failure. With a boot-services table
// whose LocateProtocol finds it, and a system table that points there.
#pragma once

#include <Protocol/PcdToken.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace test {

class PcdTokenDouble {
 public:
  PcdTokenDouble() {
    Self() = this;
    // Every member fails the test unless it is one this double serves.
    VOID **Members = reinterpret_cast<VOID **>(&Protocol);
    for (size_t Slot = 0; Slot < sizeof(Protocol) / sizeof(VOID *); Slot++) {
      Members[Slot] = reinterpret_cast<VOID *>(&Unexpected);
    }
    Protocol.Get16 = &Get16;
    std::memset(&BootServices, 0, sizeof BootServices);
    BootServices.LocateProtocol = &LocateProtocol;
    std::memset(&SystemTable, 0, sizeof SystemTable);
    SystemTable.BootServices = &BootServices;
  }
  ~PcdTokenDouble() { Self() = nullptr; }
  PcdTokenDouble(const PcdTokenDouble &) = delete;
  PcdTokenDouble &operator=(const PcdTokenDouble &) = delete;

  std::map<UINTN, UINT16> Values16;
  std::vector<UINTN> Reads;
  // When false, LocateProtocol finds no configuration database.
  bool Installed = true;

  PCD_TOKEN_PROTOCOL Protocol;
  EFI_BOOT_SERVICES BootServices;
  EFI_SYSTEM_TABLE SystemTable;

 private:
  static PcdTokenDouble *&Self() {
    static PcdTokenDouble *Current = nullptr;
    return Current;
  }

  static EFIAPI UINT16 Get16(UINTN TokenNumber) {
    Self()->Reads.push_back(TokenNumber);
    auto It = Self()->Values16.find(TokenNumber);
    if (It == Self()->Values16.end()) {
      ADD_FAILURE() << "read of token " << TokenNumber << ", which the test did not set";
      return 0;
    }
    return It->second;
  }

  // Stands in for every member the code under test must not call; the
  // arguments do not matter to a call that is a failure anyway.
  static EFIAPI UINTN Unexpected() {
    ADD_FAILURE() << "a configuration-database member other than Get16 was called";
    return 0;
  }

  static EFIAPI EFI_STATUS LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
    if (Self()->Installed && std::memcmp(Protocol, &gPcdProtocolGuid, sizeof(EFI_GUID)) == 0) {
      *Interface = &Self()->Protocol;
      return EFI_SUCCESS;
    }
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
};

}  // namespace test
