// The host platform's authenticated variables against efitools: keys and
// certificates made with openssl when the test runs (no key is kept in the
// tree), signature lists and signed updates made by efitools'
// cert-to-efi-sig-list and sign-efi-sig-list, written through the variable
// services as a key tool writes them; KeyTool itself lists the keys that a
// store file keeps. efitools is fetched with apt-get into the build folder's
// cache; without it the tests are skipped with the reason.
#include <HostVariableAuthentication.h>
#include <HostVariableStore.h>
#include <HostVariables.h>
#include <Guid/GlobalVariable.h>
#include <gtest/gtest.h>

#include "ClientPackages.h"
#include "HostvmProcess.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr UINT32 kKeyAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                  EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
constexpr UINT32 kAppend = EFI_VARIABLE_APPEND_WRITE;
constexpr const char *kOwner = "11111111-2222-3333-4444-555555555555";

std::vector<uint8_t> ReadBytes(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

class AuthenticatedVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("auth-variables-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Work);
    fs::create_directories(Work);
    std::string Why;
    if (!scenario::FetchPackage(CLIENT_CACHE, "efitools", Tools, Why)) {
      Skipped = Why;
      return;
    }
    Tools /= "usr/bin";
    for (const char *Key : {"PK", "KEK", "db", "Other"}) {
      MakeKey(Key);
    }
  }
  void TearDown() override { fs::remove_all(Work); }

  // Runs a command line in the work folder; a failure fails the test.
  void Shell(const std::string &Command) {
    const std::string Log = scenario::Capture("cd '" + Work.string() + "' && " + Command + " 2>&1; echo \"[$?]\"");
    ASSERT_NE(Log.find("[0]"), std::string::npos) << Command << "\n" << Log;
  }
  // A self-signed certificate NAME.crt with its key NAME.key, and its
  // signature list NAME.esl.
  void MakeKey(const std::string &Name) {
    Shell("openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj '/CN=Test " + Name +
          "/' -keyout " + Name + ".key -out " + Name + ".crt");
    Shell(Tool("cert-to-efi-sig-list") + " -g " + kOwner + " " + Name + ".crt " + Name + ".esl");
  }
  std::string Tool(const std::string &Name) const { return "'" + (Tools / Name).string() + "'"; }
  // An update of Variable to the lists of Esl (a file in the work folder, or
  // /dev/null for none), signed by Signer at Time; the .auth file's bytes.
  std::vector<uint8_t> Signed(const std::string &Variable, const std::string &Esl, const std::string &Signer,
                              const std::string &Time, bool Append = false) {
    const std::string Out = Variable + "-" + std::to_string(Made++) + ".auth";
    Shell(Tool("sign-efi-sig-list") + (Append ? " -a" : "") + " -t '" + Time + "' -k " + Signer + ".key -c " +
          Signer + ".crt " + Variable + " " + Esl + " " + Out);
    return ReadBytes(Work / Out);
  }
  std::vector<uint8_t> Esl(const std::string &Name) { return ReadBytes(Work / (Name + ".esl")); }

  static const EFI_GUID &GuidOf(const std::u16string &Name) {
    return Name == u"PK" || Name == u"KEK" ? gEfiGlobalVariableGuid : kImageSecurityDatabaseGuid;
  }
  EFI_STATUS Set(const std::u16string &Name, const std::vector<uint8_t> &Payload, UINT32 Attributes = kKeyAttributes) {
    return Vars->SetVariable(Name.c_str(), &GuidOf(Name), Attributes, Payload.size(), Payload.data());
  }
  // The data of a variable (empty when it is absent).
  std::vector<uint8_t> Get(const std::u16string &Name, const EFI_GUID &Guid) {
    std::vector<uint8_t> Data(8192);
    UINTN Size = Data.size();
    if (Vars->GetVariable(Name.c_str(), &Guid, nullptr, &Size, Data.data()) != EFI_SUCCESS) {
      return {};
    }
    Data.resize(Size);
    return Data;
  }
  std::vector<uint8_t> Get(const std::u16string &Name) { return Get(Name, GuidOf(Name)); }
  // SetupMode, SecureBoot and SecureBootEnable as three digits ('-' when absent).
  std::string Modes() {
    std::string Out;
    for (const auto &Data : {Get(u"SetupMode", gEfiGlobalVariableGuid), Get(u"SecureBoot", gEfiGlobalVariableGuid),
                             Get(u"SecureBootEnable", kSecureBootSwitchGuid)}) {
      Out += Data.size() == 1 ? static_cast<char>('0' + Data[0]) : '-';
    }
    return Out;
  }
  // Platform key and key exchange key enrolled: user mode.
  void EnrolPlatformAndExchangeKeys() {
    ASSERT_EQ(Set(u"PK", Signed("PK", "PK.esl", "PK", "2024-01-01 10:00:00")), EFI_SUCCESS);
    ASSERT_EQ(Set(u"KEK", Signed("KEK", "KEK.esl", "PK", "2024-01-01 10:00:00")), EFI_SUCCESS);
  }
  void StartPlatform(VariableStore &Store) {
    Vars = std::make_unique<Variables>(Store);
    Vars->StartSecureBoot();
  }
  // A store file at Path that holds PK, KEK and db (db's time stamp
  // 2024-02-01 10:00:00), written by a platform that is gone again.
  void WriteStoreWithKeys(const std::string &Path) {
    std::string Error;
    auto Store = FileVariableStore::Open(Path, Error);
    ASSERT_NE(Store, nullptr) << Error;
    StartPlatform(*Store);
    EnrolPlatformAndExchangeKeys();
    ASSERT_EQ(Set(u"db", Signed("db", "db.esl", "KEK", "2024-02-01 10:00:00")), EFI_SUCCESS);
    Vars.reset();
  }

  fs::path Work;
  fs::path Tools;
  std::string Skipped;
  int Made = 0;
  MemoryVariableStore Memory;
  std::unique_ptr<Variables> Vars;
};

