// Strings of a package list: read in the best language, set or added in
// every language the list offers.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>

namespace {

// The platform language as a terminated ASCII string in new pool, or NULL
// when the variable is missing (a value that lacks its terminator gets one).
CHAR8 *ReadPlatformLanguage() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, &Value, &Size)) || Value == nullptr) {
    return nullptr;
  }
  auto *Language = static_cast<CHAR8 *>(AllocateClearedPool(Size + 1));
  if (Language != nullptr) {
    CopyBytes(Language, Value, Size);
  }
  ReleasePool(Value);
  return Language;
}

}  // namespace

EFIAPI EFI_STRING FetchHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  ASSERT (HiiHandle != ((void *) 0));
  ASSERT (StringId != 0);
  if (HiiHandle == nullptr || StringId == 0) {
    return nullptr;
  }
  PoolPointer<CHAR8> Supported(GetHiiLanguages(HiiHandle));
  if (!Supported) {
    return nullptr;
  }
  PoolPointer<CHAR8> PlatformLanguage(ReadPlatformLanguage());
  // The requested language, then the platform's, then the list's first.
  PoolPointer<CHAR8> Best(PickBestLanguage(Supported.Get(), FALSE, Language != nullptr ? Language : "",
                                           PlatformLanguage ? PlatformLanguage.Get() : "", Supported.Get(), nullptr));
  if (!Best) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = HiiStringService->GetString(HiiStringService, Best.Get(), HiiHandle, StringId, nullptr, &Size,
                                                  nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // A character more than asked keeps the string terminated.
  auto *String = static_cast<EFI_STRING>(AllocateClearedPool(Size + sizeof(CHAR16)));
  if (String == nullptr) {
    return nullptr;
  }
  Status = HiiStringService->GetString(HiiStringService, Best.Get(), HiiHandle, StringId, String, &Size, nullptr);
  if (EFI_ERROR(Status)) {
    ReleasePool(String);
    return nullptr;
  }
  return String;
}

EFIAPI EFI_STRING_ID StoreHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String,
                                    const CHAR8 *SupportedLanguages) {
  ASSERT (HiiHandle != ((void *) 0));
  ASSERT (String != ((void *) 0));
  if (HiiHandle == nullptr || String == nullptr) {
    return 0;
  }
  // A copy of the list, cut in place into its languages.
  PoolPointer<CHAR8> Languages(SupportedLanguages != nullptr
                                   ? static_cast<CHAR8 *>(AllocatePoolCopy(AsciiStrSize(SupportedLanguages),
                                                                           SupportedLanguages))
                                   : GetHiiLanguages(HiiHandle));
  if (!Languages) {
    return 0;
  }
  BOOLEAN Updated = FALSE;
  CHAR8 *Next = Languages.Get();
  while (*Next != '\0') {
    CHAR8 *Language = Next;
    while (*Next != '\0' && *Next != ';') {
      ++Next;
    }
    if (*Next == ';') {
      *Next++ = '\0';
    }
    if (*Language == '\0' || AsciiStrCompareN(Language, "x-UEFI", 6) == 0) {
      continue;
    }
    EFI_STATUS Status;
    if (StringId != 0) {
      Status = HiiStringService->SetString(HiiStringService, HiiHandle, StringId, Language,
                                           const_cast<EFI_STRING>(String), nullptr);
    } else {
      // The new id serves the remaining languages.
      Status = HiiStringService->NewString(HiiStringService, HiiHandle, &StringId, Language, nullptr,
                                           const_cast<EFI_STRING>(String), nullptr);
    }
    if (EFI_ERROR(Status)) {
      return 0;
    }
    Updated = TRUE;
  }
  return Updated ? StringId : 0;
}
