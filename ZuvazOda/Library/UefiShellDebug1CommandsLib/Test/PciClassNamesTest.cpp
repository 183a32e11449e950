// The class-code names: each level is looked up in the table the level
// above chose, and a code not found there reads "UNDEFINED"; the walk of a
// standard capability list ends on loops and bad pointers.
#include "SupportLibFixture.h"

#include <string>

#include "../Pci.h"

namespace test {
namespace {

std::u16string Text(CONST CHAR16 *Name) { return Name; }

class PciClassNames : public SupportLibTest {};

TEST_F(PciClassNames, EachLevelFromTheTableAbove) {
  const struct {
    UINT8 Base, Sub, Interface;
    const char16_t *BaseName, *SubName, *InterfaceName;
  } Cases[] = {
      {0x01, 0x06, 0x01, u"Mass Storage Controller", u"Serial ATA controller", u"AHCI"},
      {0x0C, 0x03, 0x40, u"Serial Bus Controllers", u"USB", u"UNDEFINED"},
      {0x0F, 0x00, 0x00, u"Satellite Communications Controllers", u"UNDEFINED", u"UNDEFINED"},
      {0x14, 0x00, 0x00, u"UNDEFINED", u"UNDEFINED", u"UNDEFINED"},
      {0x02, 0x00, 0x00, u"Network Controller", u"Ethernet controller", u""},
      {0x01, 0x05, 0x00, u"Mass Storage Controller", u"ATA controller with ADMA interface", u"UNDEFINED"},
      {0x01, 0x01, 0x8F, u"Mass Storage Controller", u"IDE controller", u"Master, OM/PI-primary, OM/PI-secondary"},
      {0x01, 0x07, 0x01, u"Mass Storage Controller", u"Serial Attached SCSI (SAS) controller ", u"Obsolete"},
      {0xFF, 0x00, 0x00, u"Device does not fit in any defined classes", u"", u"UNDEFINED"},
      {0x0B, 0x80, 0x00, u"Processors", u"Other processor", u""},
  };
  for (const auto &Case : Cases) {
    const UINT8 ClassCode[3] = {Case.Interface, Case.Sub, Case.Base};
    CONST CHAR16 *Base, *Sub, *Interface;
    GetPciClassNames(ClassCode, &Base, &Sub, &Interface);
    EXPECT_EQ(Text(Base), Case.BaseName);
    EXPECT_EQ(Text(Sub), Case.SubName);
    EXPECT_EQ(Text(Interface), Case.InterfaceName);
  }
}

// A header with the capabilities bit, a type-0 layout and the list given.
struct Header {
  UINT8 Bytes[256] = {};
  explicit Header(UINT8 First) {
    Bytes[0x06] = 0x10;
    Bytes[0x34] = First;
  }
  Header &Cap(UINT8 At, UINT8 Id, UINT8 Next) {
    Bytes[At] = Id;
    Bytes[At + 1] = Next;
    return *this;
  }
};

TEST_F(PciClassNames, CapabilityWalkFindsPcieAndEndsOnBadLists) {
  EXPECT_EQ(FindPcieCapability(Header(0x40).Cap(0x40, 0x01, 0x60).Cap(0x60, 0x10, 0).Bytes), 0x60u);
  // A two-step loop, a pointer to itself, an unaligned pointer, a pointer
  // below 0x40, and the last dword of the space.
  EXPECT_EQ(FindPcieCapability(Header(0x40).Cap(0x40, 0x05, 0x44).Cap(0x44, 0x09, 0x40).Bytes), 0u);
  EXPECT_EQ(FindPcieCapability(Header(0x40).Cap(0x40, 0x05, 0x40).Bytes), 0u);
  EXPECT_EQ(FindPcieCapability(Header(0x42).Cap(0x42, 0x10, 0).Bytes), 0u);
  EXPECT_EQ(FindPcieCapability(Header(0x3C).Cap(0x3C, 0x10, 0).Bytes), 0u);
  EXPECT_EQ(FindPcieCapability(Header(0xFC).Cap(0xFC, 0x10, 0).Bytes), 0xFCu);
  // No capabilities bit: no list at all.
  Header Plain(0x40);
  Plain.Cap(0x40, 0x10, 0).Bytes[0x06] = 0;
  EXPECT_EQ(FindPcieCapability(Plain.Bytes), 0u);
}

}  // namespace
}  // namespace test
