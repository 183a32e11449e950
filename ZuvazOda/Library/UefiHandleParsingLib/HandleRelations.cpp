// Handle numbers as the Shell shows them, handle lists by protocol, the
// roles of handles relative to a driver and a controller, child
// controllers, driver names and short device path texts.
#include "HandleParsingInternal.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

using namespace handle_parsing;

// Head of the list that maps handles to the numbers shown to the user; its entries come from pool.
// It stays zeroed until BuildHandleNumbering initialises it, and FreeNumbering relies on the NULL
// ForwardLink to tell that no list exists yet.
LIST_LINK HandleNumberList = {};
// The next number to give out. 0 means that no numbering has been built, which makes the lookups
// build one; numbering itself starts at 1, so 0 can also serve as the answer for a handle without
// a number.
UINTN NextHandleNumber = 0;

namespace {

// A handle is alive while the handle database still answers for it.
bool IsAlive(EFI_HANDLE Handle) {
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  // The protocol array is of no interest here; the call serves as the test, because it fails for a
  // handle that is no longer in the database. On success the array still has to be released.
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Guids, &Count))) {
    return false;
  }
  if (Guids != nullptr) {
    ReleasePool(Guids);
  }
  return true;
}

// Releases the entries but leaves NextHandleNumber alone, so callers must set it themselves.
void FreeNumbering() {
  // The zeroed head from start-up is not a valid empty list, so it must not reach IsListEmpty.
  if (HandleNumberList.ForwardLink == nullptr) {
    return;
  }
  while (!IsListEmpty(&HandleNumberList)) {
    LIST_LINK *Link = GetFirstNode(&HandleNumberList);
    // Unlink before the release: the link is inside the entry, and removing it reads the link's
    // own pointers.
    RemoveListEntry(Link);
    ReleasePool(BASE_CR(Link, HANDLE_NUMBER_ENTRY, Link));
  }
}

// Builds the numbering on first use. The status is dropped on purpose: if the handles cannot be
// listed, NextHandleNumber is already 1 and the list is empty but valid, so LookupNumberOfHandle
// can still number handles one at a time.
void EnsureNumbering() {
  if (NextHandleNumber == 0) {
    BuildHandleNumbering();
  }
}

// Appends an entry and returns it, or NULL when memory runs out. It does not advance
// NextHandleNumber; that is left to the caller, and the two callers do it differently.
HANDLE_NUMBER_ENTRY *AddNumber(EFI_HANDLE Handle, UINTN Number) {
  auto *Entry = static_cast<HANDLE_NUMBER_ENTRY *>(AllocateClearedPool(sizeof(HANDLE_NUMBER_ENTRY)));
  if (Entry != nullptr) {
    Entry->Handle = Handle;
    Entry->Number = Number;
    InsertListTail(&HandleNumberList, &Entry->Link);
  }
  return Entry;
}

}  // namespace

// Forgets the numbering (the library's clean-up).
void HandleParsingFreeNumbering() {
  FreeNumbering();
  // Back to 0, so that a later lookup builds a new numbering instead of searching the emptied
  // list.
  NextHandleNumber = 0;
}

// Discards the old numbering and numbers the current handles from 1 in the order the firmware
// lists them. With three handles they become 1, 2 and 3 and NextHandleNumber ends at 4. Numbers
// handed out earlier may then mean other handles.
EFIAPI EFI_STATUS BuildHandleNumbering() {
  FreeNumbering();
  InitListHead(&HandleNumberList);
  // Set before the handles are fetched, so a failure below leaves an empty but usable numbering.
  NextHandleNumber = 1;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    // A number whose entry cannot be made is used up all the same.
    AddNumber(Handles[Index], NextHandleNumber++);
  }
  ReleasePool(Handles);
  return EFI_SUCCESS;
}

