// The configuration-value stand-in as images reach it: located by its GUID,
// read and set by token number with the widths of the machine's database.
#include <HostAssertReports.h>
#include <HostBootServices.h>
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachine.h>
#include <HostPcdStandIn.h>
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

namespace {

// The parameter is the host bridge's device ID, which selects the expected values.
class PcdStandInTest : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    Board = std::make_unique<host::Chipset>(Vm, Clock, GetParam());
    StandIn = host::InstallPcdStandIn(Boot, Vm);
    ASSERT_NE(StandIn, nullptr);
    ASSERT_EQ(Boot.Table()->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, (VOID **)&Pcd),
              EFI_SUCCESS);
  }

  host::Machine Vm;
  host::VirtualClock Clock{Vm};
  host::BootServices Boot;
  std::unique_ptr<host::Chipset> Board;
  std::unique_ptr<host::PcdStandIn> StandIn;
  PCD_TOKEN_PROTOCOL *Pcd = nullptr;
};

TEST_P(PcdStandInTest, ReadsTheMachinesValues) {
  EXPECT_EQ(Pcd->Get16(2), GetParam());
  EXPECT_EQ(Pcd->Get64(3), GetParam() == 0x29C0 ? 0x6000u : 0xC000u);
  EXPECT_EQ(Pcd->Get32(13), 1u);
  EXPECT_EQ(Pcd->Get32(14), 0xFFFFFFFFu);
  EXPECT_EQ(Pcd->GetBool(22), FALSE);
  EXPECT_EQ(Pcd->GetSize(2), 2u);
  EXPECT_EQ(Pcd->GetSize(7), 8u);
  // The pointer leads to the token's 64-bit storage, whose low two bytes come first and hold the
  // 16-bit value.
  EXPECT_EQ(*(UINT16 *)Pcd->GetPtr(2), GetParam());
  // Range and width assertions go to the debug port, so empty output shows that none of these
  // reads raised one.
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_P(PcdStandInTest, SetsOnlyAtTheTokensWidth) {
  EXPECT_EQ(Pcd->Set32(18, 1024), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(18), 1024u);
  // Token 2 is 16 bits wide, so a four-byte set is refused before anything is stored.
  EXPECT_EQ(Pcd->Set32(2, 0x1234), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Get16(2), GetParam());
  EXPECT_EQ(Pcd->SetBool(12, TRUE), EFI_SUCCESS);
  EXPECT_EQ(Pcd->GetBool(12), TRUE);
}

// The callback type carries no context argument, so the recorder leaves its findings in globals.
std::vector<std::pair<UINTN, UINT32>> gCalls;
UINT32 gSeenBefore = 0;
VOID EFIAPI RecordSet(const EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  gCalls.push_back({Token, *(UINT32 *)Data});
  // Reading the token inside the callback shows what other code would see at that moment.
  gSeenBefore = host::PcdStandIn::Active().Protocol()->Get32(Token);
}

TEST_P(PcdStandInTest, CallbacksRunBeforeTheValueIsStored) {
  // The globals outlive each fixture, so calls from the other parameter's run must be dropped.
  gCalls.clear();
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, 19, RecordSet), EFI_SUCCESS);
  ASSERT_EQ(Pcd->Set32(19, 768), EFI_SUCCESS);
  EXPECT_EQ(gCalls, (std::vector<std::pair<UINTN, UINT32>>{{19, 768}}));
  EXPECT_EQ(gSeenBefore, 600u);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 19, RecordSet), EFI_SUCCESS);
  // The first cancel removed the entry, so the second finds no match.
  EXPECT_EQ(Pcd->CancelCallback(nullptr, 19, RecordSet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 19, nullptr), EFI_INVALID_PARAMETER);
}

TEST_P(PcdStandInTest, TokenBeyondTheDatabaseIsTheDatabasesAssertion) {
  EXPECT_EQ(Pcd->Get32(99), 0u);
  EXPECT_EQ(Pcd->Get16(0), 0u);
  // A read of the wrong width raises an assertion but still answers the stored value, unlike the
  // two out-of-range reads above, which answer 0.
  EXPECT_EQ(Pcd->Get32(2), GetParam());
  EXPECT_EQ(host::AssertTexts(Vm.DebugOutput()),
            (std::vector<std::string>{"TokenNumber + 1 < mPcdTotalTokenCount + 1", "TokenNumber > 0",
                                      "(GetSize == DxePcdGetSize (TokenNumber + 1)) || (GetSize == 0)"}));
}

TEST_P(PcdStandInTest, EnumeratesTheTokensByNumber) {
  UINTN Token = 0;
  std::vector<UINTN> Seen;
  // Starting from 0, each call moves to the next number. After the last token the call sets the
  // number back to 0 and returns EFI_NOT_FOUND, which ends the loop.
  while (Pcd->GetNextToken(nullptr, &Token) == EFI_SUCCESS) {
    Seen.push_back(Token);
  }
  EXPECT_EQ(Seen.size(), StandIn->Count());
  EXPECT_EQ(Seen.front(), 1u);
  EXPECT_EQ(Token, 0u);
  const EFI_GUID *Space = nullptr;
  EXPECT_EQ(Pcd->GetNextTokenSpace(&Space), EFI_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(HostBridges, PcdStandInTest, ::testing::Values(0x29C0, 0x1237));

}  // namespace
