// Device paths as bytes: node accessors, end nodes and lengths, the file
// path nodes built, the joins and instances through the utilities protocol,
// and the text forms through the host platform's to-text protocol.
#include "SupportLibFixture.h"

#include <HostDevicePath.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// The bytes of a UCS-2 name with its terminator.
Bytes NameBytes(std::u16string_view Name) {
  Bytes Out;
  for (char16_t Char : Name) {
    // Low byte first, as a CHAR16 lies in memory on the little-endian platforms of UEFI.
    Out.push_back(static_cast<UINT8>(Char));
    Out.push_back(static_cast<UINT8>(Char >> 8));
  }
  Out.insert(Out.end(), {0, 0});
  return Out;
}

// Joins the parts in order and adds nothing, so an expected path must name its end node itself.
Bytes Concat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// Each node starts with type, subtype and a 16-bit length, low byte first, that counts these four
// bytes too: 0x0C for the 12 bytes of kPciRoot, 0x06 for kPci.
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};
const Bytes kPciRoot = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00};
const Bytes kPci = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01};

// The cast drops const to suit the library's signatures. The bytes still belong to the vector,
// which must outlive the pointer.
EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Path) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(Path.data()));
}

// Take turns a returned path into a byte vector, so results compare by value with what Concat
// builds. The path must come from pool and may not be used afterwards.
class DevicePath : public test::SupportLibTest {
 protected:
  // The bytes of a pool path (freed), up to and including its end node.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // A build that failed gives an empty vector, which shows up as a plain mismatch in the
    // comparison.
    if (Path == nullptr) {
      return {};
    }
    // (Walked here: the host's own reader stops at 64 KiB.)
    size_t Size = 0;
    const UINT8 *Node = (const UINT8 *)Path;
    // An end-of-instance node does not stop the walk, so a path of several instances is taken
    // whole. Each node needs a nonzero length, or the walk would stand still.
    while (!IsDevicePathEnd(Node + Size)) {
      Size += DevicePathNodeSize(Node + Size);
    }
    Size += END_DEVICE_PATH_LENGTH;
    Bytes Out((UINT8 *)Path, (UINT8 *)Path + Size);
    ReleasePool(Path);
    return Out;
  }
};

TEST_F(DevicePath, NodeAccessorsReadTheBytesAtAnyAlignment) {
  struct Case {
    Bytes Node;
    UINT8 Type, SubType;
    UINTN Size;
    bool EndType, End;
  } Cases[] = {
      {kEnd, 0x7F, 0xFF, 4, true, true},
      {kEndInstance, 0x7F, 0x01, 4, true, false},
      {{0x04, 0x04, 0x18, 0x00}, 0x04, 0x04, 0x18, false, false},
      {{0x01, 0x01, 0x06, 0x01}, 0x01, 0x01, 0x106, false, false},
  };
  for (const Case &C : Cases) {
    // With offsets 1 and 3 the node's 16-bit length falls on an odd address.
    for (size_t Misalign : {0, 1, 3}) {
      Bytes Buffer(Misalign, 0xEE);
      Buffer.insert(Buffer.end(), C.Node.begin(), C.Node.end());
      const VOID *Node = Buffer.data() + Misalign;
      EXPECT_EQ(DevicePathType(Node), C.Type);
      EXPECT_EQ(DevicePathSubType(Node), C.SubType);
      EXPECT_EQ(DevicePathNodeSize(Node), C.Size);
      // For the node of length 0x106 the result lies far beyond this small buffer; the address is
      // compared but not read.
      EXPECT_EQ((UINT8 *)AdvanceDevicePathNode(Node), (const UINT8 *)Node + C.Size);
      EXPECT_EQ(HasEndNodeType(Node) != FALSE, C.EndType);
      EXPECT_EQ(IsDevicePathEnd(Node) != FALSE, C.End);
    }
  }
}

