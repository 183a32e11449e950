// The device path protocols as images call them: whole-path operations on
// pool, instances, nodes, and the text protocols' pool strings.
#include <HostBootServices.h>
#include <HostDevicePath.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using host::DevicePathBytes;

// Runs the device path protocols against a fresh BootServices object for each test. The
// constructor binds the protocols to that object's table, so the paths and strings they return
// come from its pool. Tests pass a returned path to Take, which gives its text and frees it, or
// free the result themselves. The destructor then expects an empty leak report, so a forgotten
// result fails the test even when its other checks pass.
class DevicePathProtocols : public ::testing::Test {
 protected:
  DevicePathProtocols() {
    Boot.UseVirtualTime();
    host::BindDevicePathProtocols(Boot.Table());
  }
  ~DevicePathProtocols() override { EXPECT_EQ("", Boot.LeakReport()); }

  static EFI_DEVICE_PATH_PROTOCOL *P(const DevicePathBytes &Bytes) {
    // A view without a copy: the bytes must outlive the pointer.
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Bytes.data()));
  }
  // Dereferences the result unchecked, so it is only for text that parses.
  static DevicePathBytes Path(const char16_t *Text) { return *host::DevicePathFromText(Text); }
  // The text of a pool path, which is then freed.
  std::string Take(EFI_DEVICE_PATH_PROTOCOL *Pool) {
    if (Pool == nullptr) {
      // Keeps a null result apart from a path with just an end node, whose text is empty.
      return "<null>";
    }
    const std::u16string Text = host::DevicePathToText(Pool);
    Boot.Table()->FreePool(Pool);
    // Narrows each character, which is enough for the plain ASCII text used here.
    return std::string(Text.begin(), Text.end());
  }

  host::BootServices Boot;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *U = host::DevicePathUtilitiesProtocol();
};

TEST_F(DevicePathProtocols, WholePathOperations) {
  const DevicePathBytes A = Path(u"PciRoot(0x0)/Pci(0x1F,0x2)"), B = Path(u"Sata(0x0,0xFFFF,0x0)/\\EFI");
  const DevicePathBytes Node = host::PciNode(1, 0);
  // The size counts the end node: 12 for PciRoot, 6 for Pci and 4 for the end make 22.
  EXPECT_EQ(A.size(), U->GetDevicePathSize(P(A)));
  EXPECT_EQ(0u, U->GetDevicePathSize(nullptr));
  EXPECT_EQ("PciRoot(0x0)/Pci(0x1F,0x2)", Take(U->DuplicateDevicePath(P(A))));
  EXPECT_EQ("<null>", Take(U->DuplicateDevicePath(nullptr)));
  EXPECT_EQ("PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/\\EFI", Take(U->AppendDevicePath(P(A), P(B))));
  EXPECT_EQ("Sata(0x0,0xFFFF,0x0)/\\EFI", Take(U->AppendDevicePath(nullptr, P(B))));
  EXPECT_EQ("", Take(U->AppendDevicePath(nullptr, nullptr)));  // just an end node
  EXPECT_EQ("PciRoot(0x0)/Pci(0x1F,0x2)/Pci(0x1,0x0)", Take(U->AppendDeviceNode(P(A), P(Node))));
  EXPECT_EQ("Pci(0x1,0x0)", Take(U->AppendDeviceNode(nullptr, P(Node))));
  // A null node is no error: the result is a copy of the path.
  EXPECT_EQ("PciRoot(0x0)/Pci(0x1F,0x2)", Take(U->AppendDeviceNode(P(A), nullptr)));
  // 8 bytes are the 4-byte header and a 4-byte controller number, which the text below shows as 0.
  EFI_DEVICE_PATH_PROTOCOL *Made = U->CreateDeviceNode(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8);
  ASSERT_NE(nullptr, Made);
  EXPECT_EQ(8, Made->Length[0]);
  EXPECT_EQ("Ctrl(0x0)", Take(U->AppendDeviceNode(nullptr, Made)));
  // Appending copied the node, so the original still has to be freed.
  Boot.Table()->FreePool(Made);
  // 3 bytes cannot hold the 4-byte node header.
  EXPECT_EQ(nullptr, U->CreateDeviceNode(1, 1, 3));
  // A malformed path (a node shorter than its header) is refused.
  DevicePathBytes Broken = A;
  // Byte 2 is the low byte of the first node's length, so 12 becomes 2.
  Broken[2] = 2;
  EXPECT_EQ(0u, U->GetDevicePathSize(P(Broken)));
  EXPECT_EQ(nullptr, U->DuplicateDevicePath(P(Broken)));
  EXPECT_EQ(nullptr, U->AppendDevicePath(P(A), P(Broken)));
}

