// The Shell protocol's mappings, current directories, device paths and
// names: map names and the devices behind them, Shell paths and file device
// paths, roots of file systems, device names, help texts and GUID names.
#pragma once

#include <Uefi.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/Shell.h>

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

// The file system a Shell path leads to: its handle, or NULL when the path
// names no mapped file system, and in *FilePart the path on it (the text
// after the map name, "\" when nothing follows). A relative path is joined
// to the current directory first, into *Absolute, which *FilePart then
// points into.
EFI_HANDLE ShellFileSystemOfPath(const CHAR16 *Path, const CHAR16 **FilePart, PoolPointer<CHAR16> *Absolute);
// Opens the root folder of the file system on DeviceHandle, which must
// carry a device path too (EFI_NOT_FOUND otherwise, or the volume's error);
// *DevicePath receives the device's own path. The root is entered in no
// list: ShellRememberRoot does that for a root handed out.
EFI_STATUS ShellOpenVolumeOf(EFI_HANDLE DeviceHandle, EFI_FILE_PROTOCOL **Root,
                             const EFI_DEVICE_PATH_PROTOCOL **DevicePath);
// Enters Root in the open-file list under the map names of DevicePath, its
// file system's path, when it has any.
VOID ShellRememberRoot(SHELL_FILE_HANDLE Root, const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
