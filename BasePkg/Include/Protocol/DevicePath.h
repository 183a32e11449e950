// The device path protocol: a packed run of nodes (type, sub-type, 16-bit
// little-endian length that may sit at any alignment) closed by an end node.
#pragma once

#include <Uefi/UefiBaseType.h>

// The node structures lay names over the raw bytes of a path, starting with the common header. A
// reader picks the structure by Type and SubType, then adds Length to the node's address to reach
// the next one, until it meets the end node. Packing to one byte makes the members match the
// stored bytes at any address. Some nodes carry more data than their structure declares, so
// Length, not sizeof, gives a node's size.
#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

extern const EFI_GUID gEfiDevicePathProtocolGuid;

#pragma pack(push, 1)

typedef struct {
  UINT8 Type;
  UINT8 SubType;
  // Low byte first, header included: 0x2A, 0x00 means 42, the size of a hard drive node. A length
  // below 4 cannot cover the header, and 0 would leave a walk standing on the same node.
  UINT8 Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

typedef EFI_DEVICE_PATH_PROTOCOL EFI_DEVICE_PATH;

//
// Node types and sub-types.
//
#define HARDWARE_DEVICE_PATH 0x01
// A sub-type has meaning only together with its type: 0x01 is a PCI node here, an ATAPI node under
// messaging and a hard drive under media.
#define   HW_PCI_DP        0x01
#define   HW_PCCARD_DP     0x02
#define   HW_MEMMAP_DP     0x03
#define   HW_VENDOR_DP     0x04
#define   HW_CONTROLLER_DP 0x05
#define   HW_BMC_DP        0x06

#define ACPI_DEVICE_PATH 0x02
#define   ACPI_DP          0x01
#define   ACPI_EXTENDED_DP 0x02
#define   ACPI_ADR_DP      0x03

#define MESSAGING_DEVICE_PATH 0x03
#define   MSG_ATAPI_DP              0x01
#define   MSG_SCSI_DP               0x02
#define   MSG_FIBRECHANNEL_DP       0x03
#define   MSG_1394_DP               0x04
#define   MSG_USB_DP                0x05
#define   MSG_I2O_DP                0x06
#define   MSG_INFINIBAND_DP         0x09
#define   MSG_VENDOR_DP             0x0A
#define   MSG_MAC_ADDR_DP           0x0B
#define   MSG_IPv4_DP               0x0C
#define   MSG_IPv6_DP               0x0D
#define   MSG_UART_DP               0x0E
#define   MSG_USB_CLASS_DP          0x0F
#define   MSG_USB_WWID_DP           0x10
#define   MSG_DEVICE_LOGICAL_UNIT_DP 0x11
#define   MSG_SATA_DP               0x12
#define   MSG_ISCSI_DP              0x13
#define   MSG_VLAN_DP               0x14
#define   MSG_FIBRECHANNELEX_DP     0x15
#define   MSG_SASEX_DP              0x16
#define   MSG_NVME_NAMESPACE_DP     0x17
#define   MSG_URI_DP                0x18
#define   MSG_UFS_DP                0x19
#define   MSG_SD_DP                 0x1A
#define   MSG_BLUETOOTH_DP          0x1B
#define   MSG_WIFI_DP               0x1C
#define   MSG_EMMC_DP               0x1D
#define   MSG_BLUETOOTH_LE_DP       0x1E
#define   MSG_DNS_DP                0x1F

#define MEDIA_DEVICE_PATH 0x04
#define   MEDIA_HARDDRIVE_DP             0x01
#define   MEDIA_CDROM_DP                 0x02
#define   MEDIA_VENDOR_DP                0x03
#define   MEDIA_FILEPATH_DP              0x04
#define   MEDIA_PROTOCOL_DP              0x05
#define   MEDIA_PIWG_FW_FILE_DP          0x06
#define   MEDIA_PIWG_FW_VOL_DP           0x07
#define   MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08
#define   MEDIA_RAM_DISK_DP              0x09

#define BBS_DEVICE_PATH 0x05
#define   BBS_BBS_DP 0x01

#define END_DEVICE_PATH_TYPE                 0x7F
// 0xFF closes the whole path, while 0x01 closes one instance and another follows, so a walk over
// the whole path must go on past it.
#define   END_ENTIRE_DEVICE_PATH_SUBTYPE     0xFF
#define   END_INSTANCE_DEVICE_PATH_SUBTYPE   0x01
#define END_DEVICE_PATH_LENGTH (sizeof(EFI_DEVICE_PATH_PROTOCOL))

//
// Hardware nodes.
//
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // Function comes before Device, the reverse of the usual notation: device 0x1F, function 2 is
  // stored as 01 01 06 00 02 1F.
  UINT8                    Function;
  UINT8                    Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   MemoryType;
  EFI_PHYSICAL_ADDRESS     StartingAddress;
  EFI_PHYSICAL_ADDRESS     EndingAddress;
} MEMMAP_DEVICE_PATH;