// Turns a number back into a handle, or NULL if the number was not given out or its handle is
// gone. Number 0 passes the range check but matches no entry, since numbering starts at 1.
EFIAPI EFI_HANDLE LookupHandleByNumber(UINTN Number) {
  EnsureNumbering();
  // Everything at or above NextHandleNumber has not been assigned yet. After numbering three
  // handles, 4 is refused here without a walk through the list.
  if (Number >= NextHandleNumber) {
    return nullptr;
  }
  for (LIST_LINK *Link = GetFirstNode(&HandleNumberList); !IsListEnd(&HandleNumberList, Link);
       Link = GetNodeAfter(&HandleNumberList, Link)) {
    auto *Entry = BASE_CR(Link, HANDLE_NUMBER_ENTRY, Link);
    // An entry whose handle was cleared by an earlier lookup is skipped, and the walk then ends
    // with NULL.
    if (Entry->Number == Number && Entry->Handle != nullptr) {
      if (IsAlive(Entry->Handle)) {
        return Entry->Handle;
      }
      // Gone: the number stays taken.
      Entry->Handle = nullptr;
      return nullptr;
    }
  }
  return nullptr;
}

// Returns the handle's number, numbering it now if it appeared after the list was built. 0 means a
// NULL handle, a dead handle or no memory for the entry.
EFIAPI UINTN LookupNumberOfHandle(EFI_HANDLE Handle) {
  if (Handle == nullptr) {
    return 0;
  }
  EnsureNumbering();
  for (LIST_LINK *Link = GetFirstNode(&HandleNumberList); !IsListEnd(&HandleNumberList, Link);
       Link = GetNodeAfter(&HandleNumberList, Link)) {
    auto *Entry = BASE_CR(Link, HANDLE_NUMBER_ENTRY, Link);
    if (Entry->Handle == Handle) {
      if (IsAlive(Handle)) {
        return Entry->Number;
      }
      // A dead handle's entry is dropped here, but NextHandleNumber does not go back, so the
      // number is not given out again. Should the same handle value turn up later for a live
      // handle, it gets a new number.
      RemoveListEntry(&Entry->Link);
      ReleasePool(Entry);
      return 0;
    }
  }
  // The handle is not in the list; check that it exists before spending a number on it.
  if (!IsAlive(Handle)) {
    return 0;
  }
  // Unlike in BuildHandleNumbering, the number is used up only once the entry exists, so a failed
  // allocation leaves no gap.
  HANDLE_NUMBER_ENTRY *Entry = AddNumber(Handle, NextHandleNumber);
  if (Entry == nullptr) {
    return 0;
  }
  NextHandleNumber++;
  return Entry->Number;
}

