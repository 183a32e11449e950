// The network helpers of the UEFI support library.
#include <Library/NetLib.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

// Sums blocks for Internet-style checksums, tests a network link for media, destroys children of a
// service binding and recognizes IPv6 link-local addresses. The media test finds the simple
// network interface for a handle, asks it for its status and, if no media shows, runs an
// initialization so that the driver looks at the link again. An interface found stopped or started
// is initialized briefly and taken back down, while an initialized one goes through a full restart
// that also restores its receive filters. The block sum is returned without being complemented, so
// that step stays with the caller.
EFIAPI UINT16 SumNetBlock16(const UINT8 *Bulk, UINT32 Length) {
  UINT32 Sum = 0;
  UINT32 Index = 0;
  // Each fold leaves Sum at 0xFFFF or less: the worst case, 0xFFFF + 0xFFFF = 0x1FFFE, folds to
  // 0xFFFE + 1 = 0xFFFF.
  for (; Index + 1 < Length; Index += 2) {
    Sum += (UINT32)Bulk[Index] | ((UINT32)Bulk[Index + 1] << 8);
    // Fold as it goes, so that no length can carry out of 32 bits.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  // A last odd byte counts as the low half of a word whose high half is zero: 01 02 03 gives
  // 0x0201 + 0x03 = 0x0204.
  if ((Length & 1) != 0) {
    Sum += Bulk[Length - 1];
  }
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  Sum = Sum + (Sum >> 16);
  return (UINT16)Sum;
}

namespace {

// The simple network protocol of Handle itself or of the device its path
// leads to; NULL when there is none.
EFI_SIMPLE_NETWORK_PROTOCOL *FindSimpleNetwork(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (gBS->HandleProtocol(Handle, const_cast<EFI_GUID *>(&gEfiSimpleNetworkProtocolGuid), &Interface) ==
          EFI_SUCCESS &&
      Interface != nullptr) {
    return static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface);
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Device = nullptr;
  // LocateDevicePath moves the local Path past the part it matched; the path itself still belongs
  // to the handle, so it is not freed here.
  if (EFI_ERROR(gBS->LocateDevicePath(const_cast<EFI_GUID *>(&gEfiSimpleNetworkProtocolGuid), &Path, &Device)) ||
      EFI_ERROR(gBS->HandleProtocol(Device, const_cast<EFI_GUID *>(&gEfiSimpleNetworkProtocolGuid), &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface);
}

// Restarts an initialized interface and puts its receive filters back as
// they were, the multicast list included.
EFI_STATUS RestartInitialized(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  EFI_SIMPLE_NETWORK_MODE *Mode = Snp->Mode;
  // Mode is the driver's live record and a restart may reset it, so the filter state is read
  // before Shutdown.
  const UINT32 Setting = Mode->ReceiveFilterSetting;
  const UINT32 Mask = Mode->ReceiveFilterMask;
  // The count is capped at the size of the MCastFilter array, so the copy below cannot read past
  // it.
  const UINT32 Count = Mode->MCastFilterCount <= MAX_MCAST_FILTER_CNT ? Mode->MCastFilterCount : MAX_MCAST_FILTER_CNT;
  PoolPointer<EFI_MAC_ADDRESS> MCastFilter;
  if (Count != 0) {
    MCastFilter.Reset(
        static_cast<EFI_MAC_ADDRESS *>(AllocatePoolCopy(Count * sizeof(EFI_MAC_ADDRESS), Mode->MCastFilter)));
    ASSERT(MCastFilter.Get() != ((void *) 0));
    if (!MCastFilter) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  // Each step needs the state the one before it leaves, so the first failure ends the chain and
  // MediaPresent is not written.
  EFI_STATUS Status = Snp->Shutdown(Snp);
  if (!EFI_ERROR(Status)) {
    Status = Snp->Stop(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Start(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Initialize(Snp, 0, 0);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *MediaPresent = Mode->MediaPresent;
  // Supported filters that were off are disabled explicitly: setting 0x03 with mask 0x1F gives
  // 0x1C. With no saved list the driver is told to reset its own.
  return Snp->ReceiveFilters(Snp, Setting, Setting ^ Mask, Count == 0 ? TRUE : FALSE, Count, MCastFilter.Get());
}

}  // namespace

EFIAPI EFI_STATUS DetectNetworkMedia(EFI_HANDLE ServiceHandle, BOOLEAN *MediaPresent) {
  if (ServiceHandle == nullptr || MediaPresent == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = FindSimpleNetwork(ServiceHandle);
  if (Snp == nullptr || Snp->Mode == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_SIMPLE_NETWORK_MODE *Mode = Snp->Mode;
  if (!Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }
  UINT32 InterruptStatus = 0;
  // GetStatus lets the driver refresh Mode->MediaPresent; the interrupt bits are not used.
  EFI_STATUS Status = Snp->GetStatus(Snp, &InterruptStatus, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Mode->MediaPresent) {
    *MediaPresent = TRUE;
    return EFI_SUCCESS;
  }
  switch (Mode->State) {
    case EfiSimpleNetworkInitialized:
      return RestartInitialized(Snp, MediaPresent);
    case EfiSimpleNetworkStopped:
      Status = Snp->Start(Snp);
      if (!EFI_ERROR(Status)) {
        if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
          Status = EFI_DEVICE_ERROR;
        } else {
          *MediaPresent = Mode->MediaPresent;
          // MediaPresent has to be read before this Shutdown, which leads back to the started
          // state so that Stop can follow.
          Snp->Shutdown(Snp);
        }
      }
      Snp->Stop(Snp);
      return Status;
    case EfiSimpleNetworkStarted:
      if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
        return EFI_DEVICE_ERROR;
      }
      *MediaPresent = Mode->MediaPresent;
      Snp->Shutdown(Snp);
      return EFI_SUCCESS;
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFIAPI EFI_STATUS DestroyNetServiceChild(EFI_HANDLE Controller, EFI_HANDLE Image, const EFI_GUID *ServiceBindingGuid,
                                         EFI_HANDLE ChildHandle) {
  if (ServiceBindingGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Interface = nullptr;
  // An interface opened with GET_PROTOCOL needs no matching CloseProtocol.
  EFI_STATUS Status = gBS->OpenProtocol(Controller, const_cast<EFI_GUID *>(ServiceBindingGuid), &Interface, Image,
                                        Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  return Binding->DestroyChild(Binding, ChildHandle);
}

EFIAPI BOOLEAN IsIp6LinkLocal(const EFI_IPv6_ADDRESS *Ip6) {
  ASSERT(Ip6 != ((void *) 0));
  if (Ip6 == nullptr) {
    return FALSE;
  }
  if (Ip6->Addr[0] != 0xFE || Ip6->Addr[1] != 0x80) {
    return FALSE;
  }
  // Bytes 2 to 7 must be zero, which makes this a /64 test; the interface identifier in bytes 8 to
  // 15 is not looked at.
  for (UINTN Index = 2; Index < 8; Index++) {
    if (Ip6->Addr[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
