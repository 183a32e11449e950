// The Driver1 library's start-up and end: its string package and its
// commands in the registry; and what every Driver1 command shares.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Starts and ends the command library and holds the helpers that its handlers call. The
// constructor stores the string package handle in this global, and the destructor hands it back
// for removal. In between, Driver1Options and DRIVER1_PRINT read it for each message, so no
// handler may print before the constructor has run. The remaining helpers turn arguments into
// handles or ASCII text and firmware results into Shell results.
EFI_HII_HANDLE gShellDriver1HiiHandle = nullptr;

// 0AF0B742-63EC-45BD-8DB6-71AD7F2FE8E8
constinit const EFI_GUID gShellDriver1HiiGuid = {
    0x0AF0B742, 0x63EC, 0x45BD, {0x8D, 0xB6, 0x71, 0xAD, 0x7F, 0x2F, 0xE8, 0xE8}};

EFIAPI CONST CHAR16 *Driver1ManFileName() { return u"Driver1Commands"; }

namespace {

// The commands in registration order; every one is of level 0, in the
// profile "Driver1", and sets lasterror.
constexpr SHELL_COMMAND_ROW kCommands[] = {
    {u"connect", ConnectCommand, 89, 0, TRUE},
    {u"devices", DevicesCommand, 88, 0, TRUE},
    {u"openinfo", OpenInfoCommand, 90, 0, TRUE},
    {u"disconnect", DisconnectCommand, 85, 0, TRUE},
    {u"reconnect", ReconnectCommand, 92, 0, TRUE},
    {u"unload", UnloadCommand, 93, 0, TRUE},
    {u"drvdiag", DrvDiagCommand, 91, 0, TRUE},
    {u"dh", DhCommand, 86, 0, TRUE},
    {u"drivers", DriversCommand, 84, 0, TRUE},
    {u"devtree", DevTreeCommand, 87, 0, TRUE},
    {u"drvcfg", DrvCfgCommand, 83, 0, TRUE},
};

}  // namespace

// Publishes the string package and registers the commands; a package that
// cannot be published registers nothing.
EFIAPI EFI_STATUS ShellDriver1CommandsLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The handle is not examined here: the constructor returns EFI_SUCCESS whatever the start gives
  // back.
  gShellDriver1HiiHandle = ShellCommandLibraryStart(
      &gShellDriver1HiiGuid, ImageHandle, UefiShellDriver1CommandsLibStrings,
      kCommands, Driver1ManFileName, u"Driver1");
  return EFI_SUCCESS;
}

// Removes the string package.
EFIAPI EFI_STATUS ShellDriver1CommandsLibDestructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ShellCommandLibraryEnd(&gShellDriver1HiiHandle);
  return EFI_SUCCESS;
}

SHELL_STATUS Driver1Options::Parse(CONST SHELL_OPTION_ROW *Table, CONST CHAR16 *Command, EFI_STATUS *ParseStatus,
                                   bool *Done) {
  // Binding comes before the parse, and openinfo and unload rely on it, as they do no binding
  // themselves.
  ShellCommandBind();
  *Done = ShellCommandOptions::Parse(Table, Command, gShellDriver1HiiHandle, STRING_TOKEN(STR_GEN_PROBLEM), FALSE,
                                     ParseStatus) == Parsing::Reported;
  // SHELL_SUCCESS only says that no flag was reported; the caller still has to ask Parsed().
  return *Done ? SHELL_INVALID_PARAMETER : SHELL_SUCCESS;
}

bool Driver1Options::ValueMissing(CONST CHAR16 *Name, CONST CHAR16 *Command) const {
  // Has is asked first so that a name that was not given at all is not reported as lacking its
  // value.
  if (!Has(Name) || Value(Name) != nullptr) {
    return false;
  }
  DRIVER1_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), Command, Name);
  return true;
}

// The pool is zeroed, so the second slot already is the terminating NULL. The caller frees the
// list.
EFI_HANDLE *OneHandleList(EFI_HANDLE Handle) {
  auto *List = static_cast<EFI_HANDLE *>(AllocateClearedPool(2 * sizeof(EFI_HANDLE)));
  if (List != nullptr) {
    List[0] = Handle;
  }
  return List;
}

// Both outputs are cleared first, so they are defined for every result. Text "1F" gives Number 31;
// if no such handle exists, Number stays 31 and Handle is NULL. A number above MAX_UINTN is
// refused before the cast, which on a 32-bit platform would turn 0x100000005 into handle 5.
HandleArgument ReadHandleArgument(CONST CHAR16 *Text, EFI_HANDLE *Handle, UINT64 *Number) {
  *Handle = nullptr;
  *Number = 0;
  if (Text == nullptr) {
    return HandleArgument::Absent;
  }
  if (EFI_ERROR(ShellParseNumber(Text, Number, TRUE, FALSE))) {
    *Number = 0;
    return HandleArgument::NotANumber;
  }
  *Handle = *Number > MAX_UINTN ? nullptr : LookupHandleByNumber((UINTN)*Number);
  return *Handle == nullptr ? HandleArgument::NoSuchHandle : HandleArgument::Found;
}

CHAR8 *AsciiLanguageOf(CONST CHAR16 *Value) {
  if (Value == nullptr) {
    return nullptr;
  }
  // StrSize counts bytes of the 16-bit text with its terminator, more than the ASCII copy needs:
  // "en" gives 6 bytes where 3 are used.
  const UINTN Size = StrSize(Value);
  auto *Language = static_cast<CHAR8 *>(AllocateClearedPool(Size));
  if (Language != nullptr) {
    AsciiFormat(Language, Size, "%S", Value);
  }
  return Language;
}

SHELL_STATUS ShellStatusOfDriverCall(EFI_STATUS Status) {
  if (Status == EFI_SECURITY_VIOLATION) {
    return SHELL_SECURITY_VIOLATION;
  }
  if (Status == EFI_INVALID_PARAMETER) {
    return SHELL_INVALID_PARAMETER;
  }
  // Every other error becomes SHELL_NOT_FOUND, EFI_UNSUPPORTED for one, while warnings count as
  // success because EFI_ERROR is false for them.
  return EFI_ERROR(Status) ? SHELL_NOT_FOUND : SHELL_SUCCESS;
}

// A test open returns no interface, so NULL may be passed for it and there is nothing to close
// afterwards.
BOOLEAN HandleHas(EFI_HANDLE Handle, CONST EFI_GUID *Protocol) {
  return gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(Protocol), nullptr, gImageHandle, nullptr,
                           EFI_OPEN_PROTOCOL_TEST_PROTOCOL) == EFI_SUCCESS;
}

CHAR16 *DeviceNameOf(EFI_HANDLE Handle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CONST CHAR8 *Language) {
  CHAR16 *Name = nullptr;
  // A missing Shell protocol and a failed call both look to the caller like a device without a
  // name.
  if (mShellProtocol == nullptr ||
      EFI_ERROR(mShellProtocol->GetDeviceName(Handle, Flags, const_cast<CHAR8 *>(Language), &Name))) {
    return nullptr;
  }
  return Name;
}
