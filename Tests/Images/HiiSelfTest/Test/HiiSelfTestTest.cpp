// The HII self-test image on the host platform with the HII services
// installed by their one call: its strings, built for the image, read back
// in each language; the firmware flavour's PE32+ image too, when built.
#include <HostDevicePath.h>
#include <HostHii.h>
#include <HostPlatform.h>
#include <Protocol/DevicePathUtilities.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the self-test image on a fresh host platform for each test and compares its debug output,
// line by line, with the list of checks it should report. SetUp builds the platform and puts the
// HII services on it, RunAndCheck runs an image and reads the debug port through Lines, and
// TearDown turns boot services faults into test failures. Both tests share one expected list, so
// the two builds of the image must behave alike.
class HiiSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::PlatformOptions Options;
    Options.DebugLog = nullptr;
    Options.VirtualClock = true;
    std::string Error;
    P = host::Platform::Create(Options, Error);
    ASSERT_NE(nullptr, P) << Error;
    host::BindDevicePathProtocols(P->Boot().Table());
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(EFI_SUCCESS, P->Boot().InstallProtocolInterface(&Handle, &gEfiDevicePathUtilitiesProtocolGuid,
                                                              EFI_NATIVE_INTERFACE, host::DevicePathUtilitiesProtocol()));
    Hii = host::InstallHii(*P);
    ASSERT_NE(nullptr, Hii);
  }
  void TearDown() override {
    // The HII services go before the faults are read, so a fault caused by their destruction fails
    // the test too.
    Hii.reset();
    for (const auto &Fault : P->Boot().Faults()) {
      ADD_FAILURE() << "boot services fault: " << Fault;
    }
  }
  // The debug port's lines.
  std::vector<std::string> Lines() const {
    std::vector<std::string> Out;
    const std::string &Text = P->Vm().DebugOutput();
    // Only text closed by a line end counts: "a\r\nb" gives just "a".
    for (size_t Start = 0, End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
      Out.push_back(Text.substr(Start, End - Start));
    }
    return Out;
  }
  void RunAndCheck(const char *Image) {
    host::RunOutcome Outcome = P->Run(Image, std::u16string(u"HiiSelfTest") + u'\0');
    ASSERT_EQ(host::RunOutcome::Ending::Returned, Outcome.How) << Outcome.Error;
    EXPECT_EQ(EFI_SUCCESS, Outcome.Status);
    // Six lines for the three strings built into the package, then two for the string added at run
    // time, which gets id 33.
    std::vector<std::string> Expected = {"en-US 1: ok", "fr-FR 1: ok", "en-US 2: ok",  "fr-FR 2: ok",
                                         "en-US 32: ok", "fr-FR 32: ok", "en-US 33: ok", "fr-FR 33: ok"};
    EXPECT_EQ(Expected, Lines());
  }

  std::unique_ptr<host::Platform> P;
  std::unique_ptr<host::HiiServices> Hii;
};

TEST_F(HiiSelfTest, TheImagesStringsReadBackInEachLanguage) { RunAndCheck(SELF_TEST_IMAGE); }

TEST_F(HiiSelfTest, TheFirmwareImageDoesTheSame) {
  if (!std::ifstream(FIRMWARE_SELF_TEST_IMAGE)) {
    GTEST_SKIP() << "no firmware build at " << FIRMWARE_SELF_TEST_IMAGE;
  }
  RunAndCheck(FIRMWARE_SELF_TEST_IMAGE);
}

}  // namespace
