// The form renderer on the host platform: the driver image is started, its
// protocol is called with forms built here the way a browser builds them,
// keys come from scripts, and the screens and the user's answers are
// checked.
#include <HostAssertReports.h>
#include <HostFormsHost.h>
#include <HostHiiPackageBytes.h>
#include <HostPlatform.h>
#include <Protocol/BrowserServices.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FormRenderer.h>
#include <StringSource.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host::hii::bytes::Bytes;
using host::hii::bytes::ByteVector;

// The same GUID names the form set in each Form and the package list that carries its strings.
constexpr EFI_GUID kFormSetGuid = {0x3A5C9E10, 0x7D42, 0x4B1F, {0x9C, 0x61, 0x2E, 0x8F, 0x04, 0xB7, 0xD3, 0x5A}};

// The strings of the test's forms.
constexpr char kFormStrings[] = R"(
language en-US
string STR_TITLE = 1
  en-US "Renderer Test Page"
string STR_SUBTITLE = 2
  en-US "Questions"
string STR_CHECK = 3
  en-US "Enable thing"
string STR_CHECK_HELP = 4
  en-US "Turns the thing on or off."
string STR_CHOICE = 5
  en-US "Colour"
string STR_RED = 6
  en-US "Red"
string STR_GREEN = 7
  en-US "Green"
string STR_BLUE = 8
  en-US "Blue"
string STR_NUMBER = 9
  en-US "Count"
string STR_DATE = 10
  en-US "System Date"
string STR_NAME = 11
  en-US "Name"
string STR_LINK = 12
  en-US "More settings"
string STR_ORDER = 13
  en-US "Boot order"
string STR_PASSWORD = 14
  en-US "Password"
string STR_TIME = 15
  en-US "System Time"
string STR_NAME_VALUE = 16
  en-US "abc"
string STR_WARNING = 17
  en-US "Careful now"
string STR_LONG_HELP = 18
  en-US "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty twentyone twentytwo twentythree twentyfour twentyfive twentysix twentyseven twentyeight twentynine thirty thirtyone thirtytwo thirtythree thirtyfour thirtyfive thirtysix thirtyseven thirtyeight thirtynine forty fortyone fortytwo fortythree fortyfour fortyfive fortysix fortyseven fortyeight fortynine fifty"
)";

// The values run on from 1, so their order must follow the string numbers in kFormStrings: kTitle
// is 1, kCheck is 3, kLongHelp is 18. A string put in the middle there needs its enumerator at the
// same place here, or the later prompts show the wrong text.
enum : uint16_t {
  kTitle = 1, kSubtitle, kCheck, kCheckHelp, kChoice, kRed, kGreen, kBlue, kNumber, kDate, kName, kLink, kOrder,
  kPasswordPrompt, kTime, kNameValue, kWarning, kLongHelp
};

// IFR opcodes, as a form package holds them.
ByteVector Header(uint8_t OpCode, const ByteVector &Body) {
  // The length byte counts the two header bytes as well. A subtitle has a body of 5 bytes and so
  // gets length 7. In IFR the top bit of this byte is the scope flag, so a body must stay at 125
  // bytes or fewer to leave it clear.
  return Bytes().U8(OpCode).U8(static_cast<unsigned>(Body.size() + 2)).Raw(Body);
}
// The 11 bytes that the question opcodes below share, placed right after the opcode header. The
// two constants after the id are variable store 1 and offset 0 in it. What a caller appends is the
// part that differs by kind, so a check box comes to 2 + 11 + 1 = 14 bytes.
ByteVector Question(uint16_t Prompt, uint16_t Help, uint16_t QuestionId, uint8_t Flags = 0) {
  return Bytes().U16(Prompt).U16(Help).U16(QuestionId).U16(1).U16(0).U8(Flags);
}
ByteVector Subtitle(uint16_t Prompt) { return Header(EFI_IFR_SUBTITLE_OP, Bytes().U16(Prompt).U16(0).U8(0)); }
ByteVector CheckBox(uint16_t Prompt, uint16_t Help, uint16_t Id) {
  return Header(EFI_IFR_CHECKBOX_OP, Bytes().Raw(Question(Prompt, Help, Id)).U8(0));
}
ByteVector OneOf(uint16_t Prompt, uint16_t Id) {
  // Minimum, maximum and step are one byte each because the flags select the one-byte size. A
  // wider size flag would need wider fields here, as Numeric writes them.
  return Header(EFI_IFR_ONE_OF_OP, Bytes().Raw(Question(Prompt, 0, Id)).U8(EFI_IFR_NUMERIC_SIZE_1).U8(0).U8(0).U8(0));
}
// Writes the limits in the width the flags ask for, low byte first. With EFI_IFR_NUMERIC_SIZE_2 a
// maximum of 0x1234 becomes 34 12. Bits above that width are dropped, so a signed one-byte minimum
// of -128 is passed as 0x80.
ByteVector Numeric(uint16_t Prompt, uint16_t Id, uint8_t Flags, uint64_t Min, uint64_t Max, uint64_t Step) {
  Bytes Body;
  Body.Raw(Question(Prompt, 0, Id)).U8(Flags);
  // The low two flag bits hold the power of two of the size: 0, 1, 2 and 3 give 1, 2, 4 and 8
  // bytes.
  const unsigned Size = 1u << (Flags & 3);
  for (uint64_t Each : {Min, Max, Step}) {
    for (unsigned Byte = 0; Byte < Size; Byte++) {
      Body.U8(static_cast<unsigned>((Each >> (8 * Byte)) & 0xFF));
    }
  }
  return Header(EFI_IFR_NUMERIC_OP, Body);
}
ByteVector Date(uint16_t Prompt, uint16_t Id) { return Header(EFI_IFR_DATE_OP, Bytes().Raw(Question(Prompt, 0, Id)).U8(0)); }
ByteVector Time(uint16_t Prompt, uint16_t Id) { return Header(EFI_IFR_TIME_OP, Bytes().Raw(Question(Prompt, 0, Id)).U8(0)); }
// Min and Max count characters, without the terminator, so the buffer of a question with Max 8
// needs 9 of them.
ByteVector String(uint16_t Prompt, uint16_t Id, uint8_t Min, uint8_t Max) {
  return Header(EFI_IFR_STRING_OP, Bytes().Raw(Question(Prompt, 0, Id)).U8(Min).U8(Max).U8(0));
}
ByteVector Password(uint16_t Prompt, uint16_t Id, uint16_t Min, uint16_t Max) {
  return Header(EFI_IFR_PASSWORD_OP, Bytes().Raw(Question(Prompt, 0, Id)).U16(Min).U16(Max));
}
ByteVector OrderedList(uint16_t Prompt, uint16_t Id, uint8_t Containers) {
  return Header(EFI_IFR_ORDERED_LIST_OP, Bytes().Raw(Question(Prompt, 0, Id)).U8(Containers).U8(0));
}
ByteVector Ref(uint16_t Prompt, uint16_t Id) {
  // The last two bytes are the target form's id, 2. No test builds that form, since following the
  // link is left to the browser.
  return Header(EFI_IFR_REF_OP, Bytes().Raw(Question(Prompt, 0, Id)).U16(2));
}
// Makes one-byte values. A test that needs another value type builds the opcode by hand.
ByteVector Option(uint16_t Text, uint8_t Value) {
  return Header(EFI_IFR_ONE_OF_OPTION_OP, Bytes().U16(Text).U8(0).U8(EFI_IFR_TYPE_NUM_SIZE_8).U8(Value));
}
ByteVector WarningIf(uint16_t Text, uint8_t Timeout) {
  return Header(EFI_IFR_WARNING_IF_OP, Bytes().U16(Text).U8(Timeout));
}

