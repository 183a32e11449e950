// ping: ICMP echo requests through the firmware's IPv4 stack (or, with
// "-_ip6", its IPv6 stack), one a second, each answered by a reply or
// timed out after five seconds, then a summary. The command makes its own
// IP child, and timers and the receive token drive the exchange while the
// command polls the instance.
#include "UefiShellNetwork1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Ip4.h>
#include <Protocol/Ip4Config2.h>
#include <Protocol/Ip6.h>
#include <Protocol/Ip6Config.h>
#include <Protocol/ServiceBinding.h>

namespace {

// Stored in the private structure and tested by the timer and reply notifications before they
// trust their context; the bytes 50 69 6E 67 lie in memory in that order on a little-endian
// processor.
constexpr UINT32 kPingSignature = 0x676E6950;  // "Ping"
// The upper bound of 10000 keeps the sequence number and the sent and answered counters inside
// their 16 bits.
constexpr UINTN kDefaultCount = 10, kMaxCount = 10000;
// The minimum of 16 is needed, not just customary: the tick is stored at bytes 8 to 11 and the
// IPv4 checksum reads bytes 8 to 15 on their own, so a shorter buffer would be overrun.
constexpr UINTN kDefaultSize = 16, kMinSize = 16, kMaxSize = 32768;
constexpr UINT64 kTimeoutMs = 5000;
constexpr UINT8 kIpChoiceIp4 = 1, kIpChoiceIp6 = 2;
constexpr UINT64 kOneMillisecond = 10000;    // 100 ns units
constexpr UINT64 kOneSecond = 10000000;      // 100 ns units

// Both "-s" and "-_s" give the source address; PingCommand looks at "-s" first. The null row ends
// the table.
constexpr SHELL_OPTION_ROW kPingOptions[] = {{u"-l", OptValue}, {u"-n", OptValue},      {u"-s", OptValue},
                                             {u"-_s", OptValue}, {u"-_ip6", OptFlag}, {nullptr, OptEnd}};

// A completion token of either IP version: both have the same layout.
union PING_TOKEN {
  EFI_IP4_COMPLETION_TOKEN Ip4;
  EFI_IP6_COMPLETION_TOKEN Ip6;
};
// The code reads and writes Event and Status through the Ip4 member whichever version is in use,
// so the two token types have to keep matching layouts. This check compares their sizes only.
static_assert(sizeof(EFI_IP4_COMPLETION_TOKEN) == sizeof(EFI_IP6_COMPLETION_TOKEN));

// The IP instance's members the exchange uses, for the version chosen.
struct PING_IP_PROTOCOL_POINTERS {
  // Just the four pointers of the chosen version are filled in, and only after Configure
  // succeeded. The others stay null, and PingCleanUp relies on that to tell whether there is
  // anything to cancel.
  EFI_IP4_TRANSMIT Transmit4;
  EFI_IP4_RECEIVE Receive4;
  EFI_IP4_CANCEL Cancel4;
  EFI_IP4_POLL Poll4;
  EFI_IP6_TRANSMIT Transmit6;
  EFI_IP6_RECEIVE Receive6;
  EFI_IP6_CANCEL Cancel6;
  EFI_IP6_POLL Poll6;
};

// One echo request still waiting for its reply. It owns its token, and through the token the
// event, the transmit data and the message buffer.
struct PING_REQUEST_RECORD {
  LIST_LINK Link;
  // Starts at 1 and is sent in the message, so the reply can be matched to this record.
  UINT16 SequenceNumber;
  // The tick counter's value when the request was built. It is sent in the message too, and serves
  // for matching, for the round trip time and for the timeout.
  UINT32 SentTick;
  PING_TOKEN *Token;
};

// The state of one run, shared by the polling loop in PingRun and the timer and reply
// notifications. It is allocated cleared, so a null event, handle or interface means "not made
// yet" to PingCleanUp.
struct PING_PRIVATE {
  UINT32 Signature;
  EFI_HANDLE NetworkHandle;
  EFI_HANDLE IpInstanceHandle;
  EFI_EVENT SendTimer;
  // Milliseconds for one step of TickCounter, as measured by PingMeasureTick; multiply a tick
  // difference by it to get a time.
  UINT32 MsPerTick;
  UINT32 TickCounter;
  EFI_EVENT TickTimer;
  // EFI_NOT_READY keeps PingRun's loop going; any other value ends it. The notifications set it on
  // success, timeout or failure, and the loop itself sets EFI_ABORTED on a break.
  EFI_STATUS PingStatus;
  LIST_LINK PendingRequests;
  // Counts the requests that are finished, including those that timed out. Real replies are this
  // minus TimedOutCount.
  UINT16 AnsweredCount;
  // Counts successful transmissions only, so SentCount + 1 is the number of the next request.
  UINT16 SentCount;
  UINT64 RttTotal;
  UINT64 RttLowest;
  UINT64 RttHighest;
  UINT32 RequestCount;
  UINT32 PacketSize;
  UINT8 IpChoice;
  PING_IP_PROTOCOL_POINTERS ProtocolPointers;
  VOID *IpInterface;
  // Zero when the user gave none. For IPv6, PingChooseInterface then fills in the address it
  // picked, and PingCreateIpInstance uses it as the station address.
  EFI_IP_ADDRESS SourceAddress;
  EFI_IP_ADDRESS TargetAddress;
  PING_TOKEN ReplyToken;
  UINT16 TimedOutCount;
  CONST CHAR16 *TargetText;
};

// The boot services take a non-const GUID pointer, while the GUIDs here are passed about as const
// references.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

const EFI_GUID &ServiceBindingGuid(UINT8 IpChoice) {
  return IpChoice == kIpChoiceIp6 ? gEfiIp6ServiceBindingProtocolGuid : gEfiIp4ServiceBindingProtocolGuid;
}

// The four wrappers from here on hide the IP version from the rest of the code. They call through
// ProtocolPointers, so PingCreateIpInstance must have succeeded first.
EFI_STATUS Transmit(PING_PRIVATE *P, PING_TOKEN *Token) {
  return P->IpChoice == kIpChoiceIp6
             ? P->ProtocolPointers.Transmit6(static_cast<EFI_IP6_PROTOCOL *>(P->IpInterface), &Token->Ip6)
             : P->ProtocolPointers.Transmit4(static_cast<EFI_IP4_PROTOCOL *>(P->IpInterface), &Token->Ip4);
}
EFI_STATUS Receive(PING_PRIVATE *P, PING_TOKEN *Token) {
  return P->IpChoice == kIpChoiceIp6
             ? P->ProtocolPointers.Receive6(static_cast<EFI_IP6_PROTOCOL *>(P->IpInterface), &Token->Ip6)
             : P->ProtocolPointers.Receive4(static_cast<EFI_IP4_PROTOCOL *>(P->IpInterface), &Token->Ip4);
}
EFI_STATUS Cancel(PING_PRIVATE *P, PING_TOKEN *Token) {
  return P->IpChoice == kIpChoiceIp6
             ? P->ProtocolPointers.Cancel6(static_cast<EFI_IP6_PROTOCOL *>(P->IpInterface), &Token->Ip6)
             : P->ProtocolPointers.Cancel4(static_cast<EFI_IP4_PROTOCOL *>(P->IpInterface), &Token->Ip4);
}
EFI_STATUS PollInstance(PING_PRIVATE *P) {
  return P->IpChoice == kIpChoiceIp6
             ? P->ProtocolPointers.Poll6(static_cast<EFI_IP6_PROTOCOL *>(P->IpInterface))
             : P->ProtocolPointers.Poll4(static_cast<EFI_IP4_PROTOCOL *>(P->IpInterface));
}

// The tick timer's notification: one more millisecond.
VOID EFIAPI PingOnTick(EFI_EVENT Event, VOID *Context) { (*static_cast<UINT32 *>(Context))++; }

// A transmit token's notification: nothing to do.
VOID EFIAPI PingRequestSent(EFI_EVENT Event, VOID *Context) {}

// Frees a request with its token, its event and its transmit data.
VOID PingFreeRequest(PING_REQUEST_RECORD *Request, UINT8 IpChoice) {
  // A null request is accepted, and so are a missing token, event or transmit data, which lets
  // PingSendRequest use this function on a half-built request.
  if (Request == nullptr) {
    return;
  }
  PING_TOKEN *Token = Request->Token;
  if (Token != nullptr) {
    if (Token->Ip4.Event != nullptr) {
      gBS->CloseEvent(Token->Ip4.Event);
    }
    // The transmit data must be released by version: unlike the tokens, the two structures differ,
    // and only the IPv6 one has extension headers.
    if (IpChoice == kIpChoiceIp6) {
      EFI_IP6_TRANSMIT_DATA *Tx = Token->Ip6.Packet.TxData;
      if (Tx != nullptr) {
        if (Tx->OverrideData != nullptr) {
          ReleasePool(Tx->OverrideData);
        }
        if (Tx->ExtHdrs != nullptr) {
          ReleasePool(Tx->ExtHdrs);
        }
        // The fragment buffer is the message allocated by PingSendRequest, so it goes here before
        // the table that points to it.
        for (UINT32 Index = 0; Index < Tx->FragmentCount; Index++) {
          if (Tx->FragmentTable[Index].FragmentBuffer != nullptr) {
            ReleasePool(Tx->FragmentTable[Index].FragmentBuffer);
          }
        }
        ReleasePool(Tx);
      }
    } else {
      EFI_IP4_TRANSMIT_DATA *Tx = Token->Ip4.Packet.TxData;
      if (Tx != nullptr) {
        if (Tx->OverrideData != nullptr) {
          ReleasePool(Tx->OverrideData);
        }
        for (UINT32 Index = 0; Index < Tx->FragmentCount; Index++) {
          if (Tx->FragmentTable[Index].FragmentBuffer != nullptr) {
            ReleasePool(Tx->FragmentTable[Index].FragmentBuffer);
          }
        }
        ReleasePool(Tx);
      }
    }
    ReleasePool(Token);
  }
  ReleasePool(Request);
}

// Builds and transmits the next echo request.
EFI_STATUS PingSendRequest(PING_PRIVATE *P) {
  auto *Request = static_cast<PING_REQUEST_RECORD *>(AllocateClearedPool(sizeof(PING_REQUEST_RECORD)));
  if (Request == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Taken before the transmission, so the time measured later includes the sending itself.
  Request->SentTick = P->TickCounter;
  // SentCount advances only once a request is out, so a request that failed to go out leaves its
  // number to the next attempt.
  Request->SequenceNumber = static_cast<UINT16>(P->SentCount + 1);
  auto *Message = static_cast<UINT8 *>(AllocateClearedPool(P->PacketSize));
  auto *Token = static_cast<PING_TOKEN *>(AllocateClearedPool(sizeof(PING_TOKEN)));
  VOID *TxData = AllocateClearedPool(P->IpChoice == kIpChoiceIp6 ? sizeof(EFI_IP6_TRANSMIT_DATA)
                                                                 : sizeof(EFI_IP4_TRANSMIT_DATA));
  // From here PingFreeRequest releases the token along with the request, even when one of the
  // other allocations failed.
  Request->Token = Token;
  // Message and TxData are not yet linked to the token, so PingFreeRequest would not find them;
  // they are released by hand here. The token goes with the request.
  if (Message == nullptr || Token == nullptr || TxData == nullptr) {
    if (Message != nullptr) {
      ReleasePool(Message);
    }
    if (TxData != nullptr) {
      ReleasePool(TxData);
    }
    PingFreeRequest(Request, P->IpChoice);
    return EFI_OUT_OF_RESOURCES;
  }
  // Type, code 0, checksum, identifier 0, sequence number and tick, in the
  // processor's (little-endian) order; the rest stays zero.
  Message[0] = P->IpChoice == kIpChoiceIp6 ? 128 : 8;
  // Low byte first: sequence 258 (0x0102) is stored as 02 01, and PingOnReply puts it together in
  // the same order.
  Message[6] = static_cast<UINT8>(Request->SequenceNumber);
  Message[7] = static_cast<UINT8>(Request->SequenceNumber >> 8);
  // Only the IPv4 message gets its checksum here; on the IPv6 path the field is left at zero.
  if (P->IpChoice == kIpChoiceIp4) {
    // The sum of the message with the tick still zero, then bytes 8-15 once
    // it is stored.
    UINT32 Sum = SumNetBlock16(Message, P->PacketSize);
    CopyBytes(Message + 8, &Request->SentTick, sizeof(UINT32));
    // Bytes 8 to 15 were all zero in the first sum, so adding them now counts the tick exactly
    // once.
    Sum += SumNetBlock16(Message + 8, 8);
    // Folds the carry back into the low 16 bits, as the Internet checksum requires. One fold can
    // carry again: 0x1FFFF becomes 0x10000, which the next line turns into 0x10001, and the cast
    // to 16 bits leaves 1.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
    Sum = Sum + (Sum >> 16);
    // The complement of the folded sum. The checksum field itself was still zero while summing, as
    // the algorithm demands.
    const UINT16 Checksum = static_cast<UINT16>(~Sum);
    CopyBytes(Message + 2, &Checksum, sizeof(Checksum));
    auto *Tx = static_cast<EFI_IP4_TRANSMIT_DATA *>(TxData);
    CopyBytes(&Tx->DestinationAddress, &P->TargetAddress.v4, sizeof(EFI_IPv4_ADDRESS));
    Tx->TotalDataLength = P->PacketSize;
    Tx->FragmentCount = 1;
    Tx->FragmentTable[0].FragmentLength = P->PacketSize;
    Tx->FragmentTable[0].FragmentBuffer = Message;
    // Now the token owns the transmit data and the message, so every later failure needs only
    // PingFreeRequest.
    Token->Ip4.Packet.TxData = Tx;
  } else {
    CopyBytes(Message + 8, &Request->SentTick, sizeof(UINT32));
    auto *Tx = static_cast<EFI_IP6_TRANSMIT_DATA *>(TxData);
    Tx->DataLength = P->PacketSize;
    Tx->FragmentCount = 1;
    Tx->FragmentTable[0].FragmentLength = P->PacketSize;
    Tx->FragmentTable[0].FragmentBuffer = Message;
    Token->Ip6.Packet.TxData = Tx;
  }
  // An error status set before the transmission marks it as unfinished. PingOnSendTimer reads it
  // to decide whether a timed-out request still has to be cancelled.
  Token->Ip4.Status = EFI_ABORTED;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingRequestSent, P, &Token->Ip4.Event))) {
    // Keeps PingFreeRequest from closing an event that was never created.
    Token->Ip4.Event = nullptr;
    PingFreeRequest(Request, P->IpChoice);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = Transmit(P, Token);
  if (EFI_ERROR(Status)) {
    PingFreeRequest(Request, P->IpChoice);
    return Status;
  }
  // Only a request the IP stack accepted joins the list. It goes to the tail, so the list runs
  // from the oldest request to the newest.
  InsertListTail(&P->PendingRequests, &Request->Link);
  P->SentCount++;
  return EFI_SUCCESS;
}

