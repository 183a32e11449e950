// Firmware volumes: the two volume PPIs (FFS2 and FFS3), the walk over a
// volume's files, and the PEI services that forward to the volume that holds
// a handle. Volumes are read where they lie; every file must lie inside its
// volume.
#include "PeiMain.h"

#include <Guid/FirmwareFileSystem2.h>
#include <Guid/FirmwareFileSystem3.h>
#include <Library/PeiServicesTablePointerLib.h>

namespace {

// A search code, not a type to compare: FindFileInVolume tests for it first and then accepts three
// types.
constexpr UINT8 kDispatchableFiles = 0xFF;  // PEIMs, combined modules, volume images

// Steps back from the Ppi member to the structure around it, so This must be the Ppi inside a
// PEI_FW_VOL_INSTANCE, as in the two instances below.
PEI_FW_VOL_INSTANCE *FwVolFromPpi(const EFI_PEI_FIRMWARE_VOLUME_PPI *This) {
  return BASE_CR(This, PEI_FW_VOL_INSTANCE, Ppi);
}

// The PPI members and some of the services get no services table as an argument, so they reach the
// shared volume list through the stored table pointer.
PEI_FOUNDATION_INSTANCE *Current() { return InstanceFromServices(LoadPeiServicesPointer()); }

// The state bit in force: the highest bit set (after inverting for erase
// polarity 1), or 0.
UINT8 FileState(const EFI_FIRMWARE_VOLUME_HEADER *Volume, const EFI_FFS_FILE_HEADER *File) {
  // State bits are set one after another as a file ages, so the highest one tells the present
  // state. With erase polarity 1, 0xF8 inverts to 0x07 and yields 0x04, data valid. Erased 0xFF
  // inverts to 0, the shift runs the mask down to 0, and 0 is returned.
  UINT8 State = File->State;
  if ((Volume->Attributes & EFI_FVB2_ERASE_POLARITY) != 0) {
    State = (UINT8)~State;
  }
  UINT8 Highest = 0x80;
  while (Highest != 0 && (State & Highest) == 0) {
    Highest >>= 1;
  }
  return Highest;
}

// The 8-bit sum of Length bytes. Every walk checksums each file it passes,
// megabytes on every boot, and an emulated processor pays for each read: so
// eight bytes are read at a time, a word's even and odd bytes added into
// four 16-bit lanes (128 words cannot carry out of a lane: 128 x 510 <
// 65536), and each block's lanes folded into the sum; the bytes after the
// last whole word are added one by one.
__attribute__((noinline)) UINT8 Sum8(const UINT8 *Bytes, UINT64 Length) {
  constexpr UINT64 kEvenBytes = 0x00FF00FF00FF00FFull;
  constexpr UINT64 kWordsPerBlock = 128;
  UINT8 Sum = 0;
  while (Length >= 8) {
    // 1030 bytes make one block of 128 words, which is 1024 bytes, and leave 6 for the byte loop.
    UINT64 Words = Length / 8 < kWordsPerBlock ? Length / 8 : kWordsPerBlock;
    UINT64 Lanes = 0;
#pragma GCC unroll 1
    for (UINT64 Index = 0; Index < Words; Index++) {
      UINT64 Word;
      // Copied rather than read through a UINT64 pointer, so Bytes may have any alignment.
      __builtin_memcpy(&Word, Bytes + Index * 8, sizeof Word);
      // Each lane gains the sum of two neighbouring bytes, at most 255 + 255 = 510 for each word.
      Lanes += (Word & kEvenBytes) + ((Word >> 8) & kEvenBytes);
    }
    // Cutting the total to 8 bits loses nothing, because multiples of 256 do not affect an 8-bit
    // sum. The top lane needs no mask, as the shift leaves nothing above it.
    Sum = (UINT8)(Sum + (Lanes & 0xFFFF) + ((Lanes >> 16) & 0xFFFF) + ((Lanes >> 32) & 0xFFFF) + (Lanes >> 48));
    Bytes += Words * 8;
    Length -= Words * 8;
  }
#pragma GCC unroll 1
  for (UINT64 Index = 0; Index < Length; Index++) {
    Sum = (UINT8)(Sum + Bytes[Index]);
  }
  return Sum;
}

// HeaderSize must be the one FileExtent gave, so that the longer header of a large file is summed
// whole.
bool HeaderChecksumValid(const EFI_FFS_FILE_HEADER *File, UINT32 HeaderSize) {
  // The state and the file checksum are left out of the sum.
  UINT8 Sum = Sum8((const UINT8 *)File, HeaderSize);
  // Both bytes were summed as stored, so the state is taken off without inverting it. A sum of
  // 0x52 with state 0xF8 and file checksum 0x5A gives 0x52 - 0x152, which is 0 in 8 bits.
  Sum = (UINT8)(Sum - File->State - File->IntegrityCheck.Checksum.File);
  return Sum == 0;
}

// Size must be at least HeaderSize, or the subtraction below wraps; FileExtent has ensured that
// before the walk calls this.
bool DataChecksumValid(const EFI_FFS_FILE_HEADER *File, UINT32 HeaderSize, UINT64 Size) {
  UINT8 Checksum = File->IntegrityCheck.Checksum.File;
  // Without the checksum attribute the data is not summed, and the field must hold the fixed value
  // instead.
  if ((File->Attributes & FFS_ATTRIB_CHECKSUM) == 0) {
    return Checksum == FFS_FIXED_CHECKSUM;
  }
  // Data and checksum must cancel out: a data sum of 0x30 needs a checksum of 0xD0, as 0x30 + 0xD0
  // = 0x100.
  return (UINT8)(Sum8((const UINT8 *)File + HeaderSize, Size - HeaderSize) + Checksum) == 0;
}

}  // namespace

