// The image's HII protocol pointers.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>

// Looks up five HII protocols when the image's constructor runs and leaves their interfaces in
// global pointers. The string, database and config routing protocols are required: a failed lookup
// asserts and fails the constructor. The font and image protocols are optional, so their pointers
// can stay null after a successful start and need a check before use.
EFI_HII_STRING_PROTOCOL *HiiStringService = nullptr;
EFI_HII_DATABASE_PROTOCOL *HiiDatabaseService = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *HiiConfigRoutingService = nullptr;
EFI_HII_FONT_PROTOCOL *HiiFontService = nullptr;
EFI_HII_IMAGE_PROTOCOL *HiiImageService = nullptr;

namespace {

// The interface of Protocol, or NULL; the status of LocateProtocol.
template <typename T>
EFI_STATUS Locate(const EFI_GUID &Protocol, T **Interface) {
  *Interface = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&Protocol), nullptr, reinterpret_cast<VOID **>(Interface));
  if (EFI_ERROR(Status)) {
    *Interface = nullptr;
  }
  return Status;
}

}  // namespace

EFIAPI EFI_STATUS UefiHiiServicesLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Result = EFI_SUCCESS;
  EFI_STATUS Status = Locate(gEfiHiiStringProtocolGuid, &HiiStringService);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR(Status)) {
    Result = Status;
  }
  Status = Locate(gEfiHiiDatabaseProtocolGuid, &HiiDatabaseService);
  ASSERT_EFI_ERROR (Status);
  // The first failure is the one returned, but the lookups go on, so no pointer is left unvisited.
  if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
    Result = Status;
  }
  Status = Locate(gEfiHiiConfigRoutingProtocolGuid, &HiiConfigRoutingService);
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR(Status) && !EFI_ERROR(Result)) {
    Result = Status;
  }
  Locate(gEfiHiiFontProtocolGuid, &HiiFontService);
  Locate(gEfiHiiImageProtocolGuid, &HiiImageService);
  return Result;
}
