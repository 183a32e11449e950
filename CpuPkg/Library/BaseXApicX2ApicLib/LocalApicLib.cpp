// The local APIC library: xAPIC registers by MMIO, x2APIC registers by MSR.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/LocalApicLib.h>
#include <Library/MachineLib.h>
#include <Library/TimerLib.h>

namespace {

// Register accesses first ask CurrentApicMode which mode this processor is in, then go to memory
// at the APIC base or to the matching MSR. The mode is read from the hardware on each call and not
// cached, because each processor switches on its own. Interrupt commands take a separate path
// through SendIpiCommand, since a command is two words in xAPIC mode and one 64-bit MSR in x2APIC
// mode. The wake-up sequences build on that path, and the timer and virtual-wire code edits
// registers through the two accessors.
constexpr UINT32 kLvtDeliveryModeMask = 0x700;
constexpr UINT32 kLvtDeliveryExtInt = 0x700;
constexpr UINT32 kLvtDeliveryNmi = 0x400;
constexpr UINT32 kLvtPolarityLow = BIT13;
constexpr UINT32 kLvtLevelTriggered = BIT15;

// The largest power of two not above Value; 0 for 0.
UINT32 GetPowerOfTwo32(UINT32 Value) { return Value == 0 ? 0 : 1u << HighestSetBit32(Value); }

// The LINT0 entry at 0x350, for example, becomes MSR 0x800 + 0x35 = 0x835.
UINT32 X2ApicMsr(UINTN MmioOffset) { return (UINT32)(X2APIC_MSR_BASE + (MmioOffset >> 4)); }

// Waits while the last command is still being delivered (xAPIC).
void WaitForDelivery(UINTN Base) {
  while ((ReadMmio32(Base + XAPIC_ICR_LOW_OFFSET) & APIC_ICR_DELIVERY_PENDING) != 0) {
    MachinePause();
  }
}

// The start-up vector of a routine's page; FALSE for a routine the start-up
// interrupt cannot reach.
BOOLEAN StartupVector(UINT64 StartupRoutine, UINT32 *Vector) {
  ASSERT(StartupRoutine < 0x100000);
  ASSERT((StartupRoutine & 0xfff) == 0);
  // Repeats the assertions so that a bad address is refused even where they only report. 0x9F000
  // gives vector 0x9F; 0x100000 would need a ninth vector bit.
  if (StartupRoutine >= 0x100000 || (StartupRoutine & 0xFFF) != 0) {
    return FALSE;
  }
  *Vector = (UINT32)(StartupRoutine >> 12);
  return TRUE;
}

}  // namespace

EFIAPI BOOLEAN LocalApicBaseMsrSupported() {
  UINT32 Eax = 0;
  ReadCpuid(1, &Eax, nullptr, nullptr, nullptr);
  UINT32 Family = (Eax >> 8) & 0xF;
  return Family == 4 || Family == 5 ? FALSE : TRUE;
}

EFIAPI UINTN CurrentApicMode() {
  // Where IA32_APIC_BASE does not exist, reading it would fault, so the answer is given without
  // touching it.
  if (!LocalApicBaseMsrSupported()) {
    return LOCAL_APIC_MODE_XAPIC;
  }
  struct {
    struct {
      UINT64 EN;
      UINT64 EXTD;
    } Bits;
  } ApicBaseMsr;
  UINT64 Value = MachineReadMsr(MSR_IA32_APIC_BASE);
  ApicBaseMsr.Bits.EN = (Value & APIC_BASE_EN) != 0;
  ApicBaseMsr.Bits.EXTD = (Value & APIC_BASE_EXTD) != 0;
  // EXTD alone picks the result below; a disabled APIC is reported here and not returned as a mode
  // of its own.
  ASSERT(ApicBaseMsr.Bits.EN != 0);
  return ApicBaseMsr.Bits.EXTD != 0 ? LOCAL_APIC_MODE_X2APIC : LOCAL_APIC_MODE_XAPIC;
}

