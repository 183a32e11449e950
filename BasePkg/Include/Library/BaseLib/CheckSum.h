// 8-bit sums and checksums of byte blocks.
#pragma once

#include <Base.h>

// The 8-bit wrap-around sum of Length bytes.
EFIAPI UINT8 Sum8(const UINT8 *Buffer, UINTN Length);
// The byte that makes the block sum to 0: 0 minus Sum8.
EFIAPI UINT8 Checksum8(const UINT8 *Buffer, UINTN Length);
