// HII images: the images of a package list's image packages, by id.
#pragma once

#include <Protocol/HiiFont.h>

#define EFI_HII_IMAGE_PROTOCOL_GUID \
  { 0x31A6406A, 0x6BDF, 0x4E46, { 0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20 } }

extern const EFI_GUID gEfiHiiImageProtocolGuid;

struct EFI_HII_IMAGE_PROTOCOL;

#define EFI_IMAGE_TRANSPARENT 0x00000001u

typedef struct {
  UINT32                        Flags;
  UINT16                        Width;
  UINT16                        Height;
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Bitmap;
} EFI_IMAGE_INPUT;

typedef UINT32 EFI_HII_DRAW_FLAGS;

#define EFI_HII_DRAW_FLAG_CLIP          0x00000001u
#define EFI_HII_DRAW_FLAG_TRANSPARENT   0x00000030u
#define EFI_HII_DRAW_FLAG_DEFAULT       0x00000000u
#define EFI_HII_DRAW_FLAG_FORCE_TRANS   0x00000010u
#define EFI_HII_DRAW_FLAG_FORCE_OPAQUE  0x00000020u

// Adds an image to a package list; returns its new id.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID *ImageId, CONST EFI_IMAGE_INPUT *Image);

// A copy of an image; its bitmap is new pool.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, EFI_IMAGE_INPUT *Image);

// Replaces an image.
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                              EFI_IMAGE_ID ImageId, CONST EFI_IMAGE_INPUT *Image);

// Draws an image into *Blt (a new bitmap when *Blt is NULL) or the screen.
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                               CONST EFI_IMAGE_INPUT *Image, EFI_IMAGE_OUTPUT **Blt, UINTN BltX,
                                               UINTN BltY);

// The same for an image of a package list, by id.
typedef EFI_STATUS(EFIAPI *EFI_HII_DRAW_IMAGE_ID)(CONST EFI_HII_IMAGE_PROTOCOL *This, EFI_HII_DRAW_FLAGS Flags,
                                                  EFI_HII_HANDLE PackageList, EFI_IMAGE_ID ImageId,
                                                  EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY);

struct EFI_HII_IMAGE_PROTOCOL {
  EFI_HII_NEW_IMAGE     NewImage;
  EFI_HII_GET_IMAGE     GetImage;
  EFI_HII_SET_IMAGE     SetImage;
  EFI_HII_DRAW_IMAGE    DrawImage;
  EFI_HII_DRAW_IMAGE_ID DrawImageId;
};