// Every second: the next request while there are any to send, and the
// requests older than five seconds timed out.
VOID EFIAPI PingOnSendTimer(EFI_EVENT Event, VOID *Context) {
  auto *P = static_cast<PING_PRIVATE *>(Context);
  if (P->Signature != kPingSignature) {
    P->PingStatus = EFI_NOT_FOUND;
    return;
  }
  // At most one request goes out per second, and none once the requested number has been sent.
  if (P->SentCount < P->RequestCount) {
    // A failed send is not fatal: SentCount is unchanged, so the next second tries the same number
    // again. The message is held back while nothing has gone out yet.
    if (EFI_ERROR(PingSendRequest(P)) && P->SentCount != 0) {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_SEND_REQUEST), P->SentCount + 1);
    }
  }
  LIST_LINK *Node = GetFirstNode(&P->PendingRequests);
  while (!IsListEnd(&P->PendingRequests, Node)) {
    // Fetched before the record can be removed and freed below, since its link would be gone
    // afterwards.
    LIST_LINK *Next = GetNodeAfter(&P->PendingRequests, Node);
    auto *Request = BASE_CR(Node, PING_REQUEST_RECORD, Link);
    // The first test keeps the unsigned subtraction from going below zero, and the cast widens the
    // product. With 10 ms per tick, a request sent at tick 100 is still pending at tick 600
    // (exactly 5000 ms) and times out from tick 601 (5010 ms).
    if (Request->SentTick <= P->TickCounter &&
        (UINT64)(P->TickCounter - Request->SentTick) * P->MsPerTick > kTimeoutMs) {
      // Still the error status set before sending, so the stack may hold the token; it must be
      // cancelled before its memory is freed.
      if (EFI_ERROR(Request->Token->Ip4.Status)) {
        Cancel(P, Request->Token);
      }
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_TIMEOUT), Request->SequenceNumber);
      RemoveListEntry(&Request->Link);
      PingFreeRequest(Request, P->IpChoice);
      // A timeout finishes a request just as a reply does, so both counters move and the summary
      // subtracts one from the other.
      P->AnsweredCount++;
      P->TimedOutCount++;
      // This was the last outstanding request and no more will be sent, so PingRun's loop can end.
      // When a reply comes last, PingOnReply ends the run instead.
      if (IsListEmpty(&P->PendingRequests) && P->SentCount == P->RequestCount) {
        P->PingStatus = EFI_TIMEOUT;
      }
    }
    Node = Next;
  }
}