// A form as the browser hands it over: the records and the bytes they point
// to, kept at stable addresses.
class Form {
 public:
  // An empty list is a head that points to itself, so the three heads must be set up before a
  // statement or hot key is appended or the renderer walks them.
  explicit Form(EFI_HII_HANDLE Handle) {
    Data.HiiHandle = Handle;
    Data.FormSetGuid = kFormSetGuid;
    Data.FormId = 1;
    Data.FormTitle = kTitle;
    Init(&Data.StatementList);
    Init(&Data.StatementListOutsideForm);
    Init(&Data.HotKeyList);
  }
  // The list heads lie inside Data and the entries point back at them, so a copy's lists would
  // still run through the first object.
  Form(const Form &) = delete;

  // Appends a statement to the form, or to Parent's nested list when one is given. The order of
  // the calls is the order on the page. The reference returned stays good for the life of the
  // form, and callers use it to set the current value.
  DISPLAY_STATEMENT &Add(const ByteVector &OpCode, DISPLAY_STATEMENT *Parent = nullptr) {
    OpCodes.push_back(OpCode);
    DISPLAY_STATEMENT &S = Statements.emplace_back();
    S.Signature = DISPLAY_STATEMENT_SIGNATURE;
    // Points into the stored copy, not at the argument, which is usually a temporary that is gone
    // after the call.
    S.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(OpCodes.back().data());
    Init(&S.NestedList);
    Init(&S.OptionList);
    Append(Parent != nullptr ? &Parent->NestedList : &Data.StatementList, &S.DisplayLink);
    return S;
  }
  // Adds an option at the end of the statement's list, so the order of the calls is the order
  // shown. Its opcode goes into the same store as those of the statements.
  void AddOption(DISPLAY_STATEMENT &S, uint16_t Text, uint8_t Value) {
    OpCodes.push_back(Option(Text, Value));
    DISPLAY_QUESTION_OPTION &O = Options.emplace_back();
    O.Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
    O.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(OpCodes.back().data());
    Append(&S.OptionList, &O.Link);
  }
  // The key is matched by scan code, with a Unicode character of 0. Help is not copied, so it must
  // outlive the form, as a string literal does.
  void AddHotKey(uint16_t ScanCode, uint32_t Action, const char16_t *Help) {
    Keys.push_back({ScanCode, 0});
    BROWSER_HOT_KEY &K = HotKeys.emplace_back();
    K.Signature = BROWSER_HOT_KEY_SIGNATURE;
    K.KeyData = &Keys.back();
    K.Action = Action;
    K.HelpString = const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Help));
    Append(&Data.HotKeyList, &K.Link);
  }
  // The options of a statement in list order, by value.
  static std::vector<int> OptionOrder(const DISPLAY_STATEMENT &S) {
    std::vector<int> Values;
    // The list is a ring that ends at its own head, so an empty list gives an empty vector.
    for (const LIST_LINK *L = S.OptionList.ForwardLink; L != &S.OptionList; L = L->ForwardLink) {
      // Steps back from the link to the start of its record. The 8 is the link's offset, after the
      // signature, and must change if the record's layout does.
      const auto *O = reinterpret_cast<const DISPLAY_QUESTION_OPTION *>(reinterpret_cast<const char *>(L) - 8);
      Values.push_back(O->OptionOpCode->Value.u8);
    }
    return Values;
  }

  FORM_DISPLAY_DATA Data{};
  // These are deques because adding at the end of one does not move the elements already there. In
  // a vector, growth would break the list links and the opcode and key pointers taken earlier.
  std::deque<ByteVector> OpCodes;
  std::deque<DISPLAY_STATEMENT> Statements;
  std::deque<DISPLAY_QUESTION_OPTION> Options;
  std::deque<BROWSER_HOT_KEY> HotKeys;
  std::deque<EFI_INPUT_KEY> Keys;

 private:
  static void Init(LIST_LINK *Head) { host::InitListLink(Head); }
  static void Append(LIST_LINK *Head, LIST_LINK *Entry) { host::AppendListLink(Head, Entry); }
};

// A browser's services, to see the renderer's hot keys arrive.
struct HotKeyRecord {
  uint16_t ScanCode;
  uint32_t Action;
  uint16_t DefaultId;
  std::u16string Help;
};
// Filled while the driver starts. It is global because the protocol function has no context
// argument, so a test must clear it before the start it wants to look at.
std::vector<HotKeyRecord> gRegistered;
// Set by Start before the driver runs, since the driver's entry may already call
// TestRegisterHotKey, which frees memory through it.
EFI_BOOT_SERVICES *gTestBoot;

EFIAPI EFI_STATUS TestSetScope(BROWSER_SETTING_SCOPE) { return EFI_SUCCESS; }
EFIAPI VOID TestRegisterExit(BROWSER_EXIT_HANDLER) {}
EFIAPI EFI_STATUS TestRegisterHotKey(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, CHAR16 *Help) {
  // The help text is copied into the record here, before the next statement frees it.
  gRegistered.push_back({Key->ScanCode, Action, DefaultId, reinterpret_cast<const char16_t *>(Help)});
  gTestBoot->FreePool(Help);  // the browser keeps (and here drops) the text
  return EFI_SUCCESS;
}
BROWSER_SERVICES_PROTOCOL gBrowserServices = {TestSetScope, TestRegisterExit, TestRegisterHotKey};

// CloseEvent calls that named no live event.
int gStaleCloses;
// The service that CountingCloseEvent passes its calls to. It must be saved before the hook goes
// into the table, and put back afterwards.
EFI_CLOSE_EVENT gRealCloseEvent;
// Hands the real status back unchanged, so the driver behaves as it does without the hook.
EFIAPI EFI_STATUS CountingCloseEvent(EFI_EVENT Event) {
  const EFI_STATUS Status = gRealCloseEvent(Event);
  if (Status == EFI_INVALID_PARAMETER) {
    gStaleCloses++;
  }
  return Status;
}

