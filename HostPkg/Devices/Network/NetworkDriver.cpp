// The network stack driver: a driver-binding driver that binds to every
// simple network protocol and makes an interface of it; and the set-up of
// the platform's network (cards, back end, driver).
#include <HostDrivers.h>
#include <HostNetwork.h>

#include "Interface.h"

#include <map>

namespace host {

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

constexpr EFI_GUID kStackFile = {0x7A1C3E10, 0x55B2, 0x4E0D, {0x9B, 0x2F, 0x41, 0x6F, 0x73, 0x74, 0x50, 0x10}};

}  // namespace

// One driver object serves all the controllers it starts. A controller has an entry in Interfaces_
// exactly while it is started, and the simple network protocol that Start opened stays open for as
// long as that entry exists.
class NetworkStackDriver : public BuiltinDriver {
 public:
  explicit NetworkStackDriver(BootServices &Boot) : BuiltinDriver(Boot, u"Network Stack Driver", 0x10, kStackFile) {}

  // Interfaces are numbered in the order the driver first meets their cards.
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    EFI_STATUS Status;
    // The test is the open itself, and a refusal's status goes back to the caller unchanged. On
    // success the protocol is closed again at once, because Start opens it for itself.
    if (OpenByDriver(Controller, gEfiSimpleNetworkProtocolGuid, Status) == nullptr) {
      return Status;
    }
    Close(Controller, gEfiSimpleNetworkProtocolGuid);
    return EFI_SUCCESS;
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    EFI_STATUS Status;
    auto *Snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(OpenByDriver(Controller, gEfiSimpleNetworkProtocolGuid,
                                                                        Status));
    if (Snp == nullptr) {
      return Status;
    }
    // A number outlives Stop and even a failed Start, so a card that is stopped and started again
    // keeps its old one. The size is read before the insertion: the first controller gets 0, the
    // second 1.
    if (Numbers_.count(Controller) == 0) {
      const size_t Next = Numbers_.size();
      Numbers_[Controller] = Next;
    }
    auto Made = std::make_unique<net::Interface>(Boot_, Controller, Snp, Numbers_[Controller], Image_);
    Status = Made->Start();
    if (EFI_ERROR(Status)) {
      // The interface holds the Snp pointer, so it is destroyed before the protocol is closed.
      // Stop keeps the same order.
      Made.reset();
      Close(Controller, gEfiSimpleNetworkProtocolGuid);
      return Status;
    }
    Interfaces_[Controller] = std::move(Made);
    return EFI_SUCCESS;
  }

  // Works in two modes, as driver binding asks: with children listed it destroys just those and
  // the interface stays, and with a count of zero it takes the whole interface down.
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) override {
    auto Found = Interfaces_.find(Controller);
    if (Found == Interfaces_.end()) {
      return EFI_DEVICE_ERROR;
    }
    net::Interface &I = *Found->second;
    if (Count != 0) {
      EFI_STATUS Result = EFI_SUCCESS;
      // A child that cannot be destroyed does not end the loop. The rest are still tried, and the
      // call then reports a device error.
      for (UINTN Index = 0; Index < Count; Index++) {
        bool Destroyed = false;
        // A handle does not say which kind of service made it, so each kind is tried until one
        // accepts the child as its own.
        for (int Kind = 0; Kind < net::Interface::kKinds && !Destroyed; Kind++) {
          Destroyed = I.DestroyChild(Kind, Children[Index]) == EFI_SUCCESS;
        }
        if (!Destroyed) {
          Result = EFI_DEVICE_ERROR;
        }
      }
      return Result;
    }
    Interfaces_.erase(Found);
    Close(Controller, gEfiSimpleNetworkProtocolGuid);
    return EFI_SUCCESS;
  }

  // An empty string means there is no name to give: the controller is not started here, or the
  // child does not belong to its interface.
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override {
    auto Found = Interfaces_.find(Controller);
    if (Found == Interfaces_.end()) {
      return {};
    }
    if (Child == nullptr) {
      return u"Network interface " + Found->second->Name();
    }
    return Found->second->OwnsChild(Child) ? u"Network service of " + Found->second->Name() : std::u16string();
  }

 private:
  // Entries are not removed, which keeps the size usable as the next free number.
  std::map<EFI_HANDLE, size_t> Numbers_;
  std::map<EFI_HANDLE, std::unique_ptr<net::Interface>> Interfaces_;
};