EFIAPI VOID SwitchToX2ApicMode() {
  if (CurrentApicMode() == LOCAL_APIC_MODE_XAPIC) {
    MachineWriteMsr(MSR_IA32_APIC_BASE, MachineReadMsr(MSR_IA32_APIC_BASE) | APIC_BASE_EXTD | APIC_BASE_EN);
  }
}

EFIAPI VOID EnableX2ApicOnProcessor() {
  // CurrentApicMode also answers xAPIC where the base register is absent, so this test must come
  // before the switch, which would write that register.
  if (LocalApicBaseMsrSupported()) {
    SwitchToX2ApicMode();
  }
}

EFIAPI UINTN LocalApicBaseAddress() {
  if (!LocalApicBaseMsrSupported()) {
    return DEFAULT_LOCAL_APIC_BASE;
  }
  // The low twelve bits hold flags, not address bits: 0xFEE00900 gives 0xFEE00000.
  return (UINTN)(MachineReadMsr(MSR_IA32_APIC_BASE) & ~0xFFFull);
}

EFIAPI UINT32 ReadLocalApicReg(UINTN MmioOffset) {
  if (CurrentApicMode() == LOCAL_APIC_MODE_XAPIC) {
    return ReadMmio32(LocalApicBaseAddress() + MmioOffset);
  }
  // These registers do not exist in x2APIC mode: reading their MSRs faults.
  ASSERT(MmioOffset != 0x0e0);
  ASSERT(MmioOffset != 0x310);
  if (MmioOffset == XAPIC_DESTINATION_FORMAT_OFFSET || MmioOffset == XAPIC_ICR_HIGH_OFFSET) {
    return 0;
  }
  return (UINT32)MachineReadMsr(X2ApicMsr(MmioOffset));
}

EFIAPI VOID WriteApicRegister(UINTN MmioOffset, UINT32 Value) {
  if (CurrentApicMode() == LOCAL_APIC_MODE_XAPIC) {
    WriteMmio32(LocalApicBaseAddress() + MmioOffset, Value);
    return;
  }
  ASSERT(MmioOffset != 0x310);
  ASSERT(MmioOffset != 0x300);
  // Either half alone is dropped: a 32-bit write of the low word here would send a command to
  // destination 0.
  if (MmioOffset == XAPIC_ICR_HIGH_OFFSET || MmioOffset == XAPIC_ICR_LOW_OFFSET) {
    return;
  }
  MachineWriteMsr(X2ApicMsr(MmioOffset), Value);
}

EFIAPI VOID SendIpiCommand(UINT32 IcrLow, UINT32 ApicId) {
  if (CurrentApicMode() == LOCAL_APIC_MODE_X2APIC) {
    // Destination and command leave in one write, and x2APIC has no delivery status bit to wait
    // for.
    MachineWriteMsr(X2APIC_MSR_ICR, ((UINT64)ApicId << 32) | IcrLow);
    return;
  }
  // An xAPIC destination has eight bits; a larger ID would reach another
  // processor.
  ASSERT(ApicId <= 0xff);
  if (ApicId > 0xFF) {
    return;
  }
  // An interrupt handler sending its own command between the two ICR writes would replace the
  // destination, so interrupts stay off until the high word is restored.
  BOOLEAN InterruptState = SaveInterruptStateAndDisable();
  const UINTN Base = LocalApicBaseAddress();
  UINT32 SavedHigh = ReadMmio32(Base + XAPIC_ICR_HIGH_OFFSET);
  WaitForDelivery(Base);
  // The destination goes first because writing the low word is what sends the command. ID 1
  // becomes 0x01000000.
  WriteMmio32(Base + XAPIC_ICR_HIGH_OFFSET, ApicId << 24);
  WriteMmio32(Base + XAPIC_ICR_LOW_OFFSET, IcrLow);
  WaitForDelivery(Base);
  WriteMmio32(Base + XAPIC_ICR_HIGH_OFFSET, SavedHigh);
  RestoreInterruptState(InterruptState);
}

EFIAPI VOID SendInitIpi(UINT32 ApicId) { SendIpiCommand(APIC_IPI_INIT, ApicId); }

