// A test PEI module whose file carries its name in a standard-compressed
// section: it looks the name up through the services before permanent
// memory, asks to be run again from permanent memory, and looks it up again
// there.
#include <PiPei.h>

#include <Library/DebugLib.h>

namespace {

// The name at Data, at most 31 characters of it.
VOID Report(const CHAR16 *Data) {
  CHAR16 Name[32];
  UINTN Length = 0;
  while (Length + 1 < sizeof Name / sizeof Name[0] && Data[Length] != 0) {
    Name[Length] = Data[Length];
    Length++;
  }
  Name[Length] = 0;
  DEBUG((DEBUG_INFO, "PeiBootPacked: the packed name is \"%s\"\n", Name));
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  VOID *Name = nullptr;
  EFI_STATUS Status = (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_USER_INTERFACE, FileHandle, &Name);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "PeiBootPacked: no packed name: %r\n", Status));
  } else {
    Report((const CHAR16 *)Name);
  }
  if ((*PeiServices)->RegisterForShadow(FileHandle) == EFI_SUCCESS) {
    DEBUG((DEBUG_INFO, "PeiBootPacked: asks to be run again from permanent memory\n"));
  }
  return EFI_SUCCESS;
}