// One layout for the vendor sub-types of the hardware, messaging and media types. The vendor's
// data takes Length - 20 bytes, which may be 0.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID                 Guid;
  // Vendor-defined data follows.
} VENDOR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   ControllerNumber;
} CONTROLLER_DEVICE_PATH;

//
// ACPI nodes.
//
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   HID;
  UINT32                   UID;
} ACPI_HID_DEVICE_PATH;

// The fixed part is 16 bytes. The three strings are null-terminated even when empty, so a complete
// node has at least 19 bytes.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   HID;
  UINT32                   UID;
  UINT32                   CID;
  // HID, UID and CID strings follow.
} ACPI_EXTENDED_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   ADR;
} ACPI_ADR_DEVICE_PATH;

// An EISA identifier packed from a three-letter vendor code and a product id.
#define PNP_EISA_ID_CONST 0x41D0
// Letters take five bits apiece with A as 1, so PNP (16, 14, 16) packs to 0x41D0, and
// EISA_PNP_ID(0x0A03) gives 0x0A0341D0. The cast to UINT32 makes the shift in EISA_ID_TO_NUM fill
// with zeros, so product ids from 0x8000 up come back unchanged.
#define EISA_ID(Name, Num) ((UINT32)((Name) | ((Num) << 16)))
#define EISA_PNP_ID(PNPId) (EISA_ID(PNP_EISA_ID_CONST, (PNPId)))
#define EISA_ID_TO_NUM(Id) ((Id) >> 16)
#define PNP_EISA_ID_MASK 0xFFFF

//
// Messaging nodes.
//
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8                    PrimarySecondary;
  UINT8                    SlaveMaster;
  UINT16                   Lun;
} ATAPI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16                   Pun;
  UINT16                   Lun;
} SCSI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8                    ParentPortNumber;
  UINT8                    InterfaceNumber;
} USB_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16                   VendorId;
  UINT16                   ProductId;
  UINT8                    DeviceClass;
  UINT8                    DeviceSubClass;
  UINT8                    DeviceProtocol;
} USB_CLASS_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16                   HBAPortNumber;
  UINT16                   PortMultiplierPortNumber;
  UINT16                   Lun;
} SATA_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   NamespaceId;
  UINT64                   NamespaceUuid;
} NVME_NAMESPACE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The field has a fixed 32 bytes; an Ethernet address fills the first 6, and IfType still
  // follows at offset 36.
  EFI_MAC_ADDRESS          MacAddress;
  UINT8                    IfType;
} MAC_ADDR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv4_ADDRESS         LocalIpAddress;
  EFI_IPv4_ADDRESS         RemoteIpAddress;
  UINT16                   LocalPort;
  UINT16                   RemotePort;
  UINT16                   Protocol;
  BOOLEAN                  StaticIpAddress;
  EFI_IPv4_ADDRESS         GatewayIpAddress;
  EFI_IPv4_ADDRESS         SubnetMask;
} IPv4_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_IPv6_ADDRESS         LocalIpAddress;
  EFI_IPv6_ADDRESS         RemoteIpAddress;
  UINT16                   LocalPort;
  UINT16                   RemotePort;
  UINT16                   Protocol;
  UINT8                    IpAddressOrigin;
  UINT8                    PrefixLength;
  EFI_IPv6_ADDRESS         GatewayIpAddress;
} IPv6_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   Reserved;
  UINT64                   BaudRate;
  UINT8                    DataBits;
  UINT8                    Parity;
  UINT8                    StopBits;
} UART_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16                   VlanId;
} VLAN_DEVICE_PATH;

