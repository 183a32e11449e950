// The reading of a PCI function's configuration space: the common header
// field by field, the PCI Express capability with its register bits, and
// the extended capabilities from offset 0x100 on.
#include "UefiShellDebug1CommandsLib.h"
#include "Pci.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

// Start of the buffer that holds the configuration space, defined outside this source. Only the
// common header needs it, to turn field pointers into the offsets it shows. The capability code
// works with offsets of its own and does not read it.
extern CONST UINT8 *PciConfigSpaceBase;

namespace {

// Gives 0 or 1, ready for a %d. The shift is done on 64 bits before the value is narrowed, so a
// high bit is not lost where UINTN has 32 bits. Index must stay below 64.
UINTN Bit(UINT64 Value, UINTN Index) { return (UINTN)(Value >> Index) & 1; }

// A field's offset as the explanation shows it.
UINTN At(CONST UINT8 *Field) { return (UINTN)(Field - PciConfigSpaceBase); }

// The arguments are variadic and get no type conversion, so the calls here cast 64-bit register
// values to UINTN unless the format asks for a 64-bit value.
#define PRINT(...) ShellPrintFormatAt(-1, -1, __VA_ARGS__)

}  // namespace

// Reads the 16 bytes at offsets 0x00 to 0x0F, the part that the three header layouts have in
// common. Header must point into the buffer that starts at PciConfigSpaceBase, because the offset
// shown for each field is the distance from there; with Header at the start of the buffer, Command
// is shown at 4.
VOID ExplainPciCommonHeader(CONST UINT8 *Header) {
  PRINT(u"\r\n");
  PRINT(u"Vendor ID(%x): %E%04x%N     Device ID(%x): %E%04x%N\r\n", At(Header), (UINTN)ReadLe(Header, 2),
        At(Header + 2), (UINTN)ReadLe(Header + 2, 2));

  const UINT64 Command = ReadLe(Header + 4, 2);
  PRINT(u"Command(%x): %E%04x%N\r\n", At(Header + 4), (UINTN)Command);
  // The position in the array is the bit number, and each text is itself the format for that bit.
  // Even entries have no line end and odd ones do, which gives two columns. A new entry can only
  // go at the end, or the later labels would show the wrong bits.
  static constexpr CONST CHAR16 *kCommandBits[] = {
      u"  (00)I/O space access enabled:       %E%d%N",   u"  (01)Memory space access enabled:    %E%d%N\r\n",
      u"  (02)Behave as bus master:           %E%d%N",   u"  (03)Monitor special cycle enabled:  %E%d%N\r\n",
      u"  (04)Mem Write & Invalidate enabled: %E%d%N",   u"  (05)Palette snooping is enabled:    %E%d%N\r\n",
      u"  (06)Assert PERR# when parity error: %E%d%N",   u"  (07)Do address/data stepping:       %E%d%N\r\n",
      u"  (08)SERR# driver enabled:           %E%d%N",   u"  (09)Fast back-to-back transact...:  %E%d%N\r\n\r\n",
  };
  // With Command 0x0007 the entries 0, 1 and 2 print 1 and the other seven print 0. Bits from 10
  // up are visible only in the raw value above.
  for (UINTN Index = 0; Index < ARRAY_SIZE(kCommandBits); Index++) {
    PRINT(kCommandBits[Index], Bit(Command, Index));
  }

  // With Status 0x0290 the bits 4, 7 and 9 are set: capabilities list 1, fast back-to-back 1, and
  // a DEVSEL timing of 1.
  const UINT64 Status = ReadLe(Header + 6, 2);
  PRINT(u"Status(%x): %E%04x%N\r\n", At(Header + 6), (UINTN)Status);
  PRINT(u"  (04)New Capabilities linked list:   %E%d%N", Bit(Status, 4));
  PRINT(u"  (05)66MHz Capable:                  %E%d%N\r\n", Bit(Status, 5));
  PRINT(u"  (07)Fast Back-to-Back Capable:      %E%d%N", Bit(Status, 7));
  PRINT(u"  (08)Master Data Parity Error:       %E%d%N\r\n", Bit(Status, 8));
  // DEVSEL timing is the two-bit field in bits 10:9, so its four values index the four texts
  // without a range check. Status 0x0290 shifted right by 9 is 1, which reads Medium.
  static constexpr CONST CHAR16 *kDevselTiming[] = {u"%E    Fast%N", u"%E  Medium%N", u"%E    Slow%N",
                                                    u"%EReserved%N"};
  PRINT(u"  (09)DEVSEL timing:           ");
  PRINT(kDevselTiming[(Status >> 9) & 3]);
  PRINT(u"  (11)Signaled Target Abort:          %E%d%N\r\n", Bit(Status, 11));
  PRINT(u"  (12)Received Target Abort:          %E%d%N", Bit(Status, 12));
  PRINT(u"  (13)Received Master Abort:          %E%d%N\r\n", Bit(Status, 13));
  PRINT(u"  (14)Signaled System Error:          %E%d%N", Bit(Status, 14));
  PRINT(u"  (15)Detected Parity Error:          %E%d%N\r\n", Bit(Status, 15));
  PRINT(u"\r\n");

  PRINT(u"Revision ID(%x): %E%02x%N ", At(Header + 8), (UINTN)Header[8]);
  PRINT(u"BIST(%02x): ", At(Header + 0x0F));
  // Bit 7 tells whether the function has a self-test, and the low four bits hold its completion
  // code, which is shown only if the test exists. A byte of 0x83 prints Capable with 03.
  if ((Header[0x0F] & 0x80) != 0) {
    PRINT(u"Capable,Return: %E%02x%N\r\n", (UINTN)(Header[0x0F] & 0x0F));
  } else {
    PRINT(u" Incapable\r\n");
  }
  PRINT(u"Cache Line Size(%x): %E%02x%N                 ", At(Header + 0x0C), (UINTN)Header[0x0C]);
  PRINT(u"Latency Timer(%x): %E%02x%N\r\n", At(Header + 0x0D), (UINTN)Header[0x0D]);

  // One byte holds two facts: bit 7 marks a multi-function device and the low seven bits give the
  // header layout. 0x81 prints "Multi-function, P2P bridge".
  const UINT8 HeaderType = Header[0x0E];
  PRINT(u"Header Type(%02x):    %E%02x%N, ", At(Header + 0x0E), (UINTN)HeaderType);
  PRINT((HeaderType & 0x80) != 0 ? u"Multi-function, " : u"Single function, ");
  static constexpr CONST CHAR16 *kLayouts[] = {u"PCI device\r\n", u"P2P bridge\r\n", u"CardBus bridge\r\n"};
  // The bit for multi-function must be masked off before the index is used. Layouts from 3 to 0x7F
  // have no text and are caught by the range test.
  PRINT((HeaderType & 0x7F) < ARRAY_SIZE(kLayouts) ? kLayouts[HeaderType & 0x7F] : u"Reserved\r\n");

  PRINT(u"Class: ");
  // Offset 9 is the lowest of the three class bytes and directly follows the revision ID. Bytes 9,
  // 0x0A and 0x0B are interface, sub-class and base class, the order that GetPciClassNames
  // expects.
  PrintPciClassCode(Header + 9, TRUE);
  PRINT(u"\r\n");
}

