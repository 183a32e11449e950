// The PPI database: installation, lookup, reinstallation, and the order in
// which callback and dispatch notifications run.
#include "PeiFixture.h"

#include <vector>

namespace kindra_test {
namespace {

// What the notifications saw: their descriptor and the PPI's interface.
struct NotifyCall {
  // The descriptor's address tells the tests which registration was called, even where two share a
  // GUID.
  const EFI_PEI_NOTIFY_DESCRIPTOR *Notify;
  VOID *Ppi;
};
// RecordNotify has no access to the test object, so the calls are collected in a global that SetUp
// empties.
std::vector<NotifyCall> gCalls;

EFIAPI EFI_STATUS RecordNotify(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *Notify, VOID *Ppi) {
  gCalls.push_back({Notify, Ppi});
  return EFI_SUCCESS;
}

class PpiDatabase : public PeiFixture {
 protected:
  void SetUp() override {
    PeiFixture::SetUp();
    gCalls.clear();
    for (UINT8 Index = 0; Index < 80; Index++) {
      Guids[Index] = TestGuid(Index);
    }
  }

  // Last puts the terminator flag on the descriptor. In an array only the final element may carry
  // it: the services walk a list until they meet that flag.
  EFI_PEI_PPI_DESCRIPTOR Ppi(UINT8 GuidIndex, VOID *Interface = nullptr, bool Last = true) {
    return {EFI_PEI_PPI_DESCRIPTOR_PPI | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), &Guids[GuidIndex],
            Interface};
  }
  // Kind selects a callback or a dispatch notification; both report through RecordNotify.
  EFI_PEI_NOTIFY_DESCRIPTOR Notify(UINT8 GuidIndex, UINTN Kind, bool Last = true) {
    return {Kind | (Last ? EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST : 0u), &Guids[GuidIndex], RecordNotify};
  }
  EFI_STATUS Install(const EFI_PEI_PPI_DESCRIPTOR *List) { return (*Services())->InstallPpi(Services(), List); }
  EFI_STATUS Register(const EFI_PEI_NOTIFY_DESCRIPTOR *List) { return (*Services())->NotifyPpi(Services(), List); }

  // Descriptors point into this array, so it lives as long as the test. Its 80 entries leave room
  // for the indices used here, up to 74.
  EFI_GUID Guids[80];
};

TEST_F(PpiDatabase, AListWithABadDescriptorInstallsNothing) {
  EFI_PEI_PPI_DESCRIPTOR List[3] = {Ppi(1, nullptr, false), Ppi(2, nullptr, false), Ppi(3)};
  // Without the PPI flag the second descriptor is invalid. The first was valid, yet PpiEnd must be
  // back at 0, and the GUID in the message, ending in 02, names the culprit.
  List[1].Flags = 0;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Install(List));
  EXPECT_EQ(0u, Private.PpiData.PpiEnd);
  EXPECT_NE(std::string::npos, Debug().find("ERROR -> InstallPpi: A0000002-1234-5678-0102-030405060702"));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Install(nullptr));
}

TEST_F(PpiDatabase, LocateFindsTheInstanceAskedFor) {
  int First, Second;
  EFI_PEI_PPI_DESCRIPTOR A = Ppi(1, &First), B = Ppi(2), C = Ppi(1, &Second);
  ASSERT_EQ(EFI_SUCCESS, Install(&A));
  ASSERT_EQ(EFI_SUCCESS, Install(&B));
  ASSERT_EQ(EFI_SUCCESS, Install(&C));
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Interface = nullptr;
  // Instances count only descriptors with the GUID asked for: A is instance 0, B is passed over
  // and C is instance 1.
  EXPECT_EQ(EFI_SUCCESS, (*Services())->LocatePpi(Services(), &Guids[1], 1, &Descriptor, &Interface));
  EXPECT_EQ(&C, Descriptor);
  EXPECT_EQ(&Second, Interface);
  // Both output pointers may be null when the caller only asks whether the PPI exists.
  EXPECT_EQ(EFI_SUCCESS, (*Services())->LocatePpi(Services(), &Guids[1], 0, nullptr, nullptr));
  EXPECT_EQ(EFI_NOT_FOUND, (*Services())->LocatePpi(Services(), &Guids[1], 2, nullptr, nullptr));
  EXPECT_EQ(EFI_NOT_FOUND, (*Services())->LocatePpi(Services(), &Guids[3], 0, nullptr, nullptr));
}

