// Device path from text: the inverse of the to-text forms, strict about
// what it reads (a malformed number or a missing field gives no path).
#include "DevicePathInternal.h"

#include <functional>
#include <map>

namespace host {
namespace {

using namespace devpath;
using Args = std::vector<std::u16string_view>;

// Splits Text at the commas that are outside parentheses and quotes.
Args SplitTopLevel(std::u16string_view Text, char16_t Separator) {
  // The parts are views into Text, so they stay valid no longer than the text itself does. With a
  // comma as separator, "a,b(c,d),e" gives "a", "b(c,d)" and "e".
  Args Parts;
  int Depth = 0;
  bool Quoted = false;
  size_t Start = 0;
  for (size_t Index = 0; Index < Text.size(); Index++) {
    const char16_t Char = Text[Index];
    if (Char == u'"') {
      // The quote characters stay in the part, and a caller that does not want them removes them
      // itself, as the UsbWwid entry does.
      Quoted = !Quoted;
    } else if (!Quoted && Char == u'(') {
      Depth++;
    } else if (!Quoted && Char == u')') {
      Depth--;
    } else if (!Quoted && Depth == 0 && Char == Separator) {
      Parts.push_back(Text.substr(Start, Index - Start));
      Start = Index + 1;
    }
  }
  // What follows the last separator is a part even when it is empty: "1," gives "1" and "", and an
  // empty text gives one empty part. The result therefore has at least one element, which
  // ParseNode and DevicePathFromText allow for.
  Parts.push_back(Text.substr(Start));
  return Parts;
}

// The value of a hexadecimal digit in either case, or -1 for any other character. Callers must
// test for the negative value before they shift the digit into a number.
int HexDigit(char16_t Char) {
  return Char >= u'0' && Char <= u'9'   ? Char - u'0'
         : Char >= u'a' && Char <= u'f' ? Char - u'a' + 10
         : Char >= u'A' && Char <= u'F' ? Char - u'A' + 10
                                        : -1;
}

// A number: decimal, or hexadecimal after "0x"; an empty text is 0.
bool Number(std::u16string_view Text, uint64_t &Value) {
  Value = 0;
  if (Text.empty()) {
    return true;
  }
  // The prefix needs at least one character after it: a bare "0x" is read as decimal and refused
  // at the "x".
  const bool IsHex = Text.size() > 2 && Text[0] == u'0' && (Text[1] == u'x' || Text[1] == u'X');
  if (IsHex) {
    Text.remove_prefix(2);
  }
  // Sixteen hexadecimal digits fill 64 bits exactly, so the hexadecimal form cannot overflow
  // below. Twenty is the length of the largest 64-bit decimal, and some twenty-digit numbers do
  // not fit, hence the test in the loop. Leading zeros count towards both limits.
  if (Text.empty() || Text.size() > (IsHex ? 16u : 20u)) {
    return false;
  }
  for (char16_t Char : Text) {
    const int Digit = IsHex ? HexDigit(Char) : (Char >= u'0' && Char <= u'9' ? Char - u'0' : -1);
    if (Digit < 0) {
      return false;
    }
    const uint64_t Next = Value * (IsHex ? 16 : 10) + static_cast<uint64_t>(Digit);
    // A wrapped product no longer divides back to the value before it. For 18446744073709551616
    // the last step has Value 1844674407370955161 and digit 6, Next wraps to 0, and 0 / 10 differs
    // from Value.
    if (!IsHex && Next / 10 != Value) {
      return false;
    }
    Value = Next;
  }
  return true;
}

// A number that must fit the field it goes to.
template <typename T> bool Field(std::u16string_view Text, T &Out) {
  uint64_t Value;
  if (!Number(Text, Value)) {
    return false;
  }
  // A 64-bit field takes every parsed value, and shifting a uint64_t by 64 would be undefined, so
  // the test is compiled for narrower types alone. For a uint8_t, "256" leaves 256 >> 8 = 1 and is
  // refused. Out keeps its old value on failure.
  if constexpr (sizeof(T) < 8) {
    if (Value >> (8 * sizeof(T)) != 0) {
      return false;
    }
  }
  Out = static_cast<T>(Value);
  return true;
}

// Pairs of hexadecimal digits (no prefix) as bytes.
bool HexBytes(std::u16string_view Text, std::vector<uint8_t> &Bytes) {
  // An empty text passes and adds nothing, so callers that need a certain length check the size
  // afterwards. Bytes are appended to what the vector holds, and some may already be there when a
  // later pair fails.
  if (Text.size() % 2 != 0) {
    return false;
  }
  for (size_t Index = 0; Index < Text.size(); Index += 2) {
    const int High = HexDigit(Text[Index]), Low = HexDigit(Text[Index + 1]);
    if (High < 0 || Low < 0) {
      return false;
    }
    Bytes.push_back(static_cast<uint8_t>(High << 4 | Low));
  }
  return true;
}

// An EISA identifier (three capitals and four hexadecimal digits) or a number.
bool EisaId(std::u16string_view Text, uint32_t &Id) {
  // A text that does not have this shape, lower-case letters included, falls through to the number
  // form. A seven-digit number cannot be mistaken for an identifier, since its first character is
  // not a capital.
  if (Text.size() == 7 && Text[0] >= u'A' && Text[0] <= u'Z' && Text[1] >= u'A' && Text[1] <= u'Z' &&
      Text[2] >= u'A' && Text[2] <= u'Z') {
    uint32_t Product = 0;
    for (size_t Index = 3; Index < 7; Index++) {
      const int Digit = HexDigit(Text[Index]);
      if (Digit < 0) {
        return false;
      }
      Product = Product << 4 | static_cast<uint32_t>(Digit);
    }
    // Each letter becomes 1 to 26 by its distance from '@' and takes five bits, with the product
    // number in the upper half. "PNP0A03" gives 16, 14, 16, packed as 0x41D0, and so the
    // identifier 0x0A0341D0.
    Id = ((Text[0] - u'@') << 10 | (Text[1] - u'@') << 5 | (Text[2] - u'@')) | Product << 16;
    return true;
  }
  return Field(Text, Id);
}

// Reads exactly four dotted decimal numbers. An empty part must be refused here because Field
// would read it as 0, and the leading-zero test also keeps out hexadecimal parts such as "0x1".
// Field limits each part to 255. Address may be partly written when the result is false.
bool Ipv4(std::u16string_view Text, EFI_IPv4_ADDRESS &Address) {
  const Args Parts = SplitTopLevel(Text, u'.');
  if (Parts.size() != 4) {
    return false;
  }
  for (int Index = 0; Index < 4; Index++) {
    if (Parts[Index].empty() || Parts[Index].size() > 3 || Parts[Index][0] == u'0' && Parts[Index].size() > 1 ||
        !Field(Parts[Index], Address.Addr[Index])) {
      return false;
    }
  }
  return true;
}

// The colon form of an IPv6 address, with at most one "::".
bool Ipv6(std::u16string_view Text, EFI_IPv6_ADDRESS &Address) {
  // Head holds the groups before the "::" and Tail those after it; without a "::" all groups go to
  // Head. "fe80::1" gives Head {0xfe80} and Tail {1}.
  std::vector<uint16_t> Head, Tail;
  bool Gap = false;
  const size_t Double = Text.find(u"::");
  auto Groups = [](std::u16string_view Part, std::vector<uint16_t> &Out) {
    // An empty side of the "::" is valid: "::1" has no head and "::" has neither side. An empty
    // group inside a side is refused further down.
    if (Part.empty()) {
      return true;
    }
    for (auto Group : SplitTopLevel(Part, u':')) {
      if (Group.empty() || Group.size() > 4) {
        return false;
      }
      uint16_t Value = 0;
      for (char16_t Char : Group) {
        const int Digit = HexDigit(Char);
        if (Digit < 0) {
          return false;
        }
        // At most four digits reach this loop, so the shifts lose no bits of the 16-bit value.
        Value = static_cast<uint16_t>(Value << 4 | Digit);
      }
      Out.push_back(Value);
    }
    return true;
  };
  if (Double != std::u16string_view::npos) {
    Gap = true;
    // The search found the first "::", so a second one ends up in the tail, where it makes an
    // empty group and fails. The same happens to ":::".
    if (!Groups(Text.substr(0, Double), Head) || !Groups(Text.substr(Double + 2), Tail)) {
      return false;
    }
  } else if (!Groups(Text, Head)) {
    return false;
  }
  // With a gap, at most seven written groups are allowed, so that "::" stands for at least one
  // zero group. Without one, all eight must be written.
  if ((Gap && Head.size() + Tail.size() > 7) || (!Gap && Head.size() != 8)) {
    return false;
  }
  std::vector<uint16_t> All = Head;
  // The zeros of the gap go between head and tail: for "fe80::1" the list grows from one group to
  // seven, and the tail's single group becomes the eighth. Without a gap the tail is empty and the
  // size stays eight.
  All.resize(8 - Tail.size(), 0);
  All.insert(All.end(), Tail.begin(), Tail.end());
  for (int Index = 0; Index < 8; Index++) {
    // Addresses are kept in network order, high byte first: group 0xfe80 becomes the bytes FE and
    // 80.
    Address.Addr[2 * Index] = static_cast<uint8_t>(All[Index] >> 8);
    Address.Addr[2 * Index + 1] = static_cast<uint8_t>(All[Index]);
  }
  return true;
}

// An IP node's transport protocol: TCP, UDP or a number.
bool IpProtocol(std::u16string_view Text, uint16_t &Protocol) {
  // 6 and 17 are the assigned IP protocol numbers of TCP and UDP. The words are case-sensitive, so
  // "tcp" is tried as a number and refused.
  if (Text == u"TCP") {
    Protocol = 6;
  } else if (Text == u"UDP") {
    Protocol = 17;
  } else {
    return Field(Text, Protocol);
  }
  return true;
}

// A node being built: its fields in order.
class Node {
 public:
  // Appends the object's memory as it is, so the field gets the width of T and the byte order of
  // the host. A constant needs its type spelled out, as in Put<uint32_t>(0), and T must be a plain
  // type without padding. An array such as uint8_t[8] goes in whole.
  template <typename T> Node &Put(const T &Value) {
    const auto *Bytes = reinterpret_cast<const uint8_t *>(&Value);
    Body_.insert(Body_.end(), Bytes, Bytes + sizeof(T));
    return *this;
  }
  Node &PutBytes(const std::vector<uint8_t> &Bytes) {
    Body_.insert(Body_.end(), Bytes.begin(), Bytes.end());
    return *this;
  }
  // Each character is stored as its low byte. Pass true for Terminated where another field or
  // string may follow; the URI and the iSCSI target name go without a terminator, since they end
  // with the node.
  Node &PutAscii(std::u16string_view Text, bool Terminated) {
    for (char16_t Char : Text) {
      Body_.push_back(static_cast<uint8_t>(Char));
    }
    if (Terminated) {
      Body_.push_back(0);
    }
    return *this;
  }
  DevicePathBytes Make(uint8_t Type, uint8_t SubType) const { return DeviceNode(Type, SubType, Body_); }

