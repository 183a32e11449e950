// The platform's devices installed together: the folders' device paths, the
// disks' tree, and what stays when every controller is disconnected.
#include "DiskImages.h"

#include <HostPlatformDevices.h>
#include <Protocol/UnicodeCollation.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace host::test {
namespace {

EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/hostdevices-XXXXXX";
    Folder = mkdtemp(Template);
    for (const char *Name : {"/a", "/b"}) {
      std::filesystem::create_directory(Folder + Name);
    }
    std::ofstream(Folder + "/a/readme.txt") << "a";
    WriteFile(Folder + "/disk.img", MbrDisk(2048, {{0x0C, 64, 512}}, 0xD15C0001));
    std::string Error;
    Made = Platform::Create({.VirtualClock = true, .DebugLog = nullptr}, Error);
    ASSERT_NE(nullptr, Made) << Error;
    Bt = Made->Table()->BootServices;
    Installed = PlatformDevices::Install(*Made, {.Folders = {Folder + "/a", Folder + "/b"}, .Disks = {Folder + "/disk.img"}},
                                         Error);
    ASSERT_NE(nullptr, Installed) << Error;
  }
  void TearDown() override {
    Installed.reset();
    Made.reset();
    std::filesystem::remove_all(Folder);
  }

  // The device paths of the handles that carry a protocol, sorted.
  std::vector<std::string> Paths(const EFI_GUID &Protocol) {
    std::vector<std::string> Found;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (Bt->LocateHandleBuffer(ByProtocol, G(Protocol), nullptr, &Count, &Handles) == EFI_SUCCESS) {
      for (UINTN Index = 0; Index < Count; Index++) {
        VOID *Path = nullptr;
        Bt->HandleProtocol(Handles[Index], G(gEfiDevicePathProtocolGuid), &Path);
        const std::u16string Text = DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path));
        Found.emplace_back(Text.begin(), Text.end());
      }
      Bt->FreePool(Handles);
    }
    std::sort(Found.begin(), Found.end());
    return Found;
  }

  std::string Folder;
  std::unique_ptr<Platform> Made;
  EFI_BOOT_SERVICES *Bt = nullptr;
  std::unique_ptr<PlatformDevices> Installed;
};

TEST_F(Devices, FoldersAndDisksHaveTheirPlacesAndDisconnectingAllLeavesTheFoldersAndTheConsole) {
  const std::string Sata = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(";
  const auto FileSystems = Paths(gEfiSimpleFileSystemProtocolGuid);
  ASSERT_EQ(2u, FileSystems.size());
  // A folder's place does not depend on what it holds: 256 MiB from 1 MiB.
  EXPECT_EQ(Sata + "0x0,0xFFFF,0x0)/HD(1,MBR,0x0F0D0000,0x800,0x80000)", FileSystems[0]);
  EXPECT_EQ(Sata + "0x1,0xFFFF,0x0)/HD(1,MBR,0x0F0D0001,0x800,0x80000)", FileSystems[1]);
  const std::vector<std::string> Disks = {Sata + "0x2,0xFFFF,0x0)", Sata + "0x2,0xFFFF,0x0)/HD(1,MBR,0xD15C0001,0x40,0x200)"};
  EXPECT_EQ(Disks, Paths(gEfiBlockIoProtocolGuid));
  VOID *Interface = nullptr;
  EXPECT_EQ(EFI_SUCCESS, Bt->LocateProtocol(G(gEfiUnicodeCollation2ProtocolGuid), nullptr, &Interface));
  EXPECT_EQ(EFI_SUCCESS, Bt->LocateProtocol(G(gEfiDevicePathToTextProtocolGuid), nullptr, &Interface));

  // Every controller disconnected, as "disconnect" of every handle does.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  for (UINTN Index = 0; Index < Count; Index++) {
    Bt->DisconnectController(Handles[Index], nullptr, nullptr);
  }
  Bt->FreePool(Handles);
  EXPECT_EQ(std::vector<std::string>{}, Paths(gEfiBlockIoProtocolGuid));
  EXPECT_EQ(FileSystems, Paths(gEfiSimpleFileSystemProtocolGuid));
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Made->Table()->ConOut;
  EXPECT_EQ(EFI_SUCCESS, Out->OutputString(Out, const_cast<CHAR16 *>(u"still here\r\n")));
  EXPECT_EQ("still here\n", Installed->Console().Log().Text());
  ASSERT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Installed->FolderHandles()[0], G(gEfiSimpleFileSystemProtocolGuid),
                                            &Interface));
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr, *File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Fs->OpenVolume(Fs, &Root));
  EXPECT_EQ(EFI_SUCCESS, Root->Open(Root, &File, const_cast<CHAR16 *>(u"README.TXT"), EFI_FILE_MODE_READ, 0));
  File->Close(File);
  Root->Close(Root);

  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Installed->RootBridge().Handle(), nullptr, nullptr, TRUE));
  EXPECT_EQ(Disks, Paths(gEfiBlockIoProtocolGuid));
}

TEST_F(Devices, AFolderOrDiskThatCannotBeUsedIsRefused) {
  std::string Error;
  EXPECT_EQ(nullptr, PlatformDevices::Install(*Made, {.Folders = {Folder + "/none"}}, Error));
  EXPECT_NE(std::string::npos, Error.find("/none"));
  EXPECT_EQ(nullptr, PlatformDevices::Install(*Made, {.Disks = {Folder + "/a"}}, Error));
  EXPECT_NE(std::string::npos, Error.find("not a readable file"));
}

}  // namespace
}  // namespace host::test
