// The shell library: the layer between a command and the shell it runs
// under. It binds to the Shell's protocols (or an older shell's interfaces),
// wraps their file operations, opens files and wildcard lists by name,
// searches the path, reads text lines, parses a command's options, converts
// numbers, prints formats with colour codes and asks the user questions.
#pragma once

#include <Uefi.h>
#include <ShellBase.h>
#include <Guid/FileInfo.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellEnvironment2.h>
#include <Protocol/ShellParameters.h>
#include <Uefi/UefiHii.h>

//
// Binding.
//
// The bound interfaces; each NULL while unbound.
extern EFI_SHELL_PROTOCOL *mShellProtocol;
extern EFI_SHELL_PARAMETERS_PROTOCOL *mShellParameters;
extern SHELL_ENVIRONMENT2 *mEfiShellEnvironment2;
extern SHELL_INTERFACE *mEfiShellInterface;
// The handle the older environment was found on by search; NULL when it was
// on the image itself.
extern EFI_HANDLE mEnvironment2Handle;

// The file operations that the wrappers below use: the Shell protocol's
// members when it is bound, else the file-handle library's.
typedef struct {
  EFI_SHELL_GET_FILE_INFO     GetFileInfo;
  EFI_SHELL_SET_FILE_INFO     SetFileInfo;
  EFI_SHELL_READ_FILE         ReadFile;
  EFI_SHELL_WRITE_FILE        WriteFile;
  EFI_SHELL_CLOSE_FILE        CloseFile;
  EFI_SHELL_DELETE_FILE       DeleteFile;
  EFI_SHELL_GET_FILE_POSITION GetFilePosition;
  EFI_SHELL_SET_FILE_POSITION SetFilePosition;
  EFI_SHELL_FLUSH_FILE        FlushFile;
  EFI_SHELL_GET_FILE_SIZE     GetFileSize;
} SHELL_FILE_OPS_MAP;

extern SHELL_FILE_OPS_MAP FileFunctionMap;

// Library start: every binding NULL. Always EFI_SUCCESS.
EFIAPI EFI_STATUS ShellLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Library end: ShellLibDetach on the image. Always EFI_SUCCESS.
EFIAPI EFI_STATUS ShellLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Rebinds to the interfaces on gImageHandle (detach, then locate); the
// status of the locate.
EFIAPI EFI_STATUS ShellLibAttach();
// Binds to the Shell's protocols on Image (or anywhere), and to an older
// shell's when one of them is missing; EFI_NOT_FOUND when neither set is
// complete.
EFIAPI EFI_STATUS ShellLibLocateProtocols(EFI_HANDLE Image);
// Closes every bound interface with Image as agent and forgets them;
// always EFI_SUCCESS.
EFIAPI EFI_STATUS ShellLibDetach(EFI_HANDLE Image);

//
// Queries through whichever shell is bound (NULL or FALSE without one).
//
EFIAPI CONST CHAR16 *ShellQueryEnv(CONST CHAR16 *Name);
EFIAPI CONST CHAR16 *ShellQueryCurDir(CONST CHAR16 *DeviceName);
// TRUE when the execution-break event (Ctrl-C) is signalled.
EFIAPI BOOLEAN ShellBreakRequested();

//
// File operations through SHELL_FILE_OPS_MAP.
//
// The file's information record in new pool (caller frees), or NULL.
EFIAPI EFI_FILE_INFO *ShellFileQueryInfo(SHELL_FILE_HANDLE FileHandle);
// Size in bytes, in and out.
EFIAPI EFI_STATUS ShellFileRead(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer);
EFIAPI EFI_STATUS ShellFileWrite(SHELL_FILE_HANDLE FileHandle, UINTN *Size, VOID *Buffer);
// Closes *Handle.
EFIAPI EFI_STATUS ShellReleaseFile(SHELL_FILE_HANDLE *Handle);
// Deletes the file (which also closes it).
EFIAPI EFI_STATUS ShellRemoveFile(SHELL_FILE_HANDLE *Handle);
EFIAPI EFI_STATUS ShellQueryFileSize(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);

