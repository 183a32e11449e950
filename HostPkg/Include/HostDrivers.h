// The driver model of the host platform: driver-binding drivers that build
// the device tree below a PCI root bridge,
//
//   PCI root bridge --(PCI bus)--> PCI I/O of each function
//   SATA controller (class 01/06) --(SATA)--> a disk on each port that has
//                                             an image: block I/O
//   block I/O --(disk I/O)--> disk I/O on the same handle
//   disk --(partitions)--> a partition handle per MBR or GPT entry: block I/O
//   partition --(folder file system)--> the simple file system of the host
//                                       folder mapped onto that partition
//   disk or partition --(FAT file system)--> the simple file system of the
//                                            FAT volume on it
//
// Each driver is a loaded image of its own (started like any driver, so
// that the Shell's driver commands list and unload it) with the driver
// binding, component name 2 ("en") and component name ("eng") protocols on
// its image handle, and an unload function that stops it everywhere.
#pragma once

#include <HostBlockDevices.h>
#include <HostBootServices.h>
#include <HostFileSystem.h>
#include <HostImages.h>
#include <HostPciDevices.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace host {

// What the drivers find below the controllers: disk images on the ports of
// SATA controllers, and host folders as the file systems of partitions.
struct DeviceInventory {
  struct Disk {
    uint8_t Device, Function;  // the SATA controller on bus 0
    uint16_t Port;
    DiskImage *Image;
  };
  struct Folder {
    // The device path of the partition (or disk) that shows the folder.
    DevicePathBytes Path;
    FolderVolumeOptions Options;
  };
  std::vector<Disk> Disks;
  std::vector<Folder> Folders;
  // The time files get on FAT volumes (none leaves it 0), and where a driver
  // says why a device it was given is unusable (may be empty).
  std::function<std::optional<EFI_TIME>()> Clock;
  std::function<void(const std::string &)> Log;
};

// One built-in driver: its image, its bindings and its names.
class BuiltinDriver {
 public:
  BuiltinDriver(BootServices &Boot, std::u16string Name, UINT32 Version, const EFI_GUID &FileGuid);
  virtual ~BuiltinDriver();
  BuiltinDriver(const BuiltinDriver &) = delete;
  BuiltinDriver &operator=(const BuiltinDriver &) = delete;

  // Loads and starts the driver's image (its entry installs the protocols).
  EFI_STATUS Load(ImageServices &Images, EFI_HANDLE Parent);
  EFI_HANDLE ImageHandle() const { return Image_; }
  const std::u16string &Name() const { return Name_; }
  bool Loaded() const { return Loaded_; }

  virtual EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) = 0;
  virtual EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) = 0;
  virtual EFI_STATUS Stop(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) = 0;
  // The name of a controller this driver manages (or of its child), or
  // empty when it manages neither.
  virtual std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) = 0;

  // The image's entry and unload function.
  EFI_STATUS Entry(EFI_HANDLE ImageHandle);
  EFI_STATUS Unload();

  static BuiltinDriver *FromBinding(EFI_DRIVER_BINDING_PROTOCOL *This);
  static BuiltinDriver *FromName2(EFI_COMPONENT_NAME2_PROTOCOL *This);
  static BuiltinDriver *FromName(EFI_COMPONENT_NAME_PROTOCOL *This);

 protected:
  // Opens a protocol of a controller for this driver; the interface or null.
  void *OpenByDriver(EFI_HANDLE Controller, const EFI_GUID &Protocol, EFI_STATUS &Status);
  void *Get(EFI_HANDLE Handle, const EFI_GUID &Protocol);
  void Close(EFI_HANDLE Controller, const EFI_GUID &Protocol);

  BootServices &Boot_;
  EFI_BOOT_SERVICES *Bt_;
  EFI_HANDLE Image_ = nullptr;

 private:
  struct Record {
    EFI_DRIVER_BINDING_PROTOCOL Binding;
    EFI_COMPONENT_NAME2_PROTOCOL Name2;
    EFI_COMPONENT_NAME_PROTOCOL Name;
    BuiltinDriver *Owner;
  };

  std::u16string Name_;
  UINT32 Version_;
  EFI_GUID FileGuid_;
  Record Record_;
  bool Loaded_ = false;
};

// The five drivers, loaded together.
class PlatformDrivers {
 public:
  PlatformDrivers(BootServices &Boot, DeviceInventory &Inventory);
  // Unloads the drivers still loaded (which stops them everywhere); the
  // image services must still be there.
  ~PlatformDrivers();
  PlatformDrivers(const PlatformDrivers &) = delete;
  PlatformDrivers &operator=(const PlatformDrivers &) = delete;

  // Loads and starts every driver image; the first failure is returned.
  EFI_STATUS Load(ImageServices &Images, EFI_HANDLE Parent);
  const std::vector<std::unique_ptr<BuiltinDriver>> &Drivers() const { return Drivers_; }

 private:
  std::vector<std::unique_ptr<BuiltinDriver>> Drivers_;
};

// The FAT file system driver (on a disk or partition whose first sector is
// a FAT boot sector; below the partition driver's version). The platform
// loads it after its other devices, so that their handles keep the numbers
// they had before it.
std::unique_ptr<BuiltinDriver> MakeFatFileSystemDriver(BootServices &Boot, DeviceInventory &Inventory);

}  // namespace host
