// The manual-page reader: a command's page from its library's string
// package, a dynamic command's help, a ".man" file or an image's strings,
// cut down to the ".SH" sections asked for.
#include "ShellManParser.h"

#include "Shell.h"
#include "ShellProtocolFiles.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>

// F62CCD0C-2449-453C-8ACB-8CC57CF02A97
constinit const EFI_GUID gShellManHelpDevicePathGuid = {
    0xF62CCD0C, 0x2449, 0x453C, {0x8A, 0xCB, 0x8C, 0xC5, 0x7C, 0xF0, 0x2A, 0x97}};

namespace {

// The bytes of a man file line the reader keeps; longer lines are cut.
constexpr UINTN kManLineBufferSize = 1024;

// The device path installed on the parser's own handle while an image's
// string package is registered: one hardware vendor node and the end.
struct HELP_DEVICE_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20, "vendor node");

constinit HELP_DEVICE_PATH mHelpDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0xF62CCD0C, 0x2449, 0x453C, {0x8A, 0xCB, 0x8C, 0xC5, 0x7C, 0xF0, 0x2A, 0x97}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};

BOOLEAN IsBlankOrTab(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// The part of Command that titles are compared with: what follows its
// last '/', ':' or '\'.
const CHAR16 *CommandBaseName(const CHAR16 *Command) {
  const CHAR16 *Name = Command;
  for (const CHAR16 *Walk = Command; *Walk != 0; Walk++) {
    if (*Walk == u'/' || *Walk == u':' || *Walk == u'\\') {
      Name = Walk + 1;
    }
  }
  return Name;
}

// TRUE when the Length characters at Name are one whole item of the
// comma-separated list Sections (compared case-sensitively), or when
// Sections is NULL (every section). An empty name selects nothing.
BOOLEAN SectionSelected(const CHAR16 *Sections, const CHAR16 *Name, UINTN Length) {
  if (Sections == nullptr) {
    return TRUE;
  }
  if (Length == 0) {
    return FALSE;
  }
  const CHAR16 *Item = Sections;
  for (;;) {
    const CHAR16 *ItemEnd = Item;
    while (*ItemEnd != 0 && *ItemEnd != u',') {
      ItemEnd++;
    }
    if ((UINTN)(ItemEnd - Item) == Length && CompareBytes(Item, Name, Length * sizeof(CHAR16)) == 0) {
      return TRUE;
    }
    if (*ItemEnd == 0) {
      return FALSE;
    }
    Item = ItemEnd + 1;
  }
}

// Appends Count characters of Line and a line end to the growing help text.
EFI_STATUS AppendHelpLine(CHAR16 **HelpText, UINTN *HelpSize, const CHAR16 *Line, UINTN Count) {
  // A count of 0 would mean the whole text to GrowAndAppendStr.
  if (Count != 0 && GrowAndAppendStr(HelpText, HelpSize, Line, Count) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (GrowAndAppendStr(HelpText, HelpSize, u"\r\n", 0) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// TRUE when Length characters at Word equal Name, the letters a to z
// compared ignoring case.
BOOLEAN WordEqualsNoCase(const CHAR16 *Word, UINTN Length, const CHAR16 *Name) {
  auto Lower = [](CHAR16 Char) -> CHAR16 { return (Char >= u'A' && Char <= u'Z') ? (CHAR16)(Char - u'A' + u'a') : Char; };
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Name[Index] == 0 || Lower(Word[Index]) != Lower(Name[Index])) {
      return FALSE;
    }
  }
  return Name[Length] == 0;
}

// Reads the next line of a man file into Line (kManLineBufferSize bytes),
// cutting a longer one. *AtEnd tells that the line was the file's last.
// Success for a whole or a cut line; the read error otherwise.
EFI_STATUS ReadManLine(SHELL_FILE_HANDLE Handle, CHAR16 *Line, BOOLEAN *Ascii, BOOLEAN *AtEnd) {
  UINTN Size = kManLineBufferSize;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, Line, &Size, TRUE, Ascii);
  *AtEnd = Status == EFI_END_OF_FILE;
  if (Status == EFI_END_OF_FILE || Status == EFI_BUFFER_TOO_SMALL) {
    return EFI_SUCCESS;
  }
  return Status;
}

// Reads a help string from Text (a page's text after its title search):
// title first, then the sections.
EFI_STATUS SectionsOfHelpString(const CHAR16 *Text, const CHAR16 *Command, const CHAR16 *Sections,
                                CHAR16 **HelpText, UINTN *HelpSize) {
  const CHAR16 *Walk = Text;
  EFI_STATUS Status = ManTextFindTitle(&Walk, Command);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return ManTextFindSections(Walk, Sections, HelpText, HelpSize);
}

// The help string of the registered built-in command named Command
// (ignoring case), or NULL. *Name receives the name it was registered
// under, which its page's title carries.
CHAR16 *BuiltinHelpString(const CHAR16 *Command, const CHAR16 **Name) {
  if (EFI_ERROR(ShellCommandLibEnsureCollation()) || mBuiltinCommands.ForwardLink == nullptr) {
    return nullptr;
  }
  for (LIST_LINK *Node = GetFirstNode(&mBuiltinCommands); !IsListEnd(&mBuiltinCommands, Node);
       Node = GetNodeAfter(&mBuiltinCommands, Node)) {
    SHELL_COMMAND_ENTRY *Entry = BASE_CR(Node, SHELL_COMMAND_ENTRY, Link);
    if (mCollation->StriColl(mCollation, Entry->CommandString, const_cast<CHAR16 *>(Command)) == 0) {
      if (Entry->HiiHandle == nullptr || Entry->HelpStringId == 0) {
        return nullptr;
      }
      *Name = Entry->CommandString;
      return FetchHiiString(Entry->HiiHandle, Entry->HelpStringId, nullptr);
    }
  }
  return nullptr;
}

// Opens the man file Name for reading: found along the search path, else
// beside the Shell image on the device it was loaded from.
EFI_STATUS OpenManFile(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle) {
  *Handle = nullptr;
  EFI_STATUS Status = EFI_NOT_FOUND;
  PoolPointer<CHAR16> Found(ShellLocateOnPath(Name));
  if (Found && ShellInfoObject.NewEfiShellProtocol != nullptr) {
    Status = ShellInfoObject.NewEfiShellProtocol->OpenFileByName(Found.Get(), Handle, EFI_FILE_MODE_READ);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
  }
  if (ShellInfoObject.ImageDevicePath == nullptr) {
    return Status;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> FileNode(BuildFileDevicePath(nullptr, Name));
  if (!FileNode) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(JoinDevicePaths(ShellInfoObject.ImageDevicePath, FileNode.Get()));
  if (!Path) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Handle = nullptr;
  return ShellOpenFileDevicePath(Path.Get(), Handle, EFI_FILE_MODE_READ, 0);
}

// The help of Command from the string package of the image found as
// ImageName: the image is loaded (not started), its package list
// registered under the parser's own handle, its strings tried from id 1 on,
// and everything undone again.
EFI_STATUS ImageHelp(const CHAR16 *ImageName, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText,
                     UINTN *HelpSize) {
  PoolPointer<CHAR16> Found(ShellLocateOnPath(ImageName));
  if (!Found || ShellInfoObject.NewEfiShellProtocol == nullptr) {
    return EFI_NOT_FOUND;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Path(ShellInfoObject.NewEfiShellProtocol->GetDevicePathFromFilePath(Found.Get()));
  if (!Path) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, Path.Get(), nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_HII_PACKAGE_LIST_HEADER *PackageList = nullptr;
  Status = gBS->OpenProtocol(Image, const_cast<EFI_GUID *>(&gEfiHiiPackageListProtocolGuid), (VOID **)&PackageList, gImageHandle, nullptr,
                             EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    gBS->UnloadImage(Image);
    return Status;
  }

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_HANDLE HelpHandle = nullptr;
  EFI_HII_HANDLE HiiHandle = nullptr;
  Status = gBS->LocateProtocol(const_cast<EFI_GUID *>(&gEfiHiiDatabaseProtocolGuid), nullptr, (VOID **)&Database);
  if (!EFI_ERROR(Status)) {
    Status = gBS->InstallProtocolInterface(&HelpHandle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE,
                                           &mHelpDevicePath);
  }
  if (!EFI_ERROR(Status)) {
    Status = Database->NewPackageList(Database, PackageList, HelpHandle, &HiiHandle);
  }
  if (!EFI_ERROR(Status)) {
    Status = EFI_NOT_FOUND;
    for (UINTN Id = 1; Id < 0xFFFF; Id++) {
      PoolPointer<CHAR16> String(FetchHiiString(HiiHandle, (EFI_STRING_ID)Id, nullptr));
      if (!String) {
        Status = EFI_NOT_FOUND;
        break;
      }
      if (!EFI_ERROR(SectionsOfHelpString(String.Get(), Command, Sections, HelpText, HelpSize))) {
        Status = EFI_SUCCESS;
        break;
      }
    }
  }

  // The outcome is that of the search, not of the clean-up.
  if (HiiHandle != nullptr) {
    Database->RemovePackageList(Database, HiiHandle);
  }
  if (HelpHandle != nullptr) {
    gBS->UninstallProtocolInterface(HelpHandle, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid), &mHelpDevicePath);
  }
  gBS->CloseProtocol(Image, const_cast<EFI_GUID *>(&gEfiHiiPackageListProtocolGuid), gImageHandle, nullptr);
  gBS->UnloadImage(Image);
  return Status;
}

// TRUE when Text ends with Suffix (case-sensitive).
BOOLEAN EndsWith(const CHAR16 *Text, const CHAR16 *Suffix) {
  UINTN Length = StrLen(Text);
  UINTN SuffixLength = StrLen(Suffix);
  return Length >= SuffixLength && StrCompare(Text + Length - SuffixLength, Suffix) == 0;
}

// Name with Suffix appended, in new pool; NULL when out of memory.
CHAR16 *Concatenate(const CHAR16 *Name, UINTN NameLength, const CHAR16 *Suffix) {
  UINTN Count = NameLength + StrLen(Suffix) + 1;
  CHAR16 *Result = (CHAR16 *)AllocateClearedPool(Count * sizeof(CHAR16));
  if (Result != nullptr) {
    StrCopyNS(Result, Count, Name, NameLength);
    StrAppendS(Result, Count, Suffix);
  }
  return Result;
}

}  // namespace

EFI_STATUS ManTextFindTitle(const CHAR16 **Text, const CHAR16 *Command) {
  if (Command == nullptr || Text == nullptr || *Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = CommandBaseName(Command);
  PoolPointer<CHAR16> Title(Concatenate(u".TH ", 4, Name));
  if (!Title) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPointer<CHAR16> Search(Concatenate(Title.Get(), StrLen(Title.Get()), u" 0 "));
  if (!Search) {
    return EFI_OUT_OF_RESOURCES;
  }
  const CHAR16 *Found = StrStr(*Text, Search.Get());
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  const CHAR16 *Walk = Found + StrLen(Search.Get());
  while (*Walk == u' ' || *Walk == u'0' || *Walk == u'1') {
    Walk++;
  }
  // The brief description is the quoted text of the title line; its
  // closing quote is looked for on that line only, so a title without one
  // is reported instead of swallowing the lines after it.
  if (*Walk == u'"') {
    Walk++;
  }
  while (*Walk != 0 && *Walk != u'"' && *Walk != u'\n') {
    Walk++;
  }
  if (*Walk != u'"') {
    return EFI_DEVICE_ERROR;
  }
  while (*Walk != 0 && *Walk != u'\n') {
    Walk++;
  }
  while (*Walk == u'\r' || *Walk == u'\n' || *Walk == u' ') {
    Walk++;
  }
  *Text = Walk;
  return EFI_SUCCESS;
}

EFI_STATUS ManTextFindSections(const CHAR16 *Text, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize) {
  if (Text == nullptr || HelpText == nullptr || HelpSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Reading = FALSE;
  BOOLEAN Found = FALSE;
  const CHAR16 *Walk = Text;
  for (;;) {
    while (*Walk == u'\r' || *Walk == u'\n') {
      Walk++;
    }
    if (*Walk == 0) {
      break;
    }
    // A line's text runs to its first carriage return or line feed; the
    // skip above steps over the line end, whether CR LF or LF alone.
    const CHAR16 *LineEnd = Walk;
    while (*LineEnd != 0 && *LineEnd != u'\r' && *LineEnd != u'\n') {
      LineEnd++;
    }
    if (*Walk == u'#') {
      // A comment.
    } else if (ShellStartsWith(Walk, u".TH")) {
      break;
    } else if (ShellStartsWith(Walk, u".SH ")) {
      const CHAR16 *Name = Walk + 4;
      const CHAR16 *NameEnd = Name;
      while (NameEnd < LineEnd && *NameEnd != u' ') {
        NameEnd++;
      }
      Reading = SectionSelected(Sections, Name, (UINTN)(NameEnd - Name));
    } else if (Reading) {
      EFI_STATUS Status = AppendHelpLine(HelpText, HelpSize, Walk, (UINTN)(LineEnd - Walk));
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Found = TRUE;
    }
    Walk = LineEnd;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ManFileFindTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, BOOLEAN *Ascii) {
  if (Handle == nullptr || Command == nullptr || Ascii == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Line((CHAR16 *)AllocateClearedPool(kManLineBufferSize));
  if (!Line) {
    return EFI_OUT_OF_RESOURCES;
  }
  const CHAR16 *Name = CommandBaseName(Command);
  for (;;) {
    BOOLEAN AtEnd = FALSE;
    EFI_STATUS Status = ReadManLine(Handle, Line.Get(), Ascii, &AtEnd);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A title line: blanks, ".TH", a blank, blanks, the command's word.
    const CHAR16 *Walk = Line.Get();
    while (IsBlankOrTab(*Walk)) {
      Walk++;
    }
    if (ShellStartsWith(Walk, u".TH") && IsBlankOrTab(Walk[3])) {
      Walk += 3;
      while (IsBlankOrTab(*Walk)) {
        Walk++;
      }
      const CHAR16 *WordEnd = Walk;
      while (*WordEnd != 0 && !IsBlankOrTab(*WordEnd)) {
        WordEnd++;
      }
      // Only the first title of a file counts.
      return WordEqualsNoCase(Walk, (UINTN)(WordEnd - Walk), Name) ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    if (AtEnd) {
      return EFI_NOT_FOUND;
    }
  }
}

EFI_STATUS ManFileReadSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize,
                               BOOLEAN *Ascii) {
  if (Handle == nullptr || HelpText == nullptr || HelpSize == nullptr || Ascii == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PoolPointer<CHAR16> Line((CHAR16 *)AllocateClearedPool(kManLineBufferSize));
  if (!Line) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Reading = FALSE;
  BOOLEAN Found = FALSE;
  for (;;) {
    BOOLEAN AtEnd = FALSE;
    EFI_STATUS Status = ReadManLine(Handle, Line.Get(), Ascii, &AtEnd);
    CHAR16 *Text = Line.Get();
    if (Text[0] == u'#') {
      if (AtEnd || EFI_ERROR(Status)) {
        break;
      }
      continue;
    }
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (ShellStartsWith(Text, u".TH")) {
      break;
    }
    if (ShellStartsWith(Text, u".SH")) {
      const CHAR16 *Name = Text + 3;
      while (IsBlankOrTab(*Name)) {
        Name++;
      }
      UINTN Length = StrLen(Name);
      while (Length > 0 && IsBlankOrTab(Name[Length - 1])) {
        Length--;
      }
      Reading = SectionSelected(Sections, Name, Length);
    } else if (Reading && !(AtEnd && Text[0] == 0)) {
      // (The empty "line" after a file's final line end is no line.)
      Status = AppendHelpLine(HelpText, HelpSize, Text, StrLen(Text));
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Found = TRUE;
    }
    if (AtEnd) {
      break;
    }
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS ManPageRead(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  if (ManFileName == nullptr || Command == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = nullptr;
  UINTN HelpSize = 0;

  // A built-in command's string, else a dynamic command's help.
  const CHAR16 *TitleName = Command;
  PoolPointer<CHAR16> String(BuiltinHelpString(Command, &TitleName));
  if (!String) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = ShellCommandFindDynamic(Command);
    if (Dynamic != nullptr && Dynamic->GetHelp != nullptr) {
      String.Reset(Dynamic->GetHelp(Dynamic, "en"));
    }
  }
  if (String) {
    EFI_STATUS Status = SectionsOfHelpString(String.Get(), TitleName, Sections, HelpText, &HelpSize);
    if (EFI_ERROR(Status) && *HelpText != nullptr) {
      ReleasePool(*HelpText);
      *HelpText = nullptr;
    }
    return Status;
  }

  // A ".man" file.
  PoolPointer<CHAR16> FileName(EndsWith(ManFileName, u".man")
                                   ? Concatenate(ManFileName, StrLen(ManFileName), u"")
                                   : Concatenate(ManFileName, StrLen(ManFileName), u".man"));
  if (!FileName) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  SHELL_FILE_HANDLE File = nullptr;
  if (!EFI_ERROR(OpenManFile(FileName.Get(), &File)) && File != nullptr) {
    BOOLEAN Ascii = FALSE;
    Status = ManFileFindTitle(File, Command, &Ascii);
    if (!EFI_ERROR(Status)) {
      Status = ManFileReadSections(File, Sections, HelpText, &HelpSize, &Ascii);
    }
    ShellInfoObject.NewEfiShellProtocol->CloseFile(File);
    if (!EFI_ERROR(Status)) {
      return Status;
    }
    if (*HelpText != nullptr) {
      ReleasePool(*HelpText);
      *HelpText = nullptr;
      HelpSize = 0;
    }
  }

  // The strings of an image of that name: ".man" becomes ".efi".
  UINTN BaseLength = StrLen(ManFileName);
  if (EndsWith(ManFileName, u".man")) {
    BaseLength -= 4;
  }
  PoolPointer<CHAR16> ImageName(EndsWith(ManFileName, u".efi")
                                    ? Concatenate(ManFileName, BaseLength, u"")
                                    : Concatenate(ManFileName, BaseLength, u".efi"));
  if (!ImageName) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = ImageHelp(ImageName.Get(), Command, Sections, HelpText, &HelpSize);
  if (EFI_ERROR(Status) && *HelpText != nullptr) {
    ReleasePool(*HelpText);
    *HelpText = nullptr;
  }
  return Status;
}
