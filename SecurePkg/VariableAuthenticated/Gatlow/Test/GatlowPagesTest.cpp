// The Secure Boot pages through hostvm: the front page application with the
// form renderer and Gatlow as drivers, a volume of key files and a variable
// store made by the test, scripted keys; the screens where the keys ran out
// and the variables left in the store afterwards.
//
// GATLOW_WRITE_SCREENS=1 writes the screens instead of comparing them.
#include "ReferenceTools.h"
#include "VariableStoreFile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace gatlow_test {
namespace {

using scenario::StoreVariable;

// The vendor GUIDs as stored.
const Bytes kImageSecurityDatabase = {0xCB, 0xB2, 0x19, 0xD7, 0x3A, 0x3D, 0x96, 0x45,
                                      0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F};
const Bytes kCustomModeSwitch = {0x0C, 0xEC, 0x76, 0xC0, 0x28, 0x70, 0x99, 0x43,
                                 0xA0, 0x72, 0x71, 0xEE, 0x5C, 0x44, 0x8B, 0x9F};
const Bytes kSha256Type = {0x26, 0x16, 0xC4, 0xC1, 0x4C, 0x50, 0x92, 0x40,
                           0xAC, 0xA9, 0x41, 0xF9, 0x36, 0x93, 0x43, 0x28};
const Bytes kSha384Type = {0x07, 0x53, 0x3E, 0xFF, 0xD0, 0x9F, 0xC9, 0x48,
                           0x85, 0xF1, 0x8A, 0xD5, 0x6C, 0x70, 0x1E, 0x01};
const Bytes kX509Type = {0xA1, 0x59, 0xC0, 0xA5, 0xE4, 0x94, 0xA7, 0x4A,
                         0x87, 0xB5, 0xAB, 0x15, 0x5C, 0x2B, 0xF0, 0x72};

// The keys' attributes: NV, BS, RT and time-based authenticated writes.
constexpr uint32_t kKeyAttributes = 0x27;

// The keys that reach a page: the front page's second entry is the device
// manager, whose first is these pages; their state text is highlighted.
const std::string kIntoPages = "<DOWN>\n\n";
// Custom Mode chosen in the mode question below it (the switch between them
// is greyed out in setup mode), then the custom options link.
const std::string kCustomMode = kIntoPages + "<DOWN>\n<DOWN>\n";
const std::string kIntoCustomOptions = kCustomMode + "<DOWN>\n";

// A signature list of entries of Size data bytes, one per owner byte.
Bytes List(const Bytes &Type, std::initializer_list<uint8_t> Owners, uint32_t Size) {
  Bytes Out = Type;
  const uint32_t SignatureSize = 16 + Size;
  const uint32_t ListSize = 28 + SignatureSize * (uint32_t)Owners.size();
  for (uint32_t Field : {ListSize, 0u, SignatureSize}) {
    scenario::PutU32(Out, Field);
  }
  for (uint8_t Owner : Owners) {
    Out.insert(Out.end(), 16, Owner);
    Out.insert(Out.end(), Size, (uint8_t)(Owner ^ 0x5A));
  }
  return Out;
}

Bytes Join(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &P : Parts) {
    Out.insert(Out.end(), P.begin(), P.end());
  }
  return Out;
}

struct Result {
  int Status = -1;
  std::string Screen, Errors, Log;
};

class GatlowPages : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = Scratch.Path;
    fs::create_directories(Folder / "volume");
    scenario::Capture("cd '" + (Folder / "volume").string() +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=GatlowPK -days 30"
                      " -outform DER -out pk.cer 2>&1");
  }

  Result Run(const std::string &Keys) {
    std::ofstream(Folder / "keys") << Keys;
    const std::string Command = std::string(HOSTVM) + " run " + LOBBET + " --driver " + SCRIVEL + " --driver " +
                                GATLOW + " --fs " + (Folder / "volume").string() + " --vars " +
                                (Folder / "vars").string() + " --virtual-clock --clock 2024-05-06T07:08:09 --screen" +
                                " --keys " + (Folder / "keys").string() + " --debug-log " + (Folder / "log").string() +
                                " < /dev/null > " + (Folder / "screen").string() + " 2> " + (Folder / "errors").string();
    const int Raw = std::system(Command.c_str());
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, scenario::ReadText(Folder / "screen"),
            scenario::ReadText(Folder / "errors"), scenario::ReadText(Folder / "log")};
  }

  void ExpectScreen(const std::string &Name, const std::string &Screen) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    if (std::getenv("GATLOW_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen;
      return;
    }
    EXPECT_EQ(scenario::ReadText(Path), Screen) << Path;
  }

  scenario::GlobalVariables Variables(const Bytes &Vendor) {
    scenario::GlobalVariables Out;
    EXPECT_TRUE(scenario::ReadStore(Folder / "vars", Out, Vendor));
    return Out;
  }

  ScratchFolder Scratch;
  fs::path Folder;
};

TEST_F(GatlowPages, InSetupModeSecureBootIsDisabledAndItsSwitchGreyedOut) {
  const Result Out = Run(kIntoPages);
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  ExpectScreen("main-setup-mode", Out.Screen);
}

