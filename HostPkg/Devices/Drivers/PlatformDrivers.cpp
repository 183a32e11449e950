// The platform's five drivers (PCI bus, SATA controller, disk I/O,
// partitions, folder file systems) and the FAT file system driver.
#include <HostDrivers.h>
#include <HostFatVolume.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace host {
namespace {

// Builds the device tree layer by layer: PCI functions under root bridges, disks on SATA ports,
// byte access over block devices, partitions, and file systems from host folders or FAT volumes.
// In each driver Supported tests a controller by opening its protocol and releasing it again,
// Start keeps it open and publishes something on top, and Stop undoes that. The bus drivers create
// child handles and share the bookkeeping in BusDriver; the others add a protocol to the
// controller's own handle and keep the object behind it in a map by controller. PlatformDrivers
// owns five of the drivers, loading them in list order and unloading them in reverse, while the
// FAT driver is handed to its caller.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The file names of the drivers' images (a firmware file node each).
constexpr EFI_GUID kPciBusFile = {0x7A1C3E01, 0x55B2, 0x4E0D, {0x9B, 0x2F, 0x41, 0x6F, 0x73, 0x74, 0x50, 0x01}};
constexpr EFI_GUID kSataFile = {0x7A1C3E02, 0x55B2, 0x4E0D, {0x9B, 0x2F, 0x41, 0x6F, 0x73, 0x74, 0x50, 0x02}};
constexpr EFI_GUID kDiskIoFile = {0x7A1C3E03, 0x55B2, 0x4E0D, {0x9B, 0x2F, 0x41, 0x6F, 0x73, 0x74, 0x50, 0x03}};
constexpr EFI_GUID kPartitionFile = {0x7A1C3E04, 0x55B2, 0x4E0D, {0x9B, 0x2F, 0x41, 0x6F, 0x73, 0x74, 0x50, 0x04}};
constexpr EFI_GUID kFolderFile = {0x7A1C3E05, 0x55B2, 0x4E0D, {0x9B, 0x2F, 0x41, 0x6F, 0x73, 0x74, 0x50, 0x05}};
constexpr EFI_GUID kFatFile = {0x7A1C3E06, 0x55B2, 0x4E0D, {0x9B, 0x2F, 0x41, 0x6F, 0x73, 0x74, 0x50, 0x06}};

// The bytes of a device path protocol instance (a whole path).
DevicePathBytes PathOf(const void *Path) {
  const size_t Size = DevicePathByteSize(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path));
  const auto *Bytes = static_cast<const uint8_t *>(Path);
  return DevicePathBytes(Bytes, Bytes + Size);
}

// Whether a remaining device path asks for nothing (an end node) or starts
// with a node of this type and sub-type; null asks for everything.
bool RemainingIs(const EFI_DEVICE_PATH_PROTOCOL *Remaining, uint8_t Type, uint8_t SubType) {
  // For the PCI driver, a path starting with a PCI node passes and one starting with a SATA node
  // does not. Null is tested first because the other tests read the node.
  return Remaining == nullptr || Remaining->Type == END_DEVICE_PATH_TYPE ||
         (Remaining->Type == Type && Remaining->SubType == SubType);
}

// Widens byte by byte without decoding, so each char becomes one UTF-16 unit.
std::u16string Text(const char *Narrow) { return std::u16string(Narrow, Narrow + std::strlen(Narrow)); }

// A child handle a bus driver made: its device path and the protocol it
// carries, with the object behind that protocol.
struct Child {
  // The installed device path protocol points straight at these bytes, so the vector must not
  // change or go away while the handle carries it.
  DevicePathBytes Path;
  const EFI_GUID *Protocol;
  void *Interface;
  // Keeps the object that Interface points into alive. The type is erased, but a shared_ptr<void>
  // still runs the right destructor.
  std::shared_ptr<void> Owner;
  std::u16string Name;
  // A second protocol on the child's handle, when not null.
  const EFI_GUID *ExtraProtocol = nullptr;
  void *ExtraInterface = nullptr;
  std::shared_ptr<void> ExtraOwner;
};

// What bus drivers share: the children of each controller, made with the
// parent's protocol opened for them, and taken away in Stop.
class BusDriver : public BuiltinDriver {
 public:
  BusDriver(BootServices &Boot, const char16_t *Name, const EFI_GUID &File, const EFI_GUID &ParentProtocol,
            const char16_t *ControllerLabel)
      : BuiltinDriver(Boot, Name, 0x10, File), ParentProtocol_(ParentProtocol), ControllerLabel_(ControllerLabel) {}

