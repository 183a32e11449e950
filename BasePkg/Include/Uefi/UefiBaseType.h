// The base types of UEFI interfaces: status codes, handles, GUIDs, time,
// addresses and network addresses.
#pragma once

#include <Base.h>

// Gives UEFI interfaces their shared vocabulary, mostly as aliases of the types and RETURN_ codes
// of Base.h. Status values are tested with EFI_ERROR, and times and network addresses have fixed
// layouts because separately built images exchange them. Handles and events are plain VOID
// pointers, so the compiler will not stop one being passed for the other.
typedef RETURN_STATUS EFI_STATUS;
typedef VOID          *EFI_HANDLE;
typedef VOID          *EFI_EVENT;
typedef GUID          EFI_GUID;
typedef UINTN         EFI_TPL;
typedef UINT64        EFI_LBA;
typedef UINT64        EFI_PHYSICAL_ADDRESS;
typedef UINT64        EFI_VIRTUAL_ADDRESS;

// Error codes have the top bit set, which the cast to INTN turns into a sign. Success (0) and
// warnings are not negative, so a caller that cares about warnings must compare for them itself.
#define EFI_ERROR(StatusCode) (((INTN)(EFI_STATUS)(StatusCode)) < 0)

//
// Status values.
//
#define EFI_SUCCESS               RETURN_SUCCESS
#define EFI_LOAD_ERROR            RETURN_LOAD_ERROR
#define EFI_INVALID_PARAMETER     RETURN_INVALID_PARAMETER
#define EFI_UNSUPPORTED           RETURN_UNSUPPORTED
#define EFI_BAD_BUFFER_SIZE       RETURN_BAD_BUFFER_SIZE
#define EFI_BUFFER_TOO_SMALL      RETURN_BUFFER_TOO_SMALL
#define EFI_NOT_READY             RETURN_NOT_READY
#define EFI_DEVICE_ERROR          RETURN_DEVICE_ERROR
#define EFI_WRITE_PROTECTED       RETURN_WRITE_PROTECTED
#define EFI_OUT_OF_RESOURCES      RETURN_OUT_OF_RESOURCES
#define EFI_VOLUME_CORRUPTED      RETURN_VOLUME_CORRUPTED
#define EFI_VOLUME_FULL           RETURN_VOLUME_FULL
#define EFI_NO_MEDIA              RETURN_NO_MEDIA
#define EFI_MEDIA_CHANGED         RETURN_MEDIA_CHANGED
#define EFI_NOT_FOUND             RETURN_NOT_FOUND
#define EFI_ACCESS_DENIED         RETURN_ACCESS_DENIED
#define EFI_NO_RESPONSE           RETURN_NO_RESPONSE
#define EFI_NO_MAPPING            RETURN_NO_MAPPING
#define EFI_TIMEOUT               RETURN_TIMEOUT
#define EFI_NOT_STARTED           RETURN_NOT_STARTED
#define EFI_ALREADY_STARTED       RETURN_ALREADY_STARTED
#define EFI_ABORTED               RETURN_ABORTED
#define EFI_ICMP_ERROR            RETURN_ICMP_ERROR
#define EFI_TFTP_ERROR            RETURN_TFTP_ERROR
#define EFI_PROTOCOL_ERROR        RETURN_PROTOCOL_ERROR
#define EFI_INCOMPATIBLE_VERSION  RETURN_INCOMPATIBLE_VERSION
#define EFI_SECURITY_VIOLATION    RETURN_SECURITY_VIOLATION
#define EFI_CRC_ERROR             RETURN_CRC_ERROR
#define EFI_END_OF_MEDIA          RETURN_END_OF_MEDIA
#define EFI_END_OF_FILE           RETURN_END_OF_FILE
#define EFI_INVALID_LANGUAGE      RETURN_INVALID_LANGUAGE
#define EFI_COMPROMISED_DATA      RETURN_COMPROMISED_DATA
#define EFI_IP_ADDRESS_CONFLICT   ENCODE_ERROR(34)
#define EFI_HTTP_ERROR            ENCODE_ERROR(35)

