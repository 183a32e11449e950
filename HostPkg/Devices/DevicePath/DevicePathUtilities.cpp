// Device path utilities: the protocol's whole-path operations, and the host
// side's builders for the nodes its devices use.
#include "DevicePathInternal.h"

#include <cstdio>

namespace host {
namespace devpath {
namespace {

// Null until BindDevicePathProtocols is called; every pool allocation made here goes through it.
EFI_BOOT_SERVICES *mBoot = nullptr;

}  // namespace

EFI_BOOT_SERVICES *BoundBootServices() { return mBoot; }

// Returns null when no boot services are bound or the allocation fails. The buffer belongs to
// whoever receives it, and nothing here keeps a pointer to it.
void *PoolCopy(const void *Bytes, size_t Size) {
  void *Buffer = nullptr;
  if (mBoot == nullptr || mBoot->AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) {
    return nullptr;
  }
  // With a size of zero the source may be null, and memcpy must not be given a null pointer even
  // then.
  if (Size != 0) {
    std::memcpy(Buffer, Bytes, Size);
  }
  return Buffer;
}

std::u16string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  // The first three fields print as numbers and the last eight bytes in stored order. That makes
  // 32 digits and four hyphens, 36 characters, and the terminator still fits.
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return std::u16string(Text, Text + 36);
}

// Reads the form GuidText writes, with digits of either case. Guid is assigned only after the
// whole text has been accepted, so a failure leaves it as it was.
bool ParseGuid(std::u16string_view Text, EFI_GUID &Guid) {
  if (Text.size() != 36) {
    return false;
  }
  uint8_t Digits[16];
  size_t Count = 0;
  for (size_t Index = 0; Index < 36; Index++) {
    const char16_t Char = Text[Index];
    if (Index == 8 || Index == 13 || Index == 18 || Index == 23) {
      if (Char != u'-') {
        return false;
      }
      continue;
    }
    int Value = Char >= u'0' && Char <= u'9'   ? Char - u'0'
                : Char >= u'a' && Char <= u'f' ? Char - u'a' + 10
                : Char >= u'A' && Char <= u'F' ? Char - u'A' + 10
                                               : -1;
    if (Value < 0) {
      return false;
    }
    // The first digit of a pair sets the byte and the second is added to it, so A3 goes through
    // 0xA0 to 0xA3. The plain assignment also matters because the array starts uninitialized. The
    // 36 characters less four hyphens fill exactly 16 bytes.
    if (Count % 2 == 0) {
      Digits[Count / 2] = static_cast<uint8_t>(Value << 4);
    } else {
      Digits[Count / 2] |= static_cast<uint8_t>(Value);
    }
    Count++;
  }
  // The text has the high byte first, so the numeric fields are put together by shifts and do not
  // depend on the host's byte order. The last eight bytes are no number and are copied as they
  // are.
  Guid.Data1 = uint32_t(Digits[0]) << 24 | uint32_t(Digits[1]) << 16 | uint32_t(Digits[2]) << 8 | Digits[3];
  Guid.Data2 = static_cast<uint16_t>(Digits[4] << 8 | Digits[5]);
  Guid.Data3 = static_cast<uint16_t>(Digits[6] << 8 | Digits[7]);
  std::memcpy(Guid.Data4, Digits + 8, 8);
  return true;
}

}  // namespace devpath

using devpath::NodeLength;

// Returns the size including the end node, or 0 for a null or malformed path or one that does not
// end within Limit. A valid path has at least four bytes, so 0 is never a real size.
size_t DevicePathByteSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit) {
  if (Path == nullptr) {
    return 0;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Path);
  size_t Offset = 0;
  // The header has to fit before its length field may be read.
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    const uint16_t Length = NodeLength(Node);
    // A length below the header size could leave the walk on the same node for good, and one past
    // Limit would lead it out of the buffer.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Offset + Length > Limit) {
      return 0;
    }
    Offset += Length;
    // Only the end of the entire path stops the walk. The end of an instance is stepped over like
    // any other node, so the size covers all instances.
    if (Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset;
    }
  }
  return 0;
}

DevicePathBytes EndDevicePath() { return {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0}; }

