// load: loads driver images from files, starts them and connects every
// handle so that the new drivers can bind to devices.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr SHELL_OPTION_ROW kLoadOptions[] = {{u"-nc", OptFlag}, {nullptr, OptEnd}};

}  // namespace

// Loads and starts the driver in FileName and, with Connect, connects every
// handle afterwards. An image that is no driver is unloaded unstarted.
EFI_STATUS LoadDriverFile(CONST CHAR16 *FileName, BOOLEAN Connect) {
  ShellCommandLibEnsureCollation();
  // Without the Shell protocol Path stays empty, so that case ends in the same
  // EFI_INVALID_PARAMETER as a name that gives no device path.
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(
      mShellProtocol != nullptr ? mShellProtocol->GetDevicePathFromFilePath(FileName) : nullptr);
  if (!Path) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, Path.Get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_LOAD_NOT_IMAGE), FileName);
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = gBS->HandleProtocol(Image, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                               reinterpret_cast<VOID **>(&Loaded));
  // Status is tested first because Loaded is only usable after success. The memory type of the
  // code tells drivers from applications: the firmware loads applications as EfiLoaderCode, which
  // fails both comparisons.
  if (EFI_ERROR(Status) ||
      (Loaded->ImageCodeType != EfiBootServicesCode && Loaded->ImageCodeType != EfiRuntimeServicesCode)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_LOAD_NOT_DRIVER), FileName);
    // An image that was loaded and not started goes away unstarted.
    gBS->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);
    return EFI_INVALID_PARAMETER;
  }
  // The address is saved before the start, because an image that returns an error is unloaded and
  // its Loaded record goes with it.
  const UINT64 Base = (UINT64)(UINTN)Loaded->ImageBase;
  Status = gBS->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    LEVEL2_PRINT(STRING_TOKEN(STR_LOAD_ERROR), FileName, Status);
    return Status;
  }
  LEVEL2_PRINT(STRING_TOKEN(STR_LOAD_LOADED), FileName, Base, Status);
  if (Connect) {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // A failure here is returned although the driver already runs, so LoadCommand counts the file
    // as failed.
    Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The results are ignored on purpose of the sweep: many handles are no controllers or find no
    // driver, and that is no failure of the load. TRUE makes each connect go on to the child
    // handles it creates, which the buffer taken above does not hold.
    for (UINTN Index = 0; Index < Count; Index++) {
      gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
    }
    ReleasePool(Handles);
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI LoadCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kLoadOptions, u"load");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Positional(1) == nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"load");
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Connect = !Options.Has(u"-nc");
  EFI_STATUS Status;
  bool NotFound = false;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (UINTN Position = 1;; Position++) {
    CONST CHAR16 *Argument = Options.Positional(Position);
    if (Argument == nullptr) {
      break;
    }
    EFI_SHELL_FILE_INFO *List = nullptr;
    if (EFI_ERROR(ShellOpenWildcardList(Argument, EFI_FILE_MODE_READ, &List)) || List == nullptr) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_NF), u"load", Argument);
      // An argument without files does not stop the run. The flag is kept apart from Failure
      // because it decides the result at the end.
      NotFound = true;
      continue;
    }
    for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListEnd(&List->Link, Node);
         Node = GetNodeAfter(&List->Link, Node)) {
      auto *File = reinterpret_cast<EFI_SHELL_FILE_INFO *>(Node);
      Status = LoadDriverFile(File->FullName, Connect);
      // Only the first failure is kept, and the remaining files are still loaded.
      if (EFI_ERROR(Status) && !EFI_ERROR(Failure)) {
        Failure = Status;
      }
    }
    Status = ShellCloseWildcardList(&List);
    if (EFI_ERROR(Status) && !EFI_ERROR(Failure)) {
      Failure = Status;
    }
  }
  // A missing file outranks a load error: with one argument not found and another failing to
  // start, the result is SHELL_NOT_FOUND.
  if (NotFound) {
    return SHELL_NOT_FOUND;
  }
  return EFI_ERROR(Failure) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}
