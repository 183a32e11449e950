// The reading of one SMBIOS structure: the common head, then the fields of
// its type, each shown only when the table's version and the structure's
// length say it is there.
#include "UefiShellDebug1CommandsLib.h"
#include "Smbios.h"

#include <Library/BaseLib.h>
#include <Library/MachineLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// Each call hands its first argument over as a format string. A text printed through PRINT without
// a %s or %a of its own must therefore hold no percent sign, which applies to the value tables and
// bit lists below. In the formats used here %a goes with CHAR8 strings and %s with CHAR16 ones.
#define PRINT(...) ShellPrintFormatAt(-1, -1, __VA_ARGS__)

// One row of a value table: a value (or, when the high byte is above the
// low one, the range low to high), or a bit number; and its text.
struct SMBIOS_VALUE_TEXT {
  // Lookup splits the key into two bytes and treats it as a range when the high byte is the
  // larger: 0x2720 covers 0x20 to 0x27. A key such as 0x05 has high byte 0 and matches itself
  // alone, and so does 0x00, since 0 is not above 0. Bits uses the key as a shift count instead,
  // so there it must stay below 64.
  UINT16 Key;
  // Lookup and Bits print this text as a format, so it must hold no percent sign. Lookup shows at
  // most 65 characters of it and has room for its line end only when the text is shorter than
  // that.
  CONST CHAR16 *Text;
};

// Read through Lookup for the first line of a structure at any display level. Numbers from 0x2C to
// 0x7D and from 0x80 up have no row and give "Undefined Value". A newly supported type needs a row
// here and also a case in SmbiosPrintStructure.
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

// Zero has a row here, so a wake-up byte missing from a short structure, which Fields::Get reads
// as 0, shows as " Reserved" and not as "Undefined Value".
constexpr SMBIOS_VALUE_TEXT kWakeupTypes[] = {
    {0x00, u" Reserved"},         {0x01, u" Other"},      {0x02, u" Unknown"},     {0x03, u" APM Timer"},
    {0x04, u" Modem Ring"},       {0x05, u" LAN Remote"}, {0x06, u" Power Switch"}, {0x07, u" PCI PME#"},
};

// Keys are bit numbers for Bits, not values. A flag byte of 0x05 has bits 0 and 2 set and names
// the hosting board and removable texts; bits 5 to 7 have no row and are reported as reserved when
// set.
constexpr SMBIOS_VALUE_TEXT kBoardFeatures[] = {
    {0, u" Hosting board"}, {1, u" Requires at least one daughter board"}, {2, u" Removable"},
    {3, u" Replaceable"},   {4, u" Hot swappable"},
};

// Values start at 1, so a board type that is 0, or that lies past the formatted area and is read
// as 0, is shown as "Undefined Value".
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

// PrintChassisType looks these up after clearing bit 7 of the byte, so a key above 0x7F in this
// table would not be reached.
constexpr SMBIOS_VALUE_TEXT kChassisTypes[] = {
    {0x01, u"  Other"},          {0x02, u"  Unknown"},
    {0x03, u"  Desktop"},        {0x04, u"  Low Profile Desktop"},
    {0x05, u"  Pizza Box"},      {0x06, u"  Mini Tower"},
    {0x07, u"  Tower"},          {0x08, u"  Portable"},
    {0x09, u"  Laptop"},         {0x0A, u"  Notebook"},
    {0x0B, u"  Hand Held"},      {0x0C, u"  Docking Station"},
    {0x0D, u"  All in One"},     {0x0E, u"  Sub Notebook"},
    {0x0F, u"  Space-saving"},   {0x10, u"  Lunch Box"},
    {0x11, u"  Main Server Chassis"}, {0x12, u"  Expansion Chassis"},
    {0x13, u"  SubChassis"},     {0x14, u"  Bus Expansion Chassis"},
    {0x15, u"  Peripheral Chassis"}, {0x16, u"  RAID Chassis"},
    {0x17, u"  Rack Mount Chassis"}, {0x18, u"  Sealed-case PC"},
    {0x19, u"  Multi-system chassis"}, {0x1A, u"  Compact PCI"},
    {0x1B, u"  Advanced TCA"},   {0x1C, u"  Blade"},
    {0x1D, u"  Blade Enclosure"}, {0x1E, u"  Tablet"},
    {0x1F, u"  Convertible"},    {0x20, u"  Detachable"},
    {0x21, u"  IoT Gateway"},    {0x22, u"  Embedded PC"},
    {0x23, u"  Mini PC"},        {0x24, u"  Stick PC"},
};

// One table serves three bytes of the enclosure structure: boot-up, power supply and thermal
// state. A change to a text shows in all three lines.
constexpr SMBIOS_VALUE_TEXT kChassisStates[] = {
    {0x01, u" Other"},   {0x02, u" Unknown"},  {0x03, u" Safe"},
    {0x04, u" Warning"}, {0x05, u" Critical"}, {0x06, u" Non-recoverable"},
};

constexpr SMBIOS_VALUE_TEXT kChassisSecurity[] = {
    {0x01, u" Other"}, {0x02, u" Unknown"}, {0x03, u" None"},
    {0x04, u" External interface locked out"}, {0x05, u" External interface enabled"},
};

constexpr SMBIOS_VALUE_TEXT kProcessorTypes[] = {
    {0x01, u" Other"},         {0x02, u" Unknown"},       {0x03, u" Central Processor"},
    {0x04, u" Math Processor"}, {0x05, u" DSP Processor"}, {0x06, u" Video Processor"},
};

// Consecutive single values from 0x01 to 0x38. A later socket value ends in "Undefined Value"
// until its row is added; nothing else in the processor printer depends on these numbers.
constexpr SMBIOS_VALUE_TEXT kProcessorUpgrades[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" Daughter Board"},
    {0x04, u" ZIF Socket"},
    {0x05, u" Replaceable Piggy Back"},
    {0x06, u" None"},
    {0x07, u" LIF Socket"},
    {0x08, u" Slot 1"},
    {0x09, u" Slot 2"},
    {0x0A, u" 370-pin socket"},
    {0x0B, u" Slot A"},
    {0x0C, u" Slot M"},
    {0x0D, u" Socket 423"},
    {0x0E, u" Socket A (Socket 462)"},
    {0x0F, u" Socket 478"},
    {0x10, u" Socket 754"},
    {0x11, u" Socket 940"},
    {0x12, u" Socket 939"},
    {0x13, u" Socket mPGA604"},
    {0x14, u" Socket LGA771"},
    {0x15, u" Socket LGA775"},
    {0x16, u" Socket S1"},
    {0x17, u" Socket AM2"},
    {0x18, u" Socket F (1207)"},
    {0x19, u" Socket LGA1366"},
    {0x1A, u" Socket G34"},
    {0x1B, u" Socket AM3"},
    {0x1C, u" Socket C32"},
    {0x1D, u" Socket LGA1156"},
    {0x1E, u" Socket LGA1567"},
    {0x1F, u" Socket PGA988A"},
    {0x20, u" Socket BGA1288"},
    {0x21, u" Socket rPGA988B"},
    {0x22, u" Socket BGA1023"},
    {0x23, u" Socket BGA1224"},
    {0x24, u" Socket LGA1155"},
    {0x25, u" Socket LGA1356"},
    {0x26, u" Socket LGA2011"},
    {0x27, u" Socket FS1"},
    {0x28, u" Socket FS2"},
    {0x29, u" Socket FM1"},
    {0x2A, u" Socket FM2"},
    {0x2B, u" Socket LGA2011-3"},
    {0x2C, u" Socket LGA1356-3"},
    {0x2D, u" Socket LGA1150"},
    {0x2E, u" Socket BGA1168"},
    {0x2F, u" Socket BGA1234"},
    {0x30, u" Socket BGA1364"},
    {0x31, u" Socket AM4"},
    {0x32, u" Socket LGA1151"},
    {0x33, u" Socket BGA1356"},
    {0x34, u" Socket BGA1440"},
    {0x35, u" Socket BGA1515"},
    {0x36, u" Socket LGA3647-1"},
    {0x37, u" Socket SP3"},
    {0x38, u" Socket SP3r2"},
};

// Keys are bit numbers of the 16-bit characteristics word. Bit 0 has no row, so it is listed among
// the reserved bits if set, as are bits 8 to 15. A word of 0x000C names the 64-bit and multi-core
// texts.
constexpr SMBIOS_VALUE_TEXT kProcessorCharacteristics[] = {
    {1, u" Unknown"},        {2, u" 64-bit Capable"},         {3, u" Multi-Core"},
    {4, u" Hardware Thread"}, {5, u" Execute Protection"},    {6, u" Enhanced Virtualization"},
    {7, u" Power/Performance Control"},
};

// These are values for Lookup, whereas the capability table that follows it holds bit numbers for
// Bits. The same number means different things in the two: 3 is "None" here and "Single-Bit Error
// Correcting" there.
constexpr SMBIOS_VALUE_TEXT kErrorDetectMethods[] = {
    {0x01, u"Other"},       {0x02, u"Unknown"},    {0x03, u"None"},        {0x04, u"8-bit Parity"},
    {0x05, u"32-bit ECC"},  {0x06, u"64-bit ECC"}, {0x07, u"128-bit ECC"}, {0x08, u"CRC"},
};

// Bit numbers, so several can apply at once: 0x18 has bits 3 and 4 set and prints the single-bit
// and double-bit texts joined by a bar. The controller structure holds two such bytes, both shown
// with this table.
constexpr SMBIOS_VALUE_TEXT kErrorCorrectCapabilities[] = {
    {0, u"Other"}, {1, u"Unknown"}, {2, u"None"}, {3, u"Single-Bit Error Correcting"},
    {4, u"Double-Bit Error Correcting"}, {5, u"Error Scrubbing"},
};

constexpr SMBIOS_VALUE_TEXT kInterleaves[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"One-Way Interleave"},
    {0x04, u"Two-Way Interleave"},
    {0x05, u"Four-Way Interleave"},
    {0x06, u"Eight-Way Interleave"},
    {0x07, u"Sixteen-Way Interleave"},
};

// Bit numbers of the speeds a controller supports. A word of 0x14 has bits 2 and 4 set and lists
// the 70ns and 50ns texts.
constexpr SMBIOS_VALUE_TEXT kMemorySpeeds[] = {
    {0, u" Other"}, {1, u" Unknown"}, {2, u" 70ns"}, {3, u" 60ns"}, {4, u" 50ns"},
};

// Bit numbers of a 16-bit word, shared by the memory controller and memory module structures. For
// example 0x0500 has bits 8 and 10 set, which gives the DIMM and SDRAM texts; bits 11 to 15 count
// as reserved.
constexpr SMBIOS_VALUE_TEXT kMemoryModuleTypes[] = {
    {0, u" Other"}, {1, u" Unknown"}, {2, u" Standard"}, {3, u" Fast Page Mode"}, {4, u" EDO"},   {5, u" Parity"},
    {6, u" ECC"},   {7, u" SIMM"},    {8, u" DIMM"},     {9, u" Burst EDO"},      {10, u" SDRAM"},
};

constexpr SMBIOS_VALUE_TEXT kModuleVoltages[] = {
    {0, u" 5V"}, {1, u" 3.3V"}, {2, u" 2.9V"},
};

constexpr SMBIOS_VALUE_TEXT kModuleErrorStatus[] = {
    {0, u" Uncorrectable errors received"},
    {1, u" Correctable errors received"},
    {2, u" Error status obtained from the event log"},
};

// Bit numbers 0 to 6, all within the low byte of the SRAM type word. This is why the cache printer
// can pass one byte of that word to Bits and still reach every row.
constexpr SMBIOS_VALUE_TEXT kSramTypes[] = {
    {0, u" Other"}, {1, u" Unknown"}, {2, u" Non-Burst"}, {3, u" Burst"}, {4, u" Pipeline Burst"},
    {5, u" Synchronous"}, {6, u" Asynchronous"},
};

constexpr SMBIOS_VALUE_TEXT kCacheErrorTypes[] = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"None"}, {0x04, u"Parity"}, {0x05, u"Single-bit ECC"},
    {0x06, u"Multi-bit ECC"},
};

constexpr SMBIOS_VALUE_TEXT kSystemCacheTypes[] = {
    {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"Instruction"}, {0x04, u"Data"}, {0x05, u"Unified"},
};

// The values do not rise with the number of ways: 0x06 is fully associative, 0x07 is 8-way and
// 0x0E is 20-way. A row must be found by its key and never worked out from the way count.
constexpr SMBIOS_VALUE_TEXT kAssociativities[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"Direct Mapped"},
    {0x04, u"2-way Set-Associative"},
    {0x05, u"4-way Set-Associative"},
    {0x06, u"Fully Associative"},
    {0x07, u"8-way Set-Associative"},
    {0x08, u"16-way Set-Associative"},
    {0x09, u"12-way Set-Associative"},
    {0x0A, u"24-way Set-Associative"},
    {0x0B, u"32-way Set-Associative"},
    {0x0C, u"48-way Set-Associative"},
    {0x0D, u"64-way Set-Associative"},
    {0x0E, u"20-way Set-Associative"},
};

// The values run without a gap from 0x00 to 0x22, go on at 0xA0 to 0xA4, and end with 0xFF. That
// last key has a high byte of 0, so it is an exact value and not a range; numbers in the gaps give
// "Undefined Value".
constexpr SMBIOS_VALUE_TEXT kPortConnectorTypes[] = {
    {0x00, u"None"},
    {0x01, u"Centronics"},
    {0x02, u"Mini Centronics"},
    {0x03, u"Proprietary"},
    {0x04, u"DB-25 pin male"},
    {0x05, u"DB-25 pin female"},
    {0x06, u"DB-15 pin male"},
    {0x07, u"DB-15 pin female"},
    {0x08, u"DB-9 pin male"},
    {0x09, u"DB-9 pin female"},
    {0x0A, u"RJ-11"},
    {0x0B, u"RJ-45"},
    {0x0C, u"50-pin MiniSCSI"},
    {0x0D, u"Mini-DIN"},
    {0x0E, u"Micro-DIN"},
    {0x0F, u"PS/2"},
    {0x10, u"Infrared"},
    {0x11, u"HP-HIL"},
    {0x12, u"Access Bus (USB)"},
    {0x13, u"SSA SCSI"},
    {0x14, u"Circular DIN-8 male"},
    {0x15, u"Circular DIN-8 female"},
    {0x16, u"On Board IDE"},
    {0x17, u"On Board Floppy"},
    {0x18, u"9-pin Dual Inline (pin 10 cut)"},
    {0x19, u"25-pin Dual Inline (pin 26 cut)"},
    {0x1A, u"50-pin Dual Inline"},
    {0x1B, u"68-pin Dual Inline"},
    {0x1C, u"On Board Sound Input from CD-ROM"},
    {0x1D, u"Mini-Centronics Type-14"},
    {0x1E, u"Mini-Centronics Type-26"},
    {0x1F, u"Mini-jack (headphones)"},
    {0x20, u"BNC"},
    {0x21, u"1394"},
    {0x22, u"SAS/SATA Plug Receptacle"},
    {0xA0, u"PC-98"},
    {0xA1, u"PC-98Hireso"},
    {0xA2, u"PC-H98"},
    {0xA3, u"PC-98Note"},
    {0xA4, u"PC-98Full"},
    {0xFF, u"Other"},
};

// As with the connector types, 0xFF is matched exactly and the values between 0x21 and 0xA0 have
// no row. A port byte missing from the structure reads as 0 and shows as "None".
constexpr SMBIOS_VALUE_TEXT kPortTypes[] = {
    {0x00, u"None"},
    {0x01, u"Parallel Port XT/AT Compatible"},
    {0x02, u"Parallel Port PS/2"},
    {0x03, u"Parallel Port ECP"},
    {0x04, u"Parallel Port EPP"},
    {0x05, u"Parallel Port ECP/EPP"},
    {0x06, u"Serial Port XT/AT Compatible"},
    {0x07, u"Serial Port 16450 Compatible"},
    {0x08, u"Serial Port 16550 Compatible"},
    {0x09, u"Serial Port 16550A Compatible"},
    {0x0A, u"SCSI Port"},
    {0x0B, u"MIDI Port"},
    {0x0C, u"Joy Stick Port"},
    {0x0D, u"Keyboard Port"},
    {0x0E, u"Mouse Port"},
    {0x0F, u"SSA SCSI"},
    {0x10, u"USB"},
    {0x11, u"FireWire (IEEE P1394)"},
    {0x12, u"PCMCIA Type I"},
    {0x13, u"PCMCIA Type II"},
    {0x14, u"PCMCIA Type III"},
    {0x15, u"Cardbus"},
    {0x16, u"Access Bus Port"},
    {0x17, u"SCSI II"},
    {0x18, u"SCSI Wide"},
    {0x19, u"PC-98"},
    {0x1A, u"PC-98-Hireso"},
    {0x1B, u"PC-H98"},
    {0x1C, u"Video Port"},
    {0x1D, u"Audio Port"},
    {0x1E, u"Modem Port"},
    {0x1F, u"Network Port"},
    {0x20, u"SATA"},
    {0x21, u"SAS"},
    {0xA0, u"8251 Compatible"},
    {0xA1, u"8251 FIFO Compatible"},
    {0xFF, u"Other"},
};