//
// The PCI Express capability.
//
namespace {

constexpr UINTN kHeaderSize = 0x100;

// The capability's registers as read from the 256-byte header; bytes past
// its end read as 0 (nothing beyond the 256-byte space is read).
class PcieCapability {
 public:
  // Keeps the pointer and copies nothing, so the 256 bytes must stay valid while the object is
  // used. The offset needs no check here, as Get tests each byte it reads.
  PcieCapability(CONST UINT8 *Header, UINTN Offset) : Header_(Header), Offset_(Offset) {}
  // Builds the little-endian value from the highest byte down: bytes 0x34, 0x12 give 0x12 first
  // and then 0x1234. The loop condition tests before it decrements, which lets the unsigned index
  // include 0. Size may be at most 8.
  UINT64 Get(UINTN Register, UINTN Size) const {
    UINT64 Value = 0;
    for (UINTN Index = Size; Index-- > 0;) {
      // The bound is tested per byte, so a capability close to the end still shows what is there.
      // At offset 0xFE the ID and the next pointer are real, and every register from 2 on reads as
      // 0.
      const UINTN Where = Offset_ + Register + Index;
      Value = Value << 8 | (Where < kHeaderSize ? Header_[Where] : 0);
    }
    return Value;
  }
  // Bits 7:4 of the capabilities register. A low byte of 0x42 means version 2 and port type 4, a
  // Root Port. The result is 0 to 15, which is more than kPortTypes has names for, so use
  // PortTypeName for the text.
  UINTN PortType() const { return (UINTN)(Get(2, 1) >> 4) & 0x0F; }
  BOOLEAN SlotImplemented() const { return Bit(Get(2, 2), 8) != 0; }