  // Disconnecting comes in two steps: first a call listing the children to remove, then one with
  // Count 0 for the controller itself. The second gives up the parent's protocol and drops the
  // controller's entry.
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) override {
    if (Count == 0) {
      Close(Controller, ParentProtocol_);
      Controllers_.erase(Controller);
      return EFI_SUCCESS;
    }
    auto &Kids = Controllers_[Controller];
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN Index = 0; Index < Count; Index++) {
      const auto Found = Kids.find(Children[Index]);
      // A handle this driver did not make under this controller turns the result into an error,
      // but the remaining children are still handled.
      if (Found == Kids.end()) {
        Result = EFI_DEVICE_ERROR;
        continue;
      }
      Child &Made = *Found->second;
      // Ends the child's hold on the parent before the child is taken apart; if the uninstall
      // below is refused, the hold is put back.
      Bt_->CloseProtocol(Controller, G(ParentProtocol_), Image_, Children[Index]);
      if (Bt_->UninstallProtocolInterface(Children[Index], G(*Made.Protocol), Made.Interface) != EFI_SUCCESS) {
        // Someone still holds the child: it stays, opened for it again.
        VOID *Interface;
        Bt_->OpenProtocol(Controller, G(ParentProtocol_), &Interface, Image_, Children[Index],
                          EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
        Result = EFI_DEVICE_ERROR;
        continue;
      }
      if (Made.ExtraProtocol != nullptr) {
        Bt_->UninstallProtocolInterface(Children[Index], G(*Made.ExtraProtocol), Made.ExtraInterface);
      }
      // The device path goes last of the driver's own protocols. It has to be off the handle
      // before the erase below frees the bytes it points to, and Made is dead after that erase.
      Bt_->UninstallProtocolInterface(Children[Index], G(gEfiDevicePathProtocolGuid), Made.Path.data());
      Kids.erase(Found);
    }
    return Result;
  }

  // Uses find rather than operator[], because an entry in Controllers_ means the controller is
  // started and a mere question must not create one. A null child asks for the controller's own
  // label; an unknown child gives an empty name.
  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE ChildHandle) override {
    const auto Found = Controllers_.find(Controller);
    if (Found == Controllers_.end()) {
      return {};
    }
    if (ChildHandle == nullptr) {
      return ControllerLabel_;
    }
    const auto Kid = Found->second.find(ChildHandle);
    return Kid == Found->second.end() ? std::u16string() : Kid->second->Name;
  }

 protected:
  // Makes a child under Controller, unless one with that path is there.
  EFI_STATUS MakeChild(EFI_HANDLE Controller, std::unique_ptr<Child> Made) {
    auto &Kids = Controllers_[Controller];
    for (const auto &[Handle, Existing] : Kids) {
      // A child with the same path counts as success, and the new object is destroyed with Made
      // without reaching the handle database.
      if (Existing->Path == Made->Path) {
        return EFI_SUCCESS;
      }
    }
    // A null handle makes the first install create a new one; the later installs add to it.
    EFI_HANDLE Handle = nullptr;
    EFI_STATUS Status =
        Bt_->InstallProtocolInterface(&Handle, G(gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE, Made->Path.data());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Status = Bt_->InstallProtocolInterface(&Handle, G(*Made->Protocol), EFI_NATIVE_INTERFACE, Made->Interface);
    if (EFI_ERROR(Status)) {
      // Removing the only protocol deletes the new handle again, and it must happen before Made
      // frees the path bytes on return.
      Bt_->UninstallProtocolInterface(Handle, G(gEfiDevicePathProtocolGuid), Made->Path.data());
      return Status;
    }
    if (Made->ExtraProtocol != nullptr) {
      Bt_->InstallProtocolInterface(&Handle, G(*Made->ExtraProtocol), EFI_NATIVE_INTERFACE, Made->ExtraInterface);
    }
    VOID *Interface;
    // Records the new handle as a child of Controller. DisconnectController finds children through
    // such opens and passes them to Stop.
    Bt_->OpenProtocol(Controller, G(ParentProtocol_), &Interface, Image_, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    // Ownership moves to the map, but the Child itself stays where it is on the heap, so the
    // pointers already given to the boot services remain valid.
    Kids[Handle] = std::move(Made);
    return EFI_SUCCESS;
  }
  // Reading the missing key creates an empty entry, which marks a controller as started even when
  // it ends up with no children.
  void MarkStarted(EFI_HANDLE Controller) { Controllers_[Controller]; }

  // A reference, not a copy: the GUID must outlive the driver, as the global protocol GUIDs passed
  // by the derived classes do.
  const EFI_GUID &ParentProtocol_;
  std::u16string ControllerLabel_;
  // Keyed by controller, then by child handle. The unique_ptr gives each Child a fixed address.
  std::map<EFI_HANDLE, std::map<EFI_HANDLE, std::unique_ptr<Child>>> Controllers_;
};

//
// PCI bus: a PCI I/O handle for every function below a root bridge.
//
class PciBusDriver : public BusDriver {
 public:
  explicit PciBusDriver(BootServices &Boot)
      : BusDriver(Boot, u"PCI Bus Driver", kPciBusFile, gEfiPciRootBridgeIoProtocolGuid, u"PCI Root Bridge") {}

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override {
    // The device path is required because the paths of the children are made by extending it.
    if (!RemainingIs(Remaining, HARDWARE_DEVICE_PATH, HW_PCI_DP) || Get(Controller, gEfiDevicePathProtocolGuid) == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status;
    // A trial open: on success it is released so that Start can open it again, and on failure
    // Status already holds the answer, such as EFI_ALREADY_STARTED.
    if (OpenByDriver(Controller, gEfiPciRootBridgeIoProtocolGuid, Status) != nullptr) {
      Close(Controller, gEfiPciRootBridgeIoProtocolGuid);
    }
    return Status;
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override {
    EFI_STATUS Status;
    auto *Root = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(
        OpenByDriver(Controller, gEfiPciRootBridgeIoProtocolGuid, Status));
    void *Path = Get(Controller, gEfiDevicePathProtocolGuid);
    // Separates two failures: a refused open returns its own status with nothing to close, while a
    // missing path must first release the bridge.
    if (Root == nullptr || Path == nullptr) {
      if (Root != nullptr) {
        Close(Controller, gEfiPciRootBridgeIoProtocolGuid);
      }
      return Root == nullptr ? Status : EFI_UNSUPPORTED;
    }
    MarkStarted(Controller);
    // An end node asks for the bridge to be started without children. A path naming one function
    // does not narrow the scan: every function found gets a handle.
    if (Remaining != nullptr && Remaining->Type == END_DEVICE_PATH_TYPE) {
      return EFI_SUCCESS;
    }
    std::vector<uint8_t> Seen;
    Scan(Controller, Root, 0, PathOf(Path), Seen);
    return EFI_SUCCESS;
  }

 private:
  // The functions of a bus, and behind each PCI-to-PCI bridge its
  // secondary bus.
  void Scan(EFI_HANDLE Controller, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *Root, uint8_t Bus, const DevicePathBytes &Above,
            std::vector<uint8_t> &Seen) {
    // Each bus is scanned once, so a bridge that names its own bus or an earlier one as secondary
    // cannot cause endless recursion.
    if (std::find(Seen.begin(), Seen.end(), Bus) != Seen.end()) {
      return;
    }
    Seen.push_back(Bus);
    for (uint8_t Device = 0; Device < 32; Device++) {
      for (uint8_t Function = 0; Function < 8; Function++) {
        // Preset to the value that means no device, so a read that fails and leaves it untouched
        // counts as an empty slot.
        uint16_t Vendor = 0xFFFF;
        Root->Pci.Read(Root, EfiPciWidthUint16, EFI_PCI_ADDRESS(Bus, Device, Function, 0), 1, &Vendor);
        if (Vendor == 0xFFFF) {
          // Function 0 must exist in a PCI device, so without it the whole device is skipped.
          // Higher functions may have gaps, so a missing one there skips just itself.
          if (Function == 0) {
            break;
          }
          continue;
        }
        // The header type: the low seven bits give the layout, 1 being a PCI-to-PCI bridge, and
        // bit 7 marks several functions. With 0x81 the bridge is followed and functions 1 to 7 are
        // tried too; with 0x00 the device ends after function 0.
        uint8_t Header = 0;
        Root->Pci.Read(Root, EfiPciWidthUint8, EFI_PCI_ADDRESS(Bus, Device, Function, 0x0E), 1, &Header);
        auto Made = std::make_unique<Child>();
        Made->Path = AppendToPath(Above, PciNode(Device, Function));
        auto Io = std::make_shared<PciIoDevice>(Boot_, Root, Bus, Device, Function);
        Made->Protocol = &gEfiPciIoProtocolGuid;
        Made->Interface = Io->Protocol();
        Made->Owner = Io;
        char Name[48];
        // Bus 0, device 31, function 2 gives "PCI Function 00:1F.2", well within the buffer.
        std::snprintf(Name, sizeof(Name), "PCI Function %02X:%02X.%X", Bus, Device, Function);
        Made->Name = Text(Name);
        // Copied because Made is moved away on the next line, while a bridge still needs its path
        // as the prefix for everything behind it.
        const DevicePathBytes Here = Made->Path;
        MakeChild(Controller, std::move(Made));
        if ((Header & 0x7F) == 1) {
          uint8_t Secondary = 0;
          Root->Pci.Read(Root, EfiPciWidthUint8, EFI_PCI_ADDRESS(Bus, Device, Function, 0x19), 1, &Secondary);
          // A secondary bus of 0 means the bridge has no bus number assigned, so there is nothing
          // to follow.
          if (Secondary != 0) {
            Scan(Controller, Root, Secondary, Here, Seen);
          }
        }
        // Comes after the bridge handling, so a bridge with a single function is still followed
        // before the loop ends.
        if (Function == 0 && (Header & 0x80) == 0) {
          break;  // a single-function device
        }
      }
    }
  }
};

//
// SATA controller: a disk with block I/O on each port that holds an image.
//
class SataDriver : public BusDriver {
 public:
  SataDriver(BootServices &Boot, DeviceInventory &Inventory)
      : BusDriver(Boot, u"SATA Controller Driver", kSataFile, gEfiPciIoProtocolGuid, u"SATA Controller"),
        Inventory_(Inventory) {}

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override {
    if (!RemainingIs(Remaining, MESSAGING_DEVICE_PATH, MSG_SATA_DP)) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status;
    auto *Io = static_cast<EFI_PCI_IO_PROTOCOL *>(OpenByDriver(Controller, gEfiPciIoProtocolGuid, Status));
    if (Io == nullptr) {
      return Status;
    }
    // Receives programming interface, subclass and base class, in that order. Bytes 01 06 01 pass
    // the test below, which ignores the first. The zeros make a failed read come out as
    // unsupported.
    uint8_t Class[3] = {};
    Io->Pci.Read(Io, EfiPciIoWidthUint8, 0x09, 3, Class);
    Close(Controller, gEfiPciIoProtocolGuid);
    // Mass storage (01), SATA (06).
    return Class[2] == 0x01 && Class[1] == 0x06 ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override {
    EFI_STATUS Status;
    auto *Io = static_cast<EFI_PCI_IO_PROTOCOL *>(OpenByDriver(Controller, gEfiPciIoProtocolGuid, Status));
    void *Path = Get(Controller, gEfiDevicePathProtocolGuid);
    if (Io == nullptr || Path == nullptr) {
      if (Io != nullptr) {
        Close(Controller, gEfiPciIoProtocolGuid);
      }
      return Io == nullptr ? Status : EFI_UNSUPPORTED;
    }
    // Switches on the controller's I/O and memory decoding and bus mastering before disks are
    // published on it.
    Io->Attributes(Io, EfiPciIoAttributeOperationEnable,
                   EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr);
    MarkStarted(Controller);
    UINTN Segment, Bus, Device, Function;
    Io->GetLocation(Io, &Segment, &Bus, &Device, &Function);
    const DevicePathBytes Above = PathOf(Path);
    for (const DeviceInventory::Disk &Disk : Inventory_.Disks) {
      // The inventory places disks by device and function on bus 0, so a controller behind a
      // bridge gets none. A null image is an empty port.
      if (Bus != 0 || Disk.Device != Device || Disk.Function != Function || Disk.Image == nullptr) {
        continue;
      }
      // The cast relies on Supported having accepted Remaining, which leaves null, an end node or
      // a SATA node. A node for port 2 makes just the disk on port 2; an end node makes none.
      if (Remaining != nullptr && (Remaining->Type == END_DEVICE_PATH_TYPE ||
                                   reinterpret_cast<const SATA_DEVICE_PATH *>(Remaining)->HBAPortNumber != Disk.Port)) {
        continue;
      }
      auto Made = std::make_unique<Child>();
      Made->Path = AppendToPath(Above, SataNode(Disk.Port, 0xFFFF, 0));
      auto Blocks = std::make_shared<DiskBlockIo>(*Disk.Image);
      Made->Protocol = &gEfiBlockIoProtocolGuid;
      Made->Interface = Blocks->Protocol();
      Made->Owner = Blocks;
      // What the controller reads from the disk: its identify data.
      auto Info = std::make_shared<SataDiskInfo>(Disk.Port, Disk.Image->Blocks());
      // The disk handle carries this beside block I/O; ExtraOwner keeps the object alive as long
      // as the child.
      Made->ExtraProtocol = &gEfiDiskInfoProtocolGuid;
      Made->ExtraInterface = Info->Protocol();
      Made->ExtraOwner = Info;
      Made->Name = Text(("SATA Disk on Port " + std::to_string(Disk.Port)).c_str());
      MakeChild(Controller, std::move(Made));
    }
    return EFI_SUCCESS;
  }

 private:
  DeviceInventory &Inventory_;
};

//
// Partitions: a handle with block I/O for each entry of a disk's table.
//
class PartitionDriver : public BusDriver {
 public:
  explicit PartitionDriver(BootServices &Boot)
      : BusDriver(Boot, u"Partition Driver (MBR and GPT)", kPartitionFile, gEfiDiskIoProtocolGuid, u"Partitioned Disk") {}

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override {
    auto *Blocks = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Get(Controller, gEfiBlockIoProtocolGuid));
    // Handles that are partitions themselves are turned away, so tables are not looked for inside
    // partitions. Blocks is tested for null before its media is read.
    if (!RemainingIs(Remaining, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP) || Blocks == nullptr ||
        Blocks->Media->LogicalPartition || Get(Controller, gEfiDevicePathProtocolGuid) == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status;
    // The driver claims disk I/O, not block I/O, which the disk I/O driver already holds on the
    // same handle; block I/O is merely looked at through Get.
    if (OpenByDriver(Controller, gEfiDiskIoProtocolGuid, Status) != nullptr) {
      Close(Controller, gEfiDiskIoProtocolGuid);
    }
    return Status;
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) override {
    EFI_STATUS Status;
    void *DiskIo = OpenByDriver(Controller, gEfiDiskIoProtocolGuid, Status);
    auto *Blocks = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Get(Controller, gEfiBlockIoProtocolGuid));
    void *Path = Get(Controller, gEfiDevicePathProtocolGuid);
    // Just the open is checked here. Blocks and Path are used as they are, on the strength of a
    // preceding Supported that found both.
    if (DiskIo == nullptr) {
      return Status;
    }
    const EFI_BLOCK_IO_MEDIA &Media = *Blocks->Media;
    // Turns a block count into the byte count ReadBlocks takes: 2 blocks of 512 give 1024. It
    // captures by reference and so must not outlive this call.
    const auto Read = [&](uint64_t Lba, uint64_t Count, uint8_t *Buffer) {
      return Blocks->ReadBlocks(Blocks, Media.MediaId, Lba, Count * Media.BlockSize, Buffer) == EFI_SUCCESS;
    };
    // LastBlock is an index, so a disk whose last block is 99 has 100 blocks.
    const std::vector<PartitionEntry> Entries = ReadPartitionTable(Read, Media.BlockSize, Media.LastBlock + 1);
    // Without a table the claim on disk I/O is given up before anything is marked started, leaving
    // the disk free for a file system that covers it whole.
    if (Entries.empty()) {
      Close(Controller, gEfiDiskIoProtocolGuid);
      return EFI_NOT_FOUND;
    }
    MarkStarted(Controller);
    const DevicePathBytes Above = PathOf(Path);
    for (const PartitionEntry &Entry : Entries) {
      // As with the SATA ports, a node for one partition makes that partition alone, and an end
      // node makes none. The cast rests on the check in Supported.
      if (Remaining != nullptr && (Remaining->Type == END_DEVICE_PATH_TYPE ||
                                   reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Remaining)->PartitionNumber !=
                                       Entry.Number)) {
        continue;
      }
      auto Made = std::make_unique<Child>();
      Made->Path = AppendToPath(Above, Entry.Node());
      // The partition reads through the disk's own block I/O, whose pointer it is given, so the
      // disk must stay in place while its partitions exist.
      auto Part = std::make_shared<PartitionBlockIo>(Blocks, Entry.FirstBlock, Entry.Blocks);
      Made->Protocol = &gEfiBlockIoProtocolGuid;
      Made->Interface = Part->Protocol();
      Made->Owner = Part;
      Made->Name = Text(("Partition " + std::to_string(Entry.Number)).c_str());
      MakeChild(Controller, std::move(Made));
    }
    return EFI_SUCCESS;
  }
};

//
// Disk I/O: on every handle with block I/O, disk I/O over it.
//
class DiskIoDriver : public BuiltinDriver {
 public:
  // The highest version here, 0x20 against 0x10 and 0x0A, so ConnectController tries this driver
  // before the ones that need its disk I/O.
  explicit DiskIoDriver(BootServices &Boot) : BuiltinDriver(Boot, u"Disk I/O Driver", 0x20, kDiskIoFile) {}

  // The trial open fails on a handle that already has this driver, which keeps a second disk I/O
  // from being stacked on it.
  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    EFI_STATUS Status;
    if (OpenByDriver(Controller, gEfiBlockIoProtocolGuid, Status) != nullptr) {
      Close(Controller, gEfiBlockIoProtocolGuid);
    }
    return Status;
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    EFI_STATUS Status;
    auto *Blocks = static_cast<EFI_BLOCK_IO_PROTOCOL *>(OpenByDriver(Controller, gEfiBlockIoProtocolGuid, Status));
    if (Blocks == nullptr) {
      return Status;
    }
    auto Disk = std::make_unique<BlockDiskIo>(Blocks);
    // InstallProtocolInterface takes a pointer to a handle. A filled one adds the protocol to
    // Controller, where a null one would create a new handle.
    EFI_HANDLE Handle = Controller;
    Status = Bt_->InstallProtocolInterface(&Handle, G(gEfiDiskIoProtocolGuid), EFI_NATIVE_INTERFACE, Disk->Protocol());
    if (EFI_ERROR(Status)) {
      Close(Controller, gEfiBlockIoProtocolGuid);
      return Status;
    }
    // Stored once the install has succeeded; moving the pointer leaves the object, and so the
    // installed interface, where it was.
    Disks_[Controller] = std::move(Disk);
    return EFI_SUCCESS;
  }

  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) override {
    const auto Found = Disks_.find(Controller);
    if (Found == Disks_.end()) {
      return EFI_DEVICE_ERROR;
    }
    // Fails while a partition or file system driver above will not let go of disk I/O. In that
    // case the object and the hold on block I/O stay as they were.
    const EFI_STATUS Status =
        Bt_->UninstallProtocolInterface(Controller, G(gEfiDiskIoProtocolGuid), Found->second->Protocol());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Close(Controller, gEfiBlockIoProtocolGuid);
    Disks_.erase(Found);
    return EFI_SUCCESS;
  }

  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override {
    return Child == nullptr && Disks_.count(Controller) != 0 ? u"Disk I/O" : u"";
  }

 private:
  std::map<EFI_HANDLE, std::unique_ptr<BlockDiskIo>> Disks_;
};

