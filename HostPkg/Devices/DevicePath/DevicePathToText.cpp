// Device path to text: the UEFI text form of every node type the platform
// and the system's code meet, and the generic form for the others.
#include "DevicePathInternal.h"

#include <cstdio>
#include <initializer_list>

namespace host {
namespace {

using namespace devpath;

// A text being built, with the number forms of the notation.
class Text {
 public:
  // Each append returns the object itself, as the number methods do, so a field and the separator
  // after it can share one statement, as in Out.Hex(Value) << ",".
  Text &operator<<(std::u16string_view Part) {
    Out_ += Part;
    return *this;
  }
  Text &operator<<(const char *Part) {
    while (*Part != 0) {
      // Widens one byte to one UTF-16 unit without decoding anything, so this overload suits
      // ASCII: the literals here, formatted digits and ASCII strings from nodes.
      Out_ += static_cast<char16_t>(*Part++);
    }
    return *this;
  }
  // "0x" and upper-case hexadecimal digits.
  Text &Hex(uint64_t Value) {
    // The longest result is "0x", 16 digits and the terminator, 19 characters. Leading zeros are
    // not written, so 0 gives 0x0 and 0x0A gives 0xA; callers that need a fixed width format the
    // digits themselves.
    char Digits[24];
    std::snprintf(Digits, sizeof(Digits), "0x%llX", static_cast<unsigned long long>(Value));
    return *this << Digits;
  }
  Text &Dec(uint64_t Value) {
    // The largest 64-bit value has 20 decimal digits, which leaves room for the terminator.
    char Digits[24];
    std::snprintf(Digits, sizeof(Digits), "%llu", static_cast<unsigned long long>(Value));
    return *this << Digits;
  }
  // Bytes as pairs of upper-case hexadecimal digits, without a prefix.
  Text &Bytes(const uint8_t *Data, size_t Size) {
    char Pair[4];
    for (size_t Index = 0; Index < Size; Index++) {
      // Every byte gives two digits in stored order, so 0x0A becomes 0A and the length of the text
      // tells the length of the data.
      std::snprintf(Pair, sizeof(Pair), "%02X", Data[Index]);
      *this << Pair;
    }
    return *this;
  }
  Text &Guid(const EFI_GUID &Value) { return *this << GuidText(Value); }
  // A node whose fields are all numbers in hexadecimal: Name(0x1,0x2,...).
  Text &HexNode(const char *Name, std::initializer_list<uint64_t> Fields) {
    *this << Name << "(";
    // The separator is written before every field but the first, so an empty list still gives a
    // well-formed Name().
    bool First = true;
    for (uint64_t Field : Fields) {
      if (!First) {
        *this << ",";
      }
      First = false;
      Hex(Field);
    }
    return *this << ")";
  }
  Text &Ipv4(const EFI_IPv4_ADDRESS &Address) {
    for (int Index = 0; Index < 4; Index++) {
      if (Index != 0) {
        *this << ".";
      }
      Dec(Address.Addr[Index]);
    }
    return *this;
  }
  // Eight groups of four hexadecimal digits.
  Text &Ipv6(const EFI_IPv6_ADDRESS &Address) {
    for (int Group = 0; Group < 8; Group++) {
      if (Group != 0) {
        *this << ":";
      }
      // The address is kept in network order, so two bytes printed in turn form one group. Zero
      // groups are written out and never shortened: the loopback address ends in :0000:0001.
      Bytes(Address.Addr + 2 * Group, 2);
    }
    return *this;
  }
  const std::u16string &Result() const { return Out_; }

