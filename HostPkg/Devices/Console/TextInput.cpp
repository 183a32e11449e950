// Simple text input and its extended form over a key source, with key
// notifications.
#include <HostConsole.h>
#include <HostLiveInstances.h>
#include <HostMachineException.h>

#include <set>

namespace host {
namespace {

// How often keys are looked for while nothing reads them: 10 ms.
constexpr UINT64 kPollPeriod = 100'000;
// A program that only polls for keys once the script has run out ends the
// run as a wait for a key would: after this much time on the machine's clock
// (its countdowns have run by then), or this many polls (a program that
// keeps its own time).
constexpr uint64_t kIdleGraceNanoseconds = 60'000'000'000;
constexpr uint64_t kIdlePollLimit = 1'000'000;
constexpr uint32_t kControlKeys = EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED;

EFI_STATUS EFIAPI EntryReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  TextInput *In = TextInput::From(This);
  return In == nullptr ? EFI_INVALID_PARAMETER : In->Reset(ExtendedVerification != FALSE);
}
EFI_STATUS EFIAPI EntryReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  TextInput *In = TextInput::From(This);
  if (In == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<EFI_INPUT_KEY> Slot("EFI_SIMPLE_TEXT_INPUT_PROTOCOL.ReadKeyStroke", Key);
  return In->ReadKeyStroke(Slot.Get());
}
EFI_STATUS EFIAPI EntryResetEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  TextInput *In = TextInput::From(This);
  return In == nullptr ? EFI_INVALID_PARAMETER : In->Reset(ExtendedVerification != FALSE);
}
EFI_STATUS EFIAPI EntryReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  TextInput *In = TextInput::From(This);
  if (In == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerSlot<EFI_KEY_DATA> Slot("EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL.ReadKeyStrokeEx", KeyData);
  return In->ReadKeyStrokeEx(Slot.Get());
}
EFI_STATUS EFIAPI EntrySetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  TextInput *In = TextInput::From(This);
  if (In == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerInput<EFI_KEY_TOGGLE_STATE> State("EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL.SetState", KeyToggleState);
  return In->SetState(State.Get());
}
EFI_STATUS EFIAPI EntryRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                         EFI_KEY_NOTIFY_FUNCTION Function, VOID **NotifyHandle) {
  constexpr const char *kService = "EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL.RegisterKeyNotify";
  TextInput *In = TextInput::From(This);
  if (In == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CallerInput<EFI_KEY_DATA> Key(kService, KeyData);
  CallerSlot<VOID *> Handle(kService, NotifyHandle);
  return In->RegisterKeyNotify(Key.Get(), Function, Handle.Get());
}
EFI_STATUS EFIAPI EntryUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotifyHandle) {
  TextInput *In = TextInput::From(This);
  return In == nullptr ? EFI_INVALID_PARAMETER : In->UnregisterKeyNotify(NotifyHandle);
}