#define SKIP_WITHOUT_EFITOOLS() \
  if (!Skipped.empty()) GTEST_SKIP() << Skipped

// In setup mode the platform key is taken; from then on KEK must be signed
// by it and db by a key exchange key, and each variable reads back as the
// signature lists with the time-based attribute.
TEST_F(AuthenticatedVariables, SignedUpdatesEnrolThePlatformKeyTheKeyExchangeKeyAndDb) {
  SKIP_WITHOUT_EFITOOLS();
  StartPlatform(Memory);
  EXPECT_EQ(Modes(), "10-");
  ASSERT_EQ(Set(u"PK", Signed("PK", "PK.esl", "PK", "2024-01-01 10:00:00")), EFI_SUCCESS);
  EXPECT_EQ(Modes(), "011");
  EXPECT_EQ(Set(u"KEK", Signed("KEK", "KEK.esl", "PK", "2024-01-01 10:00:00")), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", Signed("db", "db.esl", "KEK", "2024-01-01 10:00:00")), EFI_SUCCESS);
  // The platform key signs the databases too.
  EXPECT_EQ(Set(u"dbx", Signed("dbx", "Other.esl", "PK", "2024-01-01 10:00:00")), EFI_SUCCESS);
  for (const auto &[Name, File] : {std::pair{u"PK", "PK"}, {u"KEK", "KEK"}, {u"db", "db"}, {u"dbx", "Other"}}) {
    UINT32 Attributes = 0;
    UINTN Size = 0;
    EXPECT_EQ(Vars->GetVariable(std::u16string(Name).c_str(), &GuidOf(Name), &Attributes, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Attributes, kKeyAttributes);
    EXPECT_EQ(Get(Name), Esl(File)) << File;
  }
}

// In user mode a changed byte, a time stamp not later than the variable's,
// the wrong signer or no authentication at all is refused, and the
// variable keeps its value.
TEST_F(AuthenticatedVariables, TamperedReplayedAndWronglySignedUpdatesAreRefused) {
  SKIP_WITHOUT_EFITOOLS();
  StartPlatform(Memory);
  EnrolPlatformAndExchangeKeys();
  const auto Good = Signed("db", "db.esl", "KEK", "2024-02-01 10:00:00");
  ASSERT_EQ(Set(u"db", Good), EFI_SUCCESS);
  const auto Newer = Signed("db", "Other.esl", "KEK", "2024-03-01 10:00:00");
  auto ChangedData = Newer;
  ChangedData[ChangedData.size() - 1] ^= 1;
  auto ChangedSignature = Newer;
  ChangedSignature[ChangedSignature.size() - Esl("Other").size() - 20] ^= 1;
  auto ChangedTime = Newer;
  ChangedTime[5] ^= 1;  // the minute: the signature no longer matches
  auto Padded = Newer;
  Padded[15] = 1;  // Pad2 must be 0
  auto BadLength = Newer;
  BadLength[16 + 3] = 0x7F;  // the certificate runs past the payload
  struct Case {
    const char *What;
    std::u16string Name;
    std::vector<uint8_t> Payload;
    UINT32 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"a byte of the data changed", u"db", ChangedData, kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"a byte of the signature changed", u"db", ChangedSignature, kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"a byte of the time stamp changed", u"db", ChangedTime, kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"a pad byte set", u"db", Padded, kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"a certificate past the end", u"db", BadLength, kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"the same time stamp again", u"db", Signed("db", "Other.esl", "KEK", "2024-02-01 10:00:00"), kKeyAttributes,
       EFI_SECURITY_VIOLATION},
      {"an older time stamp", u"db", Signed("db", "Other.esl", "KEK", "2024-01-15 10:00:00"), kKeyAttributes,
       EFI_SECURITY_VIOLATION},
      {"the update written again", u"db", Good, kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"db signed by a key no list holds", u"db", Signed("db", "Other.esl", "Other", "2024-03-01 10:00:00"),
       kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"db signed by its own key", u"db", Signed("db", "Other.esl", "db", "2024-03-01 10:00:00"), kKeyAttributes,
       EFI_SECURITY_VIOLATION},
      {"KEK signed by a key exchange key", u"KEK", Signed("KEK", "Other.esl", "KEK", "2024-03-01 10:00:00"),
       kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"PK signed by another key", u"PK", Signed("PK", "Other.esl", "Other", "2024-03-01 10:00:00"), kKeyAttributes,
       EFI_SECURITY_VIOLATION},
      {"signed for another variable", u"db", Signed("dbx", "Other.esl", "KEK", "2024-03-01 10:00:00"),
       kKeyAttributes, EFI_SECURITY_VIOLATION},
      {"signed without the append attribute it is written with", u"db", Newer, kKeyAttributes | kAppend,
       EFI_SECURITY_VIOLATION},
      {"the lists without authentication", u"db", Esl("Other"),
       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
       EFI_INVALID_PARAMETER},
      {"a deletion without authentication", u"db", {}, 0, EFI_SECURITY_VIOLATION},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Set(Case.Name, Case.Payload, Case.Attributes), Case.Expected) << Case.What;
  }
  EXPECT_EQ(Get(u"db"), Esl("db"));
  EXPECT_EQ(Get(u"KEK"), Esl("KEK"));
  EXPECT_EQ(Get(u"PK"), Esl("PK"));
  // The newer update itself goes through.
  EXPECT_EQ(Set(u"db", Newer), EFI_SUCCESS);
  EXPECT_EQ(Get(u"db"), Esl("Other"));
}

