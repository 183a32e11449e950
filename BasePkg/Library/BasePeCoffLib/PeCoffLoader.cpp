// The PE/COFF and TE loader: headers, sections, base relocations and the
// CodeView entry, with every offset checked before it is used.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeCoffLib.h>

namespace {

// Turns a PE32, PE32+ or TE image, fetched piece by piece through the caller's ImageRead callback,
// into a runnable image at DestinationAddress. The caller runs PeCoffLoaderGetImageInfo to learn
// ImageSize and SectionAlignment, sets DestinationAddress, then calls PeCoffLoaderLoadImage and
// after it PeCoffLoaderRelocateImage. Those three share only the context: each goes through
// StartStep, which clears ImageError and rebuilds a local Headers, so ImageRead must keep working
// until relocation is done. Header and section data come from ImageRead, while the debug and
// relocation tables are read from the loaded image. Helpers report failure through Fail, which
// leaves the detail in ImageError.
constexpr UINT16 kDosSignature = 0x5A4D;     // "MZ"
constexpr UINT16 kTeSignature = 0x5A56;      // "VZ"
constexpr UINT32 kPeSignature = 0x00004550;  // "PE\0\0"
constexpr UINT16 kMagicPe32 = 0x10B;
constexpr UINT16 kMagicPe32Plus = 0x20B;
constexpr UINT32 kDosNewHeaderOffset = 0x3C;
constexpr UINT32 kFileHeaderSize = 20;
constexpr UINT32 kTeHeaderSize = 40;
constexpr UINT32 kSectionHeaderSize = 40;
constexpr UINT32 kDebugEntrySize = 28;
constexpr UINT16 kFileRelocsStripped = 0x0001;
constexpr UINT32 kDirectoryBaseRelocation = 5;
constexpr UINT32 kDirectoryDebug = 6;
constexpr UINT32 kDebugTypeCodeView = 2;
constexpr UINT16 kMaxSections = 96;
// A TE image has no section alignment of its own; its sections keep the
// addresses of the image it was made from.
constexpr UINT32 kTeSectionAlignment = 0x1000;

// The facts of the headers, read afresh by every step so that nothing the
// caller changed in the context is trusted.
struct Headers {
  UINT16 Machine;
  UINT16 Subsystem;
  UINT16 NumberOfSections;
  BOOLEAN Te;
  BOOLEAN Stripped;
  UINT32 HeaderOffset;        // the PE signature or the TE header
  UINT32 SectionTableOffset;  // in the file
  UINT64 ImageBase;
  UINT32 EntryRva;
  UINT32 SectionAlignment;
  // Image addresses (RVAs) below Low belong to headers a TE image left out:
  // the image in memory is [Low, High).
  UINT64 Low;
  // One past the last image address. It comes from the optional header for PE and from the
  // furthest section end for TE; High - Low is the number of bytes the destination must hold.
  UINT64 High;
  UINT32 SizeOfHeaders;  // copied to the destination (TE: its header and table)
  // Both pairs are zero when the image has no such directory, and later steps test for that
  // instead of looking at the directory count again.
  UINT32 RelocationRva, RelocationSize;
  UINT32 DebugRva, DebugSize;
};

// The four section table fields the loader needs. Loaded() is never larger than Extent(), so the
// subtraction that sizes the zero fill in PeCoffLoaderLoadImage cannot wrap.
struct SectionHeader {
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;

