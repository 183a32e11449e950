// The text that names a network device: the MAC address by its interface
// type, and the VLAN id that follows it.
#include "SupportLibFixture.h"

#include "../DeviceManager.h"

#include <Library/MemoryAllocationLib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

// A MAC node (37 bytes) of the interface type, its address 00 01 02 ...
Bytes MacNode(UINT8 InterfaceType) {
  // Messaging type 3, subtype 0x0B, then the length 4 + 32 + 1 = 37 in two bytes, low byte first.
  Bytes Node = {0x03, 0x0B, 37, 0};
  for (UINT8 Index = 0; Index < 32; Index++) {
    Node.push_back(Index);
  }
  Node.push_back(InterfaceType);
  return Node;
}
// The id is stored low byte first, so 0x123 becomes 23 01.
Bytes VlanNode(UINT16 Id) { return {0x03, 0x14, 6, 0, (UINT8)Id, (UINT8)(Id >> 8)}; }
// A node that is not of the messaging type, placed first so that the walk has to step over it to
// reach the MAC node.
const Bytes kPci = {0x01, 0x01, 0x06, 0x00, 0x00, 0x03};
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

Bytes PathOf(std::initializer_list<Bytes> Nodes) {
  Bytes Path;
  for (const Bytes &Node : Nodes) {
    Path.insert(Path.end(), Node.begin(), Node.end());
  }
  // FormatMacText stops only at an end node, so every path built here gets one.
  Path.insert(Path.end(), kEnd.begin(), kEnd.end());
  return Path;
}

class MacTextTest : public test::SupportLibTest {};

TEST_F(MacTextTest, TheAddressByInterfaceTypeAndTheLastVlanId) {
  const std::u16string Six = u"MAC:00:01:02:03:04:05";
  std::u16string All = u"MAC:";
  for (int Index = 0; Index < 32; Index++) {
    // The digits are made by hand, independently of StrFormat: index 31 gives '1' and 'F'. This
    // also fixes the letters as upper case.
    static const char16_t Digits[] = u"0123456789ABCDEF";
    All += Digits[Index >> 4];
    All += Digits[Index & 15];
    if (Index != 31) {
      All += u':';
    }
  }
  // In the last case 10 is replaced by 0x123, while the final id 0 leaves that in place.
  struct Case {
    const char *What;
    Bytes Path;
    std::u16string Text;
  } Cases[] = {
      {"Ethernet", PathOf({kPci, MacNode(1)}), Six},
      {"interface type 0", PathOf({kPci, MacNode(0)}), Six},
      {"interface type 6: all 32 bytes", PathOf({kPci, MacNode(6)}), All},
      {"VLAN id 0 adds nothing", PathOf({kPci, MacNode(1), VlanNode(0)}), Six},
      {"VLAN id 10", PathOf({kPci, MacNode(1), VlanNode(10)}), Six + u"\\000A"},
      {"the last VLAN node with an id counts", PathOf({kPci, MacNode(1), VlanNode(10), VlanNode(0x123), VlanNode(0)}),
       Six + u"\\0123"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    CHAR16 *Text = FormatMacText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(C.Path.data()));
    // Has to stop the test on null, because the next line builds a string from the pointer.
    ASSERT_NE(nullptr, Text);
    EXPECT_EQ(C.Text, std::u16string(Text));
    ReleasePool(Text);
  }
  // A VLAN id alone does not name a device: without a MAC node the result is null.
  const Bytes NoMac = PathOf({kPci, VlanNode(10)});
  EXPECT_EQ(nullptr, FormatMacText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(NoMac.data())));
}

}  // namespace
