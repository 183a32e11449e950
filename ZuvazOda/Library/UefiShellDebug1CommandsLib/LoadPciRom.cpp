// loadpcirom: loads and starts the UEFI drivers of PCI option ROM files,
// expanding compressed ones, then connects every controller.
#include "UefiShellDebug1CommandsLib.h"

#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/Decompress.h>

namespace {

// Reads each ROM file whole and walks the chain of images inside it, loading and starting those
// that hold UEFI drivers. All arguments are opened into one list first, then the files are handled
// one by one; LoadPciRomImages checks the headers of an image and sends a compressed driver
// through Expand before it is loaded. A file that cannot be read is reported and the loop moves
// on. Controllers are connected once, after the last file, so that the new drivers can bind; -nc
// leaves this out.
constexpr CONST CHAR16 *kCommand = u"loadpcirom";
constexpr SHELL_OPTION_ROW kOptions[] = {{u"-nc", OptFlag}, {nullptr, OptEnd}};

constexpr UINT16 kRomSignature = 0xAA55;
constexpr UINT16 kEfiSignature = 0x0EF1;
constexpr UINT32 kPcirSignature = 0x52494350;  // "PCIR"
constexpr UINT8 kCodeTypeEfi = 3;
constexpr UINT16 kSubsystemBootServiceDriver = 11;
constexpr UINT16 kSubsystemRuntimeDriver = 12;
// The part of the PCI data structure that must lie inside the file. The last field read from it is
// at offset 0x15.
constexpr UINTN kPcirSize = 0x18;

// Expands a compressed EFI image with the firmware's decompress protocol;
// NULL when it cannot be.
VOID *Expand(CONST UINT8 *Image, UINT32 Size, UINT32 *Expanded) {
  EFI_DECOMPRESS_PROTOCOL *Decompress = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDecompressProtocolGuid), nullptr,
                                    (VOID **)&Decompress))) {
    return nullptr;
  }
  UINT32 ScratchSize = 0;
  // GetInfo takes both sizes from the header of the compressed data, so the output and scratch
  // buffers can be allocated before the real work.
  if (EFI_ERROR(Decompress->GetInfo(Decompress, const_cast<UINT8 *>(Image), Size, Expanded, &ScratchSize)) ||
      *Expanded == 0) {
    return nullptr;
  }
  PoolBuffer<VOID> Out(AllocateClearedPool(*Expanded));
  PoolBuffer<VOID> Scratch(AllocateClearedPool(ScratchSize));
  if (!Out || !Scratch ||
      EFI_ERROR(Decompress->Decompress(Decompress, const_cast<UINT8 *>(Image), Size, Out.Get(), *Expanded,
                                       Scratch.Get(), ScratchSize))) {
    return nullptr;
  }
  // The caller now owns the expanded image; on the failure paths both buffers are freed here.
  return Out.Release();
}

}  // namespace

