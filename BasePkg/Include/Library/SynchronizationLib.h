// Spin locks and atomic counters, for code that runs on several processors at
// once.
#pragma once

#include <Base.h>

// A spin lock: one pointer-sized word, 1 when released and 2 when acquired;
// any other value is a corrupt lock.
typedef volatile UINTN SPIN_LOCK_WORD;

#define SPIN_LOCK_RELEASED ((UINTN) 1)
#define SPIN_LOCK_ACQUIRED ((UINTN) 2)

// Makes the lock released; returns SpinLock.
EFIAPI SPIN_LOCK_WORD *InitSpinLock(SPIN_LOCK_WORD *SpinLock);
// One atomic attempt to take the lock; TRUE when it was taken.
EFIAPI BOOLEAN TryLockSpinLock(SPIN_LOCK_WORD *SpinLock);
// Waits until the lock is taken; returns SpinLock. A wait of more than ten
// seconds is reported once and goes on: the lock is never taken by force. A
// NULL or corrupt lock is reported and gives NULL without waiting.
EFIAPI SPIN_LOCK_WORD *LockSpinLock(SPIN_LOCK_WORD *SpinLock);
// Releases the lock; returns SpinLock.
EFIAPI SPIN_LOCK_WORD *UnlockSpinLock(SPIN_LOCK_WORD *SpinLock);

// A locked increment; returns the counter's value after it.
EFIAPI UINT32 AtomicIncrement32(volatile UINT32 *Counter);
