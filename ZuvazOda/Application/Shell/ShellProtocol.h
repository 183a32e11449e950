// The Shell's EFI_SHELL_PROTOCOL instance: its members, its installation
// over older instances and their return at exit, and the Ctrl-C and Ctrl-S
// key notifications.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleTextInEx.h>

// An older EFI_SHELL_PROTOCOL instance that the Shell replaced.
struct SHELL_OLD_INSTANCE {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
};

// The Shell's one protocol instance (ExecutionBreak NULL until installed).
extern EFI_SHELL_PROTOCOL mShellProtocolInstance;

//
// Installation and key notifications.
//
// Creates ExecutionBreak and installs the instance over every older one
// (each kept in OldShellList) or, when there is none, on the Shell's image
// handle; sets NewEfiShellProtocol on success.
EFI_STATUS ShellInstallProtocol();
// Puts every older instance back on its handle (or uninstalls NewShell from
// the image handle when there was none). Always EFI_SUCCESS.
EFI_STATUS ShellRestoreOldShells(EFI_SHELL_PROTOCOL *NewShell);
// The key-notification function: Ctrl-C signals ExecutionBreak, Ctrl-S
// sets HaltOutput.
EFI_STATUS EFIAPI ShellKeyNotify(EFI_KEY_DATA *KeyData);
// Registers the four Ctrl-C notifications (rows 0-3 of KeyNotifyHandles)
// or the four Ctrl-S ones (rows 4-7) on the console-in handle, each only
// when the one before succeeded. EFI_NOT_FOUND when the console has no
// extended input protocol, EFI_UNSUPPORTED for Ctrl-C without
// ExecutionBreak, else the first refused registration's status.
EFI_STATUS ShellRegisterBreakKeys();
EFI_STATUS ShellRegisterHaltKeys();
// Unregisters every key notification that is registered.
VOID ShellUnregisterKeys();

// Whether SetEnv refuses Name (compared ignoring case).
BOOLEAN ShellEnvNameIsRefused(const CHAR16 *Name);

//
// Environment and aliases.
//
CONST CHAR16 *EFIAPI EfiShellGetEnv(CONST CHAR16 *Name);
CONST CHAR16 *EFIAPI EfiShellGetEnvEx(CONST CHAR16 *Name, UINT32 *Attributes);
EFI_STATUS EFIAPI EfiShellSetEnv(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile);
CONST CHAR16 *EFIAPI EfiShellGetAlias(CONST CHAR16 *Alias, BOOLEAN *Volatile);
EFI_STATUS EFIAPI EfiShellSetAlias(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile);

//
// States.
//
BOOLEAN EFIAPI EfiShellBatchIsActive();
BOOLEAN EFIAPI EfiShellIsRootShell();
VOID EFIAPI EfiShellEnablePageBreak();
VOID EFIAPI EfiShellDisablePageBreak();
BOOLEAN EFIAPI EfiShellGetPageBreak();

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

//
// Mappings, current directories, device paths and names.
//
CONST CHAR16 *EFIAPI EfiShellGetCurDir(CONST CHAR16 *FileSystemMapping);
EFI_STATUS EFIAPI EfiShellSetCurDir(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir);
CONST EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(CONST CHAR16 *Mapping);
CONST CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(CONST CHAR16 *Path);
CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
EFI_STATUS EFIAPI EfiShellSetMap(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Mapping);
EFI_STATUS EFIAPI EfiShellOpenRoot(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellOpenRootByHandle(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS EFIAPI EfiShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                        CHAR16 **BestDeviceName);
EFI_STATUS EFIAPI EfiShellGetHelpText(CONST CHAR16 *Command, CONST CHAR16 *Sections, CHAR16 **HelpText);
EFI_STATUS EFIAPI EfiShellRegisterGuidName(CONST EFI_GUID *Guid, CONST CHAR16 *GuidName);
EFI_STATUS EFIAPI EfiShellGetGuidName(CONST EFI_GUID *Guid, CONST CHAR16 **GuidName);
EFI_STATUS EFIAPI EfiShellGetGuidFromName(CONST CHAR16 *GuidName, EFI_GUID *Guid);
