// A test PEI module that faults as the firmware configuration device's file
// "opt/zolt/test-fault" asks: "exception" (an undefined instruction),
// "assert" (a failed assertion) or "hang" (a loop that never ends). Without
// the file it does nothing.
#include <PiPei.h>

#include <Library/DebugLib.h>
#include <Library/IoLib.h>

namespace {

constexpr UINTN kSelectorPort = 0x510;
constexpr UINTN kDataPort = 0x511;
constexpr UINT16 kDirectoryItem = 0x19;

UINT32 ReadBigEndian(UINTN Bytes) {
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    Value = Value << 8 | ReadPort8(kDataPort);
  }
  return Value;
}

BOOLEAN SameName(const CHAR8 *A, const CHAR8 *B) {
  for (; *A == *B; A++, B++) {
    if (*A == '\0') {
      return TRUE;
    }
  }
  return FALSE;
}

// The file's first bytes, NUL-terminated (empty without the file).
VOID ReadFaultFile(CHAR8 *Text, UINTN Size) {
  Text[0] = '\0';
  WritePort16(kSelectorPort, kDirectoryItem);
  UINT32 Count = ReadBigEndian(4);
  for (UINT32 Entry = 0; Entry < Count && Entry < 0x1000; Entry++) {
    UINT32 FileSize = ReadBigEndian(4);
    UINT16 Select = (UINT16)ReadBigEndian(2);
    ReadBigEndian(2);
    CHAR8 Name[56];
    for (UINTN Index = 0; Index < sizeof Name; Index++) {
      Name[Index] = (CHAR8)ReadPort8(kDataPort);
    }
    Name[sizeof Name - 1] = '\0';
    if (SameName(Name, "opt/zolt/test-fault")) {
      WritePort16(kSelectorPort, Select);
      UINTN Length = FileSize < Size - 1 ? FileSize : Size - 1;
      for (UINTN Index = 0; Index < Length; Index++) {
        Text[Index] = (CHAR8)ReadPort8(kDataPort);
        if (Text[Index] == '\n') {
          Length = Index;
        }
      }
      Text[Length] = '\0';
      return;
    }
  }
}

}  // namespace

IMAGE_EXPORT EFIAPI EFI_STATUS _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices) {
  CHAR8 Fault[16];
  ReadFaultFile(Fault, sizeof Fault);
  if (SameName(Fault, "exception")) {
    DEBUG((DEBUG_INFO, "QemuFaultProbe: an undefined instruction\n"));
    __builtin_trap();
  } else if (SameName(Fault, "assert")) {
    DEBUG((DEBUG_INFO, "QemuFaultProbe: a failed assertion\n"));
    ASSERT(Fault[0] == '\0');
  } else if (SameName(Fault, "hang")) {
    DEBUG((DEBUG_INFO, "QemuFaultProbe: a loop without end\n"));
    for (volatile UINTN Forever = 1; Forever != 0;) {
    }
  }
  return EFI_SUCCESS;
}
