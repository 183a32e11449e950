// sermode: shows the serial ports' line settings, or sets those of one.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SerialIo.h>

namespace {

constexpr CONST CHAR16 *kCommand = u"sermode";
constexpr SHELL_OPTION_ROW kNoOptions[] = {{nullptr, OptEnd}};

// The serial ports' handles (pool, caller frees) and their count.
EFI_HANDLE *SerialHandles(UINTN *Count) {
  EFI_HANDLE *Handles = nullptr;
  *Count = 0;
  // LocateHandleBuffer gives an error when no handle carries the protocol, so having no port and a
  // failed search look alike to both callers: a null array and a Count of 0.
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gEfiSerialIoProtocolGuid), nullptr,
                                        Count, &Handles))) {
    *Count = 0;
    return nullptr;
  }
  return Handles;
}

// The mode holds the stop bits as a plain UINT32, so a driver can report a number outside the
// enumeration; the default case gives that a text too, and the display never receives a null
// string.
CONST CHAR16 *StopBitsText(UINT32 StopBits) {
  switch (StopBits) {
    case DefaultStopBits: return u"Default";
    case OneStopBit: return u"1";
    case OneFiveStopBits: return u"1.5";
    case TwoStopBits: return u"2";
    default: return u"Unknown";
  }
}

// Prints a line per port (only the port of HandleIndex when OnlyThatOne);
// the command's result.
SHELL_STATUS ShowSerialPorts(UINTN HandleIndex, BOOLEAN OnlyThatOne) {
  UINTN Count = 0;
  PoolBuffer<EFI_HANDLE> Handles(SerialHandles(&Count));
  if (Count == 0) {
    DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_NO_FOUND), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  // Matters only with OnlyThatOne, where it tells a number that belongs to no serial port from one
  // that was shown.
  BOOLEAN Printed = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    UINTN Number = LookupNumberOfHandle(Handle);
    // HandleIndex is compared with the handle's number and not with its position in the array, so
    // the whole array has to be searched.
    if (OnlyThatOne && Number != HandleIndex) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
    // A failure here ends the whole listing, while SerModeCommand skips such a handle when it sets
    // a port.
    if (EFI_ERROR(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiSerialIoProtocolGuid), (VOID **)&Serial))) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_NO_FOUND), kCommand);
      return SHELL_NOT_FOUND;
    }
    const SERIAL_IO_MODE *Mode = Serial->Mode;
    // The letters stand in the order of EFI_PARITY_TYPE, so the value itself is the index:
    // EvenParity is 2 and gives E. The range test keeps a value above SpaceParity from reading
    // past the string; it shows as U.
    CHAR16 Parity = Mode->Parity <= SpaceParity ? u"DNEOMS"[Mode->Parity] : u'U';
    DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_DISPLAY), (UINT32)Number, (UINT32)(UINTN)Handle, Mode->BaudRate, Parity,
                 Mode->DataBits, StopBitsText(Mode->StopBits));
    Printed = TRUE;
  }
  if (!Printed && OnlyThatOne) {
    DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_NOT_FOUND), kCommand);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

}  // namespace

