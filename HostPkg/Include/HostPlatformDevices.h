// The devices of a host platform, installed in one call: the consoles (in
// the system table), unicode collation, decompression, CPU I/O, the device
// path protocols, a PCI root bridge over the machine's bus with a SATA controller
// at 00:1F.2, the driver-binding drivers, host folders as file systems and disk images as
// disks; then every controller is connected, as a boot manager would.
//
// The folders (--fs) stand outside the driver tree: each has the device path
// of partition 1 of a disk on the SATA controller (folder i on port i), so
// that it sorts, and gets a consistent name, as a disk partition would, but
// no driver manages it, so disconnecting every controller leaves it (and the
// consoles) in place. The disk images (--disk) are disks on the ports after
// the folders' and go through the whole tree: PCI bus, SATA controller,
// block I/O, partitions, and file systems where folders are mapped or
// where a FAT volume lies on the disk or a partition.
#pragma once

#include <HostConsoles.h>
#include <HostDrivers.h>
#include <HostNetwork.h>
#include <HostPlatform.h>
#include <HostSerialPorts.h>
#include <HostAcpiTables.h>
#include <HostSmbios.h>

#include <memory>
#include <string>
#include <vector>

namespace host {

struct DeviceOptions {
  // Host folders shown as file systems, the first as FS0 (each as
  // ParseFolderVolumeSpec reads it: the folder and its size, free space and
  // read-only settings).
  std::vector<std::string> Folders;
  // Raw disk images attached as SATA disks.
  std::vector<std::string> Disks;
  // Configuration-space dump files (LoadPciDump) whose functions are put on
  // the machine's PCI bus.
  std::vector<std::string> PciDumps;
  // SMBIOS table dump files (SmbiosTables) published in the configuration
  // table.
  std::vector<std::string> SmbiosDumps;
  // The folder that receives every ACPI table installed (AcpiTables); with
  // none the ACPI table protocols are not there.
  std::string AcpiFolder;
  // Folders shown as the file systems of partitions of those disks: the
  // partition's device path and the folder.
  std::vector<DeviceInventory::Folder> PartitionFolders;
  // Two serial ports (--serial).
  bool SerialPorts = false;
  // The network cards and their back end (--network); none by default.
  NetworkOptions Network;
  // The keys of the console (null: none); it must outlive the devices.
  KeySource *Keys = nullptr;
};

class PlatformDevices {
 public:
  // Null with a one-line reason when a folder or disk cannot be used.
  static std::unique_ptr<PlatformDevices> Install(Platform &Target, const DeviceOptions &Options, std::string &Error);
  // Takes everything away again, the drivers unloaded first; the platform
  // must still be there.
  ~PlatformDevices();
  PlatformDevices(const PlatformDevices &) = delete;
  PlatformDevices &operator=(const PlatformDevices &) = delete;

  Consoles &Console() { return *Consoles_; }
  PciRootBridge &RootBridge() { return *Root_; }
  PlatformDrivers &Drivers() { return *Drivers_; }
  // The handles of the folders' file systems, in the order given.
  const std::vector<EFI_HANDLE> &FolderHandles() const { return FolderHandles_; }

  // The device path a folder of the given place gets.
  static DevicePathBytes FolderPath(size_t Index, uint64_t Bytes);

 private:
  explicit PlatformDevices(Platform &Target) : Target_(Target) {}

  struct StaticVolume {
    std::unique_ptr<FolderVolume> Volume;
    DevicePathBytes Path;
    EFI_HANDLE Handle = nullptr;
  };

  Platform &Target_;
  std::unique_ptr<Consoles> Consoles_;
  EFI_HANDLE CollationHandle_ = nullptr;
  EFI_HANDLE DevicePathHandle_ = nullptr;
  std::unique_ptr<PciFunction> Sata_;
  std::vector<PciDumpFunction> Dumped_;
  std::unique_ptr<SmbiosTables> Smbios_;
  std::unique_ptr<AcpiTables> Acpi_;
  std::unique_ptr<PciRootBridge> Root_;
  std::vector<std::unique_ptr<DiskImage>> Disks_;
  DeviceInventory Inventory_;
  std::unique_ptr<PlatformDrivers> Drivers_;
  std::unique_ptr<BuiltinDriver> FatDriver_;
  std::vector<StaticVolume> Volumes_;
  std::vector<EFI_HANDLE> FolderHandles_;
  std::unique_ptr<SerialPorts> Serial_;
  std::unique_ptr<Network> Network_;
};

}  // namespace host
