// Simple text input and its extended form over scripted keys: what each
// protocol reads, key notifications and their exact shift-state matching,
// keys reaching code that does not read them, and the end of the keys.
#include <HostConsole.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::KeyStroke;

constexpr uint32_t kRightControl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
constexpr uint32_t kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;

EFI_KEY_DATA Data(CHAR16 Char, uint32_t Shift = 0, EFI_KEY_TOGGLE_STATE Toggle = 0, UINT16 Scan = 0) {
  EFI_KEY_DATA Key{};
  Key.Key = {Scan, Char};
  Key.KeyState = {Shift, Toggle};
  return Key;
}

TEST(KeyNotify, MatchesShiftAndToggleStatesExactlyWhenValid) {
  const EFI_KEY_TOGGLE_STATE Caps = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  struct Case {
    const char *Name;
    EFI_KEY_DATA Registered, Pressed;
    bool Matches;
  } Cases[] = {
      {"same key, same control key", Data('c', kLeftControl), Data('c', kLeftControl), true},
      {"the other control key", Data('c', kLeftControl), Data('c', kRightControl), false},
      {"both control keys held", Data('c', kRightControl), Data('c', kLeftControl | EFI_RIGHT_CONTROL_PRESSED), false},
      {"no shift state asked for", Data(0x03), Data(0x03, kRightControl), true},
      {"valid shift state of none", Data('c', EFI_SHIFT_STATE_VALID), Data('c', kRightControl), false},
      {"another character", Data('c', kRightControl), Data('C', kRightControl), false},
      {"another scan code", Data(0, 0, 0, SCAN_F1), Data(0, 0, 0, SCAN_F2), false},
      {"toggle state asked for and matching", Data('a', 0, Caps), Data('a', EFI_SHIFT_STATE_VALID, Caps), true},
      {"toggle state asked for, not matching", Data('a', 0, Caps),
       Data('a', EFI_SHIFT_STATE_VALID, EFI_TOGGLE_STATE_VALID), false},
      {"toggle state without its valid bit is ignored", Data('a', 0, EFI_CAPS_LOCK_ACTIVE),
       Data('a', EFI_SHIFT_STATE_VALID, EFI_TOGGLE_STATE_VALID), true},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(C.Matches, host::KeyNotifyMatches(C.Registered, C.Pressed)) << C.Name;
  }
}

// The notifications that fired, by name, in order.
std::vector<std::string> *gFired = nullptr;
EFI_KEY_DATA gLastNotified{};
EFI_EVENT gBreak = nullptr;
EFI_BOOT_SERVICES *gTable = nullptr;

EFI_STATUS EFIAPI OnBreakKey(EFI_KEY_DATA *Key) {
  gFired->push_back("break");
  gLastNotified = *Key;
  return gTable->SignalEvent(gBreak);
}
EFI_STATUS EFIAPI OnHaltKey(EFI_KEY_DATA *Key) {
  gFired->push_back("halt");
  return EFI_SUCCESS;
}

class TextInputTest : public ::testing::Test {
 protected:
  TextInputTest() {
    Boot.UseVirtualTime();
    Boot.OnStuck = [this] { Stuck++; };
    gFired = &Fired;
    gTable = Table;
    Table->CreateEvent(0, 0, nullptr, nullptr, &gBreak);
  }
  ~TextInputTest() override {
    In.reset();
    Table->CloseEvent(gBreak);
    EXPECT_EQ("", Boot.LeakReport());
  }

  void Start(host::KeyQueue Script) {
    Keys = std::move(Script);
    In = std::make_unique<host::TextInput>(Boot, &Source);
    Ex = In->ProtocolEx();
    Simple = In->Protocol();
  }
  // The next key, read as a program that waits for it reads it.
  EFI_STATUS WaitAndRead(EFI_INPUT_KEY &Key) {
    UINTN Index = 0;
    EFI_EVENT Wait = Simple->WaitForKey;
    Table->WaitForEvent(1, &Wait, &Index);
    return Simple->ReadKeyStroke(Simple, &Key);
  }
  EFI_STATUS WaitAndReadEx(EFI_KEY_DATA &Key) {
    UINTN Index = 0;
    EFI_EVENT Wait = Ex->WaitForKeyEx;
    Table->WaitForEvent(1, &Wait, &Index);
    return Ex->ReadKeyStrokeEx(Ex, &Key);
  }
  // Registers the eight keys a Shell registers for Ctrl-C and Ctrl-S.
  void RegisterShellKeys() {
    for (CHAR16 Char : {CHAR16('c'), CHAR16(0x03), CHAR16('s'), CHAR16(0x13)}) {
      for (uint32_t Shift : {kLeftControl, kRightControl}) {
        EFI_KEY_DATA Key = Data(Char, Shift);
        VOID *Handle = nullptr;
        const bool Break = Char == 'c' || Char == 0x03;
        ASSERT_EQ(EFI_SUCCESS, Ex->RegisterKeyNotify(Ex, &Key, Break ? OnBreakKey : OnHaltKey, &Handle));
        Handles.push_back(Handle);
      }
    }
  }

