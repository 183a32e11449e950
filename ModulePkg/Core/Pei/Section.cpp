// Sections inside files: the search that opens compression and GUID-defined
// sections through outside PPIs and keeps what they produce. Every section
// must lie inside the file (or the decoded data) that holds it.
#include "PeiMain.h"

#include <Library/PeiHobLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Ppi/Decompress.h>
#include <Ppi/GuidedSectionExtraction.h>

namespace {

// Encapsulation sections opened one inside another, at most; deeper nesting
// is not followed (it would only exhaust the stack).
constexpr UINTN kMaxSectionNesting = 16;

// For entry points that get no services pointer as a parameter, such as PeiFindSectionByType2; the
// pointer loaded here must be the instance's own ServicesPointer field.
PEI_FOUNDATION_INSTANCE *Current() { return InstanceFromServices(LoadPeiServicesPointer()); }

// The decoded output of an encapsulation section, from the cache or from
// the PPI that opens it. FALSE when the section cannot be opened.
BOOLEAN OpenEncapsulation(PEI_FOUNDATION_INSTANCE *Private, const UINT8 *Section, UINT32 HeaderSize, UINT64 Size,
                          VOID **Output, UINTN *OutputSize, UINT32 *Authentication) {
  // Output and OutputSize count only when TRUE comes back. A guided section without an extractor
  // yields a pointer into the section itself, so the output may live no longer than the file does.
  const EFI_PEI_SERVICES **PeiServices = ServicesOf(Private);
  EFI_COMMON_SECTION_HEADER *Header = (EFI_COMMON_SECTION_HEADER *)Section;
  *Authentication = 0;
  if (Header->Type == EFI_SECTION_GUID_DEFINED) {
    // The GUID-defined header follows the common header (4 or 8 bytes).
    UINT32 GuidedHeader = HeaderSize + sizeof(EFI_GUID) + 2 * sizeof(UINT16);
    // Size covers the headers as well. With a 4-byte common header GuidedHeader is 4 + 16 + 4 =
    // 24, with an 8-byte one 28; a shorter section would let the copies below read past its end.
    if (Size < GuidedHeader) {
      return FALSE;
    }
    EFI_GUID Definition;
    UINT16 DataOffset, Attributes;
    // The fields are copied from computed offsets because they shift with HeaderSize: the GUID
    // starts at byte 4 or 8, DataOffset 16 bytes after that and Attributes 2 bytes further.
    CopyBytes(&Definition, Section + HeaderSize, sizeof Definition);
    CopyBytes(&DataOffset, Section + HeaderSize + sizeof(EFI_GUID), sizeof DataOffset);
    CopyBytes(&Attributes, Section + HeaderSize + sizeof(EFI_GUID) + 2, sizeof Attributes);

    // An extraction PPI is trusted only when the platform names it in a GUID
    // HOB of that GUID whose data is the same GUID.
    EFI_PEI_GUIDED_SECTION_EXTRACTION_PPI *Extraction = nullptr;
    auto *Hob = (EFI_HOB_GUID_TYPE *)FindGuidHob(&Definition, Private->HobList.Raw);
    // Hob + 1 is the first byte of the HOB's data. The length is tested first so that the
    // comparison does not read beyond the HOB.
    if (Hob != nullptr && Hob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_GUID) &&
        CompareGuid((const EFI_GUID *)(Hob + 1), &Definition)) {
      // The status can be ignored: PeiLocatePpiService writes the pointer only when it finds the
      // PPI, so a failed lookup leaves Extraction null.
      PeiLocatePpiService(PeiServices, &Definition, 0, nullptr, (VOID **)&Extraction);
    }
    // The extractor gets the whole section, header included, and its answer is final: if it fails,
    // the raw bytes are not used in its place.
    if (Extraction != nullptr) {
      return !EFI_ERROR(Extraction->ExtractSection(Extraction, Section, Output, OutputSize, Authentication));
    }
    // Without an extractor the data is usable only as it stands, so a section that requires
    // processing is refused. DataOffset counts from the section's start: it may not point into the
    // headers or past the end, but may equal Size, which gives empty data.
    if ((Attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED) != 0 || DataOffset < GuidedHeader ||
        DataOffset > Size) {
      return FALSE;
    }
    *Output = (VOID *)(Section + DataOffset);
    *OutputSize = (UINTN)(Size - DataOffset);
    // The not-tested bit also keeps SearchSections from caching this output.
    if ((Attributes & EFI_GUIDED_SECTION_AUTH_STATUS_VALID) != 0) {
      *Authentication |= EFI_AUTH_STATUS_IMAGE_SIGNED | EFI_AUTH_STATUS_NOT_TESTED;
    }
    return TRUE;
  }
  // What reaches this point is a compression section, since SearchSections passes in just the two
  // encapsulation types. Authentication stays 0.
  EFI_PEI_DECOMPRESS_PPI *Decompress = nullptr;
  if (EFI_ERROR(PeiLocatePpiService(PeiServices, &gEfiPeiDecompressPpiGuid, 0, nullptr, (VOID **)&Decompress))) {
    return FALSE;
  }
  return !EFI_ERROR(Decompress->Decompress(Decompress, (const EFI_COMPRESSION_SECTION *)Section, Output, OutputSize));
}

