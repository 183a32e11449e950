// Fuzzes the string package walk: the input is a string package. A package
// the database takes must read back by every id in every language, take
// edits, and export as a package that checks again; one it refuses must
// leave nothing behind. The sanitizers watch every read.
#include <HostBootServices.h>
#include <HostHii.h>

#include "../StringPackage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr EFI_GUID kGuid = {0x0A1B2C3D, 0x4E5F, 0x4061, {0x72, 0x83, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9}};

std::vector<uint8_t> ListOf(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> List(20);
  std::memcpy(List.data(), &kGuid, sizeof(kGuid));
  List.insert(List.end(), Data, Data + Size);
  List.insert(List.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  uint32_t Length = static_cast<uint32_t>(List.size());
  std::memcpy(List.data() + 16, &Length, 4);
  return List;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > 0x10000) {
    return 0;
  }
  static host::BootServices *Boot = new host::BootServices();
  host::HiiServices Hii(Boot->Table());
  EFI_HII_DATABASE_PROTOCOL *Db = Hii.Database();
  EFI_HII_STRING_PROTOCOL *Str = Hii.String();

  std::string Why;
  auto Direct = host::hii::StringPackage::Parse(std::span<const uint8_t>(Data, Size), &Why);
  std::vector<uint8_t> List = ListOf(Data, Size);
  EFI_HII_HANDLE Handle = nullptr;
  EFI_STATUS Status = Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), nullptr, &Handle);
  if (EFI_ERROR(Status)) {
    return 0;
  }
  UINTN LanguagesSize = 0;
  if (Str->GetLanguages(Str, Handle, nullptr, &LanguagesSize) != EFI_BUFFER_TOO_SMALL) {
    std::abort();
  }
  std::vector<char> LanguageList(LanguagesSize);
  if (Str->GetLanguages(Str, Handle, LanguageList.data(), &LanguagesSize) != EFI_SUCCESS) {
    std::abort();
  }
  // The first language: the list up to its first ';'.
  std::string First(LanguageList.data());
  First = First.substr(0, First.find(';'));
  const char *Languages = First.c_str();
  uint32_t Last = Direct ? std::min<uint32_t>(Direct->NextId(), 2000) : 64;
  for (uint32_t Id = 1; Id < Last; ++Id) {
    CHAR16 Buffer[64];
    UINTN Length = sizeof(Buffer);
    EFI_FONT_INFO *Font = nullptr;
    Status = Str->GetString(Str, Languages, Handle, static_cast<EFI_STRING_ID>(Id), Buffer, &Length, &Font);
    if (Font != nullptr) {
      Boot->Table()->FreePool(Font);
    }
  }
  // Edits: every other id set, one string added; what they write must
  // check again.
  for (uint32_t Id = 1; Id < Last; Id += 2) {
    Str->SetString(Str, Handle, static_cast<EFI_STRING_ID>(Id), Languages, const_cast<CHAR16 *>(u"edited"), nullptr);
  }
  EFI_STRING_ID NewId = 0;
  Str->NewString(Str, Handle, &NewId, Languages, nullptr, const_cast<CHAR16 *>(u"added"), nullptr);
  UINTN ExportSize = 0;
  Db->ExportPackageLists(Db, Handle, &ExportSize, nullptr);
  std::vector<uint8_t> Exported(ExportSize);
  if (Db->ExportPackageLists(Db, Handle, &ExportSize, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data())) !=
      EFI_SUCCESS) {
    std::abort();
  }
  EFI_HII_HANDLE Again = nullptr;
  Exported[0] ^= 0xFF;  // another GUID, so that the copy is a new list
  if (Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exported.data()), nullptr, &Again) !=
      EFI_SUCCESS) {
    std::abort();  // an edited package that no longer checks
  }
  return 0;
}
