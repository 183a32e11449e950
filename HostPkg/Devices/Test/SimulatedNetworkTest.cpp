// The simulated network's peers at the wire: what they answer, when, and
// the echo requests they refuse (and say so) because a byte is wrong.
#include <HostNetwork.h>

#include "../Network/Packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace host::net;

constexpr Mac kCard = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr Ip4 kCardIp = 0xC0A8320A;  // 192.168.50.10
constexpr uint64_t kMs = 1'000'000;

// An echo request as ping builds it: identifier 0, the sequence number and
// a tick little-endian, the checksum over the whole message.
Bytes EchoRequest(uint16_t Sequence, uint8_t Type = 8, uint16_t Identifier = 0, bool GoodChecksum = true) {
  Bytes M(16, 0);
  M[0] = Type;
  M[4] = uint8_t(Identifier >> 8);
  M[5] = uint8_t(Identifier);
  M[6] = uint8_t(Sequence);
  M[7] = uint8_t(Sequence >> 8);
  M[8] = 0x2A;
  Set16(M, 2, uint16_t(InternetChecksum(M) ^ (GoodChecksum ? 0 : 1)));
  return M;
}

Bytes ToPeer(Ip4 Peer, const Bytes &Icmp) {
  const Mac PeerMac = {0x52, 0x54, 0x00, 0x00, 0x50, uint8_t(Peer & 0xFF)};
  return EthernetFrame(PeerMac, kCard, kEtherIp4, Ip4Datagram(kCardIp, Peer, kProtoIcmp, 128, 0, 7, Icmp));
}

struct Wire {
  std::unique_ptr<host::NetworkBackEnd> Net = host::MakeSimulatedNetwork();
  std::vector<std::string> Notes;
  Wire() {
    Net->Log = [this](const std::string &Line) { Notes.push_back(Line); };
  }
  std::vector<host::NetworkFrame> At(uint64_t Now) {
    std::vector<host::NetworkFrame> Out;
    Net->Collect(0, Now, Out);
    return Out;
  }
};

TEST(SimulatedNetwork, PeersAnswerAtTheirTimeWithTheRequestsBytes) {
  struct Case {
    Ip4 Peer;
    uint64_t Delay;
    size_t Length;
    Ip4 From;
  } Cases[] = {
      {0xC0A83201, 0, 16, 0xC0A83201},           // the gateway, at once
      {0xC0A83202, 2 * kMs, 16, 0xC0A83202},     // 2 ms later
      {0xC0A83203, 1500 * kMs, 16, 0xC0A83203},  // 1.5 s later
      {0xC0A83205, 2 * kMs, 12, 0xC0A83205},     // 4 bytes short
      {0xC0A83206, 2 * kMs, 16, 0xC0A83242},     // from .66
  };
  for (const Case &C : Cases) {
    Wire W;
    const Bytes Request = EchoRequest(1);
    Bytes Frame = ToPeer(C.Peer, Request);
    if (C.Peer == 0xC0A83201) {
      Frame = EthernetFrame({0x52, 0x54, 0x00, 0x00, 0x50, 0x01}, kCard, kEtherIp4,
                            Ip4Datagram(kCardIp, C.Peer, kProtoIcmp, 128, 0, 7, Request));
    }
    W.Net->Send(0, Frame, 0);
    if (C.Delay != 0) {
      EXPECT_TRUE(W.At(C.Delay - 1).empty()) << Ip4Text(C.Peer);
    }
    auto Frames = W.At(C.Delay);
    ASSERT_EQ(Frames.size(), 1u) << Ip4Text(C.Peer);
    auto E = ParseEthernet(Frames[0]);
    ASSERT_TRUE(E);
    EXPECT_EQ(E->Destination, kCard);
    auto P = ParseIp4(E->Payload);
    ASSERT_TRUE(P);
    EXPECT_EQ(P->Source, C.From);
    EXPECT_EQ(P->Destination, kCardIp);
    ASSERT_EQ(P->Payload.size(), C.Length);
    EXPECT_EQ(P->Payload[0], 0);
    EXPECT_EQ(InternetChecksum(P->Payload), 0);
    EXPECT_TRUE(std::equal(P->Payload.begin() + 4, P->Payload.end(), Request.begin() + 4));
    EXPECT_TRUE(W.Notes.empty());
  }
}

TEST(SimulatedNetwork, WrongRequestBytesAreRefusedAndNoted) {
  struct Case {
    Bytes Request;
    const char *Note;
  } Cases[] = {
      {EchoRequest(1, 13), "has type 13 code 0"},
      {EchoRequest(1, 8, 0x1234), "has identifier 4660"},
      {EchoRequest(1, 8, 0, false), "has a bad checksum"},
      {Bytes{8, 0, 0xF7, 0xFF}, "is shorter than its header"},
  };
  for (const Case &C : Cases) {
    Wire W;
    W.Net->Send(0, ToPeer(0xC0A83202, C.Request), 0);
    EXPECT_TRUE(W.At(10 * kMs).empty()) << C.Note;
    ASSERT_EQ(W.Notes.size(), 1u) << C.Note;
    EXPECT_NE(W.Notes[0].find(C.Note), std::string::npos) << W.Notes[0];
  }
  // A sequence that skips is noted, and still answered.
  Wire W;
  W.Net->Send(0, ToPeer(0xC0A83202, EchoRequest(1)), 0);
  W.Net->Send(0, ToPeer(0xC0A83202, EchoRequest(3)), 0);
  EXPECT_EQ(W.At(10 * kMs).size(), 2u);
  ASSERT_EQ(W.Notes.size(), 1u);
  EXPECT_NE(W.Notes[0].find("has sequence 3 after 1"), std::string::npos) << W.Notes[0];
}

TEST(SimulatedNetwork, ArpAnswersAndProbesOfATakenAddress) {
  Wire W;
  // A request for a peer; one for an address nobody has; a probe (sender
  // 0.0.0.0) of the taken address, answered to the broadcast address.
  W.Net->Send(0, EthernetFrame(kBroadcastMac, kCard, kEtherArp, ArpPacket({1, kCard, kCardIp, {}, 0xC0A83204})), 0);
  W.Net->Send(0, EthernetFrame(kBroadcastMac, kCard, kEtherArp, ArpPacket({1, kCard, kCardIp, {}, 0xC0A83263})), 0);
  W.Net->Send(0, EthernetFrame(kBroadcastMac, kCard, kEtherArp, ArpPacket({1, kCard, 0, {}, 0xC0A83207})), 0);
  auto Frames = W.At(0);
  ASSERT_EQ(Frames.size(), 2u);
  auto First = ParseArp(ParseEthernet(Frames[0])->Payload);
  ASSERT_TRUE(First);
  EXPECT_EQ(First->Operation, 2);
  EXPECT_EQ(First->SenderIp, 0xC0A83204u);
  EXPECT_EQ(First->TargetMac, kCard);
  EXPECT_EQ(ParseEthernet(Frames[1])->Destination, kBroadcastMac);
  EXPECT_EQ(ParseArp(ParseEthernet(Frames[1])->Payload)->SenderIp, 0xC0A83207u);
}

}  // namespace
