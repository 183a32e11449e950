// The network card's simple network protocol as the UEFI specification
// has it: the states and what each refuses, receive filters, the media
// header a transmit fills in, a receive buffer that is too small, and
// transmit buffers handed back through GetStatus; the network boot agent's
// load-file protocol on the card's handle, and time that passes for a
// program that polls the card itself.
#include <HostBootServices.h>
#include <HostNetwork.h>
#include <Protocol/LoadFile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A wire that keeps what the card sent and delivers what the test puts on it.
struct TestWire : host::NetworkBackEnd {
  std::vector<host::NetworkFrame> Sent, ToCard;
  void Send(size_t, std::span<const uint8_t> Frame, uint64_t) override { Sent.emplace_back(Frame.begin(), Frame.end()); }
  void Collect(size_t, uint64_t, std::vector<host::NetworkFrame> &Out) override {
    for (auto &Frame : ToCard) {
      Out.push_back(std::move(Frame));
    }
    ToCard.clear();
  }
};

class NetworkCardTest : public ::testing::Test {
 protected:
  host::BootServices Boot;
  TestWire Wire;
  host::NetworkCard Card{Boot, Wire, 0, true};
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = Card.Protocol();
};

TEST_F(NetworkCardTest, StatesAndWhatEachRefuses) {
  EXPECT_EQ(Snp->Mode->State, (UINT32)EfiSimpleNetworkStopped);
  EXPECT_EQ(Snp->Initialize(Snp, 0, 0), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Stop(Snp), EFI_NOT_STARTED);
  UINT32 Interrupts = 0;
  EXPECT_EQ(Snp->GetStatus(Snp, &Interrupts, nullptr), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Start(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Start(Snp), EFI_ALREADY_STARTED);
  EXPECT_EQ(Snp->Shutdown(Snp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->State, (UINT32)EfiSimpleNetworkInitialized);
  EXPECT_TRUE(Snp->Mode->MediaPresent);
  EXPECT_EQ(Snp->Stop(Snp), EFI_DEVICE_ERROR);
  EXPECT_EQ(Snp->NvData(Snp, TRUE, 0, 4, nullptr), EFI_UNSUPPORTED);
  EXPECT_EQ(Snp->Shutdown(Snp), EFI_SUCCESS);
  EXPECT_EQ(Snp->Stop(Snp), EFI_SUCCESS);
}

TEST_F(NetworkCardTest, ReceiveFiltersAreChecked) {
  Snp->Start(Snp);
  Snp->Initialize(Snp, 0, 0);
  EFI_MAC_ADDRESS Unicast{{0x52, 0x54, 0x00, 0x00, 0x00, 0x01}};
  EFI_MAC_ADDRESS Group{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
  EXPECT_EQ(Snp->ReceiveFilters(Snp, 0x20, 0, FALSE, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, &Unicast),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 17, &Group),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0,
                                FALSE, 1, &Group),
            EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->ReceiveFilterSetting, 0x03u);
  EXPECT_EQ(Snp->Mode->MCastFilterCount, 1u);
  // A frame to another card's address or a group not joined is not taken;
  // one to the joined group is.
  host::NetworkFrame Other(60, 0), Joined(60, 0);
  memcpy(Other.data(), Unicast.Addr, 6);
  memcpy(Joined.data(), Group.Addr, 6);
  Wire.ToCard = {Other, Joined};
  UINT8 Buffer[1514];
  UINTN Size = sizeof(Buffer);
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(memcmp(Buffer, Group.Addr, 6), 0);
  Size = sizeof(Buffer);
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_NOT_READY);
}

TEST_F(NetworkCardTest, TransmitFillsTheHeaderAndHandsBuffersBack) {
  Snp->Start(Snp);
  Snp->Initialize(Snp, 0, 0);
  UINT8 Frame[64] = {};
  EFI_MAC_ADDRESS To{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  UINT16 Type = 0x0806;
  EXPECT_EQ(Snp->Transmit(Snp, 14, sizeof(Frame), Frame, nullptr, nullptr, &Type), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Snp->Transmit(Snp, 0, 10, Frame, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Snp->Transmit(Snp, 14, sizeof(Frame), Frame, nullptr, &To, &Type), EFI_SUCCESS);
  ASSERT_EQ(Wire.Sent.size(), 1u);
  EXPECT_EQ(memcmp(Wire.Sent[0].data(), To.Addr, 6), 0);
  EXPECT_EQ(memcmp(Wire.Sent[0].data() + 6, Snp->Mode->CurrentAddress.Addr, 6), 0);
  EXPECT_EQ(Wire.Sent[0][12], 0x08);
  EXPECT_EQ(Wire.Sent[0][13], 0x06);
  UINT32 Interrupts = 0;
  VOID *Done = nullptr;
  EXPECT_EQ(Snp->GetStatus(Snp, &Interrupts, &Done), EFI_SUCCESS);
  EXPECT_EQ(Done, Frame);
  EXPECT_NE(Interrupts & EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT, 0u);
  EXPECT_EQ(Snp->GetStatus(Snp, &Interrupts, &Done), EFI_SUCCESS);
  EXPECT_EQ(Done, nullptr);
}

TEST_F(NetworkCardTest, ReceiveSaysHowLargeABufferItNeeds) {
  Snp->Start(Snp);
  Snp->Initialize(Snp, 0, 0);
  Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, 0, FALSE, 0, nullptr);
  host::NetworkFrame Broadcast(100, 0xAB);
  memset(Broadcast.data(), 0xFF, 6);
  Broadcast[12] = 0x08;
  Broadcast[13] = 0x00;
  Wire.ToCard = {Broadcast};
  UINT8 Buffer[100];
  UINTN Size = 50;
  EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 100u);
  UINTN Header = 0;
  UINT16 Protocol = 0;
  EFI_MAC_ADDRESS From{};
  EXPECT_EQ(Snp->Receive(Snp, &Header, &Size, Buffer, &From, nullptr, &Protocol), EFI_SUCCESS);
  EXPECT_EQ(Header, 14u);
  EXPECT_EQ(Protocol, 0x0800);
  EXPECT_EQ(From.Addr[0], 0xAB);
  EXPECT_EQ(memcmp(Buffer, Broadcast.data(), 100), 0);
}

