// Relayne: the PEI status code router. It serves the progress code PPI that
// the foundation's ReportStatusCode service calls, and hands every status
// code to each handler registered through the handler PPI. The handlers
// live in tables of 64 slots in GUID HOBs, not in the module's data; a new
// table is added when every table is full, and none is ever removed.
#include <Guid/StatusCodeRouting.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReportStatusCodeHandler.h>
#include <Ppi/StatusCode.h>

namespace {

// The tables in HOB-list order: the first at or after From.
STATUS_CODE_HANDLER_TABLE *NextTable(const VOID *From) {
  VOID *Hob = FindGuidHob(&gStatusCodeHandlerTableGuid, From);
  if (Hob == nullptr || GET_GUID_HOB_DATA_SIZE(Hob) < sizeof(STATUS_CODE_HANDLER_TABLE)) {
    return nullptr;
  }
  return static_cast<STATUS_CODE_HANDLER_TABLE *>(GET_GUID_HOB_DATA(Hob));
}

STATUS_CODE_HANDLER_TABLE *FirstTable() { return NextTable(FetchHobList()); }

STATUS_CODE_HANDLER_TABLE *TableAfter(STATUS_CODE_HANDLER_TABLE *Table) {
  VOID *Hob = reinterpret_cast<UINT8 *>(Table) - sizeof(EFI_HOB_GUID_TYPE);
  return NextTable(GET_NEXT_HOB(Hob));
}

// The slots of a table in use; a count past the table is read as full.
UINTN UsedSlots(const STATUS_CODE_HANDLER_TABLE *Table) {
  return Table->NumberOfEntries < STATUS_CODE_HANDLER_SLOTS ? Table->NumberOfEntries : STATUS_CODE_HANDLER_SLOTS;
}

// A new, empty table at the end of the HOB list: its data.
STATUS_CODE_HANDLER_TABLE *AddHandlerTableHob() {
  VOID *Hob = AddGuidHob(&gStatusCodeHandlerTableGuid, sizeof(STATUS_CODE_HANDLER_TABLE));
  ASSERT(Hob != ((void *) 0));
  auto *NumberOfEntries = static_cast<STATUS_CODE_HANDLER_TABLE *>(Hob);
  ASSERT(NumberOfEntries != ((void *) 0));
  if (NumberOfEntries != nullptr) {
    ZeroBytes(NumberOfEntries, sizeof *NumberOfEntries);
  }
  return NumberOfEntries;
}

// Calls every registered handler, tables in HOB-list order and slots in
// order, with the report unchanged; their statuses are not looked at. The
// tables are read afresh on every call, so a handler may report a status
// code itself, and one registered meanwhile is called from the next report.
EFIAPI EFI_STATUS DispatchStatusCode(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                     EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                     const EFI_STATUS_CODE_DATA *Data) {
  for (STATUS_CODE_HANDLER_TABLE *Table = FirstTable(); Table != nullptr; Table = TableAfter(Table)) {
    for (UINTN Slot = 0; Slot < UsedSlots(Table); Slot++) {
      if (EFI_PEI_RSC_HANDLER_CALLBACK Handler = Table->Handlers[Slot]) {
        Handler(PeiServices, Type, Value, Instance, CallerId, Data);
      }
    }
  }
  return EFI_SUCCESS;
}

// Registers Callback in the first place met in table order: the end of a
// table that has room, or a free slot of a full table; a new table when
// none has either. Every table is searched for the callback first.
EFIAPI EFI_STATUS RegisterStatusCodeHandler(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  STATUS_CODE_HANDLER_TABLE *ChosenTable = nullptr;
  UINTN ChosenSlot = 0;
  for (STATUS_CODE_HANDLER_TABLE *Table = FirstTable(); Table != nullptr; Table = TableAfter(Table)) {
    UINTN Used = UsedSlots(Table);
    if (ChosenTable == nullptr && Used < STATUS_CODE_HANDLER_SLOTS) {
      ChosenTable = Table;
      ChosenSlot = Used;
    }
    for (UINTN Slot = 0; Slot < Used; Slot++) {
      if (Table->Handlers[Slot] == Callback) {
        return EFI_ALREADY_STARTED;
      }
      if (ChosenTable == nullptr && Table->Handlers[Slot] == nullptr) {
        ChosenTable = Table;
        ChosenSlot = Slot;
      }
    }
  }
  if (ChosenTable == nullptr) {
    ChosenTable = AddHandlerTableHob();
    if (ChosenTable == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    ChosenSlot = 0;
  }
  ChosenTable->Handlers[ChosenSlot] = Callback;
  if (ChosenSlot == ChosenTable->NumberOfEntries) {
    ChosenTable->NumberOfEntries++;
  }
  return EFI_SUCCESS;
}

// Frees the first slot that holds Callback; the tables keep their counts.
EFIAPI EFI_STATUS UnregisterStatusCodeHandler(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (STATUS_CODE_HANDLER_TABLE *Table = FirstTable(); Table != nullptr; Table = TableAfter(Table)) {
    for (UINTN Slot = 0; Slot < UsedSlots(Table); Slot++) {
      if (Table->Handlers[Slot] == Callback) {
        Table->Handlers[Slot] = nullptr;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

constinit const EFI_PEI_PROGRESS_CODE_PPI mStatusCodePpi = {DispatchStatusCode};
constinit const EFI_PEI_RSC_HANDLER_PPI mRscHandlerPpi = {RegisterStatusCodeHandler, UnregisterStatusCodeHandler};

constinit const EFI_PEI_PPI_DESCRIPTOR mRscHandlerPpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiRscHandlerPpiGuid,
    const_cast<EFI_PEI_RSC_HANDLER_PPI *>(&mRscHandlerPpi)};
constinit const EFI_PEI_PPI_DESCRIPTOR mStatusCodePpiList = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiPeiStatusCodePpiGuid,
    const_cast<EFI_PEI_PROGRESS_CODE_PPI *>(&mStatusCodePpi)};

}  // namespace

// Makes the first table, installs the handler PPI, and installs the status
// code PPI or takes the place of one another module installed first.
EFI_STATUS EFIAPI RelayneEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  AddHandlerTableHob();
  EFI_STATUS Status = PeiCallInstallPpi(&mRscHandlerPpiList);
  ASSERT_EFI_ERROR(Status);
  EFI_PEI_PPI_DESCRIPTOR *OldDescriptor = nullptr;
  VOID *OldPpi = nullptr;
  Status = PeiCallLocatePpi(&gEfiPeiStatusCodePpiGuid, 0, &OldDescriptor, &OldPpi);
  if (EFI_ERROR(Status)) {
    Status = PeiCallInstallPpi(&mStatusCodePpiList);
  } else {
    Status = PeiCallReInstallPpi(OldDescriptor, &mStatusCodePpiList);
  }
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return RelayneEntry(FileHandle, PeiServices);
}
