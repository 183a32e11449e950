// Base types, status values and language helpers shared by all system code.
// Freestanding: only the compiler's own <stdint.h> and <stddef.h>.
#pragma once

#include <stddef.h>
#include <stdint.h>

//
// Fixed-width types.
//
typedef uint8_t   UINT8;
typedef int8_t    INT8;
typedef uint16_t  UINT16;
typedef int16_t   INT16;
typedef uint32_t  UINT32;
typedef int32_t   INT32;
typedef uint64_t  UINT64;
typedef int64_t   INT64;
typedef uint64_t  UINTN;
typedef int64_t   INTN;
typedef unsigned char BOOLEAN;
typedef char      CHAR8;
typedef char16_t  CHAR16;
typedef void      VOID;

static_assert(sizeof(void *) == 8, "the images are 64-bit");
static_assert(sizeof(CHAR16) == 2, "UCS-2 characters are two bytes");

#define TRUE   ((BOOLEAN)(1 == 1))
#define FALSE  ((BOOLEAN)(0 == 1))

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define STATIC static

#define MAX_UINT8   ((UINT8)0xFF)
#define MAX_UINT16  ((UINT16)0xFFFF)
#define MAX_UINT32  ((UINT32)0xFFFFFFFF)
#define MAX_UINT64  ((UINT64)0xFFFFFFFFFFFFFFFFULL)
#define MAX_INT32   ((INT32)0x7FFFFFFF)
#define MAX_INT64   ((INT64)0x7FFFFFFFFFFFFFFFLL)
#define MIN_INT64   (-MAX_INT64 - 1)
#define MAX_UINTN   MAX_UINT64
#define MAX_INTN    MAX_INT64
#define MAX_ADDRESS 0xFFFFFFFFFFFFFFFFULL

#define BIT0  0x00000001u
#define BIT1  0x00000002u
#define BIT2  0x00000004u
#define BIT3  0x00000008u
#define BIT4  0x00000010u
#define BIT5  0x00000020u
#define BIT6  0x00000040u
#define BIT7  0x00000080u
#define BIT8  0x00000100u
#define BIT9  0x00000200u
#define BIT10 0x00000400u
#define BIT11 0x00000800u
#define BIT12 0x00001000u
#define BIT13 0x00002000u
#define BIT14 0x00004000u
#define BIT15 0x00008000u
#define BIT16 0x00010000u
#define BIT29 0x20000000u
#define BIT30 0x40000000u
#define BIT31 0x80000000u
#define BIT63 0x8000000000000000ULL

#define SIZE_1KB   0x00000400u
#define SIZE_4KB   0x00001000u
#define SIZE_64KB  0x00010000u
#define SIZE_1MB   0x00100000u
#define SIZE_16MB  0x01000000u
#define SIZE_4GB   0x100000000ULL
#define BASE_1MB   0x00100000u
#define BASE_4GB   0x100000000ULL

// The UEFI calling convention, used by every interface function in both
// flavours so that function-pointer tables have one shape everywhere.
#define EFIAPI __attribute__((ms_abi))

// Variable argument lists of EFIAPI variadic functions.
typedef __builtin_ms_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_ms_va_start(Marker, Parameter)
#define VA_END(Marker)              __builtin_ms_va_end(Marker)
#define VA_COPY(Dest, Start)        __builtin_ms_va_copy(Dest, Start)
// Every argument occupies a 64-bit slot; reading a type narrower than int
// from a variadic list is undefined, so it is refused at compile time.
#define VA_ARG(Marker, TYPE)                                                   \
  (static_cast<void>(sizeof(char[sizeof(TYPE) >= sizeof(int) ? 1 : -1])),      \
   __builtin_va_arg(Marker, TYPE))

// Exported from a host image (its entry point and machine binding); nothing
// in the firmware flavour, whose images have no exports.
#if defined(FLAVOUR_HOST)
#define IMAGE_EXPORT extern "C" __attribute__((visibility("default"), used))
#else
#define IMAGE_EXPORT extern "C"
#endif

#define OFFSET_OF(TYPE, Field) ((UINTN)__builtin_offsetof(TYPE, Field))
#define ARRAY_SIZE(Array)      (sizeof(Array) / sizeof((Array)[0]))
#define ALIGN_VALUE(Value, Alignment) ((Value) + (((Alignment) - (Value)) & ((Alignment) - 1)))
#define ALIGN_POINTER(Pointer, Alignment) ((VOID *)(ALIGN_VALUE((UINTN)(Pointer), (Alignment))))
#define SIGNATURE_16(A, B)       ((A) | ((B) << 8))
#define SIGNATURE_32(A, B, C, D) (SIGNATURE_16(A, B) | (SIGNATURE_16(C, D) << 16))
#define SIGNATURE_64(A, B, C, D, E, F, G, H) \
  (SIGNATURE_32(A, B, C, D) | ((UINT64)(SIGNATURE_32(E, F, G, H)) << 32))

