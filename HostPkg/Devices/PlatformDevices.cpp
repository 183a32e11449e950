// The host platform's devices, installed and taken away together.
#include <HostPlatformDevices.h>
#include <HostCpuIo.h>
#include <HostDecompress.h>
#include <HostUnicodeCollation.h>

namespace host {
namespace {

// Builds the platform's devices in one pass and hands them back as a single object whose
// destructor takes them down. Install first opens the folders and disks and fills Inventory_, the
// shared list of storage, clock and log that both the platform drivers and the FAT driver are
// built from. It then publishes consoles and protocols, populates the PCI bus, and starts the
// drivers that work on top of it. A failed step with an Error text returns null, and the
// destructor then removes only what had been set up. So a new step needs its counterpart there,
// guarded for the case that it was never reached.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// The SATA controller's place and identity (class 01/06/01: AHCI).
constexpr uint8_t kSataDevice = 0x1F, kSataFunction = 2;
constexpr uint16_t kSataDeviceId = 0x2922;
constexpr uint32_t kSataClass = 0x010601;
// Where a folder's partition starts, and the disk signature its MBR has.
constexpr uint64_t kFolderStart = 0x800;
constexpr uint32_t kFolderSignature = 0x0F0D0000;

}  // namespace

DevicePathBytes PlatformDevices::FolderPath(size_t Index, uint64_t Bytes) {
  // The path grows from a bare end node. For Index 1 and 1 MiB it names SATA port 1, a partition
  // of 1048576 / 512 = 2048 sectors, and signature 0x0F0D0001. The index in port and signature
  // keeps the paths of two folders apart.
  DevicePathBytes Path = AppendToPath(EndDevicePath(), PciRootNode(0));
  Path = AppendToPath(Path, PciNode(kSataDevice, kSataFunction));
  // 0xFFFF means that the disk sits directly on the port, with no port multiplier between.
  Path = AppendToPath(Path, SataNode(static_cast<uint16_t>(Index), 0xFFFF, 0));
  return AppendToPath(Path, HardDriveMbrNode(1, kFolderStart, Bytes / 512,
                                             kFolderSignature + static_cast<uint32_t>(Index)));
}

std::unique_ptr<PlatformDevices> PlatformDevices::Install(Platform &Target, const DeviceOptions &Options,
                                                          std::string &Error) {
  // Owned from the start: each early return below destroys this object, and its destructor undoes
  // the steps already taken.
  std::unique_ptr<PlatformDevices> Devices(new PlatformDevices(Target));
  BootServices &Boot = Target.Boot();
  EFI_BOOT_SERVICES *Bt = Boot.Table();
  EFI_SYSTEM_TABLE *System = Target.Table();

  // Files get the platform's time (a fixed clock gives repeatable stamps).
  auto Clock = [System]() -> std::optional<EFI_TIME> {
    EFI_TIME Now;
    if (System->RuntimeServices->GetTime(&Now, nullptr) != EFI_SUCCESS) {
      return std::nullopt;
    }
    return Now;
  };
  for (size_t Index = 0; Index < Options.Folders.size(); Index++) {
    StaticVolume Static;
    FolderVolumeOptions Setting{.Clock = Clock};
    if (!ParseFolderVolumeSpec(Options.Folders[Index], Setting, Error)) {
      return nullptr;
    }
    Static.Volume = FolderVolume::Open(Setting, Error);
    if (Static.Volume == nullptr) {
      return nullptr;
    }
    // Used plus free space is the partition's whole size, as it stands at this moment.
    Static.Path = FolderPath(Index, Static.Volume->Used() + Static.Volume->Free());
    Devices->Volumes_.push_back(std::move(Static));
  }
  for (size_t Index = 0; Index < Options.Disks.size(); Index++) {
    auto Disk = DiskImage::Open(Options.Disks[Index], false, Error);
    if (Disk == nullptr) {
      return nullptr;
    }
    // Disks take the ports after the folders: with two folders on ports 0 and 1, the first disk
    // gets port 2. The inventory holds a bare pointer, which stays valid because Disks_ keeps the
    // image.
    Devices->Inventory_.Disks.push_back(
        {kSataDevice, kSataFunction, static_cast<uint16_t>(Options.Folders.size() + Index), Disk.get()});
    Devices->Disks_.push_back(std::move(Disk));
  }
  Devices->Inventory_.Folders = Options.PartitionFolders;
  Devices->Inventory_.Clock = Clock;
  Machine &Vm = Target.Vm();
  Devices->Inventory_.Log = [&Vm](const std::string &Line) {
    for (char Byte : Line + "\n") {
      // The cast keeps a byte above 0x7F from being sign-extended where char is signed.
      Vm.Ops()->IoWrite(Vm.Ops()->Context, Machine::kDebugPort, 1, static_cast<uint8_t>(Byte));
    }
  };
  for (auto &Folder : Devices->Inventory_.Folders) {
    // A folder that brings its own clock keeps it.
    if (!Folder.Options.Clock) {
      Folder.Options.Clock = Clock;
    }
  }

  Devices->Consoles_ = std::make_unique<Consoles>(Boot, Options.Keys);
  Devices->Consoles_->Attach(System);
  // The first install finds a null handle and creates one; the second adds its protocol to that
  // same handle.
  Bt->InstallProtocolInterface(&Devices->CollationHandle_, G(gEfiUnicodeCollation2ProtocolGuid), EFI_NATIVE_INTERFACE,
                               UnicodeCollation2Protocol());
  Bt->InstallProtocolInterface(&Devices->CollationHandle_, G(gEfiUnicodeCollationProtocolGuid), EFI_NATIVE_INTERFACE,
                               UnicodeCollationProtocol());
  // These protocols return pool memory, so they get their boot services before anyone can find and
  // call them.
  BindDevicePathProtocols(Bt);
  Bt->InstallProtocolInterface(&Devices->DevicePathHandle_, G(gEfiDevicePathUtilitiesProtocolGuid),
                               EFI_NATIVE_INTERFACE, DevicePathUtilitiesProtocol());
  Bt->InstallProtocolInterface(&Devices->DevicePathHandle_, G(gEfiDevicePathToTextProtocolGuid), EFI_NATIVE_INTERFACE,
                               DevicePathToTextProtocol());
  Bt->InstallProtocolInterface(&Devices->DevicePathHandle_, G(gEfiDevicePathFromTextProtocolGuid),
                               EFI_NATIVE_INTERFACE, DevicePathFromTextProtocol());
  // The decompress protocol shares the handle of these services.
  Bt->InstallProtocolInterface(&Devices->DevicePathHandle_, G(gEfiDecompressProtocolGuid), EFI_NATIVE_INTERFACE,
                               DecompressProtocol());
  Bt->InstallProtocolInterface(&Devices->DevicePathHandle_, G(gEfiCpuIo2ProtocolGuid), EFI_NATIVE_INTERFACE,
                               CpuIo2Protocol(Target.Vm()));

  // Volumes_ is complete by now. The installed interfaces point into its elements' paths and
  // volumes, so these must stay in place until the destructor has uninstalled them.
  for (StaticVolume &Static : Devices->Volumes_) {
    Bt->InstallProtocolInterface(&Static.Handle, G(gEfiDevicePathProtocolGuid), EFI_NATIVE_INTERFACE,
                                 Static.Path.data());
    Bt->InstallProtocolInterface(&Static.Handle, G(gEfiSimpleFileSystemProtocolGuid), EFI_NATIVE_INTERFACE,
                                 Static.Volume->Protocol());
    Devices->FolderHandles_.push_back(Static.Handle);
  }

  Devices->Sata_ = std::make_unique<PciFunction>(kSataDeviceId, kSataClass, 0);
  // Attached before the dumps are read, so a dump that also has a function at 00:1F.2 is refused
  // below.
  Target.Chips().Bus().Attach(0, kSataDevice, kSataFunction, *Devices->Sata_);
  for (const std::string &Dump : Options.PciDumps) {
    std::vector<PciDumpFunction> Functions;
    if (!LoadPciDump(Dump, Functions, Error)) {
      return nullptr;
    }
    for (PciDumpFunction &Each : Functions) {
      if (Target.Chips().Bus().Find(Each.Bus, Each.Device, Each.Function) != nullptr) {
        Error = Dump + ": the machine has a function at that place already";
        return nullptr;
      }
      Target.Chips().Bus().Attach(Each.Bus, Each.Device, Each.Function, *Each.Space);
      // Recorded one by one, so that if a later function clashes, the destructor detaches those
      // already on the bus.
      Devices->Dumped_.push_back(std::move(Each));
    }
  }
  Devices->Smbios_ = SmbiosTables::Publish(Boot, Options.SmbiosDumps, Error);
  // An empty list of dumps still gives an object, so null here means failure.
  if (Devices->Smbios_ == nullptr) {
    return nullptr;
  }
  Devices->Root_ = std::make_unique<PciRootBridge>(Boot, Target.Chips().Bus(), &Target.Vm());
  // The inventory must be filled in before this point: disks, folders, clock and log all go to the
  // drivers here.
  Devices->Drivers_ = std::make_unique<PlatformDrivers>(Boot, Devices->Inventory_);
  const EFI_STATUS Status = Devices->Drivers_->Load(Target.Images(), Target.Images().FirmwareHandle());
  if (EFI_ERROR(Status)) {
    Error = "the platform's drivers did not start";
    return nullptr;
  }
  // TRUE connects recursively: the children that drivers create below the root bridge are
  // connected too.
  Bt->ConnectController(Devices->Root_->Handle(), nullptr, nullptr, TRUE);
  // Last, so that the handles of everything else keep their numbers.
  if (Options.SerialPorts) {
    Devices->Serial_ = std::make_unique<SerialPorts>(Boot, 2);
  }
  if (Options.Network.BackEnd != NetworkOptions::Kind::None) {
    // What the back end refuses goes to the debug log, a line at a time.
    Devices->Network_ = Network::Install(Boot, Target.Images(), Target.Images().FirmwareHandle(), Options.Network,
                                         Devices->Inventory_.Log, Error);
    if (Devices->Network_ == nullptr) {
      return nullptr;
    }
  }
  // The FAT driver after everything else, started on every disk and
  // partition it supports.
  Devices->FatDriver_ = MakeFatFileSystemDriver(Boot, Devices->Inventory_);
  if (EFI_ERROR(Devices->FatDriver_->Load(Target.Images(), Target.Images().FirmwareHandle()))) {
    Error = "the FAT file system driver did not start";
    return nullptr;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // With no block device the call fails and allocates nothing, so both the loop and the FreePool
  // are skipped. The buffer is a snapshot: handles that appear while drivers start are not
  // visited.
  if (Bt->LocateHandleBuffer(ByProtocol, G(gEfiBlockIoProtocolGuid), nullptr, &Count, &Handles) == EFI_SUCCESS) {
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Devices->FatDriver_->Supported(Handles[Index], nullptr) == EFI_SUCCESS) {
        Devices->FatDriver_->Start(Handles[Index], nullptr);
      }
    }
    Bt->FreePool(Handles);
  }
  if (!Options.AcpiFolder.empty()) {
    Devices->Acpi_ = AcpiTables::Install(Boot, Options.AcpiFolder, Error);
    if (Devices->Acpi_ == nullptr) {
      return nullptr;
    }
  }
  return Devices;
}

