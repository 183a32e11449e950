// The entry point of an application: its libraries' constructors, its own
// entry function, then its libraries' destructors.
#include <Library/ImageEntryLib.h>

IMAGE_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = RunLibraryConstructors(ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = RunImageEntry(ImageHandle, SystemTable);
  RunLibraryDestructors(ImageHandle, SystemTable);
  return Status;
}