// Whether an address of the version chosen is multicast.
bool IsMulticastTarget(const PING_PRIVATE *P) {
  return P->IpChoice == kIpChoiceIp6 ? P->TargetAddress.v6.Addr[0] == 0xFF
                                     : (P->TargetAddress.v4.Addr[0] >= 224 && P->TargetAddress.v4.Addr[0] <= 239);
}

// The reply token's notification: a matching echo reply answers its request.
VOID EFIAPI PingOnReply(EFI_EVENT Event, VOID *Context) {
  auto *P = static_cast<PING_PRIVATE *>(Context);
  // Once the run is aborted, nothing is read and the token is not queued again. A null RxData
  // means the token was signalled without a packet.
  if (P == nullptr || P->PingStatus == EFI_ABORTED || P->Signature != kPingSignature ||
      P->ReplyToken.Ip4.Packet.RxData == nullptr) {
    return;
  }
  // Kept apart because RxData is cleared before the token is queued again, while the recycle event
  // is signalled only at the very end.
  EFI_EVENT Recycle = nullptr;
  UINT32 DataLength = 0;
  const UINT8 *Message = nullptr;
  UINT32 FirstLength = 0;
  UINT8 Ttl = 0;
  bool Fits = false;
  if (P->IpChoice == kIpChoiceIp6) {
    EFI_IP6_RECEIVE_DATA *Rx = P->ReplyToken.Ip6.Packet.RxData;
    Recycle = Rx->RecycleSignal;
    DataLength = Rx->DataLength;
    if (Rx->FragmentCount != 0) {
      Message = static_cast<const UINT8 *>(Rx->FragmentTable[0].FragmentBuffer);
      FirstLength = Rx->FragmentTable[0].FragmentLength;
    }
    // The header is read only when it is present and at least as long as the fixed structure;
    // otherwise Fits stays false.
    if (Rx->Header != nullptr && Rx->HeaderLength >= sizeof(EFI_IP6_HEADER)) {
      Ttl = Rx->Header->HopLimit;
      // Next header 58 is ICMPv6. A multicast request is answered from the hosts' own addresses,
      // so the source can be compared with the target only for a unicast one.
      Fits = Rx->Header->NextHeader == 58 &&
             (IsMulticastTarget(P) ||
              CompareBytes(&Rx->Header->SourceAddress, &P->TargetAddress.v6, sizeof(EFI_IPv6_ADDRESS)) == 0);
    }
    // Twelve bytes cover the 8-byte ICMP header and the 4-byte tick, all that is read below. Type
    // 129 is the ICMPv6 echo reply.
    Fits = Fits && Message != nullptr && FirstLength >= 12 && Message[0] == 129;
  } else {
    EFI_IP4_RECEIVE_DATA *Rx = P->ReplyToken.Ip4.Packet.RxData;
    Recycle = Rx->RecycleSignal;
    DataLength = Rx->DataLength;
    if (Rx->FragmentCount != 0) {
      Message = static_cast<const UINT8 *>(Rx->FragmentTable[0].FragmentBuffer);
      FirstLength = Rx->FragmentTable[0].FragmentLength;
    }
    if (Rx->Header != nullptr && Rx->HeaderLength >= sizeof(EFI_IP4_HEADER)) {
      Fits = IsMulticastTarget(P) ||
             CompareBytes(&Rx->Header->SourceAddress, &P->TargetAddress.v4, sizeof(EFI_IPv4_ADDRESS)) == 0;
    }
    // Type 0 is the ICMP echo reply of IPv4; the length rule is the same as for IPv6.
    Fits = Fits && Message != nullptr && FirstLength >= 12 && Message[0] == 0;
  }
  // Only the first fragment is read, and only as far as it goes.
  Fits = Fits && Message[1] == 0 && DataLength == P->PacketSize;
  if (Fits) {
    const UINT16 Sequence = static_cast<UINT16>(Message[6] | Message[7] << 8);
    UINT32 Tick;
    // Copied bytewise, as the packet buffer need not be aligned for a 32-bit read.
    CopyBytes(&Tick, Message + 8, sizeof(Tick));
    for (LIST_LINK *Node = GetFirstNode(&P->PendingRequests); !IsListEnd(&P->PendingRequests, Node);
         Node = GetNodeAfter(&P->PendingRequests, Node)) {
      auto *Request = BASE_CR(Node, PING_REQUEST_RECORD, Link);
      // Sequence and tick must both match. A duplicate, or a reply arriving after the timeout,
      // finds no record any more and changes no counter; for a multicast target only the first
      // reply to each request counts.
      if (Request->SequenceNumber != Sequence || Request->SentTick != Tick) {
        continue;
      }
      P->AnsweredCount++;
      RemoveListEntry(&Request->Link);
      PingFreeRequest(Request, P->IpChoice);
      // Uses the local copy of the tick, because the request has just been freed. Sent at tick 120
      // and answered at tick 123 with 10 ms per tick gives 30 ms; a tick ahead of the counter
      // gives 0.
      const UINT64 Rtt = Tick <= P->TickCounter ? (UINT64)(P->TickCounter - Tick) * P->MsPerTick : 0;
      P->RttTotal += Rtt;
      // RttLowest starts at the largest 64-bit value, so the first reply sets it.
      P->RttLowest = Rtt < P->RttLowest ? Rtt : P->RttLowest;
      P->RttHighest = Rtt > P->RttHighest ? Rtt : P->RttHighest;
      // The time is printed as a range one tick wide, for example 30 to 40 ms, since the counter
      // cannot resolve anything finer.
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_REPLY_INFO), P->PacketSize, P->TargetText, Sequence, Ttl, (UINT32)Rtt,
                     (UINT32)(Rtt + P->MsPerTick));
      break;
    }
  }
  // Packets that matched nothing come here too, so a stray one does not stop the listening. The
  // token's old status and packet pointer are cleared before it is handed back to the stack.
  if (P->AnsweredCount < P->RequestCount) {
    P->ReplyToken.Ip4.Status = EFI_ABORTED;
    P->ReplyToken.Ip4.Packet.RxData = nullptr;
    if (EFI_ERROR(Receive(P, &P->ReplyToken))) {
      // Without a queued receive no further reply could arrive, so the run ends.
      P->PingStatus = EFI_ABORTED;
    }
  } else {
    P->PingStatus = EFI_SUCCESS;
  }
  if (Recycle != nullptr) {
    // Returns the packet buffers to the IP driver, whether or not the packet matched. Message
    // points into them, so nothing may read it after this.
    gBS->SignalEvent(Recycle);
  }
}

