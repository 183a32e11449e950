// The loaded-image protocol on every image handle: where the image came
// from, where it lives, its load options and its unload function.
#pragma once

#include <Uefi/UefiSpec.h>

#define EFI_LOADED_IMAGE_PROTOCOL_GUID \
  { 0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

// The device path the image was loaded from, on the image handle too.
#define EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID \
  { 0xBC62157E, 0x3E33, 0x4FEC, { 0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF } }

extern const EFI_GUID gEfiLoadedImageProtocolGuid;
extern const EFI_GUID gEfiLoadedImageDevicePathProtocolGuid;

#define EFI_LOADED_IMAGE_PROTOCOL_REVISION 0x1000
#define EFI_LOADED_IMAGE_INFORMATION_REVISION EFI_LOADED_IMAGE_PROTOCOL_REVISION

typedef struct {
  UINT32           Revision;
  EFI_HANDLE       ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;

  // Where the image was loaded from.
  EFI_HANDLE               DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID                     *Reserved;

  // The image's load options.
  UINT32 LoadOptionsSize;
  VOID   *LoadOptions;

  // Where the image was loaded to.
  VOID             *ImageBase;
  UINT64           ImageSize;
  EFI_MEMORY_TYPE  ImageCodeType;
  EFI_MEMORY_TYPE  ImageDataType;
  EFI_IMAGE_UNLOAD Unload;
} EFI_LOADED_IMAGE_PROTOCOL;

typedef EFI_LOADED_IMAGE_PROTOCOL EFI_LOADED_IMAGE;

static_assert(sizeof(EFI_LOADED_IMAGE_PROTOCOL) == 96, "loaded-image protocol layout");
