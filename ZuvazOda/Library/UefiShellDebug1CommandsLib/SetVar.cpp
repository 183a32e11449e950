// setvar: shows, sets or deletes one UEFI variable; the data comes from
// items on the command line, each "=" and a number, bytes, text or a
// device path.
#include "UefiShellDebug1CommandsLib.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePathFromText.h>

namespace {

constexpr CONST CHAR16 *kCommand = u"setvar";

constexpr SHELL_OPTION_ROW kOptions[] = {
    {u"-guid", OptValue}, {u"-bs", OptFlag}, {u"-rt", OptFlag}, {u"-nv", OptFlag}, {nullptr, OptEnd}};

// Looked up by ParseVariableData at the first device path and kept for later ones; null until a
// lookup succeeds.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *mFromText = nullptr;

// A Length of 0 gives TRUE, which lets an item of "=" alone pass through ParseVariableData as zero
// bytes.
BOOLEAN AllHex(CONST CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (!IsHexDigitChar(Text[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

// Stores Size bytes of Item at Buffer when they fit in *BufferSize; the
// status of ParseVariableData.
EFI_STATUS Deliver(CONST VOID *Item, UINTN Size, VOID *Buffer, UINTN *BufferSize) {
  // A null Buffer is a size query: it answers EFI_BUFFER_TOO_SMALL even for a Size of 0, with the
  // needed size in *BufferSize. The first pass of SetVarCommand depends on this.
  if (Buffer == nullptr || *BufferSize < Size) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyBytes(Buffer, Item, Size);
  *BufferSize = Size;
  return EFI_SUCCESS;
}

// Length hexadecimal digits as bytes in text order.
EFI_STATUS DeliverHexBytes(CONST CHAR16 *Text, UINTN Length, VOID *Buffer, UINTN *BufferSize) {
  // Two digits make one byte, so an odd count is refused rather than padded.
  if (Length % 2 != 0 || !AllHex(Text, Length)) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Size = Length / 2;
  if (Buffer == nullptr || *BufferSize < Size) {
    *BufferSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < Size; Index++) {
    ((UINT8 *)Buffer)[Index] = (UINT8)(HexCharToValue(Text[Index * 2]) << 4 | HexCharToValue(Text[Index * 2 + 1]));
  }
  *BufferSize = Size;
  return EFI_SUCCESS;
}

// Gives one byte per character and no terminator. Each character is cut to its low 8 bits, so
// codes above 0xFF lose their upper part.
EFI_STATUS DeliverAscii(CONST CHAR16 *Text, VOID *Buffer, UINTN *BufferSize) {
  UINTN Length = StrLen(Text);
  if (Buffer == nullptr || *BufferSize < Length) {
    *BufferSize = Length;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    ((UINT8 *)Buffer)[Index] = (UINT8)Text[Index];
  }
  *BufferSize = Length;
  return EFI_SUCCESS;
}

}  // namespace

// Converts one data item (the text after its "="); see the table in the
// command's manual page.
EFI_STATUS ParseVariableData(CONST CHAR16 *Text, VOID *Buffer, UINTN *BufferSize) {
  UINTN Length = StrLen(Text);
  if (Length >= 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X')) {
    UINTN Digits = Length - 2;
    // Sixteen digits fill the 64 bits of Value; with more, the leading ones would be shifted out.
    if (Digits == 0 || Digits > 16 || !AllHex(Text + 2, Digits)) {
      return EFI_INVALID_PARAMETER;
    }
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < Digits; Index++) {
      Value = Value << 4 | HexCharToValue(Text[2 + Index]);
    }
    // The count of digits typed sets the width, not the value, so leading zeros matter: 0x12 gives
    // one byte, 0x0012 two and 0x00012 four.
    UINTN Size = Digits <= 2 ? 1 : Digits <= 4 ? 2 : Digits <= 8 ? 4 : 8;
    UINT8 Bytes[8];
    StoreU64(Bytes, Value);
    // Deliver copies from the start of Bytes, where the low byte lies: 0x1234 becomes 34 12, while
    // H1234 becomes 12 34.
    return Deliver(Bytes, Size, Buffer, BufferSize);
  }
  // The prefix letters count in upper case only. None of them is a hexadecimal digit, so they
  // cannot be confused with the unprefixed bytes handled at the end.
  switch (Text[0]) {
    case u'H':
      return DeliverHexBytes(Text + 1, Length - 1, Buffer, BufferSize);
    case u'S':
      return DeliverAscii(Text + 1, Buffer, BufferSize);
    case u'L':
      // Copies the characters as they lie in memory, two bytes each, without the terminator: LAB
      // takes 4 bytes.
      return Deliver(Text + 1, (Length - 1) * sizeof(CHAR16), Buffer, BufferSize);
    default:
      break;
  }
  CONST CHAR16 *PathText = nullptr;
  if (Text[0] == u'P') {
    PathText = Text + 1;
  } else if (Text[0] == u'-' && Text[1] == u'-') {
    PathText = Text + 2;
  }
  if (PathText != nullptr) {
    if (mFromText == nullptr) {
      gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiDevicePathFromTextProtocolGuid), nullptr, (VOID **)&mFromText);
    }
    // Firmware without the protocol and text that cannot be converted both end as a null Path.
    EFI_DEVICE_PATH_PROTOCOL *Path = mFromText != nullptr ? mFromText->ConvertTextToDevicePath(PathText) : nullptr;
    if (Path == nullptr) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_DPFT), kCommand);
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = Deliver(Path, DevicePathTotalSize(Path), Buffer, BufferSize);
    // The converted path belongs to the caller of the protocol. Deliver has copied it or reported
    // its size by now, and the second pass of SetVarCommand converts the text anew.
    ReleasePool(Path);
    return Status;
  }
  // Without a prefix the form of the text decides: ABCD is the two bytes AB CD, while ABC has an
  // odd length and becomes three characters. Text that happens to look like bytes needs the S
  // prefix.
  if (Length % 2 == 0 && AllHex(Text, Length)) {
    return DeliverHexBytes(Text, Length, Buffer, BufferSize);
  }
  return DeliverAscii(Text, Buffer, BufferSize);
}

