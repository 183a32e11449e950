// The file explorer through hostvm: the test driver asks for a file on a
// folder volume, the keys come from a script, the screen where they ran out
// is compared with the stored one, and the debug log tells which paths the
// handler and BrowseForFile gave.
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

class FileExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() / ("file-explorer-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Folder);
    // The volume: directories, files that pass the ".efi" filter and one
    // that does not.
    Volume = Folder / "volume";
    for (const char *Dir : {"EFI/BOOT", "Tools"}) {
      std::filesystem::create_directories(Volume / Dir);
    }
    for (const char *File : {"EFI/BOOT/BOOTX64.EFI", "EFI/notes.txt", "EFI/shell.efi", "EFI/README", "EFI/.profile",
                             "EFI/tool.ef"}) {
      std::ofstream(Volume / File) << "x";
    }
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }

  Result Run(const std::string &Keys, const std::string &Options = "", const std::string &Image = FILE_EXPLORER_TEST,
             const std::string &Driver = SCRIVEL) {
    std::ofstream(Folder / "keys") << Keys;
    const std::string Command = std::string(HOSTVM) + " run " + Image + " --driver " + Driver + " --fs " +
                                Volume.string() + " --virtual-clock --screen --keys " + (Folder / "keys").string() +
                                " --debug-log " + (Folder / "log").string() + " -- " + Options + " < /dev/null > " +
                                (Folder / "screen").string() + " 2> " + (Folder / "errors").string();
    const int Raw = std::system(Command.c_str());
    return {WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1, ReadText(Folder / "screen"), ReadText(Folder / "errors"),
            ReadText(Folder / "log")};
  }

  void ExpectScreen(const std::string &Name, const std::string &Screen) {
    const std::string Path = std::string(EXPECTED_SCREENS) + "/" + Name + ".txt";
    if (std::getenv("FILE_EXPLORER_WRITE_SCREENS") != nullptr) {
      std::ofstream(Path, std::ios::binary) << Screen;
      return;
    }
    EXPECT_EQ(ReadText(Path), Screen) << Path;
  }

  static bool Has(const Result &Out, const std::string &Line) {
    return Out.Log.find(Line + "\r\n") != std::string::npos || Out.Log.find(Line + "\n") != std::string::npos;
  }

  std::filesystem::path Folder, Volume;
};

// Keys from the first listing of the volume's root (***NEW FILE***, ***NEW
// FOLDER***, an empty line, <EFI>, <Tools>) into EFI.
constexpr char kIntoEfi[] = "\n<DOWN><DOWN><DOWN>\n";
// In a subdirectory the entries <.>, <..> and <BOOT> follow the empty line.
constexpr char kDown5[] = "<DOWN><DOWN><DOWN><DOWN><DOWN>";

TEST_F(FileExplorerTest, TheVolumeListAndADirectoryListing) {
  // The list of volumes, as drawn before any key: no "new" links there.
  const Result Volumes = Run("");
  EXPECT_EQ(102, Volumes.Status) << Volumes.Errors;
  ExpectScreen("volumes", Volumes.Screen);
  // EFI: the "new" links and an empty line first, directories before files,
  // and of the files those the ".efi" filter lets through: a name without a
  // dot, one whose only dot leads, BOOTX64's upper-case extension, ".ef" (a
  // part of the filter), but not notes.txt.
  const Result Listing = Run(kIntoEfi);
  EXPECT_EQ(102, Listing.Status) << Listing.Errors;
  ExpectScreen("efi-directory", Listing.Screen);
}

TEST_F(FileExplorerTest, AFileChosenReachesTheHandlerAndTheCaller) {
  // EFI, BOOT, BOOTX64.EFI.
  const Result Out = Run(std::string(kIntoEfi) + kDown5 + "\n" + kDown5 + "\n");
  EXPECT_EQ(0, Out.Status) << Out.Errors << Out.Screen;
  EXPECT_NE(std::string::npos, Out.Log.find("chosen: ")) << Out.Log;
  EXPECT_NE(std::string::npos, Out.Log.find("/\\EFI\\BOOT\\BOOTX64.EFI\r\nbrowse: Success\r\nreturned: ")) << Out.Log;
  EXPECT_NE(std::string::npos, Out.Log.find("returned: PciRoot(0x0)")) << Out.Log;
  EXPECT_NE(std::string::npos, Out.Log.find("/\\EFI\\BOOT\\BOOTX64.EFI", Out.Log.find("returned: "))) << Out.Log;
}

