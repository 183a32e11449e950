// The form browser with the real renderer: a driver of the test's own
// publishes a form set with a buffer store and a name/value store behind its
// configuration access protocol; send form is driven with scripted keys and
// the driver's stored bytes, the callbacks it saw and the screens are
// checked.
#include <HostAssertReports.h>
#include <HostFormBrowser.h>
#include <HostFormsHost.h>
#include <HostHiiPackageBytes.h>
#include <HostKeyScript.h>
#include <HostPlatform.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <StringSource.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host::hii::bytes::Bytes;
using host::hii::bytes::ByteVector;

constexpr EFI_GUID kFormSetGuid = {0x6D1F2A40, 0x13B5, 0x4C7E, {0x8A, 0x09, 0x5E, 0x31, 0xC2, 0x7B, 0x90, 0x44}};
constexpr EFI_GUID kOtherFormSetGuid = {0x6D1F2A41, 0x13B5, 0x4C7E, {0x8A, 0x09, 0x5E, 0x31, 0xC2, 0x7B, 0x90, 0x44}};
constexpr EFI_GUID kStoreGuid = {0x0B7E5C21, 0x8F3A, 0x4D62, {0x91, 0x4C, 0x27, 0xE0, 0x5A, 0x6B, 0x13, 0xD8}};

constexpr char kStrings[] = R"(
language en-US
string STR_TITLE = 1
  en-US "Browser Test"
string STR_CHECK = 2
  en-US "Feature"
string STR_NUMBER = 3
  en-US "Level"
string STR_CHOICE = 4
  en-US "Mode"
string STR_FAST = 5
  en-US "Fast"
string STR_SAFE = 6
  en-US "Safe"
string STR_HIDDEN = 7
  en-US "Only while off"
string STR_NAMED = 8
  en-US "Named value"
string STR_NAME = 9
  en-US "Speed"
string STR_RESET = 10
  en-US "Reset now"
string STR_SUBMIT_EXIT = 11
  en-US "Save and leave"
string STR_DISCARD_EXIT = 12
  en-US "Forget and leave"
string STR_EXIT = 13
  en-US "Leave"
string STR_NESTED = 14
  en-US "Open the other page"
string STR_LINK = 15
  en-US "Second form"
string STR_SECOND = 16
  en-US "Second Form"
string STR_EXTRA = 17
  en-US "Extra"
string STR_GRAY = 18
  en-US "Grayed while on"
string STR_OTHER_TITLE = 19
  en-US "Other Page"
string STR_CROSS = 20
  en-US "The other form set"
)";

// The device path text of the other form set's driver, the string that
// its cross-form-set reference names it by.
constexpr uint16_t kOtherPath = 21;

enum : uint16_t {
  kTitle = 1, kCheck, kNumber, kChoice, kFast, kSafe, kHidden, kNamed, kName, kReset, kSubmitExit, kDiscardExit,
  kExit, kNested, kLink, kSecond, kExtra, kGray, kOtherTitle, kCross
};

// Question ids.
enum : uint16_t {
  QCheck = 1, QNumber, QChoice, QNamed, QReset = 10, QSubmitExit, QDiscardExit, QExit, QNested, QLink, QCross = 16, QExtra = 20
};

constexpr uint8_t kCallback = EFI_IFR_FLAG_CALLBACK;

// The driver's store before each run: the feature off, level 3, mode Fast.
const std::vector<uint8_t> kStored = {0, 3, 1, 0, 0, 0, 0, 0};

ByteVector Op(uint8_t Code, const ByteVector &Body, bool Scope = false) {
  return Bytes().U8(Code).U8(static_cast<unsigned>(Body.size() + 2) | (Scope ? 0x80 : 0)).Raw(Body);
}
ByteVector End() { return Op(EFI_IFR_END_OP, {}); }
ByteVector QuestionHeader(uint16_t Prompt, uint16_t Id, uint16_t Store, uint16_t Offset, uint8_t Flags = 0) {
  return Bytes().U16(Prompt).U16(0).U16(Id).U16(Store).U16(Offset).U8(Flags);
}
ByteVector Join(std::initializer_list<ByteVector> Parts) {
  Bytes B;
  for (const auto &P : Parts) {
    B.Raw(P);
  }
  return B;
}

