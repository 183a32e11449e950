// The MP records shared by the boot processor and the application
// processors, and the start-up code's exchange record.
#pragma once

#include <Library/MachineLib.h>
#include <Library/MpInitLib.h>
#include <Library/MtrrLib.h>
#include <Library/SynchronizationLib.h>

#define CPU_MP_DATA_HOB_GUID \
  { 0x58EB6A19, 0x3699, 0x4C68, { 0xA8, 0x36, 0xDA, 0xCD, 0x8E, 0xDC, 0xAD, 0x4A } }

inline constexpr UINT32 WAKEUP_SIGNAL = 0x50415453;
inline constexpr UINTN kApStackSize = 0x8000;
inline constexpr UINTN kApStartupCodeSize = 0x191;
inline constexpr UINTN kApLongModeEntryOffset = 0xA4;
inline constexpr UINTN kApParkLoopSize = 0x5F;
inline constexpr UINTN kExchangeRecordSize = 0x8C;
inline constexpr UINTN kSavedLowMemorySize = kApStartupCodeSize + kExchangeRecordSize;

enum AP_INIT_STATE : UINT32 { ApInitConfig = 1, ApInitReconfigure = 2, ApInitComplete = 3 };
enum AP_STATE : UINT32 { ApStateIdle = 0, ApStateReady, ApStateBusy, ApStateFinished, ApStateDisabled };
enum AP_PARK_MODE : UINT8 { ApParkHlt = 1, ApParkMwait = 2, ApParkRunLoop = 3 };

#pragma pack(push, 1)
// One processor as the start-up code reads it.
struct PROCESSOR_INFO_ENTRY {
  UINT32 InitialApicId;
  UINT32 ApicId;
  UINT32 BistResult;
  UINT64 StackTop;
};
static_assert(sizeof(PROCESSOR_INFO_ENTRY) == 20, "processor entries are 20 bytes");

// The record behind the start-up code in the wake-up buffer. The high half
// of StackSizePerAp holds the processor limit: an AP whose number reaches it
// parks before it touches memory.
struct AP_STARTUP_EXCHANGE {
  UINT64          StartLock;
  UINT64          StackBase;
  UINT64          StackSizePerAp;
  UINT64          ApProcedure;
  IA32_DESCRIPTOR Gdtr;
  IA32_DESCRIPTOR Idtr;
  UINT64          WakeupBufferBase;
  UINT64          LongModeEntryOffset;
  UINT64          ApsStarted;
  UINT64          CodeSelector;
  UINT64          DataSelector;
  UINT64          NxEnable;
  UINT64          PageTableBase;
  UINT64          InitMode;
  UINT64          CpuTable;
  UINT64          MpData;
  UINT64          FpuInitRoutine;
};
static_assert(sizeof(AP_STARTUP_EXCHANGE) == 0x8C, "the exchange record is 0x8C bytes");
static_assert(__builtin_offsetof(AP_STARTUP_EXCHANGE, Gdtr) == 0x20 &&
                  __builtin_offsetof(AP_STARTUP_EXCHANGE, Idtr) == 0x2A &&
                  __builtin_offsetof(AP_STARTUP_EXCHANGE, WakeupBufferBase) == 0x34 &&
                  __builtin_offsetof(AP_STARTUP_EXCHANGE, ApsStarted) == 0x44 &&
                  __builtin_offsetof(AP_STARTUP_EXCHANGE, NxEnable) == 0x5C &&
                  __builtin_offsetof(AP_STARTUP_EXCHANGE, InitMode) == 0x6C &&
                  __builtin_offsetof(AP_STARTUP_EXCHANGE, FpuInitRoutine) == 0x84,
              "the exchange record's fields at their offsets");

// One side of a boot-processor switch.
struct ROLE_EXCHANGE_RECORD {
  UINT8           State;
  UINT64          StackPointer;
  IA32_DESCRIPTOR Gdtr;
  IA32_DESCRIPTOR Idtr;
};
#pragma pack(pop)

struct STARTUP_CODE_ADDRESS_MAP {
  UINTN StartupCode;
  UINTN LongModeEntryOffset;
  UINTN StartupCodeSize;
  UINTN ParkLoop;
  UINTN ParkLoopSize;
};

struct SAVED_REGISTERS {
  UINT64 Cr0, Cr3, Cr4, Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
};

