// The driver model: ConnectController offers a controller to the
// driver-binding drivers (the caller's list first, then the rest by version)
// and recurses into the children they make; DisconnectController stops the
// drivers that manage a controller, their children before the drivers
// themselves.
#include "BootServicesInternal.h"

#include <Protocol/DriverBinding.h>

#include <algorithm>

namespace host {

namespace {

// Longer NULL-terminated driver lists are taken as unterminated.
constexpr size_t kMaxDriverList = 4096;
// Deeper trees of controllers are taken as a cycle.
constexpr size_t kMaxConnectDepth = 64;

EFI_STATUS EFIAPI EntryConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                         EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  constexpr const char *kService = "ConnectController";
  // The driver list, up to its NULL, copied out of the caller's memory.
  std::vector<EFI_HANDLE> Drivers;
  if (DriverImageHandle != nullptr) {
    for (size_t Index = 0; Index < kMaxDriverList; Index++) {
      Drivers.push_back(ReadFromCaller(kService, DriverImageHandle + Index));
      if (Drivers.back() == nullptr) {
        break;
      }
    }
  }
  // The remaining path must lie in readable memory; a malformed one is the
  // service's to refuse.
  std::vector<uint8_t> Path;
  if (RemainingDevicePath != nullptr) {
    ReadCallerDevicePath(kService, RemainingDevicePath, 64 * 1024, Path);
  }
  return BootServices::Active().ConnectController(ControllerHandle,
                                                  DriverImageHandle != nullptr ? Drivers.data() : nullptr,
                                                  RemainingDevicePath, Recursive);
}
EFI_STATUS EFIAPI EntryDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                            EFI_HANDLE ChildHandle) {
  return BootServices::Active().DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

// The connect in progress on each controller of the current chain, so that
// a child that leads back to an ancestor is not connected again.
thread_local std::vector<EFI_HANDLE> tConnectChain;

// The children of a controller: handles that opened one of its interfaces
// BY_CHILD_CONTROLLER (for Agent only, when given), in order, once each.
std::vector<EFI_HANDLE> ChildrenOf(const HandleRecord &Controller, EFI_HANDLE Agent) {
  std::vector<EFI_HANDLE> Children;
  for (const auto &Interface : Controller.Interfaces) {
    for (const OpenEntry &Open : Interface->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 && (Agent == nullptr || Open.Agent == Agent) &&
          std::find(Children.begin(), Children.end(), Open.Controller) == Children.end()) {
        Children.push_back(Open.Controller);
      }
    }
  }
  return Children;
}

}  // namespace

void FillDriverModelEntries(EFI_BOOT_SERVICES &Table) {
  Table.ConnectController = EntryConnectController;
  Table.DisconnectController = EntryDisconnectController;
}

// Starts every driver that supports the controller: those of the caller's
// NULL-terminated list first, in its order, then the others by version,
// highest first. A driver's Supported and Start are called at most once.
// EFI_NOT_FOUND when none started (unless RemainingDevicePath is an end
// node: nothing was to be made). Recursive then connects the children.
EFI_STATUS BootServices::ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                           EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  State &S = *S_;
  if (S.FindHandle(ControllerHandle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (std::find(tConnectChain.begin(), tConnectChain.end(), ControllerHandle) != tConnectChain.end() ||
      tConnectChain.size() >= kMaxConnectDepth) {
    S.Fault("ConnectController met a controller that is its own ancestor");
    return EFI_SUCCESS;
  }

  // The drivers in the order they are offered the controller.
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Ordered;
  auto Add = [&Ordered](EFI_DRIVER_BINDING_PROTOCOL *Binding) {
    if (Binding != nullptr && std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
      Ordered.push_back(Binding);
    }
  };
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> All;
  if (ProtocolEntry *Entry = S.FindProtocol(gEfiDriverBindingProtocolGuid)) {
    for (InterfaceRecord *Interface : Entry->Interfaces) {
      All.push_back(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Interface->Interface));
    }
  }
  if (All.empty()) {
    return EFI_NOT_FOUND;
  }
  if (DriverImageHandle != nullptr) {
    for (size_t Index = 0; Index < kMaxDriverList && DriverImageHandle[Index] != nullptr; Index++) {
      EFI_HANDLE Driver = DriverImageHandle[Index];
      if (InterfaceRecord *Own = S.FindInterface(Driver, gEfiDriverBindingProtocolGuid)) {
        Add(static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Own->Interface));
      }
      for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
        if (Binding != nullptr && Binding->ImageHandle == Driver) {
          Add(Binding);
        }
      }
    }
  }
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> ByVersion;
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : All) {
    if (Binding != nullptr && std::find(Ordered.begin(), Ordered.end(), Binding) == Ordered.end()) {
      ByVersion.push_back(Binding);
    }
  }
  std::stable_sort(ByVersion.begin(), ByVersion.end(),
                   [](const EFI_DRIVER_BINDING_PROTOCOL *Left, const EFI_DRIVER_BINDING_PROTOCOL *Right) {
                     return Left->Version > Right->Version;
                   });
  for (EFI_DRIVER_BINDING_PROTOCOL *Binding : ByVersion) {
    Add(Binding);
  }

  tConnectChain.push_back(ControllerHandle);
  bool OneStarted = false;
  for (bool Found = true; Found;) {
    Found = false;
    for (auto &Binding : Ordered) {
      if (Binding == nullptr) {
        continue;
      }
      EFI_DRIVER_BINDING_PROTOCOL *Driver = Binding;
      if (Driver->Supported == nullptr || Driver->Start == nullptr) {
        S.Fault("ConnectController: a driver binding without Supported or Start");
        Binding = nullptr;
        continue;
      }
      if (EFI_ERROR(Driver->Supported(Driver, ControllerHandle, RemainingDevicePath))) {
        continue;
      }
      Binding = nullptr;
      Found = true;
      if (!EFI_ERROR(Driver->Start(Driver, ControllerHandle, RemainingDevicePath))) {
        OneStarted = true;
      }
      // Drivers that declined before may support the controller now that
      // this one runs: offer it to the rest from the top of the list again.
      break;
    }
  }

  EFI_STATUS Status = EFI_SUCCESS;
  if (!OneStarted) {
    bool EndNode = RemainingDevicePath != nullptr && RemainingDevicePath->Type == END_DEVICE_PATH_TYPE;
    Status = EndNode ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  if (Recursive && S.FindHandle(ControllerHandle) != nullptr) {
    for (EFI_HANDLE Child : ChildrenOf(*S.FindHandle(ControllerHandle), nullptr)) {
      if (S.FindHandle(Child) != nullptr) {
        ConnectController(Child, nullptr, nullptr, TRUE);
      }
    }
  }
  tConnectChain.pop_back();
  return Status;
}