BOOLEAN IsFfs3Volume(const EFI_FIRMWARE_VOLUME_HEADER *Volume) {
  return CompareGuid(&Volume->FileSystemGuid, &gEfiFirmwareFileSystem3Guid);
}

// Gives the offset at which FindFileInVolume starts: after the extended header if there is one,
// otherwise after the volume header.
UINT64 FirstFileOffset(const EFI_FIRMWARE_VOLUME_HEADER *Volume) {
  if (Volume->ExtHeaderOffset != 0) {
    // The extended header must lie inside the volume; a volume whose
    // extended header does not has no files.
    UINT64 Offset = Volume->ExtHeaderOffset;
    if (Offset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) > Volume->FvLength) {
      // An offset equal to the volume's length fails the walk's loop condition at once, so the
      // search ends as not found.
      return Volume->FvLength;
    }
    // The extended header may lie at any offset: read as bytes.
    UINT32 ExtHeaderSize;
    CopyBytes(&ExtHeaderSize, (const UINT8 *)Volume + Offset + OFFSET_OF(EFI_FIRMWARE_VOLUME_EXT_HEADER, ExtHeaderSize),
              sizeof ExtHeaderSize);
    // ExtHeaderSize counts from the start of the extended header. At offset 0x60 with size 0x14
    // the header ends at 0x74, and the first file is at 0x78. The sum is 64 bits wide, so a huge
    // size gives an offset past the volume rather than a wrapped one.
    return ALIGN_VALUE(Offset + ExtHeaderSize, 8ULL);
  }
  return Volume->HeaderLength;
}

// Checks that a file lies inside its volume and yields the sizes of its header and of the whole
// file, header included. The outputs may be used only when it returns TRUE.
BOOLEAN FileExtent(const EFI_FIRMWARE_VOLUME_HEADER *Volume, const EFI_FFS_FILE_HEADER *File, UINT32 *HeaderSize,
                   UINT64 *Size) {
  // For a File below Volume this difference wraps; the first test on the next line rejects that
  // case.
  UINT64 Offset = (UINT64)((const UINT8 *)File - (const UINT8 *)Volume);
  if ((const UINT8 *)File < (const UINT8 *)Volume || Offset >= Volume->FvLength ||
      Volume->FvLength - Offset < sizeof(EFI_FFS_FILE_HEADER)) {
    return FALSE;
  }
  *HeaderSize = sizeof(EFI_FFS_FILE_HEADER);
  *Size = FFS_FILE_SIZE(File);
  // The extended size lies in the longer header, so the room for that header is checked before it
  // is read.
  if (IS_FFS_FILE2(File)) {
    if (Volume->FvLength - Offset < sizeof(EFI_FFS_FILE_HEADER2)) {
      return FALSE;
    }
    *HeaderSize = sizeof(EFI_FFS_FILE_HEADER2);
    *Size = FFS_FILE2_SIZE(File);
  }
  // The lower bound also keeps a walk moving, since a size of 0 would leave it on the same file.
  // Upwards, a file at 0xF00 of a 0x1000-byte volume may take up to 0x100 bytes.
  return *Size >= *HeaderSize && *Size <= Volume->FvLength - Offset;
}