// The test's form set: every kind of storage, defaults, conditions, each
// action request, a reference to a second form and a nested page.
ByteVector FormsPackage(const EFI_GUID &Guid, bool Other, bool Rewritten = false) {
  Bytes Body;
  Body.Raw(Op(EFI_IFR_FORM_SET_OP, Bytes().Guid(Guid).U16(Other ? kOtherTitle : kTitle).U16(0).U8(0), true));
  Body.Raw(Op(EFI_IFR_VARSTORE_OP, Bytes().Guid(kStoreGuid).U16(1).U16(8).Ascii("TestData")));
  Body.Raw(Op(EFI_IFR_VARSTORE_NAME_VALUE_OP, Bytes().U16(2).Guid(kStoreGuid)));
  Body.Raw(Op(EFI_IFR_DEFAULTSTORE_OP, Bytes().U16(0).U16(0)));
  if (Other) {
    Body.Raw(Op(EFI_IFR_FORM_OP, Bytes().U16(1).U16(kOtherTitle), true));
    Body.Raw(Op(EFI_IFR_CHECKBOX_OP, Bytes().Raw(QuestionHeader(kExtra, QExtra, 1, 5)).U8(0)));
    Body.Raw(End());
    Body.Raw(End());
    return host::hii::bytes::PackageBytes(EFI_HII_PACKAGE_FORMS, Body);
  }
  Body.Raw(Op(EFI_IFR_FORM_OP, Bytes().U16(1).U16(kTitle), true));
  Body.Raw(Op(EFI_IFR_CHECKBOX_OP, Bytes().Raw(QuestionHeader(kCheck, QCheck, 1, 0, kCallback)).U8(EFI_IFR_CHECKBOX_DEFAULT)));
  Body.Raw(Op(EFI_IFR_NUMERIC_OP, Bytes().Raw(QuestionHeader(kNumber, QNumber, 1, 1)).U8(EFI_IFR_NUMERIC_SIZE_1).U8(0).U8(100).U8(1), true));
  Body.Raw(Op(EFI_IFR_DEFAULT_OP, Bytes().U16(0).U8(EFI_IFR_TYPE_NUM_SIZE_8).U8(5)));
  Body.Raw(End());
  Body.Raw(Op(EFI_IFR_ONE_OF_OP, Bytes().Raw(QuestionHeader(kChoice, QChoice, 1, 2)).U8(EFI_IFR_NUMERIC_SIZE_1).U8(0).U8(0).U8(0), true));
  Body.Raw(Op(EFI_IFR_ONE_OF_OPTION_OP, Bytes().U16(kFast).U8(0).U8(EFI_IFR_TYPE_NUM_SIZE_8).U8(1)));
  Body.Raw(Op(EFI_IFR_ONE_OF_OPTION_OP, Bytes().U16(kSafe).U8(EFI_IFR_OPTION_DEFAULT).U8(EFI_IFR_TYPE_NUM_SIZE_8).U8(2)));
  Body.Raw(End());
  // Shown while the feature is off; grayed out while it is on.
  Body.Raw(Op(EFI_IFR_SUPPRESS_IF_OP, {}, true));
  Body.Raw(Op(EFI_IFR_EQ_ID_VAL_OP, Bytes().U16(QCheck).U16(1)));
  Body.Raw(Op(EFI_IFR_TEXT_OP, Bytes().U16(kHidden).U16(0).U16(0)));
  Body.Raw(End());
  Body.Raw(Op(EFI_IFR_GRAY_OUT_IF_OP, {}, true));
  Body.Raw(Op(EFI_IFR_QUESTION_REF1_OP, Bytes().U16(QCheck)));
  Body.Raw(Op(EFI_IFR_NUMERIC_OP, Bytes().Raw(QuestionHeader(kGray, 30, 0, 0)).U8(EFI_IFR_NUMERIC_SIZE_1).U8(0).U8(9).U8(1)));
  Body.Raw(End());
  Body.Raw(Op(EFI_IFR_NUMERIC_OP, Bytes().Raw(QuestionHeader(kNamed, QNamed, 2, kName)).U8(EFI_IFR_NUMERIC_SIZE_2).U16(0).U16(0).U16(1)));
  for (auto [Prompt, Id] : {std::pair{kReset, QReset}, {kSubmitExit, QSubmitExit}, {kDiscardExit, QDiscardExit},
                            {kExit, QExit}, {kNested, QNested}}) {
    Body.Raw(Op(EFI_IFR_ACTION_OP, Bytes().Raw(QuestionHeader(Prompt, Id, 0, 0, kCallback)).U16(0)));
  }
  // Into the other form set, found by its GUID and its driver's device path.
  Body.Raw(Op(EFI_IFR_REF_OP, Bytes().Raw(QuestionHeader(kCross, QCross, 0, 0)).U16(1).U16(0).Guid(kOtherFormSetGuid)
                                  .U16(kOtherPath)));
  Body.Raw(Op(EFI_IFR_REF_OP, Bytes().Raw(QuestionHeader(kLink, QLink, 0, 0)).U16(2)));
  if (Rewritten) {
    Body.Raw(Op(EFI_IFR_TEXT_OP, Bytes().U16(kExtra).U16(0).U16(0)));
  }
  Body.Raw(End());
  Body.Raw(Op(EFI_IFR_FORM_OP, Bytes().U16(2).U16(kSecond), true));
  Body.Raw(Op(EFI_IFR_CHECKBOX_OP, Bytes().Raw(QuestionHeader(kExtra, QExtra, 1, 3)).U8(0)));
  Body.Raw(End());
  Body.Raw(End());
  return host::hii::bytes::PackageBytes(EFI_HII_PACKAGE_FORMS, Body);
}