bool IsLinkLocalTarget(UINT8 IpChoice, const EFI_IP_ADDRESS &Target) {
  if (IpChoice == kIpChoiceIp6) {
    return IsIp6LinkLocal(&Target.v6);
  }
  return Target.v4.Addr[0] == 169 && Target.v4.Addr[1] == 254 && Target.v4.Addr[2] >= 1 && Target.v4.Addr[2] <= 254;
}

bool IsIp4LinkLocal(const EFI_IPv4_ADDRESS &A) { return A.Addr[0] == 169 && A.Addr[1] == 254; }

// Chooses the interface: the first whose configuration fits the source (or,
// without one, the first with media and a usable address). EFI_SUCCESS
// with P->NetworkHandle set; any failure has been reported.
EFI_STATUS PingChooseInterface(PING_PRIVATE *P, bool SourceGiven) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, G(ServiceBindingGuid(P->IpChoice)), nullptr, &Count,
                                              &Handles);
  if (EFI_ERROR(Status) || Count == 0) {
    NETWORK1_PRINT(STRING_TOKEN(STR_PING_NOT_FOUND), u"ping");
    return EFI_NOT_FOUND;
  }
  // Takes over the handle buffer, so each return below releases it.
  PoolPointer<EFI_HANDLE> HandleList(Handles);
  // A link-local address says nothing about which link it is on, so the user has to name the
  // interface through a source address.
  if (!SourceGiven && IsLinkLocalTarget(P->IpChoice, P->TargetAddress)) {
    NETWORK1_PRINT(STRING_TOKEN(STR_PING_SRC_IFACE));
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!SourceGiven) {
      // Starts as TRUE, so an interface is skipped only when the detection positively reports
      // missing media; its status is not looked at.
      BOOLEAN MediaPresent = TRUE;
      DetectNetworkMedia(Handles[Index], &MediaPresent);
      if (!MediaPresent) {
        continue;
      }
    }
    VOID *Binding = nullptr;
    VOID *Config = nullptr;
    const EFI_GUID &ConfigGuid = P->IpChoice == kIpChoiceIp6 ? gEfiIp6ConfigProtocolGuid : gEfiIp4Config2ProtocolGuid;
    Status = gBS->OpenProtocol(Handles[Index], G(ServiceBindingGuid(P->IpChoice)), &Binding, gImageHandle,
                               Handles[Index], EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (!EFI_ERROR(Status)) {
      Status = gBS->OpenProtocol(Handles[Index], G(ConfigGuid), &Config, gImageHandle, Handles[Index],
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The usual two-step query: a size of 0 makes GetData answer EFI_BUFFER_TOO_SMALL and store
    // the size needed, then the second call fetches the data.
    UINTN Size = 0;
    if (P->IpChoice == kIpChoiceIp6) {
      auto *Ip6Config = static_cast<EFI_IP6_CONFIG_PROTOCOL *>(Config);
      Status = Ip6Config->GetData(Ip6Config, Ip6ConfigDataTypeInterfaceInfo, &Size, nullptr);
    } else {
      auto *Ip4Config = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Config);
      Status = Ip4Config->GetData(Ip4Config, Ip4Config2DataTypeInterfaceInfo, &Size, nullptr);
    }
    // An interface that is not configured yet is passed over; any other unexpected status ends the
    // whole search.
    if (Status == EFI_NOT_STARTED) {
      continue;
    }
    if (Status != EFI_BUFFER_TOO_SMALL) {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_GETDATA), Status);
      return Status;
    }
    PoolPointer<VOID> Info(AllocateClearedPool(Size));
    if (!Info) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (P->IpChoice == kIpChoiceIp6) {
      auto *Ip6Config = static_cast<EFI_IP6_CONFIG_PROTOCOL *>(Config);
      Status = Ip6Config->GetData(Ip6Config, Ip6ConfigDataTypeInterfaceInfo, &Size, Info.Get());
    } else {
      auto *Ip4Config = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Config);
      Status = Ip4Config->GetData(Ip4Config, Ip4Config2DataTypeInterfaceInfo, &Size, Info.Get());
    }
    if (EFI_ERROR(Status)) {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_GETDATA), Status);
      return Status;
    }
    bool Fits = false;
    if (P->IpChoice == kIpChoiceIp6) {
      auto *I6 = static_cast<EFI_IP6_CONFIG_INTERFACE_INFO *>(Info.Get());
      for (UINT32 A = 0; A < I6->AddressInfoCount && !Fits; A++) {
        const EFI_IPv6_ADDRESS &Address = I6->AddressInfo[A].Address;
        // Without a given source, the first address that is neither zero nor link-local is taken
        // and remembered for the IPv6 child's configuration.
        if (!SourceGiven) {
          if (!IsAllZero(&Address, sizeof(Address)) && !IsIp6LinkLocal(&Address)) {
            CopyBytes(&P->SourceAddress.v6, &Address, sizeof(Address));
            Fits = true;
          }
        } else {
          Fits = CompareBytes(&Address, &P->SourceAddress.v6, sizeof(Address)) == 0;
        }
      }
    } else {
      auto *I4 = static_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Info.Get());
      if (!SourceGiven) {
        // Nothing is copied to SourceAddress here, because the IPv4 child is configured to use the
        // interface's default address.
        Fits = !IsAllZero(&I4->StationAddress, sizeof(EFI_IPv4_ADDRESS)) && !IsIp4LinkLocal(I4->StationAddress);
      } else {
        Fits = CompareBytes(&I4->StationAddress, &P->SourceAddress.v4, sizeof(EFI_IPv4_ADDRESS)) == 0;
      }
    }
    if (Fits) {
      P->NetworkHandle = Handles[Index];
      return EFI_SUCCESS;
    }
  }
  NETWORK1_PRINT(STRING_TOKEN(STR_PING_NOT_FOUND), u"ping");
  return EFI_NOT_FOUND;
}

