// The descriptions of boot options made for devices: what a USB device, an
// ATA or SCSI disk, a network device, a load-file device or an NVMe
// namespace says of itself, else the kind of device its path shows.
#include "BmInternal.h"

#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/NvmExpressPassthru.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

using namespace bm;

namespace {

// Offsets count from the start of the node, so its payload begins at 4. Bytes are joined one at a
// time because nodes are packed without alignment: 34 12 gives 0x1234.
UINT16 NodeU16(const VOID *Node, UINTN Offset) {
  const UINT8 *At = (const UINT8 *)Node + Offset;
  return (UINT16)(At[0] | At[1] << 8);
}
UINT32 NodeU32(const VOID *Node, UINTN Offset) { return NodeU16(Node, Offset) | (UINT32)NodeU16(Node, Offset + 2) << 16; }

// A string descriptor of the device in US English, or NULL.
CHAR16 *UsbString(EFI_USB_IO_PROTOCOL *UsbIo, UINT8 Index) {
  CHAR16 *String = nullptr;
  // Index 0 is how a USB descriptor says it has no such string. A string that is returned is pool
  // memory the caller must free.
  if (Index == 0 || EFI_ERROR(UsbIo->UsbGetStringDescriptor(UsbIo, 0x0409, Index, &String))) {
    return nullptr;
  }
  return String;
}

CHAR16 *DescribeUsbDevice(EFI_HANDLE Handle) {
  auto *UsbIo = HandleInterface<EFI_USB_IO_PROTOCOL>(Handle, gEfiUsbIoProtocolGuid);
  EFI_USB_DEVICE_DESCRIPTOR Device;
  if (UsbIo == nullptr || EFI_ERROR(UsbIo->UsbGetDeviceDescriptor(UsbIo, &Device))) {
    return nullptr;
  }
  // The three pointers release their strings at whichever return is taken. A string that can't be
  // read is an empty pointer and counts as empty text below.
  PoolPointer<CHAR16> Strings[3] = {PoolPointer<CHAR16>(UsbString(UsbIo, Device.StrManufacturer)),
                                    PoolPointer<CHAR16>(UsbString(UsbIo, Device.StrProduct)),
                                    PoolPointer<CHAR16>(UsbString(UsbIo, Device.StrSerialNumber))};
  UINTN Size = 0;
  BOOLEAN AnyText = FALSE;
  for (const auto &String : Strings) {
    const CHAR16 *Text = String ? String.Get() : u"";
    Size += StrSize(Text);
    AnyText |= Text[0] != 0;
  }
  // Three empty strings would give a description of spaces alone; NULL lets GetBootDescription try
  // the next handler instead.
  if (!AnyText) {
    return nullptr;
  }
  // Each string's terminator makes room for a space or the final NUL.
  auto *Description = (CHAR16 *)AllocateClearedPool(Size);
  if (Description == nullptr) {
    return nullptr;
  }
  // The room is exact. "ACME", "Disk" and a missing serial count 5 + 5 + 1 = 11 characters, and
  // the text needs 4 + 1 + 4 + 1 + 0 and a NUL, which is 11 too.
  const UINTN Chars = Size / sizeof(CHAR16);
  for (UINTN Index = 0; Index < 3; Index++) {
    if (Index != 0) {
      StrAppendS(Description, Chars, u" ");
    }
    StrAppendS(Description, Chars, Strings[Index] ? Strings[Index].Get() : u"");
  }
  // Removes the double spaces left by an empty string in the middle and by padding inside the
  // strings.
  FoldSpaces(Description);
  return Description;
}

// Widens Count (even) bytes of an ATA string (two characters a word, the
// first in the high byte) into Out.
VOID CopyAtaString(CHAR16 *Out, const UINT8 *Bytes, UINTN Count) {
  // Works on pairs, so an odd Count would read and write one element too far. The bytes 'T', 'S'
  // become "ST".
  for (UINTN Index = 0; Index < Count; Index += 2) {
    Out[Index] = Bytes[Index + 1];
    Out[Index + 1] = Bytes[Index];
  }
}

// Builds the name from raw identification data, choosing the layout by the interface GUID of the
// disk information protocol. Other interfaces return NULL and leave the device to later handlers.
CHAR16 *DescribeDiskInfoDevice(EFI_HANDLE Handle) {
  auto *DiskInfo = HandleInterface<EFI_DISK_INFO_PROTOCOL>(Handle, gEfiDiskInfoProtocolGuid);
  if (DiskInfo == nullptr) {
    return nullptr;
  }
  CHAR16 *Description = nullptr;
  if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoIdeInterfaceGuid) ||
      CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoAhciInterfaceGuid)) {
    UINT8 Identify[512] = {};
    UINT32 Size = sizeof(Identify);
    if (EFI_ERROR(DiskInfo->Identify(DiskInfo, Identify, &Size))) {
      return nullptr;
    }
    // Model number (words 27-46), a space, serial number (words 10-19).
    constexpr UINTN kModel = 40, kSerial = 20;
    // Cleared memory supplies the terminator: 40 + 1 + 20 characters are filled and the 62nd stays
    // zero.
    Description = (CHAR16 *)AllocateClearedPool((kModel + 1 + kSerial + 1) * sizeof(CHAR16));
    if (Description == nullptr) {
      return nullptr;
    }
    // Word numbers double into byte offsets: word 27 is at byte 54 and word 10 at byte 20. Both
    // fields are padded with spaces, which FoldSpaces reduces afterwards.
    CopyAtaString(Description, Identify + 54, kModel);
    Description[kModel] = u' ';
    CopyAtaString(Description + kModel + 1, Identify + 20, kSerial);
  } else if (CompareGuid(&DiskInfo->Interface, &gEfiDiskInfoScsiInterfaceGuid)) {
    // The buffer starts zeroed, so fields a short answer doesn't reach read as NUL and end the
    // text early instead of showing stack contents.
    UINT8 Inquiry[96] = {};
    UINT32 Size = sizeof(Inquiry);
    if (EFI_ERROR(DiskInfo->Inquiry(DiskInfo, Inquiry, &Size))) {
      return nullptr;
    }
    // Vendor identification (bytes 8-15), a space, product (16-31).
    constexpr UINTN kVendor = 8, kProduct = 16;
    Description = (CHAR16 *)AllocateClearedPool((kVendor + 1 + kProduct + 1) * sizeof(CHAR16));
    if (Description == nullptr) {
      return nullptr;
    }
    // These strings are stored in reading order, one character a byte, so they are widened without
    // the swap that ATA strings need.
    for (UINTN Index = 0; Index < kVendor; Index++) {
      Description[Index] = Inquiry[8 + Index];
    }
    Description[kVendor] = u' ';
    for (UINTN Index = 0; Index < kProduct; Index++) {
      Description[kVendor + 1 + Index] = Inquiry[16 + Index];
    }
  } else {
    return nullptr;
  }
  FoldSpaces(Description);
  return Description;
}

