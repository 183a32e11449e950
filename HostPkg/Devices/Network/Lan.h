// What every back end of the host platform's network has on its side of
// the cables: the subnet 192.168.50.0/24 with its gateway 192.168.50.1,
// which answers ARP and echo requests and is the DHCP server (card N is
// given 192.168.50.(10+N), mask 255.255.255.0, router and DNS server
// 192.168.50.1), and the frames on their way to each card, due at their
// time on the platform's clock.
#pragma once

#include <HostNetwork.h>

#include "Packets.h"

#include <map>
#include <memory>

namespace host::net {

constexpr Ip4 kSubnet = 0xC0A83200;  // 192.168.50.0
constexpr Ip4 kSubnetMask = 0xFFFFFF00;
constexpr Ip4 kGateway = 0xC0A83201;  // 192.168.50.1
constexpr Mac kGatewayMac = {0x52, 0x54, 0x00, 0x00, 0x50, 0x01};
constexpr uint32_t kLeaseSeconds = 86400;

inline Ip4 AddressOfCard(size_t Card) { return kSubnet + 10 + Ip4(Card); }

class Lan : public NetworkBackEnd {
 public:
  void Send(size_t Card, std::span<const uint8_t> Frame, uint64_t Now) override;
  void Collect(size_t Card, uint64_t Now, std::vector<NetworkFrame> &Out) override;

 protected:
  // A frame for Card that arrives at When.
  void Deliver(size_t Card, uint64_t When, Bytes Frame);
  // An IPv4 datagram to address To of Card from a peer with PeerMac, at
  // When.
  void DeliverIp4(size_t Card, uint64_t When, const Mac &PeerMac, Ip4 From, Ip4 To, uint8_t Protocol,
                  std::span<const uint8_t> Payload, uint8_t Ttl = 64);
  Mac CardMac(size_t Card) const;

  // The back end's own peers: whether it answers ARP for Address (and with
  // which MAC), and what it does with an IPv4 datagram or IPv6 packet that
  // is not the gateway's. The defaults answer nothing.
  virtual std::optional<Mac> PeerMac(size_t Card, Ip4 Address);
  virtual void Ip4ToPeer(size_t Card, const Ethernet &E, const Ip4Packet &P, uint64_t Now);
  virtual void Ip6Packet(size_t Card, const Ethernet &E, const net::Ip6Packet &P, uint64_t Now);
  // An echo request to a peer that answers: checks the request's bytes
  // (type, code, checksum, identifier, sequence) and notes what is wrong.
  bool EchoRequestIsSound(size_t Card, Ip4 To, std::span<const uint8_t> Icmp);

 private:
  void Arp(size_t Card, const net::Arp &A, uint64_t Now);
  void Dhcp(size_t Card, const Ip4Packet &P, const net::Dhcp &D, uint64_t Now);

  struct Pending {
    uint64_t When;
    uint64_t Order;
    Bytes Frame;
  };
  std::map<size_t, std::vector<Pending>> Pending_;
  std::map<std::pair<size_t, Ip4>, uint16_t> LastSequence_;
  uint64_t Order_ = 0;
};

}  // namespace host::net