// Makes and configures the IP child of the chosen interface.
EFI_STATUS PingCreateIpInstance(PING_PRIVATE *P) {
  // The steps build on each other: child, protocol, configuration, function pointers. On a failure
  // the child is left in place, and PingCleanUp destroys it.
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(P->NetworkHandle, G(ServiceBindingGuid(P->IpChoice)), &Interface,
                                        gImageHandle, P->NetworkHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  // The handle is null at this point, which asks the service binding to create a new one for the
  // child.
  Status = Binding->CreateChild(Binding, &P->IpInstanceHandle);
  if (EFI_ERROR(Status)) {
    P->IpInstanceHandle = nullptr;
    return Status;
  }
  const EFI_GUID &IpGuid = P->IpChoice == kIpChoiceIp6 ? gEfiIp6ProtocolGuid : gEfiIp4ProtocolGuid;
  Status = gBS->OpenProtocol(P->IpInstanceHandle, G(IpGuid), &P->IpInterface, gImageHandle, P->IpInstanceHandle,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    P->IpInterface = nullptr;
    return Status;
  }
  if (P->IpChoice == kIpChoiceIp6) {
    auto *Ip6 = static_cast<EFI_IP6_PROTOCOL *>(P->IpInterface);
    EFI_IP6_CONFIG_DATA Config{};
    // Protocol 58 is ICMPv6, so the child sends and receives that protocol.
    Config.DefaultProtocol = 58;
    Config.AcceptIcmpErrors = TRUE;
    CopyBytes(&Config.DestinationAddress, &P->TargetAddress.v6, sizeof(EFI_IPv6_ADDRESS));
    CopyBytes(&Config.StationAddress, &P->SourceAddress.v6, sizeof(EFI_IPv6_ADDRESS));
    Config.HopLimit = 128;
    Status = Ip6->Configure(Ip6, &Config);
    if (EFI_ERROR(Status)) {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_CONFIG), Status);
      return Status;
    }
    P->ProtocolPointers.Transmit6 = Ip6->Transmit;
    P->ProtocolPointers.Receive6 = Ip6->Receive;
    P->ProtocolPointers.Cancel6 = Ip6->Cancel;
    P->ProtocolPointers.Poll6 = Ip6->Poll;
  } else {
    auto *Ip4 = static_cast<EFI_IP4_PROTOCOL *>(P->IpInterface);
    EFI_IP4_CONFIG_DATA Config{};
    // Protocol 1 is ICMP, the IPv4 counterpart.
    Config.DefaultProtocol = 1;
    Config.AcceptIcmpErrors = TRUE;
    // The station address in the cleared structure is ignored with this set; the interface's own
    // address is used.
    Config.UseDefaultAddress = TRUE;
    Config.TimeToLive = 128;
    Status = Ip4->Configure(Ip4, &Config);
    if (EFI_ERROR(Status)) {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_CONFIG), Status);
      return Status;
    }
    P->ProtocolPointers.Transmit4 = Ip4->Transmit;
    P->ProtocolPointers.Receive4 = Ip4->Receive;
    P->ProtocolPointers.Cancel4 = Ip4->Cancel;
    P->ProtocolPointers.Poll4 = Ip4->Poll;
  }
  return EFI_SUCCESS;
}

