// The loopback back end: the shared subnet's gateway and DHCP server, and
// UDP datagrams to 127.0.0.1 carried by host sockets bound to 127.0.0.1
// (one per card and local port, so that an answer finds its way back).
// Every other destination is refused: the datagram is dropped, and the
// debug log says so.
#include "Lan.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host::net {
namespace {

constexpr Ip4 kLoopback = 0x7F000001;
constexpr size_t kMaxSockets = 256;

class LoopbackNetwork : public Lan {
 public:
  ~LoopbackNetwork() override {
    for (auto &[Key, Socket] : Sockets_) {
      close(Socket);
    }
  }

  void Collect(size_t Card, uint64_t Now, std::vector<NetworkFrame> &Out) override {
    for (auto &[Key, Socket] : Sockets_) {
      if (Key.first != Card) {
        continue;
      }
      for (;;) {
        uint8_t Buffer[65536];
        sockaddr_in From{};
        socklen_t FromSize = sizeof(From);
        const ssize_t Got = recvfrom(Socket, Buffer, sizeof(Buffer), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&From), &FromSize);
        if (Got < 0) {
          break;
        }
        if (ntohl(From.sin_addr.s_addr) != kLoopback) {
          continue;
        }
        // What does not fit in one frame is not carried (no fragments).
        if (size_t(Got) + 28 > 1500) {
          Note("network: a datagram of " + std::to_string(Got) + " bytes from 127.0.0.1 is too large for a frame");
          continue;
        }
        const Ip4 Guest = Guests_[Key];
        Bytes Datagram = UdpDatagram(kLoopback, Guest, ntohs(From.sin_port), Key.second,
                                     std::span<const uint8_t>(Buffer, size_t(Got)));
        DeliverIp4(Card, Now, kGatewayMac, kLoopback, Guest, kProtoUdp, Datagram);
      }
    }
    Lan::Collect(Card, Now, Out);
  }

 protected:
  void Ip4ToPeer(size_t Card, const Ethernet &, const Ip4Packet &P, uint64_t) override {
    if (P.Destination != kLoopback || P.Protocol != kProtoUdp) {
      Note("network: refused a datagram to " + Ip4Text(P.Destination) + " (only UDP to 127.0.0.1 is carried)");
      return;
    }
    std::optional<Udp> U = ParseUdp(P.Payload, P.Source, P.Destination);
    if (!U) {
      Note("network: card " + std::to_string(Card) + " sent a damaged UDP datagram");
      return;
    }
    const int Socket = SocketFor(Card, U->SourcePort);
    if (Socket < 0) {
      return;
    }
    Guests_[{Card, U->SourcePort}] = P.Source;
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(U->DestinationPort);
    To.sin_addr.s_addr = htonl(kLoopback);
    if (sendto(Socket, U->Payload.data(), U->Payload.size(), 0, reinterpret_cast<sockaddr *>(&To), sizeof(To)) <
        0) {
      Note("network: a datagram to 127.0.0.1:" + std::to_string(U->DestinationPort) + " could not be sent");
    }
  }

 private:
  int SocketFor(size_t Card, uint16_t Port) {
    auto Found = Sockets_.find({Card, Port});
    if (Found != Sockets_.end()) {
      return Found->second;
    }
    if (Sockets_.size() >= kMaxSockets) {
      Note("network: too many local ports in use");
      return -1;
    }
    const int Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    Local.sin_addr.s_addr = htonl(kLoopback);
    if (Socket < 0 || bind(Socket, reinterpret_cast<sockaddr *>(&Local), sizeof(Local)) != 0) {
      if (Socket >= 0) {
        close(Socket);
      }
      Note("network: no host socket on 127.0.0.1");
      return -1;
    }
    Sockets_[{Card, Port}] = Socket;
    return Socket;
  }

  std::map<std::pair<size_t, uint16_t>, int> Sockets_;
  // The card's address each local port last sent from, where answers go.
  std::map<std::pair<size_t, uint16_t>, Ip4> Guests_;
};

}  // namespace
}  // namespace host::net

namespace host {

std::unique_ptr<NetworkBackEnd> MakeLoopbackNetwork() { return std::make_unique<net::LoopbackNetwork>(); }

}  // namespace host
