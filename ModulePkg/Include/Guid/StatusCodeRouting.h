// The HOBs of PEI status code routing: the router's handler tables and the
// memory log that its one handler module keeps.
#pragma once

#include <Pi/PiHob.h>
#include <Ppi/ReportStatusCodeHandler.h>

// A table of 64 handler slots; the HOB list holds as many as are needed.
#define STATUS_CODE_HANDLER_TABLE_GUID \
  { 0xE701458C, 0x4900, 0x4CA5, { 0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27 } }
// The ring of the PEI phase's status codes.
#define STATUS_CODE_LOG_GUID \
  { 0x060CC026, 0x4C0D, 0x4DDA, { 0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02 } }

inline constexpr EFI_GUID gStatusCodeHandlerTableGuid = STATUS_CODE_HANDLER_TABLE_GUID;
inline constexpr EFI_GUID gStatusCodeLogGuid = STATUS_CODE_LOG_GUID;

#define STATUS_CODE_HANDLER_SLOTS 64

// The data of a handler table HOB (the HOB is 544 bytes).
typedef struct {
  UINTN NumberOfEntries;  // slots ever used: a high-water mark
  EFI_PEI_RSC_HANDLER_CALLBACK Handlers[STATUS_CODE_HANDLER_SLOTS];  // NULL: unregistered
} STATUS_CODE_HANDLER_TABLE;
static_assert(sizeof(EFI_HOB_GUID_TYPE) + sizeof(STATUS_CODE_HANDLER_TABLE) == 544, "handler table HOB");

#define STATUS_CODE_LOG_CAPACITY 85

typedef struct {
  UINT32 CodeType;
  UINT32 Value;
  UINT32 Instance;
} STATUS_CODE_LOG_RECORD;

// The data of the log HOB (the HOB is 1056 bytes; its last 4 are unused).
typedef struct {
  UINT16 LogSequence;     // times the ring has wrapped
  UINT16 NextRecord;      // the slot the next record goes to
  UINT32 RecordCapacity;  // STATUS_CODE_LOG_CAPACITY
  STATUS_CODE_LOG_RECORD Records[STATUS_CODE_LOG_CAPACITY];
} STATUS_CODE_LOG;
static_assert(sizeof(STATUS_CODE_LOG_RECORD) == 12, "log record");
static_assert(sizeof(EFI_HOB_GUID_TYPE) + sizeof(STATUS_CODE_LOG) == 1052, "the records end at 1052");
