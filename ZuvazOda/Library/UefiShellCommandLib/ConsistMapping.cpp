// Consistent mapping names: a media prefix, the position of the device's
// hardware path among those of all storage devices, and serial characters
// taken from the nodes of its device path, so that a disk keeps its name
// from boot to boot.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMappingLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

namespace {

// Builds mapping names from EFI device paths. ConsistMapBuildTable gathers the distinct hardware
// paths of the storage handles into a sorted, null-terminated table; ConsistMapNameFor finds a
// device's hardware path there and uses its position as the number in the name. It then walks the
// full device path, and ConsistNodeTable picks a serial routine for each node type it knows. Those
// routines share one CONSIST_MAPPING_INFO, appending characters and settling the media type that
// chooses the prefix. The table has to be built before names are asked for, and goes back through
// ConsistMapFreeTable.
EFI_GUID *Guid(const EFI_GUID &Value) { return const_cast<EFI_GUID *>(&Value); }

// D487DDB4-008B-11D9-AFDC-001083FFCA4D: the SAS vendor node.
constexpr EFI_GUID kSasDevicePathGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};

// The values index kMediaPrefix, so both must keep the same order; MediaEnd only gives the array
// its size.
enum CONSIST_MEDIA_TYPE : UINT32 {
  MediaUnknown = 0,
  MediaFloppy = 1,
  MediaHardDisk = 2,
  MediaCdRom = 3,
  MediaEnd = 4,
};

// A device whose media no node reveals keeps MediaUnknown and gets the plain F prefix.
constexpr const CHAR16 *kMediaPrefix[MediaEnd] = {u"F", u"FP", u"HD", u"CD"};

// The name being built for one device.
struct CONSIST_MAPPING_INFO {
  // Position of the hardware path in the sorted table, printed in decimal right after the prefix.
  UINTN HiIndex;
  // Starts as MediaUnknown. The ACPI floppy and CD-ROM routines overwrite it, while the USB check
  // and the hard drive routine fill it in only when it is still unknown, so the order of nodes in
  // the path matters.
  CONSIST_MEDIA_TYPE MediaType;
  // Pool buffer grown by AppendText; it stays null when no node adds anything, and
  // ConsistMapNameFor releases it.
  CHAR16 *SerialText;
  UINTN SerialSize;
  // Selects digits or letters for the next piece. It flips after each number or hex text, so
  // neighbouring pieces can be told apart without a separator.
  BOOLEAN Digital;
};

// A node's field: Size bytes at Offset, little-endian; FALSE when the node
// is too short to hold it.
BOOLEAN Field(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Size, UINT64 *Value) {
  // On failure Value is left untouched, so callers set their own default beforehand.
  if (DevicePathNodeSize(Node) < Offset + Size || Size > sizeof(UINT64)) {
    return FALSE;
  }
  // Clearing all eight bytes first lets a shorter field widen with zeros; the byte copy also copes
  // with fields that are not aligned in the packed node.
  UINT64 Result = 0;
  CopyBytes(&Result, (const UINT8 *)Node + Offset, Size);
  *Value = Result;
  return TRUE;
}

// Reads a missing field as 0, which cannot be told from a real 0; the callers here therefore check
// the node's length with HasBytes first.
UINT64 FieldOr0(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Size) {
  UINT64 Value = 0;
  Field(Node, Offset, Size, &Value);
  return Value;
}

// End is an offset from the start of the node, header included, so a field of 4 bytes at offset 8
// needs End to be 12.
BOOLEAN HasBytes(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN End) { return DevicePathNodeSize(Node) >= End; }

// FALSE means the buffer could not be grown. The serial routines pass that up, and
// ConsistMapNameFor then gives up on the whole name.
BOOLEAN AppendText(CONSIST_MAPPING_INFO *Info, const CHAR16 *Text) {
  return GrowAndAppendStr(&Info->SerialText, &Info->SerialSize, Text, 0) != nullptr;
}