TEST_F(PpiDatabase, CallbacksRunAtOnceAndDispatchNotificationsBetweenModules) {
  int Interface;
  EFI_PEI_PPI_DESCRIPTOR A = Ppi(1, &Interface);
  ASSERT_EQ(EFI_SUCCESS, Install(&A));
  EFI_PEI_NOTIFY_DESCRIPTOR Callback = Notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
  EFI_PEI_NOTIFY_DESCRIPTOR Dispatch = Notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH);
  // The PPI is already there, so registering the callback calls it before NotifyPpi returns.
  ASSERT_EQ(EFI_SUCCESS, Register(&Callback));
  ASSERT_EQ(1u, gCalls.size());
  EXPECT_EQ(&Callback, gCalls[0].Notify);
  EXPECT_EQ(&Interface, gCalls[0].Ppi);

  // The dispatch notification matches the same PPI but stays pending, so the count remains 1 until
  // the pass below.
  ASSERT_EQ(EFI_SUCCESS, Register(&Dispatch));
  EXPECT_EQ(1u, gCalls.size());
  RunDispatchNotifications(&Private);
  ASSERT_EQ(2u, gCalls.size());
  EXPECT_EQ(&Dispatch, gCalls[1].Notify);
  // A second installation reaches the callback inside InstallPpi and the
  // dispatch notification at the next pass only.
  EFI_PEI_PPI_DESCRIPTOR Again = Ppi(1, &Interface);
  ASSERT_EQ(EFI_SUCCESS, Install(&Again));
  EXPECT_EQ(3u, gCalls.size());
  RunDispatchNotifications(&Private);
  EXPECT_EQ(4u, gCalls.size());
  // A pass with no new installation since the last one must not deliver the same PPI twice.
  RunDispatchNotifications(&Private);
  EXPECT_EQ(4u, gCalls.size());
}

TEST_F(PpiDatabase, DispatchNotificationsKeepTheirOrderAboveCallbacks) {
  EFI_PEI_NOTIFY_DESCRIPTOR First[2] = {Notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, false),
                                        Notify(2, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH)};
  EFI_PEI_NOTIFY_DESCRIPTOR Callbacks[2] = {Notify(3, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, false),
                                            Notify(4, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK)};
  EFI_PEI_NOTIFY_DESCRIPTOR Second = Notify(2, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH);
  ASSERT_EQ(EFI_SUCCESS, Register(First));
  ASSERT_EQ(EFI_SUCCESS, Register(Callbacks));
  ASSERT_EQ(EFI_SUCCESS, Register(&Second));
  // Notifications fill the 64 slots from the top down. The dispatch ones hold 63 and 62 in order
  // of registration, and the three callbacks sit below them in 61 to 59, so registering Second
  // last still moved the callbacks down by one. Each end index names the next slot below its
  // group: 61 and 58.
  EFI_PEI_DESCRIPTOR **Slots = Private.PpiData.PpiListPtrs;
  EXPECT_EQ((EFI_PEI_DESCRIPTOR *)&First[1], Slots[63]);
  EXPECT_EQ((EFI_PEI_DESCRIPTOR *)&Second, Slots[62]);
  EXPECT_EQ(61u, Private.PpiData.DispatchNotifyEnd);
  EXPECT_EQ((EFI_PEI_DESCRIPTOR *)&First[0], Slots[61]);
  EXPECT_EQ((EFI_PEI_DESCRIPTOR *)&Callbacks[1], Slots[59]);
  EXPECT_EQ(58u, Private.PpiData.NotifyEnd);

  EFI_PEI_PPI_DESCRIPTOR B = Ppi(2);
  ASSERT_EQ(EFI_SUCCESS, Install(&B));
  // The callbacks watch GUIDs 1, 3 and 4, so installing GUID 2 concerns the two dispatch
  // notifications alone.
  EXPECT_TRUE(gCalls.empty());
  RunDispatchNotifications(&Private);
  ASSERT_EQ(2u, gCalls.size());
  EXPECT_EQ(&First[1], gCalls[0].Notify);
  EXPECT_EQ(&Second, gCalls[1].Notify);
}

