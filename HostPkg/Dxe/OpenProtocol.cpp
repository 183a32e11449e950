// Open-protocol bookkeeping: who uses which interface and how (by handle,
// get, test, by child controller, by driver, exclusive), the rules that
// refuse a use (access denied, already started), closing, and the report of
// the opens of an interface.
#include "BootServicesInternal.h"

#include <algorithm>

namespace host {

namespace {

// Boot-service table entries pass firmware calls on to the active BootServices object, which keeps
// a list of opens on each interface record. Opening validates the handles that the attributes
// require, finds the record, settles conflicts with the opens already listed, then adds an entry
// or raises the count of an equal one. Closing removes entries from that list, and the information
// call copies it out. An exclusive open may disconnect drivers midway, so the record has to be
// looked up again before its list is used further.
EFI_STATUS EFIAPI EntryOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return CallWithCallerInterface("OpenProtocol", Protocol, Interface, [&](EFI_GUID *Guid, VOID **Found) {
    // Guid and Found come from the wrapper, so the service works on those pointers rather than on
    // the ones the caller passed.
    return BootServices::Active().OpenProtocol(Handle, Guid, Found, AgentHandle, ControllerHandle, Attributes);
  });
}
EFI_STATUS EFIAPI EntryCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                     EFI_HANDLE ControllerHandle) {
  CallerInput<EFI_GUID> Guid("CloseProtocol", Protocol);
  return BootServices::Active().CloseProtocol(Handle, Guid.Get(), AgentHandle, ControllerHandle);
}
EFI_STATUS EFIAPI EntryOpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                               EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                               UINTN *EntryCount) {
  constexpr const char *kService = "OpenProtocolInformation";
  CallerInput<EFI_GUID> Guid(kService, Protocol);
  CallerSlot<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *> Buffer(kService, EntryBuffer);
  CallerSlot<UINTN> Count(kService, EntryCount);
  return BootServices::Active().OpenProtocolInformation(Handle, Guid.Get(), Buffer.Get(), Count.Get());
}

constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

}  // namespace

void FillOpenProtocolEntries(EFI_BOOT_SERVICES &Table) {
  Table.OpenProtocol = EntryOpenProtocol;
  Table.CloseProtocol = EntryCloseProtocol;
  Table.OpenProtocolInformation = EntryOpenProtocolInformation;
}

