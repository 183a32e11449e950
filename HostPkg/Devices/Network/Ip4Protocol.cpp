// The IPv4 instances, the IPv4 configuration 2 protocol and the managed
// network instances of an interface: their entry points.
#include "Interface.h"

#include <cstring>

namespace host::net {
namespace {

// Maps calls made through the firmware protocol tables onto one interface. Entry points find their
// instance with Lookup, keyed by the protocol pointer the caller passes, so an unregistered
// pointer ends as EFI_INVALID_PARAMETER. Ip4Configure opens an IPv4 instance, and transmit,
// receive, cancel and poll refuse work until it has succeeded. Data to send is gathered into one
// payload and handed to SendIp4, while received datagrams reach their tokens through DeliverIp4.
// The configuration 2 entry points keep no state and forward to the Interface. The Fill functions
// at the end put these entry points into the tables.
Ip4 FromEfi(const EFI_IPv4_ADDRESS &A) { return Get32(A.Addr, 0); }
// Most significant byte first, the order FromEfi reads back: 0xC0A80114 becomes 192, 168, 1, 20.
EFI_IPv4_ADDRESS ToEfi(Ip4 A) {
  return EFI_IPv4_ADDRESS{{uint8_t(A >> 24), uint8_t(A >> 16), uint8_t(A >> 8), uint8_t(A)}};
}

//
// IPv4 instances.
//

EFI_STATUS EFIAPI Ip4GetModeData(EFI_IP4_PROTOCOL *This, EFI_IP4_MODE_DATA *Mode,
                                 EFI_MANAGED_NETWORK_CONFIG_DATA *Mnp, EFI_SIMPLE_NETWORK_MODE *Snp) {
  Ip4Instance *I = Lookup<Ip4Instance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Interface &Owner = *I->Owner;
  if (Mode != nullptr) {
    *Mode = {};
    Mode->IsStarted = I->Configured;
    // The 20 bytes are an IPv4 header without options: a card limit of 1500 is reported as 1480.
    Mode->MaxPacketSize = Owner.Snp()->Mode->MaxPacketSize - 20;
    Mode->ConfigData = I->Config;
    // An instance on the default address stores no address of its own, so the interface's current
    // one is filled in at each call and follows a change made by DHCP or by configuration.
    if (I->Configured && I->Config.UseDefaultAddress) {
      Mode->ConfigData.StationAddress = ToEfi(Owner.Address());
      Mode->ConfigData.SubnetMask = ToEfi(Owner.Mask());
    }
    // Being configured is not enough here: an instance whose interface has lost its address
    // reports IsStarted but not IsConfigured.
    Mode->IsConfigured = I->Configured && Owner.Mapped();
    // The table is rebuilt inside the instance because the caller gets a pointer to it; the next
    // call that asks for mode data replaces it.
    I->Routes.clear();
    if (Owner.Mapped()) {
      I->Routes.push_back({ToEfi(Owner.Address() & Owner.Mask()), ToEfi(Owner.Mask()), ToEfi(0)});
      if (Owner.Gateway() != 0) {
        // Destination 0 with mask 0 matches every address, which makes this the default route.
        I->Routes.push_back({ToEfi(0), ToEfi(0), ToEfi(Owner.Gateway())});
      }
    }
    Mode->RouteCount = static_cast<UINT32>(I->Routes.size());
    Mode->RouteTable = I->Routes.empty() ? nullptr : I->Routes.data();
  }
  if (Mnp != nullptr) {
    *Mnp = {};
  }
  if (Snp != nullptr) {
    *Snp = *Owner.Snp()->Mode;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Configure(EFI_IP4_PROTOCOL *This, EFI_IP4_CONFIG_DATA *Config) {
  Ip4Instance *I = Lookup<Ip4Instance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Config == nullptr) {
    // A null configuration resets the instance: queued receive tokens and unfinished transmit
    // tokens end as EFI_ABORTED and waiting datagrams are dropped before it counts as
    // unconfigured.
    AbortIp4Instance(*I);
    I->Configured = false;
    return EFI_SUCCESS;
  }
  if (!Config->UseDefaultAddress) {
    const Ip4 Station = FromEfi(Config->StationAddress);
    // The zero test matters while the interface has no address: its Address() is 0 too, so a zero
    // station would otherwise match.
    if (Station != I->Owner->Address() || Station == 0) {
      return EFI_UNSUPPORTED;  // an instance uses the interface's own address
    }
  }
  if (Config->UseDefaultAddress && !I->Owner->Mapped()) {
    return EFI_NO_MAPPING;
  }
  // Reached only after every check has passed, so a refused call leaves the earlier configuration
  // in force.
  I->Config = *Config;
  I->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Groups(EFI_IP4_PROTOCOL *This, BOOLEAN, EFI_IPv4_ADDRESS *) {
  Ip4Instance *I = Lookup<Ip4Instance>(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->Configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI Ip4Routes(EFI_IP4_PROTOCOL *This, BOOLEAN, EFI_IPv4_ADDRESS *, EFI_IPv4_ADDRESS *,
                            EFI_IPv4_ADDRESS *) {
  Ip4Instance *I = Lookup<Ip4Instance>(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->Configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}

// Gathers the fragments of a transmit request; false when their lengths do
// not add up to the total.
bool Gather(UINT32 Total, UINT32 Count, const EFI_IP4_FRAGMENT_DATA *Table, Bytes &Out) {
  // Summed in 64 bits so that the lengths cannot wrap: fragments of 0xFFFFFFFF and 2 bytes would
  // add up to 1 in 32 bits and match a total of 1.
  uint64_t Sum = 0;
  for (UINT32 F = 0; F < Count; F++) {
    if (Table[F].FragmentLength != 0 && Table[F].FragmentBuffer == nullptr) {
      return false;
    }
    Sum += Table[F].FragmentLength;
  }
  if (Sum != Total) {
    return false;
  }
  // Nothing is copied until the lengths have been proved equal to the total, so the reservation is
  // exact and a refused request leaves Out untouched.
  Out.reserve(Total);
  for (UINT32 F = 0; F < Count; F++) {
    const auto *Data = static_cast<const uint8_t *>(Table[F].FragmentBuffer);
    Out.insert(Out.end(), Data, Data + Table[F].FragmentLength);
  }
  return true;
}

EFI_STATUS EFIAPI Ip4Transmit(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  Ip4Instance *I = Lookup<Ip4Instance>(This);
  if (I == nullptr || Token == nullptr || Token->Packet.TxData == nullptr ||
      !I->Owner->Boot().IsEvent(Token->Event)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  // A token may be in flight only once, as its address is the key by which completion and
  // cancellation find it.
  if (I->TxPending->count(Token) != 0) {
    return EFI_ACCESS_DENIED;
  }
  const EFI_IP4_TRANSMIT_DATA &Tx = *Token->Packet.TxData;
  Bytes Payload;
  if (Tx.FragmentCount == 0 || Tx.TotalDataLength == 0 || (Tx.OptionsLength != 0 && Tx.OptionsBuffer == nullptr) ||
      !Gather(Tx.TotalDataLength, Tx.FragmentCount, Tx.FragmentTable, Payload)) {
    return EFI_INVALID_PARAMETER;
  }
  const Ip4 Destination = FromEfi(Tx.DestinationAddress);
  if (Destination == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Owner->Mapped()) {
    return EFI_NO_MAPPING;
  }
  // The instance's configuration supplies these values unless the request carries override data,
  // which replaces all of them at once. Source and Gateway remain 0 without an override.
  uint8_t Protocol = I->Config.DefaultProtocol, Ttl = I->Config.TimeToLive, Tos = I->Config.TypeOfService;
  Ip4 Source = 0, Gateway = 0;
  if (Tx.OverrideData != nullptr) {
    Protocol = Tx.OverrideData->Protocol;
    Ttl = Tx.OverrideData->TimeToLive;
    Tos = Tx.OverrideData->TypeOfService;
    Source = FromEfi(Tx.OverrideData->SourceAddress);
    Gateway = FromEfi(Tx.OverrideData->GatewayAddress);
  }
  // The completion holds its own reference to the pending set and does not capture the instance,
  // so it can still run after the instance has gone.
  auto Pending = I->TxPending;
  // Inserted before sending because the outcome may be reported from within SendIp4; a token
  // inserted afterwards would miss its completion and stay pending.
  Pending->insert(Token);
  BootServices &Boot = I->Owner->Boot();
  I->Owner->SendIp4(Destination, Protocol, std::move(Payload), Ttl, Tos, Source,
                    [Pending, Token, &Boot](EFI_STATUS Status) {
                      // Whoever removes the token from the set signals it. If a cancel or reset
                      // came first, erase returns 0 and the caller's token, which may no longer
                      // exist, is not touched.
                      if (Pending->erase(Token) != 0) {
                        Token->Status = Status;
                        Boot.SignalEvent(Token->Event);
                      }
                    },
                    Gateway);
  // Success means the request was accepted; the result of sending arrives in Token->Status when
  // the event is signalled.
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Ip4Receive(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  // QueueReceive rejects a token or event that is already queued, then calls DeliverIp4 at once,
  // so a datagram that was already waiting can complete the token before this returns.
  return QueueReceive(Lookup<Ip4Instance>(This), Token, &Interface::DeliverIp4);
}

EFI_STATUS EFIAPI Ip4Cancel(EFI_IP4_PROTOCOL *This, EFI_IP4_COMPLETION_TOKEN *Token) {
  return CancelToken(Lookup<Ip4Instance>(This), Token);
}

EFI_STATUS EFIAPI Ip4Poll(EFI_IP4_PROTOCOL *This) { return PollInstance(Lookup<Ip4Instance>(This)); }

//
// IPv4 configuration 2.
//

EFI_STATUS EFIAPI Config2SetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN Size,
                                 VOID *Data) {
  // The interface itself is registered under the address of its configuration table, so no child
  // instance is involved.
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Config2SetData(Type, Size, Data);
}
EFI_STATUS EFIAPI Config2GetData(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, UINTN *Size,
                                 VOID *Data) {
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Config2GetData(Type, Size, Data);
}
EFI_STATUS EFIAPI Config2Register(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type, EFI_EVENT Event) {
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Config2Notify(Type, Event, true);
}
EFI_STATUS EFIAPI Config2Unregister(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE Type,
                                    EFI_EVENT Event) {
  Interface *Owner = Lookup<Interface>(This);
  return Owner == nullptr ? EFI_INVALID_PARAMETER : Owner->Config2Notify(Type, Event, false);
}

//
// Managed network instances: their mode data and configuration; the
// frames themselves go through the IP layers.
//

EFI_STATUS EFIAPI MnpGetModeData(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config,
                                 EFI_SIMPLE_NETWORK_MODE *Snp) {
  MnpInstance *I = Lookup<MnpInstance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Config != nullptr) {
    *Config = I->Config;
  }
  if (Snp != nullptr) {
    *Snp = *I->Owner->Snp()->Mode;
  }
  // The buffers are filled in either case; an unconfigured instance yields a zeroed configuration
  // along with EFI_NOT_STARTED.
  return I->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI MnpConfigure(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_CONFIG_DATA *Config) {
  MnpInstance *I = Lookup<MnpInstance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Null closes the instance and clears its stored configuration, so MnpGetModeData does not show
  // old settings.
  I->Configured = Config != nullptr;
  I->Config = Config != nullptr ? *Config : EFI_MANAGED_NETWORK_CONFIG_DATA{};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MnpMcastIpToMac(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN Ipv6, EFI_IP_ADDRESS *Ip,
                                  EFI_MAC_ADDRESS *Mac) {
  MnpInstance *I = Lookup<MnpInstance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  // The mapping is left to the card's own protocol, whose status is returned unchanged.
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = I->Owner->Snp();
  return Snp->MCastIpToMac(Snp, Ipv6, Ip, Mac);
}

EFI_STATUS EFIAPI MnpGroups(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN, EFI_MAC_ADDRESS *) {
  MnpInstance *I = Lookup<MnpInstance>(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->Configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}
// One function stands in for transmit, receive and cancel, which share this signature; a
// configured instance answers EFI_UNSUPPORTED and the token is not touched.
EFI_STATUS EFIAPI MnpToken(EFI_MANAGED_NETWORK_PROTOCOL *This, EFI_MANAGED_NETWORK_COMPLETION_TOKEN *) {
  MnpInstance *I = Lookup<MnpInstance>(This);
  return I == nullptr ? EFI_INVALID_PARAMETER : I->Configured ? EFI_UNSUPPORTED : EFI_NOT_STARTED;
}
EFI_STATUS EFIAPI MnpPoll(EFI_MANAGED_NETWORK_PROTOCOL *This) {
  MnpInstance *I = Lookup<MnpInstance>(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!I->Configured) {
    return EFI_NOT_STARTED;
  }
  I->Owner->Poll();
  return EFI_SUCCESS;
}

}  // namespace

void FillIp4Protocol(EFI_IP4_PROTOCOL &P) {
  // The initializer is positional, so the order must match the members of EFI_IP4_PROTOCOL.
  P = {Ip4GetModeData, Ip4Configure, Ip4Groups, Ip4Routes, Ip4Transmit, Ip4Receive, Ip4Cancel, Ip4Poll};
}

void FillConfig2Protocol(EFI_IP4_CONFIG2_PROTOCOL &P) {
  P = {Config2SetData, Config2GetData, Config2Register, Config2Unregister};
}

void FillMnpProtocol(EFI_MANAGED_NETWORK_PROTOCOL &P) {
  // MnpToken fills three neighbouring slots: transmit, receive and cancel.
  P = {MnpGetModeData, MnpConfigure, MnpMcastIpToMac, MnpGroups, MnpToken, MnpToken, MnpToken, MnpPoll};
}

void AbortIp4Instance(Ip4Instance &I) { AbortTokens(I); }

}  // namespace host::net
