// The Shell protocol's files by Shell path: the special names, open, create,
// close and delete, file lists, and the wildcard walk over file systems.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>
#include <Protocol/UnicodeCollation.h>

//
// Files and file lists.
//
EFI_STATUS EFIAPI EfiShellOpenFileByName(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode);
EFI_STATUS EFIAPI EfiShellCreateFile(CONST CHAR16 *FileName, UINT64 FileAttribs, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellCloseFile(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS EFIAPI EfiShellDeleteFileByName(CONST CHAR16 *FileName);
EFI_STATUS EFIAPI EfiShellFindFiles(CONST CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFindFilesInDir(SHELL_FILE_HANDLE FileDirHandle, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellOpenFileList(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellFreeFileList(EFI_SHELL_FILE_INFO **FileList);
EFI_STATUS EFIAPI EfiShellRemoveDupInFileList(EFI_SHELL_FILE_INFO **FileList);

// Opens the file DevicePath leads to (a file system's path followed by
// File Path nodes), creating missing folders on the way when OpenMode
// creates.
EFI_STATUS ShellOpenFileDevicePath(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle,
                                   UINT64 OpenMode, UINT64 Attributes);
// The wildcard walk below DirHandle for Pattern (items separated by '\',
// matched by the collation protocol's MetaiMatch); found records are
// appended to *FileList (made when NULL), their names prefixed with MapName
// where they carry none. EFI_NOT_FOUND when the list is NULL or empty
// afterwards, else the first error or EFI_SUCCESS.
EFI_STATUS ShellSearchPattern(const CHAR16 *Pattern, EFI_UNICODE_COLLATION_PROTOCOL *Collation,
                              SHELL_FILE_HANDLE DirHandle, EFI_SHELL_FILE_INFO **FileList,
                              EFI_SHELL_FILE_INFO *Parent, const CHAR16 *MapName);
// The path of an open directory on its file system, "\a\b\" style (new
// pool in *Name).
EFI_STATUS ShellDirectoryPathOf(SHELL_FILE_HANDLE DirHandle, CHAR16 **Name);
// A new file-list record; NULL when out of memory.
EFI_SHELL_FILE_INFO *ShellFillFileInfo(const CHAR16 *BasePath, const CHAR16 *FileName, SHELL_FILE_HANDLE Handle,
                                       const EFI_FILE_INFO *Info);
// A copy of Record; without KeepHandle the copy takes the open handle over.
EFI_SHELL_FILE_INFO *ShellCopyFileInfo(EFI_SHELL_FILE_INFO *Record, BOOLEAN KeepHandle);
// Frees a record with its strings and information, closing its handle.
VOID ShellFreeFileInfoNode(EFI_SHELL_FILE_INFO *Record);
