// Simple text input: keystrokes as a scan code and a character, and an event
// that is signalled while a key is waiting.
#pragma once

#include <Uefi/UefiBaseType.h>

// Differs from the text output protocol's GUID only in the first field, which ends in C1 here and
// C2 there.
#define EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID \
  { 0x387477C1, 0x69C7, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

extern const EFI_GUID gEfiSimpleTextInProtocolGuid;

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
typedef EFI_SIMPLE_TEXT_INPUT_PROTOCOL SIMPLE_INPUT_INTERFACE;

// One keystroke. A key with a printable or control character has ScanCode SCAN_NULL; a key without
// one has UnicodeChar CHAR_NULL and is told apart by its scan code. Test the right field, since
// the numbers overlap: 0x0008 is CHAR_BACKSPACE in one and SCAN_DELETE in the other.
typedef struct {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
} EFI_INPUT_KEY;

//
// Characters with a meaning of their own.
//
#define CHAR_NULL            0x0000
#define CHAR_BACKSPACE       0x0008
#define CHAR_TAB             0x0009
#define CHAR_LINEFEED        0x000A
// The Enter key arrives as this character, not as CHAR_LINEFEED.
#define CHAR_CARRIAGE_RETURN 0x000D

//
// Scan codes.
//
#define SCAN_NULL            0x0000
#define SCAN_UP              0x0001
#define SCAN_DOWN            0x0002
#define SCAN_RIGHT           0x0003
#define SCAN_LEFT            0x0004
#define SCAN_HOME            0x0005
#define SCAN_END             0x0006
#define SCAN_INSERT          0x0007
#define SCAN_DELETE          0x0008
#define SCAN_PAGE_UP         0x0009
#define SCAN_PAGE_DOWN       0x000A
// F1 to F12 are consecutive, so SCAN_F1 + n - 1 gives Fn: F12 is 0x0B + 11 = 0x16. The formula
// stops there, because n = 13 gives 0x17, which is SCAN_ESC.
#define SCAN_F1              0x000B
#define SCAN_F2              0x000C
#define SCAN_F3              0x000D
#define SCAN_F4              0x000E
#define SCAN_F5              0x000F
#define SCAN_F6              0x0010
#define SCAN_F7              0x0011
#define SCAN_F8              0x0012
#define SCAN_F9              0x0013
#define SCAN_F10             0x0014
#define SCAN_F11             0x0015
#define SCAN_F12             0x0016
#define SCAN_ESC             0x0017
// F13 to F24 form a second consecutive run, ending at 0x68 + 11 = 0x73.
#define SCAN_F13             0x0068
#define SCAN_F14             0x0069
#define SCAN_F15             0x006A
#define SCAN_F16             0x006B
#define SCAN_F17             0x006C
#define SCAN_F18             0x006D
#define SCAN_F19             0x006E
#define SCAN_F20             0x006F
#define SCAN_F21             0x0070
#define SCAN_F22             0x0071
#define SCAN_F23             0x0072
#define SCAN_F24             0x0073
#define SCAN_MUTE            0x007F
#define SCAN_VOLUME_UP       0x0080
#define SCAN_VOLUME_DOWN     0x0081
// From here the codes exceed 0xFF, so storing a scan code in 8 bits would turn 0x0100 into
// SCAN_NULL.
#define SCAN_BRIGHTNESS_UP   0x0100
#define SCAN_BRIGHTNESS_DOWN 0x0101
#define SCAN_SUSPEND         0x0102
#define SCAN_HIBERNATE       0x0103
#define SCAN_TOGGLE_DISPLAY  0x0104
#define SCAN_RECOVERY        0x0105
#define SCAN_EJECT           0x0106

// Resets the input device; ExtendedVerification asks for a thorough check.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This,
                                            BOOLEAN ExtendedVerification);

// Reads the next keystroke; EFI_NOT_READY when none is waiting.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  EFI_INPUT_RESET    Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  // Meant for WaitForEvent; a key is then fetched with ReadKeyStroke, as waiting does not consume
  // it.
  EFI_EVENT          WaitForKey;
};
