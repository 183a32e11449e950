// The host platform's boot manager, which a firmware's DXE phase ends with:
// it connects the consoles and every device, brings the boot options in
// step with the devices, then boots BootNext (once) and the options of
// BootOrder in turn, or the option a Key#### hot key pressed at start names,
// until one returns success. With nothing left it starts the firmware's own
// menu application from a firmware volume, else the Shell from one. Started
// with "-firmware-shell" (by the whole boot), it first makes the firmware
// volume's Shell a boot option, as a platform does for its built-in Shell.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Boots Boot#### of that number; TRUE when its image returned success (or a
// warning), whose status *Result then holds.
BOOLEAN BootNumber(UINT16 Number, EFI_STATUS *Result) {
  CHAR16 Name[sizeof("Boot0000")];
  StrFormat(Name, sizeof(Name), u"Boot%04x", Number);
  LOAD_OPTION_RECORD Option;
  if (EFI_ERROR(ReadLoadOptionVariable(Name, &gEfiGlobalVariableGuid, &Option))) {
    DEBUG((DEBUG_INFO, "[Bds] %s cannot be read\n", Name));
    return FALSE;
  }
  StartBootOption(&Option);
  const EFI_STATUS Status = Option.Status;
  if (Option.ExitData != nullptr) {
    ReleasePool(Option.ExitData);
  }
  ReleaseLoadOption(&Option);
  DEBUG((DEBUG_INFO, "[Bds] %s: %r\n", Name, Status));
  *Result = Status;
  return !EFI_ERROR(Status);
}

// TRUE when Name is "Key" and four hexadecimal digits.
BOOLEAN IsKeyOptionName(const CHAR16 *Name) {
  if (StrLen(Name) != 7 || StrCompareN(Name, u"Key", 3) != 0) {
    return FALSE;
  }
  for (UINTN Index = 3; Index < 7; Index++) {
    const CHAR16 C = Name[Index];
    if (!((C >= u'0' && C <= u'9') || (C >= u'A' && C <= u'F'))) {
      return FALSE;
    }
  }
  return TRUE;
}

// The option a Key#### names when its one key (with no shift state) is the
// key pressed and its option is unchanged (the CRC-32 still matches).
BOOLEAN KeyOptionMatches(const CHAR16 *Name, const EFI_INPUT_KEY &Key, UINT16 *Number) {
  PoolPointer<UINT8> Data;
  UINTN Size = 0;
  // KeyData, BootOptionCrc, BootOption, then one key.
  if (EFI_ERROR(ReadGlobalVariableAlloc(Name, (VOID **)Data.Out(), &Size)) || Size != 10 + sizeof(EFI_INPUT_KEY)) {
    return FALSE;
  }
  UINT32 KeyData, Crc;
  UINT16 Option;
  EFI_INPUT_KEY Wanted;
  CopyBytes(&KeyData, Data.Get(), 4);
  CopyBytes(&Crc, Data.Get() + 4, 4);
  CopyBytes(&Option, Data.Get() + 8, 2);
  CopyBytes(&Wanted, Data.Get() + 10, sizeof(Wanted));
  if ((KeyData >> 30) != 1 || (KeyData & 0x3F00) != 0 || Wanted.ScanCode != Key.ScanCode ||
      Wanted.UnicodeChar != Key.UnicodeChar) {
    return FALSE;
  }
  CHAR16 OptionName[sizeof("Boot0000")];
  StrFormat(OptionName, sizeof(OptionName), u"Boot%04x", Option);
  PoolPointer<UINT8> OptionData;
  UINTN OptionSize = 0;
  UINT32 Actual = 0;
  if (EFI_ERROR(ReadGlobalVariableAlloc(OptionName, (VOID **)OptionData.Out(), &OptionSize)) ||
      EFI_ERROR(gBS->CalculateCrc32(OptionData.Get(), OptionSize, &Actual)) || Actual != Crc) {
    return FALSE;
  }
  DEBUG((DEBUG_INFO, "[Bds] Hot key %s boots %s\n", Name, OptionName));
  *Number = Option;
  return TRUE;
}