DevicePathBytes DeviceNode(uint8_t Type, uint8_t SubType, std::span<const uint8_t> Body) {
  // The length counts the header and is stored low byte first: a two-byte body gives 6, stored as
  // 06 00. The field has 16 bits, so a body can have at most 65531 bytes.
  const size_t Length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + Body.size();
  DevicePathBytes Node = {Type, SubType, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)};
  Node.insert(Node.end(), Body.begin(), Body.end());
  return Node;
}

DevicePathBytes AppendToPath(const DevicePathBytes &Path, const DevicePathBytes &Node) {
  // Takes off the last four bytes without looking at them, so Path has to be empty or finish with
  // an end node. The minimum keeps an empty path from stepping before its beginning.
  DevicePathBytes Result(Path.begin(), Path.end() - std::min<size_t>(Path.size(), END_DEVICE_PATH_LENGTH));
  Result.insert(Result.end(), Node.begin(), Node.end());
  // A whole path given as the node brings its own end; a single node does not.
  if (DevicePathByteSize(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node.data()), Node.size()) !=
      Node.size()) {
    const DevicePathBytes End = EndDevicePath();
    Result.insert(Result.end(), End.begin(), End.end());
  }
  return Result;
}

namespace {

// The bytes of a value, little-endian, for a node body.
template <typename T> void Put(DevicePathBytes &Body, T Value) {
  // The bytes are taken as the host holds them, so the node format depends on a little-endian host
  // and on T being plain data. The size of T sets the width of the field, which is why some
  // callers name the type.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Value);
  Body.insert(Body.end(), Bytes, Bytes + sizeof(T));
}

}  // namespace

DevicePathBytes PciRootNode(uint32_t Uid) {
  DevicePathBytes Body;
  Put<uint32_t>(Body, EISA_PNP_ID(0x0A03));
  Put<uint32_t>(Body, Uid);
  return DeviceNode(ACPI_DEVICE_PATH, ACPI_DP, Body);
}

DevicePathBytes PciNode(uint8_t Device, uint8_t Function) {
  // The function comes first in the node, the reverse of the parameter order.
  const uint8_t Body[] = {Function, Device};
  return DeviceNode(HARDWARE_DEVICE_PATH, HW_PCI_DP, Body);
}

DevicePathBytes SataNode(uint16_t Port, uint16_t Multiplier, uint16_t Lun) {
  DevicePathBytes Body;
  // The parameter types give the three fields their two bytes each, so changing a type here would
  // change the node's layout.
  Put(Body, Port);
  Put(Body, Multiplier);
  Put(Body, Lun);
  return DeviceNode(MESSAGING_DEVICE_PATH, MSG_SATA_DP, Body);
}

DevicePathBytes HardDriveMbrNode(uint32_t Partition, uint64_t Start, uint64_t Size, uint32_t DiskSignature) {
  DevicePathBytes Body;
  Put(Body, Partition);
  Put(Body, Start);
  Put(Body, Size);
  Put(Body, DiskSignature);
  // The signature field has 16 bytes whatever its type. The disk signature fills four, and these
  // zeros the other 12, so that the two type bytes land where they belong.
  Body.resize(Body.size() + 12, 0);
  Body.push_back(MBR_TYPE_PCAT);
  Body.push_back(SIGNATURE_TYPE_MBR);
  return DeviceNode(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body);
}

DevicePathBytes HardDriveGptNode(uint32_t Partition, uint64_t Start, uint64_t Size, const EFI_GUID &PartitionGuid) {
  DevicePathBytes Body;
  Put(Body, Partition);
  Put(Body, Start);
  Put(Body, Size);
  // A GUID fills the whole signature field, so no padding is needed, unlike in the MBR form.
  Put(Body, PartitionGuid);
  Body.push_back(MBR_TYPE_EFI_PARTITION_TABLE_HEADER);
  Body.push_back(SIGNATURE_TYPE_GUID);
  return DeviceNode(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body);
}

DevicePathBytes FilePathNode(std::u16string_view Name) {
  DevicePathBytes Body;
  for (char16_t Char : Name) {
    Put<uint16_t>(Body, Char);
  }
  // The stored name includes its terminator: "AB" takes six bytes, and the node is 10 long.
  Put<uint16_t>(Body, 0);
  return DeviceNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body);
}