bool IsLetter(char16_t Char) { return (Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z'); }

bool SameKeyData(const EFI_KEY_DATA &A, const EFI_KEY_DATA &B) {
  return A.Key.ScanCode == B.Key.ScanCode && A.Key.UnicodeChar == B.Key.UnicodeChar &&
         A.KeyState.KeyShiftState == B.KeyState.KeyShiftState &&
         A.KeyState.KeyToggleState == B.KeyState.KeyToggleState;
}

}  // namespace

// The next key; a pause gives none this time and is used up.
std::optional<KeyStroke> ScriptKeySource::Next() {
  if (Keys_.empty() || Keys_.front().Pointer) {
    return std::nullopt;
  }
  KeyStroke Key = Keys_.front();
  Keys_.pop_front();
  if (Key.Pause) {
    return std::nullopt;
  }
  return Key;
}

std::optional<KeyStroke> ScriptKeySource::Peek() const {
  if (Keys_.empty() || Keys_.front().Pointer || Keys_.front().Pause) {
    return std::nullopt;
  }
  return Keys_.front();
}

std::optional<KeyStroke> ScriptKeySource::NextPointer() {
  if (Keys_.empty() || !Keys_.front().Pointer) {
    return std::nullopt;
  }
  KeyStroke Event = Keys_.front();
  Keys_.pop_front();
  return Event;
}

bool KeyNotifyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed) {
  if (Registered.Key.ScanCode != Pressed.Key.ScanCode || Registered.Key.UnicodeChar != Pressed.Key.UnicodeChar) {
    return false;
  }
  if ((Registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
      Registered.KeyState.KeyShiftState != Pressed.KeyState.KeyShiftState) {
    return false;
  }
  if ((Registered.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) != 0 &&
      Registered.KeyState.KeyToggleState != Pressed.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

TextInput::TextInput(BootServices &Boot, KeySource *Source)
    : Boot_(Boot), Source_(Source), IdleGrace_(kIdleGraceNanoseconds), IdlePollLimit_(kIdlePollLimit) {
  EFI_BOOT_SERVICES *Table = Boot_.Table();
  Simple_ = {{EntryReset, EntryReadKeyStroke, nullptr}, this};
  Extended_ = {{EntryResetEx, EntryReadKeyStrokeEx, nullptr, EntrySetState, EntryRegisterKeyNotify,
                EntryUnregisterKeyNotify},
               this};
  LiveInstances<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>().insert(&Simple_.Protocol);
  LiveInstances<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>().insert(&Extended_.Protocol);
  // Plain events that this console signals whenever a key waits.
  Table->CreateEvent(0, 0, nullptr, nullptr, &Simple_.Protocol.WaitForKey);
  Table->CreateEvent(0, 0, nullptr, nullptr, &Extended_.Protocol.WaitForKeyEx);
  WatcherIds_[0] = Boot_.AddWaitWatcher(Simple_.Protocol.WaitForKey, [this] { Ask(); });
  WatcherIds_[1] = Boot_.AddWaitWatcher(Extended_.Protocol.WaitForKeyEx, [this] { Ask(); });
  if (Source_ == nullptr || Source_->Exhausted()) {
    WatchIdlePolls();
    return;
  }
  // A program that waits, or lets time pass, may be given the next key.
  PollerId_ = Boot_.AddIdlePoller([this] {
    Asked_ = true;
    if (Arrive()) {
      SignalWaiting();
    }
  });
  // A live source on virtual time is looked at only when something waits:
  // a periodic timer would keep virtual time running for nothing.
  if (!Source_->Live() || !Boot_.VirtualTime()) {
    Table->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, PollTick, this, &PollTimer_);
    Table->SetTimer(PollTimer_, TimerPeriodic, kPollPeriod);
  }
}

TextInput::~TextInput() {
  LiveInstances<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>().erase(&Simple_.Protocol);
  LiveInstances<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>().erase(&Extended_.Protocol);
  Retire();
  if (IdlePollerId_ >= 0) {
    Boot_.RemoveIdlePoller(IdlePollerId_);
  }
  for (int Id : WatcherIds_) {
    Boot_.RemoveWaitWatcher(Id);
  }
  EFI_BOOT_SERVICES *Table = Boot_.Table();
  Table->CloseEvent(Simple_.Protocol.WaitForKey);
  Table->CloseEvent(Extended_.Protocol.WaitForKeyEx);
}

TextInput *TextInput::From(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  return LiveInstances<EFI_SIMPLE_TEXT_INPUT_PROTOCOL>().count(This) != 0
             ? reinterpret_cast<SimpleInstance *>(This)->Owner
             : nullptr;
}

TextInput *TextInput::From(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  return LiveInstances<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>().count(This) != 0
             ? reinterpret_cast<ExtendedInstance *>(This)->Owner
             : nullptr;
}

void EFIAPI TextInput::PollTick(EFI_EVENT, VOID *Context) {
  auto *In = static_cast<TextInput *>(Context);
  In->Asked_ = true;
  if (In->Arrive()) {
    In->SignalWaiting();
  }
}

// Stops looking for keys once none will come; from then on a scripted
// source watches for a program that only polls.
void TextInput::Retire() {
  if (PollerId_ >= 0) {
    Boot_.RemoveIdlePoller(PollerId_);
    PollerId_ = -1;
    WatchIdlePolls();
  }
  if (PollTimer_ != nullptr) {
    Boot_.Table()->CloseEvent(PollTimer_);
    PollTimer_ = nullptr;
  }
}

void TextInput::WatchIdlePolls() {
  // On the real clock a wait with nothing to signal it ends by itself.
  if (Source_ != nullptr && !Source_->Live() && Boot_.VirtualTime() && IdlePollerId_ < 0) {
    IdlePollerId_ = Boot_.AddIdlePoller([this] { NoteIdlePoll(); });
  }
}

void TextInput::SetIdleLimits(uint64_t Nanoseconds, uint64_t Polls) {
  IdleGrace_ = Nanoseconds;
  IdlePollLimit_ = Polls;
}

bool TextInput::Scripted() const { return Source_ != nullptr && !Source_->Live(); }

bool TextInput::NextKeyNotified() const {
  const std::optional<KeyStroke> Next = Source_->Peek();
  if (!Next) {
    return false;
  }
  EFI_KEY_DATA Pressed{};
  Pressed.Key.ScanCode = Next->ScanCode;
  Pressed.Key.UnicodeChar = Next->UnicodeChar;
  Pressed.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Next->ShiftState;
  Pressed.KeyState.KeyToggleState = Toggle_;
  for (const Registration &Entry : Registrations_) {
    if (KeyNotifyMatches(Entry.KeyData, Pressed)) {
      return true;
    }
  }
  return false;
}

// A wait for a key, or a check for one: the next key may come (and signals
// the wait events); once the script has run out the request counts as a
// poll, on either clock.
void TextInput::Ask() {
  Asked_ = true;
  if (!Arrive()) {
    NoteIdlePoll();
  }
}

void TextInput::NoteIdlePoll() {
  if (Waiting_ || Source_ == nullptr || Source_->Live() || !Source_->Exhausted()) {
    IdlePolls_ = 0;
    return;
  }
  const uint64_t Now = Boot_.Nanoseconds();
  if (IdlePolls_++ == 0) {
    IdleSince_ = Now;
  }
  if (Now - IdleSince_ >= IdleGrace_ || IdlePolls_ >= IdlePollLimit_) {
    IdlePolls_ = 0;
    if (Boot_.OnStuck) {
      Boot_.OnStuck();
    }
  }
}

void TextInput::SignalWaiting() {
  EFI_BOOT_SERVICES *Table = Boot_.Table();
  Table->SignalEvent(Simple_.Protocol.WaitForKey);
  Table->SignalEvent(Extended_.Protocol.WaitForKeyEx);
}

bool TextInput::Exhausted() const { return !Waiting_ && (Source_ == nullptr || Source_->Exhausted()); }

bool TextInput::AwaitInput() {
  if (Waiting_) {
    return true;
  }
  if (Source_ == nullptr || !Source_->Live() || Source_->Exhausted()) {
    return false;
  }
  Source_->AwaitInput();
  return !Exhausted();
}

bool TextInput::Arrive() {
  if (Waiting_) {
    return true;
  }
  if (Arriving_ || Source_ == nullptr) {
    return false;
  }
  // A scripted key comes when the program asks for one, or when a
  // notification waits for it (a Ctrl-C that breaks a program which reads
  // no keys).
  if (Scripted() && !Asked_ && !NextKeyNotified()) {
    if (Source_->Exhausted()) {
      Retire();
    }
    return false;
  }
  std::optional<KeyStroke> Key = Source_->Next();
  if (!Key) {
    if (Source_->Exhausted()) {
      Retire();
    }
    return false;
  }
  Waiting_ = *Key;
  Asked_ = false;
  // The notifications of the key run as it arrives, at the notification
  // level; a notification may register or unregister others meanwhile.
  Arriving_ = true;
  const EFI_KEY_DATA Pressed = Current();
  std::vector<EFI_KEY_NOTIFY_FUNCTION> Calls;
  for (const Registration &Entry : Registrations_) {
    if (KeyNotifyMatches(Entry.KeyData, Pressed)) {
      Calls.push_back(Entry.Function);
    }
  }
  if (!Calls.empty()) {
    const bool Raise = Boot_.CurrentTpl() < TPL_NOTIFY;
    const EFI_TPL Old = Raise ? Boot_.Table()->RaiseTPL(TPL_NOTIFY) : 0;
    for (EFI_KEY_NOTIFY_FUNCTION Call : Calls) {
      EFI_KEY_DATA Copy = Pressed;
      Call(&Copy);
    }
    if (Raise) {
      Boot_.Table()->RestoreTPL(Old);
    }
  }
  Arriving_ = false;
  SignalWaiting();
  return true;
}

EFI_KEY_DATA TextInput::Current() const {
  EFI_KEY_DATA Data{};
  Data.Key.ScanCode = Waiting_->ScanCode;
  Data.Key.UnicodeChar = Waiting_->UnicodeChar;
  Data.KeyState.KeyShiftState = EFI_SHIFT_STATE_VALID | Waiting_->ShiftState;
  Data.KeyState.KeyToggleState = Toggle_;
  return Data;
}

void TextInput::Consume() {
  // The wait events may stay signalled: a reader that then finds no key
  // gets EFI_NOT_READY and waits again, as with any console.
  Waiting_.reset();
  if (Source_ != nullptr && Source_->Exhausted()) {
    Retire();
  }
}

// Drops a key that came from a person and was not read yet; a scripted key
// counts as typed only when it is read, so it stays.
EFI_STATUS TextInput::Reset(bool) {
  if (Waiting_ && Source_ != nullptr && Source_->Live()) {
    Consume();
  }
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::ReadKeyStroke(EFI_INPUT_KEY *Key) {
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Arrive()) {
    Asked_ = true;
    NoteIdlePoll();
    return EFI_NOT_READY;
  }
  Key->ScanCode = Waiting_->ScanCode;
  Key->UnicodeChar = Waiting_->UnicodeChar;
  // Without a shift state, a letter typed with Control is a control
  // character.
  if ((Waiting_->ShiftState & kControlKeys) != 0 && IsLetter(Key->UnicodeChar)) {
    Key->UnicodeChar = static_cast<CHAR16>(Key->UnicodeChar & 0x1F);
  }
  Consume();
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::ReadKeyStrokeEx(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Arrive()) {
    Asked_ = true;
    NoteIdlePoll();
    return EFI_NOT_READY;
  }
  *KeyData = Current();
  Consume();
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::SetState(const EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  if (KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_KEY_TOGGLE_STATE Known = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED | EFI_SCROLL_LOCK_ACTIVE |
                                     EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE;
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0 || (*KeyToggleState & ~Known) != 0) {
    return EFI_UNSUPPORTED;
  }
  Toggle_ = *KeyToggleState;
  return EFI_SUCCESS;
}

// A second registration of the same key data and function gives the
// handle of the first.
EFI_STATUS TextInput::RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function,
                                        VOID **NotifyHandle) {
  if (KeyData == nullptr || Function == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (Registration &Entry : Registrations_) {
    if (Entry.Function == Function && SameKeyData(Entry.KeyData, *KeyData)) {
      *NotifyHandle = &Entry;
      return EFI_SUCCESS;
    }
  }
  Registrations_.push_back({*KeyData, Function});
  *NotifyHandle = &Registrations_.back();
  return EFI_SUCCESS;
}

EFI_STATUS TextInput::UnregisterKeyNotify(VOID *NotifyHandle) {
  if (NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto Entry = Registrations_.begin(); Entry != Registrations_.end(); ++Entry) {
    if (&*Entry == NotifyHandle) {
      Registrations_.erase(Entry);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

}  // namespace host
