// The IPv6 side of an interface: its link-local address and the addresses
// of advertised prefixes, each checked by duplicate-address detection
// before use; neighbour discovery; the IPv6 instances and the IPv6
// configuration protocol.
#include "Interface.h"

#include <algorithm>
#include <cstring>

namespace host::net {
namespace {

// Carries IPv6 between the card and the protocol instances. Addresses begin as candidates in
// Ip6Probing_ and count as owned only once they are in Ip6Addresses_, which source selection,
// input filtering and Ip6Configure consult. SendIp6 either sends a frame at once or parks it in
// the Ndp_ entry of its next hop, and HandleIcmp6 releases it when that neighbour's link-layer
// address is learned. HandleIp6 keeps neighbour discovery and echo requests to itself and copies
// other packets to the matching instances, where DeliverIp6 pairs them with receive tokens. The
// configuration calls change the same state and signal the registered events.
constexpr uint64_t kMillisecond = 1'000'000;
// Bounds two queues: the packets parked for one unresolved neighbour and the datagrams held for
// one instance.
constexpr size_t kMaxWaiting = 64;
// Limits what Learn may add to the neighbour cache.
constexpr size_t kMaxNeighbours = 256;
constexpr Ip6 kAllNodes = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

Ip6 FromEfi(const EFI_IPv6_ADDRESS &A) {
  Ip6 Out;
  memcpy(Out.data(), A.Addr, 16);
  return Out;
}
EFI_IPv6_ADDRESS ToEfi(const Ip6 &A) {
  EFI_IPv6_ADDRESS Out;
  memcpy(Out.Addr, A.data(), 16);
  return Out;
}
bool IsUnspecified(const Ip6 &A) { return A == Ip6{}; }
// Tests the ten leading bits of fe80::/10: the mask 0xC0 keeps the top two bits of the second
// byte, so fe80:: to febf:: match and fec0:: does not.
bool IsLinkLocal(const Ip6 &A) { return A[0] == 0xFE && (A[1] & 0xC0) == 0x80; }
bool IsMulticast(const Ip6 &A) { return A[0] == 0xFF; }
bool SamePrefix64(const Ip6 &A, const Ip6 &B) { return std::equal(A.begin(), A.begin() + 8, B.begin()); }

// The link-layer address an option of type Type in Options carries.
std::optional<Mac> LinkLayerOption(std::span<const uint8_t> Options, uint8_t Type) {
  size_t At = 0;
  while (At + 2 <= Options.size()) {
    const size_t Length = size_t(Options[At + 1]) * 8;
    // A zero length would never advance the loop, and a length past the end would read outside the
    // message; either one ends the search with no result.
    if (Length == 0 || At + Length > Options.size()) {
      return std::nullopt;
    }
    if (Options[At] == Type && Length >= 8) {
      return GetArray<6>(Options, At + 2);
    }
    At += Length;
  }
  return std::nullopt;
}

}  // namespace

// Looks only at addresses that are in use. A candidate still being probed is not owned, so it is
// neither used as a source nor answered for.
bool Interface::OwnsIp6(const Ip6 &Address) const {
  return std::any_of(Ip6Addresses_.begin(), Ip6Addresses_.end(),
                     [&](const EFI_IP6_ADDRESS_INFO &Info) { return FromEfi(Info.Address) == Address; });
}

void Interface::Signal6(EFI_IP6_CONFIG_DATA_TYPE Type) {
  for (EFI_EVENT Event : Notify6_[Type]) {
    Boot_.SignalEvent(Event);
  }
}

void Interface::StartIp6() {
  // The link-local address goes through the same duplicate check as the others and cannot be used
  // as a source until it appears in Ip6Addresses_.
  ProbeIp6(LinkLocalFromMac(Mac_), 64);
  RouterSolicitsLeft_ = 3;
  // Times are in nanoseconds: 1000 * 1,000,000 is one second from now.
  RouterSolicitNext_ = Now() + 1000 * kMillisecond;
  // The address of Ip6Probing_ is just a key in the set of timer users. ProbeIp6 and SendIp6
  // register under the same key, so it stands for all the IPv6 work and may be withdrawn only when
  // none of it is left.
  WantTimer(&Ip6Probing_, true);
}

void Interface::ProbeIp6(const Ip6 &Address, uint8_t PrefixLength) {
  // Asking again for an owned or already probed address does nothing, which matters because
  // routers repeat their advertisements and each one leads here.
  if (OwnsIp6(Address) || std::any_of(Ip6Probing_.begin(), Ip6Probing_.end(),
                                      [&](const Ip6Candidate &C) { return C.Address == Address; })) {
    return;
  }
  // The probe count is copied now, so a later change of DadTransmits_ affects only later
  // candidates. A next probe time of Now() makes the first one due immediately.
  Ip6Probing_.push_back({Address, PrefixLength, int(DadTransmits_), Now()});
  WantTimer(&Ip6Probing_, true);
}

// Asks who holds Target. With Dad set the question comes from the unspecified address, which tells
// other nodes that the sender is checking the address and does not yet have it. The same source is
// used for an ordinary lookup while the link-local address is not yet owned.
void Interface::SendNeighbourSolicitation(const Ip6 &Target, bool Dad) {
  const Ip6 LinkLocal = LinkLocalFromMac(Mac_);
  const Ip6 From = Dad || !OwnsIp6(LinkLocal) ? Ip6{} : LinkLocal;
  // The question goes to the multicast group derived from the target, not to all nodes.
  const Ip6 To = SolicitedNode(Target);
  // Type 135, code 0, a checksum to be filled in and four reserved bytes; the target follows at
  // offset 8.
  Bytes Message = {135, 0, 0, 0, 0, 0, 0, 0};
  PutArray(Message, Target);
  // The source link-layer option (type 1, one unit of 8 bytes) lets the other side answer
  // directly. It must be left out when the source is unspecified, since there is no address to tie
  // it to.
  if (!IsUnspecified(From)) {
    Message.push_back(1);
    Message.push_back(1);
    PutArray(Message, Mac_);
  }
  // Computed last, when the message is complete and its checksum field still holds zero; the
  // addresses are included through the pseudo-header.
  Set16(Message, 2, Icmp6Checksum(From, To, Message));
  // Neighbour discovery requires hop limit 255, a value no packet can still have after passing a
  // router.
  SendFrame(Ip6MulticastMac(To), kEtherIp6, Ip6Datagram(From, To, kProtoIcmp6, 255, Message));
}

// Done is called once on each path that ends here; for a packet that has to wait, it moves into
// the neighbour's queue and is called later. It can therefore run before this returns, and callers
// must have their bookkeeping ready first.
void Interface::SendIp6(const Ip6 &Destination, uint8_t NextHeader, Bytes Payload, uint8_t HopLimit,
                        const Ip6 &Source, std::function<void(EFI_STATUS)> Done) {
  if (!Started_ || !Snp_->Mode->MediaPresent) {
    Done(EFI_NO_MEDIA);
    return;
  }
  // Packets are not fragmented: with a card limit of 1500 the largest payload is 1460 bytes after
  // the 40-byte header.
  if (Payload.size() + 40 > Snp_->Mode->MaxPacketSize) {
    Done(EFI_BAD_BUFFER_SIZE);
    return;
  }
  Ip6 From = Source;
  if (IsUnspecified(From)) {
    for (const EFI_IP6_ADDRESS_INFO &Info : Ip6Addresses_) {
      const Ip6 Candidate = FromEfi(Info.Address);
      // Matches the scope of the source to the destination: link-local for link-local and
      // multicast destinations, otherwise an address that is not link-local. The first match in
      // the list wins.
      if (IsLinkLocal(Candidate) == (IsLinkLocal(Destination) || IsMulticast(Destination))) {
        From = Candidate;
        break;
      }
    }
  }
  // Also refuses a source the caller named that the interface does not own, including one still
  // being probed.
  if (IsUnspecified(From) || !OwnsIp6(From)) {
    Done(EFI_NO_MAPPING);
    return;
  }
  if (NextHeader == kProtoIcmp6 && Payload.size() >= 4) {
    // The field is cleared before summing because it may hold an old value; an echo reply arrives
    // here with the checksum of the request it was copied from.
    Set16(Payload, 2, 0);
    Set16(Payload, 2, Icmp6Checksum(From, Destination, Payload));
  }
  Bytes Packet = Ip6Datagram(From, Destination, NextHeader, HopLimit, Payload);
  if (IsMulticast(Destination)) {
    SendFrame(Ip6MulticastMac(Destination), kEtherIp6, Packet);
    Done(EFI_SUCCESS);
    return;
  }
  // A destination is on the link if it is link-local or shares its first 64 bits with one of our
  // other addresses. With 2001:db8:1::5 owned, 2001:db8:1::9 is reached directly and 2001:db8:2::9
  // goes through the gateway.
  const bool OnLink = IsLinkLocal(Destination) ||
                      std::any_of(Ip6Addresses_.begin(), Ip6Addresses_.end(), [&](const EFI_IP6_ADDRESS_INFO &I) {
                        return !IsLinkLocal(FromEfi(I.Address)) && SamePrefix64(FromEfi(I.Address), Destination);
                      });
  const Ip6 NextHop = OnLink ? Destination : Ip6Gateway_;
  // Checked before the cache is touched, so that no entry is made for a gateway that is not set.
  if (!OnLink && !HaveIp6Gateway_) {
    Done(EFI_NO_MAPPING);
    return;
  }
  // Creates the entry if there is none. Its presence is also what lets HandleIcmp6 accept an
  // advertisement for this address.
  Neighbour &N = Ndp_[NextHop];
  if (N.Resolved) {
    SendFrame(N.Address, kEtherIp6, Packet);
    Done(EFI_SUCCESS);
    return;
  }
  if (N.Queue.size() >= kMaxWaiting) {
    Done(EFI_OUT_OF_RESOURCES);
    return;
  }
  // The finished packet is stored, so a later change of addresses does not alter its source.
  N.Queue.push_back({std::move(Packet), std::move(Done)});
  // Only the first packet starts the lookup; those that follow while it runs just join the queue.
  // Repeats are sent from the timer, one second apart from this first try.
  if (N.Tries == 0) {
    N.Tries = 1;
    N.NextTry = Now() + 1000 * kMillisecond;
    SendNeighbourSolicitation(NextHop, false);
  }
  WantTimer(&Ip6Probing_, true);
}

void Interface::HandleIp6(const Ethernet &E, const Ip6Packet &P) {
  // The last condition accepts link-scope solicited-node groups (ff02::1:ffXX:XXXX) by their fixed
  // bytes without comparing the final three. Neighbour solicitations arrive this way, even for
  // addresses still being probed, and HandleIcmp6 then compares the full target.
  const bool ToUs = OwnsIp6(P.Destination) || P.Destination == kAllNodes ||
                    (IsMulticast(P.Destination) && P.Destination[1] == 0x02 && P.Destination[11] == 1 &&
                     P.Destination[12] == 0xFF);
  if (!ToUs) {
    return;
  }
  if (P.NextHeader == kProtoIcmp6) {
    // Summing a message together with its own checksum gives 0 when it is intact. The minimum of 8
    // bytes also covers the fixed fields read below and in HandleIcmp6.
    if (P.Payload.size() < 8 || Icmp6Checksum(P.Source, P.Destination, P.Payload) != 0) {
      return;
    }
    const uint8_t Type = P.Payload[0];
    // Router and neighbour discovery and redirects (133 to 137) belong to the stack and are not
    // passed to instances, even when HandleIcmp6 ignores them.
    if (Type >= 133 && Type <= 137) {
      HandleIcmp6(E, P);
      return;
    }
    // An echo request to one of our own addresses is answered here with identifier, sequence and
    // data unchanged; only the type changes, and SendIp6 renews the checksum. Other ICMPv6
    // messages, such as echo replies, go on to the instances.
    if (Type == 128 && OwnsIp6(P.Destination)) {
      Bytes Reply(P.Payload.begin(), P.Payload.end());
      Reply[0] = 129;
      SendIp6(P.Source, kProtoIcmp6, std::move(Reply), 64, P.Destination, [](EFI_STATUS) {});
      return;
    }
  }
  for (Ip6Instance *Instance : Ip6Instances()) {
    if (!Instance->Configured) {
      continue;
    }
    const EFI_IP6_CONFIG_DATA &C = Instance->Config;
    // An instance whose queue is full loses this datagram, while the others still receive it.
    if ((!C.AcceptAnyProtocol && C.DefaultProtocol != P.NextHeader) || Instance->Waiting.size() >= kMaxWaiting) {
      continue;
    }
    // Each instance gets its own copy, because each receiver recycles its record at a time of its
    // own choosing.
    auto Record = std::make_unique<ReceivedIp6>();
    Record->Header.assign(P.Header.begin(), P.Header.end());
    Record->Payload.assign(P.Payload.begin(), P.Payload.end());
    Instance->Waiting.push_back(std::move(Record));
    DeliverIp6(*Instance);
  }
}

void Interface::HandleIcmp6(const Ethernet &, const Ip6Packet &P) {
  const uint8_t Type = P.Payload[0];
  // Records a neighbour's link-layer address and sends what was waiting for it. Known neighbours
  // are updated even when the cache is full; only new entries are refused.
  auto Learn = [this](const Ip6 &Address, const Mac &LinkAddress) {
    if (Ndp_.count(Address) == 0 && Ndp_.size() >= kMaxNeighbours) {
      return;  // what others announce cannot grow the cache without end
    }
    Neighbour &N = Ndp_[Address];
    N.Address = LinkAddress;
    N.Resolved = true;
    // The queue is taken out of the entry before any Done runs, as a completion may send again and
    // reach the same entry.
    auto Queue = std::move(N.Queue);
    N.Queue.clear();
    for (auto &[Packet, Done] : Queue) {
      SendFrame(N.Address, kEtherIp6, Packet);
      Done(EFI_SUCCESS);
    }
  };
  // Both messages carry the target at offset 8 and options from offset 24, so 24 bytes is the
  // least that can be read.
  if ((Type == 135 || Type == 136) && P.Payload.size() >= 24) {
    const Ip6 Target = GetArray<16>(P.Payload, 8);
    auto Tentative = std::find_if(Ip6Probing_.begin(), Ip6Probing_.end(),
                                  [&](const Ip6Candidate &C) { return C.Address == Target; });
    // Two signs of a conflict: an advertisement for the candidate, or a solicitation from the
    // unspecified address, meaning another node is probing it too. A solicitation with a real
    // source is only a lookup and does not end the probe.
    if (Tentative != Ip6Probing_.end() && (Type == 136 || IsUnspecified(P.Source))) {
      // Someone else has the address: it is not used.
      Ip6Probing_.erase(Tentative);
      return;
    }
    if (Type == 136) {
      if (std::optional<Mac> LinkAddress = LinkLayerOption(P.Payload.subspan(24), 2)) {
        // Advertisements are believed only for neighbours that already have an entry, normally
        // made by SendIp6, so unasked ones add nothing to the cache.
        if (Ndp_.count(Target) != 0) {
          Learn(Target, *LinkAddress);
        }
      }
      return;
    }
    std::optional<Mac> SourceLink = LinkLayerOption(P.Payload.subspan(24), 1);
    // A node that asks for an address also states its own, which saves a lookup when replying. A
    // probing node has no source address to record.
    if (SourceLink && !IsUnspecified(P.Source)) {
      Learn(P.Source, *SourceLink);
    }
    if (OwnsIp6(Target)) {
      const bool Dad = IsUnspecified(P.Source);
      // The flag byte is 0x40 for solicited plus 0x20 for override. The reply to a probe goes to
      // all nodes and must not claim to be solicited, so it carries 0x20 alone; a normal reply
      // carries 0x60.
      Bytes Message = {136, 0, 0, 0, uint8_t(Dad ? 0x20 : 0x60), 0, 0, 0};
      PutArray(Message, Target);
      Message.push_back(2);
      Message.push_back(1);
      PutArray(Message, Mac_);
      const Ip6 To = Dad ? kAllNodes : P.Source;
      Set16(Message, 2, Icmp6Checksum(Target, To, Message));
      // Without a source link-layer option the asker's hardware address is not at hand, so the
      // frame goes to the all-nodes multicast address.
      const Mac ToMac = Dad ? Ip6MulticastMac(kAllNodes) : SourceLink.value_or(Ip6MulticastMac(kAllNodes));
      SendFrame(ToMac, kEtherIp6, Ip6Datagram(Target, To, kProtoIcmp6, 255, Message));
    }
    return;
  }
  // Router advertisements count only under the automatic policy, so under the manual policy they
  // change neither the gateway nor the addresses. Options start after 16 fixed bytes.
  if (Type == 134 && P.Payload.size() >= 16 && IsLinkLocal(P.Source) && Ip6Policy_ == Ip6ConfigPolicyAutomatic) {
    std::span<const uint8_t> Options = P.Payload.subspan(16);
    if (std::optional<Mac> RouterLink = LinkLayerOption(Options, 1)) {
      Learn(P.Source, *RouterLink);
    }
    // Bytes 6 and 7 hold the router lifetime. Zero means the sender is not a default router,
    // though its prefixes are still used below.
    if (Get16(P.Payload, 6) != 0) {
      Ip6Gateway_ = P.Source;
      HaveIp6Gateway_ = true;
    }
    // One accepted advertisement is enough, so the remaining solicitations are called off.
    RouterSolicitsLeft_ = 0;
    size_t At = 0;
    while (At + 2 <= Options.size()) {
      const size_t Length = size_t(Options[At + 1]) * 8;
      if (Length == 0 || At + Length > Options.size()) {
        break;
      }
      // Takes prefix information (type 3, four units or 32 bytes) only for a 64-bit prefix with
      // the autonomous flag 0x40 set, because the address built below needs exactly 64 bits for
      // the interface part.
      if (Options[At] == 3 && Length == 32 && Options[At + 2] == 64 && (Options[At + 3] & 0x40) != 0) {
        Ip6 Address = GetArray<16>(Options, At + 16);
        const Ip6 LinkLocal = LinkLocalFromMac(Mac_);
        // Joins the advertised prefix and the lower half of the link-local address:
        // 2001:db8:1::/64 with fe80::a:b:c:d gives 2001:db8:1:0:a:b:c:d.
        std::copy(LinkLocal.begin() + 8, LinkLocal.end(), Address.begin() + 8);
        if (!IsLinkLocal(Address) && !IsMulticast(Address)) {
          ProbeIp6(Address, 64);
        }
      }
      At += Length;
    }
  }
}

// Runs when the receiver signals RecycleSignal. It closes the event and frees the record, after
// which the header and data pointers handed out with it are invalid.
VOID EFIAPI Interface::RecycleIp6(EFI_EVENT Event, VOID *Context) {
  BootServices::Active().Table()->CloseEvent(Event);
  delete static_cast<ReceivedIp6 *>(Context);
}

// Pairs the oldest waiting datagram with the oldest token until either queue is empty. It is
// called both when a packet arrives and when a token is queued, so neither side waits while the
// other has something.
void Interface::DeliverIp6(Ip6Instance &Instance) {
  while (!Instance.RxTokens.empty() && !Instance.Waiting.empty()) {
    EFI_IP6_COMPLETION_TOKEN *Token = Instance.RxTokens.front();
    // The token leaves the queue before its event is signalled, so a notification may queue the
    // same token again without being refused as a duplicate.
    Instance.RxTokens.pop_front();
    // Ownership passes from the queue to the recycle event, so a delivered record outlives a reset
    // of the instance.
    ReceivedIp6 *Record = Instance.Waiting.front().release();
    Instance.Waiting.pop_front();
    EFI_IP6_RECEIVE_DATA &D = Record->Data;
    Boot_.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, RecycleIp6, Record, &D.RecycleSignal);
    D.HeaderLength = static_cast<UINT32>(Record->Header.size());
    // The pointers refer to the record's own buffers, which stay in place until it is recycled.
    D.Header = reinterpret_cast<EFI_IP6_HEADER *>(Record->Header.data());
    D.DataLength = static_cast<UINT32>(Record->Payload.size());
    D.FragmentCount = 1;
    D.FragmentTable[0].FragmentLength = D.DataLength;
    D.FragmentTable[0].FragmentBuffer = Record->Payload.data();
    Token->Packet.RxData = &D;
    Token->Status = EFI_SUCCESS;
    Boot_.SignalEvent(Token->Event);
  }
}