// The first node of Path of this type and sub-type, or NULL.
const EFI_DEVICE_PATH_PROTOCOL *FindNode(const EFI_DEVICE_PATH_PROTOCOL *Path, UINT8 Type, UINT8 SubType) {
  // The end node stops the search and is not compared itself; a NULL path gives NULL.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Node != nullptr && !IsDevicePathEnd(Node);
       Node = AdvanceDevicePathNode(Node)) {
    if (IsNode(Node, Type, SubType)) {
      return Node;
    }
  }
  return nullptr;
}

// Derives the text from the device path alone; the load-file protocol is tested for presence and
// isn't called. The nodes after the MAC address are taken in a fixed order, VLAN, Wi-Fi, IP, URI,
// and each may be absent.
CHAR16 *DescribeNetworkDevice(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (HandleInterface<VOID>(Handle, gEfiLoadFileProtocolGuid) == nullptr || Path == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Mac = FindNode(Path, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  // The node's header and the six bytes of an Ethernet address.
  if (Mac == nullptr || DevicePathNodeSize(Mac) < 4 + 6) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *Node = AdvanceDevicePathNode(Mac);
  BOOLEAN HasVlan = FALSE;
  UINT16 VlanId = 0;
  // The VLAN number is the two bytes after the 4-byte header, so a node shorter than 6 is not
  // read. Node moves on only past nodes that were recognised.
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_VLAN_DP) && DevicePathNodeSize(Node) >= 6) {
    HasVlan = TRUE;
    VlanId = NodeU16(Node, 4);
    Node = AdvanceDevicePathNode(Node);
  }
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_WIFI_DP)) {
    Node = AdvanceDevicePathNode(Node);
  }
  BOOLEAN Ipv6 = FALSE;
  if (IsNode(Node, MESSAGING_DEVICE_PATH, MSG_IPv4_DP) || IsNode(Node, MESSAGING_DEVICE_PATH, MSG_IPv6_DP)) {
    Ipv6 = DevicePathSubType(Node) == MSG_IPv6_DP;
    Node = AdvanceDevicePathNode(Node);
  }
  // A URI node at this point means HTTP boot, anything else PXE: MAC, IPv6, URI gives "HTTPv6",
  // and a lone MAC gives "PXEv4".
  const BOOLEAN Http = IsNode(Node, MESSAGING_DEVICE_PATH, MSG_URI_DP);

  // Bytes, so 36 characters. The longest text, "HTTPv6 (MAC:001122334455 VLAN65535)", has 35 and a
  // NUL, which fills it exactly; a longer format needs a larger size.
  constexpr UINTN kSize = 72;
  auto *Description = (CHAR16 *)AllocateBootPool(kSize);
  if (Description == nullptr) {
    return nullptr;
  }
  const UINT8 *Address = (const UINT8 *)Mac + 4;
  if (HasVlan) {
    StrFormat(Description, kSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x VLAN%d)", Http ? u"HTTP" : u"PXE",
              Ipv6 ? 6 : 4, Address[0], Address[1], Address[2], Address[3], Address[4], Address[5], VlanId);
  } else {
    StrFormat(Description, kSize, u"%sv%d (MAC:%02x%02x%02x%02x%02x%02x)", Http ? u"HTTP" : u"PXE", Ipv6 ? 6 : 4,
              Address[0], Address[1], Address[2], Address[3], Address[4], Address[5]);
  }
  return Description;
}

