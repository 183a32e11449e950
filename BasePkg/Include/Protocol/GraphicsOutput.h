// The graphics output protocol: video modes, a linear frame buffer and block
// transfers of pixels between the screen and memory.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID \
  { 0x9042A9DE, 0x23DC, 0x4A38, { 0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A } }

extern const EFI_GUID gEfiGraphicsOutputProtocolGuid;

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// Each mask marks the bits of a pixel that belong to one colour. With RedMask 0x00FF0000, red is
// taken by masking and shifting right by 16.
typedef struct {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
} EFI_PIXEL_BITMASK;

// The first two formats name their bytes from the lowest address up. PixelBltOnly offers no linear
// frame buffer, so drawing must go through Blt. PixelFormatMax, 4 by position, is a bound and not
// a format.
typedef enum : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  PixelBltOnly,
  PixelFormatMax
} EFI_GRAPHICS_PIXEL_FORMAT;

typedef struct {
  UINT32                    Version;
  UINT32                    HorizontalResolution;
  UINT32                    VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK         PixelInformation;  // for PixelBitMask only
  // Can exceed HorizontalResolution when rows are padded, so row offsets must use this value. With
  // 1376 pixels per line and 4-byte pixels, pixel (2, 1) lies at (1 * 1376 + 2) * 4 = 5512 bytes.
  UINT32                    PixelsPerScanLine;
} EFI_GRAPHICS_OUTPUT_MODE_INFORMATION;

// Allocates (pool) and fills the description of a mode.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                    UINT32 ModeNumber, UINTN *SizeOfInfo,
                                                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);

// Switches to a mode and clears the screen to black.
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                  UINT32 ModeNumber);

// Pixels in a BltBuffer have this byte order whatever the screen's PixelFormat; Blt converts where
// they differ.
typedef struct {
  UINT8 Blue;
  UINT8 Green;
  UINT8 Red;
  UINT8 Reserved;
} EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// The operation decides which coordinates refer to the screen and which to BltBuffer. A fill reads
// just the first pixel of BltBuffer, and a video-to-video copy does not use the buffer.
typedef enum : UINT32 {
  EfiBltVideoFill,
  EfiBltVideoToBltBuffer,
  EfiBltBufferToVideo,
  EfiBltVideoToVideo,
  EfiGraphicsOutputBltOperationMax
} EFI_GRAPHICS_OUTPUT_BLT_OPERATION;

// Moves a rectangle of pixels; Delta is the byte width of a row of
// BltBuffer (0: the rectangle's width).
typedef EFI_STATUS(EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT)(EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                             EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                                                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation,
                                                             UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                                                             UINTN DestinationY, UINTN Width, UINTN Height,
                                                             UINTN Delta);

typedef struct {
  // Valid mode numbers run from 0 to MaxMode - 1.
  UINT32                               MaxMode;
  UINT32                               Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN                                SizeOfInfo;
  EFI_PHYSICAL_ADDRESS                 FrameBufferBase;
  UINTN                                FrameBufferSize;
} EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE;

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE   SetMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_BLT        Blt;
  // Describes the current mode, so geometry and frame buffer values saved from it must be read
  // again after SetMode.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE       *Mode;
};

static_assert(sizeof(EFI_GRAPHICS_PIXEL_FORMAT) == 4, "pixel format is a 32-bit value");
// Nine 32-bit values: five single fields and the four masks, 9 * 4 = 36, with no padding.
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36, "mode information layout");
// Two 32-bit fields and four 8-byte ones, 8 + 32 = 40. This holds only where pointers and UINTN
// are 64 bits wide, so a 32-bit build stops here.
static_assert(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40, "mode record layout");
