// Events, timers and task priority levels: creating events (alone or in a
// group), signalling, checking, waiting and closing them, timers that are
// relative or periodic, raising and restoring the level, and the service
// points where due timers and pending notifications run. Time comes from a
// real or virtual time source.
#include "BootServicesInternal.h"

#include <Guid/EventGroup.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

namespace host {

namespace {

// The timer tick: how often a periodic timer of period 0 is signalled, and
// how long a real wait sleeps between polls of its devices.
constexpr uint64_t kTickNanoseconds = 10'000'000;

// How many closed event and notification records are held back before their
// memory goes back to the heap (and a new event may come to have the same
// address).
constexpr size_t kDeadRecordsHeld = 4096;

// On virtual time, a wait that has let this much time pass (periodic timers
// keep it going) without one of its events being signalled is stuck.
constexpr uint64_t kVirtualWaitHorizon = 3'600'000'000'000ULL;

uint64_t SaturatingMultiply(uint64_t Value, uint64_t Factor) {
  return Value > MAX_UINT64 / Factor ? MAX_UINT64 : Value * Factor;
}
uint64_t SaturatingAdd(uint64_t Left, uint64_t Right) { return Left > MAX_UINT64 - Right ? MAX_UINT64 : Left + Right; }

class RealTimeSource : public TimeSource {
 public:
  uint64_t Now() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start_).count());
  }
  void PassUntil(uint64_t Deadline) override {
    uint64_t Current = Now();
    if (Deadline > Current) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<uint64_t>(Deadline - Current, MAX_INT64)));
    }
  }
  bool Virtual() const override { return false; }

 private:
  std::chrono::steady_clock::time_point Start_ = std::chrono::steady_clock::now();
};

class VirtualTimeSource : public TimeSource {
 public:
  uint64_t Now() override { return Now_; }
  void PassUntil(uint64_t Deadline) override { Now_ = std::max(Now_, Deadline); }
  bool Virtual() const override { return true; }

 private:
  uint64_t Now_ = 0;
};

// The event types CreateEvent accepts (EVT_RUNTIME may be added to any).
bool ValidEventType(UINT32 Type) {
  switch (Type & ~EVT_RUNTIME) {
    case 0:
    case EVT_TIMER:
    case EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
    case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE & ~EVT_RUNTIME:
      return true;
    default:
      return false;
  }
}

// More events than this in one wait means a wild count.
constexpr UINTN kMaxWaitEvents = 1u << 20;

EFI_TPL EFIAPI EntryRaiseTPL(EFI_TPL NewTpl) { return BootServices::Active().RaiseTPL(NewTpl); }
VOID EFIAPI EntryRestoreTPL(EFI_TPL OldTpl) { BootServices::Active().RestoreTPL(OldTpl); }
EFI_STATUS EFIAPI EntryCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   VOID *NotifyContext, EFI_EVENT *Event) {
  CallerSlot<EFI_EVENT> Slot("CreateEvent", Event);
  return BootServices::Active().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Slot.Get());
}
EFI_STATUS EFIAPI EntryCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  constexpr const char *kService = "CreateEventEx";
  CallerInput<EFI_GUID> Group(kService, EventGroup);
  CallerSlot<EFI_EVENT> Slot(kService, Event);
  return BootServices::Active().CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, Group.Get(),
                                              Slot.Get());
}
EFI_STATUS EFIAPI EntrySetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return BootServices::Active().SetTimer(Event, Type, TriggerTime);
}
EFI_STATUS EFIAPI EntryWaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  constexpr const char *kService = "WaitForEvent";
  // The events are copied out of the caller's array (at most as many as
  // there could be records for).
  std::vector<EFI_EVENT> Events;
  if (Event != nullptr && NumberOfEvents != 0) {
    if (NumberOfEvents > kMaxWaitEvents) {
      return EFI_INVALID_PARAMETER;
    }
    Events.resize(NumberOfEvents);
    CopyFromCaller(kService, Events.data(), Event, NumberOfEvents * sizeof(EFI_EVENT));
  }
  CallerSlot<UINTN> Slot(kService, Index);
  return BootServices::Active().WaitForEvent(NumberOfEvents, Event != nullptr ? Events.data() : nullptr,
                                             Slot.Get());
}
EFI_STATUS EFIAPI EntrySignalEvent(EFI_EVENT Event) { return BootServices::Active().SignalEvent(Event); }
EFI_STATUS EFIAPI EntryCloseEvent(EFI_EVENT Event) { return BootServices::Active().CloseEvent(Event); }
EFI_STATUS EFIAPI EntryCheckEvent(EFI_EVENT Event) { return BootServices::Active().CheckEvent(Event); }

}  // namespace

