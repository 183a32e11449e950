// vol: shows a volume's label and space, and sets or deletes the label.
#include "FileCommands.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {

// Reduces the argument, or the current directory, to the root of its volume, changes the label if
// asked to, and prints the volume's details. All option and label checks come before the root is
// opened, so a refused label never reaches the file system. One information buffer is read, grown
// when the new label needs more room, written back and then read afresh. If the write fails, the
// details are still printed and the failure is returned afterwards.
constexpr SHELL_OPTION_ROW kVolOptions[] = {{u"-d", OptFlag}, {u"-n", OptValue}, {nullptr, OptEnd}};

// Counted without the terminator: 11 characters pass, 12 are refused.
constexpr UINTN kMaxLabelLength = 11;

// The blank is in the refused set as well, so "MY DISK" is not accepted.
BOOLEAN LabelCharRefused(CHAR16 Char) {
  for (CONST CHAR16 *Refused = u"%^*+=[]|:;\"<>?/ "; *Refused != 0; Refused++) {
    if (Char == *Refused) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

SHELL_STATUS EFIAPI VolCommand(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  Level2Options Options;
  SHELL_STATUS Result = Options.Parse(kVolOptions, u"vol");
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Options.Count() > 2) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_TOO_MANY), u"vol");
    return SHELL_INVALID_PARAMETER;
  }
  CONST CHAR16 *Volume = Options.Count() > 1 ? Options.Positional(1) : ShellQueryCurDir(nullptr);
  if (Volume == nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_CWD), u"vol");
    return SHELL_NOT_FOUND;
  }
  UINTN MapLength = 0;
  // Stops at the colon, a backslash or the end, so "fs0", "fs0:" and "fs0:\dir" all give length 3
  // and the root "fs0:\".
  while (Volume[MapLength] != 0 && Volume[MapLength] != u':' && Volume[MapLength] != u'\\') {
    MapLength++;
  }
  PoolPointer<CHAR16> Root(ConcatFormat(nullptr, u"%.*s:\\", MapLength, Volume));
  if (!Root) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), u"vol");
    return SHELL_OUT_OF_RESOURCES;
  }
  const BOOLEAN Delete = Options.Has(u"-d");
  const BOOLEAN Rename = Options.Has(u"-n");
  CONST CHAR16 *Label = Options.Value(u"-n");
  if (Delete && Rename) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FLAG_CONFLICT), u"vol", u"-d", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  if (Rename && Label == nullptr) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_VALUE), u"vol", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  if (Label != nullptr) {
    if (StrLen(Label) > kMaxLabelLength) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_BAD_VALUE), u"vol", Label, u"-n");
      return SHELL_INVALID_PARAMETER;
    }
    for (CONST CHAR16 *Char = Label; *Char != 0; Char++) {
      if (LabelCharRefused(*Char)) {
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_PARAM_INV), u"vol", Label);
        return SHELL_INVALID_PARAMETER;
      }
    }
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  const UINT64 Mode = Label != nullptr ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  if (EFI_ERROR(mShellProtocol->OpenFileByName(Root.Get(), &Handle, Mode))) {
    LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_OPEN_FAIL), u"vol", Root.Get());
    return SHELL_ACCESS_DENIED;
  }
  auto *File = (EFI_FILE_PROTOCOL *)Handle;
  UINTN Size = 0;
  PoolPointer<EFI_FILE_SYSTEM_INFO> Info(ReadVolumeInfo(Handle, &Size));
  if (Info && (Delete || Label != nullptr)) {
    CONST CHAR16 *NewLabel = Delete ? u"" : Label;
    // The fixed part ends where the label begins, so "DATA" adds 10 bytes: four characters and the
    // terminator, two bytes each.
    const UINTN Needed = SIZE_OF_EFI_FILE_SYSTEM_INFO + StrSize(NewLabel);
    if (Needed > Size) {
      EFI_FILE_SYSTEM_INFO *Grown = (EFI_FILE_SYSTEM_INFO *)ResizePool(Size, Needed, Info.Get());
      if (Grown == nullptr) {
        // The handle has no guard of its own, so this early return has to close it.
        mShellProtocol->CloseFile(Handle);
        LEVEL2_PRINT(STRING_TOKEN(STR_GEN_NO_MEM), u"vol");
        return SHELL_OUT_OF_RESOURCES;
      }
      // ResizePool has already freed the old buffer, so Info lets go of it without freeing before
      // it takes the new one. If resizing fails, Info still owns the old buffer.
      Info.Release();
      Info.Reset(Grown);
      Size = Needed;
    }
    // The limit is in characters: the bytes after the fixed part, divided by two.
    StrCopyS(Info.Get()->VolumeLabel, (Size - SIZE_OF_EFI_FILE_SYSTEM_INFO) / sizeof(CHAR16), NewLabel);
    // The buffer may be longer than a short label needs, so the record's own size is set to match
    // the length given to SetInfo.
    Info.Get()->Size = Needed;
    if (EFI_ERROR(File->SetInfo(File, const_cast<EFI_GUID *>(&gEfiFileSystemInfoGuid), Needed, Info.Get()))) {
      LEVEL2_PRINT(STRING_TOKEN(STR_GEN_FILE_AD), u"vol", Root.Get());
      Result = SHELL_ACCESS_DENIED;
    }
  }
  // Read again so that the output shows what the volume now holds, not what was asked for; this
  // needs the handle, so it comes before the close.
  Info.Reset(ReadVolumeInfo(Handle, &Size));
  mShellProtocol->CloseFile(Handle);
  if (Info) {
    // Printed from column 0 of the current row, where LEVEL2_PRINT would go on from the cursor.
    ShellPrintStringIdAt(0, gST->ConOut->Mode->CursorRow, nullptr, STRING_TOKEN(STR_VOL_OUTPUT), gShellLevel2HiiHandle,
                         Info.Get()->VolumeLabel, Info.Get()->ReadOnly ? u"r" : u"rw", Info.Get()->VolumeSize,
                         Info.Get()->FreeSpace, Info.Get()->BlockSize);
  }
  return Result;
}