// A number: decimal when Digital, else base 25 in the letters 'a' to 'y'.
BOOLEAN AppendNumber(CONSIST_MAPPING_INFO *Info, UINT64 Value) {
  CHAR16 Text[32] = {};
  if (Info->Digital) {
    StrFormat(Text, sizeof(Text), u"%ld", Value);
  } else {
    // The remainders come out lowest digit first, hence the reversal below. For example 30 leaves
    // 5 and then 1, stored as "fb" and written as "bf". A 64-bit value needs at most 14 letters,
    // so 32 places are enough.
    CHAR16 Reversed[32];
    UINTN Count = 0;
    // The test comes last so that 0 still yields one letter, "a".
    do {
      Reversed[Count++] = (CHAR16)(u'a' + Value % 25);
      Value /= 25;
    } while (Value != 0);
    for (UINTN Index = 0; Index < Count; Index++) {
      Text[Index] = Reversed[Count - 1 - Index];
    }
  }
  if (!AppendText(Info, Text)) {
    return FALSE;
  }
  // Flipped only after a successful append; a field that was skipped must not change the style of
  // the next piece.
  Info->Digital = !Info->Digital;
  return TRUE;
}

// A text of hexadecimal digits (other characters skipped), each written
// so that no digit sequence is ambiguous.
BOOLEAN AppendHexText(CONSIST_MAPPING_INFO *Info, const CHAR16 *Hex) {
  for (const CHAR16 *Walker = Hex; *Walker != 0; Walker++) {
    CHAR16 Char = *Walker;
    UINTN Value;
    if (Char >= u'0' && Char <= u'9') {
      Value = (UINTN)(Char - u'0');
    } else if (Char >= u'a' && Char <= u'f') {
      Value = (UINTN)(Char - u'a') + 10;
    } else if (Char >= u'A' && Char <= u'F') {
      Value = (UINTN)(Char - u'A') + 10;
    } else {
      continue;
    }
    CHAR16 Piece[3] = {};
    if (!Info->Digital) {
      // In letter style one character covers a whole digit, 'a' for 0 up to 'p' for 15.
      Piece[0] = (CHAR16)(u'a' + Value);
    } else if (Value == 1) {
      // A leading 1 marks a two-character code, so digit 1 cannot be written alone: "1" followed
      // by "0" would look like ten. It takes 16, the first code after those for 10 to 15. In digit
      // style "1a0" thus becomes "16", "10", "0", that is "16100".
      Piece[0] = u'1';
      Piece[1] = u'6';
    } else if (Value >= 10) {
      Piece[0] = u'1';
      Piece[1] = (CHAR16)(u'0' + Value - 10);
    } else {
      Piece[0] = (CHAR16)(u'0' + Value);
    }
    if (!AppendText(Info, Piece)) {
      return FALSE;
    }
  }
  // One flip for the whole text, not one per digit, so the text counts as a single piece.
  Info->Digital = !Info->Digital;
  return TRUE;
}

// The hexadecimal piece of Count bytes of a node, each with "%02x".
BOOLEAN AppendHexBytes(CONSIST_MAPPING_INFO *Info, const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Offset, UINTN Count) {
  // A node too short for the bytes adds nothing and is not an error; the digit or letter style
  // stays as it was.
  if (!HasBytes(Node, Offset + Count)) {
    return TRUE;
  }
  CHAR16 Text[2 * 32 + 1] = {};
  const UINT8 *Bytes = (const UINT8 *)Node + Offset;
  for (UINTN Index = 0; Index < Count && Index < 32; Index++) {
    // Each byte takes two CHAR16, or 4 bytes of the buffer, so the room left shrinks by 4 per
    // step. At index 31 there are 130 - 124 = 6 bytes left, just enough for two digits and the
    // terminator.
    StrFormat(Text + 2 * Index, sizeof(Text) - 4 * Index, u"%02x", (UINTN)Bytes[Index]);
  }
  return AppendHexText(Info, Text);
}