// The driver behind the form set.
struct TestDriver {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;  // first: the protocol finds the driver
  std::vector<uint8_t> Data = kStored;
  uint16_t Speed = 0x1234;
  std::vector<std::pair<EFI_BROWSER_ACTION, uint16_t>> Calls;
  std::function<EFI_BROWSER_ACTION_REQUEST(EFI_BROWSER_ACTION, uint16_t)> OnCallback;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_BOOT_SERVICES *Boot = nullptr;
};
TestDriver *gDriver;

std::u16string ToU16(const CHAR16 *T) { return T != nullptr ? reinterpret_cast<const char16_t *>(T) : u""; }

EFIAPI EFI_STATUS DriverExtract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request, EFI_STRING *Progress,
                                EFI_STRING *Results) {
  *Progress = Request;
  const std::u16string Text = ToU16(Request);
  if (Text.find(u"&OFFSET=") != std::u16string::npos) {
    return gDriver->Routing->BlockToConfig(gDriver->Routing, Request, gDriver->Data.data(), gDriver->Data.size(),
                                           Results, Progress);
  }
  // The name/value store: "Speed" as four hexadecimal digits.
  const size_t Name = Text.find(u"&Speed");
  if (Name == std::u16string::npos) {
    return EFI_NOT_FOUND;
  }
  char Hex[8];
  std::snprintf(Hex, sizeof(Hex), "%04x", gDriver->Speed);
  std::u16string Out = Text.substr(0, Name) + u"&Speed=";
  for (const char *C = Hex; *C != 0; C++) {
    Out.push_back(static_cast<char16_t>(*C));
  }
  gDriver->Boot->AllocatePool(EfiBootServicesData, (Out.size() + 1) * 2, reinterpret_cast<VOID **>(Results));
  std::memcpy(*Results, Out.c_str(), (Out.size() + 1) * 2);
  return EFI_SUCCESS;
}

