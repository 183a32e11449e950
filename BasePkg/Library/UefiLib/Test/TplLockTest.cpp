// The lock that holds the task priority level raised.
#include "SupportLibFixture.h"

#include <Library/UefiLib.h>

namespace {

// Checks that the lock raises the task priority level, saves the earlier one and puts it back, and
// that misuse is reported without changing the level. The tests compare the boot services' current
// level with the lock's own fields, and read the assertion texts to see which check fired.
class TplLock : public test::SupportLibTest {};

TEST_F(TplLock, AcquireRaisesAndReleaseRestores) {
  TPL_LOCK Lock = {TPL_NOTIFY, 0, EfiLockReleased};
  EXPECT_EQ(Boot.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
  AcquireTplLock(&Lock);
  EXPECT_EQ(Boot.CurrentTpl(), (EFI_TPL)TPL_NOTIFY);
  EXPECT_EQ(Lock.Lock, EfiLockAcquired);
  EXPECT_EQ(Lock.OwnerTpl, (EFI_TPL)TPL_APPLICATION);
  ReleaseTplLock(&Lock);
  EXPECT_EQ(Boot.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(TplLock, AcquiringTwiceKeepsTheFirstSavedLevel) {
  TPL_LOCK Lock = {TPL_CALLBACK, 0, EfiLockReleased};
  AcquireTplLock(&Lock);
  AcquireTplLock(&Lock);
  EXPECT_EQ(Asserts(), std::vector<std::string>{"Lock->Lock == EfiLockReleased"});
  // The second acquire returned early. Had it gone on, it would have saved TPL_CALLBACK here, and
  // the release would leave the level raised.
  EXPECT_EQ(Lock.OwnerTpl, (EFI_TPL)TPL_APPLICATION);
  ReleaseTplLock(&Lock);
  EXPECT_EQ(Boot.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
}

TEST_F(TplLock, ReleasingALockNotHeldChangesNothing) {
  // The saved level is deliberately a wrong one: a release that restored it would show up in the
  // level check below.
  TPL_LOCK Lock = {TPL_NOTIFY, TPL_HIGH_LEVEL, EfiLockReleased};
  ReleaseTplLock(&Lock);
  TPL_LOCK Uninitialised = {TPL_NOTIFY, 0, EfiLockUninitialized};
  AcquireTplLock(&Uninitialised);
  EXPECT_EQ(Asserts(), (std::vector<std::string>{"Lock->Lock == EfiLockAcquired", "Lock->Lock == EfiLockReleased"}));
  EXPECT_EQ(Boot.CurrentTpl(), (EFI_TPL)TPL_APPLICATION);
  EXPECT_EQ(Lock.Lock, EfiLockReleased);
}

}  // namespace
