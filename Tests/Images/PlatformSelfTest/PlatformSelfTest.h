// What the platform self-test image and its child share: the protocol the
// parent installs for the child to find, and small freestanding helpers.
#pragma once

#include <Uefi.h>

// A protocol of this test only: the parent's image handle, and a count the
// child raises each time it runs.
#define PLATFORM_SELF_TEST_PROTOCOL_GUID \
  { 0x3F9D6E21, 0x7C4B, 0x4A85, { 0xB1, 0x0E, 0x62, 0xD7, 0x3A, 0x95, 0xC4, 0x08 } }

struct PLATFORM_SELF_TEST_PROTOCOL {
  EFI_HANDLE ParentImage;
  UINTN ChildRuns;
};

// Writes ASCII text to the debug port.
void SelfTestPrint(const char *Text);
// Writes a number in decimal to the debug port.
void SelfTestPrintNumber(UINTN Value);

// Whether two zero-terminated UCS-2 strings are equal.
bool SelfTestSameString(const CHAR16 *Left, const CHAR16 *Right);
// Whether two GUIDs are equal.
bool SelfTestSameGuid(const EFI_GUID &Left, const EFI_GUID &Right);
