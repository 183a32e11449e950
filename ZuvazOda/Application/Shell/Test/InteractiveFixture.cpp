// The Shell core with HII strings, a scripted keyboard and the console
// logger.
#include "InteractiveFixture.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>

#include "ConsoleLogger.h"
#include "Shell.h"
#include "ShellLineEditor.h"
#include "ShellStrings.h"

namespace test {
namespace {

// The package list GUID the tests publish the Shell's strings under.
constexpr EFI_GUID kTestStringsGuid = {0x7E57C0DE, 0x5111, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x11}};

}  // namespace

// The order matters: the HII services are installed before the library constructor looks them up,
// and the strings are published through them before any test prints.
InteractiveShellTest::InteractiveShellTest() : Hii(Boot.Table()) {
  EXPECT_EQ(Hii.Install(), EFI_SUCCESS);
  EXPECT_EQ(UefiHiiServicesLibConstructor(Image, &St), EFI_SUCCESS);
  ShellInfoObject.HiiHandle = PublishHiiPackages(&kTestStringsGuid, Image, ShellStrings, nullptr);
  EXPECT_NE(ShellInfoObject.HiiHandle, nullptr);
  ShellInfoObject.InsertMode = TRUE;
  ShellInfoObject.LogScreenCount = 3;
  InitListHead(&ShellInfoObject.CommandHistory);
  InitListHead(&ShellInfoObject.SplitList);

  PlugKeyboard();
}

InteractiveShellTest::~InteractiveShellTest() {
  // Set only after a successful attach, so a test that never attached the logger does not fail
  // here on the detach.
  if (LoggerAttached) {
    EXPECT_EQ(ConsoleLoggerDetach(), EFI_SUCCESS);
  }
  ShellFreeCommandHistory();
  UnplugKeyboard();
  if (ShellInfoObject.HiiHandle != nullptr) {
    RemoveHiiPackageList(ShellInfoObject.HiiHandle);
    ShellInfoObject.HiiHandle = nullptr;
  }
  Hii.Uninstall();
}

void InteractiveShellTest::PlugKeyboard() {
  Keyboard = std::make_unique<host::TextInput>(Boot, &Source);
  // The first install creates the handle; the next adds the extended protocol to that same handle,
  // where ConsoleInHandle then leads to both.
  KeyboardHandle = Install(gEfiSimpleTextInProtocolGuid, Keyboard->Protocol());
  Install(gEfiSimpleTextInputExProtocolGuid, Keyboard->ProtocolEx(), KeyboardHandle);
  St.ConIn = Keyboard->Protocol();
  St.ConsoleInHandle = KeyboardHandle;
  // The table header's CRC32 covers ConIn and ConsoleInHandle, so it is recomputed after each
  // change to them.
  RefreshTableCrc();
}

void InteractiveShellTest::UnplugKeyboard() {
  // The table lets go of the keyboard first, since reset() below frees the object that both
  // protocol pointers come from.
  St.ConIn = nullptr;
  St.ConsoleInHandle = nullptr;
  RefreshTableCrc();
  Uninstall(KeyboardHandle, gEfiSimpleTextInputExProtocolGuid, Keyboard->ProtocolEx());
  Uninstall(KeyboardHandle, gEfiSimpleTextInProtocolGuid, Keyboard->Protocol());
  Keyboard.reset();
  KeyboardHandle = nullptr;
}

void InteractiveShellTest::Keys(const std::string &Script) {
  std::string Error;
  ASSERT_TRUE(host::ParseKeyScript(Script, Queue, Error)) << Error;
  // A keyboard whose source ran dry has retired: a new one takes the keys.
  UnplugKeyboard();
  // Protocol pointers and key registrations taken from the earlier keyboard end with it, so halt
  // keys are registered after Keys(), not before.
  PlugKeyboard();
}

void InteractiveShellTest::AttachLogger() {
  ASSERT_EQ(ConsoleLoggerAttach(), EFI_SUCCESS);
  LoggerAttached = true;
}

}  // namespace test