// Walks the files in order and returns the first match. *FileHandle is input and output: null
// starts at the first file, a file handle resumes after that file, and a failed search sets it to
// null. A search by name starts at the first file whatever the handle holds.
EFI_STATUS FindFileInVolume(const EFI_FIRMWARE_VOLUME_HEADER *Volume, const EFI_GUID *FileName,
                            EFI_FV_FILETYPE SearchType, EFI_PEI_FILE_HANDLE *FileHandle) {
  const UINT8 *Base = (const UINT8 *)Volume;
  UINT64 Length = Volume->FvLength;
  bool Ffs3 = IsFfs3Volume(Volume);
  UINT64 Offset;
  // Each failure leaves through here, so that no caller is left holding the previous file as if it
  // had been found.
  auto NotFound = [&]() {
    *FileHandle = nullptr;
    return EFI_NOT_FOUND;
  };

  if (*FileHandle == nullptr || FileName != nullptr) {
    Offset = FirstFileOffset(Volume);
  } else {
    auto *Previous = (const EFI_FFS_FILE_HEADER *)*FileHandle;
    UINT32 HeaderSize;
    UINT64 Size;
    // The handle comes from the caller, so its extent is checked again before its size decides
    // where to go on.
    if (!FileExtent(Volume, Previous, &HeaderSize, &Size)) {
      return NotFound();
    }
    // This is logged, but the walk still steps over the file.
    if (IS_FFS_FILE2(Previous) && !Ffs3) {
      DEBUG((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &Previous->Name));
    }
    // Files start at multiples of 8 from the start of the volume: one at 0x48 with size 0x35 takes
    // up 0x38, so the next is at 0x80.
    Offset = (UINT64)((const UINT8 *)Previous - Base) + ALIGN_VALUE(Size, 8ULL);
  }

  // The first test keeps the subtraction from wrapping in a tiny volume. In one of 0x1000 bytes a
  // header of 0x18 bytes must start below 0xFE8.
  while (Length > sizeof(EFI_FFS_FILE_HEADER) && Offset < Length - sizeof(EFI_FFS_FILE_HEADER)) {
    auto *File = (const EFI_FFS_FILE_HEADER *)(Base + Offset);
    UINT32 HeaderSize = IS_FFS_FILE2(File) ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
    switch (FileState(Volume, File)) {
      case EFI_FILE_HEADER_CONSTRUCTION:
      case EFI_FILE_HEADER_INVALID:
        // The header was not completed or was marked invalid, so its size field is not relied on
        // and just the header itself is skipped.
        Offset += HeaderSize;
        continue;
      case EFI_FILE_DELETED: {
        UINT64 Size;
        // A deleted file still has a usable size, so the walk can step over the whole of it,
        // provided it fits in the volume.
        if (!FileExtent(Volume, File, &HeaderSize, &Size)) {
          return NotFound();
        }
        Offset += ALIGN_VALUE(Size, 8ULL);
        continue;
      }
      case EFI_FILE_DATA_VALID:
      case EFI_FILE_MARKED_FOR_UPDATE:
        break;
      default:
        // State 0, erased space, means there are no more files. A header that is valid while its
        // data is not yet also ends the walk.
        return NotFound();
    }

    // A candidate: its header must be sound and the whole file inside the
    // volume before anything else of it is read.
    UINT64 Size;
    if (!FileExtent(Volume, File, &HeaderSize, &Size)) {
      DEBUG((DEBUG_ERROR, "File %g at 0x%lx does not fit in its volume\n", &File->Name, Offset));
      return NotFound();
    }
    // A bad header checksum ends the search instead of moving to the next file, because the size
    // needed for that step is in the same header.
    if (!HeaderChecksumValid(File, HeaderSize)) {
      ASSERT(FALSE);
      return NotFound();
    }
    if (IS_FFS_FILE2(File)) {
      // A size that fits the ordinary 24-bit field must not use the large-file header; 0x01000000
      // is the smallest accepted.
      if (Size <= 0x00FFFFFF) {
        return NotFound();
      }
      if (!Ffs3) {
        DEBUG((DEBUG_ERROR, "Found a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
        // In a volume that is not FFS3 a large file is stepped over, so the files behind it can
        // still be found.
        Offset += ALIGN_VALUE(Size, 8ULL);
        continue;
      }
    }
    if (!DataChecksumValid(File, HeaderSize, Size)) {
      ASSERT(FALSE);
      return NotFound();
    }

    bool Match;
    // A name decides alone: SearchType is ignored, which is why the callers that search by name
    // pass 0.
    if (FileName != nullptr) {
      Match = CompareGuid(&File->Name, FileName);
    } else if (SearchType == kDispatchableFiles) {
      Match = File->Type == EFI_FV_FILETYPE_PEIM || File->Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
              File->Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
    } else {
      // Pad files do not match here even when their own type is asked for.
      Match = File->Type != EFI_FV_FILETYPE_FFS_PAD &&
              (SearchType == EFI_FV_FILETYPE_ALL || File->Type == SearchType);
    }
    if (Match) {
      *FileHandle = (EFI_PEI_FILE_HANDLE)File;
      return EFI_SUCCESS;
    }
    Offset += ALIGN_VALUE(Size, 8ULL);
  }
  return NotFound();
}

// Finds the volume by address range, so FileHandle may be any address inside a recorded volume.
// Null is returned when no range holds it.
PEI_FOUNDATION_FV_RECORD *FindVolumeRecordOfFile(PEI_FOUNDATION_INSTANCE *Private, const VOID *FileHandle) {
  PEI_FOUNDATION_FV_RECORD *Found = nullptr;
  UINTN Address = (UINTN)FileHandle;
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    PEI_FOUNDATION_FV_RECORD *Record = &Private->Fv[Index];
    UINTN Base = (UINTN)Record->VolumeHeader;
    // Testing for an address below Base first keeps the subtraction from wrapping.
    if (Record->VolumeHeader == nullptr || Address < Base || Address - Base >= Record->VolumeHeader->FvLength) {
      continue;
    }
    // A volume nested in another: the innermost holds the file.
    if (Found == nullptr || Base > (UINTN)Found->VolumeHeader) {
      Found = Record;
    }
  }
  return Found;
}

// Matches the handle itself, unlike the search by address above. Null means the volume is not
// recorded, which is how FvImage.cpp recognises a new one.
PEI_FOUNDATION_FV_RECORD *FindVolumeRecord(PEI_FOUNDATION_INSTANCE *Private, EFI_PEI_FV_HANDLE FvHandle) {
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].FvHandle == FvHandle) {
      return &Private->Fv[Index];
    }
  }
  return nullptr;
}

