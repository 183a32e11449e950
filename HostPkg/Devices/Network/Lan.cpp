// The subnet every back end of the host platform's network shares.
#include "Lan.h"

#include <algorithm>

namespace host::net {

// The card number goes into the last byte: card 0 ends in 0x56, card 2 in 0x58. The sum is cut to
// one byte, so card 170 ends in 0x00 and addresses repeat after 256 cards.
Mac Lan::CardMac(size_t Card) const { return Mac{0x52, 0x54, 0x00, 0x12, 0x34, uint8_t(0x56 + Card)}; }

void Lan::Deliver(size_t Card, uint64_t When, Bytes Frame) {
  // Order_ is one counter for all cards and only grows, so frames due at the same time can be told
  // apart by when they were queued.
  Pending_[Card].push_back({When, Order_++, std::move(Frame)});
}

void Lan::DeliverIp4(size_t Card, uint64_t When, const Mac &PeerMac, Ip4 From, Ip4 To, uint8_t Protocol,
                     std::span<const uint8_t> Payload, uint8_t Ttl) {
  // Being static, the counter is shared by all Lan objects; it is raised before use, so the first
  // datagram carries 1, and it wraps after 65535.
  static uint16_t Identification = 0;
  Bytes Datagram = Ip4Datagram(From, To, Protocol, Ttl, 0, ++Identification, Payload);
  Deliver(Card, When, EthernetFrame(CardMac(Card), PeerMac, kEtherIp4, Datagram));
}

void Lan::Collect(size_t Card, uint64_t Now, std::vector<NetworkFrame> &Out) {
  // A lookup with find leaves the map unchanged for a card that was never sent a frame.
  auto Found = Pending_.find(Card);
  if (Found == Pending_.end()) {
    return;
  }
  std::vector<Pending> &List = Found->second;
  // Frames may be queued out of time order, and the loop below stops at the first one not yet due,
  // so the list must be sorted first.
  std::stable_sort(List.begin(), List.end(), [](const Pending &A, const Pending &B) {
    return A.When != B.When ? A.When < B.When : A.Order < B.Order;
  });
  // Due counts the frames handed over. With times 5, 9 and 12 and Now at 9, two are moved out and
  // erased, and the one for 12 stays.
  size_t Due = 0;
  while (Due < List.size() && List[Due].When <= Now) {
    Out.push_back(std::move(List[Due].Frame));
    Due++;
  }
  List.erase(List.begin(), List.begin() + static_cast<std::ptrdiff_t>(Due));
}

std::optional<Mac> Lan::PeerMac(size_t, Ip4) { return std::nullopt; }
void Lan::Ip4ToPeer(size_t, const Ethernet &, const Ip4Packet &, uint64_t) {}
void Lan::Ip6Packet(size_t, const Ethernet &, const net::Ip6Packet &, uint64_t) {}

// A request that passes also updates LastSequence_, so call this once per request; a second call
// would note a repeated sequence.
bool Lan::EchoRequestIsSound(size_t Card, Ip4 To, std::span<const uint8_t> Icmp) {
  const std::string Where = "network: echo request from card " + std::to_string(Card) + " to " + Ip4Text(To);
  if (Icmp.size() < 8) {
    Note(Where + " is shorter than its header");
    return false;
  }
  if (Icmp[0] != 8 || Icmp[1] != 0) {
    Note(Where + " has type " + std::to_string(Icmp[0]) + " code " + std::to_string(Icmp[1]));
    return false;
  }
  // The sum runs over the stored checksum too, so an intact message gives 0.
  if (InternetChecksum(Icmp) != 0) {
    Note(Where + " has a bad checksum");
    return false;
  }
  if (Get16(Icmp, 4) != 0) {
    Note(Where + " has identifier " + std::to_string(Get16(Icmp, 4)));
    return false;
  }
  // The sequence number is little-endian, as ping writes it.
  const uint16_t Sequence = uint16_t(Icmp[6] | Icmp[7] << 8);
  // A new card and address pair starts at 0, which makes 1 the first number expected. The cast
  // lets 0 follow 65535, and 1 is accepted at any time as a fresh start. Other jumps are noted but
  // still answered.
  uint16_t &Last = LastSequence_[{Card, To}];
  if (Sequence != uint16_t(Last + 1) && Sequence != 1) {
    Note(Where + " has sequence " + std::to_string(Sequence) + " after " + std::to_string(Last));
  }
  Last = Sequence;
  return true;
}

void Lan::Send(size_t Card, std::span<const uint8_t> Frame, uint64_t Now) {
  std::optional<Ethernet> E = ParseEthernet(Frame);
  if (!E) {
    return;
  }
  if (E->Type == kEtherArp) {
    if (std::optional<net::Arp> A = ParseArp(E->Payload)) {
      Arp(Card, *A, Now);
    }
    return;
  }
  if (E->Type == kEtherIp6) {
    if (std::optional<net::Ip6Packet> P = ParseIp6(E->Payload)) {
      Ip6Packet(Card, *E, *P, Now);
    }
    return;
  }
  if (E->Type != kEtherIp4) {
    return;
  }
  std::optional<Ip4Packet> P = ParseIp4(E->Payload);
  if (!P) {
    Note("network: card " + std::to_string(Card) + " sent a damaged IPv4 datagram");
    return;
  }
  if (P->Protocol == kProtoUdp) {
    std::optional<Udp> U = ParseUdp(P->Payload, P->Source, P->Destination);
    // DHCP is picked out by its ports before the destination is looked at, because a client
    // without an address broadcasts. A message that does not parse ends here and never reaches
    // Ip4ToPeer.
    if (U && U->DestinationPort == kDhcpServerPort && U->SourcePort == kDhcpClientPort) {
      if (std::optional<net::Dhcp> D = ParseDhcp(U->Payload)) {
        Dhcp(Card, *P, *D, Now);
      }
      return;
    }
  }
  if (P->Destination == kGateway && P->Protocol == kProtoIcmp && E->Destination == kGatewayMac) {
    if (EchoRequestIsSound(Card, kGateway, P->Payload)) {
      // The check above guarantees at least 8 bytes, so these writes stay in range. The checksum
      // field must be zero before the sum is taken, since the sum covers it.
      Bytes Reply(P->Payload.begin(), P->Payload.end());
      Reply[0] = 0;
      Set16(Reply, 2, 0);
      Set16(Reply, 2, InternetChecksum(Reply));
      DeliverIp4(Card, Now, kGatewayMac, kGateway, P->Source, kProtoIcmp, Reply);
    }
    return;
  }
  Ip4ToPeer(Card, *E, *P, Now);
}

void Lan::Arp(size_t Card, const net::Arp &A, uint64_t Now) {
  if (A.Operation != 1) {
    return;
  }
  std::optional<Mac> Answer;
  // The gateway is matched before PeerMac is asked, so a derived class cannot claim its address.
  if (A.TargetIp == kGateway) {
    Answer = kGatewayMac;
  } else {
    Answer = PeerMac(Card, A.TargetIp);
  }
  if (!Answer) {
    return;
  }
  net::Arp Reply{2, *Answer, A.TargetIp, A.SenderMac, A.SenderIp};
  // A probe (sender 0.0.0.0) is answered to the broadcast address, as a
  // defender of its address answers.
  const Mac To = A.SenderIp == 0 ? kBroadcastMac : A.SenderMac;
  Deliver(Card, Now, EthernetFrame(To, *Answer, kEtherArp, ArpPacket(Reply)));
}

void Lan::Dhcp(size_t Card, const Ip4Packet &, const net::Dhcp &D, uint64_t Now) {
  if (D.Op != 1 || (D.MessageType != kDhcpDiscover && D.MessageType != kDhcpRequest)) {
    return;
  }
  // The address follows from the card number alone, so no lease table is kept and repeated
  // requests get the same answer.
  const Ip4 Offered = AddressOfCard(Card);
  net::Dhcp Answer;
  Answer.Op = 2;
  Answer.Xid = D.Xid;
  Answer.ClientMac = D.ClientMac;
  Answer.ServerIp = kGateway;
  Answer.ServerId = kGateway;
  if (D.MessageType == kDhcpDiscover) {
    Answer.MessageType = kDhcpOffer;
  } else {
    const Ip4 Wanted = D.RequestedIp != 0 ? D.RequestedIp : D.ClientIp;
    const bool Ours = D.ServerId == 0 || D.ServerId == kGateway;
    if (!Ours) {
      return;
    }
    Answer.MessageType = Wanted == Offered ? kDhcpAck : kDhcpNak;
  }
  if (Answer.MessageType != kDhcpNak) {
    Answer.YourIp = Offered;
    Answer.SubnetMask = kSubnetMask;
    Answer.Routers = {kGateway};
    Answer.DnsServers = {kGateway};
    Answer.LeaseSeconds = kLeaseSeconds;
  }
  Bytes Message = DhcpMessage(Answer);
  // The reply is broadcast at both the IP and Ethernet level, as the client may not have an
  // address yet.
  Bytes Datagram = UdpDatagram(kGateway, 0xFFFFFFFF, kDhcpServerPort, kDhcpClientPort, Message);
  static uint16_t Identification = 0x4000;
  Bytes Packet = Ip4Datagram(kGateway, 0xFFFFFFFF, kProtoUdp, 64, 0, ++Identification, Datagram);
  Deliver(Card, Now, EthernetFrame(kBroadcastMac, kGatewayMac, kEtherIp4, Packet));
}

}  // namespace host::net
