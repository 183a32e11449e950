// Protocol handler services: the handle database, install, uninstall and
// reinstall (single and multiple), handle-protocol, registrations for new
// interfaces, locating handles, protocols and device paths, and the
// protocols of a handle.
#include "BootServicesInternal.h"

#include <HostMachineException.h>
#include <Protocol/DevicePath.h>

#include <algorithm>

namespace host {

namespace {

// More pairs than this in one variadic call means a missing terminator.
constexpr size_t kMaxVariadicPairs = 256;

// The longest device path looked at, in bytes.
constexpr size_t kDevicePathLimit = 64 * 1024;

// How many deleted handle records are held back before their memory goes
// back to the heap (and a new handle may come to have the same address).
constexpr size_t kDeadHandlesHeld = 4096;

// The EFIAPI entry points are thin wrappers: each gives the service what its CallerInput and
// CallerSlot hand out and leaves the refusals to the service. Here a NULL Handle, a NULL Protocol
// or an InterfaceType other than EFI_NATIVE_INTERFACE comes back as EFI_INVALID_PARAMETER from
// InstallProtocolInterface.
EFI_STATUS EFIAPI EntryInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol,
                                                EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  constexpr const char *kService = "InstallProtocolInterface";
  CallerInput<EFI_GUID> Guid(kService, Protocol);
  CallerSlot<EFI_HANDLE> Slot(kService, Handle);
  return BootServices::Active().InstallProtocolInterface(Slot.Get(), Guid.Get(), InterfaceType, Interface);
}
EFI_STATUS EFIAPI EntryReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                                  VOID *NewInterface) {
  CallerInput<EFI_GUID> Guid("ReinstallProtocolInterface", Protocol);
  return BootServices::Active().ReinstallProtocolInterface(Handle, Guid.Get(), OldInterface, NewInterface);
}
EFI_STATUS EFIAPI EntryUninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  CallerInput<EFI_GUID> Guid("UninstallProtocolInterface", Protocol);
  return BootServices::Active().UninstallProtocolInterface(Handle, Guid.Get(), Interface);
}
EFI_STATUS EFIAPI EntryHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return CallWithCallerInterface("HandleProtocol", Protocol, Interface, [&](EFI_GUID *Guid, VOID **Found) {
    return BootServices::Active().HandleProtocol(Handle, Guid, Found);
  });
}
EFI_STATUS EFIAPI EntryRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  constexpr const char *kService = "RegisterProtocolNotify";
  CallerInput<EFI_GUID> Guid(kService, Protocol);
  CallerSlot<VOID *> Slot(kService, Registration);
  return BootServices::Active().RegisterProtocolNotify(Guid.Get(), Event, Slot.Get());
}
EFI_STATUS EFIAPI EntryLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                    UINTN *BufferSize, EFI_HANDLE *Buffer) {
  constexpr const char *kService = "LocateHandle";
  CallerInput<EFI_GUID> Guid(kService, Protocol);
  CallerSlot<UINTN> Size(kService, BufferSize);
  // *BufferSize counts bytes, not handles, so it is used as it stands for the extent of Buffer
  // that must be writable. A NULL Buffer skips the check, because callers pass one with size 0 to
  // ask for the needed size.
  if (Buffer != nullptr && Size.Get() != nullptr) {
    RequireWritable(kService, Buffer, *Size.Get());
  }
  return BootServices::Active().LocateHandle(SearchType, Guid.Get(), SearchKey, Size.Get(), Buffer);
}
EFI_STATUS EFIAPI EntryLocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                        EFI_HANDLE *Device) {
  constexpr const char *kService = "LocateDevicePath";
  CallerInput<EFI_GUID> Guid(kService, Protocol);
  CallerSlot<EFI_DEVICE_PATH_PROTOCOL *> Path(kService, DevicePath);
  CallerSlot<EFI_HANDLE> Found(kService, Device);
  // The path must lie in readable memory; a malformed one is the
  // service's to refuse.
  std::vector<uint8_t> Checked;
  if (Path.Get() != nullptr && *Path.Get() != nullptr) {
    ReadCallerDevicePath(kService, *Path.Get(), kDevicePathLimit, Checked);
  }
  // The service gets the caller's own path pointer and not the bytes in Checked: on success it
  // moves *DevicePath forward inside the caller's path, which a copy local to this function could
  // not provide.
  return BootServices::Active().LocateDevicePath(Guid.Get(), Path.Get(), Found.Get());
}
EFI_STATUS EFIAPI EntryProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                          UINTN *ProtocolBufferCount) {
  constexpr const char *kService = "ProtocolsPerHandle";
  CallerSlot<EFI_GUID **> Buffer(kService, ProtocolBuffer);
  CallerSlot<UINTN> Count(kService, ProtocolBufferCount);
  return BootServices::Active().ProtocolsPerHandle(Handle, Buffer.Get(), Count.Get());
}
EFI_STATUS EFIAPI EntryLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol,
                                          VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  constexpr const char *kService = "LocateHandleBuffer";
  CallerInput<EFI_GUID> Guid(kService, Protocol);
  CallerSlot<UINTN> Count(kService, NoHandles);
  CallerSlot<EFI_HANDLE *> Handles(kService, Buffer);
  return BootServices::Active().LocateHandleBuffer(SearchType, Guid.Get(), SearchKey, Count.Get(), Handles.Get());
}
EFI_STATUS EFIAPI EntryLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return CallWithCallerInterface("LocateProtocol", Protocol, Interface, [&](EFI_GUID *Guid, VOID **Found) {
    return BootServices::Active().LocateProtocol(Guid, Registration, Found);
  });
}

