// The simulated network: peers inside the process on the platform's clock,
// beside the gateway and DHCP server of the shared subnet.
//
//   192.168.50.2  answers echo requests 2 ms later
//   192.168.50.3  answers echo requests 1,500 ms later
//   192.168.50.4  answers ARP and never an echo request
//   192.168.50.5  answers with 4 bytes fewer than it was sent
//   192.168.50.6  answers from 192.168.50.66 instead of its own address
//   192.168.50.7  is taken: it defends its address against ARP probes
//
// On IPv6 the gateway has its link-local address (from its MAC) and
// 2001:db8:50::1, answers neighbour and router solicitations (the prefix
// 2001:db8:50::/64, for addresses made from the MAC) and echo requests;
// 2001:db8:50::7 is taken, so duplicate-address detection finds it in use.
#include "Lan.h"

namespace host::net {
namespace {

constexpr uint64_t kMillisecond = 1'000'000;

enum class Behaviour { Answer, Drop, Short, WrongSource, Taken };
struct Peer {
  Ip4 Address;
  Behaviour What;
  uint64_t Delay;
};
constexpr Peer kPeers[] = {
    {kSubnet + 2, Behaviour::Answer, 2 * kMillisecond},
    {kSubnet + 3, Behaviour::Answer, 1500 * kMillisecond},
    {kSubnet + 4, Behaviour::Drop, 0},
    {kSubnet + 5, Behaviour::Short, 2 * kMillisecond},
    {kSubnet + 6, Behaviour::WrongSource, 2 * kMillisecond},
    {kSubnet + 7, Behaviour::Taken, 0},
};

const Peer *FindPeer(Ip4 Address) {
  for (const Peer &P : kPeers) {
    if (P.Address == Address) {
      return &P;
    }
  }
  return nullptr;
}

Mac MacOfPeer(Ip4 Address) { return Mac{0x52, 0x54, 0x00, 0x00, 0x50, uint8_t(Address & 0xFF)}; }

constexpr Ip6 kGatewayGlobal = {0x20, 0x01, 0x0D, 0xB8, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr Ip6 kTakenGlobal = {0x20, 0x01, 0x0D, 0xB8, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};
constexpr Ip6 kAllNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
constexpr Ip6 kUnspecified = {};
constexpr uint8_t kPrefixLength = 64;

class SimulatedNetwork : public Lan {
 protected:
  std::optional<Mac> PeerMac(size_t, Ip4 Address) override {
    return FindPeer(Address) != nullptr ? std::optional<Mac>(MacOfPeer(Address)) : std::nullopt;
  }

  void Ip4ToPeer(size_t Card, const Ethernet &E, const Ip4Packet &P, uint64_t Now) override {
    const Peer *To = FindPeer(P.Destination);
    if (To == nullptr || P.Protocol != kProtoIcmp || E.Destination != MacOfPeer(P.Destination)) {
      return;
    }
    if (To->What == Behaviour::Drop || To->What == Behaviour::Taken ||
        !EchoRequestIsSound(Card, P.Destination, P.Payload)) {
      return;
    }
    Bytes Reply(P.Payload.begin(), P.Payload.end());
    if (To->What == Behaviour::Short && Reply.size() >= 12) {
      Reply.resize(Reply.size() - 4);
    }
    Reply[0] = 0;
    Set16(Reply, 2, 0);
    Set16(Reply, 2, InternetChecksum(Reply));
    const Ip4 From = To->What == Behaviour::WrongSource ? kSubnet + 66 : P.Destination;
    DeliverIp4(Card, Now + To->Delay, MacOfPeer(P.Destination), From, P.Source, kProtoIcmp, Reply);
  }

  void Ip6Packet(size_t Card, const Ethernet &E, const net::Ip6Packet &P, uint64_t Now) override {
    if (P.NextHeader != kProtoIcmp6 || P.Payload.size() < 8 || Icmp6Checksum(P.Source, P.Destination, P.Payload) != 0) {
      return;
    }
    const Ip6 GatewayLinkLocal = LinkLocalFromMac(kGatewayMac);
    const uint8_t Type = P.Payload[0];
    if (Type == 135 && P.Payload.size() >= 24) {  // neighbour solicitation
      const Ip6 Target = GetArray<16>(P.Payload, 8);
      const bool Dad = P.Source == kUnspecified;
      if (Target == GatewayLinkLocal || Target == kGatewayGlobal || (Dad && Target == kTakenGlobal)) {
        SendAdvertisement(Card, Dad ? kAllNodes : P.Source, E.Source, Target, !Dad, Now);
      }
      return;
    }
    if (Type == 133) {  // router solicitation
      SendRouterAdvertisement(Card, P.Source == kUnspecified ? kAllNodes : P.Source, E.Source, Now);
      return;
    }
    if (Type == 128 && (P.Destination == GatewayLinkLocal || P.Destination == kGatewayGlobal)) {
      Bytes Reply(P.Payload.begin(), P.Payload.end());
      Reply[0] = 129;
      Set16(Reply, 2, 0);
      Set16(Reply, 2, Icmp6Checksum(P.Destination, P.Source, Reply));
      Bytes Packet = Ip6Datagram(P.Destination, P.Source, kProtoIcmp6, 64, Reply);
      Deliver(Card, Now + 2 * kMillisecond, EthernetFrame(E.Source, kGatewayMac, kEtherIp6, Packet));
    }
  }

 private:
  void SendIcmp6(size_t Card, const Ip6 &From, const Ip6 &To, const Mac &ToMac, Bytes Message, uint64_t Now) {
    Set16(Message, 2, Icmp6Checksum(From, To, Message));
    Bytes Packet = Ip6Datagram(From, To, kProtoIcmp6, 255, Message);
    const Mac Destination = To[0] == 0xFF ? Ip6MulticastMac(To) : ToMac;
    const Mac Source = From == kTakenGlobal ? MacOfPeer(kSubnet + 7) : kGatewayMac;
    Deliver(Card, Now, EthernetFrame(Destination, Source, kEtherIp6, Packet));
  }

  void SendAdvertisement(size_t Card, const Ip6 &To, const Mac &ToMac, const Ip6 &Target, bool Solicited,
                         uint64_t Now) {
    const Mac Owner = Target == kTakenGlobal ? MacOfPeer(kSubnet + 7) : kGatewayMac;
    Bytes Message = {136, 0, 0, 0, uint8_t(Solicited ? 0x60 : 0x20), 0, 0, 0};
    PutArray(Message, Target);
    Message.push_back(2);  // target link-layer address
    Message.push_back(1);
    PutArray(Message, Owner);
    const Ip6 From = Target == kTakenGlobal ? kTakenGlobal : LinkLocalFromMac(kGatewayMac);
    SendIcmp6(Card, From, To, ToMac, Message, Now);
  }

  void SendRouterAdvertisement(size_t Card, const Ip6 &To, const Mac &ToMac, uint64_t Now) {
    Bytes Message = {134, 0, 0, 0, 64, 0};
    Put16(Message, 1800);  // router lifetime
    Put32(Message, 0);
    Put32(Message, 0);
    Message.push_back(1);  // source link-layer address
    Message.push_back(1);
    PutArray(Message, kGatewayMac);
    Message.push_back(3);  // prefix information
    Message.push_back(4);
    Message.push_back(kPrefixLength);
    Message.push_back(0xC0);  // on-link, autonomous
    Put32(Message, 86400);
    Put32(Message, 14400);
    Put32(Message, 0);
    Ip6 Prefix = kGatewayGlobal;
    Prefix[15] = 0;
    PutArray(Message, Prefix);
    SendIcmp6(Card, LinkLocalFromMac(kGatewayMac), To, ToMac, Message, Now);
  }
};

}  // namespace
}  // namespace host::net

namespace host {

std::unique_ptr<NetworkBackEnd> MakeSimulatedNetwork() { return std::make_unique<net::SimulatedNetwork>(); }

}  // namespace host
