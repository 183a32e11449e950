// The Shell protocol instance: installed over older Shells and given back,
// the members that report or switch a state, and Ctrl-C / Ctrl-S.
#include "ShellCoreFixture.h"

#include <Library/UefiBootServicesTableLib.h>

#include "ShellInfo.h"
#include "ShellProtocol.h"

namespace test {
namespace {

TEST_F(ShellTest, TheRecordHasTheStandardsVersionAndItsEvent) {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  // The record is a single global instance, so pointer comparison is enough to tell it from an
  // older Shell's.
  ASSERT_EQ(Shell, &mShellProtocolInstance);
  EXPECT_EQ(Shell->MajorVersion, 2u);
  EXPECT_EQ(Shell->MinorVersion, 2u);
  EXPECT_NE(Shell->ExecutionBreak, nullptr);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Image, const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Shell) << "alone on the image handle when no Shell ran before";

  EXPECT_TRUE(Shell->IsRootShell());
  // Page breaks start switched off, and each switch shows at once in what GetPageBreak returns.
  EXPECT_FALSE(Shell->GetPageBreak());
  Shell->EnablePageBreak();
  EXPECT_TRUE(Shell->GetPageBreak());
  Shell->DisablePageBreak();
  EXPECT_FALSE(Shell->GetPageBreak());
  EXPECT_FALSE(Shell->BatchIsActive());
}

TEST_F(ShellTest, InstallationReplacesOlderShellsAndGivesThemBack) {
  // Leave the fixture's instance first: two older Shells are installed.
  ShellRestoreOldShells(&mShellProtocolInstance);
  // The break event belongs to the instance; it is closed and cleared here because the
  // installation below makes the record ready again with its own event.
  gBS->CloseEvent(mShellProtocolInstance.ExecutionBreak);
  mShellProtocolInstance.ExecutionBreak = nullptr;
  ShellInfoObject.NewEfiShellProtocol = nullptr;
  // The older records stay empty, as only their addresses are compared.
  EFI_SHELL_PROTOCOL OlderA{}, OlderB{};
  EFI_HANDLE HandleA = Install(gEfiShellProtocolGuid, &OlderA);
  EFI_HANDLE HandleB = Install(gEfiShellProtocolGuid, &OlderB);

  ASSERT_EQ(ShellInstallProtocol(), EFI_SUCCESS);
  VOID *Found = nullptr;
  for (EFI_HANDLE Handle : {HandleA, HandleB}) {
    EXPECT_EQ(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), &Found), EFI_SUCCESS);
    EXPECT_EQ(Found, &mShellProtocolInstance);
  }
  // With older Shells present the new instance takes over their handles and is not put on the
  // image handle as well.
  EXPECT_EQ(gBS->HandleProtocol(Image, const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), &Found), EFI_UNSUPPORTED);

  EXPECT_EQ(ShellRestoreOldShells(&mShellProtocolInstance), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(HandleA, const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &OlderA);
  EXPECT_EQ(gBS->HandleProtocol(HandleB, const_cast<EFI_GUID *>(&gEfiShellProtocolGuid), &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &OlderB);
  // Both records are local variables, so they must leave the handle database before the test
  // returns.
  Uninstall(HandleA, gEfiShellProtocolGuid, &OlderA);
  Uninstall(HandleB, gEfiShellProtocolGuid, &OlderB);
  gBS->CloseEvent(mShellProtocolInstance.ExecutionBreak);
  mShellProtocolInstance.ExecutionBreak = nullptr;
  ShellInfoObject.NewEfiShellProtocol = nullptr;
}

TEST_F(ShellTest, CtrlCSignalsTheBreakAndCtrlSHaltsOutput) {
  struct Case {
    CHAR16 Char;
    UINT32 ShiftState;
    bool Break;
    bool Halt;
  };
  const UINT32 Left = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
  const UINT32 Right = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
  // A control character counts with no shift state at all, as 0x03 and 0x13 show. A letter needs
  // exactly one control key and must be in lower case, so S with control does nothing.
  const Case Cases[] = {
      {u'c', Left, true, false},
      {u'c', Right, true, false},
      {u'c', Left | EFI_RIGHT_CONTROL_PRESSED, false, false},  // both control keys held
      {u'c', 0, false, false},
      {0x03, 0, true, false},
      {u's', Right, false, true},
      {0x13, 0, false, true},
      {u'S', Left, false, false},
      {u'x', Left, false, false},
  };
  EFI_EVENT Break = ShellInfoObject.NewEfiShellProtocol->ExecutionBreak;
  for (const Case &Each : Cases) {
    // Checking the event also resets it, so a break signalled by an earlier case cannot count for
    // this one.
    gBS->CheckEvent(Break);
    // Nothing in the key handler's cases switches the halt off again, so each case starts from
    // FALSE.
    ShellInfoObject.HaltOutput = FALSE;
    EFI_KEY_DATA Key{};
    Key.Key.UnicodeChar = Each.Char;
    Key.KeyState.KeyShiftState = Each.ShiftState;
    EXPECT_EQ(ShellKeyNotify(&Key), EFI_SUCCESS);
    EXPECT_EQ(gBS->CheckEvent(Break) == EFI_SUCCESS, Each.Break) << (int)Each.Char << " " << Each.ShiftState;
    EXPECT_EQ((bool)ShellInfoObject.HaltOutput, Each.Halt) << (int)Each.Char << " " << Each.ShiftState;
  }
  ShellInfoObject.HaltOutput = FALSE;
  // A null key is refused before its fields are read.
  EXPECT_EQ(ShellKeyNotify(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellTest, KeyNotificationsRegisterOnTheConsoleAndGoAway) {
  // Registration needs the extended input protocol on the console handle, so it must fail cleanly
  // until one is installed below.
  EXPECT_EQ(ShellRegisterBreakKeys(), EFI_NOT_FOUND) << "no extended input on the console yet";
  host::KeyQueue Keys;
  host::ScriptKeySource Source(Keys);
  host::TextInput Input(Boot, &Source);
  EFI_HANDLE Console = Install(gEfiSimpleTextInputExProtocolGuid, Input.ProtocolEx());
  // Registration finds the protocol through this handle of the system table, so it must be set
  // before the next two calls.
  St.ConsoleInHandle = Console;
  EXPECT_EQ(ShellRegisterBreakKeys(), EFI_SUCCESS);
  EXPECT_EQ(ShellRegisterHaltKeys(), EFI_SUCCESS);
  // It takes both registrations to fill the whole array, so this check comes after the second one.
  for (VOID *Handle : ShellInfoObject.KeyNotifyHandles) {
    EXPECT_NE(Handle, nullptr);
  }
  // The handles are cleared as well as unregistered, so none is left that could be unregistered
  // twice.
  ShellUnregisterKeys();
  for (VOID *Handle : ShellInfoObject.KeyNotifyHandles) {
    EXPECT_EQ(Handle, nullptr);
  }
  // Input is a local object: the system table and the handle database must let go of it before it
  // is destroyed.
  St.ConsoleInHandle = nullptr;
  Uninstall(Console, gEfiSimpleTextInputExProtocolGuid, Input.ProtocolEx());
}

}  // namespace
}  // namespace test
