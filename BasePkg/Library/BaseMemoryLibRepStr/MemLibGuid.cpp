// GUID compare, copy and scan. A GUID is read and written as two 64-bit
// words that need not be aligned.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

namespace {

struct GuidWords {
  UINT64 Low;
  UINT64 High;
};

GuidWords ReadGuid(const VOID *Guid) {
  GuidWords Words;
  __builtin_memcpy(&Words.Low, Guid, sizeof(UINT64));
  __builtin_memcpy(&Words.High, (const UINT8 *)Guid + sizeof(UINT64), sizeof(UINT64));
  return Words;
}

}  // namespace

// TRUE when both 64-bit halves are equal.
BOOLEAN CompareGuid(const GUID *Guid1, const GUID *Guid2) {
  if (!ASSERT_HOLDS (Guid1 != ((void *) 0)) || !ASSERT_HOLDS (Guid2 != ((void *) 0))) {
    return FALSE;
  }
  GuidWords A = ReadGuid(Guid1);
  GuidWords B = ReadGuid(Guid2);
  return (A.Low == B.Low && A.High == B.High) ? TRUE : FALSE;
}

// Copies the 16 bytes as two 64-bit moves; returns Destination.
GUID *StoreGuid(GUID *Destination, const GUID *Source) {
  if (!ASSERT_HOLDS (Destination != ((void *) 0)) || !ASSERT_HOLDS (Source != ((void *) 0))) {
    return Destination;
  }
  GuidWords Words = ReadGuid(Source);
  __builtin_memcpy(Destination, &Words.Low, sizeof(UINT64));
  __builtin_memcpy((UINT8 *)Destination + sizeof(UINT64), &Words.High, sizeof(UINT64));
  return Destination;
}

// The first 16-byte slot that equals Guid, or NULL. Only whole slots are
// compared, so a GUID that straddles two slots is not found.
VOID *FindGuidInBuffer(const VOID *Buffer, UINTN Length, const GUID *Guid) {
  const GUID *GuidPtr = (const GUID *)Buffer;
  if (Length == 0) {
    return nullptr;
  }
  if (!ASSERT_HOLDS (Buffer != ((void *) 0)) ||
      !ASSERT_HOLDS (Guid != ((void *) 0)) ||
      !ASSERT_HOLDS (((UINTN)Buffer & (sizeof (Guid->Data1) - 1)) == 0) ||
      !ASSERT_HOLDS (Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)) ||
      !ASSERT_HOLDS ((Length & (sizeof (*GuidPtr) - 1)) == 0)) {
    return nullptr;
  }
  GuidWords Wanted = ReadGuid(Guid);
  for (UINTN Offset = 0; Length - Offset >= sizeof(*GuidPtr); Offset += sizeof(*GuidPtr)) {
    const UINT8 *Slot = (const UINT8 *)Buffer + Offset;
    GuidWords Words = ReadGuid(Slot);
    if (Words.Low == Wanted.Low && Words.High == Wanted.High) {
      return (VOID *)Slot;
    }
  }
  return nullptr;
}
