// bcfg -opt: an option's optional data from a quoted text or a file, or a
// hot key (Key####) that boots the option.
#include "Bcfg.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

CONST CHAR16 *SkipBlanks(CONST CHAR16 *Text) {
  while (*Text == u' ') {
    Text++;
  }
  return Text;
}

CONST CHAR16 *SkipWord(CONST CHAR16 *Text) {
  while (*Text != 0 && *Text != u' ') {
    Text++;
  }
  return Text;
}

// Reads the number that begins at Text (decimal, or hexadecimal with "0x"
// or hexadecimal letters), at most Limit; when Blank, a blank must follow
// it. FALSE for anything else.
BOOLEAN ReadNumber(CONST CHAR16 *Text, UINT64 Limit, BOOLEAN Blank, UINT64 *Value) {
  if (*Text == 0 || *Text == u' ' || EFI_ERROR(ShellParseNumber(Text, Value, FALSE, TRUE)) || *Value > Limit) {
    return FALSE;
  }
  return !Blank || *SkipWord(Text) == u' ';
}

// The data of a text in double quotes, Text its opening quote: the text
// between the quotes as UCS-2 with its NUL. NULL with *Result set after the
// message.
UINT8 *QuotedData(CONST CHAR16 *Text, UINTN *Size, SHELL_STATUS *Result) {
  CONST CHAR16 *Close = Text + 1;
  while (*Close != 0 && *Close != u'"') {
    Close++;
  }
  if (*Close != u'"' || Close[1] != 0) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", Text);
    *Result = SHELL_INVALID_PARAMETER;
    return nullptr;
  }
  const UINTN Length = (UINTN)(Close - Text - 1);
  auto *Data = (CHAR16 *)AllocateClearedPool((Length + 1) * sizeof(CHAR16));
  if (Data == nullptr) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_ALLOC_FAIL), u"bcfg");
    *Result = SHELL_OUT_OF_RESOURCES;
    return nullptr;
  }
  CopyBytes(Data, Text + 1, Length * sizeof(CHAR16));
  *Size = (Length + 1) * sizeof(CHAR16);
  return (UINT8 *)Data;
}

// The whole content of the file Name. NULL with *Result set after the
// message (a file that cannot be read counts as a failed write of Option).
UINT8 *FileData(CONST CHAR16 *Name, CONST CHAR16 *Option, UINTN *Size, SHELL_STATUS *Result) {
  *Result = SHELL_INVALID_PARAMETER;
  if (EFI_ERROR(ShellPathExists(Name))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_FILE_NOT_FOUND), u"bcfg", Name);
    return nullptr;
  }
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellOpenNamedFile(Name, &File, EFI_FILE_MODE_READ, 0))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Option);
    return nullptr;
  }
  UINT64 FileSize = 0;
  UINT8 *Data = nullptr;
  if (EFI_ERROR(ShellQueryFileSize(File, &FileSize)) || FileSize > MAX_UINTN - 1) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Option);
  } else if ((Data = (UINT8 *)AllocateClearedPool(MAX((UINTN)FileSize, (UINTN)1))) == nullptr) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_NO_MEM), u"bcfg");
    *Result = SHELL_OUT_OF_RESOURCES;
  } else {
    UINTN Read = (UINTN)FileSize;
    if (EFI_ERROR(ShellFileRead(File, &Read, Data)) || Read != FileSize) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Option);
      ReleasePool(Data);
      Data = nullptr;
    } else {
      *Size = Read;
      *Result = SHELL_SUCCESS;
    }
  }
  ShellReleaseFile(&File);
  return Data;
}