// The shorthand in bits 18 and 19 selects the receivers, so the destination 0 is ignored.
EFIAPI VOID SendInitIpiAllExcludingSelf() { SendIpiCommand(APIC_IPI_INIT_ALL_EXCLUDING_SELF, 0); }

EFIAPI VOID SendStartupIpi(UINT32 ApicId, UINT64 StartupRoutine) {
  UINT32 Vector;
  if (StartupVector(StartupRoutine, &Vector)) {
    SendIpiCommand(APIC_IPI_STARTUP | Vector, ApicId);
  }
}

EFIAPI VOID SendStartupIpiAllExcludingSelf(UINT64 StartupRoutine) {
  UINT32 Vector;
  if (StartupVector(StartupRoutine, &Vector)) {
    SendIpiCommand(APIC_IPI_STARTUP_ALL_EXCLUDING_SELF | Vector, 0);
  }
}

EFIAPI VOID SendInitSipiSipi(UINT32 ApicId, UINT64 StartupRoutine) {
  UINT32 Vector;
  // Tested before INIT goes out: a processor that took INIT would be left waiting for a start-up
  // interrupt that is then refused.
  if (!StartupVector(StartupRoutine, &Vector)) {
    return;
  }
  SendInitIpi(ApicId);
  StallMicroseconds(10000);
  SendStartupIpi(ApicId, StartupRoutine);
  StallMicroseconds(200);
  SendStartupIpi(ApicId, StartupRoutine);
}

EFIAPI VOID SendInitSipiSipiAllExcludingSelf(UINT64 StartupRoutine) {
  UINT32 Vector;
  if (!StartupVector(StartupRoutine, &Vector)) {
    return;
  }
  SendInitIpiAllExcludingSelf();
  StallMicroseconds(10000);
  SendStartupIpiAllExcludingSelf(StartupRoutine);
  StallMicroseconds(200);
  SendStartupIpiAllExcludingSelf(StartupRoutine);
}

EFIAPI UINT32 ReadInitialApicId() {
  // CurrentApicId returns the full register in this mode without calling back here, so the two
  // functions cannot recurse into each other.
  if (CurrentApicMode() == LOCAL_APIC_MODE_X2APIC) {
    return CurrentApicId();
  }
  UINT32 MaxLeaf = 0;
  ReadCpuid(0, &MaxLeaf, nullptr, nullptr, nullptr);
  if (MaxLeaf >= 0xB) {
    UINT32 Ebx = 0, Edx = 0;
    ReadCpuidSubleaf(0xB, 0, nullptr, &Ebx, nullptr, &Edx);
    // A zero count means that leaf 0xB is not implemented although the maximum leaf covers it; the
    // eight-bit ID of leaf 1 serves then.
    if ((Ebx & 0xFFFF) != 0) {
      return Edx;
    }
  }
  UINT32 Ebx = 0;
  ReadCpuid(1, nullptr, &Ebx, nullptr, nullptr);
  return Ebx >> 24;
}

EFIAPI UINT32 CurrentApicId() {
  UINT32 Id = ReadLocalApicReg(XAPIC_ID_OFFSET);
  if (CurrentApicMode() == LOCAL_APIC_MODE_X2APIC) {
    return Id;
  }
  UINT32 InitialId = ReadInitialApicId();
  // The xAPIC register keeps eight bits, so ID 300 (0x12C) reads as 0x2C. A CPUID value of 0x100
  // or more reveals that and is used instead.
  return InitialId >= 0x100 ? InitialId : Id >> 24;
}

EFIAPI VOID MaskApicTimer() {
  WriteApicRegister(XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) | APIC_LVT_MASK);
}

EFIAPI VOID UnmaskApicTimer() {
  WriteApicRegister(XAPIC_LVT_TIMER_OFFSET, ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET) & ~APIC_LVT_MASK);
}