TEST_F(FileExplorerTest, AHandlerThatSaysNoKeepsTheExplorerOpen) {
  // The same file chosen with the handler answering FALSE: the explorer
  // stays until escape has left each of its four listings.
  const Result Out = Run(std::string(kIntoEfi) + kDown5 + "\n" + kDown5 + "\n<ESC><ESC><ESC>", "-keep");
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  EXPECT_NE(std::string::npos, Out.Log.find("chosen: ")) << Out.Log;
  EXPECT_EQ(std::string::npos, Out.Log.find("browse: ")) << Out.Log;
  const Result Left = Run(std::string(kIntoEfi) + kDown5 + "\n" + kDown5 + "\n<ESC><ESC><ESC><ESC>", "-keep");
  EXPECT_EQ(0, Left.Status) << Left.Errors;
  EXPECT_NE(std::string::npos, Left.Log.find("returned: PciRoot(0x0)")) << Left.Log;
  EXPECT_NE(std::string::npos, Left.Log.find("\\BOOTX64.EFI", Left.Log.find("returned: "))) << Left.Log;
}

TEST_F(FileExplorerTest, NewFilesAndFoldersAreMadeInTheDirectoryEnteredLast) {
  struct Case {
    const char *What;
    std::string Keys;
    const char *Made;      // what the host folder then holds, or null
    const char *Returned;  // the end of the path returned
  } Cases[] = {
      {"a file", std::string(kIntoEfi) + "\n\nnew.txt\n<DOWN>\n", "EFI/new.txt", "\\EFI\\new.txt"},
      {"a folder", std::string(kIntoEfi) + "<DOWN>\n\nDocs\n<DOWN>\n", "EFI/Docs", "\\EFI\\Docs"},
      // No name typed: the explorer is only left; the directory entered
      // last is what was chosen last.
      {"nothing named", std::string(kIntoEfi) + "\n<DOWN>\n", nullptr, "\\EFI"},
      {"discarded", std::string(kIntoEfi) + "\n\ngone.txt\n<DOWN><DOWN>\n", nullptr, "\\EFI"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    const Result Out = Run(C.Keys);
    EXPECT_EQ(0, Out.Status) << Out.Errors << Out.Screen;
    EXPECT_EQ(std::string::npos, Out.Log.find("chosen: ")) << Out.Log;  // the handler is not called
    EXPECT_TRUE(Has(Out, std::string("returned: PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/"
                                     "HD(1,MBR,0x0F0D0000,0x800,0x80000)/") + C.Returned))
        << Out.Log;
    if (C.Made != nullptr) {
      EXPECT_TRUE(std::filesystem::exists(Volume / C.Made));
      std::filesystem::remove_all(Volume / C.Made);
    }
    EXPECT_FALSE(std::filesystem::exists(Volume / "EFI/gone.txt"));
  }
}

TEST_F(FileExplorerTest, EntriesAreStillKnownAfterManyPageBuilds) {
  // <.> entered 180 times rebuilds the page 180 times (the question ids of
  // the entries would have lost their top bit after about 164 builds);
  // then shell.efi, the third file.
  std::string Keys = kIntoEfi;
  for (int Build = 0; Build < 180; Build++) {
    Keys += "<DOWN><DOWN><DOWN>\n";
  }
  Keys += std::string(kDown5) + "<DOWN><DOWN><DOWN>\n";
  const Result Out = Run(Keys);
  EXPECT_EQ(0, Out.Status) << Out.Errors << Out.Screen;
  EXPECT_NE(std::string::npos, Out.Log.find("\\shell.efi\r\nbrowse: Success")) << Out.Log;
}

TEST_F(FileExplorerTest, TheFirmwareImagesShowTheSameListing) {
  const std::string Image = std::string(FIRMWARE_BUILD_DIR) + "/Tests/Images/FileExplorerTest/FileExplorerTest.efi";
  const std::string Driver = std::string(FIRMWARE_BUILD_DIR) + "/ModulePkg/Universal/ScrivelDxe/Scrivel.efi";
  if (!std::ifstream(Image) || !std::ifstream(Driver)) {
    GTEST_SKIP() << "no firmware build at " << FIRMWARE_BUILD_DIR;
  }
  const Result Out = Run(kIntoEfi, "", Image, Driver);
  EXPECT_EQ(102, Out.Status) << Out.Errors;
  ExpectScreen("efi-directory", Out.Screen);
}

}  // namespace