//
// Folder file systems: the simple file system of a host folder on the
// partition (or disk) it is mapped to.
//
class FolderFileSystemDriver : public BuiltinDriver {
 public:
  FolderFileSystemDriver(BootServices &Boot, DeviceInventory &Inventory)
      : BuiltinDriver(Boot, u"Host Folder File System Driver", 0x10, kFolderFile), Inventory_(Inventory) {}

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    // Just handles that a folder is mapped to are considered, and disk I/O serves as the claim on
    // them rather than as a source of data.
    if (Mapped(Controller) == nullptr) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status;
    if (OpenByDriver(Controller, gEfiDiskIoProtocolGuid, Status) != nullptr) {
      Close(Controller, gEfiDiskIoProtocolGuid);
    }
    return Status;
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    const DeviceInventory::Folder *Folder = Mapped(Controller);
    EFI_STATUS Status;
    // Status is set by OpenByDriver, which is skipped when no folder is mapped; the return below
    // reads it just in the other case.
    if (Folder == nullptr || OpenByDriver(Controller, gEfiDiskIoProtocolGuid, Status) == nullptr) {
      return Folder == nullptr ? EFI_UNSUPPORTED : Status;
    }
    std::string Error;
    auto Volume = FolderVolume::Open(Folder->Options, Error);
    EFI_HANDLE Handle = Controller;
    // Either failure releases disk I/O. A volume that opened but could not be installed is
    // destroyed on return.
    if (Volume == nullptr || EFI_ERROR(Bt_->InstallProtocolInterface(&Handle, G(gEfiSimpleFileSystemProtocolGuid),
                                                                     EFI_NATIVE_INTERFACE, Volume->Protocol()))) {
      Close(Controller, gEfiDiskIoProtocolGuid);
      return EFI_DEVICE_ERROR;
    }
    Volumes_[Controller] = std::move(Volume);
    return EFI_SUCCESS;
  }

  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) override {
    const auto Found = Volumes_.find(Controller);
    if (Found == Volumes_.end()) {
      return EFI_DEVICE_ERROR;
    }
    const EFI_STATUS Status =
        Bt_->UninstallProtocolInterface(Controller, G(gEfiSimpleFileSystemProtocolGuid), Found->second->Protocol());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Close(Controller, gEfiDiskIoProtocolGuid);
    Volumes_.erase(Found);  // files still open answer EFI_NO_MEDIA from now on
    return EFI_SUCCESS;
  }

  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override {
    const auto Found = Volumes_.find(Controller);
    if (Child != nullptr || Found == Volumes_.end()) {
      return {};
    }
    return u"Host Folder " + Text(Found->second->Options().Folder.c_str());
  }

 private:
  // Compares whole paths byte for byte, so a folder mapped to a disk does not match that disk's
  // partitions, and the first match wins. The result points into the inventory and lasts while its
  // folder list is unchanged.
  const DeviceInventory::Folder *Mapped(EFI_HANDLE Controller) {
    void *Path = Get(Controller, gEfiDevicePathProtocolGuid);
    if (Path == nullptr) {
      return nullptr;
    }
    const DevicePathBytes Bytes = PathOf(Path);
    for (const auto &Folder : Inventory_.Folders) {
      if (Folder.Path == Bytes) {
        return &Folder;
      }
    }
    return nullptr;
  }

  DeviceInventory &Inventory_;
  std::map<EFI_HANDLE, std::unique_ptr<FolderVolume>> Volumes_;
};

