// A test application for the platform configuration page. With "set=N" in
// its load options it writes an N-byte "PlatformConfig" whose first 8 bytes
// are the resolution 1280x1024 (the rest 0xEE); it always prints the two
// configuration values of the video resolution and the variable's bytes.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr EFI_GUID kPlatformConfigGuid = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};

}  // namespace

EFIAPI EFI_STATUS PlatformConfigProbeMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&Loaded);
  const CHAR16 *Set = Loaded != nullptr && Loaded->LoadOptions != nullptr
                          ? StrStr((const CHAR16 *)Loaded->LoadOptions, u"set=")
                          : nullptr;
  if (Set != nullptr) {
    UINTN Size = 0;
    CHAR16 *End = nullptr;
    ParseDecimalUintn(Set + 4, &End, &Size);
    UINT8 Data[64];
    FillBytes(Data, sizeof(Data), 0xEE);
    StoreU32(Data, 1280);
    StoreU32(Data + 4, 1024);
    EFI_STATUS Status = gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformConfig"), const_cast<EFI_GUID *>(&kPlatformConfigGuid),
                                         EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                             EFI_VARIABLE_RUNTIME_ACCESS,
                                         Size < sizeof(Data) ? Size : sizeof(Data), Data);
    ConsolePrint(u"set PlatformConfig (%d bytes): %r\n", (UINT32)Size, Status);
  }
  ConsolePrint(u"video resolution %dx%d\n", LibPcdGet32(18), LibPcdGet32(19));
  UINT8 *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(u"PlatformConfig", &kPlatformConfigGuid, (VOID **)&Value, &Size))) {
    ConsolePrint(u"no PlatformConfig\n");
    return EFI_SUCCESS;
  }
  ConsolePrint(u"PlatformConfig:");
  for (UINTN Index = 0; Index < Size; Index++) {
    ConsolePrint(u" %02x", Value[Index]);
  }
  ConsolePrint(u"\n");
  ReleasePool(Value);
  return EFI_SUCCESS;
}