EFI_STATUS Interface::Ip6ConfigGetData(EFI_IP6_CONFIG_DATA_TYPE Type, UINTN *Size, VOID *Data) {
  // A size of 0 with no buffer is allowed: it is how a caller learns the size needed, returned
  // with EFI_BUFFER_TOO_SMALL.
  if (Size == nullptr || (*Size != 0 && Data == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  Bytes Out;
  auto Append = [&Out](const void *Bytes, size_t Count) {
    const auto *B = static_cast<const uint8_t *>(Bytes);
    Out.insert(Out.end(), B, B + Count);
  };
  switch (Type) {
    case Ip6ConfigDataTypeInterfaceInfo: {
      // Routes are not stored but derived: one for the prefix of each address that is not
      // link-local, plus a default route when a gateway is known.
      std::vector<EFI_IP6_ROUTE_TABLE> Routes;
      for (const EFI_IP6_ADDRESS_INFO &Info : Ip6Addresses_) {
        if (!IsLinkLocal(FromEfi(Info.Address))) {
          EFI_IP6_ROUTE_TABLE Route{};
          memcpy(Route.Destination.Addr, Info.Address.Addr, 8);
          Route.PrefixLength = Info.PrefixLength;
          Routes.push_back(Route);
        }
      }
      if (HaveIp6Gateway_) {
        EFI_IP6_ROUTE_TABLE Route{};
        Route.Gateway = ToEfi(Ip6Gateway_);
        Routes.push_back(Route);
      }
      // All parts go into the caller's single buffer: the fixed structure, then the addresses,
      // then the routes. The pointers in the structure refer to places inside that buffer, so it
      // must not be moved by a plain copy.
      const UINTN Need = sizeof(EFI_IP6_CONFIG_INTERFACE_INFO) + Ip6Addresses_.size() * sizeof(EFI_IP6_ADDRESS_INFO) +
                         Routes.size() * sizeof(EFI_IP6_ROUTE_TABLE);
      if (*Size < Need) {
        *Size = Need;
        return EFI_BUFFER_TOO_SMALL;
      }
      auto *Target = static_cast<uint8_t *>(Data);
      EFI_IP6_CONFIG_INTERFACE_INFO Info{};
      // Copies at most 31 characters; the zeroed structure supplies the terminator.
      for (size_t I = 0; I < Name_.size() && I + 1 < 32; I++) {
        Info.Name[I] = Name_[I];
      }
      Info.IfType = Snp_->Mode->IfType;
      Info.HwAddressSize = Snp_->Mode->HwAddressSize;
      Info.HwAddress = Snp_->Mode->CurrentAddress;
      Info.AddressInfoCount = static_cast<UINT32>(Ip6Addresses_.size());
      uint8_t *AddressesAt = Target + sizeof(Info);
      uint8_t *RoutesAt = AddressesAt + Ip6Addresses_.size() * sizeof(EFI_IP6_ADDRESS_INFO);
      Info.AddressInfo = Ip6Addresses_.empty() ? nullptr : reinterpret_cast<EFI_IP6_ADDRESS_INFO *>(AddressesAt);
      Info.RouteCount = static_cast<UINT32>(Routes.size());
      Info.RouteTable = Routes.empty() ? nullptr : reinterpret_cast<EFI_IP6_ROUTE_TABLE *>(RoutesAt);
      memcpy(Target, &Info, sizeof(Info));
      if (!Ip6Addresses_.empty()) {
        memcpy(AddressesAt, Ip6Addresses_.data(), Ip6Addresses_.size() * sizeof(EFI_IP6_ADDRESS_INFO));
      }
      if (!Routes.empty()) {
        memcpy(RoutesAt, Routes.data(), Routes.size() * sizeof(EFI_IP6_ROUTE_TABLE));
      }
      *Size = Need;
      return EFI_SUCCESS;
    }
    case Ip6ConfigDataTypeAltInterfaceId: {
      const Ip6 LinkLocal = LinkLocalFromMac(Mac_);
      Append(LinkLocal.data() + 8, 8);
      break;
    }
    case Ip6ConfigDataTypePolicy:
      Append(&Ip6Policy_, sizeof(Ip6Policy_));
      break;
    case Ip6ConfigDataTypeDupAddrDetectTransmits:
      Append(&DadTransmits_, sizeof(DadTransmits_));
      break;
    case Ip6ConfigDataTypeManualAddress:
      // Returns the list as it was set, whether or not its addresses have passed their probes.
      if (Ip6Manual_.empty()) {
        return EFI_NOT_FOUND;
      }
      Append(Ip6Manual_.data(), Ip6Manual_.size() * sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS));
      break;
    case Ip6ConfigDataTypeGateway:
      if (!HaveIp6Gateway_) {
        return EFI_NOT_FOUND;
      }
      Append(Ip6Gateway_.data(), 16);
      break;
    case Ip6ConfigDataTypeDnsServer:
      if (Ip6Dns_.empty()) {
        return EFI_NOT_FOUND;
      }
      for (const Ip6 &Server : Ip6Dns_) {
        Append(Server.data(), 16);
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

EFI_STATUS Interface::Ip6ConfigSetData(EFI_IP6_CONFIG_DATA_TYPE Type, UINTN Size, const VOID *Data) {
  // Data and Size must agree: both given, or null with 0. The empty form clears the gateway or the
  // DNS list, while fixed-size types reject it through their size check.
  if ((Data == nullptr) != (Size == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Type) {
    case Ip6ConfigDataTypeInterfaceInfo:
    case Ip6ConfigDataTypeAltInterfaceId:
      return EFI_WRITE_PROTECTED;
    case Ip6ConfigDataTypePolicy: {
      if (Size != sizeof(Ip6Policy_)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      EFI_IP6_CONFIG_POLICY Policy;
      memcpy(&Policy, Data, sizeof(Policy));
      if (Policy > Ip6ConfigPolicyAutomatic) {
        return EFI_INVALID_PARAMETER;
      }
      Ip6Policy_ = Policy;
      Signal6(Ip6ConfigDataTypePolicy);
      return EFI_SUCCESS;
    }
    case Ip6ConfigDataTypeDupAddrDetectTransmits:
      if (Size != sizeof(DadTransmits_)) {
        return EFI_BAD_BUFFER_SIZE;
      }
      memcpy(&DadTransmits_, Data, sizeof(DadTransmits_));
      Signal6(Ip6ConfigDataTypeDupAddrDetectTransmits);
      return EFI_SUCCESS;
    case Ip6ConfigDataTypeManualAddress: {
      // Manual addresses need the manual policy to be set first.
      if (Ip6Policy_ != Ip6ConfigPolicyManual) {
        return EFI_WRITE_PROTECTED;
      }
      if (Size % sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS) != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      std::vector<EFI_IP6_CONFIG_MANUAL_ADDRESS> List(Size / sizeof(EFI_IP6_CONFIG_MANUAL_ADDRESS));
      memcpy(List.data(), Data, Size);
      // The whole list is checked before any of it is stored, so one bad entry leaves the earlier
      // setting unchanged.
      for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &M : List) {
        const Ip6 A = FromEfi(M.Address);
        if (IsUnspecified(A) || IsMulticast(A) || M.PrefixLength > 128) {
          return EFI_INVALID_PARAMETER;
        }
      }
      Ip6Manual_ = List;
      for (const EFI_IP6_CONFIG_MANUAL_ADDRESS &M : List) {
        ProbeIp6(FromEfi(M.Address), M.PrefixLength);
      }
      // EFI_NOT_READY means accepted but still being checked. It is returned while any candidate
      // is being probed, including one not in this list.
      return Ip6Probing_.empty() ? EFI_SUCCESS : EFI_NOT_READY;
    }
    case Ip6ConfigDataTypeGateway:
      if (Size % 16 != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      // An empty setting removes the gateway. Otherwise the first 16 bytes are used, as a single
      // gateway is kept.
      HaveIp6Gateway_ = Size != 0;
      if (Size != 0) {
        memcpy(Ip6Gateway_.data(), Data, 16);
      }
      Signal6(Ip6ConfigDataTypeGateway);
      return EFI_SUCCESS;
    case Ip6ConfigDataTypeDnsServer: {
      if (Size % 16 != 0) {
        return EFI_BAD_BUFFER_SIZE;
      }
      Ip6Dns_.assign(Size / 16, Ip6{});
      memcpy(Ip6Dns_.data(), Data, Size);
      Signal6(Ip6ConfigDataTypeDnsServer);
      return EFI_SUCCESS;
    }
    default:
      return EFI_UNSUPPORTED;
  }
}

EFI_STATUS Interface::Ip6ConfigNotify(EFI_IP6_CONFIG_DATA_TYPE Type, EFI_EVENT Event, bool Register) {
  if (Event == nullptr || Type >= Ip6ConfigDataTypeMaximum) {
    // A null event is reported ahead of an unknown type when both are wrong.
    return Event == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  std::set<EFI_EVENT> &Events = Notify6_[Type];
  if (Register) {
    // An event can be registered once per type; the same event may be registered for several
    // types.
    return Events.insert(Event).second ? EFI_SUCCESS : EFI_ACCESS_DENIED;
  }
  return Events.erase(Event) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

namespace {

EFI_STATUS EFIAPI Ip6GetModeData(EFI_IP6_PROTOCOL *This, EFI_IP6_MODE_DATA *Mode,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA *Mnp, EFI_SIMPLE_NETWORK_MODE *Snp) {
  Ip6Instance *I = Lookup<Ip6Instance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Mode != nullptr) {
    *Mode = {};
    Mode->IsStarted = I->Configured;
    // The 40 bytes are the fixed IPv6 header: 1500 becomes 1460.
    Mode->MaxPacketSize = I->Owner->Snp()->Mode->MaxPacketSize - 40;
    Mode->ConfigData = I->Config;
    Mode->IsConfigured = I->Configured;
    // A snapshot is kept in the instance, so the pointer given out does not depend on the
    // interface's own list, which may grow and move. The next such call replaces it.
    I->Addresses = I->Owner->Ip6Addresses();
    Mode->AddressCount = static_cast<UINT32>(I->Addresses.size());
    Mode->AddressList = I->Addresses.empty() ? nullptr : I->Addresses.data();
  }
  if (Mnp != nullptr) {
    *Mnp = {};
  }
  if (Snp != nullptr) {
    *Snp = *I->Owner->Snp()->Mode;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip6Configure(EFI_IP6_PROTOCOL *This, EFI_IP6_CONFIG_DATA *Config) {
  Ip6Instance *I = Lookup<Ip6Instance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Config == nullptr) {
    AbortIp6Instance(*I);
    I->Configured = false;
    return EFI_SUCCESS;
  }
  const Ip6 Station = FromEfi(Config->StationAddress);
  if (IsMulticast(Station)) {
    return EFI_INVALID_PARAMETER;
  }
  // Until a first address has passed duplicate detection there is nothing to send from, so callers
  // have to poll and try again.
  if (I->Owner->Ip6Addresses().empty()) {
    return EFI_NO_MAPPING;
  }
  // An unspecified station is accepted and stored as such; SendIp6 then picks a source for each
  // datagram.
  if (!IsUnspecified(Station) &&
      std::none_of(I->Owner->Ip6Addresses().begin(), I->Owner->Ip6Addresses().end(),
                   [&](const EFI_IP6_ADDRESS_INFO &Info) { return FromEfi(Info.Address) == Station; })) {
    return EFI_INVALID_PARAMETER;
  }
  I->Config = *Config;
  I->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip6Groups(EFI_IP6_PROTOCOL *This, BOOLEAN, EFI_IPv6_ADDRESS *) {
  Ip6Instance *I = Lookup<Ip6Instance>(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->Configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI Ip6Routes(EFI_IP6_PROTOCOL *This, BOOLEAN, EFI_IPv6_ADDRESS *, UINT8, EFI_IPv6_ADDRESS *) {
  Ip6Instance *I = Lookup<Ip6Instance>(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->Configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI Ip6Neighbors(EFI_IP6_PROTOCOL *This, BOOLEAN, EFI_IPv6_ADDRESS *, EFI_MAC_ADDRESS *, UINT32,
                               BOOLEAN) {
  Ip6Instance *I = Lookup<Ip6Instance>(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->Configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI Ip6Transmit(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
  Ip6Instance *I = Lookup<Ip6Instance>(This);
  if (I == nullptr || Token == nullptr || Token->Packet.TxData == nullptr ||
      !I->Owner->Boot().IsEvent(Token->Event)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  if (I->TxPending->count(Token) != 0) {
    return EFI_ACCESS_DENIED;
  }
  const EFI_IP6_TRANSMIT_DATA &Tx = *Token->Packet.TxData;
  if (Tx.FragmentCount == 0 || Tx.DataLength == 0 || Tx.ExtHdrsLength != 0) {
    // Extension headers are reported as unsupported even if the request is also empty.
    return Tx.ExtHdrsLength != 0 ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
  }
  // Added in 64 bits, so large fragment lengths cannot wrap round to a matching total. All
  // fragments are checked before the first is copied.
  uint64_t Sum = 0;
  for (UINT32 F = 0; F < Tx.FragmentCount; F++) {
    if (Tx.FragmentTable[F].FragmentLength != 0 && Tx.FragmentTable[F].FragmentBuffer == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Sum += Tx.FragmentTable[F].FragmentLength;
  }
  if (Sum != Tx.DataLength) {
    return EFI_INVALID_PARAMETER;
  }
  Bytes Payload;
  for (UINT32 F = 0; F < Tx.FragmentCount; F++) {
    const auto *Data = static_cast<const uint8_t *>(Tx.FragmentTable[F].FragmentBuffer);
    Payload.insert(Payload.end(), Data, Data + Tx.FragmentTable[F].FragmentLength);
  }
  Ip6 Destination = FromEfi(Tx.DestinationAddress);
  // An unspecified destination falls back to the one given at configuration; if that is
  // unspecified too, the request is refused.
  if (IsUnspecified(Destination)) {
    Destination = FromEfi(I->Config.DestinationAddress);
  }
  if (IsUnspecified(Destination)) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t NextHeader = I->Config.DefaultProtocol, HopLimit = I->Config.HopLimit;
  if (Tx.OverrideData != nullptr) {
    NextHeader = Tx.OverrideData->Protocol;
    HopLimit = Tx.OverrideData->HopLimit;
  }
  auto Pending = I->TxPending;
  // SendIp6 often calls the completion before it returns, so the token must already be in the set.
  Pending->insert(Token);
  BootServices &Boot = I->Owner->Boot();
  I->Owner->SendIp6(Destination, NextHeader, std::move(Payload), HopLimit, FromEfi(I->Config.StationAddress),
                    [Pending, Token, &Boot](EFI_STATUS Status) {
                      // A cancelled token is no longer in the set and is left alone, although its
                      // packet may still be queued for a neighbour and go out later.
                      if (Pending->erase(Token) != 0) {
                        Token->Status = Status;
                        Boot.SignalEvent(Token->Event);
                      }
                    });
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip6Receive(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
  return QueueReceive(Lookup<Ip6Instance>(This), Token, &Interface::DeliverIp6);
}

EFI_STATUS EFIAPI Ip6Cancel(EFI_IP6_PROTOCOL *This, EFI_IP6_COMPLETION_TOKEN *Token) {
  return CancelToken(Lookup<Ip6Instance>(This), Token);
}

EFI_STATUS EFIAPI Ip6Poll(EFI_IP6_PROTOCOL *This) { return PollInstance(Lookup<Ip6Instance>(This)); }

EFI_STATUS EFIAPI Ip6ConfigSet(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, UINTN Size, VOID *Data) {
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Ip6ConfigSetData(Type, Size, Data);
}
EFI_STATUS EFIAPI Ip6ConfigGet(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, UINTN *Size,
                               VOID *Data) {
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Ip6ConfigGetData(Type, Size, Data);
}
EFI_STATUS EFIAPI Ip6ConfigRegister(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type, EFI_EVENT Event) {
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Ip6ConfigNotify(Type, Event, true);
}
EFI_STATUS EFIAPI Ip6ConfigUnregister(EFI_IP6_CONFIG_PROTOCOL *This, EFI_IP6_CONFIG_DATA_TYPE Type,
                                      EFI_EVENT Event) {
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Ip6ConfigNotify(Type, Event, false);
}

}  // namespace

void FillIp6Protocol(EFI_IP6_PROTOCOL &P) {
  // Positional, so the order must follow the members of EFI_IP6_PROTOCOL.
  P = {Ip6GetModeData, Ip6Configure, Ip6Groups, Ip6Routes, Ip6Neighbors,
       Ip6Transmit,    Ip6Receive,   Ip6Cancel, Ip6Poll};
}

void FillIp6ConfigProtocol(EFI_IP6_CONFIG_PROTOCOL &P) {
  P = {Ip6ConfigSet, Ip6ConfigGet, Ip6ConfigRegister, Ip6ConfigUnregister};
}

void AbortIp6Instance(Ip6Instance &I) { AbortTokens(I); }

}  // namespace host::net
