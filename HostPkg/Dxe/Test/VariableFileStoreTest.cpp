// The variable store file: read back byte-exact after a restart, and a file
// cut short or damaged in the middle of a write loads what was committed.
#include <HostVariableStore.h>
#include <HostVariables.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace host {

// Found by the comparisons of std::vector, so beside the type's namespace.
bool operator==(const StoredVariable &Left, const StoredVariable &Right) {
  // GUID and EFI_TIME are plain C structs without an equality operator, so their bytes are
  // compared. For the time stamp this includes the pad fields, which must match as well.
  return std::memcmp(&Left.VendorGuid, &Right.VendorGuid, sizeof(GUID)) == 0 && Left.Name == Right.Name &&
         Left.Attributes == Right.Attributes && Left.Data == Right.Data &&
         std::memcmp(&Left.TimeStamp, &Right.TimeStamp, sizeof(EFI_TIME)) == 0;
}

namespace {

constexpr EFI_GUID kVendor = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// The non-volatile bit is what makes Variables pass a value on to the store; without it nothing
// would be in the file after a restart.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Gives each test a folder of its own, and helpers to open the store or to read and replace its
// file as raw bytes. Tests imitate a restart by letting one store go out of scope and opening
// another on the same path.
class VariableFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run side by side out of each
    // other's files.
    Folder = std::filesystem::temp_directory_path() /
             ("varstore-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers of an earlier run are cleared first; an old
    // store file would otherwise be loaded.
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    // Only the name is set here. The file does not exist yet, so the first Open starts a new
    // store.
    Path = (Folder / "vars").string();
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // The caller owns the store, and the file counts as in use while it lives. Destroy one store
  // before opening the next on the same path, or the second open is refused.
  std::unique_ptr<FileVariableStore> Open() {
    std::string Error;
    auto Store = FileVariableStore::Open(Path, Error);
    EXPECT_NE(Store, nullptr) << Error;
    return Store;
  }
  static StoredVariable Variable(std::u16string Name, std::vector<uint8_t> Data) {
    // The time stamp is left out of the list and takes its default, so two variables built here
    // from the same name and data compare equal.
    return {kVendor, std::move(Name), kNvBsRt, std::move(Data)};
  }
  // Reads without any translation of bytes. A file that cannot be opened gives an empty vector.
  std::vector<char> Bytes() {
    std::ifstream File(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(File), {}};
  }
  void WriteBytes(const std::vector<char> &Content) {
    // Truncation matters when the new content is shorter, since old bytes would otherwise remain
    // behind it. The stream closes on return, so the bytes are written out before a test opens the
    // store.
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(Content.data(), static_cast<std::streamsize>(Content.size()));
  }

  std::filesystem::path Folder;
  std::string Path;
};

TEST_F(VariableFileStoreTest, VariablesReadBackByteExactAfterARestart) {
  // All 256 byte values, zero among them, show that data is stored by length and is neither ended
  // by a zero nor converted as text.
  std::vector<uint8_t> EveryByte(256);
  for (unsigned Index = 0; Index < 256; Index++) {
    EveryByte[Index] = static_cast<uint8_t>(Index);
  }
  // Characters outside ASCII, one of them above 0xFF, need both bytes of a UTF-16 unit to survive.
  std::u16string Wide = u"Wide\u00E9\u4E2D";
  {
    auto Store = Open();
    // Vars works on the store it is given, so it is declared after it and destroyed before it.
    Variables Vars(*Store);
    ASSERT_EQ(Vars.SetVariable(u"Every", &kVendor, kNvBsRt, EveryByte.size(), EveryByte.data()), EFI_SUCCESS);
    ASSERT_EQ(Vars.SetVariable(Wide.c_str(), &kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1,
                               "w"),
              EFI_SUCCESS);
    ASSERT_EQ(Vars.SetVariable(u"Gone", &kVendor, kNvBsRt, 1, "g"), EFI_SUCCESS);
    // Attributes of 0 with size 0 delete the variable. The deletion must reach the file too, or
    // "Gone" would come back in the second half.
    ASSERT_EQ(Vars.SetVariable(u"Gone", &kVendor, 0, 0, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Vars.SetVariable(u"Volatile", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "v"), EFI_SUCCESS);
  }
  auto Store = Open();
  Variables Vars(*Store);
  std::vector<uint8_t> Read(300);
  // Size goes in as the room available and comes back as the length of the data, here from 300 to
  // 256; the buffer is then trimmed to it.
  UINTN Size = Read.size();
  UINT32 Attributes = 0;
  ASSERT_EQ(Vars.GetVariable(u"Every", &kVendor, &Attributes, &Size, Read.data()), EFI_SUCCESS);
  Read.resize(Size);
  EXPECT_EQ(Read, EveryByte);
  EXPECT_EQ(Attributes, kNvBsRt);
  // The walk sees the survivors in the order they were made.
  std::vector<std::u16string> Names;
  char16_t Name[32] = u"";
  EFI_GUID Guid{};
  // The empty name starts the walk. Size is reset before each call because the call replaces it
  // with the size of the name it returned.
  for (Size = sizeof Name; Vars.GetNextVariableName(&Size, Name, &Guid) == EFI_SUCCESS; Size = sizeof Name) {
    Names.push_back(Name);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Every", Wide}));
}

TEST_F(VariableFileStoreTest, AFileCutShortAnywhereInAWriteLoadsWhatWasCommittedBefore) {
  const auto First = Variable(u"First", {1, 2, 3});
  // The second is an authenticated variable: its record carries its time
  // stamp, which reads back with it.
  auto Second = Variable(u"Second", std::vector<uint8_t>(50, 0xAB));
  Second.Attributes |= EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  // The fields in order are 1 February 2024, 10:20:30, with everything after the seconds zero.
  Second.TimeStamp = {2024, 2, 1, 10, 20, 30, 0, 0, 0, 0, 0};
  uint64_t AfterFirst = 0;
  {
    auto Store = Open();
    ASSERT_TRUE(Store->Write(First));
    // The size between the two writes marks where the second record begins, which is the shortest
    // cut tried below.
    AfterFirst = Store->FileSize();
    ASSERT_TRUE(Store->Write(Second));
  }
  const auto Whole = Bytes();
  // The range includes both ends. At AfterFirst the second record is missing altogether and no
  // bytes are ignored; at the full size both records load.
  for (size_t Cut = AfterFirst; Cut <= Whole.size(); Cut++) {
    WriteBytes({Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut)});
    // This store is destroyed at the end of each pass, which frees the file before the next pass
    // rewrites it.
    auto Store = Open();
    ASSERT_NE(Store, nullptr);
    const auto Loaded = Store->Load();
    if (Cut == Whole.size()) {
      EXPECT_EQ(Loaded, (std::vector<StoredVariable>{First, Second}));
      EXPECT_EQ(Store->IgnoredBytes(), 0u);
    } else {
      EXPECT_EQ(Loaded, std::vector<StoredVariable>{First}) << "cut at " << Cut;
      // A cut 5 bytes into the second record must report exactly 5 ignored bytes, so nothing of
      // the first is counted.
      EXPECT_EQ(Store->IgnoredBytes(), Cut - AfterFirst);
    }
  }
}

TEST_F(VariableFileStoreTest, ADamagedTailIsDroppedSoLaterWritesSurvive) {
  {
    auto Store = Open();
    ASSERT_TRUE(Store->Write(Variable(u"Kept", {7})));
    ASSERT_TRUE(Store->Write(Variable(u"Torn", {8, 9})));
  }
  auto Content = Bytes();
  Content[Content.size() - 6] ^= 0x40;  // A byte of the last record's data.
  // The file keeps its length, so the damage can be told only from the contents of the record.
  WriteBytes(Content);
  {
    auto Store = Open();
    EXPECT_EQ(Store->Load(), std::vector<StoredVariable>{Variable(u"Kept", {7})});
    EXPECT_GT(Store->IgnoredBytes(), 0u);
    // This write must land directly after "Kept". Were it placed behind the torn bytes, the next
    // load might not reach it.
    ASSERT_TRUE(Store->Write(Variable(u"After", {1})));
  }
  auto Store = Open();
  EXPECT_EQ(Store->Load(), (std::vector<StoredVariable>{Variable(u"Kept", {7}), Variable(u"After", {1})}));
  EXPECT_EQ(Store->IgnoredBytes(), 0u);
}

// Damage of one record costs that record only: the records behind it are
// found again, the damaged file is kept aside byte for byte, and the report
// says what was found and where.
TEST_F(VariableFileStoreTest, DamageCostsOnlyTheRecordsItTouches) {
  const std::vector<StoredVariable> All = {Variable(u"Zero", {0}), Variable(u"One", {1, 1}),
                                           Variable(u"Two", std::vector<uint8_t>(9, 2)), Variable(u"Three", {3})};
  std::vector<uint64_t> Starts;  // Where each record begins, and the end.
  {
    auto Store = Open();
    for (const auto &One : All) {
      // Writes append, so the size before a write is the offset at which that record will begin.
      Starts.push_back(Store->FileSize());
      ASSERT_TRUE(Store->Write(One));
    }
    // The fifth entry, the end of the file, gives the last record an upper bound as well.
    Starts.push_back(Store->FileSize());
  }
  const auto Whole = Bytes();
  struct Case {
    const char *What;
    size_t Record;    // The record damaged.
    size_t Offset;    // Where in it (from its start), or a cut for a tail.
    uint8_t Flip;     // Bits flipped; 0 cuts the file there instead.
    const char *Says;
  };
  // The offsets follow the record layout: the name starts at 36, so the data of "Two", behind
  // three two-byte characters, starts at 42. In the last record but one case, a data length of 1
  // with 0x40 flipped becomes 65 and runs past the end of the file, so it is reported as cut short
  // and not as damaged.
  const Case Cases[] = {
      {"flipped magic", 0, 0, 0x01, "a damaged record"},
      {"flipped kind", 1, 4, 0x80, "a damaged record"},
      {"flipped attributes", 1, 8, 0x02, "a damaged record"},
      {"flipped name length, larger", 2, 12, 0x40, "a damaged record"},
      {"flipped name length, smaller", 2, 12, 0x02, "a damaged record"},
      {"flipped data length", 1, 16, 0x10, "a damaged record"},
      {"flipped name character", 3, 36, 0x01, "a damaged record"},
      {"flipped data byte", 2, 42, 0x04, "a damaged record"},
      {"flipped checksum", 0, 46, 0x20, "a damaged record"},
      {"flipped last record's length", 3, 16, 0x40, "a record cut short at the end of the file"},
      {"cut tail", 3, 10, 0, "a record cut short at the end of the file"},
  };
  for (const auto &One : Cases) {
    SCOPED_TRACE(One.What);
    std::vector<char> Damaged = Whole;
    const size_t At = Starts[One.Record] + One.Offset;
    // Guards the table itself: an offset past the record's end would damage its neighbour and make
    // the expected survivors wrong.
    ASSERT_LT(At, Starts[One.Record + 1]);
    if (One.Flip != 0) {
      Damaged[At] = static_cast<char>(Damaged[At] ^ One.Flip);
    } else {
      Damaged.resize(At);
    }
    // Also removes the copy set aside by the previous case. If it stayed, the new copy would get
    // another name and the comparison below would read the old one.
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    WriteBytes(Damaged);
    std::vector<StoredVariable> Survivors = All;
    Survivors.erase(Survivors.begin() + static_cast<std::ptrdiff_t>(One.Record));
    {
      auto Store = Open();
      ASSERT_NE(Store, nullptr);
      EXPECT_EQ(Store->Load(), Survivors);
      const std::string Report = Store->DamageReport();
      EXPECT_NE(Report.find(One.Says), std::string::npos) << Report;
      // The report gives the start of the damaged record, not the position of the flipped byte.
      EXPECT_NE(Report.find("at offset " + std::to_string(Starts[One.Record])), std::string::npos) << Report;
      EXPECT_NE(Report.find(Path + ".damaged"), std::string::npos) << Report;
      std::ifstream Aside(Path + ".damaged", std::ios::binary);
      EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(Aside), {}), Damaged);
    }
    // The rewritten store is whole and holds the survivors.
    auto Store = Open();
    EXPECT_EQ(Store->Load(), Survivors);
    // Nothing is ignored the second time, which shows that the first open had already replaced the
    // damaged file.
    EXPECT_EQ(Store->IgnoredBytes(), 0u);
  }
}