// Takes the text of the first file path node as the description. It runs after the network
// handler, so a handle with a MAC address node has normally been described by then.
CHAR16 *DescribeLoadFileDevice(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (HandleInterface<VOID>(Handle, gEfiLoadFileProtocolGuid) == nullptr || Path == nullptr) {
    return nullptr;
  }
  const EFI_DEVICE_PATH_PROTOCOL *File = FindNode(Path, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP);
  if (File == nullptr) {
    return nullptr;
  }
  // The name fills the node; it need not be terminated inside it.
  const UINTN Chars = (DevicePathNodeSize(File) - 4) / sizeof(CHAR16);
  // The extra cleared character terminates the name, whether or not the node holds a NUL of its
  // own.
  auto *Name = (CHAR16 *)AllocateClearedPool((Chars + 1) * sizeof(CHAR16));
  if (Name != nullptr) {
    CopyBytes(Name, (const UINT8 *)File + 4, Chars * sizeof(CHAR16));
  }
  return Name;
}

CHAR16 *DescribeNvmeDevice(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  EFI_HANDLE Controller = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *Namespace = nullptr;
  // LocateOnPath gives the controller and the part of the path after it, which has to begin with
  // the namespace node. Eight bytes cover the header and the 32-bit namespace number read at the
  // end.
  if (Path == nullptr || EFI_ERROR(LocateOnPath(gEfiNvmExpressPassThruProtocolGuid, Path, &Controller, &Namespace)) ||
      !IsNode(Namespace, MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP) || DevicePathNodeSize(Namespace) < 8) {
    return nullptr;
  }
  auto *PassThru = HandleInterface<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(Controller, gEfiNvmExpressPassThruProtocolGuid);
  if (PassThru == nullptr) {
    return nullptr;
  }
  constexpr UINTN kIdentifySize = 4096;
  PoolPointer<UINT8> Identify((UINT8 *)AllocateClearedPool(kIdentifySize));
  if (!Identify) {
    return nullptr;
  }
  EFI_NVM_EXPRESS_COMMAND Command = {};
  EFI_NVM_EXPRESS_COMPLETION Completion = {};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet = {};
  Command.Cdw0 = 0x06;  // Identify
  Command.Nsid = 0;
  Command.Cdw10 = 1;  // the controller's data structure
  // The flag tells the driver that Cdw10 is set; without it the value could be left out of the
  // submitted command.
  Command.Flags = CDW10_VALID;
  Packet.NvmeCmd = &Command;
  Packet.NvmeCompletion = &Completion;
  Packet.TransferBuffer = Identify.Get();
  Packet.TransferLength = kIdentifySize;
  // The unit is 100 nanoseconds, so 50,000,000 of them make the 5 seconds.
  Packet.CommandTimeout = 50000000;  // 5 seconds
  Packet.QueueType = NVME_ADMIN_QUEUE;
  // Namespace 0 addresses the controller itself, and passing no event makes the call wait for
  // completion. The command and the buffer can therefore live in this function.
  if (EFI_ERROR(PassThru->PassThru(PassThru, 0, &Packet, nullptr))) {
    return nullptr;
  }
  constexpr UINTN kSize = 202;
  auto *Description = (CHAR16 *)AllocateClearedPool(kSize);
  if (Description == nullptr) {
    return nullptr;
  }
  // Model number (bytes 24-63), serial number (4-23), the namespace.
  UINTN At = 0;
  for (UINTN Index = 0; Index < 40; Index++) {
    Description[At++] = Identify.Get()[24 + Index];
  }
  Description[At++] = u' ';
  for (UINTN Index = 0; Index < 20; Index++) {
    Description[At++] = Identify.Get()[4 + Index];
  }
  Description[At++] = u' ';
  // At is 62 here, 40 + 1 + 20 + 1, so 124 of the 202 bytes are used. The 78 left are ample for
  // the ten digits of the largest 32-bit number.
  NumberToStrS(Description + At, kSize - At * sizeof(CHAR16), 0, NodeU32(Namespace, 4), 0);
  FoldSpaces(Description);
  return Description;
}