// The number of arguments picks the action: none lists the serial ports, one shows the port with
// that handle number, and five set that port's baud rate, parity, data bits and stop bits. The
// arguments are checked before SetAttributes is called, so a rejected command leaves the port as
// it was.
SHELL_STATUS EFIAPI SerModeCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kNoOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  UINTN Given = Options.Count() - 1;
  // Setting needs the handle number and all four values, so 2 to 4 arguments are an incomplete
  // request.
  if (Given >= 2 && Given <= 4) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  if (Given > 5) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 HandleIndex = 0;
  if (Given >= 1 && ShellParseNumber(Options.Positional(1), &HandleIndex, TRUE, FALSE) != EFI_SUCCESS) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(1));
    return SHELL_INVALID_PARAMETER;
  }
  if (Given <= 1) {
    // Without an argument HandleIndex is still 0, which could pass for a real number; the second
    // argument makes ShowSerialPorts ignore it.
    return ShowSerialPorts((UINTN)HandleIndex, Given == 1);
  }

  UINT64 BaudRate = 0;
  // From here on a bad value only sets Result and the checks go on, so one run reports every wrong
  // line setting.
  if (!ParseAutoNumber(Options.Positional(2), &BaudRate)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(2));
    Result = SHELL_INVALID_PARAMETER;
  }
  EFI_PARITY_TYPE Parity = DefaultParity;
  CONST CHAR16 *ParityText = Options.Positional(3);
  CONST CHAR16 *Letters = u"dneoms";
  UINTN Letter = 0;
  // Setting bit 0x20 turns an upper case letter into lower case: E (0x45) becomes e (0x65) and
  // stops the loop at Letter 2, which is EvenParity. The order of Letters must therefore follow
  // EFI_PARITY_TYPE.
  while (Letters[Letter] != 0 && (ParityText[0] | 0x20) != Letters[Letter]) {
    Letter++;
  }
  // The loop looks at the first character alone; the length test refuses longer words such as
  // "even", and empty text.
  if (StrLen(ParityText) != 1 || Letters[Letter] == 0) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, ParityText);
    Result = SHELL_INVALID_PARAMETER;
  } else {
    Parity = (EFI_PARITY_TYPE)Letter;
  }
  UINT64 DataBits = 0;
  if (!ParseAutoNumber(Options.Positional(4), &DataBits) || (DataBits != 4 && DataBits != 7 && DataBits != 8)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(4));
    Result = SHELL_INVALID_PARAMETER;
  }
  UINT64 StopValue = 0;
  EFI_STOP_BITS_TYPE StopBits = DefaultStopBits;
  // One and a half stop bits are typed as 15, since the value is a whole number; 0 asks for the
  // default.
  if (!ParseAutoNumber(Options.Positional(5), &StopValue) ||
      (StopValue != 0 && StopValue != 1 && StopValue != 2 && StopValue != 15)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Options.Positional(5));
    Result = SHELL_INVALID_PARAMETER;
  } else {
    StopBits = StopValue == 0 ? DefaultStopBits
               : StopValue == 1 ? OneStopBit
               : StopValue == 2 ? TwoStopBits
                                : OneFiveStopBits;
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINTN Count = 0;
  PoolBuffer<EFI_HANDLE> Handles(SerialHandles(&Count));
  if (Count == 0) {
    DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_NO_FOUND), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_HANDLE Handle = Handles.Get()[Index];
    if (LookupNumberOfHandle(Handle) != HandleIndex) {
      continue;
    }
    EFI_SERIAL_IO_PROTOCOL *Serial = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiSerialIoProtocolGuid), (VOID **)&Serial))) {
      continue;
    }
    // SetAttributes takes all attributes at once, so the FIFO depth and the timeout, which the
    // command does not offer, are passed back from the current mode.
    EFI_STATUS Status = Serial->SetAttributes(Serial, BaudRate, Serial->Mode->ReceiveFifoDepth,
                                              Serial->Mode->Timeout, Parity, (UINT8)DataBits, StopBits);
    if (!EFI_ERROR(Status)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_SET_HANDLE), (UINT32)HandleIndex);
      return SHELL_SUCCESS;
    }
    // The driver answers this when it cannot use the requested combination, although each value
    // passed the checks above.
    if (Status == EFI_INVALID_PARAMETER) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_SET_UNSUPPORTED), kCommand, (UINT32)HandleIndex);
      return SHELL_UNSUPPORTED;
    }
    if (Status == EFI_DEVICE_ERROR) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_SET_DEV_ERROR), kCommand, (UINT32)HandleIndex);
      return SHELL_ACCESS_DENIED;
    }
    DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_SET_FAIL), kCommand, (UINT32)HandleIndex);
    return SHELL_ACCESS_DENIED;
  }
  // Reached when no serial port has the number or its protocol could not be obtained; a failed
  // SetAttributes has returned before.
  DEBUG1_PRINT(STRING_TOKEN(STR_SERMODE_BAD_HANDLE), kCommand, (UINT32)HandleIndex);
  return SHELL_INVALID_PARAMETER;
}
