// The text that names a network device on the device manager's list.
#include "DeviceManager.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// "MAC:" + 32 bytes of "XX:" + "\XXXX" + terminator.
constexpr UINTN kMacTextCharacters = 4 + 32 * 3 + 5 + 1;
// The node has a 4-byte header and a 32-byte address field, so the interface type is at 4 + 32 =
// 36.
constexpr UINTN kInterfaceTypeOffset = 0x24;
constexpr UINTN kVlanIdOffset = 4;

}  // namespace

CHAR16 *FormatMacText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Mac = nullptr;
  UINT16 VlanId = 0;
  // Path must be non-null and end with an end node, as nothing else stops the walk.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Path; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    const UINTN Size = DevicePathNodeSize(Node);
    if (DevicePathType(Node) != MESSAGING_DEVICE_PATH) {
      continue;
    }
    // The first MAC node wins, whereas each later VLAN node with a nonzero id replaces the one
    // before. Nodes too short for the fields read here are ignored.
    if (DevicePathSubType(Node) == MSG_MAC_ADDR_DP && Size >= sizeof(MAC_ADDR_DEVICE_PATH) && Mac == nullptr) {
      Mac = (const UINT8 *)Node;
    } else if (DevicePathSubType(Node) == MSG_VLAN_DP && Size >= kVlanIdOffset + 2) {
      const UINT16 Id = LoadU16((const UINT8 *)Node + kVlanIdOffset);
      if (Id != 0) {
        VlanId = Id;
      }
    }
  }
  if (Mac == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = (CHAR16 *)AllocateClearedPool(kMacTextCharacters * sizeof(CHAR16));
  if (Text == nullptr) {
    return nullptr;
  }
  StrCopyS(Text, kMacTextCharacters, u"MAC:");
  const UINTN Bytes = Mac[kInterfaceTypeOffset] < 2 ? 6 : 32;
  for (UINTN Index = 0; Index < Bytes; Index++) {
    // Room for two digits, ':' and the terminator. StrFormat takes the size in bytes, whereas
    // StrAppendS takes the capacity in characters.
    CHAR16 Byte[4];
    StrFormat(Byte, sizeof(Byte), Index + 1 < Bytes ? u"%02x:" : u"%02x", (UINT32)Mac[4 + Index]);
    StrAppendS(Text, kMacTextCharacters, Byte);
  }
  if (VlanId != 0) {
    // A backslash, four digits and the terminator: id 10 gives "\000A".
    CHAR16 Vlan[6];
    StrFormat(Vlan, sizeof(Vlan), u"\\%04x", (UINT32)VlanId);
    StrAppendS(Text, kMacTextCharacters, Vlan);
  }
  return Text;
}
