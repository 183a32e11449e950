// The wire formats the host platform's network speaks, as small readers and
// writers over byte vectors: Ethernet, ARP, IPv4, ICMP, UDP, DHCP and the
// IPv6 pieces that neighbour discovery and echo need. Every reader checks
// each length against the bytes it was given before it reads a field, and
// says no (an empty optional) for anything short or inconsistent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host::net {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;
// IPv4 addresses are held in host order: 192.168.0.1 is 0xC0A80001.
using Ip4 = uint32_t;

constexpr Mac kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint16_t kEtherIp4 = 0x0800, kEtherArp = 0x0806, kEtherIp6 = 0x86DD;
constexpr uint8_t kProtoIcmp = 1, kProtoUdp = 17, kProtoIcmp6 = 58;
constexpr size_t kEtherHeader = 14;
constexpr size_t kMaxFrame = 1514;
constexpr uint16_t kDhcpServerPort = 67, kDhcpClientPort = 68;

inline uint16_t Get16(std::span<const uint8_t> B, size_t At) { return uint16_t(B[At] << 8 | B[At + 1]); }
inline uint32_t Get32(std::span<const uint8_t> B, size_t At) {
  return uint32_t(B[At]) << 24 | uint32_t(B[At + 1]) << 16 | uint32_t(B[At + 2]) << 8 | B[At + 3];
}
inline void Put16(Bytes &B, uint16_t V) {
  B.push_back(uint8_t(V >> 8));
  B.push_back(uint8_t(V));
}
inline void Put32(Bytes &B, uint32_t V) {
  Put16(B, uint16_t(V >> 16));
  Put16(B, uint16_t(V));
}
inline void Set16(Bytes &B, size_t At, uint16_t V) {
  B[At] = uint8_t(V >> 8);
  B[At + 1] = uint8_t(V);
}
template <size_t N> void PutArray(Bytes &B, const std::array<uint8_t, N> &A) { B.insert(B.end(), A.begin(), A.end()); }
template <size_t N> std::array<uint8_t, N> GetArray(std::span<const uint8_t> B, size_t At) {
  std::array<uint8_t, N> A{};
  for (size_t I = 0; I < N; I++) {
    A[I] = B[At + I];
  }
  return A;
}

// The internet checksum (RFC 1071) of Data, with Initial (a partial sum in
// host order, such as a pseudo-header's) added first.
uint16_t InternetChecksum(std::span<const uint8_t> Data, uint32_t Initial = 0);

std::string Ip4Text(Ip4 Address);
std::string Ip6Text(const Ip6 &Address);

struct Ethernet {
  Mac Destination, Source;
  uint16_t Type;
  std::span<const uint8_t> Payload;
};
std::optional<Ethernet> ParseEthernet(std::span<const uint8_t> Frame);
Bytes EthernetFrame(const Mac &Destination, const Mac &Source, uint16_t Type, std::span<const uint8_t> Payload);

struct Arp {
  uint16_t Operation;  // 1 request, 2 reply
  Mac SenderMac;
  Ip4 SenderIp;
  Mac TargetMac;
  Ip4 TargetIp;
};
std::optional<Arp> ParseArp(std::span<const uint8_t> Payload);
Bytes ArpPacket(const Arp &A);

struct Ip4Packet {
  uint8_t Tos, Ttl, Protocol;
  uint16_t Identification;
  Ip4 Source, Destination;
  std::span<const uint8_t> Header;   // header with its options
  std::span<const uint8_t> Payload;  // as long as the total length says
};
// Refuses a bad version, header length, total length, checksum or a
// fragment (this network never fragments).
std::optional<Ip4Packet> ParseIp4(std::span<const uint8_t> Payload);
Bytes Ip4Datagram(Ip4 Source, Ip4 Destination, uint8_t Protocol, uint8_t Ttl, uint8_t Tos, uint16_t Identification,
                  std::span<const uint8_t> Payload);

struct Udp {
  uint16_t SourcePort, DestinationPort;
  std::span<const uint8_t> Payload;
};
// Refuses a length that disagrees with the datagram and a wrong checksum
// (0 means none was sent).
std::optional<Udp> ParseUdp(std::span<const uint8_t> Payload, Ip4 Source, Ip4 Destination);
Bytes UdpDatagram(Ip4 Source, Ip4 Destination, uint16_t SourcePort, uint16_t DestinationPort,
                  std::span<const uint8_t> Payload);

struct Dhcp {
  uint8_t Op = 0;
  uint32_t Xid = 0;
  Ip4 ClientIp = 0, YourIp = 0, ServerIp = 0;
  Mac ClientMac{};
  uint8_t MessageType = 0;
  Ip4 ServerId = 0, RequestedIp = 0, SubnetMask = 0;
  std::vector<Ip4> Routers, DnsServers;
  uint32_t LeaseSeconds = 0;
};
constexpr uint8_t kDhcpDiscover = 1, kDhcpOffer = 2, kDhcpRequest = 3, kDhcpDecline = 4, kDhcpAck = 5,
                  kDhcpNak = 6, kDhcpRelease = 7;
// Refuses a short message, a wrong magic cookie, an option that runs past
// the end, and a message without a message type.
std::optional<Dhcp> ParseDhcp(std::span<const uint8_t> Payload);
Bytes DhcpMessage(const Dhcp &D);

struct Ip6Packet {
  uint8_t NextHeader, HopLimit;
  Ip6 Source, Destination;
  std::span<const uint8_t> Header;
  std::span<const uint8_t> Payload;
};
std::optional<Ip6Packet> ParseIp6(std::span<const uint8_t> Payload);
Bytes Ip6Datagram(const Ip6 &Source, const Ip6 &Destination, uint8_t NextHeader, uint8_t HopLimit,
                  std::span<const uint8_t> Payload);
// The ICMPv6 checksum of Message between Source and Destination.
uint16_t Icmp6Checksum(const Ip6 &Source, const Ip6 &Destination, std::span<const uint8_t> Message);
// The solicited-node multicast address of Address, and the MAC of an IPv6
// multicast address.
Ip6 SolicitedNode(const Ip6 &Address);
Mac Ip6MulticastMac(const Ip6 &Address);
// The link-local address made from a MAC (modified EUI-64).
Ip6 LinkLocalFromMac(const Mac &M);

}  // namespace host::net