// Finds the record that embeds Field at Record's address.
#define BASE_CR(Record, TYPE, Field) \
  ((TYPE *)((CHAR8 *)(Record) - OFFSET_OF(TYPE, Field)))

template <typename T> constexpr T MIN(T A, T B) { return A < B ? A : B; }
template <typename T> constexpr T MAX(T A, T B) { return A > B ? A : B; }

// Placement new: there is no <new> in freestanding code.
#if defined(FLAVOUR_FIRMWARE)
inline void *operator new(size_t, void *Where) noexcept { return Where; }
#else
#include <new>
#endif

//
// The 128-bit identifier of protocols, PPIs, HOBs and variables.
//
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8  Data4[8];
} GUID;

//
// Status values. Errors have bit 63 set and the UEFI status number in the low
// bits; warnings are small positive values.
//
typedef UINTN RETURN_STATUS;

#define MAX_BIT             0x8000000000000000ULL
#define ENCODE_ERROR(Code)  ((RETURN_STATUS)(MAX_BIT | (Code)))
#define ENCODE_WARNING(Code) ((RETURN_STATUS)(Code))
#define RETURN_ERROR(Code)  (((INTN)(RETURN_STATUS)(Code)) < 0)

#define RETURN_SUCCESS               0
#define RETURN_LOAD_ERROR            ENCODE_ERROR(1)
#define RETURN_INVALID_PARAMETER     ENCODE_ERROR(2)
#define RETURN_UNSUPPORTED           ENCODE_ERROR(3)
#define RETURN_BAD_BUFFER_SIZE       ENCODE_ERROR(4)
#define RETURN_BUFFER_TOO_SMALL      ENCODE_ERROR(5)
#define RETURN_NOT_READY             ENCODE_ERROR(6)
#define RETURN_DEVICE_ERROR          ENCODE_ERROR(7)
#define RETURN_WRITE_PROTECTED       ENCODE_ERROR(8)
#define RETURN_OUT_OF_RESOURCES      ENCODE_ERROR(9)
#define RETURN_VOLUME_CORRUPTED      ENCODE_ERROR(10)
#define RETURN_VOLUME_FULL           ENCODE_ERROR(11)
#define RETURN_NO_MEDIA              ENCODE_ERROR(12)
#define RETURN_MEDIA_CHANGED         ENCODE_ERROR(13)
#define RETURN_NOT_FOUND             ENCODE_ERROR(14)
#define RETURN_ACCESS_DENIED         ENCODE_ERROR(15)
#define RETURN_NO_RESPONSE           ENCODE_ERROR(16)
#define RETURN_NO_MAPPING            ENCODE_ERROR(17)
#define RETURN_TIMEOUT               ENCODE_ERROR(18)
#define RETURN_NOT_STARTED           ENCODE_ERROR(19)
#define RETURN_ALREADY_STARTED       ENCODE_ERROR(20)
#define RETURN_ABORTED               ENCODE_ERROR(21)
#define RETURN_ICMP_ERROR            ENCODE_ERROR(22)
#define RETURN_TFTP_ERROR            ENCODE_ERROR(23)
#define RETURN_PROTOCOL_ERROR        ENCODE_ERROR(24)
#define RETURN_INCOMPATIBLE_VERSION  ENCODE_ERROR(25)
#define RETURN_SECURITY_VIOLATION    ENCODE_ERROR(26)
#define RETURN_CRC_ERROR             ENCODE_ERROR(27)
#define RETURN_END_OF_MEDIA          ENCODE_ERROR(28)
#define RETURN_END_OF_FILE           ENCODE_ERROR(31)
#define RETURN_INVALID_LANGUAGE      ENCODE_ERROR(32)
#define RETURN_COMPROMISED_DATA      ENCODE_ERROR(33)

#define RETURN_WARN_UNKNOWN_GLYPH    ENCODE_WARNING(1)
#define RETURN_WARN_DELETE_FAILURE   ENCODE_WARNING(2)
#define RETURN_WARN_WRITE_FAILURE    ENCODE_WARNING(3)
#define RETURN_WARN_BUFFER_TOO_SMALL ENCODE_WARNING(4)
#define RETURN_WARN_STALE_DATA       ENCODE_WARNING(5)

//
// The link of a circular doubly linked list; a list head points to itself
// when empty, and records embed a link and are found back with BASE_CR.
//
struct LIST_LINK {
  LIST_LINK *ForwardLink;
  LIST_LINK *BackLink;
};

#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead) { &(ListHead), &(ListHead) }

//
// Build-time configuration values (fixed at build). Assertion texts name
// them by these spellings.
//
constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength = 1000000;
constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength   = 1000000;
constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumLinkedListLength    = 1000000;
#define FixedPcdGet32(TokenName) _gPcd_FixedAtBuild_##TokenName
