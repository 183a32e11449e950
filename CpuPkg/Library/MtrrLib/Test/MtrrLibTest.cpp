// The MTRR library on a processor of the machine model: presence, snapshots,
// the change protocol, the range map, and the registers written for the
// requests whose results are known exactly.
#include <HostAssertReports.h>

#include <Library/MtrrLib.h>

#include <algorithm>

#include "../MtrrLibInternal.h"
#include "MtrrMachine.h"

namespace {

using test::MtrrMachine;

class Mtrr : public MtrrMachine {};

bool WroteAny(const std::vector<std::pair<uint32_t, uint64_t>> &Writes, uint32_t First, uint32_t Last) {
  return std::any_of(Writes.begin(), Writes.end(), [&](auto &W) { return W.first >= First && W.first <= Last; });
}

TEST_F(Mtrr, PresenceNeedsTheCpuidBitFixedMtrrsAndAVariableCount) {
  EXPECT_TRUE(MtrrsSupported());
  EXPECT_EQ(VariableMtrrCount(), 8u);
  Vm.Msrs[MSR_IA32_MTRRCAP] = 0x400 | 8;  // no fixed MTRRs
  EXPECT_FALSE(MtrrsSupported());
  Vm.Msrs[MSR_IA32_MTRRCAP] = 0x500;  // no variable MTRRs
  EXPECT_FALSE(MtrrsSupported());
  Vm.Msrs[MSR_IA32_MTRRCAP] = 0x508;
  Vm.CpuidTable[{1, 0}][3] &= ~(1u << 12);
  EXPECT_FALSE(MtrrsSupported());
  EXPECT_EQ(MtrrSetMemoryAttribute(0x100000, 0x100000, CacheWriteBack), RETURN_UNSUPPORTED);
  EXPECT_TRUE(Writes.empty());
}

TEST_F(Mtrr, SnapshotCarriesEveryRegisterToAnotherProcessorDefaultTypeLast) {
  Reset(10, CacheWriteBack);
  for (uint32_t Index = 0; Index < 11; Index++) {
    Vm.Msrs[test::kFixedMsrs[Index]] = 0x0606060606060600ull + Index;
  }
  for (uint32_t Index = 0; Index < 10; Index++) {
    Vm.Msrs[0x200 + 2 * Index] = 0x100000ull * (Index + 1);
    Vm.Msrs[0x201 + 2 * Index] = 0xFFFF00800ull | Index << 12;
  }
  MTRR_SNAPSHOT Snapshot;
  ReadAllMtrrs(&Snapshot);
  auto Saved = Vm.Msrs;
  Reset(10, CacheUncacheable);
  Vm.ControlRegisters[4] |= 0x80;  // global pages on
  Vm.InterruptFlag = true;
  const uint64_t Cr0 = Vm.ControlRegisters[0];
  WriteAllMtrrs(&Snapshot);
  EXPECT_EQ(Vm.Msrs, Saved);
  ASSERT_FALSE(Writes.empty());
  EXPECT_EQ(Writes.back().first, (uint32_t)MSR_IA32_MTRR_DEF_TYPE);
  EXPECT_EQ(Writes.back().second, 0xC06u);
  EXPECT_EQ(Vm.ControlRegisters[0], Cr0);
  EXPECT_EQ(Vm.ControlRegisters[4] & 0x80, 0x80u);
  EXPECT_TRUE(Vm.InterruptFlag);
  EXPECT_NE(Vm.CacheOperations.find('W'), std::string::npos);
}

// Requests whose registers are known: (default type, requests in order,
// the variable pairs expected in slots 0, 1, ...).
struct KnownCase {
  const char *Name;
  uint64_t DefaultType;
  std::vector<std::tuple<uint64_t, uint64_t, MTRR_MEMORY_CACHE_TYPE>> Requests;
  std::vector<std::pair<uint64_t, uint64_t>> Pairs;
};

class MtrrKnown : public MtrrMachine, public ::testing::WithParamInterface<KnownCase> {};

TEST_P(MtrrKnown, WritesTheExpectedPairs) {
  const KnownCase &Case = GetParam();
  Reset(8, Case.DefaultType, 36);
  for (auto &[Base, Length, Type] : Case.Requests) {
    ASSERT_EQ(MtrrSetMemoryAttribute(Base, Length, Type), RETURN_SUCCESS);
  }
  for (uint32_t Slot = 0; Slot < 8; Slot++) {
    std::pair<uint64_t, uint64_t> Expected = Slot < Case.Pairs.size() ? Case.Pairs[Slot] : std::pair<uint64_t, uint64_t>{};
    EXPECT_EQ(Msr(0x200 + 2 * Slot), Expected.first) << "base " << Slot;
    EXPECT_EQ(Msr(0x201 + 2 * Slot), Expected.second) << "mask " << Slot;
  }
  EXPECT_EQ(Msr(MSR_IA32_MTRR_DEF_TYPE), 0xC00 | Case.DefaultType);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MtrrKnown,
    ::testing::Values(
        KnownCase{"UpperHalfUncacheableIsOneMtrr", CacheWriteBack, {{0x80000000, 0x80000000, CacheUncacheable}},
                  {{0x80000000, 0xF80000800}}},
        // Not the eleven MTRRs of a plain cover: WB to 2 GiB less a UC MiB.
        KnownCase{"WriteBackBelowTwoGibLessAMibIsTwoMtrrs", CacheUncacheable,
                  {{0, 0x7FF00000, CacheWriteBack}},
                  {{0x7FF00000, 0xFFFF00800}, {0x00000006, 0xF80000800}}},
        // Write-through wins over write-back, so the WB cover grows over it;
        // UC is the default there and wins too; write-combining does not.
        KnownCase{"WriteBackGrowsOverWriteThrough", CacheUncacheable,
                  {{0x1F00000, 0x100000, CacheWriteThrough}, {0x100000, 0x1E00000, CacheWriteBack}},
                  {{0x1F00004, 0xFFFF00800}, {0x00000006, 0xFFE000800}}},
        KnownCase{"WriteBackGrowsOverUncacheable", CacheUncacheable, {{0x100000, 0x1E00000, CacheWriteBack}},
                  {{0x1F00000, 0xFFFF00800}, {0x00000006, 0xFFE000800}}},
        KnownCase{"WriteBackDoesNotGrowOverWriteCombining",
                  CacheUncacheable,
                  {{0x1F00000, 0x100000, CacheWriteCombining}, {0x100000, 0x1E00000, CacheWriteBack}},
                  {{0x1F00001, 0xFFFF00800},
                   {0x00000006, 0xFFF000800},
                   {0x01000006, 0xFFF800800},
                   {0x01800006, 0xFFFC00800},
                   {0x01C00006, 0xFFFE00800},
                   {0x01E00006, 0xFFFF00800}}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(Mtrr, FixedRequestChangesOnlyTheFixedMtrrsItCovers) {
  for (uint32_t Msr : test::kFixedMsrs) {
    Vm.Msrs[Msr] = 0x0606060606060606ull;
  }
  ASSERT_EQ(MtrrSetMemoryAttribute(0xA0000, 0x60000, CacheUncacheable), RETURN_SUCCESS);
  EXPECT_EQ(Msr(0x250), 0x0606060606060606ull);
  EXPECT_EQ(Msr(0x258), 0x0606060606060606ull);
  for (uint32_t Index = 2; Index < 11; Index++) {
    EXPECT_EQ(Msr(test::kFixedMsrs[Index]), 0u) << Index;
  }
  EXPECT_FALSE(WroteAny(Writes, 0x200, 0x21F));
  EXPECT_FALSE(WroteAny(Writes, 0x250, 0x258));
  // Part of a register: the other bytes keep their types.
  ASSERT_EQ(MtrrSetMemoryAttribute(0x84000, 0x8000, CacheWriteProtected), RETURN_SUCCESS);
  EXPECT_EQ(Msr(0x258), 0x0606060606050506ull);
}

TEST_F(Mtrr, RefusedRequestsWriteNothing) {
  struct Refusal {
    uint64_t Base, Length;
    uint32_t Type;
    RETURN_STATUS Status;
  };
  const Refusal kRefusals[] = {
      {0x100000, 0, CacheWriteBack, RETURN_INVALID_PARAMETER},
      {0x100000, 0x1000, 2, RETURN_INVALID_PARAMETER},
      {0x100000, 0x1000, CacheInvalid, RETURN_INVALID_PARAMETER},
      {0x100800, 0x1000, CacheWriteBack, RETURN_UNSUPPORTED},
      {0x100000, 0x1800, CacheWriteBack, RETURN_UNSUPPORTED},
      {0x1000000000ull, 0x1000, CacheWriteBack, RETURN_UNSUPPORTED},        // beyond 36 bits
      {0xFFFFFF000ull, 0x2000, CacheWriteBack, RETURN_UNSUPPORTED},         // ends beyond them
      {0x80000, 0x1000, CacheWriteBack, RETURN_UNSUPPORTED},                // not whole 16 KiB units
      {0x1000, 0x10000, CacheWriteBack, RETURN_UNSUPPORTED},                // starts inside a 64 KiB unit
  };
  for (const Refusal &Each : kRefusals) {
    EXPECT_EQ(MtrrSetMemoryAttribute(Each.Base, Each.Length, (MTRR_MEMORY_CACHE_TYPE)Each.Type), Each.Status)
        << std::hex << Each.Base << " " << Each.Length;
  }
  EXPECT_TRUE(Writes.empty());
}

TEST_F(Mtrr, MoreMtrrsThanTheFirmwareMayUseIsRefusedWithNothingWritten) {
  Reset(8, CacheUncacheable);
  // Six separate WB MiBs use the six slots the firmware may use.
  for (uint64_t Mib = 2; Mib < 14; Mib += 2) {
    ASSERT_EQ(MtrrSetMemoryAttribute(Mib << 20, 1 << 20, CacheWriteBack), RETURN_SUCCESS);
  }
  EXPECT_EQ(UsedVariableMtrrs(), 6u);
  EXPECT_EQ(Msr(0x20D) & 0x800, 0u);
  EXPECT_EQ(Msr(0x20F) & 0x800, 0u);
  Writes.clear();
  EXPECT_EQ(MtrrSetMemoryAttribute(14 << 20, 1 << 20, CacheWriteBack), RETURN_OUT_OF_RESOURCES);
  EXPECT_TRUE(Writes.empty());
}

TEST_F(Mtrr, RegistersSetByOthersBeyondTheMapCapacityAreRefused) {
  // Three slots in use where the firmware may use one: the map of the
  // request no longer fits.
  Reset(3, CacheUncacheable);
  for (uint32_t Slot = 0; Slot < 3; Slot++) {
    Vm.Msrs[0x200 + 2 * Slot] = (0x200000ull << (Slot * 2)) | CacheWriteBack;
    Vm.Msrs[0x201 + 2 * Slot] = 0xFFFF00800;
  }
  EXPECT_EQ(MtrrSetMemoryAttribute(0x4000000, 0x100000, CacheWriteThrough), RETURN_OUT_OF_RESOURCES);
  EXPECT_TRUE(Writes.empty());
  EXPECT_TRUE(host::HasAssertReport(Vm.DebugOutput(), "RangeCount <= 2 * FirmwareVariableMtrrCount + 1"));
  Vm.ClearDebugOutput();
}

TEST_F(Mtrr, ChangeRunsWithInterruptsAndCachingOffAndRestoresThem) {
  Vm.InterruptFlag = true;
  Vm.ControlRegisters[4] |= 0x80;
  const uint64_t Cr4 = Vm.ControlRegisters[4];
  Ops.WriteMsr = [](void *Context, uint32_t Index, uint64_t Value) {
    auto &M = *static_cast<host::Machine *>(Context);
    // Every MTRR write happens with interrupts off, caching off and no
    // global pages.
    if (M.InterruptFlag || (M.ControlRegisters[0] & 0x40000000) == 0 || (M.ControlRegisters[4] & 0x80) != 0) {
      M.Fault("MTRR written outside the change protocol");
    }
    test::LoggingWriteMsr(Context, Index, Value);
  };
  HostMachineBind(&Ops);
  ASSERT_EQ(MtrrSetMemoryAttribute(0x100000, 0x100000, CacheWriteBack), RETURN_SUCCESS);
  EXPECT_TRUE(Vm.InterruptFlag);
  EXPECT_EQ(Vm.ControlRegisters[4], Cr4);
  EXPECT_EQ(Vm.ControlRegisters[0] & 0x60000000, 0u);
}

// The range map: merges, splits (more entries after than before) and the
// capacity limit.
TEST(MtrrRangeMap, AppliesSplitsMergesAndRefusesWhatDoesNotFit) {
  using mtrr::MEMORY_RANGE;
  MEMORY_RANGE Ranges[5] = {{0, 0x10000000, CacheUncacheable}};
  UINTN Count = 1;
  ASSERT_EQ(mtrr::ApplyRangeType(Ranges, 5, &Count, 0x1000000, 0x1000000, CacheWriteBack), RETURN_SUCCESS);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Ranges[1].BaseAddress, 0x1000000u);
  EXPECT_EQ(Ranges[2].Length, 0x10000000u - 0x2000000u);
  // A neighbour of the same type merges; so does a range inside one.
  ASSERT_EQ(mtrr::ApplyRangeType(Ranges, 5, &Count, 0x2000000, 0x1000000, CacheWriteBack), RETURN_SUCCESS);
  ASSERT_EQ(Count, 3u);
  EXPECT_EQ(Ranges[1].Length, 0x2000000u);
  ASSERT_EQ(mtrr::ApplyRangeType(Ranges, 5, &Count, 0x1800000, 0x1000000, CacheWriteBack), RETURN_SUCCESS);
  EXPECT_EQ(Count, 3u);
  // A second split fits; a third does not, and leaves the map as it was.
  ASSERT_EQ(mtrr::ApplyRangeType(Ranges, 5, &Count, 0x5000000, 0x1000000, CacheWriteThrough), RETURN_SUCCESS);
  ASSERT_EQ(Count, 5u);
  MEMORY_RANGE Before[5];
  std::copy(Ranges, Ranges + 5, Before);
  EXPECT_EQ(mtrr::ApplyRangeType(Ranges, 5, &Count, 0x8000000, 0x1000000, CacheWriteThrough),
            RETURN_OUT_OF_RESOURCES);
  EXPECT_EQ(Count, 5u);
  EXPECT_TRUE(std::equal(Ranges, Ranges + 5, Before, [](auto &A, auto &B) {
    return A.BaseAddress == B.BaseAddress && A.Length == B.Length && A.Type == B.Type;
  }));
  // One range over several: the count falls.
  ASSERT_EQ(mtrr::ApplyRangeType(Ranges, 5, &Count, 0, 0x10000000, CacheWriteBack), RETURN_SUCCESS);
  EXPECT_EQ(Count, 1u);
}

}  // namespace