//
// The volume PPI's members.
//
namespace {

// The handle is the buffer's own address, so the other members can cast it back to a volume
// header. Size and contents are not examined here; OnFvInfoInstalled compares the lengths before a
// volume gets this far.
EFIAPI EFI_STATUS ProcessVolume(const EFI_PEI_FIRMWARE_VOLUME_PPI *, VOID *Buffer, UINTN,
                                EFI_PEI_FV_HANDLE *FvHandle) {
  ASSERT(FvHandle != ((void *) 0));
  if (FvHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Buffer == nullptr) {
    return EFI_VOLUME_CORRUPTED;
  }
  *FvHandle = (EFI_PEI_FV_HANDLE)Buffer;
  return EFI_SUCCESS;
}

// *FileHandle may be null, which asks for the first file; just the pointer to it is required.
EFIAPI EFI_STATUS FindFileByType(const EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_FV_FILETYPE SearchType,
                                 EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FvHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return FindFileInVolume((const EFI_FIRMWARE_VOLUME_HEADER *)FvHandle, nullptr, SearchType, FileHandle);
}

// *FvHandle selects the scope: a volume's handle limits the search to that volume, null searches
// the recorded volumes in order and returns the handle of the first one that has the file.
EFIAPI EFI_STATUS FindFileByName(const EFI_PEI_FIRMWARE_VOLUME_PPI *, const EFI_GUID *FileName,
                                 EFI_PEI_FV_HANDLE *FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || FvHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*FvHandle != nullptr) {
    return FindFileInVolume((const EFI_FIRMWARE_VOLUME_HEADER *)*FvHandle, FileName, 0, FileHandle);
  }
  PEI_FOUNDATION_INSTANCE *Private = Current();
  for (UINTN Index = 0; Index < Private->FvCount; Index++) {
    if (Private->Fv[Index].VolumePpi == nullptr) {
      continue;
    }
    if (!EFI_ERROR(FindFileInVolume(Private->Fv[Index].VolumeHeader, FileName, 0, FileHandle))) {
      *FvHandle = Private->Fv[Index].FvHandle;
      return EFI_SUCCESS;
    }
  }
  *FileHandle = nullptr;
  return EFI_NOT_FOUND;
}