struct PROCESSOR_STATE_ENTRY {
  SPIN_LOCK_WORD   EntryLock;
  volatile UINT32 *StartSignal;
  EFI_AP_PROCEDURE Procedure;
  VOID            *Argument;
  BOOLEAN          Healthy;
  volatile UINT32  State;
  SAVED_REGISTERS  SavedRegisters;
  BOOLEAN          Pending;
  BOOLEAN         *FinishedFlag;
  UINT64           ExpectedTicks;
  UINT64           StartTick;
  UINT64           ElapsedTicks;
};

struct CPU_MP_DATA {
  PROCESSOR_INFO_ENTRY    *CpuInfoTable;
  volatile UINT32          CpuCount;
  UINT32                   BspIndex;
  SPIN_LOCK_WORD           DataLock;
  UINT8                   *MpBuffer;
  UINTN                    ApStackSize;
  STARTUP_CODE_ADDRESS_MAP StartupCodeMap;
  UINT64                   WakeupBuffer;
  UINT8                   *SavedLowMemory;
  UINTN                    SavedLowMemorySize;
  volatile UINT32          DispatchedCount;
  volatile UINT32          DoneCount;
  UINT32                   CompletedCount;
  BOOLEAN                  RunOneByOne;
  EFI_AP_PROCEDURE         BroadcastProcedure;
  VOID                    *BroadcastArgument;
  UINT64                   ExpectedTicks;
  UINT64                   StartTick;
  UINT64                   ElapsedTicks;
  UINTN                   *FailedCpuList;
  volatile UINT32          InitFlag;
  volatile BOOLEAN         ForceX2Apic;
  volatile BOOLEAN         SwitchingBsp;
  UINTN                    NewBspIndex;
  ROLE_EXCHANGE_RECORD     OldBspRole;
  ROLE_EXCHANGE_RECORD     NewBspRole;
  MTRR_SNAPSHOT            MtrrSnapshot;
  UINT8                    ApParkMode;
  UINT8                    ApCState;
  PROCESSOR_STATE_ENTRY   *StateTable;
  AP_STARTUP_EXCHANGE     *ExchangeRecord;
  UINT32                   ProcessorLimit;
  UINT32                   TimerInitialCount;
  UINTN                    TimerDivideValue;
  UINT8                    TimerVector;
  BOOLEAN                  TimerPeriodic;
  BOOLEAN                  TimerEnabled;
};

// The start-up code and its address map (ApStartup.cpp).
VOID StartupCodeAddressMap(STARTUP_CODE_ADDRESS_MAP *Map);
extern "C" EFIAPI VOID FpuInitialize();
// Swaps the calling processor's context with the other side's.
extern "C" EFIAPI VOID ExchangeRole(ROLE_EXCHANGE_RECORD *MyRecord, ROLE_EXCHANGE_RECORD *OtherRecord);

// The MP data of this boot, through its HOB; NULL before MpInitialize.
CPU_MP_DATA *GetCpuMpData();
// The index of the processor the caller runs on, or CpuCount.
UINT32 GetProcessorIndex(const CPU_MP_DATA *CpuMpData);
// Starts Procedure on all APs (Broadcast) or on ProcessorNumber.
VOID SendApWakeup(CPU_MP_DATA *CpuMpData, BOOLEAN Broadcast, UINTN ProcessorNumber, EFI_AP_PROCEDURE Procedure,
                  VOID *Argument);
VOID SetProcessorState(PROCESSOR_STATE_ENTRY *Entry, AP_STATE State);
AP_STATE GetProcessorState(PROCESSOR_STATE_ENTRY *Entry);
VOID ResetApToIdle(CPU_MP_DATA *CpuMpData, UINTN ProcessorNumber);
// ACPI timer ticks for a time limit in microseconds, and the elapsed-time
// bookkeeping with the timer's 24-bit wrap.
UINT64 MicrosecondsToTicks(UINTN Microseconds);
VOID StartTimeout(UINT64 *StartTick, UINT64 *ElapsedTicks);
BOOLEAN TimeoutExpired(UINT64 ExpectedTicks, UINT64 *StartTick, UINT64 *ElapsedTicks);
// The AP side: what the start-up code calls.
extern "C" EFIAPI VOID ApProcedureEntry(AP_STARTUP_EXCHANGE *Exchange, UINTN ApIndex);
