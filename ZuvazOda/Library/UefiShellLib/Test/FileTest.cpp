// Files by name over the mapped host folder: creating with the parent
// folder, the NUL file, kind tests with map names, the path search, lines
// in both encodings, wildcard lists and removal.
#include "ShellLibFixture.h"

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>

namespace test {
namespace {

constexpr UINT64 kCreate = EFI_FILE_MODE_CREATE | EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

class ShellFiles : public ShellLibTest {
 protected:
  // The result of a search as text, the pool copy freed.
  static std::string Found(CHAR16 *Path) {
    std::string Text = Path != nullptr ? Narrow(Path) : "(none)";
    if (Path != nullptr) {
      ReleasePool(Path);
    }
    return Text;
  }
};

TEST_F(ShellFiles, CreatingMakesTheParentAndSetsTheAttributesGiven) {
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(ShellOpenNamedFile(u"fs0:\\a\\b.txt", &Handle, kCreate, 0), EFI_SUCCESS);
  EFI_FILE_INFO *Info = ShellFileQueryInfo(Handle);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Attribute & EFI_FILE_VALID_ATTR & ~EFI_FILE_DIRECTORY, 0u);
  ReleasePool(Info);
  ShellReleaseFile(&Handle);
  EXPECT_TRUE(std::filesystem::is_regular_file(Folder / "volume/a/b.txt"));

