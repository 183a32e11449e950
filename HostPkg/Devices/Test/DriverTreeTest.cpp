// The driver model on a whole platform: a root bridge over a configuration
// space fixture, the five drivers as loaded images, the tree they build when
// connected, and the same tree after disconnecting and connecting again.
#include "DiskImages.h"

#include <HostDrivers.h>
#include <HostPlatform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace host::test {
namespace {

// The boot services take GUIDs through non-const pointers, while the protocol GUIDs are used as
// constants here. The cast fits calls that just read the GUID.
EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }

// Holds one platform with its PCI functions, disk images and drivers. SetUp loads the drivers but
// connects nothing, so each test decides when the tree is built.
class DriverTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/hosttree-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    Folder = mkdtemp(Template);
    std::filesystem::create_directory(Folder + "/fs");
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // driver opens it.
    std::ofstream(Folder + "/fs/hello.txt") << "hello from the tree";
    // The numbers return in the expected paths: block 64 and count 512 become 0x40,0x200, and
    // block 1024 becomes 0x400.
    WriteFile(Folder + "/mbr.img", MbrDisk(2048, {{0x0C, 64, 512}, {0x83, 1024, 512}}, 0xCAFE0001));
    // The last block is inclusive: 100 to 199 is 100 blocks, shown as 0x64,0x64 in the partition's
    // path.
    WriteFile(Folder + "/gpt.img", GptDisk(2048, {{kDataType, kPartA, 100, 199}}));
    std::string Error;
    Made = Platform::Create({.VirtualClock = true, .DebugLog = nullptr}, Error);
    ASSERT_NE(nullptr, Made) << Error;
    Bt = Made->Table()->BootServices;
    Mbr = DiskImage::Open(Folder + "/mbr.img", false, Error);
    Gpt = DiskImage::Open(Folder + "/gpt.img", false, Error);
    ASSERT_TRUE(Mbr && Gpt);

    // Host bridge, a PCI-to-PCI bridge with a function behind it, the LPC
    // bridge (a multi-function device) and the SATA controller beside it.
    Bus.Attach(0, 0, 0, HostBridge);
    // Offset 0x19 of a bridge's configuration header is the secondary bus number. The value 1
    // makes bus 1 the bus behind this bridge, which is where Network is attached.
    PciBridge.Set(0x19, 1, 1);
    Bus.Attach(0, 0x1C, 0, PciBridge);
    Bus.Attach(1, 0, 0, Network);
    // Function 0 must carry the multi-function flag, since a PCI scan by the usual rule looks at
    // functions 1 to 7 just when function 0 has it. Without the flag the SATA controller at
    // function 2 could be missed.
    Bus.Attach(0, 0x1F, 0, Lpc);
    Bus.Attach(0, 0x1F, 2, Sata);
    Root = std::make_unique<PciRootBridge>(Made->Boot(), Bus, &Made->Vm());
    // Device, function, port and image: the two disks become Sata(0x0,...) and Sata(0x1,...) under
    // Pci(0x1F,0x2). The inventory holds plain pointers, so Mbr and Gpt must outlive their use by
    // the drivers.
    Inventory.Disks = {{0x1F, 2, 0, Mbr.get()}, {0x1F, 2, 1, Gpt.get()}};
    // This path must match the one the partition driver builds, disk signature, start and size
    // included, or the folder finds no partition to serve. It names the first entry of the MBR
    // disk.
    const auto Partition = DevicePathFromText(
        u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xCAFE0001,0x40,0x200)");
    Inventory.Folders = {{*Partition, {.Folder = Folder + "/fs"}}};
    Drivers = std::make_unique<PlatformDrivers>(Made->Boot(), Inventory);
    ASSERT_EQ(EFI_SUCCESS, Drivers->Load(Made->Images(), Made->Images().FirmwareHandle()));
  }
  // Runs after a failed SetUp too, hence the null check. The drivers go first, while the platform
  // still exists, and the faults are read after that, so faults from their removal are reported as
  // well. Root was built on the platform's boot services and machine, so it goes before Made.
  void TearDown() override {
    Drivers.reset();
    if (Made != nullptr) {
      for (const auto &Fault : Made->Boot().Faults()) {
        ADD_FAILURE() << "boot services fault: " << Fault;
      }
      for (const auto &Fault : Made->Vm().Faults()) {
        ADD_FAILURE() << "machine fault: " << Fault;
      }
    }
    Root.reset();
    Made.reset();
    std::filesystem::remove_all(Folder);
  }

  // Every handle with a device path, as "path: protocols", sorted.
  std::vector<std::string> Tree() {
    // The order of this table, and not the order of installation, sets the order of the names in a
    // line, such as "BlockIo DiskIo FileSystem".
    const struct {
      const EFI_GUID *Guid;
      const char *Name;
    } Kinds[] = {{&gEfiPciRootBridgeIoProtocolGuid, "RootBridgeIo"}, {&gEfiPciIoProtocolGuid, "PciIo"},
                 {&gEfiBlockIoProtocolGuid, "BlockIo"},              {&gEfiDiskIoProtocolGuid, "DiskIo"},
                 {&gEfiSimpleFileSystemProtocolGuid, "FileSystem"}};
    std::vector<std::string> Lines;
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    // A failed search gives an empty list, which then differs from each expected tree and so shows
    // up in the test.
    if (Bt->LocateHandleBuffer(ByProtocol, G(gEfiDevicePathProtocolGuid), nullptr, &Count, &Handles) != EFI_SUCCESS) {
      return Lines;
    }
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Path = nullptr;
      Bt->HandleProtocol(Handles[Index], G(gEfiDevicePathProtocolGuid), &Path);
      const std::u16string Text = DevicePathToText(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path));
      std::string Line(Text.begin(), Text.end());
      Line += ":";
      for (const auto &Kind : Kinds) {
        VOID *Interface;
        if (Bt->HandleProtocol(Handles[Index], G(*Kind.Guid), &Interface) == EFI_SUCCESS) {
          Line += std::string(" ") + Kind.Name;
        }
      }
      // A text search over the whole line: a path with "Fv" anywhere in it is left out of the
      // tree.
      if (Line.find("Fv") == std::string::npos) {  // the drivers' own image paths
        Lines.push_back(Line);
      }
    }
    // LocateHandleBuffer allocates the handle array from pool and leaves it to the caller to free.
    Bt->FreePool(Handles);
    // The order of handles depends on when they were made, so sorting lets a rebuilt tree compare
    // equal to the first one.
    std::sort(Lines.begin(), Lines.end());
    return Lines;
  }

  std::string Folder;
  std::unique_ptr<Platform> Made;
  EFI_BOOT_SERVICES *Bt = nullptr;
  // Opened in SetUp and lent to the inventory as plain pointers.
  std::unique_ptr<DiskImage> Mbr, Gpt;
  PciBus Bus;
  // The first value is the device ID and the second the class code, as the configuration space
  // test reads them back for Sata. The third is 0 for a plain function, 1 for the bridge and the
  // multi-function flag for Lpc.
  PciFunction HostBridge{0x29C0, 0x060000, 0};
  PciFunction PciBridge{0x244E, 0x060400, 1};
  PciFunction Network{0x10D3, 0x020000, 0};
  PciFunction Lpc{0x2918, 0x060100, PciFunction::kMultiFunction};
  PciFunction Sata{0x2922, 0x010601, 0};
  std::unique_ptr<PciRootBridge> Root;
  DeviceInventory Inventory;
  std::unique_ptr<PlatformDrivers> Drivers;
};

