// The open-protocol rules: what each attribute records, when a use is
// refused (access denied) or already held (already started), how EXCLUSIVE
// stops the drivers in its way, and what uninstall does with each kind of
// open.
#include "BootServicesFixture.h"

#include <algorithm>

namespace host::test {
namespace {

// Puts one interface on a handle and lets two test drivers, known by their binding handles, open
// it in different ways. Results are read from three places: the status of the call, the list of
// recorded opens, and the log the drivers write when they are stopped. The helpers Open and Opens
// both act on the fixture's current Controller, so a test that uninstalls the interface has to
// store a new handle there before using them again. Opens left behind change later answers, so
// they are closed between cases.
constexpr UINT32 kByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kTest = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 kDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

class OpenProtocolRules : public BootServicesTest {
 protected:
  // The member initializers below have already run here. The agent handles are copied after both
  // Install calls and do not follow later changes in the drivers.
  OpenProtocolRules() {
    Controller = NewHandle(kProtocolA, &Interface);
    First.Install();
    Second.Install();
    AgentA = First.Binding.DriverBindingHandle;
    AgentB = Second.Binding.DriverBindingHandle;
  }

  // Opens the interface for Agent and checks the returned pointer against the status, so callers
  // compare only the status. A null ControllerHandle stands for Controller itself; a call that
  // must really pass null has to go to OpenProtocol directly.
  EFI_STATUS Open(EFI_HANDLE Agent, UINT32 Attributes, EFI_HANDLE ControllerHandle = nullptr) {
    VOID *Found = nullptr;
    EFI_STATUS Status = Bt->OpenProtocol(Controller, &GuidA, &Found, Agent,
                                         ControllerHandle != nullptr ? ControllerHandle : Controller, Attributes);
    if (Attributes == kTest) {
      EXPECT_EQ(nullptr, Found);  // a test open returns no interface
    } else if (Status == EFI_SUCCESS || Status == EFI_ALREADY_STARTED) {
      // A driver that already holds the interface is still given the pointer, although the status
      // is not EFI_SUCCESS.
      EXPECT_EQ(&Interface, Found);
    } else {
      // Found started as null, so this catches an interface handed out by a refused open.
      EXPECT_EQ(nullptr, Found);
    }
    return Status;
  }

  // Returns a snapshot of the recorded opens. The entries are copied before the pool buffer is
  // freed, so the caller owns nothing that needs releasing, and later opens or closes do not show
  // in the result.
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(EFI_SUCCESS, Bt->OpenProtocolInformation(Controller, &GuidA, &Entries, &Count));
    std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Result(Entries, Entries + Count);
    Bt->FreePool(Entries);
    return Result;
  }