  // Bytes the section occupies in memory. A VirtualSize of 0 falls back to the raw size, so 0 with
  // 0x200 raw bytes still occupies 0x200.
  UINT32 Extent() const { return VirtualSize != 0 ? VirtualSize : SizeOfRawData; }
  // Bytes taken from the file. With VirtualSize 0x1234 and 0x1400 raw bytes only 0x1234 are
  // loaded, leaving out the file padding; with VirtualSize 0x2000 and 0x200 raw bytes, 0x200 are
  // loaded and 0x1E00 remain to be zeroed.
  UINT32 Loaded() const { return VirtualSize != 0 && VirtualSize < SizeOfRawData ? VirtualSize : SizeOfRawData; }
};

// Needs a non-null Context, which is why StartStep returns directly for a null one.
RETURN_STATUS Fail(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT32 Error, RETURN_STATUS Status) {
  Context->ImageError = Error;
  return Status;
}

// Reads exactly Size bytes at Offset.
RETURN_STATUS ReadExactly(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT64 Offset, UINTN Size, VOID *Buffer) {
  // ImageRead takes the wanted size and gives back the size it delivered. A short read can come
  // with a success status, so both are tested.
  UINTN ReadSize = Size;
  RETURN_STATUS Status = Context->ImageRead(Context->Handle, (UINTN)Offset, &ReadSize, Buffer);
  if (RETURN_ERROR(Status) || ReadSize != Size) {
    return Fail(Context, IMAGE_ERROR_IMAGE_READ, RETURN_LOAD_ERROR);
  }
  return RETURN_SUCCESS;
}

// Copies the value out because header fields, relocation targets and debug data need not be
// aligned for T. There is no bounds check here: the caller must already know that the bytes exist.
template <typename T>
T At(const UINT8 *Bytes, UINTN Offset) {
  T Value;
  CopyBytes(&Value, Bytes + Offset, sizeof Value);
  return Value;
}

// Offset + Size <= Limit, without overflow.
bool Fits(UINT64 Offset, UINT64 Size, UINT64 Limit) { return Offset <= Limit && Size <= Limit - Offset; }

// Index must be below NumberOfSections; it is not checked here. The fields start at byte 8 because
// the section name fills the first eight.
RETURN_STATUS ReadSection(PE_COFF_LOADER_IMAGE_CONTEXT *Context, const Headers &H, UINTN Index, SectionHeader *Out) {
  UINT8 Raw[kSectionHeaderSize];
  RETURN_STATUS Status = ReadExactly(Context, H.SectionTableOffset + Index * kSectionHeaderSize, sizeof Raw, Raw);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  Out->VirtualSize = At<UINT32>(Raw, 8);
  Out->VirtualAddress = At<UINT32>(Raw, 12);
  Out->SizeOfRawData = At<UINT32>(Raw, 16);
  Out->PointerToRawData = At<UINT32>(Raw, 20);
  return RETURN_SUCCESS;
}

RETURN_STATUS ReadTeHeaders(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT32 Offset, Headers *H) {
  UINT8 Te[kTeHeaderSize];
  RETURN_STATUS Status = ReadExactly(Context, Offset, sizeof Te, Te);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // The number of bytes removed from the front of the original PE file. The 40-byte TE header took
  // their place, so everything after it moved down by StrippedSize - 40.
  UINT16 StrippedSize = At<UINT16>(Te, 6);
  // The TE header stands in for at least its own bytes of PE headers.
  if (StrippedSize < kTeHeaderSize) {
    return Fail(Context, IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE, RETURN_UNSUPPORTED);
  }
  H->Te = TRUE;
  H->Machine = At<UINT16>(Te, 2);
  H->NumberOfSections = At<UINT8>(Te, 4);
  H->Subsystem = At<UINT8>(Te, 5);
  H->EntryRva = At<UINT32>(Te, 8);
  H->ImageBase = At<UINT64>(Te, 16);
  H->RelocationRva = At<UINT32>(Te, 24);
  H->RelocationSize = At<UINT32>(Te, 28);
  H->DebugRva = At<UINT32>(Te, 32);
  H->DebugSize = At<UINT32>(Te, 36);
  // A TE header has no characteristics field to carry the stripped flag, so a missing relocation
  // directory stands for it.
  H->Stripped = H->RelocationRva == 0;
  H->SectionAlignment = kTeSectionAlignment;
  H->HeaderOffset = Offset;
  H->SectionTableOffset = Offset + kTeHeaderSize;
  // Example: with 328 bytes stripped, Low is 288 (0x120). A section whose PointerToRawData is
  // 0x200 is then found at 0xE0 in the TE file, and address 0x1000 lands 0xEE0 bytes into the
  // destination.
  H->Low = StrippedSize - kTeHeaderSize;
  H->SizeOfHeaders = kTeHeaderSize + H->NumberOfSections * kSectionHeaderSize;
  H->High = H->Low + H->SizeOfHeaders;  // grown to the sections' end below
  return RETURN_SUCCESS;
}

RETURN_STATUS ReadPeHeaders(PE_COFF_LOADER_IMAGE_CONTEXT *Context, UINT32 Offset, Headers *H) {
  UINT8 File[kFileHeaderSize];
  RETURN_STATUS Status = ReadExactly(Context, (UINT64)Offset + 4, sizeof File, File);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  H->Te = FALSE;
  H->Machine = At<UINT16>(File, 0);
  H->NumberOfSections = At<UINT16>(File, 2);
  UINT16 OptionalSize = At<UINT16>(File, 16);
  H->Stripped = (At<UINT16>(File, 18) & kFileRelocsStripped) != 0;
  H->HeaderOffset = Offset;
  // The section table follows the optional header at its declared size, even when that is larger
  // than the part read below.
  H->SectionTableOffset = Offset + 4 + kFileHeaderSize + OptionalSize;

  // The optional header, as far as the fields read here go.
  UINT8 Optional[240] = {};
  // 240 bytes hold a PE32+ optional header with 16 directories: 112 + 16 * 8. A shorter header
  // leaves the rest of the buffer zero, and a longer one is read only this far.
  UINTN Wanted = OptionalSize < sizeof Optional ? OptionalSize : sizeof Optional;
  if (Wanted < 2) {
    return Fail(Context, IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE, RETURN_UNSUPPORTED);
  }
  Status = ReadExactly(Context, (UINT64)Offset + 4 + kFileHeaderSize, Wanted, Optional);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  UINT16 Magic = At<UINT16>(Optional, 0);
  UINTN DirectoriesAt;
  UINT32 DirectoryCount;
  // The two formats differ in the width of ImageBase and in where the directories begin. The
  // minimum sizes, 112 and 96, cover every fixed field read below, so only the directories need a
  // check of their own.
  if (Magic == kMagicPe32Plus && Wanted >= 112) {
    H->ImageBase = At<UINT64>(Optional, 24);
    DirectoryCount = At<UINT32>(Optional, 108);
    DirectoriesAt = 112;
  } else if (Magic == kMagicPe32 && Wanted >= 96) {
    H->ImageBase = At<UINT32>(Optional, 28);
    DirectoryCount = At<UINT32>(Optional, 92);
    DirectoriesAt = 96;
  } else {
    return Fail(Context, IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE, RETURN_UNSUPPORTED);
  }
  H->EntryRva = At<UINT32>(Optional, 16);
  H->SectionAlignment = At<UINT32>(Optional, 32);
  H->Low = 0;
  H->High = At<UINT32>(Optional, 56);
  H->SizeOfHeaders = At<UINT32>(Optional, 60);
  H->Subsystem = At<UINT16>(Optional, 68);
  auto Directory = [&](UINT32 Index, UINT32 *Rva, UINT32 *Size) {
    UINTN Entry = DirectoriesAt + 8 * Index;
    // An entry counts only if the header declares it and its eight bytes were read. For PE32+
    // directory 5 starts at 112 + 40 = 152, so it needs an optional header of at least 160 bytes;
    // otherwise it is reported as absent.
    bool Present = Index < DirectoryCount && Entry + 8 <= Wanted;
    *Rva = Present ? At<UINT32>(Optional, Entry) : 0;
    *Size = Present ? At<UINT32>(Optional, Entry + 4) : 0;
  };
  Directory(kDirectoryBaseRelocation, &H->RelocationRva, &H->RelocationSize);
  Directory(kDirectoryDebug, &H->DebugRva, &H->DebugSize);

  // PeCoffLoaderLoadImage uses SectionAlignment - 1 as a bit mask, which works only for a power of
  // two. Zero would pass the bit test, so it is refused separately.
  if (H->SectionAlignment == 0 || (H->SectionAlignment & (H->SectionAlignment - 1)) != 0) {
    return Fail(Context, IMAGE_ERROR_INVALID_SECTION_ALIGNMENT, RETURN_UNSUPPORTED);
  }
  // The headers must cover the whole section table and fit in the image, since
  // PeCoffLoaderLoadImage copies SizeOfHeaders bytes to a destination of only High - Low bytes.
  if (H->SizeOfHeaders < (UINT64)H->SectionTableOffset + H->NumberOfSections * kSectionHeaderSize ||
      H->SizeOfHeaders > H->High) {
    return Fail(Context, IMAGE_ERROR_INVALID_IMAGE_SIZE, RETURN_UNSUPPORTED);
  }
  return RETURN_SUCCESS;
}

// Reads and checks the headers and the section table.
RETURN_STATUS ReadHeaders(PE_COFF_LOADER_IMAGE_CONTEXT *Context, Headers *H) {
  ZeroBytes(H, sizeof *H);
  if (Context->ImageRead == nullptr) {
    return Fail(Context, IMAGE_ERROR_IMAGE_READ, RETURN_INVALID_PARAMETER);
  }
  UINT8 Dos[kDosNewHeaderOffset + 4];
  UINT32 Offset = 0;
  UINT16 Signature16 = 0;
  // Only two bytes are read at first, because an image that starts directly with a TE or PE header
  // need not be long enough for a DOS header.
  RETURN_STATUS Status = ReadExactly(Context, 0, sizeof Signature16, &Signature16);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  if (Signature16 == kDosSignature) {
    Status = ReadExactly(Context, 0, sizeof Dos, Dos);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    Offset = At<UINT32>(Dos, kDosNewHeaderOffset);
  }
  UINT32 Signature = 0;
  Status = ReadExactly(Context, Offset, sizeof Signature, &Signature);
  if (RETURN_ERROR(Status)) {
    // A header offset that leads outside the file means this is not a supported image, so the read
    // error from ReadExactly is replaced.
    return Fail(Context, IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE, RETURN_UNSUPPORTED);
  }
  if ((UINT16)Signature == kTeSignature) {
    Status = ReadTeHeaders(Context, Offset, H);
  } else if (Signature == kPeSignature) {
    Status = ReadPeHeaders(Context, Offset, H);
  } else {
    return Fail(Context, IMAGE_ERROR_INVALID_PE_HEADER_SIGNATURE, RETURN_UNSUPPORTED);
  }
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // Tested before the loop, so a bad count is refused before any section is read.
  if (H->NumberOfSections > kMaxSections) {
    return Fail(Context, IMAGE_ERROR_INVALID_IMAGE_SIZE, RETURN_UNSUPPORTED);
  }

  // Every section lies in the image, after the headers (a TE image's end is
  // where its last section ends).
  UINT64 Limit = H->Te ? MAX_UINT32 : H->High;
  for (UINTN Index = 0; Index < H->NumberOfSections; Index++) {
    SectionHeader S;
    Status = ReadSection(Context, *H, Index, &S);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    // Starting after the headers keeps a section from overwriting them. The raw pointer is held to
    // Low because the loader subtracts Low from it to get a TE file offset; a section without raw
    // data may have any pointer.
    if (S.VirtualAddress < H->Low + H->SizeOfHeaders || !Fits(S.VirtualAddress, S.Extent(), Limit) ||
        (S.SizeOfRawData != 0 && S.PointerToRawData < H->Low)) {
      return Fail(Context, IMAGE_ERROR_SECTION_NOT_LOADED, RETURN_LOAD_ERROR);
    }
    // The sections need not be in address order, so High keeps the maximum. The sum is taken in 64
    // bits so that it cannot wrap.
    if (H->Te && S.VirtualAddress + (UINT64)S.Extent() > H->High) {
      H->High = S.VirtualAddress + (UINT64)S.Extent();
    }
  }
  // Has to follow the loop, as a TE image's High is not final before it. In a PE image Low is 0,
  // so an entry address of 0 is accepted.
  if (H->EntryRva < H->Low || H->EntryRva >= H->High) {
    return Fail(Context, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_LOAD_ERROR);
  }
  return RETURN_SUCCESS;
}

// Every step starts from the headers, read afresh.
RETURN_STATUS StartStep(PE_COFF_LOADER_IMAGE_CONTEXT *Context, Headers *H) {
  if (Context == nullptr) {
    return RETURN_INVALID_PARAMETER;
  }
  Context->ImageError = IMAGE_ERROR_SUCCESS;
  return ReadHeaders(Context, H);
}

}  // namespace