// Each pair in Fields is an offset and a size. The first field that does not fit ends the list
// with TRUE, and the numbers already appended stay.
BOOLEAN AppendNumbers(CONSIST_MAPPING_INFO *Info, const EFI_DEVICE_PATH_PROTOCOL *Node,
                      const UINTN (*Fields)[2], UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 Value = 0;
    if (!Field(Node, Fields[Index][0], Fields[Index][1], &Value)) {
      return TRUE;
    }
    if (!AppendNumber(Info, Value)) {
      return FALSE;
    }
  }
  return TRUE;
}

//
// The serial routines, one per node type.
//
typedef BOOLEAN (*SERIAL_ROUTINE)(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                                  const EFI_DEVICE_PATH_PROTOCOL *DevicePath);

// Marks node types that are recognised but add nothing to the serial; a node without a row is
// passed over in the same way.
BOOLEAN SerialNothing(const EFI_DEVICE_PATH_PROTOCOL *, CONSIST_MAPPING_INFO *, const EFI_DEVICE_PATH_PROTOCOL *) {
  return TRUE;
}

// Only the PNP0604 floppy controller counts. Other ACPI nodes, such as a PCI root bridge, leave
// both the media type and the serial alone.
BOOLEAN SerialAcpi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                   const EFI_DEVICE_PATH_PROTOCOL *) {
  UINT64 Hid = 0;
  if (!Field(Node, 4, 4, &Hid) || Hid != EISA_PNP_ID(0x0604) || !HasBytes(Node, 12)) {
    return TRUE;
  }
  Info->MediaType = MediaFloppy;
  return AppendNumber(Info, FieldOr0(Node, 8, 4));
}

BOOLEAN SerialAtapi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                    const EFI_DEVICE_PATH_PROTOCOL *) {
  if (!HasBytes(Node, 6)) {
    return TRUE;
  }
  // Channel and drive are folded into one number from 0 to 3: secondary channel (1) and slave (1)
  // give 1 * 2 + 1 = 3.
  return AppendNumber(Info, FieldOr0(Node, 4, 1) * 2 + FieldOr0(Node, 5, 1));
}

BOOLEAN SerialScsi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info, const EFI_DEVICE_PATH_PROTOCOL *) {
  constexpr UINTN Fields[][2] = {{4, 2}, {6, 2}};
  return AppendNumbers(Info, Node, Fields, 2);
}

// The fields start at 8 because the node has 4 reserved bytes after its header.
BOOLEAN SerialFibre(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                    const EFI_DEVICE_PATH_PROTOCOL *) {
  constexpr UINTN Fields[][2] = {{8, 8}, {16, 8}};
  return AppendNumbers(Info, Node, Fields, 2);
}

BOOLEAN Serial1394(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                   const EFI_DEVICE_PATH_PROTOCOL *) {
  UINT64 Value = 0;
  if (!Field(Node, 8, 8, &Value)) {
    return TRUE;
  }
  CHAR16 Text[24] = {};
  // The 64-bit identifier goes through hexadecimal text, so AppendHexText writes it digit by digit
  // as one piece rather than as one number.
  StrFormat(Text, sizeof(Text), u"%lx", Value);
  return AppendHexText(Info, Text);
}

