// File-handle operations over EFI_FILE_PROTOCOL: argument checks, the file's
// information record, and a directory walk. A handle is any object that
// begins with an EFI_FILE_PROTOCOL (the Shell's own file objects do), so
// the Shell's protocol table can point at these very functions.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>

typedef VOID *SHELL_FILE_HANDLE;

// The bytes read for one directory entry: the fixed part of the record and
// a 260-character name with its terminator.
constexpr UINTN kDirEntryBufferSize = SIZE_OF_EFI_FILE_INFO + 261 * sizeof(CHAR16);

// The file's information record in new pool (caller frees); NULL for a NULL
// handle or when it cannot be read.
EFIAPI EFI_FILE_INFO *GetFileInfo(SHELL_FILE_HANDLE FileHandle);
// Writes the record back (its own Size field gives its bytes).
EFIAPI EFI_STATUS SetFileInfo(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
// Read, Write, Delete (which closes the handle), GetPosition, SetPosition,
// Flush and Close of the file protocol, with EFI_INVALID_PARAMETER for a
// NULL handle or a NULL required argument.
EFIAPI EFI_STATUS ReadFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFIAPI EFI_STATUS WriteFile(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFIAPI EFI_STATUS DeleteFile(SHELL_FILE_HANDLE FileHandle);
EFIAPI EFI_STATUS GetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
EFIAPI EFI_STATUS SetFilePosition(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
EFIAPI EFI_STATUS FlushFile(SHELL_FILE_HANDLE FileHandle);
EFIAPI EFI_STATUS CloseFileHandle(SHELL_FILE_HANDLE FileHandle);
// The file's size from its information record; EFI_DEVICE_ERROR when the
// record cannot be read.
EFIAPI EFI_STATUS GetFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
// EFI_SUCCESS for a directory, EFI_NOT_FOUND for a file,
// EFI_INVALID_PARAMETER when the record cannot be read.
EFIAPI EFI_STATUS IsFileHandleDirectory(SHELL_FILE_HANDLE DirHandle);

// Rewinds a directory and reads its first entry into a new buffer of
// kDirEntryBufferSize bytes (*Buffer; freed by FindNextDirEntry at the end,
// or by the caller). EFI_NOT_FOUND for a file or an empty directory (then
// *Buffer is NULL).
EFIAPI EFI_STATUS FindFirstDirEntry(SHELL_FILE_HANDLE DirHandle, EFI_FILE_INFO **Buffer);
// Reads the next entry into Buffer. At the end, frees Buffer and sets
// *NoFile TRUE; a read error is returned with Buffer kept.
EFIAPI EFI_STATUS FindNextDirEntry(SHELL_FILE_HANDLE DirHandle, EFI_FILE_INFO *Buffer, BOOLEAN *NoFile);

// Puts Source in front of the pool string *Destination (which may be NULL),
// growing the buffer (*CurrentSize bytes) in steps of twice Source's size.
// Returns *Destination; NULL when the buffer could not grow, in which case
// the old string is freed and *Destination is NULL.
EFIAPI CHAR16 *PrependStringGrow(CHAR16 **Destination, UINTN *CurrentSize, const CHAR16 *Source);