// sizeof covers just the header, so the URI has Length - 4 characters, and a reader must add a
// terminator before treating it as a string.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // The URI's characters follow (not terminated).
} URI_DEVICE_PATH;

//
// Media nodes.
//
#define MBR_TYPE_PCAT                       0x01
#define MBR_TYPE_EFI_PARTITION_TABLE_HEADER 0x02
#define NO_DISK_SIGNATURE   0x00
#define SIGNATURE_TYPE_MBR  0x01
#define SIGNATURE_TYPE_GUID 0x02

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   PartitionNumber;
  UINT64                   PartitionStart;
  UINT64                   PartitionSize;
  // SignatureType decides how to read this: a GUID fills the 16 bytes, while an MBR signature uses
  // the first 4.
  UINT8                    Signature[16];
  UINT8                    MBRType;
  UINT8                    SignatureType;
} HARDDRIVE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   BootEntry;
  UINT64                   PartitionStart;
  UINT64                   PartitionSize;
} CDROM_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16                   PathName[1];  // terminated, of the node's length
} FILEPATH_DEVICE_PATH;

// sizeof(FILEPATH_DEVICE_PATH) is 6 because it counts one character. Start from this 4 instead: a
// two-character name with its terminator needs 4 + 3 * 2 = 10 bytes.
#define SIZE_OF_FILEPATH_DEVICE_PATH OFFSET_OF(FILEPATH_DEVICE_PATH, PathName)

// This node and the two firmware volume nodes after it share one 20-byte layout, so SubType must
// tell what the GUID names.
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID                 Protocol;
} MEDIA_PROTOCOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID                 FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID                 FvName;
} MEDIA_FW_VOL_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32                   Reserved;
  UINT64                   StartingOffset;
  UINT64                   EndingOffset;
} MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  // A 64-bit address split in halves, low half first: { 0, 1 } is 0x100000000.
  UINT32                   StartingAddr[2];
  UINT32                   EndingAddr[2];
  EFI_GUID                 TypeGuid;
  UINT16                   Instance;
} MEDIA_RAM_DISK_DEVICE_PATH;

//
// BIOS boot specification node.
//
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16                   DeviceType;
  UINT16                   StatusFlag;
  // First character of a terminated string that runs on past the structure. The bytes before it
  // come to 8, so "HD" makes a node of 8 + 3 = 11.
  CHAR8                    String[1];
} BBS_BBS_DEVICE_PATH;

#pragma pack(pop)

// Losing the packing would break some of these sizes: with 8-byte alignment the hard drive node
// would grow from 42 to 48 bytes and the UART node from 19 to 24.
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header");
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");
static_assert(sizeof(ACPI_HID_DEVICE_PATH) == 12, "ACPI node");
static_assert(sizeof(HARDDRIVE_DEVICE_PATH) == 42, "hard drive node");
static_assert(sizeof(MAC_ADDR_DEVICE_PATH) == 37, "MAC node");
static_assert(sizeof(IPv4_DEVICE_PATH) == 27, "IPv4 node");
static_assert(sizeof(IPv6_DEVICE_PATH) == 60, "IPv6 node");
static_assert(sizeof(UART_DEVICE_PATH) == 19, "UART node");
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware file node");
static_assert(sizeof(MEDIA_RAM_DISK_DEVICE_PATH) == 38, "RAM disk node");