void FillEventEntries(EFI_BOOT_SERVICES &Table) {
  Table.RaiseTPL = EntryRaiseTPL;
  Table.RestoreTPL = EntryRestoreTPL;
  Table.CreateEvent = EntryCreateEvent;
  Table.SetTimer = EntrySetTimer;
  Table.WaitForEvent = EntryWaitForEvent;
  Table.SignalEvent = EntrySignalEvent;
  Table.CloseEvent = EntryCloseEvent;
  Table.CheckEvent = EntryCheckEvent;
  Table.CreateEventEx = EntryCreateEventEx;
}

//
// State helpers.
//

EventRecord *BootServices::State::FindEvent(EFI_EVENT Event) const {
  auto Found = Events.find(static_cast<const EventRecord *>(Event));
  return Found == Events.end() ? nullptr : Found->second.get();
}

uint64_t BootServices::State::Now() { return Time->Now(); }

void BootServices::State::QueueNotify(EventRecord *Event) {
  if (Event->Queued || Event->NotifyFunction == nullptr) {
    return;
  }
  Event->Queued = true;
  PendingNotifies[Event->NotifyTpl].push_back(Event);
  QueuedNotifies++;
}

void BootServices::State::SignalOne(EventRecord *Event) {
  if (!Event->Live || Event->Signaled) {
    return;
  }
  Event->Signaled = true;
  if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
    QueueNotify(Event);
  }
}

void BootServices::State::SignalWithGroup(EventRecord *Event) {
  if (!Event->HasGroup) {
    SignalOne(Event);
    return;
  }
  EFI_GUID Group = Event->Group;
  for (EventRecord *Member : std::vector<EventRecord *>(EventOrder)) {
    if (Member->HasGroup && SameGuid(Member->Group, Group)) {
      SignalOne(Member);
    }
  }
}