// Measures how many milliseconds a tick of a 1 ms timer takes; 0 when
// the timer cannot be made.
UINT32 PingMeasureTick() {
  UINT32 Counter = 0;
  EFI_EVENT Timer = nullptr;
  // The notification runs at TPL_NOTIFY, above the TPL_CALLBACK raised below, so ticks keep coming
  // during the measurement.
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PingOnTick, &Counter, &Timer))) {
    return 0;
  }
  // Holds back notifications at TPL_CALLBACK, such as PingOnReply, which would otherwise stretch
  // the loop and falsify the result.
  const EFI_TPL Old = gBS->RaiseTPL(TPL_CALLBACK);
  UINT32 Stalls = 0;
  if (!EFI_ERROR(gBS->SetTimer(Timer, TimerPeriodic, kOneMillisecond))) {
    // Each stall lasts 1000 microseconds, so the stalls in ten ticks tell the real period: about
    // 100 stalls, where the firmware timer fires only every 10 ms, give 10 ms per tick.
    while (Counter < 10) {
      gBS->Stall(1000);
      Stalls++;
    }
  }
  gBS->RestoreTPL(Old);
  gBS->SetTimer(Timer, TimerCancel, 0);
  // The event's context is the local Counter, so it must be closed before this function returns.
  gBS->CloseEvent(Timer);
  // Counter is still 0 when the timer could not be started; PingRun treats a result of 0 as a
  // failure.
  return Counter == 0 ? 0 : Stalls / Counter;
}

