// Sinkwell: keeps the PEI phase's status codes in memory. It makes a ring of
// 85 records in a GUID HOB and registers a handler with the status code
// router that appends each code to it; the HOB goes on to the DXE phase
// with the HOB list. Codes reported before it registered are not there.
#include <Guid/StatusCodeRouting.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiHobLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReportStatusCodeHandler.h>

namespace {

// Records the code's type, value and instance in the next slot of the log,
// the oldest record giving way once 85 are held. The caller id and the data
// are not kept.
EFIAPI EFI_STATUS LogStatusCodeToMemory(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE CodeType,
                                        EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *CallerId,
                                        const EFI_STATUS_CODE_DATA *Data) {
  VOID *HobList = nullptr;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT(HobList != ((void *) 0));
  if (EFI_ERROR(Status) || HobList == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = static_cast<UINT8 *>(FindGuidHob(&gStatusCodeLogGuid, HobList));
  ASSERT(Hob.Raw != ((void *) 0));
  if (Hob.Raw == nullptr || GET_GUID_HOB_DATA_SIZE(Hob.Raw) < sizeof(STATUS_CODE_LOG)) {
    return EFI_SUCCESS;
  }
  auto *Log = static_cast<STATUS_CODE_LOG *>(GET_GUID_HOB_DATA(Hob.Raw));
  // A slot past the ring (the log was overwritten) starts it again.
  UINT32 Capacity = Log->RecordCapacity < STATUS_CODE_LOG_CAPACITY ? Log->RecordCapacity : STATUS_CODE_LOG_CAPACITY;
  if (Capacity == 0) {
    return EFI_SUCCESS;
  }
  if (Log->NextRecord >= Capacity) {
    Log->NextRecord = 0;
  }
  Log->Records[Log->NextRecord] = {CodeType, Value, Instance};
  Log->NextRecord++;
  if (Log->NextRecord == Capacity) {
    Log->NextRecord = 0;
    Log->LogSequence++;
  }
  return EFI_SUCCESS;
}

}  // namespace

// Makes the log and registers its handler with the router.
EFI_STATUS EFIAPI SinkwellEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_RSC_HANDLER_PPI *RscHandler = nullptr;
  EFI_STATUS Status = PeiCallLocatePpi(&gEfiPeiRscHandlerPpiGuid, 0, nullptr, (VOID **)&RscHandler);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Hob = AddGuidHob(&gStatusCodeLogGuid, sizeof(STATUS_CODE_LOG));
  ASSERT(Hob != ((void *) 0));
  auto *PacketHeader = static_cast<STATUS_CODE_LOG *>(Hob);
  ASSERT(PacketHeader != ((void *) 0));
  if (PacketHeader == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroBytes(PacketHeader, sizeof *PacketHeader);
  PacketHeader->RecordCapacity = STATUS_CODE_LOG_CAPACITY;
  Status = RscHandler->Register(LogStatusCodeToMemory);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  return SinkwellEntry(FileHandle, PeiServices);
}
