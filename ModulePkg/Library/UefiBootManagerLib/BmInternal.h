// What the parts of the boot manager library share among themselves: device
// path nodes read by their bytes, variables read and written under a GUID,
// and the handles of a protocol.
#pragma once

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace bm {

constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kBsRt = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

inline EFI_GUID *G(const EFI_GUID &Guid) { return const_cast<EFI_GUID *>(&Guid); }
inline EFI_DEVICE_PATH_PROTOCOL *P(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  return const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
}

inline BOOLEAN IsNode(const VOID *Node, UINT8 Type, UINT8 SubType) {
  return DevicePathType(Node) == Type && DevicePathSubType(Node) == SubType;
}

// A pool device path freed when it goes out of scope.
using PathPointer = PoolPointer<EFI_DEVICE_PATH_PROTOCOL>;

// The handles that carry a protocol (all handles for NULL), freed with the
// holder; none when LocateHandleBuffer fails.
struct HandleList {
  PoolPointer<EFI_HANDLE> Handles;
  UINTN Count = 0;
  explicit HandleList(const EFI_GUID *Protocol) {
    if (EFI_ERROR(gBS->LocateHandleBuffer(Protocol != nullptr ? ByProtocol : AllHandles,
                                          const_cast<EFI_GUID *>(Protocol), nullptr, &Count, Handles.Out()))) {
      Count = 0;
    }
  }
  EFI_HANDLE operator[](UINTN Index) const { return Handles.Get()[Index]; }
};

// The interface of Protocol on Handle, or NULL.
template <typename T>
T *HandleInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol) {
  VOID *Interface = nullptr;
  if (Handle == nullptr || EFI_ERROR(gBS->HandleProtocol(Handle, G(Protocol), &Interface))) {
    return nullptr;
  }
  return static_cast<T *>(Interface);
}

// LocateDevicePath of Protocol on Path: the handle and the rest of the path
// after it, or EFI_NOT_FOUND.
inline EFI_STATUS LocateOnPath(const EFI_GUID &Protocol, const EFI_DEVICE_PATH_PROTOCOL *Path, EFI_HANDLE *Handle,
                               const EFI_DEVICE_PATH_PROTOCOL **Remaining = nullptr) {
  EFI_DEVICE_PATH_PROTOCOL *Rest = P(Path);
  EFI_HANDLE Found = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(G(Protocol), &Rest, &Found);
  if (!EFI_ERROR(Status)) {
    *Handle = Found;
    if (Remaining != nullptr) {
      *Remaining = Rest;
    }
  }
  return Status;
}

// A variable that holds a device path (one or more instances): its bytes,
// or NULL when it is missing or its nodes do not hold together.
EFI_DEVICE_PATH_PROTOCOL *ReadPathVariable(const CHAR16 *Name, const EFI_GUID &Guid, UINTN *Size);
// The bytes of a path up to (without) its first end node, of any kind.
UINTN InstanceLength(const EFI_DEVICE_PATH_PROTOCOL *Instance);
// The node after the first end node at or after Instance when that end node
// closes an instance (more instances follow), else NULL.
const EFI_DEVICE_PATH_PROTOCOL *NextInstance(const EFI_DEVICE_PATH_PROTOCOL *Instance);
// The number of instances of a multi-instance path.
UINTN InstanceCount(const EFI_DEVICE_PATH_PROTOCOL *Multi);
// A copy of the first InstanceLength bytes of Path, closed by an end node.
EFI_DEVICE_PATH_PROTOCOL *CopyInstance(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Length);
// Base with the nodes of Rest after Rest's first node.
EFI_DEVICE_PATH_PROTOCOL *JoinAfterFirstNode(const EFI_DEVICE_PATH_PROTOCOL *Base,
                                             const EFI_DEVICE_PATH_PROTOCOL *Rest);
// TRUE when both paths have the same bytes and size.
BOOLEAN SamePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second);

}  // namespace bm
