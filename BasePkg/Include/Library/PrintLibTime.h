// The EFI_TIME record that %t prints, until the UEFI type headers declare it.
#pragma once

#if __has_include(<Uefi/UefiBaseType.h>)
#include <Uefi/UefiBaseType.h>
#else
#include <Base.h>

typedef struct {
  UINT16 Year;
  UINT8  Month;
  UINT8  Day;
  UINT8  Hour;
  UINT8  Minute;
  UINT8  Second;
  UINT8  Pad1;
  UINT32 Nanosecond;
  INT16  TimeZone;
  UINT8  Daylight;
  UINT8  Pad2;
} EFI_TIME;
#endif
