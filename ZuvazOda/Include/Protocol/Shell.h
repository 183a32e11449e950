// The Shell protocol (version 2.2 of the UEFI Shell standard): command
// execution, environment variables and aliases, help, mappings and current
// directories, file lists, page break, device names, file operations by
// Shell path, the execution-break event and protocol names.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>

// Lays down the binary interface between a command and the running shell: a GUID to find it by, a
// signature for each service, and one table holding the pointers. A command locates the table and
// calls straight through its members. No service takes a This pointer, so the shell library can
// copy single file members into SHELL_FILE_OPS_MAP and call them without the table. File lists
// travel as linked EFI_SHELL_FILE_INFO records, and open files as SHELL_FILE_HANDLE values that
// pass from the open services to the read, write and close ones. Caller and shell are built
// separately, so member order and sizes are fixed, and the assertions guard them.
#define EFI_SHELL_PROTOCOL_GUID \
  { 0x6302D008, 0x7F9B, 0x4F30, { 0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E } }

extern const EFI_GUID gEfiShellProtocolGuid;

#define EFI_SHELL_MAJOR_VERSION 2
#define EFI_SHELL_MINOR_VERSION 2

// One file of a file list. The head of a list is a record of the same type
// of which only Link is used.
typedef struct {
  // First member, so a link's address is also the address of its record. The list is circular
  // through the head, and a walk has to stop on reaching the head, whose other fields carry no
  // file.
  LIST_LINK         Link;
  // Result for this one file, separate from the status of the call that built the list; check it
  // before using Handle.
  EFI_STATUS        Status;
  CONST CHAR16      *FullName;
  CONST CHAR16      *FileName;
  SHELL_FILE_HANDLE Handle;
  EFI_FILE_INFO     *Info;
} EFI_SHELL_FILE_INFO;

// LIST_LINK is two pointers, and the five other members take one pointer-sized slot each: 2 + 5 =
// 7, or 56 bytes with 8-byte pointers. A shell walks and frees records laid out this way, so an
// added or narrowed field would break both sides.
static_assert(sizeof(EFI_SHELL_FILE_INFO) == 7 * sizeof(VOID *), "link and five members");

// What GetDeviceName may use to name a device.
typedef UINT32 EFI_SHELL_DEVICE_NAME_FLAGS;
// The two flags are separate bits and may be combined: 0x1 | 0x2 = 0x3 permits both sources.
#define EFI_DEVICE_NAME_USE_COMPONENT_NAME 0x00000001u
#define EFI_DEVICE_NAME_USE_DEVICE_PATH    0x00000002u

struct EFI_SHELL_PROTOCOL;

// Two results come back: the return value tells whether the command line could be run, and
// *StatusCode what the command itself returned.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_EXECUTE)(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine,
                                              CHAR16 **Environment, EFI_STATUS *StatusCode);
// The CONST result belongs to the shell: the caller must not free or change it, and should copy it
// if it has to outlive a later change of the variable.
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_ENV)(CONST CHAR16 *Name);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_ENV)(CONST CHAR16 *Name, CONST CHAR16 *Value, BOOLEAN Volatile);
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_ALIAS)(CONST CHAR16 *Alias, BOOLEAN *Volatile);
// The command comes first and its alias second; both are CONST CHAR16 *, so the compiler won't
// notice a swap.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_ALIAS)(CONST CHAR16 *Command, CONST CHAR16 *Alias, BOOLEAN Replace,
                                                BOOLEAN Volatile);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_HELP_TEXT)(CONST CHAR16 *Command, CONST CHAR16 *Sections,
                                                    CHAR16 **HelpText);
