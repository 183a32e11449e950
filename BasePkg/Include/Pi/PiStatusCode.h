// Status codes: a type (the kind in the low byte, a severity for errors in
// the high byte), a value (class, sub-class and operation), and an optional
// extended data record with a header that names its format.
#pragma once

#include <Uefi/UefiBaseType.h>

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// The kinds.
#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFu
#define EFI_PROGRESS_CODE         0x00000001u
#define EFI_ERROR_CODE            0x00000002u
#define EFI_DEBUG_CODE            0x00000003u

// Severities of an error code.
#define EFI_STATUS_CODE_SEVERITY_MASK 0xFF000000u
#define EFI_ERROR_MINOR               0x40000000u
#define EFI_ERROR_MAJOR               0x80000000u
#define EFI_ERROR_UNRECOVERED         0x90000000u
#define EFI_ERROR_UNCONTAINED         0xA0000000u

#define EFI_STATUS_CODE_RESERVED_MASK 0x00FFFF00u

// The parts of a value.
#define EFI_STATUS_CODE_CLASS_MASK     0xFF000000u
#define EFI_STATUS_CODE_SUBCLASS_MASK  0x00FF0000u
#define EFI_STATUS_CODE_OPERATION_MASK 0x0000FFFFu

// The header of an extended data record; Size bytes of data follow it.
typedef struct {
  UINT16   HeaderSize;  // the header's own bytes (20)
  UINT16   Size;        // the data's bytes
  EFI_GUID Type;        // the data's format
} EFI_STATUS_CODE_DATA;

static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20, "status code data header");