 private:
  CONST UINT8 *Header_;
  UINTN Offset_;
};

// "  Label" padded with blanks to Column, then Value between %E and %N.
VOID Line(UINTN Column, CONST CHAR16 *Label, CONST CHAR16 *Value) {
  // With Column 36 and the 24 characters of "Capability Version(3:0):" the count starts at 26 and
  // ten blanks follow. A label that reaches the column or passes it gets no blank at all, so the
  // column must be chosen wider than the longest label.
  PRINT(u"  %s", Label);
  for (UINTN Used = 2 + StrLen(Label); Used < Column; Used++) {
    PRINT(u" ");
  }
  PRINT(u"%E%s%N\r\n", Value);
}
// Formats the value first and lets Line do the padding. Format must take exactly one UINTN, and
// its result has to fit the 64 characters; the size is given in bytes. The cast loses nothing for
// the register fields passed here, which have at most 32 bits.
VOID Number(UINTN Column, CONST CHAR16 *Label, CONST CHAR16 *Format, UINT64 Value) {
  CHAR16 Text[64];
  StrFormat(Text, sizeof(Text), Format, (UINTN)Value);
  Line(Column, Label, Text);
}
VOID Flag(UINTN Column, CONST CHAR16 *Label, UINT64 Register, UINTN Index) {
  Number(Column, Label, u"%d", Bit(Register, Index));
}

// Indexed by the port type, so the entries for 2 and 3 must stay to keep the Root Port at 4 and
// the names after it in place. Types 11 to 15 are beyond the array and are handled by
// PortTypeName.
constexpr CONST CHAR16 *kPortTypes[] = {
    u"PCI Express Endpoint",
    u"Legacy PCI Express Endpoint",
    u"Unknown Type",
    u"Unknonw Type",
    u"Root Port of PCI Express Root Complex",
    u"Upstream Port of PCI Express Switch",
    u"Downstream Port of PCI Express Switch",
    u"PCI Express to PCI/PCI-X Bridge",
    u"PCI/PCI-X to PCI Express Bridge",
    u"Root Complex Integrated Endpoint",
    u"Root Complex Event Collector",
};
// Eight texts for a three-bit field. The callers mask with 7 and index without a range check, so
// neither this array nor kL1Exit may become shorter.
constexpr CONST CHAR16 *kL0sExit[] = {u"Less than 64ns",          u"64ns to less than 128ns",
                                      u"128ns to less than 256ns", u"256ns to less than 512ns",
                                      u"512ns to less than 1us",   u"1us to less than 2us",
                                      u"2us-4us",                  u"More than 4us"};
constexpr CONST CHAR16 *kL1Exit[] = {u"Less than 1us",         u"1us to less than 2us",  u"2us to less than 4us",
                                     u"4us to less than 8us",  u"8us to less than 16us", u"16us to less than 32us",
                                     u"32us-64us",             u"More than 64us"};
// This array and the three below it are indexed by two-bit fields masked with 3, so each needs
// exactly four entries.
constexpr CONST CHAR16 *kScales[] = {u"1.0x", u"0.1x", u"0.01x", u"0.001x"};
constexpr CONST CHAR16 *kIndicators[] = {u"Reserved", u"On", u"Blink", u"Off"};
constexpr CONST CHAR16 *kAspmSupport[] = {u"Not", u"L0s", u"L1", u"L0s and L1"};
constexpr CONST CHAR16 *kAspmControl[] = {u"Disabled", u"L0s Entry Enabled", u"L1 Entry Enabled",
                                          u"L0s and L1 Entry Enabled"};

CONST CHAR16 *PortTypeName(UINTN Type) { return Type < ARRAY_SIZE(kPortTypes) ? kPortTypes[Type] : u"Unknown Type"; }

// The size is 128 shifted left by the code: 0 gives 128 bytes, 2 gives 512 and 5 gives 4096. The
// codes 6 and 7 of the three-bit field are shown as Unknown.
VOID Size(UINTN Column, CONST CHAR16 *Label, UINT64 Code) {
  if (Code <= 5) {
    Number(Column, Label, u"%d bytes", 128u << Code);
  } else {
    Line(Column, Label, u"Unknown");
  }
}

// Other is the text for a code without a known speed. It lets the link capabilities say Unknown
// and the link status say Reserved for the same code.
CONST CHAR16 *Speed(UINT64 Code, CONST CHAR16 *Other) {
  switch (Code) {
    case 1:
      return u"2.5 GT/s";
    case 2:
      return u"5.0 GT/s";
    case 3:
      return u"8.0 GT/s";
    default:
      return Other;
  }
}

// Types 0, 1 and 9 are the endpoint, the legacy endpoint and the endpoint integrated in the root
// complex. The event collector, type 10, does not count as one.
BOOLEAN IsEndpoint(UINTN Type) { return Type == 0 || Type == 1 || Type == 9; }

// This function and the ones for the other registers share one signature so that kPcieRows can
// hold pointers to them. A register word of 0x0142 shows version 2, type 4 as Root Port, slot
// implemented 1 and message number 0.
EFI_STATUS ExplainPcieCapabilitiesRegister(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(2, 2);
  constexpr UINTN C = 36;
  Number(C, u"Capability Version(3:0):", u"0x%04x", Value & 0x0F);
  Line(C, u"Device/PortType(7:4):", PortTypeName(Cap.PortType()));
  // Only a Root Port (4) and a switch Downstream Port (6) can have a slot below them, so the bit
  // is left out for other types. Explained uses the same two types for the slot registers.
  if (Cap.PortType() == 4 || Cap.PortType() == 6) {
    Flag(C, u"Slot Implemented(8):", Value, 8);
  }
  Number(C, u"Interrupt Message Number(13:9):", u"0x%05x", (Value >> 9) & 0x1F);
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieDeviceCapabilities(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(4, 4);
  const UINTN Type = Cap.PortType();
  constexpr UINTN C = 44;
  Size(C, u"Max_Payload_Size Supported(2:0):", Value & 7);
  Number(C, u"Phantom Functions Supported(4:3):", u"%d", (Value >> 3) & 3);
  Number(C, u"Extended Tag Field Supported(5):", u"%d-bit Tag field supported", Bit(Value, 5) ? 8 : 5);
  if (IsEndpoint(Type)) {
    const UINT64 L0s = (Value >> 6) & 7, L1 = (Value >> 9) & 7;
    // The three-bit code changes its unit on the way: 0 to 3 give 64 to 512 ns, 4 to 6 give 1, 2
    // and 4 us, and 7 means no limit. Code 3 is 64 shifted by 3, or 512 ns; code 5 is 1 shifted by
    // 1, or 2 us.
    if (L0s < 4) {
      Number(C, u"Endpoint L0s Acceptable Latency(8:6):", u"Maximum of %d ns", 64u << L0s);
    } else if (L0s < 7) {
      Number(C, u"Endpoint L0s Acceptable Latency(8:6):", u"Maximum of %d us", 1u << (L0s - 4));
    } else {
      Line(C, u"Endpoint L0s Acceptable Latency(8:6):", u"No limit");
    }
    // L1 uses microseconds throughout, from 1 us for code 0 to 64 us for code 6, so one formula
    // covers all codes but 7.
    if (L1 < 7) {
      Number(C, u"Endpoint L1 Acceptable Latency(11:9):", u"Maximum of %d us", 1u << L1);
    } else {
      Line(C, u"Endpoint L1 Acceptable Latency(11:9):", u"No limit");
    }
  }
  Flag(C, u"Role-based Error Reporting(15):", Value, 15);
  // The captured slot power limit is shown for a switch Upstream Port only, and the function level
  // reset bit for endpoints only. Other types get neither line, while the raw register printed
  // before still holds the bits.
  if (Type == 5) {
    Number(C, u"Captured Slot Power Limit Value(25:18):", u"0x%02x", (Value >> 18) & 0xFF);
    Line(C, u"Captured Slot Power Limit Scale(27:26):", kScales[(Value >> 26) & 3]);
  } else if (IsEndpoint(Type)) {
    Flag(C, u"Function Level Reset Capability(28):", Value, 28);
  }
  return EFI_SUCCESS;
}

// With a register of 0x2810, bits 4 and 11 are set, the payload code is 0 for 128 bytes, and bits
// 14:12 are 2 for a read request size of 512 bytes.
EFI_STATUS ExplainPcieDeviceControl(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(8, 2);
  constexpr UINTN C = 44;
  Flag(C, u"Correctable Error Reporting Enable(0):", Value, 0);
  Flag(C, u"Non-Fatal Error Reporting Enable(1):", Value, 1);
  Flag(C, u"Fatal Error Reporting Enable(2):", Value, 2);
  Flag(C, u"Unsupported Request Reporting Enable(3):", Value, 3);
  Flag(C, u"Enable Relaxed Ordering(4):", Value, 4);
  Size(C, u"Max_Payload_Size(7:5):", (Value >> 5) & 7);
  Flag(C, u"Extended Tag Field Enable(8):", Value, 8);
  Flag(C, u"Phantom Functions Enable(9):", Value, 9);
  Flag(C, u"Auxiliary (AUX) Power PM Enable(10):", Value, 10);
  Flag(C, u"Enable No Snoop(11):", Value, 11);
  Size(C, u"Max_Read_Request_Size(14:12):", (Value >> 12) & 7);
  // Bit 15 is explained only for the port type that kPortTypes names "PCI Express to PCI/PCI-X
  // Bridge".
  if (Cap.PortType() == 7) {
    Flag(42, u"Bridge Configuration Retry Enable(15):", Value, 15);
  }
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieDeviceStatus(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x0A, 2);
  constexpr UINTN C = 44;
  Flag(C, u"Correctable Error Detected(0):", Value, 0);
  Flag(C, u"Non-Fatal Error Detected(1):", Value, 1);
  Flag(C, u"Fatal Error Detected(2):", Value, 2);
  Flag(C, u"Unsupported Request Detected(3):", Value, 3);
  Flag(C, u"AUX Power Detected(4):", Value, 4);
  Flag(C, u"Transactions Pending(5):", Value, 5);
  return EFI_SUCCESS;
}

// A value of 0x00000C13 shows 8.0 GT/s from code 3, width x1 from bits 9:4, "L0s and L1 Supported"
// from bits 11:10, and an L0s exit latency below 64ns.
EFI_STATUS ExplainPcieLinkCapabilities(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x0C, 4);
  constexpr UINTN C = 54;
  CHAR16 Text[64];
  Line(C, u"Maximum Link Speed(3:0):", Speed(Value & 0x0F, u"Unknown"));
  Number(C, u"Maximum Link Width(9:4):", u"x%d", (Value >> 4) & 0x3F);
  // The word Supported is joined to the table text, which is why entry 0 of kAspmSupport is just
  // "Not".
  StrFormat(Text, sizeof(Text), u"%s Supported", kAspmSupport[(Value >> 10) & 3]);
  Line(C, u"Active State Power Management Support(11:10):", Text);
  Line(C, u"L0s Exit Latency(14:12):", kL0sExit[(Value >> 12) & 7]);
  Line(C, u"L1 Exit Latency(17:15):", kL1Exit[(Value >> 15) & 7]);
  Flag(C, u"Clock Power Management(18):", Value, 18);
  Flag(C, u"Surprise Down Error Reporting Capable(19):", Value, 19);
  Flag(C, u"Data Link Layer Link Active Reporting Capable(20):", Value, 20);
  Flag(C, u"Link Bandwidth Notification Capability(21):", Value, 21);
  Number(C, u"Port Number(31:24):", u"0x%02x", (Value >> 24) & 0xFF);
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieLinkControl(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x10, 2);
  const UINTN Type = Cap.PortType();
  constexpr UINTN C = 54;
  Line(C, u"Active State Power Management Control(1:0):", kAspmControl[Value & 3]);
  // Switch ports, types 5 and 6, get no line for the read completion boundary. For the others a
  // clear bit 3 means 64 bytes and a set one 128.
  if (Type != 5 && Type != 6) {
    Number(C, u"Read Completion Boundary (RCB)(3):", u"%d byte", Bit(Value, 3) ? 128 : 64);
  }
  // A Root Port, a switch Downstream Port and type 8 get this line; endpoints, an Upstream Port
  // and type 7 do not. Type 9 is also kept away earlier, as Explained skips the link registers for
  // it.
  if (Type != 0 && Type != 1 && Type != 5 && Type != 7 && Type != 9 && Type != 13 && Type != 15) {
    Flag(C, u"Link Disable(4):", Value, 4);
  }
  Flag(C, u"Common Clock Configuration(6):", Value, 6);
  Flag(C, u"Extended Synch(7):", Value, 7);
  Flag(C, u"Enable Clock Power Management(8):", Value, 8);
  Flag(C, u"Hardware Autonomous Width Disable(9):", Value, 9);
  Flag(C, u"Link Bandwidth Management Interrupt Enable(10):", Value, 10);
  Flag(C, u"Link Autonomous Bandwidth Interrupt Enable(11):", Value, 11);
  return EFI_SUCCESS;
}

// Shows the state of the link now, where the link capabilities show its maximum. A value of 0x1042
// reads 5.0 GT/s, width x4 and slot clock configuration 1.
EFI_STATUS ExplainPcieLinkStatus(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x12, 2);
  constexpr UINTN C = 54;
  Line(C, u"Current Link Speed(3:0):", Speed(Value & 0x0F, u"Reserved"));
  Number(C, u"Negotiated Link Width(9:4):", u"x%d", (Value >> 4) & 0x3F);
  Flag(C, u"Link Training(11):", Value, 11);
  Flag(C, u"Slot Clock Configuration(12):", Value, 12);
  Flag(C, u"Data Link Layer Link Active(13):", Value, 13);
  Flag(C, u"Link Bandwidth Management Status(14):", Value, 14);
  Flag(C, u"Link Autonomous Bandwidth Status(15):", Value, 15);
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieSlotCapabilities(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x14, 4);
  constexpr UINTN C = 54;
  Flag(C, u"Attention Button Present(0):", Value, 0);
  Flag(C, u"Power Controller Present(1):", Value, 1);
  Flag(C, u"MRL Sensor Present(2):", Value, 2);
  Flag(C, u"Attention Indicator Present(3):", Value, 3);
  Flag(C, u"Power Indicator Present(4):", Value, 4);
  Flag(C, u"Hot-Plug Surprise(5):", Value, 5);
  Flag(C, u"Hot-Plug Capable(6):", Value, 6);
  Number(C, u"Slot Power Limit Value(14:7):", u"0x%02x", (Value >> 7) & 0xFF);
  Line(C, u"Slot Power Limit Scale(16:15):", kScales[(Value >> 15) & 3]);
  Flag(C, u"Electromechanical Interlock Present(17):", Value, 17);
  Flag(C, u"No Command Completed Support(18):", Value, 18);
  // The slot number takes the top 13 bits of the dword. A register of 0x00280000 shifted right by
  // 19 gives slot 5.
  Number(C, u"Physical Slot Number(31:19):", u"%d", (Value >> 19) & 0x1FFF);
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieSlotControl(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x18, 2);
  constexpr UINTN C = 54;
  Flag(C, u"Attention Button Pressed Enable(0):", Value, 0);
  Flag(C, u"Power Fault Detected Enable(1):", Value, 1);
  Flag(C, u"MRL Sensor Changed Enable(2):", Value, 2);
  Flag(C, u"Presence Detect Changed Enable(3):", Value, 3);
  Flag(C, u"Command Completed Interrupt Enable(4):", Value, 4);
  Flag(C, u"Hot-Plug Interrupt Enable(5):", Value, 5);
  Line(C, u"Attention Indicator Control(7:6):", kIndicators[(Value >> 6) & 3]);
  Line(C, u"Power Indicator Control(9:8):", kIndicators[(Value >> 8) & 3]);
  // The sense is inverted against the flags around it: a set bit 10 means that power is off.
  Line(C, u"Power Controller Control(10):", Bit(Value, 10) ? u"Power Off" : u"Power On");
  Flag(C, u"Electromechanical Interlock Control(11):", Value, 11);
  Flag(C, u"Data Link Layer State Changed Enable(12):", Value, 12);
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieSlotStatus(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x1A, 2);
  constexpr UINTN C = 41;
  Flag(C, u"Attention Button Pressed(0):", Value, 0);
  Flag(C, u"Power Fault Detected(1):", Value, 1);
  Flag(C, u"MRL Sensor Changed(2):", Value, 2);
  Flag(C, u"Presence Detect Changed(3):", Value, 3);
  Flag(C, u"Command Completed(4):", Value, 4);
  // Bits 5 to 7 report a present state and not an event, so both of their values get a text
  // instead of 0 or 1.
  Line(C, u"MRL Sensor State(5):", Bit(Value, 5) ? u"MRL  Opened" : u"MRL  Closed");
  Line(C, u"Presence Detect State(6):", Bit(Value, 6) ? u"Card Present in slot" : u"Slot Empty");
  Line(C, u"Electromechanical Interlock Status(7):",
       Bit(Value, 7) ? u"Electromechanical Interlock Engaged" : u"Electromechanical Interlock Disengaged");
  Flag(C, u"Data Link Layer State Changed(8):", Value, 8);
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieRootControl(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x1C, 2);
  constexpr UINTN C = 48;
  Flag(C, u"System Error on Correctable Error Enable(0):", Value, 0);
  Flag(C, u"System Error on Non-Fatal Error Enable(1):", Value, 1);
  Flag(C, u"System Error on Fatal Error Enable(2):", Value, 2);
  Flag(C, u"PME Interrupt Enable(3):", Value, 3);
  Flag(C, u"CRS Software Visibility Enable(4):", Value, 4);
  return EFI_SUCCESS;
}