// Returns a new pool array, ended by NULL, of the handles that carry Protocol, or of all handles
// when Protocol is NULL. NULL means none were found or a call failed; the caller releases the
// array.
EFIAPI EFI_HANDLE *CollectHandlesByProtocol(CONST EFI_GUID *Protocol) {
  EFI_LOCATE_SEARCH_TYPE Search = Protocol != nullptr ? ByProtocol : AllHandles;
  UINTN Size = 0;
  // The call without a buffer only asks for the size. EFI_BUFFER_TOO_SMALL is therefore the answer
  // that says there are handles, and anything else ends the search.
  if (gBS->LocateHandle(Search, const_cast<EFI_GUID *>(Protocol), nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One slot more than the handles need, for the end mark: three handles take 24 bytes, so 32 are
  // allocated.
  auto *Handles = static_cast<EFI_HANDLE *>(AllocateClearedPool(Size + sizeof(EFI_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  // If more handles appeared since the size was asked, this call fails and the result is NULL
  // rather than a partial list.
  if (EFI_ERROR(gBS->LocateHandle(Search, const_cast<EFI_GUID *>(Protocol), nullptr, &Size, Handles))) {
    ReleasePool(Handles);
    return nullptr;
  }
  // Size now holds the bytes actually written, which may be fewer than before, so the end mark
  // goes right after the last handle.
  Handles[Size / sizeof(EFI_HANDLE)] = nullptr;
  return Handles;
}

// Takes a NULL-ended list of protocol GUIDs and returns the handles that carry at least one of
// them, in the order of the GUIDs and without repeats. The result is a pool array ended by NULL,
// or NULL when there are no such handles.
EFIAPI EFI_HANDLE *CollectHandlesByProtocols(CONST EFI_GUID **Protocols) {
  if (Protocols == nullptr) {
    return nullptr;
  }
  // Starts with the room for the end mark, so a total that is still this size after the loop means
  // that no protocol had any handle.
  UINTN Total = sizeof(EFI_HANDLE);
  for (CONST EFI_GUID **Guid = Protocols; *Guid != nullptr; Guid++) {
    UINTN Size = 0;
    if (gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(*Guid), nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL) {
      Total += Size;
    }
  }
  if (Total == sizeof(EFI_HANDLE)) {
    return nullptr;
  }
  auto *Handles = static_cast<EFI_HANDLE *>(AllocateClearedPool(Total));
  if (Handles == nullptr) {
    return nullptr;
  }
  // The last slot is never handed to LocateHandle, so the list stays ended.
  UINTN Used = 0;
  for (CONST EFI_GUID **Guid = Protocols; *Guid != nullptr; Guid++) {
    // What is left after the end slot and the handles already stored. For two protocols with two
    // handles each, Total is 40: the first call may write 32 bytes, and after it stores 16 the
    // second may write 16. A protocol that no longer fits, or has no handles now, adds nothing.
    UINTN Size = Total - sizeof(EFI_HANDLE) - Used;
    if (!EFI_ERROR(gBS->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(*Guid), nullptr, &Size,
                                     Handles + Used / sizeof(EFI_HANDLE)))) {
      Used += Size;
    }
  }
  // Each handle once, at its first place.
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    UINTN Later = Index + 1;
    while (Handles[Later] != nullptr) {
      if (Handles[Later] == Handles[Index]) {
        // Closes the gap by moving the rest down, end mark included. Later does not advance,
        // because an unchecked handle has just moved into its slot: A B A C becomes A B C, and C
        // is compared next.
        for (UINTN Move = Later; Handles[Move] != nullptr; Move++) {
          Handles[Move] = Handles[Move + 1];
        }
      } else {
        Later++;
      }
    }
  }
  return Handles;
}

namespace {

// The role bit of a protocol that tells what a handle is, or 0.
UINTN ProtocolRole(CONST EFI_GUID *Guid) {
  // One GUID yields one bit; ClassifyHandles ORs the results over a handle's protocols, so a
  // driver image can be an image, a driver binding and a component name handle at once.
  if (CompareGuid(Guid, &gEfiLoadedImageProtocolGuid)) {
    return HR_IMAGE_HANDLE;
  }
  if (CompareGuid(Guid, &gEfiDriverBindingProtocolGuid)) {
    return HR_DRIVER_BINDING_HANDLE;
  }
  if (CompareGuid(Guid, &kDriverConfiguration2Guid) || CompareGuid(Guid, &kDriverConfigurationGuid)) {
    return HR_DRIVER_CONFIGURATION;
  }
  if (CompareGuid(Guid, &kDriverDiagnostics2Guid) || CompareGuid(Guid, &kDriverDiagnosticsGuid)) {
    return HR_DRIVER_DIAGNOSTICS;
  }
  if (CompareGuid(Guid, &gEfiComponentName2ProtocolGuid) || CompareGuid(Guid, &gEfiComponentNameProtocolGuid)) {
    return HR_COMPONENT_NAME;
  }
  if (CompareGuid(Guid, &gEfiDevicePathProtocolGuid)) {
    return HR_DEVICE_HANDLE;
  }
  return 0;
}

// Adds Bits to every handle equal to Handle.
void MarkEvery(EFI_HANDLE *Handles, UINTN *Types, UINTN Count, EFI_HANDLE Handle, UINTN Bits) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Handle) {
      Types[Index] |= Bits;
    }
  }
}

// These sets keep the role bits consistent: controllers, children and parents are device handles
// too, and a bus driver is also a device driver. SelectRelatedHandles demands all bits of its
// mask, so a missing companion bit would make handles drop out of its results.
constexpr UINTN kDeviceController = HR_DEVICE_HANDLE | HR_CONTROLLER_HANDLE;
constexpr UINTN kDeviceChild = HR_DEVICE_HANDLE | HR_CHILD_HANDLE;
constexpr UINTN kDeviceParent = HR_DEVICE_HANDLE | HR_PARENT_HANDLE;
constexpr UINTN kBusDriver = HR_BUS_DRIVER | HR_DEVICE_DRIVER;

// Tests the single bit and not equality, so an open that is also exclusive still counts.
bool ByDriver(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open) {
  return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
}
bool ByChild(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open) {
  return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
}

}  // namespace

