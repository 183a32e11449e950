// The reading of one SMBIOS structure: the common head, then the fields of
// its type, each shown only when the table's version and the structure's
// length say it is there.
#include "UefiShellDebug1CommandsLib.h"
#include "Smbios.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>

namespace {

#define PRINT(...) ShellPrintFormatAt(-1, -1, __VA_ARGS__)

// One row of a value table: a value (or, when the high byte is above the
// low one, the range low to high), or a bit number; and its text.
struct SMBIOS_VALUE_TEXT {
  UINT16 Key;
  CONST CHAR16 *Text;
};

constexpr SMBIOS_VALUE_TEXT kStructureTypes[] = {
    {0x00, u" BIOS Information"},
    {0x01, u" System Information"},
    {0x02, u" Base Board Information"},
    {0x03, u" System Enclosure"},
    {0x04, u" Processor Information"},
    {0x05, u" Memory Controller Information "},
    {0x06, u" Memory Module Information "},
    {0x07, u" Cache Information "},
    {0x08, u" Port Connector Information "},
    {0x09, u" System Slots "},
    {0x0A, u" On Board Devices Information  "},
    {0x0B, u" OEM Strings"},
    {0x0C, u" System Configuration Options "},
    {0x0D, u" BIOS Language Information  "},
    {0x0E, u" Group Associations "},
    {0x0F, u" System Event Log "},
    {0x10, u" Physical Memory Array "},
    {0x11, u" Memory Device "},
    {0x12, u" 32-bit Memory Error Information "},
    {0x13, u" Memory Array Mapped Address "},
    {0x14, u" Memory Device Mapped Address  "},
    {0x15, u" Built-in Pointing Device "},
    {0x16, u" Portable Battery "},
    {0x17, u" System Reset "},
    {0x18, u" Hardware Security "},
    {0x19, u" System Power Controls "},
    {0x1A, u" Voltage Probe "},
    {0x1B, u" Cooling Device "},
    {0x1C, u" Temperature Probe "},
    {0x1D, u" Electrical Current Probe "},
    {0x1E, u" Out-of-Band Remote Access  "},
    {0x1F, u" Boot Integrity Services (BIS) Entry Point"},
    {0x20, u" System Boot Information "},
    {0x21, u" 64-bit Memory Error Information "},
    {0x22, u" Management Device "},
    {0x23, u" Management Device Component "},
    {0x24, u" Management Device Threshold Data "},
    {0x25, u" Memory Channel "},
    {0x26, u" IPMI Device Information "},
    {0x27, u" System Power Supply"},
    {0x28, u" Additional Information"},
    {0x29, u" Onboard Devices Extended Information"},
    {0x2A, u" Management Controller Host Interface"},
    {0x2B, u" TPM Device"},
    {0x7E, u" Inactive"},
    {0x7F, u" End-of-Table "},
};

constexpr SMBIOS_VALUE_TEXT kWakeupTypes[] = {
    {0x00, u" Reserved"},         {0x01, u" Other"},      {0x02, u" Unknown"},     {0x03, u" APM Timer"},
    {0x04, u" Modem Ring"},       {0x05, u" LAN Remote"}, {0x06, u" Power Switch"}, {0x07, u" PCI PME#"},
};

constexpr SMBIOS_VALUE_TEXT kBoardFeatures[] = {
    {0, u" Hosting board"}, {1, u" Requires at least one daughter board"}, {2, u" Removable"},
    {3, u" Replaceable"},   {4, u" Hot swappable"},
};

constexpr SMBIOS_VALUE_TEXT kBoardTypes[] = {
    {0x01, u" Unknown"},
    {0x02, u" Other"},
    {0x03, u" Server Blade"},
    {0x04, u" Connectivity Switch"},
    {0x05, u" System Management Module"},
    {0x06, u" Processor Module"},
    {0x07, u" I/O Module"},
    {0x08, u" Memory Module"},
    {0x09, u" Daughter board"},
    {0x0A, u" Motherboard"},
    {0x0B, u" Processor/Memory Module"},
    {0x0C, u" Processor/IO Module"},
    {0x0D, u" Interconnect Board"},
};

template <UINTN N>
VOID Lookup(const SMBIOS_VALUE_TEXT (&Table)[N], UINT16 Key) {
  CHAR16 Buffer[66] = {};
  for (const SMBIOS_VALUE_TEXT &Row : Table) {
    const UINT8 Low = (UINT8)Row.Key, High = (UINT8)(Row.Key >> 8);
    if (High > Low ? (Low <= Key && Key <= High) : Row.Key == Key) {
      UINTN Length = 0;
      for (; Row.Text[Length] != 0 && Length < 65; Length++) {
        Buffer[Length] = Row.Text[Length];
      }
      if (Length < 65) {
        Buffer[Length] = u'\n';
      }
      PRINT(Buffer);
      return;
    }
  }
  PRINT(u"Undefined Value\n");
}

template <UINTN N>
VOID Bits(const SMBIOS_VALUE_TEXT (&Table)[N], UINT64 Value) {
  UINT64 Left = Value;
  BOOLEAN Printed = FALSE;
  for (const SMBIOS_VALUE_TEXT &Row : Table) {
    if ((Value >> Row.Key & 1) != 0) {
      if (Printed) {
        PRINT(u" | ");
      }
      PRINT(Row.Text);
      Printed = TRUE;
      Left &= ~(1ULL << Row.Key);
    }
  }
  if (!Printed) {
    PRINT(u"No Info");
  }
  if (Left != 0) {
    PRINT(u"\r\nIt also has reserved bits set 1 --- reserved bits: 0x%x", (UINTN)Left);
  }
  PRINT(u"\n");
}

// The fields of one structure, read inside the table.
class Fields {
 public:
  Fields(const SmbiosTableView &Table, UINTN Offset, UINT8 Level)
      : Table_(Table), Offset_(Offset), Length_(Table.Base[Offset + 1]), Level_(Level) {}
  UINTN Length() const { return Length_; }
  BOOLEAN Detail() const { return Level_ >= SHOW_DETAIL; }
  // Size bytes at Field of the formatted area; 0 for bytes past it.
  UINT64 Get(UINTN Field, UINTN Size) const {
    UINT64 Value = 0;
    for (UINTN Index = Size; Index-- > 0;) {
      Value = Value << 8 | (Field + Index < Length_ ? Table_.Base[Offset_ + Field + Index] : 0);
    }
    return Value;
  }
  VOID String(CONST CHAR8 *Name, UINTN Field) const {
    CONST CHAR8 *Text = Table_.StringAt(Offset_, (UINTN)Get(Field, 1));
    PRINT(u"%a: %a\n", Name, Text != nullptr ? Text : "");
  }
  VOID Hex(CONST CHAR8 *Name, UINTN Field, UINTN Size) const {
    PRINT(u"%a: 0x%x\n", Name, (UINTN)Get(Field, Size));
  }
  VOID Decimal(CONST CHAR8 *Name, UINTN Field, UINTN Size) const {
    PRINT(u"%a: %d\n", Name, (UINTN)Get(Field, Size));
  }
  VOID Dump(CONST CHAR8 *Name, UINTN Field, UINTN Size) const {
    PRINT(u"Dump %a\r\nsize=%d:\r\n", Name, Size);
    if (Field < Length_) {
      PrintHexRows(0, 0, Field + Size <= Length_ ? Size : Length_ - Field, Table_.Base + Offset_ + Field);
    }
  }
  // A decoded field: its label, then the raw value at SHOW_NORMAL, or from
  // SHOW_DETAIL on what Decode prints.
  template <typename Decoder>
  VOID Decoded(CONST CHAR16 *Label, UINT64 Value, Decoder Decode) const {
    PRINT(Label);
    if (Detail()) {
      Decode(Value);
    } else {
      PRINT(u"0x%x\n", (UINTN)Value);
    }
  }

