// Device path nodes, read and written byte by byte: a node's 16-bit length
// may sit at any alignment.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>

namespace {

const UINT8 *NodeBytes(const VOID *Node) { return static_cast<const UINT8 *>(Node); }

}  // namespace

EFIAPI UINT8 DevicePathType(const VOID *Node) {
  ASSERT (Node != ((void *) 0));
  return Node != nullptr ? NodeBytes(Node)[0] : 0;
}

EFIAPI UINT8 DevicePathSubType(const VOID *Node) {
  ASSERT (Node != ((void *) 0));
  return Node != nullptr ? NodeBytes(Node)[1] : 0;
}

EFIAPI UINTN DevicePathNodeSize(const VOID *Node) {
  ASSERT (Node != ((void *) 0));
  if (Node == nullptr) {
    return 0;
  }
  return (UINTN)NodeBytes(Node)[2] | ((UINTN)NodeBytes(Node)[3] << 8);
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *AdvanceDevicePathNode(const VOID *Node) {
  ASSERT (Node != ((void *) 0));
  if (Node == nullptr) {
    return nullptr;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)(NodeBytes(Node) + DevicePathNodeSize(Node));
}

EFIAPI BOOLEAN HasEndNodeType(const VOID *Node) {
  ASSERT (Node != ((void *) 0));
  return Node != nullptr && NodeBytes(Node)[0] == END_DEVICE_PATH_TYPE;
}

EFIAPI BOOLEAN IsDevicePathEnd(const VOID *Node) {
  ASSERT (Node != ((void *) 0));
  return Node != nullptr && NodeBytes(Node)[0] == END_DEVICE_PATH_TYPE &&
         NodeBytes(Node)[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

EFIAPI EFI_DEVICE_PATH_PROTOCOL *WriteEndEntireNode(VOID *Node) {
  ASSERT (Node != ((void *) 0));
  if (Node == nullptr) {
    return nullptr;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Node);
  Bytes[0] = END_DEVICE_PATH_TYPE;
  Bytes[1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  Bytes[2] = (UINT8)END_DEVICE_PATH_LENGTH;
  Bytes[3] = 0;
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
}

EFIAPI UINT16 StoreDevicePathNodeSize(VOID *Node, UINTN Length) {
  ASSERT (Node != ((void *) 0));
  ASSERT ((Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000));
  // A length that does not fit the field would be stored cut to 16 bits and
  // make the node lie about its size: nothing is written.
  if (Node == nullptr || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length >= 0x00010000) {
    return 0;
  }
  UINT8 *Bytes = static_cast<UINT8 *>(Node);
  Bytes[2] = (UINT8)Length;
  Bytes[3] = (UINT8)(Length >> 8);
  return (UINT16)Length;
}