// Returns every handle with a parallel array of role bits, found by reading who has opened each
// protocol on each handle. One handle's records can mark other handles, so the types are complete
// only when the outer loop has ended. With only a driver given, its controllers and children are
// marked; with a controller, the drivers, children and parents around it. On success the caller
// releases both arrays.
EFIAPI EFI_STATUS ClassifyHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN *HandleCount,
                                  EFI_HANDLE **HandleBuffer, UINTN **HandleType) {
  ASSERT (DriverBindingHandle != ((void *) 0) || ControllerHandle != ((void *) 0));
  ASSERT (HandleCount != ((void *) 0) && HandleBuffer != ((void *) 0) && HandleType != ((void *) 0));
  // Repeats the ASSERT conditions, which may be compiled out, so that callers get an error in such
  // builds too.
  if ((DriverBindingHandle == nullptr && ControllerHandle == nullptr) || HandleCount == nullptr ||
      HandleBuffer == nullptr || HandleType == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Drv = DriverBindingHandle;
  EFI_HANDLE Ctl = ControllerHandle;
  *HandleCount = 0;
  *HandleBuffer = nullptr;
  *HandleType = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  auto *Types = static_cast<UINTN *>(AllocateClearedPool(Count * sizeof(UINTN)));
  if (Types == nullptr) {
    ReleasePool(Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  // Count stands for "not found". The driver handle may be NULL or missing from the list, and
  // HaveDriver guards each write through this index.
  UINTN DriverIndex = Count;
  for (UINTN Index = 0; Drv != nullptr && Index < Count; Index++) {
    if (Handles[Index] == Drv) {
      DriverIndex = Index;
      break;
    }
  }
  bool HaveDriver = DriverIndex < Count;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_GUID **Guids = nullptr;
    UINTN GuidCount = 0;
    // A handle that vanished since the list was taken is passed over; it stays in the result with
    // whatever bits other handles' records give it.
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handles[Index], &Guids, &GuidCount))) {
      continue;
    }
    for (UINTN Which = 0; Which < GuidCount; Which++) {
      Types[Index] |= ProtocolRole(Guids[Which]);
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = nullptr;
      UINTN OpenCount = 0;
      if (EFI_ERROR(gBS->OpenProtocolInformation(Handles[Index], const_cast<EFI_GUID *>(Guids[Which]), &Opens, &OpenCount))) {
        continue;
      }
      // Without a controller, every handle on which the driver has something open is one of its
      // controllers, so all open records of the system are searched for this agent.
      if (Ctl == nullptr) {
        for (UINTN Open = 0; Open < OpenCount; Open++) {
          if (Opens[Open].AgentHandle != Drv) {
            continue;
          }
          if (ByDriver(Opens[Open])) {
            Types[Index] |= kDeviceController;
            if (HaveDriver) {
              Types[DriverIndex] |= HR_DEVICE_DRIVER;
            }
          }
          if (ByChild(Opens[Open])) {
            Types[Index] |= kDeviceController;
            if (HaveDriver) {
              Types[DriverIndex] |= kBusDriver;
            }
            // In a by-child record, the handle being examined is the parent and ControllerHandle
            // is the child that was created on it.
            MarkEvery(Handles, Types, Count, Opens[Open].ControllerHandle, kDeviceChild);
          }
        }
      } else if (Handles[Index] == Ctl) {
        // Set before the records are looked at, so the given controller is marked even when
        // nothing has it open.
        Types[Index] |= kDeviceController;
        for (UINTN Open = 0; Open < OpenCount; Open++) {
          // With no driver named, every agent that manages the controller is marked: by-driver
          // opens make a device driver, by-child opens a bus driver together with its child.
          if (Drv == nullptr) {
            if (ByDriver(Opens[Open])) {
              MarkEvery(Handles, Types, Count, Opens[Open].AgentHandle, HR_DEVICE_DRIVER);
            }
            if (ByChild(Opens[Open])) {
              MarkEvery(Handles, Types, Count, Opens[Open].AgentHandle, kBusDriver);
              MarkEvery(Handles, Types, Count, Opens[Open].ControllerHandle, kDeviceChild);
            }
          } else {
            if (ByDriver(Opens[Open]) && Opens[Open].AgentHandle == Drv && HaveDriver) {
              Types[DriverIndex] |= HR_DEVICE_DRIVER;
            }
            // With a driver named, only the children made by that driver are marked.
            if (ByChild(Opens[Open]) && Opens[Open].AgentHandle == Drv) {
              MarkEvery(Handles, Types, Count, Opens[Open].ControllerHandle, kDeviceChild);
            }
            // The bus driver bits, in contrast, go to any agent with a child on this controller,
            // not just to the named driver.
            if (ByChild(Opens[Open])) {
              MarkEvery(Handles, Types, Count, Opens[Open].AgentHandle, kBusDriver);
            }
          }
        }
      } else {
        for (UINTN Open = 0; Open < OpenCount; Open++) {
          // Some other handle has Ctl recorded as the child in a by-child open, which makes that
          // handle a parent of Ctl.
          if (ByChild(Opens[Open]) && Opens[Open].ControllerHandle == Ctl) {
            Types[Index] |= kDeviceParent;
          }
        }
      }
      ReleasePool(Opens);
    }
    if (Guids != nullptr) {
      ReleasePool(Guids);
    }
  }
  *HandleCount = Count;
  *HandleBuffer = Handles;
  *HandleType = Types;
  return EFI_SUCCESS;
}

