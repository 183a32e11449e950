// The exception handler library's records: the vectors handed off by the
// reset-vector stage, the module's data found through its HOB, and the map
// of the entry code's stubs.
#pragma once

#include <Library/CpuExceptionHandlerLib.h>
#include <Library/SynchronizationLib.h>

#define EXCEPTION_DATA_HOB_GUID \
  { 0xB21D9148, 0x9211, 0x4D8F, { 0xAD, 0xD3, 0x66, 0xB1, 0x89, 0xC9, 0x2C, 0x83 } }

inline constexpr UINT32 kExceptionVectorCount = 32;
inline constexpr UINTN kExceptionStubSize = 15;
// The vectors whose frame carries an error code.
inline constexpr UINT32 kErrorCodeFlag = 0x00027D00;
// A vector without hand-off entry.
inline constexpr UINT32 kNoHandoffAttribute = 0xFFFFFFFF;

#pragma pack(push, 1)
struct RESERVED_VECTOR_ENTRY {
  SPIN_LOCK_WORD VectorLock;
  UINT32         ApicId;
  UINT32         Attribute;
  UINT64         ExceptionHandler;  // the previous handler
  UINT64         OldSs;
  UINT64         OldSp;
  UINT64         OldFlags;
  UINT64         OldCs;
  UINT64         OldIp;
  UINT64         ExceptionData;
  UINT8          HookAfterStubHeaderCode[16];
};
#pragma pack(pop)
static_assert(sizeof(RESERVED_VECTOR_ENTRY) == 88, "a reserved vector record is 88 bytes");

struct EXCEPTION_HANDLER_DATA {
  UINTN                  IdtEntryCount;
  SPIN_LOCK_WORD         DisplayLock;
  RESERVED_VECTOR_ENTRY *ReservedVectors;
  VOID                  *ExternalInterruptHandler;
};

struct EXCEPTION_HANDLER_TEMPLATE_MAP {
  UINTN ExceptionStart;
  UINTN ExceptionStubHeaderSize;
  UINTN HookAfterStubHeaderStart;
};

// Where the entry code lies.
EXCEPTION_HANDLER_TEMPLATE_MAP ExceptionTemplateMap();

// The 16-byte interrupt gate of the IDT.
#pragma pack(push, 1)
struct IA32_IDT_GATE_DESCRIPTOR {
  UINT16 OffsetLow;
  UINT16 Selector;
  UINT8  Reserved0;
  UINT8  GateType;
  UINT16 OffsetHigh;
  UINT32 OffsetUpper;
  UINT32 Reserved1;
};
#pragma pack(pop)
static_assert(sizeof(IA32_IDT_GATE_DESCRIPTOR) == 16, "an IDT gate is 16 bytes");

// The name of vector Vector for the dump.
const CHAR8 *ExceptionName(UINTN Vector);
// Prints the faulting image's name and addresses, searched down from Rip.
VOID DumpModuleImageInfo(UINT64 Rip);
