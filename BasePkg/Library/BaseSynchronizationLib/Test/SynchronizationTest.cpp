// Spin locks and the atomic increment; the lock timeout on the PM timer of
// the machine model's virtual clock.
#include <HostChipset.h>
#include <HostClock.h>
#include <HostMachineTest.h>

#include <Library/IoLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>

#include <atomic>
#include <HostAssertReports.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// The timer the image's ACPI timer library would give: the PM timer of the
// model's chipset, set up as the PEI phase leaves it.
UINT16 gTimerPort;

}  // namespace

// Gives LockSpinLock its time. It stands outside the unnamed namespaces so that the library's call
// links to it; with port 0, no board being set up, it reads as a timer that stands still.
EFIAPI UINT32 ReadPmTimer() { return gTimerPort == 0 ? 0 : ReadPort32(gTimerPort); }

namespace {

class SpinLock : public host::MachineTest {
 protected:
  // Declared before Board, whose initializer takes it: members are built in this order.
  host::VirtualClock Clock{Vm};
  host::Chipset Board{Vm, Clock, 0x1237};
  void SetUp() override {
    MachineTest::SetUp();
    Board.SetUpAsFirmware(0xB000);
    gTimerPort = 0xB008;
  }
  void TearDown() override {
    gTimerPort = 0;
    MachineTest::TearDown();
  }
};

TEST_F(SpinLock, TakeAndRelease) {
  // 0 is not a valid lock value; InitSpinLock accepts it because it stores without checking the
  // old one.
  SPIN_LOCK_WORD Lock = 0;
  EXPECT_EQ(InitSpinLock(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_RELEASED);
  EXPECT_TRUE(TryLockSpinLock(&Lock));
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_FALSE(TryLockSpinLock(&Lock));
  EXPECT_EQ(UnlockSpinLock(&Lock), &Lock);
  EXPECT_EQ(LockSpinLock(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_EQ(Vm.DebugOutput(), "");
}

TEST_F(SpinLock, WaitOfMoreThanTenSecondsIsReportedOnceAndGoesOn) {
  SPIN_LOCK_WORD Lock = SPIN_LOCK_ACQUIRED;
  // This is 256 ticks before the wrap, so the first poll, about 3,580 ticks later, already reads a
  // lower count.
  Board.Timer().SetCount(0xFFFF00);  // the wait crosses the 24-bit wrap
  Clock.Run(1'000'000);              // 1 ms per poll
  uint64_t Start = Clock.Nanoseconds();
  // The holder lets go after 12 seconds of the wait.
  unsigned Polls = 0;
  auto PreviousPause = Vm.OnPause;
  // No other thread runs, so the release has to come from inside the wait. The earlier hook is
  // still called first to keep the clock moving.
  Vm.OnPause = [&] {
    PreviousPause();
    if (++Polls == 12000) {
      Lock = SPIN_LOCK_RELEASED;
    }
  };
  EXPECT_EQ(LockSpinLock(&Lock), &Lock);
  EXPECT_EQ(Lock, SPIN_LOCK_ACQUIRED);
  EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "Total < Timeout"), 1u);
  EXPECT_GE(Clock.Nanoseconds() - Start, 12'000'000'000u);
  // The hook refers to locals of this test, so it must not outlive them.
  Vm.OnPause = PreviousPause;
}

TEST_F(SpinLock, ReportComesAfterTenSecondsExactly) {
  SPIN_LOCK_WORD Lock = SPIN_LOCK_ACQUIRED;
  Clock.Run(1'000'000);
  uint64_t ReportedAt = 0;
  // The failed ASSERT calls this during the wait, and releasing the lock lets the next attempt end
  // it. At 1 ms a poll, poll 10,000 is the first to reach 10 * 3,579,545 = 35,795,450 ticks.
  Vm.OnWaitForDebugger = [&] {
    ReportedAt = Clock.Nanoseconds();
    Lock = SPIN_LOCK_RELEASED;
  };
  LockSpinLock(&Lock);
  // The first poll at which 35,795,450 ticks have passed.
  EXPECT_EQ(ReportedAt, 10'000'000'000u);
}

TEST_F(SpinLock, NullAndCorruptLocksAreRefused) {
  EXPECT_EQ(InitSpinLock(nullptr), nullptr);
  EXPECT_FALSE(TryLockSpinLock(nullptr));
  EXPECT_EQ(LockSpinLock(nullptr), nullptr);
  EXPECT_EQ(UnlockSpinLock(nullptr), nullptr);
  EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "SpinLock != ((void *) 0)"), 4u);
  for (UINTN Corrupt : {UINTN(0), UINTN(3), ~UINTN(0)}) {
    Vm.ClearDebugOutput();
    SPIN_LOCK_WORD Lock = Corrupt;
    EXPECT_FALSE(TryLockSpinLock(&Lock));
    // A refused attempt ends the call with null; only a busy lock is waited for.
    EXPECT_EQ(LockSpinLock(&Lock), nullptr);
    EXPECT_EQ(UnlockSpinLock(&Lock), &Lock);
    EXPECT_EQ(Lock, Corrupt);
    EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1)"), 3u);
  }
}

TEST_F(SpinLock, LockAndIncrementHoldAcrossThreads) {
  SPIN_LOCK_WORD Lock;
  InitSpinLock(&Lock);
  volatile UINT32 Counter = 0;
  UINT64 Guarded = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; T++) {
    Threads.emplace_back([&] {
      for (int I = 0; I < 10000; I++) {
        AtomicIncrement32(&Counter);
        // Guarded is a plain variable, so its total of 4 * 10,000 depends on the lock admitting
        // one thread at a time. This loop spins without the pauses and timer reads of
        // LockSpinLock.
        while (!TryLockSpinLock(&Lock)) {
        }
        Guarded++;
        UnlockSpinLock(&Lock);
      }
    });
  }
  for (auto &Thread : Threads) {
    Thread.join();
  }
  EXPECT_EQ(Counter, 40000u);
  EXPECT_EQ(AtomicIncrement32(&Counter), 40001u);
  EXPECT_EQ(AtomicIncrement32(nullptr), 0u);
  EXPECT_EQ(Guarded, 40000u);
  EXPECT_EQ(host::CountAssertReports(Vm.DebugOutput(), "Counter != ((void *) 0)"), 1u);
}

}  // namespace
