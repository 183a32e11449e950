// The growing string append and the search-and-replace copy.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

EFIAPI CHAR16 *GrowAndAppendStr(CHAR16 **Destination, UINTN *CurrentSize, CONST CHAR16 *Source, UINTN Count) {
  if (Destination == nullptr) {
    return nullptr;
  }
  if (Source == nullptr) {
    return *Destination;
  }
  if (CurrentSize != nullptr && *CurrentSize == 0) {
    *Destination = nullptr;
  }
  // A string given without its size: its own size is all the room it has.
  UINTN OwnSize = 0;
  if (*Destination != nullptr && CurrentSize == nullptr) {
    OwnSize = StrSize(*Destination);
    CurrentSize = &OwnSize;
  }
  // A count of 0 (or one beyond the text) appends all of Source, and the
  // buffer is sized for what is really appended.
  UINTN SourceLength = StrLen(Source);
  if (Count == 0 || Count > SourceLength) {
    Count = SourceLength;
  }
  UINTN BufferSize = 0;
  if (CurrentSize != nullptr) {
    UINTN Needed = (*Destination != nullptr ? StrSize(*Destination) : sizeof(CHAR16)) + Count * sizeof(CHAR16);
    if (Needed > *CurrentSize) {
      UINTN Step = Count != 0 ? 4 * Count : sizeof(CHAR16);
      UINTN NewSize = *CurrentSize;
      while (NewSize < Needed) {
        NewSize += Step;
      }
      UINTN OldSize = *Destination != nullptr ? *CurrentSize : 0;
      CHAR16 *Grown = static_cast<CHAR16 *>(ResizePool(OldSize, NewSize, *Destination));
      if (Grown == nullptr) {
        if (*Destination != nullptr) {
          ReleasePool(*Destination);
        }
        *Destination = nullptr;
        return nullptr;
      }
      *Destination = Grown;
      *CurrentSize = NewSize;
    }
    BufferSize = *CurrentSize;
  } else {
    BufferSize = (Count + 1) * sizeof(CHAR16);
    *Destination = static_cast<CHAR16 *>(AllocateClearedPool(BufferSize));
    if (*Destination == nullptr) {
      return nullptr;
    }
  }
  StrAppendNS(*Destination, BufferSize / sizeof(CHAR16), Source, Count);
  return *Destination;
}

namespace {

// Whether the Length characters of Find begin Text (which may be shorter).
bool BeginsWith(CONST CHAR16 *Text, CONST CHAR16 *Find, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] != Find[Index]) {
      return false;
    }
  }
  return true;
}

// Whether the Size bytes at Buffer overlap the text Text of Length characters.
bool Overlaps(CONST VOID *Buffer, UINTN Size, CONST CHAR16 *Text, UINTN Length) {
  const UINTN Start = (UINTN)Buffer;
  const UINTN TextStart = (UINTN)Text;
  return TextStart < Start + Size && Start < TextStart + (Length + 1) * sizeof(CHAR16);
}

}  // namespace

EFIAPI EFI_STATUS ShellSubstituteText(CONST CHAR16 *Source, CHAR16 *Destination, UINTN DestinationSize,
                                      CONST CHAR16 *Find, CONST CHAR16 *Replace, BOOLEAN SkipPreCaret) {
  if (Source == nullptr || Destination == nullptr || Find == nullptr || Replace == nullptr || *Find == 0 ||
      *Source == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The replacement is copied only when writing the destination could
  // change it.
  const UINTN ReplaceLength = StrLen(Replace);
  PoolPointer<CHAR16> Copy;
  if (Overlaps(Destination, DestinationSize, Replace, ReplaceLength)) {
    Copy.Reset(static_cast<CHAR16 *>(AllocatePoolCopy((ReplaceLength + 1) * sizeof(CHAR16), Replace)));
    if (!Copy) {
      return EFI_OUT_OF_RESOURCES;
    }
    Replace = Copy.Get();
  }
  // Only the terminator is written, not the whole buffer: nothing after
  // the result's terminator is read.
  ZeroBytes(Destination, MIN(DestinationSize, (UINTN)sizeof(CHAR16)));
  const UINTN FindLength = StrLen(Find);
  UINTN Used = 0;
  const UINTN Room = DestinationSize / sizeof(CHAR16);
  for (UINTN Index = 0; Source[Index] != 0;) {
    // The first character decides most positions.
    bool Found = Source[Index] == Find[0] && BeginsWith(Source + Index, Find, FindLength) &&
                 (!SkipPreCaret || Index == 0 || Source[Index - 1] != u'^');
    if (Found) {
      if (Used + ReplaceLength + 1 > Room) {
        return EFI_BUFFER_TOO_SMALL;
      }
      CopyBytes(Destination + Used, Replace, ReplaceLength * sizeof(CHAR16));
      Used += ReplaceLength;
      Destination[Used] = 0;
      Index += FindLength;
      continue;
    }
    // The characters up to the next one that could begin a match, copied
    // at once; as many as fit when they do not all fit.
    UINTN Run = 1;
    while (Source[Index + Run] != 0 && Source[Index + Run] != Find[0]) {
      Run++;
    }
    const bool Fits = Used + Run + 1 <= Room;
    const UINTN Copied = Fits ? Run : (Room > Used + 1 ? Room - Used - 1 : 0);
    CopyBytes(Destination + Used, Source + Index, Copied * sizeof(CHAR16));
    Used += Copied;
    if (Used < Room) {
      Destination[Used] = 0;
    }
    if (!Fits) {
      return EFI_BUFFER_TOO_SMALL;
    }
    Index += Run;
  }
  return EFI_SUCCESS;
}
