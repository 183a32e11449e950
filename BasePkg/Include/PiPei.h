// The PI types, services and HOBs that every PEI image uses.
//
// GUIDs of the PPI headers under Ppi/ follow the convention of <Uefi.h>: an
// initialiser macro and `extern const EFI_GUID gEfiXxxPpiGuid;`, defined in
// UefiGuidLib (one source file per header).
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Pi/PiPeiCis.h>
