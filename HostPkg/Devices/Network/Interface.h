// One network interface of the host platform's network stack: the stack
// driver makes one for each simple network protocol it binds to. It owns
// the card while bound (started and initialized), and keeps the IPv4 side
// (ARP, routing, ICMP and UDP delivery, the DHCP client, the IPv4
// configuration with duplicate-address detection of a manual address) and
// the IPv6 side (link-local and autonomous addresses with their
// duplicate-address detection, neighbour discovery).
//
// Frames are taken from the card when something polls (the protocols' Poll
// members, MTFTPv4's waits) and on a timer that runs only while some work
// waits for time (DHCP, an address being probed, a neighbour being found,
// a transfer), so an idle network arms no timer.
#pragma once

#include <HostBootServices.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/Ip6.h>
#include <Protocol/Ip6Config.h>
#include <Protocol/ManagedNetwork.h>
#include <Protocol/Mtftp4.h>
#include <Protocol/SimpleNetwork.h>

#include "Packets.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace host::net {

class Interface;

// The live protocol instances of one kind, by their protocol pointer.
template <typename T> std::map<const void *, T *> &Registry() {
  static std::map<const void *, T *> Instances;
  return Instances;
}
template <typename T> T *Lookup(const void *Protocol) {
  auto Found = Registry<T>().find(Protocol);
  return Found == Registry<T>().end() ? nullptr : Found->second;
}

// A received datagram held for an instance until a receive token takes it
// and the caller recycles it.
struct ReceivedIp4 {
  EFI_IP4_RECEIVE_DATA Data{};
  Bytes Header;
  Bytes Payload;
};
struct ReceivedIp6 {
  EFI_IP6_RECEIVE_DATA Data{};
  Bytes Header;
  Bytes Payload;
};

struct Ip4Instance {
  EFI_IP4_PROTOCOL Protocol{};
  Interface *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_IP4_CONFIG_DATA Config{};
  std::deque<EFI_IP4_COMPLETION_TOKEN *> RxTokens;
  std::deque<std::unique_ptr<ReceivedIp4>> Waiting;
  // Transmit tokens not yet complete (waiting for their next hop); shared
  // with the completions, which find a cancelled token gone.
  std::shared_ptr<std::set<EFI_IP4_COMPLETION_TOKEN *>> TxPending =
      std::make_shared<std::set<EFI_IP4_COMPLETION_TOKEN *>>();
  std::vector<EFI_IP4_ROUTE_TABLE> Routes;  // what GetModeData points to
};

struct Ip6Instance {
  EFI_IP6_PROTOCOL Protocol{};
  Interface *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_IP6_CONFIG_DATA Config{};
  std::deque<EFI_IP6_COMPLETION_TOKEN *> RxTokens;
  std::deque<std::unique_ptr<ReceivedIp6>> Waiting;
  std::shared_ptr<std::set<EFI_IP6_COMPLETION_TOKEN *>> TxPending =
      std::make_shared<std::set<EFI_IP6_COMPLETION_TOKEN *>>();
  std::vector<EFI_IP6_ADDRESS_INFO> Addresses;  // what GetModeData points to
};

struct MnpInstance {
  EFI_MANAGED_NETWORK_PROTOCOL Protocol{};
  Interface *Owner = nullptr;
  EFI_HANDLE Handle = nullptr;
  bool Configured = false;
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
};

struct Mtftp4Instance;

// A service binding of the interface: one per kind of child.
struct Binding {
  EFI_SERVICE_BINDING_PROTOCOL Protocol{};
  Interface *Owner = nullptr;
  int Kind = 0;
};

class Interface {
 public:
  enum ChildKind { kMnp, kIp4, kIp6, kMtftp4, kKinds };

  Interface(BootServices &Boot, EFI_HANDLE Controller, EFI_SIMPLE_NETWORK_PROTOCOL *Snp, size_t Index,
            EFI_HANDLE DriverImage);
  ~Interface();
  Interface(const Interface &) = delete;
  Interface &operator=(const Interface &) = delete;