PlatformDevices::~PlatformDevices() {
  EFI_BOOT_SERVICES *Bt = Target_.Boot().Table();
  // A driver whose Load failed exists but is not loaded, so both conditions are needed.
  if (FatDriver_ != nullptr && FatDriver_->Loaded()) {
    FatDriver_->Unload();
  }
  FatDriver_.reset();
  Network_.reset();
  Serial_.reset();
  // The drivers go before the root bridge they were connected to.
  Drivers_.reset();
  Root_.reset();
  Acpi_.reset();
  Smbios_.reset();
  // Null when Install gave up before attaching the controller; there is then nothing to detach.
  if (Sata_ != nullptr) {
    Target_.Chips().Bus().Detach(0, kSataDevice, kSataFunction);
  }
  for (const PciDumpFunction &Each : Dumped_) {
    Target_.Chips().Bus().Detach(Each.Bus, Each.Device, Each.Function);
  }
  for (StaticVolume &Static : Volumes_) {
    if (Static.Handle != nullptr) {
      // Uninstalling takes the very pointer that was installed, so this has to happen before
      // Volumes_ is cleared. A null handle marks a volume that was opened but not yet published.
      Bt->UninstallProtocolInterface(Static.Handle, G(gEfiSimpleFileSystemProtocolGuid), Static.Volume->Protocol());
      Bt->UninstallProtocolInterface(Static.Handle, G(gEfiDevicePathProtocolGuid), Static.Path.data());
    }
  }
  Volumes_.clear();
  if (DevicePathHandle_ != nullptr) {
    Bt->UninstallProtocolInterface(DevicePathHandle_, G(gEfiDecompressProtocolGuid), DecompressProtocol());
    Bt->UninstallProtocolInterface(DevicePathHandle_, G(gEfiCpuIo2ProtocolGuid), CpuIo2Protocol(Target_.Vm()));
    Bt->UninstallProtocolInterface(DevicePathHandle_, G(gEfiDevicePathFromTextProtocolGuid),
                                   DevicePathFromTextProtocol());
    Bt->UninstallProtocolInterface(DevicePathHandle_, G(gEfiDevicePathToTextProtocolGuid), DevicePathToTextProtocol());
    Bt->UninstallProtocolInterface(DevicePathHandle_, G(gEfiDevicePathUtilitiesProtocolGuid),
                                   DevicePathUtilitiesProtocol());
  }
  if (CollationHandle_ != nullptr) {
    Bt->UninstallProtocolInterface(CollationHandle_, G(gEfiUnicodeCollationProtocolGuid), UnicodeCollationProtocol());
    Bt->UninstallProtocolInterface(CollationHandle_, G(gEfiUnicodeCollation2ProtocolGuid),
                                   UnicodeCollation2Protocol());
  }
  if (Consoles_ != nullptr) {
    // The consoles were attached before the other protocols and go last, so they are there during
    // the rest of the teardown.
    Consoles_->Detach(Target_.Table());
    Consoles_.reset();
  }
}

}  // namespace host
