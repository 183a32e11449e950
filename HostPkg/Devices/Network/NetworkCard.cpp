// A modelled network card and its simple network protocol, with the states,
// receive filters, statistics and recycled transmit buffers of the UEFI
// specification. Frames come from the back end when the protocol looks for
// them (Receive, GetStatus, the wait event); a ring of 64 frames holds
// what has not been taken yet.
#include <HostNetwork.h>
#include <HostDevicePath.h>
#include <HostMachineException.h>
#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace host {
namespace {

// Models an Ethernet card behind the UEFI simple network protocol. The Snp functions find the card
// for a protocol pointer, bring the caller's small arguments into local copies or slots, and call
// the NetworkCard method that does the work. A card goes from stopped to started to initialized,
// and frames, filters and statistics are served only in the last state. Incoming frames pass from
// the back end through CollectFrames and Accepts into Received_, from which Receive takes them;
// sent buffers wait in Sent_ until GetStatus hands them back.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

constexpr size_t kReceiveRing = 64;
// Two addresses of 6 bytes and a type of 2. Together with kMtu this makes 1,514 bytes the largest
// frame either way.
constexpr UINT32 kMediaHeader = 14;
constexpr UINT32 kMtu = 1500;
constexpr UINT32 kFilterMask = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                               EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                               EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

// The live cards by their protocol instance: an instance this device did
// not make, or one already withdrawn, is refused.
std::map<const EFI_SIMPLE_NETWORK_PROTOCOL *, NetworkCard *> &LiveCards() {
  // A static inside the function is made at first use, so the map exists whenever the first card
  // is constructed.
  static std::map<const EFI_SIMPLE_NETWORK_PROTOCOL *, NetworkCard *> Cards;
  return Cards;
}

NetworkCard *Card(EFI_SIMPLE_NETWORK_PROTOCOL *This) { return NetworkCard::Of(This); }

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  NetworkCard *C = Card(This);
  return C == nullptr ? EFI_INVALID_PARAMETER : C->Start();
}
EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  NetworkCard *C = Card(This);
  return C == nullptr ? EFI_INVALID_PARAMETER : C->Stop();
}
// The extra buffer sizes a caller may ask for are ignored; the queues have a fixed limit.
EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN, UINTN) {
  NetworkCard *C = Card(This);
  return C == nullptr ? EFI_INVALID_PARAMETER : C->Initialize();
}
EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN) {
  NetworkCard *C = Card(This);
  return C == nullptr ? EFI_INVALID_PARAMETER : C->Reset();
}
EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  NetworkCard *C = Card(This);
  return C == nullptr ? EFI_INVALID_PARAMETER : C->Shutdown();
}
EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                    BOOLEAN ResetMCastFilter, UINTN Count, EFI_MAC_ADDRESS *Filter) {
  NetworkCard *C = Card(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The list is read only when the card takes it; one longer than the card
  // keeps is its to refuse.
  const bool Taken = !ResetMCastFilter && Count != 0 && Filter != nullptr && Count <= C->Mode().MaxMCastFilterCount;
  std::vector<EFI_MAC_ADDRESS> Filters(Taken ? Count : 0);
  if (Taken) {
    CopyFromCaller("EFI_SIMPLE_NETWORK_PROTOCOL.ReceiveFilters", Filters.data(), Filter, Count * sizeof *Filter);
  }
  return C->ReceiveFilters(Enable, Disable, ResetMCastFilter, Count, Taken ? Filters.data() : Filter);
}
EFI_STATUS EFIAPI SnpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New) {
  NetworkCard *C = Card(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerInput<EFI_MAC_ADDRESS> Address("EFI_SIMPLE_NETWORK_PROTOCOL.StationAddress", New);
  return C->StationAddress(Reset, Address.Get());
}
EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *Size,
                                EFI_NETWORK_STATISTICS *Table) {
  constexpr const char *kService = "EFI_SIMPLE_NETWORK_PROTOCOL.Statistics";
  NetworkCard *C = Card(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<UINTN> Room(kService, Size);
  if (Table != nullptr && Room.Get() != nullptr) {
    // Only the bytes that Statistics will write are checked: the smaller of the caller's size and
    // the table's. A short buffer is therefore no fault in itself.
    RequireWritable(kService, Table, std::min<UINTN>(*Room.Get(), sizeof(EFI_NETWORK_STATISTICS)));
  }
  return C->Statistics(Reset, Room.Get(), Table);
}
// Multicast IP addresses to their MAC addresses (RFC 1112, RFC 2464).
EFI_STATUS EFIAPI SnpMCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *Ip,
                                  EFI_MAC_ADDRESS *Mac) {
  constexpr const char *kService = "EFI_SIMPLE_NETWORK_PROTOCOL.MCastIpToMac";
  NetworkCard *C = Card(This);
  if (C == nullptr || Ip == nullptr || Mac == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The address is read, and the answer written, through aligned copies.
  CallerInput<EFI_IP_ADDRESS> IpCopy(kService, Ip);
  CallerSlot<EFI_MAC_ADDRESS> MacSlot(kService, Mac);
  Ip = IpCopy.Get();
  Mac = MacSlot.Get();
  // The two errors tell a card that was never started from one that is started but not
  // initialized. The other services that need an initialized card answer in the same way.
  if (C->Mode().State != EfiSimpleNetworkInitialized) {
    return C->Mode().State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  *Mac = {};
  const UINT8 *A = IPv6 ? Ip->v6.Addr : Ip->v4.Addr;
  if (IPv6) {
    if (A[0] != 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
    // IPv6 keeps the last four bytes of the address: ff02::1 becomes 33:33:00:00:00:01.
    const UINT8 Bytes[6] = {0x33, 0x33, A[12], A[13], A[14], A[15]};
    memcpy(Mac->Addr, Bytes, 6);
  } else {
    // IPv4 multicast has 1110 as its top four bits, so the first byte is 224 to 239.
    if ((A[0] & 0xF0) != 0xE0) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 Bytes[6] = {0x01, 0x00, 0x5E, UINT8(A[1] & 0x7F), A[2], A[3]};
    memcpy(Mac->Addr, Bytes, 6);
  }
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN, UINTN, UINTN, VOID *) {
  NetworkCard *C = Card(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return C->Mode().State != EfiSimpleNetworkInitialized
             ? (C->Mode().State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR)
             : EFI_UNSUPPORTED;  // the card has no non-volatile memory
}
EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  constexpr const char *kService = "EFI_SIMPLE_NETWORK_PROTOCOL.GetStatus";
  NetworkCard *C = Card(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<UINT32> Status(kService, InterruptStatus);
  CallerSlot<VOID *> Recycled(kService, TxBuf);
  return C->GetStatus(Status.Get(), Recycled.Get());
}
EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                              EFI_MAC_ADDRESS *Source, EFI_MAC_ADDRESS *Destination, UINT16 *Protocol) {
  constexpr const char *kService = "EFI_SIMPLE_NETWORK_PROTOCOL.Transmit";
  NetworkCard *C = Card(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerInput<EFI_MAC_ADDRESS> From(kService, Source);
  CallerInput<EFI_MAC_ADDRESS> To(kService, Destination);
  CallerInput<UINT16> Type(kService, Protocol);
  return C->Transmit(HeaderSize, BufferSize, Buffer, From.Get(), To.Get(), Type.Get());
}
EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer,
                             EFI_MAC_ADDRESS *Source, EFI_MAC_ADDRESS *Destination, UINT16 *Protocol) {
  constexpr const char *kService = "EFI_SIMPLE_NETWORK_PROTOCOL.Receive";
  NetworkCard *C = Card(This);
  if (C == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The small results go through slots, but Buffer is passed on as it is: Receive writes it
  // through CopyToCaller once the length of the frame is known.
  CallerSlot<UINTN> Header(kService, HeaderSize);
  CallerSlot<UINTN> Size(kService, BufferSize);
  CallerSlot<EFI_MAC_ADDRESS> From(kService, Source);
  CallerSlot<EFI_MAC_ADDRESS> To(kService, Destination);
  CallerSlot<UINT16> Type(kService, Protocol);
  return C->Receive(Header.Get(), Size.Get(), Buffer, From.Get(), To.Get(), Type.Get());
}

// The wait event's notification: signalled while a frame waits.
VOID EFIAPI WaitForPacketNotify(EFI_EVENT Event, VOID *Context) {
  auto *This = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Context);
  NetworkCard *C = Card(This);
  if (C != nullptr && C->Mode().State == EfiSimpleNetworkInitialized && C->FrameWaiting()) {
    BootServices::Active().SignalEvent(Event);
  }
}

// The lowest bit of the first byte marks a group address: 0x33 has it, 0x52 does not. Broadcast
// has it as well, so code that treats broadcast differently must test for it first.
bool IsMulticast(const UINT8 *Mac) { return (Mac[0] & 0x01) != 0; }

}  // namespace

NetworkCard *NetworkCard::Of(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  const auto Found = LiveCards().find(This);
  return Found == LiveCards().end() ? nullptr : Found->second;
}

NetworkCard::NetworkCard(BootServices &Boot, NetworkBackEnd &Wire, size_t Index, bool Plugged)
    : Boot_(Boot), Wire_(Wire), Index_(Index), Plugged_(Plugged) {
  // The entries must stand in the order of the protocol's structure. The null entry is the wait
  // event, which is created further down.
  Protocol_ = {EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
               SnpStart,
               SnpStop,
               SnpInitialize,
               SnpReset,
               SnpShutdown,
               SnpReceiveFilters,
               SnpStationAddress,
               SnpStatistics,
               SnpMCastIpToMac,
               SnpNvData,
               SnpGetStatus,
               SnpTransmit,
               SnpReceive,
               nullptr,
               &Mode_};
  Mode_.State = EfiSimpleNetworkStopped;
  Mode_.HwAddressSize = 6;
  Mode_.MediaHeaderSize = kMediaHeader;
  Mode_.MaxPacketSize = kMtu;
  Mode_.ReceiveFilterMask = kFilterMask;
  Mode_.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  // The index goes into the last byte, so the first card ends in 0x56 and the second in 0x57. The
  // first byte has the group bit clear, as a station address must.
  const UINT8 Address[6] = {0x52, 0x54, 0x00, 0x12, 0x34, UINT8(0x56 + Index)};
  memcpy(Mode_.PermanentAddress.Addr, Address, 6);
  Mode_.CurrentAddress = Mode_.PermanentAddress;
  memset(Mode_.BroadcastAddress.Addr, 0xFF, 6);
  Mode_.IfType = 1;  // Ethernet
  Mode_.MacAddressChangeable = TRUE;
  Mode_.MultipleTxSupported = TRUE;
  Mode_.MediaPresentSupported = TRUE;
  // Stays false, even for a plugged card, until Initialize or GetStatus looks at the plug.
  Mode_.MediaPresent = FALSE;

  // The map and the event both hold the address of Protocol_, so a card must not be moved or
  // copied once constructed.
  LiveCards()[&Protocol_] = this;
  Boot_.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForPacketNotify, &Protocol_, &Protocol_.WaitForPacket);

  // The body of a MAC address node: 32 bytes for the address, zero-filled after the first 6, and
  // one byte for the interface type, the same 1 as in Mode_.
  uint8_t MacBody[33] = {};
  memcpy(MacBody, Address, 6);
  MacBody[32] = 1;
  Path_ = AppendToPath(EndDevicePath(), PciRootNode(0));
  // The index is part of the PCI node too, 3 for the first card and 4 for the second, so that no
  // two cards share a path.
  Path_ = AppendToPath(Path_, PciNode(static_cast<uint8_t>(3 + Index), 0));
  Path_ = AppendToPath(Path_, DeviceNode(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, MacBody));
  EFI_BOOT_SERVICES *Bt = Boot_.Table();
  // The path goes on first, so that whoever is told of the network protocol finds the path on the
  // handle already. The handle keeps a pointer into Path_, which must not change while it is
  // installed.
  Bt->InstallProtocolInterface(&Handle_, G(gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE, Path_.data());
  Bt->InstallProtocolInterface(&Handle_, G(gEfiSimpleNetworkProtocolGuid), EFI_NATIVE_INTERFACE, &Protocol_);
}

NetworkCard::~NetworkCard() {
  EFI_BOOT_SERVICES *Bt = Boot_.Table();
  // Taken down in the reverse order of the constructor. The card leaves the map last, when neither
  // the handle nor the event refers to it any more.
  if (Handle_ != nullptr) {
    Bt->UninstallProtocolInterface(Handle_, G(gEfiSimpleNetworkProtocolGuid), &Protocol_);
    Bt->UninstallProtocolInterface(Handle_, G(gEfiDevicePathProtocolGuid), Path_.data());
  }
  if (Protocol_.WaitForPacket != nullptr) {
    Bt->CloseEvent(Protocol_.WaitForPacket);
  }
  LiveCards().erase(&Protocol_);
}

// The first step of the life cycle. A second Start is told EFI_ALREADY_STARTED, and on an
// initialized card it gets a device error.
EFI_STATUS NetworkCard::Start() {
  if (Mode_.State != EfiSimpleNetworkStopped) {
    return Mode_.State == EfiSimpleNetworkStarted ? EFI_ALREADY_STARTED : EFI_DEVICE_ERROR;
  }
  Mode_.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::Stop() {
  // An initialized card cannot be stopped directly; Shutdown must first bring it back to started.
  if (Mode_.State != EfiSimpleNetworkStarted) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  Mode_.State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::Initialize() {
  if (Mode_.State != EfiSimpleNetworkStarted) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  Mode_.State = EfiSimpleNetworkInitialized;
  // With no filter set, Accepts refuses every frame, so a caller receives nothing until it has
  // called ReceiveFilters. Statistics and the current station address are not touched here.
  Mode_.ReceiveFilterSetting = 0;
  Mode_.MCastFilterCount = 0;
  Mode_.MediaPresent = Plugged_ ? TRUE : FALSE;
  Received_.clear();
  Sent_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::Reset() {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  // Only the waiting frames are dropped. The filters stay, and so does Sent_, so buffers sent
  // before a reset can still be collected through GetStatus.
  Received_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::Shutdown() {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  Mode_.State = EfiSimpleNetworkStarted;
  Mode_.ReceiveFilterSetting = 0;
  Mode_.MCastFilterCount = 0;
  Received_.clear();
  // Buffers not yet handed back are forgotten: a later GetStatus will not report them, so a caller
  // that wants them must collect them before shutting down.
  Sent_.clear();
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN Count,
                                       const EFI_MAC_ADDRESS *Filter) {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  // All checks come before the first change to Mode_, so a refused call leaves filters and list as
  // they were.
  if (((Enable | Disable) & ~kFilterMask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!ResetMCastFilter && Count != 0) {
    if (Count > Mode_.MaxMCastFilterCount || Filter == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN I = 0; I < Count; I++) {
      if (!IsMulticast(Filter[I].Addr)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  // A multicast list is only taken with the multicast filter enabled.
  if (!ResetMCastFilter && Count != 0 && (Enable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Disable is applied last and wins over Enable. Starting from 0, enabling unicast and broadcast
  // (5) while disabling broadcast (4) leaves unicast (1).
  Mode_.ReceiveFilterSetting = (Mode_.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    Mode_.MCastFilterCount = 0;
    memset(Mode_.MCastFilter, 0, sizeof(Mode_.MCastFilter));
  } else if (Count != 0) {
    Mode_.MCastFilterCount = static_cast<UINT32>(Count);
    memset(Mode_.MCastFilter, 0, sizeof(Mode_.MCastFilter));
    memcpy(Mode_.MCastFilter, Filter, Count * sizeof(EFI_MAC_ADDRESS));
  }
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::StationAddress(BOOLEAN Reset, const EFI_MAC_ADDRESS *New) {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  if (Reset) {
    Mode_.CurrentAddress = Mode_.PermanentAddress;
    return EFI_SUCCESS;
  }
  // A station address must name one station, so group addresses, broadcast among them, are
  // refused.
  if (New == nullptr || IsMulticast(New->Addr)) {
    return EFI_INVALID_PARAMETER;
  }
  // Clears the whole 32-byte field, so nothing of an earlier value remains after the 6 bytes in
  // use.
  Mode_.CurrentAddress = {};
  memcpy(Mode_.CurrentAddress.Addr, New->Addr, 6);
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::Statistics(BOOLEAN Reset, UINTN *Size, EFI_NETWORK_STATISTICS *Table) {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  // With neither a size nor a table the call makes sense only as a plain reset; without the reset
  // there is nothing to do.
  if (Size == nullptr && Table == nullptr) {
    if (Reset) {
      Stats_ = {};
      return EFI_SUCCESS;
    }
    return EFI_INVALID_PARAMETER;
  }
  if (Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  // A short buffer gets as much of the table as fits, together with EFI_BUFFER_TOO_SMALL. The size
  // is then set to that of the full table, so the caller knows what to bring.
  UINTN Copy = std::min<UINTN>(*Size, sizeof(Stats_));
  if (*Size < sizeof(Stats_)) {
    Status = EFI_BUFFER_TOO_SMALL;
  }
  if (Table != nullptr) {
    memcpy(Table, &Stats_, Copy);
  }
  *Size = sizeof(Stats_);
  // The counters are cleared only after they have been copied out, so one call can read and reset
  // them.
  if (Reset) {
    Stats_ = {};
  }
  return Status;
}

// Decides on the destination address, the first 6 bytes of the frame. Promiscuous mode takes
// everything that has a whole header.
bool NetworkCard::Accepts(std::span<const uint8_t> Frame) const {
  const UINT32 Filter = Mode_.ReceiveFilterSetting;
  if (Frame.size() < kMediaHeader) {
    return false;
  }
  if ((Filter & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS) != 0) {
    return true;
  }
  const uint8_t *To = Frame.data();
  // Must come before the multicast test, as the broadcast address has the group bit set and would
  // otherwise need an entry in the multicast list.
  if (memcmp(To, Mode_.BroadcastAddress.Addr, 6) == 0) {
    return (Filter & EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST) != 0;
  }
  if (IsMulticast(To)) {
    if ((Filter & EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST) != 0) {
      return true;
    }
    if ((Filter & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0) {
      return false;
    }
    // Only the first MCastFilterCount entries count. With multicast enabled and an empty list, no
    // multicast frame is taken.
    for (UINT32 I = 0; I < Mode_.MCastFilterCount; I++) {
      if (memcmp(To, Mode_.MCastFilter[I].Addr, 6) == 0) {
        return true;
      }
    }
    return false;
  }
  // Compares with the current address, so a change through StationAddress takes effect from the
  // next frames collected.
  return (Filter & EFI_SIMPLE_NETWORK_RECEIVE_UNICAST) != 0 && memcmp(To, Mode_.CurrentAddress.Addr, 6) == 0;
}

// Moves what the back end has for this card into Received_. Nothing calls it on its own: frames
// are fetched only when FrameWaiting is asked.
void NetworkCard::CollectFrames() {
  if (Mode_.State != EfiSimpleNetworkInitialized || !Plugged_) {
    return;
  }
  std::vector<NetworkFrame> Arrived;
  Wire_.Collect(Index_, Boot_.Nanoseconds(), Arrived);
  for (NetworkFrame &Frame : Arrived) {
    // The totals count each frame collected, including those that the checks below turn away.
    Stats_.RxTotalFrames++;
    Stats_.RxTotalBytes += Frame.size();
    // Good sizes are 14 to 1,514 bytes. One of 1,515 counts as oversize and goes no further, which
    // also keeps the header reads below and in Receive inside the frame.
    if (Frame.size() < kMediaHeader || Frame.size() > kMediaHeader + kMtu) {
      Frame.size() < kMediaHeader ? Stats_.RxUndersizeFrames++ : Stats_.RxOversizeFrames++;
      continue;
    }
    if (!Accepts(Frame)) {
      continue;
    }
    // When the ring is full the new frame is lost and the older ones stay in order.
    if (Received_.size() >= kReceiveRing) {
      Stats_.RxDroppedFrames++;
      continue;
    }
    // A good frame here is one that is queued for the caller; frames refused by a filter show up
    // in the totals alone.
    Stats_.RxGoodFrames++;
    if (memcmp(Frame.data(), Mode_.BroadcastAddress.Addr, 6) == 0) {
      Stats_.RxBroadcastFrames++;
    } else if (IsMulticast(Frame.data())) {
      Stats_.RxMulticastFrames++;
    } else {
      Stats_.RxUnicastFrames++;
    }
    // Moves the frame out, so everything that reads its bytes has to come before.
    Received_.push_back(std::move(Frame));
  }
}

// A program that drives the card itself polls it for frames with nothing
// else to wait on; on the virtual clock time must pass for the far end to
// answer. Polls that find nothing at one instant let the platform's time
// run on to its next deadline once there have been enough of them; a
// caller that lets time pass between its polls (the platform's own stack)
// never gets there.
void NetworkCard::NoteIdlePoll() {
  const uint64_t Now = Boot_.Nanoseconds();
  // Any step of the clock starts the count again, so only polls within one and the same instant
  // add up.
  if (Now != IdleSince_) {
    IdleSince_ = Now;
    IdlePolls_ = 0;
  }
  // The flag guards against recursion: Boot_.Poll may run code that polls this card again, and
  // such a poll must not start another round.
  if (++IdlePolls_ < kIdlePollsBeforeTime || PassingTime_) {
    return;
  }
  IdlePolls_ = 0;
  PassingTime_ = true;
  Boot_.Poll();
  PassingTime_ = false;
}

// More than a query: it collects from the back end first, so a call can change the queue and the
// statistics.
bool NetworkCard::FrameWaiting() {
  CollectFrames();
  return !Received_.empty();
}

EFI_STATUS NetworkCard::GetStatus(UINT32 *InterruptStatus, VOID **TxBuf) {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  // The plug state is refreshed on each call, so callers can learn of the link by polling here.
  Mode_.MediaPresent = Plugged_ ? TRUE : FALSE;
  if (InterruptStatus != nullptr) {
    *InterruptStatus = FrameWaiting() ? EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT : 0;
    // Read before a buffer is taken below, so the call that hands back the last buffer still shows
    // the transmit bit.
    if (!Sent_.empty()) {
      *InterruptStatus |= EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT;
    }
  }
  // Each call returns one buffer, the oldest first, and null when there is none. After three sends
  // a caller needs three calls to get them all back.
  if (TxBuf != nullptr) {
    if (Sent_.empty()) {
      *TxBuf = nullptr;
    } else {
      *TxBuf = Sent_.front();
      Sent_.erase(Sent_.begin());
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::Transmit(UINTN HeaderSize, UINTN BufferSize, VOID *Buffer, const EFI_MAC_ADDRESS *Source,
                                 const EFI_MAC_ADDRESS *Destination, const UINT16 *Protocol) {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A header size of 0 means that the caller has built the header itself. Otherwise the card
  // writes it, and needs the destination and the type to do so.
  if (HeaderSize != 0) {
    if (HeaderSize != kMediaHeader || Destination == nullptr || Protocol == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // BufferSize covers the header as well as the data, so 14 is the least even when the data is
  // empty.
  if (BufferSize < kMediaHeader) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (BufferSize > kMediaHeader + kMtu) {
    return EFI_INVALID_PARAMETER;
  }
  // The frame is read from the caller's buffer, its header first written
  // there when the card is to fill it in.
  if (HeaderSize != 0) {
    RequireWritable("EFI_SIMPLE_NETWORK_PROTOCOL.Transmit", Buffer, BufferSize);
  } else {
    RequireReadable("EFI_SIMPLE_NETWORK_PROTOCOL.Transmit", Buffer, BufferSize);
  }
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  if (HeaderSize != 0) {
    memcpy(Bytes, Destination->Addr, 6);
    memcpy(Bytes + 6, (Source != nullptr ? Source : &Mode_.CurrentAddress)->Addr, 6);
    // The type goes out high byte first: 0x0800 becomes 08 00.
    Bytes[12] = static_cast<uint8_t>(*Protocol >> 8);
    Bytes[13] = static_cast<uint8_t>(*Protocol);
  }
  // The transmit ring holds as many buffers as the receive ring.
  if (Sent_.size() >= kReceiveRing) {
    return EFI_NOT_READY;
  }
  Stats_.TxTotalFrames++;
  Stats_.TxTotalBytes += BufferSize;
  // Without a cable the call still succeeds and the buffer is still queued for return; the frame
  // is just counted as dropped.
  if (Plugged_) {
    Stats_.TxGoodFrames++;
    Wire_.Send(Index_, std::span<const uint8_t>(Bytes, BufferSize), Boot_.Nanoseconds());
  } else {
    Stats_.TxDroppedFrames++;
  }
  // The pointer itself is kept, since GetStatus must give back the same address for the caller to
  // recognise its buffer.
  Sent_.push_back(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS NetworkCard::Receive(UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *Source,
                                EFI_MAC_ADDRESS *Destination, UINT16 *Protocol) {
  if (Mode_.State != EfiSimpleNetworkInitialized) {
    return Mode_.State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
  }
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!FrameWaiting()) {
    // Only a poll that found nothing counts as idle.
    NoteIdlePoll();
    return EFI_NOT_READY;
  }
  const NetworkFrame &Frame = Received_.front();
  // The frame stays at the front, so the caller can come back with a buffer of the size reported
  // and get the same frame.
  if (*BufferSize < Frame.size()) {
    *BufferSize = Frame.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyToCaller("EFI_SIMPLE_NETWORK_PROTOCOL.Receive", Buffer, Frame.data(), Frame.size());
  *BufferSize = Frame.size();
  if (HeaderSize != nullptr) {
    *HeaderSize = kMediaHeader;
  }
  if (Destination != nullptr) {
    *Destination = {};
    memcpy(Destination->Addr, Frame.data(), 6);
  }
  if (Source != nullptr) {
    *Source = {};
    memcpy(Source->Addr, Frame.data() + 6, 6);
  }
  // Puts the type together from bytes 12 and 13, high byte first: 08 and 06 give 0x0806.
  if (Protocol != nullptr) {
    *Protocol = static_cast<UINT16>(Frame[12] << 8 | Frame[13]);
  }
  // Frame refers to the element removed here, so this must remain the last step that touches the
  // queue.
  Received_.erase(Received_.begin());
  return EFI_SUCCESS;
}

}  // namespace host
