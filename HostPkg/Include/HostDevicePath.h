// Device paths on the host platform: the utilities, to-text and from-text
// protocols, and the host side's own helpers for building and printing
// paths (kept as byte vectors).
//
// The text forms are those of the UEFI text device path notation: nodes
// separated by '/', instances by ',', integers printed in upper-case
// hexadecimal with "0x" (decimal where the notation counts, such as a
// partition number), GUIDs in their registry form. A text is read back with
// integers in decimal or, after "0x", in hexadecimal.
#pragma once

#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Uefi.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// A whole device path, its end node included.
using DevicePathBytes = std::vector<uint8_t>;

// The longest device path the host platform reads.
constexpr size_t kMaxDevicePathSize = 64 * 1024;

// The bytes of the path at Path up to and including its end-entire node; 0
// when a node is malformed (shorter than its header) or no end comes within
// Limit bytes.
size_t DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit = kMaxDevicePathSize);

// A path of only the end-entire node.
DevicePathBytes EndDevicePath();
// One node: type, sub-type and body (the header's length is filled in).
DevicePathBytes DeviceNode(uint8_t Type, uint8_t SubType, std::span<const uint8_t> Body);
// Path (a whole path) with Node (one node, or a path whose nodes are all
// taken) put before its end.
DevicePathBytes AppendToPath(const DevicePathBytes &Path, const DevicePathBytes &Node);

// Nodes the platform's devices use.
DevicePathBytes PciRootNode(uint32_t Uid);
DevicePathBytes PciNode(uint8_t Device, uint8_t Function);
DevicePathBytes SataNode(uint16_t Port, uint16_t Multiplier, uint16_t Lun);
DevicePathBytes HardDriveMbrNode(uint32_t Partition, uint64_t Start, uint64_t Size, uint32_t DiskSignature);
DevicePathBytes HardDriveGptNode(uint32_t Partition, uint64_t Start, uint64_t Size, const EFI_GUID &PartitionGuid);
DevicePathBytes FilePathNode(std::u16string_view Name);
DevicePathBytes VendorNode(uint8_t Type, const EFI_GUID &Guid, std::span<const uint8_t> Data = {});

// The text of a path or of one node; empty for a malformed path.
std::u16string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *Path, bool DisplayOnly = false,
                                bool AllowShortcuts = false);
std::u16string DeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *Node, bool DisplayOnly = false,
                                bool AllowShortcuts = false);
// A path or one node from its text; none when the text is not one.
std::optional<DevicePathBytes> DevicePathFromText(std::u16string_view Text);
std::optional<DevicePathBytes> DeviceNodeFromText(std::u16string_view Text);

// The three protocols. Their members allocate what they return from the
// pool of the boot services given to Bind (the last bound serves all: the
// protocols' members carry no instance).
void BindDevicePathProtocols(EFI_BOOT_SERVICES *Boot);
EFI_DEVICE_PATH_UTILITIES_PROTOCOL *DevicePathUtilitiesProtocol();
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *DevicePathToTextProtocol();
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *DevicePathFromTextProtocol();

}  // namespace host
