// The simple pointer protocol: relative movement and two buttons of a mouse
// or similar device.
#pragma once

#include <Uefi/UefiBaseType.h>

#define EFI_SIMPLE_POINTER_PROTOCOL_GUID \
  { 0x31878C87, 0x0B75, 0x11D5, { 0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }

extern const EFI_GUID gEfiSimplePointerProtocolGuid;

struct EFI_SIMPLE_POINTER_PROTOCOL;

// Movement since the last GetState, in counts of the mode's resolution.
typedef struct {
  INT32   RelativeMovementX;
  INT32   RelativeMovementY;
  INT32   RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_STATE;

// Counts per millimetre on each axis (0: the axis is absent), and the
// buttons the device has.
typedef struct {
  UINT64  ResolutionX;
  UINT64  ResolutionY;
  UINT64  ResolutionZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
} EFI_SIMPLE_POINTER_MODE;

// Resets the device.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_RESET)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                     BOOLEAN ExtendedVerification);

// The state since the last call; EFI_NOT_READY when nothing changed.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_POINTER_GET_STATE)(EFI_SIMPLE_POINTER_PROTOCOL *This,
                                                         EFI_SIMPLE_POINTER_STATE *State);

struct EFI_SIMPLE_POINTER_PROTOCOL {
  EFI_SIMPLE_POINTER_RESET     Reset;
  EFI_SIMPLE_POINTER_GET_STATE GetState;
  EFI_EVENT                    WaitForInput;
  EFI_SIMPLE_POINTER_MODE      *Mode;
};
