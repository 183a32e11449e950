// The names of PCI class codes: base classes, their sub-classes and their
// programming interfaces.
#include "Pci.h"

#include <Library/ShellLib.h>

namespace {

// The programming-interface table of every sub-class that lists none, and
// the sub-class table of base class 0xFF.
constexpr PCI_CLASS_NODE kPciNone[] = {
    {0x00, u"", nullptr},
    {0x00, nullptr, nullptr},
};

// Tables are written from the leaves up, because an initializer can only name an array that is
// already declared: interface tables come before the sub-class table that points to them, and
// kPciClassRoot comes last. The closing row is recognized by its null text, not by its code, since
// 0x00 is also a real code, as in the first row here. A table without that closing row would let
// the search in FindClassNode run past the array.
constexpr PCI_CLASS_NODE kPciSub00[] = {
    {0x00, u"All devices other than VGA", kPciNone},
    {0x01, u"VGA-compatible devices", kPciNone},
    {0x00, nullptr, nullptr},
};
// Codes may have gaps. Interface 0x12 is found as the third row, while 0x14 matches no row, so
// GetPciClassNames leaves the interface name at UNDEFINED.
constexpr PCI_CLASS_NODE kPciIf0100[] = {
    {0x00, u"SCSI controller", nullptr},
    {0x11, u"SCSI storage device SOP using PQI", nullptr},
    {0x12, u"SCSI controller SOP using PQI", nullptr},
    {0x13, u"SCSI storage device and controller SOP using PQI", nullptr},
    {0x21, u"SCSI storage device SOP using NVMe", nullptr},
    {0x00, nullptr, nullptr},
};
// The code is a set of bits: 0x01 OM-primary, 0x02 PI-primary, 0x04 OM-secondary, 0x08
// PI-secondary and 0x80 Master. For example 0x8A is 0x80 + 0x08 + 0x02 and reads "Master,
// PI-primary, PI-secondary". The lookup compares whole bytes and does not split bits, so each
// combination needs its own row, and a value with any of the bits 0x10 to 0x40 set finds none.
constexpr PCI_CLASS_NODE kPciIf0101[] = {
    {0x00, u"", nullptr},
    {0x01, u"OM-primary", nullptr},
    {0x02, u"PI-primary", nullptr},
    {0x03, u"OM/PI-primary", nullptr},
    {0x04, u"OM-secondary", nullptr},
    {0x05, u"OM-primary, OM-secondary", nullptr},
    {0x06, u"PI-primary, OM-secondary", nullptr},
    {0x07, u"OM/PI-primary, OM-secondary", nullptr},
    {0x08, u"PI-secondary", nullptr},
    {0x09, u"OM-primary, PI-secondary", nullptr},
    {0x0A, u"PI-primary, PI-secondary", nullptr},
    {0x0B, u"OM/PI-primary, PI-secondary", nullptr},
    {0x0C, u"OM/PI-secondary", nullptr},
    {0x0D, u"OM-primary, OM/PI-secondary", nullptr},
    {0x0E, u"PI-primary, OM/PI-secondary", nullptr},
    {0x0F, u"OM/PI-primary, OM/PI-secondary", nullptr},
    {0x80, u"Master", nullptr},
    {0x81, u"Master, OM-primary", nullptr},
    {0x82, u"Master, PI-primary", nullptr},
    {0x83, u"Master, OM/PI-primary", nullptr},
    {0x84, u"Master, OM-secondary", nullptr},
    {0x85, u"Master, OM-primary, OM-secondary", nullptr},
    {0x86, u"Master, PI-primary, OM-secondary", nullptr},
    {0x87, u"Master, OM/PI-primary, OM-secondary", nullptr},
    {0x88, u"Master, PI-secondary", nullptr},
    {0x89, u"Master, OM-primary, PI-secondary", nullptr},
    {0x8A, u"Master, PI-primary, PI-secondary", nullptr},
    {0x8B, u"Master, OM/PI-primary, PI-secondary", nullptr},
    {0x8C, u"Master, OM/PI-secondary", nullptr},
    {0x8D, u"Master, OM-primary, OM/PI-secondary", nullptr},
    {0x8E, u"Master, PI-primary, OM/PI-secondary", nullptr},
    {0x8F, u"Master, OM/PI-primary, OM/PI-secondary", nullptr},
    {0x00, nullptr, nullptr},
};
// There is no row for 0x00 here. A search for 0x00 passes 0x20 and 0x30 and stops at the closing
// row before its code is compared, so the result is UNDEFINED and not a match on the terminator.
constexpr PCI_CLASS_NODE kPciIf0105[] = {
    {0x20, u"Single stepping", nullptr},
    {0x30, u"Continuous operation", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0106[] = {
    {0x00, u"", nullptr},
    {0x01, u"AHCI", nullptr},
    {0x02, u"Serial Storage Bus", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0107[] = {
    {0x00, u"", nullptr},
    {0x01, u"Obsolete", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0108[] = {
    {0x00, u"", nullptr},
    {0x01, u"NVMHCI", nullptr},
    {0x02, u"NVM Express", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0109[] = {
    {0x00, u"", nullptr},
    {0x01, u"UFSHCI", nullptr},
    {0x00, nullptr, nullptr},
};
// The third member of a row is the table searched next with the interface byte. The class bytes
// 0x02, 0x08, 0x01, lowest first, lead through this table's row 0x08 to kPciIf0108 and give "Mass
// Storage Controller", "Non-volatile memory subsystem" and "NVM Express".
constexpr PCI_CLASS_NODE kPciSub01[] = {
    {0x00, u"SCSI", kPciIf0100},
    {0x01, u"IDE controller", kPciIf0101},
    {0x02, u"Floppy disk controller", kPciNone},
    {0x03, u"IPI controller", kPciNone},
    {0x04, u"RAID controller", kPciNone},
    {0x05, u"ATA controller with ADMA interface", kPciIf0105},
    {0x06, u"Serial ATA controller", kPciIf0106},
    {0x07, u"Serial Attached SCSI (SAS) controller ", kPciIf0107},
    {0x08, u"Non-volatile memory subsystem", kPciIf0108},
    {0x09, u"Universal Flash Storage (UFS) controller ", kPciIf0109},
    {0x80, u"Other mass storage controller", kPciNone},
    {0x00, nullptr, nullptr},
};
// Rows that point to kPciNone accept interface 0x00 only. An Ethernet controller with interface
// 0x01 therefore still gets its base and sub-class names, but UNDEFINED for the interface.
constexpr PCI_CLASS_NODE kPciSub02[] = {
    {0x00, u"Ethernet controller", kPciNone},
    {0x01, u"Token ring controller", kPciNone},
    {0x02, u"FDDI controller", kPciNone},
    {0x03, u"ATM controller", kPciNone},
    {0x04, u"ISDN controller", kPciNone},
    {0x05, u"WorldFip controller", kPciNone},
    {0x06, u"PICMG 2.14 Multi Computing", kPciNone},
    {0x07, u"InfiniBand controller", kPciNone},
    {0x80, u"Other network controller", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0300[] = {
    {0x00, u"VGA compatible", nullptr},
    {0x01, u"8514 compatible", nullptr},
    {0x00, nullptr, nullptr},
};
// The class bytes 0x00, 0x00, 0x03 give "Display Controller", "VGA/8514 controller" and, through
// kPciIf0300, "VGA compatible".
constexpr PCI_CLASS_NODE kPciSub03[] = {
    {0x00, u"VGA/8514 controller", kPciIf0300},
    {0x01, u"XGA controller", kPciNone},
    {0x02, u"3D controller", kPciNone},
    {0x80, u"Other display controller", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub04[] = {
    {0x00, u"Video device", kPciNone},
    {0x01, u"Audio device", kPciNone},
    {0x02, u"Computer Telephony device", kPciNone},
    {0x03, u"Mixed mode device", kPciNone},
    {0x80, u"Other multimedia device", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub05[] = {
    {0x00, u"RAM memory controller", kPciNone},
    {0x01, u"Flash memory controller", kPciNone},
    {0x80, u"Other memory controller", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0604[] = {
    {0x00, u"", nullptr},
    {0x01, u"Subtractive decode", nullptr},
    {0x00, nullptr, nullptr},
};
// As with kPciIf0105, interface 0x00 is not listed, so a semi-transparent bridge that reports 0x00
// gets UNDEFINED as its interface name.
constexpr PCI_CLASS_NODE kPciIf0609[] = {
    {0x40, u"Primary PCI bus side facing the system host processor", nullptr},
    {0x80, u"Secondary PCI bus side facing the system host processor", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf060B[] = {
    {0x00, u"Custom", nullptr},
    {0x01, u"ASI-SIG Defined Portal", nullptr},
    {0x00, nullptr, nullptr},
};
// Each row must point to the interface table of its own sub-class, since nothing checks the
// pairing. Sub-class 0x04 with interface 0x01 reads "PCI/PCI bridge" and "Subtractive decode";
// with kPciIf060B in that place the same byte would read as a portal.
constexpr PCI_CLASS_NODE kPciSub06[] = {
    {0x00, u"Host/PCI bridge", kPciNone},
    {0x01, u"PCI/ISA bridge", kPciNone},
    {0x02, u"PCI/EISA bridge", kPciNone},
    {0x03, u"PCI/Micro Channel bridge", kPciNone},
    {0x04, u"PCI/PCI bridge", kPciIf0604},
    {0x05, u"PCI/PCMCIA bridge", kPciNone},
    {0x06, u"NuBus bridge", kPciNone},
    {0x07, u"CardBus bridge", kPciNone},
    {0x08, u"RACEway bridge", kPciNone},
    {0x09, u"Semi-transparent PCI-to-PCI bridge", kPciIf0609},
    {0x0A, u"InfiniBand-to-PCI host bridge", kPciNone},
    {0x0B, u"Advanced Switching to PCI host bridge", kPciIf060B},
    {0x80, u"Other bridge type", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0700[] = {
    {0x00, u"Generic XT-compatible", nullptr},
    {0x01, u"16450-compatible", nullptr},
    {0x02, u"16550-compatible", nullptr},
    {0x03, u"16650-compatible", nullptr},
    {0x04, u"16750-compatible", nullptr},
    {0x05, u"16850-compatible", nullptr},
    {0x06, u"16950-compatible", nullptr},
    {0x00, nullptr, nullptr},
};
// Rows are compared one after another until a match, so the jump from 0x03 to 0xFE costs nothing
// and needs no filler rows.
constexpr PCI_CLASS_NODE kPciIf0701[] = {
    {0x00, u"", nullptr},
    {0x01, u"Bi-directional", nullptr},
    {0x02, u"ECP 1.X-compliant", nullptr},
    {0x03, u"IEEE 1284", nullptr},
    {0xFE, u"IEEE 1284 target (not a controller)", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0703[] = {
    {0x00, u"Generic", nullptr},
    {0x01, u"Hayes-compatible 16450", nullptr},
    {0x02, u"Hayes-compatible 16550", nullptr},
    {0x03, u"Hayes-compatible 16650", nullptr},
    {0x04, u"Hayes-compatible 16750", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub07[] = {
    {0x00, u"Serial controller", kPciIf0700},
    {0x01, u"Parallel port", kPciIf0701},
    {0x02, u"Multiport serial controller", kPciNone},
    {0x03, u"Modem", kPciIf0703},
    {0x04, u"GPIB (IEEE 488.1/2) controller", kPciNone},
    {0x05, u"Smart Card", kPciNone},
    {0x80, u"Other communication device", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0800[] = {
    {0x00, u"Generic 8259", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    {0x10, u"IO APIC", nullptr},
    {0x20, u"IO(x) APIC interrupt controller", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0801[] = {
    {0x00, u"Generic 8237", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0802[] = {
    {0x00, u"Generic 8254", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0803[] = {
    {0x00, u"Generic", nullptr},
    {0x01, u"ISA", nullptr},
    {0x02, u"EISA", nullptr},
    {0x00, nullptr, nullptr},
};
// The first four sub-classes have similar interface codes but separate tables, because the text
// for 0x00 differs: "Generic 8259", "Generic 8237", "Generic 8254" and "Generic".
constexpr PCI_CLASS_NODE kPciSub08[] = {
    {0x00, u"PIC", kPciIf0800},
    {0x01, u"DMA controller", kPciIf0801},
    {0x02, u"System timer", kPciIf0802},
    {0x03, u"RTC controller", kPciIf0803},
    {0x04, u"Generic PCI Hot-Plug controller", kPciNone},
    {0x05, u"SD Host controller", kPciNone},
    {0x06, u"IOMMU", kPciNone},
    {0x07, u"Root Complex Event Collector", kPciNone},
    {0x80, u"Other system peripheral", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0904[] = {
    {0x00, u"Generic", nullptr},
    {0x10, u"", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub09[] = {
    {0x00, u"Keyboard controller", kPciNone},
    {0x01, u"Digitizer (pen)", kPciNone},
    {0x02, u"Mouse controller", kPciNone},
    {0x03, u"Scanner controller", kPciNone},
    {0x04, u"Gameport controller", kPciIf0904},
    {0x80, u"Other input controller", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub0A[] = {
    {0x00, u"Generic docking station", kPciNone},
    {0x80, u"Other type of docking station", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub0B[] = {
    {0x00, u"386", kPciNone},
    {0x01, u"486", kPciNone},
    {0x02, u"Pentium", kPciNone},
    {0x10, u"Alpha", kPciNone},
    {0x20, u"PowerPC", kPciNone},
    {0x30, u"MIPS", kPciNone},
    {0x40, u"Co-processor", kPciNone},
    {0x80, u"Other processor", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0C00[] = {
    {0x00, u"", nullptr},
    {0x10, u"Using 1394 OpenHCI spec", nullptr},
    {0x00, nullptr, nullptr},
};
// The host controller kinds are 0x10 apart, so interface 0x30 under sub-class 0x03 of base class
// 0x0C reads "Serial Bus Controllers", "USB" and "xHCI". A value between them, such as 0x31, is
// not rounded down and stays UNDEFINED.
constexpr PCI_CLASS_NODE kPciIf0C03[] = {
    {0x00, u"UHCI", nullptr},
    {0x10, u"OHCI", nullptr},
    {0x20, u"EHCI", nullptr},
    {0x30, u"xHCI", nullptr},
    {0x80, u"No specific programming interface", nullptr},
    {0xFE, u"(Not Host Controller)", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0C07[] = {
    {0x00, u"SMIC", nullptr},
    {0x01, u"Keyboard Controller Style", nullptr},
    {0x02, u"Block Transfer", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub0C[] = {
    {0x00, u"IEEE 1394", kPciIf0C00},
    {0x01, u"ACCESS.bus", kPciNone},
    {0x02, u"SSA", kPciNone},
    {0x03, u"USB", kPciIf0C03},
    {0x04, u"Fibre Channel", kPciNone},
    {0x05, u"System Management Bus", kPciNone},
    {0x06, u"InfiniBand", kPciNone},
    {0x07, u"IPMI", kPciIf0C07},
    {0x08, u"SERCOS Interface Standard (IEC 61491)", kPciNone},
    {0x09, u"CANbus", kPciNone},
    {0x80, u"Other bus type", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0D01[] = {
    {0x00, u"Consumer IR controller", nullptr},
    {0x10, u"UWB Radio controller", nullptr},
    {0x00, nullptr, nullptr},
};
// For sub-class 0x01 the device kind is told by the interface table: 0x00 is the consumer IR
// controller and 0x10 the UWB radio controller.
constexpr PCI_CLASS_NODE kPciSub0D[] = {
    {0x00, u"iRDA compatible controller", kPciNone},
    {0x01, u"", kPciIf0D01},
    {0x10, u"RF controller", kPciNone},
    {0x11, u"Bluetooth", kPciNone},
    {0x12, u"Broadband", kPciNone},
    {0x20, u"Ethernet (802.11a - 5 GHz)", kPciNone},
    {0x21, u"Ethernet (802.11b - 2.4 GHz)", kPciNone},
    {0x80, u"Other type of wireless controller", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciIf0E00[] = {
    {0x00, u"Message FIFO at offset 40h", nullptr},
    {0x01, u"", nullptr},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub0E[] = {
    {0x00, u"I2O Architecture", kPciIf0E00},
    {0x00, nullptr, nullptr},
};
// Sub-classes start at 0x01 here. A device with sub-class 0x00 gets the base name only, and both
// its sub-class and its interface stay UNDEFINED.
constexpr PCI_CLASS_NODE kPciSub0F[] = {
    {0x01, u"TV", kPciNone},
    {0x02, u"Audio", kPciNone},
    {0x03, u"Voice", kPciNone},
    {0x04, u"Data", kPciNone},
    {0x80, u"Other satellite communication controller", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub10[] = {
    {0x00, u"Network & computing Encrypt/Decrypt", kPciNone},
    {0x01, u"Entertainment Encrypt/Decrypt", kPciNone},
    {0x80, u"Other Encrypt/Decrypt", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub11[] = {
    {0x00, u"DPIO modules", kPciNone},
    {0x01, u"Performance Counters", kPciNone},
    {0x10, u"Communications synchronization plus time and frequency test/measurement ", kPciNone},
    {0x20, u"Management card", kPciNone},
    {0x80, u"Other DAQ & SP controllers", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub12[] = {
    {0x00, u"Processing Accelerator", kPciNone},
    {0x00, nullptr, nullptr},
};
constexpr PCI_CLASS_NODE kPciSub13[] = {
    {0x00, u"Non-Essential Instrumentation Function", kPciNone},
    {0x00, nullptr, nullptr},
};
// The entry point of each lookup, searched with the base class byte. Every row has a lower table,
// so a known base class always leads to a sub-class search. To add a class, put its row before the
// closing one; a second row with the same code would never be reached, as the first match wins.
constexpr PCI_CLASS_NODE kPciClassRoot[] = {
    {0x00, u"Pre 2.0 device", kPciSub00},
    {0x01, u"Mass Storage Controller", kPciSub01},
    {0x02, u"Network Controller", kPciSub02},
    {0x03, u"Display Controller", kPciSub03},
    {0x04, u"Multimedia Device", kPciSub04},
    {0x05, u"Memory Controller", kPciSub05},
    {0x06, u"Bridge Device", kPciSub06},
    {0x07, u"Simple Communications Controllers", kPciSub07},
    {0x08, u"Base System Peripherals", kPciSub08},
    {0x09, u"Input Devices", kPciSub09},
    {0x0A, u"Docking Stations", kPciSub0A},
    {0x0B, u"Processors", kPciSub0B},
    {0x0C, u"Serial Bus Controllers", kPciSub0C},
    {0x0D, u"Wireless Controllers", kPciSub0D},
    {0x0E, u"Intelligent IO Controllers", kPciSub0E},
    {0x0F, u"Satellite Communications Controllers", kPciSub0F},
    {0x10, u"Encryption/Decryption Controllers", kPciSub10},
    {0x11, u"Data Acquisition & Signal Processing Controllers", kPciSub11},
    {0x12, u"Processing Accelerators", kPciSub12},
    {0x13, u"Non-Essential Instrumentation", kPciSub13},
    {0xFF, u"Device does not fit in any defined classes", kPciNone},
    {0x00, nullptr, nullptr},
};

// The starting value of all three names in GetPciClassNames, so callers get printable text for an
// unknown code and never a null pointer.
constexpr CONST CHAR16 *kUndefined = u"UNDEFINED";

// The node of Table with Code, or NULL.
CONST PCI_CLASS_NODE *FindClassNode(CONST PCI_CLASS_NODE *Table, UINT8 Code) {
  // Interface rows and the row of kPciNone have no lower table. Accepting null here lets
  // GetPciClassNames follow a node's lower pointer without testing it first.
  if (Table == nullptr) {
    return nullptr;
  }
  // The loop tests the text before the code is compared. In the other order a search for 0x00 in a
  // table that lacks it would return the closing row, whose null text would then be handed out as
  // a name.
  for (; Table->Text != nullptr; Table++) {
    if (Table->Code == Code) {
      return Table;
    }
  }
  // Null means that the code is not listed, and the caller then keeps its UNDEFINED text for this
  // level and the levels below.
  return nullptr;
}

}  // namespace

// Walks the three table levels from base class to interface. ClassCode must give three readable
// bytes in configuration space order, lowest first: interface at 0, sub-class at 1, base class at
// 2. The three output pointers are written without a test and must not be null. The names point to
// constant text, so the caller neither frees nor changes them.
VOID GetPciClassNames(CONST UINT8 *ClassCode, CONST CHAR16 **Base, CONST CHAR16 **Sub, CONST CHAR16 **Interface) {
  *Base = *Sub = *Interface = kUndefined;
  CONST PCI_CLASS_NODE *Node = FindClassNode(kPciClassRoot, ClassCode[2]);
  // Sub-class and interface codes have a meaning only under their parent. With an unknown base
  // class, such as 0x20, the other two bytes are not looked up and all three names stay UNDEFINED.
  if (Node == nullptr) {
    return;
  }
  *Base = Node->Text;
  // For base class 0xFF the lower table is kPciNone, so only sub-class 0x00 is found there. That
  // node has no lower table itself, and the interface search below then ends at the null test of
  // FindClassNode.
  Node = FindClassNode(Node->Lower, ClassCode[1]);
  if (Node == nullptr) {
    return;
  }
  *Sub = Node->Text;
  Node = FindClassNode(Node->Lower, ClassCode[0]);
  // A missing interface does not undo the two names already stored, so a partly known code is
  // shown as far as it is known.
  if (Node != nullptr) {
    *Interface = Node->Text;
  }
}

// Prints the names on the current line without a line end; ExplainPciCommonHeader adds its own
// after the call. The three bytes must be laid out as GetPciClassNames needs them.
VOID PrintPciClassCode(CONST UINT8 *ClassCode, BOOLEAN IncludeProgrammingInterface) {
  CONST CHAR16 *Base, *Sub, *Interface;
  GetPciClassNames(ClassCode, &Base, &Sub, &Interface);
  if (IncludeProgrammingInterface) {
    // The names go in as arguments and not as the format, so a percent sign in a table text would
    // not be taken as a format code.
    ShellPrintFormatAt(-1, -1, u"%s - %s - %s", Base, Sub, Interface);
  } else {
    // The interface name was looked up as well but is left out here, so an unknown interface does
    // not show up as UNDEFINED in the short form.
    ShellPrintFormatAt(-1, -1, u"%s - %s", Base, Sub);
  }
}
