// Fuzzes everything that reads bytes received from the network: the first
// byte picks the reader, the rest is what arrived.
//  0: a frame handed to an interface of the stack (Ethernet, ARP, IPv4 with
//     ICMP, UDP and DHCP answers, IPv6 with neighbour discovery, router
//     advertisements and echo), with an IPv4 and an IPv6 instance waiting
//     to receive, so that delivery runs too;
//  1: a TFTP option acknowledgement, as MTFTPv4's ParseOptions reads it;
//  2: a TFTP packet as tftp's progress count sees it;
//  3: the wire readers alone, each on the same bytes.
// Nothing may read outside the bytes given, and a packet the readers take
// must be consistent with them.
#include <HostBootServices.h>
#include <HostNetwork.h>

#include "../Interface.h"
#include "../Packets.h"
#include "TftpProgress.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace host::net;

struct Stack {
  host::BootServices Boot;
  std::unique_ptr<host::NetworkBackEnd> Wire = host::MakeSimulatedNetwork();
  std::unique_ptr<host::NetworkCard> Card;
  std::unique_ptr<Interface> Net;
  EFI_IP4_PROTOCOL *Ip4 = nullptr;
  EFI_IP6_PROTOCOL *Ip6 = nullptr;
  EFI_MTFTP4_PROTOCOL *Mtftp = nullptr;
  EFI_IP4_COMPLETION_TOKEN Rx4{};
  EFI_IP6_COMPLETION_TOKEN Rx6{};

  static VOID EFIAPI Recycle(EFI_EVENT, VOID *Context) {
    auto *Token = static_cast<EFI_IP4_COMPLETION_TOKEN *>(Context);
    if (Token->Packet.RxData != nullptr) {
      host::BootServices::Active().SignalEvent(Token->Packet.RxData->RecycleSignal);
      Token->Packet.RxData = nullptr;
    }
  }

  Stack() {
    Boot.UseVirtualTime();
    Card = std::make_unique<host::NetworkCard>(Boot, *Wire, 0, true);
    Net = std::make_unique<Interface>(Boot, Card->Handle(), Card->Protocol(), 0, nullptr);
    Net->Start();
    EFI_HANDLE Child = nullptr;
    VOID *Interface = nullptr;
    Net->CreateChild(Interface::kIp4, &Child);
    Boot.Table()->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiIp4ProtocolGuid), &Interface);
    Ip4 = static_cast<EFI_IP4_PROTOCOL *>(Interface);
    EFI_IP4_CONFIG_DATA Config4{};
    Config4.AcceptAnyProtocol = TRUE;
    Config4.AcceptBroadcast = TRUE;
    Config4.UseDefaultAddress = TRUE;
    Config4.TimeToLive = 64;
    Ip4->Configure(Ip4, &Config4);
    Child = nullptr;
    Net->CreateChild(Interface::kIp6, &Child);
    Boot.Table()->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiIp6ProtocolGuid), &Interface);
    Ip6 = static_cast<EFI_IP6_PROTOCOL *>(Interface);
    Child = nullptr;
    Net->CreateChild(Interface::kMtftp4, &Child);
    Boot.Table()->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiMtftp4ProtocolGuid), &Interface);
    Mtftp = static_cast<EFI_MTFTP4_PROTOCOL *>(Interface);
    // Let the IPv6 addresses settle, so that IPv6 delivery can run.
    for (int Round = 0; Round < 400; Round++) {
      Net->Poll();
    }
    EFI_IP6_CONFIG_DATA Config6{};
    Config6.AcceptAnyProtocol = TRUE;
    Config6.HopLimit = 64;
    Ip6->Configure(Ip6, &Config6);
    Boot.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Recycle, &Rx4, &Rx4.Event);
    Boot.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Recycle, &Rx6, &Rx6.Event);
  }

  void Frame(std::span<const uint8_t> Bytes) {
    if (Rx4.Packet.RxData == nullptr) {
      Ip4->Receive(Ip4, &Rx4);
    }
    if (Rx6.Packet.RxData == nullptr) {
      Ip6->Receive(Ip6, &Rx6);
    }
    Net->HandleFrame(Bytes);
  }
};

