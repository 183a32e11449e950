// The mapping list rebuilt from the devices, default names, the "path"
// variable, and consistent names from the way devices are attached.
#include "ShellCoreFixture.h"

#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellMappingLib.h>
#include <Protocol/UsbIo.h>

#include "ShellProtocol.h"

namespace test {
namespace {

// A USB interface that reports a mass-storage class and sub-class.
struct FakeUsbIo {
  // Must stay the first member: Describe casts the protocol pointer it is called with back to
  // FakeUsbIo to reach SubClass.
  EFI_USB_IO_PROTOCOL Protocol{};
  UINT8 SubClass = 6;
  // Only this one call is filled in; the other function pointers of the protocol stay null, so
  // code under test may ask a FakeUsbIo for nothing but its interface descriptor.
  FakeUsbIo() { Protocol.UsbGetInterfaceDescriptor = Describe; }
  static EFI_STATUS EFIAPI Describe(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
    *Descriptor = {};
    Descriptor->InterfaceClass = 8;
    Descriptor->InterfaceSubClass = reinterpret_cast<FakeUsbIo *>(This)->SubClass;
    return EFI_SUCCESS;
  }
};

// The body follows the 4-byte node header: Hid in bytes 0 to 3, Uid in bytes 4 to 7, both in the
// machine's byte order.
host::DevicePathBytes AcpiNode(uint32_t Hid, uint32_t Uid) {
  uint8_t Body[8];
  memcpy(Body, &Hid, 4);
  memcpy(Body + 4, &Uid, 4);
  return host::DeviceNode(ACPI_DEVICE_PATH, ACPI_DP, Body);
}

host::DevicePathBytes UsbNode(uint8_t Port, uint8_t Interface) {
  uint8_t Body[2] = {Port, Interface};
  return host::DeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, Body);
}

// The last two body bytes are the 16-bit logical unit number, zero in these tests.
host::DevicePathBytes AtapiNode(uint8_t PrimarySecondary, uint8_t SlaveMaster) {
  uint8_t Body[4] = {PrimarySecondary, SlaveMaster, 0, 0};
  return host::DeviceNode(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, Body);
}

// The GUID starts at byte 4 of the body, because four reserved bytes, left zero, come before it.
host::DevicePathBytes Node1394(uint64_t Guid) {
  uint8_t Body[12] = {};
  memcpy(Body + 4, &Guid, 8);
  return host::DeviceNode(MESSAGING_DEVICE_PATH, MSG_1394_DP, Body);
}

// Only the boot entry is set; the 16 bytes after it, partition start and size, stay zero.
host::DevicePathBytes CdNode(uint32_t BootEntry) {
  uint8_t Body[20] = {};
  memcpy(Body, &BootEntry, 4);
  return host::DeviceNode(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, Body);
}

// The other three arguments are fixed, so two of these nodes on one disk differ in their partition
// number alone.
host::DevicePathBytes Hd(uint32_t Partition) { return host::HardDriveMbrNode(Partition, 2048, 4096, 0x1234); }

class MappingTest : public ShellTest {
 protected:
  // The names of the mapping list, in order.
  std::vector<std::string> MapNames() {
    std::vector<std::string> Names;
    for (LIST_LINK *Node = GetFirstNode(&mMappingList); !IsListEnd(&mMappingList, Node);
         Node = GetNodeAfter(&mMappingList, Node)) {
      Names.push_back(Narrow(BASE_CR(Node, SHELL_MAP_ENTRY, Link)->MapName));
    }
    return Names;
  }
  std::string ConsistentName(const host::DevicePathBytes &Path, EFI_DEVICE_PATH_PROTOCOL **Table) {
    CHAR16 *Name = ConsistMapNameFor((const EFI_DEVICE_PATH_PROTOCOL *)Path.data(), Table);
    std::string Result = Name != nullptr ? Narrow(Name) : "<none>";
    if (Name != nullptr) {
      ReleasePool(Name);
    }
    return Result;
  }
};

TEST_F(MappingTest, RebuildNamesFileSystemsThenBlockDevicesBySortedPath) {
  // Installed in the opposite order of their paths' texts.
  host::DevicePathBytes DiskB = PathOf({host::PciRootNode(0), host::PciNode(2, 0), host::SataNode(1, 0xFFFF, 0)});
  host::DevicePathBytes DiskA = PathOf({host::PciRootNode(0), host::PciNode(1, 0), host::SataNode(0, 0xFFFF, 0)});
  // The partitions are installed as file systems and the whole disks as block devices, which is
  // why the disks turn up below only under BLK names.
  AddFolderVolume(host::AppendToPath(DiskB, Hd(1)));
  AddFolderVolume(host::AppendToPath(DiskA, Hd(1)));
  AddBlockDevice(DiskB);
  AddBlockDevice(DiskA);

  ASSERT_EQ(ShellCommandBuildInitialMaps(), EFI_SUCCESS);
  // The two names of one file system stand side by side. In HD1b65535a1: the 1 is the index of the
  // disk's hardware path in the sorted table, then letters and digits take turns: port 1 is b,
  // 0xFFFF is 65535, 0 is a, and partition 1 is 1. DiskB gets index 1 although it was installed
  // first.
  const std::vector<std::string> Expected = {"FS0:", "HD0a65535a1:", "FS1:", "HD1b65535a1:", "BLK0:", "BLK1:"};
  EXPECT_EQ(MapNames(), Expected);
  EXPECT_EQ(Text(EfiShellGetEnv(u"path")),
            u"FS0:\\efi\\tools\\;FS0:\\efi\\boot\\;FS0:\\;FS1:\\efi\\tools\\;FS1:\\efi\\boot\\;FS1:\\");
  // Starting from the consistent name shows that the translation goes by device path and not by
  // the name used for the lookup.
  CHAR16 *FilePath = EfiShellGetFilePathFromDevicePath(ShellCommandMapByName(u"hd1b65535a1:")->DevicePath);
  EXPECT_EQ(Text(FilePath), u"FS1:") << "the first name of the device";
  ReleasePool(FilePath);
  EndCommand();

  // Default names count on until the next rebuild, which starts again.
  CHAR16 *Next = ShellCommandNextDefaultMapName(FALSE);
  // The rebuild used up FS0: and FS1:, so the counter stands at 2; block devices have a counter of
  // their own.
  EXPECT_EQ(std::u16string(Next), u"FS2:");
  ReleasePool(Next);
  Next = ShellCommandNextDefaultMapName(TRUE);
  EXPECT_EQ(std::u16string(Next), u"BLK2:");
  ReleasePool(Next);
  // Makes a mapping current, so that the rebuild has a pointer into the old list to clear.
  ASSERT_EQ(EfiShellSetCurDir(nullptr, u"fs1:\\"), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandBuildInitialMaps(), EFI_SUCCESS);
  EXPECT_EQ(MapNames(), Expected);
  EXPECT_EQ(mCurrentMapping, nullptr);
  EXPECT_EQ(ShellCommandMapByName(u"fs1"), nullptr) << "the name includes its colon";
}

TEST_F(MappingTest, NoDevicesMeansNoMappingsAndNoPath) {
  // An old "path" and a mapping without a device are planted first. The rebuild must remove both
  // even though it finds no device and returns EFI_NOT_FOUND.
  ASSERT_EQ(EfiShellSetEnv(u"path", u"old", TRUE), EFI_SUCCESS);
  ASSERT_EQ(ShellCommandAddMapping(u"X:", (EFI_DEVICE_PATH_PROTOCOL *)host::EndDevicePath().data(), FALSE),
            EFI_SUCCESS);
  EXPECT_EQ(ShellCommandBuildInitialMaps(), EFI_NOT_FOUND);
  EXPECT_EQ(MapNames(), std::vector<std::string>{});
  EXPECT_EQ(EfiShellGetEnv(u"path"), nullptr);
}

TEST_F(MappingTest, ConsistentNamesFollowTheWayDevicesAreAttached) {
  host::DevicePathBytes Disk = PathOf({host::PciRootNode(0), host::PciNode(1, 0), host::SataNode(0, 0xFFFF, 0)});
  struct Case {
    host::DevicePathBytes Path;
    std::string Name;
  };
  // The number after the prefix is the table index, and the table is sorted by path text: 0x1F
  // comes after 0x1 and before 0x3, so the floppy gets 1. In letters a stands for 0, so the
  // hexadecimal digits 1 and A give b and k. Boot entry 25 gives ba, that is 1 * 25 + 0.
  std::vector<Case> Cases = {
      // Two partitions of one disk share one hardware path (table entry 0).
      {host::AppendToPath(Disk, Hd(1)), "HD0a65535a1:"},
      {host::AppendToPath(Disk, Hd(2)), "HD0a65535a2:"},
      // A floppy controller's node is no hardware node; its UID counts.
      {PathOf({host::PciRootNode(0), host::PciNode(0x1F, 0), AcpiNode(EISA_PNP_ID(0x0604), 1)}), "FP1b:"},
      // A partition right below a PCI function: the first piece in letters.
      {PathOf({host::PciRootNode(0), host::PciNode(3, 0), Hd(1)}), "HD2b:"},
      // USB mass storage: SCSI sub-class is a hard disk, sub-class 2 a CD.
      {PathOf({host::PciRootNode(0), host::PciNode(4, 0), UsbNode(2, 0), Hd(1)}), "HD3c0b:"},
      {PathOf({host::PciRootNode(0), host::PciNode(5, 0), UsbNode(0, 0)}), "CD4a0:"},
      // Hexadecimal pieces: 1A in letters, and in digits after one number.
      {PathOf({host::PciRootNode(0), host::PciNode(6, 0), Node1394(0x1A)}), "F5bk:"},
      {PathOf({host::PciRootNode(0), host::PciNode(7, 0), AtapiNode(0, 0), Node1394(0x1A)}), "F6a1610:"},
      {PathOf({host::PciRootNode(0), host::PciNode(8, 0), CdNode(25)}), "CD7ba:"},
  };
  // HardDisk keeps the default sub-class 6, the SCSI one.
  FakeUsbIo HardDisk, CdRom;
  CdRom.SubClass = 2;
  for (const Case &Each : Cases) {
    AddBlockDevice(Each.Path);
  }
  // This is the path of the USB device without the partition node, so naming the partition in
  // Cases depends on finding the protocol on a parent of its path.
  host::DevicePathBytes UsbDisk = PathOf({host::PciRootNode(0), host::PciNode(4, 0), UsbNode(2, 0)});
  host::DevicePathBytes UsbCd = PathOf({host::PciRootNode(0), host::PciNode(5, 0), UsbNode(0, 0)});
  // The USB devices carry the protocol on their own handles.
  EFI_HANDLE UsbDiskHandle = Install(gEfiUsbIoProtocolGuid, &HardDisk);
  // Passing the handle puts the device path beside the USB protocol. On a handle of its own it
  // would not lead to the interface descriptor.
  Install(gEfiDevicePathProtocolGuid, UsbDisk.data(), UsbDiskHandle);
  EFI_HANDLE UsbCdHandle = Install(gEfiUsbIoProtocolGuid, &CdRom);
  Install(gEfiDevicePathProtocolGuid, UsbCd.data(), UsbCdHandle);

  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  ASSERT_EQ(ConsistMapBuildTable(&Table), EFI_SUCCESS);
  UINTN Entries = 0;
  while (Table[Entries] != nullptr) {
    Entries++;
  }
  // Nine block devices give eight entries, since the first two are partitions below the same PCI
  // function. The two USB handles add none: their PCI functions are in the table already.
  EXPECT_EQ(Entries, 8u) << "one entry per distinct hardware path of a storage device";
  for (const Case &Each : Cases) {
    EXPECT_EQ(ConsistentName(Each.Path, Table), Each.Name) << Narrow(host::DevicePathToText(
        (const EFI_DEVICE_PATH_PROTOCOL *)Each.Path.data()));
  }
  EXPECT_EQ(ConsistentName(PathOf({host::PciRootNode(0), host::PciNode(9, 9)}), Table), "<none>")
      << "a hardware path the table does not hold";
  EXPECT_EQ(ConsistentName(PathOf({host::SataNode(0, 0, 0)}), Table), "<none>") << "no hardware path";
  EXPECT_EQ(ConsistMapFreeTable(Table), EFI_SUCCESS);
}

TEST_F(MappingTest, HardwarePathsKeepHardwareAndAcpiNodes) {
  struct Case {
    host::DevicePathBytes Path;
    std::u16string Hardware;
  };
  // The PCI root is an ACPI node and stays, as does the PCI node; the SATA and partition nodes go.
  // With nothing to keep the result is still a path, not null, and its text is empty.
  const Case Cases[] = {
      {PathOf({host::PciRootNode(0), host::PciNode(1, 0), host::SataNode(0, 0xFFFF, 0), Hd(1)}),
       host::DevicePathToText((const EFI_DEVICE_PATH_PROTOCOL *)PathOf({host::PciRootNode(0), host::PciNode(1, 0)})
                                  .data())},
      {PathOf({host::SataNode(0, 0, 0)}), u""},
  };
  for (const Case &Each : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHiDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Each.Path.data());
    ASSERT_NE(Hardware, nullptr);
    EXPECT_EQ(host::DevicePathToText(Hardware), Each.Hardware);
    ReleasePool(Hardware);
  }
  // A node dropped before a kept one leaves an instance end in its place.
  host::DevicePathBytes Serial =
      PathOf({host::PciRootNode(0), AcpiNode(EISA_PNP_ID(0x0501), 0), host::PciNode(1, 0)});
  EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHiDevicePath((const EFI_DEVICE_PATH_PROTOCOL *)Serial.data());
  ASSERT_NE(Hardware, nullptr);
  // The bytes are checked one by one: the kept root, a 4-byte instance end where the serial node
  // was, then the PCI node at RootSize + 4. Code that stops at the first end node of either kind
  // would miss the PCI node.
  const uint8_t *Bytes = (const uint8_t *)Hardware;
  size_t RootSize = host::PciRootNode(0).size();
  EXPECT_EQ(Bytes[RootSize], END_DEVICE_PATH_TYPE);
  EXPECT_EQ(Bytes[RootSize + 1], END_INSTANCE_DEVICE_PATH_SUBTYPE);
  EXPECT_EQ(Bytes[RootSize + 4], HARDWARE_DEVICE_PATH);
  ReleasePool(Hardware);
}

}  // namespace
}  // namespace test