std::vector<std::string> Sorted(std::vector<std::string> Lines) {
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

// Sorted like Tree() because byte order is not tree order: '/' comes before ':', so a child's line
// precedes its parent's. Just the first MBR partition has a FileSystem, as the inventory gives a
// folder for that path alone.
const std::vector<std::string> kWholeTree = Sorted({
    "PciRoot(0x0): RootBridgeIo",
    "PciRoot(0x0)/Pci(0x0,0x0): PciIo",
    "PciRoot(0x0)/Pci(0x1C,0x0): PciIo",
    "PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0): PciIo",
    "PciRoot(0x0)/Pci(0x1F,0x0): PciIo",
    "PciRoot(0x0)/Pci(0x1F,0x2): PciIo",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0): BlockIo DiskIo",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xCAFE0001,0x40,0x200): BlockIo DiskIo FileSystem",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(2,MBR,0xCAFE0001,0x400,0x200): BlockIo DiskIo",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0): BlockIo DiskIo",
    "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)/HD(1,GPT,11111111-2222-3333-4444-555555555555,0x64,0x64): "
    "BlockIo DiskIo",
});

TEST_F(DriverTree, ConnectBuildsTheTreeDisconnectRemovesItAndItComesBackTheSame) {
  EXPECT_EQ(std::vector<std::string>{"PciRoot(0x0): RootBridgeIo"}, Tree());
  // No driver is named and no remaining path given, so any driver may bind. TRUE makes the call
  // recursive, going on from the PCI functions to the disks and from the disks to their
  // partitions.
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Root->Handle(), nullptr, nullptr, TRUE));
  EXPECT_EQ(kWholeTree, Tree());

  // The folder is the file system of its partition.
  const auto Partition = Inventory.Folders[0].Path;
  // LocateDevicePath moves this pointer past the part of the path it matched, so it gets a pointer
  // of its own; Partition keeps the bytes alive.
  EFI_DEVICE_PATH_PROTOCOL *Rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Partition.data()));
  EFI_HANDLE Volume = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateDevicePath(G(gEfiSimpleFileSystemProtocolGuid), &Rest, &Volume));
  VOID *Interface = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Volume, G(gEfiSimpleFileSystemProtocolGuid), &Interface));
  auto *Fs = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *RootDir = nullptr, *File = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Fs->OpenVolume(Fs, &RootDir));
  // The file was created as hello.txt, so the open also shows that the lookup ignores case.
  ASSERT_EQ(EFI_SUCCESS, RootDir->Open(RootDir, &File, const_cast<CHAR16 *>(u"HELLO.TXT"), EFI_FILE_MODE_READ, 0));
  char Text[64] = {};
  UINTN Size = sizeof(Text);
  EXPECT_EQ(EFI_SUCCESS, File->Read(File, &Size, Text));
  // The read adds no terminator. The buffer is zero-filled and larger than the 19 characters,
  // which ends the string.
  EXPECT_STREQ("hello from the tree", Text);

  // Disconnecting everything leaves the root bridge alone; a file left
  // open on the volume that went away answers EFI_NO_MEDIA.
  ASSERT_EQ(EFI_SUCCESS, Bt->DisconnectController(Root->Handle(), nullptr, nullptr));
  EXPECT_EQ(std::vector<std::string>{"PciRoot(0x0): RootBridgeIo"}, Tree());
  // Read takes the buffer size in and gives the byte count out, so the size is set anew before the
  // second call.
  Size = sizeof(Text);
  EXPECT_EQ(EFI_NO_MEDIA, File->Read(File, &Size, Text));
  // The handles outlive their volume and still have to be closed by their holder.
  File->Close(File);
  RootDir->Close(RootDir);

  // A second connect must find nothing left over from the first, or lines would be missing,
  // doubled or changed.
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Root->Handle(), nullptr, nullptr, TRUE));
  EXPECT_EQ(kWholeTree, Tree());

  // A branch goes and comes back on its own.
  EFI_DEVICE_PATH_PROTOCOL *SataPath = nullptr;
  const auto Controller = DevicePathFromText(u"PciRoot(0x0)/Pci(0x1F,0x2)");
  SataPath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Controller->data()));
  EFI_HANDLE SataHandle = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->LocateDevicePath(G(gEfiPciIoProtocolGuid), &SataPath, &SataHandle));
  // Stops the drivers on the SATA function but not the PCI bus driver above it, so the function's
  // own handle keeps its PciIo.
  ASSERT_EQ(EFI_SUCCESS, Bt->DisconnectController(SataHandle, nullptr, nullptr));
  auto Partial = kWholeTree;
  // Five of the eleven lines contain "Sata": two disks and three partitions. The controller's line
  // ends at Pci(0x1F,0x2) and stays.
  std::erase_if(Partial, [](const std::string &Line) { return Line.find("Sata") != std::string::npos; });
  EXPECT_EQ(Partial, Tree());
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(SataHandle, nullptr, nullptr, TRUE));
  EXPECT_EQ(kWholeTree, Tree());
}