  UINT32 Interface = 0;
  EFI_GUID GuidA = kProtocolA;
  EFI_HANDLE Controller = nullptr;
  // Declared before the drivers because they are constructed with it and write their stops into
  // it.
  std::vector<std::string> Log;
  TestDriver First{"first", 1, Log, Bt};
  TestDriver Second{"second", 1, Log, Bt};
  EFI_HANDLE AgentA = nullptr;
  EFI_HANDLE AgentB = nullptr;
};

// Held opens (agent A, then agent B asks) and the answer to B. An open by
// a driver is stopped through its Stop, which closes the open (or fails).
TEST_F(OpenProtocolRules, RequestsAgainstHeldOpens) {
  struct Case {
    const char *Name;
    UINT32 HeldByA;  // 0: nothing held
    bool AStopFails;
    bool AskerIsA;
    UINT32 Asked;
    EFI_STATUS Expected;
    bool AStopped;  // A's open was ended through its Stop
  } const Cases[] = {
      {"by-driver on a free interface", 0, false, false, kDriver, EFI_SUCCESS, false},
      {"by-driver twice by one driver", kDriver, false, true, kDriver, EFI_ALREADY_STARTED, false},
      {"by-driver of another driver's", kDriver, false, false, kDriver, EFI_ACCESS_DENIED, false},
      {"get beside a driver", kDriver, false, false, kGet, EFI_SUCCESS, false},
      {"by-handle beside a driver", kDriver, false, false, kByHandle, EFI_SUCCESS, false},
      {"test beside an exclusive use", kExclusive, false, false, kTest, EFI_SUCCESS, false},
      {"child beside a driver", kDriver, false, false, kChild, EFI_SUCCESS, false},
      {"exclusive driver twice by one driver", kDriver | kExclusive, false, true, kDriver | kExclusive,
       EFI_ALREADY_STARTED, false},
      {"exclusive driver of another's exclusive", kDriver | kExclusive, false, false, kDriver | kExclusive,
       EFI_ACCESS_DENIED, false},
      {"by-driver of another's exclusive", kDriver | kExclusive, false, false, kDriver, EFI_ACCESS_DENIED, false},
      {"by-driver by the exclusive holder", kDriver | kExclusive, false, true, kDriver, EFI_ACCESS_DENIED, false},
      {"exclusive twice by one agent", kExclusive, false, true, kExclusive, EFI_ACCESS_DENIED, false},
      {"exclusive of another's exclusive", kExclusive, false, false, kExclusive, EFI_ACCESS_DENIED, false},
      {"by-driver of an exclusive use", kExclusive, false, false, kDriver, EFI_ACCESS_DENIED, false},
      {"exclusive stops a driver", kDriver, false, false, kExclusive, EFI_SUCCESS, true},
      {"exclusive driver stops a driver", kDriver, false, false, kDriver | kExclusive, EFI_SUCCESS, true},
      {"exclusive refused when a driver will not stop", kDriver, true, false, kExclusive, EFI_ACCESS_DENIED, false},
      {"exclusive beside a get", kGet, false, false, kExclusive, EFI_SUCCESS, false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Set anew for each case, so a Stop that fails in one case does not fail in the next.
    First.StopStatus = C.AStopFails ? EFI_DEVICE_ERROR : EFI_SUCCESS;
    Log.clear();
    if (C.HeldByA != 0) {
      ASSERT_EQ(EFI_SUCCESS, Open(AgentA, C.HeldByA));
    }
    EFI_HANDLE Asker = C.AskerIsA ? AgentA : AgentB;
    // A child open needs a controller other than the handle being opened. AgentB's own handle
    // serves, since it is a real handle at hand.
    EFI_HANDLE ChildController = C.Asked == kChild ? AgentB : nullptr;
    EXPECT_EQ(C.Expected, Open(Asker, C.Asked, ChildController));
    bool StopCalled = std::find(Log.begin(), Log.end(), "first stop 0") != Log.end();
    // Stop is also called when it then fails: with AStopFails set, AStopped is false, yet the log
    // must hold the call.
    EXPECT_EQ(C.AStopped || C.AStopFails, StopCalled);
    bool HeldStill = false;
    for (const auto &Entry : Opens()) {
      // The attributes must match exactly, so another kind of open by agent A does not pass for
      // the held one.
      HeldStill |= Entry.AgentHandle == AgentA && Entry.Attributes == C.HeldByA;
    }
    EXPECT_EQ(C.HeldByA != 0 && !C.AStopped, HeldStill);
    // Start the next case from an interface nobody uses.
    Bt->CloseProtocol(Controller, &GuidA, AgentA, Controller);
    Bt->CloseProtocol(Controller, &GuidA, AgentB, Controller);
    // B's open is filed under Controller, or under AgentB in the child case, so both pairs are
    // closed. The statuses are ignored because at least one of the two finds nothing.
    Bt->CloseProtocol(Controller, &GuidA, AgentB, AgentB);
    // A leftover open would change the answers of the following cases, so the test stops here.
    ASSERT_TRUE(Opens().empty());
  }
}

TEST_F(OpenProtocolRules, ArgumentsAreChecked) {
  int NotAHandle = 0;
  // The address of a local variable is not null but was never installed as a handle, so it tests
  // the lookup and not just a null check.
  EFI_HANDLE Bogus = &NotAHandle;
  VOID *Found = nullptr;
  struct Case {
    EFI_HANDLE Agent;
    EFI_HANDLE ControllerHandle;
    UINT32 Attributes;
  } const Invalid[] = {
      {AgentA, Controller, kChild},          // a child controller may not be the handle itself
      {nullptr, Controller, kDriver},        // drivers name themselves
      {AgentA, nullptr, kDriver},            // and the controller
      {AgentA, Bogus, kDriver | kExclusive}, // a real one
      {Bogus, nullptr, kExclusive},          // exclusive users name themselves
      {AgentA, Controller, 0},               // no attribute
      {AgentA, Controller, kGet | kTest},    // two plain attributes
      {AgentA, Controller, kChild | kDriver},
  };
  for (const Case &C : Invalid) {
    EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->OpenProtocol(Controller, &GuidA, &Found, C.Agent, C.ControllerHandle,
                                                      C.Attributes))
        << C.Attributes;
  }
  // A get open must have somewhere to put the interface. The test open further down passes null as
  // well and succeeds, because it returns none.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->OpenProtocol(Controller, &GuidA, nullptr, AgentA, nullptr, kGet));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->OpenProtocol(Bogus, &GuidA, &Found, AgentA, nullptr, kGet));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->OpenProtocol(Controller, nullptr, &Found, AgentA, nullptr, kGet));
  EXPECT_EQ(EFI_SUCCESS, Bt->OpenProtocol(Controller, &GuidA, nullptr, AgentA, nullptr, kTest));
  EFI_GUID GuidB = kProtocolB;
  // The handle is valid but does not carry this protocol, which gives EFI_UNSUPPORTED and not
  // EFI_INVALID_PARAMETER.
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->OpenProtocol(Controller, &GuidB, &Found, AgentA, nullptr, kGet));
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->OpenProtocol(Controller, &GuidB, nullptr, AgentA, nullptr, kTest));
  // Neither the refused calls nor the successful test open left a record.
  EXPECT_TRUE(Opens().empty());
}

