// dblk: dumps blocks of the block device a mapping names.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>

namespace {

// Prints up to 16 blocks of a mapped block device as hexadecimal rows. DblkCommand takes its
// arguments through Debug1Options, turns the mapping name into a device path, finds the handle
// that carries block I/O for that path, and reads the whole range with one call into one pool
// buffer. The device is looked up only after the number arguments have passed their checks.
constexpr CONST CHAR16 *kCommand = u"dblk";
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};
constexpr UINT64 kMostBlocks = 16;

}  // namespace

SHELL_STATUS EFIAPI DblkCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kNoOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // The count takes in the command name, as the mapping is Positional(1): 2 to 4 entries mean a
  // mapping, an optional start block and an optional block count.
  if (Options.Count() > 4) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.Count() < 2) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Device = Options.Positional(1);
  UINT64 Lba = 0;
  UINT64 Blocks = 1;
  // A bad start block does not return at once, so that a bad block count is reported in the same
  // run; the test of Result further down ends the command.
  if (Options.Positional(2) != nullptr && ShellParseNumber(Options.Positional(2), &Lba, TRUE, FALSE) != EFI_SUCCESS) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(2));
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Options.Positional(3) != nullptr &&
      (ShellParseNumber(Options.Positional(3), &Blocks, TRUE, FALSE) != EFI_SUCCESS || Blocks == 0)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(3));
    Result = SHELL_INVALID_PARAMETER;
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  // A larger count is cut without a message: a request for 32 blocks reads 16.
  if (Blocks > kMostBlocks) {
    Blocks = kMostBlocks;
  }
  CONST EFI_DEVICE_PATH_PROTOCOL *MapPath =
      mShellProtocol != nullptr ? mShellProtocol->GetDevicePathFromMap(Device) : nullptr;
  if (MapPath == nullptr) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Device);
    return SHELL_INVALID_PARAMETER;
  }
  // The mapping's own device must carry block I/O, not merely a device
  // above it.
  auto *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(MapPath);
  EFI_HANDLE Handle = nullptr;
  // LocateDevicePath moves Remaining past the part of the path it matched, so only an end node
  // here proves that the whole path was matched.
  if (EFI_ERROR(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), &Remaining, &Handle)) ||
      !IsDevicePathEnd(Remaining)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_MAP_PROTOCOL), kCommand, Device, u"BlockIo");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), (VOID **)&BlockIo,
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return SHELL_NOT_FOUND;
  }
  // The product is taken in 64 bits so that the MAX_UINT32 test sees its true value; 16 blocks of
  // 512 bytes give 8192. As Blocks cannot be 0 here, a zero Size means a zero BlockSize.
  UINT64 Size = (UINT64)BlockIo->Media->BlockSize * Blocks;
  Result = SHELL_SUCCESS;
  if (Size == 0 || Size > MAX_UINT32) {
    ShellPrintFormatAt(-1, -1, u"  BlockSize: 0x%08x, BlockCount: 0x%08x\r\n", BlockIo->Media->BlockSize,
                       (UINT32)Blocks);
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_READ_FAIL), kCommand, u"BlockIo");
    Result = SHELL_DEVICE_ERROR;
  } else {
    PoolBuffer<UINT8> Buffer((UINT8 *)AllocateClearedPool((UINTN)Size));
    if (!Buffer) {
      Result = SHELL_OUT_OF_RESOURCES;
    } else if (EFI_ERROR(BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, Lba, (UINTN)Size, Buffer.Get()))) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_READ_FAIL), kCommand, u"BlockIo");
      Result = SHELL_DEVICE_ERROR;
    } else {
      DEBUG1_PRINT(STRING_TOKEN(STR_DBLK_HEADER), Lba, (UINT32)Size, (UINT32)(UINTN)BlockIo);
      PrintHexRows(2, 0, (UINTN)Size, Buffer.Get());
    }
  }
  gBS->CloseProtocol(Handle, const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), gImageHandle, nullptr);
  return Result;
}