// The alignment exponents of the file data-alignment codes.
constexpr UINT8 kAlignmentExponent[8] = {0, 4, 7, 9, 10, 12, 15, 16};

// Locates the volume by the file's address, checks extent and state again, since the handle comes
// from the caller, and writes to FileInfo only after the last check has passed.
EFIAPI EFI_STATUS GetFileInfo2(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                               EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecordOfFile(Current(), FileHandle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_FIRMWARE_VOLUME_HEADER *Volume = Record->VolumeHeader;
  auto *File = (const EFI_FFS_FILE_HEADER *)FileHandle;
  UINT32 HeaderSize;
  UINT64 Size;
  if (!FileExtent(Volume, File, &HeaderSize, &Size)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 State = FileState(Volume, File);
  if (State != EFI_FILE_DATA_VALID && State != EFI_FILE_MARKED_FOR_UPDATE) {
    return EFI_INVALID_PARAMETER;
  }
  // A large file is described only through the FFS3 instance, whose flag is found from This.
  if (IS_FFS_FILE2(File) && FwVolFromPpi(This)->Ffs3Instance == 0) {
    DEBUG((DEBUG_ERROR, "It is a FFS3 formatted file: %g in a non-FFS3 formatted FV.\n", &File->Name));
    return EFI_INVALID_PARAMETER;
  }
  // The buffer size is a 32-bit count; a larger file cannot be described.
  if (Size - HeaderSize > MAX_UINT32) {
    return EFI_INVALID_PARAMETER;
  }
  StoreGuid(&FileInfo->FileName, &File->Name);
  FileInfo->FileType = File->Type;
  // The code has three bits, so it cannot run past the eight table entries. Attributes 0x18 give
  // code 3 and exponent 9, an alignment of 512 bytes.
  UINT8 Code = (File->Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
  FileInfo->FileAttributes = kAlignmentExponent[Code];
  if ((File->Attributes & FFS_ATTRIB_FIXED) != 0) {
    // The flags are added above the exponent, which is at most 16 and stays in the low bits.
    FileInfo->FileAttributes |= EFI_FV_FILE_ATTRIB_FIXED;
  }
  if ((Volume->Attributes & EFI_FVB2_MEMORY_MAPPED) != 0) {
    FileInfo->FileAttributes |= EFI_FV_FILE_ATTRIB_MEMORY_MAPPED;
  }
  // The buffer is the file's contents where they lie in the volume, without the header; nothing is
  // copied.
  FileInfo->Buffer = (UINT8 *)FileHandle + HeaderSize;
  FileInfo->BufferSize = (UINT32)(Size - HeaderSize);
  // The status belongs to the volume's record, not to the file, so an update made by
  // OnFvInfoInstalled shows in later calls.
  FileInfo->AuthenticationStatus = Record->AuthenticationStatus;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS GetFileInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *This, EFI_PEI_FILE_HANDLE FileHandle,
                              EFI_FV_FILE_INFO *FileInfo) {
  if (FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_FV_FILE_INFO2 Info2;
  EFI_STATUS Status = GetFileInfo2(This, FileHandle, &Info2);
  if (!EFI_ERROR(Status)) {
    // The older structure is the beginning of the newer one, which adds the authentication status
    // at the end, so copying its size is enough. On failure FileInfo is left untouched.
    CopyBytes(FileInfo, &Info2, sizeof *FileInfo);
  }
  return Status;
}

EFIAPI EFI_STATUS GetVolumeInfo(const EFI_PEI_FIRMWARE_VOLUME_PPI *, EFI_PEI_FV_HANDLE FvHandle,
                                EFI_FV_INFO *VolumeInfo) {
  if (FvHandle == nullptr || VolumeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *Volume = (const EFI_FIRMWARE_VOLUME_HEADER *)FvHandle;
  // The handle is used directly as a header address, and the signature is checked before other
  // fields are reported.
  if (Volume->Signature != EFI_FVH_SIGNATURE) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared first so that FvName is a zero GUID for a volume without an extended header, or with
  // one that does not fit.
  ZeroBytes(VolumeInfo, sizeof *VolumeInfo);
  VolumeInfo->FvAttributes = Volume->Attributes;
  StoreGuid(&VolumeInfo->FvFormat, &Volume->FileSystemGuid);
  if (Volume->ExtHeaderOffset != 0 &&
      (UINT64)Volume->ExtHeaderOffset + sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) <= Volume->FvLength) {
    // The volume's name is the first member of the extended header, so the header's address is
    // also that of the GUID.
    StoreGuid(&VolumeInfo->FvName, (const EFI_GUID *)((const UINT8 *)Volume + Volume->ExtHeaderOffset));
  }
  VolumeInfo->FvStart = FvHandle;
  VolumeInfo->FvSize = Volume->FvLength;
  return EFI_SUCCESS;
}

}  // namespace

// Both instances share their functions and differ in the FFS3 flag, which GetFileInfo2 reads. The
// walk does not use the flag; it goes by the volume's own file system GUID.
constinit PEI_FW_VOL_INSTANCE gPeiFfs2FwVol = {
    PEI_FW_VOL_SIGNATURE,
    0,
    {ProcessVolume, FindFileByType, FindFileByName, GetFileInfo, GetVolumeInfo, PeiFindSectionByType, GetFileInfo2,
     PeiFindSectionByType2, EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE, EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION}};
constinit PEI_FW_VOL_INSTANCE gPeiFfs3FwVol = {
    PEI_FW_VOL_SIGNATURE,
    1,
    {ProcessVolume, FindFileByType, FindFileByName, GetFileInfo, GetVolumeInfo, PeiFindSectionByType, GetFileInfo2,
     PeiFindSectionByType2, EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE, EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION}};
// The file system GUID serves as the PPI's GUID, so OnFvInfoInstalled can find the right instance
// from a volume's format.
constinit EFI_PEI_PPI_DESCRIPTOR gPeiFfs2FwVolDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiFirmwareFileSystem2Guid,
    &gPeiFfs2FwVol.Ppi};
constinit EFI_PEI_PPI_DESCRIPTOR gPeiFfs3FwVolDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gEfiFirmwareFileSystem3Guid,
    &gPeiFfs3FwVol.Ppi};

//
// The PEI services that forward to a volume's PPI.
//
namespace {

// Must hold before GetFileInfo2 or FindSectionByType2 is called, since a PPI of the earlier form
// does not have these members.
bool IsCurrentRevision(const EFI_PEI_FIRMWARE_VOLUME_PPI *Ppi) {
  return Ppi->Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
         Ppi->Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
}

}  // namespace

// Instance counts from 0 in the order in which volumes were recorded. With three volumes, 0 to 2
// succeed and 3 sets the handle to null.
EFIAPI EFI_STATUS PeiFfsFindNextVolume(const EFI_PEI_SERVICES **PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE *VolumeHandle) {
  if (VolumeHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_INSTANCE *Private = InstanceFromServices(PeiServices);
  if (Instance >= Private->FvCount) {
    *VolumeHandle = nullptr;
    return EFI_NOT_FOUND;
  }
  *VolumeHandle = Private->Fv[Instance].FvHandle;
  return EFI_SUCCESS;
}

// The handle must belong to a recorded volume. The walk itself, with its use of *FileHandle as the
// starting point, is left to that volume's PPI.
EFIAPI EFI_STATUS PeiFfsFindNextFile(const EFI_PEI_SERVICES **PeiServices, EFI_FV_FILETYPE SearchType,
                                     const EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE *FileHandle) {
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecord(InstanceFromServices(PeiServices), FvHandle);
  if (Record == nullptr || Record->VolumePpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Record->VolumePpi->FindFileByType(Record->VolumePpi, SearchType, FvHandle, FileHandle);
}

// Unlike the PPI's own search by name, this service demands a volume and so does not look through
// all the recorded ones.
EFIAPI EFI_STATUS PeiFfsFindFileByName(const EFI_GUID *FileName, const EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE *FileHandle) {
  if (FileName == nullptr || VolumeHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecord(Current(), VolumeHandle);
  if (Record == nullptr || Record->VolumePpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The PPI takes a pointer to the handle and may write to it, so it gets a local copy. As the
  // copy is not null, the search stays in this volume.
  EFI_PEI_FV_HANDLE Volume = VolumeHandle;
  return Record->VolumePpi->FindFileByName(Record->VolumePpi, FileName, &Volume, FileHandle);
}

EFIAPI EFI_STATUS PeiFfsGetFileInfo(const EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A file handle does not name its volume, so the volume is found by address; a handle outside
  // the recorded volumes is an invalid parameter here.
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecordOfFile(Current(), FileHandle);
  if (Record == nullptr || Record->VolumePpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Record->VolumePpi->GetFileInfo(Record->VolumePpi, FileHandle, FileInfo);
}

EFIAPI EFI_STATUS PeiFfsGetFileInfo2(const EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2 *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecordOfFile(Current(), FileHandle);
  if (Record == nullptr || Record->VolumePpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Checked before the call because an older PPI has no GetFileInfo2 to call; its callers get
  // EFI_UNSUPPORTED instead.
  if (!IsCurrentRevision(Record->VolumePpi)) {
    return EFI_UNSUPPORTED;
  }
  return Record->VolumePpi->GetFileInfo2(Record->VolumePpi, FileHandle, FileInfo);
}

EFIAPI EFI_STATUS PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO *VolumeInfo) {
  if (VolumeHandle == nullptr || VolumeInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Here the handle is a volume's, so it is matched exactly. An unknown one is refused before a
  // PPI could read memory through it.
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecord(Current(), VolumeHandle);
  if (Record == nullptr || Record->VolumePpi == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return Record->VolumePpi->GetVolumeInfo(Record->VolumePpi, VolumeHandle, VolumeInfo);
}

EFIAPI EFI_STATUS PeiFfsFindSectionData(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData) {
  // A null FileHandle needs no test of its own: address 0 lies below each volume with a header
  // address, so no record is found.
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecordOfFile(InstanceFromServices(PeiServices), FileHandle);
  if (Record == nullptr || Record->VolumePpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Record->VolumePpi->FindSectionByType(Record->VolumePpi, SectionType, FileHandle, SectionData);
}

// Adds an instance number and an authentication status to the search above, which requires a PPI
// of the current revision.
EFIAPI EFI_STATUS PeiFfsFindSectionData3(const EFI_PEI_SERVICES **PeiServices, EFI_SECTION_TYPE SectionType,
                                         UINTN SectionInstance, EFI_PEI_FILE_HANDLE FileHandle, VOID **SectionData,
                                         UINT32 *AuthenticationStatus) {
  PEI_FOUNDATION_FV_RECORD *Record = FindVolumeRecordOfFile(InstanceFromServices(PeiServices), FileHandle);
  if (Record == nullptr || Record->VolumePpi == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!IsCurrentRevision(Record->VolumePpi)) {
    return EFI_UNSUPPORTED;
  }
  return Record->VolumePpi->FindSectionByType2(Record->VolumePpi, SectionType, SectionInstance, FileHandle,
                                               SectionData, AuthenticationStatus);
}
