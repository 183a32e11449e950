// Real UEFI programs from the distribution under hostvm. Each test fetches
// its package with apt-get (kept in a cache in the build folder, never in the
// tree), lays the programs out on a volume as an installer would, runs them
// with scripted keys on the virtual clock and compares the final screen with
// the stored one. A package that cannot be downloaded skips its test with the
// reason.
#include <gtest/gtest.h>

#include "ClientPackages.h"
#include "HostvmProcess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using scenario::ReadText;
using scenario::RunHostvm;
using scenario::RunResult;

class ClientPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    Work = fs::temp_directory_path() / ("client-programs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Work);
    fs::create_directories(Work / "esp");
  }
  void TearDown() override { fs::remove_all(Work); }

  // The package's root in the cache; the test is skipped when it cannot be
  // fetched.
  fs::path Package(const std::string &Name) {
    fs::path Root;
    std::string Why;
    if (!scenario::FetchPackage(CLIENT_CACHE, Name, Root, Why)) {
      Skipped = Why;
    }
    return Root;
  }

  // Copies a file of a package onto the volume.
  void Install(const fs::path &From, const std::string &To) {
    fs::create_directories((Work / "esp" / To).parent_path());
    fs::copy_file(From, Work / "esp" / To, fs::copy_options::overwrite_existing);
  }
  void Write(const std::string &To, const std::string &Text) {
    fs::create_directories((Work / "esp" / To).parent_path());
    std::ofstream(Work / "esp" / To, std::ios::binary) << Text;
  }

  // hostvm run of a program on the volume, with keys, on the virtual clock,
  // the final screen printed.
  RunResult Run(const std::string &Program, const std::string &Keys, std::vector<std::string> More = {}) {
    std::ofstream(Work / "keys") << Keys;
    std::vector<std::string> Arguments = {"run",          (Work / "esp" / Program).string(),
                                          "--fs",         (Work / "esp").string(),
                                          "--virtual-clock", "--clock", "2024-01-31T12:30:00",
                                          "--keys",       (Work / "keys").string(),
                                          "--screen"};
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    return RunHostvm(HOSTVM, Arguments, Work);
  }

  // The screen must equal expected/<Name>.txt (CLIENT_WRITE_SCREENS=1
  // writes it instead).
  void ExpectScreen(const std::string &Name, const std::string &Screen) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    if (std::getenv("CLIENT_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen;
      return;
    }
    EXPECT_EQ(ReadText(Path), Screen) << Path;
  }

  fs::path Work;
  std::string Skipped;
};

#define FETCH_OR_SKIP(Root, Name) \
  const fs::path Root = Package(Name); \
  if (!Skipped.empty()) GTEST_SKIP() << Skipped

}  // namespace

