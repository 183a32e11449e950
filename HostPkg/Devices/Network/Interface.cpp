// One interface of the host platform's network stack: frames, ARP, IPv4
// routing and delivery, the DHCP client and the IPv4 configuration.
#include "Interface.h"

#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>

namespace host::net {
namespace {

// The boot services' prototypes take GUIDs as non-const pointers although they do not write to
// them, so the cast is made in this one place.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Nanoseconds, the unit Now() returns; the retry and probe deadlines below are sums of the two.
constexpr uint64_t kMillisecond = 1'000'000;
constexpr uint64_t kTimerPeriod = 100'000;  // 10 ms in 100 ns units
// The request that SendIp4 sends counts as the first try. With requests at 0, 1 and 2 seconds,
// RetryNeighbours gives up at about 3 seconds.
constexpr int kArpTries = 3;
constexpr uint64_t kArpRetry = 1000 * kMillisecond;
// Counted for each DHCP state separately: the discover and the request both start again from zero
// tries.
constexpr int kDhcpTries = 4;
constexpr int kProbes = 3;
constexpr uint64_t kProbeInterval = 200 * kMillisecond;
// Bounds two kinds of queue: datagrams waiting for one neighbour's hardware address, and received
// packets waiting in one IPv4 instance.
constexpr size_t kMaxWaiting = 64;
// Neighbours remembered at most: what others announce cannot grow the
// caches without end.
constexpr size_t kMaxNeighbours = 256;
constexpr Ip4 kLimitedBroadcast = 0xFFFFFFFF;

// Indexed by child kind, so the order must follow the kind constants and stay in step with
// kChildGuids.
const EFI_GUID *const kBindingGuids[] = {&gEfiManagedNetworkServiceBindingProtocolGuid,
                                         &gEfiIp4ServiceBindingProtocolGuid, &gEfiIp6ServiceBindingProtocolGuid,
                                         &gEfiMtftp4ServiceBindingProtocolGuid};
const EFI_GUID *const kChildGuids[] = {&gEfiManagedNetworkProtocolGuid, &gEfiIp4ProtocolGuid, &gEfiIp6ProtocolGuid,
                                       &gEfiMtftp4ProtocolGuid};

// The caller passes only the protocol pointer; the registry filled in Start leads from it back to
// the interface and the kind. Stop removes the entry, and a pointer that is not registered gets
// EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI BindingCreate(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE *Child) {
  Binding *B = Lookup<Binding>(This);
  return B == nullptr ? EFI_INVALID_PARAMETER : B->Owner->CreateChild(B->Kind, Child);
}
EFI_STATUS EFIAPI BindingDestroy(EFI_SERVICE_BINDING_PROTOCOL *This, EFI_HANDLE Child) {
  Binding *B = Lookup<Binding>(This);
  return B == nullptr ? EFI_INVALID_PARAMETER : B->Owner->DestroyChild(B->Kind, Child);
}

Ip4 FromEfi(const EFI_IPv4_ADDRESS &A) { return Get32(A.Addr, 0); }
// The first byte is the most significant: 0xC0A80102 becomes {192, 168, 1, 2}.
EFI_IPv4_ADDRESS ToEfi(Ip4 A) {
  return EFI_IPv4_ADDRESS{{uint8_t(A >> 24), uint8_t(A >> 16), uint8_t(A >> 8), uint8_t(A)}};
}

// A mask is valid when its ones are contiguous from the top, which makes the inverse one less than
// a power of two. For 0xFFFFFF00 the inverse is 0xFF, and 0x100 & 0xFF is 0. For 0xFF00FF00 it is
// 0x00FF00FF, and 0x00FF0100 & 0x00FF00FF leaves 0x00FF0000, so it fails. Zero and all ones both
// pass; a caller that needs a real subnet tests for them itself.
bool ValidMask(Ip4 Mask) { return Mask == 0 || ((~Mask + 1) & ~Mask) == 0; }
bool UsableUnicast(Ip4 A) { return A != 0 && A != kLimitedBroadcast && (A >> 28) != 0xE && (A >> 24) != 127; }

}  // namespace

// Only records what it is given and reads the card's mode; the card is not started and nothing is
// installed until Start. Snp and its Mode must be valid here already.
Interface::Interface(BootServices &Boot, EFI_HANDLE Controller, EFI_SIMPLE_NETWORK_PROTOCOL *Snp, size_t Index,
                     EFI_HANDLE DriverImage)
    : Boot_(Boot), Controller_(Controller), Snp_(Snp), Index_(Index), DriverImage_(DriverImage) {
  const std::string Name = (Snp->Mode->IfType == 1 ? "eth" : "unk") + std::to_string(Index);
  Name_.assign(Name.begin(), Name.end());
  memcpy(Mac_.data(), Snp->Mode->CurrentAddress.Addr, 6);
  // StartDhcp increments the id before its first message, so interface 0 begins with 0x31000001
  // and interface 1 with 0x31000101.
  Xid_ = 0x31000000u + uint32_t(Index) * 0x100;
}

Interface::~Interface() { Stop(); }

uint64_t Interface::Now() { return Boot_.Nanoseconds(); }