void BootServices::State::DispatchNotifies() {
  // Every restore of the level comes here, mostly with nothing queued.
  while (QueuedNotifies != 0) {
    EFI_TPL Level = TPL_HIGH_LEVEL;
    while (Level > Tpl && PendingNotifies[Level].empty()) {
      Level--;
    }
    if (Level <= Tpl) {
      return;
    }
    EventRecord *Event = PendingNotifies[Level].front();
    PendingNotifies[Level].erase(PendingNotifies[Level].begin());
    QueuedNotifies--;
    Event->Queued = false;
    if ((Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
      Event->Signaled = false;
    }
    EFI_TPL Saved = Tpl;
    Tpl = Level;
    Event->NotifyFunction(Event, Event->NotifyContext);
    if (Tpl != Level) {
      Fault("an event notification returned at another TPL than it was called at");
    }
    Tpl = Saved;
  }
}

bool BootServices::State::NextEventDeadline(uint64_t &Deadline) const {
  bool Any = false;
  for (const EventRecord *Event : EventOrder) {
    if (Event->Armed && (!Any || Event->Deadline < Deadline)) {
      Deadline = Event->Deadline;
      Any = true;
    }
  }
  return Any;
}

bool BootServices::State::NextDeadline(uint64_t &Deadline) const {
  bool Any = NextEventDeadline(Deadline);
  if (WatchdogArmed && (!Any || WatchdogDeadline < Deadline)) {
    Deadline = WatchdogDeadline;
    Any = true;
  }
  return Any;
}

void BootServices::State::CheckTimers() {
  if (Tpl >= TPL_HIGH_LEVEL) {
    return;
  }
  uint64_t Current = Now();
  // Due timers in deadline order (ties in the order they were armed). A
  // check finds a few at most: up to eight are listed in the frame, more in
  // the heap.
  std::array<EventRecord *, 8> Few;
  std::vector<EventRecord *> Many;
  size_t DueCount = 0;
  for (EventRecord *Event : EventOrder) {
    if (Event->Armed && Event->Deadline <= Current) {
      if (DueCount < Few.size()) {
        Few[DueCount] = Event;
      } else {
        if (Many.empty()) {
          Many.assign(Few.begin(), Few.end());
        }
        Many.push_back(Event);
      }
      DueCount++;
    }
  }
  EventRecord **const Due = Many.empty() ? Few.data() : Many.data();
  std::sort(Due, Due + DueCount, [](const EventRecord *Left, const EventRecord *Right) {
    return Left->Deadline != Right->Deadline ? Left->Deadline < Right->Deadline : Left->ArmOrder < Right->ArmOrder;
  });
  for (EventRecord *Event : std::span(Due, DueCount)) {
    if (Event->Period != 0) {
      // Missed periods are not caught up: one signal, then the next period
      // that lies ahead.
      uint64_t Next = SaturatingAdd(Event->Deadline, Event->Period);
      if (Next <= Current) {
        uint64_t Behind = (Current - Event->Deadline) / Event->Period;
        Next = SaturatingAdd(Event->Deadline, SaturatingMultiply(Behind + 1, Event->Period));
      }
      Event->Deadline = Next;
    } else {
      Event->Armed = false;
    }
    SignalWithGroup(Event);
  }
  if (WatchdogArmed && WatchdogDeadline <= Current) {
    WatchdogArmed = false;
    UINT64 Code = WatchdogCode;
    if (Self->OnWatchdog) {
      Self->OnWatchdog(Code);
    }
  }
}

void BootServices::State::Service() {
  CheckTimers();
  DispatchNotifies();
}

void BootServices::State::Watch(EFI_EVENT Event) {
  std::vector<std::function<void()>> Calls;
  for (auto &[Id, Watcher] : WaitWatchers) {
    if (Watcher.first == Event) {
      Calls.push_back(Watcher.second);
    }
  }
  for (auto &Call : Calls) {
    Call();
  }
}

void BootServices::State::RunPollers() {
  std::vector<std::function<void()>> Calls;
  for (auto &[Id, Poller] : Pollers) {
    Calls.push_back(Poller);
  }
  for (auto &Call : Calls) {
    Call();
  }
}

EFI_STATUS BootServices::State::CheckOne(EFI_EVENT Handle) {
  EventRecord *Event = FindEvent(Handle);
  if (Event == nullptr || (Event->Type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Event->Signaled && (Event->Type & EVT_NOTIFY_WAIT) != 0) {
    QueueNotify(Event);
    DispatchNotifies();
    if (!Event->Live) {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Event->Signaled) {
    Event->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

//
// The services.
//

// Raises the level; a lower level than the current one is a fault and
// leaves the level as it is.
EFI_TPL BootServices::RaiseTPL(EFI_TPL NewTpl) {
  State &S = *S_;
  EFI_TPL Old = S.Tpl;
  if (NewTpl > TPL_HIGH_LEVEL) {
    S.Fault("RaiseTPL to " + std::to_string(NewTpl) + ", above TPL_HIGH_LEVEL");
    NewTpl = TPL_HIGH_LEVEL;
  }
  if (NewTpl < Old) {
    S.Fault("RaiseTPL from " + std::to_string(Old) + " to the lower " + std::to_string(NewTpl));
    return Old;
  }
  S.Tpl = NewTpl;
  return Old;
}

// Lowers the level back and runs what became due; a higher level than the
// current one is a fault and ignored.
void BootServices::RestoreTPL(EFI_TPL OldTpl) {
  State &S = *S_;
  if (OldTpl > S.Tpl) {
    S.Fault("RestoreTPL from " + std::to_string(S.Tpl) + " to the higher " + std::to_string(OldTpl));
    return;
  }
  S.Tpl = OldTpl;
  S.Service();
}

EFI_TPL BootServices::CurrentTpl() const { return S_->Tpl; }

EFI_STATUS BootServices::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID *NotifyContext, EFI_EVENT *Event) {
  return CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

// Creates an event; the two signal types of exit-boot-services and
// virtual-address-change join their groups, which an EventGroup may then
// not name.
EFI_STATUS BootServices::CreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       const VOID *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  State &S = *S_;
  if (Event == nullptr || !ValidEventType(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (EventGroup != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    EventGroup = Type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? &gEfiEventExitBootServicesGuid
                                                       : &gEfiEventVirtualAddressChangeGuid;
  }
  bool Notifies = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0;
  if (Notifies && (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<EventRecord>();
  Record->Type = Type;
  if (Notifies) {
    Record->NotifyTpl = NotifyTpl;
    Record->NotifyFunction = NotifyFunction;
    Record->NotifyContext = const_cast<VOID *>(NotifyContext);
  }
  if (EventGroup != nullptr) {
    Record->HasGroup = true;
    Record->Group = *EventGroup;
  }
  *Event = Record.get();
  S.EventOrder.push_back(Record.get());
  S.Events[Record.get()] = std::move(Record);
  return EFI_SUCCESS;
}

// Arms (relative or periodic, in 100 ns units) or cancels a timer event.
EFI_STATUS BootServices::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  State &S = *S_;
  EventRecord *Record = S.FindEvent(Event);
  if (Record == nullptr || (Record->Type & EVT_TIMER) == 0 || static_cast<UINT32>(Type) > TimerRelative) {
    return EFI_INVALID_PARAMETER;
  }
  Record->Armed = false;
  Record->Period = 0;
  if (Type == TimerCancel) {
    return EFI_SUCCESS;
  }
  uint64_t Delay = SaturatingMultiply(TriggerTime, 100);
  if (Type == TimerPeriodic) {
    Record->Period = Delay == 0 ? kTickNanoseconds : Delay;
    Delay = Record->Period;
  }
  Record->Deadline = SaturatingAdd(S.Now(), Delay);
  Record->ArmOrder = S.NextArmOrder++;
  Record->Armed = true;
  return EFI_SUCCESS;
}

// Signals an event and every other event of its group; notifications above
// the current level run before this returns.
EFI_STATUS BootServices::SignalEvent(EFI_EVENT Event) {
  State &S = *S_;
  EventRecord *Record = S.FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  S.SignalWithGroup(Record);
  S.Service();
  return EFI_SUCCESS;
}

EFI_STATUS BootServices::SignalEventGroup(const EFI_GUID &Group) {
  State &S = *S_;
  for (EventRecord *Member : std::vector<EventRecord *>(S.EventOrder)) {
    if (Member->HasGroup && SameGuid(Member->Group, Group)) {
      S.SignalOne(Member);
    }
  }
  S.Service();
  return EFI_SUCCESS;
}

// Closes an event: its timer, pending notification and protocol
// registrations go with it.
EFI_STATUS BootServices::CloseEvent(EFI_EVENT Event) {
  State &S = *S_;
  EventRecord *Record = S.FindEvent(Event);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Record->Live = false;
  Record->Armed = false;
  if (Record->Queued) {
    std::erase(S.PendingNotifies[Record->NotifyTpl], Record);
    S.QueuedNotifies--;
    Record->Queued = false;
  }
  for (auto Registration = S.Notifies.begin(); Registration != S.Notifies.end();) {
    if (Registration->second->Event == Record) {
      NotifyRecord *Gone = Registration->second.get();
      Gone->Live = false;
      Gone->Pending.clear();
      std::erase(Gone->Protocol->Notifies, Gone);
      S.DeadNotifies.push_back(std::move(Registration->second));
      if (S.DeadNotifies.size() > kDeadRecordsHeld) {
        S.DeadNotifies.pop_front();
      }
      Registration = S.Notifies.erase(Registration);
    } else {
      ++Registration;
    }
  }
  std::erase(S.EventOrder, Record);
  auto Found = S.Events.find(Record);
  S.DeadEvents.push_back(std::move(Found->second));
  S.Events.erase(Found);
  if (S.DeadEvents.size() > kDeadRecordsHeld) {
    S.DeadEvents.pop_front();
  }
  return EFI_SUCCESS;
}

// EFI_SUCCESS and the signal cleared when the event is signalled (a wait
// event's notification runs first, to let it signal); else EFI_NOT_READY,
// and virtual time jumps to the next deadline.
EFI_STATUS BootServices::CheckEvent(EFI_EVENT Event) {
  State &S = *S_;
  S.Watch(Event);
  S.Service();
  EFI_STATUS Status = S.CheckOne(Event);
  if (Status == EFI_NOT_READY && S.Time->Virtual()) {
    uint64_t Deadline = 0;
    if (S.NextDeadline(Deadline)) {
      S.Time->PassUntil(Deadline);
      S.Service();
    }
  }
  return Status;
}

// Waits at TPL_APPLICATION until one of the events is signalled. On virtual
// time the clock jumps from deadline to deadline; events that nothing can
// signal (nothing armed, or an hour gone by on periodic timers alone) end in
// OnStuck.
EFI_STATUS BootServices::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  State &S = *S_;
  if (NumberOfEvents == 0 || Event == nullptr || Index == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (S.Tpl != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  for (UINTN Which = 0; Which < NumberOfEvents; Which++) {
    S.Watch(Event[Which]);
  }
  bool Stuck = false;
  bool Polled = false;
  uint64_t Start = S.Now();
  for (;;) {
    S.Service();
    bool Waits = false;  // some event's wait notification may signal it
    for (UINTN Which = 0; Which < NumberOfEvents; Which++) {
      EFI_STATUS Status = S.CheckOne(Event[Which]);
      if (Status != EFI_NOT_READY) {
        *Index = Which;
        return Status;
      }
      if ((S.FindEvent(Event[Which])->Type & EVT_NOTIFY_WAIT) != 0) {
        Waits = true;
      }
    }
    if (!S.Pollers.empty() && !Polled) {
      S.RunPollers();
      Polled = true;
      continue;
    }
    Polled = false;
    uint64_t Deadline = 0;
    bool HasDeadline = S.NextDeadline(Deadline);
    bool Polling = !S.Pollers.empty() || Waits;
    if (!S.Time->Virtual() && Polling) {
      uint64_t Slice = SaturatingAdd(S.Now(), kTickNanoseconds);
      S.Time->PassUntil(HasDeadline ? std::min(Deadline, Slice) : Slice);
      continue;
    }
    bool PastHorizon = S.Time->Virtual() && S.Now() - Start > kVirtualWaitHorizon;
    // The watchdog signals no event: on virtual time, a wait that only its
    // expiry would end waits for events that nothing can signal.
    uint64_t EventDeadline = 0;
    const bool OnlyWatchdog = S.Time->Virtual() && HasDeadline && !S.NextEventDeadline(EventDeadline);
    if (HasDeadline && !PastHorizon && !OnlyWatchdog) {
      S.Time->PassUntil(Deadline);
      continue;
    }
    if (Stuck) {
      S.Fault("WaitForEvent: nothing can signal the events waited for");
      return EFI_TIMEOUT;
    }
    Stuck = true;
    if (OnStuck) {
      OnStuck();
    }
  }
}

//
// Time and polling.
//

// Moves to another time source; armed timers keep the time they had left.
void BootServices::State::SwitchTime(std::unique_ptr<TimeSource> Owned, TimeSource *Source) {
  uint64_t OldNow = Time != nullptr ? Time->Now() : 0;
  uint64_t NewNow = Source->Now();
  auto Rebase = [&](uint64_t Deadline) {
    return SaturatingAdd(NewNow, Deadline > OldNow ? Deadline - OldNow : 0);
  };
  if (Time != nullptr) {
    for (EventRecord *Event : EventOrder) {
      if (Event->Armed) {
        Event->Deadline = Rebase(Event->Deadline);
      }
    }
    if (WatchdogArmed) {
      WatchdogDeadline = Rebase(WatchdogDeadline);
    }
  }
  Time = Source;
  OwnTime = std::move(Owned);
}

void BootServices::UseRealTime() {
  auto Source = std::make_unique<RealTimeSource>();
  TimeSource *Raw = Source.get();
  S_->SwitchTime(std::move(Source), Raw);
}

void BootServices::UseVirtualTime() {
  auto Source = std::make_unique<VirtualTimeSource>();
  TimeSource *Raw = Source.get();
  S_->SwitchTime(std::move(Source), Raw);
}

void BootServices::UseTimeSource(TimeSource &Source) { S_->SwitchTime(nullptr, &Source); }

bool BootServices::VirtualTime() const { return S_->Time->Virtual(); }

uint64_t BootServices::Nanoseconds() { return S_->Now(); }

void BootServices::Poll() {
  State &S = *S_;
  if (S.Time->Virtual()) {
    uint64_t Deadline = 0;
    if (S.NextDeadline(Deadline)) {
      S.Time->PassUntil(Deadline);
    }
  }
  S.Service();
}

int BootServices::AddIdlePoller(std::function<void()> Poller) {
  int Id = S_->NextPollerId++;
  S_->Pollers[Id] = std::move(Poller);
  return Id;
}

void BootServices::RemoveIdlePoller(int Id) { S_->Pollers.erase(Id); }

int BootServices::AddWaitWatcher(EFI_EVENT Event, std::function<void()> Watcher) {
  int Id = S_->NextPollerId++;
  S_->WaitWatchers[Id] = {Event, std::move(Watcher)};
  return Id;
}

void BootServices::RemoveWaitWatcher(int Id) { S_->WaitWatchers.erase(Id); }

bool BootServices::IsEvent(EFI_EVENT Event) const { return S_->FindEvent(Event) != nullptr; }

size_t BootServices::EventCount() const { return S_->Events.size(); }

}  // namespace host