// Ends the run: pending requests cancelled and freed, timers and the reply
// token closed, the IP child destroyed.
VOID PingCleanUp(PING_PRIVATE *P) {
  // Can be called after a failure at any stage of PingRun, since each part is checked before it is
  // released. The private structure itself stays with PingCommand.
  while (!IsListEmpty(&P->PendingRequests)) {
    auto *Request = BASE_CR(GetFirstNode(&P->PendingRequests), PING_REQUEST_RECORD, Link);
    // A non-null cancel pointer of either version shows that the child was configured. The token
    // must be cancelled before it is freed, as the stack may still be using it.
    if (P->IpInterface != nullptr && P->ProtocolPointers.Cancel4 != nullptr) {
      Cancel(P, Request->Token);
    } else if (P->IpInterface != nullptr && P->ProtocolPointers.Cancel6 != nullptr) {
      Cancel(P, Request->Token);
    }
    RemoveListEntry(&Request->Link);
    PingFreeRequest(Request, P->IpChoice);
  }
  if (P->TickTimer != nullptr) {
    gBS->SetTimer(P->TickTimer, TimerCancel, 0);
    gBS->CloseEvent(P->TickTimer);
  }
  if (P->SendTimer != nullptr) {
    gBS->CloseEvent(P->SendTimer);
  }
  if (P->ReplyToken.Ip4.Event != nullptr) {
    // The pending receive is withdrawn before its event is closed, so that the stack is not left
    // with a token whose event is gone.
    if (P->IpInterface != nullptr && (P->ProtocolPointers.Cancel4 != nullptr || P->ProtocolPointers.Cancel6 != nullptr)) {
      Cancel(P, &P->ReplyToken);
    }
    gBS->CloseEvent(P->ReplyToken.Ip4.Event);
  }
  // The child goes last, because the cancellations above call into its protocol. It is destroyed
  // through the service binding of the network handle that created it.
  if (P->IpInstanceHandle != nullptr) {
    const EFI_GUID &IpGuid = P->IpChoice == kIpChoiceIp6 ? gEfiIp6ProtocolGuid : gEfiIp4ProtocolGuid;
    if (P->IpInterface != nullptr) {
      gBS->CloseProtocol(P->IpInstanceHandle, G(IpGuid), gImageHandle, P->IpInstanceHandle);
    }
    VOID *Interface = nullptr;
    if (!EFI_ERROR(gBS->OpenProtocol(P->NetworkHandle, G(ServiceBindingGuid(P->IpChoice)), &Interface, gImageHandle,
                                     P->NetworkHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      auto *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
      Binding->DestroyChild(Binding, P->IpInstanceHandle);
    }
  }
}

// Runs the exchange on the chosen interface; the summary is printed
// whatever happens once the first request went out.
SHELL_STATUS PingRun(PING_PRIVATE *P, bool SourceGiven, CONST CHAR16 *SourceText) {
  // The order matters: the first call sets the network handle and, for IPv6, the source address
  // that the second one needs, and it is not made if the first fails.
  if (EFI_ERROR(PingChooseInterface(P, SourceGiven)) || EFI_ERROR(PingCreateIpInstance(P))) {
    return SHELL_ACCESS_DENIED;
  }
  NETWORK1_PRINT(STRING_TOKEN(STR_PING_START), P->TargetText, P->PacketSize);
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingOnReply, P, &P->ReplyToken.Ip4.Event))) {
    P->ReplyToken.Ip4.Event = nullptr;
    return SHELL_ACCESS_DENIED;
  }
  P->ReplyToken.Ip4.Status = EFI_NOT_READY;
  // The receive is queued before the first request leaves, so even an immediate reply finds a
  // waiting token.
  if (EFI_ERROR(Receive(P, &P->ReplyToken))) {
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, PingOnSendTimer, P, &P->SendTimer))) {
    P->SendTimer = nullptr;
    return SHELL_ACCESS_DENIED;
  }
  // Measured before anything is sent, as the round trip times and the timeout both multiply by it.
  P->MsPerTick = PingMeasureTick();
  if (P->MsPerTick == 0) {
    return SHELL_ACCESS_DENIED;
  }
  // Runs at TPL_NOTIFY, so time goes on being counted while the send and reply notifications run
  // at TPL_CALLBACK.
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PingOnTick, &P->TickCounter,
                                 &P->TickTimer))) {
    P->TickTimer = nullptr;
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->SetTimer(P->TickTimer, TimerPeriodic, kOneMillisecond))) {
    return SHELL_ACCESS_DENIED;
  }
  // The first request goes out at once instead of after a second. EFI_NOT_READY is tolerated,
  // because the send timer will try again; any other error ends the command with a message suited
  // to it.
  EFI_STATUS Status = PingSendRequest(P);
  if (EFI_ERROR(Status) && Status != EFI_NOT_READY) {
    if (Status == EFI_NOT_FOUND) {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_NOSOURCE_INDO), P->TargetText);
    } else if (Status == EFI_NO_MAPPING) {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_NOROUTE_FOUND), P->TargetText, SourceText);
    } else {
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_NETWORK_ERROR), u"ping", Status);
    }
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(gBS->SetTimer(P->SendTimer, TimerPeriodic, kOneSecond))) {
    return SHELL_ACCESS_DENIED;
  }
  // The status is changed by the notifications; polling lets the IP driver move packets meanwhile,
  // and a break by the user ends the loop.
  while (P->PingStatus == EFI_NOT_READY) {
    PollInstance(P);
    if (ShellBreakRequested()) {
      P->PingStatus = EFI_ABORTED;
      break;
    }
  }
  // Stops the sending and the timeouts before the counters are read for the summary.
  gBS->SetTimer(P->SendTimer, TimerCancel, 0);
  if (P->SentCount != 0) {
    // Requests still pending after a break count as lost. Ten sent, ten finished and two of them
    // timed out gives 8 received and a loss of 100 - 80 = 20 percent. The division rounds down, so
    // 2 of 3 received gives 100 - 66 = 34.
    const UINT32 Received = (UINT32)P->AnsweredCount - P->TimedOutCount;
    const UINT32 Loss = 100 - (Received * 100 / P->SentCount);
    NETWORK1_PRINT(STRING_TOKEN(STR_PING_STAT), P->SentCount, Received, Loss, (UINT32)P->RttTotal);
    // Without a reply there is nothing to average, and RttLowest would still hold its starting
    // value.
    if (Received > 0) {
      const UINT64 Average = P->RttTotal / Received;
      NETWORK1_PRINT(STRING_TOKEN(STR_PING_RTT), (UINT32)P->RttLowest, (UINT32)(P->RttLowest + P->MsPerTick),
                     (UINT32)P->RttHighest, (UINT32)(P->RttHighest + P->MsPerTick), (UINT32)Average,
                     (UINT32)(Average + P->MsPerTick));
    }
  }
  // Reached also after timeouts or a break: the exit status says that the exchange ran, not that
  // the target answered.
  return SHELL_SUCCESS;
}

}  // namespace