  ASSERT_EQ(ShellOpenNamedFile(u"fs0:\\a\\d", &Handle, kCreate, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  ShellReleaseFile(&Handle);
  EXPECT_TRUE(std::filesystem::is_directory(Folder / "volume/a/d"));
  // A directory is made without its parent, and a file with only the last
  // missing level of its parent.
  EXPECT_NE(ShellOpenNamedFile(u"fs0:\\c\\d", &Handle, kCreate, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  EXPECT_NE(ShellOpenNamedFile(u"fs0:\\x\\y\\z.txt", &Handle, kCreate, 0), EFI_SUCCESS);

  ASSERT_EQ(ShellOpenNamedFile(u"nUl", &Handle, kCreate, 0), EFI_SUCCESS);
  ShellReleaseFile(&Handle);
}

TEST_F(ShellFiles, KindTestsAndMapNames) {
  MakeHostFolder("dir");
  WriteHostFile("file.txt", "x");
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\dir"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\file.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsDirectory(u"fs0:\\nothere"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\file.txt"), EFI_SUCCESS);
  EXPECT_EQ(ShellPathIsFile(u"fs0:\\dir"), EFI_NOT_FOUND);
  EXPECT_EQ(ShellPathExists(u"fs0:\\\"file\".txt"), EFI_SUCCESS);

  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(ShellOpenWildcardList(u"fs0:\\*.zz", EFI_FILE_MODE_READ, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);

  EXPECT_EQ(ShellRemoveByName(u"fs0:\\file.txt"), EFI_SUCCESS);
  EXPECT_FALSE(HostExists("file.txt"));
  EXPECT_NE(ShellRemoveByName(u"fs0:\\file.txt"), EFI_SUCCESS);

  CHAR16 *Clean = nullptr;
  ASSERT_EQ(CopyWithoutQuotes(u"a\"\"b", &Clean), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Clean), "ab");
  ReleasePool(Clean);
}

TEST_F(ShellFiles, SearchTriesTheCurrentDirectoryThenThePath) {
  Environment[u"cwd"] = u"fs0:\\";
  Environment[u"path"] = u"fs1:\\bin;fs0:\\bin";
  MakeHostFolder("a.nsh");
  MakeHostFolder("bin");
  WriteHostFile("bin/a.nsh", "echo");
  OpenedNames.clear();
  EXPECT_EQ(Found(ShellLocateOnPath(u"a.nsh")), "fs0:\\bin\\a.nsh");
  // The relative name opened in the current directory already: the
  // current directory's candidate would open the same.
  std::vector<std::u16string> Tried = {u"a.nsh", u"fs1:\\bin\\a.nsh", u"fs0:\\bin\\a.nsh"};
  EXPECT_EQ(OpenedNames, Tried);
  // A name from the root opens from there: the current directory's
  // candidate is another file.
  OpenedNames.clear();
  EXPECT_EQ(Found(ShellLocateOnPath(u"\\a.nsh")), "fs0:\\bin\\a.nsh");
  Tried = {u"\\a.nsh", u"fs0:\\\\\\a.nsh", u"fs1:\\bin\\a.nsh", u"fs0:\\bin\\a.nsh"};
  EXPECT_EQ(OpenedNames, Tried);

  WriteHostFile("bin/tool.efi", "MZ");
  EXPECT_EQ(Found(ShellLocateExecutable(u"tool")), "fs0:\\bin\\tool.EFI");
  EXPECT_EQ(Found(ShellLocateExecutable(u"missing")), "(none)");

  // One search for the name and its extensions: a folder of the path that
  // does not open is looked into once, and a folder met again (or the
  // current directory's, "fs0:\" here) not again.
  Environment[u"path"] = u"fs0:\\nothere\\;fs0:\\;fs0:\\bin;fs0:\\bin\\";
  Environment[u"cwd"] = u"fs0:";
  OpenedNames.clear();
  EXPECT_EQ(Found(ShellLocateExecutable(u"missing")), "(none)");
  Tried = {u"missing",     u"fs0:\\nothere\\",        u"fs0:\\bin\\", u"fs0:\\bin\\missing",
           u"missing.NSH", u"fs0:\\bin\\missing.NSH", u"missing.EFI", u"fs0:\\bin\\missing.EFI"};
  EXPECT_EQ(OpenedNames, Tried);
  EXPECT_EQ(Found(ShellLocateExecutable(u"tool")), "fs0:\\bin\\tool.EFI");

  // An empty path element counts from the root; the walk ends with the text.
  Environment[u"path"] = u";";
  Environment.erase(u"cwd");
  EXPECT_EQ(Found(ShellLocateOnPath(u"\\a.nsh")), "(none)");
}

// The search that keeps what it finds open hands that very file, to be read
// from its start; a folder of the name is passed over, and nothing is handed
// when nothing is found.
TEST_F(ShellFiles, SearchCanKeepTheFileItFindsOpen) {
  Environment[u"cwd"] = u"fs0:\\";
  Environment[u"path"] = u"fs0:\\bin";
  MakeHostFolder("tool");
  MakeHostFolder("bin");
  WriteHostFile("bin/tool.nsh", "echo");
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(Found(ShellLocateExecutableOpen(u"tool", &Handle)), "fs0:\\bin\\tool.NSH");
  ASSERT_NE(Handle, nullptr);
  char Bytes[8] = {};
  UINTN Size = sizeof(Bytes);
  EXPECT_EQ(ShellFileRead(Handle, &Size, Bytes), EFI_SUCCESS);
  EXPECT_EQ(std::string(Bytes, Size), "echo");
  ShellReleaseFile(&Handle);

  Handle = nullptr;
  EXPECT_EQ(Found(ShellLocateExecutableOpen(u"missing", &Handle)), "(none)");
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Found(ShellLocateExecutableOpen(u"bin", &Handle)), "(none)");
  EXPECT_EQ(Handle, nullptr);
}

TEST_F(ShellFiles, LinesInBothEncodings) {
  WriteHostFile("ascii.txt", "ab\r\ncd");
  WriteHostFile("wide.txt", std::string("\xFF\xFEx\0y\0\n\0z\0", 10));
  WriteHostFile("long.txt", "0123456789\nnext");
  SHELL_FILE_HANDLE Handle = nullptr;
  BOOLEAN Ascii = FALSE;
  CHAR16 Buffer[64];
  UINTN Size = sizeof(Buffer);

  ASSERT_EQ(ShellOpenNamedFile(u"fs0:\\ascii.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Buffer), "ab");
  EXPECT_TRUE(Ascii);
  Size = sizeof(Buffer);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_END_OF_FILE);
  EXPECT_EQ(Narrow(Buffer), "cd");
  ShellReleaseFile(&Handle);

  ASSERT_EQ(ShellOpenNamedFile(u"fs0:\\wide.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  CHAR16 *Line = ShellFileHandleReadLineAlloc(Handle, &Ascii);
  EXPECT_EQ(Narrow(Line), "xy");
  EXPECT_FALSE(Ascii);
  ReleasePool(Line);
  Line = ShellFileHandleReadLineAlloc(Handle, &Ascii);
  EXPECT_EQ(Narrow(Line), "z");
  ReleasePool(Line);
  EXPECT_EQ(ShellFileHandleReadLineAlloc(Handle, &Ascii), nullptr);
  ShellReleaseFile(&Handle);

  ASSERT_EQ(ShellOpenNamedFile(u"fs0:\\long.txt", &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  Size = 10;
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 22u);
  Size = sizeof(Buffer);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(Narrow(Buffer), "0123456789");
  // Truncated, the rest of the line is gone and the text stays terminated.
  ASSERT_EQ(SetFilePosition(Handle, 0), EFI_SUCCESS);
  Size = 10;
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, TRUE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Narrow(Buffer), "0123");
  Size = sizeof(Buffer);
  EXPECT_EQ(ShellFileHandleReadLine(Handle, Buffer, &Size, FALSE, &Ascii), EFI_END_OF_FILE);
  EXPECT_EQ(Narrow(Buffer), "next");
  EXPECT_EQ(ShellFileHandleReadLine(nullptr, Buffer, &Size, FALSE, &Ascii), EFI_INVALID_PARAMETER);
  ShellReleaseFile(&Handle);
}

// Lines longer than one read of the file, a UCS-2 line end that is the
// last character of a read, and a UCS-2 file that ends inside a
// character: each line whole, and the next one read from just after its
// end.
TEST_F(ShellFiles, LinesAcrossReads) {
  const std::string LongLine(600, 'x');
  WriteHostFile("long.txt", LongLine + "\nend\n");
  std::string Wide = "\xFF\xFE";
  for (char Char : std::string(127, 'w') + "\n" + std::string(300, 'v') + "\r\nz") {
    Wide += std::string{Char, 0};
  }
  WriteHostFile("wide.txt", Wide + "b");
  struct Case {
    const char16_t *Name;
    std::vector<std::string> Lines;
  };
  const Case Cases[] = {
      {u"fs0:\\long.txt", {LongLine, "end"}},
      {u"fs0:\\wide.txt", {std::string(127, 'w'), std::string(300, 'v'), std::string("z") + char(0x62)}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Narrow(Each.Name));
    SHELL_FILE_HANDLE Handle = nullptr;
    ASSERT_EQ(ShellOpenNamedFile(Each.Name, &Handle, EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
    BOOLEAN Ascii = FALSE;
    for (const std::string &Expected : Each.Lines) {
      CHAR16 *Line = ShellFileHandleReadLineAlloc(Handle, &Ascii);
      ASSERT_NE(Line, nullptr);
      EXPECT_EQ(Narrow(Line), Expected);
      ReleasePool(Line);
    }
    EXPECT_EQ(ShellFileHandleReadLineAlloc(Handle, &Ascii), nullptr);
    ShellReleaseFile(&Handle);
  }
}

}  // namespace
}  // namespace test
