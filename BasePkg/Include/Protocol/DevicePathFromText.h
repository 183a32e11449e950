// The device path from text protocol: a node or a whole path from its text
// form, as new pool that the caller frees.
#pragma once

#include <Protocol/DevicePath.h>

#define EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID \
  { 0x05C99A21, 0xC70F, 0x4AD2, { 0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E } }

extern const EFI_GUID gEfiDevicePathFromTextProtocolGuid;

// One node from its text; NULL when the text is not a node or memory runs out.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE)(const CHAR16 *TextDeviceNode);

// A whole path from its text (nodes separated by '/', instances by ',');
// NULL when the text is not a path or memory runs out.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH)(const CHAR16 *TextDevicePath);

typedef struct {
  EFI_DEVICE_PATH_FROM_TEXT_NODE ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
} EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL;