EFI_STATUS ExplainPcieRootCapabilities(const PcieCapability &Cap) {
  Flag(48, u"CRS Software Visibility(0):", Cap.Get(0x1E, 2), 0);
  return EFI_SUCCESS;
}

// The low word names the requester and the flags start above it: 0x00010100 shows requester
// 0x0100, PME Status 1 and PME Pending 0.
EFI_STATUS ExplainPcieRootStatus(const PcieCapability &Cap) {
  const UINT64 Value = Cap.Get(0x20, 4);
  constexpr UINTN C = 48;
  Number(C, u"PME Requester ID(15:0):", u"0x%04x", Value & 0xFFFF);
  Flag(C, u"PME Status(16):", Value, 16);
  Flag(C, u"PME Pending(17):", Value, 17);
  return EFI_SUCCESS;
}

// Groups the registers by the port types they apply to; Explained holds the rule for each group.
// End belongs to no register and marks the last row of kPcieRows.
enum class RegisterKind : UINT32 { Common, Device, Link, Slot, Root, End };

// One register of the capability. Label is a print format that takes two values, the register's
// offset and its content. Offset counts from the start of the capability, not of the configuration
// space. Explain may be null for a register that has only its raw value to show.
struct PCIE_REGISTER_EXPLAIN_ROW {
  CONST CHAR16 *Label;
  UINT64 Offset;
  UINT32 Width;  // 0 byte, 1 word, 2 dword
  EFI_STATUS (*Explain)(const PcieCapability &Cap);
  RegisterKind Kind;
};