TEST_F(OpenProtocolRules, PlainOpensAreCountedAndClosedPerAgentAndController) {
  ASSERT_EQ(EFI_SUCCESS, Open(AgentA, kGet));
  ASSERT_EQ(EFI_SUCCESS, Open(AgentA, kGet));
  ASSERT_EQ(EFI_SUCCESS, Open(AgentA, kByHandle));
  ASSERT_EQ(EFI_SUCCESS, Open(AgentB, kGet));
  ASSERT_EQ(EFI_SUCCESS, Open(AgentA, kTest));
  auto Entries = Opens();
  // Five opens leave three records: A's two gets share one with a count of 2, A's by-handle open
  // and B's get have their own, and the test open has none.
  ASSERT_EQ(3u, Entries.size());
  EXPECT_EQ(AgentA, Entries[0].AgentHandle);
  EXPECT_EQ(Controller, Entries[0].ControllerHandle);
  EXPECT_EQ(kGet, Entries[0].Attributes);
  EXPECT_EQ(2u, Entries[0].OpenCount);
  EXPECT_EQ(kByHandle, Entries[1].Attributes);

  // One close drops all of A's records for this controller, the one counted twice included, so
  // three records become one.
  EXPECT_EQ(EFI_SUCCESS, Bt->CloseProtocol(Controller, &GuidA, AgentA, Controller));
  EXPECT_EQ(1u, Opens().size());
  EXPECT_EQ(EFI_NOT_FOUND, Bt->CloseProtocol(Controller, &GuidA, AgentA, Controller));
  // B's get was recorded with Controller, so a close that names no controller does not match it.
  EXPECT_EQ(EFI_NOT_FOUND, Bt->CloseProtocol(Controller, &GuidA, AgentB, nullptr));
  int NotAHandle = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CloseProtocol(Controller, &GuidA, &NotAHandle, Controller));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CloseProtocol(Controller, &GuidA, AgentB, &NotAHandle));
  EFI_GUID GuidB = kProtocolB;
  EXPECT_EQ(EFI_NOT_FOUND, Bt->CloseProtocol(Controller, &GuidB, AgentB, Controller));

  Bs.CloseProtocolsOpenedBy(AgentB);
  EXPECT_TRUE(Opens().empty());
}

TEST_F(OpenProtocolRules, UninstallStopsDriversAndIsRefusedForOtherUses) {
  // Plain opens do not keep an interface.
  ASSERT_EQ(EFI_SUCCESS, Open(AgentB, kGet));
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Controller, &GuidA, &Interface));
  // The handle goes away with its last interface, so Controller has to be replaced before the next
  // step.
  EXPECT_FALSE(Bs.IsHandle(Controller));

  // A driver is stopped first.
  Controller = NewHandle(kProtocolA, &Interface);
  ASSERT_EQ(EFI_SUCCESS, Open(AgentA, kDriver));
  Log.clear();
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Controller, &GuidA, &Interface));
  // The whole log is compared, so a second stop or a stop of the other driver would fail here too.
  EXPECT_EQ(std::vector<std::string>{"first stop 0"}, Log);

  // A driver that will not stop keeps it (and is connected again).
  Controller = NewHandle(kProtocolA, &Interface);
  ASSERT_EQ(EFI_SUCCESS, Open(AgentA, kDriver));
  First.StopStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(EFI_ACCESS_DENIED, Bt->UninstallProtocolInterface(Controller, &GuidA, &Interface));
  EXPECT_TRUE(Bs.IsHandle(Controller));
  First.StopStatus = EFI_SUCCESS;
  Bt->CloseProtocol(Controller, &GuidA, AgentA, Controller);

  // An exclusive user (an application) or a child keeps it.
  for (UINT32 Attributes : {kExclusive, kChild}) {
    // The child open names AgentB as agent and as controller; the exclusive one falls back to
    // Controller.
    ASSERT_EQ(EFI_SUCCESS, Open(AgentB, Attributes, Attributes == kChild ? AgentB : nullptr));
    EXPECT_EQ(EFI_ACCESS_DENIED, Bt->UninstallProtocolInterface(Controller, &GuidA, &Interface));
    // Reinstalling is refused by the same opens, even with the old interface given as the new one.
    EXPECT_EQ(EFI_ACCESS_DENIED, Bt->ReinstallProtocolInterface(Controller, &GuidA, &Interface, &Interface));
    Bs.CloseProtocolsOpenedBy(AgentB);
  }
  // The same call succeeds once the opens are closed, so it was they that held the interface.
  EXPECT_EQ(EFI_SUCCESS, Bt->UninstallProtocolInterface(Controller, &GuidA, &Interface));
}

TEST_F(OpenProtocolRules, HandleProtocolRecordsTheFirmwareAgent) {
  EFI_HANDLE Firmware = NewHandle(kProtocolB);
  Bs.SetFirmwareAgent(Firmware);
  VOID *Found = nullptr;
  // HandleProtocol has no agent parameter, so the record carries the handle given to
  // SetFirmwareAgent, with the by-handle attribute.
  ASSERT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Controller, &GuidA, &Found));
  auto Entries = Opens();
  ASSERT_EQ(1u, Entries.size());
  EXPECT_EQ(Firmware, Entries[0].AgentHandle);
  EXPECT_EQ(kByHandle, Entries[0].Attributes);
}

}  // namespace
}  // namespace host::test