// An ImageRead for images already in memory. FileHandle must be the context itself, with
// SourceAddress and SourceSize set.
EFIAPI RETURN_STATUS PeCoffLoaderImageReadFromMemory(VOID *FileHandle, UINTN FileOffset, UINTN *ReadSize,
                                                     VOID *Buffer) {
  auto *Context = (PE_COFF_LOADER_IMAGE_CONTEXT *)FileHandle;
  if (Context == nullptr || ReadSize == nullptr || Buffer == nullptr) {
    return RETURN_INVALID_PARAMETER;
  }
  // An offset equal to SourceSize is allowed and gives zero bytes with success; ReadExactly then
  // turns that into an error if it wanted more. The test also keeps the subtraction below from
  // wrapping.
  if (FileOffset > Context->SourceSize) {
    *ReadSize = 0;
    return RETURN_LOAD_ERROR;
  }
  if (*ReadSize > Context->SourceSize - FileOffset) {
    *ReadSize = Context->SourceSize - FileOffset;
  }
  const UINT8 *Source = (const UINT8 *)Context->SourceAddress + FileOffset;
  if (Source != Buffer) {
    CopyBytes(Buffer, Source, *ReadSize);
  }
  return RETURN_SUCCESS;
}

// Fills the context from the headers without touching the destination, so it can run before any
// memory is allocated. EntryPoint and PdbPointer are cleared here and get their values in
// PeCoffLoaderLoadImage.
EFIAPI RETURN_STATUS PeCoffLoaderGetImageInfo(PE_COFF_LOADER_IMAGE_CONTEXT *Context) {
  Headers H;
  RETURN_STATUS Status = StartStep(Context, &H);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  Context->Machine = H.Machine;
  Context->ImageType = H.Subsystem;
  Context->IsTeImage = H.Te;
  // Undoes the subtraction made in ReadTeHeaders, giving back the StrippedSize stored in the TE
  // header.
  Context->TeStrippedSize = H.Te ? (UINT32)H.Low + kTeHeaderSize : 0;
  Context->RelocationsStripped = H.Stripped;
  Context->SectionAlignment = H.SectionAlignment;
  Context->SizeOfHeaders = H.SizeOfHeaders;
  Context->PeCoffHeaderOffset = H.HeaderOffset;
  Context->ImageSize = H.High - H.Low;
  // The link address of what the destination receives (a TE image's header
  // lies Low bytes above its image base).
  Context->ImageAddress = H.ImageBase + H.Low;
  Context->DebugDirectoryEntryRva = H.DebugRva;
  Context->EntryPoint = 0;
  Context->PdbPointer = nullptr;
  return RETURN_SUCCESS;
}

