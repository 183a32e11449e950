// The machine type of a PE32+ or TE image, read from its headers.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeCoffGetEntryPointLib.h>

namespace {

constexpr UINT16 kDosSignature = 0x5A4D;       // "MZ"
constexpr UINT16 kTeSignature = 0x5A56;        // "VZ"
constexpr UINT32 kPeSignature = 0x00004550;    // "PE\0\0"
constexpr UINTN kDosNewHeaderOffset = 0x3C;    // e_lfanew

template <typename T>
T ReadAt(const UINT8 *Base, UINTN Offset) {
  T Value;
  CopyBytes(&Value, Base + Offset, sizeof Value);
  return Value;
}

}  // namespace

EFIAPI UINT16 PeCoffLoaderGetMachineType(const VOID *Pe32Data) {
  ASSERT(Pe32Data != ((void *) 0));
  if (Pe32Data == nullptr) {
    return 0;
  }
  const UINT8 *Image = (const UINT8 *)Pe32Data;
  const UINT8 *Header = Image;
  if (ReadAt<UINT16>(Image, 0) == kDosSignature) {
    Header = Image + ReadAt<UINT32>(Image, kDosNewHeaderOffset);
  }
  // The TE header's Machine follows its 2-byte signature; the PE file
  // header's follows the 4-byte one.
  if (ReadAt<UINT16>(Header, 0) == kTeSignature) {
    return ReadAt<UINT16>(Header, 2);
  }
  if (ReadAt<UINT32>(Header, 0) == kPeSignature) {
    return ReadAt<UINT16>(Header, 4);
  }
  return 0;
}
