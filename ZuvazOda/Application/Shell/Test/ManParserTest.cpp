// The manual-page reader: titles and sections of help strings and of
// ".man" files, and where ManPageRead finds a page.
#include "InteractiveFixture.h"

#include <HostDevicePath.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstring>
#include <fstream>
#include <vector>
#include <optional>
#include <string>

#include "ImageHelpStrings.h"
#include "Shell.h"
#include "ShellManParser.h"

#include <Protocol/HiiPackageList.h>
#include <Protocol/ShellDynamicCommand.h>

namespace test {
namespace {

constexpr const char16_t *kIfPage =
    u".TH if 0 \"controls the execution of a block of a script\"\r\n"
    u".SH NAME\r\n"
    u"Executes commands in specified conditions.\r\n"
    u".SH SYNOPSIS\r\n"
    u"IF [NOT] condition THEN\r\n"
    u"\r\n"
    u" \r\n"
    u"# a comment\r\n"
    u".SH OPTIONS\r\n"
    u"  NOT - negates the condition\r\n"
    u".TH other 0 \"the next page\"\r\n"
    u".SH NAME\r\n"
    u"not this one\r\n";

// The sections of Page that ManTextFindTitle and ManTextFindSections give
// for Command, or the status that stopped them.
struct Result {
  EFI_STATUS Status;
  std::u16string Text;
};

Result TextSections(const char16_t *Page, const char16_t *Command, const char16_t *Sections) {
  const CHAR16 *Walk = Page;
  EFI_STATUS Status = ManTextFindTitle(&Walk, Command);
  if (EFI_ERROR(Status)) {
    return {Status, u""};
  }
  CHAR16 *Help = nullptr;
  UINTN Size = 0;
  Status = ManTextFindSections(Walk, Sections, &Help, &Size);
  std::u16string Text = Help != nullptr ? Help : u"";
  if (Help != nullptr) {
    ReleasePool(Help);
  }
  return {Status, Text};
}

class ManTextTest : public SupportLibTest {};

TEST_F(ManTextTest, SectionsOfAHelpString) {
  struct Case {
    const char16_t *Sections;
    EFI_STATUS Status;
    const char16_t *Text;
  } Cases[] = {
      {u"NAME", EFI_SUCCESS, u"Executes commands in specified conditions.\r\n"},
      // Page order, without the section lines; empty lines go, a blank
      // line and the next page's title ends the page.
      {u"NAME,SYNOPSIS", EFI_SUCCESS,
       u"Executes commands in specified conditions.\r\nIF [NOT] condition THEN\r\n \r\n"},
      {u"OPTIONS,NAME", EFI_SUCCESS, u"Executes commands in specified conditions.\r\n  NOT - negates the condition\r\n"},
      {nullptr, EFI_SUCCESS,
       u"Executes commands in specified conditions.\r\nIF [NOT] condition THEN\r\n \r\n  NOT - negates the condition\r\n"},
      // Whole names only, compared case-sensitively.
      {u"SYNOPSIS2", EFI_NOT_FOUND, u""},
      {u"FILENAME", EFI_NOT_FOUND, u""},
      {u"name", EFI_NOT_FOUND, u""},
      {u"", EFI_NOT_FOUND, u""},
  };
  for (const Case &C : Cases) {
    Result R = TextSections(kIfPage, u"if", C.Sections);
    EXPECT_EQ(R.Status, C.Status) << Narrow(C.Sections != nullptr ? C.Sections : u"(all)");
    EXPECT_EQ(R.Text, C.Text) << Narrow(C.Sections != nullptr ? C.Sections : u"(all)");
  }
}

TEST_F(ManTextTest, TitlesNameTheCommandInManSectionZero) {
  struct Case {
    const char16_t *Page;
    const char16_t *Command;
    EFI_STATUS Status;
  } Cases[] = {
      {kIfPage, u"if", EFI_SUCCESS},
      // The part after the last '\', ':' or '/' is compared.
      {kIfPage, u"fs0:\\tools\\if", EFI_SUCCESS},
      {kIfPage, u"a/if", EFI_SUCCESS},
      {kIfPage, u"other", EFI_SUCCESS},
      {u".TH cmd 1 \"section one\"\r\n.SH NAME\r\nx\r\n", u"cmd", EFI_NOT_FOUND},
      {u".TH ls 0 \"list\"\r\n.SH NAME\r\nx\r\n", u"lsx", EFI_NOT_FOUND},
      {u".TH lsx 0 \"list\"\r\n.SH NAME\r\nx\r\n", u"ls", EFI_NOT_FOUND},
      // A brief description without its closing quote on the title line.
      {u".TH ls 0 \"list\r\n.SH NAME\r\n\"x\"\r\n", u"ls", EFI_DEVICE_ERROR},
      {u".TH ls 0 list\r\n.SH NAME\r\nx\r\n", u"ls", EFI_DEVICE_ERROR},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(TextSections(C.Page, C.Command, u"NAME").Status, C.Status) << Narrow(C.Command);
  }
  const CHAR16 *Text = kIfPage;
  EXPECT_EQ(ManTextFindTitle(&Text, nullptr), EFI_INVALID_PARAMETER);
  // Line feeds alone end lines as well.
  EXPECT_EQ(TextSections(u".TH a 0 \"b\"\n.SH NAME\nfirst\nsecond\n.SH X\nno\n", u"a", u"NAME").Text,
            u"first\r\nsecond\r\n");
}

class ManFileTest : public InteractiveShellTest {
 protected:
  ManFileTest() {
    host::DevicePathBytes Path = *host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1,0x0)/Sata(0x0,0xFFFF,0x0)");
    AddFolderVolume(Path, &Folder);
    EXPECT_EQ(ShellCommandAddMapping(u"FS0:", (const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), FALSE), EFI_SUCCESS);
    EXPECT_EQ(ShellInfoObject.NewEfiShellProtocol->SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  }
  void WriteAscii(const std::string &Name, const std::string &Text) {
    std::filesystem::create_directories((Folder / Name).parent_path());
    std::ofstream(Folder / Name, std::ios::binary) << Text;
  }
  void WriteUcs2(const std::string &Name, const std::string &Text) {
    std::string Bytes = "\xFF\xFE";
    for (char Char : Text) {
      Bytes.push_back(Char);
      Bytes.push_back(0);
    }
    WriteAscii(Name, Bytes);
  }
  // The sections of the man file Name (a Shell path) for Command.
  Result FileSections(const char16_t *Name, const char16_t *Command, const char16_t *Sections) {
    SHELL_FILE_HANDLE File = nullptr;
    EFI_STATUS Status = ShellInfoObject.NewEfiShellProtocol->OpenFileByName(Name, &File, EFI_FILE_MODE_READ);
    if (EFI_ERROR(Status)) {
      return {Status, u"(no file)"};
    }
    BOOLEAN Ascii = FALSE;
    CHAR16 *Help = nullptr;
    UINTN Size = 0;
    Status = ManFileFindTitle(File, Command, &Ascii);
    if (!EFI_ERROR(Status)) {
      Status = ManFileReadSections(File, Sections, &Help, &Size, &Ascii);
    }
    ShellInfoObject.NewEfiShellProtocol->CloseFile(File);
    std::u16string Text = Help != nullptr ? Help : u"";
    if (Help != nullptr) {
      ReleasePool(Help);
    }
    EndCommand();
    return {Status, Text};
  }
  Result Read(const char16_t *ManFileName, const char16_t *Command, const char16_t *Sections) {
    CHAR16 *Help = nullptr;
    EFI_STATUS Status = ManPageRead(ManFileName, Command, Sections, &Help);
    std::u16string Text = Help != nullptr ? Help : u"";
    if (Help != nullptr) {
      ReleasePool(Help);
    }
    EndCommand();
    return {Status, Text};
  }
  std::filesystem::path Folder;
};

constexpr const char *kToolPage =
    "# tool's page\n"
    "  .TH\tTOOL 0 \"a tool\"\r\n"
    ".SH NAME\r\n"
    "tool - does things\r\n"
    "\r\n"
    "#.SH NOT A SECTION\r\n"
    ".SH   SYNOPSIS\r\n"
    "TOOL [-x]\r\n"
    ".TH next 0 \"the next page\"\r\n"
    "next\r\n";

TEST_F(ManFileTest, SectionsOfAManFileInEitherForm) {
  WriteAscii("a.man", kToolPage);
  WriteUcs2("u.man", kToolPage);
  for (const char16_t *Name : {u"fs0:\\a.man", u"fs0:\\u.man"}) {
    // Titles compare ignoring the case of letters; empty lines are kept.
    Result R = FileSections(Name, u"tool", u"NAME,SYNOPSIS");
    EXPECT_EQ(R.Status, EFI_SUCCESS) << Narrow(Name);
    EXPECT_EQ(R.Text, u"tool - does things\r\n\r\nTOOL [-x]\r\n") << Narrow(Name);
    EXPECT_EQ(FileSections(Name, u"tool", u"SYNOPSIS").Text, u"TOOL [-x]\r\n") << Narrow(Name);
    EXPECT_EQ(FileSections(Name, u"tool", u"OPTIONS").Status, EFI_NOT_FOUND) << Narrow(Name);
    EXPECT_EQ(FileSections(Name, u"toolx", nullptr).Status, EFI_NOT_FOUND) << Narrow(Name);
  }
}

TEST_F(ManFileTest, OnlyTheFirstTitleOfAFileCounts) {
  WriteAscii("two.man", ".TH first 0 \"one\"\r\n.SH NAME\r\none\r\n.TH second 0 \"two\"\r\n.SH NAME\r\ntwo\r\n");
  EXPECT_EQ(FileSections(u"fs0:\\two.man", u"first", nullptr).Text, u"one\r\n");
  EXPECT_EQ(FileSections(u"fs0:\\two.man", u"second", nullptr).Status, EFI_NOT_FOUND);
  WriteAscii("none.man", "no title here\r\n.SH NAME\r\nx\r\n");
  EXPECT_EQ(FileSections(u"fs0:\\none.man", u"none", nullptr).Status, EFI_NOT_FOUND);
}

TEST_F(ManFileTest, ALongLineIsCutToTheLineBuffer) {
  std::string Long(1100, 'L');
  WriteAscii("long.man", ".TH long 0 \"l\"\r\n.SH NAME\r\n" + Long + "\r\nafter\r\n");
  Result R = FileSections(u"fs0:\\long.man", u"long", nullptr);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  // 1024 bytes hold 511 characters and the terminator; the rest of the
  // long line is skipped.
  EXPECT_EQ(R.Text, U16(std::string(511, 'L')) + u"\r\nafter\r\n");
}

SHELL_STATUS EFIAPI NoCommand(EFI_HANDLE, EFI_SYSTEM_TABLE *) { return SHELL_SUCCESS; }
EFIAPI CONST CHAR16 *ManFile() { return u"ShellCommands"; }

TEST_F(ManFileTest, ManPageReadTriesTheBuiltinStringThenTheManFile) {
  // A built-in command's page from its string package.
  EFI_STRING_ID Id = StoreHiiString(ShellInfoObject.HiiHandle, 0, kIfPage);
  ASSERT_NE(Id, 0);
  ASSERT_EQ(ShellCommandAddBuiltin(u"if", NoCommand, ManFile, 1, u"", FALSE, ShellInfoObject.HiiHandle, Id),
            EFI_SUCCESS);
  // The title is the registered name, whatever case the command was given in.
  EXPECT_EQ(Read(u"ShellCommands", u"IF", u"NAME").Text, u"Executes commands in specified conditions.\r\n");
  // A built-in command's string decides: no file is tried.
  WriteAscii("ShellCommands.man", ".TH if 0 \"file\"\r\n.SH NAME\r\nfrom the file\r\n");
  EXPECT_EQ(Read(u"ShellCommands", u"if", u"EXAMPLES").Status, EFI_NOT_FOUND);

  // Otherwise the ".man" file, found where the name points or on the path.
  WriteAscii("apps/tool.man", kToolPage);
  EXPECT_EQ(Read(u"fs0:\\apps\\tool", u"fs0:\\apps\\tool", u"NAME").Text, u"tool - does things\r\n\r\n");
  EXPECT_EQ(Read(u"fs0:\\apps\\tool.man", u"tool", u"SYNOPSIS").Text, u"TOOL [-x]\r\n");
  EXPECT_EQ(ShellInfoObject.NewEfiShellProtocol->SetEnv(u"path", u"fs0:\\apps", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Read(u"tool", u"tool", u"NAME").Text, u"tool - does things\r\n\r\n");
  // Neither a page nor an image of that name.
  EXPECT_EQ(Read(u"nothing", u"nothing", nullptr).Status, EFI_NOT_FOUND);
  EXPECT_EQ(Read(nullptr, u"x", nullptr).Status, EFI_INVALID_PARAMETER);
}

// A command that another image adds, with a page of its own.
CHAR16 *EFIAPI DynamicHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, CONST CHAR8 *Language) {
  const std::u16string Page =
      u".TH dyn 0 \"a dynamic command\"\r\n.SH NAME\r\nComes from another image.\r\n.SH SYNOPSIS\r\nDYN\r\n";
  return (CHAR16 *)AllocatePoolCopy((Page.size() + 1) * sizeof(CHAR16), Page.c_str());
}
SHELL_STATUS EFIAPI DynamicRun(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *, EFI_SYSTEM_TABLE *, EFI_SHELL_PARAMETERS_PROTOCOL *,
                               EFI_SHELL_PROTOCOL *) {
  return SHELL_SUCCESS;
}

TEST_F(ManFileTest, ADynamicCommandGivesItsOwnPage) {
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL Dynamic = {u"dyn", DynamicRun, DynamicHelp};
  EFI_HANDLE Handle = Install(gEfiShellDynamicCommandProtocolGuid, &Dynamic);
  EXPECT_EQ(Read(u"dyn", u"dyn", u"NAME").Text, u"Comes from another image.\r\n");
  EXPECT_EQ(Read(u"dyn", u"dyn", u"EXAMPLES").Status, EFI_NOT_FOUND);
  Uninstall(Handle, gEfiShellDynamicCommandProtocolGuid, &Dynamic);
}

// Loading an image for its help: every image this stand-in of LoadImage
// loads carries the package list of ImageHelp.strings.
std::vector<uint8_t> gPackageList;
int gLoaded = 0;

EFI_STATUS EFIAPI LoadWithPackages(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, VOID *, UINTN,
                                   EFI_HANDLE *ImageHandle) {
  *ImageHandle = nullptr;
  gLoaded++;
  return gBS->InstallProtocolInterface(ImageHandle, const_cast<EFI_GUID *>(&gEfiHiiPackageListProtocolGuid),
                                       EFI_NATIVE_INTERFACE, gPackageList.data());
}
EFI_STATUS EFIAPI UnloadWithPackages(EFI_HANDLE Image) {
  gLoaded--;
  return gBS->UninstallProtocolInterface(Image, const_cast<EFI_GUID *>(&gEfiHiiPackageListProtocolGuid),
                                         gPackageList.data());
}

TEST_F(ManFileTest, AnImageWithoutAManFileGivesThePageInItsStrings) {
  // The package list: its header, the string packages, the end package.
  UINT32 ArrayLength = 0;
  std::memcpy(&ArrayLength, ImageHelpStrings, 4);
  EFI_HII_PACKAGE_LIST_HEADER Header = {{0x7E57C0DE, 0x1111, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x22}},
                                        20 + (ArrayLength - 4) + 4};
  gPackageList.assign((const uint8_t *)&Header, (const uint8_t *)&Header + 20);
  gPackageList.insert(gPackageList.end(), ImageHelpStrings + 4, ImageHelpStrings + ArrayLength);
  gPackageList.insert(gPackageList.end(), {0x04, 0x00, 0x00, 0xDF});
  WriteAscii("bin/imagetool.efi", "not run");
  EXPECT_EQ(ShellInfoObject.NewEfiShellProtocol->SetEnv(u"path", u"fs0:\\bin", TRUE), EFI_SUCCESS);

  EFI_BOOT_SERVICES *Services = gBS;
  auto RealLoad = Services->LoadImage;
  auto RealUnload = Services->UnloadImage;
  Services->LoadImage = LoadWithPackages;
  Services->UnloadImage = UnloadWithPackages;
  // The first string is no page; the second is.
  EXPECT_EQ(Read(u"imagetool", u"imagetool", u"NAME").Text, u"Shows its help from its own strings.\r\n");
  EXPECT_EQ(Read(u"imagetool.man", u"imagetool", u"SYNOPSIS").Text, u"IMAGETOOL [-q]\r\n");
  // An image whose strings hold no such section: its last string id ends
  // the search.
  EXPECT_EQ(Read(u"imagetool", u"imagetool", u"OPTIONS").Status, EFI_NOT_FOUND);
  // Everything loaded for the purpose is gone again.
  EXPECT_EQ(gLoaded, 0);
  Services->LoadImage = RealLoad;
  Services->UnloadImage = RealUnload;
}

}  // namespace
}  // namespace test