  // Starts the card and installs the service bindings and configuration
  // protocols on the controller; starts DHCP (the default policy), which
  // ends at once when the server answers at once.
  EFI_STATUS Start();
  // Destroys every child and takes the protocols away again.
  void Stop();
  EFI_HANDLE Controller() const { return Controller_; }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp() const { return Snp_; }
  BootServices &Boot() { return Boot_; }
  const std::u16string &Name() const { return Name_; }
  bool OwnsChild(EFI_HANDLE Child) const;

  // Takes and handles every frame that has arrived, runs what is due, and
  // lets the platform's timers run.
  void Poll();

  // Service bindings.
  EFI_STATUS CreateChild(int Kind, EFI_HANDLE *Child);
  EFI_STATUS DestroyChild(int Kind, EFI_HANDLE Child);

  // IPv4.
  Ip4 Address() const { return Address_; }
  Ip4 Mask() const { return Mask_; }
  Ip4 Gateway() const { return Gateway_; }
  bool Mapped() const { return Address_ != 0; }
  // Sends an IPv4 datagram (routed, its next hop found with ARP); Done
  // gets the outcome when it went out or could not.
  void SendIp4(Ip4 Destination, uint8_t Protocol, Bytes Payload, uint8_t Ttl, uint8_t Tos, Ip4 Source,
               std::function<void(EFI_STATUS)> Done, Ip4 Gateway = 0);
  // UDP ports of the interface: Receive gets each datagram to Port.
  using UdpReceiver = std::function<void(Ip4 From, uint16_t FromPort, std::span<const uint8_t> Payload)>;
  // Binds Port (0: any free port); the port bound, or 0 when in use.
  uint16_t BindUdp(uint16_t Port, UdpReceiver Receive);
  void UnbindUdp(uint16_t Port);
  void SendUdp(Ip4 Destination, uint16_t SourcePort, uint16_t DestinationPort, const Bytes &Payload,
               Ip4 Gateway = 0);

