// The probe images on the host platform: what their library constructors
// find before the entry function runs, the destructors after it, and the
// assertions and status when a table or protocol they need is missing.
#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <HostAssertReports.h>
#include <HostDevicePath.h>
#include <HostPcdStandIn.h>
#include <HostPlatform.h>
#include <Protocol/DevicePathUtilities.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Each test body starts on the platform SetUp built, may take something away from it, then runs an
// image and compares the debug port's text with the order of marks it expects.
class StartupProbe : public ::testing::Test {
 protected:
  // A fresh platform (one lives at a time) with the device path utilities
  // and the configuration-value stand-in.
  void SetUp() override {
    Pcd.reset();
    P.reset();
    host::PlatformOptions Options;
    Options.DebugLog = nullptr;
    Options.VirtualClock = true;
    std::string Error;
    P = host::Platform::Create(Options, Error);
    ASSERT_NE(P, nullptr) << Error;
    host::BindDevicePathProtocols(P->Boot().Table());
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(P->Boot().InstallProtocolInterface(&Handle, &gEfiDevicePathUtilitiesProtocolGuid, EFI_NATIVE_INTERFACE,
                                                 host::DevicePathUtilitiesProtocol()),
              EFI_SUCCESS);
    // Kept because uninstalling the protocol later needs the handle it was installed on.
    DevicePathHandle = Handle;
    Pcd = host::InstallPcdStandIn(P->Boot(), P->Vm());
  }
  void TearDown() override {
    // Faults do not stop a run by themselves here; turning them into failures makes a test fail
    // even when its status and marks were as expected.
    for (const auto &Fault : P->Vm().Faults()) {
      ADD_FAILURE() << "machine fault: " << Fault;
    }
    for (const auto &Fault : P->Boot().Faults()) {
      ADD_FAILURE() << "boot services fault: " << Fault;
    }
  }

  EFI_STATUS Run(const std::u16string &Options = u"", const char *Image = PROBE_IMAGE) {
    // The options follow a leading word, as on a command line. The appended zero is counted in the
    // string's length and ends the text that the second library's constructor searches with
    // StrStr.
    auto Outcome = P->Run(Image, u"UefiStartupProbe " + Options + u'\0');
    EXPECT_EQ(Outcome.How, host::RunOutcome::Ending::Returned) << Outcome.Error;
    return Outcome.Status;
  }
  // The debug port's lines that are not assertion reports.
  std::vector<std::string> Marks() const {
    std::vector<std::string> Lines;
    const std::string &Text = P->Vm().DebugOutput();
    // Start moves past each line end: for "a\r\nb\r\n" it is 0, 3, then 6, where no further line
    // end is found. Text after the last line end is left out.
    for (size_t Start = 0, End; (End = Text.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
      std::string Line = Text.substr(Start, End - Start);
      // Searching backwards from position 0 can match only at the start of the line, so this drops
      // lines beginning with ASSERT, ASSERT_EFI_ERROR included, and keeps those that merely
      // contain the word.
      if (!Line.empty() && Line.rfind("ASSERT", 0) != 0) {
        Lines.push_back(Line);
      }
    }
    return Lines;
  }

  std::unique_ptr<host::Platform> P;
  std::unique_ptr<host::PcdStandIn> Pcd;
  EFI_HANDLE DevicePathHandle = nullptr;
};

TEST_F(StartupProbe, ConstructorsFindTheTablesAndProtocolsBeforeTheEntry) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // Destructors run in the reverse order of the constructors, after the entry function has
  // returned.
  EXPECT_EQ(Marks(), (std::vector<std::string>{
                         "first library constructor",
                         "second library constructor",
                         "entry: image handle kept, system table kept",
                         "gBS found, gRT found, gDS found",
                         "device path utilities found, HOB list found",
                         "file 6F4B2D1A-3C5E-4A7B-9D8C-1E2F3A4B5C6D, print buffer 642 bytes",
                         "host bridge 0x29C0",
                         "second library destructor",
                         "first library destructor",
                     }));
  EXPECT_TRUE(host::AssertTexts(P->Vm().DebugOutput()).empty());
}

// The firmware flavour's PE32+ image, when it has been built, runs the same.
TEST_F(StartupProbe, FirmwareImageRunsTheSameLists) {
  if (!std::ifstream(FIRMWARE_PROBE_IMAGE)) {
    GTEST_SKIP() << "no firmware build at " << FIRMWARE_PROBE_IMAGE;
  }
  EXPECT_EQ(Run(u"", FIRMWARE_PROBE_IMAGE), EFI_SUCCESS);
  auto Lines = Marks();
  // Fatal on a mismatch, because the indexed line and front and back below need the lines to
  // exist. Index 6 is the seventh mark, just before the two destructors.
  ASSERT_EQ(Lines.size(), 9u);
  EXPECT_EQ(Lines.front(), "first library constructor");
  EXPECT_EQ(Lines[6], "host bridge 0x29C0");
  EXPECT_EQ(Lines.back(), "first library destructor");
  // (No assertion paths here: a firmware image waits for a debugger.)
}

