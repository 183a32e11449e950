// openinfo: for every protocol on one handle, the agents that have it open.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Turns a handle number typed by the user into a listing of that handle's protocols and their open
// records. OpenInfoCommand checks the arguments, asks the boot services for the protocol GUIDs and
// then, for each GUID it can name, for the open entries. OpenTypeWord supplies the word that
// stands for an entry's attributes on its line.
constexpr SHELL_OPTION_ROW kOpenInfoOptions[] = {{nullptr, OptEnd}};

// The nine-character word of an open's attributes.
CONST CHAR16 *OpenTypeWord(UINT32 Attributes) {
  // The whole value is compared, not single bits, so driver plus exclusive needs its own case and
  // any other mix gives Unknown.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      return u"HandProt ";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      return u"GetProt  ";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return u"TestProt ";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return u"Child    ";
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      return u"Driver   ";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"Exclusive";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"DriverEx ";
    default:
      return u"Unknown  ";
  }
}

}  // namespace

SHELL_STATUS EFIAPI OpenInfoCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Driver1Options Options;
  EFI_STATUS ParseStatus;
  bool Done;
  SHELL_STATUS Result = Options.Parse(kOpenInfoOptions, u"openinfo", &ParseStatus, &Done);
  if (Done || !Options.Parsed()) {
    return Result;
  }
  if (Options.Count() > 2) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"openinfo");
    return SHELL_INVALID_PARAMETER;
  }
  // With the check above this leaves exactly two positionals, so Positional(1) below exists.
  if (Options.Count() < 2) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), u"openinfo");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Argument = Options.Positional(1);
  EFI_HANDLE Handle;
  UINT64 Number;
  if (ReadHandleArgument(Argument, &Handle, &Number) != HandleArgument::Found) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"openinfo", Argument);
    return SHELL_INVALID_PARAMETER;
  }
  DRIVER1_PRINT(STRING_TOKEN(STR_OPENINFO_HEADER_LINE), (UINTN)Number, Handle);

  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle(Handle, &Guids, &Count);
  // Holds the array for release on every return below; the GUIDs it points to belong to the
  // firmware and are not freed.
  PoolPointer<EFI_GUID *> Kept(Guids);
  // A failed query skips the loop and is reported after it.
  for (UINTN Index = 0; !EFI_ERROR(Status) && Index < Count; Index++) {
    PoolPointer<CHAR16> Name(LookupProtocolNameByGuid(Guids[Index], nullptr));
    // A protocol without a known name is left out together with its opens.
    if (!Name) {
      continue;
    }
    ShellPrintFormatAt(-1, -1, u"%H%s%N\r\n", Name.Get());
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN EntryCount = 0;
    // The name is already printed here, so a protocol whose opens cannot be read shows as a bare
    // name.
    if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Guids[Index], &Entries, &EntryCount))) {
      continue;
    }
    PoolPointer<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> KeptEntries(Entries);
    for (UINTN Entry = 0; Entry < EntryCount; Entry++) {
      const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open = Entries[Entry];
      CONST CHAR16 *Agent = ComponentNameOfHandle(Open.AgentHandle, nullptr);
      const UINTN Controller = LookupNumberOfHandle(Open.ControllerHandle);
      // Number 0 means there is no controller to show, and the shorter line without that column is
      // used.
      if (Controller != 0) {
        DRIVER1_PRINT(STRING_TOKEN(STR_OPENINFO_LINE), LookupNumberOfHandle(Open.AgentHandle), Controller,
                      (UINTN)Open.OpenCount, OpenTypeWord(Open.Attributes), Agent);
      } else {
        DRIVER1_PRINT(STRING_TOKEN(STR_OPENINFO_MIN_LINE), LookupNumberOfHandle(Open.AgentHandle),
                      (UINTN)Open.OpenCount, OpenTypeWord(Open.Attributes), Agent);
      }
    }
  }
  // The number did name a handle, but the firmware refused it: same message as above, yet
  // SHELL_NOT_FOUND instead of SHELL_INVALID_PARAMETER.
  if (EFI_ERROR(Status)) {
    DRIVER1_PRINT(STRING_TOKEN(STR_GEN_INV_HANDLE), u"openinfo", Argument);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}