// Walks the sections in order and descends into each encapsulation it can open before going on to
// the next. Counter is shared by all nesting levels, so instances are numbered across the nested
// data: with Counter 2, a match inside a compressed section lowers it to 1 and the next match, at
// whatever level, is the result. The output parameters are written only on success.
EFI_STATUS SearchSections(PEI_FOUNDATION_INSTANCE *Private, EFI_SECTION_TYPE SectionType, UINTN *Counter,
                          const UINT8 *Sections, UINT64 SectionsSize, VOID **SectionData, UINT64 *DataSize,
                          UINT32 *Authentication, BOOLEAN Ffs3, UINTN Nesting) {
  PEI_SECTION_CACHE &Cache = Private->SectionCache;
  UINT64 Offset = 0;
  while (Offset < SectionsSize) {
    // The header and then the whole section must lie in what holds it.
    if (SectionsSize - Offset < sizeof(EFI_COMMON_SECTION_HEADER)) {
      return EFI_NOT_FOUND;
    }
    const UINT8 *Section = Sections + Offset;
    UINT64 Size = SECTION_SIZE(Section);
    UINT32 HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    // The larger header must fit before its extended size field is read.
    if (IS_SECTION2(Section)) {
      if (SectionsSize - Offset < sizeof(EFI_COMMON_SECTION_HEADER2)) {
        return EFI_NOT_FOUND;
      }
      Size = SECTION2_SIZE(Section);
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    // A zero size would leave Offset in place and the walk would never end. The next check would
    // refuse it too, but without the assertion.
    if (Size == 0) {
      ASSERT(Size != 0);
      return EFI_NOT_FOUND;
    }
    // The lower bound keeps Size - HeaderSize from wrapping below zero. The upper bound is written
    // as a subtraction because Offset + Size could overflow, while Offset is known to be below
    // SectionsSize here.
    if (Size < HeaderSize || Size > SectionsSize - Offset) {
      DEBUG((DEBUG_ERROR, "Section at 0x%p does not fit in its file\n", Section));
      return EFI_NOT_FOUND;
    }
    EFI_SECTION_TYPE Type = ((const EFI_COMMON_SECTION_HEADER *)Section)->Type;

    // Such a section is skipped rather than ending the search; it uses up no instance, and the
    // walk goes on after it.
    if (HeaderSize == sizeof(EFI_COMMON_SECTION_HEADER2) && !Ffs3) {
      DEBUG((DEBUG_ERROR, "Found a FFS3 formatted section in a non-FFS3 formatted FV.\n"));
    } else if (Type == SectionType) {
      // The comparison sees the value before the decrement, so 1 means this match is the wanted
      // one. Because the type is compared first, a search for an encapsulation type finds the
      // section itself and does not look inside it.
      if ((*Counter)-- == 1) {
        *SectionData = (VOID *)(Section + HeaderSize);
        if (DataSize != nullptr) {
          *DataSize = Size - HeaderSize;
        }
        *Authentication = 0;
        return EFI_SUCCESS;
      }
    } else if ((Type == EFI_SECTION_COMPRESSION || Type == EFI_SECTION_GUID_DEFINED) && Nesting < kMaxSectionNesting) {
      VOID *Output = nullptr;
      UINTN OutputSize = 0;
      UINT32 Status = 0;
      bool Open = false;
      bool Cached = false;
      // Entries are keyed by the section's address alone, so the bytes at that address must not
      // change while its entry is in use. A hit avoids running the extraction or decompression PPI
      // again.
      for (UINTN Index = 0; Index < Cache.Count; Index++) {
        if (Cache.Section[Index] == Section) {
          Output = Cache.Output[Index];
          OutputSize = Cache.OutputSize[Index];
          Status = Cache.AuthenticationStatus[Index];
          Open = Cached = true;
          break;
        }
      }
      if (!Cached && OpenEncapsulation(Private, Section, HeaderSize, Size, &Output, &OutputSize, &Status)) {
        Open = true;
        // Data not yet tested is decoded again each time, so that a later
        // test of it counts.
        if ((Status & EFI_AUTH_STATUS_NOT_TESTED) == 0) {
          // The cache is a ring: after slot kSectionCacheSize - 1 comes slot 0, so a full cache
          // loses its oldest entry. Count stops at the capacity, which keeps the lookup above
          // within the filled slots.
          UINTN Slot = Cache.NextIndex;
          Cache.Section[Slot] = Section;
          Cache.Output[Slot] = Output;
          Cache.OutputSize[Slot] = OutputSize;
          Cache.AuthenticationStatus[Slot] = Status;
          Cache.NextIndex = (Slot + 1) % kSectionCacheSize;
          if (Cache.Count < kSectionCacheSize) {
            Cache.Count++;
          }
        }
      }
      // A PPI may report success without any output; there is nothing to search then, and the walk
      // moves on.
      if (Open && Output != nullptr) {
        // The inner search resets its own status to 0 at the match, so it gets a separate
        // variable, and this level's status is added afterwards. The result thus combines every
        // encapsulation around the section.
        UINT32 Inner = 0;
        // A failure inside does not end the search. Matches passed there have already lowered
        // Counter, so the following sections continue the count.
        if (!EFI_ERROR(SearchSections(Private, SectionType, Counter, (const UINT8 *)Output, OutputSize, SectionData,
                                      DataSize, &Inner, Ffs3, Nesting + 1))) {
          *Authentication = Status | Inner;
          return EFI_SUCCESS;
        }
      }
    }
    // Sections start on 4-byte boundaries: a Size of 0x15 moves Offset by 0x18. The rounding can
    // carry Offset past SectionsSize after a last section without padding, which the loop
    // condition catches before any subtraction.
    Offset += ALIGN_VALUE(Size, 4ULL);
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS ProcessFfsSection(PEI_FOUNDATION_INSTANCE *Private, EFI_SECTION_TYPE SectionType, UINTN *Counter,
                             const VOID *Sections, UINT64 SectionsSize, VOID **SectionData, UINT64 *DataSize,
                             UINT32 *AuthenticationStatus, BOOLEAN Ffs3) {
  // SearchSections leaves the status alone when it fails, so the caller then receives this 0.
  UINT32 Status = 0;
  EFI_STATUS Result = SearchSections(Private, SectionType, Counter, (const UINT8 *)Sections, SectionsSize, SectionData,
                                     DataSize, &Status, Ffs3, 0);
  *AuthenticationStatus = Status;
  return Result;
}

EFIAPI EFI_STATUS PeiFindSectionByType2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                        UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                        UINT32 *AuthenticationStatus) {
  if (FileHandle == nullptr || SectionData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE *Private = Current();
  // The record supplies the volume header that FileExtent needs and the volume's own
  // authentication status, so a handle outside the known volumes is refused.
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecordOfFile(Private, FileHandle);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  auto *File = (const EFI_FFS_FILE_HEADER *)FileHandle;
  UINT32 HeaderSize;
  UINT64 Size;
  if (!FileExtent(Record->VolumeHeader, File, &HeaderSize, &Size)) {
    return EFI_NOT_FOUND;
  }
  // This must be the Ppi field inside a PEI_FW_VOL_INSTANCE; with a separate copy of the PPI,
  // BASE_CR would lead to unrelated memory.
  BOOLEAN Ffs3 = BASE_CR(This, PEI_FW_VOL_INSTANCE, Ppi)->Ffs3Instance != 0;
  if (IS_FFS_FILE2(File) && !Ffs3) {
    DEBUG((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
    return EFI_NOT_FOUND;
  }
  // SearchInstance counts from 0 and Counter from 1: instance 0 starts at 1, instance 2 at 3.
  UINTN Counter = SearchInstance + 1;
  UINT32 SectionStatus = 0;
  EFI_STATUS Status = ProcessFfsSection(Private, SearchType, &Counter, (const UINT8 *)File + HeaderSize,
                                        Size - HeaderSize, SectionData, nullptr, &SectionStatus, Ffs3);
  // The caller's status is left untouched on failure.
  if (!EFI_ERROR(Status) && AuthenticationStatus != nullptr) {
    *AuthenticationStatus = Record->AuthenticationStatus | SectionStatus;
  }
  return Status;
}

EFIAPI EFI_STATUS PeiFindSectionByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_SECTION_TYPE SearchType,
                                       EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  // Receives the status that this older form of the service cannot hand back.
  UINT32 AuthenticationStatus;
  return PeiFindSectionByType2(This, SearchType, 0, FileHandle, SectionData, &AuthenticationStatus);
}

// The foundation's own lookup: it takes the FFS3 format from the volume header, so it needs no
// volume PPI, and it can report the data's size.
EFI_STATUS FindFirstSection(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FILE_HANDLE FileHandle,
                            EFI_SECTION_TYPE SectionType, VOID **SectionData, UINT64 *DataSize,
                            UINT32 *AuthenticationStatus) {
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecordOfFile(Private, FileHandle);
  UINT32 HeaderSize;
  UINT64 Size;
  if (Record == nullptr || !FileExtent(Record->VolumeHeader, (const EFI_FFS_FILE_HEADER *)FileHandle, &HeaderSize,
                                       &Size)) {
    return EFI_NOT_FOUND;
  }
  UINTN Counter = 1;
  UINT32 Authentication = 0;
  EFI_STATUS Status = ProcessFfsSection(Private, SectionType, &Counter, (const UINT8 *)FileHandle + HeaderSize,
                                        Size - HeaderSize, SectionData, DataSize, &Authentication,
                                        IsFfs3Volume(Record->VolumeHeader));
  // Unlike in PeiFindSectionByType2, the status is written even when no section is found; it is
  // then the volume's status alone.
  if (AuthenticationStatus != nullptr) {
    *AuthenticationStatus = Record->AuthenticationStatus | Authentication;
  }
  return Status;
}