// Holds one host platform with the driver running on it. SetUp starts one with the default text
// modes, and a test that needs other modes, a browser or a fresh renderer for each case calls
// Start again.
class Renderer : public ::testing::Test {
 protected:
  void SetUp() override { Start(host::TextOutput::DefaultModes()); }

  // Builds the platform, starts the driver image on it and publishes the strings, in that order.
  // Form objects take FormHandle, so they have to be made after the last Start of a case.
  void Start(std::vector<host::TextMode> Modes, bool WithBrowserServices = false, const char *Image = SCRIVEL_IMAGE) {
    // The old host goes before the new one is made, so two do not exist at once. P, Console, Hii,
    // Protocol and FormHandle from an earlier Start are no longer usable after this.
    Host.reset();
    std::string Error;
    Host = host::FormsHost::Create(std::move(Modes), Error);
    ASSERT_NE(nullptr, Host) << Error;
    P = Host->P.get();
    Console = Host->Console.get();
    Hii = Host->Hii.get();
    gTestBoot = P->Boot().Table();
    if (WithBrowserServices) {
      EFI_HANDLE Browser = nullptr;
      // Installed before the driver starts, so that its entry point can find the browser and
      // register its hot keys.
      ASSERT_EQ(EFI_SUCCESS, P->Boot().InstallProtocolInterface(&Browser, &gBrowserServicesProtocolGuid,
                                                                EFI_NATIVE_INTERFACE, &gBrowserServices));
    }
    // Keys that run out end the test's dialog with a failure instead of a hang.
    Refills = 0;
    // Each call feeds one escape, which closes a dialog or leaves a form, and marks the test as
    // failed. After 40 escapes the next call prints the screen and aborts, because a renderer that
    // ignores that many would loop for good.
    P->Boot().OnStuck = [this] {
      if (++Refills > 40) {
        std::fprintf(stderr, "the renderer does not end:\n%s", Screen().c_str());
        std::abort();
      }
      KeysRanOut = true;
      std::string Ignored;
      host::ParseKeyScript("<ESC>", P->Keys(), Ignored);
    };
    ASSERT_TRUE(Host->StartDriver(Image, Error)) << Error;
    VOID *Interface = nullptr;
    // The protocol can be looked up once the driver has started, as the driver is what installs
    // it.
    ASSERT_EQ(EFI_SUCCESS, P->Boot().LocateProtocol(&gFormRendererProtocolGuid, nullptr, &Interface));
    Protocol = static_cast<FORM_RENDERER_PROTOCOL *>(Interface);
    FormHandle = PublishStrings();
    ASSERT_NE(nullptr, FormHandle);
  }

  void TearDown() override {
    // KeysRanOut is not cleared by Start, so a case early in a loop still fails the test here.
    EXPECT_FALSE(KeysRanOut) << "the renderer waited for more keys than the script had";
    if (P != nullptr) {
      // The lists are compared whole: an assert nobody expected fails the test, and so does an
      // expected one that did not come. This reads the platform of the last Start.
      EXPECT_EQ(ExpectedAsserts, host::AssertTexts(P->Vm().DebugOutput()));
      for (const auto &Fault : P->Boot().Faults()) {
        ADD_FAILURE() << "boot services fault: " << Fault;
      }
    }
  }

  // Turns the string source into string packages, wraps them in a package list and adds that to
  // the HII database. Returns null if the source does not parse.
  EFI_HII_HANDLE PublishStrings() {
    tools::StringSource Source;
    std::string Error;
    if (!tools::ParseStringSource(kFormStrings, &Source, &Error)) {
      ADD_FAILURE() << Error;
      return nullptr;
    }
    PackageList = host::hii::bytes::ListBytes(kFormSetGuid, {tools::BuildStringPackages(Source)});
    EFI_HII_HANDLE Handle = nullptr;
    EFI_HII_DATABASE_PROTOCOL *Db = Hii->Database();
    // The handle starts as null, and Start asserts that it no longer is, which is how a failed
    // registration shows up.
    Db->NewPackageList(Db, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(PackageList.data()), nullptr, &Handle);
    return Handle;
  }

  // Queues the keys ahead of time: RenderForm returns when its dialog is over, so nothing can be
  // typed from the test while it runs.
  void Keys(const std::string &Script) {
    std::string Error;
    ASSERT_TRUE(host::ParseKeyScript(Script, P->Keys(), Error)) << Error;
  }

  // Renders a form; every scripted key must have been read.
  EFI_STATUS Render(Form &F, USER_INPUT_RECORD &Input) {
    const EFI_STATUS Status = Protocol->RenderForm(&F.Data, &Input);
    EXPECT_TRUE(P->Keys().empty()) << P->Keys().size() << " keys left unread";
    return Status;
  }

  std::string Screen() const { return Console->Out().Screen().Dump(); }
  std::string Row(size_t R) const { return Console->Out().Screen().RowText(R); }
  // Takes the column first, then the row. In the attribute the low four bits are the text colour
  // and the bits above them the background: 0x07 is light grey on black, 0x70 the reverse.
  uint8_t AttributeAt(size_t Column, size_t R) const { return Console->Out().Screen().At(Column, R).Attribute; }

  // Compares the screen with a stored one; with SCRIVEL_WRITE_SCREENS set
  // in the environment, stores it instead.
  void ExpectScreen(const std::string &Name) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    // Being set is enough, whatever the value. The test then passes without comparing, so a run
    // that writes screens checks nothing about them.
    if (std::getenv("SCRIVEL_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen();
      return;
    }
    // Read and written in binary mode, so line ends are compared as they are on each build host.
    std::ifstream In(Path, std::ios::binary);
    ASSERT_TRUE(In.good()) << "no expected screen " << Path;
    std::ostringstream Text;
    Text << In.rdbuf();
    EXPECT_EQ(Text.str(), Screen());
  }