// PrintSystemSlot repeats some of these keys as literal numbers to decide what a slot's ID means:
// 4, 5, 6, 7, 0x0E to 0x12 and 0xA5 to 0xB6. A new row outside those ranges gets a name, but its
// ID stays undefined until that test is extended too.
constexpr SMBIOS_VALUE_TEXT kSlotTypes[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"ISA"},
    {0x04, u"MCA"},
    {0x05, u"EISA"},
    {0x06, u"PCI"},
    {0x07, u"PC Card (PCMCIA)"},
    {0x08, u"VL-VESA"},
    {0x09, u"Proprietary"},
    {0x0A, u"Processor Card Slot"},
    {0x0B, u"Proprietary Memory Card Slot"},
    {0x0C, u"I/O Riser Card Slot"},
    {0x0D, u"NuBus"},
    {0x0E, u"PCI - 66MHz Capable"},
    {0x0F, u"AGP"},
    {0x10, u"AGP 2X"},
    {0x11, u"AGP 4X"},
    {0x12, u"PCI-X"},
    {0x13, u"AGP 8X"},
    {0x14, u"M.2 Socket 1-DP (Mechanical Key A)"},
    {0x15, u"M.2 Socket 1-SD (Mechanical Key E)"},
    {0x16, u"M.2 Socket 2 (Mechanical Key B)"},
    {0x17, u"M.2 Socket 3 (Mechanical Key M)"},
    {0x18, u"MXM Type I"},
    {0x19, u"MXM Type II"},
    {0x1A, u"MXM Type III (standard connector)"},
    {0x1B, u"MXM Type III (HE connector)"},
    {0x1C, u"MXM Type IV"},
    {0x1D, u"MXM 3.0 Type A"},
    {0x1E, u"MXM 3.0 Type B"},
    {0x1F, u"PCI Express Gen 2 SFF-8639"},
    {0x20, u"PCI Express Gen 3 SFF-8639"},
    {0x21, u"PCI Express Mini 52-pin with bottom-side keep-outs"},
    {0x22, u"PCI Express Mini 52-pin without bottom-side keep-outs"},
    {0x23, u"PCI Express Mini 76-pin"},
    {0xA0, u"PC-98/C20"},
    {0xA1, u"PC-98/C24"},
    {0xA2, u"PC-98/E"},
    {0xA3, u"PC-98/Local Bus"},
    {0xA4, u"PC-98/Card"},
    {0xA5, u"PCI Express"},
    {0xA6, u"PCI Express X1"},
    {0xA7, u"PCI Express X2"},
    {0xA8, u"PCI Express X4"},
    {0xA9, u"PCI Express X8"},
    {0xAA, u"PCI Express X16"},
    {0xAB, u"PCI Express Gen 2"},
    {0xAC, u"PCI Express Gen 2 X1"},
    {0xAD, u"PCI Express Gen 2 X2"},
    {0xAE, u"PCI Express Gen 2 X4"},
    {0xAF, u"PCI Express Gen 2 X8"},
    {0xB0, u"PCI Express Gen 2 X16"},
    {0xB1, u"PCI Express Gen 3"},
    {0xB2, u"PCI Express Gen 3 X1"},
    {0xB3, u"PCI Express Gen 3 X2"},
    {0xB4, u"PCI Express Gen 3 X4"},
    {0xB5, u"PCI Express Gen 3 X8"},
    {0xB6, u"PCI Express Gen 3 X16"},
};

constexpr SMBIOS_VALUE_TEXT kSlotBusWidths[] = {
    {0x01, u" Other"},   {0x02, u" Unknown"},  {0x03, u" 8 bit"},    {0x04, u" 16 bit"},   {0x05, u" 32 bit"},
    {0x06, u" 64 bit"},  {0x07, u" 128 bit"},  {0x08, u" 1x or x1"}, {0x09, u" 2x or x2"}, {0x0A, u" 4x or x4"},
    {0x0B, u" 8x or x8"}, {0x0C, u" 12x or x12"}, {0x0D, u" 16x or x16"}, {0x0E, u" 32x or x32"},
};

constexpr SMBIOS_VALUE_TEXT kSlotUsages[] = {
    {0x01, u" Other"}, {0x02, u" Unknown"}, {0x03, u" Available"}, {0x04, u" In use"},
};

constexpr SMBIOS_VALUE_TEXT kSlotLengths[] = {
    {0x01, u" Other"}, {0x02, u" Unknown"}, {0x03, u" Short length"}, {0x04, u" Long Length"},
};

// Bit numbers of the first characteristics byte. All eight bits have a row, so Bits finds no
// reserved bits left over in it.
constexpr SMBIOS_VALUE_TEXT kSlotCharacteristics1[] = {
    {0, u" Characteristics Unknown"},
    {1, u" Provides 5.0 Volts"},
    {2, u" Provides 3.3 Volts"},
    {3, u" Slot's opening is shared with another slot"},
    {4, u" PC Card slot supports PC Card-16"},
    {5, u" PC Card slot supports CardBus"},
    {6, u" PC Card slot supports Zoom Video"},
    {7, u" PC Card slot supports Modem Ring Resume"},
};

// Bit numbers of the second characteristics byte, counted again from 0. Bits 3 to 7 have no row
// and are shown as reserved when set.
constexpr SMBIOS_VALUE_TEXT kSlotCharacteristics2[] = {
    {0, u" PCI slot supports Power Management Enable (PME#) signal"},
    {1, u" Slot supports hot-plug devices"},
    {2, u" PCI slot supports SMBus signal"},
};

// Shared by the structure types 10 and 41. Both keep an enabled flag in bit 7 of the device type
// byte and mask it off before the lookup, so the keys must stay below 0x80.
constexpr SMBIOS_VALUE_TEXT kOnboardDeviceTypes[] = {
    {0x01, u"  Other"},          {0x02, u"  Unknown"},         {0x03, u"  Video"},
    {0x04, u"  SCSI Controller"}, {0x05, u"  Ethernet"},       {0x06, u"  Token Ring"},
    {0x07, u"  Sound"},          {0x08, u"  PATA Controller"}, {0x09, u"  SATA Controller"},
    {0x0A, u"  SAS Controller"},
};

// Two rows are ranges: 0x7F18 covers 0x18 to 0x7F and 0xFE80 covers 0x80 to 0xFE. With the exact
// rows 0x00 to 0x17 and 0xFF, every byte value finds a text. Used for the supported-type
// descriptors of the event log structure.
constexpr SMBIOS_VALUE_TEXT kEventLogTypes[] = {
    {0x00, u" Reserved"},
    {0x01, u" Single-bit ECC memory error"},
    {0x02, u" Multi-bit ECC memory error"},
    {0x03, u" Parity memory error"},
    {0x04, u" Bus time-out"},
    {0x05, u" I/O Channel Check"},
    {0x06, u" Software NMI"},
    {0x07, u" POST Memory Resize"},
    {0x08, u" POST Error"},
    {0x09, u" PCI Parity Error"},
    {0x0A, u" PCI System Error"},
    {0x0B, u" CPU Failure"},
    {0x0C, u" EISA FailSafe Timer time-out"},
    {0x0D, u" Correctable memory log disabled"},
    {0x0E, u" Logging disabled for a specific Event Type"},
    {0x0F, u" Reserved"},
    {0x10, u" System Limit Exceeded"},
    {0x11, u" Asynchronous hardware timer expired"},
    {0x12, u" System configuration information"},
    {0x13, u" Hard-disk information"},
    {0x14, u" System reconfigured"},
    {0x15, u" Uncorrectable CPU-complex error"},
    {0x16, u" Log Area Reset/Cleared"},
    {0x17, u" System boot"},
    {0x7F18, u" Unused, available for assignment"},
    {0xFE80, u" Available for system- and OEM-specific assignments"},
    {0xFF, u" End of log"},
};

// 0x7F07 covers 0x07 to 0x7F and 0xFF80 covers 0x80 to 0xFF, so no byte value ends in "Undefined
// Value" here. PrintEventLogRecord switches on the same numbers 0 to 6 to choose how the record's
// data is read.
constexpr SMBIOS_VALUE_TEXT kEventLogDataFormats[] = {
    {0x00, u" None"},
    {0x01, u" Handle"},
    {0x02, u" Multiple-Event"},
    {0x03, u" Multiple-Event Handle"},
    {0x04, u" POST Results Bitmap"},
    {0x05, u" System Management Type"},
    {0x06, u" Multiple-Event System Management Type"},
    {0x7F07, u" Unused, available for assignment"},
    {0xFF80, u" OEM assigned"},
};

// Processor family names by value; values without a row are undefined.
constexpr SMBIOS_VALUE_TEXT kProcessorFamilies[] = {
    {0x01, u"Other"},
    {0x02, u"Unknown"},
    {0x03, u"8086"},
    {0x04, u"80286"},
    {0x05, u"Intel386 processor"},
    {0x06, u"Intel486 processor"},
    {0x07, u"8087"},
    {0x08, u"80287"},
    {0x09, u"80387"},
    {0x0A, u"80487"},
    {0x0B, u"Pentium processor"},
    {0x0C, u"Pentium Pro processor"},
    {0x0D, u"Pentium II processor"},
    {0x0E, u"Pentium processor with MMX technology"},
    {0x0F, u"Celeron processor"},
    {0x10, u"Pentium II Xeon processor"},
    {0x11, u"Pentium III processor"},
    {0x12, u"M1 Family"},
    {0x13, u"M2 Family"},
    {0x14, u"Celeron M processor"},
    {0x15, u"Pentium 4 HT processor"},
    {0x18, u"Duron Processor Family"},
    {0x19, u"K5 Family"},
    {0x1A, u"K6 Family"},
    {0x1B, u"K6-2"},
    {0x1C, u"K6-3"},
    {0x1D, u"Athlon Processor Family"},
    {0x1E, u"29000 Family"},
    {0x1F, u"K6-2+"},
    {0x20, u"Power PC Family"},
    {0x21, u"Power PC 601"},
    {0x22, u"Power PC 603"},
    {0x23, u"Power PC 603+"},
    {0x24, u"Power PC 604"},
    {0x25, u"Power PC 620"},
    {0x26, u"Power PC x704"},
    {0x27, u"Power PC 750"},
    {0x28, u"Core Duo processor"},
    {0x29, u"Core Duo mobile processor"},
    {0x2A, u"Core Solo mobile processor"},
    {0x2B, u"Atom processor"},
    {0x2C, u"Core M processor"},
    {0x2D, u"Core m3 processor"},
    {0x2E, u"Core m5 processor"},
    {0x2F, u"Core m7 processor"},
    {0x30, u"Alpha Family"},
    {0x31, u"Alpha 21064"},
    {0x32, u"Alpha 21066"},
    {0x33, u"Alpha 21164"},
    {0x34, u"Alpha 21164PC"},
    {0x35, u"Alpha 21164a"},
    {0x36, u"Alpha 21264"},
    {0x37, u"Alpha 21364"},
    {0x38, u"Turion II Ultra Dual-Core Mobile M Processor Family"},
    {0x39, u"Turion II Dual-Core Mobile M Processor Family"},
    {0x3A, u"Athlon II Dual-Core M Processor Family"},
    {0x3B, u"Opteron 6100 Series Processor"},
    {0x3C, u"Opteron 4100 Series Processor"},
    {0x3D, u"Opteron 6200 Series Processor"},
    {0x3E, u"Opteron 4200 Series Processor"},
    {0x3F, u"FX Series Processor"},
    {0x40, u"MIPS Family"},
    {0x41, u"MIPS R4000"},
    {0x42, u"MIPS R4200"},
    {0x43, u"MIPS R4400"},
    {0x44, u"MIPS R4600"},
    {0x45, u"MIPS R10000"},
    {0x46, u"C-Series Processor"},
    {0x47, u"E-Series Processor"},
    {0x48, u"A-Series Processor"},
    {0x49, u"G-Series Processor"},
    {0x4A, u"Z-Series Processor"},
    {0x4B, u"R-Series Processor"},
    {0x4C, u"Opteron 4300 Series Processor"},
    {0x4D, u"Opteron 6300 Series Processor"},
    {0x4E, u"Opteron 3300 Series Processor"},
    {0x4F, u"FirePro Series Processor"},
    {0x50, u"SPARC Family"},
    {0x51, u"SuperSPARC"},
    {0x52, u"microSPARC II"},
    {0x53, u"microSPARC IIep"},
    {0x54, u"UltraSPARC"},
    {0x55, u"UltraSPARC II"},
    {0x56, u"UltraSPARC IIi"},
    {0x57, u"UltraSPARC III"},
    {0x58, u"UltraSPARC IIIi"},
    {0x60, u"68040 Family"},
    {0x61, u"68xxx"},
    {0x62, u"68000"},
    {0x63, u"68010"},
    {0x64, u"68020"},
    {0x65, u"68030"},
    {0x66, u"Athlon X4 Quad-Core Processor Family"},
    {0x67, u"Opteron X1000 Series Processor"},
    {0x68, u"Opteron X2000 Series APU"},
    {0x69, u"Opteron A-Series Processor"},
    {0x6A, u"Opteron X3000 Series APU"},
    {0x6B, u"Zen Processor Family"},
    {0x70, u"Hobbit Family"},
    {0x78, u"Crusoe TM5000 Family"},
    {0x79, u"Crusoe TM3000 Family"},
    {0x7A, u"Efficeon TM8000 Family"},
    {0x80, u"Weitek"},
    {0x82, u"Itanium processor"},
    {0x83, u"Athlon 64 Processor Family"},
    {0x84, u"Opteron Processor Family"},
    {0x85, u"Sempron Processor Family"},
    {0x86, u"Turion 64 Mobile Technology"},
    {0x87, u"Dual-Core Opteron Processor Family"},
    {0x88, u"Athlon 64 X2 Dual-Core Processor Family"},
    {0x89, u"Turion 64 X2 Mobile Technology"},
    {0x8A, u"Quad-Core Opteron Processor Family"},
    {0x8B, u"Third-Generation Opteron Processor Family"},
    {0x8C, u"Phenom FX Quad-Core Processor Family"},
    {0x8D, u"Phenom X4 Quad-Core Processor Family"},
    {0x8E, u"Phenom X2 Dual-Core Processor Family"},
    {0x8F, u"Athlon X2 Dual-Core Processor Family"},
    {0x90, u"PA-RISC Family"},
    {0x91, u"PA-RISC 8500"},
    {0x92, u"PA-RISC 8000"},
    {0x93, u"PA-RISC 7300LC"},
    {0x94, u"PA-RISC 7200"},
    {0x95, u"PA-RISC 7100LC"},
    {0x96, u"PA-RISC 7100"},
    {0xA0, u"V30 Family"},
    {0xA1, u"Quad-Core Xeon processor 3200 Series"},
    {0xA2, u"Dual-Core Xeon processor 3000 Series"},
    {0xA3, u"Quad-Core Xeon processor 5300 Series"},
    {0xA4, u"Dual-Core Xeon processor 5100 Series"},
    {0xA5, u"Dual-Core Xeon processor 5000 Series"},
    {0xA6, u"Dual-Core Xeon processor LV"},
    {0xA7, u"Dual-Core Xeon processor ULV"},
    {0xA8, u"Dual-Core Xeon processor 7100 Series"},
    {0xA9, u"Quad-Core Xeon processor 5400 Series"},
    {0xAA, u"Quad-Core Xeon processor"},
    {0xAB, u"Dual-Core Xeon processor 5200 Series"},
    {0xAC, u"Dual-Core Xeon processor 7200 Series"},
    {0xAD, u"Quad-Core Xeon processor 7300 Series"},
    {0xAE, u"Quad-Core Xeon processor 7400 Series"},
    {0xAF, u"Multi-Core Xeon processor 7400 Series"},
    {0xB0, u"Pentium III Xeon processor"},
    {0xB1, u"Pentium III Processor with SpeedStep Technology"},
    {0xB2, u"Pentium 4 Processor"},
    {0xB3, u"Xeon processor"},
    {0xB4, u"AS400 Family"},
    {0xB5, u"Xeon processor MP"},
    {0xB6, u"Athlon XP Processor Family"},
    {0xB7, u"Athlon MP Processor Family"},
    {0xB8, u"Itanium 2 processor"},
    {0xB9, u"Pentium M processor"},
    {0xBA, u"Celeron D processor"},
    {0xBB, u"Pentium D processor"},
    {0xBC, u"Pentium Processor Extreme Edition"},
    {0xBD, u"Core Solo Processor"},
    {0xBF, u"Core 2 Duo Processor"},
    {0xC0, u"Core 2 Solo processor"},
    {0xC1, u"Core 2 Extreme processor"},
    {0xC2, u"Core 2 Quad processor"},
    {0xC3, u"Core 2 Extreme mobile processor"},
    {0xC4, u"Core 2 Duo mobile processor"},
    {0xC5, u"Core 2 Solo mobile processor"},
    {0xC6, u"Core i7 processor"},
    {0xC7, u"Dual-Core Celeron processor"},
    {0xC8, u"IBM390 Family"},
    {0xC9, u"G4"},
    {0xCA, u"G5"},
    {0xCB, u"ESA/390 G6"},
    {0xCC, u"z/Architecture base"},
    {0xCD, u"Core i5 processor"},
    {0xCE, u"Core i3 processor"},
    {0xD2, u"C7-M Processor Family"},
    {0xD3, u"C7-D Processor Family"},
    {0xD4, u"C7 Processor Family"},
    {0xD5, u"Eden Processor Family"},
    {0xD6, u"Multi-Core Xeon processor"},
    {0xD7, u"Dual-Core Xeon processor 3xxx Series"},
    {0xD8, u"Quad-Core Xeon processor 3xxx Series"},
    {0xDA, u"Dual-Core Xeon processor 5xxx Series"},
    {0xDB, u"Quad-Core Xeon processor 5xxx Series"},
    {0xDD, u"Dual-Core Xeon processor 7xxx Series"},
    {0xDE, u"Quad-Core Xeon processor 7xxx Series"},
    {0xDF, u"Multi-Core Xeon processor 7xxx Series"},
    {0xE0, u"Multi-Core Xeon processor 3400 Series"},
    {0xE4, u"Opteron 3000 Series Processor"},
    {0xE5, u"Sempron II Processor"},
    {0xE6, u"Embedded Opteron Quad-Core Processor Family"},
    {0xE7, u"Phenom Triple-Core Processor Family"},
    {0xE8, u"Turion Ultra Dual-Core Mobile Processor Family"},
    {0xE9, u"Turion Dual-Core Mobile Processor Family"},
    {0xEA, u"Athlon Dual-Core Processor Family"},
    {0xEB, u"Sempron SI Processor Family"},
    {0xEC, u"Phenom II Processor Family"},
    {0xED, u"Athlon II Processor Family"},
    {0xEE, u"Six-Core Opteron Processor Family"},
    {0xEF, u"Sempron M Processor Family"},
    {0xFA, u"i860"},
    {0xFB, u"i960"},
};

