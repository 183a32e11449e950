// devtree: the controllers as a tree, from each root controller down
// through its children.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

namespace {

constexpr SHELL_OPTION_ROW kDevTreeOptions[] = {{u"-d", OptFlag}, {u"-l", OptValue}, {nullptr, OptEnd}};

// Prints Handle at Level and its children below it, two places further in;
// driver and image handles are left out.
SHELL_STATUS DevTreeNode(EFI_HANDLE Handle, CONST CHAR8 *Language, CONST CHAR16 *LineFormat, UINTN Level,
                         BOOLEAN UseDevPaths) {
  if (ShellBreakRequested()) {
    return SHELL_ABORTED;
  }
  if (HandleHas(Handle, &gEfiDriverBindingProtocolGuid) || HandleHas(Handle, &gEfiLoadedImageProtocolGuid)) {
    return SHELL_SUCCESS;
  }
  // "%<Level>s " then the line: the padded conversion gets an empty text.
  const UINTN Size = StrSize(LineFormat) + 20;
  PoolPointer<CHAR16> Format(static_cast<CHAR16 *>(AllocateClearedPool(Size)));
  if (!Format) {
    return SHELL_OUT_OF_RESOURCES;
  }
  StrFormat(Format.Get(), Size, u"%%%ds %s", Level, LineFormat);
  const EFI_SHELL_DEVICE_NAME_FLAGS Flags =
      UseDevPaths ? EFI_DEVICE_NAME_USE_DEVICE_PATH : EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  PoolPointer<CHAR16> Name(DeviceNameOf(Handle, Flags, Language));
  ShellPrintFormatAt(-1, -1, Format.Get(), u"", LookupNumberOfHandle(Handle), Name ? Name.Get() : u"Unknown");

  UINTN Count = 0;
  PoolPointer<EFI_HANDLE> Children;
  if (EFI_ERROR(CollectChildControllers(Handle, &Count, Children.Out()))) {
    return SHELL_SUCCESS;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    const SHELL_STATUS Status = DevTreeNode(Children.Get()[Index], Language, LineFormat, Level + 2, UseDevPaths);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI DevTreeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kDevTreeOptions, u"devtree", &ParseStatus, &Done);
  if (Done || !Options.Parsed()) {
    return Result;
  }
  if (Options.Count() > 2) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"devtree");
    return SHELL_INVALID_PARAMETER;
  }
  if (Options.ValueMissing(u"-l", u"devtree")) {
    return SHELL_INVALID_PARAMETER;
  }
  PoolPointer<CHAR8> Language(AsciiLanguageOf(Options.Value(u"-l")));
  const BOOLEAN UseDevPaths = Options.Has(u"-d");
  PoolPointer<CHAR16> LineFormat(FetchHiiString(gShellDriver1HiiHandle, STRING_TOKEN(STR_DEV_TREE_OUTPUT),
                                                Language.Get()));
  if (!LineFormat) {
    return SHELL_SUCCESS;
  }

  CONST CHAR16 *Argument = Options.Positional(1);
  if (Argument != nullptr) {
    EFI_HANDLE Handle;
    UINT64 Number;
    if (ReadHandleArgument(Argument, &Handle, &Number) != HandleArgument::Found) {
      DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"devtree", Argument);
      return SHELL_INVALID_PARAMETER;
    }
    return DevTreeNode(Handle, Language.Get(), LineFormat.Get(), 0, UseDevPaths);
  }

  // Every handle gets its number first, then every number up to the
  // highest is visited: a handle that went away leaves a hole in the
  // numbers, and the handles after it still belong in the tree.
  PoolPointer<EFI_HANDLE> All(CollectHandlesByProtocol(nullptr));
  for (EFI_HANDLE *Walk = All.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    LookupNumberOfHandle(*Walk);
  }
  const UINTN Highest = NextHandleNumber == 0 ? 0 : NextHandleNumber - 1;
  Result = SHELL_SUCCESS;
  for (UINTN Number = 1; Number <= Highest; Number++) {
    const EFI_HANDLE Handle = LookupHandleByNumber(Number);
    if (Handle == nullptr || !HandleHas(Handle, &gEfiDevicePathProtocolGuid)) {
      continue;
    }
    UINTN Parents = 0;
    SelectRelatedHandles(nullptr, Handle, HR_PARENT_HANDLE, &Parents, nullptr);
    if (Parents != 0) {
      continue;
    }
    Result = DevTreeNode(Handle, Language.Get(), LineFormat.Get(), 0, UseDevPaths);
    if (Result == SHELL_ABORTED) {
      break;
    }
  }
  return Result;
}