// A second damaged load keeps the first copy and sets the new one beside it.
TEST_F(VariableFileStoreTest, EachDamagedFileIsKeptUnderItsOwnName) {
  for (int Round = 1; Round <= 2; Round++) {
    // Only the store file goes, while the copy from round one stays to force a second name. In the
    // first round there is nothing to remove, which is not an error.
    std::filesystem::remove(Path);
    {
      auto Store = Open();
      ASSERT_TRUE(Store->Write(Variable(u"Lost", {1})));
      ASSERT_TRUE(Store->Write(Variable(u"Kept", {2})));
    }
    auto Content = Bytes();
    Content[32 + 2] ^= 0x01;  // The magic of the first record after the header.
    WriteBytes(Content);
    auto Store = Open();
    // The name is known before Load is called, so the copy is made while the store is being
    // opened.
    EXPECT_EQ(Store->KeptAside(), Round == 1 ? Path + ".damaged" : Path + ".damaged.2");
    EXPECT_EQ(Store->Load(), std::vector<StoredVariable>{Variable(u"Kept", {2})});
  }
  EXPECT_TRUE(std::filesystem::exists(Path + ".damaged"));
}

TEST_F(VariableFileStoreTest, RewritesAreCompactedAndDeletionsPersist) {
  {
    auto Store = Open();
    // Written before the many rewrites, so it has to be carried through compaction and still be
    // there to erase.
    ASSERT_TRUE(Store->Write(Variable(u"Doomed", {1})));
    for (unsigned Round = 0; Round < 2000; Round++) {
      ASSERT_TRUE(Store->Write(Variable(u"Counter", std::vector<uint8_t>(100, static_cast<uint8_t>(Round)))));
    }
    ASSERT_TRUE(Store->Erase(kVendor, u"Doomed"));
    // The 2000 values alone come to 200,000 bytes, well over the limit of 131,072, so the file can
    // stay below it only if replaced records are dropped along the way.
    EXPECT_LT(Store->FileSize(), 128u * 1024);
  }
  auto Store = Open();
  // The fill byte wraps at 256, so the last round, 1999, left 207.
  EXPECT_EQ(Store->Load(), std::vector<StoredVariable>{Variable(u"Counter", std::vector<uint8_t>(100, 1999 % 256))});
  EXPECT_FALSE(std::filesystem::exists(Path + ".tmp"));
}

TEST_F(VariableFileStoreTest, FilesThatAreNotStoresOrAreInUseAreRefused) {
  std::string Error;
  {
    auto Held = Open();
    // Calls the store's own Open, since the helper would count the expected refusal as a failure.
    EXPECT_EQ(FileVariableStore::Open(Path, Error), nullptr);
    EXPECT_NE(Error.find("in use"), std::string::npos) << Error;
  }
  WriteBytes({'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'o', 'r', 'e'});
  EXPECT_EQ(FileVariableStore::Open(Path, Error), nullptr);
  EXPECT_NE(Error.find("not a variable store"), std::string::npos) << Error;
  EXPECT_EQ(Bytes().size(), 11u);  // Left untouched.
  // The folder is missing as well, and opening a store does not create it.
  EXPECT_EQ(FileVariableStore::Open((Folder / "missing" / "vars").string(), Error), nullptr);
  EXPECT_NE(Error.find("cannot open"), std::string::npos) << Error;
  // An empty file, as a user might create one, is a new store.
  WriteBytes({});
  EXPECT_NE(Open(), nullptr);
}

}  // namespace
}  // namespace host