//
// FAT file systems: the simple file system of the FAT volume on a disk or
// partition. Its version is below the partition driver's, so a disk with a
// partition table goes to that driver first and its partitions come here.
//
class FatFileSystemDriver : public BuiltinDriver {
 public:
  // 0x0A is 10, the partition driver's 0x10 is 16. Once that driver has started on a disk it holds
  // disk I/O, so the open in Supported fails here.
  FatFileSystemDriver(BootServices &Boot, DeviceInventory &Inventory)
      : BuiltinDriver(Boot, u"FAT File System Driver", 0x0A, kFatFile), Inventory_(Inventory) {}

  EFI_STATUS Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    auto *Blocks = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Get(Controller, gEfiBlockIoProtocolGuid));
    if (Blocks == nullptr || !Blocks->Media->MediaPresent) {
      return EFI_UNSUPPORTED;
    }
    EFI_STATUS Status;
    auto *Disk = static_cast<EFI_DISK_IO_PROTOCOL *>(OpenByDriver(Controller, gEfiDiskIoProtocolGuid, Status));
    if (Disk == nullptr) {
      return Status;
    }
    // Disk I/O addresses bytes, so the first 512 can be read whatever the block size of the media
    // is.
    uint8_t Sector[512];
    // The sector is examined just when the read succeeded, since the buffer is not initialised.
    // This is a quick look; Mount in Start decides whether the volume is usable.
    const bool Marked = Disk->ReadDisk(Disk, Blocks->Media->MediaId, 0, sizeof(Sector), Sector) == EFI_SUCCESS &&
                        FatVolume::BootSectorMarked(Sector);
    Close(Controller, gEfiDiskIoProtocolGuid);
    return Marked ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }

  EFI_STATUS Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) override {
    auto *Blocks = static_cast<EFI_BLOCK_IO_PROTOCOL *>(Get(Controller, gEfiBlockIoProtocolGuid));
    EFI_STATUS Status;
    // Without block I/O the open is skipped and Status stays unset, which is why the return below
    // picks EFI_UNSUPPORTED in that case.
    auto *Disk = Blocks == nullptr
                     ? nullptr
                     : static_cast<EFI_DISK_IO_PROTOCOL *>(OpenByDriver(Controller, gEfiDiskIoProtocolGuid, Status));
    if (Disk == nullptr) {
      return Blocks == nullptr ? EFI_UNSUPPORTED : Status;
    }
    const EFI_BLOCK_IO_MEDIA &Media = *Blocks->Media;
    const UINT32 MediaId = Media.MediaId;
    FatDevice Device;
    // The callbacks live on in the volume after Start returns, so they capture the pointers and
    // media ID by value. ReadDisk takes the size before the buffer, the reverse of the order here.
    Device.Read = [Disk, MediaId](uint64_t Offset, void *Buffer, size_t Size) {
      return Disk->ReadDisk(Disk, MediaId, Offset, Size, Buffer) == EFI_SUCCESS;
    };
    Device.Write = [Disk, MediaId](uint64_t Offset, const void *Buffer, size_t Size) {
      return Disk->WriteDisk(Disk, MediaId, Offset, Size, const_cast<void *>(Buffer)) == EFI_SUCCESS;
    };
    // Goes to block I/O because the disk I/O protocol has no flush of its own.
    Device.Flush = [Blocks] { return Blocks->FlushBlocks(Blocks) == EFI_SUCCESS; };
    // The size in bytes: a last block of 2879 with 512-byte blocks gives 2880 * 512 = 1474560.
    Device.Size = (Media.LastBlock + 1) * Media.BlockSize;
    Device.ReadOnly = Media.ReadOnly;
    Device.Clock = Inventory_.Clock;
    std::string Error;
    auto Volume = FatVolume::Mount(std::move(Device), Error);
    EFI_HANDLE Handle = Controller;
    if (Volume == nullptr || EFI_ERROR(Bt_->InstallProtocolInterface(&Handle, G(gEfiSimpleFileSystemProtocolGuid),
                                                                     EFI_NATIVE_INTERFACE, Volume->Protocol()))) {
      Close(Controller, gEfiDiskIoProtocolGuid);
      // Why a disk that looks like FAT is not one, once per disk.
      if (Volume == nullptr && Inventory_.Log && Refused_.insert(Controller).second) {
        Inventory_.Log("FAT: " + Error);
      }
      // A volume that does not mount is reported as unsupported, one that mounts but cannot be
      // published as a device error.
      return Volume == nullptr ? EFI_UNSUPPORTED : EFI_DEVICE_ERROR;
    }
    Volumes_[Controller] = std::move(Volume);
    return EFI_SUCCESS;
  }

  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN, EFI_HANDLE *) override {
    const auto Found = Volumes_.find(Controller);
    if (Found == Volumes_.end()) {
      return EFI_DEVICE_ERROR;
    }
    const EFI_STATUS Status =
        Bt_->UninstallProtocolInterface(Controller, G(gEfiSimpleFileSystemProtocolGuid), Found->second->Protocol());
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // The volume reaches the disk through disk I/O, so it is destroyed while that protocol is
    // still held open.
    Volumes_.erase(Found);  // files still open answer EFI_NO_MEDIA from now on
    Close(Controller, gEfiDiskIoProtocolGuid);
    return EFI_SUCCESS;
  }

  std::u16string ControllerName(EFI_HANDLE Controller, EFI_HANDLE Child) override {
    const auto Found = Volumes_.find(Controller);
    if (Child != nullptr || Found == Volumes_.end()) {
      return {};
    }
    const FatVolume::Kind Type = Found->second->Type();
    return Type == FatVolume::Kind::Fat12 ? u"FAT12 File System"
           : Type == FatVolume::Kind::Fat16 ? u"FAT16 File System"
                                            : u"FAT32 File System";
  }

 private:
  DeviceInventory &Inventory_;
  std::map<EFI_HANDLE, std::unique_ptr<FatVolume>> Volumes_;
  // Controllers whose refusal has been logged. Inserting succeeds the first time only, so repeated
  // connects do not repeat the message.
  std::set<EFI_HANDLE> Refused_;
};

}  // namespace

