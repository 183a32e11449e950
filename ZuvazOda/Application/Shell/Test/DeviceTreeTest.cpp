// The mappings of the host platform's device tree, as the Shell sees it at
// start-up: a host folder shown as the first partition of a SATA disk, and
// a disk image with a partition table whose partition carries a folder
// too, all found through the platform's own drivers.
#include "ShellCoreFixture.h"

#include <HostAssertReports.h>
#include <HostMachineOps.h>
#include <HostPlatform.h>
#include <HostPlatformDevices.h>
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>

#include <fstream>
#include <unistd.h>

#include "ShellEnvVar.h"
#include "ShellInfo.h"
#include "ShellProtocol.h"

namespace test {
namespace {

namespace fs = std::filesystem;

constexpr EFI_GUID kImageGuid = {0x7E57C0DE, 0x0008, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 8}};

// A disk image of 8192 blocks with one MBR partition from block 2048.
void WriteDisk(const fs::path &Path) {
  std::vector<uint8_t> Disk(8192 * 512, 0);
  const uint32_t Signature = 0xABCD0001, First = 2048, Count = 4096;
  memcpy(&Disk[440], &Signature, 4);
  Disk[446 + 4] = 0x0C;
  memcpy(&Disk[446 + 8], &First, 4);
  memcpy(&Disk[446 + 12], &Count, 4);
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  std::ofstream(Path, std::ios::binary).write((const char *)Disk.data(), Disk.size());
}

// The libraries keep the protocols they found; a platform of their own
// must not see the last one's.
void ForgetCachedProtocols() {
  mDevicePathLibDevicePathUtilities = nullptr;
  mDevicePathLibDevicePathToText = nullptr;
  mSortLibUnicodeCollation = nullptr;
}

class DeviceTreeTest : public ::testing::Test {
 protected:
  DeviceTreeTest() {
    Scratch = fs::temp_directory_path() / ("shell-tree-" + std::to_string(getpid()));
    fs::remove_all(Scratch);
    fs::create_directories(Scratch / "folder");
    fs::create_directories(Scratch / "partition");
    WriteDisk(Scratch / "disk.img");
    std::string Error;
    host::PlatformOptions PlatformOptions;
    PlatformOptions.DebugLog = nullptr;
    PlatformOptions.VirtualClock = true;
    Target = host::Platform::Create(PlatformOptions, Error);
    EXPECT_TRUE(Target) << Error;
    HostMachineBind(Target->Vm().Ops());
    host::DeviceOptions Options;
    Options.Folders = {(Scratch / "folder").string()};
    Options.Disks = {(Scratch / "disk.img").string()};
    PartitionPath = host::AppendToPath(
        PathOf({host::PciRootNode(0), host::PciNode(0x1F, 2), host::SataNode(1, 0xFFFF, 0)}),
        host::HardDriveMbrNode(1, 2048, 4096, 0xABCD0001));
    Options.PartitionFolders = {{PartitionPath, {.Folder = (Scratch / "partition").string()}}};
    Devices = host::PlatformDevices::Install(*Target, Options, Error);
    EXPECT_TRUE(Devices) << Error;

    EFI_SYSTEM_TABLE *Table = Target->Table();
    Target->Boot().InstallProtocolInterface(&Image, &kImageGuid, EFI_NATIVE_INTERFACE, nullptr);
    ForgetCachedProtocols();
    EXPECT_EQ(UefiBootServicesTableLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(UefiRuntimeServicesTableLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(UefiDevicePathLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(ShellLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(ShellCommandLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(HandleParsingLibConstructor(Image, Table), EFI_SUCCESS);
    ShellInfoObject = {};
    InitListHead(&ShellInfoObject.BufferToFreeList);
    InitListHead(&mShellEnvList);
    ShellInfoObject.RootShellInstance = TRUE;
    ShellInfoObject.NewShellParametersProtocol = &Parameters;
    Target->Boot().InstallProtocolInterface(&Image, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &Parameters);
    EXPECT_EQ(ShellInstallProtocol(), EFI_SUCCESS);
    EXPECT_EQ(ShellLibAttach(), EFI_SUCCESS);
    EXPECT_EQ(ShellBuildEnvList(ShellEnvList()), EFI_SUCCESS);
  }

  ~DeviceTreeTest() override {
    EXPECT_EQ(host::AssertTexts(Target->Vm().DebugOutput()), std::vector<std::string>{});
    ShellEndCommandBuffers(nullptr);
    ShellFreeEnvList(ShellEnvList());
    ShellLibDetach(Image);
    ShellRestoreOldShells(&mShellProtocolInstance);
    gBS->CloseEvent(mShellProtocolInstance.ExecutionBreak);
    mShellProtocolInstance.ExecutionBreak = nullptr;
    HandleParsingLibDestructor(Image, Target->Table());
    ShellCommandLibDestructor(Image, Target->Table());
    ShellLibDestructor(Image, Target->Table());
    ShellInfoObject = {};
    ForgetCachedProtocols();
    Devices.reset();
    HostMachineBind(nullptr);
    Target.reset();
    fs::remove_all(Scratch);
  }

  std::vector<std::string> MapNames() {
    std::vector<std::string> Names;
    for (LIST_LINK *Node = GetFirstNode(&mMappingList); !IsListEnd(&mMappingList, Node);
         Node = GetNodeAfter(&mMappingList, Node)) {
      Names.push_back(Narrow(BASE_CR(Node, SHELL_MAP_ENTRY, Link)->MapName));
    }
    return Names;
  }

  fs::path Scratch;
  std::unique_ptr<host::Platform> Target;
  std::unique_ptr<host::PlatformDevices> Devices;
  host::DevicePathBytes PartitionPath;
  EFI_HANDLE Image = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
};

TEST_F(DeviceTreeTest, FoldersAndPartitionsGetDefaultAndConsistentNames) {
  ASSERT_EQ(ShellCommandBuildInitialMaps(), EFI_SUCCESS);
  // The folder is partition 1 on port 0, the disk image sits on port 1 with
  // its partition: both behind the one SATA controller (table entry 0).
  EXPECT_EQ(MapNames(),
            (std::vector<std::string>{"FS0:", "HD0a65535a1:", "FS1:", "HD0b65535a1:", "BLK0:", "BLK1:"}));
  EXPECT_EQ(Narrow(EfiShellGetEnv(u"path")),
            "FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  // BLK0: is the disk, BLK1: its partition (the longer path sorts after).
  CHAR16 *DiskText = FormatDevicePathText(ShellCommandMapByName(u"BLK0:")->DevicePath, FALSE, FALSE);
  CHAR16 *PartitionText = FormatDevicePathText(ShellCommandMapByName(u"BLK1:")->DevicePath, FALSE, FALSE);
  EXPECT_EQ(Narrow(DiskText) + "/", Narrow(PartitionText).substr(0, StrLen(DiskText) + 1));
  ReleasePool(DiskText);
  ReleasePool(PartitionText);

  // A file written through the partition's consistent name is in its folder.
  ASSERT_EQ(EfiShellSetCurDir(nullptr, u"hd0b65535a1:\\"), EFI_SUCCESS);
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(EfiShellCreateFile(u"sub\\note.txt", 0, &File), EFI_SUCCESS);
  EfiShellCloseFile(File);
  EXPECT_TRUE(fs::is_regular_file(Scratch / "partition" / "sub" / "note.txt"));
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(EfiShellFindFiles(u"FS1:\\s*\\*.txt", &List), EFI_SUCCESS);
  EXPECT_EQ(Narrow(BASE_CR(GetFirstNode(&List->Link), EFI_SHELL_FILE_INFO, Link)->FullName), "FS1:\\sub\\note.txt");
  EfiShellFreeFileList(&List);

  // The drivers name the disk and the partition.
  EFI_DEVICE_PATH_PROTOCOL *Walker = ShellCommandMapByName(u"BLK1:")->DevicePath;
  EFI_HANDLE Partition = nullptr;
  ASSERT_EQ(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiBlockIoProtocolGuid), &Walker, &Partition),
            EFI_SUCCESS);
  CHAR16 *Name = nullptr;
  ASSERT_EQ(EfiShellGetDeviceName(Partition, EFI_DEVICE_NAME_USE_COMPONENT_NAME, nullptr, &Name), EFI_SUCCESS);
  EXPECT_NE(Narrow(Name), "");
  ReleasePool(Name);
}

}  // namespace
}  // namespace test