  // IPv4 configuration 2.
  EFI_STATUS Config2SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const VOID *Data);
  EFI_STATUS Config2GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data);
  EFI_STATUS Config2Notify(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event, bool Register);

  // IPv6.
  const std::vector<EFI_IP6_ADDRESS_INFO> &Ip6Addresses() const { return Ip6Addresses_; }
  void SendIp6(const Ip6 &Destination, uint8_t NextHeader, Bytes Payload, uint8_t HopLimit, const Ip6 &Source,
               std::function<void(EFI_STATUS)> Done);
  EFI_STATUS Ip6ConfigSetData(EFI_IP6_CONFIG_DATA_TYPE Type, UINTN Size, const VOID *Data);
  EFI_STATUS Ip6ConfigGetData(EFI_IP6_CONFIG_DATA_TYPE Type, UINTN *Size, VOID *Data);
  EFI_STATUS Ip6ConfigNotify(EFI_IP6_CONFIG_DATA_TYPE Type, EFI_EVENT Event, bool Register);

  // The instances, for the protocols' entry points.
  std::vector<Ip4Instance *> Ip4Instances() const;
  std::vector<Ip6Instance *> Ip6Instances() const;
  // Gives waiting datagrams to the receive tokens of an instance.
  void DeliverIp4(Ip4Instance &Instance);
  void DeliverIp6(Ip6Instance &Instance);

  // Handles one received frame (the fuzz target's door).
  void HandleFrame(std::span<const uint8_t> Frame);

  // Work that wants the timer: while any is registered the interface
  // polls every 10 ms.
  void WantTimer(const void *Who, bool Want);

 private:
  // A neighbour (of ARP or of IPv6 neighbour discovery) and what waits
  // for its link-layer address.
  struct Neighbour {
    Mac Address{};
    bool Resolved = false;
    uint64_t NextTry = 0;
    int Tries = 0;
    std::vector<std::pair<Bytes, std::function<void(EFI_STATUS)>>> Queue;  // frames' payloads waiting
  };
  // Asks again for the neighbours not yet found (Ask sends the request),
  // and gives up, with EFI_TIMEOUT for what waits, after their tries;
  // whether any is still being asked for.
  template <typename Key>
  bool RetryNeighbours(std::map<Key, Neighbour> &Cache, uint64_t Current,
                       const std::function<void(const Key &)> &Ask);
  struct Ip6Candidate {
    Ip6 Address;
    uint8_t PrefixLength;
    int ProbesLeft;
    uint64_t NextProbe;
  };

  void SendFrame(const Mac &To, uint16_t Type, const Bytes &Payload);
  void HandleArp(const Arp &A);
  void HandleIp4(const Ethernet &E, const Ip4Packet &P);
  void HandleIp6(const Ethernet &E, const Ip6Packet &P);
  void HandleIcmp6(const Ethernet &E, const Ip6Packet &P);
  void HandleDhcp(const Dhcp &D);
  void RunTimers();
  void OnTimer();
  static VOID EFIAPI TimerNotify(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI RecycleIp4(EFI_EVENT Event, VOID *Context);
  static VOID EFIAPI RecycleIp6(EFI_EVENT Event, VOID *Context);
  uint64_t Now();

  // DHCP client.
  void StartDhcp();
  void StopDhcp();
  void SendDhcp(uint8_t Type);
  // Duplicate-address detection of a manual IPv4 address.
  void StartProbe(Ip4 Address, Ip4 Mask);
  void SetAddress(Ip4 Address, Ip4 Mask);
  void Signal(EFI_IP4_CONFIG2_DATA_TYPE Type);
  void Signal6(EFI_IP6_CONFIG_DATA_TYPE Type);
  // IPv6 addresses.
  void StartIp6();
  void ProbeIp6(const Ip6 &Address, uint8_t PrefixLength);
  void SendNeighbourSolicitation(const Ip6 &Target, bool Dad);
  bool OwnsIp6(const Ip6 &Address) const;

  BootServices &Boot_;
  EFI_HANDLE Controller_;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp_;
  size_t Index_;
  EFI_HANDLE DriverImage_;
  std::u16string Name_;
  Mac Mac_{};
  bool Started_ = false;
  bool Polling_ = false;
  EFI_EVENT Timer_ = nullptr;
  bool TimerArmed_ = false;
  std::set<const void *> TimerWanted_;

  EFI_IP4_CONFIG2_PROTOCOL Config2_{};
  EFI_IP6_CONFIG_PROTOCOL Ip6Config_{};
  Binding Bindings_[kKinds];
  std::map<EFI_HANDLE, std::pair<int, void *>> Children_;

  // IPv4 state.
  Ip4 Address_ = 0, Mask_ = 0, Gateway_ = 0;
  std::vector<Ip4> Dns_;
  EFI_IP4_CONFIG2_POLICY Policy_ = Ip4Config2PolicyDhcp;
  bool HaveManual_ = false;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual_{};
  std::map<int, std::set<EFI_EVENT>> Notify_;
  std::map<Ip4, Neighbour> Arp_;
  std::map<uint16_t, UdpReceiver> Udp_;
  uint16_t NextPort_ = 49152;
  uint16_t Identification_ = 0;
  // DHCP.
  enum class DhcpState { Idle, Selecting, Requesting, Bound, Failed };
  DhcpState Dhcp_ = DhcpState::Idle;
  uint32_t Xid_ = 0;
  Ip4 Offered_ = 0, OfferServer_ = 0;
  int DhcpTries_ = 0;
  uint64_t DhcpNext_ = 0;
  // Probing a manual address.
  bool Probing_ = false;
  Ip4 ProbeAddress_ = 0, ProbeMask_ = 0;
  int ProbesLeft_ = 0;
  uint64_t ProbeNext_ = 0;

  // IPv6 state.
  std::vector<EFI_IP6_ADDRESS_INFO> Ip6Addresses_;
  std::vector<Ip6Candidate> Ip6Probing_;
  std::map<Ip6, Neighbour> Ndp_;
  Ip6 Ip6Gateway_{};
  bool HaveIp6Gateway_ = false;
  std::vector<Ip6> Ip6Dns_;
  EFI_IP6_CONFIG_POLICY Ip6Policy_ = Ip6ConfigPolicyAutomatic;
  UINT32 DadTransmits_ = 1;
  std::vector<EFI_IP6_CONFIG_MANUAL_ADDRESS> Ip6Manual_;
  std::map<int, std::set<EFI_EVENT>> Notify6_;
  uint64_t RouterSolicitNext_ = 0;
  int RouterSolicitsLeft_ = 0;
};

