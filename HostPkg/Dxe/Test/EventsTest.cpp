// Events, timers and task priority levels on the virtual clock: creation
// rules, the order notifications run in, groups, timers seen by code that
// stalls, waits or polls, and the watchdog.
#include "BootServicesFixture.h"

#include <Guid/EventGroup.h>

namespace host::test {
namespace {

// Notifications append "Name@TPL" to a shared log.
struct Note {
  std::string Name;
  std::vector<std::string> *Log;
  EFI_BOOT_SERVICES *Bt;
  EFI_EVENT SignalInNotify = nullptr;  // a wait event's notify signals this
  bool CloseSelf = false;
};

void EFIAPI Record(EFI_EVENT Event, VOID *Context) {
  auto *N = static_cast<Note *>(Context);
  EFI_TPL Current = N->Bt->RaiseTPL(TPL_HIGH_LEVEL);
  N->Bt->RestoreTPL(Current);
  N->Log->push_back(N->Name + "@" + std::to_string(Current));
  if (N->SignalInNotify != nullptr) {
    N->Bt->SignalEvent(N->SignalInNotify);
  }
  if (N->CloseSelf) {
    N->Bt->CloseEvent(Event);
  }
}

class Events : public BootServicesTest {
 protected:
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, Note &N, const EFI_GUID *Group = nullptr) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Bt->CreateEventEx(Type, Tpl, Record, &N, Group, &Event));
    return Event;
  }
  Note N(std::string Name) { return Note{std::move(Name), &Log, Bt}; }

  std::vector<std::string> Log;
};

TEST_F(Events, CreationRules) {
  struct Case {
    UINT32 Type;
    EFI_TPL Tpl;
    bool WithFunction;
    const EFI_GUID *Group;
    EFI_STATUS Expected;
  } const Cases[] = {
      {0, 0, false, nullptr, EFI_SUCCESS},
      {EVT_TIMER, 0, false, nullptr, EFI_SUCCESS},
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_SUCCESS},
      {EVT_NOTIFY_WAIT, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, &gEfiEventReadyToBootGuid, EFI_SUCCESS},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, nullptr, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, nullptr, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, nullptr, EFI_INVALID_PARAMETER},
      {0x00000400, 0, false, nullptr, EFI_INVALID_PARAMETER},
      {EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, &gEfiEventReadyToBootGuid, EFI_INVALID_PARAMETER},
  };
  Note Quiet = N("quiet");
  for (const Case &C : Cases) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(C.Expected, Bt->CreateEventEx(C.Type, C.Tpl, C.WithFunction ? Record : nullptr, &Quiet, C.Group,
                                            &Event))
        << std::hex << C.Type;
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(EFI_SUCCESS, Bt->CloseEvent(Event));
      EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CloseEvent(Event));
    }
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CreateEvent(0, 0, nullptr, nullptr, nullptr));
}

TEST_F(Events, NotificationsRunByLevelWhenTheLevelDrops) {
  Note Callback = N("callback");
  Note Notify = N("notify");
  Note Later = N("later");
  EFI_EVENT AtCallback = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Callback);
  EFI_EVENT AtNotify = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Notify);
  EFI_EVENT AlsoCallback = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Later);

  // At TPL_APPLICATION a signal runs its notification at once.
  Bt->SignalEvent(AtCallback);
  EXPECT_EQ(std::vector<std::string>{"callback@8"}, Log);

  // Raised, nothing runs until the level drops; then the higher level
  // first, and one level's in signal order.
  Log.clear();
  EFI_TPL Old = Bt->RaiseTPL(TPL_HIGH_LEVEL);
  Bt->SignalEvent(AtCallback);
  Bt->SignalEvent(AlsoCallback);
  Bt->SignalEvent(AtNotify);
  Bt->SignalEvent(AtCallback);  // already pending: runs once
  EXPECT_TRUE(Log.empty());
  Bt->RestoreTPL(Old);
  EXPECT_EQ((std::vector<std::string>{"notify@16", "callback@8", "later@8"}), Log);

  // At TPL_CALLBACK a TPL_NOTIFY notification still runs at once.
  Log.clear();
  Old = Bt->RaiseTPL(TPL_CALLBACK);
  Bt->SignalEvent(AtCallback);
  Bt->SignalEvent(AtNotify);
  EXPECT_EQ(std::vector<std::string>{"notify@16"}, Log);
  Bt->RestoreTPL(Old);
  EXPECT_EQ((std::vector<std::string>{"notify@16", "callback@8"}), Log);

  // A lowering RaiseTPL is refused and reported.
  Old = Bt->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_NOTIFY), Bt->RaiseTPL(TPL_CALLBACK));
  EXPECT_EQ(static_cast<EFI_TPL>(TPL_NOTIFY), Bs.CurrentTpl());
  Bt->RestoreTPL(Old);
  EXPECT_EQ(1u, Bs.Faults().size());
}