// A USB mass-storage interface tells the media by its sub-class.
VOID UsbMediaCheck(CONSIST_MAPPING_INFO *Info, const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  // LocateDevicePath moves the pointer it is given on to the unmatched rest of the path, so it
  // works on a local copy and the caller's path pointer stays in place.
  EFI_DEVICE_PATH_PROTOCOL *Walker = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  VOID *Interface = nullptr;
  // Finds the closest handle along the path that carries USB I/O. Opening with GET_PROTOCOL needs
  // no matching CloseProtocol. Any failure here just leaves the media type undecided.
  if (EFI_ERROR (gBS->LocateDevicePath(Guid(gEfiUsbIoProtocolGuid), &Walker, &Handle)) ||
      EFI_ERROR (gBS->OpenProtocol(Handle, Guid(gEfiUsbIoProtocolGuid), &Interface, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return;
  }
  EFI_USB_IO_PROTOCOL *UsbIo = (EFI_USB_IO_PROTOCOL *)Interface;
  EFI_USB_INTERFACE_DESCRIPTOR Descriptor = {};
  if (EFI_ERROR (UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Descriptor))) {
    return;
  }
  // Class 8 is mass storage. A type settled by an earlier node is kept.
  if (Descriptor.InterfaceClass != 8 || Info->MediaType != MediaUnknown) {
    return;
  }
  switch (Descriptor.InterfaceSubClass) {
    case 6:
      Info->MediaType = MediaHardDisk;
      break;
    case 4:
    case 5:
      Info->MediaType = MediaFloppy;
      break;
    case 2:
      Info->MediaType = MediaCdRom;
      break;
    default:
      break;
  }
}

BOOLEAN SerialUsb(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                  const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  constexpr UINTN Fields[][2] = {{4, 1}, {5, 1}};
  if (!AppendNumbers(Info, Node, Fields, 2)) {
    return FALSE;
  }
  // Runs after the port and interface numbers are in the text; it touches only the media type, so
  // its failure does not cost the device its name.
  UsbMediaCheck(Info, DevicePath);
  return TRUE;
}

BOOLEAN SerialI2o(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info, const EFI_DEVICE_PATH_PROTOCOL *) {
  constexpr UINTN Fields[][2] = {{4, 4}};
  return AppendNumbers(Info, Node, Fields, 1);
}

BOOLEAN SerialMac(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info, const EFI_DEVICE_PATH_PROTOCOL *) {
  UINT64 IfType = 0;
  if (!Field(Node, 36, 1, &IfType)) {
    return TRUE;
  }
  // The node reserves 32 bytes for the address, but interface types 0 and 1 use a 6-byte one, so
  // the padding is left out for them.
  return AppendHexBytes(Info, Node, 4, IfType == 0 || IfType == 1 ? 6 : 32);
}

BOOLEAN SerialIp(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info, UINTN AddressSize) {
  // The ports follow the two addresses: 4 + 2 * 4 = 12 for IPv4 and 4 + 2 * 16 = 36 for IPv6.
  UINTN LocalPort = 4 + 2 * AddressSize;
  if (!HasBytes(Node, LocalPort + 4)) {
    return TRUE;
  }
  // The order is local address, local port, remote address, remote port. The length check above
  // covers all four, so a short node adds none of them, and four flips leave the style as it was
  // found.
  return AppendHexBytes(Info, Node, 4, AddressSize) && AppendNumber(Info, FieldOr0(Node, LocalPort, 2)) &&
         AppendHexBytes(Info, Node, 4 + AddressSize, AddressSize) &&
         AppendNumber(Info, FieldOr0(Node, LocalPort + 2, 2));
}

BOOLEAN SerialIpv4(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                   const EFI_DEVICE_PATH_PROTOCOL *) {
  return SerialIp(Node, Info, 4);
}

BOOLEAN SerialIpv6(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                   const EFI_DEVICE_PATH_PROTOCOL *) {
  return SerialIp(Node, Info, 16);
}

BOOLEAN SerialInfiniBand(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                         const EFI_DEVICE_PATH_PROTOCOL *) {
  // Checked for the whole node up front, so that the port GID is not written without the three
  // identifiers after it.
  if (!HasBytes(Node, 48)) {
    return TRUE;
  }
  constexpr UINTN Fields[][2] = {{24, 8}, {32, 8}, {40, 8}};
  return AppendHexBytes(Info, Node, 8, 16) && AppendNumbers(Info, Node, Fields, 3);
}

BOOLEAN SerialUart(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                   const EFI_DEVICE_PATH_PROTOCOL *) {
  constexpr UINTN Fields[][2] = {{8, 8}, {16, 1}, {17, 1}, {18, 1}};
  return AppendNumbers(Info, Node, Fields, 4);
}

BOOLEAN SerialVendor(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                     const EFI_DEVICE_PATH_PROTOCOL *) {
  if (!HasBytes(Node, 20)) {
    return TRUE;
  }
  EFI_GUID Vendor;
  // Copied out because the GUID at offset 4 of a packed node may not be aligned.
  CopyBytes(&Vendor, (const UINT8 *)Node + 4, sizeof(Vendor));
  CHAR16 Text[48] = {};
  // The dashes in the printed GUID are dropped by AppendHexText, which leaves its 32 hexadecimal
  // digits.
  StrFormat(Text, sizeof(Text), u"%g", &Vendor);
  if (!AppendHexText(Info, Text)) {
    return FALSE;
  }
  // Only a SAS node has a known layout after the GUID: address, LUN, device topology and relative
  // target port. For other vendors the GUID is all that enters the serial.
  if (!CompareGuid(&Vendor, &kSasDevicePathGuid)) {
    return TRUE;
  }
  constexpr UINTN Fields[][2] = {{24, 8}, {32, 8}, {40, 2}, {42, 2}};
  return AppendNumbers(Info, Node, Fields, 4);
}

BOOLEAN SerialLun(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info, const EFI_DEVICE_PATH_PROTOCOL *) {
  constexpr UINTN Fields[][2] = {{4, 1}};
  return AppendNumbers(Info, Node, Fields, 1);
}

BOOLEAN SerialSata(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                   const EFI_DEVICE_PATH_PROTOCOL *) {
  constexpr UINTN Fields[][2] = {{4, 2}, {6, 2}, {8, 2}};
  return AppendNumbers(Info, Node, Fields, 3);
}

BOOLEAN SerialHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                        const EFI_DEVICE_PATH_PROTOCOL *) {
  if (!HasBytes(Node, 8)) {
    return TRUE;
  }
  // A USB node earlier in the path may already have named the media, so a partitioned USB floppy
  // keeps its FP prefix.
  if (Info->MediaType == MediaUnknown) {
    Info->MediaType = MediaHardDisk;
  }
  // The partition number tells apart volumes on the same disk, whose paths are otherwise equal.
  return AppendNumber(Info, FieldOr0(Node, 4, 4));
}