 private:
  const SmbiosTableView &Table_;
  UINTN Offset_, Length_;
  UINT8 Level_;
};

constexpr CONST CHAR16 *kBiosCharacteristics[32] = {
    u"Reserved bit\r\n",
    u"Reserved bit\r\n",
    u"Unknown bit\r\n",
    u"BIOS Characteristics Not Supported\r\n",
    u"ISA is supported\r\n",
    u"MSA is supported\r\n",
    u"EISA is supported\r\n",
    u"PCI is supported\r\n",
    u"PC Card(PCMCIA) is supported\r\n",
    u"Plug and play is supported\r\n",
    u"APM is supported\r\n",
    u"BIOS is Upgradeable(FLASH)\r\n",
    u"BIOS shadowing is allowed\r\n",
    u"VL-VESA is supported\r\n",
    u"ESCD support is available\r\n",
    u"Boot form CD is supported\r\n",
    u"Selectable Boot is supported\r\n",
    u"BIOS ROM is socketed\r\n",
    u"Boot From PC Card(PCMCIA)is supported\r\n",
    u"EDD (Enhanced Disk Driver) Specification is supported\r\n",
    u"Int 13h, Japanese Floppy for NEC 9800 1.2mb(3.5\", 1k Bytes/Sector, 360 RPM) is supported\r\n",
    u"Int 13h, Japanese Floppy for Toshiba 1.2mb(3.5\", 360 RPM) is supported\r\n",
    u"Int 13h, 5.25\"/360KB Floppy Services are supported\r\n",
    u"Int 13h, 5.25\"/1.2MB Floppy Services are supported\r\n",
    u"Int 13h, 3.5\"/720KB Floppy Services are supported\r\n",
    u"Int 13h, 3.5\"/2.88MB Floppy Services are supported\r\n",
    u"Int 5h, Print screen Services is supported\r\n",
    u"Int 9h, 8042 Keyboard services are supported\r\n",
    u"Int 14h, Serial Services are supported\r\n",
    u"Int 17h, Printer services are supported\r\n",
    u"Int 10h, CGA/Mono Video services are supported2\r\n",
    u"NEC PC-98\r\n",
};

constexpr CONST CHAR16 *kBiosExtension1[8] = {
    u"ACPI supported\r\n",          u"USB Legacy is supported\r\n",          u"AGP is supported\r\n",
    u"I2O boot is supported\r\n",    u"LS-120 boot is supported\r\n",         u"ATAPI ZIP Drive boot is supported\r\n",
    u"1394 boot is supported\r\n",   u"Smart battery supported\r\n",
};

VOID PrintBits(CONST CHAR16 *CONST *Texts, UINTN Count, UINT64 Value) {
  for (UINTN Bit = 0; Bit < Count; Bit++) {
    if ((Value >> Bit & 1) != 0) {
      PRINT(Texts[Bit]);
    }
  }
}

VOID PrintBiosInformation(const Fields &F, const SmbiosTableView &Table) {
  F.String("Vendor", 4);
  F.String("BiosVersion", 5);
  F.Hex("BiosSegment", 6, 2);
  F.String("BiosReleaseDate", 8);
  PRINT(u"BiosSize:  %d KB\r\n", (UINTN)(64 * (F.Get(9, 1) + 1)));
  F.Decoded(u"BIOS Characteristics: \r\n", F.Get(0x0A, 8), [](UINT64 Value) {
    PrintBits(kBiosCharacteristics, ARRAY_SIZE(kBiosCharacteristics), Value);
    PRINT(u" Bits 32:47 are reserved for BIOS Vendor\r\n");
    PRINT(u" Bits 48:64 are reserved for System Vendor\r\n");
  });
  if (F.Length() > 0x12) {
    F.Decoded(u"BIOS Characteristics Extension Byte1:\r\n", F.Get(0x12, 1),
              [](UINT64 Value) { PrintBits(kBiosExtension1, ARRAY_SIZE(kBiosExtension1), Value); });
  }
  if (F.Length() > 0x13) {
    F.Decoded(u"BIOS Characteristics Extension Byte2:\r\n", F.Get(0x13, 1), [&Table](UINT64 Value) {
      if ((Value & 1) != 0) {
        PRINT(u"BIOS Boot Specification supported\r\n");
      }
      if ((Value & 2) != 0) {
        PRINT(u"Function key-initiated Network Service boot supported\r\n");
      }
      if (Table.AtLeast(2, 4) && (Value & 4) != 0) {
        PRINT(u"Enable Targeted Content Distribution\r\n");
      }
      if (Table.AtLeast(2, 7)) {
        if ((Value & 8) != 0) {
          PRINT(u"UEFI Specification is supported\r\n");
        }
        if ((Value & 0x10) != 0) {
          PRINT(u"The SMBIOS table describes a virtual machine\r\n");
        }
      }
      PRINT(u" Bits %d:7 are reserved for future assignment\r\n",
            (UINTN)(Table.AtLeast(2, 7) ? 5 : Table.AtLeast(2, 4) ? 3 : 2));
    });
  }
  if (Table.AtLeast(2, 4) && F.Length() > 0x14) {
    F.Decimal("SystemBiosMajorRelease", 0x14, 1);
    F.Decimal("SystemBiosMinorRelease", 0x15, 1);
    F.Decimal("EmbeddedControllerFirmwareMajorRelease", 0x16, 1);
    F.Decimal("EmbeddedControllerFirmwareMinorRelease", 0x17, 1);
  }
  if (Table.AtLeast(3, 1) && F.Length() > 0x18) {
    const UINT64 Extended = F.Get(0x18, 2);
    PRINT(u"ExtendedBiosSize:  %d %s\r\n", (UINTN)(Extended & 0x3FFF), (Extended >> 14) == 0 ? u"MB" : u"GB");
  }
}

VOID PrintSystemInformation(const Fields &F, const SmbiosTableView &Table) {
  F.String("Manufacturer", 4);
  F.String("ProductName", 5);
  F.String("Version", 6);
  F.String("SerialNumber", 7);
  F.Dump("Uuid", 8, 16);
  F.Decoded(u"System Wakeup Type:", F.Get(0x18, 1), [](UINT64 Value) { Lookup(kWakeupTypes, (UINT16)Value); });
  if (Table.AtLeast(2, 4) && F.Length() > 0x19) {
    F.String("SKUNumber", 0x19);
    F.String("Family", 0x1A);
  }
}

VOID PrintBaseBoard(const Fields &F) {
  F.String("Manufacturer", 4);
  F.String("ProductName", 5);
  F.String("Version", 6);
  F.String("SerialNumber", 7);
  if (F.Length() > 8) {
    F.String("AssetTag", 8);
    F.Decoded(u"Base Board Feature Flags:", F.Get(9, 1), [](UINT64 Value) { Bits(kBoardFeatures, Value); });
    F.String("LocationInChassis", 0x0A);
    F.Hex("ChassisHandle", 0x0B, 2);
    F.Decoded(u"Base Board Board Type:", F.Get(0x0D, 1), [](UINT64 Value) { Lookup(kBoardTypes, (UINT16)Value); });
  }
}

}  // namespace

VOID SmbiosPrintStructure(const SmbiosTableView &Table, UINTN Offset, UINT8 Level) {
  const Fields F(Table, Offset, Level);
  const UINT8 Type = Table.Base[Offset];
  PRINT(u"Structure Type:");
  Lookup(kStructureTypes, Type);
  PRINT(u"Format part Len : %d\r\n", F.Length());
  PRINT(u"Structure Handle: %d\r\n", (UINTN)(Table.Base[Offset + 2] | Table.Base[Offset + 3] << 8));
  if (Level == SHOW_OUTLINE) {
    return;
  }
  switch (Type) {
    case 0:
      PrintBiosInformation(F, Table);
      break;
    case 1:
      PrintSystemInformation(F, Table);
      break;
    case 2:
      PrintBaseBoard(F);
      break;
    default:
      if ((Type >= 44 && Type <= 125) || Type > 127) {
        PRINT(u"Structure Type undefined!\r\n");
      }
      break;
  }
}