TEST_F(DevicePath, EndNodeAndLengthAreWrittenAsBytes) {
  // The filler bytes show that exactly four bytes are written, starting at an odd offset.
  Bytes Buffer(9, 0xEE);
  EXPECT_EQ((UINT8 *)WriteEndEntireNode(Buffer.data() + 1), Buffer.data() + 1);
  EXPECT_EQ(Buffer, (Bytes{0xEE, 0x7F, 0xFF, 0x04, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}));
  struct Case {
    UINTN Length;
    UINT16 Stored;
    Bytes Field;
  } Cases[] = {{4, 4, {0x04, 0x00}},    {0x1234, 0x1234, {0x34, 0x12}}, {0xFFFF, 0xFFFF, {0xFF, 0xFF}},
               {3, 0, {0xEE, 0xEE}},    {0x10000, 0, {0xEE, 0xEE}},     {0x10004, 0, {0xEE, 0xEE}}};
  // The last three lengths are out of range: 0 is returned and the filler stays. 0x10004 matters
  // because, cut to 16 bits, it would pass for a valid 4.
  for (const Case &C : Cases) {
    Bytes Node(5, 0xEE);
    EXPECT_EQ(StoreDevicePathNodeSize(Node.data() + 1, C.Length), C.Stored);
    // The node starts at offset 1, so its length field is at offset 3.
    EXPECT_EQ(Bytes(Node.begin() + 3, Node.end()), C.Field) << C.Length;
  }
  const std::string Range = "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)";
  // One range assertion for each of the three refused lengths, and none for the limits 4 and
  // 0xFFFF.
  EXPECT_EQ(Asserts(), (std::vector<std::string>{Range, Range, Range}));
}

TEST_F(DevicePath, FilePathNodeOfANameAndTheEnd) {
  // The length 24 is the 4-byte header plus 20 bytes for nine characters and the terminator.
  Bytes Path = Take(BuildFileDevicePath(nullptr, u"\\EFI\\BOOT"));
  EXPECT_EQ(Path, Concat({{0x04, 0x04, 24, 0x00}, NameBytes(u"\\EFI\\BOOT"), kEnd}));
  // An empty name still has its terminator, so StrSize is 2 and the node is 4 + 2 = 6 bytes long.
  EXPECT_EQ(Take(BuildFileDevicePath(nullptr, u"")), Concat({{0x04, 0x04, 6, 0x00}, {0, 0}, kEnd}));
}

TEST_F(DevicePath, FilePathOfADeviceFollowsTheDevicesPath) {
  Bytes DevicePath = Concat({kPciRoot, kPci, kEnd});
  // The handle refers to the vector's own bytes, as the pointer comparison below confirms, so the
  // vector must live as long as the handle is used.
  EFI_HANDLE Device = Install(gEfiDevicePathProtocolGuid, DevicePath.data());
  EXPECT_EQ(Take(BuildFileDevicePath(Device, u"a.efi")),
            Concat({kPciRoot, kPci, {0x04, 0x04, 16, 0x00}, NameBytes(u"a.efi"), kEnd}));
  // A handle without a path: the file node alone.
  EXPECT_EQ(Take(BuildFileDevicePath(Image, u"a.efi")), Concat({{0x04, 0x04, 16, 0x00}, NameBytes(u"a.efi"), kEnd}));
  EXPECT_EQ(GetHandleDevicePath(Device), AsPath(DevicePath));
  EXPECT_EQ(GetHandleDevicePath(Image), nullptr);
}

