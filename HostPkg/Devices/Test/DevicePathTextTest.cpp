// Device path text: the UEFI text forms of the nodes the system meets, read
// back to the same bytes, and malformed texts and paths refused.
#include <HostDevicePath.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using host::DevicePathBytes;

// Copies each UTF-16 unit into one char, which keeps the ASCII characters used here. The tests
// compare and print device path texts in this narrow form so that a failure message is readable.
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// Views the bytes in place without a copy, so the vector must outlive the pointer. The functions
// that take the result walk it node by node, by the length in each node's header.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const DevicePathBytes &Bytes) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// Texts in their canonical form: read, printed again unchanged.
TEST(DevicePathText, CanonicalTextsRoundTrip) {
  // Each text must already be exactly what the printer gives: hexadecimal where the node prints
  // hexadecimal, full-length IPv6 addresses, and optional arguments written out. The last one
  // holds two instances parted by a comma, so it also covers a path that does not stop at its
  // first end node.
  const std::u16string Texts[] = {
      u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,MBR,0xBE1AFDFA,0x3F,0xFBFC1)",
      u"PciRoot(0x0)/Pci(0x1,0x1)/Ata(Primary,Master,0x0)",
      u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv4(192.168.1.10,TCP,Static,192.168.1.2,192.168.1.1,255.255.255.0)",
      u"PciRoot(0x0)/Pci(0x3,0x0)/MAC(525400123456,0x1)/IPv6(2001:0DB8:0000:0000:0000:0000:0000:0001,UDP,StatelessAutoConfigure,FE80:0000:0000:0000:0000:0000:0000:0002,0000:0000:0000:0000:0000:0000:0000:0000,64)",
      u"HD(2,GPT,0F0B1735-87A0-4193-B266-538C38AF48CE,0x800,0x100000)/\\EFI\\BOOT\\BOOTX64.EFI",
      u"Fv(7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
      u"MemoryMapped(0xB,0xFFC00000,0xFFFFFFFF)/FvFile(462CAA21-7614-4503-836E-8AB6F4662331)",
      u"PciRoot(0x0)/Pci(0x1F,0x0)/Serial(0x0)/Uart(115200,8,N,1)/VenPcAnsi()",
      u"Keyboard(0x0)",
      u"Floppy(0x1)",
      u"PcieRoot(0x2)/Pci(0x0,0x0)/NVMe(0x1,00-11-22-33-44-55-66-77)",
      u"PciRoot(0x0)/Pci(0x1D,0x0)/USB(0x1,0x0)/USB(0x2,0x0)",
      u"PciRoot(0x0)/Pci(0x4,0x0)/Scsi(0x0,0x1)",
      u"PciRoot(0x0)/Pci(0x4,0x0)/Unit(0x0)",
      u"VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085,0102A0FF)",
      u"VenMsg(93E34C7E-B50E-11DF-9223-2443DFD72085)",
      u"VenMedia(93E34C7E-B50E-11DF-9223-2443DFD72085)",
      u"Ctrl(0x0)",
      u"Acpi(PNP0303,0x0)",
      u"Acpi(0x80000000,0x0)",
      u"AcpiEx(PNP0A08,PNP0A03,0x0,,,)",
      u"AcpiExp(PNP0A08,0,ROOT)",
      u"AcpiAdr(0x80010100,0x80010200)",
      u"Uri(http://192.168.0.1/boot.efi)",
      u"VirtualDisk(0x1000,0x1FFF,0)",
      u"RamDisk(0x1000,0x1FFF,0,93E34C7E-B50E-11DF-9223-2443DFD72085)",
      u"CDROM(0x0,0x64,0x200)",
      u"Offset(0x0,0x1FF)",
      u"Media(93E34C7E-B50E-11DF-9223-2443DFD72085)",
      u"Vlan(100)",
      u"I2O(0x5)",
      u"Fibre(0x1122334455667788,0x0)",
      u"I1394(0011223344556677)",
      u"Infiniband(0x0,93E34C7E-B50E-11DF-9223-2443DFD72085,0x1,0x2,0x3)",
      u"UsbClass(0x1234,0x5678,0x8,0x6,0x50)",
      u"UsbWwid(0x1234,0x5678,0x0,\"SN01\")",
      u"UartFlowCtrl(Hardware)",
      u"SAS(0x5000C50012345678,0x0,0x0,SAS,Internal,Direct,0,0x0)",
      u"SasEx(0x5000C50012345678,0x0000000000000000,0x0,NoTopology,0,0,0)",
      u"iSCSI(iqn.2017-05.example:disk,0x1,0x0,None,None,None,TCP)",
      u"Bluetooth(001122334455)",
      u"Wi-Fi(HomeNet)",
      u"Dns(192.168.0.1,192.168.0.2)",
      u"SD(0x0)",
      u"eMMC(0x1)",
      u"UFS(0x0,0x1)",
      u"BMC(0x1,0xCA2)",
      u"BBS(HD,Primary Master,0x0)",
      u"Path(6,1,0102)",
      u"Msg(200,AABB)",
      u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)/Pci(0x2,0x0)",
  };
  for (const auto &Text : Texts) {
    const auto Path = host::DevicePathFromText(Text);
    // An assertion and not an expectation, because the lines below dereference the optional; the
    // first unreadable text therefore ends the test.
    ASSERT_TRUE(Path.has_value()) << Narrow(Text);
    // The walker must count what the parser wrote, up to and including the final end node. For the
    // two-instance text that means going past the node that parts the instances.
    EXPECT_EQ(Path->size(), host::DevicePathByteSize(AsPath(*Path)));
    EXPECT_EQ(Narrow(Text), Narrow(host::DevicePathToText(AsPath(*Path)))) << Narrow(Text);
  }
}

