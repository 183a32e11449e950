// Map names, current directories, Shell paths and device paths, roots,
// device names, help texts and GUID names.
#include "ShellCoreFixture.h"

#include <HostHii.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/UefiHiiServicesLib.h>

#include "ShellInfo.h"
#include "ShellProtocol.h"

// What the man-page reader was asked last (the reader is the core's stand-in
// here, see the fixture).
std::u16string gManFile, gManCommand;
// Records what it was asked and succeeds, so the help test sees how EfiShellGetHelpText turned a
// command into a file name and a title. The text is a pool copy because the test releases it.
EFI_STATUS ManPageRead(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *, CHAR16 **HelpText) {
  gManFile = ManFileName;
  gManCommand = Command;
  *HelpText = (CHAR16 *)AllocatePoolCopy(sizeof(u"help"), u"help");
  return EFI_SUCCESS;
}

namespace test {
namespace {

// The man file name that the help test registers with its built-in command "cmd".
CONST CHAR16 *EFIAPI ManFileOfCmd() { return u"Level9"; }

class MapsTest : public ShellTest {
 protected:
  // Both volumes are partition 1 behind SATA port 0; their paths differ in the PCI device and in
  // the last argument of the partition node.
  MapsTest() {
    Fs0Path = PathOf({host::PciRootNode(0), host::PciNode(1, 0), host::SataNode(0, 0xFFFF, 0),
                      host::HardDriveMbrNode(1, 2048, 65536, 0x1234)});
    Fs1Path = PathOf({host::PciRootNode(0), host::PciNode(2, 0), host::SataNode(0, 0xFFFF, 0),
                      host::HardDriveMbrNode(1, 2048, 65536, 0x5678)});
    Fs0 = AddFolderVolume(Fs0Path);
    Fs1 = AddFolderVolume(Fs1Path);
  }
  // Gives a view of the vector's own bytes, not a copy, so the vector must outlive the pointer and
  // must not be resized meanwhile.
  EFI_DEVICE_PATH_PROTOCOL *Path(host::DevicePathBytes &Bytes) { return (EFI_DEVICE_PATH_PROTOCOL *)Bytes.data(); }
  // Makes three mappings for two devices. The order matters: FS0: comes before the consistent name
  // of the same device, and the tests expect the first name when a path is turned into text and
  // both names in this order in a list.
  void MapBoth() {
    ASSERT_EQ(ShellCommandAddMapping(u"FS0:", Path(Fs0Path), FALSE), EFI_SUCCESS);
    ASSERT_EQ(ShellCommandAddMapping(u"HD0a65535a1:", Path(Fs0Path), FALSE), EFI_SUCCESS);
    ASSERT_EQ(ShellCommandAddMapping(u"FS1:", Path(Fs1Path), FALSE), EFI_SUCCESS);
  }
  // The path's bytes, or nothing for NULL (the path freed).
  std::vector<uint8_t> Bytes(EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
    if (DevicePath == nullptr) {
      return {};
    }
    const uint8_t *Start = (const uint8_t *)DevicePath;
    // The total size includes the end node, so the result compares equal to a whole path built by
    // the host helpers.
    std::vector<uint8_t> Result(Start, Start + DevicePathTotalSize(DevicePath));
    ReleasePool(DevicePath);
    return Result;
  }
  // The expected device path of a file: the volume's path with one file node holding the text
  // exactly as given, with or without a leading backslash.
  std::vector<uint8_t> OnFs0(const std::u16string &File) {
    return host::AppendToPath(Fs0Path, host::FilePathNode(File));
  }

