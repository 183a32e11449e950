// What the text conversions share: character classes and the hexadecimal
// reader that also tells where it stopped.
#pragma once

#include <Base.h>

namespace baselib {

inline bool IsDecimalDigit(CHAR16 Char) { return Char >= u'0' && Char <= u'9'; }

// Reads hexadecimal text by the rules of ParseHexUint64 (same checks, same
// statuses) and sets *End to the first character not read.
RETURN_STATUS ReadHexUint64(const CHAR16 *String, const CHAR16 **End, UINT64 *Data);

}  // namespace baselib