  host::BootServices Boot;
  EFI_BOOT_SERVICES *Table = Boot.Table();
  host::KeyQueue Keys;
  host::ScriptKeySource Source{Keys};
  std::unique_ptr<host::TextInput> In;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Ex = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Simple = nullptr;
  std::vector<std::string> Fired;
  std::vector<VOID *> Handles;
  int Stuck = 0;
};

TEST_F(TextInputTest, ControlLettersAsEachProtocolEncodesThem) {
  Start({{0, 'c', kRightControl}, {0, 's', kRightControl}, {0, 'x', 0}, {SCAN_UP, 0, 0}});
  EFI_INPUT_KEY Key;
  ASSERT_EQ(EFI_SUCCESS, WaitAndRead(Key));
  EXPECT_EQ(0x03, Key.UnicodeChar);
  EFI_KEY_DATA Full;
  ASSERT_EQ(EFI_SUCCESS, WaitAndReadEx(Full));
  EXPECT_EQ('s', Full.Key.UnicodeChar);
  EXPECT_EQ(kRightControl, Full.KeyState.KeyShiftState);
  ASSERT_EQ(EFI_SUCCESS, WaitAndReadEx(Full));
  EXPECT_EQ('x', Full.Key.UnicodeChar);
  EXPECT_EQ(EFI_SHIFT_STATE_VALID, Full.KeyState.KeyShiftState);
  EXPECT_EQ(EFI_TOGGLE_STATE_VALID, Full.KeyState.KeyToggleState);
  ASSERT_EQ(EFI_SUCCESS, WaitAndRead(Key));
  EXPECT_EQ(SCAN_UP, Key.ScanCode);
  EXPECT_EQ(EFI_NOT_READY, Simple->ReadKeyStroke(Simple, &Key));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Simple->ReadKeyStroke(Simple, nullptr));
}

// Each protocol's entry points refuse the other protocol's instance rather
// than reading it as their own.
TEST_F(TextInputTest, EntryPointsRefuseTheOtherProtocolsInstance) {
  Start({{0, 'x', 0}});
  auto *ExAsSimple = reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(Ex);
  auto *SimpleAsEx = reinterpret_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *>(Simple);
  EFI_INPUT_KEY Key;
  EFI_KEY_DATA Full;
  EXPECT_EQ(EFI_INVALID_PARAMETER, Simple->ReadKeyStroke(ExAsSimple, &Key));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Simple->Reset(ExAsSimple, FALSE));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Ex->ReadKeyStrokeEx(SimpleAsEx, &Full));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Ex->Reset(SimpleAsEx, FALSE));
  ASSERT_EQ(EFI_SUCCESS, WaitAndRead(Key));
  EXPECT_EQ('x', Key.UnicodeChar);
}