namespace {

// systemd-boot on a volume with one loader entry: it finds loader/entries on
// the device it was loaded from, draws its menu, and on Enter starts the
// entry, efitools' HelloWorld, which draws its box and waits for a key.
TEST_F(ClientPrograms, SystemdBootDrawsItsMenuAndStartsTheChosenEntry) {
  FETCH_OR_SKIP(Boot, "systemd-boot-efi");
  FETCH_OR_SKIP(Tools, "efitools");
  Install(Boot / "usr/lib/systemd/boot/efi/systemd-bootx64.efi", "EFI/BOOT/BOOTX64.EFI");
  Install(Tools / "usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi", "EFI/tools/HelloWorld.efi");
  Write("loader/loader.conf", "timeout 30\n");
  Write("loader/entries/hello.conf", "title Hello World\nefi /EFI/tools/HelloWorld.efi\n");
  // The menu, as the keys run out in it.
  RunResult Menu = Run("EFI/BOOT/BOOTX64.EFI", "<DOWN>");
  EXPECT_EQ(Menu.Status, 102) << Menu.Errors;
  ExpectScreen("systemd-boot-menu", Menu.Output);
  // Enter starts the entry.
  RunResult Started = Run("EFI/BOOT/BOOTX64.EFI", "<ENTER>");
  EXPECT_EQ(Started.Status, 102) << Started.Errors;
  ExpectScreen("systemd-boot-hello", Started.Output);
}

// The key tools of efitools read the Secure Boot state and draw their menus.
TEST_F(ClientPrograms, KeyToolAndHashToolDrawTheirMenus) {
  FETCH_OR_SKIP(Tools, "efitools");
  for (const char *Tool : {"KeyTool", "HashTool"}) {
    SCOPED_TRACE(Tool);
    Install(Tools / "usr/lib/efitools/x86_64-linux-gnu" / (std::string(Tool) + ".efi"), std::string(Tool) + ".efi");
    RunResult Menu = Run(std::string(Tool) + ".efi", "");
    EXPECT_EQ(Menu.Status, 102) << Menu.Errors;
    ExpectScreen(Tool, Menu.Output);
  }
}

// ReadVars, run without arguments, prints variables whose names it takes
// from memory it never filled (what it finds there differs from build to
// build), and hands GetVariable pointers that may reach no memory: the run
// ends with its status or as a machine exception of ReadVars.efi that names
// the service, never as a crash of hostvm.
TEST_F(ClientPrograms, ReadVarsWildNamesNeverCrashTheRunner) {
  FETCH_OR_SKIP(Tools, "efitools");
  Install(Tools / "usr/lib/efitools/x86_64-linux-gnu/ReadVars.efi", "ReadVars.efi");
  RunResult Run_ = Run("ReadVars.efi", "");
  EXPECT_TRUE(Run_.Status == 0 || Run_.Status == 105) << Run_.Status << ": " << Run_.Errors;
  if (Run_.Status == 105) {
    EXPECT_NE(Run_.Errors.find("hostvm: machine exception in \\ReadVars.efi: GetVariable was given the address 0x"),
              std::string::npos)
        << Run_.Errors;
  }
  EXPECT_EQ(Run_.Errors.find("Sanitizer"), std::string::npos) << Run_.Errors;
}

}  // namespace

namespace {

// GRUB's monolithic image, started from a volume, reaches its prompt; the
// keys running out end the run although GRUB only polls for keys on its own
// clock.
TEST_F(ClientPrograms, GrubReachesItsPrompt) {
  FETCH_OR_SKIP(Grub, "grub-efi-amd64-bin");
  Install(Grub / "usr/lib/grub/x86_64-efi/monolithic/grubx64.efi", "EFI/BOOT/BOOTX64.EFI");
  RunResult Prompt = Run("EFI/BOOT/BOOTX64.EFI", "");
  EXPECT_EQ(Prompt.Status, 102) << Prompt.Errors;
  ExpectScreen("grub-prompt", Prompt.Output);
}

}  // namespace

namespace {

// shim, with Secure Boot off, finds GRUB beside itself through its loaded
// image's device and file path and starts it: GRUB reaches its prompt.
TEST_F(ClientPrograms, ShimStartsGrubBesideIt) {
  FETCH_OR_SKIP(Shim, "shim-unsigned");
  FETCH_OR_SKIP(Grub, "grub-efi-amd64-bin");
  Install(Shim / "usr/lib/shim/shimx64.efi", "EFI/BOOT/BOOTX64.EFI");
  Install(Grub / "usr/lib/grub/x86_64-efi/monolithic/grubx64.efi", "EFI/BOOT/grubx64.efi");
  RunResult Prompt = Run("EFI/BOOT/BOOTX64.EFI", "");
  EXPECT_EQ(Prompt.Status, 102) << Prompt.Errors;
  ExpectScreen("grub-prompt", Prompt.Output);
}

}  // namespace

