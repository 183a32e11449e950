// The interfaces of an older shell that the shell library binds to when the
// Shell's own protocols are missing: the environment record (of which only
// the members below are used; the rest is its own business) and the
// argument record. Both are laid out by the byte offsets of that shell.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

#define SHELL_ENVIRONMENT2_PROTOCOL_GUID \
  { 0x47C7B221, 0xC42A, 0x11D2, { 0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }
// The second GUID that an environment record must carry to be accepted.
#define SHELL_ENVIRONMENT2_IDENTITY_GUID \
  { 0xD2C18636, 0x40E5, 0x4EB5, { 0xA3, 0x1B, 0x36, 0x69, 0x5F, 0xD4, 0x2C, 0x87 } }
#define SHELL_INTERFACE_PROTOCOL_GUID \
  { 0x47C7B223, 0xC42A, 0x11D2, { 0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

extern const EFI_GUID gShellEnvironment2ProtocolGuid;
extern const EFI_GUID gShellEnvironment2IdentityGuid;
extern const EFI_GUID gShellInterfaceProtocolGuid;

// One file of the older environment's wildcard expansion.
#define SHELL_FILE_ARG_SIGNATURE SIGNATURE_32('g', 'r', 'a', 'f')
typedef struct {
  UINT32            Signature;
  UINT32            Reserved0;
  LIST_LINK         Link;
  UINT64            Status;
  UINT8             Reserved1[32];
  CHAR16            *FullName;
  CHAR16            *FileName;
  EFI_FILE_PROTOCOL *Handle;
  EFI_FILE_INFO     *Info;
} SHELL_FILE_ARG;

typedef CHAR16 *(EFIAPI *SHELL_ENV2_GET_ENV)(CHAR16 *Name);
typedef CHAR16 *(EFIAPI *SHELL_ENV2_CUR_DIR)(CHAR16 *DeviceName);
typedef EFI_STATUS(EFIAPI *SHELL_ENV2_FILE_META_ARG)(CHAR16 *Path, LIST_LINK *ListHead);
typedef EFI_STATUS(EFIAPI *SHELL_ENV2_FREE_FILE_LIST)(LIST_LINK *ListHead);
typedef VOID(EFIAPI *SHELL_ENV2_ENABLE_PAGE_BREAK)(INT32 StartRow, BOOLEAN AutoWrap);
typedef BOOLEAN(EFIAPI *SHELL_ENV2_GET_EXECUTION_BREAK)();
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *SHELL_ENV2_NAME_TO_PATH)(CHAR16 *Name);

typedef struct {
  VOID                           *Reserved0;
  SHELL_ENV2_GET_ENV             GetEnv;             // offset 8
  VOID                           *Reserved1[4];
  SHELL_ENV2_CUR_DIR             CurDir;             // offset 48
  SHELL_ENV2_FILE_META_ARG       FileMetaArg;        // offset 56
  SHELL_ENV2_FREE_FILE_LIST      FreeFileList;       // offset 64
  VOID                           *Reserved2[3];
  EFI_GUID                       SESGuid;            // offset 96
  VOID                           *Reserved3;
  SHELL_ENV2_ENABLE_PAGE_BREAK   EnablePageBreak;    // offset 120
  VOID                           *Reserved4[4];
  SHELL_ENV2_GET_EXECUTION_BREAK GetExecutionBreak;  // offset 160
  VOID                           *Reserved5[17];
  SHELL_ENV2_NAME_TO_PATH        NameToPath;         // offset 304
} SHELL_ENVIRONMENT2;

typedef struct {
  VOID              *Reserved0[2];
  CHAR16            **Argv;        // offset 16
  UINTN             Argc;          // offset 24
  VOID              *Reserved1;
  UINTN             OutputUnit;    // offset 40: 0, writes count characters; else bytes
  VOID              *Reserved2;
  EFI_FILE_PROTOCOL *StdOut;       // offset 56
  VOID              *Reserved3;
} SHELL_INTERFACE;

static_assert(__builtin_offsetof(SHELL_FILE_ARG, Status) == 24, "status");
static_assert(__builtin_offsetof(SHELL_FILE_ARG, FullName) == 64, "full name");
static_assert(__builtin_offsetof(SHELL_FILE_ARG, Info) == 88, "information");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, GetEnv) == 8, "value of a variable");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, CurDir) == 48, "current directory");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, FileMetaArg) == 56, "wildcard expansion");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, FreeFileList) == 64, "list release");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, SESGuid) == 96, "identity");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, EnablePageBreak) == 120, "page break");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, GetExecutionBreak) == 160, "break query");
static_assert(__builtin_offsetof(SHELL_ENVIRONMENT2, NameToPath) == 304, "device path of a name");
static_assert(__builtin_offsetof(SHELL_INTERFACE, Argv) == 16, "arguments");
static_assert(__builtin_offsetof(SHELL_INTERFACE, Argc) == 24, "argument count");
static_assert(__builtin_offsetof(SHELL_INTERFACE, OutputUnit) == 40, "write unit");
static_assert(__builtin_offsetof(SHELL_INTERFACE, StdOut) == 56, "standard output");