// Loads and starts every UEFI driver image of the ROM; EFI_SUCCESS when at
// least one was started, else EFI_NOT_FOUND.
EFI_STATUS LoadPciRomImages(CONST UINT8 *Rom, UINTN RomSize, CONST CHAR16 *FileName) {
  EFI_STATUS Result = EFI_NOT_FOUND;
  UINTN Offset = 0;
  // Index counts skipped images too, so messages and device paths name the position of an image
  // within the ROM.
  for (UINTN Index = 0; Offset < RomSize; Index++) {
    CONST UINT8 *Image = Rom + Offset;
    UINTN Left = RomSize - Offset;
    // 0x1A bytes just cover the 16-bit field at offset 0x18, the furthest one read from the ROM
    // header.
    if (Left < 0x1A || LoadU16(Image) != kRomSignature) {
      DEBUG1_PRINT(STRING_TOKEN(STR_LOADPCIROM_CORRUPT), kCommand, FileName, (UINT32)Index);
      break;
    }
    UINTN PcirOffset = LoadU16(Image + 0x18);
    // The bounds are tested before the signature is loaded, so the load stays inside the file.
    if (PcirOffset == 0 || PcirOffset % 4 != 0 || PcirOffset + kPcirSize > Left ||
        LoadU32(Image + PcirOffset) != kPcirSignature) {
      break;
    }
    CONST UINT8 *Pcir = Image + PcirOffset;
    // Lengths are stored in units of 512 bytes: 0x80 means 65536 bytes.
    UINTN ImageLength = (UINTN)LoadU16(Pcir + 0x10) * 512;
    // A length of 0 would leave Offset where it is and the loop would never end.
    if (ImageLength == 0 || ImageLength > Left) {
      break;
    }
    UINTN InitSize = (UINTN)LoadU16(Image + 0x02) * 512;
    UINTN EfiOffset = LoadU16(Image + 0x16);
    UINT16 Subsystem = LoadU16(Image + 0x08);
    UINT16 Compression = LoadU16(Image + 0x0C);
    // An image that fails these tests is passed over and the walk goes on behind it. The last
    // tests keep the driver within the image and DriverSize above 0: an initial size of 16 units
    // is 8192 bytes, and with EfiOffset 0x200 the driver has 7680.
    if (Pcir[0x14] == kCodeTypeEfi && LoadU16(Image + 0x04) == kEfiSignature &&
        (Subsystem == kSubsystemBootServiceDriver || Subsystem == kSubsystemRuntimeDriver) &&
        InitSize <= ImageLength && EfiOffset < InitSize && Compression <= 1) {
      CONST UINT8 *Driver = Image + EfiOffset;
      UINTN DriverSize = InitSize - EfiOffset;
      // Must outlive the LoadImage call, since Driver points into it for a compressed image.
      // LoadImage makes its own copy, so the pool can go at the end of the block.
      PoolBuffer<VOID> Expanded;
      BOOLEAN Usable = TRUE;
      if (Compression == 1) {
        UINT32 Size = 0;
        Expanded.Reset(Expand(Driver, (UINT32)DriverSize, &Size));
        Usable = (bool)Expanded;
        Driver = (CONST UINT8 *)Expanded.Get();
        DriverSize = Size;
      }
      if (Usable) {
        CHAR16 PathText[280];
        // The image gets a path made of the file name and its index, such as "a.rom[2]", which
        // tells drivers of the same ROM apart.
        StrFormat(PathText, sizeof(PathText), u"%s[%d]", FileName, (UINT32)Index);
        PoolBuffer<EFI_DEVICE_PATH_PROTOCOL> Path(BuildFileDevicePath(nullptr, PathText));
        EFI_HANDLE Loaded = nullptr;
        EFI_STATUS Status = gBS->LoadImage(TRUE, gImageHandle, Path.Get(), const_cast<UINT8 *>(Driver), DriverSize,
                                           &Loaded);
        if (EFI_ERROR(Status)) {
          DEBUG1_PRINT(STRING_TOKEN(STR_LOADPCIROM_LOAD_FAIL), kCommand, FileName, (UINT32)Index);
        } else if (EFI_ERROR(gBS->StartImage(Loaded, nullptr, nullptr))) {
          DEBUG1_PRINT(STRING_TOKEN(STR_LOADPCIROM_START_FAIL), kCommand, FileName, (UINT32)Index);
        } else {
          Result = EFI_SUCCESS;
        }
      }
    }
    // Bit 7 of the indicator byte marks the last image; bytes behind it are not examined.
    if ((Pcir[0x15] & 0x80) != 0) {
      break;
    }
    Offset += ImageLength;
  }
  return Result;
}

SHELL_STATUS EFIAPI LoadPciRomCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  // Position 0 is not a file argument, so at least two are needed, and the loop below starts at 1.
  if (Options.Count() < 2) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  for (UINTN Index = 1; Index < Options.Count(); Index++) {
    // Each call adds to the same list. One argument that fails to open ends the command before a
    // driver has been started.
    if (EFI_ERROR(ShellOpenWildcardList(Options.Positional(Index), EFI_FILE_MODE_READ, &List))) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, Options.Positional(Index));
      ShellCloseWildcardList(&List);
      return SHELL_ACCESS_DENIED;
    }
  }
  if (List == nullptr || IsListEmpty(&List->Link)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_FILE), kCommand);
    ShellCloseWildcardList(&List);
    return SHELL_NOT_FOUND;
  }
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListEnd(&List->Link, Link) && !ShellBreakRequested();
       Link = GetNodeAfter(&List->Link, Link)) {
    auto *File = (EFI_SHELL_FILE_INFO *)Link;
    if (EFI_ERROR(File->Status) || File->Handle == nullptr) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), kCommand, File->FullName);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    if (File->Info != nullptr && (File->Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_NO_DIR), kCommand, File->FullName);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    VOID *Rom = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadWholeFile(File->Handle, &Rom, &Size);
    // Frees the file's bytes at the end of each pass, including those that leave by continue.
    PoolBuffer<VOID> RomBuffer(Rom);
    if (Status == EFI_OUT_OF_RESOURCES) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_OUT_MEM), kCommand);
      Result = SHELL_OUT_OF_RESOURCES;
      continue;
    }
    if (EFI_ERROR(Status)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_READ_FAIL), kCommand, File->FullName);
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    Status = LoadPciRomImages((CONST UINT8 *)Rom, Size, File->FullName);
    // The outcome of the ROM is shown in this message and does not change Result.
    DEBUG1_PRINT(STRING_TOKEN(STR_LOADPCIROM_LOAD_IMAGE), File->FullName, Status);
  }
  ShellCloseWildcardList(&List);
  if (!Options.Has(u"-nc")) {
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
      for (UINTN Index = 0; Index < Count && !ShellBreakRequested(); Index++) {
        // Connects recursively, so that child devices get their drivers too. The status is ignored
        // because many handles are no controllers and return an error as a matter of course.
        gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
      }
      ReleasePool(Handles);
    }
  }
  return Result;
}