DevicePathBytes VendorNode(uint8_t Type, const EFI_GUID &Guid, std::span<const uint8_t> Data) {
  DevicePathBytes Body;
  Put(Body, Guid);
  Body.insert(Body.end(), Data.begin(), Data.end());
  // Each node type has its own number for the vendor subtype. Any type other than hardware and
  // messaging gets the media one, so Type should be one of these three.
  const uint8_t SubType = Type == HARDWARE_DEVICE_PATH    ? HW_VENDOR_DP
                          : Type == MESSAGING_DEVICE_PATH ? MSG_VENDOR_DP
                                                          : MEDIA_VENDOR_DP;
  return DeviceNode(Type, SubType, Body);
}

//
// The utilities protocol.
//
namespace {

using Path = EFI_DEVICE_PATH_PROTOCOL;

// The bytes before the end-entire node (0 for a malformed path).
size_t BodySize(const Path *DevicePath, bool &Valid) {
  const size_t Size = DevicePathByteSize(DevicePath);
  // A path with only an end node also has a body of 0 bytes, so the flag is what tells it from a
  // malformed one.
  Valid = Size != 0;
  return Valid ? Size - END_DEVICE_PATH_LENGTH : 0;
}

// A pool path of the given parts followed by an end node.
Path *PoolPath(std::initializer_list<std::pair<const void *, size_t>> Parts) {
  // The parts are joined in a vector first, so the pool is asked once, for the final size. A null
  // part is allowed when its size is 0.
  DevicePathBytes Bytes;
  for (const auto &[Data, Size] : Parts) {
    Bytes.insert(Bytes.end(), static_cast<const uint8_t *>(Data), static_cast<const uint8_t *>(Data) + Size);
  }
  const DevicePathBytes End = EndDevicePath();
  Bytes.insert(Bytes.end(), End.begin(), End.end());
  return static_cast<Path *>(devpath::PoolCopy(Bytes.data(), Bytes.size()));
}

UINTN EFIAPI GetDevicePathSize(const Path *DevicePath) { return DevicePathByteSize(DevicePath); }

Path *EFIAPI DuplicateDevicePath(const Path *DevicePath) {
  const size_t Size = DevicePathByteSize(DevicePath);
  return Size == 0 ? nullptr : static_cast<Path *>(devpath::PoolCopy(DevicePath, Size));
}

Path *EFIAPI AppendDevicePath(const Path *Src1, const Path *Src2) {
  // Two null paths give a path of just an end node, and one null path gives a copy of the other.
  if (Src1 == nullptr && Src2 == nullptr) {
    return PoolPath({});
  }
  if (Src1 == nullptr || Src2 == nullptr) {
    return DuplicateDevicePath(Src1 != nullptr ? Src1 : Src2);
  }
  bool Valid1, Valid2;
  // Both end nodes are left out, as the first would cut the result short and PoolPath adds the
  // final one.
  const size_t Size1 = BodySize(Src1, Valid1), Size2 = BodySize(Src2, Valid2);
  if (!Valid1 || !Valid2) {
    return nullptr;
  }
  return PoolPath({{Src1, Size1}, {Src2, Size2}});
}

Path *EFIAPI AppendDeviceNode(const Path *DevicePath, const Path *DeviceNodeIn) {
  if (DeviceNodeIn == nullptr) {
    return DevicePath == nullptr ? PoolPath({}) : DuplicateDevicePath(DevicePath);
  }
  const uint16_t NodeSize = NodeLength(DeviceNodeIn);
  if (NodeSize < sizeof(Path)) {
    return nullptr;
  }
  // A null path counts as empty and valid; BodySize would report it as malformed, so it is not
  // asked.
  bool Valid = true;
  const size_t Size = DevicePath == nullptr ? 0 : BodySize(DevicePath, Valid);
  if (!Valid) {
    return nullptr;
  }
  return PoolPath({{DevicePath, Size}, {DeviceNodeIn, NodeSize}});
}

Path *EFIAPI AppendDevicePathInstance(const Path *DevicePath, const Path *Instance) {
  if (Instance == nullptr) {
    return nullptr;
  }
  if (DevicePath == nullptr) {
    return DuplicateDevicePath(Instance);
  }
  bool Valid1, Valid2;
  const size_t Size1 = BodySize(DevicePath, Valid1), Size2 = BodySize(Instance, Valid2);
  if (!Valid1 || !Valid2) {
    return nullptr;
  }
  // This node takes the place of the first path's end, so the walk goes on into the added
  // instance.
  const uint8_t InstanceEnd[] = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4, 0};
  return PoolPath({{DevicePath, Size1}, {InstanceEnd, sizeof(InstanceEnd)}, {Instance, Size2}});
}

