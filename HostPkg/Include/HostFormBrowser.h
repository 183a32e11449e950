// The host platform's form browser: the form browser 2 protocol (send form,
// browser callback) and the browser services the form renderer registers
// its hot keys with. It reads each form set's IFR, keeps question values in
// edit copies of the variable stores (loaded and saved through configuration
// routing), calls the drivers' configuration access callbacks, and draws
// every form through the form renderer's protocol.
#pragma once

#include <Uefi.h>

#include <memory>

namespace host {

class Platform;
class HiiServices;

namespace browser {
class Browser;
}

class FormBrowser {
 public:
  // Installs the two protocols on a new handle; null when they could not be
  // installed. The HII services must outlive the browser.
  static std::unique_ptr<FormBrowser> Install(Platform &Target, HiiServices &Hii);
  ~FormBrowser();
  FormBrowser(const FormBrowser &) = delete;
  FormBrowser &operator=(const FormBrowser &) = delete;

 private:
  FormBrowser() = default;
  std::unique_ptr<browser::Browser> Impl_;
};

}  // namespace host