TEST_F(TextInputTest, NotificationsRunAsTheKeyArrivesAndTheKeyStaysReadable) {
  Start({{0, 'a', 0}, {0, 'c', kRightControl}, {0, 's', kRightControl}, {0, 'c', 0}});
  RegisterShellKeys();
  EFI_INPUT_KEY Key;
  ASSERT_EQ(EFI_SUCCESS, WaitAndRead(Key));
  EXPECT_TRUE(Fired.empty());
  // The Ctrl-C arrives while nothing reads keys: the poll timer brings it.
  EXPECT_EQ(EFI_NOT_READY, Table->CheckEvent(gBreak));
  EXPECT_EQ(EFI_SUCCESS, Table->Stall(20'000));
  EXPECT_EQ(EFI_SUCCESS, Table->CheckEvent(gBreak));
  EXPECT_EQ(std::vector<std::string>{"break"}, Fired);
  EXPECT_EQ('c', gLastNotified.Key.UnicodeChar);
  EXPECT_EQ(kRightControl, gLastNotified.KeyState.KeyShiftState);
  EFI_KEY_DATA Full;
  ASSERT_EQ(EFI_SUCCESS, Ex->ReadKeyStrokeEx(Ex, &Full));
  EXPECT_EQ('c', Full.Key.UnicodeChar);
  // A read brings the next key; Ctrl-S notifies, a plain 'c' does not.
  ASSERT_EQ(EFI_SUCCESS, WaitAndReadEx(Full));
  ASSERT_EQ(EFI_SUCCESS, WaitAndReadEx(Full));
  EXPECT_EQ((std::vector<std::string>{"break", "halt"}), Fired);
}

TEST_F(TextInputTest, RegistrationsAreKeptByHandle) {
  Start({{0, 'c', kRightControl}, {0, 'c', kRightControl}});
  EFI_KEY_DATA Key = Data('c', kRightControl);
  VOID *First = nullptr, *Again = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Ex->RegisterKeyNotify(Ex, &Key, OnBreakKey, &First));
  ASSERT_EQ(EFI_SUCCESS, Ex->RegisterKeyNotify(Ex, &Key, OnBreakKey, &Again));
  EXPECT_EQ(First, Again);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Ex->RegisterKeyNotify(Ex, &Key, nullptr, &Again));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Ex->RegisterKeyNotify(Ex, nullptr, OnBreakKey, &Again));
  EFI_KEY_DATA Read;
  ASSERT_EQ(EFI_SUCCESS, WaitAndReadEx(Read));
  EXPECT_EQ(1u, Fired.size());
  EXPECT_EQ(EFI_SUCCESS, Ex->UnregisterKeyNotify(Ex, First));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Ex->UnregisterKeyNotify(Ex, First));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Ex->UnregisterKeyNotify(Ex, &Key));
  ASSERT_EQ(EFI_SUCCESS, WaitAndReadEx(Read));
  EXPECT_EQ(1u, Fired.size());
}

TEST_F(TextInputTest, ToggleStateIsSetAndReported) {
  Start({{0, 'a', 0}});
  EFI_KEY_TOGGLE_STATE State = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(EFI_UNSUPPORTED, Ex->SetState(Ex, &State));
  State = EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE;
  EXPECT_EQ(EFI_SUCCESS, Ex->SetState(Ex, &State));
  EFI_KEY_DATA Read;
  ASSERT_EQ(EFI_SUCCESS, WaitAndReadEx(Read));
  EXPECT_EQ(State, Read.KeyState.KeyToggleState);
}

TEST_F(TextInputTest, WaitingForKeysGetsThemAndEndsWhenTheyRunOut) {
  Start({{0, 'a', 0}, {0, 'b', 0}});
  // A reset does not drop a scripted key.
  EXPECT_EQ(EFI_SUCCESS, Simple->Reset(Simple, TRUE));
  std::u16string Typed;
  for (;;) {
    UINTN Index = 0;
    EFI_EVENT Wait = Simple->WaitForKey;
    if (Table->WaitForEvent(1, &Wait, &Index) != EFI_SUCCESS) {
      break;
    }
    EFI_INPUT_KEY Key;
    if (Simple->ReadKeyStroke(Simple, &Key) == EFI_SUCCESS) {
      Typed += Key.UnicodeChar;
    }
  }
  EXPECT_EQ(u"ab", Typed);
  EXPECT_EQ(1, Stuck);
  EXPECT_TRUE(In->Exhausted());
}

// Once the keys have run out, a program that only polls (a loop on
// ReadKeyStroke, or waits that a timer it re-arms ends) is stuck as a wait
// for a key would be.
TEST_F(TextInputTest, ProgramsThatOnlyPollAfterTheKeysRanOutAreStuck) {
  Start({{0, 'a', 0}});
  EFI_INPUT_KEY Key;
  int Polls = 0;
  while (Stuck == 0 && Polls < 2'000'000) {
    if (Simple->ReadKeyStroke(Simple, &Key) == EFI_SUCCESS) {
      EXPECT_EQ(u'a', Key.UnicodeChar);
    }
    Polls++;
  }
  EXPECT_EQ(1, Stuck) << Polls << " polls";

  // A wait for the key or a one-second timer, the timer re-armed each time.
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Table->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer));
  const int Before = Stuck;
  for (int Round = 0; Round < 1000 && Stuck == Before; Round++) {
    ASSERT_EQ(EFI_SUCCESS, Table->SetTimer(Timer, TimerRelative, 10'000'000));
    EFI_EVENT Events[] = {Simple->WaitForKey, Timer};
    UINTN Index = 0;
    ASSERT_EQ(EFI_SUCCESS, Table->WaitForEvent(2, Events, &Index));
  }
  EXPECT_EQ(Before + 1, Stuck);
  Table->CloseEvent(Timer);
}