// The last resort, which reads a kind of device from the path. With a path present it settles on
// some answer, because the end node supplies one if no earlier node did.
CHAR16 *DescribeByDeviceType(EFI_HANDLE Handle) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr) {
    return nullptr;
  }
  auto *BlockIo = HandleInterface<EFI_BLOCK_IO_PROTOCOL>(Handle, gEfiBlockIoProtocolGuid);
  const BOOLEAN Removable = BlockIo != nullptr && BlockIo->Media != nullptr && BlockIo->Media->RemovableMedia;
  const CHAR16 *Answer = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; Answer == nullptr; Node = AdvanceDevicePathNode(Node)) {
    if (IsDevicePathEnd(Node)) {
      Answer = HandleInterface<VOID>(Handle, gEfiSimpleFileSystemProtocolGuid) != nullptr ? u"Non-Block Boot Device"
                                                                                          : u"Misc Device";
      break;
    }
    switch (DevicePathType(Node)) {
      case ACPI_DEVICE_PATH:
        // The hardware ID is at offset 4 and just its upper 16 bits are compared. A node under 8
        // bytes is too short to hold it.
        if (DevicePathNodeSize(Node) >= 8 && (NodeU32(Node, 4) >> 16) == 0x0604) {
          Answer = u"Floppy";
        }
        break;
      case MESSAGING_DEVICE_PATH: {
        const EFI_DEVICE_PATH_PROTOCOL *Next = AdvanceDevicePathNode(Node);
        // Logical unit nodes may follow the device's own node without making it less the last one,
        // so they are skipped.
        while (IsNode(Next, MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP)) {
          Next = AdvanceDevicePathNode(Next);
        }
        // A messaging node with more path behind it is a bridge to something else, for example a
        // USB hub port. This break leaves the switch, and the loop goes on to the next node.
        if (!IsDevicePathEnd(Next)) {
          break;
        }
        // Sub-types not listed leave Answer NULL, so the walk continues to the end node and its
        // fallback text.
        switch (DevicePathSubType(Node)) {
          case MSG_SCSI_DP:
            Answer = u"SCSI Device";
            break;
          case MSG_USB_DP:
            Answer = u"USB Device";
            break;
          case MSG_ATAPI_DP:
          case MSG_SATA_DP:
            Answer = Removable ? u"DVD/CDROM" : u"Hard Drive";
            break;
        }
        break;
      }
      case HARDWARE_DEVICE_PATH:
        if (DevicePathSubType(Node) == HW_CONTROLLER_DP) {
          // A controller without block I/O can't be called a disk; with it, the media's removable
          // flag decides between the two names.
          Answer = BlockIo == nullptr ? u"Misc Device" : Removable ? u"Removable Disk" : u"Hard Drive";
        }
        break;
    }
  }
  // Answer points to a literal, while callers free what a handler returns, so a pool copy is
  // handed out.
  return (CHAR16 *)AllocatePoolCopy(StrSize(Answer), Answer);
}

