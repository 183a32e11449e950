// The host platform's network: modelled network cards, each with its
// simple network protocol on a handle of its own
// (PciRoot(0x0)/Pci(0x3+N,0x0)/MAC(...)), the network stack driver that
// binds to them (managed network, IPv4 and IPv6 with their configuration
// protocols and service bindings, MTFTPv4), and what lies at the far end of
// the cables: a back end.
//
// Two back ends:
//  - the simulated network (the default): peers inside the process on the
//    platform's clock (a DHCP server, a gateway, echo peers that answer,
//    answer late, stay silent, answer with the wrong length or from the
//    wrong address, and an address already taken, for duplicate-address
//    detection); see SimulatedNetwork.h for its plan;
//  - the host's loopback: the same DHCP server and gateway, and UDP
//    datagrams to 127.0.0.1 carried by host sockets bound to 127.0.0.1;
//    every other destination is refused.
#pragma once

#include <HostBootServices.h>
#include <HostImages.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleNetwork.h>
#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace host {

using NetworkFrame = std::vector<uint8_t>;

// The far end of the network cards' cables.
class NetworkBackEnd {
 public:
  virtual ~NetworkBackEnd() = default;
  // A frame card Card put on the wire at Now (nanoseconds of the platform's
  // clock).
  virtual void Send(size_t Card, std::span<const uint8_t> Frame, uint64_t Now) = 0;
  // Appends the frames for card Card that have arrived by Now.
  virtual void Collect(size_t Card, uint64_t Now, std::vector<NetworkFrame> &Out) = 0;
  // Where the back end tells what it refused or found wrong (a bad request,
  // a refused destination), one line at a time; the debug log.
  std::function<void(const std::string &)> Log;
  void Note(const std::string &Line) const {
    if (Log) {
      Log(Line);
    }
  }
};

struct NetworkOptions {
  enum class Kind { None, Simulated, Loopback };
  Kind BackEnd = Kind::None;
  size_t Cards = 1;
  // Cards (by index) whose cable is unplugged.
  std::set<size_t> Unplugged;
  // The file each card's network boot agent serves (a host path); none
  // when empty.
  std::string BootFile;
};

// Reads the value of --network: "sim" or "loopback", then ",cards=N",
// ",unplugged=I" (repeatable) and ",boot=FILE" (the last setting: the rest
// of the text is the file's path); false with a reason for anything else.
bool ParseNetworkOptions(const std::string &Text, NetworkOptions &Options, std::string &Error);

std::unique_ptr<NetworkBackEnd> MakeSimulatedNetwork();
std::unique_ptr<NetworkBackEnd> MakeLoopbackNetwork();

// One modelled network card: its wire side and its simple network protocol.
class NetworkCard {
 public:
  NetworkCard(BootServices &Boot, NetworkBackEnd &Wire, size_t Index, bool Plugged);
  ~NetworkCard();
  NetworkCard(const NetworkCard &) = delete;
  NetworkCard &operator=(const NetworkCard &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  // The card's device path, its end node included.
  const std::vector<uint8_t> &Path() const { return Path_; }
  bool Plugged() const { return Plugged_; }
  EFI_SIMPLE_NETWORK_PROTOCOL *Protocol() { return &Protocol_; }
  const EFI_SIMPLE_NETWORK_MODE &Mode() const { return Mode_; }

  // The simple network protocol's work, for its entry points.
  static NetworkCard *Of(EFI_SIMPLE_NETWORK_PROTOCOL *This);
  EFI_STATUS Start();
  EFI_STATUS Stop();
  EFI_STATUS Initialize();
  EFI_STATUS Reset();
  EFI_STATUS Shutdown();
  EFI_STATUS ReceiveFilters(UINT32 Enable, UINT32 Disable, BOOLEAN ResetMCastFilter, UINTN Count,
                            const EFI_MAC_ADDRESS *Filter);
  EFI_STATUS StationAddress(BOOLEAN Reset, const EFI_MAC_ADDRESS *New);
  EFI_STATUS Statistics(BOOLEAN Reset, UINTN *Size, EFI_NETWORK_STATISTICS *Table);
  EFI_STATUS GetStatus(UINT32 *InterruptStatus, VOID **TxBuf);
  EFI_STATUS Transmit(UINTN HeaderSize, UINTN BufferSize, VOID *Buffer, const EFI_MAC_ADDRESS *Source,
                      const EFI_MAC_ADDRESS *Destination, const UINT16 *Protocol);
  EFI_STATUS Receive(UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *Source,
                     EFI_MAC_ADDRESS *Destination, UINT16 *Protocol);
  // Whether a received frame waits (after collecting from the wire).
  bool FrameWaiting();

 private:
  // Takes the frames that have arrived from the wire, keeping those the
  // receive filters let through (at most a ring's worth).
  void CollectFrames();
  bool Accepts(std::span<const uint8_t> Frame) const;
  void NoteIdlePoll();

  static constexpr uint32_t kIdlePollsBeforeTime = 64;

  BootServices &Boot_;
  NetworkBackEnd &Wire_;
  size_t Index_;
  bool Plugged_;
  EFI_SIMPLE_NETWORK_PROTOCOL Protocol_{};
  EFI_SIMPLE_NETWORK_MODE Mode_{};
  EFI_NETWORK_STATISTICS Stats_{};
  std::vector<uint8_t> Path_;
  EFI_HANDLE Handle_ = nullptr;
  std::vector<NetworkFrame> Received_;
  std::vector<VOID *> Sent_;  // transmit buffers not yet given back
  uint64_t IdleSince_ = 0;
  uint32_t IdlePolls_ = 0;
  bool PassingTime_ = false;
};

// Reads the boot file of --network's boot= setting; false with a reason.
bool ReadBootFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error);

// A card's network boot agent, as its boot ROM gives it: a load-file
// protocol on the card's handle that serves the boot file.
class NetworkBootAgent {
 public:
  NetworkBootAgent(BootServices &Boot, NetworkCard &Card, const std::vector<uint8_t> &File);
  ~NetworkBootAgent();
  NetworkBootAgent(const NetworkBootAgent &) = delete;
  NetworkBootAgent &operator=(const NetworkBootAgent &) = delete;

  EFI_STATUS LoadFile(EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);

 private:
  static constexpr size_t kMaxBootPathSize = 4096;
  BootServices &Boot_;
  NetworkCard &Card_;
  const std::vector<uint8_t> &File_;
  EFI_LOAD_FILE_PROTOCOL Protocol_{};
};

class NetworkStackDriver;

// The cards, the back end and the stack driver of one platform.
class Network {
 public:
  // Installs the cards, loads the stack driver (an image of its own) and
  // connects it to every card. Null with a reason on failure.
  // Log receives the back end's notes.
  static std::unique_ptr<Network> Install(BootServices &Boot, ImageServices &Images, EFI_HANDLE Parent,
                                          const NetworkOptions &Options,
                                          std::function<void(const std::string &)> Log, std::string &Error);
  ~Network();
  Network(const Network &) = delete;
  Network &operator=(const Network &) = delete;

  NetworkBackEnd &BackEnd() { return *BackEnd_; }
  const std::vector<std::unique_ptr<NetworkCard>> &Cards() const { return Cards_; }

 private:
  Network() = default;
  std::unique_ptr<NetworkBackEnd> BackEnd_;
  std::vector<std::unique_ptr<NetworkCard>> Cards_;
  std::unique_ptr<NetworkStackDriver> Driver_;
  std::vector<uint8_t> BootFile_;
  std::vector<std::unique_ptr<NetworkBootAgent>> Agents_;
};

}  // namespace host
