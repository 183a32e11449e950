// File-handle operations and the directory walk over a host folder, and the
// string that grows at its front.
#include "HostFolderFiles.h"
#include "SupportLibFixture.h"

#include <HostFileSystem.h>

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Exercises the file-handle library against real files: the constructor lays out a small folder on
// the host, Files serves it as EFI_FILE_PROTOCOL handles, and the tests pass those handles to the
// library's functions. Walk drives the directory functions from the first entry to the end and
// collects what they report. One test swaps Files for a host::FolderVolume over the same folder,
// and the last three work on strings alone. The destructor deletes the folder and expects Files to
// have no open handles, so a test has to close or delete what it opened there.
class FileHandles : public test::SupportLibTest {
 protected:
  FileHandles() {
    // Clears what an earlier run with the same process id and test name may have left.
    fs::remove_all(Root);
    // Makes Root as well, as the parent of sub.
    fs::create_directories(Root / "sub");
    fs::create_directories(Root / "empty");
    // The text lengths are the sizes the tests expect: 3 for a.txt, 10 for b.bin and 4 for
    // deep.txt.
    Write("a.txt", "abc");
    Write("b.bin", std::string(10, 'x'));
    Write("sub/deep.txt", "deep");
  }
  ~FileHandles() override {
    fs::remove_all(Root);
    // Members are destroyed after this body, so Files can still be asked here.
    EXPECT_EQ(Files.OpenCount(), 0u) << "handles left open";
  }
  // The temporary stream closes at the end of the statement, so the text is on disk when Write
  // returns.
  void Write(const std::string &Name, const std::string &Text) { std::ofstream(Root / Name) << Text; }

  // Walks a directory: each entry's name, size and whether it is a
  // directory.
  std::map<std::u16string, std::pair<UINT64, bool>> Walk(SHELL_FILE_HANDLE Dir, EFI_STATUS *First = nullptr) {
    // Keyed by name, so that comparing with an expected map does not depend on the order in which
    // a file system lists its entries.
    std::map<std::u16string, std::pair<UINT64, bool>> Seen;
    EFI_FILE_INFO *Entry = nullptr;
    EFI_STATUS Status = FindFirstDirEntry(Dir, &Entry);
    if (First != nullptr) {
      *First = Status;
    }
    if (EFI_ERROR(Status)) {
      // A failed first call hands out no buffer, so there is nothing to release on this path.
      EXPECT_EQ(Entry, nullptr);
      return Seen;
    }
    BOOLEAN NoFile = FALSE;
    // The one buffer is refilled in place by FindNextDirEntry, so its fields are copied out before
    // the call. At the end that call frees the buffer and sets NoFile, after which Entry must not
    // be touched.
    while (!NoFile) {
      Seen[Entry->FileName] = {Entry->FileSize, (Entry->Attribute & EFI_FILE_DIRECTORY) != 0};
      EXPECT_EQ(FindNextDirEntry(Dir, Entry, &NoFile), EFI_SUCCESS);
    }
    return Seen;
  }