Stack &TheStack() {
  static Stack *S = new Stack;
  return *S;
}

// A run of TFTP packets (each a length byte, then up to that many bytes)
// for a file announced as the first two bytes say: the count takes only
// DATA packets of their header at least, and the bar never passes 40.
void TftpPacketCheck(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < 2) {
    return;
  }
  TFTP_DOWNLOAD_CONTEXT Context{size_t(Bytes[0] | Bytes[1] << 8), 0, 0};
  size_t Counted = 0;
  size_t At = 2;
  while (At < Bytes.size()) {
    const size_t Length = std::min<size_t>(Bytes[At], Bytes.size() - At - 1);
    std::vector<uint8_t> Packet(Bytes.begin() + At + 1, Bytes.begin() + At + 1 + Length);
    At += 1 + Length;
    BOOLEAN First = FALSE;
    UINTN Steps = 0;
    const bool Draw = TftpCountPacket(&Context, static_cast<UINT16>(Length), Packet.empty() ? nullptr : Packet.data(),
                                      &First, &Steps);
    if (Length >= 4 && Packet[0] == 0 && Packet[1] == 3) {
      Counted += Length - 4;
    }
    if (Context.DownloadedBytes != Counted || Steps > kTftpProgressSteps || (Draw && Steps == 0)) {
      abort();
    }
  }
}

void WireReaders(std::span<const uint8_t> Bytes) {
  if (auto E = ParseEthernet(Bytes)) {
    if (E->Payload.size() + kEtherHeader != Bytes.size()) {
      abort();
    }
  }
  ParseArp(Bytes);
  if (auto P = ParseIp4(Bytes)) {
    if (P->Header.size() + P->Payload.size() > Bytes.size()) {
      abort();
    }
    ParseUdp(P->Payload, P->Source, P->Destination);
  }
  if (auto U = ParseUdp(Bytes, 0x7F000001, 0xC0A8320A)) {
    if (U->Payload.size() + 8 > Bytes.size()) {
      abort();
    }
  }
  if (auto D = ParseDhcp(Bytes)) {
    // What was read survives being written and read again.
    auto Again = ParseDhcp(DhcpMessage(*D));
    if (!Again || Again->MessageType != D->MessageType || Again->YourIp != D->YourIp ||
        Again->Routers != D->Routers || Again->DnsServers != D->DnsServers) {
      abort();
    }
  }
  if (auto P = ParseIp6(Bytes)) {
    if (P->Payload.size() + 40 > Bytes.size()) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  // A copy of exactly the bytes given, so that a read past them is caught.
  std::vector<uint8_t> Bytes(Data + 1, Data + Size);
  std::span<const uint8_t> Input(Bytes);
  switch (Data[0] % 4) {
    case 0:
      if (Input.size() <= kMaxFrame) {
        TheStack().Frame(Input);
      }
      break;
    case 1: {
      if (Input.size() < 2 || Input.size() > 0xFFFF) {
        break;
      }
      Stack &S = TheStack();
      UINT32 Count = 0;
      EFI_MTFTP4_OPTION *Options = nullptr;
      if (S.Mtftp->ParseOptions(S.Mtftp, static_cast<UINT32>(Input.size()),
                                reinterpret_cast<EFI_MTFTP4_PACKET *>(Bytes.data()), &Count, &Options) ==
          EFI_SUCCESS) {
        const uint8_t *End = Bytes.data() + Bytes.size();
        for (UINT32 Index = 0; Index < Count; Index++) {
          // Every option and value lies inside the packet and ends there.
          for (const UINT8 *Text : {Options[Index].OptionStr, Options[Index].ValueStr}) {
            if (Text < Bytes.data() || Text >= End || memchr(Text, 0, size_t(End - Text)) == nullptr) {
              abort();
            }
          }
        }
        S.Boot.Table()->FreePool(Options);
      }
      break;
    }
    case 2:
      TftpPacketCheck(Input);
      break;
    default:
      WireReaders(Input);
      break;
  }
  return 0;
}
