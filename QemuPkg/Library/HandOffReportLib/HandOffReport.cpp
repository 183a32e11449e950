// The hand-off report: the HOB list and the configuration values as text on
// the debug port.
#include <Library/HandOffReportLib.h>

#include <Pi/PiHob.h>

#include <Guid/StatusCodeRouting.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

// A list longer than this is taken to be broken.
constexpr UINTN kMaxHobs = 100000;

// The eleven conversions here must stay in step with the eleven arguments of GUID_FIELDS, since
// the two are used as a pair.
#define GUID_FORMAT "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X"
// Expands its argument eleven times, so pass a plain lvalue without side effects.
#define GUID_FIELDS(G)                                                                                   \
  (G).Data1, (G).Data2, (G).Data3, (G).Data4[0], (G).Data4[1], (G).Data4[2], (G).Data4[3], (G).Data4[4], \
      (G).Data4[5], (G).Data4[6], (G).Data4[7]

// Prints the records oldest first. It begins with a newline and ends without one, because the
// caller has left the HOB's own line open and closes it afterwards.
VOID PrintStatusCodeLog(const STATUS_CODE_LOG *Log) {
  // The capacity stored in the log is clamped to the compile-time one, which bounds every index
  // below. A capacity of 0 gives a Count of 0, so the modulo in the loop is never reached.
  UINT32 Capacity = Log->RecordCapacity < STATUS_CODE_LOG_CAPACITY ? Log->RecordCapacity : STATUS_CODE_LOG_CAPACITY;
  DEBUG((DEBUG_INFO, "\n  status code log: wrapped %u times, next record %u of %u", Log->LogSequence,
         Log->NextRecord, Log->RecordCapacity));
  // Once the log has wrapped, the slot to be overwritten next holds the oldest record. With
  // capacity 4, NextRecord 1 and one wrap, the loop visits 1, 2, 3, 0; with no wrap and NextRecord
  // 3 it visits 0, 1, 2.
  UINT32 First = Log->LogSequence != 0 && Log->NextRecord < Capacity ? Log->NextRecord : 0;
  UINT32 Count = Log->LogSequence != 0 ? Capacity : (Log->NextRecord < Capacity ? Log->NextRecord : Capacity);
  for (UINT32 Index = 0; Index < Count; Index++) {
    const STATUS_CODE_LOG_RECORD &R = Log->Records[(First + Index) % Capacity];
    DEBUG((DEBUG_INFO, "\n  type 0x%08X value 0x%08X instance %u", R.CodeType, R.Value, R.Instance));
  }
}

}  // namespace