namespace {

// rEFInd as the removable-media loader of a FAT32 ESP image that mkfs.fat
// and mtools made: the host boot manager boots it from the disk, it reads
// its refind.conf through the FAT driver, finds efitools' HelloWorld on the
// volume and draws its menu; Enter starts HelloWorld.
TEST_F(ClientPrograms, RefindDrawsItsMenuFromAFatEspAndStartsTheChosenLoader) {
  FETCH_OR_SKIP(Refind, "refind");
  FETCH_OR_SKIP(Tools, "efitools");
  const std::string Image = (Work / "esp.img").string();
  const std::string Mtools = "TZ=UTC SOURCE_DATE_EPOCH=1600000000 MTOOLS_SKIP_CHECK=1 ";
  Write("refind.conf", "timeout 0\ntextonly\n");
  const std::string Made = scenario::Capture(
      "mkfs.fat -C -F 32 -s 1 -i 12345678 -n ESP '" + Image + "' 40960 >/dev/null 2>&1 && " + Mtools + "mmd -i '" +
      Image + "' ::EFI ::EFI/BOOT ::EFI/hello && " + Mtools + "mcopy -i '" + Image + "' '" +
      (Refind / "usr/share/refind/refind/refind_x64.efi").string() + "' ::EFI/BOOT/BOOTX64.EFI && " + Mtools +
      "mcopy -i '" + Image + "' '" + (Work / "esp/refind.conf").string() + "' ::EFI/BOOT/refind.conf && " + Mtools +
      "mcopy -i '" + Image + "' '" + (Tools / "usr/lib/efitools/x86_64-linux-gnu/HelloWorld.efi").string() +
      "' ::EFI/hello/HelloWorld.efi && echo made");
  ASSERT_NE(Made.find("made"), std::string::npos) << Made;
  const auto Boot = [&](const std::string &Keys) {
    std::ofstream(Work / "keys") << Keys;
    return RunHostvm(HOSTVM,
                     {"boot-manager", "--disk", Image, "--virtual-clock", "--clock", "2024-01-31T12:30:00", "--keys",
                      (Work / "keys").string(), "--screen", "--debug-log", (Work / "debug.log").string()},
                     Work);
  };
  RunResult Menu = Boot("");
  EXPECT_EQ(Menu.Status, 102) << Menu.Errors;
  ExpectScreen("refind-menu", Menu.Output);
  RunResult Started = Boot("<ENTER>");
  EXPECT_EQ(Started.Status, 102) << Started.Errors;
  ExpectScreen("refind-hello", Started.Output);
}

}  // namespace

namespace {

// shim's MOK manager counts down for a key; one key brings its menu.
TEST_F(ClientPrograms, MokManagerDrawsItsMenuAfterAKey) {
  FETCH_OR_SKIP(Shim, "shim-unsigned");
  Install(Shim / "usr/lib/shim/mmx64.efi", "EFI/BOOT/mmx64.efi");
  RunResult Menu = Run("EFI/BOOT/mmx64.efi", "x");
  EXPECT_EQ(Menu.Status, 102) << Menu.Errors;
  ExpectScreen("mm-menu", Menu.Output);
}

}  // namespace

namespace {

// iPXE's snponly.efi drives only the network card it was booted from: the
// card's network boot agent serves it, the host boot manager boots it from
// the card's handle, Ctrl-B brings its command line, and its dhcp command
// configures the card from the simulated network's DHCP server.
TEST_F(ClientPrograms, IpxeBootedFromTheNetworkCardReachesItsPrompt) {
  FETCH_OR_SKIP(Ipxe, "ipxe");
  std::ofstream(Work / "keys") << "<CTRL-B>dhcp<ENTER>";
  RunResult Prompt = RunHostvm(HOSTVM,
                               {"boot-manager", "--network", "sim,boot=" + (Ipxe / "usr/lib/ipxe/snponly.efi").string(),
                                "--virtual-clock", "--clock", "2024-01-31T12:30:00", "--keys", (Work / "keys").string(),
                                "--screen", "--debug-log", (Work / "debug.log").string()},
                               Work);
  EXPECT_EQ(Prompt.Status, 102) << Prompt.Errors;
  ExpectScreen("ipxe-prompt", Prompt.Output);
  EXPECT_NE(ReadText(Work / "debug.log").find("Booting UEFI PXEv4 (MAC:525400123456)"), std::string::npos);
}

}  // namespace