EFIAPI EFI_STATUS DriverRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  const std::u16string Text = ToU16(Configuration);
  const size_t Name = Text.find(u"&Speed=");
  if (Name != std::u16string::npos) {
    gDriver->Speed = static_cast<uint16_t>(std::stoul(std::string(Text.begin() + Name + 7, Text.end()), nullptr, 16));
    *Progress = Configuration + Text.size();
    return EFI_SUCCESS;
  }
  UINTN Length = gDriver->Data.size();
  return gDriver->Routing->ConfigToBlock(gDriver->Routing, Configuration, gDriver->Data.data(), &Length, Progress);
}

EFIAPI EFI_STATUS DriverCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action,
                                 EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *Request) {
  gDriver->Calls.emplace_back(Action, QuestionId);
  *Request = gDriver->OnCallback ? gDriver->OnCallback(Action, QuestionId) : EFI_BROWSER_ACTION_REQUEST_NONE;
  return EFI_SUCCESS;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Error;
    Host = host::FormsHost::Create(host::TextOutput::DefaultModes(), Error);
    ASSERT_NE(nullptr, Host) << Error;
    P = Host->P.get();
    Console = Host->Console.get();
    Hii = Host->Hii.get();
    Forms = host::FormBrowser::Install(*P, *Hii);
    ASSERT_NE(nullptr, Forms);
    P->Boot().OnStuck = [this] {
      if (OnKeysOut) {
        // The test looks at the screen while the browser waits, then answers.
        auto Hook = std::move(OnKeysOut);
        OnKeysOut = nullptr;
        LookedWhileWaiting = true;
        std::string Ignored;
        host::ParseKeyScript(Hook(), P->Keys(), Ignored);
        return;
      }
      KeysRanOut = true;
      if (++Refills > 40) {
        std::fprintf(stderr, "the browser does not end:\n%s", Console->Out().Screen().Dump().c_str());
        std::abort();
      }
      std::string Ignored;
      host::ParseKeyScript("<ESC>n", P->Keys(), Ignored);
    };
    ASSERT_TRUE(Host->StartDriver(SCRIVEL_IMAGE, Error)) << Error;
    VOID *Interface = nullptr;
    ASSERT_EQ(EFI_SUCCESS, P->Boot().LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface));
    Form2 = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);

    Driver.Access = {DriverExtract, DriverRoute, DriverCallback};
    Driver.Routing = Hii->ConfigRouting();
    Driver.Boot = P->Boot().Table();
    gDriver = &Driver;
    HandleOne = Publish(kFormSetGuid, false, 1);
    HandleOther = Publish(kOtherFormSetGuid, true, 2);
  }

  void TearDown() override {
    EXPECT_FALSE(KeysRanOut) << "the browser waited for more keys than the script had";
    EXPECT_EQ(std::vector<std::string>{}, host::AssertTexts(P->Vm().DebugOutput()));
    for (const auto &Fault : P->Boot().Faults()) {
      // A run that the test looked at while it waited for keys.
      if (!(LookedWhileWaiting && Fault.find("nothing can signal") != std::string::npos)) {
        ADD_FAILURE() << "boot services fault: " << Fault;
      }
    }
  }

  // A driver handle with a vendor device path and the access protocol, and
  // a package list of the forms and strings for it.
  EFI_HII_HANDLE Publish(const EFI_GUID &Guid, bool Other, uint8_t Tag) {
    DevicePaths.push_back(Bytes().U8(1).U8(4).U16(20).Guid(Guid).U8(0x7F).U8(0xFF).U16(4));
    EFI_HANDLE Handle = nullptr;
    P->Boot().InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                       DevicePaths.back().data());
    P->Boot().InstallProtocolInterface(&Handle, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &Driver.Access);
    tools::StringSource Source;
    std::string Error;
    EXPECT_TRUE(tools::ParseStringSource(Strings(), &Source, &Error)) << Error;
    Lists.push_back(host::hii::bytes::ListBytes(Guid, {FormsPackage(Guid, Other), tools::BuildStringPackages(Source)}));
    EFI_HII_HANDLE Hii = nullptr;
    EFI_HII_DATABASE_PROTOCOL *Db = this->Hii->Database();
    EXPECT_EQ(EFI_SUCCESS, Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Lists.back().data()),
                                              Handle, &Hii));
    (void)Tag;
    return Hii;
  }

  // The form strings, with the other driver's device path text.
  static std::string Strings() {
    const ByteVector Path = Bytes().U8(1).U8(4).U16(20).Guid(kOtherFormSetGuid).U8(0x7F).U8(0xFF).U16(4);
    const std::u16string Text = host::DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()));
    return std::string(kStrings) + "string STR_OTHER_PATH = 21\n  en-US \"" + std::string(Text.begin(), Text.end()) +
           "\"\n";
  }

  // Runs send form on the test's form set with the keys; the request the
  // browser returned.
  EFI_BROWSER_ACTION_REQUEST Send(const std::string &Script) {
    std::string Error;
    EXPECT_TRUE(host::ParseKeyScript(Script, P->Keys(), Error)) << Error;
    EFI_BROWSER_ACTION_REQUEST Request = 0xFF;
    EFI_HII_HANDLE Handles[] = {HandleOne};
    EXPECT_EQ(EFI_SUCCESS, Form2->SendForm(Form2, Handles, 1, nullptr, 0, nullptr, &Request));
    EXPECT_TRUE(P->Keys().empty()) << P->Keys().size() << " keys left unread";
    return Request;
  }

  std::string Transcript() { return Console->Log().Take(); }

  std::unique_ptr<host::FormsHost> Host;
  host::Platform *P = nullptr;
  host::Consoles *Console = nullptr;
  host::HiiServices *Hii = nullptr;
  std::unique_ptr<host::FormBrowser> Forms;
  EFI_FORM_BROWSER2_PROTOCOL *Form2 = nullptr;
  TestDriver Driver;
  std::vector<ByteVector> DevicePaths, Lists;
  EFI_HII_HANDLE HandleOne = nullptr, HandleOther = nullptr;
  bool KeysRanOut = false;
  int Refills = 0;
  // Called when the script's keys ran out; returns the keys that follow.
  std::function<std::string()> OnKeysOut;
  bool LookedWhileWaiting = false;
};