// Opens an interface for an agent and records the use. BY_DRIVER and
// EXCLUSIVE opens are refused (EFI_ACCESS_DENIED) while another holds the
// interface that way; EXCLUSIVE first stops the drivers that hold it
// BY_DRIVER. The same agent asking again for what it holds gets
// EFI_ALREADY_STARTED with the interface.
EFI_STATUS BootServices::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                      EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  State &S = *S_;
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A test never touches Interface, so null is accepted there. For the other attributes the output
  // is cleared first, so that a later refusal leaves null instead of a stale pointer.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
  }
  if (S.FindHandle(Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The whole value is matched, not single bits: BY_DRIVER with EXCLUSIVE is the one accepted
  // combination, and a mix such as BY_DRIVER with GET_PROTOCOL ends in the default case.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // A child controller must be a different handle from the one whose interface it uses.
      if (S.FindHandle(AgentHandle) == nullptr || S.FindHandle(ControllerHandle) == nullptr ||
          Handle == ControllerHandle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case kByDriver:
    case kByDriver | kExclusive:
      if (S.FindHandle(AgentHandle) == nullptr || S.FindHandle(ControllerHandle) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case kExclusive:
      if (S.FindHandle(AgentHandle) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    // Agent and controller are not checked for these three.
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Found = S.FindInterface(Handle, *Protocol);
  if (Found == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // A test leaves no entry in the list.
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }

  if ((Attributes & (kByDriver | kExclusive)) != 0) {
    bool ByDriver = false;
    bool Exclusive = false;
    for (const OpenEntry &Open : Found->Opens) {
      if ((Open.Attributes & kByDriver) != 0) {
        ByDriver = true;
      }
      if ((Open.Attributes & kExclusive) != 0) {
        Exclusive = true;
      }
      // Checked before the denial below, so an agent that holds BY_DRIVER with EXCLUSIVE and asks
      // for the same again gets EFI_ALREADY_STARTED although Exclusive is set. Plain EXCLUSIVE is
      // left out: a repeated request is denied.
      if (Open.Agent == AgentHandle && Open.Attributes == Attributes && Attributes != kExclusive) {
        *Interface = Found->Interface;
        return EFI_ALREADY_STARTED;
      }
    }
    // An exclusive holder blocks all three kinds of request. A BY_DRIVER holder blocks plain
    // BY_DRIVER; a request that includes EXCLUSIVE goes on to disconnect it.
    if (Exclusive || (Attributes == kByDriver && ByDriver)) {
      return EFI_ACCESS_DENIED;
    }
    if (ByDriver) {
      // Exclusive use: stop every driver that holds the interface.
      std::vector<EFI_HANDLE> Tried;
      for (;;) {
        // Disconnecting runs driver code that can change the list or remove the interface, so the
        // record and the iterator are fetched anew each round.
        Found = S.FindInterface(Handle, *Protocol);
        if (Found == nullptr) {
          return EFI_UNSUPPORTED;
        }
        auto Holder = std::find_if(Found->Opens.begin(), Found->Opens.end(),
                                   [](const OpenEntry &Open) { return (Open.Attributes & kByDriver) != 0; });
        if (Holder == Found->Opens.end()) {
          break;
        }
        EFI_HANDLE Driver = Holder->Agent;
        // A driver that still holds the interface after a successful disconnect would be found
        // again forever; meeting it a second time ends the loop with a denial.
        if (std::find(Tried.begin(), Tried.end(), Driver) != Tried.end() ||
            EFI_ERROR(DisconnectController(Handle, Driver, nullptr))) {
          return EFI_ACCESS_DENIED;
        }
        Tried.push_back(Driver);
      }
    }
  }

  // Shared uses with equal agent, controller and attributes become one entry: three identical
  // GET_PROTOCOL opens give a single entry with OpenCount 3.
  if ((Attributes & (kByDriver | kExclusive)) == 0) {
    for (OpenEntry &Open : Found->Opens) {
      if (Open.Agent == AgentHandle && Open.Controller == ControllerHandle && Open.Attributes == Attributes) {
        Open.OpenCount++;
        *Interface = Found->Interface;
        return EFI_SUCCESS;
      }
    }
  }
  // Found may be the record fetched again in the loop above, not the one from the first look-up.
  Found->Opens.push_back(OpenEntry{AgentHandle, ControllerHandle, Attributes, 1});
  *Interface = Found->Interface;
  return EFI_SUCCESS;
}

// Closes every open of the interface by the agent for the controller.
EFI_STATUS BootServices::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                       EFI_HANDLE ControllerHandle) {
  State &S = *S_;
  if (Protocol == nullptr || S.FindHandle(Handle) == nullptr || S.FindHandle(AgentHandle) == nullptr ||
      (ControllerHandle != nullptr && S.FindHandle(ControllerHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  InterfaceRecord *Found = S.FindInterface(Handle, *Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Attributes and OpenCount play no part: one close drops an entry whose count is 3, together
  // with the pair's entries of other kinds.
  size_t Closed = std::erase_if(Found->Opens, [&](const OpenEntry &Open) {
    return Open.Agent == AgentHandle && Open.Controller == ControllerHandle;
  });
  return Closed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// The opens of an interface, in a pool buffer that the caller frees.
EFI_STATUS BootServices::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                 EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                 UINTN *EntryCount) {
  State &S = *S_;
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *EntryBuffer = nullptr;
  *EntryCount = 0;
  InterfaceRecord *Found = S.FindInterface(Handle, *Protocol);
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  size_t Count = Found->Opens.size();
  // Room for at least one entry is requested, so an interface without opens asks for a buffer of
  // nonzero size and reports a count of 0.
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(
      S.AllocateReturnedPool(std::max<size_t>(Count, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (Entries == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t Index = 0; Index < Count; Index++) {
    const OpenEntry &Open = Found->Opens[Index];
    Entries[Index] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

// Drops the agent's entries from every interface on every handle, whatever the controller. Entries
// that name the handle just as controller stay.
void BootServices::CloseProtocolsOpenedBy(EFI_HANDLE Agent) {
  for (HandleRecord *Record : S_->HandleOrder) {
    for (auto &Interface : Record->Interfaces) {
      std::erase_if(Interface->Opens, [Agent](const OpenEntry &Open) { return Open.Agent == Agent; });
    }
  }
}

}  // namespace host
