// A stand-in for the configuration database's DXE protocol
// (PCD_TOKEN_PROTOCOL, all 31 members) with the values that the emulated
// machine's PEI phase would have left: the host platform installs it until
// the database's own DXE driver is loaded in its place. Images cannot tell
// the two apart through the protocol.
//
// The tokens are those the system's images read and set, by number, with
// their widths; there are no token spaces (no ex tokens). What the real
// database treats as an assertion (a token number beyond the database, a
// read of the wrong width) is reported on the machine's debug port the way
// an image reports it, and the read answers 0.
//
// The members take no instance, so one stand-in is live at a time: the last
// constructed, until it is destroyed.
#pragma once

#include <HostMachine.h>
#include <Protocol/PcdToken.h>
#include <Uefi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class BootServices;
class Platform;

class PcdStandIn {
 public:
  enum class Width : uint8_t { Boolean = 1, Bits8 = 8, Bits16 = 16, Bits32 = 32, Bits64 = 64 };
  struct Token {
    Width Type;
    uint64_t Value;
  };

  // The values of a machine whose host bridge has the given device ID
  // (0x29C0 or 0x1237); assertions go to Vm's debug port.
  PcdStandIn(Machine &Vm, uint16_t HostBridgeDeviceId);
  virtual ~PcdStandIn();
  PcdStandIn(const PcdStandIn &) = delete;
  PcdStandIn &operator=(const PcdStandIn &) = delete;

  PCD_TOKEN_PROTOCOL *Protocol() { return &Protocol_; }
  // Tokens 1 to Count(); Tokens()[n - 1] is token n.
  size_t Count() const { return Tokens_.size(); }
  const Token &At(size_t TokenNumber) const { return Tokens_.at(TokenNumber - 1); }
  void SetValue(size_t TokenNumber, uint64_t Value) { Tokens_.at(TokenNumber - 1).Value = Value; }

  // The services behind the members.
  uint64_t Read(UINTN TokenNumber, size_t Bytes);
  EFI_STATUS Write(UINTN TokenNumber, size_t Bytes, uint64_t Value);
  UINTN Size(UINTN TokenNumber);
  VOID *Pointer(UINTN TokenNumber);
  EFI_STATUS AddCallback(UINTN TokenNumber, PCD_TOKEN_PROTOCOL_CALLBACK Callback);
  EFI_STATUS RemoveCallback(UINTN TokenNumber, PCD_TOKEN_PROTOCOL_CALLBACK Callback);
  EFI_STATUS NextToken(UINTN *TokenNumber) const;
  // Reports a failed assertion of the database, as an image would.
  void Assert(const char *Text, unsigned Line);

  static PcdStandIn &Active();

 private:
  bool InRange(UINTN TokenNumber);

  Machine &Vm_;
  std::vector<Token> Tokens_;
  std::vector<std::vector<PCD_TOKEN_PROTOCOL_CALLBACK>> Callbacks_;
  PCD_TOKEN_PROTOCOL Protocol_{};
  PcdStandIn *Previous_ = nullptr;
};

// Makes a stand-in with the host bridge that Vm's PCI configuration space
// shows and installs its protocol on a new handle of Boot; the caller keeps
// it for as long as images run, and its destruction uninstalls it. Null
// when the protocol could not be installed.
std::unique_ptr<PcdStandIn> InstallPcdStandIn(BootServices &Boot, Machine &Vm);
// The same on a platform's boot services and machine.
std::unique_ptr<PcdStandIn> InstallPcdStandIn(Platform &P);

}  // namespace host