typedef CONST EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_SHELL_GET_DEVICE_PATH_FROM_MAP)(CONST CHAR16 *Mapping);
// Takes a pointer to the path pointer because the call moves it past the part that the mapping
// covers. Pass a copy of the pointer when the start is still needed, for instance to free the
// path.
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_MAP_FROM_DEVICE_PATH)(EFI_DEVICE_PATH_PROTOCOL **DevicePath);
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH)(CONST CHAR16 *Path);
// Unlike the map lookup, this returns a non-CONST string that is new pool memory for the caller to
// free.
typedef CHAR16 *(EFIAPI *EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH)(CONST EFI_DEVICE_PATH_PROTOCOL *Path);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_MAP)(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, CONST CHAR16 *Mapping);
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_CUR_DIR)(CONST CHAR16 *FileSystemMapping);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_CUR_DIR)(CONST CHAR16 *FileSystem, CONST CHAR16 *Dir);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_FILE_LIST)(CHAR16 *Path, UINT64 OpenMode, EFI_SHELL_FILE_INFO **FileList);
// Takes the address of the head pointer so that the pointer can be cleared along with the list.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FREE_FILE_LIST)(EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_REMOVE_DUP_IN_FILE_LIST)(EFI_SHELL_FILE_INFO **FileList);
typedef BOOLEAN(EFIAPI *EFI_SHELL_BATCH_IS_ACTIVE)();
typedef BOOLEAN(EFIAPI *EFI_SHELL_IS_ROOT_SHELL)();
typedef VOID(EFIAPI *EFI_SHELL_ENABLE_PAGE_BREAK)();
typedef VOID(EFIAPI *EFI_SHELL_DISABLE_PAGE_BREAK)();
typedef BOOLEAN(EFIAPI *EFI_SHELL_GET_PAGE_BREAK)();
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_DEVICE_NAME)(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags,
                                                      CHAR8 *Language, CHAR16 **BestDeviceName);
// The record is allocated for the caller, who frees it; its size varies with the file name it ends
// in.
typedef EFI_FILE_INFO *(EFIAPI *EFI_SHELL_GET_FILE_INFO)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_FILE_INFO)(SHELL_FILE_HANDLE FileHandle, CONST EFI_FILE_INFO *FileInfo);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_FILE_BY_NAME)(CONST CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle,
                                                        UINT64 OpenMode);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_CLOSE_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_CREATE_FILE)(CONST CHAR16 *FileName, UINT64 FileAttribs,
                                                  SHELL_FILE_HANDLE *FileHandle);
// *ReadSize is the buffer's size in bytes on entry and the bytes actually read on return, so it
// must be set again before each call in a loop.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_READ_FILE)(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_WRITE_FILE)(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
// Uses up the handle: it is closed by the delete and must not be passed to CloseFile afterwards.
typedef EFI_STATUS(EFIAPI *EFI_SHELL_DELETE_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_DELETE_FILE_BY_NAME)(CONST CHAR16 *FileName);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_FILE_POSITION)(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_SET_FILE_POSITION)(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FLUSH_FILE)(SHELL_FILE_HANDLE FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FIND_FILES)(CONST CHAR16 *FilePattern, EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_FIND_FILES_IN_DIR)(SHELL_FILE_HANDLE FileDirHandle,
                                                        EFI_SHELL_FILE_INFO **FileList);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_FILE_SIZE)(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_ROOT)(EFI_DEVICE_PATH_PROTOCOL *DevicePath, SHELL_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_OPEN_ROOT_BY_HANDLE)(EFI_HANDLE DeviceHandle, SHELL_FILE_HANDLE *FileHandle);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_REGISTER_GUID_NAME)(CONST EFI_GUID *Guid, CONST CHAR16 *GuidName);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_GUID_NAME)(CONST EFI_GUID *Guid, CONST CHAR16 **GuidName);
typedef EFI_STATUS(EFIAPI *EFI_SHELL_GET_GUID_FROM_NAME)(CONST CHAR16 *GuidName, EFI_GUID *Guid);
typedef CONST CHAR16 *(EFIAPI *EFI_SHELL_GET_ENV_EX)(CONST CHAR16 *Name, UINT32 *Attributes);