// Reads the (GUID, interface) pairs of a variadic call up to the NULL GUID;
// false when no terminator came within the limit.
bool ReadPairs(VA_LIST &Arguments, std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  // A pair is two arguments, and the terminator is a lone NULL in the GUID position, so no
  // interface may be read after it. The NULL must be among the first 256 GUIDs read, which makes
  // 255 pairs the most that pass. A NULL interface does not end the list.
  for (size_t Count = 0; Count < kMaxVariadicPairs; Count++) {
    const EFI_GUID *Guid = VA_ARG(Arguments, const EFI_GUID *);
    if (Guid == nullptr) {
      return true;
    }
    VOID *Interface = VA_ARG(Arguments, VOID *);
    Pairs.emplace_back(Guid, Interface);
  }
  return false;
}

// Copies the GUIDs of a variadic call's pairs byte-wise into Guids and
// points the pairs at the copies.
void CopyPairGuids(const char *Service, std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs,
                   std::vector<EFI_GUID> &Guids) {
  // The vector gets its final size before any address is taken, since growing it later would move
  // the elements and leave the pairs pointing at freed memory. For the same reason Guids has to
  // outlive each use of Pairs; both callers keep it in a local beside them until the service
  // returns.
  Guids.resize(Pairs.size());
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    CopyFromCaller(Service, &Guids[Index], Pairs[Index].first, sizeof(EFI_GUID));
    Pairs[Index].first = &Guids[Index];
  }
}

EFI_STATUS EFIAPI EntryInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  constexpr const char *kService = "InstallMultipleProtocolInterfaces";
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  // The list is read to its end before any service work starts, so an unterminated call is refused
  // with nothing installed and *Handle unchanged.
  bool Terminated = ReadPairs(Arguments, Pairs);
  VA_END(Arguments);
  if (!Terminated) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID> Guids;
  CopyPairGuids(kService, Pairs, Guids);
  CallerSlot<EFI_HANDLE> Slot(kService, Handle);
  return BootServices::Active().InstallMultipleProtocolInterfaces(Slot.Get(), Pairs);
}