// Rows are printed in this order, and the first two share one line because the first has no line
// end. The hex digits in a label must suit the width: 02x for 0, 04x for 1 and 08x for 2. The row
// with kind End must stay last, as the loop in ExplainPcieCapability stops on nothing else.
constexpr PCIE_REGISTER_EXPLAIN_ROW kPcieRows[] = {
    {u"CapID(%2x):          %E%02x%N", 0x00, 0, nullptr, RegisterKind::Common},
    {u"            NextCap Ptr(%2x):    %E%02x%N\r\n", 0x01, 0, nullptr, RegisterKind::Common},
    {u"Cap Register(%2x):             %E%04x%N\r\n", 0x02, 1, ExplainPcieCapabilitiesRegister, RegisterKind::Common},
    {u"Device Capabilities(%2x):      %E%08x%N\r\n", 0x04, 2, ExplainPcieDeviceCapabilities, RegisterKind::Device},
    {u"Device Control(%2x):           %E%04x%N\r\n", 0x08, 1, ExplainPcieDeviceControl, RegisterKind::Device},
    {u"Device Status(%2x):            %E%04x%N\r\n", 0x0A, 1, ExplainPcieDeviceStatus, RegisterKind::Device},
    {u"Link Capabilities(%2x):        %E%08x%N\r\n", 0x0C, 2, ExplainPcieLinkCapabilities, RegisterKind::Link},
    {u"Link Control(%2x):             %E%04x%N\r\n", 0x10, 1, ExplainPcieLinkControl, RegisterKind::Link},
    {u"Link Status(%2x):              %E%04x%N\r\n", 0x12, 1, ExplainPcieLinkStatus, RegisterKind::Link},
    {u"Slot Capabilities(%2x):        %E%08x%N\r\n", 0x14, 2, ExplainPcieSlotCapabilities, RegisterKind::Slot},
    {u"Slot Control(%2x):             %E%04x%N\r\n", 0x18, 1, ExplainPcieSlotControl, RegisterKind::Slot},
    {u"Slot Status(%2x):              %E%04x%N\r\n", 0x1A, 1, ExplainPcieSlotStatus, RegisterKind::Slot},
    {u"Root Control(%2x):             %E%04x%N\r\n", 0x1C, 1, ExplainPcieRootControl, RegisterKind::Root},
    {u"Root Capabilities(%2x):        %E%04x%N\r\n", 0x1E, 1, ExplainPcieRootCapabilities, RegisterKind::Root},
    {u"Root Status(%2x):              %E%08x%N\r\n", 0x20, 2, ExplainPcieRootStatus, RegisterKind::Root},
    {nullptr, 0, 0, nullptr, RegisterKind::End},
};

// Whether a row's explanation is shown for this port.
BOOLEAN Explained(const PCIE_REGISTER_EXPLAIN_ROW &Row, const PcieCapability &Cap) {
  const UINTN Type = Cap.PortType();
  switch (Row.Kind) {
    case RegisterKind::Common:
    case RegisterKind::Device:
      return TRUE;
    case RegisterKind::Link:
      // Types 9 and 10 sit inside the root complex and have no link of their own, so their link
      // registers are not taken apart.
      return Type != 9 && Type != 10;
    case RegisterKind::Slot:
      // The port type alone is not enough: a Root Port or Downstream Port without a slot would
      // otherwise have meaningless slot bits explained.
      return (Type == 4 || Type == 6) && Cap.SlotImplemented();
    case RegisterKind::Root:
      return Type == 4;
    default:
      return FALSE;
  }
}

}  // namespace

// Offset is where the capability starts in the 256 bytes at Header. FALSE means that the user
// asked to stop, perhaps with part of the table already printed; TRUE means that all rows were
// done.
BOOLEAN ExplainPcieCapability(CONST UINT8 *Header, UINTN Offset) {
  const PcieCapability Cap(Header, Offset);
  if (ShellBreakRequested()) {
    return FALSE;
  }
  PRINT(u"\r\nPci Express device capability structure:\r\n");
  for (const PCIE_REGISTER_EXPLAIN_ROW *Row = kPcieRows; Row->Kind != RegisterKind::End; Row++) {
    // Tested once for each row, so a stop takes effect between registers and never in the middle
    // of an explanation.
    if (ShellBreakRequested()) {
      return FALSE;
    }
    // The width code becomes a byte count by a shift: 0, 1 and 2 give 1, 2 and 4 bytes. The raw
    // value is printed for every row, even where Explained then holds back the details.
    PRINT(Row->Label, (UINTN)Row->Offset, (UINTN)Cap.Get(Row->Offset, (UINTN)1 << Row->Width));
    if (Row->Explain != nullptr && Explained(*Row, Cap)) {
      Row->Explain(Cap);
    }
  }
  return TRUE;
}

