// IPv4 and IPv6 address text to addresses in network order. A prefix length
// may follow a '/'; it is checked and not returned. The address is stored
// only once the whole text has been read without fault.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "../String/CharAccess.h"
#include "../String/SafeStringCheck.h"
#include "ConvertInternal.h"

using baselib::IsDecimalDigit;
using baselib::LoadChar;

// "a.b.c.d" with each part at most 255, optionally "/p" with p at most 32.
EFIAPI RETURN_STATUS ParseIpv4Address(const CHAR16 *String, EFI_IPv4_ADDRESS *Address) {
  ASSERT (((UINTN) String & 0x00000001) == 0);
  SAFE_STRING_CHECK ((String != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((Address != ((void *) 0)), RETURN_INVALID_PARAMETER);
  UINT8 Bytes[4];
  UINTN Part = 0;
  const CHAR16 *Pointer = String;
  for (;;) {
    if (!IsDecimalDigit(LoadChar(Pointer, 0))) {
      // Only the prefix may be empty ("a.b.c.d/").
      if (Part == 4) {
        break;
      }
      return RETURN_INVALID_PARAMETER;
    }
    CHAR16 *End;
    UINTN Value;
    if (ParseDecimalUintn(Pointer, &End, &Value) != RETURN_SUCCESS) {
      return RETURN_INVALID_PARAMETER;
    }
    Pointer = End;
    if (Part == 4) {
      // One prefix at most: whatever follows it is left over.
      if (Value > 32) {
        return RETURN_INVALID_PARAMETER;
      }
      break;
    }
    if (Value > 255) {
      return RETURN_INVALID_PARAMETER;
    }
    Bytes[Part] = (UINT8)Value;
    if (Part < 3) {
      if (LoadChar(Pointer, 0) != u'.') {
        return RETURN_INVALID_PARAMETER;
      }
      Pointer++;
      Part++;
      continue;
    }
    if (LoadChar(Pointer, 0) != u'/') {
      break;
    }
    Pointer++;
    Part = 4;
  }
  if (LoadChar(Pointer, 0) != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  CopyBytes(Address, Bytes, sizeof(Bytes));
  return RETURN_SUCCESS;
}

// Up to eight groups of up to four hexadecimal digits separated by ':', one
// "::" standing for the missing groups, optionally "/p" with p at most 128.
EFIAPI RETURN_STATUS ParseIpv6Address(const CHAR16 *String, EFI_IPv6_ADDRESS *Address) {
  ASSERT (((UINTN) String & 0x00000001) == 0);
  SAFE_STRING_CHECK ((String != ((void *) 0)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK ((Address != ((void *) 0)), RETURN_INVALID_PARAMETER);
  constexpr UINTN kNoCompress = 16;
  UINT8 Bytes[16] = {};
  UINTN Index = 0;                   // the next byte to fill
  UINTN CompressStart = kNoCompress; // where "::" stands
  bool ExpectPrefix = false;
  const CHAR16 *Pointer = String;
  while (Index <= 16) {
    if (!IsHexDigitChar(LoadChar(Pointer, 0))) {
      // The second ':' of a "::" (or both at the start of the text).
      if (LoadChar(Pointer, 0) != u':' || ExpectPrefix || CompressStart != kNoCompress || Index >= 16) {
        return RETURN_INVALID_PARAMETER;
      }
      CompressStart = Index;
      Pointer++;
      if (Index == 0) {
        if (LoadChar(Pointer, 0) != u':') {
          return RETURN_INVALID_PARAMETER;
        }
        Pointer++;
      }
    }
    if (IsHexDigitChar(LoadChar(Pointer, 0))) {
      if (ExpectPrefix) {
        CHAR16 *End;
        UINTN Prefix;
        if (ParseDecimalUintn(Pointer, &End, &Prefix) != RETURN_SUCCESS || End == Pointer || Prefix > 128) {
          return RETURN_INVALID_PARAMETER;
        }
        Pointer = End;
        break;
      }
      const CHAR16 *End;
      UINT64 Group;
      if (baselib::ReadHexUint64(Pointer, &End, &Group) != RETURN_SUCCESS || End - Pointer > 4 || Index >= 16) {
        return RETURN_INVALID_PARAMETER;
      }
      Bytes[Index] = (UINT8)(Group >> 8);
      Bytes[Index + 1] = (UINT8)Group;
      Index += 2;
      Pointer = End;
    } else if (LoadChar(Pointer, 0) != u'/') {
      break;
    } else if (Index != CompressStart) {
      // A prefix without a last group follows only "::".
      return RETURN_INVALID_PARAMETER;
    }
    if (LoadChar(Pointer, 0) == u'/') {
      ExpectPrefix = true;
    } else if (LoadChar(Pointer, 0) != u':' || Index == 16) {
      break;
    }
    Pointer++;
  }
  // A full address has no "::", a shorter one needs it.
  if ((Index == 16) != (CompressStart == kNoCompress)) {
    return RETURN_INVALID_PARAMETER;
  }
  if (LoadChar(Pointer, 0) != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  UINT8 Result[16] = {};
  UINTN Tail = Index - MIN(CompressStart, Index);
  CopyBytes(Result, Bytes, MIN(CompressStart, Index));
  CopyBytes(Result + 16 - Tail, Bytes + MIN(CompressStart, Index), Tail);
  CopyBytes(Address, Result, sizeof(Result));
  return RETURN_SUCCESS;
}
