// Starting images with their own parameters, and the Execute member that
// runs a command line in a nested Shell or in this one.
#include "Shell.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include "ShellEnvVar.h"
#include "ShellParametersProtocol.h"
#include "ShellRedirection.h"
#include "ShellStrings.h"

// 66210AF5-A19D-4E66-990A-4570EBE89E22
constinit const EFI_GUID gShellNestingGuid = {
    0x66210AF5, 0xA19D, 0x4E66, {0x99, 0x0A, 0x45, 0x70, 0xEB, 0xE8, 0x9E, 0x22}};

namespace {

// The images this Shell started that are running now.
UINTN mRunningImages = 0;

// A copy of Text in which every '^' before a '#' is removed.
CHAR16 *CopyWithoutHashEscapes(CONST CHAR16 *Text) {
  auto *Copy = static_cast<CHAR16 *>(AllocatePoolCopy(StrSize(Text), Text));
  if (Copy == nullptr) {
    return nullptr;
  }
  UINTN Out = 0;
  for (UINTN Index = 0; Copy[Index] != 0; Index++) {
    if (Copy[Index] == u'^' && Copy[Index + 1] == u'#') {
      continue;
    }
    Copy[Out++] = Copy[Index];
  }
  Copy[Out] = 0;
  return Copy;
}

// Whether a command line runs in a nested Shell: always, unless the Shell
// was started with -nonest and "nonesting" is "True".
bool NestingOn() {
  if ((ShellInfoObject.ShellInitSettings.OptionBits & ShellOptionNoNest) == 0) {
    return true;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  PoolPointer<CHAR16> Value(ShellReadVariableText(u"nonesting", &ShellEnvVendorGuid, nullptr, nullptr, &Status));
  if (!Value) {
    return true;
  }
  return !ShellNamesEqualNoCase(Value.Get(), u"True");
}

}  // namespace

VOID ShellTakeNesting(EFI_HANDLE ImageHandle) {
  ShellNestingAround = {};
  SHELL_NESTING *Given = nullptr;
  EFI_GUID *Guid = const_cast<EFI_GUID *>(&gShellNestingGuid);
  if (!EFI_ERROR(gBS->OpenProtocol(ImageHandle, Guid, (VOID **)&Given, ImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      Given != nullptr) {
    ShellNestingAround = *Given;
    // Nothing else reads it: the handle shows what it showed before.
    gBS->UninstallProtocolInterface(ImageHandle, Guid, Given);
  }
}

EFI_STATUS ShellRunImage(EFI_HANDLE *ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                         const CHAR16 *CommandLine, CHAR16 **Environment, EFI_STATUS *StartImageStatus) {
  if (ParentImageHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Each image nests this Shell's stack once more (a nested Shell's start
  // and command line on top of the one that starts it).
  if (ShellNestingAround.Images + mRunningImages >= kShellMaxNestedImages) {
    return EFI_OUT_OF_RESOURCES;
  }
  LIST_LINK SavedEnvironment;
  InitListHead(&SavedEnvironment);
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  PoolPointer<CHAR16> Copy(CopyWithoutHashEscapes(CommandLine != nullptr ? CommandLine : u""));
  if (!Copy) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, *ParentImageHandle, DevicePath, nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    if (Image != nullptr) {
      gBS->UnloadImage(Image);
    }
    return Status;
  }
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  Status = gBS->OpenProtocol(Image, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&LoadedImage,
                             gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    gBS->UnloadImage(Image);
    return Status;
  }
  if (LoadedImage->ImageCodeType != EfiLoaderCode) {
    ShellPrintStringIdAt(-1, -1, nullptr, STRING_TOKEN(STR_SHELL_IMAGE_NOT_APP), ShellInfoObject.HiiHandle);
    gBS->UnloadImage(Image);
    return EFI_SUCCESS;
  }
  LoadedImage->LoadOptions = Copy.Get();
  LoadedImage->LoadOptionsSize = (UINT32)StrSize(Copy.Get());

  // The set of variables before the image is put back afterwards, even
  // when it was empty, so that Environment never outlives the image.
  bool Applied = false;
  if (Environment != nullptr && !EFI_ERROR(ShellBuildEnvList(&SavedEnvironment))) {
    ShellApplyEnvStrings(Environment);
    Applied = true;
  }
  EFI_SHELL_PARAMETERS_PROTOCOL *Current = ShellInfoObject.NewShellParametersProtocol;
  Parameters.StdIn = Current->StdIn;
  Parameters.StdOut = Current->StdOut;
  Parameters.StdErr = Current->StdErr;
  ShellSplitArguments(Copy.Get(), TRUE, &Parameters.Argv, &Parameters.Argc);

  CHAR16 *FullPath = ShellInfoObject.NewEfiShellProtocol->GetFilePathFromDevicePath(DevicePath);
  if (FullPath != nullptr) {
    if (Parameters.Argc > 0) {
      ReleasePool(Parameters.Argv[0]);
      Parameters.Argv[0] = FullPath;
    } else {
      Parameters.Argv = static_cast<CHAR16 **>(AllocateClearedPool(2 * sizeof(CHAR16 *)));
      if (Parameters.Argv == nullptr) {
        ReleasePool(FullPath);
        Status = EFI_OUT_OF_RESOURCES;
      } else {
        Parameters.Argv[0] = FullPath;
        Parameters.Argc = 1;
      }
    }
  }
  EFI_HANDLE ParametersHandle = Image;
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&ParametersHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid),
                                           EFI_NATIVE_INTERFACE, &Parameters);
  }
  // What runs around the image, for a Shell it may be.
  SHELL_NESTING Nesting = {ShellRunningScripts(), ShellRunningPipes(),
                           ShellNestingAround.Images + mRunningImages + 1};
  EFI_GUID *NestingGuid = const_cast<EFI_GUID *>(&gShellNestingGuid);
  if (!EFI_ERROR(Status)) {
    EFI_HANDLE NestingHandle = Image;
    Status = gBS->InstallProtocolInterface(&NestingHandle, NestingGuid, EFI_NATIVE_INTERFACE, &Nesting);
    if (EFI_ERROR(Status)) {
      gBS->UninstallProtocolInterface(ParametersHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid),
                                      &Parameters);
    }
  }
  if (EFI_ERROR(Status)) {
    gBS->UnloadImage(Image);
  } else {
    mRunningImages++;
    EFI_STATUS StartStatus = gBS->StartImage(Image, nullptr, nullptr);
    mRunningImages--;
    if (StartImageStatus != nullptr) {
      *StartImageStatus = StartStatus;
    }
    // (A Shell has taken its record off already.)
    gBS->UninstallProtocolInterface(Image, NestingGuid, &Nesting);
    gBS->UninstallProtocolInterface(ParametersHandle, const_cast<EFI_GUID *>(&gEfiShellParametersProtocolGuid),
                                    &Parameters);
  }
  ShellFreeArguments(Parameters.Argv, Parameters.Argc);
  if (Applied) {
    ShellRestoreEnvList(&SavedEnvironment);
  }
  return Status;
}

EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode) {
  if (CommandLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (NestingOn()) {
    PoolPointer<EFI_DEVICE_PATH_PROTOCOL> ShellPath(
        JoinDevicePaths(ShellInfoObject.ImageDevicePath, ShellInfoObject.FileDevicePath));
    CHAR16 *Line = nullptr;
    UINTN Size = 0;
    if (!ShellPath || GrowAndAppendStr(&Line, &Size, u"Shell.efi -exit ", 0) == nullptr ||
        GrowAndAppendStr(&Line, &Size, CommandLine, 0) == nullptr) {
      if (Line != nullptr) {
        ReleasePool(Line);
      }
      return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS Status = ShellRunImage(ParentImageHandle, ShellPath.Get(), Line, Environment, StatusCode);
    ReleasePool(Line);
    return Status;
  }
  LIST_LINK Saved;
  InitListHead(&Saved);
  if (Environment != nullptr) {
    EFI_STATUS Status = ShellBuildEnvList(&Saved);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    ShellApplyEnvStrings(Environment);
  }
  EFI_STATUS Status = ShellRunCommandLine(CommandLine, reinterpret_cast<UINT64 *>(StatusCode));
  if (Environment != nullptr) {
    ShellRestoreEnvList(&Saved);
  }
  return Status;
}
