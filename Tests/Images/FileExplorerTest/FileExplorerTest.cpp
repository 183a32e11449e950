// The file explorer's test driver. It calls BrowseForFile with the filter
// ".efi" (none with the option "-all") and a handler that writes each path
// it is given on the debug port and leaves the explorer (keeps it open with
// "-keep"); then it writes the status and the path BrowseForFile returned.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

namespace {

BOOLEAN mKeepOpen = FALSE;

// The text of a path for the log; "none" for NULL.
VOID LogPath(const char *What, const EFI_DEVICE_PATH_PROTOCOL *Path) {
  PoolPointer<CHAR16> Text(Path != nullptr ? FormatDevicePathText(Path, FALSE, FALSE) : nullptr);
  DEBUG ((DEBUG_INFO, "%a: %s\n", What, Text ? Text.Get() : u"none"));
}

EFIAPI BOOLEAN FileChosen(EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  LogPath("chosen", FilePath);
  return mKeepOpen ? FALSE : TRUE;
}

// Whether the image's command line holds Option as a word of its own.
BOOLEAN HasOption(EFI_HANDLE ImageHandle, const CHAR16 *Option) {
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
                                    (VOID **)&Loaded)) ||
      Loaded->LoadOptions == nullptr) {
    return FALSE;
  }
  const CHAR16 *Line = (const CHAR16 *)Loaded->LoadOptions;
  const UINTN Length = StrnLenS(Line, Loaded->LoadOptionsSize / sizeof(CHAR16));
  const UINTN OptionLength = StrLen(Option);
  for (UINTN Index = 0; Index + OptionLength <= Length; Index++) {
    if ((Index == 0 || Line[Index - 1] == u' ') && StrCompareN(Line + Index, Option, OptionLength) == 0 &&
        (Index + OptionLength == Length || Line[Index + OptionLength] == u' ')) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFIAPI EFI_STATUS FileExplorerTestMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mKeepOpen = HasOption(ImageHandle, u"-keep");
  EFI_DEVICE_PATH_PROTOCOL *File = nullptr;
  const EFI_STATUS Status = BrowseForFile(HasOption(ImageHandle, u"-all") ? nullptr : u".EFI", FileChosen, &File);
  DEBUG ((DEBUG_INFO, "browse: %r\n", Status));
  LogPath("returned", File);
  if (File != nullptr) {
    ReleasePool(File);
  }
  return Status;
}
