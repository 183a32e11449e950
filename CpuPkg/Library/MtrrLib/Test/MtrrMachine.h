// A processor of the machine model with MTRRs, for the MTRR library's tests:
// the registers, their reset values, a log of every MSR write, and an
// independent reading of the effective type of an address.
#pragma once

#include <HostMachineTest.h>

#include <Library/MtrrLib.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace test {

inline std::vector<std::pair<uint32_t, uint64_t>> *gMsrWrites;
inline void (*gInnerWriteMsr)(void *, uint32_t, uint64_t);

inline void LoggingWriteMsr(void *Context, uint32_t Index, uint64_t Value) {
  gMsrWrites->push_back({Index, Value});
  gInnerWriteMsr(Context, Index, Value);
}

inline const uint32_t kFixedMsrs[11] = {0x250, 0x258, 0x259, 0x268, 0x269, 0x26A, 0x26B, 0x26C, 0x26D, 0x26E, 0x26F};

class MtrrMachine : public host::MachineTest {
 protected:
  // Sets up VariableCount variable MTRRs, all clear, the given default type
  // with MTRRs on, fixed MTRRs all UC, and an address width of Width bits.
  void Reset(uint32_t VariableCount = 8, uint64_t DefaultType = CacheUncacheable, uint32_t Width = 36) {
    Vm.Msrs[MSR_IA32_MTRRCAP] = 0x500 | VariableCount;
    Vm.Msrs[MSR_IA32_MTRR_DEF_TYPE] = 0xC00 | DefaultType;
    for (uint32_t Msr : kFixedMsrs) {
      Vm.Msrs[Msr] = 0;
    }
    for (uint32_t Index = 0; Index < VariableCount; Index++) {
      Vm.Msrs[0x200 + 2 * Index] = 0;
      Vm.Msrs[0x201 + 2 * Index] = 0;
    }
    Vm.CpuidTable[{0x80000008, 0}] = {Width, 0, 0, 0};
    this->Width = Width;
    this->VariableCount = VariableCount;
    Writes.clear();
  }

  void SetUp() override {
    MachineTest::SetUp();
    Ops = *Vm.Ops();
    gMsrWrites = &Writes;
    gInnerWriteMsr = Ops.WriteMsr;
    Ops.WriteMsr = LoggingWriteMsr;
    HostMachineBind(&Ops);
    Reset();
  }

  uint64_t Msr(uint32_t Index) { return Vm.Msrs.at(Index); }

  // The type the hardware gives Address, read from the registers alone;
  // -1 when two variable MTRRs of types that do not combine cover it.
  int EffectiveType(uint64_t Address) {
    uint64_t DefType = Msr(MSR_IA32_MTRR_DEF_TYPE);
    if ((DefType & 0x800) == 0) {
      return CacheUncacheable;
    }
    if (Address < 0x100000 && (DefType & 0x400) != 0) {
      for (uint32_t Index = 0; Index < 11; Index++) {
        static const uint32_t kFirst[11] = {0, 0x80000, 0xA0000, 0xC0000, 0xC8000, 0xD0000,
                                            0xD8000, 0xE0000, 0xE8000, 0xF0000, 0xF8000};
        static const uint32_t kUnit[11] = {0x10000, 0x4000, 0x4000, 0x1000, 0x1000, 0x1000,
                                           0x1000, 0x1000, 0x1000, 0x1000, 0x1000};
        if (Address >= kFirst[Index] && Address < kFirst[Index] + 8ull * kUnit[Index]) {
          return (int)((Msr(kFixedMsrs[Index]) >> (8 * ((Address - kFirst[Index]) / kUnit[Index]))) & 0xFF);
        }
      }
    }
    const uint64_t Valid = (1ull << Width) - 1;
    bool Seen[8] = {};
    bool Any = false;
    for (uint32_t Index = 0; Index < VariableCount; Index++) {
      uint64_t Base = Msr(0x200 + 2 * Index);
      uint64_t Mask = Msr(0x201 + 2 * Index);
      if ((Mask & 0x800) == 0) {
        continue;
      }
      uint64_t AddressMask = Mask & Valid & ~0xFFFull;
      if ((Address & AddressMask) == (Base & AddressMask)) {
        Seen[Base & 7] = true;
        Any = true;
      }
    }
    if (!Any) {
      return (int)(DefType & 7);
    }
    if (Seen[CacheUncacheable]) {
      return CacheUncacheable;
    }
    int Count = 0, Only = -1;
    for (int Type = 0; Type < 8; Type++) {
      if (Seen[Type]) {
        Count++;
        Only = Type;
      }
    }
    if (Count == 1) {
      return Only;
    }
    if (Count == 2 && Seen[CacheWriteThrough] && Seen[CacheWriteBack]) {
      return CacheWriteThrough;
    }
    return -1;
  }

  // The valid variable MTRRs as (base, size) blocks; fails the test for a
  // mask that is not one contiguous block.
  std::vector<std::pair<uint64_t, uint64_t>> VariableBlocks() {
    std::vector<std::pair<uint64_t, uint64_t>> Blocks;
    const uint64_t Valid = (1ull << Width) - 1;
    for (uint32_t Index = 0; Index < VariableCount; Index++) {
      uint64_t Mask = Msr(0x201 + 2 * Index);
      if ((Mask & 0x800) == 0) {
        EXPECT_EQ(Msr(0x200 + 2 * Index), 0u) << "slot " << Index;
        continue;
      }
      uint64_t Size = (~(Mask & Valid & ~0xFFFull) & Valid) + 1;
      EXPECT_EQ(Size & (Size - 1), 0u) << "slot " << Index << " mask " << std::hex << Mask;
      EXPECT_EQ(Mask & ~Valid, 0u);
      uint64_t Base = Msr(0x200 + 2 * Index) & Valid & ~0xFFFull;
      EXPECT_EQ(Base & (Size - 1), 0u) << "slot " << Index;
      Blocks.push_back({Base, Size});
    }
    return Blocks;
  }

  uint32_t UsedVariableMtrrs() { return (uint32_t)VariableBlocks().size(); }

  HOST_MACHINE_OPS Ops;
  std::vector<std::pair<uint32_t, uint64_t>> Writes;
  uint32_t Width = 36;
  uint32_t VariableCount = 8;
};

}  // namespace test