// Splits the text at commas. The first part must name the back end and the others are settings, as
// in "sim,cards=2,unplugged=1". On false, Error holds the reason and Options may be partly filled
// in.
bool ParseNetworkOptions(const std::string &Text, NetworkOptions &Options, std::string &Error) {
  Options = NetworkOptions{};
  size_t At = 0;
  bool First = true;
  // The test is <= so that an empty last part is still seen: "sim," yields an empty second part,
  // which is refused as an unknown setting. After the last part At is one past the size, which
  // ends the loop.
  while (At <= Text.size()) {
    const size_t Begin = At;
    const size_t Comma = Text.find(',', At);
    const std::string Part = Text.substr(At, Comma == std::string::npos ? std::string::npos : Comma - At);
    At = Comma == std::string::npos ? Text.size() + 1 : Comma + 1;
    // Allows one or two decimal digits and checks this before std::stoul runs, so the conversion
    // can neither throw nor overflow.
    auto Number = [&](const std::string &Digits, size_t Limit, size_t &Out) {
      if (Digits.empty() || Digits.size() > 2 || Digits.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(Digits) > Limit) {
        Error = "--network: '" + Part + "' needs a number from 0 to " + std::to_string(Limit);
        return false;
      }
      Out = std::stoul(Digits);
      return true;
    };
    if (First) {
      First = false;
      if (Part == "sim") {
        Options.BackEnd = NetworkOptions::Kind::Simulated;
      } else if (Part == "loopback") {
        Options.BackEnd = NetworkOptions::Kind::Loopback;
      } else {
        Error = "--network: '" + Part + "' is neither sim nor loopback";
        return false;
      }
    } else if (Part.rfind("cards=", 0) == 0) {
      // Zero passes Number's range and is refused separately. Either failure ends with the message
      // set here, which replaces Number's.
      if (!Number(Part.substr(6), 8, Options.Cards) || Options.Cards == 0) {
        Error = "--network: cards= takes 1 to 8";
        return false;
      }
    } else if (Part.rfind("boot=", 0) == 0) {
      // The path may hold commas: it runs to the end of the text.
      Options.BootFile = Text.substr(Begin + 5);
      if (Options.BootFile.empty()) {
        Error = "--network: boot= needs a file";
        return false;
      }
      // Everything after boot= belongs to the file name, so it has to be the last setting:
      // "sim,boot=a,b" names the file "a,b".
      break;
    } else if (Part.rfind("unplugged=", 0) == 0) {
      size_t Card = 0;
      if (!Number(Part.substr(10), 7, Card)) {
        return false;
      }
      Options.Unplugged.insert(Card);
    } else {
      Error = "--network: unknown setting '" + Part + "'";
      return false;
    }
  }
  // Checked after the loop because cards= may follow unplugged=. "sim,unplugged=1,cards=2" is
  // accepted, while "sim,cards=1,unplugged=1" is refused.
  for (size_t Card : Options.Unplugged) {
    if (Card >= Options.Cards) {
      Error = "--network: there is no card " + std::to_string(Card);
      return false;
    }
  }
  return true;
}

// Builds from the bottom up: back end, cards, driver, then boot agents. A failure returns null
// with Error set, and the destructor clears up whatever was already made.
std::unique_ptr<Network> Network::Install(BootServices &Boot, ImageServices &Images, EFI_HANDLE Parent,
                                          const NetworkOptions &Options,
                                          std::function<void(const std::string &)> Log, std::string &Error) {
  std::unique_ptr<Network> Made(new Network);
  Made->BackEnd_ =
      Options.BackEnd == NetworkOptions::Kind::Loopback ? MakeLoopbackNetwork() : MakeSimulatedNetwork();
  Made->BackEnd_->Log = std::move(Log);
  for (size_t Card = 0; Card < Options.Cards; Card++) {
    Made->Cards_.push_back(
        std::make_unique<NetworkCard>(Boot, *Made->BackEnd_, Card, Options.Unplugged.count(Card) == 0));
  }
  // The boot file is read before the driver is loaded, so an unreadable file fails the set-up with
  // no driver to unload.
  if (!Options.BootFile.empty() && !ReadBootFile(Options.BootFile, Made->BootFile_, Error)) {
    return nullptr;
  }
  Made->Driver_ = std::make_unique<NetworkStackDriver>(Boot);
  if (EFI_ERROR(Made->Driver_->Load(Images, Parent))) {
    Error = "the network stack driver did not start";
    return nullptr;
  }
  for (const auto &Card : Made->Cards_) {
    Boot.Table()->ConnectController(Card->Handle(), nullptr, nullptr, TRUE);
    // A card's boot agent is made only after the connect call for that card, and only when there
    // are boot file contents to serve.
    if (!Made->BootFile_.empty()) {
      Made->Agents_.push_back(std::make_unique<NetworkBootAgent>(Boot, *Card, Made->BootFile_));
    }
  }
  return Made;
}

// Takes down in the reverse order of Install. The driver goes before the cards because its
// interfaces use the cards' protocols. BackEnd_ is left to the member destructors, after the cards
// built on it are gone.
Network::~Network() {
  Agents_.clear();
  // Driver_ is null when Install failed before making it, and not loaded when its Load failed.
  if (Driver_ != nullptr && Driver_->Loaded()) {
    Driver_->Unload();
  }
  Driver_.reset();
  Cards_.clear();
}

}  // namespace host