BOOLEAN SerialCdRom(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info,
                    const EFI_DEVICE_PATH_PROTOCOL *) {
  if (!HasBytes(Node, 8)) {
    return TRUE;
  }
  // Overrides an earlier guess, unlike the hard drive routine: a CD-ROM node settles the media
  // even behind a USB interface taken for a hard disk.
  Info->MediaType = MediaCdRom;
  return AppendNumber(Info, FieldOr0(Node, 4, 4));
}

struct CONSIST_NODE_ROW {
  UINT8 Type;
  UINT8 SubType;
  SERIAL_ROUTINE Serial;
};

// Searched from the top until the type and sub-type match; the row with a null routine ends the
// search and must stay last.
constexpr CONSIST_NODE_ROW ConsistNodeTable[] = {
    {HARDWARE_DEVICE_PATH, HW_PCI_DP, SerialNothing},
    {ACPI_DEVICE_PATH, ACPI_DP, SerialAcpi},
    {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, SerialAtapi},
    {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, SerialScsi},
    {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, SerialFibre},
    {MESSAGING_DEVICE_PATH, MSG_1394_DP, Serial1394},
    {MESSAGING_DEVICE_PATH, MSG_USB_DP, SerialUsb},
    {MESSAGING_DEVICE_PATH, MSG_I2O_DP, SerialI2o},
    {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, SerialMac},
    {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, SerialIpv4},
    {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, SerialIpv6},
    {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, SerialInfiniBand},
    {MESSAGING_DEVICE_PATH, MSG_UART_DP, SerialUart},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, SerialVendor},
    {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, SerialLun},
    {MESSAGING_DEVICE_PATH, MSG_SATA_DP, SerialSata},
    {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, SerialNothing},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, SerialHardDrive},
    {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, SerialCdRom},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, SerialVendor},
    {0, 0, nullptr},
};

