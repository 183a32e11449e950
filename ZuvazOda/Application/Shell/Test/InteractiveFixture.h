// The Shell core with what its interactive parts need besides: the HII
// services with the Shell's own string package as ShellInfoObject.HiiHandle,
// a keyboard fed from a key script (simple and extended input on the
// console-in handle), and the console logger when a test attaches it.
#pragma once

#include "ShellCoreFixture.h"

#include <HostConsole.h>
#include <HostHii.h>
#include <HostKeyScript.h>

#include <memory>
#include <string>

namespace test {

class InteractiveShellTest : public ShellCoreTest {
 protected:
  InteractiveShellTest();
  ~InteractiveShellTest() override;

  // Queues the keys of a key script ("abc<ENTER>", "<UP>", "<CTRL-s>").
  void Keys(const std::string &Script);
  // Plugs in a new keyboard over the key queue (and unplugs it again).
  void PlugKeyboard();
  void UnplugKeyboard();
  // Whether every queued key was read.
  bool KeysUsed() const { return Keyboard->Exhausted(); }
  // Puts the console logger over ConOut; it is removed after the test.
  void AttachLogger();
  // A row of the real console's screen, trailing blanks left out.
  std::string Row(size_t Index) const { return Out.Screen().RowText(Index); }

  host::HiiServices Hii;
  host::KeyQueue Queue;
  host::ScriptKeySource Source{Queue};
  std::unique_ptr<host::TextInput> Keyboard;
  EFI_HANDLE KeyboardHandle = nullptr;
  bool LoggerAttached = false;
};

}  // namespace test