using DescriptionHandler = CHAR16 *(*)(EFI_HANDLE Handle);
// The order is the priority, since the first handler to return a text wins. DescribeByDeviceType
// must stay last: it answers for whatever has a device path and would hide the handlers after it.
constexpr DescriptionHandler kHandlers[] = {DescribeUsbDevice,     DescribeDiskInfoDevice, DescribeNetworkDevice,
                                            DescribeLoadFileDevice, DescribeNvmeDevice,     DescribeByDeviceType};

}  // namespace

// Works in place: Out is at or behind In throughout, so no character is overwritten before it is
// read. Leading spaces vanish and inner or trailing runs shrink to one, so "  WD  10  " becomes
// "WD 10 ".
EFIAPI VOID FoldSpaces(CHAR16 *String) {
  if (String == nullptr) {
    return;
  }
  CHAR16 *Out = String;
  // Leading spaces count as following a kept one.
  BOOLEAN AfterSpace = TRUE;
  for (const CHAR16 *In = String; *In != 0; In++) {
    if (*In == u' ') {
      if (AfterSpace) {
        continue;
      }
      AfterSpace = TRUE;
    } else {
      AfterSpace = FALSE;
    }
    *Out++ = *In;
  }
  *Out = 0;
}

EFIAPI CHAR16 *GetBootDescription(EFI_HANDLE Handle) {
  for (DescriptionHandler Handler : kHandlers) {
    PoolPointer<CHAR16> Found(Handler(Handle));
    if (!Found) {
      continue;
    }
    // StrSize already counts the terminator, and the prefix "UEFI " adds 5 characters or 10 bytes,
    // so the 12 added leave one character spare.
    const UINTN Size = StrSize(Found.Get()) + 12;
    auto *Description = (CHAR16 *)AllocateBootPool(Size);
    if (Description != nullptr) {
      StrFormat(Description, Size, u"UEFI %s", Found.Get());
    }
    // Returns even when the allocation failed, so NULL can also mean a lack of memory. A text that
    // was obtained belongs to the caller, while the handler's own string is released by Found.
    return Description;
  }
  return nullptr;
}