 private:
  std::u16string Out_;
};

// A node's fields, read only when the node is long enough to hold them.
template <typename T> const T *As(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The length covers the header and any data after the fixed fields, so a longer node passes too
  // and callers work out the size of the extra data by subtracting sizeof(T). A null result sends
  // the caller on to Generic, which prints the raw bytes in place of fields that are not there.
  return NodeLength(Node) >= sizeof(T) ? reinterpret_cast<const T *>(Node) : nullptr;
}

// The header is four bytes: type, subtype and a 16-bit length. Only a node of at least that length
// has a body to point at.
const uint8_t *Body(const EFI_DEVICE_PATH_PROTOCOL *Node) { return reinterpret_cast<const uint8_t *>(Node) + 4; }

// The generic forms: Path(type,subtype,data), or the type's own name.
void Generic(Text &Out, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // Stays null for a type without a name of its own, and the type number then has to be printed.
  // Subtype 9 with the bytes 01 AB gives HardwarePath(9,01AB) for a hardware node, but
  // Path(32,9,01AB) for type 32.
  const char *Name = nullptr;
  switch (Node->Type) {
    case HARDWARE_DEVICE_PATH: Name = "HardwarePath"; break;
    case ACPI_DEVICE_PATH: Name = "AcpiPath"; break;
    case MESSAGING_DEVICE_PATH: Name = "Msg"; break;
    case MEDIA_DEVICE_PATH: Name = "MediaPath"; break;
    case BBS_DEVICE_PATH: Name = "BbsPath"; break;
  }
  if (Name != nullptr) {
    Out << Name << "(";
  } else {
    Out << "Path(";
    Out.Dec(Node->Type) << ",";
  }
  Out.Dec(Node->SubType);
  // A node that is only a header has no data, and then the comma is left out as well. The
  // subtraction relies on the length being at least 4, which the entry points check before any
  // node gets here.
  if (NodeLength(Node) > 4) {
    Out << ",";
    Out.Bytes(Body(Node), NodeLength(Node) - 4);
  }
  Out << ")";
}

// An EISA-compressed identifier as three letters and four hexadecimal
// digits (PNP0A03), or 0x and the value when it is not one.
void EisaId(Text &Out, uint32_t Id) {
  // The low half packs three letters of five bits each, with 1 standing for A, and the high half
  // is the product number. For 0x0A0341D0 the low half 0x41D0 splits into 16, 14 and 16, which are
  // P, N and P, and the high half gives 0A03.
  const uint16_t Name = static_cast<uint16_t>(Id & 0xFFFF);
  const char Letters[3] = {static_cast<char>('@' + ((Name >> 10) & 0x1F)), static_cast<char>('@' + ((Name >> 5) & 0x1F)),
                           static_cast<char>('@' + (Name & 0x1F))};
  // Five bits can hold 0 and 27 to 31 too, which land on '@' and on the characters after 'Z'. Such
  // a value, or one with the top bit of the low half set, is no compressed identifier; zero, for
  // example, prints as 0x0.
  const bool Eisa = (Name & 0x8000) == 0 && Letters[0] >= 'A' && Letters[0] <= 'Z' && Letters[1] >= 'A' &&
                    Letters[1] <= 'Z' && Letters[2] >= 'A' && Letters[2] <= 'Z';
  if (!Eisa) {
    Out.Hex(Id);
    return;
  }
  char Product[8];
  // The shift leaves 16 bits, so there are exactly four digits, zeros included.
  std::snprintf(Product, sizeof(Product), "%04X", Id >> 16);
  const char Whole[] = {Letters[0], Letters[1], Letters[2], 0};
  Out << Whole << Product;
}

// The characters stored in a node from Data on, up to a terminator or Count
// characters; the bytes need not be aligned.
std::u16string NodeChars(const uint8_t *Data, size_t Count) {
  std::u16string Chars;
  for (size_t Index = 0; Index < Count; Index++) {
    char16_t Char;
    // Copying avoids a 16-bit read from an odd address, which the packed node layout allows. Data
    // moves by two bytes for each character, so Count is in characters and callers halve their
    // byte counts; an odd last byte is dropped.
    std::memcpy(&Char, Data + 2 * Index, 2);
    if (Char == 0) {
      break;
    }
    Chars += Char;
  }
  return Chars;
}

// A vendor node's GUID and its data, if any.
void Vendor(Text &Out, const char *Name, const VENDOR_DEVICE_PATH *Node) {
  Out << Name << "(";
  Out.Guid(NODE_GUID(Node, VENDOR_DEVICE_PATH, Guid));
  // Callers pass a node that As has accepted, so the length is at least the size of the structure
  // and the subtraction cannot wrap.
  const size_t DataSize = NodeLength(&Node->Header) - sizeof(VENDOR_DEVICE_PATH);
  if (DataSize != 0) {
    Out << ",";
    Out.Bytes(reinterpret_cast<const uint8_t *>(Node) + sizeof(VENDOR_DEVICE_PATH), DataSize);
  }
  Out << ")";
}

// The topology fields of a SAS node (SASSATA, Location, Connect, DriveBay).
void SasTopology(Text &Out, uint16_t Info) {
  // Each branch writes four fields, so the fields after the topology keep their position. The low
  // four bits say how much is described: 0 nothing, 1 the flags in the low byte, 2 the high byte
  // as well. Info 0x0512 gives SATA,Internal,Direct,0x6, and 0x0061 gives SAS,External,Expanded,0.
  if ((Info & 0x0F) == 0 && (Info & 0x80) == 0) {
    Out << "NoTopology,0,0,0";
  } else if ((Info & 0x0F) <= 2 && (Info & 0x80) == 0) {
    Out << ((Info & 0x10) ? "SATA" : "SAS") << "," << ((Info & 0x20) ? "External" : "Internal") << ","
        << ((Info & 0x40) ? "Expanded" : "Direct") << ",";
    if ((Info & 0x0F) == 1) {
      Out << "0";
    } else {
      // The high byte counts drive bays from zero while the text counts from one, so a stored 5 is
      // printed as 0x6.
      Out.Hex(((Info >> 8) & 0xFF) + 1);
    }
  } else {
    // A set bit 7 or a low nibble above 2 leaves the other bits without a known meaning here, so
    // the whole value is shown and zeros fill the remaining places.
    Out.Hex(Info) << ",0,0,0";
  }
}

// A case returns once it has written its text. A node too short for its structure breaks out of
// the switch instead and ends in Generic with the unknown subtypes, so nothing may be written to
// Out before As has succeeded. Acpi, Messaging and Media follow the same pattern.
void Hardware(Text &Out, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  switch (Node->SubType) {
    case HW_PCI_DP:
      if (auto *Pci = As<PCI_DEVICE_PATH>(Node)) {
        // The node stores the function before the device, but the text has the device first: the
        // body bytes 02 1F read Pci(0x1F,0x2).
        Out.HexNode("Pci", {Pci->Device, Pci->Function});
        return;
      }
      break;
    case HW_PCCARD_DP:
      if (auto *Card = As<PcCardNode>(Node)) {
        Out.HexNode("PcCard", {Card->FunctionNumber});
        return;
      }
      break;
    case HW_MEMMAP_DP:
      if (auto *Map = As<MEMMAP_DEVICE_PATH>(Node)) {
        Out.HexNode("MemoryMapped", {Map->MemoryType, Map->StartingAddress, Map->EndingAddress});
        return;
      }
      break;
    case HW_VENDOR_DP:
      if (auto *Ven = As<VENDOR_DEVICE_PATH>(Node)) {
        Vendor(Out, "VenHw", Ven);
        return;
      }
      break;
    case HW_CONTROLLER_DP:
      if (auto *Ctrl = As<CONTROLLER_DEVICE_PATH>(Node)) {
        Out.HexNode("Ctrl", {Ctrl->ControllerNumber});
        return;
      }
      break;
    case HW_BMC_DP:
      if (auto *Bmc = As<BmcNode>(Node)) {
        uint64_t Base;
        // The address is held as bytes in the node, so it is copied into an aligned variable
        // before it is used as a number.
        std::memcpy(&Base, Bmc->BaseAddress, 8);
        Out.HexNode("BMC", {Bmc->InterfaceType, Base});
        return;
      }
      break;
  }
  Generic(Out, Node);
}

void Acpi(Text &Out, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  switch (Node->SubType) {
    case ACPI_DP:
      if (auto *Acpi = As<ACPI_HID_DEVICE_PATH>(Node)) {
        // The names below belong to PNP numbers, so the vendor half has to be PNP before the
        // product half is looked up. Another vendor's 0x0A03 must not turn into PciRoot.
        if ((Acpi->HID & PNP_EISA_ID_MASK) == PNP_EISA_ID_CONST) {
          const char *Name = nullptr;
          switch (EISA_ID_TO_NUM(Acpi->HID)) {
            case 0x0A03: Name = "PciRoot"; break;
            case 0x0A08: Name = "PcieRoot"; break;
            case 0x0604: Name = "Floppy"; break;
            case 0x0301: Name = "Keyboard"; break;
            case 0x0501: Name = "Serial"; break;
            case 0x0401: Name = "ParallelPort"; break;
          }
          // The name already implies the hardware identifier, so only the UID is left to print. A
          // PNP number outside the table takes the general form: 0x0C0F41D0 with UID 0 gives
          // Acpi(PNP0C0F,0x0).
          if (Name != nullptr) {
            Out.HexNode(Name, {Acpi->UID});
            return;
          }
        }
        Out << "Acpi(";
        EisaId(Out, Acpi->HID);
        Out << ",";
        Out.Hex(Acpi->UID) << ")";
        return;
      }
      break;
    case ACPI_EXTENDED_DP:
      if (auto *Ex = As<ACPI_EXTENDED_HID_DEVICE_PATH>(Node)) {
        // Three terminated ASCII strings follow: HID, UID and CID.
        const char *Strings = reinterpret_cast<const char *>(Ex) + sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
        // As has checked the fixed part, so Room may be zero but cannot wrap; all three strings
        // are then empty.
        const size_t Room = NodeLength(Node) - sizeof(ACPI_EXTENDED_HID_DEVICE_PATH);
        std::string Parts[3];
        size_t Offset = 0;
        // Each pass stops at a terminator or at the end of the node, and the extra step skips the
        // terminator. Once Offset has reached Room the remaining parts stay empty. The bytes A, 0,
        // 0, B, 0 give HID "A", an empty UID and CID "B".
        for (auto &Part : Parts) {
          while (Offset < Room && Strings[Offset] != 0) {
            Part += Strings[Offset++];
          }
          Offset++;
        }
        const std::string &HidStr = Parts[0], &UidStr = Parts[1], &CidStr = Parts[2];
        // The short form has room for the UID string alone, so it is chosen only when that is the
        // one string present. The numeric UID is not printed in this form.
        if (HidStr.empty() && CidStr.empty() && !UidStr.empty()) {
          Out << "AcpiExp(";
          EisaId(Out, Ex->HID);
          Out << ",";
          // EisaId would write a zero as 0x0, while this form uses a plain 0 for a missing
          // compatible identifier.
          if (Ex->CID == 0) {
            Out << "0";
          } else {
            EisaId(Out, Ex->CID);
          }
          // Text takes UTF-16 views and char pointers but no std::string, which is why c_str() is
          // needed here and below.
          Out << "," << UidStr.c_str() << ")";
        } else {
          Out << "AcpiEx(";
          EisaId(Out, Ex->HID);
          Out << ",";
          EisaId(Out, Ex->CID);
          Out << ",";
          // The text order differs from the stored order: HID, CID, UID here, against HID, UID,
          // CID in the node.
          Out.Hex(Ex->UID) << "," << HidStr.c_str() << "," << CidStr.c_str() << "," << UidStr.c_str() << ")";
        }
        return;
      }
      break;
    case ACPI_ADR_DP:
      if (As<ACPI_ADR_DEVICE_PATH>(Node) != nullptr) {
        Out << "AcpiAdr(";
        // The structure declares one address, and further ones follow up to the node's length. A
        // length of 12 gives (12 - 4) / 4 = 2 addresses; bytes that do not fill another one are
        // ignored.
        const size_t Count = (NodeLength(Node) - 4) / 4;
        for (size_t Index = 0; Index < Count; Index++) {
          uint32_t Value;
          std::memcpy(&Value, Body(Node) + 4 * Index, 4);
          if (Index != 0) {
            Out << ",";
          }
          Out.Hex(Value);
        }
        Out << ")";
        return;
      }
      break;
  }
  Generic(Out, Node);
}

// An IP node's transport protocol: TCP, UDP or its number.
void IpProtocol(Text &Out, uint16_t Protocol) {
  // 6 and 17 are the assigned IP protocol numbers of TCP and UDP.
  if (Protocol == 6) {
    Out << "TCP";
  } else if (Protocol == 17) {
    Out << "UDP";
  } else {
    Out.Hex(Protocol);
  }
}

// The short names of the USB classes.
const char *UsbClassName(uint8_t Class, uint8_t SubClass) {
  // A null result means there is no short name, and the caller then writes the UsbClass form. For
  // class 0xFE the subclass decides the name, so a subclass other than 1 to 3 has none.
  switch (Class) {
    case 0x01: return "UsbAudio";
    case 0x02: return "UsbCDCControl";
    case 0x03: return "UsbHID";
    case 0x06: return "UsbImage";
    case 0x07: return "UsbPrinter";
    case 0x08: return "UsbMassStorage";
    case 0x09: return "UsbHub";
    case 0x0A: return "UsbCDCData";
    case 0x0B: return "UsbSmartCard";
    case 0x0E: return "UsbVideo";
    case 0xDC: return "UsbDiagnostic";
    case 0xE0: return "UsbWireless";
    case 0xFE:
      return SubClass == 1 ? "UsbDeviceFirmwareUpdate" : SubClass == 2 ? "UsbIrdaBridge"
             : SubClass == 3 ? "UsbTestAndMeasurement" : nullptr;
  }
  return nullptr;
}

// DisplayOnly shortens the ATAPI, IPv4 and IPv6 forms by leaving out fields, and AllowShortcuts
// matters to the USB class nodes alone. The other messaging nodes read the same whatever the flags
// are.
void Messaging(Text &Out, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool AllowShortcuts) {
  switch (Node->SubType) {
    case MSG_ATAPI_DP:
      if (auto *Ata = As<ATAPI_DEVICE_PATH>(Node)) {
        Out << "Ata(";
        // The full form is Ata(Primary,Master,0x0), and the display form keeps just the logical
        // unit, as Ata(0x0).
        if (!DisplayOnly) {
          Out << (Ata->PrimarySecondary ? "Secondary," : "Primary,") << (Ata->SlaveMaster ? "Slave," : "Master,");
        }
        Out.Hex(Ata->Lun) << ")";
        return;
      }
      break;
    case MSG_SCSI_DP:
      if (auto *Scsi = As<SCSI_DEVICE_PATH>(Node)) {
        Out.HexNode("Scsi", {Scsi->Pun, Scsi->Lun});
        return;
      }
      break;
    case MSG_FIBRECHANNEL_DP:
      if (auto *Fibre = As<FibreNode>(Node)) {
        Out.HexNode("Fibre", {Fibre->WWN, Fibre->Lun});
        return;
      }
      break;
    case MSG_FIBRECHANNELEX_DP:
      if (auto *Fibre = As<FibreExNode>(Node)) {
        // The prefix is written by hand because Bytes adds none. Here the name and unit are byte
        // arrays, printed in stored order with their leading zeros, unlike the numbers of the
        // Fibre node above.
        Out << "FibreEx(0x";
        Out.Bytes(Fibre->WWN, 8) << ",0x";
        Out.Bytes(Fibre->Lun, 8) << ")";
        return;
      }
      break;
    case MSG_1394_DP:
      if (auto *I1394 = As<I1394Node>(Node)) {
        char Digits[20];
        // This form wants all 16 digits and no prefix, which Hex does not offer.
        std::snprintf(Digits, sizeof(Digits), "%016llX", static_cast<unsigned long long>(I1394->Guid));
        Out << "I1394(" << Digits << ")";
        return;
      }
      break;
    case MSG_USB_DP:
      if (auto *Usb = As<USB_DEVICE_PATH>(Node)) {
        Out.HexNode("USB", {Usb->ParentPortNumber, Usb->InterfaceNumber});
        return;
      }
      break;
    case MSG_USB_CLASS_DP:
      if (auto *Class = As<USB_CLASS_DEVICE_PATH>(Node)) {
        // Without shortcuts the name stays null, which selects the same general form as a class
        // that has no name.
        const char *Name = AllowShortcuts ? UsbClassName(Class->DeviceClass, Class->DeviceSubClass) : nullptr;
        if (Name != nullptr) {
          Out << Name << "(";
          Out.Hex(Class->VendorId) << ",";
          Out.Hex(Class->ProductId) << ",";
          // For class 0xFE the name has already told the subclass, so it is left out. With both
          // identifiers 0xFFFF, class 3, subclass 1 and protocol 1 give
          // UsbHID(0xFFFF,0xFFFF,0x1,0x1), while class 0xFE with the same subclass and protocol
          // gives UsbDeviceFirmwareUpdate(0xFFFF,0xFFFF,0x1).
          if (Class->DeviceClass != 0xFE) {
            Out.Hex(Class->DeviceSubClass) << ",";
          }
          Out.Hex(Class->DeviceProtocol) << ")";
        } else {
          Out.HexNode("UsbClass", {Class->VendorId, Class->ProductId, Class->DeviceClass, Class->DeviceSubClass,
                                   Class->DeviceProtocol});
        }
        return;
      }
      break;
    case MSG_USB_WWID_DP:
      if (auto *Wwid = As<UsbWwidNode>(Node)) {
        Out << "UsbWwid(";
        Out.Hex(Wwid->VendorId) << ",";
        Out.Hex(Wwid->ProductId) << ",";
        Out.Hex(Wwid->InterfaceNumber) << ",\"";
        // The serial number fills the rest of the node and may lack a terminator, so its limit
        // comes from the node's length.
        const size_t Count = (NodeLength(Node) - sizeof(UsbWwidNode)) / 2;
        Out << NodeChars(reinterpret_cast<const uint8_t *>(Wwid) + sizeof(UsbWwidNode), Count) << "\")";
        return;
      }
      break;
    case MSG_DEVICE_LOGICAL_UNIT_DP:
      if (auto *Unit = As<UnitNode>(Node)) {
        Out.HexNode("Unit", {Unit->Lun});
        return;
      }
      break;
    case MSG_I2O_DP:
      if (auto *I2O = As<I2ONode>(Node)) {
        Out.HexNode("I2O", {I2O->Tid});
        return;
      }
      break;
    case MSG_INFINIBAND_DP:
      if (auto *Ib = As<InfinibandNode>(Node)) {
        EFI_GUID Gid;
        // The 16 bytes of the port identifier are printed in GUID form, so they are copied into a
        // GUID first.
        std::memcpy(&Gid, Ib->PortGid, 16);
        Out << "Infiniband(";
        Out.Hex(Ib->ResourceFlags) << ",";
        Out.Guid(Gid) << ",";
        Out.Hex(Ib->ServiceId) << ",";
        Out.Hex(Ib->TargetPortId) << ",";
        Out.Hex(Ib->DeviceId) << ")";
        return;
      }
      break;
    case MSG_VENDOR_DP:
      if (auto *Ven = As<VENDOR_DEVICE_PATH>(Node)) {
        // The GUIDs that stand for a whole name are tried before those that carry fields, and the
        // plain vendor form is the last resort. A match here prints only the name; data after the
        // GUID does not show.
        const char *Terminal = SameGuid(NODE_GUID(Ven, VENDOR_DEVICE_PATH, Guid), kPcAnsiGuid)       ? "VenPcAnsi()"
                               : SameGuid(NODE_GUID(Ven, VENDOR_DEVICE_PATH, Guid), kVt100Guid)     ? "VenVt100()"
                               : SameGuid(NODE_GUID(Ven, VENDOR_DEVICE_PATH, Guid), kVt100PlusGuid) ? "VenVt100Plus()"
                               : SameGuid(NODE_GUID(Ven, VENDOR_DEVICE_PATH, Guid), kVtUtf8Guid)    ? "VenUtf8()"
                               : SameGuid(NODE_GUID(Ven, VENDOR_DEVICE_PATH, Guid), kDebugPortGuid) ? "DebugPort()"
                                                                     : nullptr;
        if (Terminal != nullptr) {
          Out << Terminal;
          return;
        }
        // A matching GUID is not enough, since the node must also be long enough for the extra
        // field. If it is not, control passes on to VenMsg, which still shows the GUID and
        // whatever data there is. The SAS case below works the same way.
        if (SameGuid(NODE_GUID(Ven, VENDOR_DEVICE_PATH, Guid), kUartFlowControlGuid)) {
          if (auto *Flow = As<FlowControlNode>(Node)) {
            Out << "UartFlowCtrl(";
            // Only the two low bits choose the name, so a map of 5 reads Hardware. With both bits
            // set no single name fits and the whole map is printed.
            switch (Flow->FlowControlMap & 0x3) {
              case 0: Out << "None"; break;
              case 1: Out << "Hardware"; break;
              case 2: Out << "XonXoff"; break;
              default: Out.Hex(Flow->FlowControlMap); break;
            }
            Out << ")";
            return;
          }
        }
        if (SameGuid(NODE_GUID(Ven, VENDOR_DEVICE_PATH, Guid), kSasGuid)) {
          if (auto *Sas = As<SasNode>(Node)) {
            Out << "SAS(";
            Out.Hex(Sas->SasAddress) << ",";
            Out.Hex(Sas->Lun) << ",";
            Out.Hex(Sas->RelativeTargetPort) << ",";
            SasTopology(Out, Sas->DeviceTopology);
            Out << ",";
            Out.Hex(Sas->Reserved) << ")";
            return;
          }
        }
        Vendor(Out, "VenMsg", Ven);
        return;
      }
      break;
    case MSG_MAC_ADDR_DP:
      if (auto *Mac = As<MAC_ADDR_DEVICE_PATH>(Node)) {
        Out << "MAC(";
        // Interface types 0 and 1 use six-byte addresses. For other types the length is not known
        // here, so the whole 32-byte field is printed, padding included.
        Out.Bytes(Mac->MacAddress.Addr, Mac->IfType == 0 || Mac->IfType == 1 ? 6 : 32) << ",";
        Out.Hex(Mac->IfType) << ")";
        return;
      }
      break;
    case MSG_IPv4_DP:
      if (auto *Ip = As<IPv4_DEVICE_PATH>(Node)) {
        Out << "IPv4(";
        Out.Ipv4(Ip->RemoteIpAddress);
        // For display the remote address is enough; the protocol, the origin and the local
        // settings are added only in the full form.
        if (!DisplayOnly) {
          Out << ",";
          IpProtocol(Out, Ip->Protocol);
          Out << "," << (Ip->StaticIpAddress ? "Static" : "DHCP") << ",";
          Out.Ipv4(Ip->LocalIpAddress) << ",";
          Out.Ipv4(Ip->GatewayIpAddress) << ",";
          Out.Ipv4(Ip->SubnetMask);
        }
        Out << ")";
        return;
      }
      break;
    case MSG_IPv6_DP:
      if (auto *Ip = As<IPv6_DEVICE_PATH>(Node)) {
        Out << "IPv6(";
        Out.Ipv6(Ip->RemoteIpAddress);
        if (!DisplayOnly) {
          Out << ",";
          IpProtocol(Out, Ip->Protocol);
          Out << ",";
          switch (Ip->IpAddressOrigin) {
            case 0: Out << "Static"; break;
            case 1: Out << "StatelessAutoConfigure"; break;
            // Every origin other than 0 and 1 counts as stateful, so an unknown value gets this
            // name too and not a number.
            default: Out << "StatefulAutoConfigure"; break;
          }
          Out << ",";
          Out.Ipv6(Ip->LocalIpAddress) << ",";
          Out.Ipv6(Ip->GatewayIpAddress) << ",";
          Out.Dec(Ip->PrefixLength);
        }
        Out << ")";
        return;
      }
      break;
    case MSG_UART_DP:
      if (auto *Uart = As<UART_DEVICE_PATH>(Node)) {
        Out << "Uart(";
        // Zero in the rate or in the data bits asks for the device's default, and the word is
        // printed in place of a 0. A rate of 115200 with 8 data bits, parity 1 and stop bits 1
        // reads Uart(115200,8,N,1).
        if (Uart->BaudRate == 0) {
          Out << "DEFAULT";
        } else {
          Out.Dec(Uart->BaudRate);
        }
        Out << ",";
        if (Uart->DataBits == 0) {
          Out << "DEFAULT";
        } else {
          Out.Dec(Uart->DataBits);
        }
        static const char *const kParity[] = {"D", "N", "E", "O", "M", "S"};
        static const char *const kStopBits[] = {"D", "1", "1.5", "2"};
        // The stored values index the tables directly, so the limits must match the table sizes of
        // 6 and 4. A value beyond them prints x.
        Out << "," << (Uart->Parity < 6 ? kParity[Uart->Parity] : "x") << ","
            << (Uart->StopBits < 4 ? kStopBits[Uart->StopBits] : "x") << ")";
        return;
      }
      break;
    case MSG_SATA_DP:
      if (auto *Sata = As<SATA_DEVICE_PATH>(Node)) {
        Out.HexNode("Sata", {Sata->HBAPortNumber, Sata->PortMultiplierPortNumber, Sata->Lun});
        return;
      }
      break;
    case MSG_ISCSI_DP:
      if (auto *Iscsi = As<IscsiNode>(Node)) {
        // The target name runs from the fixed fields to the end of the node and may have no
        // terminator. The string is built from the counted bytes, and c_str() then ends it at the
        // first zero, if there is one.
        std::string Name(reinterpret_cast<const char *>(Iscsi) + sizeof(IscsiNode), NodeLength(Node) - sizeof(IscsiNode));
        uint64_t Lun = 0;
        // The first byte is the most significant. The bytes 00 01 followed by six zeros give
        // 0x1000000000000.
        for (int Index = 0; Index < 8; Index++) {
          Lun = Lun << 8 | Iscsi->Lun[Index];
        }
        const uint16_t Options = Iscsi->LoginOption;
        Out << "iSCSI(" << Name.c_str() << ",";
        Out.Hex(Iscsi->TargetPortalGroupTag) << ",";
        // Bit 1 is the header digest and bit 3 the data digest. Bit 11 means no authentication and
        // is tested first, so bit 12 picks between one-way and mutual CHAP only while bit 11 is
        // clear. Options 0x080A gives CRC32C,CRC32C,None, and 0 gives None,None,CHAP_BI.
        Out.Hex(Lun) << "," << ((Options & 0x0002) ? "CRC32C" : "None") << ","
                     << ((Options & 0x0008) ? "CRC32C" : "None") << ","
                     << ((Options & 0x0800) ? "None" : (Options & 0x1000) ? "CHAP_UNI" : "CHAP_BI") << ","
                     << (Iscsi->NetworkProtocol == 0 ? "TCP" : "reserved") << ")";
        return;
      }
      break;
    case MSG_VLAN_DP:
      if (auto *Vlan = As<VLAN_DEVICE_PATH>(Node)) {
        Out << "Vlan(";
        Out.Dec(Vlan->VlanId) << ")";
        return;
      }
      break;
    case MSG_SASEX_DP:
      if (auto *Sas = As<SasExNode>(Node)) {
        // Address and unit are byte arrays in this node, printed in stored order behind a
        // hand-written prefix; the SAS vendor form above prints them as numbers.
        Out << "SasEx(0x";
        Out.Bytes(Sas->SasAddress, 8) << ",0x";
        Out.Bytes(Sas->Lun, 8) << ",";
        Out.Hex(Sas->RelativeTargetPort) << ",";
        SasTopology(Out, Sas->DeviceTopology);
        Out << ")";
        return;
      }
      break;
    case MSG_NVME_NAMESPACE_DP:
      if (auto *Nvme = As<NVME_NAMESPACE_DEVICE_PATH>(Node)) {
        uint8_t Eui[8];
        std::memcpy(Eui, &Nvme->NamespaceUuid, 8);
        Out << "NVMe(";
        Out.Hex(Nvme->NamespaceId) << ",";
        // The identifier is copied out of a 64-bit integer, whose low byte comes first on a
        // little-endian host. Walking down from index 7 puts the high byte first:
        // 0x0011223344556677 reads 00-11-22-33-44-55-66-77.
        for (int Index = 7; Index >= 0; Index--) {
          Out.Bytes(&Eui[Index], 1);
          if (Index != 0) {
            Out << "-";
          }
        }
        Out << ")";
        return;
      }
      break;
    case MSG_URI_DP: {
      // There are no fixed fields to check, so As is not used and a bare header gives Uri(). The
      // subtraction depends on the minimum length checked at the entry points.
      std::string Uri(reinterpret_cast<const char *>(Body(Node)), NodeLength(Node) - 4);
      Out << "Uri(" << Uri.c_str() << ")";
      return;
    }
    case MSG_UFS_DP:
      if (auto *Ufs = As<TwoByteNode>(Node)) {
        Out.HexNode("UFS", {Ufs->First, Ufs->Second});
        return;
      }
      break;
    case MSG_SD_DP:
    case MSG_EMMC_DP:
      if (auto *Slot = As<SlotNode>(Node)) {
        // Both card types share one node layout and differ only in the name.
        Out.HexNode(Node->SubType == MSG_SD_DP ? "SD" : "eMMC", {Slot->SlotNumber});
        return;
      }
      break;
    case MSG_BLUETOOTH_DP:
      if (auto *Bt = As<BluetoothNode>(Node)) {
        Out << "Bluetooth(";
        Out.Bytes(Bt->Address, 6) << ")";
        return;
      }
      break;
    case MSG_BLUETOOTH_LE_DP:
      if (auto *Bt = As<BluetoothLeNode>(Node)) {
        Out << "BluetoothLE(";
        Out.Bytes(Bt->Address, 6) << ",";
        Out.Hex(Bt->Type) << ")";
        return;
      }
      break;
    case MSG_WIFI_DP:
      if (auto *Wifi = As<WifiNode>(Node)) {
        std::string Ssid;
        // A name that fills the whole array has no terminator, so the array's size is the other
        // limit of the loop.
        for (uint8_t Char : Wifi->SSId) {
          if (Char == 0) {
            break;
          }
          Ssid += static_cast<char>(Char);
        }
        Out << "Wi-Fi(" << Ssid.c_str() << ")";
        return;
      }
      break;
    case MSG_DNS_DP:
      if (auto *Dns = As<DnsNode>(Node)) {
        // Whole addresses only are counted, and an empty list gives Dns(). Each entry takes the
        // full size of the address union, even for IPv4, where only its first four bytes are
        // printed.
        const size_t Count = (NodeLength(Node) - sizeof(DnsNode)) / sizeof(EFI_IP_ADDRESS);
        Out << "Dns(";
        for (size_t Index = 0; Index < Count; Index++) {
          EFI_IP_ADDRESS Address;
          std::memcpy(&Address, reinterpret_cast<const uint8_t *>(Dns) + sizeof(DnsNode) + Index * sizeof(Address),
                      sizeof(Address));
          if (Index != 0) {
            Out << ",";
          }
          if (Dns->IsIPv6) {
            Out.Ipv6(Address.v6);
          } else {
            Out.Ipv4(Address.v4);
          }
        }
        Out << ")";
        return;
      }
      break;
  }
  Generic(Out, Node);
}

void Media(Text &Out, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly) {
  switch (Node->SubType) {
    case MEDIA_HARDDRIVE_DP:
      if (auto *Hd = As<HARDDRIVE_DEVICE_PATH>(Node)) {
        Out << "HD(";
        Out.Dec(Hd->PartitionNumber) << ",";
        // Each branch writes a format field and a signature field, so start and size keep their
        // places. An MBR signature uses the first four of the 16 signature bytes and is padded to
        // eight digits: 0xABCD reads MBR,0x0000ABCD. For an unknown type its number and a 0 take
        // the two places.
        if (Hd->SignatureType == SIGNATURE_TYPE_MBR) {
          uint32_t Signature;
          std::memcpy(&Signature, Hd->Signature, 4);
          char Digits[16];
          std::snprintf(Digits, sizeof(Digits), "0x%08X", Signature);
          Out << "MBR," << Digits << ",";
        } else if (Hd->SignatureType == SIGNATURE_TYPE_GUID) {
          EFI_GUID Signature;
          std::memcpy(&Signature, Hd->Signature, 16);
          Out << "GPT,";
          Out.Guid(Signature) << ",";
        } else {
          Out.Dec(Hd->SignatureType) << ",0,";
        }
        Out.Hex(Hd->PartitionStart) << ",";
        Out.Hex(Hd->PartitionSize) << ")";
        return;
      }
      break;
    case MEDIA_CDROM_DP:
      if (auto *Cd = As<CDROM_DEVICE_PATH>(Node)) {
        Out << "CDROM(";
        Out.Hex(Cd->BootEntry);
        if (!DisplayOnly) {
          Out << ",";
          Out.Hex(Cd->PartitionStart) << ",";
          Out.Hex(Cd->PartitionSize);
        }
        Out << ")";
        return;
      }
      break;
    case MEDIA_VENDOR_DP:
      if (auto *Ven = As<VENDOR_DEVICE_PATH>(Node)) {
        Vendor(Out, "VenMedia", Ven);
        return;
      }
      break;
    case MEDIA_FILEPATH_DP: {
      // A file path stands in the text as it is, without a name or brackets. The limit comes from
      // the node's length in case the terminator is missing, and a bare header gives an empty
      // text.
      Out << NodeChars(Body(Node), (NodeLength(Node) - 4) / 2);
      return;
    }
    case MEDIA_PROTOCOL_DP:
      if (auto *Protocol = As<MEDIA_PROTOCOL_DEVICE_PATH>(Node)) {
        Out << "Media(";
        Out.Guid(NODE_GUID(Protocol, MEDIA_PROTOCOL_DEVICE_PATH, Protocol)) << ")";
        return;
      }
      break;
    case MEDIA_PIWG_FW_FILE_DP:
      if (auto *File = As<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>(Node)) {
        Out << "FvFile(";
        Out.Guid(NODE_GUID(File, MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName)) << ")";
        return;
      }
      break;
    case MEDIA_PIWG_FW_VOL_DP:
      if (auto *Volume = As<MEDIA_FW_VOL_DEVICE_PATH>(Node)) {
        Out << "Fv(";
        Out.Guid(NODE_GUID(Volume, MEDIA_FW_VOL_DEVICE_PATH, FvName)) << ")";
        return;
      }
      break;
    case MEDIA_RELATIVE_OFFSET_RANGE_DP:
      if (auto *Range = As<MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH>(Node)) {
        Out.HexNode("Offset", {Range->StartingOffset, Range->EndingOffset});
        return;
      }
      break;
    case MEDIA_RAM_DISK_DP:
      if (auto *Disk = As<MEDIA_RAM_DISK_DEVICE_PATH>(Node)) {
        const EFI_GUID TypeGuid = NODE_GUID(Disk, MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid);
        // The node keeps each address as two 32-bit halves, low half first. The high half must be
        // widened before the shift, since shifting a 32-bit value by 32 is undefined. Halves
        // 0x1000 and 0x1 give 0x100001000.
        const uint64_t Start = uint64_t(Disk->StartingAddr[1]) << 32 | Disk->StartingAddr[0];
        const uint64_t End = uint64_t(Disk->EndingAddr[1]) << 32 | Disk->EndingAddr[0];
        // The names carry their opening bracket. A null result means the GUID is none of the four,
        // and the GUID itself then has to be printed at the end to keep the disk type in the text.
        const char *Name = SameGuid(TypeGuid, kVirtualDiskGuid)             ? "VirtualDisk("
                           : SameGuid(TypeGuid, kVirtualCdGuid)             ? "VirtualCD("
                           : SameGuid(TypeGuid, kPersistentVirtualDiskGuid) ? "PersistentVirtualDisk("
                           : SameGuid(TypeGuid, kPersistentVirtualCdGuid)   ? "PersistentVirtualCD("
                                                                                  : nullptr;
        Out << (Name != nullptr ? Name : "RamDisk(");
        Out.Hex(Start) << ",";
        Out.Hex(End) << ",";
        Out.Dec(Disk->Instance);
        if (Name == nullptr) {
          Out << ",";
          Out.Guid(TypeGuid);
        }
        Out << ")";
        return;
      }
      break;
  }
  Generic(Out, Node);
}

void Bbs(Text &Out, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly) {
  // The check stops at the offset of the string, because the structure counts one character of it
  // that a short node need not have. As would reject such a node.
  if (Node->SubType == BBS_BBS_DP && NodeLength(Node) >= OFFSET_OF(BBS_BBS_DEVICE_PATH, String)) {
    const auto *Bbs = reinterpret_cast<const BBS_BBS_DEVICE_PATH *>(Node);
    static const char *const kTypes[] = {nullptr, "Floppy", "HD", "CDROM", "PCMCIA", "USB", "Network"};
    Out << "BBS(";
    // Entry 0 of the table is null and must not be reached, hence the lower limit of 1. Types
    // outside the table print as a number.
    if (Bbs->DeviceType >= 1 && Bbs->DeviceType <= 6) {
      Out << kTypes[Bbs->DeviceType];
    } else {
      Out.Hex(Bbs->DeviceType);
    }
    std::string Description;
    const size_t Room = NodeLength(Node) - OFFSET_OF(BBS_BBS_DEVICE_PATH, String);
    // The index is checked before the character is read, so a description without a terminator
    // ends with the node.
    for (size_t Index = 0; Index < Room && Bbs->String[Index] != 0; Index++) {
      Description += Bbs->String[Index];
    }
    Out << "," << Description.c_str();
    if (!DisplayOnly) {
      Out << ",";
      Out.Hex(Bbs->StatusFlag);
    }
    Out << ")";
    return;
  }
  Generic(Out, Node);
}

// The node must be at least four bytes long, as the helpers subtract the header size without
// checking. DeviceNodeToText checks this itself, and DevicePathToText through DevicePathByteSize.
void NodeText(Text &Out, const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool AllowShortcuts) {
  switch (Node->Type) {
    case HARDWARE_DEVICE_PATH: Hardware(Out, Node); break;
    case ACPI_DEVICE_PATH: Acpi(Out, Node); break;
    case MESSAGING_DEVICE_PATH: Messaging(Out, Node, DisplayOnly, AllowShortcuts); break;
    case MEDIA_DEVICE_PATH: Media(Out, Node, DisplayOnly); break;
    case BBS_DEVICE_PATH: Bbs(Out, Node, DisplayOnly); break;
    case END_DEVICE_PATH_TYPE:
      // Reached only when an end node is converted by itself, as DevicePathToText deals with end
      // nodes before it calls this function. The end of the entire path has no text.
      Out << (Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE ? "," : "");
      break;
    default: Generic(Out, Node); break;
  }
}

// A pool copy of a text with its terminator.
CHAR16 *PoolText(const std::u16string &Value) {
  // The size is in bytes and includes the terminator that c_str() guarantees. The result is null
  // when the pool gives no memory; otherwise the buffer passes to the caller, who has to free it.
  return static_cast<CHAR16 *>(PoolCopy(Value.c_str(), (Value.size() + 1) * sizeof(char16_t)));
}

CHAR16 *EFIAPI ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  // The protocol answers an unusable node with null, whereas DeviceNodeToText would give an empty
  // text that could not be told from that of a node without any.
  if (Node == nullptr || NodeLength(Node) < 4) {
    return nullptr;
  }
  return PoolText(DeviceNodeToText(Node, DisplayOnly, AllowShortcuts));
}

CHAR16 *EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  // Null also covers a path with a broken node or without an end. A path of nothing but its end
  // node is valid and gives an empty string.
  if (DevicePathByteSize(Path) == 0) {
    return nullptr;
  }
  return PoolText(DevicePathToText(Path, DisplayOnly, AllowShortcuts));
}