// Takes the card from stopped through started to initialized, skipping steps already done. A
// failure returns before anything is registered or installed, and Started_ stays false, so a later
// Stop has nothing to undo.
EFI_STATUS Interface::Start() {
  EFI_STATUS Status = Snp_->Mode->State == EfiSimpleNetworkStopped ? Snp_->Start(Snp_) : EFI_SUCCESS;
  if (!EFI_ERROR(Status) && Snp_->Mode->State == EfiSimpleNetworkStarted) {
    Status = Snp_->Initialize(Snp_, 0, 0);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Unicast, broadcast, and every multicast group (IPv6's all-nodes and
  // solicited-node groups among them; the stack sorts out the rest).
  Snp_->ReceiveFilters(Snp_,
                       EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST |
                           EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST,
                       0, FALSE, 0, nullptr);
  // The timer is created unarmed. WantTimer arms it when some part of the stack has something to
  // wait for.
  Boot_.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, TimerNotify, this, &Timer_);

  FillConfig2Protocol(Config2_);
  FillIp6ConfigProtocol(Ip6Config_);
  // Registered before installation, so that whoever finds the protocols on the controller can
  // already be led back to this object.
  Registry<Interface>()[&Config2_] = this;
  Registry<Interface>()[&Ip6Config_] = this;
  EFI_BOOT_SERVICES *Bt = Boot_.Table();
  for (int Kind = 0; Kind < kKinds; Kind++) {
    Bindings_[Kind].Protocol = {BindingCreate, BindingDestroy};
    Bindings_[Kind].Owner = this;
    Bindings_[Kind].Kind = Kind;
    Registry<Binding>()[&Bindings_[Kind].Protocol] = &Bindings_[Kind];
    Bt->InstallProtocolInterface(&Controller_, G(*kBindingGuids[Kind]), EFI_NATIVE_INTERFACE,
                                 &Bindings_[Kind].Protocol);
  }
  Bt->InstallProtocolInterface(&Controller_, G(gEfiIp4Config2ProtocolGuid), EFI_NATIVE_INTERFACE, &Config2_);
  Bt->InstallProtocolInterface(&Controller_, G(gEfiIp6ConfigProtocolGuid), EFI_NATIVE_INTERFACE, &Ip6Config_);
  // Must be set before DHCP and IPv6 start: SendFrame and Poll do nothing while it is false.
  Started_ = true;

  UINT32 Interrupts = 0;
  // GetStatus refreshes MediaPresent, which the next line depends on.
  Snp_->GetStatus(Snp_, &Interrupts, nullptr);
  if (Snp_->Mode->MediaPresent) {
    StartDhcp();
    StartIp6();
    // A server that answers at once has bound the address before the
    // stack's start returns.
    for (int Round = 0; Round < 8 && Dhcp_ != DhcpState::Bound; Round++) {
      Poll();
    }
  }
  return EFI_SUCCESS;
}

// Safe to call repeatedly, since only the first call after a start gets past the check. Clearing
// Started_ first turns SendFrame and Poll into no-ops and makes CreateChild refuse, so teardown
// neither sends nor gains new children.
void Interface::Stop() {
  if (!Started_) {
    return;
  }
  Started_ = false;
  // Takes the first entry afresh each time because DestroyChild erases it, which would invalidate
  // an iterator kept across the call.
  while (!Children_.empty()) {
    auto First = Children_.begin();
    DestroyChild(First->second.first, First->first);
  }
  EFI_BOOT_SERVICES *Bt = Boot_.Table();
  Bt->UninstallProtocolInterface(Controller_, G(gEfiIp6ConfigProtocolGuid), &Ip6Config_);
  Bt->UninstallProtocolInterface(Controller_, G(gEfiIp4Config2ProtocolGuid), &Config2_);
  for (int Kind = 0; Kind < kKinds; Kind++) {
    Bt->UninstallProtocolInterface(Controller_, G(*kBindingGuids[Kind]), &Bindings_[Kind].Protocol);
    Registry<Binding>().erase(&Bindings_[Kind].Protocol);
  }
  Registry<Interface>().erase(&Config2_);
  Registry<Interface>().erase(&Ip6Config_);
  if (Timer_ != nullptr) {
    Bt->CloseEvent(Timer_);
    Timer_ = nullptr;
  }
  // The events belong to those who registered them, so they are forgotten here and not closed.
  for (auto &[Type, Events] : Notify_) {
    Events.clear();
  }
  // Senders whose datagrams still wait for an address are told now, before the entries holding
  // their callbacks go.
  for (auto &[Address, N] : Arp_) {
    for (auto &[Datagram, Done] : N.Queue) {
      Done(EFI_ABORTED);
    }
  }
  Arp_.clear();
  for (auto &[Address, N] : Ndp_) {
    for (auto &[Datagram, Done] : N.Queue) {
      Done(EFI_ABORTED);
    }
  }
  Ndp_.clear();
  // Two separate tests, because Shutdown brings the card back to the started state and the second
  // one then stops it.
  if (Snp_->Mode->State == EfiSimpleNetworkInitialized) {
    Snp_->Shutdown(Snp_);
  }
  if (Snp_->Mode->State == EfiSimpleNetworkStarted) {
    Snp_->Stop(Snp_);
  }
}

bool Interface::OwnsChild(EFI_HANDLE Child) const { return Children_.count(Child) != 0; }

// Builds the instance, registers its protocol pointer, installs it, and only then records it in
// Children_, which owns it until DestroyChild. Refused while the interface is not started.
EFI_STATUS Interface::CreateChild(int Kind, EFI_HANDLE *Child) {
  if (Child == nullptr || !Started_) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES *Bt = Boot_.Table();
  void *Instance = nullptr;
  void *Protocol = nullptr;
  // Worked on as a local copy, so the caller's handle changes only on success.
  EFI_HANDLE Handle = *Child;
  switch (Kind) {
    case kMnp: {
      auto *I = new MnpInstance;
      I->Owner = this;
      FillMnpProtocol(I->Protocol);
      Registry<MnpInstance>()[&I->Protocol] = I;
      Instance = I;
      Protocol = &I->Protocol;
      break;
    }
    case kIp4: {
      auto *I = new Ip4Instance;
      I->Owner = this;
      FillIp4Protocol(I->Protocol);
      Registry<Ip4Instance>()[&I->Protocol] = I;
      Instance = I;
      Protocol = &I->Protocol;
      break;
    }
    case kIp6: {
      auto *I = new Ip6Instance;
      I->Owner = this;
      FillIp6Protocol(I->Protocol);
      Registry<Ip6Instance>()[&I->Protocol] = I;
      Instance = I;
      Protocol = &I->Protocol;
      break;
    }
    case kMtftp4:
      Instance = CreateMtftp4(*this, nullptr);
      Protocol = Mtftp4ProtocolOf(Instance);
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status =
      Bt->InstallProtocolInterface(&Handle, G(*kChildGuids[Kind]), EFI_NATIVE_INTERFACE, Protocol);
  if (EFI_ERROR(Status)) {
    // Nothing was installed, but the instance exists and is registered. Filing it under the null
    // handle lets DestroyChild free it, since for a null child that method skips closing and
    // uninstalling.
    Children_[nullptr] = {Kind, Instance};
    DestroyChild(Kind, nullptr);
    return Status;
  }
  Children_[Handle] = {Kind, Instance};
  switch (Kind) {
    case kMnp: static_cast<MnpInstance *>(Instance)->Handle = Handle; break;
    case kIp4: static_cast<Ip4Instance *>(Instance)->Handle = Handle; break;
    case kIp6: static_cast<Ip6Instance *>(Instance)->Handle = Handle; break;
    default: break;
  }
  // The child stands below the card in the device tree.
  VOID *Opened = nullptr;
  // DestroyChild closes this with the same DriverImage_ and child handle; the two calls have to
  // stay matched.
  Bt->OpenProtocol(Controller_, G(gEfiSimpleNetworkProtocolGuid), &Opened, DriverImage_, Handle,
                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  *Child = Handle;
  return EFI_SUCCESS;
}

// The kind must match the one the child was created with: a handle given to another kind's binding
// yields EFI_UNSUPPORTED and the child stays. A null handle yields EFI_INVALID_PARAMETER, except
// during the cleanup in CreateChild.
EFI_STATUS Interface::DestroyChild(int Kind, EFI_HANDLE Child) {
  auto Found = Children_.find(Child);
  if (Found == Children_.end() || Found->second.first != Kind) {
    return Child == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  void *Instance = Found->second.second;
  // Out of the map before the teardown calls out, so a call that comes back in meanwhile neither
  // lists this child nor destroys it a second time.
  Children_.erase(Found);
  EFI_BOOT_SERVICES *Bt = Boot_.Table();
  if (Child != nullptr) {
    Bt->CloseProtocol(Controller_, G(gEfiSimpleNetworkProtocolGuid), DriverImage_, Child);
  }
  void *Protocol = nullptr;
  switch (Kind) {
    case kMnp: Protocol = &static_cast<MnpInstance *>(Instance)->Protocol; break;
    case kIp4: Protocol = &static_cast<Ip4Instance *>(Instance)->Protocol; break;
    case kIp6: Protocol = &static_cast<Ip6Instance *>(Instance)->Protocol; break;
    default: Protocol = Mtftp4ProtocolOf(Instance); break;
  }
  if (Child != nullptr) {
    // The installed pointer lies inside the instance, so it is withdrawn before the instance is
    // deleted.
    Bt->UninstallProtocolInterface(Child, G(*kChildGuids[Kind]), Protocol);
  }
  switch (Kind) {
    case kMnp:
      Registry<MnpInstance>().erase(Protocol);
      delete static_cast<MnpInstance *>(Instance);
      break;
    case kIp4:
      AbortIp4Instance(*static_cast<Ip4Instance *>(Instance));
      Registry<Ip4Instance>().erase(Protocol);
      delete static_cast<Ip4Instance *>(Instance);
      break;
    case kIp6:
      AbortIp6Instance(*static_cast<Ip6Instance *>(Instance));
      Registry<Ip6Instance>().erase(Protocol);
      delete static_cast<Ip6Instance *>(Instance);
      break;
    default:
      DestroyMtftp4(Instance);
      break;
  }
  return EFI_SUCCESS;
}

// Returns a separate list, so changes to Children_ do not disturb a caller's walk over it. The
// pointers are not owned by the list and hold only as long as their children exist.
std::vector<Ip4Instance *> Interface::Ip4Instances() const {
  std::vector<Ip4Instance *> List;
  for (const auto &[Handle, Child] : Children_) {
    if (Child.first == kIp4) {
      List.push_back(static_cast<Ip4Instance *>(Child.second));
    }
  }
  return List;
}

std::vector<Ip6Instance *> Interface::Ip6Instances() const {
  std::vector<Ip6Instance *> List;
  for (const auto &[Handle, Child] : Children_) {
    if (Child.first == kIp6) {
      List.push_back(static_cast<Ip6Instance *>(Child.second));
    }
  }
  return List;
}

//
// Frames and polling.
//

void Interface::SendFrame(const Mac &To, uint16_t Type, const Bytes &Payload) {
  // Such a frame is dropped without a word to the caller. The limit leaves room for the Ethernet
  // header within kMaxFrame.
  if (!Started_ || Payload.size() > kMaxFrame - kEtherHeader) {
    return;
  }
  Bytes Frame = EthernetFrame(To, Mac_, Type, Payload);
  Snp_->Transmit(Snp_, 0, Frame.size(), Frame.data(), nullptr, nullptr, nullptr);
  // The card copies the frame as it sends it; take the buffer back.
  VOID *Recycled = nullptr;
  UINT32 Interrupts = 0;
  // GetStatus returns one finished buffer per call, so earlier ones may come out first. The loop
  // ends at this frame's buffer, or at null when the card has none to return, so it cannot wait
  // forever.
  do {
    Recycled = nullptr;
    Snp_->GetStatus(Snp_, &Interrupts, &Recycled);
  } while (Recycled != nullptr && Recycled != Frame.data());
}

// Reads what has arrived, then runs the timers. The Polling_ flag stops recursion: RunTimers ends
// by polling the platform, which can fire this interface's own timer and lead back here.
void Interface::Poll() {
  if (!Started_ || Polling_) {
    return;
  }
  Polling_ = true;
  uint8_t Buffer[kMaxFrame + 64];
  // At most 256 frames a round, so steady traffic cannot keep the timers from running.
  for (int Count = 0; Count < 256; Count++) {
    // Receive overwrites Size with the frame's length, so it must be reset to the full capacity
    // each time.
    UINTN Size = sizeof(Buffer);
    if (Snp_->Receive(Snp_, nullptr, &Size, Buffer, nullptr, nullptr, nullptr) != EFI_SUCCESS) {
      break;
    }
    HandleFrame(std::span<const uint8_t>(Buffer, Size));
  }
  RunTimers();
  Polling_ = false;
}

// Who is only an identity, the address of some member, such as &Arp_ or &Dhcp_. The timer runs
// while at least one of them wants it. SetTimer is called only when that changes, so repeated
// wishes do not restart the 10 ms period.
void Interface::WantTimer(const void *Who, bool Want) {
  if (Want) {
    TimerWanted_.insert(Who);
  } else {
    TimerWanted_.erase(Who);
  }
  const bool Arm = !TimerWanted_.empty();
  if (Timer_ != nullptr && Arm != TimerArmed_) {
    Boot_.Table()->SetTimer(Timer_, Arm ? TimerPeriodic : TimerCancel, kTimerPeriod);
    TimerArmed_ = Arm;
  }
}

VOID EFIAPI Interface::TimerNotify(EFI_EVENT, VOID *Context) { static_cast<Interface *>(Context)->Poll(); }

// Splits a frame by its type and hands it to the matching protocol. Bytes that a parser does not
// accept, and types other than these three, are dropped without an answer.
void Interface::HandleFrame(std::span<const uint8_t> Frame) {
  std::optional<Ethernet> E = ParseEthernet(Frame);
  if (!E) {
    return;
  }
  if (E->Type == kEtherArp) {
    if (std::optional<Arp> A = ParseArp(E->Payload)) {
      HandleArp(*A);
    }
  } else if (E->Type == kEtherIp4) {
    if (std::optional<Ip4Packet> P = ParseIp4(E->Payload)) {
      HandleIp4(*E, *P);
    }
  } else if (E->Type == kEtherIp6) {
    if (std::optional<Ip6Packet> P = ParseIp6(E->Payload)) {
      HandleIp6(*E, *P);
    }
  }
}

// Serves both the ARP and the IPv6 neighbour cache; Ask sends the request proper to each. The
// result says whether an entry is still unresolved, which the caller uses to decide if the timer
// is needed.
template <typename Key>
bool Interface::RetryNeighbours(std::map<Key, Neighbour> &Cache, uint64_t Current,
                                const std::function<void(const Key &)> &Ask) {
  bool Waits = false;
  for (auto It = Cache.begin(); It != Cache.end();) {
    Neighbour &N = It->second;
    if (!N.Resolved && Current >= N.NextTry) {
      if (N.Tries >= kArpTries) {
        // The queue is moved out and the entry erased before the callbacks run, so a callback that
        // sends to the same address again starts a fresh entry with its tries at zero.
        auto Queue = std::move(N.Queue);
        It = Cache.erase(It);
        for (auto &[Datagram, Done] : Queue) {
          Done(EFI_TIMEOUT);
        }
        continue;
      }
      N.Tries++;
      N.NextTry = Current + kArpRetry;
      Ask(It->first);
    }
    Waits = Waits || !N.Resolved;
    ++It;
  }
  return Waits;
}

void Interface::RunTimers() {
  // Read once, so that all deadlines in this pass are judged against the same moment.
  const uint64_t Current = Now();
  // ARP: ask again, or give up on what waits.
  const bool ArpWaits = RetryNeighbours<Ip4>(Arp_, Current, [this](const Ip4 &Address) {
    SendFrame(kBroadcastMac, kEtherArp, ArpPacket({1, Mac_, Address_, Mac{}, Address}));
  });
  WantTimer(&Arp_, ArpWaits);

  // Only these two states wait for a server. After the last try has run out the client rests in
  // Failed, and setting the DHCP policy again starts it anew.
  if ((Dhcp_ == DhcpState::Selecting || Dhcp_ == DhcpState::Requesting) && Current >= DhcpNext_) {
    if (DhcpTries_ >= kDhcpTries) {
      Dhcp_ = DhcpState::Failed;
      WantTimer(&Dhcp_, false);
    } else {
      SendDhcp(Dhcp_ == DhcpState::Selecting ? kDhcpDiscover : kDhcpRequest);
    }
  }
  if (Probing_ && Current >= ProbeNext_) {
    // The last probe has also had its interval without an objection, so the address is taken now.
    // Listeners are signalled after it is in force.
    if (ProbesLeft_ == 0) {
      Probing_ = false;
      WantTimer(&Probing_, false);
      SetAddress(ProbeAddress_, ProbeMask_);
      Signal(Ip4Config2DataTypeManualAddress);
    } else {
      ProbesLeft_--;
      ProbeNext_ = Current + kProbeInterval;
      // The sender address is zero, which marks a probe: other hosts must not enter a claim that
      // is not settled yet into their caches.
      SendFrame(kBroadcastMac, kEtherArp, ArpPacket({1, Mac_, 0, Mac{}, ProbeAddress_}));
    }
  }
  // IPv6: probes of tentative addresses, router solicitations, neighbours.
  for (auto It = Ip6Probing_.begin(); It != Ip6Probing_.end();) {
    if (Current < It->NextProbe) {
      ++It;
      continue;
    }
    // A tentative address whose last probe has gone a full second without being withdrawn moves to
    // the usable ones. It is copied before the erase, which ends the entry it is read from.
    if (It->ProbesLeft == 0) {
      Ip6Addresses_.push_back({{}, It->PrefixLength});
      memcpy(Ip6Addresses_.back().Address.Addr, It->Address.data(), 16);
      It = Ip6Probing_.erase(It);
      Signal6(Ip6ConfigDataTypeInterfaceInfo);
      continue;
    }
    It->ProbesLeft--;
    It->NextProbe = Current + 1000 * kMillisecond;
    SendNeighbourSolicitation(It->Address, true);
    ++It;
  }
  if (RouterSolicitsLeft_ > 0 && Current >= RouterSolicitNext_) {
    RouterSolicitsLeft_--;
    RouterSolicitNext_ = Current + 1000 * kMillisecond;
    const Ip6 AllRouters = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    // Eight fixed bytes, then an option of two bytes plus the six of the MAC address: 16 bytes in
    // all. Option lengths count units of eight bytes, hence the second 1.
    Bytes Message = {133, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    PutArray(Message, Mac_);
    const Ip6 Source = LinkLocalFromMac(Mac_);
    const bool HaveLinkLocal = OwnsIp6(Source);
    const Ip6 From = HaveLinkLocal ? Source : Ip6{};
    if (!HaveLinkLocal) {
      Message.resize(8);  // no source link-layer option from the unspecified address
    }
    // Done last, because the sum covers the chosen source address and the final length; the resize
    // above changes both the bytes and the length. The hop limit of 255 in the next line is what
    // receivers of neighbour discovery require.
    Set16(Message, 2, Icmp6Checksum(From, AllRouters, Message));
    SendFrame(Ip6MulticastMac(AllRouters), kEtherIp6, Ip6Datagram(From, AllRouters, kProtoIcmp6, 255, Message));
  }
  const bool NeighboursWait = RetryNeighbours<Ip6>(
      Ndp_, Current, [this](const Ip6 &Address) { SendNeighbourSolicitation(Address, false); });
  // One wish, filed under &Ip6Probing_, stands for all three kinds of IPv6 waiting, so it may be
  // dropped only when none is left.
  const bool Ip6Waits = !Ip6Probing_.empty() || RouterSolicitsLeft_ > 0 || NeighboursWait;
  WantTimer(&Ip6Probing_, Ip6Waits);
  // Let the platform's timers run while the stack is polled.
  Boot_.Poll();
}

//
// ARP and IPv4.
//

void Interface::HandleArp(const Arp &A) {
  if (Probing_ && A.SenderIp == ProbeAddress_ && A.SenderMac != Mac_) {
    // Someone defends the address being probed: it is not taken.
    Probing_ = false;
    WantTimer(&Probing_, false);
    return;
  }
  if (A.SenderIp != 0) {
    auto Found = Arp_.find(A.SenderIp);
    // A neighbour already in the cache is updated by what it announces. A new one is added only if
    // it addressed this interface and there is room, so announcements between others do not fill
    // the cache.
    if (Found != Arp_.end() || (A.TargetIp == Address_ && Arp_.size() < kMaxNeighbours)) {
      Neighbour &N = Arp_[A.SenderIp];
      N.Address = A.SenderMac;
      N.Resolved = true;
      // Resolved is set and the queue taken out before any callback runs, so a callback that sends
      // again goes straight out and does not join the queue being emptied.
      auto Queue = std::move(N.Queue);
      N.Queue.clear();
      for (auto &[Datagram, Done] : Queue) {
        SendFrame(N.Address, kEtherIp4, Datagram);
        Done(EFI_SUCCESS);
      }
    }
  }
  if (A.Operation == 1 && Address_ != 0 && A.TargetIp == Address_) {
    SendFrame(A.SenderMac, kEtherArp, ArpPacket({2, Mac_, Address_, A.SenderMac, A.SenderIp}));
  }
}

// Zero for Source means the interface's own address, and zero for Gateway the configured one. Done
// is called at once when the datagram is sent or refused. If the next hop is unresolved it waits
// with the datagram, for HandleArp to call on an answer, RetryNeighbours on a timeout or Stop on
// shutdown.
void Interface::SendIp4(Ip4 Destination, uint8_t Protocol, Bytes Payload, uint8_t Ttl, uint8_t Tos, Ip4 Source,
                        std::function<void(EFI_STATUS)> Done, Ip4 Gateway) {
  if (!Started_ || !Snp_->Mode->MediaPresent) {
    Done(EFI_NO_MEDIA);
    return;
  }
  // The 20 bytes are the IPv4 header without options. Nothing is fragmented: with a maximum of
  // 1500, a payload of 1480 passes and 1481 is refused.
  if (Payload.size() + 20 > Snp_->Mode->MaxPacketSize) {
    Done(EFI_BAD_BUFFER_SIZE);
    return;
  }
  const Ip4 From = Source != 0 ? Source : Address_;
  Bytes Datagram = Ip4Datagram(From, Destination, Protocol, Ttl, Tos, ++Identification_, Payload);
  if (Destination == kLimitedBroadcast || (Mask_ != 0 && Destination == (Address_ | ~Mask_))) {
    SendFrame(kBroadcastMac, kEtherIp4, Datagram);
    Done(EFI_SUCCESS);
    return;
  }
  Ip4 NextHop = Destination;
  if (Mask_ == 0 || (Destination & Mask_) != (Address_ & Mask_)) {
    NextHop = Gateway != 0 ? Gateway : Gateway_;
    if (NextHop == 0) {
      Done(EFI_NO_MAPPING);
      return;
    }
  }
  // Checked before the lookup below, which creates a missing entry. Neighbours already known can
  // still be reached when the cache is full.
  if (Arp_.count(NextHop) == 0 && Arp_.size() >= kMaxNeighbours) {
    Done(EFI_OUT_OF_RESOURCES);
    return;
  }
  Neighbour &N = Arp_[NextHop];
  if (N.Resolved) {
    SendFrame(N.Address, kEtherIp4, Datagram);
    Done(EFI_SUCCESS);
    return;
  }
  if (N.Queue.size() >= kMaxWaiting) {
    Done(EFI_OUT_OF_RESOURCES);
    return;
  }
  N.Queue.push_back({std::move(Datagram), std::move(Done)});
  // Zero tries means the entry is new. Later datagrams for the same hop only join the queue, and
  // RetryNeighbours repeats the request.
  if (N.Tries == 0) {
    N.Tries = 1;
    N.NextTry = Now() + kArpRetry;
    SendFrame(kBroadcastMac, kEtherArp, ArpPacket({1, Mac_, Address_, Mac{}, NextHop}));
  }
  WantTimer(&Arp_, true);
}

// Port 0 asks for a free port. Returns the port bound, or 0 if the wanted one is taken or none is
// free.
uint16_t Interface::BindUdp(uint16_t Port, UdpReceiver Receive) {
  if (Port == 0) {
    // As many tries as there are ports from 49152 to 65535, so a full cycle is searched before
    // giving up. NextPort_ moves on with each try, so a port just released is not handed out again
    // at once.
    for (int Tries = 0; Tries < 16384; Tries++) {
      const uint16_t Candidate = NextPort_;
      NextPort_ = NextPort_ == 65535 ? 49152 : uint16_t(NextPort_ + 1);
      if (Udp_.count(Candidate) == 0) {
        Port = Candidate;
        break;
      }
    }
    if (Port == 0) {
      return 0;
    }
  } else if (Udp_.count(Port) != 0) {
    return 0;
  }
  Udp_[Port] = std::move(Receive);
  return Port;
}

void Interface::UnbindUdp(uint16_t Port) { Udp_.erase(Port); }

void Interface::SendUdp(Ip4 Destination, uint16_t SourcePort, uint16_t DestinationPort, const Bytes &Payload,
                        Ip4 Gateway) {
  Bytes Datagram = UdpDatagram(Address_, Destination, SourcePort, DestinationPort, Payload);
  // The zero source makes SendIp4 use Address_, the same address the UDP checksum was computed
  // with above. The outcome of the send is not reported.
  SendIp4(Destination, kProtoUdp, std::move(Datagram), 64, 0, 0, [](EFI_STATUS) {}, Gateway);
}

// UDP to this interface goes to the receiver bound to its port and then also to the IPv4
// instances. DHCP answers are consumed on the way and reach neither.
void Interface::HandleIp4(const Ethernet &, const Ip4Packet &P) {
  const bool Broadcast = P.Destination == kLimitedBroadcast || (Mask_ != 0 && P.Destination == (Address_ | ~Mask_));
  const bool Multicast = (P.Destination >> 28) == 0xE;
  const bool ToUs = Address_ != 0 && P.Destination == Address_;
  if (P.Protocol == kProtoUdp) {
    std::optional<Udp> U = ParseUdp(P.Payload, P.Source, P.Destination);
    if (!U) {
      return;
    }
    // Tested before ToUs, because while the client is still asking, the interface has no address
    // and nothing counts as sent to it.
    if (U->DestinationPort == kDhcpClientPort && U->SourcePort == kDhcpServerPort) {
      if (std::optional<Dhcp> D = ParseDhcp(U->Payload)) {
        HandleDhcp(*D);
      }
      return;
    }
    if (!ToUs) {
      return;
    }
    auto Found = Udp_.find(U->DestinationPort);
    if (Found != Udp_.end()) {
      UdpReceiver Receive = Found->second;  // the receiver may unbind itself
      Receive(P.Source, U->SourcePort, U->Payload);
    }
  }
  if (!ToUs && !Broadcast && !Multicast) {
    return;
  }
  // The sum over a message that includes its own checksum comes to zero when the message is
  // intact.
  if (P.Protocol == kProtoIcmp && ToUs && P.Payload.size() >= 8 && P.Payload[0] == 8 &&
      InternetChecksum(P.Payload) == 0) {
    // Answer an echo request to this interface.
    Bytes Reply(P.Payload.begin(), P.Payload.end());
    Reply[0] = 0;
    // The checksum field must be zero while the new sum is computed. Everything past the first
    // four bytes returns to the sender unchanged.
    Set16(Reply, 2, 0);
    Set16(Reply, 2, InternetChecksum(Reply));
    SendIp4(P.Source, kProtoIcmp, std::move(Reply), 64, 0, 0, [](EFI_STATUS) {});
  }
  for (Ip4Instance *Instance : Ip4Instances()) {
    if (!Instance->Configured) {
      continue;
    }
    const EFI_IP4_CONFIG_DATA &C = Instance->Config;
    if (!C.AcceptAnyProtocol && C.DefaultProtocol != P.Protocol) {
      continue;
    }
    if (Broadcast && !C.AcceptBroadcast) {
      continue;
    }
    // A full queue loses the packet for this instance only; the others still get theirs.
    if (Instance->Waiting.size() >= kMaxWaiting) {
      continue;
    }
    // Each instance gets its own copy: the frame's buffer is reused for the next one, and each
    // receiver gives its packet back in its own time.
    auto Record = std::make_unique<ReceivedIp4>();
    Record->Header.assign(P.Header.begin(), P.Header.end());
    Record->Payload.assign(P.Payload.begin(), P.Payload.end());
    Instance->Waiting.push_back(std::move(Record));
    DeliverIp4(*Instance);
  }
}

// Runs when the receiver signals RecycleSignal. It closes that event and frees the record, so the
// receive data must not be touched afterwards. It needs no interface, only the active boot
// services.
VOID EFIAPI Interface::RecycleIp4(EFI_EVENT Event, VOID *Context) {
  BootServices::Active().Table()->CloseEvent(Event);
  delete static_cast<ReceivedIp4 *>(Context);
}

// Pairs the oldest token with the oldest packet until either runs out. The token leaves its queue
// before its event is signalled, so the handler may hand the same token in again.
void Interface::DeliverIp4(Ip4Instance &Instance) {
  while (!Instance.RxTokens.empty() && !Instance.Waiting.empty()) {
    EFI_IP4_COMPLETION_TOKEN *Token = Instance.RxTokens.front();
    Instance.RxTokens.pop_front();
    // From here the record belongs to the recycle event created below, whose handler deletes it.
    ReceivedIp4 *Record = Instance.Waiting.front().release();
    Instance.Waiting.pop_front();
    EFI_IP4_RECEIVE_DATA &D = Record->Data;
    D.TimeStamp = {};  // the stack keeps no receive times
    Boot_.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleIp4, Record, &D.RecycleSignal);
    D.HeaderLength = static_cast<UINT32>(Record->Header.size());
    D.Header = reinterpret_cast<EFI_IP4_HEADER *>(Record->Header.data());
    // A header of 24 bytes gives 4 bytes of options; one of 20 gives none and a null pointer.
    D.OptionsLength = D.HeaderLength - 20;
    D.Options = D.OptionsLength != 0 ? Record->Header.data() + 20 : nullptr;
    D.DataLength = static_cast<UINT32>(Record->Payload.size());
    D.FragmentCount = 1;
    D.FragmentTable[0].FragmentLength = D.DataLength;
    D.FragmentTable[0].FragmentBuffer = Record->Payload.data();
    Token->Packet.RxData = &D;
    Token->Status = EFI_SUCCESS;
    // Signalled last, because the handler may read the token at once.
    Boot_.SignalEvent(Token->Event);
  }
}

//
// DHCP client.
//

void Interface::StartDhcp() {
  Dhcp_ = DhcpState::Selecting;
  DhcpTries_ = 0;
  // A fresh id makes HandleDhcp ignore late answers to an earlier exchange.
  Xid_++;
  SendDhcp(kDhcpDiscover);
  WantTimer(&Dhcp_, true);
}

// Idle matches neither waiting state, so answers still on their way are ignored and nothing is
// repeated.
void Interface::StopDhcp() {
  Dhcp_ = DhcpState::Idle;
  WantTimer(&Dhcp_, false);
}

void Interface::SendDhcp(uint8_t Type) {
  DhcpTries_++;
  // The wait doubles with each try: 1000 << 1 halved is 1 second, then 2, 4 and 8. A state without
  // any answer therefore fails after about 15 seconds.
  DhcpNext_ = Now() + (1000ULL << std::min(DhcpTries_, 4)) * kMillisecond / 2;
  Dhcp D;
  D.Op = 1;
  D.Xid = Xid_;
  D.ClientMac = Mac_;
  D.MessageType = Type;
  if (Type == kDhcpRequest) {
    D.RequestedIp = Offered_;
    D.ServerId = OfferServer_;
  }
  Bytes Message = DhcpMessage(D);
  // Built here and not through SendIp4, which would read the zero source as the interface's own
  // address. The client has none to use yet, so it sends from zero to everyone.
  Bytes Datagram = UdpDatagram(0, kLimitedBroadcast, kDhcpClientPort, kDhcpServerPort, Message);
  SendFrame(kBroadcastMac, kEtherIp4, Ip4Datagram(0, kLimitedBroadcast, kProtoUdp, 64, 0, ++Identification_, Datagram));
}

void Interface::HandleDhcp(const Dhcp &D) {
  // Answers are broadcast on a shared wire, so the id and the MAC address tell this client's from
  // those meant for others.
  if (D.Op != 2 || D.Xid != Xid_ || D.ClientMac != Mac_ || Policy_ != Ip4Config2PolicyDhcp) {
    return;
  }
  // The first usable offer wins. Later offers arrive in the requesting state, where only a refusal
  // or an acknowledgement counts.
  if (Dhcp_ == DhcpState::Selecting && D.MessageType == kDhcpOffer && UsableUnicast(D.YourIp)) {
    Offered_ = D.YourIp;
    OfferServer_ = D.ServerId;
    Dhcp_ = DhcpState::Requesting;
    DhcpTries_ = 0;
    SendDhcp(kDhcpRequest);
    return;
  }
  if (Dhcp_ != DhcpState::Requesting) {
    return;
  }
  // The server withdrew its offer, so the search begins again under a new id.
  if (D.MessageType == kDhcpNak) {
    StartDhcp();
    return;
  }
  if (D.MessageType != kDhcpAck || D.YourIp != Offered_) {
    return;
  }
  // A mask that is missing or not contiguous is replaced by 255.255.255.0.
  const Ip4 Mask = ValidMask(D.SubnetMask) && D.SubnetMask != 0 ? D.SubnetMask : 0xFFFFFF00;
  SetAddress(D.YourIp, Mask);
  Gateway_ = 0;
  for (Ip4 Router : D.Routers) {
    if (UsableUnicast(Router) && (Router & Mask) == (D.YourIp & Mask)) {
      Gateway_ = Router;
      break;
    }
  }
  Dns_.clear();
  for (Ip4 Server : D.DnsServers) {
    if (UsableUnicast(Server)) {
      Dns_.push_back(Server);
    }
  }
  Dhcp_ = DhcpState::Bound;
  WantTimer(&Dhcp_, false);
  // Signalled once address, gateway and DNS servers are all in place, so a listener reads the
  // finished configuration.
  Signal(Ip4Config2DataTypeInterfaceInfo);
}

//
// IPv4 configuration.
//

void Interface::SetAddress(Ip4 Address, Ip4 Mask) {
  // Zero means no address: the interface then announces nothing, answers no ARP request and treats
  // no packet as sent to it.
  Address_ = Address;
  Mask_ = Mask;
  Arp_.clear();
  if (Address != 0) {
    // Announce the address (a gratuitous ARP).
    SendFrame(kBroadcastMac, kEtherArp, ArpPacket({1, Mac_, Address, Mac{}, Address}));
  }
}

void Interface::Signal(EFI_IP4_CONFIG2_DATA_TYPE Type) {
  for (EFI_EVENT Event : Notify_[Type]) {
    Boot_.SignalEvent(Event);
  }
}

void Interface::StartProbe(Ip4 Address, Ip4 Mask) {
  Probing_ = true;
  ProbeAddress_ = Address;
  ProbeMask_ = Mask;
  ProbesLeft_ = kProbes;
  // Due at once, so the next RunTimers sends the first probe. Probes go out at 0, 200 and 400 ms,
  // and without an objection the address is taken at 600 ms.
  ProbeNext_ = Now();
  WantTimer(&Probing_, true);
}

// Null data and zero size must come together. That pair is how a caller clears the gateway or the
// DNS servers.
EFI_STATUS Interface::Config2SetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size, const VOID *Data) {
  if ((Data == nullptr) != (Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const uint8_t *>(Data);
  switch (Type) {
    case Ip4Config2DataTypeInterfaceInfo:
      return EFI_WRITE_PROTECTED;
    case Ip4Config2DataTypePolicy: {
      if (Size != sizeof(EFI_IP4_CONFIG2_POLICY)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      EFI_IP4_CONFIG2_POLICY Policy;
      memcpy(&Policy, Data, sizeof(Policy));
      if (Policy >= Ip4Config2PolicyMax) {
        return EFI_INVALID_PARAMETER;
      }
      // A new policy starts from nothing: no address, gateway or DNS.
      Probing_ = false;
      WantTimer(&Probing_, false);
      StopDhcp();
      Policy_ = Policy;
      HaveManual_ = false;
      SetAddress(0, 0);
      Gateway_ = 0;
      Dns_.clear();
      // Signalled after the old settings are gone but before DHCP starts, so a listener sees the
      // new policy with an empty configuration.
      Signal(Ip4Config2DataTypePolicy);
      if (Policy == Ip4Config2PolicyDhcp && Snp_->Mode->MediaPresent) {
        StartDhcp();
        for (int Round = 0; Round < 8 && Dhcp_ != DhcpState::Bound; Round++) {
          Poll();
        }
      }
      return EFI_SUCCESS;
    }
    case Ip4Config2DataTypeManualAddress: {
      if (Policy_ != Ip4Config2PolicyStatic) {
        return EFI_WRITE_PROTECTED;
      }
      if (Size != sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      const Ip4 Address = Get32(std::span<const uint8_t>(Bytes, 8), 0);
      const Ip4 Mask = Get32(std::span<const uint8_t>(Bytes, 8), 4);
      if (!UsableUnicast(Address) || !ValidMask(Mask) ||
          (Mask != 0 && Mask != kLimitedBroadcast &&
           ((Address & ~Mask) == 0 || (Address & ~Mask) == ~Mask))) {
        return EFI_INVALID_PARAMETER;
      }
      memcpy(&Manual_, Data, sizeof(Manual_));
      HaveManual_ = true;
      // Setting the address already in force succeeds at once, without a new probe and without
      // losing the gateway.
      if (Address == Address_ && Mask == Mask_) {
        return EFI_SUCCESS;
      }
      SetAddress(0, 0);
      Gateway_ = 0;
      if (!Snp_->Mode->MediaPresent) {
        // Nothing can be asked without a link: the address is taken as it is.
        SetAddress(Address, Mask);
        Signal(Ip4Config2DataTypeManualAddress);
        return EFI_SUCCESS;
      }
      StartProbe(Address, Mask);
      // Means accepted but not settled: RunTimers puts the address in force after the probes and
      // then signals the listeners.
      return EFI_NOT_READY;
    }
    case Ip4Config2DataTypeGateway: {
      if (Policy_ != Ip4Config2PolicyStatic) {
        return EFI_WRITE_PROTECTED;
      }
      if (Size % 4 != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      Ip4 Chosen = 0;
      for (UINTN At = 0; At < Size; At += 4) {
        const Ip4 Gateway = Get32(std::span<const uint8_t>(Bytes, Size), At);
        // The whole list is checked before anything changes, so one bad entry leaves the old
        // gateway in place. The subnet test is skipped while no mask is set, as during a probe.
        // Only the first entry is used.
        if (!UsableUnicast(Gateway) || (Mask_ != 0 && (Gateway & Mask_) != (Address_ & Mask_))) {
          return EFI_INVALID_PARAMETER;
        }
        if (Chosen == 0) {
          Chosen = Gateway;
        }
      }
      Gateway_ = Chosen;
      Signal(Ip4Config2DataTypeGateway);
      return EFI_SUCCESS;
    }
    case Ip4Config2DataTypeDnsServer: {
      if (Size % 4 != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      // Collected aside, so an unusable entry leaves Dns_ as it was. Duplicates are dropped and
      // the order of first appearance is kept; an empty list clears the servers.
      std::vector<Ip4> Servers;
      for (UINTN At = 0; At < Size; At += 4) {
        const Ip4 Server = Get32(std::span<const uint8_t>(Bytes, Size), At);
        if (!UsableUnicast(Server)) {
          return EFI_INVALID_PARAMETER;
        }
        if (std::find(Servers.begin(), Servers.end(), Server) == Servers.end()) {
          Servers.push_back(Server);
        }
      }
      Dns_ = Servers;
      Signal(Ip4Config2DataTypeDnsServer);
      return EFI_SUCCESS;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

// A caller may ask with a size of zero and no buffer: it gets EFI_BUFFER_TOO_SMALL and the size
// needed. A value that is not set yields EFI_NOT_FOUND instead.
EFI_STATUS Interface::Config2GetData(EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size, VOID *Data) {
  if (Size == nullptr || (*Size != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Bytes Out;
  switch (Type) {
    case Ip4Config2DataTypeInterfaceInfo: {
      std::vector<EFI_IP4_ROUTE_TABLE> Routes;
      // The first route covers the subnet itself and has a zero gateway; the second, with zero
      // address and mask, is the default route. Either may be absent.
      if (Address_ != 0) {
        Routes.push_back({ToEfi(Address_ & Mask_), ToEfi(Mask_), ToEfi(0)});
      }
      if (Gateway_ != 0) {
        Routes.push_back({ToEfi(0), ToEfi(0), ToEfi(Gateway_)});
      }
      const UINTN Need = sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) + Routes.size() * sizeof(EFI_IP4_ROUTE_TABLE);
      if (*Size < Need) {
        *Size = Need;
        return EFI_BUFFER_TOO_SMALL;
      }
      EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
      // Stops one short of the array's size, so the zeroed last element still ends a long name.
      for (size_t I = 0; I < Name_.size() && I + 1 < EFI_IP4_CONFIG2_INTERFACE_INFO_NAME_SIZE; I++) {
        Info.Name[I] = Name_[I];
      }
      Info.IfType = Snp_->Mode->IfType;
      Info.HwAddressSize = Snp_->Mode->HwAddressSize;
      Info.HwAddress = Snp_->Mode->CurrentAddress;
      Info.StationAddress = ToEfi(Address_);
      Info.SubnetMask = ToEfi(Mask_);
      Info.RouteTableSize = static_cast<UINT32>(Routes.size());
      auto *Target = static_cast<uint8_t *>(Data);
      // The routes follow the structure in the caller's own buffer and this pointer refers to them
      // there, so it no longer fits if the caller copies the buffer elsewhere.
      Info.RouteTable = Routes.empty() ? nullptr
                                       : reinterpret_cast<EFI_IP4_ROUTE_TABLE *>(
                                             Target + sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO));
      memcpy(Target, &Info, sizeof(Info));
      if (!Routes.empty()) {
        memcpy(Target + sizeof(Info), Routes.data(), Routes.size() * sizeof(EFI_IP4_ROUTE_TABLE));
      }
      *Size = Need;
      return EFI_SUCCESS;
    }
    case Ip4Config2DataTypePolicy:
      Out.resize(sizeof(Policy_));
      memcpy(Out.data(), &Policy_, sizeof(Policy_));
      break;
    case Ip4Config2DataTypeManualAddress:
      if (!HaveManual_) {
        return EFI_NOT_FOUND;
      }
      Out.resize(sizeof(Manual_));
      memcpy(Out.data(), &Manual_, sizeof(Manual_));
      break;
    case Ip4Config2DataTypeGateway:
      if (Gateway_ == 0) {
        return EFI_NOT_FOUND;
      }
      Put32(Out, Gateway_);
      break;
    case Ip4Config2DataTypeDnsServer:
      if (Dns_.empty()) {
        return EFI_NOT_FOUND;
      }
      for (Ip4 Server : Dns_) {
        Put32(Out, Server);
      }
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (*Size < Out.size()) {
    *Size = Out.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Data, Out.data(), Out.size());
  *Size = Out.size();
  return EFI_SUCCESS;
}

// The type is checked before it indexes Notify_. Registering an event twice for one type gives
// EFI_ACCESS_DENIED, and removing one that is not registered gives EFI_NOT_FOUND.
EFI_STATUS Interface::Config2Notify(EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event, bool Register) {
  if (Event == nullptr || Type >= Ip4Config2DataTypeMaximum) {
    return Event == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  std::set<EFI_EVENT> &Events = Notify_[Type];
  if (Register) {
    if (!Events.insert(Event).second) {
      return EFI_ACCESS_DENIED;
    }
    return EFI_SUCCESS;
  }
  return Events.erase(Event) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace host::net
