// The test form set through hostvm: the form renderer started with --driver,
// keys from a script, the screen where the keys ran out compared with the
// stored one, and the store as configuration routing reads it back after
// send form returned (the debug log's lines).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Result {
  int Status = -1;
  std::string Screen, Errors, Log;
};

std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

class FormSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() / ("form-set-test-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  // hostvm run on the test form set with the renderer and the keys.
  Result Run(const std::string &Keys, const std::string &Image = FORM_SET_TEST, const std::string &Driver = SCRIVEL) {
    std::ofstream(Folder / "keys") << Keys;
    const std::string Command = std::string(HOSTVM) + " run " + Image + " --driver " + Driver +
                                " --virtual-clock --clock 2024-01-31T12:30:00 --screen --keys " +
                                (Folder / "keys").string() + " --debug-log " + (Folder / "log").string() +
                                " < /dev/null > " + (Folder / "screen").string() + " 2> " +
                                (Folder / "errors").string();
    const int Raw = std::system(Command.c_str());
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadText(Folder / "screen"), ReadText(Folder / "errors"),
            ReadText(Folder / "log")};
  }

  void ExpectScreen(const std::string &Name, const std::string &Screen) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    if (std::getenv("FORM_SET_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen;
      return;
    }
    EXPECT_EQ(ReadText(Path), Screen) << Path;
  }

  std::filesystem::path Folder;
};

// The store's bytes as configuration routing writes them: the last byte
// first, two digits a byte. The initial store: Enabled 0, Level 7, Mode 1,
// Port 0x3F8, Order 1 2 3, 2024-01-31, 12:30:00, Label "disk".
constexpr char kInitial[] = "00000000000000000000006b00730069006400001e0c1f0107e803020103f8010700";

TEST_F(FormSetTest, ThePageShowsEveryQuestionType) {
  const Result Out = Run("");  // the keys run out at once: the first page as drawn
  EXPECT_EQ(102, Out.Status) << Out.Errors;  // the keys ran out
  ExpectScreen("first-page", Out.Screen);
}

TEST_F(FormSetTest, ChangesAreSavedThroughConfigurationRoutingOrDiscarded) {
  struct Case {
    const char *What;
    const char *Keys;
    const char *Stored;
  } Cases[] = {
      // Enabled on, Level 42, then F10 and leave.
      {"saved with the hot key", " <DOWN>\n42\n<F10>y<ESC>",
       "00000000000000000000006b00730069006400001e0c1f0107e803020103f8012a01"},
      // The same changes, then escape and 'n' to discard them.
      {"discarded on leaving", " <DOWN>\n42\n<ESC>xn", kInitial},
      // The defaults (Enabled, Level 50, Mode Normal), saved on leaving.
      {"defaults loaded and saved", "<F9>y<ESC>xy",
       "00000000000000000000006b00730069006400001e0c1f0107e803020103f8023201"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    const Result Out = Run(C.Keys);
    EXPECT_EQ(0, Out.Status) << Out.Errors;
    EXPECT_NE(std::string::npos, Out.Log.find("send form: Success, request 0")) << Out.Log;
    EXPECT_NE(std::string::npos, Out.Log.find(std::string("stored ") + C.Stored + "\r\n")) << Out.Log;
  }
}

TEST_F(FormSetTest, TheResetRequestReachesTheCaller) {
  // Down from "Enabled" past Level, Mode, Port, Order, Date, Time and Label
  // to "Reset the machine".
  const Result Out = Run("<DOWN><DOWN><DOWN><DOWN><DOWN><DOWN><DOWN><DOWN>\n<ESC>");
  EXPECT_EQ(0, Out.Status) << Out.Errors;
  EXPECT_NE(std::string::npos, Out.Log.find("changed 0x200")) << Out.Log;
  EXPECT_NE(std::string::npos, Out.Log.find("send form: Success, request 1")) << Out.Log;
}

TEST_F(FormSetTest, TheCallbackRewritesTheFormAndANestedSendFormShowsTheSecondPage) {
  // Enabled on: the text between the labels is rewritten; the keys then run
  // out on the rewritten page.
  const Result Rewritten = Run(" ");
  EXPECT_EQ(102, Rewritten.Status);
  EXPECT_NE(std::string::npos, Rewritten.Screen.find("The form was rewritten: enabled")) << Rewritten.Screen;
  // The nested page, left with escape, then the outer page left.
  const Result Nested = Run("<UP><UP>\n<ESC><ESC>");
  EXPECT_EQ(0, Nested.Status) << Nested.Errors;
  EXPECT_NE(std::string::npos, Nested.Log.find("nested send form: Success, request 0")) << Nested.Log;
}

TEST_F(FormSetTest, TheFirmwareImagesShowTheSamePage) {
  const std::string Image = std::string(FIRMWARE_BUILD_DIR) + "/Tests/Images/FormSetTest/FormSetTest.efi";
  const std::string Driver = std::string(FIRMWARE_BUILD_DIR) + "/ModulePkg/Universal/ScrivelDxe/Scrivel.efi";
  if (!std::ifstream(Image) || !std::ifstream(Driver)) {
    GTEST_SKIP() << "no firmware build at " << FIRMWARE_BUILD_DIR;
  }
  const Result Out = Run("", Image, Driver);
  EXPECT_EQ(102, Out.Status) << Out.Errors;  // the keys ran out
  ExpectScreen("first-page", Out.Screen);
}

}  // namespace