// The entries are positional, so the node conversion has to stay before the path conversion.
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL mToText = {ConvertDeviceNodeToText, ConvertDevicePathToText};

}  // namespace

std::u16string DeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly, bool AllowShortcuts) {
  Text Out;
  if (Node != nullptr && NodeLength(Node) >= 4) {
    NodeText(Out, Node, DisplayOnly, AllowShortcuts);
  }
  return Out.Result();
}

std::u16string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, bool DisplayOnly, bool AllowShortcuts) {
  // The whole path is measured before any node is printed. That makes sure that each node is at
  // least a header long and lies within the path, so the loop below always moves on and needs no
  // checks of its own.
  const size_t Size = DevicePathByteSize(Path);
  Text Out;
  if (Size == 0) {
    return Out.Result();
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  bool First = true;
  for (size_t Offset = 0; Offset < Size;) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    // The step is taken before the node is handled, because the continue below would otherwise
    // meet the same node again.
    Offset += NodeLength(Node);
    if (Node->Type == END_DEVICE_PATH_TYPE) {
      if (Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        break;
      }
      // The end of an instance: the next instance starts after a ','.
      Out << ",";
      // The comma already separates the instances, so the next node must not get a slash as well.
      // Two instances read PciRoot(0x0)/Pci(0x1F,0x2),PciRoot(0x1).
      First = true;
      continue;
    }
    if (!First) {
      Out << "/";
    }
    First = false;
    NodeText(Out, Node, DisplayOnly, AllowShortcuts);
  }
  return Out.Result();
}

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *DevicePathToTextProtocol() { return &mToText; }

}  // namespace host
