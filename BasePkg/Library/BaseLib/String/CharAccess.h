// Character loads and stores that stay defined on a UCS-2 string that does
// not start on a 2-byte boundary: such a string is reported by assertion and
// then still handled, the way the processor itself would.
#pragma once

#include <Base.h>

namespace baselib {

// The character at String[Index].
inline CHAR16 LoadChar(const CHAR16 *String, UINTN Index) {
  CHAR16 Char;
  __builtin_memcpy(&Char, String + Index, sizeof(Char));
  return Char;
}

// Writes Char at String[Index].
inline void StoreChar(CHAR16 *String, UINTN Index, CHAR16 Char) {
  __builtin_memcpy(String + Index, &Char, sizeof(Char));
}

// TRUE when a UCS-2 pointer starts on a 2-byte boundary.
inline bool IsCharAligned(const VOID *Pointer) { return ((UINTN)Pointer & 0x00000001) == 0; }

}  // namespace baselib