// The option of the Key#### whose key waits at start, if any. Without a
// Key#### no key is read, so that none is taken from what boots.
BOOLEAN FindHotKeyOption(UINT16 *Number) {
  CHAR16 Name[512] = {};
  EFI_GUID Guid = {};
  BOOLEAN Read = FALSE;
  EFI_INPUT_KEY Key = {};
  for (;;) {
    UINTN Size = sizeof(Name);
    if (EFI_ERROR(gRT->GetNextVariableName(&Size, Name, &Guid))) {
      return FALSE;
    }
    if (!CompareGuid(&Guid, &gEfiGlobalVariableGuid) || !IsKeyOptionName(Name)) {
      continue;
    }
    if (!Read) {
      // Whether a key waits is asked of the console's event first: a
      // scripted console hands a key only to a program that asks for one.
      if (gST->ConIn == nullptr || EFI_ERROR(gBS->CheckEvent(gST->ConIn->WaitForKey)) ||
          EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
        return FALSE;
      }
      Read = TRUE;
    }
    if (KeyOptionMatches(Name, Key, Number)) {
      return TRUE;
    }
  }
}

// The application a boot manager falls back to: the firmware's menu when a
// volume holds it, else the first application of the volumes (the Shell).
EFI_DEVICE_PATH_PROTOCOL *FallbackPath() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, G(gEfiFirmwareVolume2ProtocolGuid), nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Menu = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *First = nullptr;
  for (UINTN Index = 0; Index < Count && Menu == nullptr; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], G(gEfiFirmwareVolume2ProtocolGuid), (VOID **)&Fv))) {
      continue;
    }
    PoolPointer<UINT8> Key((UINT8 *)AllocateClearedPool(Fv->KeySize));
    for (;;) {
      EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_APPLICATION;
      EFI_GUID Name;
      EFI_FV_FILE_ATTRIBUTES Attributes;
      UINTN Size;
      if (!Key || EFI_ERROR(Fv->GetNextFile(Fv, Key.Get(), &Type, &Name, &Attributes, &Size))) {
        break;
      }
      const BOOLEAN IsMenu = CompareGuid(&Name, &gBootMenuAppFileGuid);
      if (!IsMenu && First != nullptr) {
        continue;
      }
      // A firmware file node for the file.
      UINT8 Node[sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID)] = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP,
                                                                         sizeof(Node), 0};
      CopyBytes(Node + 4, &Name, sizeof(Name));
      EFI_DEVICE_PATH_PROTOCOL *Path =
          JoinDevicePathNode(GetHandleDevicePath(Handles[Index]), (EFI_DEVICE_PATH_PROTOCOL *)Node);
      if (IsMenu) {
        Menu = Path;
        break;
      }
      First = Path;
    }
  }
  ReleasePool(Handles);
  if (Menu != nullptr) {
    if (First != nullptr) {
      ReleasePool(First);
    }
    return Menu;
  }
  return First;
}

// The firmware volume path of the volumes' application file whose
// user-interface name is "Shell", or NULL.
EFI_DEVICE_PATH_PROTOCOL *FirmwareShellPath() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, G(gEfiFirmwareVolume2ProtocolGuid), nullptr, &Count, &Handles))) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Found = nullptr;
  for (UINTN Index = 0; Index < Count && Found == nullptr; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], G(gEfiFirmwareVolume2ProtocolGuid), (VOID **)&Fv))) {
      continue;
    }
    PoolPointer<UINT8> Key((UINT8 *)AllocateClearedPool(Fv->KeySize));
    while (Key && Found == nullptr) {
      EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_APPLICATION;
      EFI_GUID Name;
      EFI_FV_FILE_ATTRIBUTES Attributes;
      UINTN Size;
      if (EFI_ERROR(Fv->GetNextFile(Fv, Key.Get(), &Type, &Name, &Attributes, &Size))) {
        break;
      }
      PoolPointer<CHAR16> Label;
      UINTN LabelSize = 0;
      UINT32 Authentication = 0;
      if (EFI_ERROR(Fv->ReadSection(Fv, &Name, EFI_SECTION_USER_INTERFACE, 0, (VOID **)Label.Out(), &LabelSize,
                                    &Authentication)) ||
          LabelSize < sizeof(u"Shell") || CompareBytes(Label.Get(), u"Shell", sizeof(u"Shell")) != 0) {
        continue;
      }
      UINT8 Node[sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(EFI_GUID)] = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP,
                                                                         sizeof(Node), 0};
      CopyBytes(Node + 4, &Name, sizeof(Name));
      Found = JoinDevicePathNode(GetHandleDevicePath(Handles[Index]), (EFI_DEVICE_PATH_PROTOCOL *)Node);
    }
  }
  ReleasePool(Handles);
  return Found;
}

