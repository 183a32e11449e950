// Configuration headers of variable stores, and the form browser's
// uncommitted results.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "HiiLibInternal.h"

// A variable store is named by a header of the form GUID=...&NAME=...&PATH=... with hexadecimal
// values. The code here builds such headers, compares their sections, and passes results to and
// from the form browser. BuildConfigHdr sizes one buffer up front and fills it through a cursor
// that the append helpers move; ConfigHdrMatches builds a header of its own to compare against.
// The pointer below is the state kept between calls, filled by FormBrowser on demand. Strings
// built or retrieved here are in new pool that the caller releases.
EFI_FORM_BROWSER2_PROTOCOL *mHiiLibFormBrowser = nullptr;

namespace {

// Appends Count values of Width hexadecimal digits each (Bytes of one or two
// bytes a value) at *Cursor, moving it; false when they do not fit.
BOOLEAN AppendHex(CHAR16 **Cursor, const CHAR16 *End, const UINT8 *Bytes, UINTN Count, UINTN ValueSize) {
  for (UINTN I = 0; I < Count; ++I) {
    UINT16 Value = Bytes[I * ValueSize];
    if (ValueSize == 2) {
      // Two-byte values are read low byte first, so u'A', stored as 41 00, becomes 0x0041 and
      // prints as "0041".
      Value |= static_cast<UINT16>(Bytes[I * ValueSize + 1] << 8);
    }
    UINTN Width = 2 * ValueSize;
    // Reaching End counts as not fitting, because NumberToStrS also writes a terminator after the
    // digits.
    if (*Cursor + Width >= End ||
        RETURN_ERROR(NumberToStrS(*Cursor, (End - *Cursor) * sizeof(CHAR16), FMT_ZERO_FILL | FMT_HEX, Value, Width))) {
      return FALSE;
    }
    *Cursor += Width;
  }
  return TRUE;
}

BOOLEAN AppendText(CHAR16 **Cursor, const CHAR16 *End, const CHAR16 *Text) {
  UINTN Length = StrLen(Text);
  if (*Cursor + Length >= End) {
    return FALSE;
  }
  CopyBytes(*Cursor, Text, Length * sizeof(CHAR16));
  *Cursor += Length;
  **Cursor = 0;
  return TRUE;
}

// The form browser, located on first use and kept.
EFI_FORM_BROWSER2_PROTOCOL *FormBrowser() {
  if (mHiiLibFormBrowser == nullptr) {
    EFI_STATUS Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiFormBrowser2ProtocolGuid), nullptr,
                                            reinterpret_cast<VOID **>(&mHiiLibFormBrowser));
    if (EFI_ERROR(Status)) {
      // A failed lookup leaves the pointer null, so the next call tries again.
      mHiiLibFormBrowser = nullptr;
    }
  }
  return mHiiLibFormBrowser;
}

}  // namespace