//
// The extended capabilities.
//
namespace {

// The 4096 bytes of PCI Express configuration space less the first 0x100. Positions in this part
// count from offset 0x100, and kExtendedBase is added or taken off to convert between them and
// configuration offsets.
constexpr UINTN kExtendedSize = 0xF00;
constexpr UINTN kExtendedBase = 0x100;

// One extended capability inside the extended space: reads past the end of
// the space give 0, and its dump stops at the end.
class ExtendedCapability {
 public:
  // Keeps a pointer to the space, which must have kExtendedSize readable bytes and outlive the
  // object. Position is the capability's distance from offset 0x100.
  ExtendedCapability(CONST UINT8 *Extended, UINTN Position) : Extended_(Extended), Position_(Position) {}
  // Works byte by byte like PcieCapability::Get, with the end of the extended space as its limit.
  // Field offsets computed from a count in the device's own registers can therefore go past the
  // end and simply read 0.
  UINT64 Get(UINTN Register, UINTN Size) const {
    UINT64 Value = 0;
    for (UINTN Index = Size; Index-- > 0;) {
      const UINTN Where = Position_ + Register + Index;
      Value = Value << 8 | (Where < kExtendedSize ? Extended_[Where] : 0);
    }
    return Value;
  }
  // Size bytes from Register with the hex-row printer, as configuration
  // offsets; nothing past the space.
  VOID Dump(UINTN Indent, UINTN Register, UINTN Size) const {
    const UINTN Start = Position_ + Register;
    // Must come before the size is cut: with a start past the end, the unsigned subtraction below
    // would wrap to a huge size.
    if (Start >= kExtendedSize) {
      return;
    }
    // Compares with the room left rather than adding start and size. At position 0xEF0 a dump of
    // 0x48 bytes is cut to 0x10 and shown from configuration offset 0xFF0.
    if (Size > kExtendedSize - Start) {
      Size = kExtendedSize - Start;
    }
    PrintHexRows(Indent, kExtendedBase + Start, Size, Extended_ + Start);
  }

