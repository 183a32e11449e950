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
  return std::memcmp(&Left.VendorGuid, &Right.VendorGuid, sizeof(GUID)) == 0 && Left.Name == Right.Name &&
         Left.Attributes == Right.Attributes && Left.Data == Right.Data;
}

namespace {

constexpr EFI_GUID kVendor = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class VariableFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("varstore-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    Path = (Folder / "vars").string();
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  std::unique_ptr<FileVariableStore> Open() {
    std::string Error;
    auto Store = FileVariableStore::Open(Path, Error);
    EXPECT_NE(Store, nullptr) << Error;
    return Store;
  }
  static StoredVariable Variable(std::u16string Name, std::vector<uint8_t> Data) {
    return {kVendor, std::move(Name), kNvBsRt, std::move(Data)};
  }
  std::vector<char> Bytes() {
    std::ifstream File(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(File), {}};
  }
  void WriteBytes(const std::vector<char> &Content) {
    std::ofstream File(Path, std::ios::binary | std::ios::trunc);
    File.write(Content.data(), static_cast<std::streamsize>(Content.size()));
  }

  std::filesystem::path Folder;
  std::string Path;
};

TEST_F(VariableFileStoreTest, VariablesReadBackByteExactAfterARestart) {
  std::vector<uint8_t> EveryByte(256);
  for (unsigned Index = 0; Index < 256; Index++) {
    EveryByte[Index] = static_cast<uint8_t>(Index);
  }
  std::u16string Wide = u"Wide\u00E9\u4E2D";
  {
    auto Store = Open();
    Variables Vars(*Store);
    ASSERT_EQ(Vars.SetVariable(u"Every", &kVendor, kNvBsRt, EveryByte.size(), EveryByte.data()), EFI_SUCCESS);
    ASSERT_EQ(Vars.SetVariable(Wide.c_str(), &kVendor, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1,
                               "w"),
              EFI_SUCCESS);
    ASSERT_EQ(Vars.SetVariable(u"Gone", &kVendor, kNvBsRt, 1, "g"), EFI_SUCCESS);
    ASSERT_EQ(Vars.SetVariable(u"Gone", &kVendor, 0, 0, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Vars.SetVariable(u"Volatile", &kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "v"), EFI_SUCCESS);
  }
  auto Store = Open();
  Variables Vars(*Store);
  std::vector<uint8_t> Read(300);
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
  for (Size = sizeof Name; Vars.GetNextVariableName(&Size, Name, &Guid) == EFI_SUCCESS; Size = sizeof Name) {
    Names.push_back(Name);
  }
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"Every", Wide}));
}

TEST_F(VariableFileStoreTest, AFileCutShortAnywhereInAWriteLoadsWhatWasCommittedBefore) {
  const auto First = Variable(u"First", {1, 2, 3});
  const auto Second = Variable(u"Second", std::vector<uint8_t>(50, 0xAB));
  uint64_t AfterFirst = 0;
  {
    auto Store = Open();
    ASSERT_TRUE(Store->Write(First));
    AfterFirst = Store->FileSize();
    ASSERT_TRUE(Store->Write(Second));
  }
  const auto Whole = Bytes();
  for (size_t Cut = AfterFirst; Cut <= Whole.size(); Cut++) {
    WriteBytes({Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut)});
    auto Store = Open();
    ASSERT_NE(Store, nullptr);
    const auto Loaded = Store->Load();
    if (Cut == Whole.size()) {
      EXPECT_EQ(Loaded, (std::vector<StoredVariable>{First, Second}));
      EXPECT_EQ(Store->IgnoredBytes(), 0u);
    } else {
      EXPECT_EQ(Loaded, std::vector<StoredVariable>{First}) << "cut at " << Cut;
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
  WriteBytes(Content);
  {
    auto Store = Open();
    EXPECT_EQ(Store->Load(), std::vector<StoredVariable>{Variable(u"Kept", {7})});
    EXPECT_GT(Store->IgnoredBytes(), 0u);
    ASSERT_TRUE(Store->Write(Variable(u"After", {1})));
  }
  auto Store = Open();
  EXPECT_EQ(Store->Load(), (std::vector<StoredVariable>{Variable(u"Kept", {7}), Variable(u"After", {1})}));
  EXPECT_EQ(Store->IgnoredBytes(), 0u);
}

TEST_F(VariableFileStoreTest, RewritesAreCompactedAndDeletionsPersist) {
  {
    auto Store = Open();
    ASSERT_TRUE(Store->Write(Variable(u"Doomed", {1})));
    for (unsigned Round = 0; Round < 2000; Round++) {
      ASSERT_TRUE(Store->Write(Variable(u"Counter", std::vector<uint8_t>(100, static_cast<uint8_t>(Round)))));
    }
    ASSERT_TRUE(Store->Erase(kVendor, u"Doomed"));
    EXPECT_LT(Store->FileSize(), 128u * 1024);
  }
  auto Store = Open();
  EXPECT_EQ(Store->Load(), std::vector<StoredVariable>{Variable(u"Counter", std::vector<uint8_t>(100, 1999 % 256))});
  EXPECT_FALSE(std::filesystem::exists(Path + ".tmp"));
}

TEST_F(VariableFileStoreTest, FilesThatAreNotStoresOrAreInUseAreRefused) {
  std::string Error;
  {
    auto Held = Open();
    EXPECT_EQ(FileVariableStore::Open(Path, Error), nullptr);
    EXPECT_NE(Error.find("in use"), std::string::npos) << Error;
  }
  WriteBytes({'n', 'o', 't', ' ', 'a', ' ', 's', 't', 'o', 'r', 'e'});
  EXPECT_EQ(FileVariableStore::Open(Path, Error), nullptr);
  EXPECT_NE(Error.find("not a variable store"), std::string::npos) << Error;
  EXPECT_EQ(Bytes().size(), 11u);  // Left untouched.
  EXPECT_EQ(FileVariableStore::Open((Folder / "missing" / "vars").string(), Error), nullptr);
  EXPECT_NE(Error.find("cannot open"), std::string::npos) << Error;
  // An empty file, as a user might create one, is a new store.
  WriteBytes({});
  EXPECT_NE(Open(), nullptr);
}

}  // namespace
}  // namespace host
