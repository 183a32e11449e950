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
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Room for a language list or the platform language read in place; a
// longer one is read into pool. A string is fetched for every message an
// image prints, and both almost always fit.
constexpr UINTN kLanguageRoom = 64;

// The platform language as a terminated ASCII string: in Room when it fits,
// else in new pool that *Pool takes; NULL when the variable is missing (a
// value that lacks its terminator gets one).
const CHAR8 *ReadPlatformLanguage(CHAR8 (&Room)[kLanguageRoom], PoolPointer<CHAR8> *Pool) {
  ZeroBytes(Room, sizeof(Room));
  UINTN Size = sizeof(Room) - 1;
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(u"PlatformLang"),
                                       const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Size, Room);
  if (!EFI_ERROR(Status)) {
    return Room;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  VOID *Value = nullptr;
  Size = 0;
  if (EFI_ERROR(ReadVariableAlloc(u"PlatformLang", &gEfiGlobalVariableGuid, &Value, &Size)) || Value == nullptr) {
    return nullptr;
  }
  Pool->Reset(static_cast<CHAR8 *>(AllocateClearedPool(Size + 1)));
  if (*Pool) {
    CopyBytes(Pool->Get(), Value, Size);
  }
  ReleasePool(Value);
  return Pool->Get();
}

// The package list's languages as GetHiiLanguages gives them: in Room when
// they fit, else in new pool that *Pool takes; NULL when there are none.
const CHAR8 *ReadHiiLanguages(EFI_HII_HANDLE HiiHandle, CHAR8 (&Room)[kLanguageRoom], PoolPointer<CHAR8> *Pool) {
  ZeroBytes(Room, sizeof(Room));
  UINTN Size = sizeof(Room) - 1;
  EFI_STATUS Status = HiiStringService->GetLanguages(HiiStringService, HiiHandle, Room, &Size);
  if (!EFI_ERROR(Status)) {
    return Room;
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  Pool->Reset(GetHiiLanguages(HiiHandle));
  return Pool->Get();
}

}  // namespace

EFIAPI EFI_STRING FetchHiiString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  ASSERT (HiiHandle != ((void *) 0));
  ASSERT (StringId != 0);
  if (HiiHandle == nullptr || StringId == 0) {
    return nullptr;
  }
  CHAR8 SupportedRoom[kLanguageRoom];
  PoolPointer<CHAR8> SupportedPool;
  const CHAR8 *Supported = ReadHiiLanguages(HiiHandle, SupportedRoom, &SupportedPool);
  if (Supported == nullptr) {
    return nullptr;
  }
  CHAR8 PlatformRoom[kLanguageRoom];
  PoolPointer<CHAR8> PlatformPool;
  const CHAR8 *PlatformLanguage = ReadPlatformLanguage(PlatformRoom, &PlatformPool);
  // The requested language, then the platform's, then the list's first.
  PoolPointer<CHAR8> Best(PickBestLanguage(Supported, FALSE, Language != nullptr ? Language : "",
                                           PlatformLanguage != nullptr ? PlatformLanguage : "", Supported, nullptr));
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
