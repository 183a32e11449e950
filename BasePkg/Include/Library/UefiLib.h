// General-purpose operations of applications and DXE drivers: variables of
// unknown size, configuration tables, language choice, console print,
// formatted concatenation, a TPL lock, display widths, a centred pop-up box
// and an event notify function that does nothing.
#pragma once

#include <Uefi.h>

//
// Variables and configuration tables.
//
// Reads a variable into new pool (*Value, caller frees) and its size
// (*Size, when given). A missing variable gives EFI_NOT_FOUND, *Value NULL
// and *Size 0.
EFIAPI EFI_STATUS ReadVariableAlloc(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size);
// The same under the UEFI global-variable GUID.
EFIAPI EFI_STATUS ReadGlobalVariableAlloc(const CHAR16 *Name, VOID **Value, UINTN *Size);
// The table of the first configuration-table entry named TableGuid;
// EFI_NOT_FOUND and NULL when there is none.
EFIAPI EFI_STATUS FindConfigurationTable(const EFI_GUID *TableGuid, VOID **Table);

//
// Languages.
//
// The best of the candidate languages (a NULL-ended list of ASCII codes)
// that SupportedLanguages offers: ISO 639-2 form (a run of 3-letter codes)
// when Iso639Language, else RFC 4646 form (codes separated by ';'). New
// pool (caller frees), or NULL when none matches.
// Iso639Language is a flag (TRUE or FALSE) of full width, since the
// argument list begins after it.
EFIAPI CHAR8 *PickBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);

//
// Console output and formatted strings.
//
// The bytes of ConsolePrint's buffer in this image, terminator included;
// each image sets it (uefi_image's PRINT_BUFFER_SIZE).
extern const UINTN gConsolePrintBufferSize;
// Formats a UCS-2 format into the print buffer and writes it to the system
// table's ConOut. Returns the characters formatted; 0 when the text was
// empty (nothing is written) or OutputString failed.
EFIAPI UINTN ConsolePrint(const CHAR16 *Format, ...);
// A new string (caller frees): String (which may be NULL) followed by the
// formatted text; NULL when out of memory. String itself is not freed.
EFIAPI CHAR16 *ConcatFormat(const CHAR16 *String, const CHAR16 *FormatString, ...);
EFIAPI CHAR16 *ConcatFormatV(const CHAR16 *String, const CHAR16 *FormatString, VA_LIST Marker);

//
// A lock that raises the task priority level while it is held.
//
typedef enum {
  EfiLockUninitialized = 0,
  EfiLockReleased = 1,
  EfiLockAcquired = 2
} EFI_LOCK_STATE;

typedef struct {
  EFI_TPL        Tpl;       // the level raised to while held
  EFI_TPL        OwnerTpl;  // the level that acquiring saved
  EFI_LOCK_STATE Lock;
} TPL_LOCK;

// Raises the TPL to Lock's level and marks it acquired. The lock must be
// released: otherwise the assertion, and nothing changes.
EFIAPI VOID AcquireTplLock(TPL_LOCK *Lock);
// Marks the lock released and restores the saved TPL. The lock must be
// acquired: otherwise the assertion, and nothing changes.
EFIAPI VOID ReleaseTplLock(TPL_LOCK *Lock);

//
// Text on a character grid.
//
// Markers inside text: the characters that follow are narrow (one column) or
// wide (two columns); the markers take no room.
constexpr CHAR16 kNarrowCharMarker = 0xFFF0;
constexpr CHAR16 kWideCharMarker = 0xFFF1;

// Twice the columns String takes (0 for NULL). With LimitLength, the walk
// stops at the first character that takes the width beyond MaxWidth, and
// *Offset receives its index.
EFIAPI UINTN StringDisplayWidth(const CHAR16 *String, BOOLEAN LimitLength, UINTN MaxWidth, UINTN *Offset);

// Draws a box of box-drawing characters centred on ConOut, holding the
// lines (a NULL-ended list of UCS-2 strings), in Attribute; lines wider than
// the screen are cut and end in "...". The cursor, its visibility and the
// attribute are as before afterwards. With Key, then waits for a key stroke
// and returns it.
EFIAPI VOID ShowPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...);

//
// Events.
//
// Does nothing: the notify function of events that are only signalled.
EFIAPI VOID EmptyEventNotify(EFI_EVENT Event, VOID *Context);

//
// Device path nodes of the PI firmware volumes.
//
// The file name GUID of a firmware file node (type 0x04, sub-type 0x06), or
// NULL for any other node.
EFIAPI const EFI_GUID *GetFirmwareFileNodeGuid(const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *FvDevicePathNode);