// The protocol tables of the children, filled by their files.
void FillIp4Protocol(EFI_IP4_PROTOCOL &P);
void FillIp6Protocol(EFI_IP6_PROTOCOL &P);
void FillMnpProtocol(EFI_MANAGED_NETWORK_PROTOCOL &P);
void FillConfig2Protocol(EFI_IP4_CONFIG2_PROTOCOL &P);
void FillIp6ConfigProtocol(EFI_IP6_CONFIG_PROTOCOL &P);
// MTFTPv4 children live in Mtftp4.cpp.
void *CreateMtftp4(Interface &Owner, EFI_HANDLE Handle);
void DestroyMtftp4(void *Instance);
EFI_MTFTP4_PROTOCOL *Mtftp4ProtocolOf(void *Instance);
// Ends the tokens of an instance (aborted) before it goes.
void AbortIp4Instance(Ip4Instance &Instance);
void AbortIp6Instance(Ip6Instance &Instance);

// What the IPv4 and IPv6 instances share (Instance is Ip4Instance or
// Ip6Instance, Token its completion token).
//
// Every token of the instance ended as aborted, and what waits dropped.
template <typename Instance> void AbortTokens(Instance &I) {
  BootServices &Boot = I.Owner->Boot();
  auto Tokens = std::move(I.RxTokens);
  I.RxTokens.clear();
  for (auto *Token : Tokens) {
    Token->Status = EFI_ABORTED;
    Boot.SignalEvent(Token->Event);
  }
  auto Pending = std::move(*I.TxPending);
  I.TxPending->clear();
  for (auto *Token : Pending) {
    Token->Status = EFI_ABORTED;
    Boot.SignalEvent(Token->Event);
  }
  I.Waiting.clear();
}

// Queues a receive token (one event per token) and hands it what waits.
template <typename Instance, typename Token>
EFI_STATUS QueueReceive(Instance *I, Token *T, void (Interface::*Deliver)(Instance &)) {
  if (I == nullptr || T == nullptr || !I->Owner->Boot().IsEvent(T->Event)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  for (Token *Queued : I->RxTokens) {
    if (Queued == T || Queued->Event == T->Event) {
      return EFI_ACCESS_DENIED;
    }
  }
  I->RxTokens.push_back(T);
  (I->Owner->*Deliver)(*I);
  return EFI_SUCCESS;
}

// Cancels one token (receive, or transmit not yet sent), or all with none.
template <typename Instance, typename Token> EFI_STATUS CancelToken(Instance *I, Token *T) {
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  if (T == nullptr) {
    AbortTokens(*I);
    return EFI_SUCCESS;
  }
  BootServices &Boot = I->Owner->Boot();
  for (auto It = I->RxTokens.begin(); It != I->RxTokens.end(); ++It) {
    if (*It == T) {
      I->RxTokens.erase(It);
      T->Status = EFI_ABORTED;
      Boot.SignalEvent(T->Event);
      return EFI_SUCCESS;
    }
  }
  if (I->TxPending->erase(T) != 0) {
    T->Status = EFI_ABORTED;
    Boot.SignalEvent(T->Event);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Polls the interface of a configured instance.
template <typename Instance> EFI_STATUS PollInstance(Instance *I) {
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  I->Owner->Poll();
  return EFI_SUCCESS;
}

}  // namespace host::net
