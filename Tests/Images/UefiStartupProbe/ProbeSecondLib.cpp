// The second library of the probe images: its constructor and destructor
// mark on the debug port when they run, and the constructor fails when the
// image's load options hold "fail-constructor", so that a test sees the
// list stop and the first library's destructor undo the first constructor.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Protocol/LoadedImage.h>
#include <Uefi.h>

EFIAPI EFI_STATUS StartupProbeSecondConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG ((DEBUG_INFO, "second library constructor\n"));
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  SystemTable->BootServices->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                            (VOID **)&Loaded);
  if (Loaded != nullptr && Loaded->LoadOptions != nullptr &&
      StrStr((const CHAR16 *)Loaded->LoadOptions, u"fail-constructor") != nullptr) {
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS StartupProbeSecondDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  DEBUG ((DEBUG_INFO, "second library destructor\n"));
  return EFI_SUCCESS;
}