 private:
  CONST UINT8 *Extended_;
  UINTN Position_;
};

VOID Title(CONST CHAR16 *Text) { PRINT(u"  %s\r\n", Text); }

// "    Name" padded to 31 characters, then Value as Format gives it.
VOID Field(CONST CHAR16 *Name, CONST CHAR16 *Format, UINT64 Value) {
  PRINT(u"    %s", Name);
  // Counts the name without its four leading blanks, so values start in column 35.
  // "RootComplexLinkCapabilities" has 27 characters and gets four blanks.
  for (UINTN Used = StrLen(Name); Used < 31; Used++) {
    PRINT(u" ");
  }
  // A 64-bit field's format says so with its L.
  BOOLEAN Wide = FALSE;
  for (CONST CHAR16 *Each = Format; *Each != 0; Each++) {
    Wide = Wide || *Each == u'L';
  }
  // The argument must have the size that the format reads. Where UINTN has 32 bits, a 64-bit value
  // passed for a plain %x, or a narrowed one for %Lx, would not match. Any capital L in the format
  // counts, so Format should hold no other text with that letter.
  if (Wide) {
    PRINT(Format, Value);
  } else {
    PRINT(Format, (UINTN)Value);
  }
  PRINT(u"\r\n");
}

// Name is a format that takes the index, and the finished name must fit the 48 characters of the
// buffer.
VOID Indexed(CONST CHAR16 *Name, UINTN Index, CONST CHAR16 *Format, UINT64 Value) {
  CHAR16 Text[48];
  StrFormat(Text, sizeof(Text), Name, Index);
  Field(Text, Format, Value);
}

// Prints one capability and returns the size of its dump.
UINTN ExplainAer(const ExtendedCapability &Cap) {
  static constexpr CONST CHAR16 *kDwords[] = {
      u"UncorrectableErrorStatus", u"UncorrectableErrorMask", u"UncorrectableErrorSeverity",
      u"CorrectableErrorStatus",   u"CorrectableErrorMask",   u"AdvancedErrorCapAndControl",
      u"HeaderLog1",               u"HeaderLog2",             u"HeaderLog3",
      u"HeaderLog4",               u"RootErrorCommand",       u"RootErrorStatus"};
  Title(u"Advanced Error Reporting");
  // Entry i lies at 4 + 4 * i, after the four-byte capability header: HeaderLog1 is entry 6 at
  // 0x1C and RootErrorStatus entry 11 at 0x30. The order of the names is therefore the register
  // order.
  for (UINTN Index = 0; Index < ARRAY_SIZE(kDwords); Index++) {
    Field(kDwords[Index], u"%08x", Cap.Get(4 + 4 * Index, 4));
  }
  Field(u"ErrorSourceIdentification", u"%04x", Cap.Get(0x34, 2));
  Field(u"CorrectableErrorSourceIden", u"%04x", Cap.Get(0x36, 2));
  for (UINTN Index = 0; Index < 4; Index++) {
    Indexed(u"TlpPrefixLog%d", Index + 1, u"%08x", Cap.Get(0x38 + 4 * Index, 4));
  }
  return 0x48;
}

UINTN ExplainVirtualChannel(const ExtendedCapability &Cap) {
  const UINT64 Capability1 = Cap.Get(4, 4);
  // The low three bits hold the count, 0 to 7. They are shown apart from the rest of the register,
  // which is shifted down by 3 before it is printed.
  const UINTN Count = (UINTN)(Capability1 & 7);
  Title(u"Virtual (Multi) Channel Capability");
  Field(u"ExtendedVcCount", u"%08x", Count);
  Field(u"PortCapability1", u"%08x", Capability1 >> 3);
  Field(u"PortCapability2", u"%08x", Cap.Get(8, 3));
  Field(u"ArbitrationTableOffset", u"%08x", Cap.Get(0x0B, 1));
  Field(u"PortVcControl", u"%04x", Cap.Get(0x0C, 2));
  Field(u"PortVcStatus", u"%04x", Cap.Get(0x0E, 2));
  for (UINTN Item = 1; Item <= Count; Item++) {
    // Records are 12 bytes long and start at 0x10, so item 2 lies at 0x1C. The status word is at
    // 10 in the record, after two bytes that are not shown.
    const UINTN Record = 0x10 + 12 * (Item - 1);
    PRINT(u"  Virtual Channel Capability Extended Item[%x]\r\n", Item);
    Field(u"ResourceCapability", u"%08x", Cap.Get(Record, 3));
    Field(u"ArbitrationTableOffset", u"%08x", Cap.Get(Record + 3, 1));
    Field(u"ResourceControl", u"%08x", Cap.Get(Record + 4, 4));
    Field(u"ResourceStatus", u"%04x", Cap.Get(Record + 10, 2));
  }
  return 0x1C + 12 * Count;
}

UINTN ExplainSerialNumber(const ExtendedCapability &Cap) {
  Title(u"Serial Number");
  // The eight bytes are read as one little-endian number, and the L in the format keeps its upper
  // half from being cut.
  Field(u"SerialNumber", u"%016Lx", Cap.Get(4, 8));
  return 0x0C;
}

UINTN ExplainPowerBudgeting(const ExtendedCapability &Cap) {
  Title(u"Power Budgeting");
  Field(u"DataSelect", u"%02x", Cap.Get(4, 1));
  Field(u"Data", u"%08x", Cap.Get(8, 4));
  Field(u"PowerBudgetCapability", u"%02x", Cap.Get(0x0C, 1) & 1);
  return 0x10;
}

UINTN ExplainLinkDeclaration(const ExtendedCapability &Cap) {
  const UINT64 Description = Cap.Get(4, 4);
  const UINTN Entries = (UINTN)(Description >> 8) & 0xFF;
  Title(u"Link Declaration");
  Field(u"ElementSelfDescription", u"%08x", Description);
  for (UINTN Entry = 1; Entry <= Entries; Entry++) {
    Indexed(u"LinkEntry[%x]", Entry, u"%08x", Cap.Get(0x0C + 4 * (Entry - 1), 4));
  }
  return 0x0C + 4 * Entries;
}

UINTN ExplainLinkControl(const ExtendedCapability &Cap) {
  Title(u"Link Control");
  Field(u"RootComplexLinkCapabilities", u"%08x", Cap.Get(4, 4));
  Field(u"RootComplexLinkControl", u"%04x", Cap.Get(8, 2));
  Field(u"RootComplexLinkStatus", u"%04x", Cap.Get(0x0A, 2));
  return 0x0C;
}

UINTN ExplainEventCollector(const ExtendedCapability &Cap) {
  Title(u"Event Collector Endpoint Association");
  // The 4 in the format is a minimum number of digits, so the four-byte bitmap is still printed in
  // full when it needs more.
  Field(u"AssociationBitmap", u"%04x", Cap.Get(4, 4));
  return 0x08;
}

UINTN ExplainRcrb(const ExtendedCapability &Cap) {
  Title(u"RCRB");
  Field(u"VendorId", u"%04x", Cap.Get(4, 2));
  Field(u"DeviceId", u"%04x", Cap.Get(6, 2));
  Field(u"RcrbCapabilities", u"%04x", Cap.Get(8, 4));
  Field(u"RcrbControl", u"%04x", Cap.Get(0x0C, 4));
  return 0x14;
}

UINTN ExplainVendorSpecific(const ExtendedCapability &Cap) {
  const UINT64 Header = Cap.Get(4, 4);
  Title(u"VendorSpecific");
  Field(u"VendorSpecificHeader", u"%04x", Header);
  // The length comes from the top 12 bits of the device's own header: 0x01810002 gives 0x018, or
  // 24 bytes. It is not checked here, because Dump cuts it at the end of the space.
  return (UINTN)(Header >> 20);
}

UINTN ExplainAcs(const ExtendedCapability &Cap) {
  const UINT64 Capability = Cap.Get(4, 2);
  Title(u"ACS");
  Field(u"CapabilityRegister", u"%04x", Capability);
  Field(u"ControlRegister", u"%04x", Cap.Get(6, 2));
  // Bit 5 tells that the function has the egress control vector. Without it the capability ends
  // after the control register, and the bytes behind it could belong to something else.
  if (Bit(Capability, 5) == 0) {
    return 0x08;
  }
  for (UINTN Index = 1; Index <= 32; Index++) {
    Indexed(u"EgressControlVectorByte[%x]", Index, u"%02x", Cap.Get(0x08 + Index - 1, 1));
  }
  return 0x28;
}

UINTN ExplainAri(const ExtendedCapability &Cap) {
  Title(u"ARI");
  Field(u"AriCapability", u"%04x", Cap.Get(4, 2));
  Field(u"AriControl", u"%04x", Cap.Get(6, 2));
  return 0x08;
}

UINTN ExplainMulticast(const ExtendedCapability &Cap) {
  Title(u"MultiCast Capability");
  Field(u"MultiCastCapability", u"%04x", Cap.Get(4, 2));
  Field(u"MulticastControl", u"%04x", Cap.Get(6, 2));
  Field(u"McBaseAddress", u"%016Lx", Cap.Get(0x08, 8));
  Field(u"McReceiveAddress", u"%016Lx", Cap.Get(0x10, 8));
  Field(u"McBlockAll", u"%016Lx", Cap.Get(0x18, 8));
  Field(u"McBlockUntranslated", u"%016Lx", Cap.Get(0x20, 8));
  Field(u"McOverlayBar", u"%016Lx", Cap.Get(0x28, 8));
  return 0x30;
}

UINTN ExplainResizableBar(const ExtendedCapability &Cap) {
  // The number of BARs is in bits 7:5 of the first control register, which is why it is read at 8
  // before the loop. A word of 0x0040 gives 2, and the second pair is then read at 0x0C and 0x10.
  const UINTN Count = (UINTN)(Cap.Get(8, 2) >> 5) & 7;
  for (UINTN Bar = 1; Bar <= Count; Bar++) {
    PRINT(u"  Resizeable Bar Capability [%x]\r\n", Bar);
    Field(u"ResizableBarCapability", u"%08x", Cap.Get(4 + 8 * (Bar - 1), 4));
    Field(u"ResizableBarControl", u"%04x", Cap.Get(8 + 8 * (Bar - 1), 2));
  }
  return 8 * Count;
}

UINTN ExplainDpa(const ExtendedCapability &Cap) {
  const UINT64 Capability = Cap.Get(4, 4);
  Title(u"DPA");
  Field(u"DpaCapability", u"%04x", Capability);
  Field(u"DpaLatencyIndicator", u"%04x", Cap.Get(8, 4));
  Field(u"DpaStatus", u"%04x", Cap.Get(0x0C, 2));
  Field(u"DpaControl", u"%04x", Cap.Get(0x0E, 2));
  // The field holds the count less one, so 3 gives four array bytes, at 0x10 to 0x13, and 0 still
  // gives one.
  for (UINTN Index = 1; Index <= (Capability & 0x0F) + 1; Index++) {
    Indexed(u"DpaPowerAllocationArray[%x]", Index, u"%02x", Cap.Get(0x10 + Index - 1, 1));
  }
  return 0x10 + (UINTN)(Capability & 0x0F);
}

UINTN ExplainTph(const ExtendedCapability &Cap) {
  const UINT64 Capability = Cap.Get(4, 4);
  const UINTN TableSize = 2 * ((UINTN)(Capability >> 16) & 0x7FF);
  Title(u"TPH");
  Field(u"TphRequesterCapability", u"%08x", Capability);
  Field(u"TphRequesterControl", u"%04x", Cap.Get(8, 4));
  PRINT(u"    TphTable (optional):\r\n");
  // The 11-bit size field can ask for up to 4094 bytes, more than the whole extended space, so
  // this relies on the cut made in Dump.
  Cap.Dump(8, 0x0C, TableSize);
  return 0x0C + TableSize;
}

UINTN ExplainLtr(const ExtendedCapability &Cap) {
  Title(u"Latency Tolerance Reporting");
  Field(u"MaxSnoopLatency", u"%04x", Cap.Get(4, 2));
  Field(u"MaxNoSnoopLatency", u"%04x", Cap.Get(6, 2));
  return 0x08;
}

// The number of lanes is not in this capability and has to come from the caller. Each lane takes
// two bytes: width 16 gives a table of 32 bytes and a dump size of 0x2C.
UINTN ExplainSecondaryPcie(const ExtendedCapability &Cap, UINTN MaxLinkWidth) {
  Title(u"Secondary PCI Express Extended Capability");
  Field(u"LinkControl3", u"%08x", Cap.Get(4, 4));
  Field(u"LaneErrorStatus", u"%08x", Cap.Get(8, 4));
  PRINT(u"    EqualizationControl:\r\n");
  Cap.Dump(8, 0x0C, 2 * MaxLinkWidth);
  return 0x0C + 2 * MaxLinkWidth;
}

// Prints the capability with ID and returns its dump size; FALSE for an ID
// without an interpretation.
BOOLEAN ExplainExtended(UINT16 Id, const ExtendedCapability &Cap, UINTN MaxLinkWidth, UINTN *DumpSize) {
  // On FALSE nothing has been printed and DumpSize is unchanged. A new capability needs a case
  // here and a function that prints it and returns its size from the start of the capability
  // header.
  switch (Id) {
    case 0x01: *DumpSize = ExplainAer(Cap); return TRUE;
    case 0x02:
    // Both IDs have the same register layout, so one function serves them.
    case 0x08: *DumpSize = ExplainVirtualChannel(Cap); return TRUE;
    case 0x03: *DumpSize = ExplainSerialNumber(Cap); return TRUE;
    case 0x04: *DumpSize = ExplainPowerBudgeting(Cap); return TRUE;
    case 0x05: *DumpSize = ExplainLinkDeclaration(Cap); return TRUE;
    case 0x06: *DumpSize = ExplainLinkControl(Cap); return TRUE;
    case 0x07: *DumpSize = ExplainEventCollector(Cap); return TRUE;
    case 0x0A: *DumpSize = ExplainRcrb(Cap); return TRUE;
    case 0x0B: *DumpSize = ExplainVendorSpecific(Cap); return TRUE;
    case 0x0D: *DumpSize = ExplainAcs(Cap); return TRUE;
    case 0x0E: *DumpSize = ExplainAri(Cap); return TRUE;
    case 0x12: *DumpSize = ExplainMulticast(Cap); return TRUE;
    case 0x15: *DumpSize = ExplainResizableBar(Cap); return TRUE;
    case 0x16: *DumpSize = ExplainDpa(Cap); return TRUE;
    case 0x17: *DumpSize = ExplainTph(Cap); return TRUE;
    case 0x18: *DumpSize = ExplainLtr(Cap); return TRUE;
    case 0x19: *DumpSize = ExplainSecondaryPcie(Cap, MaxLinkWidth); return TRUE;
    default: return FALSE;
  }
}

}  // namespace

