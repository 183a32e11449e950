// eficompress and efidecompress: a file into the UEFI compression format and
// back (the latter through the firmware's decompress protocol).
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiCompressLib.h>
#include <Protocol/Decompress.h>

namespace {

// Turns one file into its compressed form, or a compressed file back into plain bytes, as two
// shell commands built alike. Both parse the command line against a table that offers no options,
// go through OpenInput for the parameter checks and the open input, read the whole input into
// pool, convert it in memory and write the result in one piece. Each conversion takes two steps:
// the first learns the buffer size, the second fills the buffer. The compressor opens its output
// before it reads the input, the decompressor not until the input's header has been accepted.
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

// The two file parameters of either command: exactly two, the input found
// along the path, neither a directory. SHELL_SUCCESS with *InputPath (new
// pool) set, else the result of the command.
SHELL_STATUS CheckFileParameters(CONST CHAR16 *Command, const Debug1Options &Options, PoolBuffer<CHAR16> &InputPath) {
  // The files sit at positions 1 and 2 and position 0 counts as well, so two files give a count of
  // 3; one file gives 2 and is too few, three give 4 and are too many.
  if (Options.Count() > 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), Command);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() < 3) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), Command);
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Input = Options.Positional(1);
  CONST CHAR16 *Output = Options.Positional(2);
  InputPath.Reset(ShellLocateOnPath(Input));
  if (!InputPath && ShellPathIsDirectory(Input) == EFI_SUCCESS) {
    // The search finds files only; a directory is refused below.
    InputPath.Reset((CHAR16 *)AllocatePoolCopy(StrSize(Input), Input));
  }
  // A directory name whose copy could not be allocated ends here too and is reported as not found.
  if (!InputPath) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), Command, Input);
    return SHELL_NOT_FOUND;
  }
  // Both names are tested before returning, so a command line with two directories gets a message
  // for each. InputPath stays set on this failure, so a caller must go by the result and not by
  // the pointer.
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (ShellPathIsDirectory(InputPath.Get()) == EFI_SUCCESS) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_DIR), Command, InputPath.Get());
    Result = SHELL_INVALID_PARAMETER;
  }
  if (ShellPathIsDirectory(Output) == EFI_SUCCESS) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_DIR), Command, Output);
    Result = SHELL_INVALID_PARAMETER;
  }
  return Result;
}

// The checks of the file parameters, then the input opened for reading.
SHELL_STATUS OpenInput(CONST CHAR16 *Command, const Debug1Options &Options, PoolBuffer<CHAR16> &InputPath,
                       ShellFile &In) {
  SHELL_STATUS Result = CheckFileParameters(Command, Options, InputPath);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // The located path is what gets opened, while the failure message shows the name as it was
  // typed.
  if (EFI_ERROR(ShellOpenNamedFile(InputPath.Get(), In.Out(), EFI_FILE_MODE_READ, 0))) {
    In.Release();
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), Command, Options.Positional(1));
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// Keeps a memory shortage apart and turns any other status, EFI_SUCCESS included, into
// SHELL_DEVICE_ERROR, so it may be called with a failed status only.
SHELL_STATUS StatusOfFailure(EFI_STATUS Status) {
  return Status == EFI_OUT_OF_RESOURCES ? SHELL_OUT_OF_RESOURCES : SHELL_DEVICE_ERROR;
}

}  // namespace