// Makes the firmware volume's Shell a boot option ("UEFI Shell", last in
// BootOrder) unless an option already points at it.
VOID RegisterFirmwareShell() {
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(FirmwareShellPath());
  if (!Path) {
    return;
  }
  const UINTN PathSize = DevicePathTotalSize(Path.Get());
  UINTN Count = 0;
  LOAD_OPTION_RECORD *Options = CollectBootOptions(&Count);
  BOOLEAN Known = FALSE;
  for (UINTN Index = 0; Index < Count && !Known; Index++) {
    Known = DevicePathTotalSize(Options[Index].FilePath) == PathSize &&
            CompareBytes(Options[Index].FilePath, Path.Get(), PathSize) == 0;
  }
  if (Options != nullptr) {
    ReleaseLoadOptionArray(Options, Count);
  }
  if (Known) {
    return;
  }
  LOAD_OPTION_RECORD Option;
  if (!EFI_ERROR(FillLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                u"UEFI Shell", Path.Get(), nullptr, 0))) {
    DEBUG((DEBUG_INFO, "[Bds] The firmware volume's Shell becomes a boot option: %r\n",
           InsertLoadOptionVariable(&Option)));
    ReleaseLoadOption(&Option);
  }
}

// TRUE when the image's load options hold Word as a word of their own.
BOOLEAN HasLoadOption(const CHAR16 *Word) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, G(gEfiLoadedImageProtocolGuid), (VOID **)&Image)) ||
      Image->LoadOptions == nullptr) {
    return FALSE;
  }
  const auto *Text = (const CHAR16 *)Image->LoadOptions;
  const UINTN Length = Image->LoadOptionsSize / sizeof(CHAR16);
  const UINTN WordLength = StrLen(Word);
  for (UINTN At = 0; At + WordLength <= Length; At++) {
    if ((At == 0 || Text[At - 1] == u' ') && CompareBytes(Text + At, Word, WordLength * sizeof(CHAR16)) == 0 &&
        (At + WordLength == Length || Text[At + WordLength] == u' ' || Text[At + WordLength] == 0)) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFIAPI EFI_STATUS HostBootManagerMain(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  ConnectAllHandles();
  SyncBootOptionsWithDevices();
  if (HasLoadOption(u"-firmware-shell")) {
    RegisterFirmwareShell();
  }

  EFI_STATUS Booted = EFI_NOT_FOUND;
  UINT16 HotKey = 0;
  if (FindHotKeyOption(&HotKey) && BootNumber(HotKey, &Booted)) {
    return Booted;
  }
  // BootNext is used once: it is deleted before its option boots.
  PoolPointer<UINT16> Next;
  UINTN Size = 0;
  if (!EFI_ERROR(ReadGlobalVariableAlloc(u"BootNext", (VOID **)Next.Out(), &Size))) {
    gRT->SetVariable(const_cast<CHAR16 *>(u"BootNext"), G(gEfiGlobalVariableGuid), 0, 0, nullptr);
    if (Size >= sizeof(UINT16) && BootNumber(Next.Get()[0], &Booted)) {
      return Booted;
    }
  }

  UINTN Count = 0;
  LOAD_OPTION_RECORD *Options = CollectBootOptions(&Count);
  BOOLEAN Done = FALSE;
  for (UINTN Index = 0; Index < Count && !Done; Index++) {
    if ((Options[Index].Attributes & LOAD_OPTION_ACTIVE) != 0) {
      Done = BootNumber((UINT16)Options[Index].OptionNumber, &Booted);
    }
  }
  if (Options != nullptr) {
    ReleaseLoadOptionArray(Options, Count);
  }
  if (Done) {
    return Booted;
  }

  DEBUG((DEBUG_INFO, "[Bds] No boot option booted: the firmware's application starts\n"));
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Fallback(FallbackPath());
  if (!Fallback) {
    DEBUG((DEBUG_ERROR, "[Bds] No application to fall back to\n"));
    return EFI_NOT_FOUND;
  }
  LOAD_OPTION_RECORD Option;
  EFI_STATUS Status = FillLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                     PathNamesBootMenuApp(Fallback.Get()) ? u"Boot Manager Menu" : u"UEFI Shell",
                                     Fallback.Get(), nullptr, 0);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  StartBootOption(&Option);
  Status = Option.Status;
  if (Option.ExitData != nullptr) {
    ReleasePool(Option.ExitData);
  }
  ReleaseLoadOption(&Option);
  return Status;
}
