// The lock box page: the signature written once, RestoreLockBox's lengths,
// names, in-place rule and argument checks, the in-place restore of every
// box that allows it, and damaged records refused before any byte moves.
// The page is a buffer of exactly the record area's length, so that a walk
// past the last slot is a sanitizer fault.
#include <HostMachineTest.h>

#include <cstring>
#include <vector>

#include "../LockBoxLibInternal.h"

namespace {

// The three names differ in the last byte alone, so a comparison that stops short of all 16 bytes
// would mistake one box for another.
constexpr EFI_GUID kGuidA = {0x3C1F9A20, 0x5B7D, 0x4E11, {0x9A, 0x01, 0x6C, 0x2E, 0x8F, 0x40, 0x11, 0xA0}};
constexpr EFI_GUID kGuidB = {0x3C1F9A20, 0x5B7D, 0x4E11, {0x9A, 0x01, 0x6C, 0x2E, 0x8F, 0x40, 0x11, 0xB0}};
constexpr EFI_GUID kGuidC = {0x3C1F9A20, 0x5B7D, 0x4E11, {0x9A, 0x01, 0x6C, 0x2E, 0x8F, 0x40, 0x11, 0xC0}};

// A record stores addresses as 64-bit integers, so the tests turn host pointers into that form.
uint64_t Address(const void *P) { return reinterpret_cast<uint64_t>(P); }

// Gives each test a zeroed page with the signature in place, to which Put and PutRaw add records
// slot by slot. A slot that a test leaves alone keeps Size 0, which the walks read as the end of
// the list.
class LockBox : public host::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The restore operations do not look at the signature; it matters to the init test, which
    // copies this page as one already set up.
    std::memcpy(Page.data(), &LOCK_BOX_STORAGE_SIGNATURE, 4);
  }

  // Takes pointers to real objects, which must outlive the restore because the record keeps just
  // their addresses.
  void Put(uint32_t Slot, const EFI_GUID &Guid, const void *Original, const void *Copy, uint32_t Size,
           uint64_t Attributes) {
    PutRaw(Slot, Guid, Address(Original), Address(Copy), Size, Attributes);
  }
  // Takes plain integers, so that a record can hold an address no object has, such as 0 or one
  // near the top of memory. Writing a slot again replaces its record.
  void PutRaw(uint32_t Slot, const EFI_GUID &Guid, uint64_t Original, uint64_t Copy, uint32_t Size,
              uint64_t Attributes) {
    LOCK_BOX_RECORD Record = {Guid, Original, Copy, Size, Attributes};
    std::memcpy(Page.data() + LOCK_BOX_RECORD_OFFSET + Slot * sizeof Record, &Record, sizeof Record);
  }

  std::vector<uint8_t> Page = std::vector<uint8_t>(LOCK_BOX_RECORD_OFFSET +
                                                   LOCK_BOX_RECORD_COUNT * sizeof(LOCK_BOX_RECORD));
};

TEST_F(LockBox, InitWritesOnlyAMissingSignatureAndAnEmptyPageHoldsNoBox) {
  std::vector<uint8_t> Blank(Page.size(), 0);
  Blank[7] = 0x77;  // a byte of the unused field, which stays
  std::vector<uint8_t> Expected = Blank;
  // Four bytes are expected to change and no more: a signature written as 8 bytes would wipe the
  // 0x77 at offset 7.
  std::memcpy(Expected.data(), "LBGS", 4);
  EXPECT_EQ(EFI_SUCCESS, LockBoxStorageInitAt(Blank.data()));
  EXPECT_EQ(Expected, Blank);
  // A page that has it is left as it is, records and all.
  std::vector<uint8_t> Kept = Page;
  // A mark beyond the signature, which would be lost if init cleared a page that already carries
  // it.
  Kept[100] = 0x42;
  std::vector<uint8_t> Before = Kept;
  EXPECT_EQ(EFI_SUCCESS, LockBoxStorageInitAt(Kept.data()));
  EXPECT_EQ(Before, Kept);

  uint64_t Value = 0;
  UINTN Length = sizeof Value;
  // Slot 0 has Size 0, so the lookup ends there before it compares a name. For the restore of all
  // boxes an empty list is a success, not an error.
  EXPECT_EQ(EFI_NOT_FOUND, RestoreLockBoxAt(Blank.data(), &kGuidA, &Value, &Length));
  EXPECT_EQ(EFI_NOT_FOUND, RestoreLockBoxAt(Blank.data(), &kGuidA, nullptr, nullptr));
  EXPECT_EQ(EFI_SUCCESS, RestoreAllLockBoxInPlaceAt(Blank.data()));
}