EFIAPI VOID ProgramVirtualWire() {
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  // Bit 8 enables the APIC by software and has to precede the LINT writes, because a
  // software-disabled APIC keeps its LVT entries masked.
  WriteApicRegister(XAPIC_SPURIOUS_VECTOR_OFFSET, (Svr & ~0x1FFu) | 0x10F);
  const UINT32 Cleared = kLvtDeliveryModeMask | kLvtPolarityLow | kLvtLevelTriggered | APIC_LVT_MASK;
  UINT32 Lint0 = ReadLocalApicReg(XAPIC_LVT_LINT0_OFFSET);
  // An entry of 0x0001A7FF becomes 0x000007FF: unmasked, edge triggered, active high and ExtINT,
  // with the vector bits kept.
  WriteApicRegister(XAPIC_LVT_LINT0_OFFSET, (Lint0 & ~Cleared) | kLvtDeliveryExtInt);
  UINT32 Lint1 = ReadLocalApicReg(XAPIC_LVT_LINT1_OFFSET);
  WriteApicRegister(XAPIC_LVT_LINT1_OFFSET, (Lint1 & ~Cleared) | kLvtDeliveryNmi);
}

EFIAPI VOID InitializeApicTimer(UINTN DivideValue, UINT32 InitCount, BOOLEAN PeriodicMode, UINT8 Vector) {
  UINT32 Svr = ReadLocalApicReg(XAPIC_SPURIOUS_VECTOR_OFFSET);
  if ((Svr & BIT8) == 0) {
    WriteApicRegister(XAPIC_SPURIOUS_VECTOR_OFFSET, Svr | BIT8);
  }
  WriteApicRegister(XAPIC_TIMER_INIT_COUNT_OFFSET, InitCount);
  if (DivideValue != 0) {
    ASSERT(DivideValue <= 128);
    ASSERT(DivideValue == GetPowerOfTwo32((UINT32)DivideValue));
    if (DivideValue <= 128 && DivideValue == GetPowerOfTwo32((UINT32)DivideValue)) {
      // Divide codes: 2^(d + 1) with d in bits 0, 1 and 3; d = -1 is divide by 1.
      UINT32 Code = (UINT32)(HighestSetBit32((UINT32)DivideValue) - 1);
      UINT32 Divide = ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIG_OFFSET);
      // The code skips register bit 2: 16 has code 3 and gives 0x3, 128 has code 6 and gives 0xA,
      // and 1 has code -1, whose low three bits give 0xB.
      Divide = (Divide & ~0xBu) | (Code & 3) | ((Code & 4) << 1);
      WriteApicRegister(XAPIC_TIMER_DIVIDE_CONFIG_OFFSET, Divide);
    }
  }
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  Lvt = (Lvt & ~(0xFFu | APIC_LVT_PERIODIC | APIC_LVT_MASK)) | Vector | (PeriodicMode ? APIC_LVT_PERIODIC : 0);
  WriteApicRegister(XAPIC_LVT_TIMER_OFFSET, Lvt);
  MaskApicTimer();
}

EFIAPI VOID GetApicTimerState(UINTN *DivideValue, UINT32 *CurrentCount, BOOLEAN *PeriodicMode, UINT8 *Vector,
                              BOOLEAN *Enabled) {
  UINT32 Divide = ReadLocalApicReg(XAPIC_TIMER_DIVIDE_CONFIG_OFFSET);
  // Closes the gap at bit 2 again. 0xB gives code 7, and 7 + 1 modulo 8 is exponent 0, divide by
  // 1; 0xA gives code 6, divide by 128.
  UINT32 Code = (Divide & 3) | ((Divide >> 1) & 4);
  UINT32 Lvt = ReadLocalApicReg(XAPIC_LVT_TIMER_OFFSET);
  if (DivideValue != nullptr) {
    *DivideValue = (UINTN)1 << ((Code + 1) & 7);
  }
  if (CurrentCount != nullptr) {
    *CurrentCount = ReadLocalApicReg(XAPIC_TIMER_CURRENT_COUNT_OFFSET);
  }
  if (PeriodicMode != nullptr) {
    *PeriodicMode = (Lvt & APIC_LVT_PERIODIC) != 0 ? TRUE : FALSE;
  }
  if (Vector != nullptr) {
    *Vector = (UINT8)(Lvt & 0xFF);
  }
  if (Enabled != nullptr) {
    *Enabled = (Lvt & APIC_LVT_MASK) == 0 ? TRUE : FALSE;
  }
}