SHELL_STATUS EFIAPI EfiCompressCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  constexpr CONST CHAR16 *kCommand = u"eficompress";
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kNoOptions, kCommand, &Done);
  // Done means that parsing has already settled the command, and Result is then its final result.
  if (Done) {
    return Result;
  }
  PoolBuffer<CHAR16> InputPath;
  ShellFile In;
  Result = OpenInput(kCommand, Options, InputPath, In);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  CONST CHAR16 *Output = Options.Positional(2);
  ShellFile Out;
  // Opening the output at this point reports an unusable output name before any time goes into
  // reading and compressing.
  if (EFI_ERROR(ShellOpenNamedFile(Output, Out.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                   0))) {
    Out.Release();
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, Output);
    return SHELL_NOT_FOUND;
  }
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadWholeFile(In.Get(), &Data, &Size);
  // Source takes the pool over before Status is looked at, so the early returns below need no
  // cleanup of their own.
  PoolBuffer<VOID> Source(Data);
  if (Status == EFI_OUT_OF_RESOURCES) {
    DEBUG1_PRINT(STRING_TOKEN(STR_EFICOMPRESS_FAIL), Status);
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_READ_FAIL), kCommand, Options.Positional(1));
    return SHELL_DEVICE_ERROR;
  }
  UINT64 PackedSize = 0;
  // A call without a destination only asks for the size: EFI_BUFFER_TOO_SMALL is the expected
  // answer, with the needed bytes in PackedSize. Any other failure falls through to the common
  // check below.
  Status = CompressBuffer(Source.Get(), Size, nullptr, &PackedSize);
  PoolBuffer<VOID> Packed;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Packed.Reset(AllocateClearedPool((UINTN)PackedSize));
    // PackedSize goes in as the room available, and the write below uses the value this call
    // leaves in it.
    Status = Packed ? CompressBuffer(Source.Get(), Size, Packed.Get(), &PackedSize) : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_EFICOMPRESS_FAIL), Status);
    return StatusOfFailure(Status);
  }
  if (EFI_ERROR(WriteWholeFile(Out.Get(), Packed.Get(), (UINTN)PackedSize))) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_WRITE_FAIL), kCommand, Output);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS EFIAPI EfiDecompressCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  constexpr CONST CHAR16 *kCommand = u"efidecompress";
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kNoOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  PoolBuffer<CHAR16> InputPath;
  ShellFile In;
  Result = OpenInput(kCommand, Options, InputPath, In);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  CONST CHAR16 *Output = Options.Positional(2);
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadWholeFile(In.Get(), &Data, &Size);
  PoolBuffer<VOID> Source(Data);
  // Unlike eficompress, a failed read prints the same pair of messages as a failed decompression,
  // and StatusOfFailure picks the result.
  if (EFI_ERROR(Status)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_EFIDECOMPRESS_NOPE), InputPath.Get());
    DEBUG1_PRINT(STRING_TOKEN(STR_EFIDECOMPRESS_FAIL), Status);
    return StatusOfFailure(Status);
  }
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDecompressProtocolGuid), nullptr, (VOID **)&Decompress);
  UINT32 OutputSize = 0;
  UINT32 ScratchSize = 0;
  // A missing protocol skips GetInfo, leaves both sizes 0 and keeps its failure in Status, so one
  // check below serves both steps.
  if (!EFI_ERROR(Status)) {
    Status = Decompress->GetInfo(Decompress, Source.Get(), (UINT32)Size, &OutputSize, &ScratchSize);
  }
  // A header that is accepted but announces no output is refused as well; since Status holds no
  // error then, only the first message appears and the result is SHELL_NOT_FOUND.
  if (EFI_ERROR(Status) || OutputSize == 0) {
    DEBUG1_PRINT(STRING_TOKEN(STR_EFIDECOMPRESS_NOPE), InputPath.Get());
    if (EFI_ERROR(Status)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_EFIDECOMPRESS_FAIL), Status);
      return SHELL_DEVICE_ERROR;
    }
    return SHELL_NOT_FOUND;
  }
  // The output is created only now, so an input that GetInfo rejects leaves no new file behind.
  ShellFile Out;
  Status = ShellOpenNamedFile(Output, Out.Out(), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (EFI_ERROR(Status)) {
    Out.Release();
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_ON), Output, Status);
    return SHELL_NOT_FOUND;
  }
  PoolBuffer<VOID> Restored(AllocateClearedPool(OutputSize));
  PoolBuffer<VOID> Scratch(AllocateClearedPool(ScratchSize));
  // The protocol allocates nothing for the caller: both buffers must have the sizes GetInfo
  // reported. If either allocation failed, the call is skipped and the shortage is reported.
  Status = Restored && Scratch ? Decompress->Decompress(Decompress, Source.Get(), (UINT32)Size, Restored.Get(),
                                                        OutputSize, Scratch.Get(), ScratchSize)
                               : EFI_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_EFIDECOMPRESS_FAIL), Status);
    return StatusOfFailure(Status);
  }
  if (EFI_ERROR(WriteWholeFile(Out.Get(), Restored.Get(), OutputSize))) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_WRITE_FAIL), kCommand, Output);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}
