// File-handle operations over EFI_FILE_PROTOCOL, the file information record
// and the directory walk.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Turns calls on a SHELL_FILE_HANDLE, which is an EFI_FILE_PROTOCOL pointer underneath, into calls
// on that protocol after rejecting null arguments. GetFileInfo fetches the information record, and
// the size and directory queries are built on it. A directory walk shares one buffer:
// FindFirstDirEntry rewinds, allocates it and hands it to the caller, and FindNextDirEntry refills
// it and frees it at the end. A caller that stops a walk early has to free the buffer itself.
// PrependStringGrow stands apart and works on pool strings.
EFI_FILE_PROTOCOL *File(SHELL_FILE_HANDLE Handle) { return static_cast<EFI_FILE_PROTOCOL *>(Handle); }

// Reads one directory entry into Buffer (kDirEntryBufferSize bytes); the
// size read, 0 at the end. A name too long for the buffer is an assertion
// and its error is returned.
EFI_STATUS ReadDirEntry(SHELL_FILE_HANDLE DirHandle, EFI_FILE_INFO *Buffer, UINTN *Size) {
  *Size = kDirEntryBufferSize;
  // Size goes in as the buffer's capacity and comes back as the bytes read.
  EFI_STATUS Status = ReadFile(DirHandle, Size, Buffer);
  ASSERT (Status != ((RETURN_STATUS)(0x8000000000000000ULL | (5))));
  return Status;
}

}  // namespace

// Asks twice: with no buffer to learn the size, then with one of that size. The caller owns the
// record and frees it with ReleasePool; null stands for every kind of failure.
EFIAPI EFI_FILE_INFO *GetFileInfo(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = File(FileHandle)->GetInfo(File(FileHandle), const_cast<EFI_GUID *>(&gEfiFileInfoGuid), &Size,
                                                nullptr);
  // A record shorter than its fixed part would be read past its end.
  if (Status != EFI_BUFFER_TOO_SMALL || Size < SIZE_OF_EFI_FILE_INFO) {
    return nullptr;
  }
  // PoolPointer frees the record if the second call fails; Release gives it up to the caller on
  // success.
  PoolPointer<EFI_FILE_INFO> Info((EFI_FILE_INFO *)AllocateClearedPool(Size));
  if (!Info) {
    return nullptr;
  }
  Status = File(FileHandle)->GetInfo(File(FileHandle), const_cast<EFI_GUID *>(&gEfiFileInfoGuid), &Size,
                                     Info.Get());
  return EFI_ERROR (Status) ? nullptr : Info.Release();
}

// The record's own Size field is passed as the buffer size, so it must cover the fixed part and
// the name.
EFIAPI EFI_STATUS SetFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo) {
  if (FileHandle == nullptr || FileInfo == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->SetInfo(File(FileHandle), const_cast<EFI_GUID *>(&gEfiFileInfoGuid),
                                   (UINTN)FileInfo->Size, const_cast<EFI_FILE_INFO *>(FileInfo));
}

// On a directory handle one call returns one entry's record, and a size of 0 means the end;
// ReadDirEntry builds on this.
EFIAPI EFI_STATUS ReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->Read(File(FileHandle), BufferSize, Buffer);
}

EFIAPI EFI_STATUS WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer) {
  if (FileHandle == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->Write(File(FileHandle), BufferSize, Buffer);
}

// The protocol's Delete closes the handle even when the file could not be deleted, so it must not
// be used or closed afterwards.
EFIAPI EFI_STATUS DeleteFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->Delete(File(FileHandle));
}

EFIAPI EFI_STATUS GetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position) {
  if (FileHandle == nullptr || Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->GetPosition(File(FileHandle), Position);
}

EFIAPI EFI_STATUS SetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->SetPosition(File(FileHandle), Position);
}

EFIAPI EFI_STATUS FlushFile(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->Flush(File(FileHandle));
}

