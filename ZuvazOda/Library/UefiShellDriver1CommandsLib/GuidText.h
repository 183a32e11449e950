// dh's reading of GUID texts, apart from the handler so that it can be
// tested alone.
#pragma once

#include <Uefi.h>

// The GUID of a text of exactly five hexadecimal groups of 8, 4, 4, 4 and
// 12 digits joined by '-' (no braces); EFI_UNSUPPORTED for any other text.
EFI_STATUS ParseGuidText(CONST CHAR16 *Text, EFI_GUID *Guid);
