// What the DXE phase of a whole boot sees of what the PEI phase handed
// over, booted as a boot option: the HOB list of the configuration table and
// every value the configuration database's protocol serves, written to the
// debug port in the lines that the PEI phase's DXE loader writes, between
// "HandOffProbe: what the DXE phase sees" and "HandOffProbe: done".
#include <Uefi.h>

#include <Library/DebugLib.h>
#include <Library/HandOffReportLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PcdToken.h>

EFIAPI EFI_STATUS HandOffProbeMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  DEBUG((DEBUG_INFO, "HandOffProbe: what the DXE phase sees\n"));
  ReportHobList(GetHobListPointer());
  PCD_TOKEN_PROTOCOL *Pcd = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr, (VOID **)&Pcd))) {
    DEBUG((DEBUG_INFO, "configuration values: no database\n"));
  } else {
    ReportConfigurationValues(Pcd);
  }
  DEBUG((DEBUG_INFO, "HandOffProbe: done\n"));
  return EFI_SUCCESS;
}