  // The sample page: one statement of each kind.
  struct Sample {
    DISPLAY_STATEMENT *Check, *Choice, *Number, *Date, *Name, *Link, *Order;
  };
  // The order here is what the key scripts count on. The subtitle takes no highlight, so the form
  // opens on the check box; one to five downs reach the choice, number, date, name and ordered
  // list, and one up wraps to the link. A statement put in between shifts the scripts and the
  // stored screen.
  Sample BuildSample(Form &F) {
    Sample S{};
    F.Add(Subtitle(kSubtitle));
    S.Check = &F.Add(CheckBox(kCheck, kCheckHelp, 0x1001));
    S.Check->CurrentValue.Type = EFI_IFR_TYPE_BOOLEAN;
    S.Choice = &F.Add(OneOf(kChoice, 0x1002));
    F.AddOption(*S.Choice, kRed, 1);
    F.AddOption(*S.Choice, kGreen, 2);
    F.AddOption(*S.Choice, kBlue, 3);
    // The type is left at zero, which is EFI_IFR_TYPE_NUM_SIZE_8, the type the options carry. The
    // same holds for the number below.
    S.Choice->CurrentValue.Value.u8 = 3;
    // With the value 42 the step of 5 makes plus give 47, and the maximum of 200 is what refuses
    // the last digit of 209.
    S.Number = &F.Add(Numeric(kNumber, 0x1003, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 200, 5));
    S.Number->CurrentValue.Value.u8 = 42;
    S.Date = &F.Add(Date(kDate, 0x1004));
    S.Date->CurrentValue.Type = EFI_IFR_TYPE_DATE;
    // January 31 of a leap year, so that moving to February has to shorten the day, to 29.
    S.Date->CurrentValue.Value.date = {2024, 1, 31};
    S.Name = &F.Add(String(kName, 0x1005, 3, 8));
    S.Name->CurrentValue.Type = EFI_IFR_TYPE_STRING;
    S.Name->CurrentValue.Buffer = reinterpret_cast<UINT8 *>(NameBuffer);
    // The length is in bytes: 9 characters of 2 bytes, 18 in all, for the 8 the question allows
    // and the terminator.
    S.Name->CurrentValue.BufferLen = sizeof(NameBuffer);
    // Copies the terminator too, so the name is Ada again whatever an earlier form left in the
    // buffer.
    std::memcpy(NameBuffer, u"Ada", sizeof(u"Ada"));
    S.Order = &F.Add(OrderedList(kOrder, 0x1006, 3));
    F.AddOption(*S.Order, kRed, 1);
    F.AddOption(*S.Order, kGreen, 2);
    F.AddOption(*S.Order, kBlue, 3);
    S.Order->CurrentValue.Type = EFI_IFR_TYPE_BUFFER;
    S.Order->CurrentValue.Buffer = OrderBuffer;
    S.Order->CurrentValue.BufferLen = sizeof(OrderBuffer);
    // Added last, although the struct names it before the ordered list, so that up from the first
    // question lands on it.
    S.Link = &F.Add(Ref(kLink, 0x1007));
    return S;
  }

  // The sample page with the browser's two hot keys and unsaved changes,
  // left with escape; its screen is the stored one.
  void RenderSamplePage() {
    Form F(FormHandle);
    BuildSample(F);
    F.AddHotKey(SCAN_F10, ACTION_SUBMIT, u"F10=Save");
    F.AddHotKey(SCAN_F9, ACTION_DEFAULT, u"F9=Reset to Defaults");
    // Makes the page show its note about unsaved changes, whose colour one of the tests looks at.
    F.Data.Changed = TRUE;
    USER_INPUT_RECORD Input{};
    Keys("<ESC>");
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    EXPECT_EQ(ACTION_FORM_EXIT, Input.Action);
    ExpectScreen("sample-page");
  }

  // Owns the platform. The three pointers after it borrow from it and are set again by each Start.
  std::unique_ptr<host::FormsHost> Host;
  host::Platform *P = nullptr;
  host::Consoles *Console = nullptr;
  host::HiiServices *Hii = nullptr;
  FORM_RENDERER_PROTOCOL *Protocol = nullptr;
  EFI_HII_HANDLE FormHandle = nullptr;
  ByteVector PackageList;
  // The text behind the sample's name question. It belongs to the fixture, not to the form, so it
  // outlives each form that points to it.
  char16_t NameBuffer[9] = {};
  UINT8 OrderBuffer[3] = {1, 2, 3};
  bool KeysRanOut = false;
  int Refills = 0;
  // The assert texts a test means to provoke, in the order they come. Empty for a test that should
  // run without one.
  std::vector<std::string> ExpectedAsserts;
};

TEST_F(Renderer, EntryRegistersTheSaveAndDefaultHotKeysWithTheBrowser) {
  // SetUp has already started a driver without a browser. The second start below has one, and what
  // it registers must be the whole list.
  gRegistered.clear();
  Start(host::TextOutput::DefaultModes(), true);
  ASSERT_EQ(2u, gRegistered.size());
  EXPECT_EQ(SCAN_F10, gRegistered[0].ScanCode);
  EXPECT_EQ(ACTION_SUBMIT, gRegistered[0].Action);
  EXPECT_EQ(u"F10=Save", gRegistered[0].Help);
  EXPECT_EQ(SCAN_F9, gRegistered[1].ScanCode);
  EXPECT_EQ(ACTION_DEFAULT, gRegistered[1].Action);
  EXPECT_EQ(u"F9=Reset to Defaults", gRegistered[1].Help);
}

TEST_F(Renderer, AFramedPageShowsEveryQuestionAndEscapeLeavesTheForm) {
  RenderSamplePage();
  // The colours: title frame, the highlighted line's prompt, a normal line,
  // the subtitle, the help column and the "Configuration changed" note.
  EXPECT_EQ(0x1F, AttributeAt(0, 0));
  // Row 4 holds the subtitle, so the highlighted check box is on row 5 and the choice, a normal
  // line, on row 6.
  EXPECT_EQ(0x07, AttributeAt(3, 5));
  EXPECT_EQ(0x70, AttributeAt(3, 6));
  EXPECT_EQ(0x71, AttributeAt(3, 4));
  EXPECT_EQ(0x71, AttributeAt(57, 4));
  EXPECT_EQ(0x0E, AttributeAt(52, 24));
}