  host::DevicePathBytes Fs0Path, Fs1Path;
  EFI_HANDLE Fs0 = nullptr, Fs1 = nullptr;
};

TEST_F(MapsTest, CurrentDirectoriesAreKeptPerMapping) {
  EXPECT_EQ(EfiShellGetCurDir(nullptr), nullptr) << "no mapping yet";
  EXPECT_EQ(EfiShellSetCurDir(nullptr, u"fs0:\\"), EFI_NOT_FOUND);
  MapBoth();
  struct Step {
    const CHAR16 *FileSystem;
    const CHAR16 *Dir;
    EFI_STATUS Status;
    std::u16string Cwd;
  };
  // The steps build on each other, so their order counts. In fs0:/a/./c/../d slashes become
  // backslashes, the dot goes and c is undone by the two dots, leaving \a\d. A map name alone only
  // switches the mapping and keeps its directory. An unknown name is EFI_INVALID_PARAMETER as the
  // file system but EFI_NOT_FOUND inside the directory text.
  const Step Steps[] = {
      {nullptr, u"fs0:\\", EFI_SUCCESS, u"FS0:"},
      {nullptr, u"fs0:\\a\\b\\", EFI_SUCCESS, u"FS0:\\a\\b"},
      {nullptr, u"fs0:/a/./c/../d", EFI_SUCCESS, u"FS0:\\a\\d"},
      {nullptr, u"fs1:", EFI_SUCCESS, u"FS1:"},
      {nullptr, u"fs0:", EFI_SUCCESS, u"FS0:\\a\\d"},  // back to what fs0: had
      {u"fs1:", u"x\\", EFI_SUCCESS, u"FS0:\\a\\d"},    // not the current map: "cwd" stays
      {u"fs0:", u"\\y", EFI_SUCCESS, u"FS0:\\y"},
      {u"fs0:", u"fs1:\\x", EFI_INVALID_PARAMETER, u"FS0:\\y"},
      {u"zz:", u"x", EFI_INVALID_PARAMETER, u"FS0:\\y"},
      {nullptr, u"zz:\\", EFI_NOT_FOUND, u"FS0:\\y"},
      {nullptr, nullptr, EFI_INVALID_PARAMETER, u"FS0:\\y"},
  };
  for (const Step &Each : Steps) {
    EXPECT_EQ(EfiShellSetCurDir(Each.FileSystem, Each.Dir), Each.Status) << Narrow(Each.Dir);
    // Checked after refused steps too: a failed call must leave the current directory as it was.
    EXPECT_EQ(Text(EfiShellGetCurDir(nullptr)), Each.Cwd) << Narrow(Each.Dir);
    EndCommand();
  }
  // The directory set earlier for fs1: while fs0: was current has been kept.
  EXPECT_EQ(Text(EfiShellGetCurDir(u"fs1:")), u"FS1:\\x");
  EXPECT_EQ(Text(EfiShellGetCurDir(u"hd0a65535a1:")), u"HD0a65535a1:") << "each name keeps its own directory";
  EXPECT_EQ(EfiShellGetCurDir(u"fs1"), nullptr);
}

TEST_F(MapsTest, ShellPathsAndFileDevicePathsTranslateBothWays) {
  MapBoth();
  // Gives the relative path x below something to build on: it becomes \a\x.
  ASSERT_EQ(EfiShellSetCurDir(nullptr, u"fs0:\\a"), EFI_SUCCESS);
  struct Case {
    const CHAR16 *Path;
    std::vector<uint8_t> Expected;
  };
  // Only a path without a map name uses the current directory: fs0:x gives the node x and not
  // \a\x, although \a is current on fs0:. An unknown mapping and a null path give no device path,
  // shown as an empty vector.
  const Case Cases[] = {
      {u"fs0:", OnFs0(u"\\")},          {u"FS0:\\", OnFs0(u"\\")},      {u"fs0:x", OnFs0(u"x")},
      {u"x", OnFs0(u"\\a\\x")},         {u"\\y", OnFs0(u"\\y")},        {u"hd0a65535a1:\\z", OnFs0(u"\\z")},
      {u"zz:\\x", {}},                  {nullptr, {}},
  };
  for (const Case &Each : Cases) {
    EXPECT_EQ(Bytes(EfiShellGetDevicePathFromFilePath(Each.Path)), Each.Expected) << Narrow(Each.Path);
    EndCommand();
  }

  struct Back {
    host::DevicePathBytes DevicePath;
    std::u16string Expected;
  };
  // File nodes are joined with exactly one backslash, whether the pieces bring none or two: "dir\"
  // and "\file" give \dir\file. A node after the volume that is no file node, or a device without
  // a mapping, gives no text.
  const Back Backs[] = {
      {Fs0Path, u"FS0:"},
      {OnFs0(u"\\dir"), u"FS0:\\dir"},
      {host::AppendToPath(OnFs0(u"\\dir"), host::FilePathNode(u"file")), u"FS0:\\dir\\file"},
      {host::AppendToPath(OnFs0(u"dir\\"), host::FilePathNode(u"\\file")), u"FS0:\\dir\\file"},
      {host::AppendToPath(Fs1Path, host::FilePathNode(u"\\f")), u"FS1:\\f"},
      {host::AppendToPath(Fs0Path, host::PciNode(3, 0)), u""},
      {PathOf({host::PciRootNode(0), host::PciNode(9, 0)}), u""},
  };
  for (const Back &Each : Backs) {
    CHAR16 *Result = EfiShellGetFilePathFromDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Each.DevicePath.data());
    EXPECT_EQ(Text(Result), Each.Expected) << Narrow(Each.Expected);
    if (Result != nullptr) {
      ReleasePool(Result);
    }
  }
}

TEST_F(MapsTest, MapNamesOfADeviceAndTheDeviceOfAName) {
  MapBoth();
  // This lookup accepts a name without its colon, unlike ShellCommandMapByName. It returns the
  // mapping's own path, as the equal pointers show, so the caller must not release it.
  EXPECT_EQ(EfiShellGetDevicePathFromMap(u"fs1"), ShellCommandMapByName(u"FS1:")->DevicePath);
  EXPECT_EQ(EfiShellGetDevicePathFromMap(u"zz:"), nullptr);
  // The call moves Walker along the path it is given, and the check on its new position needs the
  // address and size of those bytes.
  host::DevicePathBytes Copy = Fs0Path;
  EFI_DEVICE_PATH_PROTOCOL *Walker = Path(Copy);
  EXPECT_EQ(Text(EfiShellGetMapFromDevicePath(&Walker)), u"FS0:;HD0a65535a1:");
  // An end node is 4 bytes long, so it starts 4 bytes before the end of the copy.
  EXPECT_EQ((uint8_t *)Walker, Copy.data() + Copy.size() - 4) << "moved to the end node";
  host::DevicePathBytes Other = PathOf({host::PciRootNode(0), host::PciNode(9, 0)});
  Walker = Path(Other);
  EXPECT_EQ(EfiShellGetMapFromDevicePath(&Walker), nullptr);
  // When no name is found the caller's pointer stays where it was.
  EXPECT_EQ(Walker, Path(Other));
  Walker = nullptr;
  EXPECT_EQ(EfiShellGetMapFromDevicePath(&Walker), nullptr);

  // The root of a mapped file system carries the map names.
  SHELL_FILE_HANDLE Root = nullptr;
  ASSERT_EQ(EfiShellOpenRoot(Path(Fs0Path), &Root), EFI_SUCCESS);
  EXPECT_EQ(Text(ShellFileHandlePathOf(Root)), u"FS0:;HD0a65535a1:");
  EXPECT_EQ(EfiShellCloseFile(Root), EFI_SUCCESS);
  // Closing the root also drops the path recorded for its handle.
  EXPECT_EQ(ShellFileHandlePathOf(Root), nullptr);
  EXPECT_EQ(EfiShellOpenRoot(Path(Other), &Root), EFI_NOT_FOUND);
  // The image handle carries no file system to open.
  EXPECT_EQ(EfiShellOpenRootByHandle(Image, &Root), EFI_NOT_FOUND);
}

TEST_F(MapsTest, SetMapAddsReplacesAndDeletes) {
  MapBoth();
  host::DevicePathBytes Disk = PathOf({host::PciRootNode(0), host::PciNode(5, 0)});
  AddBlockDevice(Disk);
  host::DevicePathBytes Nothing = PathOf({host::PciRootNode(0), host::PciNode(9, 0)});
  // No handle carries this path, so it cannot be mapped, however good the name is.
  EXPECT_EQ(EfiShellSetMap(Path(Nothing), u"x:"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellSetMap(Path(Disk), u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellSetMap(Path(Disk), u"disk:"), EFI_SUCCESS);
  EXPECT_EQ(EfiShellSetMap(Path(Fs1Path), u"FS0:"), EFI_SUCCESS) << "an existing name is replaced";
  EFI_DEVICE_PATH_PROTOCOL *Walker = Path(Fs1Path);
  // The replaced name moves to the end of the list: FS0: was first and is now listed after FS1:.
  EXPECT_EQ(Text(EfiShellGetMapFromDevicePath(&Walker)), u"FS1:;FS0:");
  // Deleting the current mapping leaves no dangling current mapping.
  ASSERT_EQ(EfiShellSetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  // A null path means delete, and the name is matched without regard to case.
  EXPECT_EQ(EfiShellSetMap(nullptr, u"fs0:"), EFI_SUCCESS);
  EXPECT_EQ(mCurrentMapping, nullptr);
  // With no current mapping, a directory without a map name has nothing to apply to.
  EXPECT_EQ(EfiShellSetCurDir(nullptr, u"\\x"), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellSetMap(nullptr, u"fs0:"), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellSetMap(nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MapsTest, DeviceNamesHelpTextsAndGuidNames) {
  CHAR16 *Name = nullptr;
  // At least one source of names must be asked for. The component name alone finds nothing on this
  // handle; with both flags set the text of the device path is used instead.
  EXPECT_EQ(EfiShellGetDeviceName(Fs0, 0, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetDeviceName(Fs0, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name), EFI_NOT_FOUND);
  ASSERT_EQ(EfiShellGetDeviceName(Fs0, EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr,
                                  &Name),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), host::DevicePathToText(Path(Fs0Path), true, true));
  ReleasePool(Name);

  ASSERT_EQ(ShellCommandAddBuiltin(u"cmd", nullptr, ManFileOfCmd, 0, u"", FALSE, nullptr, 0), EFI_SUCCESS);
  struct Case {
    const CHAR16 *Command;
    std::u16string File, AsCommand;
  };
  // A built-in command is found in any case and supplies its own man file, while the title stays
  // as typed. Other words lose an .efi ending in any case, unless nothing would be left, as with
  // ".efi".
  const Case Cases[] = {{u"CMD", u"Level9", u"CMD"}, {u"tool.EfI", u"tool", u"tool"}, {u".efi", u".efi", u".efi"},
                        {u"other", u"other", u"other"}};
  for (const Case &Each : Cases) {
    CHAR16 *Help = nullptr;
    EXPECT_EQ(EfiShellGetHelpText(Each.Command, nullptr, &Help), EFI_SUCCESS);
    EXPECT_EQ(gManFile, Each.File) << Narrow(Each.Command);
    EXPECT_EQ(gManCommand, Each.AsCommand) << Narrow(Each.Command);
    ReleasePool(Help);
  }
  CHAR16 *Help = nullptr;
  EXPECT_EQ(EfiShellGetHelpText(nullptr, nullptr, &Help), EFI_INVALID_PARAMETER);
}

// GUID names need the handle-parsing library's string package.
class GuidNamesTest : public ShellTest {
 protected:
  // The HII services are installed first because the library constructor looks up their protocols.
  GuidNamesTest() : Hii(Boot.Table()) {
    EXPECT_EQ(Hii.Install(), EFI_SUCCESS);
    EXPECT_EQ(UefiHiiServicesLibConstructor(Image, &St), EFI_SUCCESS);
  }
  ~GuidNamesTest() override {
    // Runs while the HII services are still installed, since the library gives its string package
    // back to them.
    HandleParsingLibDestructor(Image, &St);
    Hii.Uninstall();
  }
  host::HiiServices Hii;
};

TEST_F(GuidNamesTest, RegisteredNamesAreFoundBothWays) {
  const EFI_GUID Mine = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  const CHAR16 *Name = nullptr;
  EXPECT_EQ(EfiShellGetGuidName(&Mine, &Name), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellRegisterGuidName(&Mine, u"MyProtocol"), EFI_SUCCESS);
  // A GUID keeps its first name; the lookup that follows still finds MyProtocol and not Again.
  EXPECT_EQ(EfiShellRegisterGuidName(&Mine, u"Again"), EFI_ACCESS_DENIED);
  ASSERT_EQ(EfiShellGetGuidName(&Mine, &Name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Name), u"MyProtocol");
  EFI_GUID Found{};
  // Names are compared without regard to case.
  EXPECT_EQ(EfiShellGetGuidFromName(u"myprotocol", &Found), EFI_SUCCESS);
  EXPECT_EQ(memcmp(&Found, &Mine, sizeof(Found)), 0);
  EXPECT_EQ(EfiShellGetGuidFromName(u"no such protocol", &Found), EFI_NOT_FOUND);
  EXPECT_EQ(EfiShellGetGuidName(&gEfiSimpleFileSystemProtocolGuid, &Name), EFI_SUCCESS);
  // A GUID known to the library needs no registration. Its wording comes from the string package,
  // so only a text that is not empty is asked for.
  EXPECT_NE(std::u16string(Name), u"");
  EXPECT_EQ(EfiShellRegisterGuidName(nullptr, u"x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetGuidName(nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EfiShellGetGuidFromName(nullptr, &Found), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace test
