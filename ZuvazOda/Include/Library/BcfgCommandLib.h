// The bcfg command library: the Shell command that shows and edits the boot
// and driver options. It registers itself once, under the profile its
// caller names: the debug-1 command library calls BcfgCommandSetup with
// "Debug1"; when nothing did, the library's own constructor registers bcfg
// under "Install1".
#pragma once

#include <Uefi.h>

// Publishes the bcfg string package and registers "bcfg" under Profile.
// EFI_SUCCESS (also when bcfg is registered already), or EFI_DEVICE_ERROR
// when the package cannot be published (nothing is registered then).
EFIAPI EFI_STATUS BcfgCommandSetup(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CONST CHAR16 *Profile);
