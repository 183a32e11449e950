// The entry point of a DXE driver: its libraries' constructors, then its own
// entry function; the destructors run when the entry fails or, for a driver
// with an unload function, when the driver is unloaded.
#include <Library/DebugLib.h>
#include <Library/ImageEntryLib.h>
#include <Protocol/LoadedImage.h>

namespace {

// The system table the driver was started with, for the destructors run at
// unload.
EFI_SYSTEM_TABLE *mDriverSystemTable = nullptr;

// The loaded image's Unload: the driver's unload function, then (when it
// agreed to go) the libraries' destructors.
EFIAPI EFI_STATUS DriverUnloadHandler(EFI_HANDLE ImageHandle) {
  EFI_STATUS Status = RunImageUnload(ImageHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  RunLibraryDestructors(ImageHandle, mDriverSystemTable);
  return Status;
}

}  // namespace

IMAGE_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mDriverSystemTable = SystemTable;
  EFI_STATUS Status = RunLibraryConstructors(ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (gImageHasUnload) {
    EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
    Status = SystemTable->BootServices->HandleProtocol(
        ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&LoadedImage);
    ASSERT_EFI_ERROR (Status);
    if (!EFI_ERROR (Status) && LoadedImage != nullptr) {
      LoadedImage->Unload = DriverUnloadHandler;
    }
  }
  Status = RunImageEntry(ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    RunLibraryDestructors(ImageHandle, SystemTable);
  }
  return Status;
}