  // A folder of this test's own.
  static fs::path TestFolder() {
    // The process id and the test's name keep tests that run at the same time in separate folders.
    return fs::temp_directory_path() / ("FileHandleTest-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // Has to stay above Files, which is initialised from it: members are initialised in the order of
  // their declaration.
  fs::path Root = TestFolder();
  test::HostFolderFiles Files{Root};
};

TEST_F(FileHandles, DirectoryWalkSeesEveryEntryOnceAndFreesItsBuffer) {
  EFI_FILE_PROTOCOL *Dir = Files.OpenPath("");
  std::map<std::u16string, std::pair<UINT64, bool>> Expected = {
      {u"a.txt", {3, false}}, {u"b.bin", {10, false}}, {u"empty", {0, true}}, {u"sub", {0, true}}};
  // Directories are expected with size 0. This walk leaves the handle at position 4, past its four
  // entries, so the second one depends on FindFirstDirEntry rewinding.
  EXPECT_EQ(Walk(Dir), Expected);
  // A second walk starts again from the first entry.
  EXPECT_EQ(Walk(Dir), Expected);
  CloseFileHandle(Dir);
}

// Runs the same walk over a different implementation of the protocol, to show that the library
// does not lean on the behaviour of HostFolderFiles.
TEST_F(FileHandles, DirectoryWalkOverTheHostFileSystem) {
  host::FolderVolumeOptions Options;
  Options.Folder = Root.string();
  // Placed beside the folder rather than in it, so that it is not one of the entries the walk
  // should find.
  Options.MetadataFile = (Root.parent_path() / (Root.filename().string() + ".meta")).string();
  std::string Error;
  auto Volume = host::FolderVolume::Open(Options, Error);
  ASSERT_NE(Volume, nullptr) << Error;
  EFI_FILE_PROTOCOL *Top = nullptr;
  ASSERT_EQ(Volume->Protocol()->OpenVolume(Volume->Protocol(), &Top), EFI_SUCCESS);
  EXPECT_EQ(Walk(Top), (std::map<std::u16string, std::pair<UINT64, bool>>{
                           {u"a.txt", {3, false}}, {u"b.bin", {10, false}}, {u"empty", {0, true}}, {u"sub", {0, true}}}));
  EFI_FILE_PROTOCOL *Sub = nullptr;
  // The host folder is named sub; opening it as SUB expects the volume to ignore case.
  ASSERT_EQ(Top->Open(Top, &Sub, const_cast<CHAR16 *>(u"SUB"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  // Below the top, the volume is expected to list the directory itself and its parent too; the top
  // directory has neither entry.
  EXPECT_EQ(Walk(Sub), (std::map<std::u16string, std::pair<UINT64, bool>>{
                           {u".", {0, true}}, {u"..", {0, true}}, {u"deep.txt", {4, false}}}));
  UINT64 Size = 0;
  EXPECT_EQ(IsFileHandleDirectory(Sub), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Deep = nullptr;
  ASSERT_EQ(Sub->Open(Sub, &Deep, const_cast<CHAR16 *>(u"deep.txt"), EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_EQ(GetFileSize(Deep, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EFI_STATUS Status = EFI_SUCCESS;
  // Deep is a file, so the walk stops at the directory check, whose EFI_NOT_FOUND comes through
  // unchanged.
  EXPECT_TRUE(Walk(Deep, &Status).empty());
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  for (EFI_FILE_PROTOCOL *Each : {Deep, Sub, Top}) {
    EXPECT_EQ(CloseFileHandle(Each), EFI_SUCCESS);
  }
  EXPECT_EQ(Volume->OpenFiles(), 0u);
  // The volume is destroyed before its metadata file is removed, so nothing it does on the way out
  // comes after the removal.
  Volume.reset();
  fs::remove(Options.MetadataFile);
}

// The same status has two sources: for the file, the missing directory attribute; for the empty
// directory, a first read that returns 0 bytes.
TEST_F(FileHandles, WalkOfAFileOrAnEmptyDirectoryFindsNothing) {
  EFI_FILE_PROTOCOL *File = Files.OpenPath("a.txt");
  EFI_FILE_PROTOCOL *Empty = Files.OpenPath("empty");
  EFI_STATUS Status = EFI_SUCCESS;
  EXPECT_TRUE(Walk(File, &Status).empty());
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_TRUE(Walk(Empty, &Status).empty());
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  CloseFileHandle(File);
  CloseFileHandle(Empty);
}

TEST_F(FileHandles, EntryTooLongForTheBufferIsAnAssertionAndAnError) {
  // 261 characters and the terminator do not fit the entry buffer.
  Files.ExtraEntries = {std::u16string(261, u'L')};
  EFI_FILE_PROTOCOL *Empty = Files.OpenPath("empty");
  EFI_FILE_INFO *Entry = nullptr;
  // The assertion is recorded and does not stop the code, so the error status still reaches the
  // caller.
  EXPECT_EQ(FindFirstDirEntry(Empty, &Entry), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Entry, nullptr);
  // This is the text of the condition in ReadDirEntry, compared as a string: rewording that
  // condition means changing this line too.
  EXPECT_EQ(Asserts(), std::vector<std::string>{"Status != ((RETURN_STATUS)(0x8000000000000000ULL | (5)))"});
  // 260 characters do.
  Files.ExtraEntries = {std::u16string(260, u'L')};
  EXPECT_EQ(FindFirstDirEntry(Empty, &Entry), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Entry->FileName).size(), 260u);
  BOOLEAN NoFile = FALSE;
  // The long entry is the sole one, so the next read meets the end and frees Entry.
  EXPECT_EQ(FindNextDirEntry(Empty, Entry, &NoFile), EFI_SUCCESS);
  EXPECT_TRUE(NoFile);
  CloseFileHandle(Empty);
}

TEST_F(FileHandles, InformationRecordAndWhatItTells) {
  EFI_FILE_PROTOCOL *File = Files.OpenPath("b.bin");
  EFI_FILE_PROTOCOL *Dir = Files.OpenPath("sub");
  EFI_FILE_INFO *Info = GetFileInfo(File);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(std::u16string(Info->FileName), u"b.bin");
  // Five characters and the terminator take 6 x 2 = 12 bytes after the fixed part.
  EXPECT_EQ(Info->Size, SIZE_OF_EFI_FILE_INFO + 12);
  EXPECT_EQ(SetFileInfo(File, Info), EFI_SUCCESS);
  // SetFileInfo takes the buffer size from the record's own Size field.
  EXPECT_EQ(Files.LastSetInfoSize, Info->Size);
  ReleasePool(Info);
  UINT64 Size = 0;
  EXPECT_EQ(GetFileSize(File, &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(IsFileHandleDirectory(Dir), EFI_SUCCESS);
  EXPECT_EQ(IsFileHandleDirectory(File), EFI_NOT_FOUND);

  // Both cases make GetFileInfo return null; the callers above it turn that into different errors,
  // EFI_DEVICE_ERROR for the size and EFI_INVALID_PARAMETER for the directory check.
  struct Case {
    const char *What;
    bool Fail, Short;
  } Cases[] = {{"GetInfo fails", true, false}, {"record shorter than its fixed part", false, true}};
  for (const Case &C : Cases) {
    Files.FailGetInfo = C.Fail;
    Files.ShortInfo = C.Short;
    EXPECT_EQ(GetFileInfo(File), nullptr) << C.What;
    EXPECT_EQ(GetFileSize(File, &Size), EFI_DEVICE_ERROR) << C.What;
    EXPECT_EQ(IsFileHandleDirectory(Dir), EFI_INVALID_PARAMETER) << C.What;
  }
  // ShortInfo is still set here, which does not matter, as closing does not read the information
  // record.
  CloseFileHandle(File);
  CloseFileHandle(Dir);
}

TEST_F(FileHandles, ReadWriteAndPositionGoToTheFile) {
  EFI_FILE_PROTOCOL *File = Files.OpenPath("a.txt");
  char Text[8] = {};
  UINTN Size = 2;
  EXPECT_EQ(ReadFile(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "ab");
  UINT64 Position = 0;
  EXPECT_EQ(GetFilePosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 2u);
  // The write starts at position 2, replaces the c of "abc" and extends the file by one byte,
  // giving "abXY".
  Size = 2;
  EXPECT_EQ(WriteFile(File, &Size, (VOID *)"XY"), EFI_SUCCESS);
  EXPECT_EQ(FlushFile(File), EFI_SUCCESS);
  EXPECT_EQ(SetFilePosition(File, 0), EFI_SUCCESS);
  // Size came back as the count transferred, so it is set to the whole buffer again; the read then
  // lowers it from 8 to 4.
  Size = sizeof(Text);
  EXPECT_EQ(ReadFile(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "abXY");
  // Deleting also closes the handle, so no CloseFileHandle may follow.
  EXPECT_EQ(DeleteFile(File), EFI_SUCCESS);
  EXPECT_FALSE(fs::exists(Root / "a.txt"));
}

TEST_F(FileHandles, NullHandleOrArgumentIsInvalid) {
  EFI_FILE_PROTOCOL *File = Files.OpenPath("a.txt");
  UINTN Size = 0;
  UINT64 Value = 0;
  BOOLEAN NoFile = FALSE;
  EFI_FILE_INFO *Entry = nullptr;
  // The null checks return before the protocol is reached, so File stays open through these calls
  // and the cast of Value to a record is not read through.
  EFI_STATUS Statuses[] = {
      SetFileInfo(nullptr, (EFI_FILE_INFO *)&Value), SetFileInfo(File, nullptr),
      ReadFile(nullptr, &Size, &Value),  ReadFile(File, nullptr, &Value),
      WriteFile(nullptr, &Size, &Value), WriteFile(File, nullptr, &Value),
      DeleteFile(nullptr),               GetFilePosition(nullptr, &Value),
      GetFilePosition(File, nullptr),    SetFilePosition(nullptr, 0),
      FlushFile(nullptr),                CloseFileHandle(nullptr),
      GetFileSize(nullptr, &Value),      GetFileSize(File, nullptr),
      IsFileHandleDirectory(nullptr),    FindFirstDirEntry(nullptr, &Entry),
      FindFirstDirEntry(File, nullptr),  FindNextDirEntry(nullptr, Entry, &NoFile),
  };
  for (EFI_STATUS Status : Statuses) {
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(GetFileInfo(nullptr), nullptr);
  CloseFileHandle(File);
}

TEST_F(FileHandles, PrependStringGrowsInStepsOfTwiceTheSource) {
  // GrownSize counts bytes. In the last row the old string takes 10 and the source 22, so 32 are
  // needed; one step of 2 x 22 takes 10 to 54.
  struct Case {
    const CHAR16 *Start;  // NULL: no string yet
    UINTN StartSize;      // the buffer's bytes
    const CHAR16 *Source;
    UINTN GrownSize;
    std::u16string Result;
  } Cases[] = {
      {nullptr, 0, u"ab", 12, u"ab"},         // one step of 2 x 6 bytes
      {u"cd", 6, u"ab", 18, u"abcd"},         // 6 < 6 + 6: one step
      {u"cd", 40, u"ab", 40, u"abcd"},        // room enough: the size stays
      {u"x", 4, u"", 8, u"x"},                // an empty source
      {u"tail", 10, u"0123456789", 54, u"0123456789tail"},
  };
  for (const Case &C : Cases) {
    CHAR16 *String = nullptr;
    if (C.Start != nullptr) {
      String = (CHAR16 *)AllocateClearedPool(C.StartSize);
      memcpy(String, C.Start, (std::u16string(C.Start).size() + 1) * 2);
    }
    UINTN Size = C.StartSize;
    // EXPECT_EQ holds String by reference and compares after the call, so this checks the result
    // against the updated pointer.
    EXPECT_EQ(PrependStringGrow(&String, &Size, C.Source), String);
    ASSERT_NE(String, nullptr);
    EXPECT_EQ(std::u16string(String), C.Result);
    EXPECT_EQ(Size, C.GrownSize);
    ReleasePool(String);
  }
}

TEST_F(FileHandles, PrependStringThatCannotGrowFreesTheOldString) {
  CHAR16 *String = (CHAR16 *)AllocatePoolCopy(6, u"cd");
  UINTN Size = 6;
  // The 6-byte buffer is too small for both strings, so the call has to allocate, and with no
  // memory left that fails.
  Boot.SetMemoryLimit(0);
  EXPECT_EQ(PrependStringGrow(&String, &Size, u"ab"), nullptr);
  EXPECT_EQ(String, nullptr);
  EXPECT_EQ(Size, 6u);
  // The fixture's leak check sees that the old string went back.
}

// The string takes 10 bytes though Size claims 4. After the recorded assertion the larger figure
// is used, so the copy includes the whole of "tail" and its terminator.
TEST_F(FileHandles, PrependStringWithASizeBelowTheStringKeepsItWhole) {
  CHAR16 *String = (CHAR16 *)AllocatePoolCopy(10, u"tail");
  UINTN Size = 4;
  EXPECT_EQ(PrependStringGrow(&String, &Size, u"ab"), String);
  EXPECT_EQ(std::u16string(String), u"abtail");
  EXPECT_EQ(Asserts(), std::vector<std::string>{"DestinationStartSize <= *CurrentSize"});
  ReleasePool(String);
}

}  // namespace