TEST_F(LockBox, RestoreLockBoxFollowsTheFirstRecordOfTheName) {
  uint64_t OriginalA = 0, OriginalB = 0;
  const uint64_t CopyA = 0x1122334455667788, CopyB = 0x0102030405060708, CopyA2 = 0xAAAAAAAAAAAAAAAA;
  Put(0, kGuidA, &OriginalA, &CopyA, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Put(1, kGuidB, &OriginalB, &CopyB, 8, 0);
  // Same name and destination as slot 0 but other contents, so a lookup that took the later record
  // would show up as 0xAA bytes.
  Put(2, kGuidA, &OriginalA, &CopyA2, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  // The end of the list, though it has a name: the record after it is not read.
  Put(3, kGuidC, &OriginalB, &CopyB, 0, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  // A complete record for the name that the not-found case looks up: that case passes because the
  // walk ends at slot 3.
  Put(4, kGuidC, &OriginalB, &CopyB, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);

  struct Case {
    const char *What;
    const EFI_GUID *Guid;
    bool GiveBuffer;
    bool GiveLength;
    UINTN Length;
    EFI_STATUS Status;
    // A buffer that is too small still gets the needed size back: 4 goes in, 8 comes out, and no
    // byte is copied. When no length is passed, the local simply keeps its starting value.
    UINTN LengthAfter;
    uint64_t BufferAfter;
  };
  // Matches none of the copies, so a buffer that still holds it was not written.
  constexpr uint64_t Untouched = 0x5A5A5A5A5A5A5A5A;
  const Case Cases[] = {
      {"a box into a buffer of its size", &kGuidA, true, true, 8, EFI_SUCCESS, 8, CopyA},
      {"into a larger buffer", &kGuidB, true, true, 16, EFI_SUCCESS, 8, CopyB},
      {"a buffer of 4 bytes for 8", &kGuidA, true, true, 4, EFI_BUFFER_TOO_SMALL, 8, Untouched},
      {"a buffer without a length", &kGuidA, true, false, 0, EFI_INVALID_PARAMETER, 0, Untouched},
      {"a length without a buffer", &kGuidA, false, true, 8, EFI_INVALID_PARAMETER, 8, Untouched},
      {"a name no record has", &kGuidC, true, true, 8, EFI_NOT_FOUND, 8, Untouched},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    uint64_t Buffer[2] = {Untouched, Untouched};
    UINTN Length = C.Length;
    EXPECT_EQ(C.Status, RestoreLockBoxAt(Page.data(), C.Guid, C.GiveBuffer ? Buffer : nullptr,
                                         C.GiveLength ? &Length : nullptr));
    EXPECT_EQ(C.LengthAfter, Length);
    EXPECT_EQ(C.BufferAfter, Buffer[0]);
    // The second word guards the end: with a length of 16 and a box of 8 bytes, the copy must
    // follow the record's size, not the room offered.
    EXPECT_EQ(Untouched, Buffer[1]);
  }

  // In place: allowed for A (from its first record), refused for B.
  EXPECT_EQ(EFI_SUCCESS, RestoreLockBoxAt(Page.data(), &kGuidA, nullptr, nullptr));
  EXPECT_EQ(CopyA, OriginalA);
  // The attribute governs restoring in place alone; the same box went into a caller's buffer in
  // the table above.
  EXPECT_EQ(EFI_WRITE_PROTECTED, RestoreLockBoxAt(Page.data(), &kGuidB, nullptr, nullptr));
  EXPECT_EQ(0u, OriginalB);
}

// With no slot of Size 0 to end the list, the slot count is what stops the walk.
TEST_F(LockBox, AFullPageIsWalkedToItsLastSlotAndNoFurther) {
  const uint64_t Copy = 7;
  uint64_t Original = 0;
  for (uint32_t Slot = 0; Slot < LOCK_BOX_RECORD_COUNT - 1; Slot++) {
    // These records lack the in-place attribute, so the 7 that reaches Original at the end can
    // come from the last slot alone.
    Put(Slot, kGuidB, &Original, &Copy, 8, 0);
  }
  Put(LOCK_BOX_RECORD_COUNT - 1, kGuidA, &Original, &Copy, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(EFI_NOT_FOUND, RestoreLockBoxAt(Page.data(), &kGuidC, nullptr, nullptr));
  uint64_t Value = 0;
  UINTN Length = sizeof Value;
  EXPECT_EQ(EFI_SUCCESS, RestoreLockBoxAt(Page.data(), &kGuidA, &Value, &Length));
  EXPECT_EQ(7u, Value);
  EXPECT_EQ(EFI_SUCCESS, RestoreAllLockBoxInPlaceAt(Page.data()));
  EXPECT_EQ(7u, Original);
}

TEST_F(LockBox, RestoreAllInPlaceCopiesTheBoxesThatAllowItUpToTheEndOfTheList) {
  uint8_t First[3] = {}, Kept[4] = {}, Second[5] = {}, AfterEnd[2] = {};
  const uint8_t CopyFirst[3] = {1, 2, 3}, CopyKept[4] = {9, 9, 9, 9}, CopySecond[5] = {4, 5, 6, 7, 8},
                CopyAfterEnd[2] = {6, 6};
  Put(0, kGuidA, First, CopyFirst, 3, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Put(1, kGuidB, Kept, CopyKept, 4, 0);
  // The in-place bit is tested with a mask, so a further attribute bit must not keep the box from
  // being restored.
  Put(2, kGuidC, Second, CopySecond, 5, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE | 0x100);
  // Slot 3 is left zeroed and ends the list, so this otherwise valid record is not reached.
  Put(4, kGuidA, AfterEnd, CopyAfterEnd, 2, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(EFI_SUCCESS, RestoreAllLockBoxInPlaceAt(Page.data()));
  EXPECT_EQ(0, std::memcmp(First, CopyFirst, 3));
  EXPECT_EQ(0, std::memcmp(Second, CopySecond, 5));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}), std::vector<uint8_t>(Kept, Kept + 4));
  EXPECT_EQ((std::vector<uint8_t>{0, 0}), std::vector<uint8_t>(AfterEnd, AfterEnd + 2));
}

// A record whose addresses cannot be right is refused with an error line,
// and nothing is copied: not into the buffer, not over the page's records.
TEST_F(LockBox, DamagedRecordsAreRefusedBeforeAnyByteMoves) {
  uint64_t Original = 0;
  const uint64_t Copy = 0x1234;
  const uint64_t PageAt = Address(Page.data());
  struct Case {
    const char *What;
    uint64_t OriginalAddress;
    uint64_t CopyAddress;
    uint32_t Size;
    bool InPlace;
  };
  // The wrapping rows overflow 64 bits: 0xFFFFFFFFFFFFFFF8 + 0x10 gives 8, and 0xFFFFFFFFFFFFFFFC
  // + 8 gives 4, both below their start. The last row starts 4 bytes before the page and ends at
  // PageAt + 4, so checking the start address alone would miss it.
  const Case Cases[] = {
      {"a copy at 0", Address(&Original), 0, 8, false},
      {"a copy at 0, in place", Address(&Original), 0, 8, true},
      {"a copy that wraps past the top", Address(&Original), 0xFFFFFFFFFFFFFFF8, 0x10, false},
      {"a destination at 0", 0, Address(&Copy), 8, true},
      {"a destination that wraps past the top", 0xFFFFFFFFFFFFFFFC, Address(&Copy), 8, true},
      {"a destination over the records", PageAt + 0x40, Address(&Copy), 8, true},
      {"a destination ending inside the page", PageAt - 4, Address(&Copy), 8, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Without this, the error line of an earlier case would satisfy the search below.
    Vm.ClearDebugOutput();
    PutRaw(0, kGuidA, C.OriginalAddress, C.CopyAddress, C.Size, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
    // Taken after the damaged record is written, so the comparison covers that record too.
    std::vector<uint8_t> Before = Page;
    uint64_t Buffer[2] = {};
    // 16 bytes, enough for the largest Size in the table; otherwise the 0x10 row would end as too
    // small before its addresses are checked.
    UINTN Length = sizeof Buffer;
    EXPECT_EQ(EFI_VOLUME_CORRUPTED, C.InPlace ? RestoreLockBoxAt(Page.data(), &kGuidA, nullptr, nullptr)
                                              : RestoreLockBoxAt(Page.data(), &kGuidA, Buffer, &Length));
    EXPECT_EQ(0u, Buffer[0]);
    EXPECT_EQ(0u, Original);
    EXPECT_EQ(Before, Page);
    EXPECT_NE(std::string::npos, Vm.DebugOutput().find("LockBox: record 0 (Guid=3C1F9A20-5B7D-4E11-9A01-6C2E8F4011A0"))
        << Vm.DebugOutput();
    if (C.InPlace) {
      // The restore of all boxes makes the same check on the original address, so it must refuse
      // these records as well.
      EXPECT_EQ(EFI_VOLUME_CORRUPTED, RestoreAllLockBoxInPlaceAt(Page.data()));
      EXPECT_EQ(Before, Page);
      EXPECT_EQ(0u, Original);
    }
  }

  // The walk stops at the damaged record: the box before it is restored,
  // the one after it is not.
  uint64_t Before = 0, After = 0;
  Put(0, kGuidA, &Before, &Copy, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  // The destination is the start of the page itself, where a copy would overwrite the signature.
  PutRaw(1, kGuidB, PageAt, Address(&Copy), 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  Put(2, kGuidC, &After, &Copy, 8, LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  EXPECT_EQ(EFI_VOLUME_CORRUPTED, RestoreAllLockBoxInPlaceAt(Page.data()));
  // A failure further on does not undo boxes already restored, so an error status can leave memory
  // partly restored.
  EXPECT_EQ(Copy, Before);
  EXPECT_EQ(0u, After);
}

}  // namespace