// Stops the drivers that manage the controller (or only DriverImageHandle):
// first the children each made (or only ChildHandle), then, when no child
// of that driver is left, the driver itself. EFI_SUCCESS when something was
// stopped or nothing was to be; EFI_DEVICE_ERROR when every Stop failed.
EFI_STATUS BootServices::DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                              EFI_HANDLE ChildHandle) {
  State &S = *S_;
  if (S.FindHandle(ControllerHandle) == nullptr ||
      (DriverImageHandle != nullptr && S.FindHandle(DriverImageHandle) == nullptr) ||
      (ChildHandle != nullptr && S.FindHandle(ChildHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }

  // The drivers that manage the controller: agents of its BY_DRIVER opens.
  std::vector<EFI_HANDLE> Drivers;
  for (const auto &Interface : S.FindHandle(ControllerHandle)->Interfaces) {
    for (const OpenEntry &Open : Interface->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0 &&
          (DriverImageHandle == nullptr || Open.Agent == DriverImageHandle) &&
          std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end()) {
        Drivers.push_back(Open.Agent);
      }
    }
  }

  size_t Attempted = 0;
  size_t Stopped = 0;
  for (EFI_HANDLE Driver : Drivers) {
    HandleRecord *Controller = S.FindHandle(ControllerHandle);
    if (Controller == nullptr) {
      break;
    }
    InterfaceRecord *Own = S.FindInterface(Driver, gEfiDriverBindingProtocolGuid);
    if (Own == nullptr || Own->Interface == nullptr) {
      S.Fault("DisconnectController: a driver that manages a controller has no driver binding");
      return EFI_INVALID_PARAMETER;
    }
    auto *Binding = static_cast<EFI_DRIVER_BINDING_PROTOCOL *>(Own->Interface);
    if (Binding->Stop == nullptr) {
      S.Fault("DisconnectController: a driver binding without Stop");
      Attempted++;
      continue;
    }
    std::vector<EFI_HANDLE> Children = ChildrenOf(*Controller, Driver);
    bool ChildOfThisDriver = ChildHandle != nullptr &&
                             std::find(Children.begin(), Children.end(), ChildHandle) != Children.end();
    if (ChildHandle != nullptr && !ChildOfThisDriver) {
      continue;
    }
    Attempted++;
    EFI_STATUS Status = EFI_SUCCESS;
    size_t ChildrenToStop = 0;
    if (!Children.empty()) {
      if (ChildHandle != nullptr) {
        ChildrenToStop = 1;
        EFI_HANDLE One = ChildHandle;
        Status = Binding->Stop(Binding, ControllerHandle, 1, &One);
      } else {
        ChildrenToStop = Children.size();
        Status = Binding->Stop(Binding, ControllerHandle, Children.size(), Children.data());
      }
    }
    if (!EFI_ERROR(Status) && (ChildHandle == nullptr || Children.size() == ChildrenToStop)) {
      Status = Binding->Stop(Binding, ControllerHandle, 0, nullptr);
    }
    if (!EFI_ERROR(Status)) {
      Stopped++;
    }
  }
  S.Service();
  return (Attempted == 0 || Stopped > 0) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

}  // namespace host
