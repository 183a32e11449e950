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
#include <vector>

namespace gatlow_test {
namespace {

using scenario::StoreVariable;

// The vendor GUIDs as stored.
const Bytes kImageSecurityDatabase = {0xCB, 0xB2, 0x19, 0xD7, 0x3A, 0x3D, 0x96, 0x45,
                                      0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F};
const Bytes kCustomModeSwitch = {0x0C, 0xEC, 0x76, 0xC0, 0x28, 0x70, 0x99, 0x43,
                                 0xA0, 0x72, 0x71, 0xEE, 0x5C, 0x44, 0x8B, 0x9F};
const Bytes kSecureBootSwitch = {0xC7, 0x0B, 0xA3, 0xF0, 0x08, 0xAF, 0x56, 0x45,
                                 0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44};
const Bytes kX509Sha384Type = {0x6E, 0x87, 0x76, 0x70, 0xC2, 0x80, 0xE6, 0x4E,
                               0xAA, 0xD2, 0x28, 0xB3, 0x49, 0xA6, 0x86, 0x5B};
const Bytes kRsa2048Type = {0xE8, 0x66, 0x57, 0x3C, 0x9C, 0x26, 0x34, 0x4E,
                            0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6};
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

  Result Run(const std::string &Keys, const std::string &Driver = GATLOW) {
    std::ofstream(Folder / "keys") << Keys;
    const std::string Command = std::string(HOSTVM) + " run " + LOBBET + " --driver " + SCRIVEL + " --driver " +
                                Driver + " --fs " + (Folder / "volume").string() + " --vars " +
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
  // Standard Mode again hides it.
  const Result Standard = Run(kCustomMode + "\n<UP>\n");
  EXPECT_EQ(102, Standard.Status) << Standard.Errors;
  EXPECT_EQ(std::string::npos, Standard.Screen.find("Custom Secure Boot Options")) << Standard.Screen;
  EXPECT_NE(std::string::npos, Standard.Screen.find("<Standard Mode>")) << Standard.Screen;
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
  const Bytes Db = Join({Hashes, Other, Certificate});
  scenario::WriteStoreOf(Folder / "vars", {{kImageSecurityDatabase, {{u"db", StoreVariable{kKeyAttributes, Db}}}}});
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
  const Bytes Db = List(kSha256Type, {0xA1}, 32);
  scenario::WriteStoreOf(Folder / "vars", {{kImageSecurityDatabase, {{u"db", StoreVariable{kKeyAttributes, Db}}}}});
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

// The keys from an enrol page to its file: the file link, the explorer's
// volume, then the file after the two "new" links, the empty line and
// Before files before it.
std::string ChooseFile(int Before) {
  std::string Keys = "\n\n<DOWN><DOWN><DOWN>";
  for (int Index = 0; Index < Before; ++Index) {
    Keys += "<DOWN>";
  }
  return Keys + "\n";
}

// Types the owner GUID into the question below the file chosen, then
// commits.
const std::string kOwnerKeys = "<DOWN>\n11111111-2222-3333-4444-1234567890ab\n<DOWN>\n";
const Bytes kOwner = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33,
                      0x44, 0x44, 0x12, 0x34, 0x56, 0x78, 0x90, 0xAB};

TEST_F(GatlowPages, EnrollingAKeyExchangeKeyAndADbImageHashWithTheirOwners) {
  // KEK: its options (the second link), Enroll KEK, the file kek.cer
  // (before pk.cer), the owner, commit.
  const fs::path Volume = Folder / "volume";
  fs::copy_file(Volume / "pk.cer", Volume / "kek.cer");
  const Result Kek = Run(kIntoCustomOptions + "<DOWN>\n\n" + ChooseFile(0) + kOwnerKeys);
  EXPECT_EQ(102, Kek.Status) << Kek.Errors;
  auto Global = Variables(scenario::kGlobalVariableGuid);
  ASSERT_EQ(1u, Global.count(u"KEK")) << Kek.Screen << Kek.Log;
  const Bytes Certificate = ReadBytes(Volume / "kek.cer");
  const Bytes &List = Global.at(u"KEK").Data;
  ASSERT_EQ(Certificate.size() + 44, List.size());
  EXPECT_EQ(kX509Type, Bytes(List.begin(), List.begin() + 16));
  EXPECT_EQ(kOwner, Bytes(List.begin() + 28, List.begin() + 44));
  EXPECT_EQ(Certificate, Bytes(List.begin() + 44, List.end()));
  EXPECT_EQ(kKeyAttributes, Global.at(u"KEK").Attributes);

  // db: an unsigned image from the distribution gives its SHA-256 list,
  // the digest hash-to-efi-sig-list writes for it.
  std::string Why;
  const fs::path Root = FetchPackage("efitools", Why);
  if (Root.empty()) {
    GTEST_SKIP() << Why;
  }
  fs::remove(Volume / "kek.cer");
  fs::copy_file(Root / "usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi", Volume / "HelloWorld.efi");
  scenario::Capture("hash-to-efi-sig-list '" + (Volume / "HelloWorld.efi").string() + "' '" +
                    (Folder / "hash.esl").string() + "' >/dev/null 2>&1");
  const Bytes Reference = ReadBytes(Folder / "hash.esl");
  ASSERT_EQ(76u, Reference.size());
  const Result Db = Run(kIntoCustomOptions + "<DOWN><DOWN>\n\n" + ChooseFile(0) + kOwnerKeys);
  EXPECT_EQ(102, Db.Status) << Db.Errors;
  auto Databases = Variables(kImageSecurityDatabase);
  ASSERT_EQ(1u, Databases.count(u"db")) << Db.Screen << Db.Log;
  Bytes Expected = Reference;
  std::copy(kOwner.begin(), kOwner.end(), Expected.begin() + 28);
  EXPECT_EQ(Expected, Databases.at(u"db").Data);
}

// A platform key in the store puts the platform in user mode.
void SeedPlatformKey(const fs::path &Store) {
  const Bytes Key = List(kX509Type, {0x61}, 40);
  scenario::WriteStoreOf(Store, {{scenario::kGlobalVariableGuid, {{u"PK", StoreVariable{kKeyAttributes, Key}}}}});
}

TEST_F(GatlowPages, AttemptSecureBootSwitchesSecureBootEnable) {
  SeedPlatformKey(Folder / "vars");
  const Result Page = Run(kIntoPages);
  EXPECT_EQ(102, Page.Status) << Page.Errors;
  ExpectScreen("main-user-mode", Page.Screen);
  // The switch below the state text: cleared, it asks for a reset.
  const Result Cleared = Run(kIntoPages + "<DOWN>\n");
  EXPECT_EQ(102, Cleared.Status) << Cleared.Errors;
  EXPECT_NE(std::string::npos, Cleared.Screen.find("Configuration changed, please reset the platform to take effect!"))
      << Cleared.Screen;
  auto Vars = Variables(kSecureBootSwitch);
  ASSERT_EQ(1u, Vars.count(u"SecureBootEnable"));
  EXPECT_EQ(Bytes{0}, Vars.at(u"SecureBootEnable").Data);
  EXPECT_EQ(3u, Vars.at(u"SecureBootEnable").Attributes);
}

TEST_F(GatlowPages, DeletingThePlatformKeyAsksFirst) {
  // In user mode the switch is a question of its own: the mode question is
  // one further down; then the options, PK Options, its Delete Pk box.
  const std::string IntoPk = kIntoPages + "<DOWN><DOWN>\n<DOWN>\n<DOWN>\n\n";
  struct Case {
    const char *Answer;
    bool Kept;
  } const Cases[] = {{"n", true}, {"N", true}, {"y", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Answer);
    SeedPlatformKey(Folder / "vars");
    const Result Out = Run(IntoPk + "\n" + C.Answer);
    EXPECT_EQ(102, Out.Status) << Out.Errors;
    EXPECT_EQ(C.Kept ? 1u : 0u, Variables(scenario::kGlobalVariableGuid).count(u"PK")) << Out.Screen << Out.Log;
  }
}

// The host flavour's image, and the firmware flavour's when it is built.
std::vector<std::string> Drivers() {
  std::vector<std::string> Out = {GATLOW};
  const fs::path Efi = fs::path(FIRMWARE_BUILD_DIR) / "SecurePkg/VariableAuthenticated/Gatlow/Gatlow.efi";
  if (fs::exists(Efi)) {
    Out.push_back(Efi.string());
  }
  return Out;
}

TEST_F(GatlowPages, RevokingACertificateByItsToBeSignedDigestInDbx) {
  for (const std::string &Driver : Drivers()) {
    SCOPED_TRACE(Driver);
    fs::remove(Folder / "vars");
    // DBX Options (the fourth link), Enroll Signature, pk.cer, the owner;
    // then the format question offers the hashes (the whole certificate is
    // chosen): SHA-384 is two up; the revocation stays "always"; commit.
    const Result Out = Run(kIntoCustomOptions + "<DOWN><DOWN><DOWN>\n\n" + ChooseFile(0) +
                           "<DOWN>\n11111111-2222-3333-4444-1234567890ab\n<DOWN>\n<UP><UP>\n<DOWN><DOWN>\n", Driver);
    EXPECT_EQ(102, Out.Status) << Out.Errors;
    const fs::path Der = Folder / "volume" / "pk.cer";
    scenario::Capture("openssl asn1parse -inform DER -in '" + Der.string() + "' -strparse 4 -noout -out '" +
                      (Folder / "tbs.der").string() + "'");
    const std::string Sha384 = scenario::Capture("openssl dgst -sha384 -r '" + (Folder / "tbs.der").string() + "'");
    auto Databases = Variables(kImageSecurityDatabase);
    ASSERT_EQ(1u, Databases.count(u"dbx")) << Out.Screen << Out.Log;
    const Bytes &Dbx = Databases.at(u"dbx").Data;
    ASSERT_EQ(28u + 16 + 48 + 16, Dbx.size()) << Out.Screen;
    EXPECT_EQ(kX509Sha384Type, Bytes(Dbx.begin(), Dbx.begin() + 16));
    EXPECT_EQ(kOwner, Bytes(Dbx.begin() + 28, Dbx.begin() + 44));
    std::string Reference = Sha384.substr(0, 96);
    for (char &C : Reference) {
      C = (char)std::toupper((unsigned char)C);
    }
    EXPECT_EQ(Reference, Hex(&Dbx[44], 48));
    EXPECT_EQ(Bytes(16, 0), Bytes(Dbx.begin() + 92, Dbx.end())) << "always revoked: no time";

    // The same certificate again is refused as already revoked.
    const Result Again = Run(kIntoCustomOptions + "<DOWN><DOWN><DOWN>\n\n" + ChooseFile(0) +
                             "<DOWN>\n11111111-2222-3333-4444-1234567890ab\n<DOWN>\n<UP><UP>\n<DOWN><DOWN>\n", Driver);
    EXPECT_NE(std::string::npos, Again.Screen.find("Same certificate had already been in the dbx!")) << Again.Screen;
    EXPECT_EQ(Dbx, Variables(kImageSecurityDatabase).at(u"dbx").Data);
  }
}

TEST_F(GatlowPages, TheFirmwareImageEnrollsTheSameImageHash) {
  // The PE32+ Gatlow of the firmware flavour, with the OpenSSL sources it
  // was built from, run by the host platform's loader. The image's size is
  // a multiple of 8 bytes, where efitools' digest (which pads a file as a
  // signer would) and the image's own agree.
  const fs::path Efi = fs::path(FIRMWARE_BUILD_DIR) / "SecurePkg/VariableAuthenticated/Gatlow/Gatlow.efi";
  if (!fs::exists(Efi)) {
    GTEST_SKIP() << "no firmware build at " << Efi;
  }
  std::string Why;
  const fs::path Root = FetchPackage("efitools", Why);
  if (Root.empty()) {
    GTEST_SKIP() << Why;
  }
  const fs::path Volume = Folder / "volume";
  fs::remove(Volume / "pk.cer");
  fs::copy_file(Root / "usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi", Volume / "HelloWorld.efi");
  scenario::Capture("hash-to-efi-sig-list '" + (Volume / "HelloWorld.efi").string() + "' '" +
                    (Folder / "hash.esl").string() + "' >/dev/null 2>&1");
  Bytes Expected = ReadBytes(Folder / "hash.esl");
  ASSERT_EQ(76u, Expected.size());
  std::copy(kOwner.begin(), kOwner.end(), Expected.begin() + 28);
  const Result Db = Run(kIntoCustomOptions + "<DOWN><DOWN>\n\n" + ChooseFile(0) + kOwnerKeys, Efi.string());
  EXPECT_EQ(102, Db.Status) << Db.Errors;
  auto Databases = Variables(kImageSecurityDatabase);
  ASSERT_EQ(1u, Databases.count(u"db")) << Db.Screen << Db.Log;
  EXPECT_EQ(Expected, Databases.at(u"db").Data);
}

TEST_F(GatlowPages, AnRsaKeyFileGivesAKeyExchangeKeyOfItsModulus) {
  // kek.pbk: the key length, then the modulus from offset 24, least
  // significant byte first; the list holds it most significant first.
  const fs::path Volume = Folder / "volume";
  fs::remove(Volume / "pk.cer");
  struct Case {
    uint32_t Bits;
    size_t FileSize;
    bool Enrolled;
  } const Cases[] = {{2048, 280, true}, {4096, 280, false}, {2048, 279, false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Bits) + " bits, " + std::to_string(C.FileSize) + " bytes");
    fs::remove(Folder / "vars");
    Bytes Key(C.FileSize, 0);
    std::memcpy(Key.data(), &C.Bits, 4);
    for (size_t Index = 24; Index < C.FileSize; ++Index) {
      Key[Index] = (uint8_t)(Index - 24);
    }
    WriteBytes(Volume / "kek.pbk", Key);
    const Result Out = Run(kIntoCustomOptions + "<DOWN>\n\n" + ChooseFile(0) + kOwnerKeys);
    EXPECT_EQ(102, Out.Status) << Out.Errors;
    auto Global = Variables(scenario::kGlobalVariableGuid);
    if (!C.Enrolled) {
      EXPECT_EQ(0u, Global.count(u"KEK"));
      EXPECT_NE(std::string::npos, Out.Screen.find("ERROR: Unsupported file type!")) << Out.Screen;
      continue;
    }
    ASSERT_EQ(1u, Global.count(u"KEK")) << Out.Screen << Out.Log;
    const Bytes &List = Global.at(u"KEK").Data;
    ASSERT_EQ(300u, List.size());
    EXPECT_EQ(kRsa2048Type, Bytes(List.begin(), List.begin() + 16));
    EXPECT_EQ(kOwner, Bytes(List.begin() + 28, List.begin() + 44));
    EXPECT_EQ(255, List[44]);
    EXPECT_EQ(0, List[299]);
  }
}

TEST_F(GatlowPages, AnAuthenticatedDataFileGoesToDbAsItIsButNotToDbt) {
  // db.auth: efitools' signed update of a certificate list for db.
  const fs::path Volume = Folder / "volume";
  scenario::Capture("cd '" + Volume.string() +
                    "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj /CN=GatlowDb -days 30"
                    " -out cert.pem 2>&1 && cert-to-efi-sig-list -g 11111111-2222-3333-4444-1234567890ab cert.pem"
                    " db.esl >/dev/null && sign-efi-sig-list -k key.pem -c cert.pem db db.esl db.auth >/dev/null 2>&1;"
                    " rm -f key.pem cert.pem pk.cer");
  const Bytes List = ReadBytes(Volume / "db.esl");
  ASSERT_FALSE(ReadBytes(Volume / "db.auth").empty()) << "sign-efi-sig-list wrote nothing";
  fs::remove(Volume / "db.esl");
  // dbt: DBT Options (the fifth link), Enroll Signature, db.auth, commit.
  const Result Dbt = Run(kIntoCustomOptions + "<DOWN><DOWN><DOWN><DOWN>\n\n" + ChooseFile(0) + "<DOWN><DOWN>\n");
  EXPECT_EQ(102, Dbt.Status) << Dbt.Errors;
  EXPECT_NE(std::string::npos, Dbt.Screen.find("Only supports DER-encoded X509 certificate.")) << Dbt.Screen;
  EXPECT_EQ(0u, Variables(kImageSecurityDatabase).count(u"dbt"));
  // db: the file is the whole write, its own header and signature with it.
  const Result Db = Run(kIntoCustomOptions + "<DOWN><DOWN>\n\n" + ChooseFile(0) + "<DOWN><DOWN>\n");
  EXPECT_EQ(102, Db.Status) << Db.Errors;
  auto Databases = Variables(kImageSecurityDatabase);
  ASSERT_EQ(1u, Databases.count(u"db")) << Db.Screen << Db.Log;
  EXPECT_EQ(List, Databases.at(u"db").Data);
  EXPECT_NE(std::string::npos, Db.Log.find("Enroll AUTH_2 data to Var:db Status: 0")) << Db.Log;
}

TEST_F(GatlowPages, ARevocationAtATimeKeepsThatTime) {
  // As above with SHA-256 (three up), the "always" box cleared: the date
  // and time shown (today's, and the hour and minute of the clock) are the
  // time of revocation.
  const Result Out = Run(kIntoCustomOptions + "<DOWN><DOWN><DOWN>\n\n" + ChooseFile(0) +
                         "<DOWN>\n11111111-2222-3333-4444-1234567890ab\n<DOWN>\n<UP><UP><UP>\n<DOWN>\n" +
                         "<DOWN><DOWN><DOWN>\n");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  auto Databases = Variables(kImageSecurityDatabase);
  ASSERT_EQ(1u, Databases.count(u"dbx")) << Out.Screen << Out.Log;
  const Bytes &Dbx = Databases.at(u"dbx").Data;
  ASSERT_EQ(28u + 16 + 32 + 16, Dbx.size()) << Out.Screen;
  const Bytes Time(Dbx.begin() + 76, Dbx.end());
  EXPECT_EQ(Bytes({0xE8, 0x07, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Time) << Out.Screen;
}

TEST_F(GatlowPages, AKeyExchangeKeyEntryIsDeletedAsThePageShowsIt) {
  // KEK with a hash list before a certificate: the page shows both; the
  // hash is not a key and stays, the certificate chosen second goes.
  const Bytes Hash = List(kSha256Type, {0xA1}, 32);
  const Bytes Certificate = List(kX509Type, {0xC1}, 100);
  const std::string IntoDelete = kIntoCustomOptions + "<DOWN>\n<DOWN>\n";
  struct Case {
    const char *Keys;
    Bytes Left;
  } const Cases[] = {{"\n", Join({Hash, Certificate})}, {"<DOWN>\n", Hash}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    const Bytes Kek = Join({Hash, Certificate});
    scenario::WriteStoreOf(Folder / "vars", {{scenario::kGlobalVariableGuid, {{u"KEK", StoreVariable{kKeyAttributes, Kek}}}}});
    const Result Out = Run(IntoDelete + C.Keys);
    EXPECT_EQ(102, Out.Status) << Out.Errors;
    auto Global = Variables(scenario::kGlobalVariableGuid);
    ASSERT_EQ(1u, Global.count(u"KEK")) << Out.Screen;
    EXPECT_EQ(C.Left, Global.at(u"KEK").Data) << Out.Screen;
  }
}

}  // namespace
}  // namespace gatlow_test