EFI_STATUS EFIAPI EntryUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  std::vector<std::pair<const EFI_GUID *, VOID *>> Pairs;
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  bool Terminated = ReadPairs(Arguments, Pairs);
  VA_END(Arguments);
  // As for the install variant, a missing terminator is refused before the first interface is
  // touched.
  if (!Terminated) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_GUID> Guids;
  CopyPairGuids("UninstallMultipleProtocolInterfaces", Pairs, Guids);
  return BootServices::Active().UninstallMultipleProtocolInterfaces(Handle, Pairs);
}

// Only the type is tested, not the subtype, so the end of one instance in a multi-instance path
// counts just like the end of the entire path. Callers therefore measure and compare the first
// instance alone.
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL *Node) { return Node->Type == END_DEVICE_PATH_TYPE; }

}  // namespace

// Sets only the handle and protocol services; the other members of Table keep the values they had.
void FillHandleEntries(EFI_BOOT_SERVICES &Table) {
  Table.InstallProtocolInterface = EntryInstallProtocolInterface;
  Table.ReinstallProtocolInterface = EntryReinstallProtocolInterface;
  Table.UninstallProtocolInterface = EntryUninstallProtocolInterface;
  Table.HandleProtocol = EntryHandleProtocol;
  Table.RegisterProtocolNotify = EntryRegisterProtocolNotify;
  Table.LocateHandle = EntryLocateHandle;
  Table.LocateDevicePath = EntryLocateDevicePath;
  Table.ProtocolsPerHandle = EntryProtocolsPerHandle;
  Table.LocateHandleBuffer = EntryLocateHandleBuffer;
  Table.LocateProtocol = EntryLocateProtocol;
  Table.InstallMultipleProtocolInterfaces = EntryInstallMultipleProtocolInterfaces;
  Table.UninstallMultipleProtocolInterfaces = EntryUninstallMultipleProtocolInterfaces;
}

// Walks node by node and puts into Size the bytes before the first end node, without the end node
// itself. Nodes of 12 and 6 bytes followed by an end node give offsets 0, 12 and 18, so Size is
// 18; a path that is just an end node gives 0. Size is left unset when the result is false.
bool DevicePathInstanceSize(const EFI_DEVICE_PATH_PROTOCOL *Path, size_t Limit, size_t &Size) {
  size_t Offset = 0;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  // A whole node header must fit below Limit before it is read. A node whose length leads past
  // Limit ends the loop, and the path is refused as having no end.
  while (Offset + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Limit) {
    const auto *Node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes + Offset);
    // The length is stored low byte first: the bytes 0x04, 0x01 mean 4 + 256 = 260.
    size_t Length = Node->Length[0] | (Node->Length[1] << 8);
    if (IsEndNode(Node)) {
      Size = Offset;
      return true;
    }
    // A node's length includes its own header, so a smaller value is malformed. A length of 0
    // would also keep Offset where it is and loop forever.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;
    }
    Offset += Length;
  }
  return false;
}

//
// Database helpers.
//

HandleRecord *BootServices::State::FindHandle(EFI_HANDLE Handle) const {
  // Handle is looked up by address and never dereferenced, so a stale or made-up value just gives
  // nullptr. That is why the services can pass whatever the caller gave them.
  auto Found = Handles.find(static_cast<const HandleRecord *>(Handle));
  return Found == Handles.end() ? nullptr : Found->second.get();
}

ProtocolEntry *BootServices::State::FindProtocol(const EFI_GUID &Guid) const {
  auto Found = Protocols.find(Guid);
  return Found == Protocols.end() ? nullptr : Found->second.get();
}

// Finds the entry of a protocol or makes an empty one. Entries are held by unique_ptr, so the
// returned address stays the same while the map grows, and interface and notify records can keep
// it. An entry may exist with no interfaces, so finding one does not prove that the protocol is
// installed anywhere.
ProtocolEntry *BootServices::State::ProtocolFor(const EFI_GUID &Guid) {
  auto &Entry = Protocols[Guid];
  if (!Entry) {
    Entry = std::make_unique<ProtocolEntry>();
    Entry->Guid = Guid;
  }
  return Entry.get();
}

