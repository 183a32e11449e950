// The image in which a fault happened: searched down from the faulting
// address for a PE or TE header, then named by its debug directory. Memory
// is read through the machine layer, so that a search that meets no memory
// ends the search instead of faulting again.
#include <Library/BaseMemoryLib.h>
#include <Library/MachineLib.h>

#include "ExceptionHandlerInternal.h"

namespace {

constexpr UINT32 kPeSignature = 0x00004550;
constexpr UINT16 kMzSignature = 0x5A4D;  // "MZ"
constexpr UINT16 kTeSignature = 0x5A56;  // "VZ"
constexpr UINT32 kTeHeaderSize = 40;
constexpr UINT32 kDebugTypeCodeView = 2;
constexpr UINTN kDebugEntrySize = 28;

template <typename T>
BOOLEAN Read(UINT64 Address, T *Value) {
  return MachineReadMemory(Address, Value, sizeof(T));
}

BOOLEAN IsTeMachine(UINT16 Machine) {
  return Machine == 0x014C || Machine == 0x0200 || Machine == 0x0EBC || Machine == 0x8664 || Machine == 0xAA64 ||
         Machine == 0x01C2;
}

// The debug directory (address and size) of the image at Image.
struct IMAGE_LOOKUP {
  UINT64 Image;
  UINT64 EntryPoint;
  UINT64 DebugDirectory;  // 0: none
  UINT32 DebugSize;
  INT64  RvaAdjust;       // added to relative addresses (TE images)
};

BOOLEAN LookAtPe(UINT64 Candidate, UINT64 Rip, IMAGE_LOOKUP *Found) {
  UINT32 PeOffset = 0, Signature = 0;
  if (!Read(Candidate + 0x3C, &PeOffset) || Candidate + PeOffset >= Rip ||
      !Read(Candidate + PeOffset, &Signature) || Signature != kPeSignature) {
    return FALSE;
  }
  const UINT64 Optional = Candidate + PeOffset + 4 + 20;
  UINT16 Magic = 0;
  UINT32 EntryPoint = 0;
  Read(Optional, &Magic);
  Read(Optional + 16, &EntryPoint);
  *Found = {Candidate, Candidate + EntryPoint, 0, 0, 0};
  UINT32 RvaCount = 0;
  UINT64 Directories = 0;
  if (Magic == 0x10B) {
    Read(Optional + 92, &RvaCount);
    Directories = Optional + 96;
  } else if (Magic == 0x20B) {
    Read(Optional + 108, &RvaCount);
    Directories = Optional + 112;
  }
  if (Directories != 0 && RvaCount >= 7) {
    UINT32 Rva = 0, Size = 0;
    Read(Directories + 6 * 8, &Rva);
    Read(Directories + 6 * 8 + 4, &Size);
    if (Rva != 0 && Size != 0) {
      Found->DebugDirectory = Candidate + Rva;
      Found->DebugSize = Size;
    }
  }
  return TRUE;
}

BOOLEAN LookAtTe(UINT64 Candidate, IMAGE_LOOKUP *Found) {
  UINT16 Machine = 0, StrippedSize = 0;
  UINT32 EntryPoint = 0, DebugRva = 0, DebugSize = 0;
  if (!Read(Candidate + 2, &Machine) || !IsTeMachine(Machine)) {
    return FALSE;
  }
  Read(Candidate + 6, &StrippedSize);
  Read(Candidate + 8, &EntryPoint);
  Read(Candidate + 32, &DebugRva);
  Read(Candidate + 36, &DebugSize);
  const INT64 Adjust = (INT64)kTeHeaderSize - StrippedSize;
  *Found = {Candidate, (UINT64)((INT64)(Candidate + EntryPoint) + Adjust), 0, 0, Adjust};
  if (DebugRva != 0 && DebugSize != 0) {
    Found->DebugDirectory = (UINT64)((INT64)(Candidate + DebugRva) + Adjust);
    Found->DebugSize = DebugSize;
  }
  return TRUE;
}

// The debug file name of a CodeView entry, into Name (terminated).
BOOLEAN FindPdbName(const IMAGE_LOOKUP &Image, CHAR8 *Name, UINTN NameSize) {
  for (UINTN Offset = 0; Offset + kDebugEntrySize <= Image.DebugSize; Offset += kDebugEntrySize) {
    UINT32 Type = 0, Size = 0, Rva = 0;
    if (!Read(Image.DebugDirectory + Offset + 12, &Type) || !Read(Image.DebugDirectory + Offset + 16, &Size) ||
        !Read(Image.DebugDirectory + Offset + 20, &Rva)) {
      return FALSE;
    }
    if (Type != kDebugTypeCodeView || Size == 0) {
      continue;
    }
    const UINT64 Data = (UINT64)((INT64)(Image.Image + Rva) + Image.RvaAdjust);
    UINT32 Signature = 0;
    if (!Read(Data, &Signature)) {
      return FALSE;
    }
    UINT64 NameAt = Signature == 0x3031424E   ? Data + 16   // "NB10"
                    : Signature == 0x53445352 ? Data + 24   // "RSDS"
                    : Signature == 0x434F544D ? Data + 20   // "MTOC"
                                              : 0;
    if (NameAt == 0) {
      continue;
    }
    // The name byte by byte, up to its terminator or the buffer's end.
    UINTN Length = 0;
    while (Length + 1 < NameSize && Read(NameAt + Length, &Name[Length]) && Name[Length] != 0) {
      Length++;
    }
    Name[Length] = 0;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

VOID DumpModuleImageInfo(UINT64 Rip) {
  IMAGE_LOOKUP Image = {};
  BOOLEAN Found = FALSE;
  for (UINT64 Candidate = Rip & ~3ull; Candidate > 0 && !Found; Candidate -= 4) {
    UINT16 Signature = 0;
    if (!Read(Candidate, &Signature)) {
      continue;
    }
    if (Signature == kMzSignature) {
      Found = LookAtPe(Candidate, Rip, &Image);
    } else if (Signature == kTeSignature) {
      Found = LookAtTe(Candidate, &Image);
    }
  }
  if (!Found) {
    SerialPrint("!!!! Can't find image information. !!!!\n");
    return;
  }
  CHAR8 Name[256];
  SerialPrint("!!!! Find image ");
  if (Image.DebugDirectory != 0 && FindPdbName(Image, Name, sizeof Name)) {
    SerialPrint("%a", Name);
  } else {
    SerialPrint("(No PDB) ");
  }
  SerialPrint(" (ImageBase=%016lp, EntryPoint=%016p) !!!!\n", (VOID *)(UINTN)Image.Image,
              (VOID *)(UINTN)Image.EntryPoint);
}
