// Little-endian loads and stores at any alignment, byte by byte.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

namespace {

// Each public load or store checks its pointer and then hands over to one of two templates, which
// move the value a byte at a time with the low eight bits at the lowest address. Neither the
// buffer's alignment nor the processor's byte order matters.
template <typename T> T LoadLittleEndian(const VOID *Buffer) {
  const UINT8 *Bytes = (const UINT8 *)Buffer;
  T Value = 0;
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    // The byte is widened to T before the shift, as a UINT64's last byte moves up by 56 bits.
    // Bytes 34 12 load as 0x1234.
    Value |= (T)((T)Bytes[Index] << (8 * Index));
  }
  return Value;
}

template <typename T> T StoreLittleEndian(VOID *Buffer, T Value) {
  UINT8 *Bytes = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < sizeof(T); Index++) {
    Bytes[Index] = (UINT8)(Value >> (8 * Index));
  }
  return Value;
}

}  // namespace

EFIAPI UINT16 LoadU16(const VOID *Buffer) {
  if (!ASSERT_HOLDS (Buffer != ((void *) 0))) {
    return 0;
  }
  return LoadLittleEndian<UINT16>(Buffer);
}

EFIAPI UINT32 LoadU32(const VOID *Buffer) {
  if (!ASSERT_HOLDS (Buffer != ((void *) 0))) {
    return 0;
  }
  return LoadLittleEndian<UINT32>(Buffer);
}

EFIAPI UINT64 LoadU64(const VOID *Buffer) {
  if (!ASSERT_HOLDS (Buffer != ((void *) 0))) {
    return 0;
  }
  return LoadLittleEndian<UINT64>(Buffer);
}

EFIAPI UINT16 StoreU16(VOID *Buffer, UINT16 Value) {
  // A null buffer skips the store but still gives back Value, so the result does not tell whether
  // anything was written.
  if (!ASSERT_HOLDS (Buffer != ((void *) 0))) {
    return Value;
  }
  return StoreLittleEndian(Buffer, Value);
}

EFIAPI UINT32 StoreU32(VOID *Buffer, UINT32 Value) {
  if (!ASSERT_HOLDS (Buffer != ((void *) 0))) {
    return Value;
  }
  return StoreLittleEndian(Buffer, Value);
}

EFIAPI UINT64 StoreU64(VOID *Buffer, UINT64 Value) {
  if (!ASSERT_HOLDS (Buffer != ((void *) 0))) {
    return Value;
  }
  return StoreLittleEndian(Buffer, Value);
}