InterfaceRecord *BootServices::State::FindInterface(EFI_HANDLE Handle, const EFI_GUID &Guid) const {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return nullptr;
  }
  // At most one interface can match, because InstallInterface refuses a second one of the same
  // protocol on a handle.
  for (auto &Interface : Record->Interfaces) {
    if (SameGuid(Interface->Protocol->Guid, Guid)) {
      return Interface.get();
    }
  }
  return nullptr;
}

void BootServices::State::NotifyRegistrations(InterfaceRecord *Interface) {
  for (NotifyRecord *Registration : Interface->Protocol->Notifies) {
    auto &Pending = Registration->Pending;
    // An interface waits at most once in a registration's queue, yet the event is signalled each
    // time. If an interface is installed and then reinstalled before anyone locates it, the event
    // is signalled twice but a single entry is found.
    if (std::find(Pending.begin(), Pending.end(), Interface) == Pending.end()) {
      Pending.push_back(Interface);
    }
    SignalOne(Registration->Event);
  }
}

// Removes every trace of an interface that is leaving its handle.
void BootServices::State::ForgetInterface(InterfaceRecord *Interface) {
  ProtocolEntry *Protocol = Interface->Protocol;
  std::erase(Protocol->Interfaces, Interface);
  // Pending holds raw pointers that LocateHandle and LocateProtocol dereference, so the interface
  // must leave each queue before its record is destroyed.
  for (NotifyRecord *Registration : Protocol->Notifies) {
    std::erase(Registration->Pending, Interface);
  }
  HandleRecord *Owner = Interface->Owner;
  // The handle owns the record, so this erase destroys it and has to come last. Interface dangles
  // from here on, and callers must not use it again.
  std::erase_if(Owner->Interfaces, [Interface](const auto &Held) { return Held.get() == Interface; });
}

void BootServices::State::DeleteHandleIfEmpty(HandleRecord *Record) {
  // Callers may pass the result of FindHandle directly, so a null record is accepted. A handle
  // that still has interfaces, or is no longer live, is left alone.
  if (Record == nullptr || !Record->Interfaces.empty() || !Record->Live) {
    return;
  }
  Record->Live = false;
  std::erase(HandleOrder, Record);
  auto Found = Handles.find(Record);
  // The record moves out of the map before its slot is erased; FindHandle stops knowing the
  // address at once, while the memory stays allocated. The 4097th dead record pushes out the
  // oldest.
  DeadHandles.push_back(std::move(Found->second));
  Handles.erase(Found);
  if (DeadHandles.size() > kDeadHandlesHeld) {
    DeadHandles.pop_front();
  }
}

// Adds one interface to *Handle, or to a new handle when *Handle is null. Both refusals, an
// unknown handle and a protocol the handle already has, come before any change, so a failed call
// leaves nothing to undo. Interface itself may be null; it is stored as given.
EFI_STATUS BootServices::State::InstallInterface(EFI_HANDLE *Handle, const EFI_GUID &Guid, VOID *Interface) {
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = FindHandle(*Handle);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (FindInterface(*Handle, Guid) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    auto Fresh = std::make_unique<HandleRecord>();
    Fresh->Sequence = NextHandleSequence++;
    Record = Fresh.get();
    // The record's own address is both the map key and the EFI_HANDLE value given to callers.
    // HandleOrder keeps the creation order that LocateHandle reports for AllHandles.
    Handles[Record] = std::move(Fresh);
    HandleOrder.push_back(Record);
  }
  auto Added = std::make_unique<InterfaceRecord>();
  Added->Owner = Record;
  Added->Protocol = ProtocolFor(Guid);
  Added->Interface = Interface;
  InterfaceRecord *Installed = Added.get();
  Record->Interfaces.push_back(std::move(Added));
  Installed->Protocol->Interfaces.push_back(Installed);
  *Handle = Record;
  // Registrations are told last, when the interface is linked to its handle and protocol and
  // *Handle is set, so the queue never names a half-made interface.
  NotifyRegistrations(Installed);
  return EFI_SUCCESS;
}