TEST_F(DevicePathProtocols, InstancesAreJoinedAndTakenApart) {
  const DevicePathBytes A = Path(u"PciRoot(0x0)/Pci(0x1,0x0)"), B = Path(u"PciRoot(0x1)");
  EFI_DEVICE_PATH_PROTOCOL *Both = U->AppendDevicePathInstance(P(A), P(B));
  ASSERT_NE(nullptr, Both);
  EXPECT_TRUE(U->IsDevicePathMultiInstance(Both));
  EXPECT_FALSE(U->IsDevicePathMultiInstance(P(A)));
  EXPECT_EQ(u"PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)", host::DevicePathToText(Both));
  EXPECT_EQ(nullptr, U->AppendDevicePathInstance(P(A), nullptr));
  // The walk moves this pointer, while Both keeps the start of the allocation for FreePool.
  EFI_DEVICE_PATH_PROTOCOL *Position = Both;
  UINTN Size = 0;
  EXPECT_EQ("PciRoot(0x0)/Pci(0x1,0x0)", Take(U->GetNextDevicePathInstance(&Position, &Size)));
  // Each instance comes back as a path with its own end node, so its size equals the original's:
  // 22 bytes here and 16 for the second.
  EXPECT_EQ(A.size(), Size);
  ASSERT_NE(nullptr, Position);
  EXPECT_EQ("PciRoot(0x1)", Take(U->GetNextDevicePathInstance(&Position, &Size)));
  EXPECT_EQ(B.size(), Size);
  // Null after the last instance marks the end; one more call gives null and a size of 0.
  EXPECT_EQ(nullptr, Position);
  EXPECT_EQ(nullptr, U->GetNextDevicePathInstance(&Position, &Size));
  EXPECT_EQ(0u, Size);
  Boot.Table()->FreePool(Both);
}

TEST_F(DevicePathProtocols, TextProtocolsAnswerInPool) {
  auto *ToText = host::DevicePathToTextProtocol();
  auto *FromText = host::DevicePathFromTextProtocol();
  EFI_DEVICE_PATH_PROTOCOL *Parsed = FromText->ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x2)");
  ASSERT_NE(nullptr, Parsed);
  CHAR16 *Text = ToText->ConvertDevicePathToText(Parsed, FALSE, FALSE);
  ASSERT_NE(nullptr, Text);
  EXPECT_EQ(u"PciRoot(0x0)/Pci(0x1F,0x2)", std::u16string(Text));
  Boot.Table()->FreePool(Text);
  // Given a whole path, the node converter reads only its first node.
  CHAR16 *NodeText = ToText->ConvertDeviceNodeToText(Parsed, FALSE, FALSE);
  EXPECT_EQ(u"PciRoot(0x0)", std::u16string(NodeText));
  Boot.Table()->FreePool(NodeText);
  Boot.Table()->FreePool(Parsed);
  EFI_DEVICE_PATH_PROTOCOL *Node = FromText->ConvertTextToDeviceNode(u"Sata(0x1,0x0,0x0)");
  ASSERT_NE(nullptr, Node);
  EXPECT_EQ(MSG_SATA_DP, Node->SubType);
  Boot.Table()->FreePool(Node);
  // Text that does not parse gives null, as a null argument does, and leaves nothing to free.
  EXPECT_EQ(nullptr, FromText->ConvertTextToDevicePath(u"Pci(oops)"));
  EXPECT_EQ(nullptr, FromText->ConvertTextToDevicePath(nullptr));
  EXPECT_EQ(nullptr, ToText->ConvertDevicePathToText(nullptr, FALSE, FALSE));
}

}  // namespace