// Lines of the form: Feature, Level, Mode, Only while off, Grayed while on,
// Named value, Reset now, Save and leave, Forget and leave, Leave, Open the
// other page, Second form.

TEST_F(Browser, SubmittedValuesReachTheDriverThroughConfigurationRouting) {
  Driver.Data = {0, 3, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(EFI_BROWSER_ACTION_REQUEST_NONE, Send(" <DOWN>\n42\n<DOWN>\n<DOWN>\n<F10>y<ESC>"));
  EXPECT_EQ((std::vector<uint8_t>{1, 42, 2, 0, 0, 0, 0, 0}), Driver.Data);
}

TEST_F(Browser, LeavingWithUnsavedChangesAsksWhetherToSave) {
  struct Case {
    const char *Answer;
    uint8_t Stored;
  } Cases[] = {{"n", 0}, {"y", 1}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Answer);
    Driver.Data = kStored;
    Send(std::string(" <ESC>x") + C.Answer);  // the question drops a key typed before it
    EXPECT_EQ(C.Stored, Driver.Data[0]);
  }
  EXPECT_NE(std::string::npos, Transcript().find("Changes have not saved. Save Changes and exit?"));
}

TEST_F(Browser, TheDefaultsHotKeyLoadsEachQuestionsDefault) {
  Driver.Data = {0, 3, 1, 0, 0, 0, 0, 0};
  Send("<F9>y<F10>y<ESC>");
  EXPECT_EQ((std::vector<uint8_t>{1, 5, 2, 0, 0, 0, 0, 0}), Driver.Data);
}