// Follows the chain of capabilities that starts at offset 0x100. Extended must point to the byte
// at that offset, with kExtendedSize bytes readable. Filter is one capability ID, or 0xFFFF for
// all of them. MaxLinkWidth is used only for the secondary PCI Express capability.
VOID ExplainPcieExtendedCapabilities(CONST UINT8 *Extended, UINT16 Filter, UINTN MaxLinkWidth) {
  // Each dword of the space is visited once at most: a next offset that
  // comes back ends the walk.
  UINT8 Visited[kExtendedSize / 4 / 8] = {};
  UINTN Position = 0;
  // A header has four bytes, so the walk goes on only where a whole one fits. The same test keeps
  // the index into Visited below its 120 bytes.
  while (Position + 4 <= kExtendedSize) {
    UINT8 &Mark = Visited[Position / 4 / 8];
    // One bit stands for one dword: position 0x40 is dword 16, which is bit 0 of byte 2.
    const UINT8 Mask = (UINT8)(1u << (Position / 4 % 8));
    // Without this test, two capabilities that point at each other would keep the loop running
    // forever.
    if ((Mark & Mask) != 0) {
      break;
    }
    Mark |= Mask;
    const ExtendedCapability Cap(Extended, Position);
    const UINT64 Header = Cap.Get(0, 4);
    const UINT16 Id = (UINT16)Header;
    // The header holds the ID in bits 15:0, the version in 19:16 and the next offset in 31:20.
    // 0x14820001 is ID 1, version 2, with the next capability at 0x148, which is position 0x48.
    const UINTN Version = (UINTN)(Header >> 16) & 0x0F, Next = (UINTN)(Header >> 20);
    if (Id == 0 || Version == 0) {
      break;
    }
    // The filter affects only what is printed. The walk goes on past capabilities that do not
    // match and past a match too, so several with the same ID are all shown.
    if (Filter == 0xFFFF || Filter == Id) {
      UINTN DumpSize = 0;
      if (ExplainExtended(Id, Cap, MaxLinkWidth, &DumpSize)) {
        // The dump starts at register 0, so it repeats the capability header and the explained
        // fields as raw bytes. It comes second because the size is known only after the
        // explanation.
        Cap.Dump(4, 0, DumpSize);
      } else {
        PRINT(u"Unknown PCIe extended capability ID (%04xh).  No interpretation available.\r\n", (UINTN)Id);
      }
    }
    // A next offset of 0 is the normal end of the chain. Any other value below 0x100 lies outside
    // the extended space and would make the subtraction below wrap.
    if (Next < kExtendedBase) {
      break;
    }
    Position = Next - kExtendedBase;
  }
}