// An append may carry an older time stamp and never moves the variable's
// back; entries db already holds are not added twice.
TEST_F(AuthenticatedVariables, AppendsAddOnlyNewEntries) {
  SKIP_WITHOUT_EFITOOLS();
  StartPlatform(Memory);
  EnrolPlatformAndExchangeKeys();
  ASSERT_EQ(Set(u"db", Signed("db", "db.esl", "KEK", "2024-02-01 10:00:00")), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", Signed("db", "Other.esl", "KEK", "2024-01-20 10:00:00", true), kKeyAttributes | kAppend),
            EFI_SUCCESS);
  auto Both = Esl("db");
  const auto Other = Esl("Other");
  Both.insert(Both.end(), Other.begin(), Other.end());
  EXPECT_EQ(Get(u"db"), Both);
  EXPECT_EQ(Set(u"db", Signed("db", "Other.esl", "KEK", "2024-01-21 10:00:00", true), kKeyAttributes | kAppend),
            EFI_SUCCESS);
  EXPECT_EQ(Get(u"db"), Both);
  // The time stamp is still the replacement's.
  EXPECT_EQ(Set(u"db", Signed("db", "db.esl", "KEK", "2024-01-25 10:00:00")), EFI_SECURITY_VIOLATION);
  // An append to KEK must be signed by the platform key.
  EXPECT_EQ(Set(u"KEK", Signed("KEK", "Other.esl", "KEK", "2024-03-01 10:00:00", true), kKeyAttributes | kAppend),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Set(u"KEK", Signed("KEK", "Other.esl", "PK", "2024-03-01 10:00:00", true), kKeyAttributes | kAppend),
            EFI_SUCCESS);
  // db now also takes what the new key exchange key signs.
  EXPECT_EQ(Set(u"db", Signed("db", "db.esl", "Other", "2024-03-01 10:00:00")), EFI_SUCCESS);
  // An append of nothing to a variable that does not exist makes none.
  EXPECT_EQ(Set(u"dbx", Signed("dbx", "/dev/null", "KEK", "2024-03-01 10:00:00", true), kKeyAttributes | kAppend),
            EFI_SUCCESS);
  UINTN Size = 0;
  EXPECT_EQ(Vars->GetVariable(u"dbx", &kImageSecurityDatabaseGuid, nullptr, &Size, nullptr), EFI_NOT_FOUND);
}