// Stops the drivers that hold the interface open, one per round, then drops the plain opens. With
// drivers A and B and one GET_PROTOCOL open, the first round disconnects A, the second B, the
// third finds no driver, and the remaining open is erased, giving EFI_SUCCESS. An open of another
// kind, such as BY_CHILD_CONTROLLER, stays and gives EFI_ACCESS_DENIED.
EFI_STATUS BootServices::State::DisconnectUsers(EFI_HANDLE Handle, const EFI_GUID &Guid) {
  std::vector<EFI_HANDLE> Tried;
  for (;;) {
    // Looked up afresh each round, because disconnecting a driver runs its code, which may change
    // the open list or remove the interface altogether.
    InterfaceRecord *Interface = FindInterface(Handle, Guid);
    if (Interface == nullptr) {
      return EFI_NOT_FOUND;
    }
    EFI_HANDLE Driver = nullptr;
    for (const OpenEntry &Open : Interface->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
        Driver = Open.Agent;
        break;
      }
    }
    if (Driver == nullptr) {
      break;
    }
    // A driver whose Stop succeeded but that kept its open would loop here.
    if (std::find(Tried.begin(), Tried.end(), Driver) != Tried.end()) {
      Fault("a driver kept its BY_DRIVER open after it was stopped");
      return EFI_ACCESS_DENIED;
    }
    Tried.push_back(Driver);
    if (EFI_ERROR(Self->DisconnectController(Handle, Driver, nullptr))) {
      return EFI_ACCESS_DENIED;
    }
  }
  InterfaceRecord *Interface = FindInterface(Handle, Guid);
  constexpr UINT32 Plain =
      EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  std::erase_if(Interface->Opens, [](const OpenEntry &Open) { return (Open.Attributes & Plain) != 0; });
  return Interface->Opens.empty() ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

// Removes one interface if Handle still carries exactly this pointer for the protocol.
// KeepEmptyHandle leaves a handle without interfaces in the database, for callers that remove
// several in a row or may have to put some back. Such callers must call DeleteHandleIfEmpty
// themselves when done.
EFI_STATUS BootServices::State::UninstallInterface(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface,
                                                   bool KeepEmptyHandle) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Found = FindInterface(Handle, Guid);
  if (Found == nullptr || Found->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = DisconnectUsers(Handle, Guid);
  if (EFI_ERROR(Status)) {
    // Give the drivers that were stopped their controller back.
    if (FindHandle(Handle) != nullptr) {
      Self->ConnectController(Handle, nullptr, nullptr, TRUE);
    }
    return EFI_ACCESS_DENIED;
  }
  // The drivers' stop code may have removed or replaced the interface, so the earlier pointer may
  // dangle and is fetched and compared again.
  Found = FindInterface(Handle, Guid);
  if (Found == nullptr || Found->Interface != Interface) {
    return EFI_NOT_FOUND;
  }
  ForgetInterface(Found);
  if (!KeepEmptyHandle) {
    DeleteHandleIfEmpty(Record);
  }
  return EFI_SUCCESS;
}

//
// The services.
//

// Installs one interface; a NULL *Handle makes a new handle.
EFI_STATUS BootServices::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                  EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = S_->InstallInterface(Handle, *Protocol, Interface);
  S_->Service();
  return Status;
}

// Removes one interface after stopping the drivers that use it; a handle
// left without protocols disappears.
EFI_STATUS BootServices::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = S_->UninstallInterface(Handle, *Protocol, Interface, false);
  // UninstallInterface leaves this call to its callers, so the multiple variant can make it once,
  // after its last change.
  S_->Service();
  return Status;
}