// Each question edited through its editor: the keys and the value handed to
// the browser.
TEST_F(Renderer, EditorsHandTheNewValueToTheBrowser) {
  struct Case {
    const char *What;
    // In the script "25<BS>09" the number goes 2, 25, 2, 20, and the 9 is refused because 209 is
    // over the maximum of 200, which leaves 20. Plus and minus act on the highlighted line without
    // enter, while typed digits need enter before and after.
    const char *Keys;
    std::function<void(const Sample &, const USER_INPUT_RECORD &)> Check;
  } Cases[] = {
      {"checkbox toggled by space", " ",
       [](const Sample &S, const USER_INPUT_RECORD &In) {
         EXPECT_EQ(S.Check, In.SelectedStatement);
         EXPECT_EQ(TRUE, In.InputValue.Value.b);
       }},
      {"one-of opens on its value and takes the option above", "<DOWN>\n<UP>\n",
       [](const Sample &S, const USER_INPUT_RECORD &In) {
         // The pop-up opens on Blue, value 3, so one up reaches Green, value 2. Had it opened on
         // the first option, the result would differ.
         EXPECT_EQ(S.Choice, In.SelectedStatement);
         EXPECT_EQ(2, In.InputValue.Value.u8);
       }},
      {"decimal number typed", "<DOWN><DOWN>\n150\n",
       [](const Sample &S, const USER_INPUT_RECORD &In) { EXPECT_EQ(150u, +In.InputValue.Value.u64); }},
      {"a digit past the maximum is refused", "<DOWN><DOWN>\n25<BS>09\n",
       [](const Sample &S, const USER_INPUT_RECORD &In) { EXPECT_EQ(20u, +In.InputValue.Value.u64); }},
      {"plus adds the step at once", "<DOWN><DOWN>+",
       [](const Sample &S, const USER_INPUT_RECORD &In) { EXPECT_EQ(47u, +In.InputValue.Value.u64); }},
      {"month 1 minus wraps to 12", "<DOWN><DOWN><DOWN>-",
       [](const Sample &S, const USER_INPUT_RECORD &In) {
         // The month is the first field of the date, so three downs and no right arrow are enough
         // to change it.
         EXPECT_EQ(S.Date, In.SelectedStatement);
         EXPECT_EQ(12, In.InputValue.Value.date.Month);
       }},
      {"January 31 to February of a leap year is day 29", "<DOWN><DOWN><DOWN>+",
       [](const Sample &S, const USER_INPUT_RECORD &In) {
         EXPECT_EQ(2, In.InputValue.Value.date.Month);
         // The day follows the month: 31 does not exist in February, and 2024 has a 29th.
         EXPECT_EQ(29, In.InputValue.Value.date.Day);
         // The unary plus passes a copy. EXPECT_EQ takes references, which cannot be bound to a
         // misaligned field of the packed IFR structures.
         EXPECT_EQ(2024, +In.InputValue.Value.date.Year);
       }},
      {"a day typed in place", "<DOWN><DOWN><DOWN><RIGHT>\n15\n",
       [](const Sample &S, const USER_INPUT_RECORD &In) {
         // The right arrow moves from month to day, enter opens the field, and the month must come
         // back untouched.
         EXPECT_EQ(1, In.InputValue.Value.date.Month);
         EXPECT_EQ(15, In.InputValue.Value.date.Day);
       }},
      {"string typed after its old text", "<DOWN><DOWN><DOWN><DOWN>\nm\n",
       [](const Sample &S, const USER_INPUT_RECORD &In) {
         EXPECT_EQ(S.Name, In.SelectedStatement);
         EXPECT_EQ(std::u16string(u"Adam"), reinterpret_cast<const char16_t *>(In.InputValue.Buffer));
         // The new text comes back in the buffer and also under a string id, which must not be 0.
         EXPECT_NE(0, In.InputValue.Value.string);
       }},
      {"ordered list: the first option moved down", "<DOWN><DOWN><DOWN><DOWN><DOWN>\n-\n",
       [](const Sample &S, const USER_INPUT_RECORD &In) {
         // Tested first because the next check reads three bytes through it. An ASSERT in a lambda
         // leaves the lambda, not the whole test.
         ASSERT_NE(nullptr, In.InputValue.Buffer);
         EXPECT_EQ((std::vector<int>{2, 1, 3}),
                   (std::vector<int>{In.InputValue.Buffer[0], In.InputValue.Buffer[1], In.InputValue.Buffer[2]}));
       }},
      {"a reference is selected for the browser", "<UP>\n",
       [](const Sample &S, const USER_INPUT_RECORD &In) { EXPECT_EQ(S.Link, In.SelectedStatement); }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // A fresh driver for each case, so that a highlight or value remembered from the case before
    // cannot shift the keys.
    Start(host::TextOutput::DefaultModes());
    Form F(FormHandle);
    const Sample S = BuildSample(F);
    USER_INPUT_RECORD Input{};
    Keys(C.Keys);
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    // An edit hands back a statement and its value, with no action for the whole form.
    EXPECT_EQ(0u, Input.Action);
    C.Check(S, Input);
  }
}

// Edits that change nothing or are refused leave the form up; escape then
// leaves it with nothing handed back.
TEST_F(Renderer, CancelledAndRefusedEditsKeepTheFormUp) {
  // In the third script three backspaces empty Ada and "ab" is one short of the minimum of 3. The
  // first enter after it brings the dialog, the second closes it, and escape leaves the form.
  const char *Scripts[] = {
      "<DOWN>\n\n<ESC>",                       // the one-of's own value confirmed
      "<DOWN>\n<ESC><ESC>",                    // the pop-up escaped
      "<DOWN><DOWN><DOWN><DOWN>\n<BS><BS><BS>ab\n\n<ESC>",  // too short: the dialog, then back
      "<DOWN><DOWN><DOWN><DOWN><DOWN>\n+\n<ESC>",           // '+' on the first option does nothing
  };
  for (const char *Script : Scripts) {
    SCOPED_TRACE(Script);
    Start(host::TextOutput::DefaultModes());
    Form F(FormHandle);
    const Sample S = BuildSample(F);
    USER_INPUT_RECORD Input{};
    Keys(Script);
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    EXPECT_EQ(ACTION_FORM_EXIT, Input.Action);
    EXPECT_EQ(nullptr, Input.InputValue.Buffer);
    // The list itself is checked, since an edit of the order could move its links even when no
    // value is handed back.
    EXPECT_EQ((std::vector<int>{1, 2, 3}), Form::OptionOrder(*S.Order));
  }
}

// A one-of whose value no option has is set to its first option's value
// (after the mismatch message), read only as far as the option's opcode
// goes: each opcode here is in an allocation of exactly its length.
TEST_F(Renderer, AValueNoOptionHasBecomesTheFirstOptionsAsFarAsItsOpcodeHoldsIt) {
  // The bytes are low byte first, so 44 33 22 11 reads as 0x11223344. The second opcode has one of
  // the four bytes, and the missing ones must count as zero: 07 gives 7.
  struct {
    ByteVector Value;   // the option's value bytes, for a 32-bit type
    uint32_t Expected;
  } const kCases[] = {
      {{0x44, 0x33, 0x22, 0x11}, 0x11223344u},
      {{0x07}, 0x07u},
  };
  for (const auto &Case : kCases) {
    SCOPED_TRACE(Case.Value.size());
    Start(host::TextOutput::DefaultModes());
    Form F(FormHandle);
    DISPLAY_STATEMENT &Choice = F.Add(OneOf(kChoice, 0x1002));
    Choice.CurrentValue.Type = EFI_IFR_TYPE_NUM_SIZE_32;
    // No option has this value, which is what brings up the mismatch message.
    Choice.CurrentValue.Value.u32 = 0x99;
    const ByteVector Bytes =
        Header(EFI_IFR_ONE_OF_OPTION_OP, host::hii::bytes::Bytes().U16(kRed).U8(0).U8(EFI_IFR_TYPE_NUM_SIZE_32).Raw(Case.Value));
    // The opcode is 10 bytes in the first case and 7 in the second. With no spare room after it, a
    // memory checker can notice a read past its end. The form points into it, so it must last
    // until Render is done.
    auto Exact = std::make_unique<uint8_t[]>(Bytes.size());
    std::memcpy(Exact.get(), Bytes.data(), Bytes.size());
    // Linked by hand, as AddOption makes one-byte values and keeps the opcode in a vector.
    DISPLAY_QUESTION_OPTION &O = F.Options.emplace_back();
    O.Signature = DISPLAY_QUESTION_OPTION_SIGNATURE;
    O.OptionOpCode = reinterpret_cast<EFI_IFR_ONE_OF_OPTION *>(Exact.get());
    host::AppendListLink(&Choice.OptionList, &O.Link);
    USER_INPUT_RECORD Input{};
    // One enter closes the message. The first option's value is then handed back without another
    // key.
    Keys("\n");
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    EXPECT_EQ(&Choice, Input.SelectedStatement);
    // Copied to locals so that EXPECT_EQ does not bind a reference to a packed field.
    const uint8_t Type = Input.InputValue.Type;
    const uint32_t Value = Input.InputValue.Value.u32;
    EXPECT_EQ(EFI_IFR_TYPE_NUM_SIZE_32, Type);
    EXPECT_EQ(Case.Expected, Value);
  }
}

// A page (15 rows on 80 by 25) of lines that take no highlight before the
// line the form opens on: the page scrolls so that the line shows,
// highlighted, on the page's last row (18), and the frame is left alone.
TEST_F(Renderer, TheLineAFormOpensOnShowsOnThePageBelowAPageOfOtherLines) {
  struct Case {
    const char *What;
    bool Modal;
    bool Date;                // a date the browser highlights, else the first question
    const char *Shown;        // the prompt on the last row
    const char *Highlighted;  // the text on that row that starts highlighted
  } const kCases[] = {
      {"first question of a framed page", false, false, "Enable thing", "Enable thing"},
      {"first question of a modal form", true, false, "Enable thing", "Enable thing"},
      {"a date the browser highlights", false, true, "System Date", "01/"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.What);
    Start(host::TextOutput::DefaultModes());
    Form F(FormHandle);
    // The page's rows are 4 to 18, and these 15 lines fill them. The target is the sixteenth line,
    // so the page has to scroll by one to show it.
    for (int Line = 0; Line < 15; Line++) {
      F.Add(Subtitle(kSubtitle));
    }
    DISPLAY_STATEMENT &Target = C.Date ? F.Add(Date(kDate, 0x1004)) : F.Add(CheckBox(kCheck, kCheckHelp, 0x1001));
    if (C.Date) {
      Target.CurrentValue.Type = EFI_IFR_TYPE_DATE;
      Target.CurrentValue.Value.date = {2024, 1, 31};
      // The date case names its line through the form data. The others leave this null, and the
      // renderer has to find the first question itself.
      F.Data.Highlighted = &Target;
    }
    if (C.Modal) {
      F.Data.Attributes = FORM_ATTRIBUTE_MODAL;
    }
    USER_INPUT_RECORD Input{};
    Keys(C.Date ? "<ESC>" : " ");  // space toggles the check box, the line shown
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    // Holds for escape as well as for space: the highlighted statement is reported even when the
    // form is left.
    EXPECT_EQ(&Target, Input.SelectedStatement);
    EXPECT_NE(std::string::npos, Row(18).find(C.Shown)) << Screen();
    // For the date the search is for "01/", because its highlight starts at the month and not at
    // the prompt.
    const size_t Column = Row(18).find(C.Highlighted);
    ASSERT_NE(std::string::npos, Column) << Screen();
    EXPECT_EQ(0x07, AttributeAt(Column, 18)) << Screen();
    // The prompt must not show a second time higher up, in the page or in the title frame.
    for (size_t Above = 0; Above < 18; Above++) {
      EXPECT_EQ(std::string::npos, Row(Above).find(C.Shown)) << Above << "\n" << Screen();
    }
  }
}

// A form opened on a line that puts a date on the first row of the page:
// the date shows whole, month and day with the year.
TEST_F(Renderer, ADateOnTheFirstRowOfAScrolledPageShowsWhole) {
  Form F(FormHandle);
  F.Add(Subtitle(kSubtitle));
  DISPLAY_STATEMENT &Day = F.Add(Date(kDate, 0x1004));
  Day.CurrentValue.Type = EFI_IFR_TYPE_DATE;
  Day.CurrentValue.Value.date = {2024, 1, 31};
  // Subtitle, date, 13 more subtitles and the check box make 16 lines for 15 rows. Scrolling by
  // one drops the first subtitle and puts the date on row 4 and the check box on row 18.
  for (int Line = 0; Line < 13; Line++) {
    F.Add(Subtitle(kSubtitle));
  }
  F.Data.Highlighted = &F.Add(CheckBox(kCheck, kCheckHelp, 0x1001));
  USER_INPUT_RECORD Input{};
  Keys("<ESC>");
  ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
  EXPECT_NE(std::string::npos, Row(4).find("System Date                [01/31/2024]")) << Screen();
  EXPECT_NE(std::string::npos, Row(18).find("Enable thing")) << Screen();
}

// The browser redraws a form after a refresh; lines that came in between
// the remembered top and the remembered highlight push the highlight a page
// down, and the page follows it.
TEST_F(Renderer, ARedrawnFormFollowsItsHighlightPastLinesThatCameInBetween) {
  // A plain event without a notify function. The test signals it and the renderer waits on it.
  EFI_EVENT Refresh = nullptr;
  ASSERT_EQ(EFI_SUCCESS, P->Boot().CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &Refresh));
  Form Before(FormHandle);
  Before.Add(Subtitle(kSubtitle));
  Before.Add(CheckBox(kCheck, kCheckHelp, 0x1001));
  Form After(FormHandle);
  After.Add(Subtitle(kSubtitle));
  for (int Line = 0; Line < 15; Line++) {
    After.Add(Subtitle(kSubtitle));
  }
  DISPLAY_STATEMENT &Check = After.Add(CheckBox(kCheck, kCheckHelp, 0x1001));
  // Both forms go to the same driver with no Start between them, because what it remembers from
  // the first is what the second depends on.
  for (Form *F : {&Before, &After}) {
    F->Data.RefreshEvent = Refresh;
    // No keys are queued, so the signalled event is what ends each Render.
    P->Boot().SignalEvent(Refresh);  // the redraw comes once the keys are read
    USER_INPUT_RECORD Input{};
    ASSERT_EQ(EFI_SUCCESS, Render(*F, Input));
    if (F == &After) {
      // The test sets no highlight, so the renderer must have carried it over from Before to this
      // form's own record.
      EXPECT_EQ(&Check, Input.SelectedStatement);
    }
  }
  EXPECT_NE(std::string::npos, Row(18).find("Enable thing")) << Screen();
  EXPECT_EQ(0x07, AttributeAt(3, 18)) << Screen();
  P->Boot().CloseEvent(Refresh);
}