TEST_F(Events, GroupMembersAreSignalledTogether) {
  Note First = N("first");
  Note Second = N("second");
  Note Outside = N("outside");
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, First, &gEfiEventReadyToBootGuid);
  Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Second, &gEfiEventReadyToBootGuid);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Outside, &gEfiEventExitBootServicesGuid);

  // The boot manager's way: an empty member of its own, signalled, closed.
  Note Mine = N("mine");
  EFI_EVENT Own = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Mine, &gEfiEventReadyToBootGuid);
  ASSERT_EQ(EFI_SUCCESS, Bt->SignalEvent(Own));
  ASSERT_EQ(EFI_SUCCESS, Bt->CloseEvent(Own));
  EXPECT_EQ((std::vector<std::string>{"second@16", "first@8", "mine@8"}), Log);

  // An event made with the exit-boot-services type is in that group.
  Log.clear();
  Note Typed = N("typed");
  EFI_EVENT ByType = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Record, &Typed, &ByType));
  Bs.SignalEventGroup(gEfiEventExitBootServicesGuid);
  EXPECT_EQ((std::vector<std::string>{"typed@16", "outside@8"}), Log);
}

TEST_F(Events, TimersFireAtTheirDeadlinesWhileTheCodeStalls) {
  Note Once = N("once");
  Note Tick = N("tick");
  EFI_EVENT OneShot = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Once);
  EFI_EVENT Periodic = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Tick);
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(OneShot, TimerRelative, 25'000));  // 2.5 ms
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Periodic, TimerPeriodic, 10'000));  // every 1 ms
  uint64_t Start = Bs.Nanoseconds();
  ASSERT_EQ(EFI_SUCCESS, Bt->Stall(3'500));
  EXPECT_EQ(3'500'000u, Bs.Nanoseconds() - Start);
  EXPECT_EQ((std::vector<std::string>{"tick@16", "tick@16", "once@8", "tick@16"}), Log);

  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Periodic, TimerCancel, 0));
  Log.clear();
  ASSERT_EQ(EFI_SUCCESS, Bt->Stall(10'000));
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->SetTimer(Periodic, static_cast<EFI_TIMER_DELAY>(3), 0));
  EFI_EVENT Plain = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEvent(0, 0, nullptr, nullptr, &Plain));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->SetTimer(Plain, TimerRelative, 1));
}

TEST_F(Events, TimersDueAtOneCheckAreSignalledByDeadlineThenArmingOrder) {
  // Twelve timers, more than a check lists in its frame, all due when the
  // task priority level comes down after the clock moved past them.
  constexpr UINT64 kDeadlines[] = {7, 3, 9, 3, 1, 12, 5, 9, 2, 11, 4, 3};
  std::vector<Note> Notes;
  for (size_t Index = 0; Index < std::size(kDeadlines); Index++) {
    Notes.push_back(N(std::to_string(Index)));
  }
  for (size_t Index = 0; Index < std::size(kDeadlines); Index++) {
    EFI_EVENT Timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notes[Index]);
    ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Timer, TimerRelative, kDeadlines[Index] * 1'000));
  }
  EFI_TPL Old = Bt->RaiseTPL(TPL_HIGH_LEVEL);
  ASSERT_EQ(EFI_SUCCESS, Bt->Stall(2'000));
  EXPECT_TRUE(Log.empty());
  Bt->RestoreTPL(Old);
  EXPECT_EQ((std::vector<std::string>{"4@8", "8@8", "1@8", "3@8", "11@8", "10@8", "6@8", "0@8", "2@8", "7@8", "9@8",
                                      "5@8"}),
            Log);
}

TEST_F(Events, CheckAndWaitSeeTimersOnTheVirtualClock) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer));

  // A loop that only polls sees its timeout: the clock jumps to it.
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Timer, TimerRelative, 50'000'000));  // 5 s
  uint64_t Start = Bs.Nanoseconds();
  int Polls = 0;
  while (Bt->CheckEvent(Timer) == EFI_NOT_READY && Polls < 10) {
    Polls++;
  }
  EXPECT_EQ(1, Polls);
  EXPECT_EQ(5'000'000'000u, Bs.Nanoseconds() - Start);
  EXPECT_EQ(EFI_NOT_READY, Bt->CheckEvent(Timer));  // the signal was taken

  // Waiting: the first of the events to be signalled, by index.
  EFI_EVENT Later = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Later));
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Later, TimerRelative, 2'000));
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Timer, TimerRelative, 1'000));
  EFI_EVENT Both[] = {Later, Timer};
  UINTN Index = 9;
  ASSERT_EQ(EFI_SUCCESS, Bt->WaitForEvent(2, Both, &Index));
  EXPECT_EQ(1u, Index);
  ASSERT_EQ(EFI_SUCCESS, Bt->WaitForEvent(2, Both, &Index));
  EXPECT_EQ(0u, Index);

  // Rules: not above TPL_APPLICATION, not on notify-signal events.
  EFI_TPL Old = Bt->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(EFI_UNSUPPORTED, Bt->WaitForEvent(1, Both, &Index));
  Bt->RestoreTPL(Old);
  Note Signal = N("signal");
  EFI_EVENT SignalType[] = {Timer, Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Signal)};
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->WaitForEvent(2, SignalType, &Index));
  EXPECT_EQ(1u, Index);
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->CheckEvent(SignalType[1]));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->WaitForEvent(0, Both, &Index));

  // Nothing left that could signal: the stuck hook, then EFI_TIMEOUT.
  EXPECT_EQ(EFI_TIMEOUT, Bt->WaitForEvent(1, Both, &Index));
  EXPECT_EQ(1, Stuck);
}