// An ACPI node that stands for a keyboard, parallel port, serial port or
// floppy controller is not part of the hardware path.
BOOLEAN IsDroppedAcpiNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (DevicePathSubType(Node) != ACPI_DP && DevicePathSubType(Node) != ACPI_EXTENDED_DP) {
    return FALSE;
  }
  UINT64 Hid = 0;
  if (!Field(Node, 4, 4, &Hid)) {
    return FALSE;
  }
  // The product number sits in the upper half of the compressed EISA ID and only that half is
  // compared: 0x060441D0 gives 0x0604.
  UINT64 Product = Hid >> 16;
  return Product == 0x0301 || Product == 0x0401 || Product == 0x0501 || Product == 0x0604;
}

// Whether a path has no node before its end.
BOOLEAN IsEmptyPath(const EFI_DEVICE_PATH_PROTOCOL *Path) { return HasEndNodeType(Path); }

}  // namespace

// Returns a new path of hardware and ACPI nodes that the caller releases, or null for a null path
// or when memory runs out. A path of root bridge, PCI, SATA and hard drive nodes shrinks to root
// bridge and PCI, so disks on one controller share a result and only their serials differ.
EFIAPI EFI_DEVICE_PATH_PROTOCOL *ConsistHiDevicePath(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL End;
  WriteEndEntireNode(&End);
  EFI_DEVICE_PATH_PROTOCOL *Result = CloneDevicePath(&End);
  // Stands in the result for nodes that were left out.
  EFI_DEVICE_PATH_PROTOCOL EndInstance = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                          {END_DEVICE_PATH_LENGTH, 0}};
  UINTN Dropped = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Result != nullptr && !HasEndNodeType(Node);
       Node = AdvanceDevicePathNode(Node)) {
    UINT8 Type = DevicePathType(Node);
    BOOLEAN Keep = Type == HARDWARE_DEVICE_PATH || (Type == ACPI_DEVICE_PATH && !IsDroppedAcpiNode(Node));
    if (!Keep) {
      Dropped++;
      continue;
    }
    // Markers are written only once another kept node follows, so dropped nodes at the end of a
    // path, such as the drive and its partition, leave no trace.
    for (UINTN Index = 0; Index < Dropped && Result != nullptr; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Grown = JoinDevicePathNode(Result, &EndInstance);
      // Joining makes a new path, so the old one is released whether or not the join worked; on
      // failure Result turns null and ends the loops.
      ReleasePool(Result);
      Result = Grown;
    }
    if (Result != nullptr) {
      EFI_DEVICE_PATH_PROTOCOL *Grown = JoinDevicePathNode(Result, Node);
      ReleasePool(Result);
      Result = Grown;
    }
  }
  return Result;
}

EFIAPI EFI_STATUS ConsistMapBuildTable(EFI_DEVICE_PATH_PROTOCOL ***Table) {
  if (Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR (gBS->LocateHandleBuffer(ByProtocol, Guid(gEfiDevicePathProtocolGuid), nullptr, &HandleCount,
                                         &Handles))) {
    // Without any handles the result is still a success, with a table that holds only its
    // terminator.
    HandleCount = 0;
    Handles = nullptr;
  }
  PoolPointer<EFI_HANDLE> OwnedHandles(Handles);
  // One slot more than there are handles, and cleared, so that a null entry ends the table even if
  // every handle adds a path.
  EFI_DEVICE_PATH_PROTOCOL **Entries =
      (EFI_DEVICE_PATH_PROTOCOL **)AllocateClearedPool((HandleCount + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *));
  if (Entries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Count = 0;
  for (UINTN Index = 0; Index < HandleCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handles[Index]);
    if (DevicePath == nullptr) {
      continue;
    }
    // Only storage devices are named; the others' hardware paths, which
    // would be freed at once, are not made.
    VOID *Interface = nullptr;
    BOOLEAN Storage =
        !EFI_ERROR (gBS->HandleProtocol(Handles[Index], Guid(gEfiBlockIoProtocolGuid), &Interface)) ||
        !EFI_ERROR (gBS->HandleProtocol(Handles[Index], Guid(gEfiSimpleFileSystemProtocolGuid), &Interface));
    if (!Storage) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Hardware = ConsistHiDevicePath(DevicePath);
    if (Hardware == nullptr) {
      continue;
    }
    // A device without hardware nodes has no hardware path to name it by.
    BOOLEAN Known = IsEmptyPath(Hardware);
    // Several handles often share a hardware path, for example a disk and its partitions; a path
    // is stored once, so they get the same index. The comparison takes pointers to the entries, as
    // the sort does.
    for (UINTN Entry = 0; Entry < Count && !Known; Entry++) {
      Known = CompareDevicePathText(&Entries[Entry], &Hardware) == 0;
    }
    if (Known) {
      ReleasePool(Hardware);
      continue;
    }
    Entries[Count++] = Hardware;
  }
  if (Count > 1) {
    // Sorting makes an index depend on the set of paths and not on the order in which the firmware
    // lists its handles. A new path that sorts earlier still moves the later ones up.
    QuickSortArray(Entries, Count, sizeof(EFI_DEVICE_PATH_PROTOCOL *), CompareDevicePathText);
  }
  *Table = Entries;
  return EFI_SUCCESS;
}