TEST_F(DriverTree, DriversAreLoadedImagesWithNamesAndUnload) {
  ASSERT_EQ(EFI_SUCCESS, Bt->ConnectController(Root->Handle(), nullptr, nullptr, TRUE));
  std::vector<std::u16string> Names;
  for (const auto &Driver : Drivers->Drivers()) {
    VOID *Interface = nullptr;
    ASSERT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Driver->ImageHandle(), G(gEfiLoadedImageProtocolGuid), &Interface));
    // UnloadImage works through this entry, which the end of the test relies on.
    EXPECT_NE(nullptr, static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->Unload);
    ASSERT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Driver->ImageHandle(), G(gEfiComponentName2ProtocolGuid), &Interface));
    auto *Name2 = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
    CHAR16 *Name = nullptr;
    EXPECT_EQ(EFI_SUCCESS, Name2->GetDriverName(Name2, const_cast<CHAR8 *>("en"), &Name));
    // Copies the text, so the list does not depend on the driver's own string.
    Names.emplace_back(Name);
    EXPECT_EQ(EFI_UNSUPPORTED, Name2->GetDriverName(Name2, const_cast<CHAR8 *>("fr"), &Name));
    ASSERT_EQ(EFI_SUCCESS, Bt->HandleProtocol(Driver->ImageHandle(), G(gEfiComponentNameProtocolGuid), &Interface));
    auto *Name1 = static_cast<EFI_COMPONENT_NAME_PROTOCOL *>(Interface);
    EXPECT_EQ(EFI_SUCCESS, Name1->GetDriverName(Name1, const_cast<CHAR8 *>("eng"), &Name));
    // The older name protocol takes three-letter language codes ("eng") and the newer one takes
    // tags such as "en"; each must refuse what it does not support.
    EXPECT_EQ(EFI_UNSUPPORTED, Name1->GetDriverName(Name1, const_cast<CHAR8 *>("en"), &Name));
  }
  // Also fixes the order of Drivers(), which the indexes 1 (SATA) and 3 (partitions) below depend
  // on.
  EXPECT_EQ((std::vector<std::u16string>{u"PCI Bus Driver", u"SATA Controller Driver", u"Disk I/O Driver",
                                         u"Partition Driver (MBR and GPT)", u"Host Folder File System Driver"}),
            Names);

  // The SATA driver names its controller and the disk on port 1, and not
  // what it does not manage.
  const auto &Sata = *Drivers->Drivers()[1];
  VOID *Interface = nullptr;
  Bt->HandleProtocol(Sata.ImageHandle(), G(gEfiComponentName2ProtocolGuid), &Interface);
  auto *Name2 = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  // Finds the handle for a path that carries the given protocol. The status is not checked: if
  // nothing matches, the handle stays null and the name checks that use it fail.
  auto Find = [&](const char16_t *Text, const EFI_GUID &Protocol) {
    const auto Path = DevicePathFromText(Text);
    auto *Rest = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Path->data()));
    EFI_HANDLE Handle = nullptr;
    Bt->LocateDevicePath(G(Protocol), &Rest, &Handle);
    return Handle;
  };
  EFI_HANDLE Controller = Find(u"PciRoot(0x0)/Pci(0x1F,0x2)", gEfiPciIoProtocolGuid);
  EFI_HANDLE Disk = Find(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x1,0xFFFF,0x0)", gEfiBlockIoProtocolGuid);
  CHAR16 *Name = nullptr;
  // A null child asks for the name of the controller itself; the next call passes the disk's
  // handle to get the child's name.
  ASSERT_EQ(EFI_SUCCESS, Name2->GetControllerName(Name2, Controller, nullptr, const_cast<CHAR8 *>("en"), &Name));
  EXPECT_EQ(u"SATA Controller", std::u16string(Name));
  ASSERT_EQ(EFI_SUCCESS, Name2->GetControllerName(Name2, Controller, Disk, const_cast<CHAR8 *>("en"), &Name));
  EXPECT_EQ(u"SATA Disk on Port 1", std::u16string(Name));
  EXPECT_EQ(EFI_UNSUPPORTED, Name2->GetControllerName(Name2, Root->Handle(), nullptr, const_cast<CHAR8 *>("en"), &Name));

  // Unloading the partition driver takes the partitions (and their file
  // system) away and leaves the rest.
  const auto &Partitions = *Drivers->Drivers()[3];
  ASSERT_EQ(EFI_SUCCESS, Bt->UnloadImage(Partitions.ImageHandle()));
  auto Left = kWholeTree;
  // Drops the three partition lines and leaves eight. The FileSystem needs no separate step, as it
  // sits on a partition's handle.
  std::erase_if(Left, [](const std::string &Line) { return Line.find("HD(") != std::string::npos; });
  EXPECT_EQ(Left, Tree());
  EXPECT_FALSE(Partitions.Loaded());
}

