// The package list that an image carries in its resources, installed on its
// image handle by the image loader.
#pragma once

#include <Uefi/UefiHii.h>

#define EFI_HII_PACKAGE_LIST_PROTOCOL_GUID \
  { 0x6A1EE763, 0xD47A, 0x43B4, { 0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC } }

extern const EFI_GUID gEfiHiiPackageListProtocolGuid;

typedef EFI_HII_PACKAGE_LIST_HEADER *EFI_HII_PACKAGE_LIST_PROTOCOL;