// Expects a table from ConsistMapBuildTable, since it relies on the null terminator; both the
// paths and the array are released.
EFIAPI EFI_STATUS ConsistMapFreeTable(EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Table[Index] != nullptr; Index++) {
    ReleasePool(Table[Index]);
  }
  ReleasePool(Table);
  return EFI_SUCCESS;
}

// Returns a pool string that the caller releases, or null when the device has no hardware path, is
// not in the table, or memory runs out.
EFIAPI CHAR16 *ConsistMapNameFor(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (DevicePath == nullptr || Table == nullptr) {
    return nullptr;
  }
  PoolPointer<EFI_DEVICE_PATH_PROTOCOL> Hardware(ConsistHiDevicePath(DevicePath));
  if (!Hardware || IsEmptyPath(Hardware.Get())) {
    return nullptr;
  }
  UINTN Index = 0;
  EFI_DEVICE_PATH_PROTOCOL *Key = Hardware.Get();
  // The table must still be in the order it was built in, because the position found here becomes
  // the number in the name.
  while (Table[Index] != nullptr && CompareDevicePathText(&Table[Index], &Key) != 0) {
    Index++;
  }
  if (Table[Index] == nullptr) {
    return nullptr;
  }
  // Digital starts as FALSE because the serial directly follows the decimal index and must begin
  // with a letter to stay apart from it.
  CONSIST_MAPPING_INFO Info = {Index, MediaUnknown, nullptr, 0, FALSE};
  // Walks the full path and not the shortened one, as most serial characters come from the
  // messaging and media nodes that the hardware path leaves out.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !HasEndNodeType(Node); Node = AdvanceDevicePathNode(Node)) {
    for (const CONSIST_NODE_ROW *Row = ConsistNodeTable; Row->Serial != nullptr; Row++) {
      if (Row->Type == DevicePathType(Node) && Row->SubType == DevicePathSubType(Node)) {
        if (!Row->Serial(Node, &Info, DevicePath)) {
          if (Info.SerialText != nullptr) {
            ReleasePool(Info.SerialText);
          }
          return nullptr;
        }
        break;
      }
    }
  }
  CHAR16 *Name = nullptr;
  UINTN NameSize = 0;
  CHAR16 Number[24] = {};
  StrFormat(Number, sizeof(Number), u"%Ld", (UINT64)Info.HiIndex);
  // For index 0, SATA port 1, multiplier field 65535, LUN 0 and partition 1, the serial is "b",
  // "65535", "a", "1" and the name "HD0b65535a1:". A null serial is skipped by the loop.
  const CHAR16 *Pieces[] = {kMediaPrefix[Info.MediaType], Number, Info.SerialText, u":"};
  for (const CHAR16 *Piece : Pieces) {
    if (Piece != nullptr && GrowAndAppendStr(&Name, &NameSize, Piece, 0) == nullptr) {
      Name = nullptr;
      break;
    }
  }
  if (Info.SerialText != nullptr) {
    ReleasePool(Info.SerialText);
  }
  return Name;
}
