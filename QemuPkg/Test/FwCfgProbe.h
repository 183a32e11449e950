// The firmware configuration device as the QEMU test modules read it: the
// I/O-port interface only, enough to find a file or an item.
#pragma once

#include <PiPei.h>

#include <Library/IoLib.h>

namespace qemutest {

constexpr UINTN kFwCfgSelectorPort = 0x510;
constexpr UINTN kFwCfgDataPort = 0x511;
constexpr UINT16 kFwCfgSignature = 0x00;
constexpr UINT16 kFwCfgProcessorCount = 0x05;
constexpr UINT16 kFwCfgDirectory = 0x19;

inline VOID FwCfgSelect(UINT16 Item) { WritePort16(kFwCfgSelectorPort, Item); }

// The next Bytes bytes of the selected item as a big-endian number.
inline UINT32 FwCfgReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Value = Value << 8 | ReadPort8(kFwCfgDataPort);
  }
  return Value;
}

// The next two bytes as a little-endian number (the device's items).
inline UINT16 FwCfgReadUint16() {
  UINT16 Low = ReadPort8(kFwCfgDataPort);
  return (UINT16)(Low | ReadPort8(kFwCfgDataPort) << 8);
}

// TRUE when the device answers with its signature "QEMU".
inline BOOLEAN FwCfgPresent() {
  FwCfgSelect(kFwCfgSignature);
  return FwCfgReadBigEndian(4) == 0x51454D55;
}

inline BOOLEAN SameText(const CHAR8 *A, const CHAR8 *B) {
  for (; *A == *B; A++, B++) {
    if (*A == '\0') {
      return TRUE;
    }
  }
  return FALSE;
}

// Selects the file Name and gives its size; FALSE when the directory does
// not list it (or there is no device).
inline BOOLEAN FwCfgFindFile(const CHAR8 *Name, UINT32 *Size) {
  if (!FwCfgPresent()) {
    return FALSE;
  }
  FwCfgSelect(kFwCfgDirectory);
  UINT32 Count = FwCfgReadBigEndian(4);
  for (UINT32 Entry = 0; Entry < Count && Entry < 0x1000; Entry++) {
    UINT32 FileSize = FwCfgReadBigEndian(4);
    UINT16 Select = (UINT16)FwCfgReadBigEndian(2);
    FwCfgReadBigEndian(2);
    CHAR8 FileName[56];
    for (UINTN Index = 0; Index < sizeof FileName; Index++) {
      FileName[Index] = (CHAR8)ReadPort8(kFwCfgDataPort);
    }
    FileName[sizeof FileName - 1] = '\0';
    if (SameText(FileName, Name)) {
      FwCfgSelect(Select);
      *Size = FileSize;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace qemutest