 private:
  // The field bytes in the order of the Put calls, without the type and sub-type, which are given
  // to Make.
  std::vector<uint8_t> Body_;
};

using Builder = std::function<bool(const Args &, DevicePathBytes &)>;

// Whether the node has between Min and Max arguments.
bool Count(const Args &A, size_t Min, size_t Max) { return A.size() >= Min && A.size() <= Max; }

// Reads the next argument as a number of type T into the node.
template <typename T> bool PutField(const Args &A, size_t &Index, Node &N) {
  T Value{};
  // The index moves on even when the number is refused, and the access is not bounds-checked: the
  // caller must have compared the argument count with the number of fields first.
  if (!Field(A[Index++], Value)) {
    return false;
  }
  N.Put(Value);
  return true;
}

// Nodes whose fields are a fixed list of numbers of the given widths.
template <typename... T> Builder Numbers(uint8_t Type, uint8_t SubType) {
  return [=](const Args &A, DevicePathBytes &Out) {
    // The exact count is what keeps PutField inside the argument list.
    if (A.size() != sizeof...(T)) {
      return false;
    }
    Node N;
    size_t Index = 0;
    // The fold runs from left to right and stops at the first refused number, so the fields land
    // in the order of the template arguments. Sata(1,2,3) gives three 16-bit fields, six bytes in
    // all. Out is assigned only after every field was read.
    const bool Ok = (PutField<T>(A, Index, N) && ...);
    if (Ok) {
      Out = N.Make(Type, SubType);
    }
    return Ok;
  };
}

// Builds the entries for names that stand for one PNP identifier, so that the text carries just
// the UID. PciRoot(0x1) becomes the HID for PNP0A03, 0x0A0341D0, followed by a UID of 1.
Builder AcpiShortcut(uint32_t Product) {
  return [=](const Args &A, DevicePathBytes &Out) {
    uint32_t Uid;
    if (A.size() != 1 || !Field(A[0], Uid)) {
      return false;
    }
    Out = Node().Put<uint32_t>(EISA_PNP_ID(Product)).Put(Uid).Make(ACPI_DEVICE_PATH, ACPI_DP);
    return true;
  };
}

// Builds the vendor entries, which take a GUID and, optionally, data as hexadecimal digits without
// a prefix. A missing or empty second argument gives a node that holds the GUID alone.
Builder VendorBuilder(uint8_t Type, uint8_t SubType) {
  return [=](const Args &A, DevicePathBytes &Out) {
    EFI_GUID Guid;
    std::vector<uint8_t> Data;
    if (!Count(A, 1, 2) || !ParseGuid(A[0], Guid) || (A.size() == 2 && !HexBytes(A[1], Data))) {
      return false;
    }
    Out = Node().Put(Guid).PutBytes(Data).Make(Type, SubType);
    return true;
  };
}

// Builds entries for names that imply a vendor GUID, such as VenVt100(). Nothing may stand between
// the parentheses. The capture copies the GUID itself, so the builder does not depend on the
// reference it was made from.
Builder FixedVendor(const EFI_GUID &Guid) {
  return [=](const Args &A, DevicePathBytes &Out) {
    if (!(A.empty() || (A.size() == 1 && A[0].empty()))) {
      return false;
    }
    Out = Node().Put(Guid).Make(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
    return true;
  };
}

// Builds entries whose whole body is one GUID, read from the single argument.
Builder GuidNode(uint8_t Type, uint8_t SubType) {
  return [=](const Args &A, DevicePathBytes &Out) {
    EFI_GUID Guid;
    if (A.size() != 1 || !ParseGuid(A[0], Guid)) {
      return false;
    }
    Out = Node().Put(Guid).Make(Type, SubType);
    return true;
  };
}

// The generic forms: a known type and a sub-type, then the body in hex.
Builder GenericNode(int Type) {
  return [=](const Args &A, DevicePathBytes &Out) {
    // A negative Type means the text names the type itself, which moves the other arguments by
    // one. Path(1,2,AABB) has its sub-type at index 1 and HardwarePath(2,AABB) has it at index 0.
    const size_t First = Type < 0 ? 1 : 0;
    uint8_t NodeType = static_cast<uint8_t>(Type), SubType;
    std::vector<uint8_t> Data;
    // The count is tested first so that the indexed arguments exist. For a negative Type the first
    // Field call replaces the cast value in NodeType before it is used.
    if (!Count(A, First + 1, First + 2) || (Type < 0 && !Field(A[0], NodeType)) || !Field(A[First], SubType) ||
        (A.size() == First + 2 && !HexBytes(A[First + 1], Data))) {
      return false;
    }
    Out = Node().PutBytes(Data).Make(NodeType, SubType);
    return true;
  };
}

// The topology word of a SAS node from its four text fields.
bool SasTopology(const Args &A, size_t First, uint16_t &Info) {
  // The caller must make sure that four arguments start at First; the SAS and SasEx entries check
  // their exact counts before they call this. For a kind other than SAS or SATA, the three
  // arguments after it are not looked at.
  const std::u16string_view Kind = A[First];
  if (Kind == u"NoTopology") {
    Info = 0;
    return true;
  }
  if (Kind == u"SAS" || Kind == u"SATA") {
    uint16_t Bay;
    // The bay is stored less one in a single byte, so 0x100 is the largest that fits, as 0xFF.
    if (!Field(A[First + 3], Bay) || Bay > 0x100) {
      return false;
    }
    // Bay 0 means that no bay is given, and the low digit is then 1 instead of 2. For SATA,
    // External, Direct and bay 5 the word starts as 0x0402, then gains 0x10 and 0x20 and ends as
    // 0x0432.
    Info = Bay == 0 ? 1 : static_cast<uint16_t>(2 | (Bay - 1) << 8);
    if (Kind == u"SATA") Info |= 0x10;
    if (A[First + 1] == u"External") Info |= 0x20; else if (A[First + 1] != u"Internal") return false;
    if (A[First + 2] == u"Expanded") Info |= 0x40; else if (A[First + 2] != u"Direct") return false;
    return true;
  }
  // Any other kind is taken as the whole topology word, written as a number.
  return Field(Kind, Info);
}

// Sixteen hexadecimal digits after "0x" as eight bytes, first byte first.
bool PrefixedBytes(std::u16string_view Text, uint8_t (&Bytes)[8]) {
  std::vector<uint8_t> Parsed;
  // Eighteen characters are the prefix and sixteen digits, so Parsed holds exactly the eight bytes
  // that the copy below reads. Unlike in a number, leading zeros must be written out.
  if (Text.size() != 18 || Text[0] != u'0' || (Text[1] != u'x' && Text[1] != u'X') ||
      !HexBytes(Text.substr(2), Parsed)) {
    return false;
  }
  std::memcpy(Bytes, Parsed.data(), 8);
  return true;
}

Builder UsbClassShortcut(uint8_t Class, uint8_t SubClass) {
  return [=](const Args &A, DevicePathBytes &Out) {
    uint16_t Vendor, Product;
    uint8_t Sub = SubClass, Protocol;
    // For class 0xFE the name also fixes the sub-class, so the text has three arguments: vendor,
    // product and protocol. The other classes take the sub-class as a third argument before the
    // protocol.
    const bool FixedSub = Class == 0xFE;
    // The protocol is the last argument in both forms; its index is computed only after the count
    // has matched, so the list is not empty there.
    if (A.size() != (FixedSub ? 3u : 4u) || !Field(A[0], Vendor) || !Field(A[1], Product) ||
        (!FixedSub && !Field(A[2], Sub)) || !Field(A[A.size() - 1], Protocol)) {
      return false;
    }
    Out = Node().Put(Vendor).Put(Product).Put(Class).Put(Sub).Put(Protocol).Make(MESSAGING_DEVICE_PATH,
                                                                                   MSG_USB_CLASS_DP);
    return true;
  };
}

// Builds the RAM disk entries. With a null Type the GUID is a fourth argument, otherwise the name
// implies it and three are expected. The pointer is captured and read at each use, so the GUID
// behind it must live as long as the builder.
Builder RamDiskBuilder(const EFI_GUID *Type) {
  return [=](const Args &A, DevicePathBytes &Out) {
    uint64_t Start, End;
    uint16_t Instance;
    EFI_GUID Guid = Type != nullptr ? *Type : EFI_GUID{};
    if (A.size() != (Type != nullptr ? 3u : 4u) || !Field(A[0], Start) || !Field(A[1], End) ||
        !Field(A[2], Instance) || (Type == nullptr && !ParseGuid(A[3], Guid))) {
      return false;
    }
    // The addresses are laid out as pairs of 32-bit words, low word first: 0x100000000 is written
    // as 0 and then 1.
    Out = Node()
              .Put(static_cast<uint32_t>(Start)).Put(static_cast<uint32_t>(Start >> 32))
              .Put(static_cast<uint32_t>(End)).Put(static_cast<uint32_t>(End >> 32))
              .Put(Guid).Put(Instance)
              .Make(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP);
    return true;
  };
}

// The table from node name to builder, made once at the first call and shared afterwards. Its keys
// are views of string literals, which live as long as the program; a key made from a temporary
// string would dangle. Names match exactly, including case.
const std::map<std::u16string_view, Builder> &Builders() {
  static const std::map<std::u16string_view, Builder> Table = {
      // Generic forms.
      {u"Path", GenericNode(-1)},
      {u"HardwarePath", GenericNode(HARDWARE_DEVICE_PATH)},
      {u"AcpiPath", GenericNode(ACPI_DEVICE_PATH)},
      {u"Msg", GenericNode(MESSAGING_DEVICE_PATH)},
      {u"MediaPath", GenericNode(MEDIA_DEVICE_PATH)},
      {u"BbsPath", GenericNode(BBS_DEVICE_PATH)},
      // Hardware.
      {u"Pci", [](const Args &A, DevicePathBytes &Out) {
         uint8_t Device, Function;
         if (A.size() != 2 || !Field(A[0], Device) || !Field(A[1], Function)) {
           return false;
         }
         Out = PciNode(Device, Function);
         return true;
       }},
      {u"PcCard", Numbers<uint8_t>(HARDWARE_DEVICE_PATH, HW_PCCARD_DP)},
      {u"MemoryMapped", Numbers<uint32_t, uint64_t, uint64_t>(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)},
      {u"VenHw", VendorBuilder(HARDWARE_DEVICE_PATH, HW_VENDOR_DP)},
      {u"Ctrl", Numbers<uint32_t>(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP)},
      {u"BMC", Numbers<uint8_t, uint64_t>(HARDWARE_DEVICE_PATH, HW_BMC_DP)},
      // ACPI.
      {u"PciRoot", AcpiShortcut(0x0A03)},
      {u"PcieRoot", AcpiShortcut(0x0A08)},
      {u"Floppy", AcpiShortcut(0x0604)},
      {u"Keyboard", AcpiShortcut(0x0301)},
      {u"Serial", AcpiShortcut(0x0501)},
      {u"ParallelPort", AcpiShortcut(0x0401)},
      {u"Acpi", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Hid, Uid;
         if (A.size() != 2 || !EisaId(A[0], Hid) || !Field(A[1], Uid)) {
           return false;
         }
         Out = Node().Put(Hid).Put(Uid).Make(ACPI_DEVICE_PATH, ACPI_DP);
         return true;
       }},
      {u"AcpiEx", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Hid, Cid, Uid;
         if (A.size() != 6 || !EisaId(A[0], Hid) || !EisaId(A[1], Cid) || !Field(A[2], Uid)) {
           return false;
         }
         // The node's order differs from the text's. The text has HID, CID, UID and then their
         // strings in that order, while the node puts the UID before the CID in both groups, hence
         // A[5] before A[4].
         Out = Node().Put(Hid).Put(Uid).Put(Cid).PutAscii(A[3], true).PutAscii(A[5], true).PutAscii(A[4], true)
                   .Make(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP);
         return true;
       }},
      {u"AcpiExp", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Hid, Cid;
         if (A.size() != 3 || !EisaId(A[0], Hid) || !EisaId(A[1], Cid)) {
           return false;
         }
         // This short form gives the UID as a string, so the numeric UID is 0. The HID and CID
         // strings are empty but still need their terminators, since the three strings are told
         // apart by them.
         Out = Node().Put(Hid).Put<uint32_t>(0).Put(Cid).PutAscii(u"", true).PutAscii(A[2], true)
                   .PutAscii(u"", true).Make(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP);
         return true;
       }},
      {u"AcpiAdr", [](const Args &A, DevicePathBytes &Out) {
         Node N;
         for (auto Arg : A) {
           uint32_t Adr;
           // Field reads an empty text as 0, so the second test is what refuses a list with a gap
           // in it, such as "1,,2".
           if (!Field(Arg, Adr) || Arg.empty()) {
             return false;
           }
           N.Put(Adr);
         }
         Out = N.Make(ACPI_DEVICE_PATH, ACPI_ADR_DP);
         return true;
       }},
      // Messaging.
      {u"Ata", [](const Args &A, DevicePathBytes &Out) {
         // With one argument, the LUN, channel and drive keep these zeros. With three,
         // Ata(Primary,Slave,0) gives channel 0 and drive 1.
         uint8_t Channel = 0, Drive = 0;
         uint16_t Lun;
         if (A.size() == 3) {
           // 2 marks a text that is neither word, which the next test then reads as a number.
           Channel = A[0] == u"Primary" ? 0 : A[0] == u"Secondary" ? 1 : 2;
           Drive = A[1] == u"Master" ? 0 : A[1] == u"Slave" ? 1 : 2;
           if ((Channel == 2 && !Field(A[0], Channel)) || (Drive == 2 && !Field(A[1], Drive))) {
             return false;
           }
         } else if (A.size() != 1) {
           return false;
         }
         if (!Field(A.back(), Lun)) {
           return false;
         }
         Out = Node().Put(Channel).Put(Drive).Put(Lun).Make(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP);
         return true;
       }},
      {u"Scsi", Numbers<uint16_t, uint16_t>(MESSAGING_DEVICE_PATH, MSG_SCSI_DP)},
      {u"Fibre", [](const Args &A, DevicePathBytes &Out) {
         uint64_t Wwn, Lun;
         if (A.size() != 2 || !Field(A[0], Wwn) || !Field(A[1], Lun)) {
           return false;
         }
         // A reserved 32-bit zero precedes the name. The name and the LUN are numbers here and
         // take the byte order of the host.
         Out = Node().Put<uint32_t>(0).Put(Wwn).Put(Lun).Make(MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP);
         return true;
       }},
      {u"FibreEx", [](const Args &A, DevicePathBytes &Out) {
         // Serves just to hold the two byte arrays. Unlike in the Fibre entry, the bytes keep the
         // order in which the text gives them, leading zeros included.
         FibreExNode F{};
         if (A.size() != 2 || !PrefixedBytes(A[0], F.WWN) || !PrefixedBytes(A[1], F.Lun)) {
           return false;
         }
         Out = Node().Put<uint32_t>(0).Put(F.WWN).Put(F.Lun).Make(MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP);
         return true;
       }},
      {u"I1394", [](const Args &A, DevicePathBytes &Out) {
         std::vector<uint8_t> Bytes;
         if (A.size() != 1 || A[0].size() != 16 || !HexBytes(A[0], Bytes)) {
           return false;
         }
         // The sixteen digits are read as one number, highest byte first, and stored as a number,
         // so on a little-endian host the node's bytes run opposite to the text.
         uint64_t Guid = 0;
         for (uint8_t Byte : Bytes) {
           Guid = Guid << 8 | Byte;
         }
         Out = Node().Put<uint32_t>(0).Put(Guid).Make(MESSAGING_DEVICE_PATH, MSG_1394_DP);
         return true;
       }},
      {u"USB", Numbers<uint8_t, uint8_t>(MESSAGING_DEVICE_PATH, MSG_USB_DP)},
      {u"UsbClass", Numbers<uint16_t, uint16_t, uint8_t, uint8_t, uint8_t>(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP)},
      {u"UsbAudio", UsbClassShortcut(0x01, 0)},
      {u"UsbCDCControl", UsbClassShortcut(0x02, 0)},
      {u"UsbHID", UsbClassShortcut(0x03, 0)},
      {u"UsbImage", UsbClassShortcut(0x06, 0)},
      {u"UsbPrinter", UsbClassShortcut(0x07, 0)},
      {u"UsbMassStorage", UsbClassShortcut(0x08, 0)},
      {u"UsbHub", UsbClassShortcut(0x09, 0)},
      {u"UsbCDCData", UsbClassShortcut(0x0A, 0)},
      {u"UsbSmartCard", UsbClassShortcut(0x0B, 0)},
      {u"UsbVideo", UsbClassShortcut(0x0E, 0)},
      {u"UsbDiagnostic", UsbClassShortcut(0xDC, 0)},
      {u"UsbWireless", UsbClassShortcut(0xE0, 0)},
      {u"UsbDeviceFirmwareUpdate", UsbClassShortcut(0xFE, 1)},
      {u"UsbIrdaBridge", UsbClassShortcut(0xFE, 2)},
      {u"UsbTestAndMeasurement", UsbClassShortcut(0xFE, 3)},
      {u"UsbWwid", [](const Args &A, DevicePathBytes &Out) {
         uint16_t Vendor, Product, Interface;
         if (A.size() != 4 || !Field(A[0], Vendor) || !Field(A[1], Product) || !Field(A[2], Interface)) {
           return false;
         }
         std::u16string_view Serial = A[3];
         // Quotes around the serial number are optional and not part of it. They let it contain a
         // comma, because SplitTopLevel does not split inside them.
         if (Serial.size() >= 2 && Serial.front() == u'"' && Serial.back() == u'"') {
           Serial = Serial.substr(1, Serial.size() - 2);
         }
         Node N;
         // The interface comes first in the node although it is the third argument in the text.
         N.Put(Interface).Put(Vendor).Put(Product);
         for (char16_t Char : Serial) {
           // Each character goes in as a 16-bit unit, and no terminator follows: the node's length
           // marks the end of the serial number.
           N.Put(Char);
         }
         Out = N.Make(MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP);
         return true;
       }},
      {u"Unit", Numbers<uint8_t>(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)},
      {u"I2O", Numbers<uint32_t>(MESSAGING_DEVICE_PATH, MSG_I2O_DP)},
      {u"Infiniband", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Flags;
         // The 16-byte GID is written in the text in the form of a GUID.
         EFI_GUID Gid;
         uint64_t Service, Target, Device;
         if (A.size() != 5 || !Field(A[0], Flags) || !ParseGuid(A[1], Gid) || !Field(A[2], Service) ||
             !Field(A[3], Target) || !Field(A[4], Device)) {
           return false;
         }
         Out = Node().Put(Flags).Put(Gid).Put(Service).Put(Target).Put(Device).Make(MESSAGING_DEVICE_PATH,
                                                                                     MSG_INFINIBAND_DP);
         return true;
       }},
      {u"VenMsg", VendorBuilder(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP)},
      {u"VenPcAnsi", FixedVendor(kPcAnsiGuid)},
      {u"VenVt100", FixedVendor(kVt100Guid)},
      {u"VenVt100Plus", FixedVendor(kVt100PlusGuid)},
      {u"VenUtf8", FixedVendor(kVtUtf8Guid)},
      {u"DebugPort", FixedVendor(kDebugPortGuid)},
      {u"UartFlowCtrl", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Map;
         if (A.size() != 1) {
           return false;
         }
         // The three words stand for the values 0, 1 and 2; any other text must be a number and is
         // stored as given.
         if (A[0] == u"None") {
           Map = 0;
         } else if (A[0] == u"Hardware") {
           Map = 1;
         } else if (A[0] == u"XonXoff") {
           Map = 2;
         } else if (!Field(A[0], Map)) {
           return false;
         }
         Out = Node().Put(kUartFlowControlGuid).Put(Map).Make(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
         return true;
       }},
      {u"SAS", [](const Args &A, DevicePathBytes &Out) {
         uint64_t Address, Lun;
         uint16_t Port, Info;
         uint32_t Reserved;
         if (A.size() != 8 || !Field(A[0], Address) || !Field(A[1], Lun) || !Field(A[2], Port) ||
             !SasTopology(A, 3, Info) || !Field(A[7], Reserved)) {
           return false;
         }
         // The node's order is not the text's: the reserved word, last in the text, follows the
         // GUID, and the topology word comes before the port.
         Out = Node().Put(kSasGuid).Put(Reserved).Put(Address).Put(Lun).Put(Info).Put(Port).Make(
             MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
         return true;
       }},
      {u"SasEx", [](const Args &A, DevicePathBytes &Out) {
         SasExNode S{};
         uint16_t Port, Info;
         if (A.size() != 7 || !PrefixedBytes(A[0], S.SasAddress) || !PrefixedBytes(A[1], S.Lun) ||
             !Field(A[2], Port) || !SasTopology(A, 3, Info)) {
           return false;
         }
         Out = Node().Put(S.SasAddress).Put(S.Lun).Put(Info).Put(Port).Make(MESSAGING_DEVICE_PATH, MSG_SASEX_DP);
         return true;
       }},
      {u"MAC", [](const Args &A, DevicePathBytes &Out) {
         std::vector<uint8_t> Address;
         uint8_t IfType;
         if (A.size() != 2 || !HexBytes(A[0], Address) || Address.size() > 32 || !Field(A[1], IfType)) {
           return false;
         }
         // The address field has a fixed 32 bytes. A six-byte address is followed by 26 zeros, and
         // the size check above ensures that this never shortens an address.
         Address.resize(32, 0);
         Out = Node().PutBytes(Address).Put(IfType).Make(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
         return true;
       }},
      {u"IPv4", [](const Args &A, DevicePathBytes &Out) {
         // Zeroed so that fields the text leaves out are written as 0. It is a holder for the
         // values, which are put one by one below without its header.
         IPv4_DEVICE_PATH Ip{};
         // Either the remote address stands alone, or protocol, origin and local address follow
         // it, with gateway and subnet mask optional after them. Two or three arguments are
         // refused, so indexes 1 to 3 are valid below.
         if (!(A.size() == 1 || (A.size() >= 4 && A.size() <= 6)) || !Ipv4(A[0], Ip.RemoteIpAddress)) {
           return false;
         }
         if (A.size() > 1) {
           if (!IpProtocol(A[1], Ip.Protocol)) {
             return false;
           }
           if (A[2] != u"Static" && A[2] != u"DHCP") {
             return false;
           }
           Ip.StaticIpAddress = A[2] == u"Static";
           if (!Ipv4(A[3], Ip.LocalIpAddress) || (A.size() > 4 && !Ipv4(A[4], Ip.GatewayIpAddress)) ||
               (A.size() > 5 && !Ipv4(A[5], Ip.SubnetMask))) {
             return false;
           }
         }
         // The text has no place for the two ports, which stay 0.
         Out = Node().Put(Ip.LocalIpAddress).Put(Ip.RemoteIpAddress).Put(Ip.LocalPort).Put(Ip.RemotePort)
                   .Put(Ip.Protocol).Put(Ip.StaticIpAddress).Put(Ip.GatewayIpAddress).Put(Ip.SubnetMask)
                   .Make(MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
         return true;
       }},
      {u"IPv6", [](const Args &A, DevicePathBytes &Out) {
         IPv6_DEVICE_PATH Ip{};
         // Unlike IPv4, the long form has no optional tail: the remote address stands alone or all
         // six arguments are present.
         if (!(A.size() == 1 || A.size() == 6) || !Ipv6(A[0], Ip.RemoteIpAddress)) {
           return false;
         }
         if (A.size() == 6) {
           if (!IpProtocol(A[1], Ip.Protocol)) {
             return false;
           }
           if (A[2] == u"Static") {
             Ip.IpAddressOrigin = 0;
           } else if (A[2] == u"StatelessAutoConfigure") {
             Ip.IpAddressOrigin = 1;
           } else if (A[2] == u"StatefulAutoConfigure") {
             Ip.IpAddressOrigin = 2;
           } else {
             return false;
           }
           if (!Ipv6(A[3], Ip.LocalIpAddress) || !Ipv6(A[4], Ip.GatewayIpAddress) || !Field(A[5], Ip.PrefixLength)) {
             return false;
           }
         }
         Out = Node().Put(Ip.LocalIpAddress).Put(Ip.RemoteIpAddress).Put(Ip.LocalPort).Put(Ip.RemotePort)
                   .Put(Ip.Protocol).Put(Ip.IpAddressOrigin).Put(Ip.PrefixLength).Put(Ip.GatewayIpAddress)
                   .Make(MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
         return true;
       }},
      {u"Uart", [](const Args &A, DevicePathBytes &Out) {
         uint64_t Baud = 0;
         uint8_t Data = 0, Parity, Stop;
         // DEFAULT leaves the zero set above, for the baud rate and the data bits alike.
         if (A.size() != 4 || (A[0] != u"DEFAULT" && !Field(A[0], Baud)) ||
             (A[1] != u"DEFAULT" && !Field(A[1], Data))) {
           return false;
         }
         // The position in these lists is the value stored in the node, so their order must not
         // change: "N" is parity 1, and "1.5" is stop bits 2.
         static const std::u16string_view kParity[] = {u"D", u"N", u"E", u"O", u"M", u"S"};
         static const std::u16string_view kStop[] = {u"D", u"1", u"1.5", u"2"};
         // The loops search with the field itself as index and stop past the end when nothing
         // matches, which the test below refuses. Uart(115200,8,N,1) ends with parity 1 and stop
         // 1.
         for (Parity = 0; Parity < 6 && kParity[Parity] != A[2]; Parity++) {
         }
         for (Stop = 0; Stop < 4 && kStop[Stop] != A[3]; Stop++) {
         }
         if (Parity == 6 || Stop == 4) {
           return false;
         }
         Out = Node().Put<uint32_t>(0).Put(Baud).Put(Data).Put(Parity).Put(Stop).Make(MESSAGING_DEVICE_PATH,
                                                                                     MSG_UART_DP);
         return true;
       }},
      {u"Sata", Numbers<uint16_t, uint16_t, uint16_t>(MESSAGING_DEVICE_PATH, MSG_SATA_DP)},
      {u"iSCSI", [](const Args &A, DevicePathBytes &Out) {
         uint16_t Tag, Options = 0;
         uint64_t Lun;
         if (A.size() != 7 || !Field(A[1], Tag) || !Field(A[2], Lun)) {
           return false;
         }
         // The next lines gather the option bits. CRC32C for the header digest, None for the data
         // digest and CHAP_UNI give 0x0002 | 0x1000 = 0x1002. CHAP_BI sets no bit, as it is the
         // case where both authentication bits are clear.
         if (A[3] == u"CRC32C") Options |= 0x0002; else if (A[3] != u"None") return false;
         if (A[4] == u"CRC32C") Options |= 0x0008; else if (A[4] != u"None") return false;
         if (A[5] == u"None") Options |= 0x0800; else if (A[5] == u"CHAP_UNI") Options |= 0x1000;
         else if (A[5] != u"CHAP_BI") return false;
         // TCP is the one protocol accepted, and it is stored as the 0 that begins the node.
         if (A[6] != u"TCP") {
           return false;
         }
         uint8_t LunBytes[8];
         for (int Index = 0; Index < 8; Index++) {
           // The LUN is stored highest byte first whatever the host's order: LUN 1 becomes seven
           // zero bytes and then 01.
           LunBytes[Index] = static_cast<uint8_t>(Lun >> (56 - 8 * Index));
         }
         Out = Node().Put<uint16_t>(0).Put(Options).Put(LunBytes).Put(Tag).PutAscii(A[0], false).Make(
             MESSAGING_DEVICE_PATH, MSG_ISCSI_DP);
         return true;
       }},
      {u"Vlan", Numbers<uint16_t>(MESSAGING_DEVICE_PATH, MSG_VLAN_DP)},
      {u"NVMe", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Namespace;
         // The second argument is split only when it exists, because this line runs before the
         // count is checked.
         const Args Groups = A.size() == 2 ? SplitTopLevel(A[1], u'-') : Args{};
         if (A.size() != 2 || !Field(A[0], Namespace) || Groups.size() != 8) {
           return false;
         }
         uint8_t Eui[8];
         for (int Index = 0; Index < 8; Index++) {
           std::vector<uint8_t> Byte;
           if (!HexBytes(Groups[Index], Byte) || Byte.size() != 1) {
             return false;
           }
           // The text shows the highest byte first and the node stores it last: for
           // "01-02-03-04-05-06-07-08" the array begins with 08 and ends with 01.
           Eui[7 - Index] = Byte[0];
         }
         Out = Node().Put(Namespace).Put(Eui).Make(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
         return true;
       }},
      {u"Uri", [](const Args &A, DevicePathBytes &Out) {
         // A URI may hold commas: the whole argument text is the URI.
         std::u16string Uri;
         // The split took out nothing but the commas, so putting one between the parts restores
         // the argument text exactly.
         for (size_t Index = 0; Index < A.size(); Index++) {
           Uri += (Index ? u"," : u"");
           Uri += A[Index];
         }
         for (char16_t Char : Uri) {
           // Visible ASCII is accepted, without space and control characters. This also means that
           // PutAscii loses nothing when it stores one byte per character.
           if (Char > 0x7E || Char < 0x21) {
             return false;
           }
         }
         Out = Node().PutAscii(Uri, false).Make(MESSAGING_DEVICE_PATH, MSG_URI_DP);
         return true;
       }},
      {u"UFS", Numbers<uint8_t, uint8_t>(MESSAGING_DEVICE_PATH, MSG_UFS_DP)},
      {u"SD", Numbers<uint8_t>(MESSAGING_DEVICE_PATH, MSG_SD_DP)},
      {u"eMMC", Numbers<uint8_t>(MESSAGING_DEVICE_PATH, MSG_EMMC_DP)},
      {u"Bluetooth", [](const Args &A, DevicePathBytes &Out) {
         std::vector<uint8_t> Address;
         // HexBytes accepts any even number of digits, so the length of six bytes is checked on
         // its own.
         if (A.size() != 1 || !HexBytes(A[0], Address) || Address.size() != 6) {
           return false;
         }
         Out = Node().PutBytes(Address).Make(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP);
         return true;
       }},
      {u"BluetoothLE", [](const Args &A, DevicePathBytes &Out) {
         std::vector<uint8_t> Address;
         uint8_t Type;
         if (A.size() != 2 || !HexBytes(A[0], Address) || Address.size() != 6 || !Field(A[1], Type)) {
           return false;
         }
         Out = Node().PutBytes(Address).Put(Type).Make(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP);
         return true;
       }},
      {u"Wi-Fi", [](const Args &A, DevicePathBytes &Out) {
         if (A.size() != 1 || A[0].size() > 32) {
           return false;
         }
         // The network name has a fixed field of 32 bytes, and a shorter name is padded with zeros
         // at the end.
         std::vector<uint8_t> Ssid(32, 0);
         for (size_t Index = 0; Index < A[0].size(); Index++) {
           if (A[0][Index] > 0x7F) {
             return false;
           }
           Ssid[Index] = static_cast<uint8_t>(A[0][Index]);
         }
         Out = Node().PutBytes(Ssid).Make(MESSAGING_DEVICE_PATH, MSG_WIFI_DP);
         return true;
       }},
      {u"Dns", [](const Args &A, DevicePathBytes &Out) {
         if (A.empty()) {
           return false;
         }
         // The first address decides the family for the whole list. An address of the other family
         // then fails in the parser chosen for it, so a mixed list is refused.
         const bool IsV6 = A[0].find(u':') != std::u16string_view::npos;
         Node N;
         N.Put<uint8_t>(IsV6 ? 1 : 0);
         for (auto Arg : A) {
           // Every entry takes the full 16 bytes of the union; zeroing it gives an IPv4 address
           // twelve defined zero bytes after its four.
           EFI_IP_ADDRESS Address{};
           if (IsV6 ? !Ipv6(Arg, Address.v6) : !Ipv4(Arg, Address.v4)) {
             return false;
           }
           N.Put(Address);
         }
         Out = N.Make(MESSAGING_DEVICE_PATH, MSG_DNS_DP);
         return true;
       }},
      // Media.
      {u"HD", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Partition;
         uint64_t Start, Size;
         // The signature in A[2] is left for later, because the type in A[1] decides how it is
         // read: a 32-bit number for MBR, a GUID for GPT.
         if (A.size() != 5 || !Field(A[0], Partition) || !Field(A[3], Start) || !Field(A[4], Size)) {
           return false;
         }
         if (A[1] == u"MBR") {
           uint32_t Signature;
           if (!Field(A[2], Signature)) {
             return false;
           }
           Out = HardDriveMbrNode(Partition, Start, Size, Signature);
           return true;
         }
         if (A[1] == u"GPT") {
           EFI_GUID Signature;
           if (!ParseGuid(A[2], Signature)) {
             return false;
           }
           Out = HardDriveGptNode(Partition, Start, Size, Signature);
           return true;
         }
         uint8_t Type;
         // Any other type is given by its number and has no signature. The text must then say
         // exactly "0", and "0x0" does not match. Sixteen zero bytes fill the signature field.
         if (!Field(A[1], Type) || A[2] != u"0") {
           return false;
         }
         Out = Node().Put(Partition).Put(Start).Put(Size).PutBytes(std::vector<uint8_t>(16, 0)).Put<uint8_t>(0)
                   .Put(Type).Make(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
         return true;
       }},
      {u"CDROM", [](const Args &A, DevicePathBytes &Out) {
         uint32_t Entry;
         // The short form, with the boot entry alone, leaves start and size at 0.
         uint64_t Start = 0, Size = 0;
         if (!(A.size() == 1 || A.size() == 3) || !Field(A[0], Entry) ||
             (A.size() == 3 && (!Field(A[1], Start) || !Field(A[2], Size)))) {
           return false;
         }
         Out = Node().Put(Entry).Put(Start).Put(Size).Make(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
         return true;
       }},
      {u"VenMedia", VendorBuilder(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP)},
      {u"Media", GuidNode(MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP)},
      {u"FvFile", GuidNode(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP)},
      {u"Fv", GuidNode(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)},
      {u"Offset", [](const Args &A, DevicePathBytes &Out) {
         uint64_t Start, End;
         if (A.size() != 2 || !Field(A[0], Start) || !Field(A[1], End)) {
           return false;
         }
         Out = Node().Put<uint32_t>(0).Put(Start).Put(End).Make(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP);
         return true;
       }},
      {u"RamDisk", RamDiskBuilder(nullptr)},
      {u"VirtualDisk", RamDiskBuilder(&kVirtualDiskGuid)},
      {u"VirtualCD", RamDiskBuilder(&kVirtualCdGuid)},
      {u"PersistentVirtualDisk", RamDiskBuilder(&kPersistentVirtualDiskGuid)},
      {u"PersistentVirtualCD", RamDiskBuilder(&kPersistentVirtualCdGuid)},
      // BIOS boot specification.
      {u"BBS", [](const Args &A, DevicePathBytes &Out) {
         // The position of a name is its type number, from 1 for Floppy to 6 for Network. The
         // empty first element is there to keep 0 from having a name.
         static const std::u16string_view kTypes[] = {u"", u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
         uint16_t Type = 0, Flags = 0;
         if (!Count(A, 2, 3)) {
           return false;
         }
         // Type 0 is stepped over without a comparison, so an empty argument does not match the
         // empty element. "USB" stops at 5; a name not in the list ends at 7 and is then tried as
         // a number.
         while (Type < 7 && (Type == 0 || kTypes[Type] != A[0])) {
           Type++;
         }
         if (Type == 7 && !Field(A[0], Type)) {
           return false;
         }
         if (A.size() == 3 && !Field(A[2], Flags)) {
           return false;
         }
         // The flags come last in the text and may be left out, but they stand before the
         // description in the node.
         Out = Node().Put(Type).Put(Flags).PutAscii(A[1], true).Make(BBS_DEVICE_PATH, BBS_BBS_DP);
         return true;
       }},
  };
  return Table;
}

// Whether a node text is a named node "Name(...)"; the name and the text
// between the parentheses are returned.
bool NamedNode(std::u16string_view Text, std::u16string_view &Name, std::u16string_view &Inner) {
  const size_t Open = Text.find(u'(');
  // The test for a missing parenthesis comes before back(), which must not be called on an empty
  // text.
  if (Open == 0 || Open == std::u16string_view::npos || Text.back() != u')') {
    return false;
  }
  // The name may hold letters, digits and the hyphen that "Wi-Fi" needs. Another character makes
  // the text a file path, so a file called "\dir\a(1)" is not mistaken for a node.
  for (char16_t Char : Text.substr(0, Open)) {
    if (!((Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z') || (Char >= u'0' && Char <= u'9') ||
          Char == u'-')) {
      return false;
    }
  }
  Name = Text.substr(0, Open);
  // For "Pci(1,0)" Open is 3 and the size 8, so the inner text is the 3 characters from index 4,
  // "1,0".
  Inner = Text.substr(Open + 1, Text.size() - Open - 2);
  return true;
}

// One node from its text: a named node, or else a file path.
bool ParseNode(std::u16string_view Text, DevicePathBytes &Out) {
  std::u16string_view Name, Inner;
  if (!NamedNode(Text, Name, Inner)) {
    // A text without the form of a named node does not fail; it becomes a file path node as it
    // stands.
    Out = FilePathNode(Text);
    return true;
  }
  const auto Found = Builders().find(Name);
  if (Found == Builders().end()) {
    // A text with the form of a named node but an unknown name is an error and does not fall back
    // to a file path.
    return false;
  }
  Args Arguments = SplitTopLevel(Inner, u',');
  // Splitting an empty text gives one empty part. Dropping it makes "Name()" a call with no
  // arguments, so DebugPort() is accepted and PciRoot() fails its count.
  if (Arguments.size() == 1 && Arguments[0].empty()) {
    Arguments.clear();
  }
  if (!Found->second(Arguments, Out)) {
    return false;
  }
  // A node's length field has 16 bits, so a longer node could not state its own size.
  return Out.size() <= 0xFFFF;
}

// Turns a parse result into what the protocol returns: a copy of the bytes that outlives the
// vector, or null when there is no path.
EFI_DEVICE_PATH_PROTOCOL *PoolPath(const std::optional<DevicePathBytes> &Path) {
  return Path ? static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PoolCopy(Path->data(), Path->size())) : nullptr;
}

// The length of a terminated text, at most the longest path's worth.
std::u16string_view TerminatedText(const CHAR16 *Text) {
  size_t Length = 0;
  // The limit is tested before the character is read, so a text without a terminator is read no
  // further than that many characters.
  while (Length < kMaxDevicePathSize && Text[Length] != 0) {
    Length++;
  }
  return {Text, Length};
}

// The protocol entry for a single node. A null text and a text that does not parse both give null,
// as the protocol has no status to return.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode(const CHAR16 *TextDeviceNode) {
  return TextDeviceNode == nullptr ? nullptr : PoolPath(DeviceNodeFromText(TerminatedText(TextDeviceNode)));
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath(const CHAR16 *TextDevicePath) {
  return TextDevicePath == nullptr ? nullptr : PoolPath(DevicePathFromText(TerminatedText(TextDevicePath)));
}

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL mFromText = {ConvertTextToDeviceNode, ConvertTextToDevicePath};

}  // namespace

std::optional<DevicePathBytes> DeviceNodeFromText(std::u16string_view Text) {
  DevicePathBytes Node;
  // An empty text is refused here because ParseNode would take it for a file path.
  if (Text.empty() || !ParseNode(Text, Node)) {
    return std::nullopt;
  }
  // A node as a path of its own, as the protocol returns it.
  return AppendToPath(EndDevicePath(), Node);
}

std::optional<DevicePathBytes> DevicePathFromText(std::u16string_view Text) {
  DevicePathBytes Path;
  // Commas outside parentheses separate the instances of a multi-instance path.
  // "PciRoot(0x0)/Pci(0x1,0x0),PciRoot(0x1)" has two instances, and the comma inside Pci does not
  // count.
  const Args Instances = SplitTopLevel(Text, u',');
  for (size_t Instance = 0; Instance < Instances.size(); Instance++) {
    // A slash inside parentheses does not split, so a URI node stays whole.
    for (auto NodeText : SplitTopLevel(Instances[Instance], u'/')) {
      // Empty node texts are skipped, which allows a leading, trailing or doubled slash. An empty
      // text as a whole gives a path that is just its end node.
      if (NodeText.empty()) {
        continue;
      }
      DevicePathBytes Node;
      if (!ParseNode(NodeText, Node)) {
        // One node that cannot be read refuses the whole path; no partial path is returned.
        return std::nullopt;
      }
      Path.insert(Path.end(), Node.begin(), Node.end());
    }
    // Each instance is closed by a four-byte end node: type, sub-type and the length 4 as a
    // little-endian 16-bit number. The last instance gets the sub-type that ends the entire path,
    // the ones before it the sub-type that ends an instance.
    const uint8_t End[] = {END_DEVICE_PATH_TYPE,
                           Instance + 1 < Instances.size() ? uint8_t(END_INSTANCE_DEVICE_PATH_SUBTYPE)
                                                           : uint8_t(END_ENTIRE_DEVICE_PATH_SUBTYPE),
                           4, 0};
    Path.insert(Path.end(), End, End + 4);
  }
  // The limit applies to the finished path, end nodes included.
  if (Path.size() > kMaxDevicePathSize) {
    return std::nullopt;
  }
  return Path;
}

// Hands out the same static object at every call, so callers share it and must not free it.
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *DevicePathFromTextProtocol() { return &mFromText; }

}  // namespace host
