// The variable lock protocol of the firmware: a request that a variable
// become read-only. Only its first member is called here.
#pragma once

#include <Uefi.h>

#define VARIABLE_LOCK_REQUEST_PROTOCOL_GUID \
  { 0xCD3D0A05, 0x9E24, 0x437C, { 0xA8, 0x91, 0x1E, 0xE0, 0x53, 0xDB, 0x76, 0x38 } }

inline constexpr EFI_GUID gVariableLockRequestProtocolGuid = VARIABLE_LOCK_REQUEST_PROTOCOL_GUID;

typedef struct VARIABLE_LOCK_REQUEST_PROTOCOL VARIABLE_LOCK_REQUEST_PROTOCOL;

// Makes the variable (Name, VendorGuid) read-only from then on.
typedef EFI_STATUS(EFIAPI *VARIABLE_LOCK_REQUEST_TO_LOCK)(const VARIABLE_LOCK_REQUEST_PROTOCOL *This,
                                                          const CHAR16 *VariableName, const EFI_GUID *VendorGuid);

struct VARIABLE_LOCK_REQUEST_PROTOCOL {
  VARIABLE_LOCK_REQUEST_TO_LOCK RequestToLock;
};