// A signed update with no lists deletes the platform key: setup mode again,
// where keys change unsigned; a new platform key ends it.
TEST_F(AuthenticatedVariables, DeletingThePlatformKeyReturnsToSetupMode) {
  SKIP_WITHOUT_EFITOOLS();
  StartPlatform(Memory);
  EnrolPlatformAndExchangeKeys();
  EXPECT_EQ(Set(u"PK", Signed("PK", "/dev/null", "Other", "2024-02-01 10:00:00")), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Modes(), "011");
  ASSERT_EQ(Set(u"PK", Signed("PK", "/dev/null", "PK", "2024-02-01 10:00:00")), EFI_SUCCESS);
  EXPECT_EQ(Get(u"PK"), std::vector<uint8_t>{});
  EXPECT_EQ(Modes(), "100");
  EXPECT_EQ(Set(u"KEK", Signed("KEK", "Other.esl", "Other", "2024-01-01 09:00:00")), EFI_SUCCESS);
  EXPECT_EQ(Set(u"PK", Signed("PK", "Other.esl", "Other", "2024-02-02 10:00:00")), EFI_SUCCESS);
  EXPECT_EQ(Modes(), "011");
}

// What the platform's pages write: a header with the time and an empty
// signature, taken only in custom mode; the mode variables are the
// platform's own.
TEST_F(AuthenticatedVariables, CustomModeTakesUnsignedUpdatesAndTheModeVariablesAreReadOnly) {
  SKIP_WITHOUT_EFITOOLS();
  StartPlatform(Memory);
  EnrolPlatformAndExchangeKeys();
  // TimeStamp 2024-01-01 08:00:00, then WIN_CERTIFICATE_UEFI_GUID of 24
  // bytes with no certificate data.
  std::vector<uint8_t> Unsigned = {0xE8, 0x07, 1, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   24,   0,    0, 0, 0, 2, 0xF1, 0x0E};
  const auto *Pkcs7 = reinterpret_cast<const uint8_t *>(&kCertTypePkcs7Guid);
  Unsigned.insert(Unsigned.end(), Pkcs7, Pkcs7 + sizeof(EFI_GUID));
  auto WithDb = Unsigned;
  const auto Db = Esl("db");
  WithDb.insert(WithDb.end(), Db.begin(), Db.end());
  constexpr UINT32 kSwitch = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  const UINT8 On = 1, Off = 0, Two = 2;
  EXPECT_EQ(Set(u"db", WithDb), EFI_SECURITY_VIOLATION);
  ASSERT_EQ(Vars->SetVariable(u"CustomMode", &kCustomModeSwitchGuid, kSwitch, 1, &On), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", WithDb), EFI_SUCCESS);
  EXPECT_EQ(Set(u"KEK", Unsigned), EFI_SUCCESS);  // deleted
  EXPECT_EQ(Get(u"KEK"), std::vector<uint8_t>{});
  ASSERT_EQ(Vars->SetVariable(u"CustomMode", &kCustomModeSwitchGuid, kSwitch, 1, &Off), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", Unsigned), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Get(u"db"), Db);

  const EFI_GUID &Global = gEfiGlobalVariableGuid;
  constexpr UINT32 kState = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  for (const char16_t *Name : {u"SetupMode", u"SecureBoot", u"AuditMode", u"DeployedMode"}) {
    EXPECT_EQ(Vars->SetVariable(Name, &Global, kState, 1, &On), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Vars->SetVariable(Name, &Global, 0, 0, nullptr), EFI_WRITE_PROTECTED);
  }
  EXPECT_EQ(Vars->SetVariable(u"CustomMode", &kCustomModeSwitchGuid, kSwitch, 1, &Two), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars->SetVariable(u"CustomMode", &kCustomModeSwitchGuid, kSwitch | EFI_VARIABLE_RUNTIME_ACCESS, 1, &On),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Vars->SetVariable(u"SecureBootEnable", &kSecureBootSwitchGuid, 0, 0, nullptr), EFI_INVALID_PARAMETER);
  // Turning Secure Boot off takes effect at the next start.
  ASSERT_EQ(Vars->SetVariable(u"SecureBootEnable", &kSecureBootSwitchGuid, kSwitch, 1, &Off), EFI_SUCCESS);
  EXPECT_EQ(Modes(), "010");
  Vars->StartSecureBoot();
  EXPECT_EQ(Modes(), "000");
  // Custom mode ends where boot services end.
  ASSERT_EQ(Vars->SetVariable(u"CustomMode", &kCustomModeSwitchGuid, kSwitch, 1, &On), EFI_SUCCESS);
  Vars->EnterRuntime();
  EXPECT_EQ(Set(u"db", Unsigned), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Get(u"db"), Db);
}

// A store file keeps the keys and their time stamps: after a restart the
// platform is in user mode and an update older than the kept one is still
// refused.
TEST_F(AuthenticatedVariables, TheStoreKeepsKeysAndTimeStampsAcrossARestart) {
  SKIP_WITHOUT_EFITOOLS();
  const std::string Path = (Work / "vars").string();
  ASSERT_NO_FATAL_FAILURE(WriteStoreWithKeys(Path));
  std::string Error;
  auto Store = FileVariableStore::Open(Path, Error);
  ASSERT_NE(Store, nullptr) << Error;
  StartPlatform(*Store);
  EXPECT_EQ(Modes(), "011");
  EXPECT_EQ(Get(u"db"), Esl("db"));
  EXPECT_EQ(Set(u"db", Signed("db", "Other.esl", "KEK", "2024-01-31 10:00:00")), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Set(u"db", Signed("db", "Other.esl", "KEK", "2024-02-01 10:00:01")), EFI_SUCCESS);
}

// KeyTool, on a store file that holds the keys, finds the platform in user
// mode with Secure Boot on, and lists the key exchange key by its subject.
TEST_F(AuthenticatedVariables, KeyToolListsTheEnrolledKeys) {
  SKIP_WITHOUT_EFITOOLS();
  const std::string Path = (Work / "vars").string();
  ASSERT_NO_FATAL_FAILURE(WriteStoreWithKeys(Path));
  fs::create_directories(Work / "esp");
  fs::copy_file(Tools / "../lib/efitools/x86_64-linux-gnu/KeyTool.efi", Work / "esp/KeyTool.efi");
  for (const auto &[Keys, Screen] : {std::pair{"", "KeyTool-user-mode"}, {"<DOWN><ENTER><DOWN><ENTER><ENTER>", "KeyTool-KEK"}}) {
    SCOPED_TRACE(Screen);
    std::ofstream(Work / "keys") << Keys;
    const auto Run = scenario::RunHostvm(HOSTVM,
                                         {"run", (Work / "esp/KeyTool.efi").string(), "--fs", (Work / "esp").string(),
                                          "--vars", Path, "--virtual-clock", "--clock", "2024-01-31T12:30:00",
                                          "--keys", (Work / "keys").string(), "--screen"},
                                         Work);
    EXPECT_EQ(Run.Status, 102) << Run.Errors;
    const std::string Expected = std::string(EXPECTED_SCREENS) + "/" + Screen + ".txt";
    if (std::getenv("CLIENT_WRITE_SCREENS") != nullptr) {
      std::ofstream(Expected, std::ios::binary) << Run.Output;
    } else {
      EXPECT_EQ(scenario::ReadText(Expected), Run.Output) << Expected;
    }
  }
}

}  // namespace
}  // namespace host