TEST_F(Renderer, NumbersShowInTheirDisplayForm) {
  Form F(FormHandle);
  // One signed byte from -128 (0x80) to 127 (0x7F), so 0xFF shows as -1. The same byte in the
  // unsigned question below shows as 255.
  auto &Signed = F.Add(Numeric(kNumber, 1, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, 0x80, 0x7F, 1));
  Signed.CurrentValue.Value.u8 = 0xFF;
  auto &Unsigned = F.Add(Numeric(kNumber, 2, EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 0, 1));
  Unsigned.CurrentValue.Value.u8 = 0xFF;
  auto &Hex = F.Add(Numeric(kNumber, 3, EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, 0, 0, 0));
  Hex.CurrentValue.Value.u16 = 0xBEEF;
  USER_INPUT_RECORD Input{};
  Keys("<ESC>");
  ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
  // There is no subtitle here, so the three numbers are on the first three rows of the page.
  EXPECT_NE(std::string::npos, Row(4).find("[-1]")) << Row(4);
  EXPECT_NE(std::string::npos, Row(5).find("[255]")) << Row(5);
  EXPECT_NE(std::string::npos, Row(6).find("[BEEF]")) << Row(6);
}

TEST_F(Renderer, AnUnboundedByteNumberTakesThreeDigitsAndAHexOneTakesLetters) {
  // With minimum and maximum both 0 there is no range to refuse a digit, and the width sets the
  // limit. A byte takes three decimal digits, so the fourth 9 is dropped and 999 comes back
  // although it exceeds 255. Two bytes take four hex digits, so the e is dropped. Of twenty nines
  // nineteen fit, since twenty would exceed 64 bits.
  struct Case {
    uint8_t Flags;
    const char *Keys;
    uint64_t Expected;
  } Cases[] = {
      {EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, "\n9999\n", 999},
      {EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, "\naBcDe\n", 0xABCD},
      {EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, "\n99999999999999999999\n", 9999999999999999999ull},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    Start(host::TextOutput::DefaultModes());
    Form F(FormHandle);
    F.Add(Numeric(kNumber, 1, C.Flags, 0, 0, 1));
    USER_INPUT_RECORD Input{};
    Keys(C.Keys);
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    EXPECT_EQ(C.Expected, +Input.InputValue.Value.u64);
  }
}