// The agent serves its file for the card's path or the end node alone, says
// how large a buffer the file needs, and refuses what is not its file.
TEST_F(NetworkCardTest, BootAgentServesTheBootFileOnTheCardsHandle) {
  const std::vector<uint8_t> File = {'M', 'Z', 1, 2, 3, 4, 5};
  host::NetworkBootAgent Agent(Boot, Card, File);
  TestWire OtherWire;
  host::NetworkCard Unplugged(Boot, OtherWire, 1, false);
  host::NetworkBootAgent UnpluggedAgent(Boot, Unplugged, File);
  EFI_LOAD_FILE_PROTOCOL *Load = nullptr;
  ASSERT_EQ(Boot.Table()->HandleProtocol(Card.Handle(), const_cast<EFI_GUID *>(&gEfiLoadFileProtocolGuid),
                                         reinterpret_cast<VOID **>(&Load)),
            EFI_SUCCESS);
  EFI_LOAD_FILE_PROTOCOL *UnpluggedLoad = nullptr;
  Boot.Table()->HandleProtocol(Unplugged.Handle(), const_cast<EFI_GUID *>(&gEfiLoadFileProtocolGuid),
                               reinterpret_cast<VOID **>(&UnpluggedLoad));
  const std::vector<uint8_t> CardPath = Card.Path();
  const std::vector<uint8_t> End = {0x7F, 0xFF, 4, 0};
  std::vector<uint8_t> WithFile = {0x04, 0x04, 8, 0, 'a', 0, 0, 0};
  WithFile.insert(WithFile.end(), End.begin(), End.end());
  const struct {
    const char *What;
    EFI_LOAD_FILE_PROTOCOL *Protocol;
    const std::vector<uint8_t> *Path;
    UINTN Size;
    bool Buffer;
    EFI_STATUS Status;
    UINTN SizeAfter;
  } Cases[] = {
      {"the card's path", Load, &CardPath, 64, true, EFI_SUCCESS, File.size()},
      {"the end node", Load, &End, 64, true, EFI_SUCCESS, File.size()},
      {"no buffer", Load, &End, 64, false, EFI_BUFFER_TOO_SMALL, File.size()},
      {"a buffer too small", Load, &End, 6, true, EFI_BUFFER_TOO_SMALL, File.size()},
      {"a file name", Load, &WithFile, 64, true, EFI_NOT_FOUND, 64},
      {"no path", Load, nullptr, 64, true, EFI_INVALID_PARAMETER, 64},
      {"an unplugged cable", UnpluggedLoad, &End, 64, true, EFI_NO_MEDIA, 64},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    std::vector<uint8_t> Buffer(64, 0xEE);
    UINTN Size = Case.Size;
    std::vector<uint8_t> Path = Case.Path != nullptr ? *Case.Path : std::vector<uint8_t>{};
    EXPECT_EQ(Case.Protocol->LoadFile(Case.Protocol,
                                      Case.Path != nullptr ? reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data())
                                                           : nullptr,
                                      TRUE, &Size, Case.Buffer ? Buffer.data() : nullptr),
              Case.Status);
    EXPECT_EQ(Size, Case.SizeAfter);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_TRUE(std::equal(File.begin(), File.end(), Buffer.begin()));
      EXPECT_EQ(Buffer[File.size()], 0xEE);
    }
  }
}

// On the virtual clock, a program that polls the card at one instant lets
// the platform's time run on to its next timer, as a real machine's would.
TEST_F(NetworkCardTest, PollingTheCardLetsVirtualTimePass) {
  Boot.UseVirtualTime();
  Snp->Start(Snp);
  Snp->Initialize(Snp, 0, 0);
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Boot.Table()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  Boot.Table()->SetTimer(Timer, TimerRelative, 10000);  // a millisecond
  const uint64_t Start = Boot.Nanoseconds();
  UINT8 Buffer[1514];
  for (int Poll = 0; Poll < 1000; Poll++) {
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(Snp->Receive(Snp, nullptr, &Size, Buffer, nullptr, nullptr, nullptr), EFI_NOT_READY);
  }
  EXPECT_GE(Boot.Nanoseconds() - Start, 1000000u);
  Boot.Table()->CloseEvent(Timer);
}

}  // namespace
