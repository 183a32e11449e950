// The executing processor's local APIC in either mode: xAPIC, registers as
// 32-bit words at the APIC base, or x2APIC, register R as the MSR
// 0x800 + R / 16. Register access, interprocessor interrupts (INIT and
// start-up among them), APIC IDs, the switch to x2APIC, virtual-wire mode and
// the APIC timer.
#pragma once

#include <Base.h>

#define LOCAL_APIC_MODE_XAPIC  1
#define LOCAL_APIC_MODE_X2APIC 2

#define MSR_IA32_APIC_BASE        0x1B
#define APIC_BASE_BSP             BIT8
#define APIC_BASE_EXTD            BIT10
#define APIC_BASE_EN              BIT11
#define DEFAULT_LOCAL_APIC_BASE   0xFEE00000u
#define X2APIC_MSR_BASE           0x800
#define X2APIC_MSR_ICR            0x830

// Register offsets.
#define XAPIC_ID_OFFSET                  0x020
#define XAPIC_DESTINATION_FORMAT_OFFSET  0x0E0
#define XAPIC_SPURIOUS_VECTOR_OFFSET     0x0F0
#define XAPIC_ICR_LOW_OFFSET             0x300
#define XAPIC_ICR_HIGH_OFFSET            0x310
#define XAPIC_LVT_TIMER_OFFSET           0x320
#define XAPIC_LVT_LINT0_OFFSET           0x350
#define XAPIC_LVT_LINT1_OFFSET           0x360
#define XAPIC_TIMER_INIT_COUNT_OFFSET    0x380
#define XAPIC_TIMER_CURRENT_COUNT_OFFSET 0x390
#define XAPIC_TIMER_DIVIDE_CONFIG_OFFSET 0x3E0

#define APIC_ICR_DELIVERY_PENDING BIT12
#define APIC_LVT_MASK             0x00010000u
#define APIC_LVT_PERIODIC         0x00020000u

// Interrupt commands (the ICR's low word).
#define APIC_IPI_INIT                       0x4500u
#define APIC_IPI_INIT_ALL_EXCLUDING_SELF    0xC4500u
#define APIC_IPI_STARTUP                    0x4600u
#define APIC_IPI_STARTUP_ALL_EXCLUDING_SELF 0xC4600u

// FALSE on the processor families (4 and 5) without IA32_APIC_BASE.
EFIAPI BOOLEAN LocalApicBaseMsrSupported();
// LOCAL_APIC_MODE_XAPIC or LOCAL_APIC_MODE_X2APIC.
EFIAPI UINTN CurrentApicMode();
// Switches this processor from xAPIC to x2APIC mode (never back).
EFIAPI VOID SwitchToX2ApicMode();
// The form run on every processor: switches where the base register exists.
EFIAPI VOID EnableX2ApicOnProcessor();
// The xAPIC registers' physical address.
EFIAPI UINTN LocalApicBaseAddress();

// Reads and writes the register at MmioOffset in the current mode; the
// interrupt command goes through SendIpiCommand.
EFIAPI UINT32 ReadLocalApicReg(UINTN MmioOffset);
EFIAPI VOID WriteApicRegister(UINTN MmioOffset, UINT32 Value);

// Sends the interrupt command IcrLow to ApicId and waits until it is
// delivered. In xAPIC mode an APIC ID above 0xFF cannot be addressed and
// nothing is sent.
EFIAPI VOID SendIpiCommand(UINT32 IcrLow, UINT32 ApicId);
EFIAPI VOID SendInitIpi(UINT32 ApicId);
EFIAPI VOID SendInitIpiAllExcludingSelf();
// StartupRoutine: a 4 KiB aligned address below 1 MiB; any other is refused.
EFIAPI VOID SendStartupIpi(UINT32 ApicId, UINT64 StartupRoutine);
EFIAPI VOID SendStartupIpiAllExcludingSelf(UINT64 StartupRoutine);
// The wake-up sequence: INIT, 10 ms, start-up, 200 us, start-up.
EFIAPI VOID SendInitSipiSipi(UINT32 ApicId, UINT64 StartupRoutine);
EFIAPI VOID SendInitSipiSipiAllExcludingSelf(UINT64 StartupRoutine);

// The initial APIC ID from CPUID (the 32-bit x2APIC ID where there is one).
EFIAPI UINT32 ReadInitialApicId();
// The APIC ID register of this processor.
EFIAPI UINT32 CurrentApicId();

EFIAPI VOID MaskApicTimer();
EFIAPI VOID UnmaskApicTimer();
// Virtual-wire mode: software enabled, LINT0 ExtINT, LINT1 NMI.
EFIAPI VOID ProgramVirtualWire();
// Programs the timer (DivideValue 0 keeps the divider; else a power of two
// up to 128) and leaves it masked.
EFIAPI VOID InitializeApicTimer(UINTN DivideValue, UINT32 InitCount, BOOLEAN PeriodicMode, UINT8 Vector);
// Reads the timer's state back in the form InitializeApicTimer takes.
EFIAPI VOID GetApicTimerState(UINTN *DivideValue, UINT32 *CurrentCount, BOOLEAN *PeriodicMode, UINT8 *Vector,
                              BOOLEAN *Enabled);