// A <WAIT> holds the key after it back for one more request: a program
// that polls is told once more that no key is there.
TEST_F(TextInputTest, APauseHoldsTheNextKeyBackForOneMoreRequest) {
  Start({{0, 'a', 0}, {0, 0, 0, true}, {0, 'b', 0}});
  EFI_INPUT_KEY Key;
  std::u16string Seen;
  for (int Read = 0; Read < 5; Read++) {
    Seen += Simple->ReadKeyStroke(Simple, &Key) == EFI_SUCCESS ? Key.UnicodeChar : u'-';
  }
  EXPECT_EQ(u"-a--b", Seen);
}

// A program that flushes its input (reads until no key is there) takes no
// key it did not ask for: a key comes for a wait, or for a read after one
// that found none.
TEST_F(TextInputTest, AFlushTakesNoKeyTheProgramDidNotAskFor) {
  Start({{0, 'a', 0}, {0, 'b', 0}, {0, 'c', 0}});
  EFI_INPUT_KEY Key;
  std::u16string Flushed;
  while (Simple->ReadKeyStroke(Simple, &Key) == EFI_SUCCESS) {
    Flushed += Key.UnicodeChar;
  }
  EXPECT_EQ(u"", Flushed);
  std::u16string Typed;
  UINTN Index = 0;
  EFI_EVENT Wait = Simple->WaitForKey;
  ASSERT_EQ(EFI_SUCCESS, Table->WaitForEvent(1, &Wait, &Index));
  ASSERT_EQ(EFI_SUCCESS, Simple->ReadKeyStroke(Simple, &Key));
  Typed += Key.UnicodeChar;
  while (Simple->ReadKeyStroke(Simple, &Key) == EFI_SUCCESS) {
    Flushed += Key.UnicodeChar;
  }
  // A loop that polls gets each key on the read after a "not ready".
  for (int Poll = 0; Poll < 4 && Typed.size() < 3; Poll++) {
    if (Simple->ReadKeyStroke(Simple, &Key) == EFI_SUCCESS) {
      Typed += Key.UnicodeChar;
    }
  }
  EXPECT_EQ(u"", Flushed);
  EXPECT_EQ(u"abc", Typed);
}

// On the real clock too, a program that only waits for a key or a timer it
// re-arms, once the keys have run out, ends as the keys running out.
TEST_F(TextInputTest, PollingOnTheRealClockAfterTheKeysRanOutEnds) {
  Boot.UseRealTime();
  Start({{0, 'a', 0}});
  In->SetIdleLimits(60'000'000'000, 50);
  EFI_INPUT_KEY Key;
  UINTN Index = 0;
  EFI_EVENT Wait = Simple->WaitForKey;
  ASSERT_EQ(EFI_SUCCESS, Table->WaitForEvent(1, &Wait, &Index));
  ASSERT_EQ(EFI_SUCCESS, Simple->ReadKeyStroke(Simple, &Key));
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Table->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer));
  int Rounds = 0;
  for (; Rounds < 1000 && Stuck == 0; Rounds++) {
    ASSERT_EQ(EFI_SUCCESS, Table->SetTimer(Timer, TimerRelative, 10'000));  // 1 ms
    EFI_EVENT Events[] = {Simple->WaitForKey, Timer};
    ASSERT_EQ(EFI_SUCCESS, Table->WaitForEvent(2, Events, &Index));
  }
  EXPECT_EQ(1, Stuck) << Rounds << " rounds";
  Table->CloseEvent(Timer);
}

TEST_F(TextInputTest, RunOutOfKeysOnTheRealClockEndsTooInsteadOfHanging) {
  Boot.UseRealTime();
  Start({{0, 'a', 0}});
  EFI_INPUT_KEY Key;
  UINTN Index = 0;
  EFI_EVENT Wait = Simple->WaitForKey;
  ASSERT_EQ(EFI_SUCCESS, Table->WaitForEvent(1, &Wait, &Index));
  ASSERT_EQ(EFI_SUCCESS, Simple->ReadKeyStroke(Simple, &Key));
  EXPECT_EQ(EFI_TIMEOUT, Table->WaitForEvent(1, &Wait, &Index));
  EXPECT_EQ(1, Stuck);
}

}  // namespace
