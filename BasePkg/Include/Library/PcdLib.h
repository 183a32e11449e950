// Configuration values by token number, through the configuration
// database's PCD_TOKEN_PROTOCOL.
#pragma once

#include <Uefi.h>
#include <Protocol/PcdToken.h>

// The protocol, once located.
extern PCD_TOKEN_PROTOCOL *mPcd;

// The protocol: located on first use and kept; its absence is an assertion
// (and the result NULL, with which the reads give 0 and the writes
// EFI_NOT_FOUND).
EFIAPI PCD_TOKEN_PROTOCOL *LocatePcdService();

// The token's value, 16-bit, 32-bit or BOOLEAN.
EFIAPI UINT16 PcdGet16ByToken(UINTN TokenNumber);
EFIAPI UINT32 LibPcdGet32(UINTN TokenNumber);
EFIAPI BOOLEAN PcdGetBoolByToken(UINTN TokenNumber);
// Sets a 32-bit token; the protocol's status (EFI_INVALID_PARAMETER when the
// token is not 4 bytes).
EFIAPI EFI_STATUS PcdSet32ByToken(UINTN TokenNumber, UINT32 Value);
// The same, the protocol looked up by the call itself.
EFIAPI EFI_STATUS PcdSet32ByTokenWithStatus(UINTN TokenNumber, UINT32 Value);
