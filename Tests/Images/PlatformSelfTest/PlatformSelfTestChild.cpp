// The child of the platform self-test: it counts its starts in a global of
// its own (1 on every start when each load is a fresh copy), finds the
// parent's protocol, checks its loaded-image protocol and load options, and
// leaves through Exit from a nested call, with exit data.
#include "PlatformSelfTest.h"

#include <Protocol/LoadedImage.h>

namespace {

UINTN mStarts;
EFI_SYSTEM_TABLE *mSystemTable;

// Exits from below the entry point: StartImage must unwind these frames.
// Returns only when Exit did not end the image.
void LeaveFromDeepInside(EFI_HANDLE ImageHandle, UINTN Depth) {
  if (Depth > 0) {
    LeaveFromDeepInside(ImageHandle, Depth - 1);
    return;
  }
  EFI_BOOT_SERVICES *Boot = mSystemTable->BootServices;
  CHAR16 *Data = nullptr;
  static const CHAR16 kBye[] = u"bye";
  Boot->AllocatePool(EfiBootServicesData, sizeof kBye, (VOID **)&Data);
  for (UINTN Index = 0; Index < ARRAY_SIZE(kBye); Index++) {
    Data[Index] = kBye[Index];
  }
  Boot->Exit(ImageHandle, mStarts, sizeof kBye, Data);
  SelfTestPrint("PlatformSelfTestChild: Exit returned\n");
}

}  // namespace

IMAGE_EXPORT EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mSystemTable = SystemTable;
  mStarts++;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  EFI_GUID Guid = PLATFORM_SELF_TEST_PROTOCOL_GUID;
  PLATFORM_SELF_TEST_PROTOCOL *Shared = nullptr;
  if (EFI_ERROR(Boot->LocateProtocol(&Guid, nullptr, (VOID **)&Shared))) {
    SelfTestPrint("PlatformSelfTestChild: no parent protocol\n");
    return EFI_NOT_FOUND;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  EFI_GUID LoadedGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  if (EFI_ERROR(Boot->HandleProtocol(ImageHandle, &LoadedGuid, (VOID **)&Loaded)) ||
      Loaded->ParentHandle != Shared->ParentImage || Loaded->ImageCodeType != EfiLoaderCode ||
      Loaded->LoadOptionsSize != sizeof(u"child") || !SelfTestSameString((CHAR16 *)Loaded->LoadOptions, u"child")) {
    SelfTestPrint("PlatformSelfTestChild: wrong loaded-image protocol\n");
    return EFI_INVALID_PARAMETER;
  }
  Shared->ChildRuns++;
  LeaveFromDeepInside(ImageHandle, 3);
  return EFI_ABORTED;
}