// Replaces an interface: its users are stopped, the registrations told, and
// the handle's drivers connected again.
EFI_STATUS BootServices::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                                    VOID *NewInterface) {
  State &S = *S_;
  if (Protocol == nullptr || S.FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Found = S.FindInterface(Handle, *Protocol);
  if (Found == nullptr || Found->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = S.DisconnectUsers(Handle, *Protocol);
  if (EFI_ERROR(Status)) {
    if (S.FindHandle(Handle) != nullptr) {
      ConnectController(Handle, nullptr, nullptr, TRUE);
    }
    S.Service();
    return EFI_ACCESS_DENIED;
  }
  Found = S.FindInterface(Handle, *Protocol);
  if (Found == nullptr || Found->Interface != OldInterface) {
    return EFI_NOT_FOUND;
  }
  // The record is kept and only its pointer changes, so its place in the install order stays. The
  // change comes before the registrations are told, so that a listener who locates the interface
  // gets the new pointer.
  Found->Interface = NewInterface;
  S.NotifyRegistrations(Found);
  S.Service();
  ConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

// OpenProtocol BY_HANDLE_PROTOCOL for the firmware's own agent.
EFI_STATUS BootServices::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return OpenProtocol(Handle, Protocol, Interface, S_->FirmwareAgent, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// Signals Event whenever an interface of Protocol is installed or
// reinstalled from now on; the registration names the ones not yet located.
EFI_STATUS BootServices::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  State &S = *S_;
  if (Protocol == nullptr || Registration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EventRecord *Target = S.FindEvent(Event);
  if (Target == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto Record = std::make_unique<NotifyRecord>();
  // ProtocolFor makes the entry if needed, so a caller can register before the protocol is first
  // installed. Pending starts empty: interfaces that are already there are not queued.
  Record->Protocol = S.ProtocolFor(*Protocol);
  Record->Event = Target;
  Record->Protocol->Notifies.push_back(Record.get());
  *Registration = Record.get();
  // std::move is only a cast here; ownership passes inside the assignment, after Record.get() has
  // supplied the key. The record's address is the registration value the caller later passes back.
  S.Notifies[Record.get()] = std::move(Record);
  return EFI_SUCCESS;
}

// The handles that match: all of them in creation order, those with a
// protocol in install order, or the next one new to a registration.
EFI_STATUS BootServices::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                      UINTN *BufferSize, EFI_HANDLE *Buffer) {
  State &S = *S_;
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found;
  NotifyRecord *Registration = nullptr;
  switch (SearchType) {
    case AllHandles:
      Found.assign(S.HandleOrder.begin(), S.HandleOrder.end());
      break;
    case ByRegisterNotify: {
      // The key is compared with the known registrations by address before anything is read
      // through it, so an unknown value is refused.
      auto Known = S.Notifies.find(static_cast<const NotifyRecord *>(SearchKey));
      if (SearchKey == nullptr || Known == S.Notifies.end()) {
        return EFI_INVALID_PARAMETER;
      }
      Registration = Known->second.get();
      if (!Registration->Pending.empty()) {
        Found.push_back(Registration->Pending.front()->Owner);
      }
      break;
    }
    case ByProtocol: {
      if (Protocol == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      if (ProtocolEntry *Entry = S.FindProtocol(*Protocol)) {
        // Each handle appears once, since it can hold a protocol only once.
        for (InterfaceRecord *Interface : Entry->Interfaces) {
          Found.push_back(Interface->Owner);
        }
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  // On a short buffer nothing is copied and *BufferSize tells the bytes needed: three handles with
  // 8-byte pointers need 24.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  // The queue moves on only after the handle was delivered. A call that ended in
  // EFI_BUFFER_TOO_SMALL leaves the entry waiting, and LocateHandleBuffer depends on this because
  // it calls twice.
  if (Registration != nullptr) {
    Registration->Pending.pop_front();
  }
  return EFI_SUCCESS;
}

// LocateHandle into a pool buffer that the caller frees.
EFI_STATUS BootServices::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                            VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  UINTN Size = 0;
  // The first call has size 0 and serves only to learn the size, so EFI_BUFFER_TOO_SMALL is the
  // result that lets the work go on. The outputs were cleared before it, so each later failure
  // leaves a count of 0 and a null buffer.
  EFI_STATUS Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  auto *Handles = static_cast<EFI_HANDLE *>(S_->AllocateReturnedPool(Size));
  if (Handles == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = LocateHandle(SearchType, Protocol, SearchKey, &Size, Handles);
  if (EFI_ERROR(Status)) {
    FreePool(Handles);
    return Status;
  }
  *NoHandles = Size / sizeof(EFI_HANDLE);
  *Buffer = Handles;
  return EFI_SUCCESS;
}

// The first interface of a protocol, or the next one new to a registration.
EFI_STATUS BootServices::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  State &S = *S_;
  if (Interface == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  // With a registration, Protocol must still be non-null but does not take part in the search. The
  // entry is taken from the same queue LocateHandle uses, so an interface delivered by one is not
  // offered again by the other.
  if (Registration != nullptr) {
    auto Known = S.Notifies.find(static_cast<const NotifyRecord *>(Registration));
    if (Known == S.Notifies.end() || Known->second->Pending.empty()) {
      return EFI_NOT_FOUND;
    }
    NotifyRecord *Record = Known->second.get();
    *Interface = Record->Pending.front()->Interface;
    Record->Pending.pop_front();
    return EFI_SUCCESS;
  }
  ProtocolEntry *Entry = S.FindProtocol(*Protocol);
  if (Entry == nullptr || Entry->Interfaces.empty()) {
    return EFI_NOT_FOUND;
  }
  *Interface = Entry->Interfaces.front()->Interface;
  return EFI_SUCCESS;
}

// The handle with Protocol whose device path is the longest leading part of
// *DevicePath; *DevicePath is moved past that part.
EFI_STATUS BootServices::LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                          EFI_HANDLE *Device) {
  State &S = *S_;
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  size_t SourceSize = 0;
  if (!DevicePathInstanceSize(*DevicePath, kDevicePathLimit, SourceSize)) {
    return EFI_INVALID_PARAMETER;
  }
  ProtocolEntry *Entry = S.FindProtocol(*Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Best = nullptr;
  size_t BestSize = 0;
  // A separate flag is needed because a match may have size 0: a handle whose path is only an end
  // node is a leading part of every path, and BestSize alone could not tell it from no match.
  bool Matched = false;
  for (InterfaceRecord *Interface : Entry->Interfaces) {
    InterfaceRecord *PathInterface = S.FindInterface(Interface->Owner, gEfiDevicePathProtocolGuid);
    if (PathInterface == nullptr || PathInterface->Interface == nullptr) {
      continue;
    }
    const auto *HandlePath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PathInterface->Interface);
    size_t Size = 0;
    // A handle path longer than the source cannot be a leading part of it; the test also keeps
    // memcmp within the measured source bytes.
    if (!DevicePathInstanceSize(HandlePath, kDevicePathLimit, Size) || Size > SourceSize) {
      continue;
    }
    if (std::memcmp(HandlePath, *DevicePath, Size) != 0) {
      continue;
    }
    // Only a strictly longer match replaces the best one, so of equal paths the handle that got
    // the protocol first wins. For a source of 30 bytes and handle paths of 12 and 20 matching
    // bytes, the second is chosen and *DevicePath moves on by 20.
    if (!Matched || Size > BestSize) {
      Matched = true;
      BestSize = Size;
      Best = Interface->Owner;
    }
  }
  if (!Matched) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(*DevicePath) + BestSize);
  return EFI_SUCCESS;
}

// The GUIDs of a handle's protocols, in a pool buffer that the caller frees.
EFI_STATUS BootServices::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                            UINTN *ProtocolBufferCount) {
  State &S = *S_;
  HandleRecord *Record = S.FindHandle(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr ||
      Record->Interfaces.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  size_t Count = Record->Interfaces.size();
  auto *Guids = static_cast<EFI_GUID **>(S.AllocateReturnedPool(Count * sizeof(EFI_GUID *)));
  if (Guids == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t Index = 0; Index < Count; Index++) {
    // The array holds pointers into the database's own protocol entries, not copies. The caller
    // frees the array alone and must not free or change the GUIDs.
    Guids[Index] = &Record->Interfaces[Index]->Protocol->Guid;
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

// Installs all the pairs or none; a device path that a handle already has is
// refused with EFI_ALREADY_STARTED. Registrations hear of the new interfaces
// once all are in.
EFI_STATUS BootServices::InstallMultipleProtocolInterfaces(
    EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  State &S = *S_;
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Events with a notify level up to TPL_NOTIFY wait while the pairs go in. The maximum matters
  // because RaiseTPL must not be asked for a lower level: a caller already above TPL_NOTIFY stays
  // where it is.
  EFI_TPL Old = RaiseTPL(std::max<EFI_TPL>(S.Tpl, TPL_NOTIFY));
  EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (; Installed < Pairs.size(); Installed++) {
    const auto &[Guid, Interface] = Pairs[Installed];
    if (Guid == nullptr) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
    if (SameGuid(*Guid, gEfiDevicePathProtocolGuid) && Interface != nullptr) {
      auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
      EFI_HANDLE Existing = nullptr;
      // LocateDevicePath moves Remaining past the part that some handle already covers, and only
      // an end node there means the entire path is taken. For a new path of 20 bytes, an equal
      // existing path is refused, while one that matches only the first 12 leaves a node over and
      // is allowed.
      if (LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Existing) == EFI_SUCCESS &&
          IsEndNode(Remaining)) {
        Status = EFI_ALREADY_STARTED;
        break;
      }
    }
    Status = S.InstallInterface(Handle, *Guid, Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    // Undoes the pairs in reverse, starting below the one that failed: with Installed at 2, pairs
    // 1 and 0 are removed. The handle is kept even when empty, so it stays valid until the last
    // removal.
    for (size_t Index = Installed; Index-- > 0;) {
      S.UninstallInterface(*Handle, *Pairs[Index].first, Pairs[Index].second, true);
    }
    // Only a handle made by this call is deleted. If the very first pair failed, *Handle is still
    // null and FindHandle gives null, which DeleteHandleIfEmpty accepts.
    if (Original == nullptr) {
      S.DeleteHandleIfEmpty(S.FindHandle(*Handle));
    }
    *Handle = Original;
  }
  // The level drops only after a possible rollback, which has also taken the removed interfaces
  // out of the registrations' queues.
  RestoreTPL(Old);
  return Status;
}

// Uninstalls all the pairs or none (EFI_INVALID_PARAMETER, with the removed
// ones put back).
EFI_STATUS BootServices::UninstallMultipleProtocolInterfaces(
    EFI_HANDLE Handle, const std::vector<std::pair<const EFI_GUID *, VOID *>> &Pairs) {
  State &S = *S_;
  if (S.FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Removed = 0;
  for (; Removed < Pairs.size(); Removed++) {
    const auto &[Guid, Interface] = Pairs[Removed];
    // The handle is kept while empty, because the rollback needs it to be known still when it puts
    // the interfaces back.
    if (Guid == nullptr || EFI_ERROR(S.UninstallInterface(Handle, *Guid, Interface, true))) {
      Status = EFI_INVALID_PARAMETER;
      break;
    }
  }
  if (EFI_ERROR(Status)) {
    // The removed interfaces return as new records at the end of the lists. If A and B were
    // removed from a handle holding A, B and C before a later pair failed, its order is then C, A,
    // B, and registrations are told of A and B again.
    for (size_t Index = 0; Index < Removed; Index++) {
      EFI_HANDLE Same = Handle;
      S.InstallInterface(&Same, *Pairs[Index].first, Pairs[Index].second);
    }
  }
  // Runs on both outcomes: the handle goes away if its last interface was removed, and stays if
  // the rollback filled it again.
  S.DeleteHandleIfEmpty(S.FindHandle(Handle));
  S.Service();
  return Status;
}

bool BootServices::IsHandle(EFI_HANDLE Handle) const { return S_->FindHandle(Handle) != nullptr; }

// HandleProtocol opens protocols in the name of this agent, so it should be set before that
// service is used.
void BootServices::SetFirmwareAgent(EFI_HANDLE Agent) { S_->FirmwareAgent = Agent; }

}  // namespace host