// Filters the result of ClassifyHandles down to the handles that have all bits of Mask, not just
// one of them; a mask of 0 would match every handle. MatchingHandleBuffer may be NULL when only
// the number is wanted. No match gives EFI_NOT_FOUND with a count of 0 and no buffer.
EFIAPI EFI_STATUS SelectRelatedHandles(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                       UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer) {
  ASSERT (MatchingHandleCount != ((void *) 0));
  if (MatchingHandleCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A question about children needs the driver that made them. This is refused before the outputs
  // are cleared, so they keep their old values.
  if ((Mask & HR_CHILD_HANDLE) != 0 && DriverBindingHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  UINTN *Types = nullptr;
  EFI_STATUS Status = ClassifyHandles(DriverBindingHandle, ControllerHandle, &Count, &Handles, &Types);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // From here the two arrays are released on every return path.
  PoolPointer<EFI_HANDLE> OwnedHandles(Handles);
  PoolPointer<UINTN> OwnedTypes(Types);
  UINTN Matches = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Types[Index] & Mask) == Mask) {
      Matches++;
    }
  }
  if (Matches == 0) {
    return EFI_NOT_FOUND;
  }
  if (MatchingHandleBuffer != nullptr) {
    // One extra cleared slot, so the list is ended by NULL as well as described by its count.
    auto *Matching = static_cast<EFI_HANDLE *>(AllocateClearedPool((Matches + 1) * sizeof(EFI_HANDLE)));
    if (Matching == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Used = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      if ((Types[Index] & Mask) == Mask) {
        Matching[Used++] = Handles[Index];
      }
    }
    *MatchingHandleBuffer = Matching;
  }
  *MatchingHandleCount = Matches;
  ASSERT ((MatchingHandleBuffer == ((void *) 0)) || (*MatchingHandleCount == 0 && *MatchingHandleBuffer == ((void *) 0)) || (*MatchingHandleCount != 0 && *MatchingHandleBuffer != ((void *) 0)));
  return EFI_SUCCESS;
}

