// Registry-format GUID text to a GUID.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "../String/CharAccess.h"
#include "../String/SafeStringCheck.h"

using baselib::LoadChar;

// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; the first three groups are
// numbers as written, the last two bytes in order. Characters after the
// 36th are not looked at; *Guid is written only when every group is good.
EFIAPI RETURN_STATUS ParseGuid(const CHAR16 *String, EFI_GUID *Guid) {
  ASSERT (((UINTN) String & 0x00000001) == 0);
  SAFE_STRING_CHECK ((String != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((Guid != ((void *) 0)), RETURN_INVALID_PARAMETER);

  // Groups: first character, digits, and whether a dash follows.
  struct Group {
    UINTN Start;
    UINTN Digits;
    bool Dash;
  };
  constexpr Group kGroups[] = {{0, 8, true}, {9, 4, true}, {14, 4, true}, {19, 4, true}, {24, 12, false}};
  UINT8 Bytes[16];
  UINTN Offset = 0;
  for (const Group &G : kGroups) {
    // Each group is read only when the text before it was good, so a short
    // string ends at its terminator.
    if (ParseHexBytes(String + G.Start, G.Digits, Bytes + Offset, G.Digits / 2) != RETURN_SUCCESS) {
      return RETURN_UNSUPPORTED;
    }
    if (G.Dash && LoadChar(String, G.Start + G.Digits) != u'-') {
      return RETURN_UNSUPPORTED;
    }
    Offset += G.Digits / 2;
  }
  GUID Local;
  Local.Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
  Local.Data2 = (UINT16)((Bytes[4] << 8) | Bytes[5]);
  Local.Data3 = (UINT16)((Bytes[6] << 8) | Bytes[7]);
  for (UINTN Index = 0; Index < 8; Index++) {
    Local.Data4[Index] = Bytes[8 + Index];
  }
  StoreGuid(Guid, &Local);
  return RETURN_SUCCESS;
}