EFIAPI EFI_STATUS CloseFileHandle(SHELL_FILE_HANDLE FileHandle) {
  if (FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return File(FileHandle)->Close(File(FileHandle));
}

EFIAPI EFI_STATUS GetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size) {
  if (FileHandle == nullptr || Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfo(FileHandle));
  // Whatever made GetFileInfo fail, lack of memory included, is reported as EFI_DEVICE_ERROR.
  if (!Info) {
    return EFI_DEVICE_ERROR;
  }
  *Size = Info.Get()->FileSize;
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS IsFileHandleDirectory(SHELL_FILE_HANDLE DirHandle) {
  if (DirHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<EFI_FILE_INFO> Info(GetFileInfo(DirHandle));
  // An unreadable record is told apart from a handle that is simply not a directory, which gives
  // EFI_NOT_FOUND.
  if (!Info) {
    return EFI_INVALID_PARAMETER;
  }
  return (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// EFI_NOT_FOUND can mean a handle that is not a directory or a directory without entries. The
// output pointer is cleared before the work starts, so after those failures it is null.
EFIAPI EFI_STATUS FindFirstDirEntry(SHELL_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer) {
  if (DirHandle == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  EFI_STATUS Status = IsFileHandleDirectory(DirHandle);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // Given the full entry size whatever the first name's length, because FindNextDirEntry reads
  // later entries into the same buffer.
  PoolPointer<EFI_FILE_INFO> Entry((EFI_FILE_INFO *)AllocateClearedPool(kDirEntryBufferSize));
  if (!Entry) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Without this, a walk on a handle already read would continue from where the last one stopped.
  Status = SetFilePosition(DirHandle, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  UINTN Size = 0;
  Status = ReadDirEntry(DirHandle, Entry.Get(), &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Size == 0) {
    return EFI_NOT_FOUND;
  }
  *Buffer = Entry.Release();
  return EFI_SUCCESS;
}

// NoFile is written at the end of the walk alone, so the caller sets it to FALSE beforehand. On an
// error the buffer is not freed and stays with the caller.
EFIAPI EFI_STATUS FindNextDirEntry(SHELL_FILE_HANDLE DirHandle, EFI_FILE_INFO *Buffer, BOOLEAN *NoFile) {
  if (DirHandle == nullptr || Buffer == nullptr || NoFile == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = 0;
  EFI_STATUS Status = ReadDirEntry(DirHandle, Buffer, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Size == 0) {
    // From here the caller's pointer is dangling and must be neither read nor freed.
    ReleasePool(Buffer);
    *NoFile = TRUE;
  }
  return EFI_SUCCESS;
}

EFIAPI CHAR16 *PrependStringGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source) {
  if (Destination == nullptr || CurrentSize == nullptr || Source == nullptr) {
    return nullptr;
  }
  UINTN DestinationStartSize = *Destination != nullptr ? StrSize(*Destination) : 0;
  ASSERT (DestinationStartSize <= *CurrentSize);
  // A size below the string's own would cut off its terminator in the copy.
  UINTN OldSize = MAX(*CurrentSize, DestinationStartSize);
  UINTN SourceSize = StrSize(Source);
  UINTN NewSize = OldSize;
  // Both sizes include a terminator. For "ab" before "cd" in 6 bytes, 12 are needed and one step
  // gives 18. SourceSize is at least 2, even for an empty source, so the loop advances.
  while (NewSize < DestinationStartSize + SourceSize) {
    NewSize += 2 * SourceSize;
  }
  CHAR16 *Grown = (CHAR16 *)ResizePool(OldSize, NewSize, *Destination);
  if (Grown == nullptr) {
    // The old string stays with nobody once *Destination is NULL: free it.
    if (*Destination != nullptr) {
      ReleasePool(*Destination);
    }
    *Destination = nullptr;
    return nullptr;
  }
  *Destination = Grown;
  *CurrentSize = NewSize;

  // Leaves out the source's terminator, since the old string brings its own.
  UINTN SourceLength = SourceSize / sizeof(CHAR16) - 1;
  // The old string moves up first, or the source would overwrite it; the ranges can overlap. With
  // no old string no terminator is copied, so the end of the result rests on ResizePool zeroing
  // the bytes it adds.
  if (DestinationStartSize != 0) {
    CopyBytes(Grown + SourceLength, Grown, DestinationStartSize);
  }
  CopyBytes(Grown, Source, SourceLength * sizeof(CHAR16));
  return Grown;
}
