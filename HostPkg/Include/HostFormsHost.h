// A host platform for the forms pieces' tests and fuzz targets: the virtual
// clock, the device path protocols, consoles over a screen grid with keys
// from a script, and the HII services; drivers such as the form renderer
// are started on it. Also the list links that form records are chained by.
#pragma once

#include <HostConsoles.h>
#include <HostDevicePath.h>
#include <HostHii.h>
#include <HostKeyScript.h>
#include <HostPlatform.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

struct FormsHost {
  std::unique_ptr<Platform> P;
  std::unique_ptr<KeySource> Keys;
  std::unique_ptr<Consoles> Console;
  std::unique_ptr<HiiServices> Hii;

  // Null with a reason when the platform cannot be built.
  static std::unique_ptr<FormsHost> Create(std::vector<TextMode> Modes, std::string &Error) {
    auto H = std::make_unique<FormsHost>();
    PlatformOptions Options;
    Options.DebugLog = nullptr;
    Options.VirtualClock = true;
    H->P = Platform::Create(Options, Error);
    if (H->P == nullptr) {
      return nullptr;
    }
    BindDevicePathProtocols(H->P->Boot().Table());
    EFI_HANDLE Handle = nullptr;
    H->P->Boot().InstallProtocolInterface(&Handle, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                          DevicePathUtilitiesProtocol());
    H->P->Boot().InstallProtocolInterface(&Handle, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE,
                                          DevicePathToTextProtocol());
    H->Keys = std::make_unique<ScriptKeySource>(H->P->Keys());
    H->Console = std::make_unique<Consoles>(H->P->Boot(), H->Keys.get(), std::move(Modes));
    H->Console->Attach(H->P->Table());
    H->Hii = InstallHii(*H->P);
    if (H->Hii == nullptr) {
      Error = "the HII services could not be installed";
      return nullptr;
    }
    return H;
  }

  // Starts a driver image, which stays resident; false with a reason.
  bool StartDriver(const char *Image, std::string &Error) {
    const RunOutcome Outcome = P->Run(Image, std::u16string(u"Driver") + u'\0');
    if (Outcome.How != RunOutcome::Ending::Returned || EFI_ERROR(Outcome.Status)) {
      Error = "the driver " + std::string(Image) + " did not start: " + Outcome.Error;
      return false;
    }
    return true;
  }

  // Appends keys from a key script.
  bool Type(const std::string &Script) {
    std::string Error;
    return ParseKeyScript(Script, P->Keys(), Error);
  }
};

// An empty list head, and a link added at a list's end.
inline void InitListLink(LIST_LINK *Head) { Head->ForwardLink = Head->BackLink = Head; }
inline void AppendListLink(LIST_LINK *Head, LIST_LINK *Entry) {
  Entry->ForwardLink = Head;
  Entry->BackLink = Head->BackLink;
  Head->BackLink->ForwardLink = Entry;
  Head->BackLink = Entry;
}

}  // namespace host