TEST_F(StartupProbe, MissingTableOrProtocolStopsTheImageWithItsAssertion) {
  struct Case {
    const char *What;
    // Runs after SetUp and reads the fixture's members at that time, so it acts on the new
    // platform and handle of its own round.
    std::function<void()> Remove;
    std::string Pointer;
  } Cases[] = {
      {"device path utilities",
       [&] {
         P->Boot().UninstallProtocolInterface(DevicePathHandle, &gEfiDevicePathUtilitiesProtocolGuid,
                                              host::DevicePathUtilitiesProtocol());
       },
       "mDevicePathLibDevicePathUtilities != ((void *) 0)"},
      {"DXE services table", [&] { P->Boot().InstallConfigurationTable(&gEfiDxeServicesTableGuid, nullptr); },
       "gDS != ((void *) 0)"},
      {"HOB list", [&] { P->Boot().InstallConfigurationTable(&gEfiHobListGuid, nullptr); },
       "mHobList != ((void *) 0)"},
  };
  for (const Case &C : Cases) {
    // A new platform per case brings back what the previous case removed and starts with empty
    // debug output, so just one thing is missing each time.
    SetUp();
    C.Remove();
    EXPECT_EQ(Run(), EFI_NOT_FOUND) << C.What;
    // The constructor's two reports, then the list's on its status.
    EXPECT_EQ(host::AssertTexts(P->Vm().DebugOutput()),
              (std::vector<std::string>{"!EFI_ERROR (Status)", C.Pointer, "!EFI_ERROR (Status)"}))
        << C.What;
    EXPECT_NE(P->Vm().DebugOutput().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
    // Nothing after the failing constructor ran.
    EXPECT_TRUE(Marks().empty()) << C.What;
  }
}

TEST_F(StartupProbe, FailingConstructorUndoesTheOnesBefore) {
  EXPECT_EQ(Run(u"fail-constructor"), EFI_ABORTED);
  // The second constructor marks before it fails, so its line is there, but neither its own
  // destructor nor the entry function runs. It asserts nothing itself, which leaves a single
  // report, the list's on the returned status.
  EXPECT_EQ(Marks(), (std::vector<std::string>{"first library constructor", "second library constructor",
                                               "first library destructor"}));
  EXPECT_EQ(host::AssertTexts(P->Vm().DebugOutput()), std::vector<std::string>{"!EFI_ERROR (Status)"});
}

// The ACPI timer's constructor reads the host bridge's device ID from the
// configuration database: without the database the image stops there.
TEST_F(StartupProbe, MissingConfigurationDatabaseStopsTheTimersConstructor) {
  Pcd.reset();
  EXPECT_EQ(Run(), EFI_NOT_FOUND);
  // One report fewer than for a missing table, as no pointer assertion comes between the two
  // status checks.
  EXPECT_EQ(host::AssertTexts(P->Vm().DebugOutput()),
            (std::vector<std::string>{"!EFI_ERROR (Status)", "!EFI_ERROR (Status)"}));
  EXPECT_TRUE(Marks().empty());
}

TEST_F(StartupProbe, DriverRunsItsDestructorsWhenUnloaded) {
  std::ifstream File(DRIVER_IMAGE, std::ios::binary);
  std::vector<char> Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(Bytes.empty());
  EFI_BOOT_SERVICES *Bs = P->Boot().Table();
  EFI_HANDLE Driver = nullptr;
  // Loaded and started by hand instead of through Run, because the test needs the image handle to
  // unload the driver afterwards.
  ASSERT_EQ(Bs->LoadImage(FALSE, P->Images().FirmwareHandle(), nullptr, Bytes.data(), Bytes.size(), &Driver),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
  // A driver whose entry returns success stays loaded, so no destructor has run yet.
  EXPECT_EQ(Marks(), (std::vector<std::string>{"first library constructor", "driver entry"}));
  ASSERT_EQ(Bs->UnloadImage(Driver), EFI_SUCCESS);
  // The debug output accumulates, so the first two marks appear again. The unload function runs
  // before the library destructor, while the library is still usable.
  EXPECT_EQ(Marks(), (std::vector<std::string>{"first library constructor", "driver entry", "driver unload",
                                               "first library destructor"}));
}

}  // namespace