EFIAPI EFI_STRING BuildConfigHdr(const EFI_GUID *VarstoreGuid, const CHAR16 *VarstoreName, EFI_HANDLE DriverHandle) {
  if (VarstoreGuid == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  UINTN PathSize = 0;
  if (DriverHandle != nullptr) {
    Path = GetHandleDevicePath(DriverHandle);
    // A handle without a device path fails the call; an empty PATH value is produced only when no
    // handle is given.
    if (Path == nullptr) {
      return nullptr;
    }
    PathSize = DevicePathTotalSize(Path);
  }
  UINTN NameLength = VarstoreName != nullptr ? StrLen(VarstoreName) : 0;
  // "GUID=" 32 digits "&NAME=" 4 a character "&PATH=" 2 a byte, and the
  // terminator: 50 characters besides the name and path.
  UINTN MaxLength = 4 * NameLength + 2 * PathSize + 50;
  // For a two-character name and a four-byte path this is 8 + 8 + 50 = 66 characters: 65 of text
  // and the terminator.
  auto *Header = static_cast<CHAR16 *>(AllocateClearedPool(MaxLength * sizeof(CHAR16)));
  if (Header == nullptr) {
    return nullptr;
  }
  CHAR16 *Cursor = Header;
  const CHAR16 *End = Header + MaxLength;
  // The order of the appends is the order of the sections that ConfigHdrMatches relies on. A null
  // name or path comes with a count of 0, so AppendHex never reads through it and the value stays
  // empty.
  BOOLEAN Ok = AppendText(&Cursor, End, u"GUID=") &&
               AppendHex(&Cursor, End, reinterpret_cast<const UINT8 *>(VarstoreGuid), sizeof(EFI_GUID), 1) &&
               AppendText(&Cursor, End, u"&NAME=") &&
               AppendHex(&Cursor, End, reinterpret_cast<const UINT8 *>(VarstoreName), NameLength, 2) &&
               AppendText(&Cursor, End, u"&PATH=") &&
               AppendHex(&Cursor, End, reinterpret_cast<const UINT8 *>(Path), PathSize, 1);
  if (!Ok) {
    ReleasePool(Header);
    return nullptr;
  }
  // Hexadecimal letters in the values are lower case; the keywords stay.
  BOOLEAN InValue = FALSE;
  // The state follows '=' and '&' because the keywords themselves contain letters from A to F,
  // such as the D of GUID.
  for (CHAR16 *C = Header; *C != 0; ++C) {
    if (*C == u'=') {
      InValue = TRUE;
    } else if (*C == u'&') {
      InValue = FALSE;
    } else if (InValue && *C >= u'A' && *C <= u'F') {
      *C = static_cast<CHAR16>(*C - u'A' + u'a');
    }
  }
  return Header;
}

// Compares the first section of each string, from the start mark up to but not including the end
// mark. A mark missing from either string makes them unequal, and letter case counts.
EFIAPI BOOLEAN ConfigSectionsEqual(const CHAR16 *FirstString, const CHAR16 *SecondString,
                                   const CHAR16 *StartSearch, const CHAR16 *EndSearch) {
  ASSERT (FirstString != ((void *) 0));
  ASSERT (SecondString != ((void *) 0));
  if (FirstString == nullptr || SecondString == nullptr || StartSearch == nullptr || EndSearch == nullptr) {
    return FALSE;
  }
  const CHAR16 *FirstStart = StrStr(FirstString, StartSearch);
  const CHAR16 *SecondStart = StrStr(SecondString, StartSearch);
  if (FirstStart == nullptr || SecondStart == nullptr) {
    return FALSE;
  }
  UINTN Skip = StrLen(StartSearch);
  // The search for the end begins past the start mark, so the mark's own characters cannot be
  // taken for the end.
  const CHAR16 *FirstEnd = StrStr(FirstStart + Skip, EndSearch);
  const CHAR16 *SecondEnd = StrStr(SecondStart + Skip, EndSearch);
  if (FirstEnd == nullptr || SecondEnd == nullptr) {
    return FALSE;
  }
  UINTN Length = FirstEnd - FirstStart;
  // Equal lengths are required before the bytes are compared; "GUID=ab" before "&NAME=" gives 7
  // characters, or 14 bytes.
  if (Length != static_cast<UINTN>(SecondEnd - SecondStart)) {
    return FALSE;
  }
  return Length == 0 || CompareBytes(FirstStart, SecondStart, Length * sizeof(CHAR16)) == 0;
}

EFIAPI BOOLEAN ConfigHdrMatches(const CHAR16 *ConfigHdr, const EFI_GUID *VarstoreGuid, const CHAR16 *VarstoreName) {
  ASSERT (ConfigHdr != ((void *) 0));
  if (ConfigHdr == nullptr) {
    return FALSE;
  }
  // No driver handle is passed, since the path takes no part in the match. The built values are in
  // lower case, so a header with upper-case hexadecimal letters does not match.
  PoolPointer<CHAR16> Built(BuildConfigHdr(VarstoreGuid, VarstoreName, nullptr));
  if (!Built) {
    return FALSE;
  }
  return ConfigSectionsEqual(ConfigHdr, Built.Get(), u"GUID=", u"&NAME=") &&
         ConfigSectionsEqual(ConfigHdr, Built.Get(), u"NAME=", u"&PATH=");
}

// Results chooses the direction: a string is handed to the browser and the same pointer comes back
// on success, while null asks for the browser's results in new pool.
EFIAPI EFI_STRING ExchangeBrowserResults(const EFI_GUID *VarstoreGuid, const CHAR16 *VarstoreName,
                                         EFI_STRING Results) {
  EFI_FORM_BROWSER2_PROTOCOL *Browser = FormBrowser();
  if (Browser == nullptr) {
    return nullptr;
  }
  if (Results != nullptr) {
    // The browser is told the size of what it is handed.
    UINTN Size = StrSize(Results);
    EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, Results, FALSE, VarstoreGuid, VarstoreName);
    return EFI_ERROR(Status) ? nullptr : Results;
  }
  CHAR16 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, &Probe, TRUE, VarstoreGuid, VarstoreName);
  // Success with a size of zero means there is nothing to fetch, which is returned as an empty
  // string to keep it apart from the null of a failure.
  if (Status == EFI_SUCCESS) {
    return static_cast<EFI_STRING>(AllocateClearedPool(sizeof(CHAR16)));
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // A character more than asked keeps the results terminated.
  auto *Retrieved = static_cast<EFI_STRING>(AllocateClearedPool(Size + sizeof(CHAR16)));
  if (Retrieved == nullptr) {
    return nullptr;
  }
  Status = Browser->BrowserCallback(Browser, &Size, Retrieved, TRUE, VarstoreGuid, VarstoreName);
  if (EFI_ERROR(Status)) {
    ReleasePool(Retrieved);
    return nullptr;
  }
  return Retrieved;
}
