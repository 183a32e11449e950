// setsize: sets the size of files, creating those that do not exist.
#include "UefiShellDebug1CommandsLib.h"

#include <Guid/FileInfo.h>

namespace {

constexpr CONST CHAR16 *kCommand = u"setsize";
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

}  // namespace

// Works through the files in order and stops at the first failure: files before it keep their new
// size, and later ones are not touched. A file created here stays even when setting its size then
// fails.
SHELL_STATUS EFIAPI SetSizeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kNoOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // Count includes positional 0, so 3 means a size and at least one file.
  if (Options.Count() < 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 NewSize = 0;
  if (!ParseAutoNumber(Options.Positional(1), &NewSize)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_SETSIZE_NO_SIZE), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 2; Index < Options.Count(); Index++) {
    CONST CHAR16 *Name = Options.Positional(Index);
    ShellFile File;
    EFI_STATUS Status = ShellOpenNamedFile(Name, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    // Any error of the first open, not only a missing file, leads to the second try with
    // EFI_FILE_MODE_CREATE.
    if (EFI_ERROR(Status)) {
      File.Release();
      Status = ShellOpenNamedFile(Name, File.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                  0);
    }
    if (EFI_ERROR(Status)) {
      File.Release();
      if (Index == 2) {
        DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_FILE), kCommand);
      } else {
        DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, Name);
      }
      return SHELL_INVALID_PARAMETER;
    }
    PoolBuffer<EFI_FILE_INFO> Info(ShellFileQueryInfo(File.Get()));
    // Stands when the query yields no information, so that case ends in the failure branch below.
    Status = EFI_DEVICE_ERROR;
    if (Info) {
      // Only this field changes; the rest of the information goes back as it was read.
      Info.Get()->FileSize = NewSize;
      Status = FileFunctionMap.SetFileInfo(File.Get(), Info.Get());
    }
    // Comes before the general test because EFI_VOLUME_FULL is an error code too.
    if (Status == EFI_VOLUME_FULL) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_VOLUME_FULL), kCommand);
      return SHELL_VOLUME_FULL;
    }
    if (EFI_ERROR(Status)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SETSIZE_FAILED), kCommand, Name);
      return SHELL_INVALID_PARAMETER;
    }
    DEBUG1_PRINT(STRING_TOKEN(STR_SETSIZE_DONE), Name);
  }
  return SHELL_SUCCESS;
}
