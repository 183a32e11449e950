// Spin locks with a timeout on the ACPI timer, and the atomic increment.
#include <Library/DebugLib.h>
#include <Library/MachineLib.h>
#include <Library/SynchronizationLib.h>
#include <Library/TimerLib.h>

namespace {

// Ten seconds of the 3,579,545 Hz timer.
constexpr UINT64 Timeout = 35795450;

enum class LockAttempt { Acquired, Busy, Refused };

// One compare-exchange from released to acquired, after the pointer and
// lock-value checks; a lock that fails them is not touched.
LockAttempt AttemptLock(SPIN_LOCK_WORD *SpinLock) {
  if (!ASSERT_HOLDS (SpinLock != ((void *) 0))) {
    return LockAttempt::Refused;
  }
  UINTN LockValue = *SpinLock;
  if (!ASSERT_HOLDS (LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1))) {
    return LockAttempt::Refused;
  }
  UINTN Expected = SPIN_LOCK_RELEASED;
  if (__atomic_compare_exchange_n(SpinLock, &Expected, SPIN_LOCK_ACQUIRED, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_RELAXED)) {
    return LockAttempt::Acquired;
  }
  return LockAttempt::Busy;
}

}  // namespace

EFIAPI SPIN_LOCK_WORD *InitSpinLock(SPIN_LOCK_WORD *SpinLock) {
  if (!ASSERT_HOLDS (SpinLock != ((void *) 0))) {
    return SpinLock;
  }
  __atomic_store_n(SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_RELEASE);
  return SpinLock;
}

EFIAPI BOOLEAN TryLockSpinLock(SPIN_LOCK_WORD *SpinLock) {
  return AttemptLock(SpinLock) == LockAttempt::Acquired ? TRUE : FALSE;
}

EFIAPI SPIN_LOCK_WORD *LockSpinLock(SPIN_LOCK_WORD *SpinLock) {
  LockAttempt Attempt = AttemptLock(SpinLock);
  if (Attempt == LockAttempt::Acquired) {
    return SpinLock;
  }
  UINT32 Previous = ReadPmTimer();
  UINT64 Total = 0;
  BOOLEAN Reported = FALSE;
  while (Attempt == LockAttempt::Busy) {
    MachinePause();
    UINT32 Current = ReadPmTimer();
    // The counter has 24 bits: a reading below the previous one wrapped.
    Total += Current >= Previous ? Current - Previous : Current + (1u << 24) - Previous;
    Previous = Current;
    // Said once per wait: the holder may still let go.
    if (!Reported && Total >= Timeout) {
      ASSERT (Total < Timeout);
      Reported = TRUE;
    }
    Attempt = AttemptLock(SpinLock);
  }
  return Attempt == LockAttempt::Acquired ? SpinLock : nullptr;
}

EFIAPI SPIN_LOCK_WORD *UnlockSpinLock(SPIN_LOCK_WORD *SpinLock) {
  if (!ASSERT_HOLDS (SpinLock != ((void *) 0))) {
    return SpinLock;
  }
  UINTN LockValue = *SpinLock;
  if (!ASSERT_HOLDS (LockValue == ((UINTN) 2) || LockValue == ((UINTN) 1))) {
    return SpinLock;
  }
  __atomic_store_n(SpinLock, SPIN_LOCK_RELEASED, __ATOMIC_RELEASE);
  return SpinLock;
}

EFIAPI UINT32 AtomicIncrement32(volatile UINT32 *Counter) {
  if (!ASSERT_HOLDS (Counter != ((void *) 0))) {
    return 0;
  }
  return __atomic_add_fetch(Counter, 1, __ATOMIC_SEQ_CST);
}