struct EFI_SHELL_PROTOCOL {
  EFI_SHELL_EXECUTE                        Execute;
  EFI_SHELL_GET_ENV                        GetEnv;
  EFI_SHELL_SET_ENV                        SetEnv;
  EFI_SHELL_GET_ALIAS                      GetAlias;
  EFI_SHELL_SET_ALIAS                      SetAlias;
  EFI_SHELL_GET_HELP_TEXT                  GetHelpText;
  EFI_SHELL_GET_DEVICE_PATH_FROM_MAP       GetDevicePathFromMap;
  EFI_SHELL_GET_MAP_FROM_DEVICE_PATH       GetMapFromDevicePath;
  EFI_SHELL_GET_DEVICE_PATH_FROM_FILE_PATH GetDevicePathFromFilePath;
  EFI_SHELL_GET_FILE_PATH_FROM_DEVICE_PATH GetFilePathFromDevicePath;
  EFI_SHELL_SET_MAP                        SetMap;
  EFI_SHELL_GET_CUR_DIR                    GetCurDir;
  EFI_SHELL_SET_CUR_DIR                    SetCurDir;
  EFI_SHELL_OPEN_FILE_LIST                 OpenFileList;
  EFI_SHELL_FREE_FILE_LIST                 FreeFileList;
  EFI_SHELL_REMOVE_DUP_IN_FILE_LIST        RemoveDupInFileList;
  EFI_SHELL_BATCH_IS_ACTIVE                BatchIsActive;
  EFI_SHELL_IS_ROOT_SHELL                  IsRootShell;
  EFI_SHELL_ENABLE_PAGE_BREAK              EnablePageBreak;
  EFI_SHELL_DISABLE_PAGE_BREAK             DisablePageBreak;
  EFI_SHELL_GET_PAGE_BREAK                 GetPageBreak;
  EFI_SHELL_GET_DEVICE_NAME                GetDeviceName;
  EFI_SHELL_GET_FILE_INFO                  GetFileInfo;
  EFI_SHELL_SET_FILE_INFO                  SetFileInfo;
  EFI_SHELL_OPEN_FILE_BY_NAME              OpenFileByName;
  EFI_SHELL_CLOSE_FILE                     CloseFile;
  EFI_SHELL_CREATE_FILE                    CreateFile;
  EFI_SHELL_READ_FILE                      ReadFile;
  EFI_SHELL_WRITE_FILE                     WriteFile;
  EFI_SHELL_DELETE_FILE                    DeleteFile;
  EFI_SHELL_DELETE_FILE_BY_NAME            DeleteFileByName;
  EFI_SHELL_GET_FILE_POSITION              GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION              SetFilePosition;
  EFI_SHELL_FLUSH_FILE                     FlushFile;
  EFI_SHELL_FIND_FILES                     FindFiles;
  EFI_SHELL_FIND_FILES_IN_DIR              FindFilesInDir;
  EFI_SHELL_GET_FILE_SIZE                  GetFileSize;
  EFI_SHELL_OPEN_ROOT                      OpenRoot;
  EFI_SHELL_OPEN_ROOT_BY_HANDLE            OpenRootByHandle;
  // An event, not a function: it is tested for the signalled state, which is how a long-running
  // command notices Ctrl-C.
  EFI_EVENT                                ExecutionBreak;
  // The two 32-bit versions share one 8-byte slot, so the next pointer follows without padding.
  UINT32                                   MajorVersion;
  UINT32                                   MinorVersion;
  EFI_SHELL_REGISTER_GUID_NAME             RegisterGuidName;
  EFI_SHELL_GET_GUID_NAME                  GetGuidName;
  EFI_SHELL_GET_GUID_FROM_NAME             GetGuidFromName;
  EFI_SHELL_GET_ENV_EX                     GetEnvEx;
};

static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, ExecutionBreak) == 39 * sizeof(VOID *), "member 39");
// ExecutionBreak is slot 39 and the version pair fills slot 40, hence 41. This holds only with
// 8-byte pointers: 41 * 8 = 328. With 4-byte pointers the versions would need two slots, and the
// build would stop here.
static_assert(__builtin_offsetof(EFI_SHELL_PROTOCOL, RegisterGuidName) == 41 * sizeof(VOID *), "the members after the versions");
// 44 pointer-sized members plus one slot for both versions make 45 slots, or 360 bytes. Inserting
// or reordering members would make callers jump through the wrong pointer, and a swap of two
// function members passes all these checks.
static_assert(sizeof(EFI_SHELL_PROTOCOL) == 45 * sizeof(VOID *), "forty-six members, two of them 32-bit");