// The list order is the load order and, reversed, the unload order. The FAT driver is not in it,
// so whoever makes that driver must load and unload it.
PlatformDrivers::PlatformDrivers(BootServices &Boot, DeviceInventory &Inventory) {
  Drivers_.push_back(std::make_unique<PciBusDriver>(Boot));
  Drivers_.push_back(std::make_unique<SataDriver>(Boot, Inventory));
  Drivers_.push_back(std::make_unique<DiskIoDriver>(Boot));
  Drivers_.push_back(std::make_unique<PartitionDriver>(Boot));
  Drivers_.push_back(std::make_unique<FolderFileSystemDriver>(Boot, Inventory));
}

std::unique_ptr<BuiltinDriver> MakeFatFileSystemDriver(BootServices &Boot, DeviceInventory &Inventory) {
  return std::make_unique<FatFileSystemDriver>(Boot, Inventory);
}

// Going backwards removes file systems and partitions before the disk I/O and controllers beneath
// them, whose protocols they hold open. Drivers that did not load, as after a Load that stopped
// early, are skipped.
PlatformDrivers::~PlatformDrivers() {
  for (auto Driver = Drivers_.rbegin(); Driver != Drivers_.rend(); ++Driver) {
    if ((*Driver)->Loaded()) {
      (*Driver)->Unload();
    }
  }
}

// Stops at the first failure. The drivers before it stay loaded until the destructor unloads them.
EFI_STATUS PlatformDrivers::Load(ImageServices &Images, EFI_HANDLE Parent) {
  for (auto &Driver : Drivers_) {
    const EFI_STATUS Status = Driver->Load(Images, Parent);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace host