TEST_F(DevicePath, NameTooLongForTheLengthFieldBuildsNothing) {
  // 4 + StrSize must stay below 0x10000: a name of 32765 characters (65532
  // bytes with its terminator) would need exactly 0x10000.
  std::u16string Longest(32764, u'n');
  // The longest name that fits: 32765 characters with the terminator are 65530 bytes, and the
  // header makes it 65534, or 0xFFFE.
  Bytes Path = Take(BuildFileDevicePath(nullptr, Longest.c_str()));
  ASSERT_EQ(Path.size(), 0xFFFEu + 4);
  EXPECT_EQ(Bytes(Path.begin(), Path.begin() + 4), (Bytes{0x04, 0x04, 0xFE, 0xFF}));
  for (size_t Length : {32765u, 32766u, 40000u}) {
    std::u16string Name(Length, u'n');
    EXPECT_EQ(BuildFileDevicePath(nullptr, Name.c_str()), nullptr) << Length;
  }
  // The name is refused before StoreDevicePathNodeSize is reached, so its range assertion does not
  // fire.
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(DevicePath, WholePathOperationsOfTheUtilitiesProtocol) {
  Bytes First = Concat({kPciRoot, kEnd});
  Bytes Second = Concat({kPci, kEnd});
  // The 12 bytes of the root node and the 4 of the end node.
  EXPECT_EQ(DevicePathTotalSize(AsPath(First)), 16u);
  EXPECT_EQ(DevicePathTotalSize(nullptr), 0u);
  EXPECT_EQ(Take(CloneDevicePath(AsPath(First))), First);
  EXPECT_EQ(Take(JoinDevicePaths(AsPath(First), AsPath(Second))), Concat({kPciRoot, kPci, kEnd}));
  EXPECT_EQ(Take(JoinDevicePaths(nullptr, AsPath(Second))), Second);
  // kPci is passed as a bare node, without an end node.
  EXPECT_EQ(Take(JoinDevicePathNode(AsPath(First), AsPath(kPci))), Concat({kPciRoot, kPci, kEnd}));

  Bytes Multi = Take(JoinDevicePathInstance(AsPath(First), AsPath(Second)));
  EXPECT_EQ(Multi, Concat({kPciRoot, kEndInstance, kPci, kEnd}));
  // The cursor points into Multi, which must stay unchanged while the instances are taken.
  EFI_DEVICE_PATH_PROTOCOL *Cursor = AsPath(Multi);
  UINTN Size = 0;
  EXPECT_EQ(Take(TakeNextDevicePathInstance(&Cursor, &Size)), First);
  // The copy of the first instance closes with a full end node in place of the end-of-instance
  // node, so it equals First, 16 bytes.
  EXPECT_EQ(Size, First.size());
  EXPECT_EQ(Take(TakeNextDevicePathInstance(&Cursor, &Size)), Second);
  // A null cursor marks that no instance is left.
  EXPECT_EQ(Cursor, nullptr);
}

TEST_F(DevicePath, TextComesFromTheToTextProtocolOnceItIsThere) {
  Bytes Path = Concat({kPciRoot, kPci, {0x04, 0x04, 24, 0x00}, NameBytes(u"\\EFI\\BOOT"), kEnd});
  // Nothing is installed yet, so the look-up fails; the conversion after the install shows that
  // this failure was not kept.
  EXPECT_EQ(FormatDevicePathText(AsPath(Path), FALSE, FALSE), nullptr);
  EFI_HANDLE Text = Install(gEfiDevicePathToTextProtocolGuid, host::DevicePathToTextProtocol());
  CHAR16 *Shown = FormatDevicePathText(AsPath(Path), FALSE, FALSE);
  ASSERT_NE(Shown, nullptr);
  EXPECT_EQ(std::u16string(Shown), u"PciRoot(0x0)/Pci(0x1,0x0)/\\EFI\\BOOT");
  ReleasePool(Shown);
  // Kept once found.
  Bytes Second = Concat({kPci, kEnd});
  // With the protocol uninstalled, a new look-up would fail, so the text below must come through
  // the stored pointer.
  Uninstall(Text, gEfiDevicePathToTextProtocolGuid, host::DevicePathToTextProtocol());
  Shown = FormatDevicePathText(AsPath(Second), TRUE, TRUE);
  ASSERT_NE(Shown, nullptr);
  EXPECT_EQ(std::u16string(Shown), u"Pci(0x1,0x0)");
  ReleasePool(Shown);
  // A null path gives null even though the protocol is known.
  EXPECT_EQ(FormatDevicePathText(nullptr, FALSE, FALSE), nullptr);
}

TEST_F(DevicePath, LocateInterfaceGivesTheFirstOrNull) {
  EXPECT_EQ(LocateInterface(&gEfiDevicePathUtilitiesProtocolGuid), host::DevicePathUtilitiesProtocol());
  // This test has not installed the to-text protocol, so the look-up fails and gives null.
  EXPECT_EQ(LocateInterface(&gEfiDevicePathToTextProtocolGuid), nullptr);
}

TEST_F(DevicePath, FirmwareFileNodeGivesItsGuid) {
  // The length 20 is the 4-byte header plus the 16 bytes of the GUID.
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node = {{0x04, 0x06, {20, 0}},
                                            {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}}};
  // The result points into the node itself, so it is valid no longer than the node.
  EXPECT_EQ(GetFirmwareFileNodeGuid(&Node), &Node.FvFileName);
  Node.Header.SubType = 0x07;
  EXPECT_EQ(GetFirmwareFileNodeGuid(&Node), nullptr);
  // The subtype is right again and the type is wrong, so each of the two is shown to be checked by
  // itself.
  Node.Header = {0x01, 0x06, {20, 0}};
  EXPECT_EQ(GetFirmwareFileNodeGuid(&Node), nullptr);
  EXPECT_EQ(GetFirmwareFileNodeGuid(nullptr), nullptr);
  // The null node raises the one assertion; nodes of another kind are turned down quietly.
  EXPECT_EQ(Asserts(), std::vector<std::string>{"FvDevicePathNode != ((void *) 0)"});
}

}  // namespace