// Walks the list by adding each HOB's length to its address, until the end marker, a length too
// short to be a HOB, or kMaxHobs entries.
VOID ReportHobList(CONST VOID *HobList) {
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)HobList;
  DEBUG((DEBUG_INFO, "HOB list:\n"));
  for (UINTN Count = 0; Count < kMaxHobs; Count++) {
    // Leaves the line open: each case appends its text, and the newline after the switch closes
    // it.
    DEBUG((DEBUG_INFO, "0x%08lX ", (UINT64)(UINTN)Hob.Raw));
    switch (Hob.Header->HobType) {
      case EFI_HOB_TYPE_HANDOFF: {
        const EFI_HOB_HANDOFF_INFO_TABLE *H = Hob.HandoffInformationTable;
        DEBUG((DEBUG_INFO, "handoff: version %u, boot mode 0x%X, memory 0x%lX-0x%lX, free 0x%lX-0x%lX, end of list 0x%lX",
               H->Version, H->BootMode, H->EfiMemoryBottom, H->EfiMemoryTop, H->EfiFreeMemoryBottom,
               H->EfiFreeMemoryTop, H->EfiEndOfHobList));
        break;
      }
      case EFI_HOB_TYPE_MEMORY_ALLOCATION: {
        const EFI_HOB_MEMORY_ALLOCATION_HEADER &A = Hob.MemoryAllocation->AllocDescriptor;
        DEBUG((DEBUG_INFO, "memory allocation: 0x%lX length 0x%lX type %u name " GUID_FORMAT, A.MemoryBaseAddress,
               A.MemoryLength, (UINT32)A.MemoryType, GUID_FIELDS(A.Name)));
        break;
      }
      case EFI_HOB_TYPE_RESOURCE_DESCRIPTOR: {
        const EFI_HOB_RESOURCE_DESCRIPTOR *R = Hob.ResourceDescriptor;
        DEBUG((DEBUG_INFO, "resource: type %u attributes 0x%X 0x%lX length 0x%lX", R->ResourceType,
               R->ResourceAttribute, R->PhysicalStart, R->ResourceLength));
        break;
      }
      case EFI_HOB_TYPE_GUID_EXTENSION: {
        const EFI_HOB_GUID_TYPE *G = Hob.Guid;
        // HobLength counts the 24-byte GUID header too, so a length of 40 means 16 bytes of data.
        UINT32 DataSize = Hob.Header->HobLength - (UINT32)sizeof(EFI_HOB_GUID_TYPE);
        DEBUG((DEBUG_INFO, "GUID " GUID_FORMAT ", %u bytes", GUID_FIELDS(G->Name), DataSize));
        // A HOB with this GUID but too little data for the log structure is listed by size only,
        // so the log printer does not read beyond it.
        if (CompareGuid(&G->Name, &gStatusCodeLogGuid) && DataSize >= sizeof(STATUS_CODE_LOG)) {
          PrintStatusCodeLog((const STATUS_CODE_LOG *)(G + 1));
        }
        break;
      }
      case EFI_HOB_TYPE_FV:
        DEBUG((DEBUG_INFO, "firmware volume: 0x%lX length 0x%lX", Hob.FirmwareVolume->BaseAddress,
               Hob.FirmwareVolume->Length));
        break;
      case EFI_HOB_TYPE_FV2:
        DEBUG((DEBUG_INFO, "firmware volume 2: 0x%lX length 0x%lX volume " GUID_FORMAT " file " GUID_FORMAT,
               Hob.FirmwareVolume2->BaseAddress, Hob.FirmwareVolume2->Length, GUID_FIELDS(Hob.FirmwareVolume2->FvName),
               GUID_FIELDS(Hob.FirmwareVolume2->FileName)));
        break;
      case EFI_HOB_TYPE_CPU:
        DEBUG((DEBUG_INFO, "CPU: memory space %u bits, I/O space %u bits", Hob.Cpu->SizeOfMemorySpace,
               Hob.Cpu->SizeOfIoSpace));
        break;
      case EFI_HOB_TYPE_MEMORY_POOL:
        // The 8 bytes taken off are the generic HOB header.
        DEBUG((DEBUG_INFO, "memory pool: %u bytes", Hob.Header->HobLength - 8u));
        break;
      // Returns from inside the switch, so this text carries its own newline.
      case EFI_HOB_TYPE_END_OF_HOB_LIST:
        DEBUG((DEBUG_INFO, "end of list\n"));
        return;
      default:
        DEBUG((DEBUG_INFO, "type 0x%04X, %u bytes", Hob.Header->HobType, Hob.Header->HobLength));
        break;
    }
    DEBUG((DEBUG_INFO, "\n"));
    // Covers every length below the 8-byte generic header. A length of 0 would otherwise print the
    // same HOB again until the kMaxHobs limit.
    if (Hob.Header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      DEBUG((DEBUG_INFO, "(a HOB of length 0 ends the walk)\n"));
      return;
    }
    Hob.Raw += Hob.Header->HobLength;
  }
}

// Lists the tokens of the default token space, which the null GUID selects. Token 0 both starts
// the enumeration and marks its end.
VOID ReportConfigurationValues(PCD_TOKEN_PROTOCOL *Pcd) {
  DEBUG((DEBUG_INFO, "configuration values:\n"));
  UINTN Token = 0;
  while (!EFI_ERROR(Pcd->GetNextToken(nullptr, &Token)) && Token != 0) {
    UINTN Size = Pcd->GetSize(Token);
    UINT64 Value = 0;
    // The size alone picks the getter; a value of another size is shown only by its byte count.
    switch (Size) {
      case 1: Value = Pcd->Get8(Token); break;
      case 2: Value = Pcd->Get16(Token); break;
      case 4: Value = Pcd->Get32(Token); break;
      case 8: Value = Pcd->Get64(Token); break;
      default:
        DEBUG((DEBUG_INFO, "  %u: %u bytes\n", (UINT32)Token, (UINT32)Size));
        // Continues the while loop, whose condition fetches the next token.
        continue;
    }
    DEBUG((DEBUG_INFO, "  %u: 0x%lX (%u bytes)\n", (UINT32)Token, Value, (UINT32)Size));
  }
}
