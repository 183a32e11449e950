// The boot manager library on the host platform's own devices: a disk
// image whose MBR partition carries a host folder as its file system, found
// through the platform's drivers. The disk gets its boot option, its whole
// path expands to the default file of its partition, and the partition's
// short form is found by a scan the first time and through "HDDP" after.
#include <HostMachineOps.h>
#include <HostPlatform.h>
#include <HostPlatformDevices.h>
#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr EFI_GUID kImageGuid = {0x7E57C0DE, 0x0025, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x25}};
constexpr uint32_t kSignature = 0xABCD0001, kFirst = 2048, kCount = 4096;

// A disk image of 8192 blocks with one MBR partition.
void WriteDisk(const fs::path &Path) {
  std::vector<uint8_t> Disk(8192 * 512, 0);
  std::memcpy(&Disk[440], &kSignature, 4);
  Disk[446 + 4] = 0x0C;
  std::memcpy(&Disk[446 + 8], &kFirst, 4);
  std::memcpy(&Disk[446 + 12], &kCount, 4);
  Disk[510] = 0x55;
  Disk[511] = 0xAA;
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Disk.data()), Disk.size());
}

std::u16string Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return u"<none>";
  }
  std::u16string Text = host::DevicePathToText(Path);
  ReleasePool(Path);
  return Text;
}

class PlatformDevices : public ::testing::Test {
 protected:
  PlatformDevices() {
    Scratch = fs::temp_directory_path() / ("boot-manager-devices-" + std::to_string(getpid()));
    fs::remove_all(Scratch);
    fs::create_directories(Scratch / "partition" / "EFI" / "BOOT");
    std::ofstream(Scratch / "partition" / "EFI" / "BOOT" / "BOOTX64.EFI") << "loader";
    WriteDisk(Scratch / "disk.img");
    std::string Error;
    host::PlatformOptions PlatformOptions;
    PlatformOptions.DebugLog = nullptr;
    PlatformOptions.VirtualClock = true;
    Target = host::Platform::Create(PlatformOptions, Error);
    EXPECT_TRUE(Target) << Error;
    HostMachineBind(Target->Vm().Ops());
    host::DeviceOptions Options;
    Options.Disks = {(Scratch / "disk.img").string()};
    Options.PartitionFolders = {{PartitionPath, {.Folder = (Scratch / "partition").string()}}};
    Devices = host::PlatformDevices::Install(*Target, Options, Error);
    EXPECT_TRUE(Devices) << Error;
    EFI_SYSTEM_TABLE *Table = Target->Table();
    Target->Boot().InstallProtocolInterface(&Image, &kImageGuid, EFI_NATIVE_INTERFACE, nullptr);
    mDevicePathLibDevicePathUtilities = nullptr;
    mDevicePathLibDevicePathToText = nullptr;
    EXPECT_EQ(UefiBootServicesTableLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(UefiRuntimeServicesTableLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(UefiDevicePathLibConstructor(Image, Table), EFI_SUCCESS);
    EXPECT_EQ(DxeServicesTableLibConstructor(Image, Table), EFI_SUCCESS);
    gImageHandle = Image;
  }
  ~PlatformDevices() override {
    Devices.reset();
    mDevicePathLibDevicePathUtilities = nullptr;
    mDevicePathLibDevicePathToText = nullptr;
    HostMachineBind(nullptr);
    Target.reset();
    fs::remove_all(Scratch);
  }

  std::optional<std::vector<uint8_t>> GetVar(const std::u16string &Name, const EFI_GUID &Guid) {
    UINTN Size = 0;
    auto *N = const_cast<CHAR16 *>(Name.c_str());
    auto *G = const_cast<EFI_GUID *>(&Guid);
    if (gRT->GetVariable(N, G, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      return std::nullopt;
    }
    std::vector<uint8_t> Data(Size);
    EXPECT_EQ(gRT->GetVariable(N, G, nullptr, &Size, Data.data()), EFI_SUCCESS);
    return Data;
  }

  const std::u16string Disk = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
  const std::u16string Partition = Disk + u"/HD(1,MBR,0xABCD0001,0x800,0x1000)";
  const host::DevicePathBytes PartitionPath = *host::DevicePathFromText(Partition);
  fs::path Scratch;
  std::unique_ptr<host::Platform> Target;
  std::unique_ptr<host::PlatformDevices> Devices;
  EFI_HANDLE Image = nullptr;
};

std::u16string Canonical(const std::u16string &Text) {
  const auto Path = host::DevicePathFromText(Text);
  return Path ? host::DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path->data())) : u"";
}

TEST_F(PlatformDevices, TheDiskGetsAnOptionAndItsPathsExpandToThePartitionsLoader) {
  SyncBootOptionsWithDevices();
  UINTN Count = 0;
  LOAD_OPTION_RECORD *Options = CollectBootOptions(&Count);
  ASSERT_EQ(Count, 1u);
  // The SATA disk describes itself through its identify data.
  EXPECT_EQ(std::u16string(Options[0].Description), u"UEFI HOSTVM HARDDISK HV000000000000000000");
  EXPECT_EQ(host::DevicePathToText(Options[0].FilePath), Canonical(Disk));
  // The whole disk: the default file on each partition's file system.
  EXPECT_EQ(Take(ExpandNextBootPath(Options[0].FilePath, nullptr)), Canonical(Partition) + u"/\\EFI\\BOOT\\BOOTX64.EFI");
  ReleaseLoadOptionArray(Options, Count);

  // The partition's short form: found by a scan, which "HDDP" records, then
  // through the cache.
  const auto Short = *host::DevicePathFromText(u"HD(1,MBR,0xABCD0001,0x800,0x1000)/\\EFI\\BOOT\\BOOTX64.EFI");
  const auto *ShortPath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Short.data());
  EXPECT_EQ(GetVar(u"HDDP", gHardDrivePathCacheGuid), std::nullopt);
  EXPECT_EQ(Take(ExpandNextBootPath(ShortPath, nullptr)), Canonical(Partition) + u"/\\EFI\\BOOT\\BOOTX64.EFI");
  EXPECT_EQ(GetVar(u"HDDP", gHardDrivePathCacheGuid), std::optional(PartitionPath));
  EXPECT_EQ(Take(ExpandNextBootPath(ShortPath, nullptr)), Canonical(Partition) + u"/\\EFI\\BOOT\\BOOTX64.EFI");
}

}  // namespace