#define EFI_WARN_UNKNOWN_GLYPH    RETURN_WARN_UNKNOWN_GLYPH
#define EFI_WARN_DELETE_FAILURE   RETURN_WARN_DELETE_FAILURE
#define EFI_WARN_WRITE_FAILURE    RETURN_WARN_WRITE_FAILURE
#define EFI_WARN_BUFFER_TOO_SMALL RETURN_WARN_BUFFER_TOO_SMALL
#define EFI_WARN_STALE_DATA       RETURN_WARN_STALE_DATA
#define EFI_WARN_FILE_SYSTEM      ENCODE_WARNING(6)
#define EFI_WARN_RESET_REQUIRED   ENCODE_WARNING(7)

//
// Time: a calendar date and time of day with time zone and daylight flags.
//
typedef struct {
  UINT16 Year;        // 1900 - 9999
  UINT8  Month;       // 1 - 12
  UINT8  Day;         // 1 - 31
  UINT8  Hour;        // 0 - 23
  UINT8  Minute;      // 0 - 59
  UINT8  Second;      // 0 - 59
  // Brings Nanosecond to offset 8: two bytes of year, five single bytes and this one.
  UINT8  Pad1;
  UINT32 Nanosecond;  // 0 - 999,999,999
  // Counts minutes so that local time = UTC - TimeZone; one hour ahead of UTC is -60. The
  // unspecified value, 0x07FF (2047), lies outside the range and cannot be taken for an offset.
  INT16  TimeZone;    // -1440 to 1440 minutes, or EFI_UNSPECIFIED_TIMEZONE
  UINT8  Daylight;
  UINT8  Pad2;
} EFI_TIME;

#define EFI_TIME_ADJUST_DAYLIGHT 0x01
#define EFI_TIME_IN_DAYLIGHT     0x02
#define EFI_UNSPECIFIED_TIMEZONE 0x07FF

static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME layout");

//
// Network addresses.
//
typedef struct {
  UINT8 Addr[4];
} EFI_IPv4_ADDRESS;

typedef struct {
  UINT8 Addr[16];
} EFI_IPv6_ADDRESS;

typedef struct {
  UINT8 Addr[32];
} EFI_MAC_ADDRESS;

// The UINT32 view gives the union 4-byte alignment, which the byte arrays alone would lack. An
// IPv4 address fills only the first 4 of the 16 bytes, so comparing whole unions can differ on the
// rest.
typedef union {
  UINT32           Addr[4];
  EFI_IPv4_ADDRESS v4;
  EFI_IPv6_ADDRESS v6;
} EFI_IP_ADDRESS;

//
// Page arithmetic.
//
#define EFI_PAGE_SIZE  SIZE_4KB
#define EFI_PAGE_MASK  0xFFF
#define EFI_PAGE_SHIFT 12
// Rounds up without first adding to Size, so a size near the type's maximum does not wrap: 0 gives
// 0, 4096 gives 1 and 4097 gives 2. Size is evaluated twice, so pass no expression with side
// effects.
#define EFI_SIZE_TO_PAGES(Size)  (((Size) >> EFI_PAGE_SHIFT) + (((Size) & EFI_PAGE_MASK) ? 1 : 0))
// The shift is done in the type of Pages. A 32-bit count of 0x100000 pages (4 GB) shifts to 0, so
// widen large counts first.
#define EFI_PAGES_TO_SIZE(Pages) ((Pages) << EFI_PAGE_SHIFT)

//
// Machine types of PE32+ images.
//
#define EFI_IMAGE_MACHINE_IA32    0x014C
#define EFI_IMAGE_MACHINE_X64     0x8664
#define EFI_IMAGE_MACHINE_AARCH64 0xAA64