namespace {

// The CodeView entry's PDB path, or NULL; an entry too short for its own
// signature is refused.
RETURN_STATUS FindPdbPath(PE_COFF_LOADER_IMAGE_CONTEXT *Context, const Headers &H, UINT8 *Base) {
  if (H.DebugRva == 0 || H.DebugSize == 0) {
    return RETURN_SUCCESS;
  }
  if (H.DebugRva < H.Low || !Fits(H.DebugRva, H.DebugSize, H.High)) {
    return Fail(Context, IMAGE_ERROR_UNSUPPORTED, RETURN_LOAD_ERROR);
  }
  // The first CodeView entry decides the result: every path after the type test returns.
  for (UINT32 Offset = 0; Offset + kDebugEntrySize <= H.DebugSize; Offset += kDebugEntrySize) {
    const UINT8 *Entry = Base + H.DebugRva + Offset;
    if (At<UINT32>(Entry, 12) != kDebugTypeCodeView) {
      continue;
    }
    UINT32 Size = At<UINT32>(Entry, 16);
    UINT32 Rva = At<UINT32>(Entry, 20);
    if (Rva == 0) {
      return RETURN_SUCCESS;  // not mapped into the image
    }
    // Size must be at least 4 so that the signature comparison below stays inside the entry.
    if (Rva < H.Low || !Fits(Rva, Size, H.High) || Size < 4) {
      return Fail(Context, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
    }
    const UINT8 *Data = Base + Rva;
    UINT32 Skip;
    if (CompareBytes(Data, "NB10", 4) == 0) {
      // Skip is the length of the fixed part before the path. For RSDS that is 4 bytes of
      // signature, 16 of GUID and 4 of age.
      Skip = 16;
    } else if (CompareBytes(Data, "RSDS", 4) == 0) {
      Skip = 24;
    } else if (CompareBytes(Data, "MTOC", 4) == 0) {
      Skip = 20;
    } else {
      return RETURN_SUCCESS;
    }
    if (Size <= Skip) {
      return Fail(Context, IMAGE_ERROR_UNSUPPORTED, RETURN_UNSUPPORTED);
    }
    // The path must end inside the entry.
    for (UINT32 Index = Skip; Index < Size; Index++) {
      // PdbPointer points into the loaded image, so it lasts only as long as that memory. Without
      // a terminating zero it stays null and the load still succeeds.
      if (Data[Index] == 0) {
        Context->PdbPointer = (const CHAR8 *)Data + Skip;
        break;
      }
    }
    return RETURN_SUCCESS;
  }
  return RETURN_SUCCESS;
}

}  // namespace

EFIAPI RETURN_STATUS PeCoffLoaderLoadImage(PE_COFF_LOADER_IMAGE_CONTEXT *Context) {
  Headers H;
  RETURN_STATUS Status = StartStep(Context, &H);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  UINT64 ImageSize = H.High - H.Low;
  UINT64 Destination = Context->DestinationAddress;
  // Addresses in the image are relative to Base.
  UINT8 *Base = (UINT8 *)(UINTN)(Destination - H.Low);
  // Refuses a null destination and one where the image would run past the end of the address
  // space.
  if (Destination == 0 || Destination + ImageSize < Destination) {
    return Fail(Context, IMAGE_ERROR_INVALID_IMAGE_ADDRESS, RETURN_INVALID_PARAMETER);
  }
  if (!H.Te && (Destination & (H.SectionAlignment - 1)) != 0) {
    return Fail(Context, IMAGE_ERROR_INVALID_SECTION_ALIGNMENT, RETURN_INVALID_PARAMETER);
  }

  // Running in place: the image must already lie where it runs, every
  // section at its address and the whole image inside its source; anything
  // else would copy and zero-fill bytes that follow the image.
  bool InPlace = Context->SourceAddress != 0 && Destination == Context->SourceAddress;
  if (InPlace && ImageSize > Context->SourceSize) {
    return Fail(Context, IMAGE_ERROR_INVALID_IMAGE_SIZE, RETURN_BUFFER_TOO_SMALL);
  }

  if (!InPlace) {
    // The gaps between sections read as zero, as in every load.
    ZeroBytes((VOID *)(UINTN)Destination, ImageSize);
    // A PE image is copied from the start of the file, DOS header included; a TE image from its
    // own header, so that this header lands exactly at the destination.
    UINT64 HeaderSource = H.Te ? H.HeaderOffset : 0;
    Status = ReadExactly(Context, HeaderSource, H.SizeOfHeaders, (VOID *)(UINTN)Destination);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
  }
  for (UINTN Index = 0; Index < H.NumberOfSections; Index++) {
    SectionHeader S;
    Status = ReadSection(Context, H, Index, &S);
    if (RETURN_ERROR(Status)) {
      return Status;
    }
    if (S.VirtualAddress + (UINT64)S.Extent() > H.High) {
      return Fail(Context, IMAGE_ERROR_SECTION_NOT_LOADED, RETURN_LOAD_ERROR);
    }
    UINT8 *Target = Base + S.VirtualAddress;
    UINT32 Loaded = S.Loaded();
    if (InPlace) {
      // Both values count from the same origin, so the comparison holds for TE images too.
      // Sections with nothing to load have no bytes to be misplaced.
      if (Loaded != 0 && S.PointerToRawData != S.VirtualAddress) {
        return Fail(Context, IMAGE_ERROR_SECTION_NOT_LOADED, RETURN_LOAD_ERROR);
      }
    } else if (Loaded != 0) {
      Status = ReadExactly(Context, (UINT64)S.PointerToRawData - H.Low, Loaded, Target);
      if (RETURN_ERROR(Status)) {
        return Fail(Context, IMAGE_ERROR_SECTION_NOT_LOADED, RETURN_LOAD_ERROR);
      }
    }
    // After a copy these bytes are already zero. In place no general clearing took place, so this
    // fill is what clears a .bss.
    if (S.Extent() > Loaded) {
      ZeroBytes(Target + Loaded, S.Extent() - Loaded);
    }
  }
  // Set only once all sections are in place.
  Context->EntryPoint = (UINT64)(UINTN)Base + H.EntryRva;
  Context->PdbPointer = nullptr;
  // A malformed debug entry makes the load fail even though the sections are loaded and EntryPoint
  // is set.
  return FindPdbPath(Context, H, Base);
}

// Works on the bytes PeCoffLoaderLoadImage placed at DestinationAddress. Run it once per load:
// nothing records that it ran, and a second call would add Delta to every target again.
EFIAPI RETURN_STATUS PeCoffLoaderRelocateImage(PE_COFF_LOADER_IMAGE_CONTEXT *Context) {
  Headers H;
  RETURN_STATUS Status = StartStep(Context, &H);
  if (RETURN_ERROR(Status)) {
    return Status;
  }
  // Unsigned arithmetic makes a move downwards work. From 0x10000000 to 0x0F000000 Delta is
  // 0xFFFFFFFFFF000000, and adding it to a pointer 0x10001010 wraps to 0x0F001010.
  UINT64 Delta = Context->DestinationAddress - (H.ImageBase + H.Low);
  if (Delta == 0) {
    return RETURN_SUCCESS;
  }
  // Tested after Delta, so a stripped image is still accepted at its link address.
  if (H.Stripped) {
    return Fail(Context, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
  }
  UINT8 *Base = (UINT8 *)(UINTN)(Context->DestinationAddress - H.Low);
  // Relocations were not stripped but there are none, so the image has nothing to adjust.
  if (H.RelocationSize == 0) {
    return RETURN_SUCCESS;
  }
  if (H.RelocationRva < H.Low || !Fits(H.RelocationRva, H.RelocationSize, H.High)) {
    return Fail(Context, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
  }
  UINT32 Offset = 0;
  // Offset never exceeds RelocationSize, because each block is checked against what is left, so
  // the subtraction cannot wrap. A remainder shorter than a block header is ignored.
  while (H.RelocationSize - Offset >= 8) {
    const UINT8 *Block = Base + H.RelocationRva + Offset;
    UINT32 Page = At<UINT32>(Block, 0);
    UINT32 BlockSize = At<UINT32>(Block, 4);
    // A size below 8 could not even hold the block header, and a size of 0 would keep Offset where
    // it is forever.
    if (BlockSize < 8 || BlockSize > H.RelocationSize - Offset) {
      return Fail(Context, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
    }
    // Two-byte entries follow the 8-byte block header: a BlockSize of 12 gives entries at 8 and
    // 10.
    for (UINT32 Entry = 8; Entry + 2 <= BlockSize; Entry += 2) {
      UINT16 Value = At<UINT16>(Block, Entry);
      // The top four bits are the type and the low twelve the offset in the page. With Page
      // 0x2000, the value 0xA010 is type 10 at address 0x2010.
      UINT16 Type = Value >> 12;
      UINT64 Rva = (UINT64)Page + (Value & 0xFFF);
      UINT32 Width;
      switch (Type) {
        // Type 0 is padding that fills up a block. The continue moves on to the next entry of the
        // for loop.
        case 0:
          continue;
        case 1:
        case 2:
          Width = 2;
          break;
        case 3:
          Width = 4;
          break;
        case 10:
          Width = 8;
          break;
        default:
          // Entries before this one have already been applied, so after an error the image is
          // partly relocated and must not be run.
          return Fail(Context, IMAGE_ERROR_FAILED_RELOCATION, RETURN_UNSUPPORTED);
      }
      // Width is part of the check, so a target that starts inside the image but ends beyond High
      // is refused before it is read.
      if (Rva < H.Low || !Fits(Rva, Width, H.High)) {
        return Fail(Context, IMAGE_ERROR_FAILED_RELOCATION, RETURN_LOAD_ERROR);
      }
      UINT8 *Target = Base + Rva;
      if (Type == 1 || Type == 2) {
        UINT16 Word = At<UINT16>(Target, 0);
        // Type 1 adjusts the high half of a 32-bit address and type 2 the low half. For a Delta of
        // 0x12345678 they add 0x1234 and 0x5678, each wrapping within its own 16 bits.
        Word = (UINT16)(Word + (Type == 1 ? (UINT16)(Delta >> 16) : (UINT16)Delta));
        CopyBytes(Target, &Word, 2);
      } else if (Type == 3) {
        UINT32 Word = At<UINT32>(Target, 0) + (UINT32)Delta;
        CopyBytes(Target, &Word, 4);
      } else {
        UINT64 Word = At<UINT64>(Target, 0) + Delta;
        CopyBytes(Target, &Word, 8);
      }
    }
    // Moves by the declared size, so a trailing odd byte in a block is passed over as well.
    Offset += BlockSize;
  }
  // The processor's instruction cache keeps itself coherent with stores on
  // this platform: nothing to flush.
  return RETURN_SUCCESS;
}