// A Shell file handle closed when it goes out of scope.
class ShellFile {
 public:
  ShellFile() = default;
  ShellFile(const ShellFile &) = delete;
  ShellFile &operator=(const ShellFile &) = delete;
  ~ShellFile() { Close(); }
  SHELL_FILE_HANDLE *Out() { return &Handle_; }
  SHELL_FILE_HANDLE Get() const { return Handle_; }
  void Close() {
    if (Handle_ != nullptr) {
      ShellReleaseFile(&Handle_);
      Handle_ = nullptr;
    }
  }
  // Gives the handle up (as after a delete, which closes it).
  SHELL_FILE_HANDLE Release() {
    SHELL_FILE_HANDLE Handle = Handle_;
    Handle_ = nullptr;
    return Handle;
  }

 private:
  SHELL_FILE_HANDLE Handle_ = nullptr;
};

//
// Files by name, wildcard lists, existence and search.
//
// Opens (or with the create bit creates, its parent directory first) the
// file Name; a created file gets exactly Attributes.
EFIAPI EFI_STATUS ShellOpenNamedFile(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle, UINT64 OpenMode,
                                     UINT64 Attributes);
EFIAPI EFI_STATUS ShellMakeDirectory(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Handle);
// Expands Arg (quotes removed) into a new list or onto *ListHead;
// EFI_NOT_FOUND and *ListHead NULL when nothing matched.
EFIAPI EFI_STATUS ShellOpenWildcardList(CONST CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead);
// Closes every file of the list and frees it; *ListHead becomes NULL.
EFIAPI EFI_STATUS ShellCloseWildcardList(EFI_SHELL_FILE_INFO **ListHead);
EFIAPI EFI_STATUS ShellPathExists(CONST CHAR16 *Name);
EFIAPI EFI_STATUS ShellPathIsFile(CONST CHAR16 *Name);
EFIAPI EFI_STATUS ShellPathIsDirectory(CONST CHAR16 *Name);
EFIAPI EFI_STATUS ShellRemoveByName(CONST CHAR16 *Name);
// The first file found as Name, in the current directory or along "path"
// (new pool, caller frees), or NULL.
EFIAPI CHAR16 *ShellLocateOnPath(CONST CHAR16 *Name);
// ShellLocateOnPath of Name, then of Name with ".NSH" and ".EFI".
EFIAPI CHAR16 *ShellLocateExecutable(CONST CHAR16 *Name);
// ShellLocateExecutable, the file found left open for reading in *Opened
// when Opened is not NULL (the caller releases it; NULL when none is found).
EFIAPI CHAR16 *ShellLocateExecutableOpen(CONST CHAR16 *Name, SHELL_FILE_HANDLE *Opened);

//
// Text lines.
//
// Reads one line (without its line end) into Buffer of *Size bytes; with
// EFI_BUFFER_TOO_SMALL *Size receives the size needed.
EFIAPI EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                          BOOLEAN *Ascii);
// The next line in new pool (caller frees), or NULL at the end or on error.
EFIAPI CHAR16 *ShellFileHandleReadLineAlloc(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);
// *Clean receives a pool copy of Text without its double quotes.
EFIAPI EFI_STATUS CopyWithoutQuotes(CONST CHAR16 *Text, CHAR16 **Clean);

//
// Option parsing.
//
typedef enum : UINT32 {
  OptFlag = 0,
  OptValue = 1,
  OptPositional = 2,
  OptPrefix = 3,
  OptTwoValues = 4,
  OptRestOfLine = 5,
  OptSignedValue = 6,
  OptEnd = 7,
} SHELL_OPTION_KIND;

// One row of a command's option table; a table ends with {NULL, OptEnd}.
typedef struct {
  CONST CHAR16      *Name;
  SHELL_OPTION_KIND Kind;
} SHELL_OPTION_ROW;

// The parsed options of a command: a list of SHELL_OPTION_NODE, newest first.
typedef LIST_LINK SHELL_OPTION_PACKAGE;

typedef struct {
  LIST_LINK         Link;
  CHAR16            *Name;      // as typed; NULL for a positional entry
  SHELL_OPTION_KIND Kind;
  CHAR16            *Value;     // NULL when an option received no value
  UINTN             Position;   // (UINTN)-1 for a named option
} SHELL_OPTION_NODE;

// Parses the current command's arguments against Table into *Package
// (caller frees with ShellFreeOptionPackage). An unknown flag gives
// EFI_VOLUME_CORRUPTED with a pool copy of it in *ProblemParam.
EFIAPI EFI_STATUS ShellParseCommandOptions(CONST SHELL_OPTION_ROW *Table, SHELL_OPTION_PACKAGE **Package,
                                           CHAR16 **ProblemParam, BOOLEAN AutoPageBreak,
                                           BOOLEAN AlwaysAllowNumbers);