TEST_F(Events, WaitNotificationsRunWhenTheEventIsChecked) {
  EFI_EVENT Key = nullptr;
  Note Poll = N("poll");
  Key = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, Poll);
  EXPECT_EQ(EFI_NOT_READY, Bt->CheckEvent(Key));
  EXPECT_EQ(std::vector<std::string>{"poll@16"}, Log);
  Poll.SignalInNotify = Key;
  EXPECT_EQ(EFI_SUCCESS, Bt->CheckEvent(Key));
  EXPECT_EQ(2u, Log.size());

  // An idle poller that signals the event ends a wait; between polls the
  // clock moves on to the next timer deadline.
  Poll.SignalInNotify = nullptr;
  EFI_EVENT Ticks = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Ticks));
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Ticks, TimerPeriodic, 10'000));
  uint64_t Start = Bs.Nanoseconds();
  int Calls = 0;
  int Id = Bs.AddIdlePoller([&] {
    if (++Calls == 3) {
      Bt->SignalEvent(Key);
    }
  });
  UINTN Index = 0;
  EXPECT_EQ(EFI_SUCCESS, Bt->WaitForEvent(1, &Key, &Index));
  EXPECT_EQ(3, Calls);
  EXPECT_EQ(2'000'000u, Bs.Nanoseconds() - Start);
  EXPECT_EQ(0, Stuck);
  Bs.RemoveIdlePoller(Id);

  // Periodic timers alone do not keep a wait going for ever; with nothing
  // armed, a round of polls that signals nothing is stuck at once.
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Ticks, TimerPeriodic, 600'000'000));  // every minute
  Start = Bs.Nanoseconds();
  EXPECT_EQ(EFI_TIMEOUT, Bt->WaitForEvent(1, &Key, &Index));
  EXPECT_EQ(1, Stuck);
  EXPECT_GT(Bs.Nanoseconds() - Start, 3'600'000'000'000u);
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Ticks, TimerCancel, 0));
  Start = Bs.Nanoseconds();
  EXPECT_EQ(EFI_TIMEOUT, Bt->WaitForEvent(1, &Key, &Index));
  EXPECT_EQ(2, Stuck);
  EXPECT_EQ(Start, Bs.Nanoseconds());
}

TEST_F(Events, ClosingDropsPendingNotificationsAndMaySelfClose) {
  Note Dropped = N("dropped");
  EFI_EVENT Pending = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Dropped);
  EFI_TPL Old = Bt->RaiseTPL(TPL_NOTIFY);
  Bt->SignalEvent(Pending);
  Bt->CloseEvent(Pending);
  Bt->RestoreTPL(Old);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->SignalEvent(Pending));

  Note Once = N("once");
  Once.CloseSelf = true;
  EFI_EVENT Timer = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Once);
  ASSERT_EQ(EFI_SUCCESS, Bt->SetTimer(Timer, TimerPeriodic, 100));
  Bt->Stall(100);
  EXPECT_EQ(std::vector<std::string>{"once@8"}, Log);
  EXPECT_FALSE(Bs.IsEvent(Timer));
}

TEST_F(Events, WatchdogExpiresWhenNotFedAndTakesOnlyForeignCodes) {
  std::vector<UINT64> Expired;
  Bs.OnWatchdog = [&](UINT64 Code) { Expired.push_back(Code); };
  EXPECT_EQ(EFI_INVALID_PARAMETER, Bt->SetWatchdogTimer(5, 0x1234, 0, nullptr));
  ASSERT_EQ(EFI_SUCCESS, Bt->SetWatchdogTimer(5, 0x10000, 0, nullptr));
  Bt->Stall(4'000'000);
  ASSERT_EQ(EFI_SUCCESS, Bt->SetWatchdogTimer(5, 0x10001, 0, nullptr));  // fed
  Bt->Stall(4'000'000);
  EXPECT_TRUE(Expired.empty());
  Bt->Stall(2'000'000);
  EXPECT_EQ(std::vector<UINT64>{0x10001}, Expired);
  ASSERT_EQ(EFI_SUCCESS, Bt->SetWatchdogTimer(1, 0x10002, 0, nullptr));
  ASSERT_EQ(EFI_SUCCESS, Bt->SetWatchdogTimer(0, 0, 0, nullptr));  // off
  Bt->Stall(2'000'000);
  EXPECT_EQ(1u, Expired.size());
}

}  // namespace
}  // namespace host::test