TEST_F(Browser, ConditionsFollowTheQuestionsValue) {
  Driver.Data = kStored;
  std::string Before, After;
  uint8_t GrayAttribute = 0;
  OnKeysOut = [&] {
    After = Console->Out().Screen().RowText(7);
    GrayAttribute = Console->Out().Screen().At(3, 7).Attribute;
    return std::string("n");
  };
  // Off: the text shows; on (the question's value changed): it is gone and
  // the grayed-out line takes its row. Seen while the save question waits.
  Send(" <ESC>x");
  EXPECT_NE(std::string::npos, Transcript().find("Only while off"));
  EXPECT_NE(std::string::npos, After.find("Grayed while on")) << After;
  EXPECT_EQ(0x78, GrayAttribute);
}

TEST_F(Browser, ANameValueQuestionIsReadAndWrittenByName) {
  Driver.Speed = 0x1234;
  Send("<DOWN><DOWN><DOWN><DOWN><DOWN>\n77\n<F10>y<ESC>");
  EXPECT_EQ(77, Driver.Speed);
}

// Each action a driver's callback can request, from the action lines.
TEST_F(Browser, CallbackRequestsSaveDiscardLeaveAndReset) {
  struct Case {
    const char *Keys;  // to the action line and select it
    EFI_BROWSER_ACTION_REQUEST Request;
    EFI_BROWSER_ACTION_REQUEST Returned;
    uint8_t Stored;
  } Cases[] = {
      {" <DOWN><DOWN><DOWN><DOWN>\n<ESC>xy", EFI_BROWSER_ACTION_REQUEST_RESET, EFI_BROWSER_ACTION_REQUEST_RESET, 1},
      {" <DOWN><DOWN><DOWN><DOWN><DOWN>\n", EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, EFI_BROWSER_ACTION_REQUEST_NONE, 1},
      {" <DOWN><DOWN><DOWN><DOWN><DOWN><DOWN>\n", EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, EFI_BROWSER_ACTION_REQUEST_NONE, 0},
      {" <DOWN><DOWN><DOWN><DOWN><DOWN><DOWN><DOWN>\n", EFI_BROWSER_ACTION_REQUEST_EXIT, EFI_BROWSER_ACTION_REQUEST_NONE, 0},
      {" <DOWN><DOWN><DOWN><DOWN><DOWN><DOWN><DOWN><DOWN>\n<ESC>", EFI_BROWSER_ACTION_REQUEST_SUBMIT, EFI_BROWSER_ACTION_REQUEST_NONE, 1},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    Driver.Data = kStored;
    Driver.OnCallback = [&C](EFI_BROWSER_ACTION Action, uint16_t Id) {
      return Action == EFI_BROWSER_ACTION_CHANGED && Id >= QReset ? C.Request : EFI_BROWSER_ACTION_REQUEST_NONE;
    };
    EXPECT_EQ(C.Returned, Send(C.Keys));
    EXPECT_EQ(C.Stored, Driver.Data[0]);
  }
}

TEST_F(Browser, CallbacksSeeTheFormOpenRetrieveChangingChangedAndClose) {
  Send(" <ESC>xn");
  ASSERT_GE(Driver.Calls.size(), 2u);
  EXPECT_EQ(EFI_BROWSER_ACTION_FORM_OPEN, Driver.Calls[0].first);
  EXPECT_EQ(QCheck, Driver.Calls[0].second);
  const auto Has = [&](EFI_BROWSER_ACTION Action, uint16_t Id) {
    return std::find(Driver.Calls.begin(), Driver.Calls.end(), std::pair{Action, Id}) != Driver.Calls.end();
  };
  EXPECT_TRUE(Has(EFI_BROWSER_ACTION_RETRIEVE, QCheck));
  EXPECT_TRUE(Has(EFI_BROWSER_ACTION_CHANGING, QCheck));
  EXPECT_TRUE(Has(EFI_BROWSER_ACTION_CHANGED, QCheck));
  EXPECT_EQ(std::pair(EFI_BROWSER_ACTION(EFI_BROWSER_ACTION_FORM_CLOSE), uint16_t(QNested)), Driver.Calls.back());
}

