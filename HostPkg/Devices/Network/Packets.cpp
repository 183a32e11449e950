// The wire formats of the host platform's network.
#include "Packets.h"

#include <cstdio>

namespace host::net {

// Adds the data as big-endian 16-bit words and returns the complement of the folded sum. FF FF 00
// 02 adds up to 0x10001, folds to 0x0002 and gives 0xFFFD. Over data that already holds its
// correct checksum the result is 0, which is what the readers test for.
uint16_t InternetChecksum(std::span<const uint8_t> Data, uint32_t Initial) {
  uint64_t Sum = Initial;
  size_t Index = 0;
  for (; Index + 1 < Data.size(); Index += 2) {
    Sum += Get16(Data, Index);
  }
  // An odd last byte counts as the high half of a word whose low half is zero.
  if (Index < Data.size()) {
    Sum += uint32_t(Data[Index]) << 8;
  }
  // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
  while ((Sum >> 16) != 0) {
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return uint16_t(~Sum);
}

std::string Ip4Text(Ip4 A) {
  char Text[16];
  snprintf(Text, sizeof(Text), "%u.%u.%u.%u", A >> 24, (A >> 16) & 0xFF, (A >> 8) & 0xFF, A & 0xFF);
  return Text;
}

// Writes all eight groups without leading zeros and does not shorten runs of zero groups to "::".
std::string Ip6Text(const Ip6 &A) {
  std::string Text;
  char Group[8];
  for (size_t I = 0; I < 16; I += 2) {
    snprintf(Group, sizeof(Group), I == 0 ? "%x" : ":%x", unsigned(A[I] << 8 | A[I + 1]));
    Text += Group;
  }
  return Text;
}

std::optional<Ethernet> ParseEthernet(std::span<const uint8_t> F) {
  if (F.size() < kEtherHeader) {
    return std::nullopt;
  }
  // The payload is a view into the caller's frame, so the frame must outlive the result. It may
  // still end in padding, which the IP readers cut off by their own length fields.
  return Ethernet{GetArray<6>(F, 0), GetArray<6>(F, 6), Get16(F, 12), F.subspan(kEtherHeader)};
}

Bytes EthernetFrame(const Mac &Destination, const Mac &Source, uint16_t Type, std::span<const uint8_t> Payload) {
  Bytes F;
  F.reserve(kEtherHeader + Payload.size());
  PutArray(F, Destination);
  PutArray(F, Source);
  Put16(F, Type);
  F.insert(F.end(), Payload.begin(), Payload.end());
  // The shortest Ethernet frame carries 46 payload bytes.
  if (F.size() < 60) {
    // Sixty is the 14-byte header plus 46, without the frame check sequence. A 28-byte ARP packet
    // makes 42 bytes and gains 18 zeros.
    F.resize(60, 0);
  }
  return F;
}

std::optional<Arp> ParseArp(std::span<const uint8_t> P) {
  // The fixed offsets below hold only for Ethernet hardware (1) with IPv4 and address lengths of 6
  // and 4. Longer input is accepted, since a short frame arrives padded.
  if (P.size() < 28 || Get16(P, 0) != 1 || Get16(P, 2) != kEtherIp4 || P[4] != 6 || P[5] != 4) {
    return std::nullopt;
  }
  return Arp{Get16(P, 6), GetArray<6>(P, 8), Get32(P, 14), GetArray<6>(P, 18), Get32(P, 24)};
}

Bytes ArpPacket(const Arp &A) {
  Bytes P;
  Put16(P, 1);
  Put16(P, kEtherIp4);
  P.push_back(6);
  P.push_back(4);
  Put16(P, A.Operation);
  PutArray(P, A.SenderMac);
  Put32(P, A.SenderIp);
  PutArray(P, A.TargetMac);
  Put32(P, A.TargetIp);
  return P;
}

std::optional<Ip4Packet> ParseIp4(std::span<const uint8_t> P) {
  if (P.size() < 20 || (P[0] >> 4) != 4) {
    return std::nullopt;
  }
  // The low four bits count 4-byte words, so the usual 5 means 20 bytes and a larger value means
  // options follow.
  const size_t HeaderLength = size_t(P[0] & 0x0F) * 4;
  const size_t Total = Get16(P, 2);
  // Total may be less than the bytes given, because of Ethernet padding, but never more.
  if (HeaderLength < 20 || Total < HeaderLength || Total > P.size()) {
    return std::nullopt;
  }
  if (InternetChecksum(P.subspan(0, HeaderLength)) != 0) {
    return std::nullopt;
  }
  // More fragments, or a fragment offset: not reassembled here.
  if ((Get16(P, 6) & 0x3FFF) != 0) {
    // The mask covers the more-fragments bit and the 13-bit offset. It leaves out the
    // don't-fragment bit, 0x4000, so datagrams with that bit set pass.
    return std::nullopt;
  }
  return Ip4Packet{P[1], P[8], P[9], Get16(P, 4), Get32(P, 12), Get32(P, 16), P.subspan(0, HeaderLength),
                   P.subspan(HeaderLength, Total - HeaderLength)};
}

Bytes Ip4Datagram(Ip4 Source, Ip4 Destination, uint8_t Protocol, uint8_t Ttl, uint8_t Tos, uint16_t Identification,
                  std::span<const uint8_t> Payload) {
  Bytes P;
  P.reserve(20 + Payload.size());
  P.push_back(0x45);
  P.push_back(Tos);
  // The length field has 16 bits, so the payload must not exceed 65515 bytes.
  Put16(P, uint16_t(20 + Payload.size()));
  Put16(P, Identification);
  Put16(P, 0);
  P.push_back(Ttl);
  P.push_back(Protocol);
  Put16(P, 0);
  Put32(P, Source);
  Put32(P, Destination);
  // The checksum covers the header alone, so it is worked out while P holds nothing else and its
  // own field is still zero. The payload is added afterwards.
  Set16(P, 10, InternetChecksum(P));
  P.insert(P.end(), Payload.begin(), Payload.end());
  return P;
}

namespace {

uint32_t PseudoHeaderSum(Ip4 Source, Ip4 Destination, uint8_t Protocol, size_t Length) {
  return (Source >> 16) + (Source & 0xFFFF) + (Destination >> 16) + (Destination & 0xFFFF) + Protocol +
         uint32_t(Length);
}

}  // namespace

std::optional<Udp> ParseUdp(std::span<const uint8_t> P, Ip4 Source, Ip4 Destination) {
  if (P.size() < 8) {
    return std::nullopt;
  }
  const size_t Length = Get16(P, 4);
  if (Length < 8 || Length > P.size()) {
    return std::nullopt;
  }
  // A zero field skips the check. Otherwise the sum runs over the UDP length only, so that padding
  // after the datagram does not disturb it.
  if (Get16(P, 6) != 0 &&
      InternetChecksum(P.subspan(0, Length), PseudoHeaderSum(Source, Destination, kProtoUdp, Length)) != 0) {
    return std::nullopt;
  }
  return Udp{Get16(P, 0), Get16(P, 2), P.subspan(8, Length - 8)};
}

Bytes UdpDatagram(Ip4 Source, Ip4 Destination, uint16_t SourcePort, uint16_t DestinationPort,
                  std::span<const uint8_t> Payload) {
  Bytes P;
  Put16(P, SourcePort);
  Put16(P, DestinationPort);
  Put16(P, uint16_t(8 + Payload.size()));
  Put16(P, 0);
  P.insert(P.end(), Payload.begin(), Payload.end());
  uint16_t Sum = InternetChecksum(P, PseudoHeaderSum(Source, Destination, kProtoUdp, P.size()));
  // A computed 0 would read as "no checksum", so 0xFFFF is sent instead. The two are equal in
  // ones' complement arithmetic, and ParseUdp's check still comes to 0.
  Set16(P, 6, Sum == 0 ? 0xFFFF : Sum);
  return P;
}

namespace {

constexpr uint8_t kMagic[4] = {99, 130, 83, 99};
// The size of the fixed fields, and so the offset of the magic cookie. Options begin four bytes
// later, at 240.
constexpr size_t kDhcpFixed = 236;

}  // namespace

std::optional<Dhcp> ParseDhcp(std::span<const uint8_t> P) {
  // Only Ethernet clients are read: hardware type 1 with 6-byte addresses.
  if (P.size() < kDhcpFixed + 4 || P[1] != 1 || P[2] != 6) {
    return std::nullopt;
  }
  for (size_t I = 0; I < 4; I++) {
    if (P[kDhcpFixed + I] != kMagic[I]) {
      return std::nullopt;
    }
  }
  Dhcp D;
  D.Op = P[0];
  D.Xid = Get32(P, 4);
  D.ClientIp = Get32(P, 12);
  D.YourIp = Get32(P, 16);
  D.ServerIp = Get32(P, 20);
  D.ClientMac = GetArray<6>(P, 28);
  size_t At = kDhcpFixed + 4;
  while (At < P.size()) {
    const uint8_t Code = P[At++];
    // Code 0 is padding and, like the end mark 255, has no length byte, so both are handled before
    // a length is read.
    if (Code == 0) {
      continue;
    }
    if (Code == 255) {
      break;
    }
    // The first test guards the read of the length byte, the second the value after it. With 250
    // bytes and At at 247, a length of 2 just fits and 3 is refused.
    if (At >= P.size() || At + 1 + P[At] > P.size()) {
      return std::nullopt;
    }
    const size_t Length = P[At++];
    std::span<const uint8_t> Value = P.subspan(At, Length);
    At += Length;
    // Leftover bytes short of a whole address are ignored. A repeated option adds to the list,
    // whereas a repeated single-value option replaces the earlier value.
    auto Addresses = [&](std::vector<Ip4> &Out) {
      for (size_t I = 0; I + 4 <= Value.size(); I += 4) {
        Out.push_back(Get32(Value, I));
      }
    };
    // A single-value option of the wrong length is skipped, not refused, and its field keeps the
    // default of zero.
    switch (Code) {
      case 53:
        if (Length == 1) D.MessageType = Value[0];
        break;
      case 54:
        if (Length == 4) D.ServerId = Get32(Value, 0);
        break;
      case 50:
        if (Length == 4) D.RequestedIp = Get32(Value, 0);
        break;
      case 1:
        if (Length == 4) D.SubnetMask = Get32(Value, 0);
        break;
      case 51:
        if (Length == 4) D.LeaseSeconds = Get32(Value, 0);
        break;
      case 3:
        Addresses(D.Routers);
        break;
      case 6:
        Addresses(D.DnsServers);
        break;
      default:
        break;
    }
  }
  if (D.MessageType == 0) {
    return std::nullopt;
  }
  return D;
}

Bytes DhcpMessage(const Dhcp &D) {
  // Starting from zeros leaves each fixed field that is not set below, such as the flags and the
  // server and file names, at zero.
  Bytes P(kDhcpFixed, 0);
  P[0] = D.Op;
  P[1] = 1;
  P[2] = 6;
  auto Set32 = [&P](size_t At, uint32_t V) {
    Set16(P, At, uint16_t(V >> 16));
    Set16(P, At + 2, uint16_t(V));
  };
  Set32(4, D.Xid);
  Set32(12, D.ClientIp);
  Set32(16, D.YourIp);
  Set32(20, D.ServerIp);
  for (size_t I = 0; I < 6; I++) {
    P[28 + I] = D.ClientMac[I];
  }
  P.insert(P.end(), kMagic, kMagic + 4);
  // The length is one byte, so a value can be at most 255 bytes long, which is room for 63
  // addresses.
  auto Option = [&P](uint8_t Code, const Bytes &Value) {
    P.push_back(Code);
    P.push_back(uint8_t(Value.size()));
    P.insert(P.end(), Value.begin(), Value.end());
  };
  auto Address = [](Ip4 A) {
    Bytes V;
    Put32(V, A);
    return V;
  };
  auto Addresses = [](const std::vector<Ip4> &List) {
    Bytes V;
    for (Ip4 A : List) {
      Put32(V, A);
    }
    return V;
  };
  Option(53, Bytes{D.MessageType});
  // Zero or empty fields are left out, and ParseDhcp gives them back as the same zero or empty
  // defaults.
  if (D.ServerId != 0) Option(54, Address(D.ServerId));
  if (D.RequestedIp != 0) Option(50, Address(D.RequestedIp));
  if (D.SubnetMask != 0) Option(1, Address(D.SubnetMask));
  if (!D.Routers.empty()) Option(3, Addresses(D.Routers));
  if (!D.DnsServers.empty()) Option(6, Addresses(D.DnsServers));
  if (D.LeaseSeconds != 0) Option(51, Address(D.LeaseSeconds));
  P.push_back(255);
  return P;
}

std::optional<Ip6Packet> ParseIp6(std::span<const uint8_t> P) {
  if (P.size() < 40 || (P[0] >> 4) != 6) {
    return std::nullopt;
  }
  const size_t Length = Get16(P, 4);
  // The IPv6 length field does not count the 40-byte header, unlike IPv4's total length.
  if (40 + Length > P.size()) {
    return std::nullopt;
  }
  // NextHeader is passed on as it stands. Extension headers are not walked and would remain at the
  // front of Payload.
  return Ip6Packet{P[6], P[7], GetArray<16>(P, 8), GetArray<16>(P, 24), P.subspan(0, 40), P.subspan(40, Length)};
}

Bytes Ip6Datagram(const Ip6 &Source, const Ip6 &Destination, uint8_t NextHeader, uint8_t HopLimit,
                  std::span<const uint8_t> Payload) {
  Bytes P;
  // Version 6 in the top four bits, with traffic class and flow label zero.
  Put32(P, 0x60000000);
  Put16(P, uint16_t(Payload.size()));
  P.push_back(NextHeader);
  P.push_back(HopLimit);
  PutArray(P, Source);
  PutArray(P, Destination);
  P.insert(P.end(), Payload.begin(), Payload.end());
  return P;
}

// Sums the IPv6 pseudo-header and then the message. With the message's checksum field zero this
// gives the value to store there, and with the field filled in correctly it gives 0.
uint16_t Icmp6Checksum(const Ip6 &Source, const Ip6 &Destination, std::span<const uint8_t> Message) {
  uint32_t Sum = 0;
  for (size_t I = 0; I < 16; I += 2) {
    Sum += uint32_t(Source[I] << 8 | Source[I + 1]) + uint32_t(Destination[I] << 8 | Destination[I + 1]);
  }
  Sum += uint32_t(Message.size() >> 16) + uint32_t(Message.size() & 0xFFFF) + kProtoIcmp6;
  return InternetChecksum(Message, Sum);
}

Ip6 SolicitedNode(const Ip6 &A) {
  // Keeps the last 24 bits of the address: one that ends in 12:3456 gives ff02::1:ff12:3456.
  return Ip6{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, A[13], A[14], A[15]};
}

// Puts the last 32 bits after 33:33, so ff02::1:ff12:3456 maps to 33:33:ff:12:34:56.
Mac Ip6MulticastMac(const Ip6 &A) { return Mac{0x33, 0x33, A[12], A[13], A[14], A[15]}; }

Ip6 LinkLocalFromMac(const Mac &M) {
  // Flips the universal/local bit of the first byte and puts FF FE in the middle of the MAC.
  // 02:00:00:00:00:01 becomes fe80::ff:fe00:1.
  return Ip6{0xFE, 0x80, 0, 0, 0, 0, 0, 0, uint8_t(M[0] ^ 0x02), M[1], M[2], 0xFF, 0xFE, M[3], M[4], M[5]};
}

}  // namespace host::net
