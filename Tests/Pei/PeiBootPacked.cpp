// A test PEI module whose file carries its name in a standard-compressed
// section and a version in a GUID-defined section of the host's test
// encoding: it names that encoding in a GUID HOB (as the platform module of
// an extraction PPI does), looks both up through the services before
// permanent memory, asks to be run again from permanent memory, and looks
// them up again there.
#include "PeiBootProbe.h"

#include <Library/DebugLib.h>

namespace {

constinit const EFI_GUID mTestSectionGuid = PEI_BOOT_TEST_SECTION_GUID;

// The text at Data, at most 31 characters of it.
VOID Report(const CHAR8 *What, const CHAR16 *Data) {
  CHAR16 Text[32];
  UINTN Length = 0;
  while (Length + 1 < sizeof Text / sizeof Text[0] && Data[Length] != 0) {
    Text[Length] = Data[Length];
    Length++;
  }
  Text[Length] = 0;
  DEBUG((DEBUG_INFO, "PeiBootPacked: the %a is \"%s\"\n", What, Text));
}

// The text of the file's first section of Type, Skip bytes into its data.
VOID Find(const EFI_PEI_SERVICES **PeiServices, EFI_PEI_FILE_HANDLE FileHandle, EFI_SECTION_TYPE Type, UINTN Skip,
          const CHAR8 *What) {
  VOID *Data = nullptr;
  EFI_STATUS Status = (*PeiServices)->FfsFindSectionData(PeiServices, Type, FileHandle, &Data);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_INFO, "PeiBootPacked: no %a: %r\n", What, Status));
  } else {
    Report(What, (const CHAR16 *)((const UINT8 *)Data + Skip));
  }
}

// The GUID HOB that names the test encoding: its name and its data.
VOID NameTheEncoding(const EFI_PEI_SERVICES **PeiServices) {
  EFI_HOB_GUID_TYPE *Hob = nullptr;
  if (!EFI_ERROR((*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                           sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID), (VOID **)&Hob))) {
    Hob->Name = mTestSectionGuid;
    *(EFI_GUID *)(Hob + 1) = mTestSectionGuid;
  }
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  bool First = (*PeiServices)->RegisterForShadow(FileHandle) == EFI_SUCCESS;
  if (First) {
    NameTheEncoding(PeiServices);
  }
  Find(PeiServices, FileHandle, EFI_SECTION_USER_INTERFACE, 0, "packed name");
  Find(PeiServices, FileHandle, EFI_SECTION_VERSION, sizeof(UINT16), "guided version");
  if (First) {
    DEBUG((DEBUG_INFO, "PeiBootPacked: asks to be run again from permanent memory\n"));
  }
  return EFI_SUCCESS;
}