// The bytes behind a text: the layout of the nodes themselves.
TEST(DevicePathText, NodesHaveTheirStandardBytes) {
  const auto Path = host::DevicePathFromText(u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)");
  ASSERT_TRUE(Path.has_value());
  // A node starts with its type, its subtype and a 16-bit little-endian length that includes these
  // four bytes: PciRoot is 0x0C, 4 + 8 bytes. Pci stores the function before the device, so
  // Pci(0x1F,0x2) ends in 0x02, 0x1F, the reverse of its text. The last four bytes are the end
  // node, which the parser adds by itself.
  const DevicePathBytes Expected = {
      0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // PciRoot(0x0)
      0x01, 0x01, 0x06, 0x00, 0x02, 0x1F,                                      // Pci(0x1F,0x2)
      0x03, 0x12, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00,              // Sata(0x0,0xFFFF,0x0)
      0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Expected, *Path);
  const auto File = host::DevicePathFromText(u"\\EFI\\BOOT");
  ASSERT_TRUE(File.has_value());
  // The text has 9 characters, 10 with the terminating null, so 20 bytes of UTF-16 follow the
  // 4-byte header; the end node takes 4 more.
  EXPECT_EQ(24u + 4u, File->size());  // a 24-byte file path node and the end
}

// Other spellings of the same nodes, and the shorter display forms.
TEST(DevicePathText, ReadsOtherFormsAndPrintsDisplayForms) {
  struct Case {
    std::u16string Input, Canonical, Display;
    bool Shortcuts = false;
  } Cases[] = {
      {u"Acpi(PNP0A03,0)/Pci(31,2)", u"PciRoot(0x0)/Pci(0x1F,0x2)", u"PciRoot(0x0)/Pci(0x1F,0x2)"},
      {u"Acpi(PNP0501,1)", u"Serial(0x1)", u"Serial(0x1)"},
      {u"Ata(Secondary,Slave,0)", u"Ata(Secondary,Slave,0x0)", u"Ata(0x0)"},
      {u"Ata(0)", u"Ata(Primary,Master,0x0)", u"Ata(0x0)"},
      {u"IPv4(10.0.0.1)", u"IPv4(10.0.0.1,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)", u"IPv4(10.0.0.1)"},
      {u"IPv6(::1)", u"IPv6(0000:0000:0000:0000:0000:0000:0000:0001,0x0,Static,0000:0000:0000:0000:0000:0000:0000:0000,0000:0000:0000:0000:0000:0000:0000:0000,0)",
       u"IPv6(0000:0000:0000:0000:0000:0000:0000:0001)"},
      {u"CDROM(1,0x10,0x20)", u"CDROM(0x1,0x10,0x20)", u"CDROM(0x1)"},
      {u"HD(1,MBR,0x1,2048,4096)", u"HD(1,MBR,0x00000001,0x800,0x1000)", u"HD(1,MBR,0x00000001,0x800,0x1000)"},
      {u"UsbMassStorage(0x1234,0x5678,0x6,0x50)", u"UsbClass(0x1234,0x5678,0x8,0x6,0x50)",
       u"UsbMassStorage(0x1234,0x5678,0x6,0x50)", true},
      {u"Uart(DEFAULT,DEFAULT,D,D)", u"Uart(DEFAULT,DEFAULT,D,D)", u"Uart(DEFAULT,DEFAULT,D,D)"},
      {u"/Pci(0x0,0x0)//Pci(0x1,0x0)", u"Pci(0x0,0x0)/Pci(0x1,0x0)", u"Pci(0x0,0x0)/Pci(0x1,0x0)"},
  };
  for (const auto &C : Cases) {
    const auto Path = host::DevicePathFromText(C.Input);
    ASSERT_TRUE(Path.has_value()) << Narrow(C.Input);
    // Both forms are printed from the same parsed bytes, so a difference between them comes from
    // the two flags and not from the parser.
    EXPECT_EQ(Narrow(C.Canonical), Narrow(host::DevicePathToText(AsPath(*Path), false, false)));
    EXPECT_EQ(Narrow(C.Display), Narrow(host::DevicePathToText(AsPath(*Path), true, C.Shortcuts)));
  }
}