// The password flow against a browser check that knows one password.
struct PasswordState {
  std::u16string Current = u"old";
  std::vector<std::u16string> Calls;
} gPassword;

// Null means that the password may be forgotten. An empty text asks whether one is set: success if
// there is none, EFI_CRC_ERROR if there is. Another text succeeds if it matches and gives
// EFI_NOT_READY if it does not.
EFIAPI EFI_STATUS CheckPassword(FORM_DISPLAY_DATA *, DISPLAY_STATEMENT *, CHAR16 *Text) {
  if (Text == nullptr) {
    gPassword.Calls.push_back(u"(forget)");
    return EFI_SUCCESS;
  }
  const std::u16string Typed = reinterpret_cast<const char16_t *>(Text);
  gPassword.Calls.push_back(Typed);
  if (Typed.empty()) {
    return gPassword.Current.empty() ? EFI_SUCCESS : EFI_CRC_ERROR;
  }
  return Typed == gPassword.Current ? EFI_SUCCESS : EFI_NOT_READY;
}

TEST_F(Renderer, PasswordsAreCheckedTypedTwiceAndRefusedWhenTheyDiffer) {
  struct Case {
    const char *Keys;
    bool Changed;
    const char *Shown;  // a text the last dialog showed
  } Cases[] = {
      {"\nold\nnew1\nnew1\n", true, nullptr},
      {"\nbad\n\n<ESC>", false, "Incorrect password"},
      {"\nold\nnew1\nnew2\n\n<ESC>", false, "Passwords are not the same"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    Start(host::TextOutput::DefaultModes());
    // Sets the password back to "old" and empties the call list, so each case sees its own calls.
    gPassword = {};
    Form F(FormHandle);
    char16_t Buffer[9] = {};
    auto &S = F.Add(Password(kPasswordPrompt, 1, 1, 8));
    S.PasswordCheck = CheckPassword;
    S.CurrentValue.Type = EFI_IFR_TYPE_STRING;
    S.CurrentValue.Buffer = reinterpret_cast<UINT8 *>(Buffer);
    S.CurrentValue.BufferLen = sizeof(Buffer);
    USER_INPUT_RECORD Input{};
    Keys(C.Keys);
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    if (C.Changed) {
      ASSERT_NE(nullptr, Input.InputValue.Buffer);
      EXPECT_EQ(std::u16string(u"new1"), reinterpret_cast<const char16_t *>(Input.InputValue.Buffer));
      // The empty question comes first, then the old password. The new one goes back as the answer
      // and is not passed to the check.
      EXPECT_EQ((std::vector<std::u16string>{u"", u"old"}), gPassword.Calls);
    } else {
      EXPECT_EQ(ACTION_FORM_EXIT, Input.Action);
      EXPECT_EQ(nullptr, Input.InputValue.Buffer);
    }
    if (C.Shown != nullptr) {
      // The dialog has left the screen by now, so its text is looked for in the log of what was
      // written.
      EXPECT_NE(std::string::npos, Console->Log().Take().find(C.Shown));
    }
  }
}

TEST_F(Renderer, TwoKeyStatusDialogsSetTheActionOfTheLetterPressed) {
  // Letters work in either case, and one the dialog does not offer is passed over: in "xn" the x
  // does nothing and n discards, in "qD" the q does nothing.
  struct Case {
    uint32_t Status;
    const char *Keys;
    uint32_t Action;
  } Cases[] = {
      {FORM_STATUS_RECONNECT_CONFIRM, "xn", ACTION_DISCARD},
      {FORM_STATUS_RECONNECT_CONFIRM, "Y", ACTION_CONFIRM},
      {FORM_STATUS_SAVE_FAILED, "g", ACTION_CONFIRM},
      {FORM_STATUS_NO_SUBMIT_IF_CHECK, "qD", ACTION_DISCARD},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    Form F(FormHandle);
    F.Data.Status = C.Status;
    USER_INPUT_RECORD Input{};
    Keys(C.Keys);
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    EXPECT_EQ(C.Action, Input.Action);
  }
}

TEST_F(Renderer, AStatusDialogShowsTheBrowsersTextInPlaceOfItsOwn) {
  Form F(FormHandle);
  F.Data.Status = FORM_STATUS_FORM_NOT_FOUND;
  F.Data.ErrorText = const_cast<CHAR16 *>(u"No such page here");
  USER_INPUT_RECORD Input{};
  // The a is not an answer to this dialog and is skipped. Enter closes it.
  Keys("a\n");
  ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
  ExpectScreen("error-text-dialog");
}

TEST_F(Renderer, AWarningCountdownEndsByItselfAndClosesEachEventOnce) {
  gStaleCloses = 0;
  // Saved before the hook goes in, or the hook would call itself.
  gRealCloseEvent = P->Boot().Table()->CloseEvent;
  P->Boot().Table()->CloseEvent = CountingCloseEvent;
  Form F(FormHandle);
  F.Data.Status = FORM_STATUS_WARNING_IF;
  const ByteVector Warning = WarningIf(kWarning, 5);
  // Not linked into the form. The renderer gets the warning's text and timeout from the opcode of
  // the highlighted statement, so pointing Highlighted at it is enough.
  DISPLAY_STATEMENT Statement{};
  Statement.OpCode = reinterpret_cast<EFI_IFR_OP_HEADER *>(const_cast<uint8_t *>(Warning.data()));
  F.Data.Highlighted = &Statement;
  USER_INPUT_RECORD Input{};
  // Empties the log, so that the digits searched for below come from this dialog and not from
  // earlier output.
  const std::string Before = Console->Log().Take();
  // No keys are scripted. A dialog that waited for one instead of counting down would set
  // KeysRanOut and fail in TearDown.
  ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
  P->Boot().Table()->CloseEvent = gRealCloseEvent;
  EXPECT_EQ(0, gStaleCloses);
  const std::string Shown = Console->Log().Take();
  EXPECT_NE(std::string::npos, Shown.find("Careful now"));
  for (const char *Count : {"5", "4", "3", "2", "1"}) {
    EXPECT_NE(std::string::npos, Shown.find(Count)) << Count;
  }
}

TEST_F(Renderer, ConfirmSaveDiscardsAKeyTypedBeforeTheQuestion) {
  struct Case {
    // The first letter is the early one and must not answer. So "yn" discards although y came
    // first, and in "nxY" the n is dropped, x is no answer and Y saves.
    const char *Keys;
    UINTN Action;
  } Cases[] = {{"yn", ACTION_DISCARD}, {"nxY", ACTION_SUBMIT}, {"y<ESC>", ACTION_NONE}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    Keys(C.Keys);
    // The first key is typed before the question: something looked for a
    // key then.
    P->Boot().Table()->CheckEvent(P->Table()->ConIn->WaitForKey);
    EXPECT_EQ(C.Action, Protocol->ConfirmSave());
    EXPECT_TRUE(P->Keys().empty());
  }
}

TEST_F(Renderer, AHotKeyAsksItsQuestionAndHandsItsActionBack) {
  // Answering n keeps the form up, which is why the second script needs an escape to end.
  struct Case {
    const char *Keys;
    uint32_t Action;
  } Cases[] = {{"<F10>y", ACTION_SUBMIT | ACTION_EXIT}, {"<F10>n<ESC>", ACTION_FORM_EXIT}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Keys);
    Form F(FormHandle);
    F.Add(CheckBox(kCheck, kCheckHelp, 1));
    F.AddHotKey(SCAN_F10, ACTION_SUBMIT | ACTION_EXIT, u"F10=Save and Exit");
    USER_INPUT_RECORD Input{};
    Keys(C.Keys);
    ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
    EXPECT_EQ(C.Action, Input.Action);
  }
  // One host serves both cases, so the log is read once, after the loop.
  EXPECT_NE(std::string::npos, Console->Log().Take().find("Save configuration changes and exit?"));
}