EFIAPI VOID ShellFreeOptionPackage(SHELL_OPTION_PACKAGE *Package);
EFIAPI BOOLEAN ShellHasOption(CONST SHELL_OPTION_PACKAGE *Package, CONST CHAR16 *Key);
EFIAPI CONST CHAR16 *ShellGetOptionValue(CONST SHELL_OPTION_PACKAGE *Package, CONST CHAR16 *Key);
EFIAPI CONST CHAR16 *ShellGetPositional(CONST SHELL_OPTION_PACKAGE *Package, UINTN Position);
EFIAPI UINTN ShellCountPositionals(CONST SHELL_OPTION_PACKAGE *Package);
// TRUE when Argument starts with '-', '+' or '/' and is not a number that
// AllowNumbers lets through.
EFIAPI BOOLEAN ShellArgLooksLikeFlag(CONST CHAR16 *Argument, BOOLEAN AllowNumbers, BOOLEAN TimeNumbers);

//
// Numbers.
//
EFIAPI EFI_STATUS ShellParseNumber(CONST CHAR16 *Text, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
// The value of Text in its own base, or (UINTN)-1.
EFIAPI UINTN ShellAutoStrToUintn(CONST CHAR16 *Text);
EFIAPI BOOLEAN ShellTextIsNumber(CONST CHAR16 *Text, BOOLEAN ForceHex);
EFIAPI BOOLEAN ShellIsNumberText(CONST CHAR16 *Text, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers);
EFIAPI BOOLEAN ShellCharIsHexDigit(CHAR16 Char);

//
// Output with colour codes ("%H", "%E", "%B", "%V", "%N"), and prompts.
//
// Prints at (Col, Row) or, with both -1, at the cursor.
EFIAPI EFI_STATUS ShellPrintFormatAt(INT32 Col, INT32 Row, CONST CHAR16 *Format, ...);
EFIAPI EFI_STATUS ShellPrintStringIdAt(INT32 Col, INT32 Row, CONST CHAR8 *Language, EFI_STRING_ID StringId,
                                       EFI_HII_HANDLE HiiHandle, ...);
EFIAPI EFI_STATUS ShellPrintWithColours(INT32 Col, INT32 Row, CONST CHAR16 *Format, VA_LIST Args);
// Writes Text to the current standard output.
EFIAPI EFI_STATUS ShellWriteText(CONST CHAR16 *Text);

typedef enum : UINT32 {
  PromptYesNo = 0,
  PromptYesNoCancel = 1,
  PromptFreeText = 2,
  PromptQuitContinue = 3,
  PromptYesNoAllCancel = 4,
  PromptEnterContinue = 5,
} SHELL_PROMPT_KIND;

typedef enum : UINT32 {
  AnswerYes = 0,
  AnswerNo = 1,
  AnswerCancel = 2,
  AnswerQuit = 3,
  AnswerContinue = 4,
  AnswerAll = 5,
  AnswerNone = 6,
} SHELL_PROMPT_ANSWER;

// Prints Prompt and reads the answer: *Response receives a pool
// SHELL_PROMPT_ANSWER, or for PromptFreeText the pool text typed.
EFIAPI EFI_STATUS ShellAskUser(SHELL_PROMPT_KIND Kind, CONST CHAR16 *Prompt, VOID **Response);
EFIAPI EFI_STATUS ShellAskUserHii(SHELL_PROMPT_KIND Kind, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle,
                                  VOID **Response);

//
// String utilities.
//
// Appends at most Count characters of Source (all of it for 0) to the pool
// string *Destination, growing it; returns *Destination (NULL when out of
// memory).
EFIAPI CHAR16 *GrowAndAppendStr(CHAR16 **Destination, UINTN *CurrentSize, CONST CHAR16 *Source, UINTN Count);
// Copies Source into Destination with every Find replaced by Replace.
EFIAPI EFI_STATUS ShellSubstituteText(CONST CHAR16 *Source, CHAR16 *Destination, UINTN DestinationSize,
                                      CONST CHAR16 *Find, CONST CHAR16 *Replace, BOOLEAN SkipPreCaret);