TEST_F(PpiDatabase, AFullDatabaseRefusesAWholeList) {
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis;
  for (UINT8 Index = 0; Index < 60; Index++) {
    Ppis.push_back(Ppi(Index));
  }
  // Installation starts only once the vector is complete: the database keeps the descriptors'
  // addresses, and a growing vector would move them.
  for (auto &Descriptor : Ppis) {
    ASSERT_EQ(EFI_SUCCESS, Install(&Descriptor));
  }
  EFI_PEI_NOTIFY_DESCRIPTOR Notifications[4] = {
      Notify(70, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, false), Notify(71, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, false),
      Notify(72, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, false), Notify(73, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK)};
  // PPIs fill the slots upward from 0 and notifications downward from 63. 60 and 4 use up all 64,
  // leaving PpiEnd at 60 and NotifyEnd at 59.
  ASSERT_EQ(EFI_SUCCESS, Register(Notifications));
  EFI_PEI_PPI_DESCRIPTOR More = Ppi(70);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Install(&More));
  EFI_PEI_NOTIFY_DESCRIPTOR OneMore = Notify(74, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Register(&OneMore));
  // A registered callback watches GUID 70, so a refused installation that still notified would
  // show here.
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(60u, Private.PpiData.PpiEnd);
  EXPECT_EQ(59u, Private.PpiData.NotifyEnd);
}

TEST_F(PpiDatabase, AListThatOverflowsLeavesNothingInstalledWithoutItsNotifications) {
  EFI_PEI_NOTIFY_DESCRIPTOR Callback = Notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
  ASSERT_EQ(EFI_SUCCESS, Register(&Callback));
  // 64 descriptors for the 63 free slots; the first is the one notified.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> Ppis;
  for (UINT8 Index = 0; Index < 64; Index++) {
    // The GUIDs run from 1 to 64, and only the last descriptor ends the list.
    Ppis.push_back(Ppi(1 + Index, nullptr, Index == 63));
  }
  EXPECT_EQ(EFI_OUT_OF_RESOURCES, Install(Ppis.data()));
  EXPECT_EQ(0u, Private.PpiData.PpiEnd);
  EXPECT_EQ(EFI_NOT_FOUND, (*Services())->LocatePpi(Services(), &Guids[1], 0, nullptr, nullptr));
  // The callback must not have heard of a PPI that was then taken back.
  EXPECT_TRUE(gCalls.empty());
  // With the terminator set, the first descriptor becomes a list of one; it now fits, and its
  // callback runs once.
  Ppis[0].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  ASSERT_EQ(EFI_SUCCESS, Install(&Ppis[0]));
  EXPECT_EQ(1u, gCalls.size());
}

TEST_F(PpiDatabase, ReinstallReplacesTheSlotOfThatDescriptorOnly) {
  int Old, New;
  EFI_PEI_PPI_DESCRIPTOR A = Ppi(1, &Old), SameGuid = Ppi(1, &Old), Replacement = Ppi(1, &New);
  ASSERT_EQ(EFI_SUCCESS, Install(&A));
  // SameGuid matches A in GUID and interface but is another object. The old descriptor is looked
  // up by address, so it is not found.
  EXPECT_EQ(EFI_NOT_FOUND, (*Services())->ReInstallPpi(Services(), &SameGuid, &Replacement));
  EFI_PEI_NOTIFY_DESCRIPTOR Callback = Notify(1, EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK);
  ASSERT_EQ(EFI_SUCCESS, Register(&Callback));
  // Registering already called back for A; clearing leaves only the call that the reinstallation
  // makes.
  gCalls.clear();
  EXPECT_EQ(EFI_SUCCESS, (*Services())->ReInstallPpi(Services(), &A, &Replacement));
  ASSERT_EQ(1u, gCalls.size());
  EXPECT_EQ(&New, gCalls[0].Ppi);
  VOID *Found = nullptr;
  ASSERT_EQ(EFI_SUCCESS, (*Services())->LocatePpi(Services(), &Guids[1], 0, nullptr, &Found));
  EXPECT_EQ(&New, Found);
  EFI_PEI_PPI_DESCRIPTOR NotAPpi = Replacement;
  NotAPpi.Flags = 0;
  // Replacement is in the database by now, so the error comes from the new descriptor's missing
  // PPI flag and not from a failed lookup.
  EXPECT_EQ(EFI_INVALID_PARAMETER, (*Services())->ReInstallPpi(Services(), &Replacement, &NotAPpi));
}

}  // namespace
}  // namespace kindra_test