// The processor family 2 values that have names of their own.
constexpr SMBIOS_VALUE_TEXT kProcessorFamilies2[] = {
    {0x100, u"ARMv7"},     {0x101, u"ARMv8"},   {0x104, u"SH-3"},     {0x105, u"SH-4"},
    {0x118, u"ARM"},       {0x119, u"StrongARM"}, {0x12C, u"6x86"},   {0x12D, u"MediaGX"},
    {0x12E, u"MII"},       {0x140, u"WinChip"}, {0x15E, u"DSP"},      {0x1F4, u"Video Processor"},
};

// The exact values stop at 0x0A and resume at 0xA0 to 0xA3. Anything between them, and a 0 read
// from beyond a short structure, is shown as "Undefined Value".
constexpr SMBIOS_VALUE_TEXT kMemoryArrayLocations[] = {
    {0x01, u"  Other"},
    {0x02, u"  Unknown"},
    {0x03, u"  System board or motherboard"},
    {0x04, u"  ISA add-on card"},
    {0x05, u"  EISA add-on card"},
    {0x06, u"  PCI add-on card"},
    {0x07, u"  MCA add-on card"},
    {0x08, u"  PCMCIA add-on card"},
    {0x09, u"  Proprietary add-on card"},
    {0x0A, u"  NuBus"},
    {0xA0, u"  PC-98/C20 add-on card"},
    {0xA1, u"  PC-98/C24 add-on card"},
    {0xA2, u"  PC-98/E add-on card"},
    {0xA3, u"  PC-98/Local bus add-on card"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryArrayUses[] = {
    {0x01, u" Other"},        {0x02, u" Unknown"},          {0x03, u" System memory"}, {0x04, u" Video memory"},
    {0x05, u" Flash memory"}, {0x06, u" Non-volatile RAM"}, {0x07, u" Cache memory"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryArrayErrorCorrections[] = {
    {0x01, u"  Other"},  {0x02, u"  Unknown"},        {0x03, u"  None"}, {0x04, u"  Parity"},
    {0x05, u"  Single-bit ECC"}, {0x06, u"  Multi-bit ECC"}, {0x07, u"  CRC"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryDeviceFormFactors[] = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"},  {0x03, u"  SIMM"},          {0x04, u"  SIP"},
    {0x05, u"  Chip"},  {0x06, u"  DIP"},      {0x07, u"  ZIP"},           {0x08, u"  Proprietary Card"},
    {0x09, u"  DIMM"},  {0x0A, u"  TSOP"},     {0x0B, u"  Row of chips"},  {0x0C, u"  RIMM"},
    {0x0D, u"  SODIMM"}, {0x0E, u"  SRIMM"},   {0x0F, u"  FB-DIMM"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryDeviceTypes[] = {
    {0x01, u"  Other"},  {0x02, u"  Unknown"},  {0x03, u"  DRAM"},   {0x04, u"  EDRAM"},
    {0x05, u"  VRAM"},   {0x06, u"  SRAM"},     {0x07, u"  RAM"},    {0x08, u"  ROM"},
    {0x09, u"  FLASH"},  {0x0A, u"  EEPROM"},   {0x0B, u"  FEPROM"}, {0x0C, u"  EPROM"},
    {0x0D, u"  CDRAM"},  {0x0E, u"  3DRAM"},    {0x0F, u"  SDRAM"},  {0x10, u"  SGRAM"},
    {0x11, u"  RDRAM"},  {0x12, u"  DDR"},      {0x13, u"  DDR2"},   {0x14, u"  DDR2 FB-DIMM"},
    {0x18, u"  DDR3"},   {0x19, u"  FBD2"},     {0x1A, u"  DDR4"},   {0x1B, u"  LPDDR"},
    {0x1C, u"  LPDDR2"}, {0x1D, u"  LPDDR3"},   {0x1E, u"  LPDDR4"},
};

// Bit numbers 1 to 14 of a 16-bit word. Bits 0 and 15 have no row and are reported as reserved
// when set. For example 0x0080 is bit 7, the synchronous text.
constexpr SMBIOS_VALUE_TEXT kMemoryDeviceTypeDetails[] = {
    {1, u" Other"},          {2, u" Unknown"},        {3, u" Fast-paged"},            {4, u" Static column"},
    {5, u" Pseudo-static"},  {6, u" RAMBUS"},         {7, u" Synchronous"},           {8, u" CMOS"},
    {9, u" EDO"},            {10, u" Window DRAM"},   {11, u" Cache DRAM"},           {12, u" Non-volatile"},
    {13, u" Registered (Buffered)"},                  {14, u" Unbuffered (Unregistered)"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryErrorTypes[] = {
    {0x01, u"  Other"},          {0x02, u"  Unknown"},        {0x03, u"  OK"},
    {0x04, u"  Bad read"},       {0x05, u"  Parity error"},   {0x06, u"  Single-bit error"},
    {0x07, u"  Double-bit error"},                            {0x08, u"  Multi-bit error"},
    {0x09, u"  Nibble error"},   {0x0A, u"  Checksum error"}, {0x0B, u"  CRC error"},
    {0x0C, u"  Corrected single-bit error"},                  {0x0D, u"  Corrected error"},
    {0x0E, u"  Uncorrectable error"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryErrorGranularities[] = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"}, {0x03, u"  Device level"}, {0x04, u"  Memory partition level"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryErrorOperations[] = {
    {0x01, u"  Other"}, {0x02, u"  Unknown"}, {0x03, u"  Read"}, {0x04, u"  Write"}, {0x05, u"  Partial write"},
};

constexpr SMBIOS_VALUE_TEXT kPointingDeviceTypes[] = {
    {0x01, u"  Other"},       {0x02, u"  Unknown"},     {0x03, u"  Mouse"},     {0x04, u"  Track Ball"},
    {0x05, u"  Track Point"}, {0x06, u"  Glide Point"}, {0x07, u"  Touch Pad"},
};

constexpr SMBIOS_VALUE_TEXT kPointingDeviceInterfaces[] = {
    {0x01, u" Other"},          {0x02, u" Unknown"},   {0x03, u" Serial"},
    {0x04, u" PS/2"},           {0x05, u" Infrared"},  {0x06, u" HP-HIL"},
    {0x07, u" Bus mouse"},      {0x08, u" ADB (Apple Desktop Bus)"},
    {0xA0, u" Bus mouse DB-9"}, {0xA1, u" Bus mouse micro-DIN"},     {0xA2, u" USB"},
};

constexpr SMBIOS_VALUE_TEXT kBatteryChemistries[] = {
    {0x01, u" Other"},          {0x02, u" Unknown"},     {0x03, u" Lead Acid"},
    {0x04, u" Nickel Cadmium"}, {0x05, u" Nickel metal hydride"}, {0x06, u" Lithium-ion"},
    {0x07, u" Zinc air"},       {0x08, u" Lithium Polymer"},
};

// Where a voltage, temperature or current probe sits.
constexpr SMBIOS_VALUE_TEXT kProbeLocations[] = {
    {0x01, u" Other"},          {0x02, u" Unknown"},        {0x03, u" Processor"},
    {0x04, u" Disk"},           {0x05, u" Peripheral Bay"}, {0x06, u" System Management Module"},
    {0x07, u" Motherboard"},    {0x08, u" Memory Module"},  {0x09, u" Processor Module"},
    {0x0A, u" Power Unit"},     {0x0B, u" Add-in Card"},
};

// The status of a probe or a cooling device.
constexpr SMBIOS_VALUE_TEXT kProbeStatuses[] = {
    {0x01, u" Other"},    {0x02, u" Unknown"},  {0x03, u" OK"},
    {0x04, u" Non-critical"}, {0x05, u" Critical"}, {0x06, u" Non-recoverable"},
};

// The type shares its byte with the status and has five bits, so values up to 0x1F can arrive.
// 0x0A to 0x0F and 0x12 to 0x1F have no row.
constexpr SMBIOS_VALUE_TEXT kCoolingDeviceTypes[] = {
    {0x01, u" Other"},           {0x02, u" Unknown"},         {0x03, u" Fan"},
    {0x04, u" Centrifugal Blower"},                           {0x05, u" Chip Fan"},
    {0x06, u" Cabinet Fan"},     {0x07, u" Power Supply Fan"}, {0x08, u" Heat Pipe"},
    {0x09, u" Integrated Refrigeration"},                     {0x10, u" Active Cooling"},
    {0x11, u" Passive Cooling"},
};

constexpr SMBIOS_VALUE_TEXT kManagementDeviceTypes[] = {
    {0x01, u" Other"},
    {0x02, u" Unknown"},
    {0x03, u" National Semiconductor LM75"},
    {0x04, u" National Semiconductor LM78"},
    {0x05, u" National Semiconductor LM79"},
    {0x06, u" National Semiconductor LM80"},
    {0x07, u" National Semiconductor LM81"},
    {0x08, u" Analog Devices ADM9240"},
    {0x09, u" Dallas Semiconductor DS1780"},
    {0x0A, u" Maxim 1617"},
    {0x0B, u" Genesys GL518SM"},
    {0x0C, u" Winbond W83781D"},
    {0x0D, u" Holtek HT82H791"},
};

constexpr SMBIOS_VALUE_TEXT kManagementAddressTypes[] = {
    {0x01, u" Other"}, {0x02, u" Unknown"}, {0x03, u" I/O Port"}, {0x04, u" Memory"}, {0x05, u" SM Bus"},
};

constexpr SMBIOS_VALUE_TEXT kMemoryChannelTypes[] = {
    {0x01, u" Other"}, {0x02, u" Unknown"}, {0x03, u" RamBus"}, {0x04, u" SyncLink"},
};

// The last row is a range: 0xFF04 covers 0x04 to 0xFF, so with the four exact rows every byte
// value has a text.
constexpr SMBIOS_VALUE_TEXT kBmcInterfaceTypes[] = {
    {0x00, u" Unknown"},
    {0x01, u" KCS: Keyboard Controller Style"},
    {0x02, u" SMIC: Server Management Interface Chip"},
    {0x03, u" BT: Block Transfer"},
    {0xFF04, u" Reserved for future assignment by this specification"},
};

// 0x3F00 is the range 0x00 to 0x3F, while 0x40 and 0xF0 are exact. A type byte of 0x12 therefore
// shows the MCTP text, and 0x41 shows "Undefined Value".
constexpr SMBIOS_VALUE_TEXT kHostInterfaceTypes[] = {
    {0x3F00, u" MCTP host interfaces"},
    {0x40, u" Network host interface"},
    {0xF0, u" OEM defined"},
};

// Bit numbers of the first of the two 32-bit words in a POST results record. All 32 bits have a
// row, the reserved ones included, so Bits names them here and never lists them as left-over
// reserved bits.
constexpr SMBIOS_VALUE_TEXT kPostResultsFirst[] = {
    {0, u" Channel 2 Timer error"},
    {1, u" Master PIC (8259 #1) error"},
    {2, u" Slave PIC (8259 #2) error"},
    {3, u" CMOS Battery Failure"},
    {4, u" CMOS System Options Not Set"},
    {5, u" CMOS Checksum Error"},
    {6, u" CMOS Configuration Error"},
    {7, u" Mouse and Keyboard Swapped"},
    {8, u" Keyboard Locked"},
    {9, u" Keyboard Not Functional"},
    {10, u" Keyboard Controller Not Functional"},
    {11, u" CMOS Memory Size Different"},
    {12, u" Memory Decreased in Size"},
    {13, u" Cache Memory Error"},
    {14, u" Floppy Drive 0 Error"},
    {15, u" Floppy Drive 1 Error"},
    {16, u" Floppy Controller Failure"},
    {17, u" Number of ATA Drives Reduced Error"},
    {18, u" CMOS Time Not Set"},
    {19, u" DDC Monitor Configuration Change"},
    {20, u" Reserved, set to 0"},
    {21, u" Reserved, set to 0"},
    {22, u" Reserved, set to 0"},
    {23, u" Reserved, set to 0"},
    {24, u" Second DWORD has valid data"},
    {25, u" Reserved, set to 0"},
    {26, u" Reserved, set to 0"},
    {27, u" Reserved, set to 0"},
    {28, u" Normally 0; available for OEM assignment"},
    {29, u" Normally 0; available for OEM assignment"},
    {30, u" Normally 0; available for OEM assignment"},
    {31, u" Normally 0; available for OEM assignment"},
};

// The second word's bits are numbered from 0 again, not from 32, because PrintEventLogRecord reads
// it separately, four bytes after the first. It too has a row for each of its 32 bits.
constexpr SMBIOS_VALUE_TEXT kPostResultsSecond[] = {
    {0, u" Normally 0; available for OEM assignment"},
    {1, u" Normally 0; available for OEM assignment"},
    {2, u" Normally 0; available for OEM assignment"},
    {3, u" Normally 0; available for OEM assignment"},
    {4, u" Normally 0; available for OEM assignment"},
    {5, u" Normally 0; available for OEM assignment"},
    {6, u" Normally 0; available for OEM assignment"},
    {7, u" PCI Memory Conflict"},
    {8, u" PCI I/O Conflict"},
    {9, u" PCI IRQ Conflict"},
    {10, u" PNP Memory Conflict"},
    {11, u" PNP 32 bit Memory Conflict"},
    {12, u" PNP I/O Conflict"},
    {13, u" PNP IRQ Conflict"},
    {14, u" PNP DMA Conflict"},
    {15, u" Bad PNP Serial ID Checksum"},
    {16, u" Bad PNP Resource Data Checksum"},
    {17, u" Static Resource Conflict"},
    {18, u" NVRAM Checksum Error, NVRAM Cleared"},
    {19, u" System Board Device Resource Conflict"},
    {20, u" Primary Output Device Not Found"},
    {21, u" Primary Input Device Not Found"},
    {22, u" Primary Boot Device Not Found"},
    {23, u" NVRAM Cleared By Jumper"},
    {24, u" NVRAM Data Invalid, NVRAM Cleared"},
    {25, u" FDC Resource Conflict"},
    {26, u" Primary ATA Controller Resource Conflict"},
    {27, u" Secondary ATA Controller Resource Conflict"},
    {28, u" Parallel Port Resource Conflict"},
    {29, u" Serial Port 1 Resource Conflict"},
    {30, u" Serial Port 2 Resource Conflict"},
    {31, u" Audio Resource Conflict"},
};

// Holds single values and four ranges, such as 0x0F07 for 0x07 to 0x0F and 0x2720 for the fans at
// 0x20 to 0x27. PrintSystemManagementType deals with everything above 0x30 first, so larger codes
// never reach this table. 0 has no row.
constexpr SMBIOS_VALUE_TEXT kSystemManagementTypes[] = {
    {0x01, u" +2.9V Out of range, #2"},
    {0x02, u" +3.3V Out of range"},
    {0x03, u" +5V Out of range"},
    {0x04, u" -5V Out of range"},
    {0x05, u" +12V Out of range"},
    {0x06, u" -12V Out of range"},
    {0x0F07, u" Reserved for future out-of-range voltage levels"},
    {0x10, u" System board temperature out of range"},
    {0x11, u" Processor #1 temperature out of range"},
    {0x12, u" Processor #2 temperature out of range"},
    {0x13, u" Processor #3 temperature out of range"},
    {0x14, u" Processor #4 temperature out of range"},
    {0x1F15, u" Reserved for future out-of-range temperatures"},
    {0x2720, u" Fan n (n = 0 to 7) Out of range"},
    {0x2F28, u" Reserved for future assignment to fan out-of-range"},
    {0x30, u" Chassis secure switch activated"},
};

// Prints the text of the first row that matches Key, with a line end, or "Undefined Value". The
// first match wins, so ranges in a table must not overlap other rows. In kEventLogTypes a key of
// 0x20 passes the exact rows, then meets 0x7F18, whose bytes give 0x18 to 0x7F, and prints that
// row's text.
template <UINTN N>
VOID Lookup(const SMBIOS_VALUE_TEXT (&Table)[N], UINT16 Key) {
  // 66 characters, all zero: up to 65 of text and line end, and a terminator that the copy never
  // overwrites.
  CHAR16 Buffer[66] = {};
  for (const SMBIOS_VALUE_TEXT &Row : Table) {
    const UINT8 Low = (UINT8)Row.Key, High = (UINT8)(Row.Key >> 8);
    // The range test applies to a row whose high byte exceeds its low byte; any other row must
    // equal the whole key. This also means a lone value such as 0x100 cannot be given here, as it
    // would be read as the range 0 to 1.
    if (High > Low ? (Low <= Key && Key <= High) : Row.Key == Key) {
      UINTN Length = 0;
      for (; Row.Text[Length] != 0 && Length < 65; Length++) {
        Buffer[Length] = Row.Text[Length];
      }
      // A text that fills all 65 places leaves no room for the line end, and writing one at index
      // 65 would take the place of the terminator.
      if (Length < 65) {
        Buffer[Length] = u'\n';
      }
      PRINT(Buffer);
      return;
    }
  }
  PRINT(u"Undefined Value\n");
}

// Lists the texts of the set bits in table order, joined by bars, then the set bits that have no
// row as one hex number. With kModuleVoltages, 0x09 prints the 5V text for bit 0 and reports 0x8
// for bit 3. A value of 0 prints "No Info".
template <UINTN N>
VOID Bits(const SMBIOS_VALUE_TEXT (&Table)[N], UINT64 Value) {
  // Starts as the whole value and loses each bit that a row names, so what remains after the loop
  // is the bits unknown to the table.
  UINT64 Left = Value;
  BOOLEAN Printed = FALSE;
  for (const SMBIOS_VALUE_TEXT &Row : Table) {
    // The shift binds tighter than the AND, so this tests the single bit Row.Key of Value.
    if ((Value >> Row.Key & 1) != 0) {
      if (Printed) {
        PRINT(u" | ");
      }
      PRINT(Row.Text);
      Printed = TRUE;
      Left &= ~(1ULL << Row.Key);
    }
  }
  // This depends on the named bits alone. A value with nothing but unknown bits prints "No Info"
  // and then also the reserved bits line.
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
  // Reads the length byte at Offset + 1 without a check, so the caller must know that the
  // structure's header and its formatted area lie inside the table. Later reads are checked
  // against that length and not against the table's size.
  Fields(const SmbiosTableView &Table, UINTN Offset, UINT8 Level)
      : Table_(Table), Offset_(Offset), Length_(Table.Base[Offset + 1]), Level_(Level) {}
  UINTN Length() const { return Length_; }
  // True for SHOW_DETAIL and SHOW_ALL, which relies on the order of the enumerators in
  // SMBIOS_DISPLAY_LEVEL.
  BOOLEAN Detail() const { return Level_ >= SHOW_DETAIL; }
  // Size bytes at Field of the formatted area; 0 for bytes past it.
  UINT64 Get(UINTN Field, UINTN Size) const {
    UINT64 Value = 0;
    // Goes from the highest byte down, so the bytes in memory are taken as little-endian: 0x34
    // 0x12 gives 0x1234. Size may be at most 8. In a structure of length 0x13, a two-byte read at
    // 0x12 takes its low byte from the table and 0 for the high one, so callers may ask for fields
    // that a short structure lacks.
    for (UINTN Index = Size; Index-- > 0;) {
      Value = Value << 8 | (Field + Index < Length_ ? Table_.Base[Offset_ + Field + Index] : 0);
    }
    return Value;
  }
  // String Number of the structure, or NULL when it has none such.
  CONST CHAR8 *StringNumber(UINTN Number) const { return Table_.StringAt(Offset_, Number); }
  // The string whose number is the byte at Field, or NULL.
  CONST CHAR8 *StringOf(UINTN Field) const { return StringNumber((UINTN)Get(Field, 1)); }
  // The formatted area holds a string's number, not its text, so this goes through StringAt for
  // the text. An absent string, and a field past the formatted area, whose number reads as 0,
  // print as an empty value after the name.
  VOID String(CONST CHAR8 *Name, UINTN Field) const {
    CONST CHAR8 *Text = StringOf(Field);
    PRINT(u"%a: %a\n", Name, Text != nullptr ? Text : "");
  }
  // For fields of one, two or four bytes; the eight-byte fields go through Qword, whose format
  // takes the long form.
  VOID Hex(CONST CHAR8 *Name, UINTN Field, UINTN Size) const {
    PRINT(u"%a: 0x%x\n", Name, (UINTN)Get(Field, Size));
  }
  VOID Qword(CONST CHAR8 *Name, UINTN Field) const { PRINT(u"%a: 0x%lx\n", Name, Get(Field, 8)); }
  VOID Decimal(CONST CHAR8 *Name, UINTN Field, UINTN Size) const {
    PRINT(u"%a: %d\n", Name, (UINTN)Get(Field, Size));
  }
  // Shows the bytes in the order they are stored, with no conversion. Used for identifiers and
  // reserved areas that have no single numeric reading.
  VOID Dump(CONST CHAR8 *Name, UINTN Field, UINTN Size) const {
    PRINT(u"Dump %a\r\nsize=%d:\r\n", Name, Size);
    // The test comes first because Length_ - Field would wrap to a huge count for a field past the
    // end. A field that begins inside but runs over is cut: 4 bytes at 0x0D in a structure of
    // length 0x0F give 2 bytes.
    if (Field < Length_) {
      PrintHexRows(0, 0, Field + Size <= Length_ ? Size : Length_ - Field, Table_.Base + Offset_ + Field);
    }
  }
  // A decoded field: its label, then the raw value at SHOW_NORMAL, or from
  // SHOW_DETAIL on what Decode prints.
  template <typename Decoder>
  VOID Decoded(CONST CHAR16 *Label, UINT64 Value, Decoder Decode) const {
    // The label is a format string and gets no line end here, so a label that wants its decoded
    // text on the next line carries its own. Decode runs before this call returns, so a lambda may
    // capture the caller's locals by reference.
    PRINT(Label);
    if (Detail()) {
      Decode(Value);
    } else {
      PRINT(u"0x%x\n", (UINTN)Value);
    }
  }

 private:
  // Held by reference, so a Fields object must not outlive the table view it was made from.
  const SmbiosTableView &Table_;
  // Length_ comes from a single byte and is at most 255. It covers the formatted area alone; the
  // strings that follow it are reached through StringAt.
  UINTN Offset_, Length_;
  UINT8 Level_;
};

// The index is the bit number, so the order must not change and a dropped entry would shift all
// later texts. It covers the low 32 bits of a 64-bit field; PrintBiosInformation adds two fixed
// lines about the upper half.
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

// Bit 0 comes first and all eight bits have a text. The second extension byte is not a list like
// this, because the meaning of some of its bits depends on the table's version.
constexpr CONST CHAR16 *kBiosExtension1[8] = {
    u"ACPI supported\r\n",          u"USB Legacy is supported\r\n",          u"AGP is supported\r\n",
    u"I2O boot is supported\r\n",    u"LS-120 boot is supported\r\n",         u"ATAPI ZIP Drive boot is supported\r\n",
    u"1394 boot is supported\r\n",   u"Smart battery supported\r\n",
};

// Unlike Bits, this takes a plain list indexed by bit number, prints nothing for a value of 0, and
// ignores set bits at Count and above. With kBiosCharacteristics, 0x90 has bits 4 and 7 set and
// prints the ISA and PCI lines. The texts bring their own line ends.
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
  // The byte counts 64 KB blocks less one: 0x0F gives 64 * 16 = 1024 KB, and the largest value,
  // 0xFF, gives 16384 KB.
  PRINT(u"BiosSize:  %d KB\r\n", (UINTN)(64 * (F.Get(9, 1) + 1)));
  F.Decoded(u"BIOS Characteristics: \r\n", F.Get(0x0A, 8), [](UINT64 Value) {
    PrintBits(kBiosCharacteristics, ARRAY_SIZE(kBiosCharacteristics), Value);
    PRINT(u" Bits 32:47 are reserved for BIOS Vendor\r\n");
    PRINT(u" Bits 48:64 are reserved for System Vendor\r\n");
  });
  // A structure of length 0x13 has 0x12 as its last byte, so "length above the offset" is the test
  // for a field being there. The two extension bytes are tested separately since a structure may
  // carry just the first.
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
      // In a table older than the version that defined a bit, that bit has no known meaning, so it
      // is not named. The closing line follows the same versions and starts the reserved range at
      // 5 from 2.7 on, at 3 from 2.4 on, and at 2 before.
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
  // One length test on the first field opens the whole group of four release bytes. If the
  // structure ends inside the group, the missing ones are shown as 0, as Get supplies zeros there.
  if (Table.AtLeast(2, 4) && F.Length() > 0x14) {
    F.Decimal("SystemBiosMajorRelease", 0x14, 1);
    F.Decimal("SystemBiosMinorRelease", 0x15, 1);
    F.Decimal("EmbeddedControllerFirmwareMajorRelease", 0x16, 1);
    F.Decimal("EmbeddedControllerFirmwareMinorRelease", 0x17, 1);
  }
  if (Table.AtLeast(3, 1) && F.Length() > 0x18) {
    // The low 14 bits are the size and the top two its unit: 0x0020 reads as 32 MB and 0x4010 as
    // 16 GB. Any unit other than 0 is shown as GB.
    const UINT64 Extended = F.Get(0x18, 2);
    PRINT(u"ExtendedBiosSize:  %d %s\r\n", (UINTN)(Extended & 0x3FFF), (Extended >> 14) == 0 ? u"MB" : u"GB");
  }
}

VOID PrintSystemInformation(const Fields &F, const SmbiosTableView &Table) {
  F.String("Manufacturer", 4);
  F.String("ProductName", 5);
  F.String("Version", 6);
  F.String("SerialNumber", 7);
  // The 16 bytes are dumped as they are stored. The usual written form of a UUID may group and
  // order them differently, so the two should not be compared digit by digit.
  F.Dump("Uuid", 8, 16);
  F.Decoded(u"System Wakeup Type:", F.Get(0x18, 1), [](UINT64 Value) { Lookup(kWakeupTypes, (UINT16)Value); });
  // The SKU number and family arrived together with version 2.4, so the first one's offset decides
  // for both.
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
  // The fields from 8 on are taken as one optional block. In a structure that ends inside it, the
  // remaining strings come out empty and the remaining numbers as 0.
  if (F.Length() > 8) {
    F.String("AssetTag", 8);
    F.Decoded(u"Base Board Feature Flags:", F.Get(9, 1), [](UINT64 Value) { Bits(kBoardFeatures, Value); });
    F.String("LocationInChassis", 0x0A);
    F.Hex("ChassisHandle", 0x0B, 2);
    F.Decoded(u"Base Board Board Type:", F.Get(0x0D, 1), [](UINT64 Value) { Lookup(kBoardTypes, (UINT16)Value); });
  }
}

// A decoded field whose decoding is a lookup in Table.
template <UINTN N>
VOID LookupField(const Fields &F, CONST CHAR16 *Label, UINT64 Value, const SMBIOS_VALUE_TEXT (&Table)[N]) {
  // Raw is narrowed to 16 bits to match the keys, so the fields passed in should be no wider than
  // that. The table is captured by reference, which holds because Decoded calls the lambda at
  // once.
  F.Decoded(Label, Value, [&Table](UINT64 Raw) { Lookup(Table, (UINT16)Raw); });
}

// A decoded field whose decoding is the list of its set bits' texts.
template <UINTN N>
VOID BitsField(const Fields &F, CONST CHAR16 *Label, UINT64 Value, const SMBIOS_VALUE_TEXT (&Table)[N]) {
  F.Decoded(Label, Value, [&Table](UINT64 Raw) { Bits(Table, Raw); });
}

// The low seven bits are the type and bit 7 is the lock flag. A byte of 0x83 prints the desktop
// text for 3 and then the lock line; without the mask 0x83 would match no row.
VOID PrintChassisType(const Fields &F, UINT8 Value) {
  F.Decoded(u"System Enclosure or Chassis Types:", Value, [](UINT64 Raw) {
    Lookup(kChassisTypes, (UINT16)(Raw & 0x7F));
    if ((Raw & 0x80) != 0) {
      PRINT(u"Chassis Lock present\r\n");
    }
  });
}

// The label is the same for every state, so the caller prints a prefix such as "Thermal state "
// first to tell the lines apart.
VOID PrintChassisState(const Fields &F, UINT8 Value) {
  LookupField(F, u"System Enclosure or Chassis Status: ", Value, kChassisStates);
}

VOID PrintMemoryModuleType(const Fields &F, UINT16 Value) {
  BitsField(F, u"Memory Module Memory Type: ", Value, kMemoryModuleTypes);
}

VOID PrintMemoryErrorCorrectCapability(const Fields &F, UINT8 Value) {
  BitsField(F, u"Memory Controller Error Correct Capability:\r\n", Value, kErrorCorrectCapabilities);
}

VOID PrintMemoryInterleaveSupport(const Fields &F, UINT8 Value) {
  LookupField(F, u"Memory Controller Interleave Support:", Value, kInterleaves);
}

// 2^Exponent MB; a size past what a 32-bit number holds is shown as a power.
VOID PrintPowerOfTwoMegabytes(CONST CHAR16 *Prefix, UINTN Exponent) {
  // 2^30 is the largest power shown as a number, as it still fits a signed 32-bit value. The
  // exponent is a raw byte in one caller and can reach 255, where the shift itself would be
  // undefined, so this test also guards the shift.
  if (Exponent < 31) {
    PRINT(u"%s%d MB\r\n", Prefix, (UINTN)1 << Exponent);
  } else {
    PRINT(u"%s2^%d MB\r\n", Prefix, Exponent);
  }
}

// The low seven bits are an exponent of two, in MB, apart from three codes at the top of the
// range; bit 7 tells the bank connection. For example 0x85 has exponent 5 and bit 7 set, so it
// shows 32 MB and a double-bank connection.
VOID PrintMemoryModuleSize(const Fields &F, UINT8 Value) {
  F.Decoded(u"Memory Size:", Value, [](UINT64 Raw) {
    const UINTN Size = (UINTN)(Raw & 0x7F);
    // The codes 0x7D to 0x7F must be tested before the exponent is used, or they would be shown as
    // sizes of 2^125 MB and more.
    if (Size == 0x7D) {
      PRINT(u" Memory Size Not determinable (Installed Size only)\r\n");
    } else if (Size == 0x7E) {
      PRINT(u" Module is installed, but no memory has been enabled\r\n");
    } else if (Size == 0x7F) {
      PRINT(u" Not installed\r\n");
    } else {
      PrintPowerOfTwoMegabytes(u" Memory Size: ", Size);
    }
    PRINT((Raw & 0x80) != 0 ? u"The memory module has a Double-bank connection\r\n"
                            : u"The memory module has a Single-bank connection\r\n");
  });
}

VOID PrintPortConnectorType(const Fields &F, UINT8 Value) {
  LookupField(F, u"Port Connector Type: ", Value, kPortConnectorTypes);
}

VOID PrintSystemSlotType(const Fields &F, UINT8 Value) {
  LookupField(F, u"System Slot Type: ", Value, kSlotTypes);
}

VOID PrintOnboardDeviceType(const Fields &F, UINT8 Value) {
  LookupField(F, u"Onboard Device Type: ", Value, kOnboardDeviceTypes);
}

VOID PrintEventLogDataFormatType(const Fields &F, UINT8 Value) {
  LookupField(F, u"Event Log Variable Data Format Types: ", Value, kEventLogDataFormats);
}

// Searches by exact value, without the range reading that Lookup gives to a key, and has its own
// message for a missing row. The name goes through %s, so it is not itself taken as a format.
VOID PrintProcessorFamily(UINT8 Family) {
  for (const SMBIOS_VALUE_TEXT &Row : kProcessorFamilies) {
    if (Row.Key == Family) {
      PRINT(u"%s\n", Row.Text);
      return;
    }
  }
  PRINT(u"Undefined processor family and type\r\n");
}

VOID PrintSystemEnclosure(const Fields &F, const SmbiosTableView &Table) {
  F.String("Manufacturer", 4);
  // This line shows the whole byte, with the lock flag still in it, while the next call splits it:
  // 0x83 appears here as 131.
  F.Decimal("Type", 5, 1);
  PrintChassisType(F, (UINT8)F.Get(5, 1));
  F.String("Version", 6);
  F.String("SerialNumber", 7);
  F.String("AssetTag", 8);
  PRINT(u"Bootup state ");
  PrintChassisState(F, (UINT8)F.Get(9, 1));
  PRINT(u"Power Supply State ");
  PrintChassisState(F, (UINT8)F.Get(0x0A, 1));
  PRINT(u"Thermal state ");
  PrintChassisState(F, (UINT8)F.Get(0x0B, 1));
  PRINT(u"Security Status ");
  LookupField(F, u"System Enclosure or Chassis Security Status: ", F.Get(0x0C, 1), kChassisSecurity);
  // The three 2.3 fields are tested one at a time, so a structure that ends between them shows
  // those it has and leaves out the rest.
  if (Table.AtLeast(2, 3)) {
    if (F.Length() > 0x0D) {
      F.Dump("OemDefined", 0x0D, 4);
    }
    if (F.Length() > 0x11) {
      F.Decimal("Height", 0x11, 1);
    }
    if (F.Length() > 0x12) {
      F.Decimal("NumberofPowerCords", 0x12, 1);
    }
  }
  if (Table.AtLeast(2, 7) && F.Length() > 0x13) {
    // The SKU number's string follows the contained elements.
    const UINTN SkuField = 0x15 + (UINTN)F.Get(0x13, 1) * (UINTN)F.Get(0x14, 1);
    // Both factors come from the structure and can give an offset far past its end, up to 0x15 +
    // 255 * 255. Such an offset fails this test and the string is left out.
    if (F.Length() > SkuField) {
      F.String("SKUNumber", SkuField);
    }
  }
}

VOID PrintProcessorInformation(const Fields &F, const SmbiosTableView &Table) {
  F.String("SocketDesignation", 4);
  LookupField(F, u"Processor Type: ", F.Get(5, 1), kProcessorTypes);
  // The one-byte family value 0xFE says that the real family is in the word at 0x28. The word is
  // used when the version and the length both allow it; otherwise the byte itself is decoded
  // below.
  if (Table.AtLeast(2, 6) && F.Length() > 0x28 && F.Get(6, 1) == 0xFE) {
    F.Decoded(u"Processor Family: ", F.Get(0x28, 2), [](UINT64 Family) {
      // The search is written out here because Lookup would misread 0x100: its high byte 1 exceeds
      // its low byte 0, so it would become the range 0 to 1. The comparison here takes the full
      // 16-bit key.
      for (const SMBIOS_VALUE_TEXT &Row : kProcessorFamilies2) {
        if (Row.Key == Family) {
          PRINT(u"%s\n", Row.Text);
          return;
        }
      }
      PRINT(u"Undefined processor family and type\r\n");
    });
  } else {
    F.Decoded(u"Processor Family: ", F.Get(6, 1), [](UINT64 Family) { PrintProcessorFamily((UINT8)Family); });
  }
  F.String("ProcessorManufacture", 7);
  F.Dump("ProcessorId", 8, 8);
  F.String("ProcessorVersion", 0x10);
  F.Decoded(u"Processor Information -  Voltage:\r\n", F.Get(0x11, 1), [](UINT64 Voltage) {
    // Bit 7 selects between two readings of the byte. When set, the other seven bits are the
    // voltage in tenths, so 0x8E prints (14/10)V. When clear, they are flags, and 0x02 prints the
    // 3.3V line.
    if ((Voltage & 0x80) != 0) {
      PRINT(u"Processor current voltage = (%d/10)V\r\n", (UINTN)(Voltage & 0x7F));
      return;
    }
    static constexpr CONST CHAR16 *kTexts[] = {
        u" 5V is supported\r\n",
        u" 3.3V is supported\r\n",
        u" 2.9V is supported\r\n",
        u"Error, reserved BIT 3 must be zero\r\n",
        u"Error, reserved BIT 4 must be zero\r\n",
        u"Error, reserved BIT 5 must be zero\r\n",
        u"Error, reserved BIT 6 must be zero\r\n",
    };
    PrintBits(kTexts, ARRAY_SIZE(kTexts), Voltage);
  });
  F.Decimal("ExternalClock", 0x12, 2);
  F.Decimal("MaxSpeed", 0x14, 2);
  F.Decimal("CurrentSpeed", 0x16, 2);
  F.Decoded(u"Processor Status:\r\n", F.Get(0x18, 1), [](UINT64 Status) {
    // Runs from the highest reserved bit down and stops at the first one set, so a status with
    // several of them set reports one line, for the highest.
    static constexpr UINT8 kReserved[] = {7, 5, 4, 3};
    for (const UINTN Bit : kReserved) {
      if ((Status >> Bit & 1) != 0) {
        PRINT(u"Error, reserved BIT %d must be zero\r\n", Bit);
        break;
      }
    }
    // Bit 6 tells whether the socket is filled and the low three bits give the state. A status of
    // 0x41 prints the populated line and then "CPU Enabled".
    PRINT((Status & 0x40) != 0 ? u"CPU Socket Populated\r\n" : u"CPU Socket Unpopulated Bits\r\n");
    static constexpr CONST CHAR16 *kStates[] = {
        u"Unknown\r\n",
        u"CPU Enabled\r\n",
        u"CPU Disabled by User via BIOS Setup\r\n",
        u"CPU Disabled By BIOS (POST Error)\r\n",
        u"CPU is Idle, waiting to be enabled\r\n",
        u"Reserved\r\n",
        u"Reserved\r\n",
        u"Others\r\n",
    };
    // The mask allows 0 to 7 and the list has eight entries, so the index cannot leave it. Both
    // must be changed together.
    PRINT(kStates[Status & 7]);
  });
  LookupField(F, u"Processor Upgrade: ", F.Get(0x19, 1), kProcessorUpgrades);
  F.Hex("L1CacheHandle", 0x1A, 2);
  F.Hex("L2CacheHandle", 0x1C, 2);
  F.Hex("L3CacheHandle", 0x1E, 2);
  if (Table.AtLeast(2, 3) && F.Length() > 0x20) {
    F.String("SerialNumber", 0x20);
    F.String("AssetTag", 0x21);
    F.String("PartNumber", 0x22);
  }
  // Everything after this point needs at least 2.5. The 3.0 group lies below the return as well,
  // which is sound because a 3.0 table also passes the 2.5 test.
  if (!Table.AtLeast(2, 5)) {
    return;
  }
  if (F.Length() > 0x23) {
    F.Decimal("CoreCount", 0x23, 1);
    F.Decimal("EnabledCoreCount", 0x24, 1);
    F.Decimal("ThreadCount", 0x25, 1);
    BitsField(F, u"Processor Characteristics: ", F.Get(0x26, 2), kProcessorCharacteristics);
  }
  // These are 16-bit versions of the counts shown above as bytes. Both forms are printed when
  // present; neither replaces the other.
  if (Table.AtLeast(3, 0) && F.Length() > 0x2A) {
    F.Decimal("CoreCount2", 0x2A, 2);
    F.Decimal("EnabledCoreCount2", 0x2C, 2);
    F.Decimal("ThreadCount2", 0x2E, 2);
  }
}

// The structure has a variable tail: after the slot count at 0x0E come that many two-byte handles,
// and after them one more capability byte. With 4 slots the handles fill 0x0F to 0x16 and the last
// byte is at 0x17.
VOID PrintMemoryController(const Fields &F) {
  LookupField(F, u"Memory Controller Error DetectMethod:", F.Get(4, 1), kErrorDetectMethods);
  PrintMemoryErrorCorrectCapability(F, (UINT8)F.Get(5, 1));
  PRINT(u"Support ");
  PrintMemoryInterleaveSupport(F, (UINT8)F.Get(6, 1));
  PRINT(u"Current ");
  PrintMemoryInterleaveSupport(F, (UINT8)F.Get(7, 1));
  const UINTN Exponent = (UINTN)F.Get(8, 1);
  const UINTN Slots = (UINTN)F.Get(0x0E, 1);
  PrintPowerOfTwoMegabytes(u"The size of the largest memory module supported (per slot): ", Exponent);
  if (F.Detail()) {
    PRINT(u"The maximum amount of memory supported by this controller: ");
    // Below 23 the product stays within a signed 32-bit number even for 255 slots: 2^22 * 255 is
    // 1069547520. From 23 on the sum is left unworked, as a power and a factor, which also keeps a
    // large exponent away from the shift.
    if (Exponent < 23) {
      PRINT(u"%d * %d = %d MB\r\n", (UINTN)1 << Exponent, Slots, ((UINTN)1 << Exponent) * Slots);
    } else {
      PRINT(u"2^%d * %d MB\r\n", Exponent, Slots);
    }
  }
  BitsField(F, u"Memory Controller Memory Speed:", F.Get(9, 2), kMemorySpeeds);
  PrintMemoryModuleType(F, (UINT16)F.Get(0x0B, 2));
  BitsField(F, u"The required voltages for each memory module sockets:\r\n", F.Get(0x0D, 1), kModuleVoltages);
  F.Decimal("AssociatedMemorySlotNum", 0x0E, 1);
  PRINT(u"There are %d Handles controlled by this controller\r\n", Slots);
  if (F.Detail() && Slots != 0) {
    PRINT(u"Handles' List controlled by this controller:\r\n");
    // The index counts from 1 for display, so the offset uses Index - 1. The count is one byte and
    // bounds the loop at 255 turns; a handle that would lie past the formatted area is read as 0.
    for (UINTN Index = 1; Index <= Slots; Index++) {
      PRINT(u"Handle%d: 0x%04x\r\n", Index, (UINTN)F.Get(0x0F + 2 * (Index - 1), 2));
    }
  }
  // Decoded with the same function as byte 5 and so printed under the same label. Its place
  // depends on the slot count, since it follows the last handle.
  PrintMemoryErrorCorrectCapability(F, (UINT8)F.Get(0x0F + 2 * Slots, 1));
}

VOID PrintMemoryModule(const Fields &F) {
  F.String("SocketDesignation", 4);
  // The byte names two banks, one in each half. A low half of 0xF stands for no second bank: 0x1F
  // prints bank 1 alone, while 0x23 prints banks 2 and 3.
  F.Decoded(u"Bank Connections:", F.Get(5, 1), [](UINT64 Banks) {
    const UINTN High = (UINTN)(Banks >> 4 & 0xF), Low = (UINTN)(Banks & 0xF);
    if (Low == 0xF) {
      PRINT(u"Bank %d(RAS# %d)\r\n", High, High);
    } else {
      PRINT(u"Banks %d & %d(RAS# %d & %d)\r\n", High, Low, High, Low);
    }
  });
  F.Decimal("CurrentSpeed", 6, 1);
  PrintMemoryModuleType(F, (UINT16)F.Get(7, 2));
  // The prefix is needed because the installed and enabled sizes share one decoder and one label.
  PRINT(u"Installed ");
  PrintMemoryModuleSize(F, (UINT8)F.Get(9, 1));
  PRINT(u"Enabled ");
  PrintMemoryModuleSize(F, (UINT8)F.Get(0x0A, 1));
  BitsField(F, u"Memory Module Error Status: ", F.Get(0x0B, 1), kModuleErrorStatus);
}

VOID PrintCacheInformation(const Fields &F, const SmbiosTableView &Table) {
  F.String("SocketDesignation", 4);
  // One word packs the whole setup: bits 8 and 9 the write mode, bit 7 enabled, bits 5 and 6 the
  // location, bit 3 socketed, and bits 0 to 2 the level less one. 0x0180 reads as write back,
  // enabled, internal, not socketed, level 1.
  F.Decoded(u"Cache Configuration:\r\n", F.Get(5, 2), [](UINT64 Configuration) {
    // Listed from the top down, since the loop ends at the first reserved bit found set and so
    // reports the highest one.
    static constexpr UINT8 kReserved[] = {15, 14, 13, 12, 11, 10, 4};
    for (const UINTN Bit : kReserved) {
      if ((Configuration >> Bit & 1) != 0) {
        PRINT(u"Error, reserved BIT %d must be zero\r\n", Bit);
        break;
      }
    }
    static constexpr CONST CHAR16 *kModes[] = {u"Write Through\r\n", u"Write Back\r\n",
                                               u"Varies with Memory Address\r\n", u"Unknown\r\n"};
    static constexpr CONST CHAR16 *kLocations[] = {u"Internal\r\n", u"External\r\n", u"Reserved\r\n",
                                                   u"Unknown\r\n"};
    // Both two-bit masks give 0 to 3, and both lists have four entries, so these lookups need no
    // bounds test.
    PRINT(kModes[Configuration >> 8 & 3]);
    PRINT((Configuration & 0x80) != 0 ? u"Enabled " : u"Disabled\r\n");
    PRINT(kLocations[Configuration >> 5 & 3]);
    PRINT((Configuration & 8) != 0 ? u"Socketed\r\n" : u"Not Socketed\r\n");
    PRINT(u"Level %d\r\n", (UINTN)(Configuration & 7) + 1);
  });
  F.Hex("MaximumCacheSize", 7, 2);
  F.Hex("InstalledSize", 9, 2);
  F.Hex("SupportedSRAMType", 0x0B, 2);
  F.Hex("CurrentSRAMType", 0x0D, 2);
  // The two raw words above show the supported and current types in full. The decoding is of the
  // current type's low byte, where all the bits named in kSramTypes lie.
  BitsField(F, u"Cache SRAM Type: ", F.Get(0x0D, 1), kSramTypes);
  F.Hex("CacheSpeed", 0x0F, 1);
  LookupField(F, u"Cache Error Correcting Type: ", F.Get(0x10, 1), kCacheErrorTypes);
  LookupField(F, u"Cache System Cache Type:", F.Get(0x11, 1), kSystemCacheTypes);
  LookupField(F, u"Cache Associativity:", F.Get(0x12, 1), kAssociativities);
  // The 32-bit sizes are shown beside the older 16-bit ones, not instead of them. All four are raw
  // field values with no unit worked out.
  if (Table.AtLeast(3, 1) && F.Length() > 0x13) {
    F.Hex("MaximumCacheSize2", 0x13, 4);
    F.Hex("InstalledSize2", 0x17, 4);
  }
}

VOID PrintPortConnector(const Fields &F) {
  F.String("InternalReferenceDesignator", 4);
  PRINT(u"Internal ");
  PrintPortConnectorType(F, (UINT8)F.Get(5, 1));
  F.String("ExternalReferenceDesignator", 6);
  PRINT(u"External ");
  PrintPortConnectorType(F, (UINT8)F.Get(7, 1));
  LookupField(F, u"Port Type: ", F.Get(8, 1), kPortTypes);
}

VOID PrintSystemSlot(const Fields &F, const SmbiosTableView &Table) {
  // Read ahead of the printing because the slot's type also decides how its ID is to be read
  // further down; the lambda there captures it by value.
  const UINT8 SlotType = (UINT8)F.Get(5, 1);
  F.String("SlotDesignation", 4);
  PrintSystemSlotType(F, SlotType);
  LookupField(F, u"System Slot Data Bus Width: ", F.Get(6, 1), kSlotBusWidths);
  LookupField(F, u"System Slot Current Usage: ", F.Get(7, 1), kSlotUsages);
  LookupField(F, u"System Slot Length: ", F.Get(8, 1), kSlotLengths);
  PrintSystemSlotType(F, SlotType);
  F.Decoded(u" Slot Id:", F.Get(9, 2), [SlotType](UINT64 Id) {
    // The ID's meaning follows the slot type. Types 4 and 5 take a logical slot number from 1 to
    // 15 and report anything else as an error; the PCI, AGP, PCI-X and PCI Express ranges take a
    // routing table slot number; type 7 takes an adapter number. Type 5 with ID 3 prints the EISA
    // text and 3.
    if (SlotType == 4 || SlotType == 5) {
      PRINT(SlotType == 4 ? u" the logical Micro Channel slot number is:" : u" the logical EISA slot number is:");
      if (Id >= 1 && Id <= 15) {
        PRINT(u" %d\r\n", (UINTN)Id);
      } else {
        PRINT(u" error, not 1-15.\r\n");
      }
    } else if (SlotType == 6 || (SlotType >= 0x0E && SlotType <= 0x12) || (SlotType >= 0xA5 && SlotType <= 0xB6)) {
      PRINT(u" the value present in the Slot Number field of the PCI Interrupt Routing table entry that is "
            u"associated with this slot is: %d\r\n",
            (UINTN)Id);
    } else if (SlotType == 7) {
      PRINT(u" Identifies the Adapter Number is: %d\r\n", (UINTN)Id);
    } else {
      PRINT(u" undefined Slot Id\r\n");
    }
  });
  BitsField(F, u"Slot characteristics 1: ", F.Get(0x0B, 1), kSlotCharacteristics1);
  BitsField(F, u"Slot characteristics 2: ", F.Get(0x0C, 1), kSlotCharacteristics2);
  if (Table.AtLeast(2, 6) && F.Length() > 0x0D) {
    F.Hex("SegmentGroupNum", 0x0D, 2);
    F.Hex("BusNum", 0x0F, 1);
    F.Hex("DevFuncNum", 0x10, 1);
  }
}

VOID PrintOnboardDevices(const Fields &F) {
  // The structure has no device count; it is a run of two-byte entries from offset 4 to the end of
  // the formatted area. Length 8 gives the entries at 4 and 6. The test asks for both bytes, so a
  // single byte left at the end is not taken as a device.
  for (UINTN Field = 4; Field + 2 <= F.Length(); Field += 2) {
    const UINT8 Type = (UINT8)F.Get(Field, 1);
    PRINT((Type & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
    // Bit 7 was used for the enabled line and is removed here, as no row of the table has it: 0x85
    // is an enabled device of type 5, Ethernet.
    PrintOnboardDeviceType(F, Type & 0x7F);
    PRINT(u"Description String: %a\n", F.StringOf(Field + 1));
  }
}

// Serves types 11 and 12 alike, as both hold a count at offset 4 and keep their content in the
// strings after the formatted area. String numbers start at 1, so the loop does too and includes
// the count itself.
VOID PrintStrings(const Fields &F) {
  F.Decimal("StringCount", 4, 1);
  for (UINTN Number = 1; Number <= F.Get(4, 1); Number++) {
    PRINT(u"%a\n", F.StringNumber(Number));
  }
}

VOID PrintBiosLanguage(const Fields &F) {
  F.Decimal("InstallableLanguages", 4, 1);
  F.Decimal("Flags", 5, 1);
  // The reserved bytes fill 0x06 to 0x14, which puts the current language's string number directly
  // after them at 0x15.
  F.Dump("Reserved", 6, 15);
  F.String("CurrentLanguages", 0x15);
}

VOID PrintGroupAssociations(const Fields &F) {
  F.String("GroupName", 4);
  UINTN Item = 1;
  // The number of items follows from the length, as the structure holds no count: each takes a
  // type byte and a two-byte handle from offset 5 on. Length 0x0B gives two items, at 5 and 8, and
  // an incomplete last one is left out.
  for (UINTN Field = 5; Field + 3 <= F.Length(); Field += 3, Item++) {
    PRINT(u"ItemType %d: %d\n", Item, (UINTN)F.Get(Field, 1));
    PRINT(u"ItemHandle %d: %d\n", Item, (UINTN)F.Get(Field + 1, 2));
  }
}

VOID PrintSystemManagementType(UINT32 Value) {
  PRINT(u"System Management Types: ");
  // The tests run from the top down and their order matters. A code with bit 31 set also exceeds
  // 0x1FFFF, so the OEM test must come first, and the probe range 0x10000 to 0x1FFFF must be taken
  // out before the general test against 0x30.
  if ((Value & 0x80000000) != 0) {
    PRINT(u"OEM assigned\r\n");
  } else if (Value > 0x1FFFF) {
    PRINT(u"Reserved for future assignment via this specification\r\n");
  } else if (Value >= 0x10000) {
    PRINT(u"A system-management probe or cooling device is out-of-range\r\n");
  } else if (Value > 0x30) {
    PRINT(u"Reserved for future assignment via this specification\r\n");
  } else {
    // At most 0x30 can arrive here, so the narrowing to 16 bits loses nothing. For example 0x22
    // falls in the row 0x2720 and prints the fan text.
    Lookup(kSystemManagementTypes, (UINT16)Value);
  }
}

// One record of a type-15 log, read only inside its Length bytes.
class EventLogRecord {
 public:
  // Keeps the pointer without copying or owning the bytes, so the log area must stay allocated
  // while the record is in use. Length must not reach past that area, because Get checks against
  // it alone.
  EventLogRecord(const UINT8 *Bytes, UINTN Length) : Bytes_(Bytes), Length_(Length) {}
  // Works as Fields::Get does, little-endian with 0 for bytes past the end, but collects into 32
  // bits, so Size may be at most 4. A short record can thus be asked for its full set of fields.
  UINT32 Get(UINTN Field, UINTN Size) const {
    UINT32 Value = 0;
    for (UINTN Index = Size; Index-- > 0;) {
      Value = Value << 8 | (Field + Index < Length_ ? Bytes_[Field + Index] : 0);
    }
    return Value;
  }

 private:
  const UINT8 *Bytes_;
  UINTN Length_;
};

VOID PrintEventLogRecord(const Fields &F, const EventLogRecord &Record, UINTN Length) {
  PrintEventLogDataFormatType(F, (UINT8)Record.Get(0, 1));
  PRINT(u"Log Header Len: ");
  PRINT(u" %d\r\n", Length);
  PRINT((Record.Get(1, 1) & 0x80) != 0 ? u"This record has been read\r\n" : u"This record has not been read\r\n");
  PRINT(u"Date/Time: ");
  const UINT32 Year = Record.Get(2, 1);
  if (Year > 0x63) {
    PRINT(u"error\r\n");
    return;
  }
  PRINT(Year <= 0x4F ? u"20" : u"19");
  PRINT(u"%02x/%02x/%02x, %x:%x:%x\r\n", (UINTN)Year, (UINTN)Record.Get(3, 1), (UINTN)Record.Get(4, 1),
        (UINTN)Record.Get(5, 1), (UINTN)Record.Get(6, 1), (UINTN)Record.Get(7, 1));
  // The first eight bytes are the type, the length and six date and time bytes. A record no longer
  // than that has no format byte at offset 8 and nothing further to decode.
  if (Length <= 8) {
    return;
  }
  const UINT8 Format = (UINT8)Record.Get(8, 1);
  PrintEventLogDataFormatType(F, Format);
  const UINTN Handle = Record.Get(9, 2), Counter = Record.Get(9, 4);
  switch (Format) {
    case 0:
      PRINT(u"No standard format data is available\r\n");
      break;
    case 1:
      PRINT(u"SMBIOS structure associated with the hardware element that failed\r\n");
      PRINT(u"Structure handle = 0x%x\r\n", Handle);
      break;
    case 2:
      PRINT(u"multiple-event counter: 0x%x\r\n", Counter);
      break;
    case 3:
      PRINT(u"SMBIOS structure associated with the hardware element that failed\r\n");
      PRINT(u"Structure handle = 0x%x\r\n", Handle);
      PRINT(u"multiple-event counter: 0x%x\r\n", Counter);
      break;
    case 4:
      PRINT(u"POST Results Bitmap - First DWORD:\r\n");
      // The two words of the bitmap are at offsets 9 and 0x0D. If the record is too short for one
      // of them, its missing bytes read as 0 and name no bits.
      Bits(kPostResultsFirst, Record.Get(9, 4));
      PRINT(u"POST Results Bitmap - Second DWORD:\r\n");
      Bits(kPostResultsSecond, Record.Get(0x0D, 4));
      break;
    case 5:
      PrintSystemManagementType(Record.Get(9, 4));
      break;
    case 6:
      PrintSystemManagementType(Record.Get(9, 4));
      PRINT(u"multiple-event counter: 0x%x\r\n", Counter);
      break;
    default:
      // Formats 0 to 6 have cases above, so 7 to 0x7F get the first text and 0x80 to 0xFF the
      // second, the same split as the two range rows of kEventLogDataFormats.
      PRINT(Format < 0x80 ? u"Unused, available for assignment by this specification\r\n"
                          : u"Available for system- and OEM-specific assignments\r\n");
      break;
  }
}

// The log of a type-15 structure from a copy of its area: every read stays
// inside it, a header or a record that does not fit is not shown, and a
// record of length 0 ends the walk.
VOID PrintEventLogArea(const Fields &F, CONST UINT8 *Area, UINTN AreaLength) {
  // Both offsets come from the structure and count from the start of the log area. Neither is
  // trusted as it stands: the header is shown if its 16 bytes fit in the copy, and the records are
  // walked up to a clipped end.
  const UINTN HeaderStart = (UINTN)F.Get(6, 2), DataStart = (UINTN)F.Get(8, 2);
  const UINT8 HeaderFormat = (UINT8)F.Get(0x14, 1);
  PRINT(u"\r\nLog Header: ");
  if (HeaderFormat == 0) {
    PRINT(u"No Header\r\n");
  } else if (HeaderFormat == 1) {
    PRINT(u"Type 1 log header\r\n");
    PRINT(u"System Event Log Header Type1 Format:\r\n");
    // The sum is taken in UINTN from a 16-bit offset, so it cannot wrap. A header at 0x1F0 in an
    // area of 0x200 bytes just fits; one at 0x1F1 is not shown, though its format lines above
    // still are.
    if (HeaderStart + 0x10 <= AreaLength) {
      const UINT8 *Header = Area + HeaderStart;
      PRINT(u"OEM Reserved:\r\n0x%x 0x%x 0x%x 0x%x 0x%x\r\n", (UINTN)Header[0], (UINTN)Header[1], (UINTN)Header[2],
            (UINTN)Header[3], (UINTN)Header[4]);
      PRINT(u"Multiple Event Time Window: 0x%x\r\n", (UINTN)Header[5]);
      PRINT(u"Multiple Event Count Increment: 0x%x\r\n", (UINTN)Header[6]);
      PRINT(u"Pre-boot Event Log Reset - CMOS Address: 0x%x\r\n", (UINTN)Header[7]);
      PRINT(u"Pre-boot Event Log Reset - CMOS Bit Index: 0x%x\r\n", (UINTN)Header[8]);
      PRINT(u"CMOS Checksum - Starting Offset: 0x%x\r\n", (UINTN)Header[9]);
      PRINT(u"CMOS Checksum - Byte Count: 0x%x\r\n", (UINTN)Header[0x0A]);
      PRINT(u"Reserved: 0x%x 0x%x 0x%x\r\n", (UINTN)Header[0x0C], (UINTN)Header[0x0D], (UINTN)Header[0x0E]);
      PRINT(u"HeaderRevision: 0x%x\r\n", (UINTN)Header[0x0F]);
    }
  } else {
    PRINT(HeaderFormat < 0x80 ? u"Available for future assignment via this specification\r\n"
                              : u"BIOS Vendor/OEM-specific format\r\n");
  }
  PRINT(u"\r\nSystem Event Log records:\r\n");
  // The log's length less what lies between the header's start and the records. With length 0x200,
  // header at 0 and records from 0x10, this gives 0x1F0. The cast wraps inconsistent offsets to 16
  // bits, and the clipping of End that follows keeps even those inside the copy.
  const UINTN Span = (UINT16)(F.Get(4, 2) + HeaderStart - DataStart);
  const UINTN End = DataStart + Span < AreaLength ? DataStart + Span : AreaLength;
  // A record needs its type and length bytes before it can be judged, hence At + 2. A type of 0xFF
  // marks the end of the log. When DataStart lies beyond the area, End is smaller than At and the
  // loop does not start.
  for (UINTN At = DataStart; At + 2 <= End && Area[At] != 0xFF;) {
    // Bit 7 of this byte is a flag and not part of the length, so it is masked off before the byte
    // is used as the step to the next record.
    const UINTN Length = Area[At + 1] & 0x7F;
    // A length of 0 would leave At where it is and the loop would never end. The loop's condition
    // keeps At below End, so End - At cannot wrap.
    if (Length == 0 || Length > End - At) {
      break;
    }
    PrintEventLogRecord(F, EventLogRecord(Area + At, Length), Length);
    At += Length;
  }
}

VOID PrintEventLog(const Fields &F) {
  F.Hex("LogAreaLength", 4, 2);
  F.Hex("LogHeaderStartOffset", 6, 2);
  F.Hex("LogDataStartOffset", 8, 2);
  const UINT8 Method = (UINT8)F.Get(0x0A, 1);
  F.Decoded(u"Access method: ", Method, [](UINT64 Value) {
    static constexpr CONST CHAR16 *kMethods[] = {
        u"Indexed I/O: 1 8-bit index port, 1 8-bit data port\r\n",
        u"Indexed I/O: 2 8-bit index ports, 1 8-bit data port\r\n",
        u"Indexed I/O: 1 16-bit index port, 1 8-bit data port\r\n",
        u"Memory-mapped physical 32-bit address\r\n",
        u"Available via General-Purpose NonVolatile Data functions\r\n",
    };
    // The order of the tests matters: 0 to 4 index the list, the rest below 0x80 are future
    // methods, and 0x80 up are vendor ones. Without the first test the index could leave the list.
    PRINT(Value < ARRAY_SIZE(kMethods) ? kMethods[Value]
          : Value < 0x80               ? u"Available for future assignment via this specification\r\n"
                                       : u"BIOS Vendor/OEM-specific \r\n");
  });
  F.Hex("AccessMethodAddress", 0x10, 4);
  F.Decoded(u"Log Status: ", F.Get(0x0B, 1), [](UINT64 Status) {
    PRINT(u"Log area valid\r\n");
    PRINT((Status & 2) != 0 ? u"Log area full\r\n" : u"Log area not full\r\n");
    if ((Status & 0xFC) != 0) {
      PRINT(u"Reserved bits not zero - 0x%x\r\n", (UINTN)(Status & 0xFC));
    }
  });
  F.Hex("LogChangeToken", 0x0C, 4);
  F.Decoded(u"Log Header Format: \r\n", F.Get(0x14, 1), [](UINT64 Format) {
    PRINT(Format == 0   ? u"No Header\r\n"
          : Format == 1 ? u"Type 1 log header\r\n"
          : Format < 0x80 ? u"Available for future\r\n"
                          : u"BIOS Vendor/OEM-specific format\r\n");
  });
  F.Hex("NumberOfSupportedLogTypeDescriptors", 0x15, 1);
  F.Hex("LengthOfLogTypeDescriptor", 0x16, 1);
  const UINTN Descriptors = (UINTN)F.Get(0x15, 1);
  if (Descriptors == 0) {
    return;
  }
  // Descriptors claimed past the formatted area are not shown.
  for (UINTN Index = 1; Index <= Descriptors && 0x17 + 2 * Index <= F.Length(); Index++) {
    const UINTN Field = 0x17 + 2 * (Index - 1);
    PRINT(u"Supported Event Log Type Descriptors %d:\r\n", Index);
    LookupField(F, u"System Event Log Type: ", F.Get(Field, 1), kEventLogTypes);
    PrintEventLogDataFormatType(F, (UINT8)F.Get(Field + 1, 1));
  }
  // The remainder reads and prints the log itself, which belongs to the detailed levels. The
  // descriptors above are shown at SHOW_NORMAL as well, with raw values.
  if (!F.Detail()) {
    return;
  }
  // Method 3 is the memory-mapped one in the list above. The others are reached through ports or
  // firmware functions, which this command does not use, so they get a message instead.
  if (Method == 3) {
    // The log area is memory at the physical address the structure gives,
    // read as a whole.
    const UINTN AreaLength = (UINTN)F.Get(4, 2);
    const UINT64 Address = F.Get(0x10, 4);
    // One byte more than the log is requested, so a claimed length of 0 still asks for a buffer.
    // The length is a 16-bit field, which keeps the allocation below 64 KB plus one byte.
    PoolBuffer<UINT8> Area((UINT8 *)AllocateClearedPool(AreaLength + 1));
    // The allocation is tested first, so that the read is not started with a null buffer. A
    // failure of either gives the same message and ends the structure's display.
    if (!Area || !MachineReadMemory(Address, Area.Get(), AreaLength)) {
      PRINT(u"The log area at 0x%lx cannot be read\r\n", Address);
      return;
    }
    PrintEventLogArea(F, Area.Get(), AreaLength);
  } else {
    PRINT(u"Access Method %d has not supported\r\n", (UINTN)Method);
  }
}

VOID PrintPhysicalMemoryArray(const Fields &F, const SmbiosTableView &Table) {
  LookupField(F, u"Physical Memory Array Location: ", F.Get(4, 1), kMemoryArrayLocations);
  LookupField(F, u"Physical Memory Array Use: ", F.Get(5, 1), kMemoryArrayUses);
  LookupField(F, u"Physical Memory Array Error Correction Types: ", F.Get(6, 1), kMemoryArrayErrorCorrections);
  F.Hex("MaximumCapacity", 7, 4);
  F.Hex("MemoryErrorInformationHandle", 0x0B, 2);
  F.Hex("NumberOfMemoryDevices", 0x0D, 2);
  // The 64-bit capacity is printed after the 32-bit one, which stays on show. Both are raw numbers
  // with no unit applied.
  if (Table.AtLeast(2, 7) && F.Length() > 0x0F) {
    F.Qword("ExtendedMaximumCapacity", 0x0F);
  }
}

VOID PrintMemoryDevice(const Fields &F, const SmbiosTableView &Table) {
  F.Hex("MemoryArrayHandle", 4, 2);
  F.Hex("MemoryErrorInformationHandle", 6, 2);
  F.Decimal("TotalWidth", 8, 2);
  F.Decimal("DataWidth", 0x0A, 2);
  F.Decimal("Size", 0x0C, 2);
  LookupField(F, u"Memory Device - Form Factor: ", F.Get(0x0E, 1), kMemoryDeviceFormFactors);
  F.Hex("DeviceSet", 0x0F, 1);
  F.String("DeviceLocator", 0x10);
  F.String("BankLocator", 0x11);
  LookupField(F, u"Memory Device - Type: ", F.Get(0x12, 1), kMemoryDeviceTypes);
  BitsField(F, u"Memory Device - Type Detail: ", F.Get(0x13, 2), kMemoryDeviceTypeDetails);
  F.Hex("Speed", 0x15, 2);
  F.String("Manufacturer", 0x17);
  F.String("SerialNumber", 0x18);
  F.String("AssetTag", 0x19);
  F.String("PartNumber", 0x1A);
  // Each group of later fields has its own version and length test, in rising order of offset:
  // 0x1B from 2.6, 0x1C from 2.7 and 0x22 from 2.8. A new group belongs after these with a test on
  // its first offset.
  if (Table.AtLeast(2, 6) && F.Length() > 0x1B) {
    F.Hex("Attributes", 0x1B, 1);
  }
  if (Table.AtLeast(2, 7) && F.Length() > 0x1C) {
    F.Decimal("ExtendedSize", 0x1C, 4);
    F.Decimal("ConfiguredMemoryClockSpeed", 0x20, 2);
  }
  if (Table.AtLeast(2, 8) && F.Length() > 0x22) {
    F.Decimal("MinimumVoltage", 0x22, 2);
    F.Decimal("MaximumVoltage", 0x24, 2);
    F.Decimal("ConfiguredVoltage", 0x26, 2);
  }
}

VOID PrintMemoryArrayMappedAddress(const Fields &F, const SmbiosTableView &Table) {
  F.Hex("StartingAddress", 4, 4);
  F.Hex("EndingAddress", 8, 4);
  F.Hex("MemoryArrayHandle", 0x0C, 2);
  F.Hex("PartitionWidth", 0x0E, 1);
  // The extended pair is 64 bits wide and begins right after the partition width at 0x0E, so the
  // second address is eight bytes on, at 0x17. The 32-bit pair above is printed in any case.
  if (Table.AtLeast(2, 7) && F.Length() > 0x0F) {
    F.Qword("ExtendedStartingAddress", 0x0F);
    F.Qword("ExtendedEndingAddress", 0x17);
  }
}

VOID PrintMemoryDeviceMappedAddress(const Fields &F, const SmbiosTableView &Table) {
  F.Hex("StartingAddress", 4, 4);
  F.Hex("EndingAddress", 8, 4);
  F.Hex("MemoryDeviceHandle", 0x0C, 2);
  F.Hex("MemoryArrayMappedAddressHandle", 0x0E, 2);
  F.Hex("PartitionRowPosition", 0x10, 1);
  F.Hex("InterleavePosition", 0x11, 1);
  F.Hex("InterleavedDataDepth", 0x12, 1);
  // Here the 64-bit pair starts at 0x13, not at 0x0F as in the array's structure, because three
  // more bytes on rows and interleaving come first.
  if (Table.AtLeast(2, 7) && F.Length() > 0x13) {
    F.Qword("ExtendedStartingAddress", 0x13);
    F.Qword("ExtendedEndingAddress", 0x1B);
  }
}

VOID PrintSystemBoot(const Fields &F) {
  F.Dump("Reserved", 4, 6);
  F.Decoded(u"System Boot Status: ", F.Get(0x0A, 1), [](UINT64 Status) {
    static constexpr CONST CHAR16 *kStatuses[] = {
        u" No errors detected",
        u" No bootable media",
        u" \"Normal\" operating system failed to load. ",
        u" Firmware-detected hardware failure, including \"unknown\" failure types. ",
        u" Operating system-detected hardware failure.",
        u" User-requested boot, usually via a keystroke",
        u" System security violation",
        u" Previously-requested image. ",
        u" A system watchdog timer expired, causing the system to reboot.",
    };
    // Codes 0 to 8 index the list; 9 to 0x7F are reserved, 0x80 to 0xBF belong to the vendor and
    // 0xC0 up to the product. Each test relies on the ones before it, so 0x85 fails the first two
    // and gets the vendor text.
    PRINT(Status < ARRAY_SIZE(kStatuses) ? kStatuses[Status]
          : Status < 0x80 ? u" Reserved for future assignment via this specification. "
          : Status < 0xC0 ? u" Vendor/OEM-specific implementations. The Vendor/OEM identifier is the \"Manufacturer\" "
                            u"string found in the System Information structure. "
                          : u" Product-specific implementations. The product identifier is formed by the concatenation "
                            u"of the \"Manufacturer\" and \"Product Name\" strings found in the System Information "
                            u"structure. ");
  });
}

VOID PrintMemoryErrorType(const Fields &F, UINT8 Value) {
  LookupField(F, u"32-bit Memory Error Information - Type: ", Value, kMemoryErrorTypes);
}

VOID PrintMemoryErrorGranularity(const Fields &F, UINT8 Value) {
  LookupField(F, u"Memory Error - Error granularity: ", Value, kMemoryErrorGranularities);
}

VOID PrintMemoryErrorOperation(const Fields &F, UINT8 Value) {
  LookupField(F, u"Memory Error - Error Operation: ", Value, kMemoryErrorOperations);
}

// Types 18 and 33: the 64-bit form widens both addresses.
VOID PrintMemoryErrorInformation(const Fields &F, BOOLEAN Wide) {
  PrintMemoryErrorType(F, (UINT8)F.Get(4, 1));
  PrintMemoryErrorGranularity(F, (UINT8)F.Get(5, 1));
  PrintMemoryErrorOperation(F, (UINT8)F.Get(6, 1));
  F.Hex("VendorSyndrome", 7, 4);
  // The fields are the same in both forms, but two eight-byte addresses move what follows. The
  // device address is at 0x13 instead of 0x0F, and the resolution at 0x1B instead of 0x13.
  if (Wide) {
    F.Qword("MemoryArrayErrorAddress", 0x0B);
    F.Qword("DeviceErrorAddress", 0x13);
    F.Hex("ErrorResolution", 0x1B, 4);
  } else {
    F.Hex("MemoryArrayErrorAddress", 0x0B, 4);
    F.Hex("DeviceErrorAddress", 0x0F, 4);
    F.Hex("ErrorResolution", 0x13, 4);
  }
}

VOID PrintPointingDevice(const Fields &F) {
  LookupField(F, u"Pointing Device - Type: ", F.Get(4, 1), kPointingDeviceTypes);
  LookupField(F, u"Pointing Device - Interface:", F.Get(5, 1), kPointingDeviceInterfaces);
  F.Decimal("NumberOfButtons", 6, 1);
}

VOID PrintPortableBattery(const Fields &F) {
  F.String("Location", 4);
  F.String("Manufacturer", 5);
  F.String("ManufactureDate", 6);
  F.String("SerialNumber", 7);
  F.String("DeviceName", 8);
  LookupField(F, u"Portable Battery - Device Chemistry:", F.Get(9, 1), kBatteryChemistries);
  F.Hex("DeviceCapacity", 0x0A, 2);
  F.Hex("DesignVoltage", 0x0C, 2);
  F.String("SBDSVersionNumber", 0x0E);
  F.Hex("MaximumErrorInBatteryData", 0x0F, 1);
  F.Hex("SBDSSerialNumber", 0x10, 2);
  // The date is packed into one word: day in bits 0 to 4, month in bits 5 to 8, and years since
  // 1980 above. 0x2C85 gives day 5, month 4 and 1980 + 22, printed as 05/04/2002, day first.
  F.Decoded(u"SBDS Manufacture Date: ", F.Get(0x12, 2), [](UINT64 Date) {
    PRINT(u"%02d/%02d/%4d\r\n", (UINTN)(Date & 0x1F), (UINTN)(Date >> 5 & 0x0F), (UINTN)(1980 + (Date >> 9)));
  });
  F.String("SBDSDeviceChemistry", 0x14);
  F.Hex("DesignCapacityMultiplier", 0x15, 1);
  F.Hex("OEMSpecific", 0x16, 4);
}

// The choice a system reset makes, from a two-bit field.
VOID PrintResetChoice(UINT64 Choice, CONST CHAR16 *LastText) {
  static constexpr CONST CHAR16 *kChoices[] = {u"Reserved\r\n", u"Operating system\r\n", u"System utilities\r\n"};
  PRINT(Choice < ARRAY_SIZE(kChoices) ? kChoices[Choice] : LastText);
}

VOID PrintSystemReset(const Fields &F) {
  // One byte holds it all: bit 5 the watchdog, bits 3 and 4 the choice at the limit, bits 1 and 2
  // the normal choice, and bit 0 enabled. 0x2B shows a watchdog, the operating system for both
  // choices, and the reset enabled.
  F.Decoded(u"System Reset Capabilities: ", F.Get(4, 1), [](UINT64 Capabilities) {
    if ((Capabilities & 0xC0) != 0) {
      PRINT(u"Bits 7:6 are reserved bits, must be zero\r\n");
    }
    PRINT((Capabilities & 0x20) != 0 ? u"System contains a watchdog timer\r\n"
                                     : u"System does not contain a watchdog timer\r\n");
    PRINT(u"Boot Option on Limit: ");
    PrintResetChoice(Capabilities >> 3 & 3, u"Do not reboot Bits\r\n");
    PRINT(u"Boot Option :");
    PrintResetChoice(Capabilities >> 1 & 3, u"Do not reboot\r\n");
    PRINT((Capabilities & 1) != 0 ? u"The system reset is enabled by the user\n"
                                  : u"The system reset is disabled by the user\n");
  });
  F.Hex("ResetCount", 5, 2);
  F.Hex("ResetLimit", 7, 2);
  F.Hex("TimerInterval", 9, 2);
  F.Hex("Timeout", 0x0B, 2);
}

VOID PrintHardwareSecurity(const Fields &F) {
  F.Decoded(u"Hardware Security Settings: \r\n", F.Get(4, 1), [](UINT64 Settings) {
    static constexpr CONST CHAR16 *kNames[] = {u"Power-on Password Status: ", u"Keyboard Password Status: ",
                                               u"Administrator Password Status: ", u"Front Panel Reset Status: "};
    static constexpr CONST CHAR16 *kStates[] = {u"Disabled\r\n", u"Enabled\r\n", u"Not Implemented\r\n",
                                                u"Unknown\r\n"};
    for (UINTN Index = 0; Index < ARRAY_SIZE(kNames); Index++) {
      PRINT(kNames[Index]);
      // The first name belongs to the top two bits, so the shift runs 6, 4, 2, 0 as Index rises.
      // 0x1B splits into 0, 1, 2, 3 and prints disabled, enabled, not implemented and unknown for
      // the four names in turn. Two bits cannot exceed the four states.
      PRINT(kStates[Settings >> (6 - 2 * Index) & 3]);
    }
  });
}

VOID PrintSystemPowerControls(const Fields &F) {
  F.Hex("NextScheduledPowerOnMonth", 4, 1);
  F.Hex("NextScheduledPowerOnDayOfMonth", 5, 1);
  F.Hex("NextScheduledPowerOnHour", 6, 1);
  F.Hex("NextScheduledPowerOnMinute", 7, 1);
  F.Hex("NextScheduledPowerOnSecond", 8, 1);
}

// Types 26, 28 and 29: each shows its location and status lines in its own
// order and with its own labels; the values that follow are common.
VOID PrintProbe(const Fields &F, UINT8 Type) {
  F.String("Description", 4);
  const UINT8 LocationAndStatus = (UINT8)F.Get(5, 1);
  // The byte is split five bits to three: 0x67 gives location 7, the motherboard, and status 3,
  // OK. kProbeLocations names locations up to 0x0B, and larger ones are undefined.
  const UINT8 Location = LocationAndStatus & 0x1F, Status = LocationAndStatus >> 5;
  if (Type == 26) {
    LookupField(F, u"Voltage Probe - Location:", Location, kProbeLocations);
    LookupField(F, u"Voltage Probe - Status:", Status, kProbeStatuses);
  } else if (Type == 28) {
    LookupField(F, u"Temperature Probe - Status:", Status, kProbeStatuses);
    LookupField(F, u"Voltage Probe - Location:", Location, kProbeLocations);
  } else {
    LookupField(F, u"Electrical Current Probe - Status:", Status, kProbeStatuses);
    LookupField(F, u"Electrical Current Probe - Location:", Location, kProbeLocations);
  }
  F.Hex("MaximumValue", 6, 2);
  F.Hex("MinimumValue", 8, 2);
  F.Hex("Resolution", 0x0A, 2);
  F.Hex("Tolerance", 0x0C, 2);
  F.Hex("Accuracy", 0x0E, 2);
  F.Hex("OEMDefined", 0x10, 4);
  F.Hex("NominalValue", 0x14, 2);
}

VOID PrintCoolingDevice(const Fields &F, const SmbiosTableView &Table) {
  F.Hex("TemperatureProbeHandle", 4, 2);
  const UINT8 TypeAndStatus = (UINT8)F.Get(6, 1);
  // Split as in the probes, with the status in the top three bits, which is why the probes' status
  // table is used here too. 0x63 is status 3, OK, and type 3, a fan.
  LookupField(F, u"Cooling Device - Status: ", TypeAndStatus >> 5, kProbeStatuses);
  LookupField(F, u"Cooling Device - Type: ", TypeAndStatus & 0x1F, kCoolingDeviceTypes);
  F.Hex("CoolingUnitGroup", 7, 1);
  F.Hex("OEMDefined", 8, 4);
  F.Hex("NominalSpeed", 0x0C, 2);
  // The description came with 2.7 and is therefore the last field, unlike in the probes, where it
  // is the first.
  if (Table.AtLeast(2, 7) && F.Length() > 0x0E) {
    F.String("Description", 0x0E);
  }
}

VOID PrintOutOfBandRemoteAccess(const Fields &F) {
  F.String("ManufacturerName", 4);
  F.Decoded(u"Connections: ", F.Get(5, 1), [](UINT64 Connections) {
    if ((Connections & 0xFC) != 0) {
      PRINT(u"Bits 7:2 are reserved bits, must be zero\r\n");
    }
    PRINT((Connections & 2) != 0 ? u"Outbound Connection Enabled\r\n" : u"Outbound Connection Disabled\r\n");
    PRINT((Connections & 1) != 0 ? u"Inbound Connection Enabled\r\n" : u"Inbound Connection Disabled\r\n");
  });
}

VOID PrintManagementDevice(const Fields &F) {
  F.String("Description", 4);
  LookupField(F, u"Management Device Type:", F.Get(5, 1), kManagementDeviceTypes);
  F.Hex("Address", 6, 4);
  LookupField(F, u"Management Device - Address Type:", F.Get(0x0A, 1), kManagementAddressTypes);
}

VOID PrintManagementDeviceComponent(const Fields &F) {
  F.String("Description", 4);
  F.Hex("ManagementDeviceHandle", 5, 2);
  F.Hex("ComponentHandle", 7, 2);
  F.Hex("ThresholdHandle", 9, 2);
}

// The thresholds come in pairs, lower then upper, for three rising degrees of severity. They are
// raw 16-bit words; their unit depends on the component and is not worked out here.
VOID PrintManagementDeviceThresholds(const Fields &F) {
  F.Hex("LowerThresholdNonCritical", 4, 2);
  F.Hex("UpperThresholdNonCritical", 6, 2);
  F.Hex("LowerThresholdCritical", 8, 2);
  F.Hex("UpperThresholdCritical", 0x0A, 2);
  F.Hex("LowerThresholdNonRecoverable", 0x0C, 2);
  F.Hex("UpperThresholdNonRecoverable", 0x0E, 2);
}

VOID PrintMemoryChannel(const Fields &F) {
  LookupField(F, u"Memory Channel Type:", F.Get(4, 1), kMemoryChannelTypes);
  F.Hex("MaximumChannelLoad", 5, 1);
  F.Hex("MemoryDeviceCount", 6, 1);
  // Devices claimed past the formatted area are not shown.
  const UINTN Devices = (UINTN)F.Get(6, 1);
  // An entry is a load byte and a two-byte handle, from offset 7 on. The test is on the entry's
  // end: with length 0x0D two entries fit, ending at 0x0A and 0x0D, and a claimed third is left
  // out.
  for (UINTN Device = 1; Device <= Devices && 7 + 3 * Device <= F.Length(); Device++) {
    const UINTN Field = 7 + 3 * (Device - 1);
    PRINT(u"Memory Device %d:\r\n", Device);
    PRINT(u"Device Load: 0x%02x,", (UINTN)F.Get(Field, 1));
    PRINT(u"Device Handle: 0x%04x\r\n", (UINTN)F.Get(Field + 1, 2));
  }
}

VOID PrintIpmiDevice(const Fields &F) {
  LookupField(F, u"BMC Interface Type:", F.Get(4, 1), kBmcInterfaceTypes);
  F.Hex("IPMISpecificationRevision", 5, 1);
  F.Hex("I2CSlaveAddress", 6, 1);
  F.Hex("NVStorageDeviceAddress", 7, 1);
  F.Qword("BaseAddress", 8);
}

// Passed to Decoded directly as its decoder, so it must keep taking a UINT64. For 0x11A2 the type
// is 4, switching, the status 3, OK, and the range 4, auto-switch; bit 2 is clear for plugged in,
// bit 1 is set for present, and bit 0 is clear for not hot replaceable.
VOID PrintPowerSupplyCharacteristics(UINT64 Characteristics) {
  static constexpr CONST CHAR16 *kTypes[] = {u" Other\r\n",   u"Unknown\r\n",   u" Linear\r\n",
                                             u" Switching\r\n", u" Battery\r\n", u" UPS\r\n",
                                             u" Converter\r\n", u" Regulator\r\n"};
  static constexpr CONST CHAR16 *kStatuses[] = {u" Other\r\n", u"Unknown\r\n", u" OK\r\n", u" Non-critical\r\n",
                                                u" Critical, power supply has failed and has been taken off-line\r\n"};
  static constexpr CONST CHAR16 *kRanges[] = {u" Other\r\n",     u"Unknown\r\n",    u" Manual\r\n",
                                              u" Auto-switch\r\n", u" Wide range\r\n", u" Not applicable\r\n"};
  // Each field's values count from 1.
  const UINTN Type = (UINTN)(Characteristics >> 10 & 0x0F), Status = (UINTN)(Characteristics >> 7 & 7),
              Range = (UINTN)(Characteristics >> 3 & 0x0F);
  if ((Characteristics & 0xC000) != 0) {
    PRINT(u"Bits 15:14 are reserved bits, must be zero\r\n");
  }
  PRINT(u"Type - ");
  // The values start at 1 while the lists start at 0, hence the subtraction. The lower bound
  // matters as much as the upper, since a value of 0 would otherwise index before the list.
  PRINT(Type >= 1 && Type <= ARRAY_SIZE(kTypes) ? kTypes[Type - 1] : u" Reserved \r\n");
  PRINT(u" Status - ");
  PRINT(Status >= 1 && Status <= ARRAY_SIZE(kStatuses) ? kStatuses[Status - 1] : u" Undefined \r\n");
  PRINT(u"Input Voltage Range Switching - ");
  PRINT(Range >= 1 && Range <= ARRAY_SIZE(kRanges) ? kRanges[Range - 1] : u" Reserved  \r\n");
  PRINT((Characteristics & 4) != 0 ? u"Power supply is unplugged from the wall\r\n"
                                   : u"Power supply is plugged from the wall\r\n");
  PRINT((Characteristics & 2) != 0 ? u"Power supply is present\r\n" : u"Power supply is not present\r\n");
  PRINT((Characteristics & 1) != 0 ? u"Power supply is hot replaceable\r\n"
                                   : u"Power supply is not hot replaceable\r\n");
}

VOID PrintSystemPowerSupply(const Fields &F) {
  F.Hex("PowerUnitGroup", 4, 1);
  F.String("Location", 5);
  F.String("DeviceName", 6);
  F.String("Manufacturer", 7);
  F.String("SerialNumber", 8);
  F.String("AssetTagNumber", 9);
  F.String("ModelPartNumber", 0x0A);
  F.String("RevisionLevel", 0x0B);
  F.Hex("MaxPowerCapacity", 0x0C, 2);
  F.Decoded(u"Power Supply Characteristics: \r\n", F.Get(0x0E, 2), PrintPowerSupplyCharacteristics);
  F.Hex("InputVoltageProbeHandle", 0x10, 2);
  F.Hex("CoolingDeviceHandle", 0x12, 2);
  F.Hex("InputCurrentProbeHandle", 0x14, 2);
}

VOID PrintAdditionalInformation(const Fields &F) {
  F.Hex("NumberOfAdditionalInformationEntries", 4, 1);
  // Each entry gives its own length; the walk ends at an entry too short
  // for its fixed part or running past the formatted area.
  const UINTN Entries = (UINTN)F.Get(4, 1);
  UINTN Entry = 5;
  for (UINTN Index = 0; Index < Entries; Index++) {
    const UINTN Length = (UINTN)F.Get(Entry, 1);
    // Five bytes are the length itself, a two-byte handle, an offset and a string number. Get
    // gives 0 for a length byte past the formatted area, so this test also stops a count larger
    // than the entries present, and it keeps Length - 5 below from wrapping.
    if (Length < 5 || Entry + Length > F.Length()) {
      break;
    }
    PRINT(u"Entry Length: 0x%x\r\n", Length);
    PRINT(u"Referenced Handle: 0x%x\r\n", (UINTN)F.Get(Entry + 1, 2));
    PRINT(u"Referenced Offset: 0x%x\r\n", (UINTN)F.Get(Entry + 3, 1));
    F.String("String", Entry + 4);
    // The value takes whatever the entry has after its five fixed bytes: an entry of length 7 has
    // a 2-byte value. It is dumped because its meaning depends on the field it refers to in
    // another structure.
    F.Dump("Value", Entry + 5, Length - 5);
    Entry += Length;
  }
}

VOID PrintOnboardDeviceExtended(const Fields &F) {
  F.String("ReferenceDesignation", 4);
  // The same packing as an entry of type 10, with bit 7 for enabled and the type below it, so the
  // same decoder is used after masking. This form holds one device per structure.
  const UINT8 Type = (UINT8)F.Get(5, 1);
  PRINT((Type & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
  PrintOnboardDeviceType(F, Type & 0x7F);
  F.Hex("DeviceTypeInstance", 6, 1);
  F.Hex("SegmentGroupNum", 7, 2);
  F.Hex("BusNum", 9, 1);
  F.Hex("DevFuncNum", 0x0A, 1);
}

VOID PrintHostInterface(const Fields &F) {
  LookupField(F, u"MC Host Interface Type:", F.Get(4, 1), kHostInterfaceTypes);
}

VOID PrintTpmDevice(const Fields &F) {
  F.Dump("VendorID", 4, 4);
  F.Hex("MajorSpecVersion", 8, 1);
  F.Hex("MinorSpecVersion", 9, 1);
  F.Hex("FirmwareVersion1", 0x0A, 4);
  F.Hex("FirmwareVersion2", 0x0E, 4);
  F.String("Description", 0x12);
  // The list covers bits 0 to 5 of the 64-bit field. PrintBits ignores set bits above those, and a
  // fixed line states that they are reserved.
  F.Decoded(u"TPM Device Characteristics: \r\n", F.Get(0x13, 8), [](UINT64 Characteristics) {
    static constexpr CONST CHAR16 *kBits[] = {
        u"Reserved bit\r\n",
        u"Reserved bit\r\n",
        u"TPM Device Characteristics Not Supported\r\n",
        u"Family configurable via firmware update\r\n",
        u"Family configurable via platform software support\r\n",
        u"Family configurable via OEM proprietary mechanism\r\n",
    };
    PrintBits(kBits, ARRAY_SIZE(kBits), Characteristics);
    PRINT(u"Bits 6:63 are reserved\r\n");
  });
  F.Hex("OemDefined", 0x1B, 4);
}

}  // namespace

// Needs an Offset whose header and formatted area have been found to lie inside the table, as with
// a nonzero StructureLength, because the four header bytes are read here unchecked. It prints the
// common head and then passes one Fields object to the printer for the type.
VOID SmbiosPrintStructure(const SmbiosTableView &Table, UINTN Offset, UINT8 Level) {
  const Fields F(Table, Offset, Level);
  const UINT8 Type = Table.Base[Offset];
  PRINT(u"Structure Type:");
  Lookup(kStructureTypes, Type);
  PRINT(u"Format part Len : %d\r\n", F.Length());
  // The handle is the little-endian word at offset 2, put together from its bytes so that no
  // alignment is needed. It is printed in decimal here, while handles that refer to it from other
  // structures are mostly shown in hex.
  PRINT(u"Structure Handle: %d\r\n", (UINTN)(Table.Base[Offset + 2] | Table.Base[Offset + 3] << 8));
  // The outline is the common head alone. The other levels go on to the fields, where
  // Fields::Decoded chooses between raw values and texts.
  if (Level == SHOW_OUTLINE) {
    return;
  }
  // Printers that have fields tied to a version also take the table, for AtLeast; the others rely
  // on the formatted length alone through F.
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
    case 3:
      PrintSystemEnclosure(F, Table);
      break;
    case 4:
      PrintProcessorInformation(F, Table);
      break;
    case 5:
      PrintMemoryController(F);
      break;
    case 6:
      PrintMemoryModule(F);
      break;
    case 7:
      PrintCacheInformation(F, Table);
      break;
    case 8:
      PrintPortConnector(F);
      break;
    case 9:
      PrintSystemSlot(F, Table);
      break;
    case 10:
      PrintOnboardDevices(F);
      break;
    case 11:
    case 12:
      PrintStrings(F);
      break;
    case 13:
      PrintBiosLanguage(F);
      break;
    case 14:
      PrintGroupAssociations(F);
      break;
    case 15:
      PrintEventLog(F);
      break;
    case 16:
      PrintPhysicalMemoryArray(F, Table);
      break;
    case 17:
      PrintMemoryDevice(F, Table);
      break;
    case 18:
      PrintMemoryErrorInformation(F, FALSE);
      break;
    case 19:
      PrintMemoryArrayMappedAddress(F, Table);
      break;
    case 20:
      PrintMemoryDeviceMappedAddress(F, Table);
      break;
    case 21:
      PrintPointingDevice(F);
      break;
    case 22:
      PrintPortableBattery(F);
      break;
    case 23:
      PrintSystemReset(F);
      break;
    case 24:
      PrintHardwareSecurity(F);
      break;
    case 25:
      PrintSystemPowerControls(F);
      break;
    case 26:
    case 28:
    case 29:
      // The three probe types share one layout, so the type is passed along just to choose the
      // labels and the order of two lines.
      PrintProbe(F, Type);
      break;
    case 27:
      PrintCoolingDevice(F, Table);
      break;
    case 30:
      PrintOutOfBandRemoteAccess(F);
      break;
    case 31:
      PRINT(u"This structure is Type31, reserved by BIS (Boot Integrity Services)\r\n");
      break;
    case 32:
      PrintSystemBoot(F);
      break;
    case 33:
      PrintMemoryErrorInformation(F, TRUE);
      break;
    case 34:
      PrintManagementDevice(F);
      break;
    case 35:
      PrintManagementDeviceComponent(F);
      break;
    case 36:
      PrintManagementDeviceThresholds(F);
      break;
    case 37:
      PrintMemoryChannel(F);
      break;
    case 38:
      PrintIpmiDevice(F);
      break;
    case 39:
      PrintSystemPowerSupply(F);
      break;
    case 40:
      PrintAdditionalInformation(F);
      break;
    case 41:
      PrintOnboardDeviceExtended(F);
      break;
    case 42:
      PrintHostInterface(F);
      break;
    case 43:
      PrintTpmDevice(F);
      break;
    case 126:
      PRINT(u"Inactive structure --- Needn't interpret it.\r\n");
      break;
    case 127:
      PRINT(u"This structure indicates the End-of-table!\r\n");
      break;
    default:
      // Types 0 to 43, 126 and 127 have cases of their own, so what arrives here is in these two
      // ranges. A new case for a type should narrow the test as well.
      if ((Type >= 44 && Type <= 125) || Type > 127) {
        PRINT(u"Structure Type undefined!\r\n");
      }
      break;
  }
}

VOID SmbiosPrintEventLog(const SmbiosTableView &Table, UINTN Offset, CONST UINT8 *Area, UINTN AreaLength) {
  // Always uses SHOW_DETAIL, so the record formats are printed as texts whatever level the caller
  // displays at. The structure at Offset supplies the offsets and header format, while the log's
  // bytes come from Area, so the access method plays no part here.
  PrintEventLogArea(Fields(Table, Offset, SHOW_DETAIL), Area, AreaLength);
}