// Nothing is connected here: the calls go straight to the root bridge, and later to a PciIoDevice
// made by hand.
TEST_F(DriverTree, TheRootBridgeReachesConfigurationSpaceAndItsResources) {
  auto *Io = Root->Protocol();
  uint32_t Identity = 0;
  ASSERT_EQ(EFI_SUCCESS, Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 0x1F, 2, 0), 1, &Identity));
  // The 32-bit word at offset 0 has the vendor ID in its low half and the device ID in its high
  // half, so device 0x2922 appears as 0x29220000.
  EXPECT_EQ(0x29220000u | PciFunction::kModelVendorId, Identity);
  uint8_t Bytes[4] = {};
  // Four single-byte reads from offset 8. Bytes[0] is the revision, which is not checked; the
  // other three give the class code 0x010601 from its low byte up.
  ASSERT_EQ(EFI_SUCCESS, Io->Pci.Read(Io, EfiPciWidthUint8, EFI_PCI_ADDRESS(0, 0x1F, 2, 0x08), 4, Bytes));
  EXPECT_EQ(0x01, Bytes[1]);  // programming interface, sub-class, class
  EXPECT_EQ(0x06, Bytes[2]);
  EXPECT_EQ(0x01, Bytes[3]);
  uint16_t Absent = 0;
  // Reading an empty slot succeeds and gives all ones, the way a scan tells that no function is
  // there.
  ASSERT_EQ(EFI_SUCCESS, Io->Pci.Read(Io, EfiPciWidthUint16, EFI_PCI_ADDRESS(0, 5, 0, 0), 1, &Absent));
  EXPECT_EQ(0xFFFF, Absent);
  // Device numbers have five bits, 0 to 31, so 32 is an invalid address and not an absent device.
  // The next call passes the bound of the width enumeration, which is no width itself.
  EXPECT_EQ(EFI_INVALID_PARAMETER, Io->Pci.Read(Io, EfiPciWidthUint32, EFI_PCI_ADDRESS(0, 32, 0, 0), 1, &Identity));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Io->Pci.Read(Io, EfiPciWidthMaximum, 0, 1, &Identity));
  // Memory the boot services gave out is memory to the root bridge too.
  VOID *Pool = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Bt->AllocatePool(EfiBootServicesData, 16, &Pool));
  const uint32_t Pattern = 0x12345678;
  ASSERT_EQ(EFI_SUCCESS,
            Io->Mem.Write(Io, EfiPciWidthUint32, reinterpret_cast<UINT64>(Pool), 1, const_cast<uint32_t *>(&Pattern)));
  EXPECT_EQ(Pattern, *static_cast<uint32_t *>(Pool));
  Bt->FreePool(Pool);

  VOID *Resources = nullptr;
  ASSERT_EQ(EFI_SUCCESS, Io->Configuration(Io, &Resources));
  AcpiAddressSpace Bus;
  std::memcpy(&Bus, Resources, sizeof(Bus));
  const uint64_t Minimum = Bus.Minimum, Maximum = Bus.Maximum;
  // In ACPI terms 0x8A is a 64-bit address space descriptor and type 2 a bus number range, here
  // buses 0 to 0xFF. The end tag 0x79 must follow exactly three such descriptors.
  EXPECT_EQ(0x8A, Bus.Descriptor);
  EXPECT_EQ(2, Bus.ResourceType);
  EXPECT_EQ(0u, Minimum);
  EXPECT_EQ(0xFFu, Maximum);
  const auto *End = reinterpret_cast<const uint8_t *>(Resources) + 3 * sizeof(AcpiAddressSpace);
  EXPECT_EQ(0x79, End[0]);

  // A function's PCI I/O: its location, configuration and attributes.
  PciIoDevice Device(Made->Boot(), Io, 0, 0x1F, 2);
  auto *Pci = Device.Protocol();
  UINTN Segment, BusNumber, DeviceNumber, Function;
  ASSERT_EQ(EFI_SUCCESS, Pci->GetLocation(Pci, &Segment, &BusNumber, &DeviceNumber, &Function));
  EXPECT_EQ(0x1Fu, DeviceNumber);
  EXPECT_EQ(2u, Function);
  uint16_t Vendor = 0;
  ASSERT_EQ(EFI_SUCCESS, Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 0, 1, &Vendor));
  EXPECT_EQ(PciFunction::kModelVendorId, Vendor);
  // A 4-byte read at 4094 would end at 4098, past the 4096 bytes of extended configuration space.
  EXPECT_EQ(EFI_UNSUPPORTED, Pci->Pci.Read(Pci, EfiPciIoWidthUint32, 4094, 1, &Identity));
  ASSERT_EQ(EFI_SUCCESS, Pci->Attributes(Pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, nullptr));
  UINT64 Current = 0;
  ASSERT_EQ(EFI_SUCCESS, Pci->Attributes(Pci, EfiPciIoAttributeOperationGet, 0, &Current));
  EXPECT_EQ(EFI_PCI_IO_ATTRIBUTE_BUS_MASTER, Current);
  // Bus mastering is bit 2 of the command register, so 0x4 read from the fixture's own function
  // shows that the attribute call reached configuration space.
  EXPECT_EQ(0x4, Sata.Get(PciFunction::kCommand, 2));
  EXPECT_EQ(EFI_UNSUPPORTED, Pci->Attributes(Pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_VGA_IO, nullptr));
  EXPECT_EQ(EFI_INVALID_PARAMETER, Pci->Mem.Read(Pci, EfiPciIoWidthUint32, 0, 0, 1, &Identity));  // no BAR 0
}

}  // namespace
}  // namespace host::test