Path *EFIAPI GetNextDevicePathInstance(Path **DevicePathInstance, UINTN *DevicePathInstanceSize) {
  // The size is cleared before any check, so a failed call leaves 0 there.
  if (DevicePathInstanceSize != nullptr) {
    *DevicePathInstanceSize = 0;
  }
  if (DevicePathInstance == nullptr || DevicePathInstanceSize == nullptr || *DevicePathInstance == nullptr) {
    return nullptr;
  }
  // A measured path is sure to contain an end node, which is what stops the loop below.
  const size_t Whole = DevicePathByteSize(*DevicePathInstance);
  if (Whole == 0) {
    return nullptr;
  }
  auto *Bytes = reinterpret_cast<uint8_t *>(*DevicePathInstance);
  size_t Offset = 0;
  const Path *Node = *DevicePathInstance;
  while (Node->Type != END_DEVICE_PATH_TYPE) {
    Offset += NodeLength(Node);
    Node = reinterpret_cast<const Path *>(Bytes + Offset);
  }
  // The copy is made before the caller's pointer moves, so a failed allocation leaves the pointer
  // in place for another try. On success the pointer moves on within the caller's own buffer,
  // which has to outlive the iteration, and becomes null after the last instance. With 18 bytes of
  // nodes the reported size is 22, end node included.
  Path *Copy = PoolPath({{Bytes, Offset}});
  if (Copy == nullptr) {
    return nullptr;
  }
  *DevicePathInstanceSize = Offset + END_DEVICE_PATH_LENGTH;
  *DevicePathInstance = Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE
                            ? nullptr
                            : reinterpret_cast<Path *>(Bytes + Offset + NodeLength(Node));
  return Copy;
}

BOOLEAN EFIAPI IsDevicePathMultiInstance(const Path *DevicePath) {
  // Null and malformed paths count as not multi-instance. The check also ensures that the endless
  // loop below meets an end node.
  if (DevicePathByteSize(DevicePath) == 0) {
    return FALSE;
  }
  for (const Path *Node = DevicePath;; Node = reinterpret_cast<const Path *>(
                                         reinterpret_cast<const uint8_t *>(Node) + NodeLength(Node))) {
    if (Node->Type == END_DEVICE_PATH_TYPE) {
      if (Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        return FALSE;
      }
      if (Node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE) {
        return TRUE;
      }
    }
  }
}

Path *EFIAPI CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  if (NodeLength < sizeof(Path)) {
    return nullptr;
  }
  // The body starts as zeros for the caller to fill in. The parameter hides the NodeLength
  // function within this method.
  DevicePathBytes Node(NodeLength, 0);
  Node[0] = NodeType;
  Node[1] = NodeSubType;
  Node[2] = static_cast<uint8_t>(NodeLength);
  Node[3] = static_cast<uint8_t>(NodeLength >> 8);
  return static_cast<Path *>(devpath::PoolCopy(Node.data(), Node.size()));
}

// The entries are matched by position, so their order has to follow the protocol structure.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL mUtilities = {
    GetDevicePathSize,         DuplicateDevicePath,       AppendDevicePath,           AppendDeviceNode,
    AppendDevicePathInstance,  GetNextDevicePathInstance, IsDevicePathMultiInstance,  CreateDeviceNode,
};

}  // namespace

// Has to run before the protocol functions that return pool memory, since without boot services
// PoolCopy gives them null.
void BindDevicePathProtocols(EFI_BOOT_SERVICES *Boot) { devpath::mBoot = Boot; }

EFI_DEVICE_PATH_UTILITIES_PROTOCOL *DevicePathUtilitiesProtocol() { return &mUtilities; }

}  // namespace host