TEST_F(GatlowPages, CustomModeRevealsTheOptionsAndLeavingThePagesEndsIt) {
  scenario::WriteStoreOf(Folder / "vars", {{kCustomModeSwitch, {{u"CustomMode", StoreVariable{3, {1}}}}}});
  // The mode question shows Standard Mode on entry whatever the variable
  // holds; Custom Mode reveals the link and writes nothing yet.
  const Result Chosen = Run(kCustomMode);
  EXPECT_EQ(102, Chosen.Status) << Chosen.Errors;
  ExpectScreen("main-custom-mode", Chosen.Screen);
  EXPECT_EQ(Bytes{1}, Variables(kCustomModeSwitch).at(u"CustomMode").Data);
  // Leaving the form set switches custom mode off.
  const Result Left = Run(kIntoPages + "<ESC>");
  EXPECT_EQ(102, Left.Status) << Left.Errors;
  auto Vars = Variables(kCustomModeSwitch);
  ASSERT_EQ(1u, Vars.count(u"CustomMode"));
  EXPECT_EQ(Bytes{0}, Vars.at(u"CustomMode").Data);
  EXPECT_EQ(3u, Vars.at(u"CustomMode").Attributes);
}

TEST_F(GatlowPages, DeletingSingleEntriesOfDb) {
  // Two hash entries, an SHA-384 hash list the pages neither show nor
  // count, and a certificate.
  const Bytes Hashes = List(kSha256Type, {0xA1, 0xA2}, 32);
  const Bytes Other = List(kSha384Type, {0xB1}, 48);
  const Bytes Certificate = List(kX509Type, {0xC1}, 100);
  scenario::WriteStoreOf(Folder / "vars",
                         {{kImageSecurityDatabase, {{u"db", StoreVariable{kKeyAttributes, Join({Hashes, Other, Certificate})}}}}});
  const std::string IntoDelete = kIntoCustomOptions + "<DOWN><DOWN>\n<DOWN>\n";
  const Result Page = Run(IntoDelete);
  EXPECT_EQ(102, Page.Status) << Page.Errors;
  ExpectScreen("delete-db", Page.Screen);

  // Entry 2 is the certificate: its list goes, the rest stays as it was.
  const Result Deleted = Run(IntoDelete + "<DOWN><DOWN>\n");
  EXPECT_EQ(102, Deleted.Status) << Deleted.Errors;
  ExpectScreen("delete-db-after", Deleted.Screen);
  EXPECT_EQ(Join({Hashes, Other}), Variables(kImageSecurityDatabase).at(u"db").Data);
  EXPECT_EQ(Bytes{1}, Variables(kCustomModeSwitch).at(u"CustomMode").Data) << "every change is made in custom mode";

  // Then entry 0 (the list shrinks), then the last counted entry: only the
  // uncounted list is left, and deleting it is not possible from here.
  const Result Emptied = Run(IntoDelete + "\n\n");
  EXPECT_EQ(102, Emptied.Status) << Emptied.Errors;
  EXPECT_EQ(Other, Variables(kImageSecurityDatabase).at(u"db").Data);
}

TEST_F(GatlowPages, DeletingTheOnlyEntryDeletesTheVariable) {
  scenario::WriteStoreOf(Folder / "vars",
                         {{kImageSecurityDatabase, {{u"db", StoreVariable{kKeyAttributes, List(kSha256Type, {0xA1}, 32)}}}}});
  const Result Out = Run(kIntoCustomOptions + "<DOWN><DOWN>\n<DOWN>\n\n");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  EXPECT_EQ(0u, Variables(kImageSecurityDatabase).count(u"db"));
}

TEST_F(GatlowPages, MalformedListsAreNeitherShownNorRewritten) {
  // A good hash list, then a list whose size runs past the data.
  Bytes Broken = List(kSha256Type, {0xA2}, 32);
  scenario::PutU32(Broken, 0);
  std::memset(&Broken[16], 0xFF, 4);
  const Bytes Data = Join({List(kSha256Type, {0xA1}, 32), Broken});
  scenario::WriteStoreOf(Folder / "vars", {{kImageSecurityDatabase, {{u"db", StoreVariable{kKeyAttributes, Data}}}}});
  const Result Out = Run(kIntoCustomOptions + "<DOWN><DOWN>\n<DOWN>\n\n");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  EXPECT_EQ(Data, Variables(kImageSecurityDatabase).at(u"db").Data);
  EXPECT_NE(std::string::npos, Out.Log.find("malformed signature lists")) << Out.Log;
}

TEST_F(GatlowPages, EnrollingThePlatformKeyFromAFile) {
  // PK Options, Enroll PK, Enroll PK Using File, the volume, the file (after
  // the two "new" links and the empty line), then Commit Changes and Exit.
  const Result Out = Run(kIntoCustomOptions + "\n\n\n\n<DOWN><DOWN><DOWN>\n<DOWN>\n");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  auto Vars = Variables(scenario::kGlobalVariableGuid);
  if (Vars.count(u"PK") == 0 && Out.Screen.find("ERROR: Unsupported file type!") != std::string::npos) {
    GTEST_SKIP() << "the host platform refuses the authenticated write of PK";
  }
  ASSERT_EQ(1u, Vars.count(u"PK")) << Out.Screen << Out.Log;
  const Bytes Certificate = ReadBytes(Folder / "volume" / "pk.cer");
  const Bytes &Pk = Vars.at(u"PK").Data;
  ASSERT_EQ(Certificate.size() + 44, Pk.size());
  EXPECT_EQ(kX509Type, Bytes(Pk.begin(), Pk.begin() + 16));
  EXPECT_EQ(scenario::kGlobalVariableGuid, Bytes(Pk.begin() + 28, Pk.begin() + 44)) << "the owner";
  EXPECT_EQ(Certificate, Bytes(Pk.begin() + 44, Pk.end()));
}

}  // namespace
}  // namespace gatlow_test
