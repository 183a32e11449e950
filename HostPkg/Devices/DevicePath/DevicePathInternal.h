// Node layouts and vendor GUIDs that the text forms know beyond those of
// <Protocol/DevicePath.h>, and the small helpers the text converters share.
#pragma once

#include <HostDevicePath.h>

#include <cstring>

namespace host::devpath {

#pragma pack(push, 1)
struct PcCardNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 FunctionNumber;
};
struct BmcNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 InterfaceType;
  UINT8 BaseAddress[8];
};
struct FibreNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 WWN;
  UINT64 Lun;
};
struct FibreExNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT8 WWN[8];
  UINT8 Lun[8];
};
struct I1394Node {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Reserved;
  UINT64 Guid;
};
struct I2ONode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 Tid;
};
struct InfinibandNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 ResourceFlags;
  UINT8 PortGid[16];
  UINT64 ServiceId;
  UINT64 TargetPortId;
  UINT64 DeviceId;
};
struct UsbWwidNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 InterfaceNumber;
  UINT16 VendorId;
  UINT16 ProductId;
  // The serial number's characters follow (not terminated).
};
struct UnitNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Lun;
};
struct IscsiNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT16 NetworkProtocol;
  UINT16 LoginOption;
  UINT8 Lun[8];
  UINT16 TargetPortalGroupTag;
  // The target name's ASCII characters follow (not terminated).
};
struct SasExNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SasAddress[8];
  UINT8 Lun[8];
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
struct SasNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 Reserved;
  UINT64 SasAddress;
  UINT64 Lun;
  UINT16 DeviceTopology;
  UINT16 RelativeTargetPort;
};
struct FlowControlNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
  UINT32 FlowControlMap;
};
struct TwoByteNode {  // UFS (Pun, Lun)
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 First;
  UINT8 Second;
};
struct SlotNode {  // SD and eMMC
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SlotNumber;
};
struct BluetoothNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[6];
};
struct BluetoothLeNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Address[6];
  UINT8 Type;
};
struct WifiNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 SSId[32];
};
struct DnsNode {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 IsIPv6;
  // EFI_IP_ADDRESS values follow.
};
#pragma pack(pop)

static_assert(sizeof(FibreNode) == 24 && sizeof(InfinibandNode) == 48 && sizeof(SasNode) == 44 &&
                  sizeof(IscsiNode) == 18 && sizeof(SasExNode) == 24 && sizeof(UsbWwidNode) == 10,
              "node layouts");

// Vendor GUIDs with text forms of their own.
inline constexpr EFI_GUID kPcAnsiGuid = {0xE0C14753, 0xF9BE, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kVt100Guid = {0xDFA66065, 0xB419, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID kVt100PlusGuid = {0x7BAEC70B, 0x57E0, 0x4C76, {0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}};
inline constexpr EFI_GUID kVtUtf8Guid = {0xAD15A0D6, 0x8BEC, 0x4ACF, {0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}};
inline constexpr EFI_GUID kUartFlowControlGuid = {0x37499A9D, 0x542F, 0x4C89, {0xA0, 0x26, 0x35, 0xDA, 0x14, 0x20, 0x94, 0xE4}};
inline constexpr EFI_GUID kSasGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
inline constexpr EFI_GUID kDebugPortGuid = {0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}};
// RAM disk types.
inline constexpr EFI_GUID kVirtualDiskGuid = {0x77AB535A, 0x45FC, 0x624B, {0x55, 0x60, 0xF7, 0xB2, 0x81, 0xD1, 0xF9, 0x6E}};
inline constexpr EFI_GUID kVirtualCdGuid = {0x3D5ABD30, 0x4175, 0x87CE, {0x6D, 0x64, 0xD2, 0xAD, 0xE5, 0x23, 0xC4, 0xBB}};
inline constexpr EFI_GUID kPersistentVirtualDiskGuid = {0x5CEA02C9, 0x4D07, 0x69D3, {0x26, 0x9F, 0x44, 0x96, 0xFB, 0xE0, 0x96, 0xF9}};
inline constexpr EFI_GUID kPersistentVirtualCdGuid = {0x08018188, 0x42CD, 0xBB48, {0x10, 0x0F, 0x53, 0x87, 0xD5, 0x3D, 0xED, 0x3D}};

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// A GUID at Offset bytes into a node (nodes are packed: no GUID in them is
// aligned).
inline EFI_GUID GuidAt(const void *Node, size_t Offset) {
  EFI_GUID Guid;
  std::memcpy(&Guid, static_cast<const uint8_t *>(Node) + Offset, sizeof(Guid));
  return Guid;
}
#define NODE_GUID(Node, Type, Field) ::host::devpath::GuidAt((Node), OFFSET_OF(Type, Field))

// A node's 16-bit length.
inline uint16_t NodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  return static_cast<uint16_t>(Node->Length[0] | (Node->Length[1] << 8));
}

// The registry form of a GUID, upper-case.
std::u16string GuidText(const EFI_GUID &Guid);
// Reads the registry form; false when Text is not one.
bool ParseGuid(std::u16string_view Text, EFI_GUID &Guid);

// Where a protocol member's pool comes from.
EFI_BOOT_SERVICES *BoundBootServices();
// A pool copy of Bytes; NULL without boot services or memory.
void *PoolCopy(const void *Bytes, size_t Size);

}  // namespace host::devpath
