// A folder volume with the semantics of a FAT volume as the Shell uses it.
#include "FileSystemFixture.h"
#include "../FileSystem/FileSystemInternal.h"

#include <HostCallerMemoryTest.h>
#include <HostMachineException.h>
#include <Guid/FileInfo.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace host::test {
namespace {

using FolderVolumeSemantics = FolderVolumeTest;

// The space in use at mount: what the volume shows of each kind of host
// entry, folders below the root included.
TEST_F(FolderVolumeSemantics, SpaceInUseCountsWhatTheVolumeShows) {
  // A folder that cannot be read or searched hides its entries, except from
  // a process that may read anything.
  const bool ReadsAnything = geteuid() == 0;
  // One host entry to make, and the bytes it should add to the space in use.
  struct Case {
    const char *Name;
    enum { File, Folder, Link, Pipe } Kind;
    size_t Bytes;
    uint64_t Counted;
  };
  // Entries are made in this order, so a folder stands before what lies in it. Files round up to
  // whole blocks (513 bytes count as 1024, none as 0), a folder counts as one block, and the root
  // itself adds nothing. What lies in a folder the volume does not show is not counted either. The
  // sum is 14 blocks, 7168 bytes, or 17 blocks for a process that reads anything.
  const Case Cases[] = {
      {"a.txt", Case::File, 1, 512},
      {"block.bin", Case::File, 512, 512},
      {"b.bin", Case::File, 513, 1024},
      {"empty", Case::File, 0, 0},
      {"twin.txt", Case::File, 10, 512},  // names that differ only in case both count
      {"TWIN.TXT", Case::File, 10, 512},
      {"\xc3\xa9t\xc3\xa9", Case::File, 10, 512},
      {"sub", Case::Folder, 0, 512},
      {"sub/c.txt", Case::File, 600, 1024},
      {"sub/deeper", Case::Folder, 0, 512},
      {"sub/deeper/d", Case::File, 1, 512},
      {"locked", Case::Folder, 0, 512},
      {"locked/inside", Case::File, 1, ReadsAnything ? 512u : 0u},
      {"unsearchable", Case::Folder, 0, 512},
      {"unsearchable/inside", Case::File, 1, ReadsAnything ? 512u : 0u},
      {"unsearchable/below", Case::Folder, 0, ReadsAnything ? 512u : 0u},
      {"link", Case::Link, 0, 0},
      {"folderlink", Case::Link, 0, 0},
      {"pipe", Case::Pipe, 0, 0},
      {"dot.", Case::File, 100, 0},
      {"blank ", Case::File, 100, 0},
      {"co:lon", Case::File, 100, 0},
      {"tab\tname", Case::File, 100, 0},
      {"bad\xff", Case::File, 100, 0},
      {"\xf0\x9f\x98\x80", Case::File, 100, 0},  // beyond 16 bits
      {"hidden.", Case::Folder, 0, 0},
      {"hidden./inside", Case::File, 100, 0},
  };
  uint64_t Expected = 0;
  for (const Case &Entry : Cases) {
    const fs::path Path = Folder / Entry.Name;
    switch (Entry.Kind) {
      case Case::File: HostWrite(Path, std::string(Entry.Bytes, 'x')); break;
      case Case::Folder: fs::create_directory(Path); break;
      // The targets are relative, so they resolve inside the folder that holds the link. Both
      // exist, so a link that was followed would add to the sum.
      case Case::Link: fs::create_symlink(Entry.Name == std::string("link") ? "b.bin" : "sub", Path); break;
      case Case::Pipe: ASSERT_EQ(0, mkfifo(Path.c_str(), 0644)); break;
    }
    Expected += Entry.Counted;
  }
  // Access is taken away after the files are made, as nothing could be created inside afterwards,
  // and before Mount, which does the counting.
  fs::permissions(Folder / "locked", fs::perms::none);
  // Read without search permission: the names inside can be listed, but the entries themselves
  // cannot be examined.
  fs::permissions(Folder / "unsearchable", fs::perms::owner_read);
  Mount({.BlockSize = 512});
  EXPECT_EQ(Expected, Volume->Used());
  // Access is given back so that the fixture can empty these folders; its destructor restores the
  // permissions of Base alone.
  fs::permissions(Folder / "locked", fs::perms::owner_all);
  fs::permissions(Folder / "unsearchable", fs::perms::owner_all);
}

// A file's times are its host times read as UTC, to the second, on both
// sides of every leap day and century, up to the last second of 9999 and
// beyond: the same fields as the C library gives.
TEST(FolderVolumeTimes, FileTimesAreTheHostTimesInUtc) {
  // Most of these stand in pairs around a boundary: 68'169'599 is the last second of 28 February
  // 1972 and 68'169'600 the first of the 29th. 951'782'400 begins 29 February 2000, while
  // 4'107'542'400 begins 1 March 2100, a year without a leap day.
  std::vector<time_t> Seconds = {0,           59,          86'399,      68'169'599,    68'169'600,
                                 951'782'399, 951'782'400, 951'868'800, 4'107'542'399, 4'107'542'400,
                                 253'402'300'799, 253'402'300'800, 410'244'480'000};
  // Every day for 600 years, each at another second of the day.
  for (time_t Day = 0; Day < 600 * 366; Day++) {
    // The remainder stays below 86'400, so each value keeps to its own day while the time of day
    // moves on. Day 1 gives 86'400 + 7'919 = 94'319, which is 02:11:59 on 2 January 1970.
    Seconds.push_back(Day * 86'400 + (Day * 7'919) % 86'400);
  }
  for (const time_t Second : Seconds) {
    std::tm Parts{};
    ASSERT_NE(nullptr, gmtime_r(&Second, &Parts));
    const EFI_TIME Time = TimeOf({Second, 0});
    // The C library counts years from 1900 and months from 0, EFI_TIME from year 0 and month 1.
    const std::vector<int> Expected = {Parts.tm_year + 1900, Parts.tm_mon + 1, Parts.tm_mday,
                                       Parts.tm_hour,        Parts.tm_min,     Parts.tm_sec};
    const std::vector<int> Got = {Time.Year, Time.Month, Time.Day, Time.Hour, Time.Minute, Time.Second};
    // ASSERT stops at the first difference; a wrong conversion would otherwise report up to some
    // 200,000 failures.
    ASSERT_EQ(Expected, Got) << "at " << Second;
    ASSERT_EQ(EFI_UNSPECIFIED_TIMEZONE, Time.TimeZone);
  }
}

// Opening by name: case, separators, "." and "..", creation and the names
// that cannot be.
TEST_F(FolderVolumeSemantics, OpensNamesAsAFatVolumeDoes) {
  // The host entries are made in mixed case and opened below in other cases, so a plain host
  // lookup would not find them.
  fs::create_directories(Folder / "Sub" / "Deep");
  HostWrite(Folder / "ReadMe.TXT", "hello");
  HostWrite(Folder / "Sub" / "Deep" / "f.txt", "deep");
  Mount();
  // The cases share one volume and run in order. A name that cannot exist is merely not found when
  // read, but is an invalid parameter when created. Names of 255 characters are accepted and of
  // 256 refused. The last three rows are modes that are not one of the three permitted
  // combinations, and an attribute bit outside the valid set.
  struct Case {
    std::u16string Name;
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {u"readme.txt", kRead, 0, EFI_SUCCESS},
      {u"\\README.TXT", kRead, 0, EFI_SUCCESS},
      {u"readme.txt. .", kRead, 0, EFI_SUCCESS},  // trailing dots and blanks do not count
      {u"sub\\deep\\F.TXT", kRead, 0, EFI_SUCCESS},
      {u"sub\\\\deep\\.\\f.txt", kRead, 0, EFI_SUCCESS},
      {u"sub\\deep\\..\\..\\readme.txt", kRead, 0, EFI_SUCCESS},
      {u"sub\\", kRead, 0, EFI_SUCCESS},
      {u".", kRead, 0, EFI_SUCCESS},
      {u"", kRead, 0, EFI_SUCCESS},
      {u"..", kRead, 0, EFI_NOT_FOUND},  // the root has no parent
      {u"missing.txt", kRead, 0, EFI_NOT_FOUND},
      {u"missing\\f.txt", kCreate, 0, EFI_NOT_FOUND},  // no folder made on the way
      {u"readme.txt\\x", kRead, 0, EFI_NOT_FOUND},
      {u"a*b", kRead, 0, EFI_NOT_FOUND},
      {u"a*b", kCreate, 0, EFI_INVALID_PARAMETER},
      {u"a:b", kCreate, 0, EFI_INVALID_PARAMETER},
      {u"a/b", kCreate, 0, EFI_INVALID_PARAMETER},
      {u"...", kCreate, 0, EFI_INVALID_PARAMETER},
      {std::u16string(256, u'n'), kCreate, 0, EFI_INVALID_PARAMETER},
      {std::u16string(255, u'n'), kCreate, 0, EFI_SUCCESS},
      {u"readme.txt", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
      {u"readme.txt", kRead | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
      {u"new.txt", kCreate, 0x40, EFI_INVALID_PARAMETER},
  };
  for (const auto &C : Cases) {
    // The name is cut down to chars for the failure message only.
    EXPECT_EQ(C.Expected, OpenStatus(C.Name, C.Mode, C.Attributes)) << std::string(C.Name.begin(), C.Name.end());
  }
  // A name opened in another case keeps the case it was made with, and
  // "creating" it again opens it.
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(EFI_SUCCESS, Open(u"README.txt", kCreate, &File));
  EXPECT_EQ(u"ReadMe.TXT", InfoName(File));
  EXPECT_EQ("hello", ReadText(File));
  // The create mode must not have made a second host file, README.txt, beside the first; on a host
  // that tells case apart both could exist.
  EXPECT_EQ(1, std::count_if(fs::directory_iterator(Folder), {}, [](auto &E) { return E.path().filename() == "ReadMe.TXT"; }));
  // A file has nothing below it: names relative to it are not found, but a
  // name from the root is.
  EXPECT_EQ(EFI_NOT_FOUND, OpenStatus(u"x", kRead, 0, File));
  // A leading backslash starts the walk at the root, so it does not matter that the handle it
  // starts from is a file.
  EXPECT_EQ(EFI_SUCCESS, OpenStatus(u"\\sub", kRead, 0, File));
}

// Host names that differ only in case are one name on the volume: it opens
// the entry whose host name the folder lists first; a link of that name is
// no entry and is passed over.
TEST_F(FolderVolumeSemantics, NamesThatDifferOnlyInCaseOpenTheFirstListed) {
  // Capitals sort before small letters in byte order, so TWIN.txt is listed ahead of twin.txt
  // although it is made later.
  HostWrite(Folder / "twin.txt", "lower");
  HostWrite(Folder / "TWIN.txt", "upper");
  // The link's name sorts ahead of both files, and its target holds "lower". Were links taken as
  // entries, the reads below would not give "upper".
  fs::create_symlink(Folder / "twin.txt", Folder / "TWIN.TXT");
  Mount();
  // Even u"twin.txt", the exact name of a host file, leads to TWIN.txt: the order of the listing
  // decides, not an exact match.
  for (const std::u16string Name : {u"twin.txt", u"Twin.Txt", u"TWIN.TXT"}) {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(EFI_SUCCESS, Open(Name, kRead, &File));
    EXPECT_EQ(u"TWIN.txt", InfoName(File));
    EXPECT_EQ("upper", ReadText(File));
  }
}

// The listing must not depend on the order in which the host files were made, so b.txt is made
// before A.txt and z before Y.
TEST_F(FolderVolumeSemantics, FoldersListDotEntriesOnlyBelowTheRootAndInNameOrder) {
  fs::create_directories(Folder / "sub");
  for (const char *Name : {"b.txt", "A.txt", "c", "sub/z", "sub/Y"}) {
    HostWrite(Folder / Name, "x");
  }
  // Entries the volume cannot show: a link, a pipe, a name that is not
  // UTF-8, a name a volume cannot hold.
  fs::create_symlink("b.txt", Folder / "link");
  // A pipe must not be opened to find out what it is, since opening one for reading can wait for a
  // writer.
  mkfifo((Folder / "pipe").c_str(), 0644);
  HostWrite(Folder / "bad\xff", "x");
  HostWrite(Folder / "dot.", "x");
  HostWrite(Folder / "a?b", "x");
  Mount();
  EXPECT_EQ((std::vector<std::string>{"A.txt", "b.txt", "c", "sub"}), List(Root));
  // List rewinds first, so a second pass over the same handle starts again from the first entry.
  EXPECT_EQ(List(Root), List(Root));
  EFI_FILE_PROTOCOL *Sub;
  ASSERT_EQ(EFI_SUCCESS, Open(u"sub", kRead, &Sub));
  EXPECT_EQ((std::vector<std::string>{".", "..", "Y", "z"}), List(Sub));
  // A buffer too small for the next entry says how big it must be and
  // keeps the position.
  Sub->SetPosition(Sub, 0);
  // Ten bytes cannot hold even the fixed part of a record.
  UINTN Size = 10;
  uint8_t Small[10];
  EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Sub->Read(Sub, &Size, Small));
  // The size asked for covers the fixed part and the name "." with its terminator: two characters
  // of two bytes each.
  EXPECT_EQ(SIZE_OF_EFI_FILE_INFO + 4u, Size);
  EXPECT_EQ(".", List(Sub).front());
  UINT64 Position;
  // A folder has no byte position. Setting it to 0 means starting the listing again, and that is
  // the one value it takes.
  EXPECT_EQ(EFI_UNSUPPORTED, Sub->GetPosition(Sub, &Position));
  EXPECT_EQ(EFI_UNSUPPORTED, Sub->SetPosition(Sub, 1));
  EXPECT_EQ(EFI_UNSUPPORTED, WriteText(Sub, "x"));
}

TEST_F(FolderVolumeSemantics, ReadsAndWritesAtPositions) {
  Mount();
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(EFI_SUCCESS, Open(u"f.bin", kCreate, &File));
  EXPECT_EQ(EFI_SUCCESS, WriteText(File, "abc"));
  // All bits set is the protocol's way of naming the end of the file. The position becomes 3, so
  // the next two bytes bring it to 5.
  EXPECT_EQ(EFI_SUCCESS, File->SetPosition(File, ~UINT64(0)));  // the end
  EXPECT_EQ(EFI_SUCCESS, WriteText(File, "de"));
  UINT64 Position = 0;
  EXPECT_EQ(EFI_SUCCESS, File->GetPosition(File, &Position));
  EXPECT_EQ(5u, Position);
  // A position past the end is accepted, and the file grows only when something is written there.
  // Bytes 5 and 6 become zeros, the mark lands at 7 and the file is 8 bytes long.
  EXPECT_EQ(EFI_SUCCESS, File->SetPosition(File, 7));
  EXPECT_EQ(EFI_SUCCESS, WriteText(File, "!"));
  File->SetPosition(File, 1);
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // From position 1 to the end of 8 bytes there are 7.
  EXPECT_EQ(std::string("bcde\0\0!", 7), ReadText(File));
  EXPECT_EQ("", ReadText(File));  // at the end: nothing, and success
  // One past the end of an 8-byte file. Position 8 still reads as an empty success, position 9 is
  // an error.
  File->SetPosition(File, 9);
  UINTN Size = 4;
  char Buffer[4];
  EXPECT_EQ(EFI_DEVICE_ERROR, File->Read(File, &Size, Buffer));  // beyond the end
  EXPECT_EQ(EFI_SUCCESS, File->Flush(File));

  EFI_FILE_PROTOCOL *ReadOnly;
  // The rights belong to the handle, not to the file: this one is refused while the writable
  // handle of the same file stays open.
  ASSERT_EQ(EFI_SUCCESS, Open(u"f.bin", kRead, &ReadOnly));
  EXPECT_EQ(EFI_ACCESS_DENIED, WriteText(ReadOnly, "x"));
  EXPECT_EQ(EFI_ACCESS_DENIED, ReadOnly->Flush(ReadOnly));
  EXPECT_EQ(std::string("abcde\0\0!", 8), HostRead(Folder / "f.bin"));
}

TEST_F(FolderVolumeSemantics, InformationRecordsOfFilesAndTheVolume) {
  fs::create_directories(Folder / "sub");
  HostWrite(Folder / "five.txt", "12345");
  // Both sizes are fixed so that the free space below can be worked out and does not depend on the
  // host's disk.
  Mount({.VolumeSize = 1 << 20, .BlockSize = 512});
  EFI_FILE_PROTOCOL *File, *Sub;
  ASSERT_EQ(EFI_SUCCESS, Open(u"five.txt", kRead, &File));
  ASSERT_EQ(EFI_SUCCESS, Open(u"sub", kRead, &Sub));
  const EFI_FILE_INFO FileInfo = Info(File), SubInfo = Info(Sub), RootInfo = Info(Root);
  EXPECT_EQ(5u, FileInfo.FileSize);
  // Five bytes take up one whole block.
  EXPECT_EQ(512u, FileInfo.PhysicalSize);
  // A host file for which no attributes were ever set shows the archive bit alone.
  EXPECT_EQ(EFI_FILE_ARCHIVE, FileInfo.Attribute);
  // sizeof counts the terminator: 80 + 9 * 2 = 98 bytes.
  EXPECT_EQ(SIZE_OF_EFI_FILE_INFO + sizeof(u"five.txt"), FileInfo.Size);
  EXPECT_EQ(EFI_FILE_DIRECTORY, SubInfo.Attribute);
  EXPECT_EQ(0u, SubInfo.FileSize);
  EXPECT_EQ(EFI_FILE_DIRECTORY, RootInfo.Attribute);
  EXPECT_EQ(u"", InfoName(Root));
  // The file has just been written by the host, so its year is that of the host's clock and only a
  // lower bound can be checked.
  EXPECT_GE(FileInfo.ModificationTime.Year, 2000);
  EXPECT_EQ(EFI_UNSPECIFIED_TIMEZONE, FileInfo.ModificationTime.TimeZone);

  auto System = InfoBytes(Root, gEfiFileSystemInfoGuid);
  EFI_FILE_SYSTEM_INFO Fs;
  std::memcpy(&Fs, System.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  // The record ends with the volume label. None is set, so only its two-byte terminator follows
  // the fixed part.
  EXPECT_EQ(SIZE_OF_EFI_FILE_SYSTEM_INFO + 2u, Fs.Size);
  EXPECT_FALSE(Fs.ReadOnly);
  EXPECT_EQ(1u << 20, Fs.VolumeSize);
  // 1,048,576 less one block for five.txt and one for sub leaves 1,047,552 bytes.
  EXPECT_EQ((1u << 20) - 512u - 512u, Fs.FreeSpace);  // the file and the folder
  EXPECT_EQ(512u, Fs.BlockSize);

  UINTN Size = 0;
  // An information type the file does not know is refused as such, even though the size of 0 would
  // be too small for a record.
  EXPECT_EQ(EFI_UNSUPPORTED, File->GetInfo(File, G(gEfiDevicePathProtocolGuid), &Size, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, File->GetInfo(File, G(gEfiFileInfoGuid), nullptr, nullptr));
}

// SetInfo: size, name and folder, attributes and times, and what it refuses.
TEST_F(FolderVolumeSemantics, SetInfoChangesWhatItMayAndRefusesTheRest) {
  fs::create_directories(Folder / "dir" / "inner");
  HostWrite(Folder / "a.txt", "abcdef");
  HostWrite(Folder / "other.txt", "o");
  Mount();
  EFI_FILE_PROTOCOL *File, *Dir, *ReadOnly;
  ASSERT_EQ(EFI_SUCCESS, Open(u"a.txt", kReadWrite, &File));
  ASSERT_EQ(EFI_SUCCESS, Open(u"dir", kReadWrite, &Dir));
  ASSERT_EQ(EFI_SUCCESS, Open(u"other.txt", kRead, &ReadOnly));
  // Taken while the file is still a.txt with six bytes; the rename cases below put other names on
  // this record.
  const auto Original = InfoBytes(File);

  // Reads the file's present record, lets Change edit a copy of the fixed part and puts that back
  // in front of the untouched name. The record is read anew on each call, so later edits build on
  // what earlier ones did.
  auto Changed = [&](auto Change) {
    auto Bytes = InfoBytes(File);
    EFI_FILE_INFO Fixed;
    std::memcpy(&Fixed, Bytes.data(), SIZE_OF_EFI_FILE_INFO);
    Change(Fixed);
    std::memcpy(Bytes.data(), &Fixed, SIZE_OF_EFI_FILE_INFO);
    return Bytes;
  };
  // The records are all built with the table, before the first one is applied. Only the last row
  // may change anything: attributes can be set through a handle opened for reading, a name cannot.
  struct Case {
    const char *Name;
    EFI_FILE_PROTOCOL *Handle;
    std::vector<uint8_t> Record;
    EFI_STATUS Expected;
  } Cases[] = {
      {"the directory bit", File, Changed([](EFI_FILE_INFO &I) { I.Attribute |= EFI_FILE_DIRECTORY; }), EFI_ACCESS_DENIED},
      {"an unknown attribute", File, Changed([](EFI_FILE_INFO &I) { I.Attribute |= 0x08000; }), EFI_INVALID_PARAMETER},
      {"a month 13", File, Changed([](EFI_FILE_INFO &I) { I.ModificationTime.Month = 13; }), EFI_INVALID_PARAMETER},
      {"a year FAT cannot hold", File, Changed([](EFI_FILE_INFO &I) { I.ModificationTime.Year = 1979; }), EFI_INVALID_PARAMETER},
      {"a record larger than the buffer", File, Changed([](EFI_FILE_INFO &I) { I.Size += 2; }), EFI_BAD_BUFFER_SIZE},
      {"a rename to another entry", File, WithName(Original, u"OTHER.TXT"), EFI_ACCESS_DENIED},
      {"a rename to a bad name", File, WithName(Original, u"x|y"), EFI_INVALID_PARAMETER},
      {"a rename into a missing folder", File, WithName(Original, u"\\nowhere\\a.txt"), EFI_NOT_FOUND},
      {"a folder moved into itself", Dir, WithName(InfoBytes(Dir), u"\\dir\\inner\\dir"), EFI_ACCESS_DENIED},
      {"a folder given a size", Dir, [&] {
         auto B = InfoBytes(Dir);
         // Byte 8 is the low byte of FileSize, which follows the 8-byte Size field.
         B[8] = 1;
         return B;
       }(), EFI_ACCESS_DENIED},
      {"a rename through a read-only handle", ReadOnly, WithName(InfoBytes(ReadOnly), u"renamed.txt"), EFI_ACCESS_DENIED},
      {"attributes through a read-only handle", ReadOnly, [&] {
         auto B = InfoBytes(ReadOnly);
         // Byte 72 is the low byte of Attribute: three 8-byte sizes and three 16-byte times stand
         // before it.
         B[72] |= EFI_FILE_HIDDEN;
         return B;
       }(), EFI_SUCCESS},
  };
  for (auto &C : Cases) {
    EXPECT_EQ(C.Expected, SetInfo(C.Handle, C.Record)) << C.Name;
  }
  auto Short = Original;
  // A buffer that ends with the fixed part has no room for a name, not even for its terminator.
  EXPECT_EQ(EFI_BAD_BUFFER_SIZE, File->SetInfo(File, G(gEfiFileInfoGuid), SIZE_OF_EFI_FILE_INFO, Short.data()));
  // The refused changes, renames and sizes included, have left the contents alone.
  EXPECT_EQ("abcdef", HostRead(Folder / "a.txt"));

  // Size: shorter, then longer with zeros.
  EXPECT_EQ(EFI_SUCCESS, SetInfo(File, Changed([](EFI_FILE_INFO &I) { I.FileSize = 3; })));
  EXPECT_EQ(EFI_SUCCESS, SetInfo(File, Changed([](EFI_FILE_INFO &I) { I.FileSize = 5; })));
  // Cutting the file to three bytes drops "def" for good: growing it again brings zeros, not the
  // old bytes.
  EXPECT_EQ(std::string("abc\0\0", 5), HostRead(Folder / "a.txt"));
  // A rename, a change of case, then a move from the root's point of view;
  // the open handle follows the file.
  EXPECT_EQ(EFI_SUCCESS, SetInfo(File, WithName(InfoBytes(File), u"b.txt")));
  // The new name matches the file's own entry when case is ignored. This must count as a rename of
  // itself, not as a clash with another entry like the one refused above.
  EXPECT_EQ(EFI_SUCCESS, SetInfo(File, WithName(InfoBytes(File), u"B.TXT")));
  // With a leading backslash the path starts at the root; without one it starts at the folder the
  // file is in, which is how ..\back.txt goes from inner up to dir.
  EXPECT_EQ(EFI_SUCCESS, SetInfo(File, WithName(InfoBytes(File), u"\\dir\\inner\\moved.txt")));
  EXPECT_TRUE(fs::exists(Folder / "dir" / "inner" / "moved.txt"));
  EXPECT_EQ(u"moved.txt", InfoName(File));
  EXPECT_EQ(EFI_SUCCESS, SetInfo(File, WithName(InfoBytes(File), u"..\\back.txt")));
  EXPECT_TRUE(fs::exists(Folder / "dir" / "back.txt"));
  // A folder moves with what is open below it.
  EFI_FILE_PROTOCOL *Inner;
  ASSERT_EQ(EFI_SUCCESS, Open(u"dir\\inner", kRead, &Inner));
  // File and Inner were opened under the old path. Both must go on working under the new one, and
  // names relative to Dir and Inner must resolve there.
  EXPECT_EQ(EFI_SUCCESS, SetInfo(Dir, WithName(InfoBytes(Dir), u"renamed")));
  EXPECT_EQ(u"back.txt", InfoName(File));
  EXPECT_EQ(EFI_SUCCESS, OpenStatus(u"inner", kRead, 0, Dir));
  EXPECT_EQ(EFI_SUCCESS, OpenStatus(u"..\\back.txt", kRead, 0, Inner));
  EXPECT_TRUE(fs::exists(Folder / "renamed" / "back.txt"));

  // Times are set when not zero.
  auto Dated = Changed([](EFI_FILE_INFO &I) {
    // Year, month, day, hour, minute and second come first, then the padding, the nanoseconds and
    // the time zone.
    I.ModificationTime = {2017, 5, 3, 14, 7, 0, 0, 0, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  });
  EXPECT_EQ(EFI_SUCCESS, SetInfo(File, Dated));
  const EFI_TIME Set = Info(File).ModificationTime;
  EXPECT_EQ(2017, Set.Year);
  // A conversion through a local time zone would show up as another hour.
  EXPECT_EQ(14, Set.Hour);
  EXPECT_EQ(7, Set.Minute);
}

TEST_F(FolderVolumeSemantics, AttributesAndTheLabelAreKeptBesideTheFolder) {
  HostWrite(Folder / "a.txt", "a");
  fs::create_directory(Folder / "d");
  Mount();
  EFI_FILE_PROTOCOL *File, *Dir;
  ASSERT_EQ(EFI_SUCCESS, Open(u"a.txt", kRead, &File));
  ASSERT_EQ(EFI_SUCCESS, Open(u"d", kRead, &Dir));
  auto Bytes = InfoBytes(File);
  // A plain assignment, so the archive bit the file had is cleared along with setting the three.
  Bytes[72] = EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM;
  ASSERT_EQ(EFI_SUCCESS, SetInfo(File, Bytes));
  auto DirBytes = InfoBytes(Dir);
  // Added with an or, because the directory bit must stay as it is: SetInfo does not let it
  // change.
  DirBytes[72] |= EFI_FILE_READ_ONLY;
  ASSERT_EQ(EFI_SUCCESS, SetInfo(Dir, DirBytes));
  std::u16string Label = u"my disk";
  EXPECT_EQ(EFI_SUCCESS,
            Root->SetInfo(Root, G(gEfiFileSystemVolumeLabelInfoIdGuid), (Label.size() + 1) * 2, U(Label)));
  // Twelve characters are one more than the eleven a FAT volume label can hold.
  std::u16string Long = u"twelve chars";
  EXPECT_EQ(EFI_INVALID_PARAMETER,
            Root->SetInfo(Root, G(gEfiFileSystemVolumeLabelInfoIdGuid), (Long.size() + 1) * 2, U(Long)));
  EXPECT_TRUE(fs::exists(Base / ".vol.volume"));
  // Just a.txt and d. The attributes and the label live in .vol.volume next to the folder, so they
  // do not turn up as files on the volume.
  EXPECT_EQ(2, std::distance(fs::directory_iterator(Folder), {}));  // nothing added inside

  // A new volume over the same folder has only the stored file to learn from. Mount closes the
  // earlier handles, so File is opened again and Dir is not used any more.
  Mount();
  ASSERT_EQ(EFI_SUCCESS, Open(u"A.TXT", kRead, &File));
  EXPECT_EQ(EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN | EFI_FILE_SYSTEM, Info(File).Attribute);
  // Read-only: not for writing, whether file or folder.
  EXPECT_EQ(EFI_ACCESS_DENIED, OpenStatus(u"a.txt", kReadWrite));
  EXPECT_EQ(EFI_ACCESS_DENIED, OpenStatus(u"d", kReadWrite));
  auto Label2 = InfoBytes(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  // The label comes back in capitals. This record is the bare string, with no fixed part before
  // it.
  EXPECT_EQ(u"MY DISK", std::u16string(reinterpret_cast<const char16_t *>(Label2.data())));
  // Clearing read-only through a read-only handle, then the archive bit
  // that a write sets.
  Bytes = InfoBytes(File);
  // Opening for writing is refused while the bit is set, so a handle opened for reading has to be
  // able to clear it.
  Bytes[72] = 0;
  ASSERT_EQ(EFI_SUCCESS, SetInfo(File, Bytes));
  EFI_FILE_PROTOCOL *Writer;
  ASSERT_EQ(EFI_SUCCESS, Open(u"a.txt", kReadWrite, &Writer));
  // Attributes set to nothing stay at nothing; the file does not fall back to the archive bit of
  // an untouched one.
  EXPECT_EQ(0u, Info(Writer).Attribute);
  EXPECT_EQ(EFI_SUCCESS, WriteText(Writer, "b"));
  EXPECT_EQ(EFI_FILE_ARCHIVE, Info(Writer).Attribute);
  // A new file has the archive bit and the attributes it was made with.
  EFI_FILE_PROTOCOL *Made;
  ASSERT_EQ(EFI_SUCCESS, Open(u"made.txt", kCreate, &Made, EFI_FILE_HIDDEN));
  EXPECT_EQ(EFI_FILE_HIDDEN | EFI_FILE_ARCHIVE, Info(Made).Attribute);
  // The directory attribute makes the create mode produce a folder. Unlike a new file, it does not
  // get the archive bit.
  ASSERT_EQ(EFI_SUCCESS, Open(u"newdir", kCreate, &Made, EFI_FILE_DIRECTORY));
  EXPECT_EQ(EFI_FILE_DIRECTORY, Info(Made).Attribute);
  EXPECT_TRUE(fs::is_directory(Folder / "newdir"));
}

TEST_F(FolderVolumeSemantics, DeleteRemovesOnlyWhatItMay) {
  fs::create_directories(Folder / "full");
  fs::create_directories(Folder / "empty");
  HostWrite(Folder / "full" / "x", "x");
  HostWrite(Folder / "f.txt", "f");
  Mount();
  // Remains tells whether the host entry should still be there afterwards. The rows build on each
  // other: f.txt survives the first one and goes in the fourth. The root has an empty HostName,
  // which makes the checked path the volume's folder itself.
  struct Case {
    std::u16string Name;
    UINT64 Mode;
    EFI_STATUS Expected;
    const char *HostName;
    bool Remains;
  } Cases[] = {
      {u"f.txt", kRead, EFI_WARN_DELETE_FAILURE, "f.txt", true},  // not opened for writing
      {u"full", kReadWrite, EFI_WARN_DELETE_FAILURE, "full", true},
      {u"empty", kReadWrite, EFI_SUCCESS, "empty", false},
      {u"f.txt", kReadWrite, EFI_SUCCESS, "f.txt", false},
      {u"\\", kReadWrite, EFI_WARN_DELETE_FAILURE, "", true},
  };
  for (const auto &C : Cases) {
    EFI_FILE_PROTOCOL *Handle;
    ASSERT_EQ(EFI_SUCCESS, Open(C.Name, C.Mode, &Handle));
    // Delete closes the handle even when it answers with a warning, so the fixture must not close
    // it again.
    Forget(Handle);
    EXPECT_EQ(C.Expected, Handle->Delete(Handle)) << C.HostName;
    EXPECT_EQ(C.Remains, fs::exists(Folder / C.HostName)) << C.HostName;
  }
  // Another handle of a deleted file reads nothing more.
  HostWrite(Folder / "g.txt", "g");
  EFI_FILE_PROTOCOL *One, *Two;
  ASSERT_EQ(EFI_SUCCESS, Open(u"g.txt", kReadWrite, &One));
  ASSERT_EQ(EFI_SUCCESS, Open(u"g.txt", kRead, &Two));
  Forget(One);
  EXPECT_EQ(EFI_SUCCESS, One->Delete(One));
  // Only One was taken out of the fixture's care. Two is still open and is closed with the rest,
  // although its file is gone.
  EXPECT_EQ("<error>", ReadText(Two));
}

TEST_F(FolderVolumeSemantics, SpaceRunsOutAndAReadOnlyVolumeRefusesChanges) {
  HostWrite(Folder / "a.txt", "a");
  // Room for two blocks beyond what is in the folder at mount.
  Mount({.FreeSpace = 1024, .BlockSize = 512});
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(EFI_SUCCESS, Open(u"new.bin", kCreate, &File));
  EXPECT_EQ(EFI_SUCCESS, WriteText(File, std::string(1000, 'x')));
  // 1000 bytes take two blocks of 512, which uses up all 1024 bytes.
  EXPECT_EQ(0u, Volume->Free());
  // 1000 + 24 fills the second block exactly, so no new one is needed and the write succeeds with
  // nothing free.
  EXPECT_EQ(EFI_SUCCESS, WriteText(File, std::string(24, 'y')));  // still within the last unit
  UINTN Size = 100;
  std::string More(100, 'y');
  EXPECT_EQ(EFI_VOLUME_FULL, File->Write(File, &Size, More.data()));
  // The count comes back as zero, and the file size below confirms that no part of the 100 bytes
  // was written.
  EXPECT_EQ(0u, Size);
  EXPECT_EQ(1024u, fs::file_size(Folder / "new.bin"));
  // A folder needs a block of its own, so it cannot be made either.
  EXPECT_EQ(EFI_VOLUME_FULL, OpenStatus(u"dir", kCreate, EFI_FILE_DIRECTORY));

  // The same folder with fresh options: the refusals that follow come from the volume being
  // read-only, not from the limit on space.
  Mount({.ReadOnly = true});
  EXPECT_EQ(EFI_WRITE_PROTECTED, OpenStatus(u"a.txt", kReadWrite));
  EXPECT_EQ(EFI_WRITE_PROTECTED, OpenStatus(u"b.txt", kCreate));
  ASSERT_EQ(EFI_SUCCESS, Open(u"a.txt", kRead, &File));
  // The record is handed back unchanged and is refused all the same: a read-only volume does not
  // look for a difference first.
  EXPECT_EQ(EFI_WRITE_PROTECTED, SetInfo(File, InfoBytes(File)));
  std::u16string Label = u"X";
  // Four bytes are one character and its terminator.
  EXPECT_EQ(EFI_WRITE_PROTECTED, Root->SetInfo(Root, G(gEfiFileSystemVolumeLabelInfoIdGuid), 4, U(Label)));
  auto System = InfoBytes(Root, gEfiFileSystemInfoGuid);
  EXPECT_TRUE(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(System.data())->ReadOnly);
  Forget(File);
  EXPECT_EQ(EFI_WARN_DELETE_FAILURE, File->Delete(File));
  EXPECT_TRUE(fs::exists(Folder / "a.txt"));
}

TEST_F(FolderVolumeSemantics, FilesOfAVolumeThatWentAwayAnswerNoMedia) {
  HostWrite(Folder / "a.txt", "a");
  Mount();
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(EFI_SUCCESS, Open(u"a.txt", kRead, &File));
  // The handle must outlive the volume, so it is taken from the fixture, and Root is closed by
  // hand while its volume still exists. With both gone from the fixture, its destructor has
  // nothing left to close.
  Forget(File);
  Root->Close(Root);
  Root = nullptr;
  Volume.reset();
  EXPECT_EQ("<error>", ReadText(File));
  UINT64 Position;
  EXPECT_EQ(EFI_NO_MEDIA, File->GetPosition(File, &Position));
  // Close still has to be called, and succeeds, on a handle whose volume is gone.
  EXPECT_EQ(EFI_SUCCESS, File->Close(File));
}

TEST_F(FolderVolumeSemantics, FilesMadeOrWrittenTakeTheVolumeClock) {
  // The clock returns a fixed past date, so a stamp taken from the host's own clock would be told
  // apart by its year.
  Mount({.Clock = [] { return std::optional<EFI_TIME>(EFI_TIME{2017, 5, 3, 14, 7, 0, 0, 0, 0, 0, 0}); }});
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(EFI_SUCCESS, Open(u"stamped.txt", kCreate, &File));
  EXPECT_EQ(EFI_SUCCESS, WriteText(File, "x"));
  // Read after the write, so the time holds through both making the file and writing to it.
  const EFI_TIME Stamp = Info(File).ModificationTime;
  EXPECT_EQ(2017, Stamp.Year);
  EXPECT_EQ(5, Stamp.Month);
  EXPECT_EQ(3, Stamp.Day);
  EXPECT_EQ(14, Stamp.Hour);
}

TEST_F(FolderVolumeSemantics, AFolderThatIsNotThereIsRefused) {
  std::string Error;
  // These cases call Open directly, as Mount would put the fixture's folder in place of the path
  // under test. A refusal gives a null volume and a reason in Error.
  EXPECT_EQ(nullptr, FolderVolume::Open({.Folder = (Base / "none").string()}, Error));
  EXPECT_NE(std::string::npos, Error.find("it does not exist")) << Error;
  HostWrite(Base / "plain", "a file\n");
  EXPECT_EQ(nullptr, FolderVolume::Open({.Folder = (Base / "plain").string()}, Error));
  EXPECT_NE(std::string::npos, Error.find("it is not a folder")) << Error;
  // The folder itself is sound here. It is the stored attributes beside it that cannot be read,
  // and the message tells in which line.
  HostWrite(Base / ".vol.volume", "garbage line\n");
  EXPECT_EQ(nullptr, FolderVolume::Open({.Folder = Folder.string()}, Error));
  EXPECT_NE(std::string::npos, Error.find("line 1"));
}

}  // namespace
}  // namespace host::test

namespace host::test {
namespace {

// The file protocol and OpenVolume check what the caller's pointers name:
// memory that no mapping backs (or a read-only page written to) ends the
// run as a machine exception naming the member and the address; sizes and
// records at odd addresses are served.
TEST_F(FolderVolumeSemantics, CallersPointersAreCheckedAndMisalignedOnesServed) {
  HostWrite(Folder / "a.txt", "hello");
  Mount();
  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Open(u"a.txt", kReadWrite, &File));
  uint8_t *Wild = CallerMemoryForDeathTests().Unmapped + 0x200;
  // A page that can be read, as zeros, but not written. It shows whether a member checks its
  // output pointers for writing and not merely for being mapped.
  auto *ReadOnly = static_cast<uint8_t *>(mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  UINTN Size = 16;
  uint8_t Buffer[64];
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Fs = Volume->Protocol();
  // Write tells which access the message must name. A size that goes both ways is checked for
  // writing, hence the first Read row. The GetInfo row with 4096 bytes of room gets past the size
  // check and so reaches the buffer.
  struct Case {
    const char *Member;
    std::function<void()> Call;
    bool Write;
  } Cases[] = {
      {"Open", [&] { EFI_FILE_PROTOCOL *New; Root->Open(Root, &New, reinterpret_cast<CHAR16 *>(Wild), kRead, 0); }, false},
      {"Open", [&] { Root->Open(Root, reinterpret_cast<EFI_FILE_PROTOCOL **>(ReadOnly), U(u"a.txt"), kRead, 0); }, true},
      {"Read", [&] { File->Read(File, reinterpret_cast<UINTN *>(ReadOnly), Buffer); }, true},
      {"Read", [&] { File->Read(File, &Size, ReadOnly); }, true},
      {"Write", [&] { File->Write(File, &Size, Wild); }, false},
      {"GetPosition", [&] { File->GetPosition(File, reinterpret_cast<UINT64 *>(ReadOnly)); }, true},
      {"GetInfo", [&] { File->GetInfo(File, reinterpret_cast<EFI_GUID *>(Wild), &Size, Buffer); }, false},
      {"GetInfo", [&] { UINTN Room = 4096; File->GetInfo(File, G(gEfiFileInfoGuid), &Room, ReadOnly); }, true},
      {"SetInfo", [&] { File->SetInfo(File, G(gEfiFileInfoGuid), 128, Wild); }, false},
  };
  for (const Case &Each : Cases) {
    // EXPECT_EXIT makes the call in a child process and checks its exit status and what it
    // printed. File's position and Size in this process are untouched, which is why the Read
    // further down still starts at the first byte.
    EXPECT_EXIT(Each.Call(), testing::ExitedWithCode(kMachineExceptionStatus),
                std::string("hostvm: machine exception in an image: EFI_FILE_PROTOCOL.") + Each.Member +
                    " was given the address 0x[0-9A-F]+, which no memory of the machine backs for " +
                    (Each.Write ? "writing" : "reading"))
        << Each.Member;
  }
  // Kept out of the table because the message there begins with the name of the file protocol, to
  // which OpenVolume does not belong.
  EXPECT_EXIT(Fs->OpenVolume(Fs, reinterpret_cast<EFI_FILE_PROTOCOL **>(ReadOnly)),
              testing::ExitedWithCode(kMachineExceptionStatus), "OpenVolume was given the address");

  // A size and a record at odd addresses.
  alignas(8) uint8_t Odd[256] = {};
  const UINTN Want = 5;
  // The size takes up bytes 1 to 8 and the data starts at 11, so both addresses are odd. memcpy
  // puts the value there without a misaligned store in the test itself.
  std::memcpy(Odd + 1, &Want, sizeof Want);
  ASSERT_EQ(EFI_SUCCESS, File->Read(File, reinterpret_cast<UINTN *>(Odd + 1), Odd + 11));
  EXPECT_EQ(0, std::memcmp(Odd + 11, "hello", 5));
  // 256 - 40 = 216 bytes offered from offset 33 end at 249, inside the array, and are more than
  // the 92 the record for a.txt needs.
  const UINTN Room = sizeof(Odd) - 40;
  std::memcpy(Odd + 1, &Room, sizeof Room);
  ASSERT_EQ(EFI_SUCCESS, File->GetInfo(File, G(gEfiFileInfoGuid), reinterpret_cast<UINTN *>(Odd + 1), Odd + 33));
  EFI_FILE_INFO Info;
  // Copied into an aligned structure before any field is looked at.
  std::memcpy(&Info, Odd + 33, SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(Info.FileSize, 5u);
  munmap(ReadOnly, 4096);
}

}  // namespace
}  // namespace host::test