namespace {

// Shows the variable as "GUID - name - size Bytes" and its bytes.
SHELL_STATUS ShowVariable(CONST CHAR16 *Name, EFI_GUID *Guid) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // A Size of 0 and no buffer make GetVariable answer EFI_BUFFER_TOO_SMALL for an existing
  // variable and put its real size in Size.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, &Attributes, &Size, nullptr);
  PoolBuffer<UINT8> Data;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data.Reset((UINT8 *)AllocateClearedPool(Size));
    Status = Data ? gRT->GetVariable(const_cast<CHAR16 *>(Name), Guid, &Attributes, &Size, Data.Get())
                  : EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Status)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_GET), kCommand, Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_PRINT), Guid, Name, Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    ShellPrintFormatAt(-1, -1, u"%02x ", Data.Get()[Index]);
  }
  ShellPrintFormatAt(-1, -1, u"\r\n");
  return SHELL_SUCCESS;
}

}  // namespace

// A name alone shows the variable; any further items are joined, in order, into its new value. The
// items are parsed twice, first to check and measure them and then to fill one buffer, so
// SetVariable is reached only when all of them are valid.
SHELL_STATUS EFIAPI SetVarCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Debug1Options Options;
  bool Done = false;
  SHELL_STATUS Result = Options.Parse(kOptions, kCommand, &Done);
  if (Done) {
    return Result;
  }
  CONST CHAR16 *Name = Options.Positional(1);
  if (Name == nullptr) {
    DEBUG1_PRINT(STRING_TOKEN(STR_GEN_TOO_FEW), kCommand);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_GUID Guid;
  // The GUID used when -guid is not given.
  StoreGuid(&Guid, &gEfiGlobalVariableGuid);
  if (Options.Has(u"-guid")) {
    CONST CHAR16 *Text = Options.Value(u"-guid");
    // The text form of a GUID has 36 characters; longer text is refused before ParseGuid sees it.
    if (Text == nullptr || StrLen(Text) > 36 || ParseGuid(Text, &Guid) != RETURN_SUCCESS) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Text != nullptr ? Text : u"-guid");
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Options.Count() == 2) {
    return ShowVariable(Name, &Guid);
  }

  UINT32 Attributes = 0;
  UINTN Size = 0;
  // Tells whether the variable exists and, if so, its attributes; the size is not used.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), &Guid, &Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && !EFI_ERROR(Status)) {
    // A variable of no bytes does not exist; nothing else answers success.
    Status = EFI_NOT_FOUND;
  }
  // An existing variable keeps the attributes just read, so -bs, -rt and -nv have no effect on it.
  if (Status != EFI_BUFFER_TOO_SMALL) {
    Attributes = 0;
    if (Options.Has(u"-bs")) {
      Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (Options.Has(u"-rt")) {
      // UEFI requires boot service access wherever runtime access is set.
      Attributes |= EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (Options.Has(u"-nv")) {
      Attributes |= EFI_VARIABLE_NON_VOLATILE;
    }
  }

  // First pass: check every item and add up the sizes.
  UINTN Total = 0;
  for (UINTN Index = 2; Index < Options.Count(); Index++) {
    CONST CHAR16 *Item = Options.Positional(Index);
    if (Item[0] != u'=') {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Item);
      DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_SET), kCommand, &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    UINTN ItemSize = 0;
    Status = ParseVariableData(Item + 1, nullptr, &ItemSize);
    // The good answer in this pass, since no buffer was given.
    if (Status == EFI_BUFFER_TOO_SMALL) {
      Total += ItemSize;
      continue;
    }
    if (Status == EFI_INVALID_PARAMETER) {
      DEBUG1_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV2), kCommand, Item + 1);
    } else if (Status == EFI_NOT_FOUND) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_DPFT), kCommand);
    }
    if (EFI_ERROR(Status)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_SET), kCommand, &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
  }
  // The extra byte keeps the allocation above zero bytes when the items hold no data.
  PoolBuffer<UINT8> Data((UINT8 *)AllocateClearedPool(Total + 1));
  if (!Data) {
    DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_SET), kCommand, &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  UINTN Offset = 0;
  for (UINTN Index = 2; Index < Options.Count(); Index++) {
    // The room left goes in and the bytes used come out. For =0x1234 =SAB Total is 4: the first
    // item is offered 4 and uses 2, the second is offered 2 and uses 2, giving 34 12 41 42.
    UINTN ItemSize = Total - Offset;
    Status = ParseVariableData(Options.Positional(Index) + 1, Data.Get() + Offset, &ItemSize);
    if (EFI_ERROR(Status)) {
      DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_SET), kCommand, &Guid, Name);
      return SHELL_ACCESS_DENIED;
    }
    Offset += ItemSize;
  }
  // Replaces the whole value. A Total of 0, as from "=" alone, makes SetVariable delete the
  // variable.
  Status = gRT->SetVariable(const_cast<CHAR16 *>(Name), &Guid, Attributes, Total, Data.Get());
  if (EFI_ERROR(Status)) {
    DEBUG1_PRINT(STRING_TOKEN(STR_SETVAR_ERROR_SET), kCommand, &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}