TEST(DevicePathText, RefusesMalformedTexts) {
  // Each text breaks one rule: a missing or extra argument, a bad digit, a value too large for its
  // field (256 does not fit the one-byte device number of Pci), an unknown keyword, an odd count
  // of hexadecimal digits, or two "::" in one address. The last one has a good first node, so a
  // path is refused whole and not cut at the bad node.
  const std::u16string Texts[] = {
      u"Pci(0x1F)",          u"Pci(0x1F,0x2,0x3)",  u"Pci(0xZZ,0x0)",      u"Pci(256,0)",
      u"Foo(1)",             u"HD(1,MBR,0x1,0x2)",  u"HD(1,XYZ,0,0,0)",    u"VenHw(1234)",
      u"VenHw(93E34C7E-B50E-11DF-9223-2443DFD72085,123)",                  u"IPv4(300.0.0.1)",
      u"IPv6(1::2::3)",      u"MAC(XY,0x0)",        u"Uart(9600,8,Q,1)",   u"Sata(0,0,99999999999999999999999)",
      u"Ata(Tertiary,Master,0)",                    u"PciRoot(0x0)/Bogus(2)",
  };
  for (const auto &Text : Texts) {
    EXPECT_FALSE(host::DevicePathFromText(Text).has_value()) << Narrow(Text);
  }
}

TEST(DevicePathText, MalformedPathsHaveNoTextAndNoSize) {
  // The node claims a length of 2, less than its own 4-byte header. A walker that trusted it would
  // step into the middle of the header, so the size is 0 and the text empty.
  const DevicePathBytes ShortNode = {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(0u, host::DevicePathByteSize(AsPath(ShortNode)));
  EXPECT_EQ(u"", host::DevicePathToText(AsPath(ShortNode)));
  const DevicePathBytes NoEnd = {0x01, 0x01, 0x06, 0x00, 0x00, 0x00};
  // With no end node in the bytes, the size limit is what stops the walk at the end of the vector.
  EXPECT_EQ(0u, host::DevicePathByteSize(AsPath(NoEnd), NoEnd.size()));
  // A node too short for its type is shown in the generic form.
  const DevicePathBytes Truncated = {0x01, 0x01, 0x05, 0x00, 0x01, 0x7F, 0xFF, 0x04, 0x00};
  // The length of 5 leaves one data byte where Pci needs two. The node is still well formed, so
  // the walk goes on, and the text gives the subtype 1 and the data byte 01.
  EXPECT_EQ("HardwarePath(1,01)", Narrow(host::DevicePathToText(AsPath(Truncated))));
}

}  // namespace
