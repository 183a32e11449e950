// A test application for the HII services: it publishes its own string
// package (built from HiiSelfTest.strings), reads each string back in each
// of its languages, adds a string in every language and reads that back.
// One debug line per check ("<language> <id>: ok" or ": wrong"); the status
// is EFI_SUCCESS when every check held, EFI_NOT_STARTED when the package
// could not be published, else EFI_DEVICE_ERROR.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

#include "HiiSelfTestStrings.h"

namespace {

constexpr EFI_GUID kPackageListGuid = {0x5C3A7E21, 0x9B4D, 0x4F86, {0xA1, 0x2E, 0x7D, 0x60, 0x94, 0xC3, 0x58, 0xB7}};

struct Expected {
  EFI_STRING_ID Id;
  const CHAR8 *Language;
  const CHAR16 *Text;
};

constexpr Expected kExpected[] = {
    {STR_LANGUAGE, "en-US", u"English"},          {STR_LANGUAGE, "fr-FR", u"Fran\u00e7ais"},
    {STR_GREETING, "en-US", u"Hello"},            {STR_GREETING, "fr-FR", u"Bonjour"},
    {STR_FAREWELL, "en-US", u"Goodbye\r\n"},      {STR_FAREWELL, "fr-FR", u"Au revoir\r\n"},
};

// Whether the string reads back as Text in Language; writes the check's line.
BOOLEAN Check(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, const CHAR8 *Language, const CHAR16 *Text) {
  PoolPointer<CHAR16> Read(FetchHiiString(Handle, Id, Language));
  BOOLEAN Same = Read && StrCompare(Read.Get(), Text) == 0;
  DEBUG ((DEBUG_INFO, "%a %d: %a\n", Language, (UINT32)Id, Same ? "ok" : "wrong"));
  return Same;
}

}  // namespace

EFIAPI EFI_STATUS HiiSelfTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_HII_HANDLE Handle = PublishHiiPackages(&kPackageListGuid, ImageHandle, HiiSelfTestStrings, nullptr);
  if (Handle == nullptr) {
    DEBUG ((DEBUG_ERROR, "the string package could not be published\n"));
    return EFI_NOT_STARTED;
  }
  BOOLEAN Passed = TRUE;
  for (const Expected &E : kExpected) {
    Passed = Check(Handle, E.Id, E.Language, E.Text) && Passed;
  }
  EFI_STRING_ID Added = StoreHiiString(Handle, 0, u"Added");
  Passed = Added != 0 && Check(Handle, Added, "en-US", u"Added") && Check(Handle, Added, "fr-FR", u"Added") && Passed;
  RemoveHiiPackageList(Handle);
  return Passed ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
