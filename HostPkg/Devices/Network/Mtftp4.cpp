// MTFTPv4 instances: TFTP read transfers (RFC 1350) with the option
// extension (RFC 2347) for the block size (RFC 2348), the transfer size and
// the timeout (RFC 2349), and the information request of GetInfo. A
// transfer waits for its end (tokens without an event); one whose token
// has an event is refused.
//
// The block size asked for is lowered to what one frame carries (1,468
// bytes): the stack does not fragment datagrams.
#include "Interface.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <strings.h>

namespace host::net {
namespace {

// Reads a file from a TFTP server into the caller's buffer, or asks only what options the server
// grants for it. Configure must accept settings first; ReadFile and GetInfo then go the same way:
// Prepare picks the server and retry settings, BuildRequest makes the request, and Run sends it
// and loops until Handle marks the transfer done. The UDP callback queues packets on the instance
// and Run takes them off in order. State that outlives a transfer is in the instance, the rest in
// a Transfer local to the call.
constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint16_t kDefaultBlockSize = 512;
// An Ethernet payload of 1500 bytes less 20 for the IPv4 header, 8 for the UDP header and 4 for
// the opcode and block number of a DATA packet.
constexpr uint16_t kLargestBlockSize = 1500 - 20 - 8 - 4;
constexpr uint16_t kOpRrq = 1, kOpData = 3, kOpAck = 4, kOpError = 5, kOpOack = 6;

// The first byte of the address ends up in the top bits, which the multicast test in Configure
// depends on.
Ip4 FromEfi(const EFI_IPv4_ADDRESS &A) { return Get32(A.Addr, 0); }

// Packet holds its own copy of the datagram, made in Run's callback, so it stays valid while it
// waits in the queue.
struct Incoming {
  Ip4 From;
  uint16_t Port;
  Bytes Packet;
};

}  // namespace

struct Mtftp4Instance {
  // Callers hold a pointer to this member and the registry is keyed by its address, so an instance
  // must stay where it was allocated.
  EFI_MTFTP4_PROTOCOL Protocol{};
  Interface *Owner = nullptr;
  bool Configured = false;
  // Set for as long as Run loops. Polling and the CheckPacket callback can lead back into this
  // protocol, and Prepare and Configure refuse such calls by this flag.
  bool Busy = false;
  EFI_MTFTP4_CONFIG_DATA Config{};
  std::deque<Incoming> Queue;
};

namespace {

// One transfer: what was asked, and how far it has come.
struct Transfer {
  bool InfoOnly = false;
  Ip4 Server = 0, Gateway = 0;
  // Prepare replaces these three before a request is built.
  uint16_t ServerPort = 69, TryCount = 6, Timeout = 4;
  uint16_t LocalPort = 0;
  // Empty until the first usable packet arrives: the request goes to ServerPort, but the server
  // answers from a port of its own choice, and everything after that goes there.
  std::optional<uint16_t> Tid;  // the server's port for this transfer
  // Stays at 512 unless an OACK grants a blksize, so a server that ignores the options and sends
  // DATA at once is still read correctly.
  uint16_t BlockSize = kDefaultBlockSize;
  uint16_t AskedBlockSize = 0;
  // Lower-case names, so that the names in an OACK can be compared without regard to case.
  std::vector<std::string> AskedOptions;
  // What a timeout sends again: the request at first, then the latest ACK. ERROR packets are not
  // kept here.
  Bytes LastSent;
  // The next block number wanted. It wraps from 65535 to 0, so it cannot give the position in the
  // file; Received does that.
  uint16_t Expected = 1;
  uint64_t Received = 0;
  bool Done = false;
  EFI_STATUS Status = EFI_SUCCESS;
  Bytes Answer;  // GetInfo: the OACK or ERROR packet
};

std::string Lower(std::string Text) {
  for (char &C : Text) {
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    C = static_cast<char>(tolower(static_cast<unsigned char>(C)));
  }
  return Text;
}

// The name/value pairs of an OACK's body; false when they are not well
// formed (a pair without its value, text not ended by a zero).
bool ParseOack(std::span<const uint8_t> Body, std::vector<std::pair<size_t, size_t>> &Pairs) {
  size_t At = 0;
  while (At < Body.size()) {
    const auto NameEnd = std::find(Body.begin() + At, Body.end(), 0);
    if (NameEnd == Body.end()) {
      return false;
    }
    const size_t ValueAt = size_t(NameEnd - Body.begin()) + 1;
    if (ValueAt >= Body.size()) {
      return false;
    }
    const auto ValueEnd = std::find(Body.begin() + ValueAt, Body.end(), 0);
    // An empty name is refused, while an empty value passes.
    if (ValueEnd == Body.end() || NameEnd == Body.begin() + At) {
      return false;
    }
    Pairs.push_back({At, ValueAt});
    At = size_t(ValueEnd - Body.begin()) + 1;
  }
  return true;
}

void Send(Mtftp4Instance &I, Transfer &T, const Bytes &Packet, uint16_t Port) {
  I.Owner->SendUdp(T.Server, T.LocalPort, Port, Packet, T.Gateway);
}

// The port is a parameter because the error may be meant for a sender other than the transfer's
// server port. LastSent is left alone, so a later timeout does not repeat the error.
void SendError(Mtftp4Instance &I, Transfer &T, uint16_t Code, const char *Message, uint16_t Port) {
  Bytes Packet;
  Put16(Packet, kOpError);
  Put16(Packet, Code);
  // The one extra byte is the zero that must end the message.
  Packet.insert(Packet.end(), Message, Message + strlen(Message) + 1);
  Send(I, T, Packet, Port);
}

// Tid must be set already, which Handle does before it gets here. Keeping the packet in LastSent
// lets Run repeat it if the next block does not come.
void Ack(Mtftp4Instance &I, Transfer &T, uint16_t Block) {
  Bytes Packet;
  Put16(Packet, kOpAck);
  Put16(Packet, Block);
  T.LastSent = Packet;
  Send(I, T, Packet, *T.Tid);
}

// Handles one packet of the transfer from the server.
void Handle(Mtftp4Instance &I, Transfer &T, EFI_MTFTP4_TOKEN *Token, const Incoming &In) {
  // Four bytes are the least that holds an opcode and a block number or error code; the reads at
  // offsets 0 and 2 below rely on it.
  if (In.From != T.Server || In.Packet.size() < 4) {
    return;
  }
  // A packet from the server's address but another port belongs to some other exchange. Its sender
  // is told so, and this transfer goes on undisturbed.
  if (T.Tid && *T.Tid != In.Port) {
    SendError(I, T, EFI_MTFTP4_ERRORCODE_UNKNOWN_TRANSFER_ID, "Unknown transfer ID", In.Port);
    return;
  }
  const uint16_t Op = Get16(In.Packet, 0);
  // Other opcodes are dropped before the port is adopted, so they cannot fix Tid.
  if (Op != kOpOack && Op != kOpData && Op != kOpError) {
    return;
  }
  T.Tid = In.Port;
  if (Op == kOpError) {
    T.Answer = In.Packet;
    T.Status = EFI_TFTP_ERROR;
    T.Done = true;
    return;
  }
  if (Op == kOpOack) {
    if (T.Expected != 1 || T.Received != 0) {
      return;  // a repeated OACK after data has begun
    }
    std::vector<std::pair<size_t, size_t>> Pairs;
    std::span<const uint8_t> Body = std::span<const uint8_t>(In.Packet).subspan(2);
    if (!ParseOack(Body, Pairs)) {
      SendError(I, T, EFI_MTFTP4_ERRORCODE_ILLEGAL_OPERATION, "Malformed OACK", *T.Tid);
      T.Status = EFI_PROTOCOL_ERROR;
      T.Done = true;
      return;
    }
    for (const auto &[NameAt, ValueAt] : Pairs) {
      // ParseOack has found a zero after each name and value, so reading them as C strings stays
      // inside the packet.
      const std::string Name = Lower(reinterpret_cast<const char *>(Body.data() + NameAt));
      const char *Value = reinterpret_cast<const char *>(Body.data() + ValueAt);
      if (std::find(T.AskedOptions.begin(), T.AskedOptions.end(), Name) == T.AskedOptions.end()) {
        SendError(I, T, 8, "Unrequested option", *T.Tid);
        T.Status = EFI_PROTOCOL_ERROR;
        T.Done = true;
        return;
      }
      if (Name == "blksize") {
        const unsigned long Size = strtoul(Value, nullptr, 10);
        // The server may lower the size but not raise it: when 1468 was asked, 1024 is taken and
        // 2048 refused. Text that is not a number converts to 0 and is refused too. The upper
        // bound also makes the cast to 16 bits lossless.
        if (Size < 8 || Size > T.AskedBlockSize) {
          SendError(I, T, 8, "Bad block size", *T.Tid);
          T.Status = EFI_PROTOCOL_ERROR;
          T.Done = true;
          return;
        }
        T.BlockSize = static_cast<uint16_t>(Size);
      }
    }
    // The options are checked before this point, so GetInfo hands out only an OACK that a real
    // transfer would accept. The whole packet is kept, opcode included, as ParseOptions expects
    // it.
    if (T.InfoOnly) {
      T.Answer = In.Packet;
      SendError(I, T, 0, "Information only", *T.Tid);
      T.Status = EFI_SUCCESS;
      T.Done = true;
      return;
    }
    // Acknowledging block 0 accepts the options and makes the server send block 1. An OACK
    // repeated before any data comes here again and gets the same answer.
    Ack(I, T, 0);
    return;
  }
  // DATA.
  if (T.InfoOnly) {
    // The server took no options and began sending: it cannot say the size.
    SendError(I, T, 0, "Information only", *T.Tid);
    T.Status = EFI_UNSUPPORTED;
    T.Done = true;
    return;
  }
  const uint16_t Block = Get16(In.Packet, 2);
  // The cast keeps the comparison right at the wrap: with Expected 0, the block before it is
  // 65535. The test on Received keeps a block 0 at the start from being taken for a repeat.
  if (Block == uint16_t(T.Expected - 1) && T.Received != 0) {
    Ack(I, T, Block);  // our acknowledgement was lost
    return;
  }
  // Blocks out of order get no answer; the timeout in Run asks again by resending the last ACK.
  if (Block != T.Expected) {
    return;
  }
  const size_t Length = In.Packet.size() - 4;
  if (Length > T.BlockSize) {
    SendError(I, T, EFI_MTFTP4_ERRORCODE_ILLEGAL_OPERATION, "Block too large", *T.Tid);
    T.Status = EFI_PROTOCOL_ERROR;
    T.Done = true;
    return;
  }
  // The callback sees each new block before it is stored, and gets a copy, so nothing it writes
  // there reaches the caller's buffer. An error from it ends the transfer.
  if (Token->CheckPacket != nullptr) {
    Bytes Copy = In.Packet;
    const EFI_STATUS Check = Token->CheckPacket(&I.Protocol, Token, static_cast<UINT16>(Copy.size()),
                                                reinterpret_cast<EFI_MTFTP4_PACKET *>(Copy.data()));
    if (EFI_ERROR(Check)) {
      SendError(I, T, 0, "Aborted", *T.Tid);
      T.Status = EFI_ABORTED;
      T.Done = true;
      return;
    }
  }
  // A null buffer is tolerated for an empty block, so an empty file can be read without one.
  if (T.Received + Length > Token->BufferSize || (Length != 0 && Token->Buffer == nullptr)) {
    SendError(I, T, EFI_MTFTP4_ERRORCODE_DISK_FULL, "Buffer too small", *T.Tid);
    T.Received += Length;
    Token->BufferSize = T.Received;
    T.Status = EFI_BUFFER_TOO_SMALL;
    T.Done = true;
    return;
  }
  if (Length != 0) {
    memcpy(static_cast<uint8_t *>(Token->Buffer) + T.Received, In.Packet.data() + 4, Length);
  }
  T.Received += Length;
  // The ACK goes out only once the data is stored; a block that fails a check above is answered
  // with an ERROR instead.
  Ack(I, T, Block);
  T.Expected = uint16_t(Block + 1);
  // A block shorter than the block size is the last. With 512, a file of 1,300 bytes comes as 512,
  // 512 and 276; one of 1,024 bytes needs a third, empty block to end it.
  if (Length < T.BlockSize) {
    Token->BufferSize = T.Received;
    T.Status = EFI_SUCCESS;
    T.Done = true;
  }
}

// Runs a transfer to its end: the request, then every packet, resending
// the last one after each timeout until the tries are used up.
EFI_STATUS Run(Mtftp4Instance &I, Transfer &T, EFI_MTFTP4_TOKEN *Token, const Bytes &Request) {
  Interface &Owner = *I.Owner;
  BootServices &Boot = Owner.Boot();
  // The callback captures the instance by reference, so the port must be unbound before Run
  // returns. Beyond 256 waiting packets new ones are dropped, and the resends make up for them.
  T.LocalPort = Owner.BindUdp(I.Config.LocalPort, [&I](Ip4 From, uint16_t Port, std::span<const uint8_t> Data) {
    if (I.Queue.size() < 256) {
      I.Queue.push_back({From, Port, Bytes(Data.begin(), Data.end())});
    }
  });
  // Nothing has been set up yet at this point, so there is nothing to undo.
  if (T.LocalPort == 0) {
    return EFI_ACCESS_DENIED;
  }
  I.Busy = true;
  // Leftovers of an earlier transfer must not be taken for answers to this one.
  I.Queue.clear();
  Owner.WantTimer(&I, true);
  T.LastSent = Request;
  Send(I, T, Request, T.ServerPort);
  int Tries = 1;
  uint64_t Deadline = Boot.Nanoseconds() + uint64_t(T.Timeout) * kSecond;
  while (!T.Done) {
    Owner.Poll();
    const bool Arrived = !I.Queue.empty();
    // Stops as soon as the transfer is done; packets still queued then are thrown away at the end
    // of Run.
    while (!I.Queue.empty() && !T.Done) {
      Incoming In = std::move(I.Queue.front());
      I.Queue.pop_front();
      const uint16_t Expected = T.Expected;
      Handle(I, T, Token, In);
      if (T.Expected != Expected || T.Tid) {
        // Only progress to a new block restores the full number of tries; a repeated block or an
        // OACK does not.
        if (T.Expected != Expected) {
          Tries = 1;
        }
        Deadline = Boot.Nanoseconds() + uint64_t(T.Timeout) * kSecond;
      }
    }
    if (T.Done) {
      break;
    }
    if (Boot.Nanoseconds() >= Deadline) {
      // The first sending counts as a try. With 3 tries of 4 seconds and no answer, packets go out
      // at 0, 4 and 8 seconds, and EFI_TIMEOUT follows at 12.
      if (Tries >= T.TryCount) {
        T.Status = EFI_TIMEOUT;
        break;
      }
      Tries++;
      Send(I, T, T.LastSent, T.Tid.value_or(T.ServerPort));
      Deadline = Boot.Nanoseconds() + uint64_t(T.Timeout) * kSecond;
    }
    // On a real clock the loop rests for 200 microseconds when a poll brought nothing, so that it
    // does not spin.
    if (!Arrived && !Boot.VirtualTime()) {
      Boot.Table()->Stall(200);
    }
  }
  // Every way out of the loop passes here, so the timer request, the port and Busy are released on
  // success, error and timeout alike.
  Owner.WantTimer(&I, false);
  Owner.UnbindUdp(T.LocalPort);
  I.Queue.clear();
  I.Busy = false;
  return T.Status;
}

// The RRQ of a transfer: the file name, the mode, and the options (with
// the block size lowered to what a frame carries).
EFI_STATUS BuildRequest(Transfer &T, const UINT8 *Filename, const UINT8 *ModeStr, UINT32 Count,
                        const EFI_MTFTP4_OPTION *Options, Bytes &Request) {
  if (Filename == nullptr || (Count != 0 && Options == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const char *Mode = ModeStr != nullptr ? reinterpret_cast<const char *>(ModeStr) : "octet";
  const char *Name = reinterpret_cast<const char *>(Filename);
  // The bounded scans stop at text that has no ending zero within the limit.
  const size_t NameLength = strnlen(Name, 512);
  if (NameLength == 0 || NameLength == 512 || strnlen(Mode, 32) == 32) {
    return EFI_INVALID_PARAMETER;
  }
  Put16(Request, kOpRrq);
  Request.insert(Request.end(), Name, Name + NameLength + 1);
  Request.insert(Request.end(), Mode, Mode + strlen(Mode) + 1);
  for (UINT32 O = 0; O < Count; O++) {
    if (Options[O].OptionStr == nullptr || Options[O].ValueStr == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    std::string Option = reinterpret_cast<const char *>(Options[O].OptionStr);
    std::string Value = reinterpret_cast<const char *>(Options[O].ValueStr);
    if (Option.empty() || Option.size() > 64 || Value.size() > 64) {
      return EFI_INVALID_PARAMETER;
    }
    const std::string Key = Lower(Option);
    // The size is checked as given and then lowered, and the lowered text is what goes out: a
    // caller's "8192" is sent as "1468", while "1024" stays as it is.
    if (Key == "blksize") {
      const unsigned long Size = strtoul(Value.c_str(), nullptr, 10);
      if (Size < 8 || Size > 65464) {
        return EFI_INVALID_PARAMETER;
      }
      T.AskedBlockSize = static_cast<uint16_t>(std::min<unsigned long>(Size, kLargestBlockSize));
      Value = std::to_string(T.AskedBlockSize);
    } else if (Key != "tsize" && Key != "timeout") {
      return EFI_UNSUPPORTED;
    }
    // The lower-case key is kept for comparing, while the packet carries the caller's own
    // spelling.
    T.AskedOptions.push_back(Key);
    Request.insert(Request.end(), Option.begin(), Option.end());
    Request.push_back(0);
    Request.insert(Request.end(), Value.begin(), Value.end());
    Request.push_back(0);
  }
  // The limit covers the whole packet. With mode "octet" and no options, 9 bytes go to the opcode,
  // the mode and the two zeros, which leaves 503 for the file name.
  if (Request.size() > 512) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The server and the retry settings of a transfer, from the configuration
// and the token's override.
EFI_STATUS Prepare(Mtftp4Instance &I, const EFI_MTFTP4_OVERRIDE_DATA *Override, Transfer &T) {
  if (!I.Configured) {
    return EFI_NOT_STARTED;
  }
  if (I.Busy) {
    return EFI_ACCESS_DENIED;
  }
  if (!I.Owner->Mapped()) {
    return EFI_NO_MAPPING;
  }
  T.Server = FromEfi(I.Config.ServerIp);
  T.Gateway = FromEfi(I.Config.GatewayIp);
  T.ServerPort = I.Config.InitialServerPort != 0 ? I.Config.InitialServerPort : 69;
  T.TryCount = I.Config.TryCount;
  T.Timeout = I.Config.TimeoutValue;
  // A zero in the override means that the configured value stays. With a configured timeout of 4,
  // an override of 2 tries and timeout 0 gives 2 tries of 4 seconds.
  if (Override != nullptr) {
    T.Server = FromEfi(Override->ServerIp) != 0 ? FromEfi(Override->ServerIp) : T.Server;
    T.Gateway = FromEfi(Override->GatewayIp) != 0 ? FromEfi(Override->GatewayIp) : T.Gateway;
    T.ServerPort = Override->ServerPort != 0 ? Override->ServerPort : T.ServerPort;
    T.TryCount = Override->TryCount != 0 ? Override->TryCount : T.TryCount;
    T.Timeout = Override->TimeoutValue != 0 ? Override->TimeoutValue : T.Timeout;
  }
  T.AskedBlockSize = kLargestBlockSize;
  return T.Server == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

Mtftp4Instance *Of(EFI_MTFTP4_PROTOCOL *This) { return Lookup<Mtftp4Instance>(This); }

EFI_STATUS EFIAPI GetModeData(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_MODE_DATA *Mode) {
  Mtftp4Instance *I = Of(This);
  if (I == nullptr || Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Static because the caller's mode data keeps pointers to these arrays after the call returns.
  static UINT8 Blksize[] = "blksize", Timeout[] = "timeout", Tsize[] = "tsize";
  static UINT8 *Supported[] = {Blksize, Timeout, Tsize};
  *Mode = {};
  Mode->ConfigData = I->Config;
  Mode->SupportedOptionCount = 3;
  Mode->SupportedOptoins = Supported;
  // The mode data is filled in even when the instance is not configured; only the status tells the
  // difference.
  return I->Configured ? EFI_SUCCESS : EFI_NOT_STARTED;
}

EFI_STATUS EFIAPI Configure(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_CONFIG_DATA *Config) {
  Mtftp4Instance *I = Of(This);
  if (I == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (I->Busy) {
    return EFI_ACCESS_DENIED;
  }
  // A null configuration puts the instance back to unconfigured, after which transfers get
  // EFI_NOT_STARTED.
  if (Config == nullptr) {
    I->Configured = false;
    return EFI_SUCCESS;
  }
  const Ip4 Server = FromEfi(Config->ServerIp);
  if (Server == 0 || Server == 0xFFFFFFFF || (Server >> 28) == 0xE || Config->TryCount == 0 ||
      Config->TimeoutValue == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // With the default setting the interface must already have an address; otherwise the station
  // address must be the one the interface has, as no second address is offered.
  if (Config->UseDefaultSetting ? !I->Owner->Mapped() : FromEfi(Config->StationIp) != I->Owner->Address()) {
    return Config->UseDefaultSetting ? EFI_NO_MAPPING : EFI_UNSUPPORTED;
  }
  I->Config = *Config;
  I->Configured = true;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetInfo(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_OVERRIDE_DATA *Override, UINT8 *Filename,
                          UINT8 *ModeStr, UINT8 OptionCount, EFI_MTFTP4_OPTION *OptionList, UINT32 *PacketLength,
                          EFI_MTFTP4_PACKET **Packet) {
  Mtftp4Instance *I = Of(This);
  if (I == nullptr || PacketLength == nullptr || OptionCount == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Packet != nullptr) {
    *Packet = nullptr;
  }
  *PacketLength = 0;
  Transfer T;
  T.InfoOnly = true;
  EFI_STATUS Status = Prepare(*I, Override, T);
  Bytes Request;
  if (!EFI_ERROR(Status)) {
    Status = BuildRequest(T, Filename, ModeStr, OptionCount, OptionList, Request);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // An empty token is enough: with InfoOnly set, Handle finishes before it reaches the callback or
  // the buffer.
  EFI_MTFTP4_TOKEN Token{};
  Status = Run(*I, T, &Token, Request);
  // Both an OACK and an ERROR packet are handed out, the latter with EFI_TFTP_ERROR. When the
  // server sent data instead, there is no answer and the length stays 0.
  if (!T.Answer.empty()) {
    *PacketLength = static_cast<UINT32>(T.Answer.size());
    if (Packet != nullptr) {
      VOID *Copy = nullptr;
      // The copy comes from pool memory and is the caller's to free.
      if (I->Owner->Boot().Table()->AllocatePool(EfiBootServicesData, T.Answer.size(), &Copy) != EFI_SUCCESS) {
        return EFI_OUT_OF_RESOURCES;
      }
      memcpy(Copy, T.Answer.data(), T.Answer.size());
      *Packet = static_cast<EFI_MTFTP4_PACKET *>(Copy);
    }
  }
  return Status;
}

EFI_STATUS EFIAPI ParseOptions(EFI_MTFTP4_PROTOCOL *This, UINT32 PacketLength, EFI_MTFTP4_PACKET *Packet,
                               UINT32 *OptionCount, EFI_MTFTP4_OPTION **OptionList) {
  Mtftp4Instance *I = Of(This);
  if (I == nullptr || PacketLength < 2 || Packet == nullptr || OptionCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::span<const uint8_t> Bytes(reinterpret_cast<const uint8_t *>(Packet), PacketLength);
  if (Get16(Bytes, 0) != kOpOack) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<std::pair<size_t, size_t>> Pairs;
  if (!ParseOack(Bytes.subspan(2), Pairs)) {
    return EFI_PROTOCOL_ERROR;
  }
  *OptionCount = static_cast<UINT32>(Pairs.size());
  if (Pairs.empty()) {
    return EFI_NOT_FOUND;
  }
  // Without a list pointer the call only counts the options.
  if (OptionList != nullptr) {
    VOID *List = nullptr;
    if (I->Owner->Boot().Table()->AllocatePool(EfiBootServicesData, Pairs.size() * sizeof(EFI_MTFTP4_OPTION),
                                               &List) != EFI_SUCCESS) {
      return EFI_OUT_OF_RESOURCES;
    }
    auto *Options = static_cast<EFI_MTFTP4_OPTION *>(List);
    auto *Body = reinterpret_cast<UINT8 *>(Packet) + 2;
    for (size_t P = 0; P < Pairs.size(); P++) {
      // The strings are not copied: the list points into the caller's packet, which must outlive
      // it. Only the list itself is allocated, and the caller frees it.
      Options[P].OptionStr = Body + Pairs[P].first;
      Options[P].ValueStr = Body + Pairs[P].second;
    }
    *OptionList = Options;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadFile(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *Token) {
  Mtftp4Instance *I = Of(This);
  if (I == nullptr || Token == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Token->Event != nullptr) {
    return EFI_UNSUPPORTED;  // transfers here always wait for their end
  }
  Transfer T;
  EFI_STATUS Status = Prepare(*I, Token->OverrideData, T);
  Bytes Request;
  if (!EFI_ERROR(Status)) {
    Status = BuildRequest(T, Token->Filename, Token->ModeStr, Token->OptionCount, Token->OptionList, Request);
  }
  if (EFI_ERROR(Status)) {
    // A request refused before anything is sent is reported in the token as well as in the return
    // value.
    Token->Status = Status;
    return Status;
  }
  Status = Run(*I, T, Token, Request);
  Token->Status = Status;
  return Status;
}

EFI_STATUS EFIAPI Unsupported(EFI_MTFTP4_PROTOCOL *This, EFI_MTFTP4_TOKEN *) {
  return Of(This) == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Poll(EFI_MTFTP4_PROTOCOL *This) {
  Mtftp4Instance *I = Of(This);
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

void *CreateMtftp4(Interface &Owner, EFI_HANDLE) {
  auto *I = new Mtftp4Instance;
  I->Owner = &Owner;
  // The order is that of the protocol's table; the two refused entries are writing a file and
  // reading a directory.
  I->Protocol = {GetModeData, Configure, GetInfo, ParseOptions, ReadFile, Unsupported, Unsupported, Poll};
  Registry<Mtftp4Instance>()[&I->Protocol] = I;
  return I;
}

void DestroyMtftp4(void *Instance) {
  auto *I = static_cast<Mtftp4Instance *>(Instance);
  // The entry goes before the memory does, so the registry never holds a pointer to a deleted
  // instance.
  Registry<Mtftp4Instance>().erase(&I->Protocol);
  delete I;
}

EFI_MTFTP4_PROTOCOL *Mtftp4ProtocolOf(void *Instance) { return &static_cast<Mtftp4Instance *>(Instance)->Protocol; }

}  // namespace host::net