// Replaces the optional data of the option Name with Data: the variable's
// attributes, path length, description and path stay, the data follows.
SHELL_STATUS SetOptionalData(CONST CHAR16 *Name, const UINT8 *Data, UINTN DataSize) {
  PoolPointer<UINT8> Old;
  UINTN OldSize = 0;
  LOAD_OPTION_LAYOUT Layout;
  // An option whose own fields claim more than it holds has no place to
  // put the data after; it is refused.
  if (EFI_ERROR(BcfgGetGlobal(Name, Old.Out(), &OldSize)) || !CheckLoadOptionData(Old.Get(), OldSize, &Layout)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN Keep = Layout.OptionalDataOffset;
  PoolPointer<UINT8> New((UINT8 *)AllocateBootPool(Keep + DataSize));
  if (!New) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  CopyBytes(New.Get(), Old.Get(), Keep);
  CopyBytes(New.Get() + Keep, Data, DataSize);
  if (EFI_ERROR(BcfgSetGlobal(Name, Keep + DataSize, New.Get()))) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// A hot key for the boot option Number from the words at Text: the key
// data, then a scan code and a character for each of its keys.
SHELL_STATUS AddHotKey(CONST CHAR16 *Text, UINT16 Number) {
  UINT64 Value = 0;
  if (!ReadNumber(Text, MAX_UINT32, TRUE, &Value)) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", Text);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_BOOT_KEY_DATA KeyData;
  KeyData.PackedValue = (UINT32)Value;
  const UINTN Keys = KeyData.Options.InputKeyCount;
  const UINTN Size = sizeof(EFI_KEY_OPTION) + Keys * sizeof(EFI_INPUT_KEY);
  PoolPointer<UINT8> Record((UINT8 *)AllocateClearedPool(Size));
  if (!Record) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_NO_MEM), u"bcfg");
    return SHELL_OUT_OF_RESOURCES;
  }
  auto *KeyOption = (EFI_KEY_OPTION *)Record.Get();
  KeyOption->KeyData = KeyData;
  Text = SkipBlanks(SkipWord(Text));
  for (UINTN Key = 0; Key < Keys; Key++) {
    UINT64 ScanCode = 0;
    if (!ReadNumber(Text, MAX_UINT16, TRUE, &ScanCode)) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", Text);
      return SHELL_INVALID_PARAMETER;
    }
    Text = SkipBlanks(SkipWord(Text));
    UINT64 Char = 0;
    if (!ReadNumber(Text, MAX_UINT16, FALSE, &Char)) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", Text);
      return SHELL_INVALID_PARAMETER;
    }
    Text = SkipBlanks(SkipWord(Text));
    const EFI_INPUT_KEY Input = {(UINT16)ScanCode, (CHAR16)Char};
    CopyBytes(Record.Get() + sizeof(EFI_KEY_OPTION) + Key * sizeof(EFI_INPUT_KEY), &Input, sizeof(Input));
  }

  // The option the key boots, and the CRC-32 of its whole variable.
  KeyOption->BootOption = Number;
  CHAR16 Name[kBcfgNameChars];
  StrFormat(Name, sizeof(Name), u"Boot%04x", (UINTN)Number);
  PoolPointer<UINT8> Option;
  UINTN OptionSize = 0;
  UINT32 Crc = 0;
  if (!EFI_ERROR(BcfgGetGlobal(Name, Option.Out(), &OptionSize)) &&
      EFI_ERROR(gBS->CalculateCrc32(Option.Get(), OptionSize, &Crc))) {
    Crc = 0;
  }
  KeyOption->BootOptionCrc = Crc;

  for (UINTN Candidate = 0; Candidate <= MAX_UINT16; Candidate++) {
    CHAR16 KeyName[kBcfgNameChars];
    StrFormat(KeyName, sizeof(KeyName), u"Key%04x", Candidate);
    UINTN Probe = 0;
    if (gRT->GetVariable(KeyName, const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Probe, nullptr) !=
        EFI_NOT_FOUND) {
      continue;
    }
    if (EFI_ERROR(BcfgSetGlobal(KeyName, Size, Record.Get()))) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_SET_FAIL), u"bcfg", KeyName);
      return SHELL_INVALID_PARAMETER;
    }
    return SHELL_SUCCESS;
  }
  BCFG_PRINT(STRING_TOKEN(STR_BCFG_KEY_EXHAUSTED), u"bcfg");
  return SHELL_INVALID_PARAMETER;
}

}  // namespace

SHELL_STATUS BcfgOption(const BcfgOperation &Operation) {
  CONST CHAR16 *Text = SkipBlanks(Operation.OptionText);
  UINT64 Index = 0;
  if (!ReadNumber(Text, MAX_UINT16, TRUE, &Index) || Index >= Operation.OrderCount) {
    BCFG_PRINT(STRING_TOKEN(STR_BCFG_PARAM_INV), u"bcfg", u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  Text = SkipBlanks(SkipWord(Text));
  CHAR16 Name[kBcfgNameChars];
  Operation.NameAt((UINTN)Index, Name);

  SHELL_STATUS Result = SHELL_SUCCESS;
  PoolPointer<UINT8> Data;
  UINTN DataSize = 0;
  if (*Text == u'"') {
    Data.Reset(QuotedData(Text, &DataSize, &Result));
  } else if (*SkipBlanks(SkipWord(Text)) == 0) {
    if (*Text == 0) {
      // Nothing after the index: neither data nor a key.
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_TOO_FEW), u"bcfg");
      return SHELL_INVALID_PARAMETER;
    }
    // One word: a file. Its name ends at the first blank, if any.
    const UINTN Length = (UINTN)(SkipWord(Text) - Text);
    PoolPointer<CHAR16> FileName((CHAR16 *)AllocateClearedPool((Length + 1) * sizeof(CHAR16)));
    if (!FileName) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_NO_MEM), u"bcfg");
      return SHELL_OUT_OF_RESOURCES;
    }
    CopyBytes(FileName.Get(), Text, Length * sizeof(CHAR16));
    Data.Reset(FileData(FileName.Get(), Name, &DataSize, &Result));
  } else {
    if (Operation.List != BcfgList::Boot) {
      BCFG_PRINT(STRING_TOKEN(STR_BCFG_BOOT_ONLY), u"bcfg");
      return SHELL_INVALID_PARAMETER;
    }
    return AddHotKey(Text, Operation.Order.Get()[Index]);
  }
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  return SetOptionalData(Name, Data.Get(), DataSize);
}