// Checks the whole command line before anything is allocated or sent, then hands a filled-in
// private structure to PingRun and releases everything afterwards.
SHELL_STATUS EFIAPI PingCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = ShellLibAttach();
  ASSERT_EFI_ERROR(Status);
  SHELL_OPTION_PACKAGE *Package = nullptr;
  CHAR16 *Problem = nullptr;
  Status = ShellParseCommandOptions(kPingOptions, &Package, &Problem, TRUE, FALSE);
  if (EFI_ERROR(Status)) {
    if (Problem != nullptr) {
      NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ping", Problem);
      ReleasePool(Problem);
    } else {
      NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ping", u"");
    }
    if (Package != nullptr) {
      ShellFreeOptionPackage(Package);
    }
    return SHELL_INVALID_PARAMETER;
  }
  if (Problem != nullptr) {
    ReleasePool(Problem);
  }
  // Frees the option package on every return from here on. It goes out of scope only after PingRun
  // and PingCleanUp are done, so the texts taken from the options can be used throughout the run.
  struct PackageGuard {
    SHELL_OPTION_PACKAGE *Package;
    ~PackageGuard() { ShellFreeOptionPackage(Package); }
  } Guard{Package};

  const UINT8 IpChoice = ShellHasOption(Package, u"-_ip6") ? kIpChoiceIp6 : kIpChoiceIp4;
  // A value of a number option, checked against its range; false (with the
  // message) when it is out of range or no number.
  auto Number = [](CONST CHAR16 *Text, UINTN Low, UINTN High, UINTN *Out) {
    // An option that was not given leaves the caller's default in place.
    if (Text == nullptr) {
      return true;
    }
    const UINTN Value = ShellAutoStrToUintn(Text);
    if (Value < Low || Value > High) {
      NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ping", Text);
      return false;
    }
    *Out = Value;
    return true;
  };
  UINTN RequestCount = kDefaultCount, PacketSize = kDefaultSize;
  // An option given without a value has to be caught here, since Number would take the null text
  // for an absent option and quietly use the default.
  if ((ShellHasOption(Package, u"-n") && ShellGetOptionValue(Package, u"-n") == nullptr) ||
      (ShellHasOption(Package, u"-l") && ShellGetOptionValue(Package, u"-l") == nullptr)) {
    NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ping", ShellHasOption(Package, u"-n") ? u"-n" : u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  if (!Number(ShellGetOptionValue(Package, u"-n"), 1, kMaxCount, &RequestCount) ||
      !Number(ShellGetOptionValue(Package, u"-l"), kMinSize, kMaxSize, &PacketSize)) {
    return SHELL_INVALID_PARAMETER;
  }
  EFI_IP_ADDRESS Source{};
  CONST CHAR16 *SourceText = ShellGetOptionValue(Package, u"-s");
  if (SourceText == nullptr) {
    SourceText = ShellGetOptionValue(Package, u"-_s");
  }
  auto ParseAddress = [IpChoice](CONST CHAR16 *Text, EFI_IP_ADDRESS *Address) {
    return IpChoice == kIpChoiceIp6 ? ParseIpv6Address(Text, &Address->v6) : ParseIpv4Address(Text, &Address->v4);
  };
  if (SourceText != nullptr && EFI_ERROR(ParseAddress(SourceText, &Source))) {
    NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ping", SourceText);
    return SHELL_INVALID_PARAMETER;
  }
  // The target is positional 1, so exactly two positionals are expected.
  const UINTN Count = ShellCountPositionals(Package);
  if (Count < 2) {
    NETWORK1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"ping");
    return SHELL_INVALID_PARAMETER;
  }
  if (Count > 2) {
    NETWORK1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"ping");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *TargetText = ShellGetPositional(Package, 1);
  EFI_IP_ADDRESS Target{};
  if (EFI_ERROR(ParseAddress(TargetText, &Target))) {
    NETWORK1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"ping", TargetText);
    return SHELL_INVALID_PARAMETER;
  }

  auto *P = static_cast<PING_PRIVATE *>(AllocateClearedPool(sizeof(PING_PRIVATE)));
  if (P == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  P->Signature = kPingSignature;
  P->PingStatus = EFI_NOT_READY;
  InitListHead(&P->PendingRequests);
  P->RequestCount = static_cast<UINT32>(RequestCount);
  P->PacketSize = static_cast<UINT32>(PacketSize);
  P->IpChoice = IpChoice;
  P->RttLowest = MAX_UINT64;
  P->SourceAddress = Source;
  P->TargetAddress = Target;
  P->TargetText = TargetText;
  // A source of all zeros is treated like no source at all, and the interface is then chosen
  // automatically.
  const bool SourceGiven = IpChoice == kIpChoiceIp6 ? !IsAllZero(&Source.v6, sizeof(Source.v6))
                                                    : !IsAllZero(&Source.v4, sizeof(Source.v4));
  const SHELL_STATUS Result = PingRun(P, SourceGiven, SourceText != nullptr ? SourceText : u"");
  // Runs whatever PingRun returned, and before the structure is freed, because the events and the
  // IP child are reached through it.
  PingCleanUp(P);
  ReleasePool(P);
  return Result;
}