TEST_F(Renderer, LongHelpIsPagedWithMoreMarks) {
  Form F(FormHandle);
  F.Add(CheckBox(kCheck, kLongHelp, 1));
  USER_INPUT_RECORD Input{};
  // d turns the help to its next page, and escape then leaves with that page still on the screen.
  Keys("d<ESC>");
  ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
  ExpectScreen("long-help-second-page");
}

TEST_F(Renderer, ABadScreenAreaIsRefused) {
  Form F(FormHandle);
  F.Add(CheckBox(kCheck, kCheckHelp, 1));
  // The order is left column, right column, top row, bottom row: this area is 2 columns wide and
  // the full 25 rows high.
  SCREEN_DESCRIPTOR Narrow = {0, 2, 0, 25};
  SCREEN_DESCRIPTOR Short = {0, 80, 0, 14};  // 14 rows: the footer's 4 and 10 more
  USER_INPUT_RECORD Input{};
  for (SCREEN_DESCRIPTOR *Area : {&Narrow, &Short}) {
    F.Data.ScreenArea = Area;
    // Called on the protocol itself: the form is refused before it is shown, so no keys are
    // involved.
    EXPECT_EQ(EFI_INVALID_PARAMETER, Protocol->RenderForm(&F.Data, &Input));
  }
  EXPECT_EQ(EFI_INVALID_PARAMETER, Protocol->RenderForm(nullptr, &Input));
  // A null form is refused with the same status, but it also trips the driver's assert, and
  // TearDown must find exactly this text.
  ExpectedAsserts = {"FormData != nullptr"};
}

// A console wider than the renderer's 1,000-blank fill line: every fill of
// the page is longer than it.
TEST_F(Renderer, PagesWiderThanTheFillLineAreBlankedWhole) {
  // Replaces the host that SetUp made with one whose single mode is 1200 columns by 30 rows.
  Start({{1200, 30}});
  Form F(FormHandle);
  F.Add(CheckBox(kCheck, kCheckHelp, 1));
  USER_INPUT_RECORD Input{};
  Keys("<ESC>");
  ASSERT_EQ(EFI_SUCCESS, Render(F, Input));
  const host::ScreenGrid &Grid = Console->Out().Screen();
  EXPECT_EQ(u'\u2500', Grid.At(1100, 0).Char);  // the title frame runs the whole width
  EXPECT_EQ(0x70, Grid.At(700, 10).Attribute);  // the value column is blanked past 1,000 cells
}

TEST_F(Renderer, TheFirmwareImageRendersTheSamePage) {
  // The firmware image comes from a separate build, so without it the test is skipped and not
  // failed.
  if (!std::ifstream(FIRMWARE_SCRIVEL_IMAGE)) {
    GTEST_SKIP() << "no firmware build at " << FIRMWARE_SCRIVEL_IMAGE;
  }
  Start(host::TextOutput::DefaultModes(), false, FIRMWARE_SCRIVEL_IMAGE);
  RenderSamplePage();
}

}  // namespace
