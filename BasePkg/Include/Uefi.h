// The UEFI types, tables and services that every DXE image and application
// uses.
//
// GUIDs: each header under Guid/ and Protocol/ gives a GUID twice, as an
// initialiser macro (EFI_LOADED_IMAGE_PROTOCOL_GUID) for constant tables and
// as `extern const EFI_GUID gEfiXxxGuid;`. The definitions are constant-
// initialised objects in one library, UefiGuidLib (one source file per
// header), so no image runs a constructor for them and an image that links
// the library carries only the GUIDs it names.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Uefi/UefiSpec.h>