// Finds the drivers that manage the controller, asks for each driver's children on it, and merges
// the answers without repeats. The two steps are needed because SelectRelatedHandles refuses a
// child mask without a driver. If drivers exist but have no children, the result is success with a
// count of 0 and no buffer.
EFIAPI EFI_STATUS CollectChildControllers(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                          EFI_HANDLE **MatchingHandleBuffer) {
  ASSERT (MatchingHandleCount != ((void *) 0));
  if (MatchingHandleCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  UINTN DriverCount = 0;
  EFI_HANDLE *Drivers = nullptr;
  // Requires both bits, so an agent that opened the controller but has no driver binding on its
  // handle is left out.
  EFI_STATUS Status = SelectRelatedHandles(nullptr, ControllerHandle, HR_DRIVER_BINDING_HANDLE | HR_DEVICE_DRIVER,
                                           &DriverCount, &Drivers);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPointer<EFI_HANDLE> OwnedDrivers(Drivers);
  // The list of all handles serves merely as a buffer large enough for any set of distinct
  // children; its contents are overwritten from the start. Callers must take the length from
  // MatchingHandleCount.
  PoolPointer<EFI_HANDLE> Storage(CollectHandlesByProtocol(nullptr));
  if (!Storage) {
    return EFI_NOT_FOUND;
  }
  UINTN Capacity = 0;
  while (Storage.Get()[Capacity] != nullptr) {
    Capacity++;
  }
  UINTN Found = 0;
  for (UINTN Driver = 0; Driver < DriverCount; Driver++) {
    UINTN ChildCount = 0;
    EFI_HANDLE *Children = nullptr;
    // A driver without children here answers EFI_NOT_FOUND, which is no reason to stop with the
    // others.
    if (EFI_ERROR(SelectRelatedHandles(Drivers[Driver], ControllerHandle, HR_DEVICE_HANDLE | HR_CHILD_HANDLE,
                                       &ChildCount, &Children))) {
      continue;
    }
    // Capacity is the number of slots before the end mark, so handles created in the meantime
    // cannot push the writes past the array.
    for (UINTN Child = 0; Child < ChildCount && Found < Capacity; Child++) {
      bool Known = false;
      for (UINTN Index = 0; Index < Found && !Known; Index++) {
        Known = Storage.Get()[Index] == Children[Child];
      }
      if (!Known) {
        Storage.Get()[Found++] = Children[Child];
      }
    }
    ReleasePool(Children);
  }
  *MatchingHandleCount = Found;
  // The buffer passes to the caller only when it holds something; otherwise Storage releases it on
  // return.
  if (MatchingHandleBuffer != nullptr && Found != 0) {
    *MatchingHandleBuffer = Storage.Release();
  }
  ASSERT ((MatchingHandleBuffer == ((void *) 0)) || (*MatchingHandleCount == 0 && *MatchingHandleBuffer == ((void *) 0)) || (*MatchingHandleCount != 0 && *MatchingHandleBuffer != ((void *) 0)));
  return EFI_SUCCESS;
}

// Asks the newer component name protocol first and falls back to the older one when it is absent,
// has no fitting language or gives no name. The returned text belongs to the driver and must not
// be released; NULL means neither protocol gave a name.
EFIAPI CONST CHAR16 *ComponentNameOfHandle(EFI_HANDLE Handle, CONST CHAR8 *Language) {
  EFI_COMPONENT_NAME2_PROTOCOL *Name2 = nullptr;
  if (!EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiComponentName2ProtocolGuid), (VOID **)&Name2, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      Name2 != nullptr) {
    // The older protocol gets its own pick below, because each protocol lists its own supported
    // languages.
    PoolPointer<CHAR8> Best(PickDriverLanguage(Name2->SupportedLanguages, Language));
    CHAR16 *Name = nullptr;
    if (Best && !EFI_ERROR(Name2->GetDriverName(Name2, Best.Get(), &Name)) && Name != nullptr) {
      return Name;
    }
  }
  EFI_COMPONENT_NAME_PROTOCOL *Name1 = nullptr;
  if (!EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(&gEfiComponentNameProtocolGuid), (VOID **)&Name1, gImageHandle, nullptr,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL)) &&
      Name1 != nullptr) {
    PoolPointer<CHAR8> Best(PickDriverLanguage(Name1->SupportedLanguages, Language));
    CHAR16 *Name = nullptr;
    if (Best && !EFI_ERROR(Name1->GetDriverName(Name1, Best.Get(), &Name)) && Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}

// Returns a pool text that the caller releases: the whole path if Verbose or if it has at most 30
// characters, else ".." and its last 28 characters. The end is kept because the last nodes tell
// similar paths apart.
EFIAPI CHAR16 *ShortDevicePathText(CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN Verbose) {
  CHAR16 *Text = FormatDevicePathText(DevicePath, TRUE, TRUE);
  if (Text == nullptr || Verbose) {
    return Text;
  }
  UINTN Length = StrLen(Text);
  if (Length <= 30) {
    return Text;
  }
  // 2 dots, 28 characters and the end mark make 31; the end mark comes from the cleared pool. For
  // a path of 50 characters, the copy starts at character 22 and runs to 49.
  auto *Short = static_cast<CHAR16 *>(AllocateClearedPool(31 * sizeof(CHAR16)));
  if (Short != nullptr) {
    Short[0] = u'.';
    Short[1] = u'.';
    CopyBytes(Short + 2, Text + Length - 28, 28 * sizeof(CHAR16));
  }
  // Released even when Short could not be allocated, in which case the caller gets NULL and not
  // the long text.
  ReleasePool(Text);
  return Short;
}
