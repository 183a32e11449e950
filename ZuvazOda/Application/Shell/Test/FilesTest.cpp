// Files by Shell path on a host folder mapped as fs0:: the special names,
// open, create (with the folders on the way), delete, wildcard walks and
// file lists.
#include "ShellCoreFixture.h"

#include <Library/BaseLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellMappingLib.h>

#include <algorithm>
#include <fstream>

#include "FileHandleWrappers.h"
#include "ShellProtocol.h"

namespace test {
namespace {

namespace fs = std::filesystem;

// Maps a host folder as FS0: and makes its root the current directory before each test, then
// checks the Shell's file calls against what is really in that folder. Tests put files in place
// with MakeFile, call the Shell by path, and compare the resulting lists through Names, which
// frees them as well. The order of the setup matters: the volume has to exist before it is mapped,
// and the mapping before the current directory can be set. Handles and file information that a
// call returns are closed or released by the test.
class FilesTest : public ShellTest {
 protected:
  FilesTest() {
    DevicePath = PathOf({host::PciRootNode(0), host::PciNode(1, 1), host::SataNode(0, 0xFFFF, 0),
                         host::HardDriveMbrNode(1, 2048, 65536, 0x1234)});
    Volume = AddFolderVolume(DevicePath, &Folder);
    // The bytes of the path are in a member, so this pointer stays valid for the fixture's
    // lifetime.
    EXPECT_EQ(ShellCommandAddMapping(u"FS0:", (EFI_DEVICE_PATH_PROTOCOL *)DevicePath.data(), FALSE), EFI_SUCCESS);
    EXPECT_EQ(EfiShellSetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  }

  void MakeFile(const std::string &Path, const std::string &Bytes = "x") {
    // An output stream does not create folders, so the parents have to be there first. Folders
    // that already exist are no error.
    fs::create_directories((Folder / Path).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the Shell looks for it.
    std::ofstream(Folder / Path, std::ios::binary) << Bytes;
  }

  // The full names of a list in its order (the list freed), or the status.
  std::vector<std::string> Names(EFI_SHELL_FILE_INFO *List) {
    std::vector<std::string> Result;
    if (List == nullptr) {
      return Result;
    }
    // The head is a record of its own that stands for no file; the walk starts behind it and stops
    // on coming back to it.
    for (LIST_LINK *Node = GetFirstNode(&List->Link); !IsListEnd(&List->Link, Node);
         Node = GetNodeAfter(&List->Link, Node)) {
      Result.push_back(Narrow(BASE_CR(Node, EFI_SHELL_FILE_INFO, Link)->FullName));
    }
    // The names were copied above, since this frees the records. It clears only the local pointer:
    // the caller's variable still holds the old address and must be overwritten before it is used
    // again.
    EfiShellFreeFileList(&List);
    return Result;
  }

  host::DevicePathBytes DevicePath;
  EFI_HANDLE Volume = nullptr;
  fs::path Folder;
};

TEST_F(FilesTest, SpecialNamesGiveTheShellsOwnObjects) {
  // This comes before the table because the row for standard input copies the handle when the
  // table is built.
  Parameters.StdIn = ShellFileHandleOf(ShellNulFile);
  ASSERT_EQ(EfiShellSetEnv(u"nv", u"1", FALSE), EFI_SUCCESS);
  const UINT64 R = EFI_FILE_MODE_READ, W = EFI_FILE_MODE_WRITE, C = EFI_FILE_MODE_CREATE;
  struct Case {
    const CHAR16 *Name;
    UINT64 Mode;
    EFI_STATUS Status;
    SHELL_FILE_HANDLE Expected;  // NULL: a new object
  };
  // NUL and NULL match in any letter case and any mode shown, while NUL.txt is an ordinary file
  // name. A variable that exists may be opened for reading alone but not for reading and writing
  // with a non-volatile value; a new one may be.
  const Case Cases[] = {
      {u">o", R | W, EFI_INVALID_PARAMETER, nullptr},
      {u">o", W, EFI_SUCCESS, ShellFileHandleOf(ShellStdOutFile)},
      {u">e", W, EFI_SUCCESS, ShellFileHandleOf(ShellStdErrFile)},
      {u">e", R, EFI_INVALID_PARAMETER, nullptr},
      {u">i", R, EFI_SUCCESS, Parameters.StdIn},
      {u">i", W, EFI_INVALID_PARAMETER, nullptr},
      {u"NUL", R | W | C, EFI_SUCCESS, ShellFileHandleOf(ShellNulFile)},
      {u"nUlL", R, EFI_SUCCESS, ShellFileHandleOf(ShellNulFile)},
      {u"NUL.txt", R, EFI_NOT_FOUND, nullptr},
      {u">vnv", R | W, EFI_INVALID_PARAMETER, nullptr},
      {u">vnv", R, EFI_SUCCESS, nullptr},
      {u">vnew", R | W, EFI_SUCCESS, nullptr},
  };
  for (const Case &Each : Cases) {
    // A value that is neither null nor a real handle shows that a failing open sets the handle to
    // null and does not just leave it alone.
    SHELL_FILE_HANDLE Handle = (SHELL_FILE_HANDLE)1;
    EXPECT_EQ(EfiShellOpenFileByName(Each.Name, &Handle, Each.Mode), Each.Status) << Narrow(Each.Name);
    if (EFI_ERROR(Each.Status)) {
      EXPECT_EQ(Handle, nullptr) << Narrow(Each.Name);
    } else if (Each.Expected != nullptr) {
      EXPECT_EQ(Handle, Each.Expected) << Narrow(Each.Name);
    } else {
      ASSERT_NE(Handle, nullptr);
      // Only the new objects are closed here; the rows with an expected handle return objects that
      // already existed.
      EfiShellCloseFile(Handle);
    }
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  // Creating is refused for the variable that exists and succeeds for a new name.
  EXPECT_EQ(EfiShellCreateFile(u">vnv", 0, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellCreateFile(u">vcreated", 0, &Handle), EFI_SUCCESS);
  EfiShellCloseFile(Handle);
  Parameters.StdIn = nullptr;
}

TEST_F(FilesTest, CreatingAFileMakesTheFoldersOnTheWayAsFolders) {
  SHELL_FILE_HANDLE Handle = nullptr;
  EXPECT_EQ(EfiShellOpenFileByName(u"fs0:\\a\\b\\c.txt", &Handle, EFI_FILE_MODE_READ), EFI_NOT_FOUND);
  ASSERT_EQ(EfiShellCreateFile(u"fs0:\\a\\b\\c.txt", EFI_FILE_HIDDEN, &Handle), EFI_SUCCESS);
  std::vector<uint8_t> Bytes = {'h', 'i'};
  UINTN Size = Bytes.size();
  EXPECT_EQ(WriteFile(Handle, &Size, Bytes.data()), EFI_SUCCESS);
  // The handle is closed before the host folder is examined and before the file is opened again
  // for its size.
  EXPECT_EQ(EfiShellCloseFile(Handle), EFI_SUCCESS);
  EXPECT_TRUE(fs::is_directory(Folder / "a"));
  EXPECT_TRUE(fs::is_directory(Folder / "a" / "b"));
  EXPECT_TRUE(fs::is_regular_file(Folder / "a" / "b" / "c.txt"));

  // The folders have none of the file's attributes.
  ASSERT_EQ(EfiShellOpenFileByName(u"fs0:\\a", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  EFI_FILE_INFO *Info = GetFileInfo(Handle);
  ASSERT_NE(Info, nullptr);
  // Masking with both bits and comparing with one checks two things at once: the directory bit is
  // set and the hidden bit, asked for the file, is not.
  EXPECT_EQ(Info->Attribute & (EFI_FILE_DIRECTORY | EFI_FILE_HIDDEN), EFI_FILE_DIRECTORY);
  ReleasePool(Info);
  EfiShellCloseFile(Handle);
  ASSERT_EQ(EfiShellOpenFileByName(u"fs0:\\a\\b\\c.txt", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  Info = GetFileInfo(Handle);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->Attribute & EFI_FILE_HIDDEN, EFI_FILE_HIDDEN);
  EXPECT_EQ(Info->FileSize, 2u);
  ReleasePool(Info);
  EfiShellCloseFile(Handle);

  // A folder is made by its attribute; relative names count from the
  // current directory.
  ASSERT_EQ(EfiShellCreateFile(u"made", EFI_FILE_DIRECTORY, &Handle), EFI_SUCCESS);
  EfiShellCloseFile(Handle);
  EXPECT_TRUE(fs::is_directory(Folder / "made"));
}

TEST_F(FilesTest, DeletingByNameAlsoWorksForAFileThatIsNotThere) {
  MakeFile("old.txt");
  EXPECT_EQ(EfiShellDeleteFileByName(u"fs0:\\old.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Folder / "old.txt"));
  EXPECT_EQ(EfiShellDeleteFileByName(u"fs0:\\never.txt"), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Folder / "never.txt"));
  // A missing file counts as deleted, but a path whose mapping is unknown is still an error.
  EXPECT_EQ(EfiShellDeleteFileByName(u"zz:\\x"), EFI_NOT_FOUND);
}

TEST_F(FilesTest, WildcardWalksFollowThePatternItemByItem) {
  for (const char *Path : {"a.txt", "b.TXT", "c.bin", "d1/x.txt", "d2/y.txt", "d2/z.bin"}) {
    MakeFile(Path);
  }
  MakeFile("dfile");
  fs::create_directories(Folder / "e");
  struct Case {
    const CHAR16 *Pattern;
    EFI_STATUS Status;
    std::vector<std::string> Names;
  };
  // Names found directly in the root carry the mapping's own FS0:, those found deeper keep the
  // fs0: that was typed, and file names take the case they have on disk. For d*\*.txt the first
  // item matches d1, d2 and dfile; d1 gives x.txt, d2 gives y.txt, and dfile gives nothing. A
  // pattern without a mapping is refused even though a current directory is set.
  const Case Cases[] = {
      {u"fs0:\\*.txt", EFI_SUCCESS, {"FS0:\\a.txt", "FS0:\\b.TXT"}},
      {u"fs0:\\[ab].*", EFI_SUCCESS, {"FS0:\\a.txt", "FS0:\\b.TXT"}},
      {u"fs0:\\D1\\X.TXT", EFI_SUCCESS, {"fs0:\\d1\\x.txt"}},
      // A file and an empty folder that match in the middle hold nothing;
      // the walk goes on past them.
      {u"fs0:\\d*\\*.txt", EFI_SUCCESS, {"fs0:\\d1\\x.txt", "fs0:\\d2\\y.txt"}},
      {u"fs0:\\*\\*.bin", EFI_SUCCESS, {"fs0:\\d2\\z.bin"}},
      {u"fs0:\\", EFI_SUCCESS, {"fs0:\\"}},
      {u"fs0:", EFI_SUCCESS, {"fs0:\\"}},
      {u"fs0:\\d1\\", EFI_SUCCESS, {"FS0:\\d1"}},
      {u"fs0:\\*", EFI_SUCCESS, {"FS0:\\a.txt", "FS0:\\b.TXT", "FS0:\\c.bin", "FS0:\\d1", "FS0:\\d2", "FS0:\\dfile",
                                 "FS0:\\e"}},
      {u"fs0:\\e\\*.txt", EFI_NOT_FOUND, {}},
      {u"fs0:\\nothing*", EFI_NOT_FOUND, {}},
      {u"*.txt", EFI_INVALID_PARAMETER, {}},
      {u"zz:\\*", EFI_INVALID_PARAMETER, {}},
  };
  for (const Case &Each : Cases) {
    // The list starts as null for every row, so a search that finds nothing leaves Names an empty
    // result to compare.
    EFI_SHELL_FILE_INFO *List = nullptr;
    EXPECT_EQ(EfiShellFindFiles(Each.Pattern, &List), Each.Status) << Narrow(Each.Pattern);
    EXPECT_EQ(Names(List), Each.Names) << Narrow(Each.Pattern);
    EndCommand();
  }
}

TEST_F(FilesTest, FileListsOpenWhatTheWalkFound) {
  for (const char *Path : {"a.txt", "src/x.txt", "src/y.txt"}) {
    MakeFile(Path);
  }
  // With src as the current directory, a bare *.txt must not find a.txt in the root, while a
  // leading backslash must find only that one.
  ASSERT_EQ(EfiShellSetCurDir(nullptr, u"fs0:\\src"), EFI_SUCCESS);
  struct Case {
    std::u16string Path;
    std::vector<std::string> Names;
  };
  // In the last row the slashes count as backslashes and src is cancelled by the two dots after
  // it, which leaves a.txt in the root.
  const Case Cases[] = {
      // The current directory carries the mapping's own name.
      {u"*.txt", {"FS0:\\src\\x.txt", "FS0:\\src\\y.txt"}},
      {u".\\x.txt", {"FS0:\\src\\x.txt"}},
      {u"\\*.txt", {"FS0:\\a.txt"}},
      {u"fs0:/src/../a.txt", {"FS0:\\a.txt"}},
  };
  for (const Case &Each : Cases) {
    // The caller supplies the list head, and its link has to be initialised before the call, which
    // adds records to it. Names later frees the head along with them.
    auto *Head = (EFI_SHELL_FILE_INFO *)AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO));
    InitListHead(&Head->Link);
    // The call takes a writable string, so it gets a copy and the table row stays unchanged for
    // the failure message.
    std::u16string Path = Each.Path;
    EXPECT_EQ(EfiShellOpenFileList(Path.data(), EFI_FILE_MODE_READ, &Head), EFI_SUCCESS) << Narrow(Each.Path);
    for (LIST_LINK *Node = GetFirstNode(&Head->Link); !IsListEnd(&Head->Link, Node);
         Node = GetNodeAfter(&Head->Link, Node)) {
      EFI_SHELL_FILE_INFO *Record = BASE_CR(Node, EFI_SHELL_FILE_INFO, Link);
      EXPECT_NE(Record->Handle, nullptr) << Narrow(Record->FullName);
      EXPECT_EQ(Record->Status, EFI_SUCCESS);
      ASSERT_NE(Record->Info, nullptr);
    }
    EXPECT_EQ(Names(Head), Each.Names) << Narrow(Each.Path);
    EndCommand();
  }
  EFI_SHELL_FILE_INFO *NoHead = nullptr;
  std::u16string Path = u"*.txt";
  EXPECT_EQ(EfiShellOpenFileList(Path.data(), EFI_FILE_MODE_READ, &NoHead), EFI_INVALID_PARAMETER);
  auto *Head = (EFI_SHELL_FILE_INFO *)AllocateClearedPool(sizeof(EFI_SHELL_FILE_INFO));
  InitListHead(&Head->Link);
  Path = u"none*";
  EXPECT_EQ(EfiShellOpenFileList(Path.data(), EFI_FILE_MODE_READ, &Head), EFI_NOT_FOUND);
  EXPECT_TRUE(IsListEmpty(&Head->Link)) << "the caller's head stays empty";
  // Freeing also sets the caller's pointer to null, which is why the second call is refused and
  // does not free the head twice.
  EfiShellFreeFileList(&Head);
  EXPECT_EQ(Head, nullptr);
  EXPECT_EQ(EfiShellFreeFileList(&Head), EFI_INVALID_PARAMETER);
}

TEST_F(FilesTest, DuplicatesDifferingInCaseAreRemoved) {
  MakeFile("a.txt");
  EFI_SHELL_FILE_INFO *List = nullptr;
  // The same List goes through three searches that each match a.txt once, by two spellings and by
  // a wildcard. After the removal a single record has to be left.
  ASSERT_EQ(EfiShellFindFiles(u"fs0:\\a.txt", &List), EFI_SUCCESS);
  ASSERT_EQ(EfiShellFindFiles(u"FS0:\\A.TXT", &List), EFI_SUCCESS);
  ASSERT_EQ(EfiShellFindFiles(u"fs0:\\*", &List), EFI_SUCCESS);
  EXPECT_EQ(EfiShellRemoveDupInFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(Names(List), std::vector<std::string>{"FS0:\\a.txt"});
  EXPECT_EQ(EfiShellRemoveDupInFileList(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FilesTest, DirectoryListingsAndPathsOfOpenDirectories) {
  MakeFile("a/b/f.txt", "abc");
  SHELL_FILE_HANDLE Handle = nullptr;
  ASSERT_EQ(EfiShellOpenFileByName(u"fs0:\\a\\b", &Handle, EFI_FILE_MODE_READ), EFI_SUCCESS);
  CHAR16 *Path = nullptr;
  ASSERT_EQ(ShellDirectoryPathOf(Handle, &Path), EFI_SUCCESS);
  // The path of an open directory has no mapping name and ends with a backslash; the caller
  // releases it.
  EXPECT_EQ(std::u16string(Path), u"\\a\\b\\");
  ReleasePool(Path);
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(EfiShellFindFilesInDir(Handle, &List), EFI_SUCCESS);
  std::vector<std::string> Listed = Names(List);
  EXPECT_EQ(Listed, (std::vector<std::string>{"\\a\\b\\", "\\a\\", "\\a\\b\\f.txt"}))
      << "\".\" and \"..\" name the folder and its parent";
  EfiShellCloseFile(Handle);

  // The root handle carries its map name, and so do the names below it.
  ASSERT_EQ(EfiShellOpenRootByHandle(Volume, &Handle), EFI_SUCCESS);
  ASSERT_EQ(ShellDirectoryPathOf(Handle, &Path), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Path), u"\\");
  ReleasePool(Path);
  ASSERT_EQ(EfiShellFindFilesInDir(Handle, &List), EFI_SUCCESS);
  // Unlike a subfolder, the root lists no entries for itself or a parent, so its one folder is the
  // whole result.
  EXPECT_EQ(Names(List), std::vector<std::string>{"FS0:\\a"});
  EfiShellCloseFile(Handle);

  ASSERT_EQ(EfiShellCreateFile(u"fs0:\\empty", EFI_FILE_DIRECTORY, &Handle), EFI_SUCCESS);
  // An address that cannot be followed shows that the list is output only: the call overwrites the
  // pointer without reading through it.
  List = (EFI_SHELL_FILE_INFO *)1;
  EXPECT_EQ(EfiShellFindFilesInDir(Handle, &List), EFI_SUCCESS) << "a subfolder lists . and ..";
  EfiShellFreeFileList(&List);
  EfiShellCloseFile(Handle);
  EXPECT_EQ(EfiShellFindFilesInDir(nullptr, &List), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace test