// A callback that shows another page through send form, and reads the
// uncommitted values of its store through the browser callback meanwhile.
TEST_F(Browser, SendFormCalledFromACallbackKeepsItsOwnState) {
  std::u16string Uncommitted;
  uint8_t SavedByTheNestedPage = 0;
  Driver.OnCallback = [&](EFI_BROWSER_ACTION Action, uint16_t Id) {
    if (Action == EFI_BROWSER_ACTION_CHANGED && Id == QNested) {
      const auto *Name = reinterpret_cast<const CHAR16 *>(u"TestData");
      UINTN Size = 0;
      EXPECT_EQ(EFI_BUFFER_TOO_SMALL, Form2->BrowserCallback(Form2, &Size, nullptr, TRUE, &kStoreGuid, Name));
      std::vector<CHAR16> Text(Size / 2 + 1);
      EXPECT_EQ(EFI_SUCCESS, Form2->BrowserCallback(Form2, &Size, Text.data(), TRUE, &kStoreGuid, Name));
      Uncommitted = ToU16(Text.data());
      EFI_HII_HANDLE Handles[] = {HandleOther};
      EFI_BROWSER_ACTION_REQUEST Inner;
      EXPECT_EQ(EFI_SUCCESS, Form2->SendForm(Form2, Handles, 1, nullptr, 0, nullptr, &Inner));
      SavedByTheNestedPage = Driver.Data[5];
    }
    return EFI_BROWSER_ACTION_REQUEST_NONE;
  };
  Driver.Data = kStored;
  // The feature on (not saved yet); the nested page's checkbox on and saved
  // there; back on the outer page, which saves its own change.
  Send(" <DOWN><DOWN><DOWN><DOWN><DOWN><DOWN><DOWN><DOWN>\n <F10>y<ESC><F10>y<ESC>");
  EXPECT_EQ(u"OFFSET=0000&WIDTH=0008&VALUE=0000000000010301", Uncommitted);  // the feature on, unsaved
  EXPECT_EQ(1, SavedByTheNestedPage);
  EXPECT_EQ(1, Driver.Data[0]);
}

TEST_F(Browser, AFormRewrittenByACallbackIsShownAsRewritten) {
  tools::StringSource Source;
  std::string Error;
  ASSERT_TRUE(tools::ParseStringSource(Strings(), &Source, &Error)) << Error;
  ByteVector Rewritten = host::hii::bytes::ListBytes(
      kFormSetGuid, {FormsPackage(kFormSetGuid, false, true), tools::BuildStringPackages(Source)});
  Driver.OnCallback = [&](EFI_BROWSER_ACTION Action, uint16_t Id) {
    if (Action == EFI_BROWSER_ACTION_CHANGED && Id == QCheck) {
      EFI_HII_DATABASE_PROTOCOL *Db = Hii->Database();
      EXPECT_EQ(EFI_SUCCESS, Db->UpdatePackageList(Db, HandleOne,
                                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Rewritten.data())));
    }
    return EFI_BROWSER_ACTION_REQUEST_NONE;
  };
  std::string Added;
  OnKeysOut = [&] {
    Added = Console->Out().Screen().RowText(16);  // below the references, the last line before
    return std::string("n");
  };
  Send(" <ESC>x");
  EXPECT_NE(std::string::npos, Added.find("Extra")) << Added;
}

TEST_F(Browser, AReferenceIntoAnotherFormSetFindsItByItsDevicePath) {
  Driver.Data = kStored;
  // The other form set's checkbox on and saved there; back on this one,
  // left without changes.
  Send("<UP><UP>\n <F10>y<ESC><ESC>");
  EXPECT_EQ(1, Driver.Data[5]);
  EXPECT_NE(std::string::npos, Transcript().find("Other Page"));
}

TEST_F(Browser, AReferenceOpensTheSecondFormAndEscapeComesBack) {
  Driver.Data = kStored;
  Send("<UP>\n <ESC><ESC>xy");
  EXPECT_EQ(1, Driver.Data[3]);
  EXPECT_NE(std::string::npos, Transcript().find("Second Form"));
}

}  // namespace
