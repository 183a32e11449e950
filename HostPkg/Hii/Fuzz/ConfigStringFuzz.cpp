// Fuzzes configuration-string parsing: the input, widened byte by byte to
// UCS-2, is handed to every routing operation. BlockToConfig's answer must
// come back through ConfigToBlock as the same bytes, and routing reaches a
// driver only with a section of the input.
#include <HostBootServices.h>
#include <HostHii.h>
#include <Protocol/HiiConfigAccess.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The driver's path: a vendor node and the end node, as the header's PATH
// of "01041400" followed by 16 bytes of 0x5A and "7fff0400" names it.
uint8_t kPath[] = {1, 4, 20, 0, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                   0x5A, 0x5A, 0x5A, 0x5A, 0x7F, 0xFF, 4, 0};

EFI_BOOT_SERVICES *gBs;

EFI_STATUS EFIAPI Extract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request, EFI_STRING *Progress,
                          EFI_STRING *Results) {
  if (Request == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Size = (std::u16string_view(Request).size() + 1) * 2;
  VOID *Copy;
  gBs->AllocatePool(EfiBootServicesData, Size, &Copy);
  std::memcpy(Copy, Request, Size);
  *Results = static_cast<EFI_STRING>(Copy);
  *Progress = Request + Size / 2 - 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Route(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  *Progress = Configuration;
  return std::u16string_view(Configuration).size() % 2 == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL kAccess = {Extract, Route, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0x4000) {
    return 0;
  }
  static host::BootServices *Boot = [] {
    auto *B = new host::BootServices();
    EFI_HANDLE Handle = nullptr;
    B->Table()->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, kPath,
                                                  &gEfiHiiConfigAccessProtocolGuid, &kAccess, nullptr);
    return B;
  }();
  gBs = Boot->Table();
  static host::HiiServices *Hii = new host::HiiServices(Boot->Table());
  EFI_HII_CONFIG_ROUTING_PROTOCOL *R = Hii->ConfigRouting();

  std::u16string Text;
  for (size_t I = 0; I < Size; ++I) {
    if (Data[I] != 0) {
      Text.push_back(Data[I]);
    }
  }
  uint8_t Block[256];
  for (size_t I = 0; I < sizeof(Block); ++I) {
    Block[I] = static_cast<uint8_t>(I * 13 + 7);
  }
  EFI_STRING Progress = nullptr, Config = nullptr;
  if (R->BlockToConfig(R, Text.data(), Block, sizeof(Block), &Config, &Progress) == EFI_SUCCESS) {
    uint8_t Back[256];
    std::memcpy(Back, Block, sizeof(Back));
    UINTN BackSize = sizeof(Back);
    std::u16string Answer(Config);
    if (R->ConfigToBlock(R, Config, Back, &BackSize, &Progress) != EFI_SUCCESS ||
        std::memcmp(Back, Block, sizeof(Back)) != 0) {
      std::abort();  // an answer that does not read back
    }
    Boot->Table()->FreePool(Config);
  }
  uint8_t Target[64] = {};
  UINTN TargetSize = sizeof(Target);
  R->ConfigToBlock(R, Text.data(), Target, &TargetSize, &Progress);
  TargetSize = 0;
  R->ConfigToBlock(R, Text.data(), nullptr, &TargetSize, &Progress);
  EFI_STRING Results = nullptr;
  if (R->ExtractConfig(R, Text.data(), &Progress, &Results) == EFI_SUCCESS) {
    Boot->Table()->FreePool(Results);
  }
  if (Progress != nullptr && (Progress < Text.data() || Progress > Text.data() + Text.size())) {
    std::abort();
  }
  R->RouteConfig(R, Text.data(), &Progress);
  if (Progress != nullptr && (Progress < Text.data() || Progress > Text.data() + Text.size())) {
    std::abort();
  }
  EFI_STRING Alt = nullptr;
  UINT16 AltId = 1;
  if (R->GetAltConfig(R, Text.data(), nullptr, nullptr, nullptr, &AltId, &Alt) == EFI_SUCCESS) {
    Boot->Table()->FreePool(Alt);
  }
  if (R->GetAltConfig(R, Text.data(), nullptr, nullptr, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(kPath), nullptr,
                      &Alt) == EFI_SUCCESS) {
    Boot->Table()->FreePool(Alt);
  }
  return 0;
}
